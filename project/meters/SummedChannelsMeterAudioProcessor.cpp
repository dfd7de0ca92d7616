/*
 * Reduces each block to one sum of the chosen channels and lets the subclass's follow() derive the
 * next reading from it. The published level is also the ballistics' only memory here: measure()
 * passes it in and stores what comes back, so setting it to 0 restarts the meter. prepareMeter()
 * must have sized the sum buffer first; until then measure() leaves the level untouched.
 */
#include "project/meters/SummedChannelsMeterAudioProcessor.h"

#include "platform/vector/Vector.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/meters/MeterSamples.h"

#include <algorithm>

namespace {
const QString SummedChannelsMeterWidthKey = QStringLiteral("width");
const QString SummedChannelsMeterHeightKey = QStringLiteral("height");
const QString MaskKey = QStringLiteral("channelsBitMask");
}  // namespace

bool SummedChannelsMeterAudioProcessor::init(QBLErrorRef* error)
{
    if (!MeterAudioProcessor::init(error))
        return false;
    m_width = 0;
    m_height = 0;
    // No bit set picks no channel: the sum is then silence, which follow() still receives.
    setChannelsBitMask(0);
    setLevel(0);
    return true;
}

QStringList SummedChannelsMeterAudioProcessor::meterKeys() const
{
    return {SummedChannelsMeterWidthKey, SummedChannelsMeterHeightKey, MaskKey};
}

QVariant SummedChannelsMeterAudioProcessor::meterValue(const QString& key) const
{
    if (key == SummedChannelsMeterWidthKey)
        return m_width;
    if (key == SummedChannelsMeterHeightKey)
        return m_height;
    // Any key other than the two sizes is answered with the mask, so a new key needs its own
    // branch here and in setMeterValue().
    return channelsBitMask();
}

void SummedChannelsMeterAudioProcessor::setMeterValue(const QVariant& value, const QString& key)
{
    if (key == SummedChannelsMeterWidthKey)
        setWidth(value.toFloat());
    else if (key == SummedChannelsMeterHeightKey)
        setHeight(value.toFloat());
    else  // read as a signed integer, so -1 also means every channel
        setChannelsBitMask(uint32_t(value.toLongLong()));
}

bool SummedChannelsMeterAudioProcessor::prepareMeter(const QBLAudioConnection& output, QBLErrorRef*)
{
    // Allocated here so that measure() needs no allocation on the render thread.
    m_combineBuffer.assign(output.maxFrames(), 0.0f);
    setLevel(0);
    return true;
}

bool SummedChannelsMeterAudioProcessor::reset(QBLErrorRef*)
{
    setLevel(0);
    return true;
}

bool SummedChannelsMeterAudioProcessor::uninitialize(QBLErrorRef* error)
{
    setLevel(0);
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<float>().swap(m_combineBuffer);
    return MeterAudioProcessor::uninitialize(error);
}

void SummedChannelsMeterAudioProcessor::measure(const QBLAudioBufferList& buffer)
{
    const double rate = sampleRate();
    // Frames beyond the prepared size are left out rather than written past the buffer.
    const uint64_t frames = std::min<uint64_t>(buffer.frames(), m_combineBuffer.size());
    if (frames == 0 || rate <= 0)
        return;
    float* sum = m_combineBuffer.data();
    Vector::clear(sum, frames);
    const uint32_t mask = channelsBitMask();
    for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c)
        if (mask & (uint32_t(1) << (c % 32)))
            MeterSamples::addFinite(buffer.channel(c), sum, frames);
    MeterSamples::silenceNonFinite(sum, frames);  // finite samples may still add up to an infinity
    // The block's own frames: a short device block is not padded with silence.
    setLevel(follow(level(), sum, frames, rate));
}
