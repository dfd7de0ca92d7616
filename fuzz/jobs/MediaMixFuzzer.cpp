// The input as a movie or audio file through the mix of its audio tracks,
// read to the end.

#include "platform/media/MediaMixReader.h"

#include <QByteArray>

extern "C" {
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Demuxers size their tables from the header: a few bytes may claim
    // gigabytes, which FFmpeg clears before it reads on. The bound belongs
    // to the harness, as the memory limit does.
    static const bool bounded = (av_max_alloc(64 << 20), true);
    (void)bounded;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto input = [&bytes] {
        auto position = std::make_shared<qint64>(0);
        MediaIO io;
        io.read = [&bytes, position](char* out, qint64 length) -> qint64 {
            const qint64 n = std::min(length, qint64(bytes.size()) - *position);
            if (n <= 0)
                return 0;
            std::memcpy(out, bytes.constData() + *position, size_t(n));
            *position += n;
            return n;
        };
        io.seek = [&bytes, position](qint64 to) {
            if (to < 0 || to > bytes.size())
                return false;
            *position = to;
            return true;
        };
        io.size = [&bytes] { return qint64(bytes.size()); };
        return io;
    };
    MediaMixReader::Failure failure = MediaMixReader::NoFailure;
    auto mix = MediaMixReader::open(input, &failure);
    if (!mix)
        return failure == MediaMixReader::NoFailure ? (std::abort(), 0) : 0;
    std::vector<float> block(size_t(4096) * size_t(mix->channels()));
    // A bound on what garbage can claim: a few seconds at most.
    for (qint64 total = 0; total < 48000 * 8;) {
        const qint64 n = mix->read(block.data(), 4096);
        if (n <= 0)
            break;
        total += n;
    }
    (void)mix->metadata();
    return 0;
}
