// A layer's script jobs: process, analyze and flatten.

#include "project/document/Layer.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/ScriptCommand.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/JobScripts.h"
#include "project/document/JobStarting.h"
#include "project/document/ModelValues.h"
#include "project/document/Workspace.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

// The key under which a waiting command travels inside an instruction map. Analysis hands it on
// when present; flattening strips it from the arguments.
const QString kLayerJobsScriptCommand = QStringLiteral("scriptCommand");

// Gives nullopt for a value that finite() turns down, so callers can treat an unusable number like
// one that was not given and fall back to their default.
std::optional<double> finiteArgument(const QVariantMap& arguments, const char* key)
{
    double value = 0;
    if (!ModelValues::finite(arguments.value(QString::fromLatin1(key)), &value))
        return std::nullopt;
    return value;
}

const QString notInDocument = QStringLiteral("The layer is not in a document.");

}  // namespace

// An empty set is a valid answer: it comes back when the argument is missing or names no channel,
// and the callers take it to mean the whole layer. `refusal` is written only when nullopt is
// returned, and must not be null.
std::optional<IndexSet> Layer::channelIndexesForArgument(const QVariant& channels, QString* refusal) const
{
    IndexSet indexes;
    // A single value is wrapped in a list of one, so one channel and several take the same path.
    // An absent argument becomes one invalid item, which the cast below skips.
    const QVariantList items = channels.typeId() == QMetaType::QVariantList ? channels.toList() : QVariantList{channels};
    for (const QVariant& item : items) {
        const auto channel = std::dynamic_pointer_cast<Channel>(item.value<ScriptableObjectPtr>());
        if (!channel)
            continue;
        // By identity: another layer's channel may hold equal edits.
        qsizetype index = countOfChannels() - 1;
        // The search runs down from the last index and ends at -1 when no channel is the same
        // object.
        while (index >= 0 && objectInChannelsAtIndex(index).get() != channel.get())
            --index;
        if (index < 0) {
            // The owner may already be gone, in which case the message shows an empty layer name.
            const auto owner = channel->layer();
            *refusal = QStringLiteral("The channel \u201c%1\u201d of layer \u201c%2\u201d is not a member of the layer \u201c%3\u201d")
                           .arg(channel->name(), owner ? owner->name() : QString(), name());
            return std::nullopt;
        }
        indexes.addIndex(index);
    }
    return indexes;
}

// ---- process

std::optional<QVariantMap> Layer::processInstructions(const QVariantMap& arguments, int* errorNumber, QString* errorText) const
{
    // On failure the refusal text is already in `errorText`; only the number is added here.
    auto indexes = channelIndexesForArgument(arguments.value(QStringLiteral("channels")), errorText);
    if (!indexes) {
        *errorNumber = 1201;
        return std::nullopt;
    }
    // No channels named means all of them. A layer without channels keeps the empty set.
    if (indexes->isEmpty() && countOfChannels() > 0)
        indexes->addIndexesInRange({0, countOfChannels()});
    // The default processor stands unless the argument is a string equal to one of the two names
    // below; an unknown name or a value of another type is not refused.
    QString processor = QStringLiteral("APLTimePitchAudioProcessor");
    const QString given = arguments.value(QStringLiteral("processor")).typeId() == QMetaType::QString
                              ? arguments.value(QStringLiteral("processor")).toString()
                              : QString();
    if (given == QLatin1String("Apple Speed & Pitch Processor 2"))
        processor = QStringLiteral("APLNewTimePitchAudioProcessor");
    else if (given == QLatin1String("Apple Speed Processor"))
        processor = QStringLiteral("APLVarispeedAudioProcessor");
    const auto rate = finiteArgument(arguments, "rate");
    const auto pitch = finiteArgument(arguments, "pitch");
    // A missing factor counts as 0 here, so rate 2 without a pitch is refused (2 against 0), while
    // leaving out both passes and each becomes 1 below. The comparison uses the values as given,
    // before they are clamped: 5 and 6 are refused although both would end up as 4.
    if (processor == QLatin1String("APLVarispeedAudioProcessor") && rate.value_or(0) != pitch.value_or(0)) {
        *errorNumber = 1204;
        *errorText = QStringLiteral("The processor \u201cApple Speed Processor\u201d cannot have a speed factor and pitch "
                                    "factor that are unequal.");
        return std::nullopt;
    }
    const double rangeEnd = location() + length();
    // The defaults cover the whole layer. For a layer from 2 to 10 seconds, a start of 12 becomes
    // 10 and leaves an empty range, and a start of -1 becomes 0, ahead of the layer's content.
    double start = location(), end = rangeEnd;
    if (const auto v = finiteArgument(arguments, "start"))
        start = std::clamp(*v, 0.0, end);
    if (const auto v = finiteArgument(arguments, "end"))
        end = std::clamp(*v, 0.0, rangeEnd);
    // Number 0 with no text marks an empty range, which the command handler tells apart from a
    // refusal. It also catches an end given before the start, such as 5 to 3.
    if (!(end > start)) {
        *errorNumber = 0;
        return std::nullopt;
    }
    // An absent factor means 1, unchanged. Given ones are held to their limits: a rate of 8
    // becomes 4 and one of 0.1 becomes 0.25.
    const auto factor = [](std::optional<double> v, double low, double high) {
        return v ? std::clamp(float(*v), float(low), float(high)) : 1.0f;
    };
    QVariantMap instructions{{QStringLiteral("layer"), JobStarting::objectValue(*this)},
                             {QStringLiteral("start"), start},
                             {QStringLiteral("end"), end},
                             {QStringLiteral("channelIndexes"), QVariant::fromValue(*indexes)},
                             {QStringLiteral("rate"), factor(rate, 0.25, 4.0)},
                             {QStringLiteral("pitch"), factor(pitch, 0.25, 4.0)},
                             {QStringLiteral("quality"), factor(finiteArgument(arguments, "quality"), 0.0, 1.0)},
                             {QStringLiteral("processor"), processor}};
    return instructions;
}

