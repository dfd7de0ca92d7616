// An effect's script jobs: analyze and flatten, both at the effect's output.

#include "project/document/Effect.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/ScriptCommand.h"
#include "project/core/QBLAudioAutomation.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/JobScripts.h"
#include "project/document/JobStarting.h"
#include "project/document/MasterLayer.h"
#include "project/document/ModelValues.h"
#include "project/document/Workspace.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>

namespace {

const QString kEffectJobsScriptCommand = QStringLiteral("scriptCommand");
const QString effectJobsNotInDocument = QStringLiteral("The effect is not in a document.");

// The analysis instructions, or none for an empty range.
std::optional<QVariantMap> analyzeInstructions(const Effect& effect, const Layer& layer, const QVariantMap& given)
{
    // Both bounds default to the layer's own extent, and each given one replaces only its own
    // default. Clamping is to 0 and the layer's end, not to the layer's start, so a range may
    // begin before the layer. For a layer at 10 with length 5, a given start of 3 stays 3 and a
    // given end of 40 becomes 15.
    const double layerEnd = layer.location() + layer.length();
    double start = layer.location(), end = layerEnd;
    if (double v = 0; ModelValues::finite(given.value(QStringLiteral("start")), &v))
        start = std::clamp(v, 0.0, layerEnd);
    if (double v = 0; ModelValues::finite(given.value(QStringLiteral("end")), &v))
        end = std::clamp(v, 0.0, layerEnd);
    // Catches reversed and equal bounds, including a range wholly past the layer: with the layer
    // ending at 15, 20 to 30 clamps to 15 and 15 and gives none.
    if (!(end > start))
        return std::nullopt;
    // The stored preference is read first, so it holds unless the instructions carry a flag of
    // their own.
    bool analog = UserDefaults::standard().boolForKey(QStringLiteral("analyzeWithAnalogSimulation"));
    ModelValues::flag(given.value(QStringLiteral("analogSimulation")), &analog);
    QVariantMap instructions{{QStringLiteral("source"), JobStarting::objectValue(effect)},
                             {QStringLiteral("start"), start},
                             {QStringLiteral("end"), end},
                             {QStringLiteral("analogSimulation"), analog}};
    // Only a real index set counts as a choice of channels; a value of another type is treated
    // like a missing one and selects them all, which for a two-channel layer is indexes 0 and 1.
    if (const QVariant v = given.value(QStringLiteral("channelIndexes")); v.canConvert<IndexSet>()) {
        instructions.insert(QStringLiteral("channelIndexes"), v);
    } else if (layer.countOfChannels() > 0) {
        IndexSet all;
        all.addIndexesInRange({0, layer.countOfChannels()});
        instructions.insert(QStringLiteral("channelIndexes"), QVariant::fromValue(all));
    }
    // A master layer has no channels of its own: the job measures all of
    // the master's when none are named.
    if (given.contains(kEffectJobsScriptCommand))
        instructions.insert(kEffectJobsScriptCommand, given.value(kEffectJobsScriptCommand));
    return instructions;
}

// Shared by both analysis entry points, so a job started from the interface and one started by a
// script get the same description and the layer's sample rate.
WorkspaceRecord::JobRequest effectJobsAnalysisRequest(const Effect& effect, const Layer& layer, const QVariantMap& instructions)
{
    return JobStarting::analysisRequest(
        effect, instructions, effect.name(),
        cocoaFormat(QBLLocalizedString(QStringLiteral("Analysis_description_effect")), layer.name(), effect.name()),
        layer.sampleRate());
}

}  // namespace

void Effect::analyzeWithInstructions(const QVariantMap& given)
{
    // Without a layer there are no instructions either, so the request below dereferences the
    // owner only when there is one. The start call is made even with no request, because a command
    // carried in the given map still has to be dealt with.
    const auto owner = layer();
    const auto instructions = owner ? analyzeInstructions(*this, *owner, given) : std::nullopt;
    JobStarting::startAnalysis(owner ? owner->workspace() : nullptr, JobStarting::commandIn(given),
                               instructions ? std::optional(effectJobsAnalysisRequest(*this, *owner, *instructions)) : std::nullopt,
                               effectJobsNotInDocument);
}

