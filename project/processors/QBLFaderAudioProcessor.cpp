#include "project/processors/QBLFaderAudioProcessor.h"

#include "project/core/QBLAudioAutomation.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLBufferList.h"
#include "plugin-builder/externals/AudioHelpers/TNZLoadTimeClones.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

QBL_REGISTER_CLASS(QBLFaderAudioProcessor, QBLAudioProcessor);

bool QBLFaderAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLAudioProcessor::init(error))
        return false;
    m_nextScalar = 1.0f;
    m_scalar = 1.0f;
    m_enabled = true;
    const double largest = std::numeric_limits<float>::max();
    setParameters({
        {QStringLiteral("scalar"), QVariantMap{{QStringLiteral("name"), QStringLiteral("Scalar")},
                                               {QStringLiteral("minimum"), qint64(0)},
                                               {QStringLiteral("maximum"), largest},
                                               {QStringLiteral("isGettable"), true},
                                               {QStringLiteral("isSettable"), true}}},
        {QStringLiteral("gain"), QVariantMap{{QStringLiteral("name"), QStringLiteral("Gain")},
                                             {QStringLiteral("minimum"), -largest},
                                             {QStringLiteral("maximum"), largest},
                                             {QStringLiteral("units"), QStringLiteral("dB")},
                                             {QStringLiteral("isGettable"), true},
                                             {QStringLiteral("isSettable"), true}}},
    });
    return true;
}

void QBLFaderAudioProcessor::setScalar(float scalar)
{
    if (std::isfinite(scalar))
        m_nextScalar.store(std::clamp(scalar, -MaximumScalar, MaximumScalar), std::memory_order_relaxed);
}

float QBLFaderAudioProcessor::gain() const
{
    return float(20.0 * std::log10(double(scalar())));
}

void QBLFaderAudioProcessor::setGain(float gain)
{
    setScalar(float(std::pow(10.0, double(gain) / 20.0)));
}

QVariantMap QBLFaderAudioProcessor::settings() const
{
    QVariantMap settings = QBLAudioProcessor::settings();
    // The requested level: one set since the last block has not sounded yet,
    // but it is the level a save or a copy must keep.
    settings.insert(QStringLiteral("scalar"), m_nextScalar.load(std::memory_order_relaxed));
    settings.insert(QStringLiteral("enabled"), isEnabled());
    return settings;
}

bool QBLFaderAudioProcessor::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    if (!QBLAudioProcessor::setSettings(settings, error))
        return false;
    const auto scalar = settings.constFind(QStringLiteral("scalar"));
    if (scalar != settings.cend())
        setScalar(scalar->toFloat());
    const auto enabled = settings.constFind(QStringLiteral("enabled"));
    if (enabled != settings.cend())
        setEnabled(enabled->toBool());
    return true;
}

bool QBLFaderAudioProcessor::initializeForRender(QBLErrorRef*)
{
    const auto input = inputConnection();
    const auto output = outputConnection();
    if (input && output)
        input->conformToConnection(*output);
    m_sampleRate = output ? output->sampleRate() : 0.0;
    m_scalar = m_nextScalar.load();
    return true;
}

bool QBLFaderAudioProcessor::initializeForInput(QBLErrorRef*)
{
    const auto input = inputConnection();
    const auto output = outputConnection();
    if (input && output)
        output->conformToConnection(*input);
    m_sampleRate = output ? output->sampleRate() : 0.0;
    m_scalar = m_nextScalar.load();
    return true;
}

void QBLFaderAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(buffer, info);
    else
        buffer.clear();
    if (isEnabled())
        process(buffer, info);
}

void QBLFaderAudioProcessor::input(QBLAudioBufferList& buffer, QBLAudioInputBus&, QBLAudioStreamRenderInfo& info)
{
    if (isEnabled())
        process(buffer, info);
    if (QBLAudioOutputBus* bus = outputBus())
        bus->input(buffer, info);
}

