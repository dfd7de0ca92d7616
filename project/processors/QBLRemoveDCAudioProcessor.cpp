/*
 * Filters DC out of pulled audio in place, with one biquad section spanning all channels.
 * initializeForRender builds the filter from the output's format, render runs it on what the input
 * bus delivers, and without a filter the audio passes through. Only the enabled flag is atomic, so
 * initialization, uninitialize and reset must not overlap a render.
 */
#include "project/processors/QBLRemoveDCAudioProcessor.h"

#include "platform/vector/Biquad.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"

#include <new>

QBL_REGISTER_CLASS(QBLRemoveDCAudioProcessor, QBLAudioProcessor);
QBL_REGISTER_CLASS(RemoveDCAudioProcessor, QBLRemoveDCAudioProcessor);

QBLRemoveDCAudioProcessor::QBLRemoveDCAudioProcessor() = default;
QBLRemoveDCAudioProcessor::~QBLRemoveDCAudioProcessor() = default;

bool QBLRemoveDCAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLAudioProcessor::init(error))
        return false;
    m_enabled = true;
    return true;
}

QVariantMap QBLRemoveDCAudioProcessor::settings() const
{
    QVariantMap settings = QBLAudioProcessor::settings();
    settings.insert(QStringLiteral("enabled"), enabled());
    return settings;
}

bool QBLRemoveDCAudioProcessor::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    const auto enabled = settings.constFind(QStringLiteral("enabled"));
    // Settings without this key leave the flag as it is.
    if (enabled != settings.cend())
        setEnabled(enabled->toBool());
    return QBLAudioProcessor::setSettings(settings, error);
}

bool QBLRemoveDCAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    const auto output = outputConnection();
    const double sr = output ? output->sampleRate() : 0.0;
    if (sr == 0) {
        // No filter; the input still conforms, so the audio passes.
        uninitialize();
        if (const auto input = inputConnection(); input && output)
            input->conformToConnection(*output);
        return true;
    }
    const uint64_t channels = output->numberOfChannels();
    try {
        // A setup with the right channel count is reused. The pointer list is sized here as well,
        // so render fills it without allocating.
        if (!m_setup || m_setup->channels() != channels) {
            m_setup.reset();
            m_setup = std::make_unique<Vector::MultiChannelBiquad<float>>(channels);
            m_channels.assign(channels, nullptr);
        }
    } catch (const std::bad_alloc&) {
        // The pointer list can fail to allocate after the setup was built; dropping the setup
        // keeps render from using a mismatched pair.
        m_setup.reset();
        return QBLFail<QBLError>(error, 1, QStringLiteral("Constructing the QBLRemoveDCAudioProcessor"));
    }
    Vector::BiquadCoefficients c;
    c.b0 = 1;
    c.b1 = -1;
    c.b2 = 0;
    // The biquad subtracts its feedback terms, so R goes in negated: at 48000 Hz R is 0.997375 and
    // a1 is -0.997375.
    c.a1 = -pole(sr);
    c.a2 = 0;
    m_setup->setCoefficients(0, c);
    // A reused setup still holds the last samples of the previous run, which would leak into the
    // first block.
    m_setup->reset();
    if (const auto input = inputConnection())
        input->conformToConnection(*output);
    return true;
}

bool QBLRemoveDCAudioProcessor::uninitialize(QBLErrorRef*)
{
    m_setup.reset();
    m_channels.clear();
    return true;
}

bool QBLRemoveDCAudioProcessor::reset(QBLErrorRef*)
{
    // This clears the filter's state; m_setup.reset() would destroy the filter itself.
    if (m_setup)
        m_setup->reset();
    return true;
}

void QBLRemoveDCAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(buffer, info);
    else
        buffer.clear();
    // The setup filters exactly its own channels; a block of another shape
    // breaks the connection's contract and passes unfiltered.
    if (!enabled() || !m_setup || buffer.numberOfChannels() != m_channels.size())
        return;
    for (size_t c = 0; c < m_channels.size(); ++c)
        m_channels[c] = buffer.channel(c);
    m_setup->process(m_channels.data(), buffer.frames());
}
