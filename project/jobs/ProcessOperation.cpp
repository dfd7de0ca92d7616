#include "project/jobs/ProcessOperation.h"

#include "platform/audiounits/AudioUnitTypes.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/MainThread.h"
#include "platform/scripting/ScriptableObject.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementAudioGenerator.h"
#include "project/arrangement/QBLAudioWriterAudioProcessor.h"
#include "project/core/QBLAudioStream.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Layer.h"
#include "project/jobs/AssetSampleFiles.h"
#include "project/jobs/JobGraph.h"
#include "project/processors/APLSpeedAudioProcessors.h"

#include <QScopeGuard>
#include <QUuid>

#include <cmath>

QBL_REGISTER_CLASS(ProcessOperation, AssetJob);

namespace {

bool finiteNumber(const QVariantMap& map, const QString& key, double* value)
{
    const QVariant v = map.value(key);
    bool ok = false;
    if (!v.isValid() || v.typeId() == QMetaType::QString)
        return false;
    *value = v.toDouble(&ok);
    return ok && std::isfinite(*value);
}

const QStringList& processorClasses()
{
    static const QStringList names{QStringLiteral("APLTimePitchAudioProcessor"),
                                   QStringLiteral("APLNewTimePitchAudioProcessor"),
                                   QStringLiteral("APLVarispeedAudioProcessor")};
    return names;
}

IndexSet indexesOf(const QVariant& value)
{
    if (value.canConvert<IndexSet>() && value.typeId() == qMetaTypeId<IndexSet>())
        return value.value<IndexSet>();
    IndexSet indexes;
    for (const QVariant& item : value.toList()) {
        bool ok = false;
        const qlonglong index = item.toLongLong(&ok);
        if (!ok || index < 0)
            return IndexSet();
        indexes.addIndex(qsizetype(index));
    }
    return indexes;
}

}  // namespace

ProcessOperation::~ProcessOperation() = default;

float ProcessOperation::progress() const
{
    std::lock_guard lock(m_graphLock);
    return m_writer ? m_writer->progress() : 0.0f;
}

std::shared_ptr<JobGraph> ProcessOperation::graph() const
{
    std::lock_guard lock(m_graphLock);
    return m_graph;
}

std::shared_ptr<QBLAudioProcessor> ProcessOperation::processor() const
{
    std::lock_guard lock(m_graphLock);
    return m_processor;
}

void ProcessOperation::prepare()
{
    QBLErrorRef failure;
    if (!prepareGraph(&failure) && !failure)
        failure = ProcessOperationError::errorWithCode(NoLayer);
    m_prepareError = failure;
    m_prepared = true;
    if (failure) {
        std::lock_guard lock(m_graphLock);
        m_writer.reset();
        m_graph.reset();
    }
}

