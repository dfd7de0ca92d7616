/*
 * Turns audio into a scrolling picture with one column per spectrum and one row per frequency
 * band. Setters and prepareMeter build a complete State in rebuild and publish it; render takes
 * the newest one and feeds its frame, which calls addColumn with magnitudes. A new State shares
 * the parts that did not change with the one before, so a new speed need not empty the picture.
 * The getters read the latest published State, whose pixels, values and column count are atomics.
 */
#include "project/meters/SpectrogramAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/meters/FrequencyBandAnalysis.h"

#include <algorithm>
#include <cmath>

QBL_REGISTER_CLASS(SpectrogramAudioProcessor, QBLAudioProcessor);

namespace {

constexpr auto scrollingBandsRelaxed = std::memory_order_relaxed;

const QString SpectrogramWidthKey = QStringLiteral("width");
const QString SpectrogramHeightKey = QStringLiteral("height");
const QString SpectrogramSpeedKey = QStringLiteral("speed");
const QString SpectrogramResolutionKey = QStringLiteral("resolution");
const QString GainKey = QStringLiteral("gain");

// Returns 0 for an unknown name, on which setSpeed keeps the exponent it has.
unsigned scrollingBandsExponentForSpeed(const QString& speed)
{
    if (speed == QLatin1String("verySlow"))
        return 13;
    if (speed == QLatin1String("slow"))
        return 12;
    if (speed == QLatin1String("medium"))
        return 11;
    if (speed == QLatin1String("fast"))
        return 10;
    if (speed == QLatin1String("veryFast"))
        return 9;
    return 0;
}

}  // namespace

// Written by the render thread while others read it. A pixel's four 16-bit components share one
// 64-bit atomic, so a reader cannot see half of an old colour and half of a new one.
struct SpectrogramAudioProcessor::Picture {
    explicit Picture(uint64_t rows)
        : rows(rows), pixels(new std::atomic<uint64_t>[rows * Columns]), values(new std::atomic<float>[rows])
    {
        for (uint64_t i = 0; i < rows * Columns; ++i)
            pixels[i].store(0, scrollingBandsRelaxed);
        for (uint64_t i = 0; i < rows; ++i)
            values[i].store(0, scrollingBandsRelaxed);
    }
    const uint64_t rows;
    // Column-major ring: slot s holds column s, row r at s * rows + r.
    std::unique_ptr<std::atomic<uint64_t>[]> pixels;
    std::unique_ptr<std::atomic<float>[]> values;
    // Counts the columns added since the picture was made and does not wrap at Columns; the slot
    // is the remainder.
    std::atomic<uint64_t> count{0};
};

// What the render thread needs for one block. The shared pointers let a new state carry on the
// frame or picture of the old one, which lives until the last state using it is freed.
struct SpectrogramAudioProcessor::State {
    std::shared_ptr<SpectralFrame> frame;
    std::shared_ptr<SpectralBands> bands;
    std::shared_ptr<Picture> picture;
    std::vector<float> bandValues;  // render thread
};

SpectrogramAudioProcessor::SpectrogramAudioProcessor() = default;
// Defined here, where State is complete, because the handover's destructor deletes states.
SpectrogramAudioProcessor::~SpectrogramAudioProcessor() = default;

bool SpectrogramAudioProcessor::init(QBLErrorRef* error)
{
    return MeterAudioProcessor::init(error);
}

QStringList SpectrogramAudioProcessor::meterKeys() const
{
    return {SpectrogramWidthKey, SpectrogramHeightKey, SpectrogramSpeedKey, SpectrogramResolutionKey, GainKey};
}

QVariant SpectrogramAudioProcessor::meterValue(const QString& key) const
{
    if (key == SpectrogramWidthKey)
        return m_width;
    if (key == SpectrogramHeightKey)
        return m_height;
    if (key == SpectrogramSpeedKey)  // null until set: left out of the settings
        return m_speed.isNull() ? QVariant() : QVariant(m_speed);
    if (key == SpectrogramResolutionKey)
        return m_resolution.isNull() ? QVariant() : QVariant(m_resolution);
    // Any key not matched above reads as the gain, so callers should pass only keys from
    // meterKeys().
    return gain();
}

