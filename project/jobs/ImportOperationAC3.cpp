// AC-3 elementary streams: frame by frame, six blocks of 256 samples each,
// channels named and routed by their role in the stream.

#include "project/jobs/ImportOperation.h"

#include "platform/media/AC3Decoder.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLFileReader.h"
#include "project/jobs/AssetSampleFiles.h"

#include <vector>

namespace {

struct Role {
    AC3Decoder::Handle (AC3Decoder::*handle)() const;
    const char* key;
};

// The roles in the order the stream carries them; the LFE comes last.
constexpr Role kRoles[] = {
    {&AC3Decoder::leftChannel, "left"},
    {&AC3Decoder::rightChannel, "right"},
    {&AC3Decoder::centerChannel, "center"},
    {&AC3Decoder::leftSurroundChannel, "leftSurround"},
    {&AC3Decoder::rightSurroundChannel, "rightSurround"},
    {&AC3Decoder::lfeChannel, "lfe"},
};

qulonglong outputOf(const QString& key, bool lfe)
{
    if (key == QLatin1String("left"))
        return 0;
    if (key == QLatin1String("right"))
        return 1;
    if (key == QLatin1String("center"))
        return 2;
    if (key == QLatin1String("lfe"))
        return 3;
    if (key == QLatin1String("leftSurround"))
        return lfe ? 4 : 3;
    return lfe ? 5 : 4;
}

// Where the next sync word may start after `position`, within the bytes in hand.
size_t nextSync(const std::vector<uint8_t>& frame, size_t length)
{
    for (size_t i = 1; i + 1 < length; ++i) {
        if (frame[i] == 0x0B && frame[i + 1] == 0x77)
            return i;
    }
    // A sync word may straddle the end of what was read.
    return length > 1 ? length - 1 : 1;
}

}  // namespace

void ImportOperation::importAC3()
{
    QBLErrorRef failure;
    const auto reader = QBLFileReader::withURL(sourceURL(), &failure);
    if (!reader)
        return setError(failure);
    reader->setCached(false);
    const uint64_t length = reader->length();
    AC3Decoder decoder;
    decoder.setUseCompression(false);
    std::vector<uint8_t> frame(AC3Decoder::maximumFrameSize);
    std::unique_ptr<AssetSampleFiles> files;
    AC3Decoder::SyncInfo first;
    std::vector<std::vector<float>> buffers;
    std::vector<const float*> pointers;
    QStringList keys;   // role of each buffer, in buffer order
    uint64_t total = 0;

    for (uint64_t position = 0; position < length;) {
        uint64_t n = std::min<uint64_t>(length - position, frame.size());
        if (!reader->setPosition(position, &failure) || !reader->getBuffer(frame.data(), &n, &failure))
            return setError(failure);
        const size_t size = decoder.frameSize(frame.data(), size_t(n));
        if (size > n)
            break;   // the last frame is cut short: what decoded stays
        if (size == 0) {
            position += nextSync(frame, size_t(n));
            continue;
        }
        if (!files) {
            first = decoder.info();
            setSampleRate(first.sampleRate);
            files = std::make_unique<AssetSampleFiles>(assetController());
            if (!files->addChannels(uint64_t(first.channels), &failure))
                return setError(failure);
            buffers.assign(size_t(first.channels), std::vector<float>(AC3Decoder::blockFrames));
            for (const auto& buffer : buffers)
                pointers.push_back(buffer.data());
        }
        position += size;
        // A frame of another layout (a false sync word in damaged data)
        // cannot join these channels.
        const AC3Decoder::SyncInfo& info = decoder.info();
        if (info.sampleRate != first.sampleRate || info.acmod != first.acmod || info.lfe != first.lfe)
            continue;
        decoder.decodeFrame(frame.data(), size);
        for (int block = 0; block < AC3Decoder::blocksPerFrame; ++block) {
            if (decoder.decodeBlock() != 0)
                continue;
            // Buffers in stream order, so no role's channel is dropped.
            size_t next = 0;
            keys.clear();
            for (const Role& role : kRoles) {
                const AC3Decoder::Handle handle = (decoder.*role.handle)();
                if (!handle || next >= buffers.size())
                    continue;
                decoder.copyChannel(handle, buffers[next++].data());
                keys.append(QString::fromLatin1(role.key));
            }
            if (!files->append(pointers.data(), AC3Decoder::blockFrames, &failure))
                return setError(failure);
            total += AC3Decoder::blockFrames;
        }
        setProgress(float(double(position) / double(length)));
        if (isCancelled())
            return setError(nullptr);
    }
    if (!files || total == 0)
        return setError(ImportOperationError::errorWithCode(NoAC3Audio));
    if (!files->registerAll(first.sampleRate, &failure))
        return setError(failure);
    const double seconds = double(total) / first.sampleRate;
    const QStringList assetKeys = files->assetKeys();
    QVariantList channels;
    for (qsizetype c = 0; c < assetKeys.size(); ++c) {
        const QString role = keys.value(c);
        QString name, abbreviation;
        QVariantList outputs;
        if (!role.isEmpty()) {
            name = QBLLocalizedString(QStringLiteral("QBLAudioChannelDescription_name_") + role);
            abbreviation = QBLLocalizedString(QStringLiteral("QBLAudioChannelDescription_abbreviation_") + role);
            outputs = {outputOf(role, first.lfe)};
        }
        channels.append(AssetSampleFiles::channelProperties(assetKeys[c], seconds, name, abbreviation, outputs));
    }
    setArrangement({{QStringLiteral("channels"), channels}});
    files->commit();
    setError(nullptr);
}