void Layer::handleProcessScriptCommand(ScriptCommand& command)
{
    int number = 0;
    QString text;
    auto instructions = processInstructions(command.evaluatedArguments(), &number, &text);
    if (!instructions) {
        // An empty range: nothing to do, and nothing to wait for.
        if (number != 0)
            JobStarting::refuse(command, number, text);
        return;
    }
    // Checked before the call below, which reads the asset controller through the arrangement; a
    // layer need not have one.
    if (!m_arrangement)
        return JobStarting::refuse(command, 1201, QStringLiteral("The layer has no audio to process."));
    JobStarting::startAssetJob(command, JobStarting::document(workspace().get()), AssetJob::ProcessClassName, *instructions,
                               m_arrangement->assetController(),
                               cocoaFormat(QBLLocalizedString(QStringLiteral("Asset_processName")), name()));
}

// ---- analysis

std::optional<QVariantMap> Layer::analyzeInstructions(const QVariantMap& given) const
{
    const double rangeEnd = location() + length();
    double start = location(), end = rangeEnd;
    if (const auto v = finiteArgument(given, "start"))
        start = std::clamp(*v, 0.0, end);
    if (const auto v = finiteArgument(given, "end"))
        end = std::clamp(*v, 0.0, rangeEnd);
    if (!(end > start))
        return std::nullopt;
    IndexSet channels;
    // A value that cannot become an index set is ignored, and then, as with an empty set, every
    // channel is analyzed.
    if (const QVariant v = given.value(QStringLiteral("channelIndexes")); v.canConvert<IndexSet>())
        channels = v.value<IndexSet>();
    if (channels.isEmpty() && countOfChannels() > 0)
        channels.addIndexesInRange({0, countOfChannels()});
    // The user default is read first, so that it is in place before the caller's own flag is read
    // into the same variable.
    bool analog = UserDefaults::standard().boolForKey(QStringLiteral("analyzeWithAnalogSimulation"));
    ModelValues::flag(given.value(QStringLiteral("analogSimulation")), &analog);
    // The sensitivity is passed on without a range check; 0.5 stands in for a missing or unusable
    // one.
    const auto sensitivity = finiteArgument(given, "beatDetectionSensitivity");
    QVariantMap instructions{{QStringLiteral("source"), JobStarting::objectValue(*this)},
                             {QStringLiteral("start"), start},
                             {QStringLiteral("end"), end},
                             {QStringLiteral("channelIndexes"), QVariant::fromValue(channels)},
                             {QStringLiteral("analogSimulation"), analog},
                             {QStringLiteral("beatDetectionSensitivity"), sensitivity ? float(*sensitivity) : 0.5f}};
    // The command goes along so that the job can end it. The key is left out altogether when there
    // is no command to wait for.
    if (given.contains(kLayerJobsScriptCommand))
        instructions.insert(kLayerJobsScriptCommand, given.value(kLayerJobsScriptCommand));
    return instructions;
}

namespace {

// Used by both ways of starting an analysis, so they agree on name, description and sample rate.
WorkspaceRecord::JobRequest analysisRequest(const Layer& layer, const QVariantMap& instructions)
{
    return JobStarting::analysisRequest(
        layer, instructions, layer.name(),
        cocoaFormat(QBLLocalizedString(QStringLiteral("Analysis_description_layer")), layer.name()), layer.sampleRate());
}

}  // namespace

void Layer::analyzeWithInstructions(const QVariantMap& given)
{
    const auto instructions = analyzeInstructions(given);
    // An empty range is passed on as nullopt instead of returning early, because startAnalysis()
    // also gets the waiting command, which has to be ended even when nothing starts.
    JobStarting::startAnalysis(workspace(), JobStarting::commandIn(given),
                               instructions ? std::optional(analysisRequest(*this, *instructions)) : std::nullopt,
                               notInDocument);
}

