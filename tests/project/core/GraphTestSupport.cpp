/*
 * Builds small audio graphs and drives them block by block from the calling test. Initialization
 * passes the format upstream: the head stamps its settings on its input connection, and a counter
 * copies its output connection's format to its input. A pull then sends one buffer up through the
 * input buses, and the source fills it in place from the sample time in the render info, which the
 * head advances afterwards. The head has to be initialized before the first pull, because that is
 * where its buffer is made.
 */
#include "tests/project/core/GraphTestSupport.h"

#include "project/core/QBLAudioConnection.h"

QBL_REGISTER_CLASS(GraphTestOfflineHead, QBLHeadAudioProcessor);
QBL_REGISTER_CLASS(GraphTestSource, QBLAudioProcessor);
QBL_REGISTER_CLASS(GraphTestCounter, QBLAudioProcessor);
QBL_REGISTER_CLASS(GraphTestAutomation, QBLAudioAutomation);

bool GraphTestOfflineHead::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    // A refusal by the base class leaves the fields untouched, and an absent key keeps the current
    // value.
    if (!QBLHeadAudioProcessor::setSettings(settings, error))
        return false;
    sampleRate = settings.value(QStringLiteral("sampleRate"), sampleRate).toDouble();
    channels = settings.value(QStringLiteral("numberOfChannels"), quint64(channels)).toULongLong();
    maxFrames = settings.value(QStringLiteral("maxFrames"), quint64(maxFrames)).toULongLong();
    return true;
}

bool GraphTestOfflineHead::initializeForRender(QBLErrorRef* error)
{
    if (const auto input = inputConnection()) {
        input->setSampleRate(sampleRate);
        input->setNumberOfChannels(channels);
        input->setMaxFrames(maxFrames);
    }
    info().setRealtime(false);
    info().setRunning(true);
    info().setSampleTime(0);
    // A buffer of the right size survives a repeated initialization. If a new one cannot be made,
    // the null result is what reports the failure.
    if (!m_buffer || m_buffer->numberOfChannels() != channels || m_buffer->frameCapacity() != maxFrames)
        m_buffer = QBLAudioBufferList::withChannels(channels, maxFrames, error);
    return m_buffer != nullptr;
}

bool GraphTestOfflineHead::uninitialize(QBLErrorRef*)
{
    m_buffer.reset();
    return true;
}

bool GraphTestOfflineHead::start(QBLErrorRef*)
{
    ++starts;
    setRunning(true);
    return true;
}

bool GraphTestOfflineHead::stop(QBLErrorRef*)
{
    ++stops;
    setRunning(false);
    return true;
}

QBLAudioBufferList& GraphTestOfflineHead::pull(uint64_t frames)
{
    m_buffer->setFrames(frames);
    inputBus()->render(*m_buffer, info());
    // Advanced after the render, so the source sees the time of the block's first frame: two pulls
    // of 512 start at 0 and 512.
    info().setSampleTime(info().sampleTime() + int64_t(frames));
    return *m_buffer;
}

bool GraphTestSource::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    if (!QBLAudioProcessor::setSettings(settings, error))
        return false;
    // The key's presence decides, so a constant of 0 counts too; later settings without the key
    // leave the constant on.
    if (settings.contains(QStringLiteral("constant"))) {
        hasConstant = true;
        constant = settings.value(QStringLiteral("constant")).toFloat();
    }
    return true;
}

bool GraphTestSource::initializeForRender(QBLErrorRef*)
{
    return true;
}

void GraphTestSource::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    renders.fetch_add(1, std::memory_order_relaxed);
    for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c) {
        float* d = buffer.channel(c);
        // With a sample time of 999, frame 1 is t = 1000, which wraps to 0.001 on channel 0 and
        // 0.002 on channel 1.
        for (uint64_t n = 0; n < buffer.frames(); ++n)
            d[n] = hasConstant ? constant : sourceValue(info.sampleTime() + int64_t(n), c);
    }
}

