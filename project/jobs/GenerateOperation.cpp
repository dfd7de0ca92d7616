/*
 * Renders a test signal directly into sample files, without a graph or a prepare step. One static
 * check decides whether the instructions are acceptable; main() runs it first, then reads the same
 * values again, sets up the generator and writes channel after channel in blocks. Progress and
 * cancellation are handled once per block. The files are committed in the last statement, so every
 * earlier return leaves without a commit.
 */
#include "project/jobs/GenerateOperation.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLTimeLine.h"
#include "project/jobs/AssetSampleFiles.h"
#include "project/jobs/Generator.h"

#include <cmath>
#include <memory>
#include <vector>

QBL_REGISTER_CLASS(GenerateOperation, AssetJob);

namespace {

// A number given as a number (or numeric text a script may pass); nothing
// for anything else.
bool numberValue(const QVariantMap& map, const QString& key, double* value)
{
    const QVariant v = map.value(key);
    // A missing key leaves *value untouched, which is how a caller's default, such as one channel,
    // survives.
    if (!v.isValid())
        return false;
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        *value = v.toDouble();
        return true;
    default:
        return false;
    }
}

}  // namespace

namespace {

// The class is found by name: "sine" makes a Generator_sine. A waveform that is missing, empty or
// not a string gives null.
std::shared_ptr<Generator> generatorFor(const QVariantMap& instructions)
{
    const QVariant waveform = instructions.value(QStringLiteral("waveform"));
    if (waveform.typeId() != QMetaType::QString || waveform.toString().isEmpty())
        return nullptr;
    auto generator = ClassRegistry::shared().create<Generator>(QStringLiteral("Generator_") + waveform.toString());
    // The plain base class counts as an unknown waveform, since its render() writes nothing into
    // the buffer.
    if (!generator || generator->className() == Generator::staticClassName())
        return nullptr;
    return generator;
}

}  // namespace

// Returns the first refusal that applies. The comparisons are written as !(x > 0) so that NaN, for
// which every comparison is false, is refused as well. The rate is checked before the frequency
// because the frequency's upper limit depends on it.
int GenerateOperation::refusalOfInstructions(const QVariantMap& instructions)
{
    const auto generator = generatorFor(instructions);
    if (!generator)
        return UnknownWaveform;
    double rate = 0, frequency = 0, length = 0, level = 0, channels = 1;
    if (!numberValue(instructions, QStringLiteral("sampleRate"), &rate) || !std::isfinite(rate) || !(rate > 0))
        return BadSampleRate;
    // Noises skip this check, so their instructions need no frequency. For the others half the
    // rate itself still passes: at 48000, 24000 is accepted and 24001 refused.
    if (generator->isPeriodic() &&
        (!numberValue(instructions, QStringLiteral("frequency"), &frequency) || !std::isfinite(frequency) ||
         !(frequency > 0) || !(frequency <= rate / 2)))
        return BadFrequency;
    // A length of 0 is allowed. The frame count must stay below 2^53, up to which a double holds
    // every whole number exactly.
    if (!numberValue(instructions, QStringLiteral("length"), &length) || !std::isfinite(length) || length < 0 ||
        !(length * rate < 0x1p53))
        return BadLength;
    // The level must also give a finite single-precision factor: 760 dB is 10^38 and fits, 800 dB
    // would be 10^40 and overflows.
    if (!numberValue(instructions, QStringLiteral("level"), &level) || !std::isfinite(level) ||
        !std::isfinite(std::pow(10.0f, float(level) / 20.0f)))
        return BadLevel;
    // The count is optional. 0 is accepted, and main() then still makes one channel; a fraction
    // such as 1.5 is refused.
    if (instructions.contains(QStringLiteral("numberOfChannels")) &&
        (!numberValue(instructions, QStringLiteral("numberOfChannels"), &channels) || !(channels >= 0) ||
         channels > AssetSampleFiles::maximumChannels || channels != std::floor(channels)))
        return BadChannelCount;
    return 0;
}

void GenerateOperation::main()
{
    const QVariantMap instructions = this->instructions();
    // From here on the values are known to be valid, so the return values of the reads below can
    // be ignored.
    if (const int refusal = refusalOfInstructions(instructions))
        return setError(GenerateOperationError::errorWithCode(refusal));
    const auto generator = generatorFor(instructions);
    double rate = 0, frequency = 0, length = 0, level = 0, channels = 1;
    numberValue(instructions, QStringLiteral("sampleRate"), &rate);
    if (generator->isPeriodic())
        numberValue(instructions, QStringLiteral("frequency"), &frequency);
    numberValue(instructions, QStringLiteral("length"), &length);
    numberValue(instructions, QStringLiteral("level"), &level);
    numberValue(instructions, QStringLiteral("numberOfChannels"), &channels);
    const uint64_t channelCount = uint64_t(channels);

    // Each setter resets the generator with the values known so far, so its state is complete
    // after the third call and not before.
    generator->setSampleRate(rate);
    generator->setFrequency(frequency);
    generator->setLevel(float(level));
    setSampleRate(rate);

    AssetSampleFiles files(assetController(), AssetSampleFiles::SummaryLayout::Tables);
    std::vector<float> buffer(blockFrames);
    const uint64_t total = QBLTimeLine::saturated<uint64_t>(length * rate);
    QVariantList channelList;
    QBLErrorRef failure;
    // One channel even when none is asked for.
    for (uint64_t c = 0; c == 0 || c < channelCount; ++c) {
        if (!files.addChannel(&failure))
            return setError(failure);
        // Without the reset, a second channel of a tone would go on at the phase where the first
        // one stopped.
        generator->reset();
        uint64_t done = 0;
        // A length under one frame still writes one (empty) block.
        do {
            // The last block takes what is left: 100000 frames are written as 65536 and 34464.
            // With a total of 0, n is 0 and the loop ends after one pass.
            const uint32_t n = uint32_t(std::min<uint64_t>(total - done, blockFrames));
            generator->render(buffer.data(), n);
            if (!files.appendChannel(c, buffer.data(), n, &failure))
                return setError(failure);
            done += n;
            // Guards the division for an empty signal, whose single block counts as complete.
            const float fraction = total ? float(done) / float(total) : 1.0f;
            // Finished channels count as whole units: halfway through the second of two channels
            // gives (0.5 + 1) / 2 = 0.75. The maximum with 1 covers a channel count of 0.
            m_progress.store((fraction + float(c)) / float(std::max<uint64_t>(channelCount, 1)),
                             std::memory_order_relaxed);
            // Cancelling sets no error; the files are simply not committed.
            if (isCancelled())
                return;
        } while (done < total);
        QString key;
        if (!files.registerChannel(c, rate, &key, &failure))
            return setError(failure);
        // Names count from 1 and output indexes from 0: the first channel is "Channel 1", short
        // "1", on output 0.
        const QString number = cocoaFormat(QStringLiteral("%ld"), qint64(c + 1));
        // The length is computed back from the frames written, so it matches the file even when
        // length * rate is not a whole number.
        channelList.append(AssetSampleFiles::channelProperties(key, double(total) / rate,
                                                               cocoaFormat(QStringLiteral("Channel %ld"), qint64(c + 1)),
                                                               number, QVariantList{qulonglong(c)}));
    }
    setArrangement({{QStringLiteral("channels"), channelList}});
    // Reached once every channel is written and registered.
    files.commit();
}