void SpectrogramAudioProcessor::setMeterValue(const QVariant& value, const QString& key)
{
    if (key == SpectrogramWidthKey)
        setWidth(value.toFloat());
    else if (key == SpectrogramHeightKey)
        setHeight(value.toFloat());
    else if (key == SpectrogramSpeedKey)
        setSpeed(value.toString());
    else if (key == SpectrogramResolutionKey)
        setResolution(value.toString());
    else
        setGain(value.toFloat());
}

void SpectrogramAudioProcessor::setSpeed(const QString& speed)
{
    if (speed == m_speed && speed.isNull() == m_speed.isNull())
        return;
    // The name is stored even when it is unknown or maps to the present exponent; only the rebuild
    // is skipped.
    m_speed = speed;
    const unsigned exponent = scrollingBandsExponentForSpeed(speed);
    if (exponent == 0 || exponent == m_exponent)
        return;
    m_exponent = exponent;
    rebuild(true, false);  // the picture stays
}

void SpectrogramAudioProcessor::setResolution(const QString& resolution)
{
    if (resolution == m_resolution && resolution.isNull() == m_resolution.isNull())
        return;
    m_resolution = resolution;
    const unsigned bands = bandsPerOctaveForResolution(resolution);
    if (bands == 0 || bands == m_bandsPerOctave)
        return;
    m_bandsPerOctave = bands;
    // The number of bands sets the number of rows, so the old picture cannot go on.
    rebuild(false, true);
}

// Publishes a fresh picture instead of zeroing the old one, which the render thread may be
// writing. The frame is kept.
void SpectrogramAudioProcessor::clear()
{
    rebuild(false, true);
}

bool SpectrogramAudioProcessor::prepareMeter(const QBLAudioConnection& output, QBLErrorRef*)
{
    m_rate = output.sampleRate();
    m_nyquist = m_rate / 2;
    // The frame depends on the exponent alone and can stay; the bands depend on the rate and are
    // made anew in each rebuild.
    rebuild(false, true);
    return true;
}

void SpectrogramAudioProcessor::rebuild(bool newFrame, bool newPicture)
{
    m_states.collect();
    // Without a positive rate a setter only records its value, and the rebuild from prepareMeter
    // picks it up.
    if (m_exponent == 0 || m_bandsPerOctave == 0 || !(m_rate > 0))
        return;  // nothing to measure with yet
    const State* latest = m_states.latest();
    auto state = std::make_unique<State>();
    // Old and new state may share a frame because the render thread works with one state at a
    // time.
    state->frame = latest && !newFrame ? latest->frame : std::make_shared<SpectralFrame>(m_exponent);
    state->bands = std::make_shared<SpectralBands>(m_rate, state->frame->size(), m_bandsPerOctave, float(BaseFrequency));
    const uint64_t rows = state->bands->count();
    // A picture is carried over only if its row count still fits, since the row count fixes where
    // each pixel lies in the ring.
    state->picture = latest && !newPicture && latest->picture->rows == rows ? latest->picture
                                                                             : std::make_shared<Picture>(rows);
    // Sized here so that addColumn need not allocate on the render thread.
    state->bandValues.assign(rows, 0.0f);
    m_states.publish(std::move(state));
}

// Blends linearly between the two stops around v. For 0.06, halfway from 0.02 to 0.1, green and
// blue come out at about 32767, red at 0 and alpha at 65535.
std::array<uint16_t, 4> SpectrogramAudioProcessor::colorForValue(float v)
{
    struct Stop {
        float v, r, g, b, a;
    };
    static constexpr Stop stops[] = {
        {0, 0, 0, 1, 0}, {0.02f, 0, 0, 1, 1}, {0.1f, 0, 1, 0, 1}, {0.3548f, 1, 1, 0, 1}, {1, 1, 0, 0, 1}};
    // Catches NaN as well as negative values.
    if (!(v > 0))
        v = 0;
    v = std::min(v, 1.0f);
    int s = 0;
    // Stops at 3 so that a stop above remains: v = 1 gives t = 1 between the last two, which is
    // full red.
    while (s < 3 && v >= stops[s + 1].v)
        ++s;
    const Stop& lo = stops[s];
    const Stop& hi = stops[std::min(s + 1, 4)];
    const float t = hi.v > lo.v ? (v - lo.v) / (hi.v - lo.v) : 0.0f;
    auto mix = [t](float a, float b) { return uint16_t(std::clamp(a + (b - a) * t, 0.0f, 1.0f) * 65535.0f); };
    return {mix(lo.r, hi.r), mix(lo.g, hi.g), mix(lo.b, hi.b), mix(lo.a, hi.a)};
}

