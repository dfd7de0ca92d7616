#include "project/meters/AnalyzerAudioProcessor.h"

#include "platform/foundation/Operation.h"
#include "platform/vector/Vector.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"

#include <QVariantList>

#include <algorithm>
#include <cmath>

QBL_REGISTER_CLASS(AnalyzerAudioProcessor, QBLAudioProcessor);

namespace {

// Ten slots in order; a new value enters only past slot 0 and goes below
// any equal values already kept.
template <class V, class L, class Before>
void enterTopTen(std::array<V, 10>& values, std::array<L, 10>& locations, V value, L location, Before before)
{
    if (!before(values[0], value))
        return;
    int k = 0;
    while (k < 9 && before(values[k + 1], value))
        ++k;
    for (int i = 1; i <= k; ++i) {
        values[i - 1] = values[i];
        locations[i - 1] = locations[i];
    }
    values[k] = value;
    locations[k] = location;
}

const auto below = [](auto kept, auto value) { return kept < value; };
const auto above = [](auto kept, auto value) { return kept > value; };

}  // namespace

bool AnalyzerAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLHeadAudioProcessor::init(error))
        return false;
    m_beatDetectionSensitivity = 0.5f;
    return true;
}

bool AnalyzerAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    m_channels.clear();
    for (uint64_t c = 0; c < m_numberOfChannels; ++c)
        m_channels.push_back(std::make_unique<Accumulator>());
    m_buffer = QBLAudioBufferList::withChannels(std::max<uint64_t>(m_numberOfChannels, 1), BlockFrames, error);
    if (!m_buffer)
        return false;
    m_signs.assign(2 * BlockFrames, 0.0f);
    m_signProductSum = 0;
    if (const auto input = inputConnection()) {
        input->setSampleRate(m_sampleRate);
        input->setNumberOfChannels(m_numberOfChannels);
        input->setMaxFrames(BlockFrames);
    }
    info().setRealtime(false);
    info().setRunning(true);
    info().setSampleTime(m_startFrame);
    m_sampleTime.store(m_startFrame, std::memory_order_relaxed);
    return true;
}

bool AnalyzerAudioProcessor::uninitialize(QBLErrorRef*)
{
    m_buffer.reset();
    m_channels.clear();
    m_signs = {};
    return true;
}

bool AnalyzerAudioProcessor::stop(QBLErrorRef*)
{
    setRunning(false);
    return true;
}

void AnalyzerAudioProcessor::measureSample(Accumulator& a, float x, int64_t location) const
{
    if (x < -1.0f || x > 1.0f) {
        if (a.inClip) {
            ++a.clipLength;
        } else {
            a.inClip = true;
            a.clipStart = location;
            a.clipLength = 1;
            ++a.totalClipEvents;
        }
    } else {
        if (a.clipLength > a.clipLengths[0])
            enterTopTen(a.clipLengths, a.clipLocations, a.clipLength, a.clipStart, below);
        a.inClip = false;
        a.clipStart = 0;
        a.clipLength = 0;
    }

    if (x > 0.0f)
        enterTopTen(a.positive.values, a.positive.locations, x, location, below);
    else
        enterTopTen(a.negative.values, a.negative.locations, x, location, above);
    enterTopTen(a.peaks.values, a.peaks.locations, std::fabs(x), location, below);

    if (a.armed) {
        if (a.beatCount < MaximumBeats && x >= m_beatThreshold) {
            a.beatStarts[size_t(a.beatCount)] = location;
            a.armed = false;
        }
        return;
    }
    if (x <= m_releaseThreshold && !a.releasePending) {
        a.pendingRelease = location;
        a.releasePending = true;
    }
    if (!a.releasePending)
        return;
    if (x >= m_beatThreshold) {
        a.releasePending = false;
        a.pendingRelease = -1;
    } else if (location - a.pendingRelease >= m_minimumQuiet) {
        a.beatLengths[size_t(a.beatCount)] = location - a.beatStarts[size_t(a.beatCount)];
        a.releasePending = false;
        a.pendingRelease = -1;
        a.armed = true;
        ++a.beatCount;
    }
}

bool AnalyzerAudioProcessor::start(QBLErrorRef* error)
{
    if (!m_buffer)
        return QBLFail<QBLAudioProcessorError>(error, 1);
    setRunning(true);
    const float exponent = (m_beatDetectionSensitivity * -54.0f - 6.0f) / 20.0f;
    m_beatThreshold = float(std::pow(10.0, double(exponent)));
    m_releaseThreshold = m_beatThreshold / std::sqrt(2.0f);
    m_minimumQuiet = std::llround(m_sampleRate * 0.075);
    const auto job = m_operation.lock();
    const uint64_t channels = m_channels.size();

    while (info().sampleTime() < m_endFrame) {
        const int64_t t = info().sampleTime();
        const uint64_t n = uint64_t(std::min<int64_t>(int64_t(m_buffer->frameCapacity()), m_endFrame - t));
        if (!m_buffer->setFrames(n, error)) {
            setRunning(false);
            return false;
        }
        if (QBLAudioInputBus* bus = inputBus())
            bus->render(*m_buffer, info());
        else
            m_buffer->clear();

        for (uint64_t c = 0; c < channels; ++c) {
            Accumulator& a = *m_channels[c];
            const float* x = m_buffer->channel(c);
            a.sumOfSquares += Vector::sumOfSquares(x, n);
            a.sum += Vector::sum(x, n);
            a.sumOfMagnitudes += Vector::sumOfMagnitudes(x, n);
            const int64_t base = t - m_latency;
            for (uint64_t i = 0; i < n; ++i)
                measureSample(a, x[i], base + int64_t(i));
        }
        if (channels == 2) {
            float* left = m_signs.data();
            float* right = m_signs.data() + BlockFrames;
            Vector::thresholdSign(m_buffer->channel(0), 0.0f, 1.0f, left, n);
            Vector::thresholdSign(m_buffer->channel(1), 0.0f, 1.0f, right, n);
            Vector::multiply(left, right, left, n);
            m_signProductSum += Vector::sum(left, n);
        }
        info().setSampleTime(t + int64_t(n));
        m_sampleTime.store(t + int64_t(n), std::memory_order_relaxed);
        if (job && job->isCancelled()) {
            setRunning(false);
            return false;
        }
    }
    for (const auto& channel : m_channels) {
        Accumulator& a = *channel;
        if (!a.armed) {
            a.beatLengths[size_t(a.beatCount)] = m_endFrame - a.beatStarts[size_t(a.beatCount)];
            a.armed = true;
            ++a.beatCount;
        }
    }
    setRunning(false);
    return true;
}

