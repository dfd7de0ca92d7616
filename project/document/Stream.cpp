#include "project/document/Stream.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangementAudioGenerator.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioDevice.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"
#include "project/core/QBLRouterAudioProcessor.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/LayerChain.h"
#include "project/document/LayerMixerAudioProcessor.h"
#include "project/document/MasterLayer.h"
#include "project/document/PlaybackLandmarks.h"
#include "project/document/Workspace.h"
#include "project/processors/APLSpeedAudioProcessors.h"
#include "project/processors/QBLFaderAudioProcessor.h"

#include <QFile>
#include <QTimer>

#include <algorithm>
#include <new>

QBL_REGISTER_CLASS(Stream, QBLAudioStream);

namespace {

void alertError(const QBLErrorRef& error)
{
    if (error)
        error->alert();
}

// A stored tie channel: an integer within [0, count).
bool readChannel(const QVariant& value, uint64_t count, uint64_t& channel)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long: {
        const qint64 v = value.toLongLong();
        if (v < 0 || uint64_t(v) >= count)
            return false;
        channel = uint64_t(v);
        return true;
    }
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong: {
        const quint64 v = value.toULongLong();
        if (v >= count)
            return false;
        channel = v;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

QString Stream::outputDeviceRouterKey(uint32_t deviceID)
{
    return QStringLiteral("outputDeviceRouter_%1").arg(deviceID);
}

QVariantMap Stream::sanitizedRouterProperties(const QVariant& stored, uint64_t inputs, uint64_t outputs)
{
    QVariantList ties;
    if (stored.typeId() == QMetaType::QVariantMap) {
        const QVariant list = stored.toMap().value(QStringLiteral("ties"));
        if (list.typeId() == QMetaType::QVariantList || list.typeId() == QMetaType::QStringList) {
            for (const QVariant& entry : list.toList()) {
                if (entry.typeId() != QMetaType::QVariantMap)
                    continue;
                const QVariantMap tie = entry.toMap();
                uint64_t input = 0, output = 0;
                if (!readChannel(tie.value(QStringLiteral("inputChannel")), inputs, input)
                    || !readChannel(tie.value(QStringLiteral("outputChannel")), outputs, output))
                    continue;
                ties.append(QVariantMap{{QStringLiteral("inputChannel"), quint64(input)},
                                        {QStringLiteral("outputChannel"), quint64(output)}});
            }
        }
    }
    return {{QStringLiteral("ties"), ties}};
}

Stream::Stream() = default;

Stream::~Stream()
{
    // The conductor calls back into this object from the render thread, and
    // the head pulls through the layers' chains: both end here.
    QBLAudioStream::stop();
    dropAllKept();
    QBLAudioStream::uninitialize();
    if (m_conductor)
        m_conductor->setDelegate(nullptr);
    m_devicesObserver.reset();
    m_defaultsObservations.reset();
    m_routerObservation.reset();
    removeMIDIReceiver();
    endObservingCurrentWorkspace();
    m_workspaceObservations.clear();
    m_documentObservations.reset();
}

bool Stream::init(PlatformError* error)
{
    QBLErrorRef failure;
    if (initStream(&failure))
        return true;
    if (error && failure)
        *error = PlatformError{failure->domain(), failure->code(), failure->userInfo()};
    return false;
}

bool Stream::initStream(QBLErrorRef* error)
{
    QVariantMap description;
    QFile file(resourcePathForClass(className()));
    if (file.open(QIODevice::ReadOnly))
        description = PropertyList::read(file.readAll()).toMap();
    if (!initWithDescription(description, error))
        return false;
    // Every node the stream relies on must be there, of the class it needs.
    if (!hardware() || !router() || !layerMixer() || !connectionWithIdentifier(QStringLiteral("scrubberInput"))
        || !connectionWithIdentifier(QStringLiteral("routerToOutput"))
        || !processorWithIdentifier(QStringLiteral("tapper")) || !processorWithIdentifier(QStringLiteral("volume"))
        || !processorWithIdentifier(QStringLiteral("varispeed"))
        || !processorWithIdentifier(QStringLiteral("midiVarispeed"))
        || !processorWithIdentifier(QStringLiteral("scrubber")))
        return QBLFail<QBLAudioStreamError>(error, 6, QStringLiteral("Stream"));
    // Their resamplers are made as the device first starts: an opened
    // document that never plays makes none.
    for (const char* identifier : {"varispeed", "midiVarispeed"})
        if (const auto varispeed = std::dynamic_pointer_cast<APLVarispeedAudioProcessor>(
                processorWithIdentifier(QLatin1String(identifier))))
            varispeed->setResamplerOnDemand(true);

    m_conductor = std::dynamic_pointer_cast<QBLConductorAudioProcessor>(processorWithIdentifier(QStringLiteral("conductor")));
    if (!m_conductor)
        return QBLFail<QBLAudioStreamError>(error, 6, QStringLiteral("conductor"));
    m_conductor->setDelegate(this);
    m_stopLandmark = QBLConductorLandmark::landmark<QBLConductorLandmark>();
    m_endContentLandmark = QBLConductorLandmark::landmark<EndContentLandmark>();
    m_selectionStartLandmark = QBLConductorLandmark::landmark<SelectionStartLandmark>();
    m_selectionEndLandmark = QBLConductorLandmark::landmark<SelectionEndLandmark>();
    m_conductor->insertObjectInLandmarksAtIndex(m_stopLandmark, 0);
    m_conductor->insertObjectInLandmarksAtIndex(m_endContentLandmark, 1);
    m_conductor->insertObjectInLandmarksAtIndex(m_selectionStartLandmark, 2);
    m_conductor->insertObjectInLandmarksAtIndex(m_selectionEndLandmark, 3);
    m_loopLandmarks = std::make_unique<PlaybackLoopLandmarks>(m_conductor, m_endContentLandmark);

    observeDefaults();
    if (!updateOutputDevice(error))
        return false;
    std::weak_ptr<QBLAudioStream> weak = weak_from_this();
    m_devicesObserver = ScopedObserver(QStringLiteral("QBLAudioDeviceDevicesChanged"), nullptr,
                                       [weak](const Notification&) {
                                           // Posted on the device layer's listener thread; the
                                           // graph is the main thread's.
                                           dispatchToMainThread([weak] {
                                               if (const auto stream = weak.lock())
                                                   static_cast<Stream&>(*stream).devicesChanged();
                                           });
                                       });
    updateMIDIReceiver();
    return true;
}

// ---- nodes of the description

std::shared_ptr<QBLOSXHardwareAudioProcessor> Stream::hardware() const
{
    return std::dynamic_pointer_cast<QBLOSXHardwareAudioProcessor>(processorWithIdentifier(QStringLiteral("hardware")));
}

std::shared_ptr<QBLRouterAudioProcessor> Stream::router() const
{
    return std::dynamic_pointer_cast<QBLRouterAudioProcessor>(processorWithIdentifier(QStringLiteral("router")));
}

std::shared_ptr<LayerMixerAudioProcessor> Stream::layerMixer() const
{
    return std::dynamic_pointer_cast<LayerMixerAudioProcessor>(processorWithIdentifier(QStringLiteral("layerMixer")));
}

std::shared_ptr<QBLAudioDevice> Stream::outputDevice() const
{
    if (const auto head = hardware(); head && head->device())
        return head->device();
    return QBLAudioDevice::defaultOutputDevice();
}

uint64_t Stream::workspaceChannelCount() const
{
    const auto workspace = m_assembled.lock();
    return LayerChain::outputChannelCount(workspace.get());
}

// ---- the record of what an assembly added

void Stream::addProcessor(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    if (memberOfProcessors(processor.get()))
        return;
    addProcessorsObject(processor);
    m_assembly.processors.push_back(processor);
}

void Stream::addConnection(const std::shared_ptr<QBLAudioConnection>& connection)
{
    if (memberOfConnections(connection.get()))
        return;
    addConnectionsObject(connection);
    m_assembly.connections.push_back(connection);
}

void Stream::wireOutput(const std::shared_ptr<QBLAudioOutputBus>& bus, const std::shared_ptr<QBLAudioConnection>& connection)
{
    // Neither end may keep pointing at a former partner.
    if (const auto former = connection->outputBus(); former && former != bus)
        disconnectOutputBus(former);
    if (bus->connection() && bus->connection() != connection)
        disconnectOutputBus(bus);
    connectOutputBus(bus, connection);
    m_assembly.outputBuses.push_back(bus);
}

bool Stream::hasAssembly() const
{
    return !m_assembly.layers.empty() || !m_assembly.processors.empty() || !m_assembly.connections.empty()
        || !m_assembly.outputBuses.empty() || !m_assembly.inputBuses.empty() || m_assembly.mixerCollection;
}

void Stream::tearDownAssembly()
{
    // Loose chains are in the record: they go with the rest.
    m_looseChains.clear();
    Assembly assembly;
    std::swap(assembly, m_assembly);
    for (auto layer = assembly.layers.rbegin(); layer != assembly.layers.rend(); ++layer)
        LayerChain::disassemble(*this, **layer);
    for (auto bus = assembly.outputBuses.rbegin(); bus != assembly.outputBuses.rend(); ++bus)
        disconnectOutputBus(*bus);
    for (auto bus = assembly.inputBuses.rbegin(); bus != assembly.inputBuses.rend(); ++bus)
        disconnectInputBus(*bus);
    for (auto connection = assembly.connections.rbegin(); connection != assembly.connections.rend(); ++connection)
        removeConnectionsObject(*connection);
    for (auto processor = assembly.processors.rbegin(); processor != assembly.processors.rend(); ++processor)
        removeProcessorsObject(*processor);
    if (const auto mixer = layerMixer()) {
        for (const auto& bus : mixer->inputBuses())
            disconnectInputBus(bus);
        if (assembly.mixerCollection)
            mixer->setLayerCollection(std::shared_ptr<LayerCollection>());
    }
    m_assembled.reset();
}

bool Stream::stopAndUninitialize(QBLErrorRef* error)
{
    return QBLAudioStream::stop(error) && QBLAudioStream::uninitialize(error);
}

// ---- assembly

namespace {

Stream::InitializationDeferral& initializationDeferral()
{
    static Stream::InitializationDeferral defer;
    return defer;
}

}  // namespace

void Stream::setInitializationDeferral(InitializationDeferral defer)
{
    initializationDeferral() = std::move(defer);
}

void Stream::assemble(const std::shared_ptr<Workspace>& workspace)
{
    if (!workspace)
        return;
    m_initializationDeferred = false;
    QBLErrorRef error;
    // Whatever an earlier assembly left (a failed one, or one whose
    // disassembly could not stop the graph) goes first, exactly as recorded.
    if (isInitialized() || hasAssembly()) {
        if (!stopAndUninitialize(&error)) {
            alertError(error);
            return;
        }
        tearDownAssembly();
    }
    m_assembled = workspace;
    const auto mixer = layerMixer();
    if (!mixer->setNumberOfInputBuses(uint64_t(workspace->countOfLayers()), &error)) {
        alertError(error);
        return;
    }
    const auto buses = mixer->inputBuses();
    // The same for every layer of the workspace: worked out once.
    const uint64_t outputChannels = LayerChain::outputChannelCount(workspace.get(), nullptr);
    for (size_t i = 0; i < buses.size(); ++i) {
        const auto layer = workspace->objectInLayersAtIndex(qsizetype(i));
        if (!layer)
            continue;
        if (!assembleLayer(*layer, buses[i], outputChannels, &error)) {
            alertError(error);
            return;
        }
    }
    // The stream moves the mixer's inputs itself as layers come and go.
    mixer->setLayerCollection(LayerCollection::ofWorkspace(workspace, false));
    m_assembly.mixerCollection = true;

    wireMasterEffects(*workspace);
    updateRouterChannels();
    // Nothing plays yet: the initialization may wait.
    if (const auto& defer = initializationDeferral(); defer && !wantsDevice()) {
        m_initializationDeferred = true;
        defer(this, [this] { initializeIfDeferred(); });
        return;
    }
    if (!initialize(&error)
        || (wantsDevice() && !(APLVarispeedAudioProcessor::prepareResamplers(*this, &error) && start(&error))))
        alertError(error);
}

void Stream::wireMasterEffects(const Workspace& workspace)
{
    std::shared_ptr<QBLAudioOutputBus> previous = layerMixer()->outputBuses().at(0);
    if (const auto master = workspace.masterLayer()) {
        for (const auto& effect : master->effects()) {
            const auto processor = effect->processor();
            const auto connection = effect->connection();
            if (!processor || !connection || processor->inputBuses().empty() || processor->outputBuses().empty())
                continue;
            effect->setLatencyCompensationEnabled(true);
            addProcessor(processor);
            addConnection(connection);
            wireOutput(previous, connection);
            previous = processor->outputBuses().at(0);
        }
    }
    wireOutput(previous, connectionWithIdentifier(QStringLiteral("scrubberInput")));
}

void Stream::initializeIfDeferred()
{
    if (!m_initializationDeferred)
        return;
    m_initializationDeferred = false;
    QBLErrorRef error;
    if (!initialize(&error))
        alertError(error);
}

void Stream::startHingeWorkers()
{
    if (!m_hingeWorkersWanted || !isInitialized())
        return;
    for (const auto& layer : m_assembly.layers) {
        const auto hinge = layer->hingeProcessor();
        QBLErrorRef error;
        // One that cannot start plays straight through its hinge.
        if (hinge && !hinge->startWorker(&error)) {
            alertError(error);
            return;
        }
    }
}

void Stream::disassemble(const std::shared_ptr<Workspace>&)
{
    m_initializationDeferred = false;
    QBLErrorRef error;
    if (!stopAndUninitialize(&error)) {
        // The record stays, so the next assembly tears it down first.
        alertError(error);
        return;
    }
    tearDownAssembly();
}

bool Stream::assembleLayer(Layer& layer, QBLErrorRef* error)
{
    std::shared_ptr<QBLAudioInputBus> bus;
    const auto workspace = m_assembled.lock();
    if (workspace) {
        const auto mixer = layerMixer();
        for (qsizetype i = 0; i < workspace->countOfLayers(); ++i)
            if (workspace->objectInLayersAtIndex(i).get() == &layer && size_t(i) < mixer->inputBuses().size())
                bus = mixer->inputBuses()[size_t(i)];
    }
    return assembleLayer(layer, bus, LayerChain::outputChannelCount(workspace.get(), &layer), error);
}

bool Stream::assembleLayer(Layer& layer, const std::shared_ptr<QBLAudioInputBus>& mixerInput, uint64_t outputChannels,
                           QBLErrorRef* error)
{
    if (m_assembly.layerSet.count(&layer))
        return true;
    releaseKeptLayer(layer);
    m_assembly.layerSet.insert(&layer);
    m_assembly.layers.push_back(std::static_pointer_cast<Layer>(layer.shared_from_this()));
    // A layer whose rebuild failed was left suspended. Its worker waits
    // for the first playback (startHingeWorkers).
    if (const auto hinge = layer.hingeProcessor()) {
        hinge->setSuspended(false);
        hinge->setWorkerDeferred(!m_hingeWorkersWanted);
    }
    // What the chain adds is the layer's: disassembling the layer takes it
    // out again, walking the chain's wiring.
    return LayerChain::assemble(*this, layer, mixerInput, outputChannels, error);
}

bool Stream::reassembleLayer(Layer& layer, LayerChange change)
{
    const auto workspace = m_assembled.lock();
    const auto head = hardware();
    const auto hinge = layer.hingeProcessor();
    const auto router = layer.routerProcessor();
    const auto converter = layer.converterProcessor();
    // An initialized hinge: the last whole assembly initialized the graph
    // (the device may be running or not).
    if (!workspace || workspace != m_current.lock() || !head || !layer.arrangementGenerator()
        || !converter || !hinge || !router || !hinge->isInitialized() || !layer.hingeOutputConnection()->inputBus()
        || !m_assembly.layerSet.count(&layer))
        return false;
    // The graph's channel count stays, or every layer's router changes.
    const uint64_t outputChannels = this->router()->numberOfInputChannels();
    if (change == LayerChange::Channels && LayerChain::outputChannelCount(workspace.get(), nullptr) != outputChannels)
        return false;

    // The chain behind the hinge as wired, downstream first (as a stream
    // uninitializes).
    std::vector<QBLAudioProcessor*> chain;
    const auto walkChain = [&] {
        chain.clear();
        for (QBLAudioProcessor* processor = router.get();
             processor && std::find(chain.begin(), chain.end(), processor) == chain.end();) {
            chain.push_back(processor);
            const auto connection = processor->inputConnection();
            const auto bus = connection ? connection->outputBus() : nullptr;
            processor = bus ? dynamic_cast<QBLAudioProcessor*>(bus->source()) : nullptr;
        }
    };
    walkChain();
    // An effect that came from another layer still playing there moves with
    // a whole reassembly.
    for (const auto& effect : layer.effects()) {
        const auto processor = effect->processor();
        if (processor && memberOfProcessors(processor.get())
            && std::find(chain.begin(), chain.end(), processor.get()) == chain.end())
            return false;
    }
    // Effects alone leave the generator and the converter as they are, in
    // the graph and initialized (their formats do not change), and the fader
    // and router after the effects too: only the effects start over. Taking
    // the router down would free and zero its work buffer for nothing.
    const auto fader = layer.faderProcessor();
    const bool keepSource = change == LayerChange::Effects && converter->isInitialized()
                            && layer.arrangementGenerator()->isInitialized();
    const bool keepTail = keepSource && fader && router->isInitialized() && fader->isInitialized();
    const auto front = [&] {
        return keepSource ? std::find(chain.begin(), chain.end(), converter.get()) : chain.end();
    };
    // Downstream of the effects, the chain is router <- fader.
    const auto back = [&] {
        const auto f = keepTail ? std::find(chain.begin(), chain.end(), fader.get()) : chain.end();
        return f == chain.end() ? chain.begin() : f + 1;
    };

    // Once the hinge is suspended nothing pulls the chain behind it: it
    // comes apart and goes back together as in a whole assembly, while the
    // device plays the other layers. This layer is silent meanwhile. The
    // hinge keeps its worker and its format, which the chain takes again.
    hinge->setSuspended(true);
    QBLErrorRef error;
    using Position = std::vector<QBLAudioProcessor*>::iterator;
    const auto takeDown = [&](Position begin, Position end) {
        for (auto p = begin; p != end; ++p) {
            if (!(*p)->isInitialized())
                continue;
            if (!(*p)->uninitialize(&error))
                return false;
            (*p)->setInitialized(false);
        }
        for (auto p = begin; p != end; ++p)
            if (const auto connection = (*p)->inputConnection(); connection && (*p) != converter.get())
                connection->clear();
        return true;
    };
    if (!takeDown(back(), front())) {
        alertError(error);
        return true;
    }
    bool assembled = true;
    if (keepSource) {
        LayerChain::rewireEffects(*this, layer);
    } else {
        LayerChain::disassembleBehindHinge(*this, layer);
        assembled = LayerChain::assemble(*this, layer, nullptr, outputChannels, &error);
    }
    if (assembled) {
        // As a stream initializes: downstream first, each taking its
        // output's format for its input.
        walkChain();
        for (auto p = back(); assembled && p != front(); ++p) {
            assembled = (*p)->initializeForRender(&error);
            (*p)->setInitialized(assembled);
        }
    }
    if (!assembled) {
        // Silent until the next whole assembly; the rest plays on.
        walkChain();
        takeDown(chain.begin(), chain.end());
        alertError(error);
        return true;
    }
    hinge->setSuspended(false);
    return true;
}

// ---- layers joining and leaving in place

bool Stream::canChangeLayersInPlace() const
{
    const auto workspace = m_current.lock();
    const auto mixer = layerMixer();
    return workspace && workspace == m_assembled.lock() && mixer && m_assembly.mixerCollection
        && (mixer->isInitialized() || m_initializationDeferred);
}

bool Stream::addChainInPlace(Layer& layer, std::shared_ptr<QBLAudioInputBus>& bus, uint64_t outputChannels,
                             QBLErrorRef* error, bool* outOfResources)
{
    if (outOfResources)
        *outOfResources = false;
    const auto mixer = layerMixer();
    bus = mixer->newInputBus();
    bool ok = assembleLayer(layer, bus, outputChannels, error);
    // A deferred initialization takes the new chain with the rest.
    if (ok && !m_initializationDeferred) {
        if (const auto output = mixer->outputConnection())
            layer.hingeOutputConnection()->conformToConnection(*output);
        // Memory running out fails this layer's add, not the process.
        try {
            ok = initializeForRender(layer.hingeProcessor().get(), error);
        } catch (const std::bad_alloc&) {
            ok = false;
            if (outOfResources)
                *outOfResources = true;
            if (error)
                *error = QBLAudioStreamError::errorWithCode(
                    11, QBLLocalizedString(QStringLiteral("QBLAudioStream_action_initializing")));
        }
    }
    if (!ok) {
        if (const auto hinge = layer.hingeProcessor(); outOfResources && hinge && hinge->couldNotStart())
            *outOfResources = true;
        takeDownChain(layer);
        bus.reset();
    }
    return ok;
}

void Stream::takeDownChain(Layer& layer)
{
    // Downstream first, as a stream uninitializes: the hinge's worker stops
    // before anything it pulls through lets go of its buffers.
    std::vector<QBLAudioProcessor*> chain;
    if (const auto hinge = layer.hingeProcessor())
        chain.push_back(hinge.get());
    for (QBLAudioProcessor* processor = layer.routerProcessor().get();
         processor && std::find(chain.begin(), chain.end(), processor) == chain.end();) {
        chain.push_back(processor);
        const auto connection = processor->inputConnection();
        const auto bus = connection ? connection->outputBus() : nullptr;
        processor = bus ? dynamic_cast<QBLAudioProcessor*>(bus->source()) : nullptr;
    }
    for (QBLAudioProcessor* processor : chain) {
        if (!processor->isInitialized())
            continue;
        processor->uninitialize();
        processor->setInitialized(false);
    }
    for (QBLAudioProcessor* processor : chain)
        if (const auto connection = processor->inputConnection())
            connection->clear();
    if (const auto connection = layer.hingeOutputConnection())
        connection->clear();
    disassembleLayer(layer);
}

void Stream::dropLooseChains()
{
    m_looseDropScheduled = false;
    std::vector<LooseChain> loose;
    loose.swap(m_looseChains);
    for (const auto& chain : loose)
        takeDownChain(*chain.layer);
}

bool Stream::prepareLayers(const Workspace& workspace, const QList<std::shared_ptr<Layer>>& layers)
{
    if (&workspace != m_current.lock().get() || !canChangeLayersInPlace() || m_initializationDeferred)
        return true;
    // A change of the graph's channel count is a whole reassembly, later.
    uint64_t outputChannels = LayerChain::outputChannelCount(&workspace, nullptr);
    for (const auto& layer : layers)
        outputChannels = std::max(outputChannels, LayerChain::outputChannelCount(&workspace, layer.get()));
    if (outputChannels != router()->numberOfInputChannels())
        return true;
    const size_t before = m_looseChains.size();
    for (const auto& layer : layers) {
        if (m_assembly.layerSet.count(layer.get()))
            continue;
        std::shared_ptr<QBLAudioInputBus> bus;
        QBLErrorRef error;
        bool outOfResources = false;
        if (!addChainInPlace(*layer, bus, outputChannels, &error, &outOfResources)) {
            // What was readied for the others goes too.
            while (m_looseChains.size() > before) {
                takeDownChain(*m_looseChains.back().layer);
                m_looseChains.pop_back();
            }
            // Only a want of memory or threads refuses the layers; a chain
            // that fails otherwise (a unit that will not start) joins as
            // before, and the whole reassembly that follows tells.
            if (!outOfResources)
                return true;
            alertError(error);
            return false;
        }
        m_looseChains.push_back({layer, bus, true});
    }
    if (!m_looseChains.empty() && !m_looseDropScheduled) {
        m_looseDropScheduled = true;
        QTimer::singleShot(0, this, [this] { dropLooseChains(); });
    }
    return true;
}

bool Stream::changeLayersInPlace(const ToManyChange& change)
{
    const auto workspace = m_current.lock();
    const auto mixer = layerMixer();
    // The graph's channel count stays, or every layer's router changes.
    const uint64_t outputChannels = router()->numberOfInputChannels();
    if (!workspace || LayerChain::outputChannelCount(workspace.get(), nullptr) != outputChannels)
        return false;
    if (change.kind == ToManyChange::Kind::Removal) {
        std::vector<std::shared_ptr<Layer>> leaving;
        leaving.swap(m_leavingLayers);
        for (const auto& layer : leaving) {
            endObservingLayer(layer.get());
            const auto bus = layer->hingeOutputConnection()->inputBus();
            if (bus)
                mixer->removeLayerInput(bus.get());
            // Out of every walk now: its worker's thread parks for the next
            // hinge set up (an add) rather than idle until the chain goes.
            if (const auto hinge = layer->hingeProcessor())
                hinge->parkWorker();
            m_looseChains.push_back({layer, bus, false});
        }
        if (!m_looseChains.empty() && !m_looseDropScheduled) {
            m_looseDropScheduled = true;
            QTimer::singleShot(0, this, [this] { dropLooseChains(); });
        }
        return true;
    }
    for (const auto i : change.indexes) {
        const auto layer = workspace->objectInLayersAtIndex(i);
        if (!layer)
            return false;
        std::shared_ptr<QBLAudioInputBus> bus;
        bool fresh = true;
        const auto loose = std::find_if(m_looseChains.begin(), m_looseChains.end(),
                                        [&](const LooseChain& c) { return c.layer == layer; });
        if (loose != m_looseChains.end()) {
            bus = loose->bus;
            fresh = loose->fresh;
            m_looseChains.erase(loose);
        } else {
            QBLErrorRef error;
            if (!addChainInPlace(*layer, bus, outputChannels, &error))
                return false;  // the whole reassembly tells
        }
        if (!bus)
            return false;
        // A chain taken back resumes its worker before a walk can reach it;
        // without a thread its passes go straight through.
        if (!fresh)
            if (const auto hinge = layer->hingeProcessor())
                hinge->resumeWorker();
        // A chain that never played starts where the conductor stands; one
        // that moved goes on from where it was (its worker may still render).
        if (fresh && m_playing && m_conductor && !m_initializationDeferred)
            if (const auto generator = layer->arrangementGenerator())
                generator->prepareForPlaybackFromLocation(m_conductor->location());
        mixer->insertLayerInput(size_t(i), bus, layer);
        beginObservingLayer(layer);
    }
    return true;
}

void Stream::disassembleLayer(Layer& layer)
{
    LayerChain::disassemble(*this, layer);
    if (!m_assembly.layerSet.erase(&layer))
        return;
    auto& layers = m_assembly.layers;
    layers.erase(std::remove_if(layers.begin(), layers.end(), [&](const auto& l) { return l.get() == &layer; }),
                 layers.end());
}

void Stream::updateEnabledForLayer(Layer& layer)
{
    LayerChain::updateEnabled(layer);
}

void Stream::updateLevelForLayer(Layer& layer)
{
    LayerChain::updateLevel(layer);
}

void Stream::updateRoutingForLayer(Layer& layer)
{
    if (const auto router = layer.routerProcessor())
        LayerChain::updateRouting(layer, router->numberOfOutputChannels());
}

// ---- output device and router

bool Stream::updateOutputDevice(QBLErrorRef* error)
{
    const auto head = hardware();
    const QString uid = UserDefaults::standard().stringForKey(QStringLiteral("outputDeviceUID"));
    std::shared_ptr<QBLAudioDevice> device;
    if (!uid.isEmpty()) {
        device = QBLAudioDevice::deviceWithUID(uid);
        if (device && !device->isValid())
            device.reset();
    }
    const auto current = head->device();
    if (device && current && *device == *current)
        return true;
    if (!device && !current && m_routerObservation)
        return true;

    m_routerObservation.reset();
    const bool initialized = isInitialized();
    const bool running = isRunning();
    if (!stopAndUninitialize(error) || !head->setDevice(device, error))
        return false;
    updateRouterChannels();
    observeOutputDeviceRouter();
    if (initialized && !initialize(error))
        return false;
    return !running || (APLVarispeedAudioProcessor::prepareResamplers(*this, error) && start(error));
}

void Stream::updateRouterChannels()
{
    const auto router = this->router();
    const auto device = outputDevice();
    const uint64_t outputs = device ? device->numberOfOutputChannels() : 2;
    router->setNumberOfOutputChannels(outputs);
    router->setNumberOfInputChannels(workspaceChannelCount());
    updateRouter();
}

void Stream::updateRouter()
{
    const auto router = this->router();
    const auto device = outputDevice();
    QVariant stored;
    if (device)
        stored = UserDefaults::standard().value(outputDeviceRouterKey(device->deviceID()));
    router->setRouter(QBLAudioRouter::routerWithProperties(
        sanitizedRouterProperties(stored, router->numberOfInputChannels(), router->numberOfOutputChannels())));
}

// ---- varispeed and volume

void Stream::updateVarispeed()
{
    const auto document = m_document.lock();
    if (const auto varispeed = std::dynamic_pointer_cast<APLVarispeedAudioProcessor>(processorWithIdentifier(QStringLiteral("varispeed"))))
        varispeed->setCents(document ? document->varispeed() : 0.0f);
}

void Stream::updateVolume()
{
    const auto document = m_document.lock();
    if (const auto volume = std::dynamic_pointer_cast<QBLFaderAudioProcessor>(processorWithIdentifier(QStringLiteral("volume"))))
        volume->setScalar(document ? document->volume() : 1.0f);
}
