#pragma once
// The base of every node of a processing graph. A graph is a pull graph: a
// processor owns ordered input and output buses; a downstream processor pulls
// its input bus, which ends in render() of the upstream processor; pushed
// audio on the input path arrives in input(). Processors are configured from
// settings dictionaries, describe their parameters by key and hold the
// automations that drive them.
//
// Construction is two-phase: a processor is made (by name through the class
// registry, or with create<T>()) and then init() runs, in which subclasses
// call their base first. Processors live in std::shared_ptr.

#include "platform/foundation/ClassRegistry.h"
#include "project/core/QBLAudioAutomationSnapshot.h"
#include "project/core/QBLAudioBus.h"
#include "project/core/QBLError.h"
#include "project/core/QBLReaderIndicators.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

QBL_DECLARE_ERROR(QBLAudioProcessorError);

class IndexSet;
class QBLAudioAutomation;
class QBLAudioStream;
class QBLHeadAudioProcessor;

class QBLAudioProcessor : public RegisteredObject,
                          public QBLAudioInputBusDelegate,
                          public QBLAudioOutputBusDelegate,
                          public std::enable_shared_from_this<QBLAudioProcessor> {
public:
    QBL_CLASS(QBLAudioProcessor)

    QBLAudioProcessor();
    ~QBLAudioProcessor() override;
    QBLAudioProcessor(const QBLAudioProcessor&) = delete;
    QBLAudioProcessor& operator=(const QBLAudioProcessor&) = delete;

    // The designated initializer: one input and one output bus, no
    // parameters, channel configurations [[-1, -1]]. Subclasses call it first.
    virtual bool init(QBLErrorRef* error = nullptr);

    template <class T>
    static std::shared_ptr<T> create(QBLErrorRef* error = nullptr)
    {
        auto processor = std::make_shared<T>();
        if (!processor->init(error))
            return nullptr;
        return processor;
    }
    // Makes the registered processor class `name` and initializes it. None,
    // with the error untouched, when no processor class of that name exists;
    // none with init's error when that fails.
    static std::shared_ptr<QBLAudioProcessor> processorOfClass(const QString& name, QBLErrorRef* error = nullptr);
    // "class" names the class; the whole dictionary is applied as settings.
    static std::shared_ptr<QBLAudioProcessor> processorWithSettings(const QVariantMap& settings,
                                                                    QBLErrorRef* error = nullptr);
    // Same class and settings, with equal but distinct automations, new
    // unconnected buses, no stream, not initialized. None on failure.
    std::shared_ptr<QBLAudioProcessor> copy() const;

    // Class hooks.
    virtual uint64_t maximumNumberOfInputBuses() const { return 1; }
    virtual uint64_t maximumNumberOfOutputBuses() const { return 1; }
    // Stand for the bus-class hooks: every bus the processor creates.
    virtual std::shared_ptr<QBLAudioInputBus> newInputBus();
    virtual std::shared_ptr<QBLAudioOutputBus> newOutputBus();
    // Class name of the editor; empty means no editor.
    virtual QString editorClass() const { return {}; }
    // Why what the settings name (a plug-in) cannot be had here; empty when
    // it can. Such a processor passes its input on and keeps its settings.
    virtual QString unavailableReason() const { return {}; }
    // This processor as a head, else null: a stream looks for its heads
    // among all its members, thousands of them, at every start and stop,
    // where a cast of each cost milliseconds.
    virtual QBLHeadAudioProcessor* asHead() { return nullptr; }

    // Buses. The counts fail with 1 while initialized (even unchanged) and
    // with 2 above the class maximum; a failure changes nothing.
    uint64_t numberOfInputBuses() const { return m_inputBuses.size(); }
    uint64_t numberOfOutputBuses() const { return m_outputBuses.size(); }
    bool setNumberOfInputBuses(uint64_t count, QBLErrorRef* error = nullptr);
    bool setNumberOfOutputBuses(uint64_t count, QBLErrorRef* error = nullptr);
    const std::vector<std::shared_ptr<QBLAudioInputBus>>& inputBuses() const { return m_inputBuses; }
    const std::vector<std::shared_ptr<QBLAudioOutputBus>>& outputBuses() const { return m_outputBuses; }
    // The first bus (none without buses) and its connection.
    QBLAudioInputBus* inputBus() const { return m_inputBuses.empty() ? nullptr : m_inputBuses.front().get(); }
    QBLAudioOutputBus* outputBus() const { return m_outputBuses.empty() ? nullptr : m_outputBuses.front().get(); }
    std::shared_ptr<QBLAudioConnection> inputConnection() const;
    std::shared_ptr<QBLAudioConnection> outputConnection() const;

    // Takes the place of `processor`: becomes the destination of its first
    // input bus and the source of its first output bus, holds just those two
    // and joins its stream.
    void dock(QBLAudioProcessor& processor);

    // Automations (indexed to-many), edited on the thread that edits the
    // graph, also while it renders. Each edit builds a new immutable
    // snapshot outside any lock and publishes it whole; the render thread
    // reads the published snapshot without waiting (AutomationsReader), and
    // the editing thread frees the old one once no render-side reader can
    // still hold it. An edit therefore waits for a render-side walk in
    // progress: never edit from inside one.
    uint64_t countOfAutomations() const { return m_automations.size(); }
    const std::vector<std::shared_ptr<QBLAudioAutomation>>& automations() const { return m_automations; }

    // Render side: the snapshot published when the reader was made, valid
    // for the reader's life. Wait-free; allocates and frees nothing.
    class AutomationsReader {
    public:
        explicit AutomationsReader(const QBLAudioProcessor& processor);
        ~AutomationsReader();
        AutomationsReader(const AutomationsReader&) = delete;
        AutomationsReader& operator=(const AutomationsReader&) = delete;
        const QBLAudioAutomationSnapshot& snapshot() const { return *m_snapshot; }
        const QBLAudioAutomationSnapshot* operator->() const { return m_snapshot; }

    private:
        const QBLReaderIndicators::Reader m_reader;
        const QBLAudioAutomationSnapshot* m_snapshot;
    };
    // Render side: whether the last published list has any automation, read
    // without announcing a reader (a plain load), so a processor with none
    // pays nothing per block. An edit may be seen a block late.
    bool hasAutomations() const { return m_hasAutomations.load(std::memory_order_relaxed); }
    // Visits the automations in list order (render side).
    template <class Visit>
    void forEachAutomation(const Visit& visit) const
    {
        if (!hasAutomations())
            return;
        const AutomationsReader reader(*this);
        for (const auto& entry : reader->inOrder())
            visit(*entry.automation);
    }
    // Publishes the list again, for an automation whose parameter key or
    // location changed (the snapshot's key order is taken at publication).
    void automationsDidChange();

    std::shared_ptr<QBLAudioAutomation> objectInAutomationsAtIndex(uint64_t index) const;
    qsizetype indexOfObjectInAutomations(const QBLAudioAutomation* automation) const;  // -1 when absent
    std::vector<std::shared_ptr<QBLAudioAutomation>> automationsAtIndexes(const IndexSet& indexes) const;
    void insertAutomations(const std::vector<std::shared_ptr<QBLAudioAutomation>>& automations, const IndexSet& indexes);
    void removeAutomationsAtIndexes(const IndexSet& indexes);

    // Settings: "class", "automations", "identifier", "channelConfigurations";
    // subclasses add their keys, applying the base first.
    virtual QVariantMap settings() const;
    virtual bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr);

    // Lifecycle. The base render initialization fails with 5, the input one
    // with 6. Render initialization of every processor is idempotent (a
    // processor reachable over two paths is initialized twice).
    virtual bool initializeForRender(QBLErrorRef* error = nullptr);
    virtual bool initializeForInput(QBLErrorRef* error = nullptr);
    virtual bool uninitialize(QBLErrorRef* error = nullptr);
    virtual bool reset(QBLErrorRef* error = nullptr);
    // Set by the stream; processors do not set it themselves.
    virtual bool isInitialized() const { return m_initialized; }
    virtual void setInitialized(bool initialized) { m_initialized = initialized; }

    // Render thread. The base renders nothing and accepts nothing.
    using QBLAudioOutputBusDelegate::render;
    using QBLAudioInputBusDelegate::input;

    // Parameters.
    QStringList parameterKeys() const { return m_parameters.keys(); }
    // Empty for a key without a description.
    QVariantMap descriptionOfParameterWithKey(const QString& key) const { return m_parameters.value(key).toMap(); }
    // The described parameter a key reaches: the key itself, or one a
    // subclass still reads in an older form; empty for none.
    virtual QString parameterKeyFor(const QString& key) const { return m_parameters.contains(key) ? key : QString(); }
    virtual QVariant valueForParameterKey(const QString& key) const;
    virtual void setValue(const QVariant& value, const QString& key);
    const QVariantMap& parameters() const { return m_parameters; }
    void setParameters(const QVariantMap& parameters) { m_parameters = parameters; }

    const QVariantList& channelConfigurations() const { return m_channelConfigurations; }
    void setChannelConfigurations(const QVariantList& configurations) { m_channelConfigurations = configurations; }
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }
    std::shared_ptr<QBLAudioStream> stream() const { return m_stream.lock(); }
    void setStream(const std::shared_ptr<QBLAudioStream>& stream) { m_stream = stream; }

    // Frames by which the output is delayed.
    virtual uint64_t latency() const { return 0; }

