/*
 * Passes audio through unchanged and hands it to the subclass for measuring, while routing
 * settings and single values to the subclass by key. initializeForRender() records the sample rate
 * and calls prepareMeter() before rendering starts; render() then pulls the input and calls
 * measure() if enabled. A subclass takes part through meterKeys(), which decides which keys reach
 * meterValue() and setMeterValue().
 */
#include "project/meters/MeterAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"

namespace {
const QString EnabledKey = QStringLiteral("enabled");
}

bool MeterAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLAudioProcessor::init(error))
        return false;
    setEnabled(false);
    return true;
}

QVariantMap MeterAudioProcessor::settings() const
{
    QVariantMap settings = QBLAudioProcessor::settings();
    settings.insert(EnabledKey, enabled());
    // A value not set yet stays out: saved dictionaries hold no nulls.
    for (const QString& key : meterKeys())
        if (const QVariant value = meterValue(key); value.isValid())
            settings.insert(key, value);
    return settings;
}

bool MeterAudioProcessor::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    // If the base refuses the settings, none of the meter's values change.
    if (!QBLAudioProcessor::setSettings(settings, error))
        return false;
    if (const auto it = settings.constFind(EnabledKey); it != settings.cend())
        setEnabled(it->toBool());
    // Absent keys keep their current value, and this path posts no parameter change itself.
    for (const QString& key : meterKeys())
        if (const auto it = settings.constFind(key); it != settings.cend())
            setMeterValue(*it, key);
    return true;
}

QVariant MeterAudioProcessor::valueForParameterKey(const QString& key) const
{
    if (key == EnabledKey)
        return enabled();
    if (meterKeys().contains(key))
        return meterValue(key);
    return QBLAudioProcessor::valueForParameterKey(key);
}

void MeterAudioProcessor::setValue(const QVariant& value, const QString& key)
{
    QBLAudioProcessor::setValue(value, key);
    if (key == EnabledKey)
        setEnabledValue(value);
    else if (meterKeys().contains(key))
        setMeterValue(value, key);
    // Posted last, so that a listener reading the key back gets the new value.
    postParameterDidChange(key);
}

bool MeterAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    const auto output = outputConnection();
    if (!output)
        return true;  // nothing downstream: renders nothing
    const auto input = inputConnection();
    if (input)
        input->conformToConnection(*output);
    // Read after the input has been conformed; without an input the output's rate stands in.
    m_sampleRate = input ? input->sampleRate() : output->sampleRate();
    return prepareMeter(*output, error);
}

void MeterAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(buffer, info);
    else
        buffer.clear();
    if (enabled())
        measure(buffer);
}
