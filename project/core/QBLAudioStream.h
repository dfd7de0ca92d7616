#pragma once
// One processing graph: processors and connections built from a description
// dictionary, with lookups by identifier and the operations that initialize,
// start, stop, reset and uninitialize the whole graph. The stream owns its
// processors and connections; processors point back to it weakly.
//
// A stream is built, initialized, started, stopped and torn down from one
// thread at a time and takes no lock; the sets change only while the graph is
// not initialized.

#include "platform/foundation/ClassRegistry.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/core/QBLError.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <unordered_set>
#include <vector>

QBL_DECLARE_ERROR(QBLAudioStreamError);

class QBLHeadAudioProcessor;

// Joins the input chain to the render chain: the initialization walks stop
// at it.
class QBLIOAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLIOAudioProcessor)
};

class QBLAudioStream : public RegisteredObject, public std::enable_shared_from_this<QBLAudioStream> {
public:
    QBL_CLASS(QBLAudioStream)

    // An empty stream.
    QBLAudioStream();
    // Stops and uninitializes (errors ignored) and clears the stream of every
    // processor.
    ~QBLAudioStream() override;
    QBLAudioStream(const QBLAudioStream&) = delete;
    QBLAudioStream& operator=(const QBLAudioStream&) = delete;

    // A stream of class T built from the resource "<T's class name>.plist"
    // (":/resources/"); none with the error on failure.
    template <class T = QBLAudioStream>
    static std::shared_ptr<T> create(QBLErrorRef* error = nullptr)
    {
        auto stream = std::make_shared<T>();
        if (!stream->init(error))
            return nullptr;
        return stream;
    }
    template <class T = QBLAudioStream>
    static std::shared_ptr<T> withDescription(const QVariantMap& description, QBLErrorRef* error = nullptr)
    {
        auto stream = std::make_shared<T>();
        if (!stream->initWithDescription(description, error))
            return nullptr;
        return stream;
    }
    // The two steps of those, on a stream held by a shared_ptr. A missing
    // resource is an empty description (code 2). On failure the stream is
    // left empty.
    bool init(QBLErrorRef* error = nullptr);
    bool initWithDescription(const QVariantMap& description, QBLErrorRef* error = nullptr);
    static QString resourcePathForClass(const QString& className);

    // Lookups: the first match, none otherwise. A processor identifier names
    // that processor's first bus.
    std::shared_ptr<QBLAudioProcessor> processorWithIdentifier(const QString& identifier) const;
    std::shared_ptr<QBLAudioConnection> connectionWithIdentifier(const QString& identifier) const;
    std::shared_ptr<QBLAudioInputBus> inputBusWithIdentifier(const QString& identifier) const;
    std::shared_ptr<QBLAudioOutputBus> outputBusWithIdentifier(const QString& identifier) const;
    std::shared_ptr<QBLHeadAudioProcessor> renderHeadProcessor() const;
    std::shared_ptr<QBLHeadAudioProcessor> inputHeadProcessor() const;
    void setRenderHeadProcessor(const std::shared_ptr<QBLHeadAudioProcessor>& head);
    void setInputHeadProcessor(const std::shared_ptr<QBLHeadAudioProcessor>& head);

    // Membership.
    uint64_t countOfProcessors() const { return m_processors.size(); }
    const std::vector<std::shared_ptr<QBLAudioProcessor>>& processors() const { return m_processors; }
    std::shared_ptr<QBLAudioProcessor> memberOfProcessors(const QBLAudioProcessor* processor) const;
    void addProcessorsObject(const std::shared_ptr<QBLAudioProcessor>& processor);
    void removeProcessorsObject(const std::shared_ptr<QBLAudioProcessor>& processor);
    uint64_t countOfConnections() const { return m_connections.size(); }
    const std::vector<std::shared_ptr<QBLAudioConnection>>& connections() const { return m_connections; }
    std::shared_ptr<QBLAudioConnection> memberOfConnections(const QBLAudioConnection* connection) const;
    void addConnectionsObject(const std::shared_ptr<QBLAudioConnection>& connection);
    void removeConnectionsObject(const std::shared_ptr<QBLAudioConnection>& connection);
    // Many at once, in one pass over the lists: a workspace's chains leave
    // the graph and join it again together.
    void addProcessorsObjects(const std::vector<std::shared_ptr<QBLAudioProcessor>>& processors);
    void removeProcessorsObjects(const std::vector<std::shared_ptr<QBLAudioProcessor>>& processors);
    void addConnectionsObjects(const std::vector<std::shared_ptr<QBLAudioConnection>>& connections);
    void removeConnectionsObjects(const std::vector<std::shared_ptr<QBLAudioConnection>>& connections);

    // Wiring: the bus and the connection's end are set together.
    void connectOutputBus(const std::shared_ptr<QBLAudioOutputBus>& bus, const std::shared_ptr<QBLAudioConnection>& connection);
    void connectInputBus(const std::shared_ptr<QBLAudioInputBus>& bus, const std::shared_ptr<QBLAudioConnection>& connection);
    void disconnectOutputBus(const std::shared_ptr<QBLAudioOutputBus>& bus);
    void disconnectInputBus(const std::shared_ptr<QBLAudioInputBus>& bus);

    // Graph lifecycle. A failed initialization leaves every processor
    // uninitialized and every connection without a format; a feedback loop
    // on either side fails it with code 10 before anything is initialized.
    // Processors are uninitialized downstream first.
    bool initialize(QBLErrorRef* error = nullptr);
    bool uninitialize(QBLErrorRef* error = nullptr);
    bool reset(QBLErrorRef* error = nullptr);
    bool start(QBLErrorRef* error = nullptr);
    bool stop(QBLErrorRef* error = nullptr);
    bool isInitialized() const;
    bool isRunning() const;

    // The walks from a processor upstream (render) or downstream (input).
    bool initializeForRender(QBLAudioProcessor* processor, QBLErrorRef* error = nullptr);
    bool initializeForInput(QBLAudioProcessor* processor, QBLErrorRef* error = nullptr);
    bool isProcessorInitializedForRender(const QBLAudioProcessor* processor) const;
    bool isProcessorInitializedForInput(const QBLAudioProcessor* processor) const;

private:
    void tearDown();
    std::vector<QBLAudioProcessor*> processorsDownstreamFirst() const;

    std::vector<std::shared_ptr<QBLAudioProcessor>> m_processors;
    std::vector<std::shared_ptr<QBLAudioConnection>> m_connections;
    // Beside the lists, so that membership is no search: a workspace of
    // hundreds of layers adds thousands of each.
    std::unordered_set<const QBLAudioProcessor*> m_processorSet;
    std::unordered_set<const QBLAudioConnection*> m_connectionSet;
};
