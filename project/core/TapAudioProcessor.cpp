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
    std::lock_guard lock(m_routerLock);
    return QBLEnsureWorkBuffer(m_tapInputBuffer, output->numberOfChannels(), output->maxFrames(), error);
}

bool TapAudioProcessor::uninitialize(QBLErrorRef*)
{
    std::lock_guard lock(m_routerLock);
    m_tapInputBuffer.reset();
    return true;
}

void TapAudioProcessor::didRender(QBLAudioBufferList& buffer, QBLAudioBus&, QBLAudioStreamRenderInfo&)
{
    // The tapped bus may render on a hinge's thread while the device thread
    // reads the tap buffer: both touch it only under the lock.
    std::lock_guard lock(m_routerLock);
    if (!m_tapInputBuffer)
        return;
    if (!m_tapInputBuffer->setFrames(buffer.frames())) {
        m_tapInputBuffer->clear();
        return;
    }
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
    // The device thread never waits for the tapped bus's thread: a block
    // that finds the buffer being filled is silent.
    std::unique_lock lock(m_routerLock, std::try_to_lock);
    if (!lock.owns_lock() || !m_router)
        buffer.clear();
    else if (m_tapInputBuffer)
        buffer.copyBufferList(*m_tapInputBuffer);
}
