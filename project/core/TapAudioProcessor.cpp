#include "project/core/TapAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLGraphBuffers.h"

QBL_REGISTER_CLASS(TapAudioProcessor, QBLAudioProcessor);

TapAudioProcessor::~TapAudioProcessor()
{
    removeFromAllBuses();
}

std::shared_ptr<QBLAudioRouter> TapAudioProcessor::router() const
{
    std::lock_guard lock(m_routerLock);
    return m_router;
}

void TapAudioProcessor::setRouter(const std::shared_ptr<QBLAudioRouter>& router)
{
    std::shared_ptr<QBLAudioRouter> old = router;
    {
        std::lock_guard lock(m_routerLock);
        if (m_router == router)
            return;
        m_router.swap(old);
    }
}

bool TapAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    const auto output = outputConnection();
    if (!output)
        return true;
    if (const auto input = inputConnection())
        input->conformToConnection(*output);
    return QBLEnsureWorkBuffer(m_tapInputBuffer, output->numberOfChannels(), output->maxFrames(), error);
}

bool TapAudioProcessor::uninitialize(QBLErrorRef*)
{
    m_tapInputBuffer.reset();
    return true;
}

void TapAudioProcessor::didRender(QBLAudioBufferList& buffer, QBLAudioBus&, QBLAudioStreamRenderInfo&)
{
    if (!m_tapInputBuffer)
        return;
    if (!m_tapInputBuffer->setFrames(buffer.frames())) {
        m_tapInputBuffer->clear();
        return;
    }
    std::lock_guard lock(m_routerLock);
    if (m_router)
        m_router->routeInputs(&buffer, m_tapInputBuffer.get());  // clears it first
    else
        m_tapInputBuffer->clear();
}

void TapAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(buffer, info);
    if (!useTapInput())
        return;
    // Without a router the tap is silent, whatever an earlier pass routed.
    std::lock_guard lock(m_routerLock);
    if (!m_router)
        buffer.clear();
    else if (m_tapInputBuffer)
        buffer.copyBufferList(*m_tapInputBuffer);
}
