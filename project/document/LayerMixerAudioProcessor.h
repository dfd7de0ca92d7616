#pragma once
// Combines the layers of a workspace (or of a job's own layer list) into one
// signal: one input bus per layer, applied in bus order onto silence by the
// layer's layering type: "add" adds, "subtract" subtracts, "ring" multiplies
// what the layers before it made (any other type adds). Every bus is pulled,
// enabled or not, so each chain keeps its timing.
//
// The render thread never reads the model: each bus keeps its layer's
// enabled flag and mode in atomics, which the mixer refreshes on the
// owner's thread from the layers' "enabled" and "layeringType" signals and
// from changes of the collection's layer list.
//
// The render thread reads the buses from an immutable list that the owner
// replaces while the graph plays (a layer's input added, removed or moved);
// the old list is freed once no walk can still be reading it.

#include "project/core/QBLAudioProcessor.h"

#include <QList>
#include <QMetaObject>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class Layer;
class QBLAudioBufferList;
class Workspace;

// Where the mixer finds the layer that feeds input bus i.
class LayerCollection {
public:
    virtual ~LayerCollection() = default;
    // None when no layer stands at that index.
    virtual std::shared_ptr<Layer> objectInLayersAtIndex(qsizetype index) const = 0;
    // Calls `changed` after every change of the layer list; an invalid
    // connection for a list that does not change.
    virtual QMetaObject::Connection observeLayerList(std::function<void()> changed) const;

    // A workspace's layers (held strongly). An owner that moves the inputs
    // itself as the list changes (insertLayerInput, removeLayerInput) has
    // the mixer not follow the list.
    static std::shared_ptr<LayerCollection> ofWorkspace(const std::shared_ptr<Workspace>& workspace,
                                                        bool followList = true);
    // A fixed list, as an offline job keeps of its layer copies.
    static std::shared_ptr<LayerCollection> ofLayers(const QList<std::shared_ptr<Layer>>& layers);
};

class LayerMixerAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(LayerMixerAudioProcessor)

    enum class Mode : uint8_t { Add, Subtract, Ring };
    // "subtract" and "ring" by name; anything else adds.
    static Mode modeForLayeringType(const QString& type);

    // The per-layer state the render thread reads.
    class InputBus : public QBLAudioInputBus {
    public:
        using QBLAudioInputBus::QBLAudioInputBus;
        ~InputBus() override;
        bool isLayerEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
        Mode mode() const { return m_mode.load(std::memory_order_relaxed); }

    private:
        friend class LayerMixerAudioProcessor;
        // Off until a layer is found for the bus: a bus without a layer
        // mixes nothing.
        std::atomic<bool> m_enabled{false};
        std::atomic<Mode> m_mode{Mode::Add};
        // The layer's signals this bus follows; the owner's thread only.
        QMetaObject::Connection m_enabledWatch;
        QMetaObject::Connection m_typeWatch;
    };

    ~LayerMixerAudioProcessor() override;

    uint64_t maximumNumberOfInputBuses() const override { return 4294967295u; }
    std::shared_ptr<QBLAudioInputBus> newInputBus() override;

    // Conforms every input connection to the output connection, keeps one
    // scratch buffer of the output's shape and reads the layers' state again.
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    // Set by the owner after wiring the buses and cleared when it takes the
    // graph apart, on the thread that owns the layers.
    std::shared_ptr<LayerCollection> layerCollection() const { return m_layerCollection; }
    void setLayerCollection(const std::shared_ptr<LayerCollection>& collection);
    void setLayerCollection(const std::shared_ptr<Workspace>& workspace);

    // Reads every bus's layer again and follows its signals.
    void refreshLayers();

    // One layer's input at a time, also while the graph plays: the bus
    // (already wired to the layer's chain, which is initialized when the
    // mixer is) goes in at `index` and follows `layer`; a bus taken out is
    // no longer pulled once this returns, so its chain may be taken apart.
    // Neither touches the other buses or their layers.
    void insertLayerInput(size_t index, const std::shared_ptr<QBLAudioInputBus>& bus, const std::shared_ptr<Layer>& layer);
    void removeLayerInput(const QBLAudioInputBus* bus);

    // A whole workspace's inputs leave and come back, each in one swap: no
    // bus is pulled once the taking returns. The buses go on following
    // their layers meanwhile; restoring replaces whatever inputs are there.
    std::vector<std::shared_ptr<QBLAudioInputBus>> takeLayerInputs();
    void restoreLayerInputs(std::vector<std::shared_ptr<QBLAudioInputBus>> buses,
                            const std::shared_ptr<LayerCollection>& collection);

private:
    struct RenderInputs {
        std::vector<InputBus*> buses;
    };
    void forgetLayers();
    static void forgetLayer(InputBus& bus);
    static void watchLayer(const std::shared_ptr<InputBus>& bus, const Layer& layer);
    static void readLayer(InputBus& bus, const Layer& layer);
    // Hands the render thread the present bus list (none: nothing).
    void publishInputs(bool none = false);

    std::shared_ptr<QBLAudioBufferList> m_inputBuffer;
    std::shared_ptr<LayerCollection> m_layerCollection;
    QMetaObject::Connection m_listConnection;
    std::atomic<RenderInputs*> m_renderInputs{nullptr};
    // The list last retired, no walk reading it: the next publish fills it
    // again rather than allocate one per layer added or removed.
    std::unique_ptr<RenderInputs> m_spareInputs;
};
