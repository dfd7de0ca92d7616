/*
 * Measures each channel's level per render call and leaves the results in atomics for a display to
 * poll. One block updates a fast bar integrated per sample, a smoothed RMS value, a peak that is
 * held and then released, and the time of the last clip. The hold length governs both peak and
 * clip: the render side reads it to decide when a peak may fall, the reading side to decide
 * whether a clip still shows.
 */
#include "project/meters/LevelMeterAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/meters/MeterClock.h"
#include "project/meters/MeterSamples.h"

#include <algorithm>
#include <cmath>
#include <limits>

QBL_REGISTER_CLASS(LevelMeterAudioProcessor, QBLAudioProcessor);

namespace {

constexpr auto levelMeterRelaxed = std::memory_order_relaxed;

double holdTimeFor(const QString& holdLength)
{
    if (holdLength == QLatin1String("short"))
        return 0.7;
    if (holdLength == QLatin1String("hold"))
        return std::numeric_limits<double>::infinity();
    // Any other word, "long" among them. The infinity above keeps the release test in measure()
    // false for as long as it is set.
    return 2.0;
}

}  // namespace

bool LevelMeterAudioProcessor::init(QBLErrorRef* error)
{
    if (!MeterAudioProcessor::init(error))
        return false;
    m_barLength = 0;
    // The word and its time are set as a pair: setHoldLength() returns early on an unchanged word
    // and would not correct a time that differs.
    m_holdLength = QStringLiteral("long");
    m_holdLengthTime = 2.0;
    m_scaleType = QStringLiteral("standard");
    return true;
}

void LevelMeterAudioProcessor::setHoldLength(const QString& holdLength)
{
    if (holdLength == m_holdLength && holdLength.isNull() == m_holdLength.isNull())
        return;
    m_holdLength = holdLength;
    m_holdLengthTime.store(holdTimeFor(holdLength), levelMeterRelaxed);
}

QStringList LevelMeterAudioProcessor::meterKeys() const
{
    return {QStringLiteral("barLength"), QStringLiteral("holdLength"), QStringLiteral("scaleType")};
}

QVariant LevelMeterAudioProcessor::meterValue(const QString& key) const
{
    if (key == QLatin1String("barLength"))
        return float(m_barLength);
    if (key == QLatin1String("holdLength"))
        return m_holdLength;
    return m_scaleType;
}

void LevelMeterAudioProcessor::setMeterValue(const QVariant& value, const QString& key)
{
    if (key == QLatin1String("barLength"))
        setBarLength(value.toFloat());
    else if (key == QLatin1String("holdLength"))
        setHoldLength(value.toString());
    else
        setScaleType(value.toString());
}

float LevelMeterAudioProcessor::solidBarLevelOfChannel(uint64_t channel) const
{
    // Channels beyond the prepared count read as 0, even if an earlier, wider format left a value
    // in the slot.
    return channel < countOfChannels() ? m_solidBarLevels[channel].load(levelMeterRelaxed) : 0.0f;
}

float LevelMeterAudioProcessor::triangleLevelOfChannel(uint64_t channel) const
{
    return channel < countOfChannels() ? m_triangleLevels[channel].load(levelMeterRelaxed) : 0.0f;
}

float LevelMeterAudioProcessor::peakBarLevelOfChannel(uint64_t channel) const
{
    return channel < countOfChannels() ? m_peakBarLevels[channel].load(levelMeterRelaxed) : 0.0f;
}

bool LevelMeterAudioProcessor::isClippedForChannel(uint64_t channel) const
{
    if (channel >= countOfChannels())
        return false;
    const double clipTime = m_clipTimes[channel].load(levelMeterRelaxed);
    if (clipTime <= 0)
        return false;
    const double hold = holdLengthTime();
    if (std::isinf(hold))
        return true;
    // Judged at the time of asking, so a new hold length applies to past clips as well: one from 1
    // s ago shows with "long" and is gone with "short".
    return MeterClock::currentTime() - clipTime < hold;
}

