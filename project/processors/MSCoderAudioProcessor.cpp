/*
 * Converts stereo between left/right and mid/side. The base class holds the switch, the work
 * buffer and the render path, while the encoder and decoder supply only the arithmetic in code and
 * their own error in refuseChannels. initializeForRender must succeed before render can give
 * sound, since it makes the work buffer that the input is pulled into.
 */
#include "project/processors/MSCoderAudioProcessor.h"

#include "platform/vector/Vector.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLGraphBuffers.h"
#include "project/core/QBLLocalizedString.h"

QBL_REGISTER_CLASS(MSEncoderAudioProcessor, QBLAudioProcessor);
QBL_REGISTER_CLASS(MSDecoderAudioProcessor, QBLAudioProcessor);

bool MSCoderAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLAudioProcessor::init(error))
        return false;
    m_enabled = true;
    return true;
}

QVariantMap MSCoderAudioProcessor::settings() const
{
    QVariantMap settings = QBLAudioProcessor::settings();
    settings.insert(QStringLiteral("enabled"), enabled());
    return settings;
}

bool MSCoderAudioProcessor::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    const auto enabled = settings.constFind(QStringLiteral("enabled"));
    if (enabled != settings.cend())
        setEnabled(enabled->toBool());
    return QBLAudioProcessor::setSettings(settings, error);
}

bool MSCoderAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    const auto output = outputConnection();
    // Mid and side need exactly two channels, so a missing output or another count is refused.
    if (!output || output->numberOfChannels() != 2)
        return refuseChannels(error);
    if (!QBLEnsureWorkBuffer(m_work, 2, output->maxFrames(), error))
        return false;
    if (const auto input = inputConnection())
        input->conformToConnection(*output);
    return true;
}

bool MSCoderAudioProcessor::uninitialize(QBLErrorRef*)
{
    // Without the work buffer, render gives silence until the next initializing.
    m_work.reset();
    return true;
}

bool MSCoderAudioProcessor::reset(QBLErrorRef*)
{
    if (m_work)
        m_work->clear();
    return true;
}

void MSCoderAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    const uint64_t n = buffer.frames();
    QBLAudioInputBus* bus = inputBus();
    // Each of these cases ends in silence, and the input is not pulled. The work buffer must
    // accept this block's length before its channels are used.
    if (!m_work || !bus || buffer.numberOfChannels() != 2 || !m_work->setFrames(n)) {
        buffer.clear();
        return;
    }
    bus->render(*m_work, info);
    const float* a = m_work->channel(0);
    const float* b = m_work->channel(1);
    if (enabled()) {
        code(a, b, buffer.channel(0), buffer.channel(1), n);
        return;
    }
    // Switched off, the input still went through the work buffer, so it is copied out unchanged.
    Vector::copy(a, buffer.channel(0), n);
    Vector::copy(b, buffer.channel(1), n);
}

bool MSEncoderAudioProcessor::refuseChannels(QBLErrorRef* error) const
{
    return QBLFail<MSEncoderAudioProcessorError>(error, 1, QBLLocalizedString("MSEncoderAudioProcessor_action_initializing"));
}

void MSEncoderAudioProcessor::code(const float* left, const float* right, float* mid, float* side, size_t n) const
{
    for (size_t i = 0; i < n; ++i) {
        const float l = left[i], r = right[i];
        // Halving keeps mid and side within the range of the inputs and makes the decoder's plain
        // sum and difference restore them: 0.8 and 0.4 give mid 0.6 and side 0.2.
        mid[i] = (l + r) * 0.5f;
        side[i] = (l - r) * 0.5f;
    }
}

bool MSDecoderAudioProcessor::refuseChannels(QBLErrorRef* error) const
{
    return QBLFail<MSDecoderAudioProcessorError>(error, 1, QBLLocalizedString("MSDecoderAudioProcessor_action_initializing"));
}

void MSDecoderAudioProcessor::code(const float* mid, const float* side, float* left, float* right, size_t n) const
{
    for (size_t i = 0; i < n; ++i) {
        const float m = mid[i], s = side[i];
        // No factor here, as the encoder has already halved: 0.6 and 0.2 give back 0.8 and 0.4.
        left[i] = m + s;
        right[i] = m - s;
    }
}
