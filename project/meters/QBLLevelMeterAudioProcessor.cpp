/*
 * Keeps one smoothed level and one last clip time per channel. Initialization publishes the
 * channel arrays, calculateLevels updates them for each pulled or pushed buffer, and the getters
 * read them through atomics without a lock. Ballistics and measurement arrive as names through
 * setValue and are turned into plain numbers there, so that the render thread handles no strings.
 * Levels read as uninitialized until one of the initialize methods has run, and again after
 * uninitialize.
 */
#include "project/meters/QBLLevelMeterAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/meters/MeterClock.h"
#include "project/meters/MeterSamples.h"

#include <algorithm>
#include <cmath>
#include <limits>

QBL_REGISTER_CLASS(QBLLevelMeterAudioProcessor, QBLAudioProcessor);

namespace {

constexpr auto qblLevelMeterRelaxed = std::memory_order_relaxed;
// This min() is the smallest positive normal float, not the most negative one, so it can be told
// apart from the 0 of a silent channel.
constexpr float Uninitialized = std::numeric_limits<float>::min();  // 1.17549435e-38

// An amount is the share of the distance to the target that is left after its time in seconds.
// With "vu", 0.01 in 0.3 s, a step from 0 to 1 reads 0.99 after 0.3 s.
struct Ballistics {
    const char* name;
    float riseAmount, riseTime, fallAmount, fallTime;
    float holdTime;  // negative: left as it was
    bool programme;  // a peak programme meter: peaks integrate sample by sample
};

const float infinite = std::numeric_limits<float>::infinity();
const Ballistics ballisticsTable[] = {
    {"vu", 0.01f, 0.3f, 0.01f, 0.3f, -1, false},
    {"digital", 0.333f, 0.0017f, 0.1f, 0.85f, -1, true},
    {"ppmType1", 0.333f, 0.0017f, 0.1f, 1.7f, -1, true},
    {"ppmType2", 0.333f, 0.0017f, 0.06309573f, 2.8f, 0.1f, true},
    {"nordic", 0.2f, 0.005f, 0.1f, 1.5f, -1, true},
    {"bbcebu", 0.2f, 0.005f, 0.06309573f, 2.85f, -1, true},
    {"peakHoldShort", 0.001f, 0, 0.001f, 0.3f, 0.7f, false},
    {"peakHoldLong", 0.001f, 0, 0.001f, 0.3f, 2.0f, false},
    {"peakHoldInfinite", 0.001f, 0, 0.001f, 0.3f, infinite, false},
    {"none", 0.01f, 0, 0.01f, 0, -1, false},
};

}  // namespace

// The loop gives each atomic a first value, which new[] alone does not do before C++20.
QBLLevelMeterAudioProcessor::ChannelArrays::ChannelArrays(uint64_t count)
    : capacity(count), levels(new std::atomic<float>[count]), clipTimes(new std::atomic<double>[count])
{
    for (uint64_t c = 0; c < count; ++c) {
        levels[c].store(0, qblLevelMeterRelaxed);
        clipTimes[c].store(0, qblLevelMeterRelaxed);
    }
}

bool QBLLevelMeterAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLAudioProcessor::init(error))
        return false;
    m_clipHoldLength = 3.0;
    m_measurementName = QStringLiteral("peak");
    m_measurement = Peak;
    applyBallistics(QStringLiteral("vu"));
    return true;
}

// An empty name acts as "vu" but is stored as given. An unknown name is stored too, while the
// numbers of the ballistics before it stay in force.
void QBLLevelMeterAudioProcessor::applyBallistics(const QString& name)
{
    m_ballistic = name;
    const QString key = name.isEmpty() ? QStringLiteral("vu") : name;
    for (const Ballistics& b : ballisticsTable) {
        if (key != QLatin1String(b.name))
            continue;
        m_riseAmount.store(b.riseAmount, qblLevelMeterRelaxed);
        m_riseTime.store(b.riseTime, qblLevelMeterRelaxed);
        m_fallAmount.store(b.fallAmount, qblLevelMeterRelaxed);
        m_fallTime.store(b.fallTime, qblLevelMeterRelaxed);
        m_programme.store(b.programme, qblLevelMeterRelaxed);
        // A negative hold time keeps the earlier one: going from "peakHoldLong" to "vu" leaves
        // 2.0.
        if (b.holdTime >= 0)
            m_holdTime.store(b.holdTime, qblLevelMeterRelaxed);
        return;
    }
}