void LevelMeterAudioProcessor::resetHolds()
{
    // Covers the slots not in use too, so no old hold returns when a later format has more
    // channels.
    for (uint64_t c = 0; c < MaximumChannels; ++c) {
        m_peakBarLevels[c].store(0, levelMeterRelaxed);
        m_peakBarTimes[c].store(0, levelMeterRelaxed);
        m_clipTimes[c].store(0, levelMeterRelaxed);
    }
}

bool LevelMeterAudioProcessor::reset(QBLErrorRef*)
{
    for (uint64_t c = 0; c < MaximumChannels; ++c) {
        m_solidBarLevels[c].store(0, levelMeterRelaxed);
        m_triangleLevels[c].store(0, levelMeterRelaxed);
    }
    resetHolds();
    return true;
}

bool LevelMeterAudioProcessor::prepareMeter(const QBLAudioConnection& output, QBLErrorRef*)
{
    m_countOfChannels.store(std::min(output.numberOfChannels(), MaximumChannels), levelMeterRelaxed);
    return true;
}

void LevelMeterAudioProcessor::measure(const QBLAudioBufferList& buffer)
{
    const double rate = sampleRate();
    const uint64_t frames = buffer.frames();
    if (frames == 0 || !(rate > 0))
        return;  // an empty buffer moves nothing: every coefficient would be 1
    const float t = float(double(frames) / rate);
    // The solid bar is a peak programme meter: it integrates sample by
    // sample, so that a short burst reads the same in any block size.
    const double rise = std::pow(0.33113, 1.0 / (0.0017 * rate));
    // The fall leaves a tenth, 20 dB less, after 0.85 s, while the rise above leaves about 33 % of
    // a step after 1.7 ms.
    const double fall = std::pow(0.1, 1.0 / (0.85 * rate));
    // Applied once per block: 1 % of the distance is left after 0.3 s, and 0.1 % for the release
    // below. 512 frames at 48000 Hz give about 0.85 and 0.78.
    const float rmsCoefficient = std::pow(0.01f, t * 3.3333333333333335f);
    const double release = std::pow(0.001, double(t) * 3.3333333333333335);
    const double now = MeterClock::currentTime();
    const double hold = holdLengthTime();
    // The buffer may have fewer channels than were prepared; the levels of those it lacks stay as
    // they were.
    const uint64_t channels = std::min(countOfChannels(), buffer.numberOfChannels());
    for (uint64_t c = 0; c < channels; ++c) {
        const float* samples = buffer.channel(c);
        bool nonFinite = false;
        const float m = MeterSamples::finitePeak(samples, frames, nonFinite);
        const float r = MeterSamples::finiteRms(samples, frames, nonFinite);

        double s = m_solidBarLevels[c].load(levelMeterRelaxed);
        for (uint64_t i = 0; i < frames; ++i) {
            const float x = samples[i];
            // A sample that is not finite counts as 0; let into `s`, it would stay there through
            // the blocks that follow.
            const double h = std::isfinite(x) ? std::fabs(x) : 0.0;
            s = h + (s - h) * (h >= s ? rise : fall);
        }
        m_solidBarLevels[c].store(float(s), levelMeterRelaxed);

        const float tr = m_triangleLevels[c].load(levelMeterRelaxed);
        m_triangleLevels[c].store(r + (tr - r) * rmsCoefficient, levelMeterRelaxed);

        const float p = m_peakBarLevels[c].load(levelMeterRelaxed);
        // An equal peak also renews the hold.
        if (m >= p) {
            m_peakBarLevels[c].store(m, levelMeterRelaxed);
            m_peakBarTimes[c].store(now, levelMeterRelaxed);
        } else if (now > m_peakBarTimes[c].load(levelMeterRelaxed) + hold) {
            // The release leaves the peak's time alone, so once the hold has run out the peak
            // falls in each quieter block: from 1.0 with m = 0.2 and a release of 0.78 it goes to
            // 0.824.
            m_peakBarLevels[c].store(float(m + (p - m) * release), levelMeterRelaxed);
        }

        // Exactly 1.0 is not a clip; a sample that is not finite is one, although the peak leaves
        // it out.
        if (m > 1.0f || nonFinite)
            m_clipTimes[c].store(now, levelMeterRelaxed);
    }
}
