/*
 * Acts as a slot in the graph: an empty dock relays audio between its first input and output bus,
 * while a docked processor shares those buses and gets their calls directly. State changes, reset
 * and latency queries are forwarded to it. setProcessor() and undock() reroute the buses.
 */
#include "project/core/QBLAudioProcessorDock.h"

#include "project/core/QBLAudioConnection.h"

QBL_REGISTER_CLASS(QBLAudioProcessorDock, QBLAudioProcessor);

// Must run before the base destructor, which detaches only the buses that point at this object.
QBLAudioProcessorDock::~QBLAudioProcessorDock()
{
    undock();
}

void QBLAudioProcessorDock::undock()
{
    if (QBLAudioInputBus* bus = inputBus())
        bus->setDestination(this);
    if (QBLAudioOutputBus* bus = outputBus())
        bus->setSource(this);
    m_processor.reset();
}

void QBLAudioProcessorDock::setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    // The base flag counts only while the dock is empty, so a docked processor can be exchanged or
    // removed even when initialized.
    if ((!m_processor && QBLAudioProcessor::isInitialized()) || processor == m_processor)
        return;
    if (processor) {
        m_processor = processor;
        processor->dock(*this);
    } else {
        undock();
    }
}

bool QBLAudioProcessorDock::isInitialized() const
{
    return m_processor ? m_processor->isInitialized() : QBLAudioProcessor::isInitialized();
}

void QBLAudioProcessorDock::setInitialized(bool initialized)
{
    if (m_processor)
        m_processor->setInitialized(initialized);
    else
        QBLAudioProcessor::setInitialized(initialized);
}

bool QBLAudioProcessorDock::initializeForRender(QBLErrorRef*)
{
    // For rendering the input side conforms to the output; initializeForInput() goes the other
    // way. With either connection missing, nothing is adapted and the call still succeeds.
    const auto input = inputConnection();
    const auto output = outputConnection();
    if (input && output)
        input->conformToConnection(*output);
    return true;
}

bool QBLAudioProcessorDock::initializeForInput(QBLErrorRef*)
{
    const auto input = inputConnection();
    const auto output = outputConnection();
    if (input && output)
        output->conformToConnection(*input);
    return true;
}

bool QBLAudioProcessorDock::uninitialize(QBLErrorRef* error)
{
    return m_processor ? m_processor->uninitialize(error) : true;
}

bool QBLAudioProcessorDock::reset(QBLErrorRef* error)
{
    return m_processor ? m_processor->reset(error) : true;
}

uint64_t QBLAudioProcessorDock::latency() const
{
    return m_processor ? m_processor->latency() : 0;
}

void QBLAudioProcessorDock::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    // Without an input bus the buffer stays as it came.
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(buffer, info);
}

void QBLAudioProcessorDock::input(QBLAudioBufferList& buffer, QBLAudioInputBus&, QBLAudioStreamRenderInfo& info)
{
    if (QBLAudioOutputBus* bus = outputBus())
        bus->input(buffer, info);
}