// Gives back the names as they were set, even empty or unknown ones; an unknown key yields an
// invalid QVariant.
QVariant QBLLevelMeterAudioProcessor::valueForParameterKey(const QString& key) const
{
    if (key == QLatin1String("ballistics"))
        return m_ballistic;
    if (key == QLatin1String("measurement"))
        return m_measurementName;
    if (key == QLatin1String("clipHoldLength"))
        return m_clipHoldLength.load(qblLevelMeterRelaxed);
    return {};
}

void QBLLevelMeterAudioProcessor::setValue(const QVariant& value, const QString& key)
{
    if (key == QLatin1String("ballistics")) {
        applyBallistics(value.toString());
    } else if (key == QLatin1String("measurement")) {
        m_measurementName = value.toString();
        const QString& m = m_measurementName;
        // An unknown name selects Unknown, which measures 0, so the levels fall to silence at the
        // fall rate.
        m_measurement.store(m.isEmpty() || m == QLatin1String("peak") ? Peak
                            : m == QLatin1String("rms")                ? Rms
                            : m == QLatin1String("aes17")              ? Aes17
                                                                       : Unknown,
                            qblLevelMeterRelaxed);
    } else if (key == QLatin1String("clipHoldLength")) {
        m_clipHoldLength.store(value.toDouble(), qblLevelMeterRelaxed);
    }
}

// The channel count and the arrays are loaded separately, so a reader may meet a new count with
// old arrays. Limiting the count to the capacity keeps its index in range: arrays for 2 channels
// seen with a count of 6 give 2.
const QBLLevelMeterAudioProcessor::ChannelArrays* QBLLevelMeterAudioProcessor::arrays(uint64_t* count) const
{
    const ChannelArrays* a = m_arrays.load(std::memory_order_acquire);
    *count = a ? std::min(numberOfChannels(), a->capacity) : 0;
    return a;
}

float QBLLevelMeterAudioProcessor::level() const
{
    if (!ready())
        return Uninitialized;
    uint64_t count;
    const ChannelArrays* a = arrays(&count);
    float loudest = 0;
    for (uint64_t c = 0; c < count; ++c)
        loudest = std::max(loudest, a->levels[c].load(qblLevelMeterRelaxed));
    return loudest;
}

float QBLLevelMeterAudioProcessor::levelOfChannel(uint64_t channel) const
{
    uint64_t count;
    const ChannelArrays* a = arrays(&count);
    // Without arrays the count is 0, so the range test also keeps the null pointer from being
    // used.
    if (!ready() || channel >= count)
        return Uninitialized;
    return a->levels[channel].load(qblLevelMeterRelaxed);
}

bool QBLLevelMeterAudioProcessor::isClippedForChannel(uint64_t channel) const
{
    uint64_t count;
    const ChannelArrays* a = arrays(&count);
    if (!ready() || channel >= count)
        return false;
    const double clipTime = a->clipTimes[channel].load(qblLevelMeterRelaxed);
    // The meter clock is always positive, which leaves 0 free to mean that the channel has not
    // clipped.
    if (clipTime <= 0)
        return false;
    const double hold = m_clipHoldLength.load(qblLevelMeterRelaxed);
    // A negative hold keeps the light on until reset or a new initialization clears the clip time.
    if (hold < 0)
        return true;
    // With a hold of 3, a clip at 1000 still shows at 1002.9 and is out at 1003.
    return MeterClock::currentTime() - clipTime < hold;
}