float AnalyzerAudioProcessor::progress() const
{
    if (m_endFrame <= m_startFrame)
        return 0.0f;
    return float(double(m_sampleTime.load(std::memory_order_relaxed) - m_startFrame) /
                 double(m_endFrame - m_startFrame));
}

QVariantMap AnalyzerAudioProcessor::results() const
{
    const double rate = m_sampleRate > 0 ? m_sampleRate : 1.0;
    const auto seconds = [rate](int64_t frames) { return double(frames) / rate; };
    const int64_t frames = std::max<int64_t>(m_endFrame - m_startFrame, 0);
    // An empty range measured nothing: its averages are 0, not 0 / 0; so are
    // ratios of silence.
    const auto ratio = [](double a, double b) { return b != 0 ? a / b : 0.0; };
    const auto pairs = [&](const std::array<float, 10>& values, const std::array<int64_t, 10>& locations) {
        QVariantList list;
        for (int i = 9; i >= 0; --i)
            list.append(QVariantMap{{QStringLiteral("value"), values[size_t(i)]},
                                    {QStringLiteral("location"), seconds(locations[size_t(i)])}});
        return list;
    };

    QVariantList channels;
    double totalSquares = 0, totalSum = 0, totalMagnitudes = 0;
    float positive = 0, negative = 0;
    quint64 totalClips = 0;
    for (const auto& channel : m_channels) {
        const Accumulator& a = *channel;
        const float rms = float(std::sqrt(ratio(a.sumOfSquares, double(frames))));
        const float average = float(ratio(a.sumOfMagnitudes, double(frames)));
        QVariantList clips;
        for (int i = 9; i >= 0; --i)
            if (a.clipLengths[size_t(i)] != 0)
                clips.append(QVariantMap{{QStringLiteral("location"), seconds(a.clipLocations[size_t(i)])},
                                         {QStringLiteral("length"), seconds(int64_t(a.clipLengths[size_t(i)]))}});
        QVariantList beats;
        for (int i = 0; i < a.beatCount; ++i)
            beats.append(QVariantMap{{QStringLiteral("location"), seconds(a.beatStarts[size_t(i)])},
                                     {QStringLiteral("length"), seconds(a.beatLengths[size_t(i)])}});
        channels.append(QVariantMap{
            {QStringLiteral("peakToPeak"), a.positive.values[9] - a.negative.values[9]},
            {QStringLiteral("rms"), rms},
            {QStringLiteral("dcOffset"), ratio(a.sum, double(frames))},
            {QStringLiteral("average"), average},
            {QStringLiteral("formFactor"), float(ratio(rms, average))},
            {QStringLiteral("crestFactor"), float(ratio(a.peaks.values[9], rms))},
            {QStringLiteral("positiveMaximums"), pairs(a.positive.values, a.positive.locations)},
            {QStringLiteral("negativeMaximums"), pairs(a.negative.values, a.negative.locations)},
            {QStringLiteral("peaks"), pairs(a.peaks.values, a.peaks.locations)},
            {QStringLiteral("clipEvents"), clips},
            {QStringLiteral("totalClipEvents"), quint64(a.totalClipEvents)},
            {QStringLiteral("beats"), beats},
        });
        totalSquares += a.sumOfSquares;
        totalSum += a.sum;
        totalMagnitudes += a.sumOfMagnitudes;
        positive = std::max(positive, a.positive.values[9]);
        negative = std::min(negative, a.negative.values[9]);
        totalClips += a.totalClipEvents;
    }

    const double samples = double(m_channels.size()) * double(frames);
    const float peak = std::max(-negative, positive);
    const float rms = float(std::sqrt(ratio(totalSquares, samples)));
    const float average = float(ratio(totalMagnitudes, samples));
    QVariantMap results{
        {QStringLiteral("channels"), channels},
        {QStringLiteral("peak"), peak},
        {QStringLiteral("peakToPeak"), positive - negative},
        {QStringLiteral("rms"), rms},
        {QStringLiteral("dcOffset"), ratio(totalSum, samples)},
        {QStringLiteral("average"), average},
        {QStringLiteral("formFactor"), float(ratio(rms, average))},
        {QStringLiteral("crestFactor"), float(ratio(peak, rms))},
        {QStringLiteral("totalClipEvents"), totalClips},
    };
    if (m_channels.size() == 2 && frames > 0) {
        const float r = float(m_signProductSum / double(frames));
        results.insert(QStringLiteral("difference"), r >= 0 ? (1.0f - r) * 100.0f : (r + 1.0f) * -100.0f);
    }
    return results;
}
