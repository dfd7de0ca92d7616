// The input as raw PCM: its first four bytes choose the channels, the
// sample format, the byte order and the offset; the rest is the file.

#include "fuzz/jobs/ImportFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    if (size < 4)
        return 0;
    static FuzzMemoryFile file("raw");
    static FuzzAssetFolder folder;
    static const int bits[8] = {0, 8, 16, 24, 32, 64, 12, 7};
    const QVariantMap instructions{
        {QStringLiteral("sampleRate"), 8000 * (1 + (data[0] >> 5))},
        {QStringLiteral("numberOfChannels"), data[0] & 0x1F},
        {QStringLiteral("bitDepth"), bits[data[1] & 7]},
        {QStringLiteral("isFloatingPoint"), bool(data[1] & 8)},
        {QStringLiteral("isSigned"), bool(data[1] & 16)},
        {QStringLiteral("endian"), data[1] & 32 ? 2 : 1},
        {QStringLiteral("isBigEndian"), bool(data[1] & 64)},
        {QStringLiteral("offset"), (data[2] << 8) | data[3]},
    };
    auto job = folder.job(file.set(data + 4, size - 4), instructions);
    job->main();
    folder.reset();
    return 0;
}