bool QBLLevelMeterAudioProcessor::isClipped() const
{
    if (!ready())
        return false;
    for (uint64_t c = 0, n = numberOfChannels(); c < n; ++c)
        if (isClippedForChannel(c))
            return true;
    return false;
}

// Runs on initialization, not while rendering, since it may allocate. Arrays that are large enough
// are used again, so going from 6 channels to 2 keeps the capacity of 6.
bool QBLLevelMeterAudioProcessor::prepare(uint64_t channels, double sampleRate)
{
    ChannelArrays* a = m_arrays.load(std::memory_order_acquire);
    if (!a || a->capacity < channels) {
        m_allArrays.push_back(std::make_unique<ChannelArrays>(channels));
        a = m_allArrays.back().get();
    }
    // Clears the whole capacity, so that channels beyond the present count hold no old readings
    // when a later initialization uses them again.
    for (uint64_t c = 0; c < a->capacity; ++c) {
        a->levels[c].store(0, qblLevelMeterRelaxed);
        a->clipTimes[c].store(0, qblLevelMeterRelaxed);
    }
    m_sampleRate.store(sampleRate, qblLevelMeterRelaxed);
    // The release stores go from contents to flag: a reader that sees m_ready set by this call
    // also sees the count, the arrays and their cleared values.
    m_arrays.store(a, std::memory_order_release);
    m_numberOfChannels.store(channels, std::memory_order_release);
    m_ready.store(true, std::memory_order_release);
    return true;
}

bool QBLLevelMeterAudioProcessor::initializeForRender(QBLErrorRef*)
{
    const auto output = outputConnection();
    // Without a connection the meter still becomes ready, with no channels and a rate of 0;
    // level() then reads 0 and calculateLevels returns at once.
    if (!output)
        return prepare(0, 0);
    const auto input = inputConnection();
    if (input)
        input->conformToConnection(*output);
    return prepare(output->numberOfChannels(), input ? input->sampleRate() : output->sampleRate());
}

// The mirror of initializeForRender: for pushed audio the input's format leads and the output is
// made to follow.
bool QBLLevelMeterAudioProcessor::initializeForInput(QBLErrorRef*)
{
    const auto input = inputConnection();
    if (!input)
        return prepare(0, 0);
    if (const auto output = outputConnection())
        output->conformToConnection(*input);
    return prepare(input->numberOfChannels(), input->sampleRate());
}

bool QBLLevelMeterAudioProcessor::uninitialize(QBLErrorRef*)
{
    // The arrays stay published, so a reader already past its ready() check still reads valid
    // memory.
    m_ready.store(false, std::memory_order_release);
    m_numberOfChannels.store(0, std::memory_order_release);
    return true;
}

bool QBLLevelMeterAudioProcessor::reset(QBLErrorRef*)
{
    if (ChannelArrays* a = m_arrays.load(std::memory_order_acquire)) {
        for (uint64_t c = 0; c < a->capacity; ++c) {
            a->levels[c].store(0, qblLevelMeterRelaxed);
            a->clipTimes[c].store(0, qblLevelMeterRelaxed);
        }
    }
    return true;
}

void QBLLevelMeterAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(buffer, info);
    else
        buffer.clear();
    calculateLevels(buffer);
}

void QBLLevelMeterAudioProcessor::input(QBLAudioBufferList& buffer, QBLAudioInputBus&, QBLAudioStreamRenderInfo& info)
{
    // Measures before passing the buffer on, so that nothing the output bus does to it can change
    // the reading.
    calculateLevels(buffer);
    if (QBLAudioOutputBus* bus = outputBus())
        bus->input(buffer, info);
}

