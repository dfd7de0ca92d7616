/*
 * Pulls the input straight into the caller's buffer and, while switched on, inverts it there, so
 * no work buffer is needed. The switch is saved with the base class's settings under "enabled".
 */
#include "project/processors/InvertPhaseAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"

QBL_REGISTER_CLASS(InvertPhaseAudioProcessor, QBLAudioProcessor);

bool InvertPhaseAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLAudioProcessor::init(error))
        return false;
    m_enabled = true;
    return true;
}

QVariantMap InvertPhaseAudioProcessor::settings() const
{
    QVariantMap settings = QBLAudioProcessor::settings();
    settings.insert(QStringLiteral("enabled"), enabled());
    return settings;
}

bool InvertPhaseAudioProcessor::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    const auto enabled = settings.constFind(QStringLiteral("enabled"));
    // Settings without the key leave the switch as it is.
    if (enabled != settings.cend())
        setEnabled(enabled->toBool());
    return QBLAudioProcessor::setSettings(settings, error);
}

bool InvertPhaseAudioProcessor::initializeForRender(QBLErrorRef*)
{
    const auto input = inputConnection();
    const auto output = outputConnection();
    // Conforms the input to the output's format; if either connection is absent, this step is
    // skipped and initializing still succeeds.
    if (input && output)
        input->conformToConnection(*output);
    return true;
}

void InvertPhaseAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    // Without an input the buffer is cleared, so old contents are not passed on.
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(buffer, info);
    else
        buffer.clear();
    if (enabled())
        buffer.invert();
}
