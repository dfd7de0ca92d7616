/*
 * Passes audio through a router between two channel layouts, using one work buffer for the side
 * whose channel count the processor sets itself. Rendering pulls upstream into that buffer and
 * routes it into the caller's; input routes the caller's buffer into it and pushes the result
 * downstream. Set-up must run first, as it sizes the buffer and copies rate and block size across
 * to the other connection. A lock guards the router pointer and is held through each routing pass.
 */
#include "project/core/QBLRouterAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLGraphBuffers.h"
#include "project/core/QBLLocalizedString.h"

QBL_REGISTER_CLASS(QBLRouterAudioProcessor, QBLAudioProcessor);

bool QBLRouterAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLAudioProcessor::init(error))
        return false;
    m_router = QBLAudioRouter::router();
    m_numberOfInputChannels = 0;
    m_numberOfOutputChannels = 0;
    return true;
}

// Refused while initialized, because the work buffer and the upstream connection were sized from
// this count.
bool QBLRouterAudioProcessor::setNumberOfInputChannels(uint64_t channels, QBLErrorRef* error)
{
    if (isInitialized())
        return QBLFail<QBLAudioProcessorError>(error, 1,
                                               QBLLocalizedString(QStringLiteral("QBLRouterAudioProcessor_action_setInputChannels")));
    m_numberOfInputChannels = channels;
    return true;
}

bool QBLRouterAudioProcessor::setNumberOfOutputChannels(uint64_t channels, QBLErrorRef* error)
{
    if (isInitialized())
        return QBLFail<QBLAudioProcessorError>(error, 1,
                                               QBLLocalizedString(QStringLiteral("QBLRouterAudioProcessor_action_setOutputChannels")));
    m_numberOfOutputChannels = channels;
    return true;
}

std::shared_ptr<QBLAudioRouter> QBLRouterAudioProcessor::router() const
{
    std::lock_guard lock(m_routerLock);
    return m_router;
}

void QBLRouterAudioProcessor::setRouter(const std::shared_ptr<QBLAudioRouter>& router)
{
    // The swap keeps the locked part short: destroying the old router under the lock would make a
    // render thread wait for it.
    std::shared_ptr<QBLAudioRouter> old = router;
    {
        std::lock_guard lock(m_routerLock);
        m_router.swap(old);
    }
    // The old router is released here, outside the lock.
}

QVariantMap QBLRouterAudioProcessor::settings() const
{
    QVariantMap settings = QBLAudioProcessor::settings();
    settings.insert(QStringLiteral("numberOfInputChannels"), quint64(m_numberOfInputChannels));
    settings.insert(QStringLiteral("numberOfOutputChannels"), quint64(m_numberOfOutputChannels));
    if (const auto router = this->router())
        settings.insert(QStringLiteral("router"), router->properties());
    return settings;
}

bool QBLRouterAudioProcessor::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    if (!QBLAudioProcessor::setSettings(settings, error))
        return false;
    const auto inputs = settings.constFind(QStringLiteral("numberOfInputChannels"));
    if (inputs != settings.cend())
        m_numberOfInputChannels = inputs->toULongLong();
    const auto outputs = settings.constFind(QStringLiteral("numberOfOutputChannels"));
    if (outputs != settings.cend())
        m_numberOfOutputChannels = outputs->toULongLong();
    const auto router = this->router();
    if (!router)
        return true;
    const auto saved = settings.constFind(QStringLiteral("router"));
    if (saved != settings.cend())
        router->setProperties(saved->toMap());
    // With top-level ties the settings map itself serves as the router's properties, applied after
    // the nested ones.
    if (settings.contains(QStringLiteral("ties")))
        router->setProperties(settings);
    return true;
}

// Format travels against the audio: the output connection's rate and block size go up to the input
// connection, together with this processor's own input channel count. With no input channels or no
// output connection it succeeds without making a buffer, and render without a buffer gives
// silence.
bool QBLRouterAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    if (m_numberOfInputChannels == 0)
        return true;
    const auto output = outputConnection();
    if (!output)
        return true;
    if (!QBLEnsureWorkBuffer(m_buffer, m_numberOfInputChannels, output->maxFrames(), error))
        return false;
    if (const auto input = inputConnection()) {
        input->setSampleRate(output->sampleRate());
        input->setNumberOfChannels(m_numberOfInputChannels);
        input->setMaxFrames(output->maxFrames());
    }
    return true;
}

// Here format travels with the audio, from input to output connection, and the buffer holds the
// output channels.
bool QBLRouterAudioProcessor::initializeForInput(QBLErrorRef* error)
{
    if (m_numberOfOutputChannels == 0)
        return true;
    const auto input = inputConnection();
    if (!input)
        return true;
    if (!QBLEnsureWorkBuffer(m_buffer, m_numberOfOutputChannels, input->maxFrames(), error))
        return false;
    if (const auto output = outputConnection()) {
        output->setSampleRate(input->sampleRate());
        output->setNumberOfChannels(m_numberOfOutputChannels);
        output->setMaxFrames(input->maxFrames());
    }
    return true;
}

bool QBLRouterAudioProcessor::uninitialize(QBLErrorRef*)
{
    m_buffer.reset();
    return true;
}

void QBLRouterAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    // If setFrames refuses the block's length, the caller still needs a defined result, so it gets
    // silence.
    if (!m_buffer || !m_buffer->setFrames(buffer.frames())) {
        buffer.clear();
        return;
    }
    // Pulled before taking the lock, so setRouter waits only for the routing pass and not for the
    // whole upstream graph.
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(*m_buffer, info);
    std::lock_guard lock(m_routerLock);
    if (m_router)
        m_router->routeInputs(m_buffer.get(), &buffer);  // clears the buffer first
    else
        buffer.clear();
}

void QBLRouterAudioProcessor::input(QBLAudioBufferList& buffer, QBLAudioInputBus&, QBLAudioStreamRenderInfo& info)
{
    if (!m_buffer)
        return;
    // Cleared up front so that without a router silence still goes downstream.
    m_buffer->clear();
    if (!m_buffer->setFrames(buffer.frames()))
        return;
    {
        std::lock_guard lock(m_routerLock);
        if (m_router)
            m_router->routeInputs(&buffer, m_buffer.get());
    }
    if (QBLAudioOutputBus* bus = outputBus())
        bus->input(*m_buffer, info);
}