void Effect::handleAnalyzeScriptCommand(ScriptCommand& command)
{
    // Copies just the three arguments analysis takes from a script. Channel indexes are not among
    // them, so a scripted analysis covers all the layer's channels.
    const QVariantMap arguments = command.evaluatedArguments();
    QVariantMap given;
    for (const char* key : {"start", "end", "analogSimulation"})
        if (arguments.contains(QString::fromLatin1(key)))
            given.insert(QString::fromLatin1(key), arguments.value(QString::fromLatin1(key)));
    // The command travels inside the instructions, which analyzeInstructions copies into the job's
    // own map.
    given.insert(kEffectJobsScriptCommand, AssetJob::scriptCommandValue(command.shared_from_this()));
    const auto owner = layer();
    const auto w = owner ? owner->workspace() : nullptr;
    // Refused before the range is worked out, so a detached effect reports an error even when its
    // range would be empty.
    if (!owner || !JobStarting::document(w.get()))
        return JobStarting::refuse(command, 1201, effectJobsNotInDocument);
    if (const auto instructions = analyzeInstructions(*this, *owner, given))
        JobStarting::startAnalysis(command, w, effectJobsAnalysisRequest(*this, *owner, *instructions), effectJobsNotInDocument);
}

bool Effect::flattensOverItsCurve() const
{
    // A fade without automations has no curve to take a range from, so it is flattened over the
    // whole layer like other effects. Both flatten() and the script handler ask here, which keeps
    // their choices in step.
    return isFade() && countOfAutomations() > 0;
}

void Effect::handleFlattenScriptCommand(ScriptCommand& command)
{
    const auto owner = layer();
    const auto w = owner ? owner->workspace() : nullptr;
    Document* d = JobStarting::document(w.get());
    if (!owner || !d)
        return JobStarting::refuse(command, 1201, effectJobsNotInDocument);
    // The script's arguments are the base and the inserts below overwrite them, so a "source",
    // "start" or "end" sent by a script has no effect.
    QVariantMap instructions = command.evaluatedArguments();
    instructions.insert(QStringLiteral("source"), JobStarting::objectValue(*this));
    if (flattensOverItsCurve()) {
        // The fade's own range, without a tail: the curve is all that changes.
        const auto curve = objectInAutomationsAtIndex(0);
        // The first automation alone sets the range: a curve at 4 with length 2 flattens 4 to 6,
        // wherever the layer starts or ends.
        instructions.insert(QStringLiteral("start"), curve->location());
        instructions.insert(QStringLiteral("end"), curve->location() + curve->length());
        instructions.insert(QStringLiteral("retainTail"), false);
        instructions.insert(QStringLiteral("maximumTailLength"), 0);
        instructions.insert(QStringLiteral("minimumTailLevel"), 0);
    } else {
        instructions.insert(QStringLiteral("start"), owner->location());
        instructions.insert(QStringLiteral("end"), owner->location() + owner->length());
        // Scripts send anything: what is not a number or a flag counts as absent.
        for (const char* key : {"maximumTailLength", "minimumTailLevel"})
            if (double v = 0; !ModelValues::finite(instructions.value(QString::fromLatin1(key)), &v))
                instructions.remove(QString::fromLatin1(key));
        if (bool b = false; !ModelValues::flag(instructions.value(QStringLiteral("retainTail")), &b))
            instructions.remove(QStringLiteral("retainTail"));
    }
    // An empty range: nothing to make, and nothing to wait for.
    if (!(instructions.value(QStringLiteral("end")).toDouble() > instructions.value(QStringLiteral("start")).toDouble()))
        return;
    JobStarting::startAssetJob(command, d, AssetJob::FlattenClassName, instructions, nullptr,
                               cocoaFormat(QBLLocalizedString(QStringLiteral("Asset_flattenName")), name()));
}

void Effect::flatten()
{
    const auto owner = layer();
    // Returns silently, as there is no command here to refuse.
    if (!owner || std::dynamic_pointer_cast<MasterLayer>(owner))
        return;
    const auto w = owner->workspace();
    const auto d = w ? w->document() : nullptr;
    // A missing workspace or document turns into -1 here, so the single check below covers every
    // broken link from document to effect.
    const qsizetype workspaceIndex = d ? d->indexOfObjectInWorkspaces(w.get()) : -1;
    const qsizetype layerIndex = w ? w->indexOfObjectInLayers(owner.get()) : -1;
    const qsizetype effectIndex = owner->indexOfObjectInEffects(this);
    if (workspaceIndex < 0 || layerIndex < 0 || effectIndex < 0)
        return;
    // The script counts from one while the model counts from zero: the first effect of the second
    // layer in the first workspace is passed as 1, 2, 1.
    JobScripts::run(JobScripts::flattenEffect(workspaceIndex + 1, layerIndex + 1, effectIndex + 1, flattensOverItsCurve()));
}