bool GraphTestCounter::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    if (!QBLAudioProcessor::setSettings(settings, error))
        return false;
    fail = settings.value(QStringLiteral("fail"), fail).toBool();
    return true;
}

bool GraphTestCounter::initializeForRender(QBLErrorRef* error)
{
    // Counted before the outcome is known, so failed attempts are included.
    ++initializations;
    if (fail)
        return QBLAudioProcessor::initializeForRender(error);
    // Needs both ends: a counter at the end of a chain has no output connection and leaves its
    // input's format alone.
    if (const auto input = inputConnection(); input && outputConnection())
        input->conformToConnection(*outputConnection());
    return true;
}

bool GraphTestCounter::uninitialize(QBLErrorRef*)
{
    ++uninitializations;
    return true;
}

void GraphTestCounter::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    ++renders;
    inputBus()->render(buffer, info);
}

QVariantMap GraphTestAutomation::properties() const
{
    return {{QStringLiteral("class"), className()},     {QStringLiteral("location"), start},
            {QStringLiteral("length"), duration},        {QStringLiteral("valueMap"), QVariantMap()},
            {QStringLiteral("minimum"), minimum},        {QStringLiteral("maximum"), maximum},
            {QStringLiteral("enabled"), enabled},        {QStringLiteral("parameterKey"), key}};
}

void GraphTestAutomation::setProperties(const QVariantMap& p)
{
    start = p.value(QStringLiteral("location"), start).toDouble();
    duration = p.value(QStringLiteral("length"), duration).toDouble();
    minimum = p.value(QStringLiteral("minimum"), minimum).toFloat();
    maximum = p.value(QStringLiteral("maximum"), maximum).toFloat();
    enabled = p.value(QStringLiteral("enabled"), enabled).toBool();
    key = p.value(QStringLiteral("parameterKey"), key).toString();
}

float GraphTestAutomation::valueForLocation(double seconds) const
{
    // Both ends belong to the range, and outside it the value is 0, not the minimum. With start 2,
    // duration 4 and the range 0 to 1, second 3 gives 0.25, second 6 gives 1 and second 7 gives 0.
    // A zero duration yields the minimum at start itself.
    if (seconds < start || seconds > start + duration)
        return 0;
    const double n = duration > 0 ? (seconds - start) / duration : 0;
    return minimum + (maximum - minimum) * float(n);
}

QVariantMap processorEntry(const QString& className, const QString& identifier, QVariantMap extra)
{
    // Replaces a "class" already in the extra entries, as a non-empty identifier does below.
    extra.insert(QStringLiteral("class"), className);
    if (!identifier.isEmpty())
        extra.insert(QStringLiteral("identifier"), identifier);
    return extra;
}

QVariantMap connectionEntry(const QString& identifier, const QString& input, const QString& output)
{
    QVariantMap entry{{QStringLiteral("identifier"), identifier}};
    // An open end is left out of the map instead of being stored as an empty string.
    if (!input.isEmpty())
        entry.insert(QStringLiteral("input"), input);
    if (!output.isEmpty())
        entry.insert(QStringLiteral("output"), output);
    return entry;
}

QVariantMap description(const QVariantList& processors, const QVariantList& connections)
{
    return {{QStringLiteral("processors"), processors}, {QStringLiteral("connections"), connections}};
}

std::shared_ptr<QBLAudioBufferList> filledBuffer(uint64_t channels, uint64_t frames, QList<float> values)
{
    auto buffer = QBLAudioBufferList::withChannels(channels, frames);
    for (uint64_t c = 0; c < channels; ++c) {
        // Channels beyond the given values are silent: two values for three channels leave the
        // third at 0.
        const float v = c < uint64_t(values.size()) ? values[qsizetype(c)] : 0.0f;
        for (uint64_t n = 0; n < frames; ++n)
            buffer->channel(c)[n] = v;
    }
    return buffer;
}
