/*
 * Mixes the audio of its input buses into one buffer, steered by flags copied from the layers. On
 * the owner's side refreshLayers pairs bus i with layer i, and watchLayer copies that layer's
 * state into the bus's atomics, at once and again on its signals. A changed bus list reaches
 * render only through publishInputs, which swaps in a list of raw bus pointers and waits for walks
 * still using the old one, so whoever drops a bus must keep it alive until that call returns.
 * Render needs both a published list and the scratch buffer made in initializeForRender; lacking
 * one of them, it leaves silence.
 */
#include "project/document/LayerMixerAudioProcessor.h"

#include "platform/vector/Vector.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioPull.h"
#include "project/core/QBLGraphBuffers.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"

#include <algorithm>

QBL_REGISTER_CLASS(LayerMixerAudioProcessor, QBLAudioProcessor);

QMetaObject::Connection LayerCollection::observeLayerList(std::function<void()>) const
{
    return {};
}

namespace {

class WorkspaceLayers : public LayerCollection {
public:
    WorkspaceLayers(std::shared_ptr<Workspace> workspace, bool followList)
        : m_workspace(std::move(workspace)), m_followList(followList)
    {
    }
    std::shared_ptr<Layer> objectInLayersAtIndex(qsizetype index) const override
    {
        return m_workspace->objectInLayersAtIndex(index);
    }
    QMetaObject::Connection observeLayerList(std::function<void()> changed) const override
    {
        if (!m_followList)
            return {};
        // There is no context object, so the connection lasts until it is disconnected or the
        // workspace is destroyed. The details of the change are dropped because the mixer reads
        // all its layers again anyway.
        return QObject::connect(m_workspace.get(), &Workspace::layersChanged,
                                [changed = std::move(changed)](const ToManyChange&) { changed(); });
    }

private:
    std::shared_ptr<Workspace> m_workspace;
    bool m_followList;
};

class LayerList : public LayerCollection {
public:
    explicit LayerList(QList<std::shared_ptr<Layer>> layers) : m_layers(std::move(layers)) {}
    std::shared_ptr<Layer> objectInLayersAtIndex(qsizetype index) const override
    {
        return index >= 0 && index < m_layers.size() ? m_layers[index] : nullptr;
    }

private:
    QList<std::shared_ptr<Layer>> m_layers;
};

}  // namespace

std::shared_ptr<LayerCollection> LayerCollection::ofWorkspace(const std::shared_ptr<Workspace>& workspace,
                                                              bool followList)
{
    return workspace ? std::make_shared<WorkspaceLayers>(workspace, followList) : nullptr;
}

std::shared_ptr<LayerCollection> LayerCollection::ofLayers(const QList<std::shared_ptr<Layer>>& layers)
{
    return std::make_shared<LayerList>(layers);
}

// The match is exact and case-sensitive: "ring" gives Ring, but "Ring" gives Add.
LayerMixerAudioProcessor::Mode LayerMixerAudioProcessor::modeForLayeringType(const QString& type)
{
    if (type == QLatin1String("subtract"))
        return Mode::Subtract;
    if (type == QLatin1String("ring"))
        return Mode::Ring;
    return Mode::Add;
}

// A bus that has left the mixer's list is out of reach of forgetLayers, so it ends its own
// connections here.
LayerMixerAudioProcessor::InputBus::~InputBus()
{
    QObject::disconnect(m_enabledWatch);
    QObject::disconnect(m_typeWatch);
}

// The list callback captures this, so it must be disconnected before the mixer goes. The published
// list holds raw pointers, so deleting it does not delete the buses.
LayerMixerAudioProcessor::~LayerMixerAudioProcessor()
{
    forgetLayers();
    delete m_renderInputs.exchange(nullptr);
}

// The static casts to InputBus throughout this class rely on the buses in the list being of this
// type.
std::shared_ptr<QBLAudioInputBus> LayerMixerAudioProcessor::newInputBus()
{
    return std::make_shared<InputBus>(this);
}

bool LayerMixerAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    // The flags are stored before the list is published, so a walk that loads the new list also
    // sees these values.
    refreshLayers();
    publishInputs();
    return QBLPrepareMixerInputs(*this, m_inputBuffer, error);
}