protected:
    // "QBLAudioProcessorParameterDidChange" with {"parameterKey": key}.
    void postParameterDidChange(const QString& key);
    // The lists themselves, for docking.
    std::vector<std::shared_ptr<QBLAudioInputBus>>& mutableInputBuses() { return m_inputBuses; }
    std::vector<std::shared_ptr<QBLAudioOutputBus>>& mutableOutputBuses() { return m_outputBuses; }

private:
    QString m_identifier;
    QVariantList m_channelConfigurations;
    QVariantMap m_parameters;
    std::vector<std::shared_ptr<QBLAudioInputBus>> m_inputBuses;
    std::vector<std::shared_ptr<QBLAudioOutputBus>> m_outputBuses;
    void replaceAutomations(std::vector<std::shared_ptr<QBLAudioAutomation>>& automations);
    void publishAutomations();

    // The editing thread's list; the render side sees only m_published.
    std::vector<std::shared_ptr<QBLAudioAutomation>> m_automations;
    std::mutex m_automationsEditLock;  // one edit at a time
    // Readers announce themselves in the indicator of the current version
    // before loading the pointer; a publisher swaps the pointer, then drains
    // both indicators around a version toggle (left-right), after which no
    // reader can hold the old snapshot.
    std::atomic<const QBLAudioAutomationSnapshot*> m_published;
    std::atomic<bool> m_hasAutomations{false};
    QBLReaderIndicators m_automationReaders;
    std::weak_ptr<QBLAudioStream> m_stream;
    bool m_initialized = false;
};
