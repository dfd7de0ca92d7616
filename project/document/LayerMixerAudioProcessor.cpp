#include "project/document/LayerMixerAudioProcessor.h"

#include "platform/vector/Vector.h"
#include "project/core/QBLAudioConnection.h"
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
    explicit WorkspaceLayers(std::shared_ptr<Workspace> workspace) : m_workspace(std::move(workspace)) {}
    std::shared_ptr<Layer> objectInLayersAtIndex(qsizetype index) const override
    {
        return m_workspace->objectInLayersAtIndex(index);
    }
    QMetaObject::Connection observeLayerList(std::function<void()> changed) const override
    {
        return QObject::connect(m_workspace.get(), &Workspace::layersChanged,
                                [changed = std::move(changed)](const ToManyChange&) { changed(); });
    }

private:
    std::shared_ptr<Workspace> m_workspace;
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

std::shared_ptr<LayerCollection> LayerCollection::ofWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    return workspace ? std::make_shared<WorkspaceLayers>(workspace) : nullptr;
}

std::shared_ptr<LayerCollection> LayerCollection::ofLayers(const QList<std::shared_ptr<Layer>>& layers)
{
    return std::make_shared<LayerList>(layers);
}

LayerMixerAudioProcessor::Mode LayerMixerAudioProcessor::modeForLayeringType(const QString& type)
{
    if (type == QLatin1String("subtract"))
        return Mode::Subtract;
    if (type == QLatin1String("ring"))
        return Mode::Ring;
    return Mode::Add;
}

LayerMixerAudioProcessor::~LayerMixerAudioProcessor()
{
    forgetLayers();
}

std::shared_ptr<QBLAudioInputBus> LayerMixerAudioProcessor::newInputBus()
{
    return std::make_shared<InputBus>(this);
}

bool LayerMixerAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    refreshLayers();
    return QBLPrepareMixerInputs(*this, m_inputBuffer, error);
}

bool LayerMixerAudioProcessor::uninitialize(QBLErrorRef*)
{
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
    const uint64_t frames = std::min(buffer.frames(), input.frameCapacity());
    if (!input.setFrames(frames))
        return;
    const uint64_t channels = std::min(buffer.numberOfChannels(), input.numberOfChannels());
    for (const auto& base : inputBuses()) {
        // Cleared before each pull: an input that refuses the buffer must
        // bring nothing, not the previous layer again.
        input.clear();
        base->render(input, info);
        const auto& bus = static_cast<const InputBus&>(*base);
        if (!bus.isLayerEnabled())
            continue;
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

void LayerMixerAudioProcessor::forgetLayers()
{
    QObject::disconnect(m_listConnection);
    for (const auto& connection : m_layerConnections)
        QObject::disconnect(connection);
    m_layerConnections.clear();
}

void LayerMixerAudioProcessor::refreshLayers()
{
    forgetLayers();
    const auto& buses = inputBuses();
    for (size_t i = 0; i < buses.size(); ++i) {
        const auto bus = std::static_pointer_cast<InputBus>(buses[i]);
        const std::shared_ptr<Layer> layer =
            m_layerCollection ? m_layerCollection->objectInLayersAtIndex(qsizetype(i)) : nullptr;
        if (!layer) {
            bus->m_enabled.store(false, std::memory_order_relaxed);
            continue;
        }
        readLayer(*bus, *layer);
        const std::weak_ptr<InputBus> weakBus = bus;
        const Layer* source = layer.get();
        const auto reread = [weakBus, source] {
            if (const auto b = weakBus.lock())
                readLayer(*b, *source);
        };
        m_layerConnections.push_back(QObject::connect(source, &Layer::enabledChanged, reread));
        m_layerConnections.push_back(QObject::connect(source, &Layer::layeringTypeChanged, reread));
    }
    if (m_layerCollection)
        m_listConnection = m_layerCollection->observeLayerList([this] { refreshLayers(); });
}