// The list's ownership travels through the atomic as a raw pointer: released into it here, and
// taken back by the next exchange, here or in the destructor.
void LayerMixerAudioProcessor::publishInputs(bool none)
{
    std::unique_ptr<RenderInputs> inputs;
    if (!none) {
        inputs = m_spareInputs ? std::move(m_spareInputs) : std::make_unique<RenderInputs>();
        inputs->buses.clear();
        inputs->buses.reserve(inputBuses().size());
        for (const auto& bus : inputBuses())
            inputs->buses.push_back(static_cast<InputBus*>(bus.get()));
    }
    RenderInputs* old = m_renderInputs.exchange(inputs.release());
    if (!old)
        return;
    // A walk that loaded the old pointer may still be going through it, so until this returns the
    // list must not be refilled and the caller must not let go of a removed bus.
    QBLGraphWalk::awaitWalksInProgress();
    m_spareInputs.reset(old);
}

void LayerMixerAudioProcessor::insertLayerInput(size_t index, const std::shared_ptr<QBLAudioInputBus>& bus,
                                                const std::shared_ptr<Layer>& layer)
{
    auto& buses = mutableInputBuses();
    // An index past the end appends: with 3 buses, index 7 becomes 3.
    index = std::min(index, buses.size());
    buses.insert(buses.begin() + qsizetype(index), bus);
    const auto input = std::static_pointer_cast<InputBus>(bus);
    // The bus may still follow a layer from earlier use. Overwriting its connections without
    // ending them would leave that layer writing this bus's flags.
    forgetLayer(*input);
    if (layer)
        watchLayer(input, *layer);
    else
        input->m_enabled.store(false, std::memory_order_relaxed);
    // The connection has to match the output before publishInputs, since a walk may pull the bus
    // right after the swap.
    if (isInitialized()) {
        if (const auto output = outputConnection(); output && bus->connection())
            bus->connection()->conformToConnection(*output);
    }
    publishInputs();
}

void LayerMixerAudioProcessor::removeLayerInput(const QBLAudioInputBus* bus)
{
    auto& buses = mutableInputBuses();
    const auto it = std::find_if(buses.begin(), buses.end(), [&](const auto& b) { return b.get() == bus; });
    if (it == buses.end())
        return;
    // This reference keeps the bus alive after the erase, while the published list still points at
    // it.
    const auto removed = std::static_pointer_cast<InputBus>(*it);
    buses.erase(it);
    forgetLayer(*removed);
    // Nothing pulls the bus once no walk holds the old list.
    publishInputs();
}

std::vector<std::shared_ptr<QBLAudioInputBus>> LayerMixerAudioProcessor::takeLayerInputs()
{
    QObject::disconnect(m_listConnection);
    m_layerCollection.reset();
    std::vector<std::shared_ptr<QBLAudioInputBus>> buses;
    buses.swap(mutableInputBuses());
    // An initialized mixer publishes an empty list, an uninitialized one null. Either way the old
    // list is out of use before the buses are handed to the caller.
    publishInputs(!isInitialized());
    return buses;
}

void LayerMixerAudioProcessor::restoreLayerInputs(std::vector<std::shared_ptr<QBLAudioInputBus>> buses,
                                                  const std::shared_ptr<LayerCollection>& collection)
{
    // This must precede the swap: it disconnects the buses being replaced, while the incoming ones
    // keep the watches they came with. The replaced buses then sit in the parameter and so outlive
    // the wait in publishInputs.
    forgetLayers();
    mutableInputBuses().swap(buses);
    m_layerCollection = collection;
    if (m_layerCollection)
        m_listConnection = m_layerCollection->observeLayerList([this] { refreshLayers(); });
    publishInputs(!isInitialized());
}

bool LayerMixerAudioProcessor::uninitialize(QBLErrorRef*)
{
    // The buses may change before the next initialization.
    publishInputs(true);
    m_inputBuffer.reset();
    return true;
}

bool LayerMixerAudioProcessor::reset(QBLErrorRef*)
{
    if (m_inputBuffer)
        m_inputBuffer->clear();
    return true;
}

void LayerMixerAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    buffer.clear();
    if (!m_inputBuffer)
        return;
    QBLAudioBufferList& input = *m_inputBuffer;
    // Frames beyond the scratch buffer's capacity stay silent: a request for 1024 against a
    // capacity of 512 mixes 512.
    const uint64_t frames = std::min(buffer.frames(), input.frameCapacity());
    if (!input.setFrames(frames))
        return;
    const uint64_t channels = std::min(buffer.numberOfChannels(), input.numberOfChannels());
    const RenderInputs* inputs = m_renderInputs.load(std::memory_order_acquire);
    if (!inputs)
        return;
    for (InputBus* const base : inputs->buses) {
        // Cleared before each pull: an input that refuses the buffer must
        // bring nothing, not the previous layer again.
        input.clear();
        base->render(input, info);
        const auto& bus = *base;
        if (!bus.isLayerEnabled())
            continue;
        // Read once per pull, so a change made meanwhile cannot give the channels of one buffer
        // different modes.
        const Mode mode = bus.mode();
        for (uint64_t c = 0; c < channels; ++c) {
            float* out = buffer.channel(c);
            const float* in = input.channel(c);
            switch (mode) {
            case Mode::Add:
                Vector::add(out, in, out, frames);
                break;
            case Mode::Subtract:
                Vector::subtract(out, in, out, frames);
                break;
            case Mode::Ring:
                Vector::multiply(in, out, out, frames);
                break;
            }
        }
    }
}

void LayerMixerAudioProcessor::setLayerCollection(const std::shared_ptr<LayerCollection>& collection)
{
    // A null collection switches every bus off and leaves it watching no layer.
    m_layerCollection = collection;
    refreshLayers();
}

void LayerMixerAudioProcessor::setLayerCollection(const std::shared_ptr<Workspace>& workspace)
{
    setLayerCollection(LayerCollection::ofWorkspace(workspace));
}

void LayerMixerAudioProcessor::readLayer(InputBus& bus, const Layer& layer)
{
    bus.m_mode.store(modeForLayeringType(layer.layeringType()), std::memory_order_relaxed);
    bus.m_enabled.store(layer.isEnabled(), std::memory_order_relaxed);
}

void LayerMixerAudioProcessor::forgetLayer(InputBus& bus)
{
    QObject::disconnect(bus.m_enabledWatch);
    QObject::disconnect(bus.m_typeWatch);
}

void LayerMixerAudioProcessor::forgetLayers()
{
    QObject::disconnect(m_listConnection);
    for (const auto& bus : inputBuses())
        forgetLayer(static_cast<InputBus&>(*bus));
}

// The callbacks hold the bus weakly, so a connection does not keep a removed bus alive. The raw
// layer pointer is the sender itself, and Qt drops a connection when its sender is destroyed.
void LayerMixerAudioProcessor::watchLayer(const std::shared_ptr<InputBus>& bus, const Layer& layer)
{
    readLayer(*bus, layer);
    const std::weak_ptr<InputBus> weakBus = bus;
    const Layer* source = &layer;
    const auto reread = [weakBus, source] {
        if (const auto b = weakBus.lock())
            readLayer(*b, *source);
    };
    bus->m_enabledWatch = QObject::connect(source, &Layer::enabledChanged, reread);
    bus->m_typeWatch = QObject::connect(source, &Layer::layeringTypeChanged, reread);
}

// Old connections go first, or each refresh would add another set. This also runs from the list's
// own signal, in which case it replaces the very connection that called it.
void LayerMixerAudioProcessor::refreshLayers()
{
    forgetLayers();
    const auto& buses = inputBuses();
    for (size_t i = 0; i < buses.size(); ++i) {
        const auto bus = std::static_pointer_cast<InputBus>(buses[i]);
        const std::shared_ptr<Layer> layer =
            m_layerCollection ? m_layerCollection->objectInLayersAtIndex(qsizetype(i)) : nullptr;
        // With 3 buses and 2 layers, bus 2 ends here: still pulled, but not mixed.
        if (!layer) {
            bus->m_enabled.store(false, std::memory_order_relaxed);
            continue;
        }
        watchLayer(bus, *layer);
    }
    if (m_layerCollection)
        m_listConnection = m_layerCollection->observeLayerList([this] { refreshLayers(); });
}
