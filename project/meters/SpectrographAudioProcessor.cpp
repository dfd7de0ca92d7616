/*
 * Turns incoming audio blocks into band levels that glide towards each new analysis. setSpeed(),
 * setResolution() and prepareMeter() lead to rebuild(), which publishes a State once a speed, a
 * resolution and a positive sample rate are all known, in whatever order they arrive. render()
 * takes that State, folds finished frames into the band results and then lets applyBallistics()
 * move the display values towards them. Successive states can share one Bands object, so clear()
 * and the readers work on the same arrays as the render thread: the display under the mutex, the
 * results as atomics.
 */
#include "project/meters/SpectrographAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/meters/MeterClock.h"
#include "project/meters/FrequencyBandAnalysis.h"

#include <algorithm>
#include <cmath>
#include <mutex>

QBL_REGISTER_CLASS(SpectrographAudioProcessor, QBLAudioProcessor);

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

const QString WidthKey = QStringLiteral("width");
const QString HeightKey = QStringLiteral("height");
const QString SpeedKey = QStringLiteral("speed");
const QString ResolutionKey = QStringLiteral("resolution");
const QString BallisticsKey = QStringLiteral("ballistics");

// The power of two of the frame size, so "fast" gives 2^12 = 4096 samples. Matching is
// case-sensitive, and 0 tells setSpeed() to leave the exponent as it is.
unsigned exponentForSpeed(const QString& speed)
{
    if (speed == QLatin1String("verySlow"))
        return 15;
    if (speed == QLatin1String("slow"))
        return 14;
    if (speed == QLatin1String("medium"))
        return 13;
    if (speed == QLatin1String("fast"))
        return 12;
    if (speed == QLatin1String("veryFast"))
        return 11;
    return 0;
}

// The order of the names must match the rows of the table in applyBallistics(): "vu" is row 1 in
// both. An unknown word gives -1.
int ballisticsRow(const QString& ballistics)
{
    const char* const names[] = {"digital", "vu", "ppmTypeI", "ppmTypeII"};
    for (int i = 0; i < 4; ++i)
        if (ballistics == QLatin1String(names[i]))
            return i;
    return -1;
}

}  // namespace

// The band arrays; shared by the states of one resolution, so that a speed
// change keeps them.
struct SpectrographAudioProcessor::Bands {
    explicit Bands(uint64_t count)
        : count(count), results(new std::atomic<float>[count]), display(count, 0.0f), times(count, 0.0)
    {
        // Before C++20 a default-constructed atomic holds no defined value, so each one is stored
        // explicitly.
        for (uint64_t i = 0; i < count; ++i)
            results[i].store(0, relaxed);
    }
    // Fixed for life: the arrays are never resized, and another band count takes a new Bands
    // object.
    const uint64_t count;
    // Written by the analysis, zeroed by clear(): relaxed atomics.
    std::unique_ptr<std::atomic<float>[]> results;
    std::mutex mutex;  // the render thread only try-locks it
    std::vector<float> display;
    std::vector<double> times;  // when each band last rose
};

// The frame and the bands are shared pointers so that rebuild() can carry them from one state into
// the next. The layout, the work array and the count of analysed frames start afresh with every
// state, also after a resolution change.
struct SpectrographAudioProcessor::State {
    std::shared_ptr<SpectralFrame> frame;
    std::shared_ptr<SpectralBands> layout;
    std::shared_ptr<Bands> bands;
    double rate = 0;
    std::vector<float> work;  // render thread
    std::atomic<uint64_t> analysed{0};
};

SpectrographAudioProcessor::SpectrographAudioProcessor() = default;
SpectrographAudioProcessor::~SpectrographAudioProcessor() = default;

QStringList SpectrographAudioProcessor::meterKeys() const
{
    return {WidthKey, HeightKey, SpeedKey, ResolutionKey, BallisticsKey};
}

QVariant SpectrographAudioProcessor::meterValue(const QString& key) const
{
    // A null string means never set and becomes an invalid QVariant, while an empty string stays a
    // string. The setters compare isNull() as well because QString's == treats the two as equal.
    auto word = [](const QString& s) { return s.isNull() ? QVariant() : QVariant(s); };
    if (key == WidthKey)
        return float(m_width);
    if (key == HeightKey)
        return float(m_height);
    if (key == SpeedKey)
        return word(m_speed);
    if (key == ResolutionKey)
        return word(m_resolution);
    return word(m_ballistics);
}