void Layer::handleAnalyzeScriptCommand(ScriptCommand& command)
{
    // Channels are resolved first, so a channel of another layer is refused before any range is
    // looked at.
    const QVariantMap arguments = command.evaluatedArguments();
    QString refusal;
    const auto channels = channelIndexesForArgument(arguments.value(QStringLiteral("channels")), &refusal);
    if (!channels)
        return JobStarting::refuse(command, 1201, refusal);
    QVariantMap given;
    // Only these arguments are copied. The "channels" argument holds objects, which
    // analyzeInstructions() does not read; it goes in below as indexes under another key.
    for (const char* key : {"start", "end", "analogSimulation", "beatDetectionSensitivity"})
        if (arguments.contains(QString::fromLatin1(key)))
            given.insert(QString::fromLatin1(key), arguments.value(QString::fromLatin1(key)));
    if (!channels->isEmpty())
        given.insert(QStringLiteral("channelIndexes"), QVariant::fromValue(*channels));
    // shared_from_this() requires that the command is already owned by a shared pointer.
    given.insert(kLayerJobsScriptCommand, AssetJob::scriptCommandValue(command.shared_from_this()));
    // With an empty range nothing is started, so the command is not left waiting.
    if (const auto instructions = analyzeInstructions(given))
        JobStarting::startAnalysis(command, workspace(), analysisRequest(*this, *instructions), notInDocument);
}

// ---- flatten

std::optional<QVariantMap> Layer::flattenInstructions(const QVariantMap& arguments, QString* refusal) const
{
    QVariantMap instructions = arguments;
    instructions.remove(kLayerJobsScriptCommand);
    for (const char* key : {"maximumTailLength", "minimumTailLevel"})
        if (instructions.contains(QString::fromLatin1(key)) && !finiteArgument(instructions, key))
            instructions.remove(QString::fromLatin1(key));
    if (bool b = false; instructions.contains(QStringLiteral("retainTail")) &&
                        !ModelValues::flag(instructions.value(QStringLiteral("retainTail")), &b))
        instructions.remove(QStringLiteral("retainTail"));
    if (instructions.contains(QStringLiteral("destination"))) {
        const auto destination =
            std::dynamic_pointer_cast<Layer>(instructions.value(QStringLiteral("destination")).value<ScriptableObjectPtr>());
        if (!destination) {
            // A destination that is not a layer is dropped, not refused.
            instructions.remove(QStringLiteral("destination"));
        } else if (destination->countOfChannels() != 0 && destination->countOfChannels() != countOfChannels()) {
            *refusal = QStringLiteral("The destination has an illegal number of channels.");
            return std::nullopt;
        }
    }
    // Written after the arguments were taken over, so a source, start or end given by the script
    // is replaced: flattening covers the layer's full range.
    instructions.insert(QStringLiteral("source"), JobStarting::objectValue(*this));
    instructions.insert(QStringLiteral("start"), location());
    instructions.insert(QStringLiteral("end"), location() + length());
    if (!instructions.contains(QStringLiteral("retainTail")))
        instructions.insert(QStringLiteral("retainTail"), false);
    if (!instructions.contains(QStringLiteral("maximumTailLength")))
        instructions.insert(QStringLiteral("maximumTailLength"), 10.0);
    if (!instructions.contains(QStringLiteral("minimumTailLevel")))
        instructions.insert(QStringLiteral("minimumTailLevel"), -80);
    return instructions;
}

void Layer::handleFlattenScriptCommand(ScriptCommand& command)
{
    QString refusal;
    auto instructions = flattenInstructions(command.evaluatedArguments(), &refusal);
    if (!instructions)
        return JobStarting::refuse(command, 1201, refusal);
    // Unlike processing, no asset controller is handed over, so the arrangement is not needed
    // here.
    JobStarting::startAssetJob(command, JobStarting::document(workspace().get()), AssetJob::FlattenClassName,
                               *instructions, nullptr,
                               cocoaFormat(QBLLocalizedString(QStringLiteral("Asset_flattenName")), name()));
}

void Layer::flatten()
{
    const auto w = workspace();
    const auto owner = w ? w->document() : nullptr;
    // Both indexes fall back to -1 when the layer has no workspace or the workspace no document;
    // the script could not address the layer then, so nothing runs.
    const qsizetype workspaceIndex = owner ? owner->indexOfObjectInWorkspaces(w.get()) : -1;
    const qsizetype layerIndex = w ? w->indexOfObjectInLayers(this) : -1;
    if (workspaceIndex < 0 || layerIndex < 0)
        return;
    // The script counts from 1: the first workspace's third layer, indexes 0 and 2, is addressed
    // as 1 and 3.
    JobScripts::run(JobScripts::flattenLayer(workspaceIndex + 1, layerIndex + 1));
}