namespace {

// Frames [from, to) of a block of n frames, clipped to it.
_NSLongRange framesOf(int64_t from, int64_t to, uint64_t n)
{
    const int64_t end = int64_t(std::min<uint64_t>(n, uint64_t(INT64_MAX)));
    from = std::clamp<int64_t>(from, 0, end);
    to = std::clamp<int64_t>(to, from, end);
    return {uint64_t(from), uint64_t(to - from)};
}

// Held well inside 64 bits, so that offsets and ends cannot overflow.
int64_t framesAt(double sr, double seconds)
{
    const double f = std::round(sr * seconds);
    if (std::isnan(f))
        return 0;
    return int64_t(std::clamp(f, -2.0e18, 2.0e18));
}

// 10^(dB / 20) without a pow call: 2^x split into 2^n (built in the
// exponent bits) and 2^f for |f| <= 1/2 (a degree-9 series, relative error
// below 1e-11), so the float result is that of pow but in rare ties.
// Beyond +-1000 octaves the float result is 0 or infinite either way.
// Branch-free, so that a loop over a run of levels vectorises.
inline float levelForDecibels(float decibels)
{
    constexpr double octavesPerDecibel = 0.16609640474436813;  // log2(10) / 20
    constexpr double shifter = 0x1.8p52;  // adding it rounds to an integer in the low bits
    const double x = std::clamp(double(decibels) * octavesPerDecibel, -1000.0, 1000.0);
    const double shifted = x + shifter;
    const double n = shifted - shifter;
    const double f = (x - n) * 0.6931471805599453;  // ln 2
    // Estrin's order: short dependency chains.
    const double f2 = f * f, f4 = f2 * f2;
    const double p = (1 + f) + f2 * (0.5 + f * (1.0 / 6)) +
                     f4 * ((1.0 / 24 + f * (1.0 / 120)) + f2 * (1.0 / 720 + f * (1.0 / 5040)) +
                           f4 * (1.0 / 40320 + f * (1.0 / 362880)));
    const int64_t exponent = std::bit_cast<int64_t>(shifted) - std::bit_cast<int64_t>(shifter);
    return float(p * std::bit_cast<double>(uint64_t(exponent + 1023) << 52));
}

// A run of automation values made levels as a set scalar is held (NaN as
// silence), in wider vectors where the processor has them.
TNZ_LOAD_TIME_CLONES("avx512f", "avx2", "default")
void holdLevels(float* levels, uint64_t n, bool decibels)
{
    const auto hold = [](float level) {
        constexpr float maximum = QBLFaderAudioProcessor::MaximumScalar;
        return std::isnan(level) ? 0.0f : std::min(std::max(level, -maximum), maximum);
    };
    if (decibels) {
        for (uint64_t k = 0; k < n; ++k)
            levels[k] = hold(levelForDecibels(levels[k]));
    } else {
        for (uint64_t k = 0; k < n; ++k)
            levels[k] = hold(levels[k]);
    }
}

// The frames of a block that automations cover, as sorted disjoint spans.
// Fixed room, so the render thread allocates nothing; past it a span
// widens over its neighbour (dozens of separate automations within one
// block leave the level off a few frames between them).
class CoveredFrames {
public:
    void add(_NSLongRange range)
    {
        if (range.length == 0)
            return;
        uint64_t from = range.location, to = range.location + range.length;
        size_t at = 0;
        while (at < m_count && m_spans[at].location + m_spans[at].length < from)
            ++at;
        // Merge every span that overlaps or touches [from, to).
        size_t last = at;
        while (last < m_count && m_spans[last].location <= to) {
            from = std::min(from, m_spans[last].location);
            to = std::max(to, m_spans[last].location + m_spans[last].length);
            ++last;
        }
        if (last > at) {
            m_spans[at] = {from, to - from};
            std::move(m_spans.begin() + qsizetype(last), m_spans.begin() + qsizetype(m_count),
                      m_spans.begin() + qsizetype(at + 1));
            m_count -= last - at - 1;
        } else if (m_count < m_spans.size()) {
            std::move_backward(m_spans.begin() + qsizetype(at), m_spans.begin() + qsizetype(m_count),
                               m_spans.begin() + qsizetype(m_count + 1));
            m_spans[at] = {from, to - from};
            ++m_count;
        } else if (at < m_count) {
            // Stretch the next span back to `from` (the one before ends earlier).
            m_spans[at].length += m_spans[at].location - from;
            m_spans[at].location = from;
        } else {
            m_spans[at - 1].length = to - m_spans[at - 1].location;
        }
    }
    size_t count() const { return m_count; }
    const _NSLongRange& operator[](size_t i) const { return m_spans[i]; }

private:
    std::array<_NSLongRange, 64> m_spans;
    size_t m_count = 0;
};

}  // namespace

