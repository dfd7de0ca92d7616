/*
 * Builds a job's processing graph inside a stream it is given: each layer passes through its
 * converter and effects into the layer mixer, and the mixer's output through the master effects.
 * snapshot() comes first and copies the workspace's layers; assemble() then wires those copies up
 * and returns the last output bus, and tapOfLayer() finds buses in between. What gets added or
 * connected on the way is noted in member lists, from which tearDown(), also run by the
 * destructor, takes it apart again. The static helpers choose converters, load stream descriptions
 * and handle sample files.
 */
#include "project/jobs/JobGraph.h"

#include "platform/audiounits/AudioUnitTypes.h"
#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "project/jobs/AssetSampleFiles.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Arrangement.h"
#include "project/document/DocumentModel.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/LayerChain.h"
#include "project/document/LayerMixerAudioProcessor.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/processors/APLAudioUnitAudioProcessor.h"
#include "project/processors/APLConverterAudioProcessor.h"
#include "project/processors/TNZConverterAudioProcessor.h"
#include "project/core/QBLExtension.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Picks the switch by the processor's concrete class. Other classes, and a null pointer, match
// neither cast and are left alone.
void renderOffline(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    if (auto unit = std::dynamic_pointer_cast<APLAudioUnitAudioProcessor>(processor))
        unit->setUnsignedIntValue(1, kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0);
    else if (auto converter = std::dynamic_pointer_cast<TNZConverterAudioProcessor>(processor))
        converter->setOfflineRender(true);
}

// Covers the layer's effects only; assemble() switches the converter separately, whatever the
// options say.
void renderOffline(const Layer& layer)
{
    for (const auto& effect : layer.effects())
        renderOffline(effect->processor());
}

// Collects a sentence for each effect that is switched on but unavailable. Disabled layers and
// disabled effects are passed over, as the user has already taken them out. The master sentence
// has no layer name, hence the two texts.
void noteLeftOut(const Layer& layer, bool master, QStringList& notes)
{
    if (!layer.isEnabled())
        return;
    for (const auto& effect : layer.effects()) {
        const QString reason = effect->unavailableReason();
        if (reason.isEmpty() || !effect->isEnabled())
            continue;
        const QString name = effect->knownName();
        notes.append(master ? cocoaFormat(QBLLocalizedString(QStringLiteral("JobGraph_leftOutMasterEffect")), name,
                                          reason)
                            : cocoaFormat(QBLLocalizedString(QStringLiteral("JobGraph_leftOutEffect")), name,
                                          layer.name(), reason));
    }
}

}  // namespace

// The stream may be null: mixer() then finds nothing, assemble() fails with MissingNode and
// tearDown() returns at once.
JobGraph::JobGraph(std::shared_ptr<QBLAudioStream> stream) : m_stream(std::move(stream)) {}

JobGraph::~JobGraph()
{
    tearDown();
}

// Turns the job's instructions into a factory for converters. A name with neither known prefix
// gives an empty function, and assemble() then keeps the converter each layer already has.
JobGraph::ConverterMaker JobGraph::converterMaker(const QVariantMap& instructions)
{
    const QString name = instructions.value(QStringLiteral("converter")).toString();
    const bool apple = name.startsWith(QLatin1String("Apple"));
    if (!apple && !name.startsWith(QLatin1String("Tellvane")))
        return {};
    bool hasQuality = false;
    const float quality = instructions.value(QStringLiteral("srcQuality")).toFloat(&hasQuality);
    // toFloat() also accepts text such as "0.5", so the type is tested as well: only a value not
    // stored as a string counts as a quality.
    hasQuality = hasQuality && instructions.value(QStringLiteral("srcQuality")).typeId() != QMetaType::QString;
    const QVariant filterType = instructions.value(QStringLiteral("filterType"));
    // Captures by value, so the factory can outlive the instructions. Each call makes a new
    // converter, as assemble() needs one per layer.
    return [=](QBLErrorRef* error) -> std::shared_ptr<QBLAudioProcessor> {
        // The filter type has no effect in this branch; it is applied only to the other kind of
        // converter.
        if (apple) {
            auto converter = QBLAudioProcessor::create<APLConverterAudioProcessor>(error);
            if (!converter)
                return nullptr;
            // The unit's complexity codes: Linear, Normal, Mastering.
            if (name.endsWith(QLatin1String("Standard")))
                converter->setComplexity(QBLExtension::fourCharCode(QStringLiteral("norm")));
            else if (name.endsWith(QLatin1String("Low Quality")))
                converter->setComplexity(QBLExtension::fourCharCode(QStringLiteral("line")));
            else if (name.endsWith(QLatin1String("High Quality")))
                converter->setComplexity(QBLExtension::fourCharCode(QStringLiteral("bats")));
            if (hasQuality)
                converter->setQuality(quality);
            converter->setLatencyCompensationEnabled(true);
            return converter;
        }
        auto converter = QBLAudioProcessor::create<TNZConverterAudioProcessor>(error);
        if (!converter)
            return nullptr;
        converter->setOfflineRender(true); // made only for the jobs
        if (filterType.isValid())
            converter->setFilterType(filterType.toString());
        if (hasQuality)
            converter->setQuality(quality);
        converter->setLatencyCompensationEnabled(true);
        return converter;
    };
}

