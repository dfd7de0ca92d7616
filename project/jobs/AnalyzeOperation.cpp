/*
 * Measures a workspace, layer or effect by running copies of its layers through a private audio
 * stream that ends in an analyzer and a loudness meter. setInstructions does the work that needs
 * the live model: build resolves the source, copies and wires the layers, picks the output to
 * measure and sets up both instruments. main later runs the stream and shapes the results from
 * what build prepared. m_lock guards the error and the results, which are read from other threads,
 * and the finished observer sends the graph to the main thread for tearDown. setInstructions must
 * therefore come before the job runs.
 */
#include "project/jobs/AnalyzeOperation.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/PropertyList.h"
#include "platform/scripting/ScriptCommand.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioChannelManager.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLErrorText.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLTimeLine.h"
#include "project/document/AssetJob.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/LayerChain.h"
#include "project/document/LayerMixerAudioProcessor.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/meters/AnalyzerAudioProcessor.h"
#include "project/meters/LUMeterAudioProcessor.h"
#include "project/processors/QBLConverterAudioProcessor.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace {

// Gives an empty map both when the resource cannot be opened and when its top level is not a
// dictionary, so the caller cannot tell the two apart.
QVariantMap resourceDescription(const QString& name)
{
    QFile file(QStringLiteral(":/resources/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return PropertyList::read(file.readAll()).toMap();
}

// QVariant would turn the string "3" into a number as well, so strings are ruled out by type even
// when the conversion succeeds.
bool isNumber(const QVariant& value)
{
    bool ok = false;
    value.toDouble(&ok);
    return ok && value.typeId() != QMetaType::QString;
}

// Ascending, without repeats; anything that is not an index is skipped.
QList<qsizetype> indexesOf(const QVariant& value)
{
    // The list 3, 1, 3, -2, "4" gives 1, 3: the negative number and the string are dropped, then
    // sorting puts equal values side by side, which std::unique needs to find them. An IndexSet is
    // copied in its own iteration order, without the sort.
    QList<qsizetype> indexes;
    if (value.canConvert<IndexSet>() && value.typeId() == qMetaTypeId<IndexSet>()) {
        for (const auto index : value.value<IndexSet>())
            indexes.append(index);
        return indexes;
    }
    for (const QVariant& item : value.toList())
        if (isNumber(item) && item.toLongLong() >= 0)
            indexes.append(qsizetype(item.toLongLong()));
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

// The loudness role an abbreviation plays: left, right, centre, left and
// right surround; none for the rest (LFE, back and height channels).
int roleOfAbbreviation(const QString& abbreviation)
{
    // The position found here is cast straight to LUMeterAudioProcessor::Role in build, so the
    // order must match that enum. Case is ignored: "Ls" and "LS" both give 3.
    static const char* const roles[] = {"L", "R", "C", "LS", "RS"};
    for (int r = 0; r < 5; ++r)
        if (abbreviation.compare(QLatin1String(roles[r]), Qt::CaseInsensitive) == 0)
            return r;
    return -1;
}

}  // namespace

// Holds what one run needs and tearDown takes apart again. It moves between threads as a whole
// inside a unique_ptr, so it has one owner at a time. layers holds copies in the order of the
// workspace's layers. Members are destroyed in reverse order, so the stream pointer is let go
// last.
struct AnalyzeOperation::Graph {
    std::shared_ptr<QBLAudioStream> stream;
    std::shared_ptr<LayerMixerAudioProcessor> mixer;
    std::shared_ptr<QBLAudioArrangementAssetController> controller;
    QList<std::shared_ptr<Layer>> layers;
    std::shared_ptr<Layer> master;
    bool masterAssembled = false;
};

AnalyzeOperation::AnalyzeOperation() = default;

// Covers a job dropped without ever finishing, such as one that was not queued; its graph is then
// torn down on the thread that lets the job go.
AnalyzeOperation::~AnalyzeOperation()
{
    // Normally gone already: the finished observer hands it to the main thread.
    if (m_graph)
        tearDown(std::move(m_graph));
}

QVariantMap AnalyzeOperation::instructions() const
{
    return m_instructions;
}

// Null when the instructions hold no command, which is how adoptFinishedJob recognises a job that
// no script is waiting for.
std::shared_ptr<ScriptCommand> AnalyzeOperation::scriptCommand() const
{
    return m_instructions.value(QStringLiteral("scriptCommand")).value<std::shared_ptr<ScriptCommand>>();
}

// The first error stays and a later call changes nothing. The lock is needed because main calls
// this on the job's thread while error() may be read from another.
void AnalyzeOperation::fail(int code)
{
    std::lock_guard lock(m_lock);
    if (!m_error)
        m_error = AnalyzeOperationError::errorWithCode(code,
                                                       QBLLocalizedString(QStringLiteral("AnalyzeOperation_action_analyzing")));
}

void AnalyzeOperation::setInstructions(const QVariantMap& instructions)
{
    m_instructions = instructions;
    QBLErrorRef failure;
    // A failed build can leave a half-wired graph in m_graph; the observer below disposes of it
    // like a complete one. main sees the stored error and returns without starting the stream.
    if (!build(instructions, &failure)) {
        std::lock_guard lock(m_lock);
        m_error = failure;
    }
    // However the job ends (cancelled before it started included), the graph
    // and the copies go on the main thread, where the model lives.
    addFinishedObserver([this] {
        // Moving the graph out leaves m_graph null, so the destructor cannot tear it down a second
        // time. A closure that holds a unique_ptr cannot be copied, hence the shared_ptr around
        // it. The posted closure does not capture this, and tearDown is static, so it may run
        // after the job is gone.
        std::unique_ptr<Graph> graph = std::move(m_graph);
        if (!graph)
            return;
        auto shared = std::make_shared<std::unique_ptr<Graph>>(std::move(graph));
        dispatchToMainThread([shared] { tearDown(std::move(*shared)); });
    });
}

// Source, channels and rate are settled before the graph is made, so a fault in those leaves
// nothing to tear down. Later faults return with the graph partly filled.
bool AnalyzeOperation::build(const QVariantMap& instructions, QBLErrorRef* error)
{
    const auto fault = [&](int code) {
        return QBLFail<AnalyzeOperationError>(error, code,
                                              QBLLocalizedString(QStringLiteral("AnalyzeOperation_action_analyzing")));
    };
    const auto source = instructions.value(QStringLiteral("source")).value<ScriptableObjectPtr>();
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Layer> sourceLayer;  // a layer that is not the master
    qsizetype effectIndex = -1;
    bool effectOnMaster = false;
    // sourceLayer stays null for the workspace, the master layer and an effect on it; from here
    // on, null means that the mixed output is measured. An effect must still sit in a layer:
    // otherwise effectIndex is -1, the workspace is cleared and the job fails with NoSource.
    if (auto effect = std::dynamic_pointer_cast<Effect>(source)) {
        const auto layer = effect->layer();
        workspace = layer ? layer->workspace() : nullptr;
        effectIndex = layer ? layer->indexOfObjectInEffects(effect.get()) : -1;
        effectOnMaster = layer && std::dynamic_pointer_cast<MasterLayer>(layer);
        if (!effectOnMaster)
            sourceLayer = layer;
        if (effectIndex < 0)
            workspace.reset();
    } else if (auto layer = std::dynamic_pointer_cast<Layer>(source)) {
        workspace = layer->workspace();
        if (!std::dynamic_pointer_cast<MasterLayer>(layer))
            sourceLayer = layer;
    } else {
        workspace = std::dynamic_pointer_cast<Workspace>(source);
    }
    if (!workspace)
        return fault(NoSource);

    // Rate, channels, titles and loudness roles, from the live model.
    QStringList abbreviations;
    // abbreviations is used to find the loudness roles, m_abbreviations is what gets reported. For
    // a layer the two are the same. For the mix the report says 1, 2 and so on, while the roles
    // come from the channel set for that number of channels, if there is one.
    if (sourceLayer) {
        m_sampleRate = sourceLayer->sampleRate();
        m_numberOfChannels = uint64_t(sourceLayer->countOfChannels());
        for (qsizetype c = 0; c < sourceLayer->countOfChannels(); ++c) {
            const auto channel = sourceLayer->objectInChannelsAtIndex(c);
            m_titles.append(channel ? channel->name() : QString());
            abbreviations.append(channel ? channel->abbreviation() : QString());
        }
    } else {
        m_sampleRate = workspace->masterLayer() ? workspace->masterLayer()->sampleRate() : 0;
        m_numberOfChannels = LayerChain::outputChannelCount(workspace.get());
        for (uint64_t c = 0; c < m_numberOfChannels; ++c) {
            m_titles.append(cocoaFormat(QBLLocalizedString(QStringLiteral("AnalyzeOperation_masterLayerChannel")),
                                        qint64(c + 1)));
            m_abbreviations.append(QString::number(c + 1));
        }
        if (const auto set = QBLAudioChannelManager::manager().setForNumberOfChannels(m_numberOfChannels))
            for (const auto& description : set->descriptions())
                abbreviations.append(description.abbreviation());
    }
    if (sourceLayer)
        m_abbreviations = abbreviations;
    m_channelIndexes.clear();
    // No key means all channels, whereas a key with an empty list means none. With two measured
    // channels, the indexes 0, 1 and 5 leave 0 and 1.
    const QVariant given = instructions.value(QStringLiteral("channelIndexes"));
    for (const qsizetype index : given.isValid() ? indexesOf(given) : QList<qsizetype>())
        if (uint64_t(index) < m_numberOfChannels)  // past the measured channels: nothing to report
            m_channelIndexes.append(index);
    if (!given.isValid())
        for (uint64_t c = 0; c < m_numberOfChannels; ++c)
            m_channelIndexes.append(qsizetype(c));
    // Written as !(rate > 0) so that NaN fails too. The check must come before the doubling below,
    // which would never end for a rate of 0.
    if (!(m_sampleRate > 0) || !std::isfinite(m_sampleRate))
        return fault(NoSampleRate);

    m_analysisRate = m_sampleRate;
    // Doubles until the rate is at least 128000: 44100 becomes 88200 and then 176400, and 48000
    // ends at 192000. The ratio between the two rates is thus a power of two.
    if (instructions.value(QStringLiteral("analogSimulation")).toBool())
        while (m_analysisRate < 128000)
            m_analysisRate *= 2;

    m_graph = std::make_unique<Graph>();
    Graph& graph = *m_graph;
    graph.stream = QBLAudioStream::withDescription(resourceDescription(QStringLiteral("AnalyzeStream.plist")), error);
    if (!graph.stream)
        return fault(BrokenDescription);
    const QBLAudioStream& stream = *graph.stream;
    // The parts are found by identifier and cast to the expected class, so a renamed identifier or
    // a different class in the stream description shows up as null in the check below, before
    // anything uses it.
    graph.mixer = std::dynamic_pointer_cast<LayerMixerAudioProcessor>(stream.processorWithIdentifier(QStringLiteral("layerMixer")));
    m_analyzer = std::dynamic_pointer_cast<AnalyzerAudioProcessor>(stream.processorWithIdentifier(QStringLiteral("analyzer")));
    m_meter = std::dynamic_pointer_cast<LUMeterAudioProcessor>(stream.processorWithIdentifier(QStringLiteral("LUMeter")));
    const auto srcProcessor = stream.processorWithIdentifier(QStringLiteral("src"));
    auto* src = dynamic_cast<QBLConverterAudioProcessor*>(srcProcessor.get());
    const auto srcInput = stream.connectionWithIdentifier(QStringLiteral("srcInput"));
    if (!graph.mixer || !m_analyzer || !m_meter || !src || !srcInput || graph.mixer->outputBuses().empty())
        return fault(BrokenDescription);

    // The copies, reading their audio through the document's controller.
    if (const auto document = workspace->document())
        graph.controller = document->assetController();
    // Copies are appended one for one, so a layer's index in the workspace is also that of its
    // copy. The choice of the tap further down depends on this.
    for (qsizetype i = 0; i < workspace->countOfLayers(); ++i) {
        const auto copy = workspace->objectInLayersAtIndex(i)->copy();
        if (copy->arrangement())
            copy->arrangement()->setAssetController(graph.controller);
        graph.layers.append(copy);
    }
    if (const auto master = workspace->masterLayer())
        graph.master = master->copy();

    // The mixer gets one input bus per layer before inputBuses is read, so that bus i exists for
    // layer i. The master copy has no bus of its own, as its effects come after the mixer.
    QBLAudioStream& mutableStream = *graph.stream;
    if (!graph.mixer->setNumberOfInputBuses(uint64_t(graph.layers.size()), error))
        return fault(AssemblyRefused);
    const auto buses = graph.mixer->inputBuses();
    for (qsizetype i = 0; i < graph.layers.size(); ++i)
        if (!LayerChain::assemble(mutableStream, *graph.layers[i], buses[size_t(i)], m_numberOfChannels, error)) {
            return fault(AssemblyRefused);
        }
    graph.mixer->setLayerCollection(LayerCollection::ofLayers(graph.layers));

    // tap is the output reached so far: first the mixer's, then that of each usable master effect.
    // An effect without a processor, connection or buses is passed over, and the next one connects
    // to the tap before it. masterEffectTap remembers the output of the effect asked for; if that
    // one was passed over, it stays null and the job fails with AssemblyRefused.
    std::shared_ptr<QBLAudioOutputBus> tap = graph.mixer->outputBuses().at(0);
    std::shared_ptr<QBLAudioOutputBus> masterEffectTap;
    if (graph.master) {
        const auto effects = graph.master->effects();
        for (qsizetype e = 0; e < effects.size(); ++e) {
            const auto processor = effects[e]->processor();
            const auto connection = effects[e]->connection();
            if (!processor || !connection || processor->inputBuses().empty() || processor->outputBuses().empty())
                continue;
            effects[e]->setLatencyCompensationEnabled(true);
            mutableStream.addProcessorsObject(processor);
            mutableStream.addConnectionsObject(connection);
            mutableStream.connectOutputBus(tap, connection);
            tap = processor->outputBuses().at(0);
            if (effectOnMaster && e == effectIndex)
                masterEffectTap = tap;
        }
        graph.masterAssembled = true;
    }
    if (effectOnMaster) {
        tap = masterEffectTap;
    } else if (sourceLayer) {
        const auto copy = graph.layers.value(workspace->indexOfObjectInLayers(sourceLayer.get()));
        if (!copy)
            return fault(NoSource);
        tap = copy->converterProcessor() ? copy->converterProcessor()->outputBuses().at(0) : nullptr;
        const auto effects = copy->effects();
        // A layer is measured behind its last effect, an effect behind itself: with three effects
        // last is 2 for the layer and 1 for its second effect. Without effects last is -1 and the
        // converter's output remains the tap.
        const qsizetype last = effectIndex >= 0 ? effectIndex : effects.size() - 1;
        if (last >= 0 && last < effects.size() && effects[last]->processor())
            tap = effects[last]->processor()->outputBuses().at(0);
    }
    if (!tap) {
        return fault(AssemblyRefused);
    }
    mutableStream.connectOutputBus(tap, srcInput);

    if (!src->setInSampleRate(m_sampleRate, error)) {
        return fault(AssemblyRefused);
    }
    // Seconds become frames of the analysis rate, not of the source's: 0.5 at 176400 is frame
    // 88200. An end before the start is raised to the start, which gives an empty range, and a
    // missing key counts as 0.
    const double start = instructions.value(QStringLiteral("start")).toDouble();
    const double end = instructions.value(QStringLiteral("end")).toDouble();
    m_analyzer->setSampleRate(m_analysisRate);
    m_analyzer->setNumberOfChannels(m_numberOfChannels);
    const int64_t startFrame = QBLTimeLine::saturated<int64_t>(std::round(start * m_analysisRate));
    m_analyzer->setStartFrame(startFrame);
    m_analyzer->setEndFrame(std::max(QBLTimeLine::saturated<int64_t>(std::round(end * m_analysisRate)), startFrame));
    const QVariant sensitivity = instructions.value(QStringLiteral("beatDetectionSensitivity"));
    m_analyzer->setBeatDetectionSensitivity(isNumber(sensitivity) ? sensitivity.toFloat() : 0.0f);
    // The converter drops its own latency, so locations need no correction.
    m_analyzer->setLatency(0);
    // weak_from_this is empty unless a shared_ptr already owns the job, so setInstructions must
    // not be called from a constructor. A strong pointer would close a cycle, as the job holds the
    // analyzer.
    m_analyzer->setOperation(weak_from_this());

    m_meter->setEnabled(true);
    m_meter->setMeasurementType(QStringLiteral("integrated"));
    // Clearing to -1 first leaves a role without a channel unassigned. For channels L, R, C, LFE,
    // LS, RS the roles get 0, 1, 2, 4 and 5, and LFE has none. If two channels share an
    // abbreviation, the later one takes the role.
    for (int r = 0; r < 5; ++r)
        m_meter->setChannelIndex(LUMeterAudioProcessor::Role(r), -1);
    for (qsizetype c = 0; c < abbreviations.size() && uint64_t(c) < m_numberOfChannels; ++c)
        if (const int role = roleOfAbbreviation(abbreviations[c]); role >= 0)
            m_meter->setChannelIndex(LUMeterAudioProcessor::Role(role), c);
    return true;
}

// Stops the stream before touching the wiring, then takes the layers out last to first, the
// reverse of how build put them in. The mixer's buses are disconnected after that, and its layer
// collection is dropped before the graph itself goes.
void AnalyzeOperation::tearDown(std::unique_ptr<Graph> graph)
{
    if (!graph || !graph->stream)
        return;
    QBLAudioStream& stream = *graph->stream;
    stream.stop();
    stream.uninitialize();
    for (auto layer = graph->layers.rbegin(); layer != graph->layers.rend(); ++layer)
        LayerChain::disassemble(stream, **layer);
    if (graph->mixer) {
        for (const auto& bus : graph->mixer->inputBuses())
            stream.disconnectInputBus(bus);
        graph->mixer->setLayerCollection(std::shared_ptr<LayerCollection>());
    }
    graph.reset();
}

void AnalyzeOperation::main()
{
    if (error() || !m_graph)
        return;
    QBLAudioStream& stream = *m_graph->stream;
    QBLErrorRef failure;
    // The results are read right after start returns, so start must have run the whole range by
    // then. A cancelled run gets no error here, because adoptFinishedJob recognises it by
    // isCancelled and answers the script differently.
    const bool ran = stream.initialize(&failure) && stream.start(&failure);
    if (!ran) {
        if (!isCancelled())
            fail(StartFailed);
        stream.stop();
        stream.uninitialize();
        return;
    }

    QVariantMap results = m_analyzer->results();
    const QVariantList measured = results.value(QStringLiteral("channels")).toList();
    QVariantList channels;
    // Titles are looked up by the measured index, not by the place in the report: if 1 is the sole
    // index, the one reported channel gets m_titles[1]. An index for which the analyzer has no
    // entry is left out.
    for (const qsizetype index : std::as_const(m_channelIndexes)) {
        if (index >= measured.size())
            continue;
        QVariantMap channel = measured[index].toMap();
        channel.insert(QStringLiteral("title"), m_titles.value(index));
        channel.insert(QStringLiteral("abbreviation"), m_abbreviations.value(index));
        channels.append(channel);
    }
    results.insert(QStringLiteral("channels"), channels);
    // The difference is kept for exactly two requested channels. With the key gone,
    // Analysis::setProperties leaves the record's value as it was, which is 0 in a fresh record.
    if (m_channelIndexes.size() != 2)
        results.remove(QStringLiteral("difference"));
    // The level is in LU, relative to the -23 LUFS reference of EBU R 128, so lufs is the same
    // figure shifted: 0 gives -23 and 5 gives -18.
    const float level = m_meter->level();
    results.insert(QStringLiteral("lu"), level);
    results.insert(QStringLiteral("lufs"), level - 23.0f);
    stream.stop();
    stream.uninitialize();
    // Relaxed order is enough because the flag guards no other data; the results are handed over
    // under m_lock.
    m_reachedEnd.store(true, std::memory_order_relaxed);
    std::lock_guard lock(m_lock);
    m_results = results;
}

// Reaches 1 through the flag once main has run to its end. Before that, and after a failure, it
// shows the analyzer's own figure, or 0 if build stopped before finding an analyzer.
float AnalyzeOperation::progress() const
{
    if (m_reachedEnd.load(std::memory_order_relaxed))
        return 1.0f;
    return m_analyzer ? m_analyzer->progress() : 0.0f;
}

// Empty until main has run to its end, which is how adoptFinishedJob tells success from failure.
// The copy is made under the lock, so the caller can go on using it without one.
std::optional<QVariantMap> AnalyzeOperation::results() const
{
    std::lock_guard lock(m_lock);
    return m_results;
}

QBLErrorRef AnalyzeOperation::error() const
{
    std::lock_guard lock(m_lock);
    return qblErrorWithAction(m_error, QBLLocalizedString(QStringLiteral("AnalyzeOperation_action_analysing")));
}