void QBLLevelMeterAudioProcessor::calculateLevels(const QBLAudioBufferList& buffer)
{
    ChannelArrays* a = m_arrays.load(std::memory_order_acquire);
    const double rate = m_sampleRate.load(qblLevelMeterRelaxed);
    const uint64_t frames = buffer.frames();
    // Written as !(rate > 0) so that a NaN rate is turned away along with 0 and negative ones.
    if (!a || frames == 0 || !(rate > 0))
        return;
    // Takes the smallest of three counts, because the loop indexes both the arrays and the buffer.
    const uint64_t channels = std::min({numberOfChannels(), a->capacity, buffer.numberOfChannels()});
    // The buffer's length in seconds: 512 frames at 48000 Hz give about 0.0107.
    const float t = float(double(frames) / rate);
    const int measurement = m_measurement.load(qblLevelMeterRelaxed);
    const float riseAmount = m_riseAmount.load(qblLevelMeterRelaxed), riseTime = m_riseTime.load(qblLevelMeterRelaxed);
    const float fallAmount = m_fallAmount.load(qblLevelMeterRelaxed), fallTime = m_fallTime.load(qblLevelMeterRelaxed);
    // A peak programme meter integrates sample by sample, so that a short
    // burst reads the same in any block size.
    const bool perSample = measurement == Peak && m_programme.load(qblLevelMeterRelaxed) && riseTime > 0 && fallTime > 0;
    // The factor for one sample, chosen so that rate * time of them multiply to the amount. For
    // "digital" at 48000 Hz, 0.0017 s is 81.6 samples, and 0.333 to the power 1 / 81.6 is about
    // 0.9866.
    const double riseStep = perSample ? std::pow(double(riseAmount), 1.0 / (rate * double(riseTime))) : 0.0;
    const double fallStep = perSample ? std::pow(double(fallAmount), 1.0 / (rate * double(fallTime))) : 0.0;
    // Read from the clock at the first clip only, so that all channels clipping in this buffer
    // share one time and a buffer without clips costs no clock call.
    double now = 0;
    for (uint64_t c = 0; c < channels; ++c) {
        const float* samples = buffer.channel(c);
        bool nonFinite = false;
        const float peak = MeterSamples::finitePeak(samples, frames, nonFinite);
        const float l = a->levels[c].load(qblLevelMeterRelaxed);
        if (perSample) {
            double v = l;
            for (uint64_t i = 0; i < frames; ++i) {
                const float x = samples[i];
                const double h = std::isfinite(x) ? std::fabs(x) : 0.0;
                // Moves v towards h by the part the step does not keep: from 0 with h = 1 and a
                // step of 0.9866, the first sample gives 0.0134.
                v = h + (v - h) * (h >= v ? riseStep : fallStep);
            }
            a->levels[c].store(float(v), qblLevelMeterRelaxed);
        } else {
            float h = 0;
            switch (measurement) {
            case Peak: h = peak; break;
            case Rms: h = MeterSamples::finiteRms(samples, frames, nonFinite); break;
            // An RMS of 0.7071, that of a full-scale sine, reads about 0.9988.
            case Aes17: h = float(double(MeterSamples::finiteRms(samples, frames, nonFinite)) * 1.4125375446227544); break;
            default: break;
            }
            const bool rising = h >= l;
            const float amount = rising ? riseAmount : fallAmount;
            const float time = rising ? riseTime : fallTime;
            // Raising the amount to t / time makes the movement depend on elapsed time rather than
            // on the number of buffers. With "vu" and a buffer of 0.15 s, 0.01 to the power 0.5 is
            // 0.1, so a steady 1 lifts the level from 0 to 0.9. A time of 0 takes the measurement
            // at once.
            a->levels[c].store(time == 0 ? h : h + (l - h) * std::pow(amount, t / time), qblLevelMeterRelaxed);
        }
        // A peak of exactly 1.0 does not count as a clip. finitePeak leaves out non-finite
        // samples, so they need their own test here.
        if (peak > 1.0f || nonFinite) {
            if (now == 0)
                now = MeterClock::currentTime();
            a->clipTimes[c].store(now, qblLevelMeterRelaxed);
        }
    }
}