void SpectrogramAudioProcessor::addColumn(State& state, const float* magnitudes)
{
    Picture& picture = *state.picture;
    float* values = state.bandValues.data();
    state.bands->fold(magnitudes, values);
    float gainDB = gain();
    if (!std::isfinite(gainDB))
        gainDB = 0;
    // 20 dB give a factor of 10. The gain affects only the colours of columns added from now on;
    // the stored values stay without it.
    const float factor = std::pow(10.0f, gainDB / 20.0f);
    const uint64_t count = picture.count.load(scrollingBandsRelaxed);
    // Once the ring is full, this slot holds the oldest column, which is overwritten.
    std::atomic<uint64_t>* column = picture.pixels.get() + (count % Columns) * picture.rows;
    for (uint64_t i = 0; i < picture.rows; ++i) {
        picture.values[i].store(values[i], scrollingBandsRelaxed);
        const auto c = colorForValue(values[i] * factor);
        // Red goes into the lowest 16 bits and alpha into the highest; bitmap() unpacks them in
        // the same order.
        column[i].store(uint64_t(c[0]) | uint64_t(c[1]) << 16 | uint64_t(c[2]) << 32 | uint64_t(c[3]) << 48, scrollingBandsRelaxed);
    }
    // Counted last and with release, so that a reader that sees the new count also sees the
    // column's pixels.
    picture.count.store(count + 1, std::memory_order_release);
}

void SpectrogramAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info)
{
    // Taken even when disabled or paused, so that replaced states still go back to be freed. The
    // state stays valid for the block, as only the next take() can give it up.
    State* state = m_states.take();
    MeterAudioProcessor::render(buffer, bus, info);
    if (!state || !enabled() || isPaused())
        return;
    state->frame->accumulate(buffer, [&](const float* magnitudes) { addColumn(*state, magnitudes); });
}

QSize SpectrogramAudioProcessor::bitmapSize() const
{
    const State* state = m_states.latest();
    return state ? QSize(Columns, int(state->picture->rows)) : QSize();
}

// Starts again from 0 whenever a rebuild makes a new picture.
uint64_t SpectrogramAudioProcessor::columnCount() const
{
    const State* state = m_states.latest();
    return state ? state->picture->count.load(std::memory_order_acquire) : 0;
}

std::vector<float> SpectrogramAudioProcessor::resultMagnitudes() const
{
    const State* state = m_states.latest();
    if (!state)
        return {};
    std::vector<float> out(state->picture->rows);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = state->picture->values[i].load(scrollingBandsRelaxed);
    return out;
}

// Copies the ring into rows of Columns pixels with four components each, the oldest column at the
// left and band 0 in the first row.
std::vector<uint16_t> SpectrogramAudioProcessor::bitmap() const
{
    const State* state = m_states.latest();
    if (!state)
        return {};
    const Picture& picture = *state->picture;
    const uint64_t rows = picture.rows;
    std::vector<uint16_t> out(rows * Columns * 4);
    // A column landing during the copy may tear the oldest column: copy again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const uint64_t count = picture.count.load(std::memory_order_acquire);
        for (int x = 0; x < Columns; ++x) {
            // The slot to be written next holds the oldest column, or still the initial zeros
            // while the ring is filling, so a young picture is empty at the left.
            const uint64_t slot = (count + uint64_t(x)) % Columns;  // x = 0 the oldest
            for (uint64_t r = 0; r < rows; ++r) {
                const uint64_t p = picture.pixels[slot * rows + r].load(scrollingBandsRelaxed);
                uint16_t* px = out.data() + (r * Columns + uint64_t(x)) * 4;
                px[0] = uint16_t(p);
                px[1] = uint16_t(p >> 16);
                px[2] = uint16_t(p >> 32);
                px[3] = uint16_t(p >> 48);
            }
        }
        // An unchanged count ends the loop; after four attempts the last copy is returned as it
        // is.
        if (picture.count.load(std::memory_order_acquire) == count)
            break;
    }
    return out;
}
