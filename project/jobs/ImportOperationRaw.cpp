// Raw PCM: headerless interleaved samples in a format the user states,
// converted to float by the PCM engine 256 frames at a time.

#include "project/jobs/ImportOperation.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLAudioConverter.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLAudioStreamDescription.h"
#include "project/core/QBLBufferList.h"
#include "project/files/QBLAudioFileContent.h"
#include "project/files/QBLFileReader.h"
#include "project/jobs/AssetSampleFiles.h"

#include <QFileInfo>

#include <cmath>
#include <vector>

namespace {

// Frames handled in one pass. It sizes both the raw byte buffer and the converter's output list,
// so a pass cannot outgrow either, and it sets how often progress and cancellation are looked at.
constexpr uint64_t kImportOperationRawBlockFrames = 256;

}  // namespace

// Checks the stated format first, then streams the data block by block through the converter into
// one sample file per channel. Each exit goes through setError: an error for a failure, null for
// both a cancelled and a completed import. Only the completed one gets as far as setArrangement
// and commit.
void ImportOperation::importRaw()
{
    const QVariantMap instructions = this->instructions();
    const double rate = instructions.value(QStringLiteral("sampleRate")).toDouble();
    setSampleRate(rate);
    const uint64_t channels = instructions.value(QStringLiteral("numberOfChannels")).toULongLong();
    // A missing instruction is an invalid QVariant and converts to 0, so a map without channels or
    // depth ends in the BadRawFormat refusal below.
    const uint64_t bits = channels ? instructions.value(QStringLiteral("bitDepth")).toULongLong() : 0;
    // Nothing to import is no success: the asset would adopt an empty result.
    if (!channels || !bits || bits > 64 || channels > QBLAudioFileContent::maximumChannels)
        return setError(ImportOperationError::errorWithCode(BadRawFormat));
    // A rate the program cannot play would also make lengths beyond any
    // time line (1e-300 Hz: 1e304 s of samples).
    if (!(rate >= minimumSampleRate && rate <= maximumSampleRate))
        return setError(ImportOperationError::errorWithCode(
            RawRateOutOfRange, cocoaFormat(QBLLocalizedString(QStringLiteral("ImportOperation_importingRawAtRate")),
                                           QFileInfo(sourceURL().toLocalFile()).fileName(),
                                           QString::number(rate, 'g', 6))));

    uint32_t flags = kAudioFormatFlagIsPacked;
    if (instructions.value(QStringLiteral("isFloatingPoint")).toBool())
        flags |= kAudioFormatFlagIsFloat;
    // Either instruction is enough to select big-endian samples; with neither, the flag stays
    // clear.
    if (instructions.value(QStringLiteral("endian")).toULongLong() == 2 ||
        instructions.value(QStringLiteral("isBigEndian")).toBool())
        flags |= kAudioFormatFlagIsBigEndian;
    if (instructions.value(QStringLiteral("isSigned")).toBool())
        flags |= kAudioFormatFlagIsSignedInteger;
    // Source and destination share rate and channel count, so the conversion changes the sample
    // format only and a block leaves with as many frames as it entered.
    QBLAudioStreamDescription source(rate, channels);
    source.setBitDepth(bits);
    source.setFlags(flags);
    const QBLAudioStreamDescription destination(rate, channels);
    QBLErrorRef failure;
    const auto converter = QBLAudioConverter::converterWithSourceFormat(source, destination, &failure);
    if (!converter)
        return setError(failure);

    const auto reader = QBLFileReader::withURL(sourceURL(), &failure);
    if (!reader)
        return setError(failure);
    reader->setCached(false);
    const uint64_t length = reader->length();
    const uint64_t offset = instructions.value(QStringLiteral("offset")).toULongLong();
    if (!reader->setPosition(offset, &failure))
        return setError(failure);
    // 24-bit stereo gives 24 / 8 * 2 = 6 bytes. A depth below 8 would give 0, which the guarded
    // division below turns into NoRawFrames.
    const uint64_t bytesPerFrame = bits / 8 * channels;
    if (offset > length) {
        // The first read meets the end of the file and says so.
        char byte = 0;
        uint64_t n = 1;
        if (!reader->getBuffer(&byte, &n, &failure))
            return setError(failure);
    }
    // Unsigned subtraction would wrap for an offset past the end, so that case is pinned to 0 and
    // ends as NoRawFrames.
    const uint64_t dataLength = offset < length ? length - offset : 0;
    // A trailing partial frame never reaches the converter.
    const uint64_t frames = bytesPerFrame ? dataLength / bytesPerFrame : 0;
    if (!frames)
        return setError(ImportOperationError::errorWithCode(NoRawFrames));

    std::vector<char> raw(size_t(kImportOperationRawBlockFrames * bytesPerFrame));
    const auto output = QBLAudioBufferList::withChannels(channels, kImportOperationRawBlockFrames, &failure);
    if (!output)
        return setError(failure);
    AssetSampleFiles files(assetController());
    if (!files.addChannels(channels, &failure))
        return setError(failure);
    // With 1000 bytes, an offset of 44 and 6-byte frames, 956 data bytes hold 159 frames, so 954
    // bytes are read and the last 2 are left.
    const uint64_t wholeBytes = frames * bytesPerFrame;
    std::vector<const float*> pointers(static_cast<size_t>(channels));
    for (uint64_t done = 0; done < wholeBytes;) {
        // The buffer size and the remainder are both multiples of the frame size, so each request
        // covers whole frames. The count is passed by pointer and used afterwards as the number of
        // bytes obtained.
        uint64_t n = std::min<uint64_t>(raw.size(), wholeBytes - done);
        if (!reader->getBuffer(raw.data(), &n, &failure))
            return setError(failure);
        const uint64_t blockFrames = n / bytesPerFrame;
        // The last block is usually shorter than 256 frames, so the output list is set to the
        // block's real length before converting into it.
        if (!output->setFrames(blockFrames, &failure) ||
            !converter->convertInput(raw.data(), blockFrames * bytesPerFrame, *output, &failure))
            return setError(failure);
        for (uint64_t c = 0; c < channels; ++c)
            pointers[size_t(c)] = output->channel(c);
        if (!files.append(pointers.data(), blockFrames, &failure))
            return setError(failure);
        done += n;
        setProgress(float(double(done) / double(dataLength)));
        // Leaving before commit() means the sample files written so far are not kept.
        if (isCancelled())
            return setError(nullptr);
    }
    if (!files.registerAll(rate, &failure))
        return setError(failure);
    // The duration is in seconds: 88200 frames at 44100 Hz give 2.0. The commit follows once
    // nothing is left that can fail.
    setArrangement(files.arrangementProperties(double(frames) / rate));
    files.commit();
    setError(nullptr);
}