// A channel number set on the workspace wins; otherwise the widest layer decides. Layers of 1, 2
// and 6 channels give 6, and no layers give 0.
uint64_t JobGraph::channelCount(const Workspace& workspace)
{
    if (workspace.numberOfChannels() > 0)
        return workspace.numberOfChannels();
    uint64_t most = 0;
    // Clamped at 0 while still signed: a negative count cast to uint64_t would become huge and win
    // the maximum.
    for (const auto& layer : workspace.layers())
        most = std::max(most, uint64_t(std::max<qsizetype>(layer->countOfChannels(), 0)));
    return most;
}

std::shared_ptr<QBLAudioStream> JobGraph::streamWithResource(const QString& name, QBLErrorRef* error)
{
    // Qt resources are read through QFile.
    QFile file(QStringLiteral(":/resources/") + name);
    QVariantMap description;
    // A resource that cannot be opened leaves the description empty, and withDescription() decides
    // what becomes of that.
    if (file.open(QIODevice::ReadOnly))
        description = PropertyList::read(file.readAll()).toMap();
    return QBLAudioStream::withDescription(description, error);
}

// All or nothing: either each of the count files has its key in order in keys, or keys ends up
// empty, the assets added so far are deleted and all the given sample files are removed, including
// those not yet reached.
bool JobGraph::registerSampleFiles(QBLAudioArrangementAssetController& controller, const QMap<QString, QUrl>& files,
                                   uint64_t count, double rate, QStringList* keys, QBLErrorRef* error)
{
    keys->clear();
    for (uint64_t c = 0; c < count; ++c) {
        // The map is keyed by channel number with at least two digits, "00", "01" and so on. A
        // missing entry gives an empty URL.
        const QUrl url = files.value(QString::asprintf("%02llu", static_cast<unsigned long long>(c)));
        QString key;
        QBLErrorRef failure;
        // An empty key counts as a failure even when the call succeeds. No error may have been set
        // in that case, so one is supplied below.
        if (!controller.addAssetAtURL(url, rate, 32, true, 1, &key, &failure) || key.isEmpty()) {
            if (!keys->isEmpty())
                controller.deleteAssets(*keys);
            keys->clear();
            deleteSampleFiles(files);
            return QBLFail(error, failure ? failure : AssetSampleFilesError::errorWithCode(4));
        }
        keys->append(key);
    }
    return true;
}

void JobGraph::deleteSampleFiles(const QMap<QString, QUrl>& files)
{
    for (const QUrl& file : files) {
        // The sample file and its summaries "<name>.<class>".
        const QFileInfo info(file.toLocalFile());
        // The pattern wants a further dot after the full file name, so it matches the summaries
        // but not the sample file, which is removed separately.
        for (const QString& name : info.dir().entryList({info.fileName() + QStringLiteral(".*")}, QDir::Files))
            FileManager::removeItem(info.dir().filePath(name));
        FileManager::removeItem(info.filePath());
    }
}