void QBLFaderAudioProcessor::process(QBLAudioBufferList& buffer, const QBLAudioStreamRenderInfo& info)
{
    const double sr = m_sampleRate.load(std::memory_order_relaxed);
    const int64_t T0 = info.sampleTime();
    const uint64_t N = buffer.frames();
    // One read per block: a new level falls wholly into this block or the next.
    const float next = m_nextScalar.load(std::memory_order_relaxed);
    const float current = m_scalar.load(std::memory_order_relaxed);
    // The level applies only where no automation does: before the first
    // automated frame the level in effect, after it the new one.
    CoveredFrames covered;

    if (sr > 0 && N > 0 && hasAutomations()) {
        const double t0 = double(T0) / sr;
        const double t1 = t0 + double(N) / sr;
        const bool exact = !info.isRealtime() && info.isRunning();
        const AutomationsReader reader(*this);
        for (const auto& entry : reader->inOrder()) {
            const QBLAudioAutomation& a = *entry.automation;
            if (!a.isEnabled())
                continue;
            bool decibels = false;
            if (entry.parameterKey == QLatin1String("scalar"))
                decibels = false;
            else if (entry.parameterKey == QLatin1String("gain"))
                decibels = true;
            else
                continue;
            const double loc = a.location(), len = a.length(), end = loc + len;
            // The spans must overlap with a positive length.
            if (!(std::max(t0, loc) < std::min(t1, end)))
                continue;
            const int64_t F0 = framesAt(sr, loc), L = framesAt(sr, len);
            const int64_t o0 = F0 - T0, o1 = F0 + L - T0;
            // An automation's range is the parameter's (any float): the
            // level it gives is held as a set scalar is, NaN as silence.
            const auto value = [&](double t) {
                const float v = a.valueForLocation(t);
                const float level = decibels ? float(std::pow(10.0, double(v) / 20.0)) : v;
                return std::isnan(level) ? 0.0f : std::clamp(level, -MaximumScalar, MaximumScalar);
            };
            const bool startsInside = t0 <= loc && loc <= t1;
            const bool endsInside = t0 <= end && end <= t1;
            _NSLongRange range;
            double from, to;
            if (startsInside && !endsInside) {
                range = framesOf(o0, int64_t(N), N);
                from = loc, to = t1;
            } else if (!startsInside && !endsInside) {
                range = framesOf(0, int64_t(N), N);
                from = t0, to = t1;
            } else if (!startsInside) {
                range = framesOf(0, o1, N);
                from = t0, to = end;
            } else {
                range = framesOf(o0, o0 + L, N);
                from = loc, to = end;
            }
            if (range.length) {
                covered.add(range);
                if (exact) {
                    // Case 1 counts time from the automation's first frame, the others from the block's.
                    const bool fromAutomation = startsInside && !endsInside;
                    const int64_t first = fromAutomation ? o0 : 0;
                    const double base = fromAutomation ? loc : t0;
                    // A run of levels at a time, then each channel scaled by it.
                    constexpr uint64_t run = 256;
                    float levels[run];
                    for (uint64_t f0 = range.location; f0 < range.location + range.length; f0 += run) {
                        const uint64_t n = std::min(run, range.location + range.length - f0);
                        a.valuesForLocations(base + double(int64_t(f0) - first) / sr, 1.0 / sr, levels, n);
                        holdLevels(levels, n, decibels);
                        for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c) {
                            float* samples = buffer.channel(c) + f0;
                            for (uint64_t k = 0; k < n; ++k)
                                samples[k] *= levels[k];
                        }
                    }
                } else if (info.isRunning()) {
                    buffer.scaleWithRampStart(value(from), value(to), range);
                } else {
                    buffer.scale(value(from), range);
                }
            }
        }
    }
    if (covered.count() == 0) {
        buffer.scaleWithRampStart(current, next);
    } else {
        uint64_t cursor = 0;
        for (size_t i = 0; i < covered.count(); ++i) {
            if (covered[i].location > cursor)
                buffer.scale(i == 0 ? current : next, {cursor, covered[i].location - cursor});
            cursor = covered[i].location + covered[i].length;
        }
        if (cursor < N)
            buffer.scale(next, {cursor, N - cursor});
    }
    m_scalar.store(next, std::memory_order_relaxed);
}