bool ProcessOperation::prepareGraph(QBLErrorRef* error)
{
    const QVariantMap instructions = this->instructions();
    const QVariant processorName = instructions.value(QStringLiteral("processor"));
    const QString className = processorName.typeId() == QMetaType::QString ? processorName.toString() : QString();
    // Only the three speed units, whatever else the registry knows.
    if (!processorClasses().contains(className))
        return QBLFail<ProcessOperationError>(error, UnknownProcessor);
    const auto layer = std::dynamic_pointer_cast<Layer>(instructions.value(QStringLiteral("layer")).value<ScriptableObjectPtr>());
    if (!layer || !layer->arrangement())
        return QBLFail<ProcessOperationError>(error, NoLayer);
    const IndexSet indexes = indexesOf(instructions.value(QStringLiteral("channelIndexes")));
    if (indexes.count() == 0 || indexes.lastIndex() >= layer->countOfChannels())
        return QBLFail<ProcessOperationError>(error, BadChannels);
    double rate = 0, pitch = 0, quality = 0, start = 0, end = 0;
    if (!finiteNumber(instructions, QStringLiteral("rate"), &rate) || rate < 0.25 || rate > 4)
        return QBLFail<ProcessOperationError>(error, BadRate);
    if (!finiteNumber(instructions, QStringLiteral("pitch"), &pitch))
        pitch = rate;
    if (pitch < 0.25 || pitch > 4)
        return QBLFail<ProcessOperationError>(error, BadRate);
    finiteNumber(instructions, QStringLiteral("quality"), &quality);
    if (!finiteNumber(instructions, QStringLiteral("start"), &start) ||
        !finiteNumber(instructions, QStringLiteral("end"), &end) || start < 0 || !(start < end))
        return QBLFail<ProcessOperationError>(error, BadRange);
    const double sampleRate = layer->sampleRate();
    if (!std::isfinite(sampleRate) || !(sampleRate > 0))
        return QBLFail<ProcessOperationError>(error, BadRange);
    if (!assetController())
        setAssetController(layer->arrangement()->assetController());
    if (!assetController())
        return QBLFail<ProcessOperationError>(error, NoAssetFolder);

    m_channels.clear();
    for (const qsizetype i : indexes) {
        const auto channel = layer->objectInChannelsAtIndex(i);
        m_channels.append({channel->name(), channel->abbreviation(), channel->outputChannelIndexes()});
    }
    m_rate = sampleRate;
    m_length = (end - start) / float(rate);
    setSampleRate(sampleRate);

    auto graph = std::make_shared<JobGraph>(JobGraph::streamWithResource(QStringLiteral("ProcessStream.plist"), error));
    if (!graph->stream())
        return false;
    {
        std::lock_guard lock(m_graphLock);
        m_graph = graph;
    }
    const auto& stream = *graph->stream();
    auto generator = std::dynamic_pointer_cast<QBLAudioArrangementAudioGenerator>(
        stream.processorWithIdentifier(QStringLiteral("generator")));
    auto writer = std::dynamic_pointer_cast<QBLAudioWriterAudioProcessor>(stream.processorWithIdentifier(QStringLiteral("writer")));
    const auto input = stream.connectionWithIdentifier(QStringLiteral("generatorToProcessor"));
    const auto output = stream.connectionWithIdentifier(QStringLiteral("processorToWriter"));
    if (!generator || !writer || !input || !output)
        return QBLFail<JobGraphError>(error, JobGraph::MissingNode);

    auto arrangement = layer->arrangement()->copy();
    arrangement->setAssetController(layer->arrangement()->assetController());
    IndexSet others(IndexSet::Range{0, arrangement->countOfChannels()});
    for (const qsizetype i : indexes)
        others.removeIndex(i);
    if (others.count() > 0)
        arrangement->removeChannelsAtIndexes(others);
    generator->setArrangement(arrangement);

    auto processor = ClassRegistry::shared().create<QBLAudioProcessor>(className);
    if (!processor || !processor->init(error))
        return error && *error ? false : QBLFail<ProcessOperationError>(error, UnknownProcessor);
    auto unit = std::dynamic_pointer_cast<APLAudioUnitAudioProcessor>(processor);
    processor->setValue(float(rate), QStringLiteral("playbackRate"));
    if (className != QLatin1String("APLVarispeedAudioProcessor"))
        processor->setValue(1200.0f * std::log2(float(pitch)), QStringLiteral("cents"));
    processor->setValue(float(quality), QStringLiteral("quality"));
    if (unit) {
        unit->setLatencyCompensationEnabled(true);
        unit->setUnsignedIntValue(1, kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0);
    }
    graph->addProcessor(processor);
    graph->connectInput(processor->inputBuses().at(0), input);
    graph->connect(processor->outputBuses().at(0), output);

    const float r = float(rate);
    writer->setOperation(weak_from_this());
    writer->setWaveformClasses(AssetSampleFiles::summaryClasses());
    writer->setBaseFilename(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    writer->setSampleRate(sampleRate);
    writer->setNumberOfChannels(uint64_t(m_channels.size()));
    writer->setRenderFrames(256);
    // The written range is in output time.
    writer->setRange({start / r, (end - start) / r});
    std::lock_guard lock(m_graphLock);
    m_writer = writer;
    m_processor = processor;
    return true;
}

void ProcessOperation::main()
{
    // The graph goes to the main thread once the locals that share it are
    // gone, so its last reference never drops here.
    const auto release = qScopeGuard([this] { releaseGraph(); });
    // The model is read only on the main thread: an unprepared job has
    // nothing to render.
    if (!m_prepared)
        return setError(ProcessOperationError::errorWithCode(NotPrepared));
    if (m_prepareError) {
        setError(m_prepareError);
        return;
    }
    std::shared_ptr<JobGraph> graph;
    std::shared_ptr<QBLAudioWriterAudioProcessor> writer;
    {
        std::lock_guard lock(m_graphLock);
        graph = m_graph;
        writer = m_writer;
    }
    if (!graph || !writer)
        return;
    const auto controller = assetController();
    writer->setBaseDirectory(controller->assetDirectory());
    auto& stream = *graph->stream();
    QBLErrorRef failure;
    const bool written = stream.initialize(&failure) && stream.start(&failure);
    stream.stop();
    QStringList keys;
    const double length = writer->range().length;
    if (written && !isCancelled()
        && JobGraph::registerSampleFiles(*controller, writer->resultURLs(), uint64_t(m_channels.size()), m_rate, &keys,
                                         &failure)) {
        QVariantList channels;
        for (qsizetype c = 0; c < m_channels.size(); ++c)
            channels.append(AssetSampleFiles::channelProperties(keys[c], length, m_channels[c][0].toString(),
                                                                m_channels[c][1].toString(), m_channels[c][2].toList()));
        setArrangement({{QStringLiteral("channels"), channels}});
        setError(nullptr);
    } else {
        if (written && isCancelled())
            JobGraph::deleteSampleFiles(writer->resultURLs());
        setError(isCancelled() ? nullptr : failure);
    }
    stream.uninitialize();
}

void ProcessOperation::releaseGraph()
{
    std::shared_ptr<JobGraph> graph;
    std::shared_ptr<QBLAudioProcessor> processor;
    {
        std::lock_guard lock(m_graphLock);
        m_writer.reset();
        graph = std::move(m_graph);
    }
    if (graph)
        dispatchToMainThread([graph = std::move(graph)]() mutable { graph.reset(); });
}