// Replaces any earlier snapshot with fresh copies. The master layer is checked before anything is
// cleared, so a failure leaves the earlier one intact.
bool JobGraph::snapshot(const Workspace& workspace, QBLErrorRef* error)
{
    const auto document = workspace.document();
    const auto controller = document ? document->assetController() : nullptr;
    if (!workspace.masterLayer())
        return QBLFail<JobGraphError>(error, NoWorkspace);
    m_layers.clear();
    for (const auto& layer : workspace.layers()) {
        auto copy = layer->copy();
        // The copied arrangement is given the document's asset controller explicitly; without a
        // document that is null.
        if (copy->arrangement())
            copy->arrangement()->setAssetController(controller);
        m_layers.append(copy);
    }
    m_masterLayer = workspace.masterLayer()->copy();
    m_leftOut.clear();
    for (const auto& layer : m_layers)
        noteLeftOut(*layer, false, m_leftOut);
    noteLeftOut(*m_masterLayer, true, m_leftOut);
    return true;
}

// Looked up anew on each call. The result is null without a stream, without a node of that
// identifier, or if the node is of another class.
std::shared_ptr<LayerMixerAudioProcessor> JobGraph::mixer() const
{
    return m_stream ? std::dynamic_pointer_cast<LayerMixerAudioProcessor>(
                          m_stream->processorWithIdentifier(QStringLiteral("layerMixer")))
                    : nullptr;
}

// Wires the snapshot into the stream and returns the bus that carries the finished mix. A failure
// returns null with the graph half built; what was added is already recorded by then, so
// tearDown() can still remove it.
std::shared_ptr<QBLAudioOutputBus> JobGraph::assemble(uint64_t channels, const Options& options, QBLErrorRef* error)
{
    const auto mixer = this->mixer();
    if (!mixer) {
        QBLFail<JobGraphError>(error, MissingNode);
        return nullptr;
    }
    // The mixer needs one input bus per layer before the chains are built, since layer i feeds bus
    // i.
    if (!mixer->setNumberOfInputBuses(uint64_t(m_layers.size()), error))
        return nullptr;
    mixer->setLayerCollection(LayerCollection::ofLayers(m_layers));
    // Tells tearDown() that the mixer's collection was set here and has to be cleared.
    m_mixerCollection = true;
    const auto buses = mixer->inputBuses();
    for (size_t i = 0; i < buses.size() && i < size_t(m_layers.size()); ++i) {
        const auto& layer = m_layers[qsizetype(i)];
        if (options.converter) {
            auto converter = options.converter(error);
            if (!converter)
                return nullptr;
            if (!layer->setConverterProcessor(converter)) {
                QBLFail<JobGraphError>(error, MissingNode);
                return nullptr;
            }
        }
        // A job's graph never plays: the converter may convert long runs ahead
        // of the blocks, which gives the same samples faster.
        renderOffline(layer->converterProcessor());
        // Recorded before the chain is built, so a chain that fails halfway is disassembled too.
        m_assembledLayers.push_back(layer);
        // LayerChain adds nodes to the stream itself, so the sizes before the call show which are
        // new: with 3 processors before and 5 after, the last two are recorded. This relies on new
        // nodes being appended at the end, and it happens before the result is tested so that a
        // failure loses none.
        const size_t processorsBefore = m_stream->processors().size();
        const size_t connectionsBefore = m_stream->connections().size();
        const bool assembled = LayerChain::assemble(*m_stream, *layer, buses[i], channels, error);
        m_processors.insert(m_processors.end(), m_stream->processors().begin() + qsizetype(processorsBefore),
                            m_stream->processors().end());
        m_connections.insert(m_connections.end(), m_stream->connections().begin() + qsizetype(connectionsBefore),
                             m_stream->connections().end());
        if (!assembled)
            return nullptr;
        if (options.offlineLayerEffects)
            renderOffline(*layer);
    }
    // Holds the end of the chain built so far; each usable master effect is attached to it and
    // then takes its place.
    std::shared_ptr<QBLAudioOutputBus> previous = mixer->outputBuses().at(0);
    if (m_masterLayer) {
        for (const auto& effect : m_masterLayer->effects()) {
            const auto processor = effect->processor();
            const auto connection = effect->connection();
            // An effect that cannot be wired is bridged, because previous stays as it is: if B of
            // A, B and C has no processor, A feeds C.
            if (!processor || !connection || processor->inputBuses().empty() || processor->outputBuses().empty())
                continue;
            effect->setLatencyCompensationEnabled(true);
            addProcessor(processor);
            // Only a connection that was not yet in the stream is recorded, so teardown removes no
            // more than was added here.
            if (!m_stream->memberOfConnections(connection.get())) {
                m_stream->addConnectionsObject(connection);
                m_connections.push_back(connection);
            }
            connect(previous, connection);
            previous = processor->outputBuses().at(0);
        }
        if (options.offlineMasterEffects)
            renderOffline(*m_masterLayer);
    }
    return previous;
}

