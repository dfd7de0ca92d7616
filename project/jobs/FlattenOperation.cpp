/*
 * Turns a flatten request into a ready render graph, or an error saying why it can't be done.
 * prepareGraph works out which workspace and which point of its signal path are wanted, checks
 * range, rate, width and asset folder, then copies the layers into a new graph and connects the
 * chosen point to that graph's writer. It is called by the base class's prepare(); what it leaves
 * in m_channels, m_rate and m_length is read later by the base's main() to describe the finished
 * files. The two small overrides supply the errors the base uses when a refusal brings none or
 * when the job runs unprepared.
 */
#include "project/jobs/FlattenOperation.h"

#include "platform/scripting/ScriptableObject.h"
#include "project/arrangement/QBLAudioWriterAudioProcessor.h"
#include "project/core/QBLAudioChannelManager.h"
#include "project/core/QBLAudioChannelSet.h"
#include "project/core/QBLAudioStream.h"
#include "project/document/Channel.h"
#include "project/document/DocumentModel.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/files/QBLAudioFileContent.h"
#include "project/jobs/JobGraph.h"

#include <cmath>

QBL_REGISTER_CLASS(FlattenOperation, AssetJob);

QBLErrorRef FlattenOperation::refusedWithoutError() const
{
    return FlattenOperationError::errorWithCode(UnknownSource);
}

QBLErrorRef FlattenOperation::notPrepared() const
{
    return FlattenOperationError::errorWithCode(NotPrepared);
}

