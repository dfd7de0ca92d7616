/*
 * Rates how far the signs of two channels agree and keeps the readings for a display. Audio is
 * gathered into fixed blocks whatever the render size; each full block gives one average sign
 * product, which is smoothed and put into a ring of atomics. The writer raises the count after
 * filling a slot, and readers take the count first to find the newest slot.
 */
#include "project/meters/CorrelationMeterAudioProcessor.h"

#include "platform/vector/Vector.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"

#include <algorithm>
#include <cmath>

QBL_REGISTER_CLASS(CorrelationMeterAudioProcessor, QBLAudioProcessor);

namespace {
constexpr auto correlationMeterRelaxed = std::memory_order_relaxed;
}

bool CorrelationMeterAudioProcessor::init(QBLErrorRef* error)
{
    if (!MeterAudioProcessor::init(error))
        return false;
    m_width = 0;
    m_height = 0;
    clearHistory();
    return true;
}

QStringList CorrelationMeterAudioProcessor::meterKeys() const
{
    return {QStringLiteral("width"), QStringLiteral("height")};
}

QVariant CorrelationMeterAudioProcessor::meterValue(const QString& key) const
{
    return float(key == QLatin1String("width") ? m_width : m_height);
}

void CorrelationMeterAudioProcessor::setMeterValue(const QVariant& value, const QString& key)
{
    if (key == QLatin1String("width"))
        setWidth(value.toFloat());
    else
        setHeight(value.toFloat());
}

// The smoothed reading restarts at 1 while the slots become 0, so the first block is blended with
// 1. The count goes last, with release order, so that a reader who sees its 0 also sees the
// emptied slots.
void CorrelationMeterAudioProcessor::clearHistory()
{
    m_lastValue.store(1.0f, correlationMeterRelaxed);
    m_cursor = 0;
    m_left.fill(0);
    m_right.fill(0);
    for (auto& v : m_displayBuffer)
        v.store(0, correlationMeterRelaxed);
    m_displayCount.store(0, std::memory_order_release);
}

bool CorrelationMeterAudioProcessor::prepareMeter(const QBLAudioConnection& output, QBLErrorRef*)
{
    m_running.store(output.numberOfChannels() == 2, correlationMeterRelaxed);
    // One coefficient per block: the reading moves at the same pace whatever
    // the size of the render calls.
    const double rate = sampleRate();
    // Leaves 1 % of a step after 0.3 s. At 48000 Hz a block lasts 10.67 ms, giving 0.01^0.0356,
    // about 0.85.
    m_coefficient = rate > 0 ? float(std::pow(0.01, 3.3333333333333335 * double(BlockFrames) / rate)) : 0.0f;
    clearHistory();
    return true;
}

bool CorrelationMeterAudioProcessor::reset(QBLErrorRef*)
{
    clearHistory();
    return true;
}

void CorrelationMeterAudioProcessor::measure(const QBLAudioBufferList& buffer)
{
    if (!isRunning() || buffer.numberOfChannels() != 2)
        return;
    const uint64_t frames = buffer.frames();
    const float* left = buffer.channel(0);
    const float* right = buffer.channel(1);
    for (uint64_t done = 0; done < frames;) {
        const uint64_t n = std::min(frames - done, BlockFrames - m_cursor);
        std::copy_n(left + done, n, m_left.data() + m_cursor);
        std::copy_n(right + done, n, m_right.data() + m_cursor);
        m_cursor += n;
        done += n;
        // Still short means the input has run out: 700 frames into an empty block give one reading
        // and leave 188 for the next call.
        if (m_cursor < BlockFrames)
            break;
        m_cursor = 0;
        Vector::thresholdSign(m_left.data(), 0.0f, 1.0f, m_left.data(), BlockFrames);
        Vector::thresholdSign(m_right.data(), 0.0f, 1.0f, m_right.data(), BlockFrames);
        Vector::multiply(m_left.data(), m_right.data(), m_left.data(), BlockFrames);
        // 384 samples of equal sign and 128 of opposite sign give (384 - 128) / 512 = 0.5, however
        // loud they are.
        const float c = Vector::sum(m_left.data(), BlockFrames) / float(BlockFrames);
        const float last = c + (m_lastValue.load(correlationMeterRelaxed) - c) * m_coefficient;
        m_lastValue.store(last, correlationMeterRelaxed);
        const uint64_t count = m_displayCount.load(correlationMeterRelaxed);
        // Filled from the back: count 0 goes to slot 1023, count 1023 to slot 0, and count 1024
        // replaces the oldest reading in slot 1023.
        m_displayBuffer[HistoryLength - 1 - count % HistoryLength].store(last, correlationMeterRelaxed);
        m_displayCount.store(count + 1, std::memory_order_release);
    }
}

void CorrelationMeterAudioProcessor::copyValues(float* out) const
{
    const uint64_t count = displayCount();
    // The slot written last: a count of 1 gives 1023. The outer modulo brings 1024 back to 0 when
    // the count is a multiple of 1024.
    const uint64_t newest = (HistoryLength - count % HistoryLength) % HistoryLength;
    for (uint64_t j = 0; j < HistoryLength; ++j)
        out[j] = m_displayBuffer[(newest + j) % HistoryLength].load(correlationMeterRelaxed);
}

float CorrelationMeterAudioProcessor::newestValue() const
{
    const uint64_t count = displayCount();
    return m_displayBuffer[(HistoryLength - count % HistoryLength) % HistoryLength].load(correlationMeterRelaxed);
}

std::vector<float> CorrelationMeterAudioProcessor::values() const
{
    std::vector<float> out(HistoryLength);
    copyValues(out.data());
    return out;
}
