/*
 * Prepares the offline rendering of chosen channels of a layer through one speed or pitch unit.
 * prepareGraph() checks the instructions before it builds anything, notes what the job needs later
 * (channels, rate, length), then hangs the new processor between the generator and the writer of
 * the graph. The generator plays a copy of the arrangement cut down to the chosen channels, so the
 * layer itself stays as it was. The processor is published under m_graphLock as the last step, so
 * processor() gives none until a preparation has succeeded.
 */
#include "project/jobs/ProcessOperation.h"

#include "platform/audiounits/AudioUnitTypes.h"
#include "platform/foundation/IndexSet.h"
#include "platform/scripting/ScriptableObject.h"
#include "project/arrangement/QBLAudioArrangementAudioGenerator.h"
#include "project/arrangement/QBLAudioWriterAudioProcessor.h"
#include "project/core/QBLAudioStream.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Layer.h"
#include "project/jobs/JobGraph.h"
#include "project/processors/APLSpeedAudioProcessors.h"

#include <cmath>

QBL_REGISTER_CLASS(ProcessOperation, AssetJob);

namespace {

const QStringList& processorClasses()
{
    static const QStringList names{QStringLiteral("APLTimePitchAudioProcessor"),
                                   QStringLiteral("APLNewTimePitchAudioProcessor"),
                                   QStringLiteral("APLVarispeedAudioProcessor")};
    return names;
}

// Takes an IndexSet as it is or builds one from a list. One entry that is negative or not a number
// empties the whole result, which prepareGraph() refuses as BadChannels: [0, 2] gives both
// channels, [0, -1] gives none instead of just channel 0.
IndexSet processOperationIndexesOf(const QVariant& value)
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

std::shared_ptr<QBLAudioProcessor> ProcessOperation::processor() const
{
    // Pairs with the lock at the end of prepareGraph(): a caller on another thread gets either
    // null or the fully set up processor.
    std::lock_guard lock(m_graphLock);
    return m_processor;
}

QBLErrorRef ProcessOperation::refusedWithoutError() const
{
    return ProcessOperationError::errorWithCode(NoLayer);
}

QBLErrorRef ProcessOperation::notPrepared() const
{
    return ProcessOperationError::errorWithCode(NotPrepared);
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
    const IndexSet indexes = processOperationIndexesOf(instructions.value(QStringLiteral("channelIndexes")));
    if (indexes.count() == 0 || indexes.lastIndex() >= layer->countOfChannels())
        return QBLFail<ProcessOperationError>(error, BadChannels);
    double rate = 0, pitch = 0, quality = 0, start = 0, end = 0;
    // The lower bound also keeps the divisions by the rate further down away from zero.
    if (!finiteNumber(instructions, QStringLiteral("rate"), &rate) || rate < 0.25 || rate > 4)
        return QBLFail<ProcessOperationError>(error, BadRate);
    // Without a usable pitch, pitch follows speed as on a tape: rate 2 alone also sounds an octave
    // higher. To change only the speed, the instructions must give pitch 1.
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
    // A controller already set on the job wins; the one of the layer's arrangement only fills the
    // gap.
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
    // The length after the speed change: a range of 8 at rate 2 becomes 4. It divides by the float
    // rate, as the writer's range below does, so that both come out alike.
    m_length = (end - start) / float(rate);
    setSampleRate(sampleRate);

    const auto graph = makeGraph(QStringLiteral("ProcessStream.plist"), error);
    if (!graph)
        return false;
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
    // Starts with every channel and takes out the wanted ones, so what is left can be removed from
    // the copy. With 4 channels and {1, 3} wanted, {0, 2} go and the wanted ones move up to 0 and
    // 1.
    IndexSet others(IndexSet::Range{0, arrangement->countOfChannels()});
    for (const qsizetype i : indexes)
        others.removeIndex(i);
    if (others.count() > 0)
        arrangement->removeChannelsAtIndexes(others);
    generator->setArrangement(arrangement);

    auto processor = ClassRegistry::shared().create<QBLAudioProcessor>(className);
    // An error set by init() is kept; when there is none, as after a failed create(),
    // UnknownProcessor is reported.
    if (!processor || !processor->init(error))
        return error && *error ? false : QBLFail<ProcessOperationError>(error, UnknownProcessor);
    auto unit = std::dynamic_pointer_cast<APLAudioUnitAudioProcessor>(processor);
    processor->setValue(float(rate), QStringLiteral("playbackRate"));
    // An octave is 1200 cents: pitch 2 gives 1200, 0.5 gives -1200 and 1 gives 0. Varispeed is
    // left out because its pitch always moves with its speed.
    if (className != QLatin1String("APLVarispeedAudioProcessor"))
        processor->setValue(1200.0f * std::log2(float(pitch)), QStringLiteral("cents"));
    processor->setValue(float(quality), QStringLiteral("quality"));
    if (unit) {
        unit->setLatencyCompensationEnabled(true);
        unit->setUnsignedIntValue(1, kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0);
    }
    // Added and connected through the graph, not directly, so that tearDown() finds the processor
    // and both connections in its record.
    graph->addProcessor(processor);
    graph->connectInput(processor->inputBuses().at(0), input);
    graph->connect(processor->outputBuses().at(0), output);

    // For example, start 4 and end 10 at rate 2 are written from 2 with a length of 3.
    const float r = float(rate);
    // The written range is in output time.
    writer->setRange({start / r, (end - start) / r});
    adoptWriter(writer, sampleRate, uint64_t(m_channels.size()));
    std::lock_guard lock(m_graphLock);
    m_processor = processor;
    return true;
}