// Cheap checks come first and the graph is built last, so a refused request costs no stream. A
// refusal may leave members half filled; prepare() then keeps the error and main() stops on it
// before reading them.
bool FlattenOperation::prepareGraph(QBLErrorRef* error)
{
    const QVariantMap instructions = this->instructions();
    const auto source = instructions.value(QStringLiteral("source")).value<ScriptableObjectPtr>();
    // The source: what is tapped, in which workspace.
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Layer> sourceLayer;  // none for the master layer
    // -1 means that no single effect was asked for. Both the choice of labels and the choice of
    // tap below depend on it.
    qsizetype effectIndex = -1;
    QList<std::shared_ptr<Label>> labels;
    bool tapOnMaster = false;
    // The order of the casts matters: MasterLayer is tried before Layer, so an object that passes
    // as both takes the master branch and leaves sourceLayer empty.
    if (auto effect = std::dynamic_pointer_cast<Effect>(source)) {
        const auto layer = effect->layer();
        // An effect without a layer, or one its layer does not list, gives -1 and is refused, as
        // there would be no place to tap.
        effectIndex = layer ? layer->indexOfObjectInEffects(effect.get()) : -1;
        if (!layer || effectIndex < 0)
            return QBLFail<FlattenOperationError>(error, UnknownSource);
        workspace = layer->workspace();
        labels = layer->labels();
        if (std::dynamic_pointer_cast<MasterLayer>(layer))
            tapOnMaster = true;
        else
            sourceLayer = layer;
    } else if (auto master = std::dynamic_pointer_cast<MasterLayer>(source)) {
        workspace = master->workspace();
        tapOnMaster = true;
    } else if (auto layer = std::dynamic_pointer_cast<Layer>(source)) {
        workspace = layer->workspace();
        labels = layer->labels();
        sourceLayer = layer;
    } else if (auto whole = std::dynamic_pointer_cast<Workspace>(source)) {
        workspace = whole;
        tapOnMaster = true;
    }
    if (!workspace)
        return QBLFail<FlattenOperationError>(error, UnknownSource);
    // A whole mix carries the labels of every layer, then those of the master layer. With an
    // effect of the master layer as source, the labels taken from that layer above stay as they
    // are.
    if (tapOnMaster && effectIndex < 0) {
        labels.clear();
        for (const auto& layer : workspace->layers())
            labels.append(layer->labels());
        labels.append(workspace->masterLayer()->labels());
    }
    qsizetype layerIndex = -1;
    // The index is found in the model but used further down on the graph's copies, so it relies on
    // the snapshot keeping the order of the workspace's layers.
    if (sourceLayer) {
        layerIndex = workspace->indexOfObjectInLayers(sourceLayer.get());
        if (layerIndex < 0)
            return QBLFail<FlattenOperationError>(error, UnknownSource);
    }

    // Both ends must be finite numbers with 0 <= start < end. An empty range is refused too: start
    // 2 and end 2 fail, start 0 and end 0.5 pass.
    double start = 0, end = 0;
    if (!finiteNumber(instructions, QStringLiteral("start"), &start) ||
        !finiteNumber(instructions, QStringLiteral("end"), &end) || start < 0 || !(start < end))
        return QBLFail<FlattenOperationError>(error, BadRange);

    // Rate and width of the result.
    double rate = 0;
    uint64_t channels = 0;
    // The loops below append, so without this a second prepare would double the channel list.
    m_channels.clear();
    // Where the mix or the master layer is tapped, a missing, non-finite or non-positive
    // "sampleRate" falls back to the master layer's rate. A single layer is rendered at its own
    // rate and the instruction is not read.
    if (tapOnMaster) {
        if (!finiteNumber(instructions, QStringLiteral("sampleRate"), &rate) || !(rate > 0))
            rate = workspace->masterLayer()->sampleRate();
        channels = JobGraph::channelCount(*workspace);
        const auto set = QBLAudioChannelManager::manager().setForNumberOfChannels(channels);
        // There may be no channel set for this width, or one with fewer descriptions than
        // channels; names and abbreviations then stay empty.
        for (uint64_t c = 0; c < channels; ++c) {
            QString name, abbreviation;
            if (set && qsizetype(c) < set->countOfDescriptions()) {
                name = set->objectInDescriptionsAtIndex(qsizetype(c)).name();
                abbreviation = set->objectInDescriptionsAtIndex(qsizetype(c)).abbreviation();
            }
            // A single channel is sent to outputs 0 and 1, so mono is heard on both sides. Wider
            // results map one to one: three channels give {0}, {1} and {2}.
            m_channels.append({name, abbreviation, channels == 1 ? QVariantList{0, 1} : QVariantList{qulonglong(c)}});
        }
    } else {
        rate = sourceLayer->sampleRate();
        // A negative count is raised to 0 before the cast. As an unsigned number it would be huge
        // and the loop would run before the width check below could refuse it.
        channels = uint64_t(std::max<qsizetype>(sourceLayer->countOfChannels(), 0));
        for (uint64_t c = 0; c < channels; ++c) {
            const auto channel = sourceLayer->objectInChannelsAtIndex(qsizetype(c));
            m_channels.append({channel->name(), channel->abbreviation(), channel->outputChannelIndexes()});
        }
    }
    if (!std::isfinite(rate) || !(rate > 0))
        return QBLFail<FlattenOperationError>(error, NoSampleRate);
    if (channels < 1 || channels > QBLAudioFileContent::maximumChannels)
        return QBLFail<FlattenOperationError>(error, BadChannelCount);
    // A controller set by the caller is kept; the workspace's document is asked only when there is
    // none.
    if (!assetController()) {
        const auto document = workspace->document();
        setAssetController(document ? document->assetController() : nullptr);
    }
    if (!assetController())
        return QBLFail<FlattenOperationError>(error, NoAssetFolder);

    QList<QVariantMap> shifted;
    // Positions become relative to the start of the new file: with start 10, a label at 12 moves
    // to 2. None is dropped, so one at 4 ends up at -6. The change is made in a copy of the
    // properties, not in the model's label.
    for (const auto& label : labels) {
        QVariantMap properties = label->properties();
        properties.insert(QStringLiteral("location"), label->location() - start);
        shifted.append(properties);
    }
    setLabels(shifted);
    setSampleRate(rate);
    m_rate = rate;
    m_length = end - start;

    // makeGraph also stores the graph in the job. If a step below fails, prepare() lets go of it
    // again.
    const auto graph = makeGraph(QStringLiteral("FlattenStream.plist"), error);
    if (!graph)
        return false;
    // These two identifiers must exist in the stream resource; renaming either one there makes
    // every flatten fail with MissingNode.
    auto writer = std::dynamic_pointer_cast<QBLAudioWriterAudioProcessor>(
        graph->stream()->processorWithIdentifier(QStringLiteral("writer")));
    const auto writerInput = graph->stream()->connectionWithIdentifier(QStringLiteral("writerInput"));
    if (!writer || !writerInput)
        return QBLFail<JobGraphError>(error, JobGraph::MissingNode);
    // The snapshot has to come before the lookup in graph->layers(), which holds the copies it
    // makes.
    if (!graph->snapshot(*workspace, error))
        return false;
    JobGraph::Options options;
    options.offlineMasterEffects = true;
    const auto mixEnd = graph->assemble(channels, options, error);
    if (!mixEnd)
        return false;
    std::shared_ptr<QBLAudioOutputBus> tap;
    // A layer without a chosen effect is tapped after its last one: three effects give index 2,
    // and a layer with none passes -1.
    if (sourceLayer) {
        const auto& copy = graph->layers().at(layerIndex);
        tap = graph->tapOfLayer(copy.get(), effectIndex >= 0 ? effectIndex : copy->effects().size() - 1);
    } else if (effectIndex >= 0) {
        // A null layer stands for the master layer in this call.
        tap = graph->tapOfLayer(nullptr, effectIndex);
    } else {
        tap = mixEnd;
    }
    if (!tap)
        return QBLFail<JobGraphError>(error, JobGraph::MissingNode);
    graph->connect(tap, writerInput);

    // Missing instructions read as false and 0, so without them no tail is asked for.
    writer->setRetainTail(instructions.value(QStringLiteral("retainTail")).toBool());
    writer->setMaximumTailLength(instructions.value(QStringLiteral("maximumTailLength")).toDouble());
    // Decibels to a linear factor: -60 gives 10^-3 = 0.001, and a missing value counts as 0 dB, a
    // factor of 1.
    writer->setMinimumTailLevel(std::pow(10.0f, instructions.value(QStringLiteral("minimumTailLevel")).toFloat() / 20.0f));
    // The second number is a length, not an end: start 10 and end 15 give {10, 5}.
    writer->setRange({start, end - start});
    // Adoption comes last, when nothing can fail any more. The base's main() renders nothing
    // without an adopted writer.
    adoptWriter(writer, rate, channels);
    return true;
}