void SpectrographAudioProcessor::setMeterValue(const QVariant& value, const QString& key)
{
    if (key == WidthKey)
        setWidth(value.toFloat());
    else if (key == HeightKey)
        setHeight(value.toFloat());
    else if (key == SpeedKey)
        setSpeed(value.toString());
    else if (key == ResolutionKey)
        setResolution(value.toString());
    else
        setBallistics(value.toString());
}

void SpectrographAudioProcessor::setSpeed(const QString& speed)
{
    if (speed == m_speed && speed.isNull() == m_speed.isNull())
        return;
    m_speed = speed;
    const unsigned exponent = exponentForSpeed(speed);
    if (exponent == 0)
        return;
    m_exponent = exponent;
    rebuild(true);  // the samples collected are dropped
}

void SpectrographAudioProcessor::setResolution(const QString& resolution)
{
    if (resolution == m_resolution && resolution.isNull() == m_resolution.isNull())
        return;
    m_resolution = resolution;
    const unsigned bands = bandsPerOctaveForResolution(resolution);
    // Two words for the same band count, or a return to it after an unknown word, need no new
    // state.
    if (bands == 0 || bands == m_bandsPerOctave)
        return;
    m_bandsPerOctave = bands;
    rebuild(false);
}

void SpectrographAudioProcessor::setBallistics(const QString& ballistics)
{
    if (ballistics == m_ballistics && ballistics.isNull() == m_ballistics.isNull())
        return;
    m_ballistics = ballistics;
    if (const int row = ballisticsRow(ballistics); row >= 0)
        m_ballisticsRow.store(row, relaxed);
}

bool SpectrographAudioProcessor::prepareMeter(const QBLAudioConnection& output, QBLErrorRef*)
{
    m_rate = output.sampleRate();
    m_nyquist = m_rate / 2;
    // The frame size does not depend on the sample rate, so a frame of the right size is kept; the
    // band layout is made again for the new rate.
    rebuild(false);
    return true;
}

void SpectrographAudioProcessor::rebuild(bool newFrame)
{
    m_states.collect();
    // Written as a negation so that a NaN rate is refused too.
    if (m_exponent == 0 || m_bandsPerOctave == 0 || !(m_rate > 0))
        return;  // nothing to measure with yet
    State* latest = m_states.latest();
    auto state = std::make_unique<State>();
    state->frame = latest && !newFrame && latest->frame->size() == (uint64_t(1) << m_exponent)
                       ? latest->frame
                       : std::make_shared<SpectralFrame>(m_exponent);
    state->layout = std::make_shared<SpectralBands>(m_rate, state->frame->size(), m_bandsPerOctave, float(BaseFrequency));
    const uint64_t count = state->layout->count();
    // An equal count shares the very same arrays, so levels and hold times run on without a copy.
    if (latest && latest->bands->count == count) {
        state->bands = latest->bands;
    } else {
        // Existing values are kept where the count allows, new bands start at 0.
        state->bands = std::make_shared<Bands>(count);
        if (latest) {
            Bands& old = *latest->bands;
            // The render thread may still be moving the old display values, so they are copied
            // under the old lock.
            const std::lock_guard lock(old.mutex);
            const uint64_t kept = std::min(count, old.count);
            std::copy_n(old.display.begin(), kept, state->bands->display.begin());
            std::copy_n(old.times.begin(), kept, state->bands->times.begin());
            for (uint64_t i = 0; i < kept; ++i)
                state->bands->results[i].store(old.results[i].load(relaxed), relaxed);
        }
    }
    state->rate = m_rate;
    // fold() writes into this array and render() copies bands.count values out of it, so layout,
    // work and bands must agree on the count.
    state->work.assign(count, 0.0f);
    m_states.publish(std::move(state));
}

// Acts on the shared bands directly, without a handover, so the render thread needs no new state.
// The collected samples and the count of analysed frames are left alone.
void SpectrographAudioProcessor::clear()
{
    m_states.collect();
    State* state = m_states.latest();
    if (!state)
        return;
    Bands& bands = *state->bands;
    const std::lock_guard lock(bands.mutex);
    for (uint64_t i = 0; i < bands.count; ++i)
        bands.results[i].store(0, relaxed);
    std::fill(bands.display.begin(), bands.display.end(), 0.0f);
    std::fill(bands.times.begin(), bands.times.end(), 0.0);
}

void SpectrographAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info)
{
    // Taken before the checks for enabled and paused, so a published state is picked up even while
    // nothing is measured.
    State* state = m_states.take();
    MeterAudioProcessor::render(buffer, bus, info);
    if (!state || !enabled() || isPaused())
        return;
    Bands& bands = *state->bands;
    state->frame->accumulate(buffer, [&](const float* magnitudes) {
        state->layout->fold(magnitudes, state->work.data());
        for (uint64_t i = 0; i < bands.count; ++i)
            bands.results[i].store(state->work[i], relaxed);
        state->analysed.fetch_add(1, relaxed);
    });
    // Runs on every block, also when no frame was completed, so the display keeps moving between
    // analyses. While paused it is not reached and the display stands still.
    applyBallistics(*state, double(buffer.frames()) / state->rate);
}

void SpectrographAudioProcessor::applyBallistics(State& state, double seconds)
{
    // Until a known ballistics word has been set the row is -1: results are still analysed, but
    // the display does not move.
    const int row = m_ballisticsRow.load(relaxed);
    if (row < 0)
        return;
    // Each row holds rise, fall and hold time in seconds, then the share of the gap still left
    // after one rise time and after one fall time.
    static constexpr Ballistics table[] = {
        {0.0017, 0.85, 0, 0.33113f, 0.1f},
        {0.3, 0.3, 0, 0.01f, 0.01f},
        {0.0017, 1.7, 0, 0.33113f, 0.1f},
        {0.0017, 2.8, 0.1, 0.33113f, 0.0631f},
    };
    const Ballistics& b = table[row];
    Bands& bands = *state.bands;
    std::unique_lock lock(bands.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // The interface is reading: this call's time moves the next one.
        m_missedSeconds += seconds;
        return;
    }
    // The steps are exponential, so for an unchanged target one step of 0.03 s lands where three
    // of 0.01 s would; missed time can simply be added.
    const double t = seconds + m_missedSeconds;
    m_missedSeconds = 0;
    const double now = MeterClock::currentTime();
    // With "vu", 512 frames at 48000 Hz last 0.0107 s, so 0.01^(0.0107 / 0.3) is about 0.85: a
    // band at 0 with a result of 1 rises to about 0.15. A time of 0 would divide by zero and means
    // an immediate jump instead.
    const double rise = b.riseTime != 0 ? std::pow(double(b.riseAmount), t / b.riseTime) : 0.0;
    const double fall = b.fallTime != 0 ? std::pow(double(b.fallAmount), t / b.fallTime) : 0.0;
    for (uint64_t i = 0; i < bands.count; ++i) {
        const double r = bands.results[i].load(relaxed);
        const double d = bands.display[i];
        // Equality counts as a rise and renews the time, so the hold runs from the last moment the
        // result reached the display value. With "ppmTypeII" the fall begins only more than 0.1 s
        // after that.
        if (r >= d) {
            bands.display[i] = float(r + (d - r) * rise);
            bands.times[i] = now;
        } else if (now > bands.times[i] + b.holdTime) {
            bands.display[i] = float(r + (d - r) * fall);
        }
    }
}

std::vector<float> SpectrographAudioProcessor::magnitudes() const
{
    State* state = m_states.latest();
    if (!state)
        return {};
    Bands& bands = *state->bands;
    const std::lock_guard lock(bands.mutex);
    // The copy is made before the lock is released; meanwhile the render thread skips its step and
    // saves up the time.
    return bands.display;
}

std::vector<float> SpectrographAudioProcessor::resultMagnitudes() const
{
    const State* state = m_states.latest();
    if (!state)
        return {};
    std::vector<float> out(state->bands->count);
    // Read without the lock, so each value is whole but the array is not a snapshot of a single
    // frame.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = state->bands->results[i].load(relaxed);
    return out;
}

uint64_t SpectrographAudioProcessor::analysedFrames() const
{
    const State* state = m_states.latest();
    return state ? state->analysed.load(relaxed) : 0;
}