// Finds the bus to listen to at one point of the graph. A null layer means the master copy, a
// negative index the converter's output ahead of all effects, and any other index that effect's
// output. Pass a layer from the snapshot, as the workspace's own layers are not the ones
// assemble() wired up. Null comes back if there is no such effect, processor or bus.
std::shared_ptr<QBLAudioOutputBus> JobGraph::tapOfLayer(const Layer* layer, qsizetype effectIndex) const
{
    const Layer* copy = layer ? layer : m_masterLayer.get();
    if (!copy)
        return nullptr;
    if (effectIndex < 0) {
        const auto converter = copy->converterProcessor();
        return converter && !converter->outputBuses().empty() ? converter->outputBuses().at(0) : nullptr;
    }
    const auto effects = copy->effects();
    if (effectIndex >= effects.size())
        return nullptr;
    const auto processor = effects[effectIndex]->processor();
    return processor && !processor->outputBuses().empty() ? processor->outputBuses().at(0) : nullptr;
}

void JobGraph::connect(const std::shared_ptr<QBLAudioOutputBus>& bus,
                       const std::shared_ptr<QBLAudioConnection>& connection)
{
    if (!bus || !connection)
        return;
    // Neither end may keep pointing at a former partner.
    if (const auto former = connection->outputBus(); former && former != bus)
        m_stream->disconnectOutputBus(former);
    // An existing link to this same connection is kept; only a link to a different one is cut
    // first.
    if (bus->connection() && bus->connection() != connection)
        m_stream->disconnectOutputBus(bus);
    m_stream->connectOutputBus(bus, connection);
    m_outputBuses.push_back(bus);
}

// Does for a connection's input end what connect() does for its output end, and records the bus in
// a list of its own.
void JobGraph::connectInput(const std::shared_ptr<QBLAudioInputBus>& bus,
                            const std::shared_ptr<QBLAudioConnection>& connection)
{
    if (!bus || !connection)
        return;
    if (const auto former = connection->inputBus(); former && former != bus)
        m_stream->disconnectInputBus(former);
    if (bus->connection() && bus->connection() != connection)
        m_stream->disconnectInputBus(bus);
    m_stream->connectInputBus(bus, connection);
    m_inputBuses.push_back(bus);
}

// A processor already in the stream is neither added nor recorded, so tearDown() leaves nodes that
// came with the stream in place.
void JobGraph::addProcessor(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    if (!processor || m_stream->memberOfProcessors(processor.get()))
        return;
    m_stream->addProcessorsObject(processor);
    m_processors.push_back(processor);
}

// Undoes the recorded steps from the outside in: layer chains, bus links, connections, then
// processors, each list backwards. Links are cut first so that nothing is removed while a recorded
// bus is still attached to it.
void JobGraph::tearDown()
{
    if (!m_stream)
        return;
    for (auto layer = m_assembledLayers.rbegin(); layer != m_assembledLayers.rend(); ++layer)
        LayerChain::disassemble(*m_stream, **layer);
    for (auto bus = m_outputBuses.rbegin(); bus != m_outputBuses.rend(); ++bus)
        m_stream->disconnectOutputBus(*bus);
    for (auto bus = m_inputBuses.rbegin(); bus != m_inputBuses.rend(); ++bus)
        m_stream->disconnectInputBus(*bus);
    for (auto connection = m_connections.rbegin(); connection != m_connections.rend(); ++connection)
        m_stream->removeConnectionsObject(*connection);
    for (auto processor = m_processors.rbegin(); processor != m_processors.rend(); ++processor)
        m_stream->removeProcessorsObject(*processor);
    // A mixer that came with the stream stays there, so it is unplugged from its inputs and
    // releases the layer copies.
    if (const auto mixer = this->mixer()) {
        for (const auto& bus : mixer->inputBuses())
            m_stream->disconnectInputBus(bus);
        if (m_mixerCollection)
            mixer->setLayerCollection(std::shared_ptr<LayerCollection>());
    }
    // With the lists empty, another call, such as the destructor's after an explicit one, has no
    // recorded steps to repeat.
    m_assembledLayers.clear();
    m_outputBuses.clear();
    m_inputBuses.clear();
    m_connections.clear();
    m_processors.clear();
    m_mixerCollection = false;
}
