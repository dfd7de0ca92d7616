/*
 * Carries out script commands by checking their arguments, handing the work to Document, Label or
 * Asset, and returning the result as a script value. The label commands and the plain merge share
 * one path: objectsOf() picks the usable direct objects, the model's can... check judges them,
 * passed() copies a refusal onto the command, and only then does the model change anything.
 * Generation checks its arguments itself and finishes later, through a job that holds the command.
 * An empty return value alone does not mean failure; the error set on the command does.
 */
#include "project/shell/ModelCommands.h"

#include "project/document/Asset.h"
#include "project/document/AssetJob.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/ModelValues.h"

#include <cmath>

// Commands are made by registry name, so a new command class needs a line here besides its
// declaration.
QBL_REGISTER_CLASS(GenerateCommand, ScriptCommand);
QBL_REGISTER_CLASS(JoinCommand, ScriptCommand);
QBL_REGISTER_CLASS(IntersectCommand, ScriptCommand);
QBL_REGISTER_CLASS(JustifyCommand, ScriptCommand);
QBL_REGISTER_CLASS(ConvertCommand, ScriptCommand);
QBL_REGISTER_CLASS(MergeCommand, ScriptCommand);
QBL_REGISTER_CLASS(SmartMergeCommand, ScriptCommand);

namespace {

// The direct parameter's objects of one class, in order; others are passed
// over, so the model's check sees only what it can work on.
template <class T>
QList<std::shared_ptr<T>> objectsOf(const ScriptCommand& command)
{
    // Order and duplicates are kept, and the list may come out empty, which is left to the model
    // to judge. The shared pointers keep the objects alive while the command works.
    QList<std::shared_ptr<T>> result;
    for (const auto& object : command.directObjects())
        if (auto typed = std::dynamic_pointer_cast<T>(object))
            result.append(std::move(typed));
    return result;
}

// False (the refusal set on the command) when the check refused.
bool passed(ScriptCommand& command, bool ok, const QBLErrorRef& error)
{
    if (ok)
        return true;
    // A check may refuse without giving an error; the command then stops with no error number or
    // text set.
    if (error) {
        command.setScriptErrorNumber(int(error->code()));
        command.setScriptErrorString(error->localizedDescription());
    }
    return false;
}

ScriptValue firstLabel(const QList<LabelPtr>& labels)
{
    // first() must not be called on an empty list, so that case gives an empty value.
    return labels.isEmpty() ? ScriptValue() : ScriptValue::object(labels.first());
}

}  // namespace

ScriptValue GenerateCommand::performDefaultImplementation()
{
    // Script names to the model's names. The lookup is exact: "Sine" is found, "sine" is not.
    static const QHash<QString, QString> waveforms{
        {QStringLiteral("Sine"), QStringLiteral("sine")},
        {QStringLiteral("Square"), QStringLiteral("square")},
        {QStringLiteral("Sawtooth"), QStringLiteral("sawtooth")},
        {QStringLiteral("Triangle"), QStringLiteral("triangle")},
        {QStringLiteral("White Noise"), QStringLiteral("whiteNoise")},
        {QStringLiteral("Pink Noise"), QStringLiteral("pinkNoise")},
    };
    const QVariantMap arguments = evaluatedArguments();
    const QVariant given = arguments.value(QStringLiteral("waveform"));
    // An argument that is not a string counts as an empty name, which the lookup below refuses
    // with error 1200.
    const QString name = given.typeId() == QMetaType::QString ? given.toString() : QString();
    const QString waveform = waveforms.value(name);
    if (waveform.isEmpty()) {
        setScriptErrorNumber(1200);
        setScriptErrorString(QStringLiteral("The waveform \u201c%1\u201d is not a valid type.").arg(name));
        return {};
    }
    // Decided by the model's name, so the value of another noise waveform must also end in "Noise"
    // or a frequency will be demanded for it.
    const bool periodic = !waveform.endsWith(QLatin1String("Noise"));
    const bool hasFrequency = arguments.contains(QStringLiteral("frequency"));
    if (periodic && !hasFrequency) {
        setScriptErrorNumber(1201);
        setScriptErrorString(QStringLiteral("A freqency is required for periodic (non-noise) waveforms."));
        return {};
    }
    double frequency = 0;
    // A period of sampleRate / 0 frames never ends a cycle.
    if (periodic && (!ModelValues::finite(arguments.value(QStringLiteral("frequency")), &frequency) || frequency <= 0)) {
        setScriptErrorNumber(1201);
        setScriptErrorString(QStringLiteral("The frequency must be above 0 for periodic (non-noise) waveforms."));
        return {};
    }
    // A missing argument gives a null pointer, and so does an object of another class; both end in
    // the refusal below.
    const auto document =
        std::dynamic_pointer_cast<Document>(arguments.value(QStringLiteral("to")).value<ScriptableObjectPtr>());
    if (!document) {
        setScriptErrorNumber(-1703);
        setScriptErrorString(QStringLiteral("Can\u2019t generate into something that is not a document."));
        return {};
    }
    // Comes after the last check, since a refused command has no job to resume it, and before the
    // document gets the instructions, so that the command is already waiting when the job ends.
    suspendExecution();
    QVariantMap instructions;
    instructions.insert(QStringLiteral("waveform"), waveform);
    // These four go in unchecked, and one that was not given goes in as an invalid value. The
    // frequency below is different: its key is there only when the script gave one, which for
    // noise is optional.
    for (const char* key : {"level", "sampleRate", "numberOfChannels", "length"})
        instructions.insert(QString::fromLatin1(key), arguments.value(QString::fromLatin1(key)));
    if (hasFrequency)
        instructions.insert(QStringLiteral("frequency"), arguments.value(QStringLiteral("frequency")));
    // The job needs the command itself to resume it with the new asset.
    instructions.insert(QStringLiteral("scriptCommand"), AssetJob::scriptCommandValue(shared_from_this()));
    document->generateWithInstructions(instructions);
    return {};
}

ScriptValue JoinCommand::performDefaultImplementation()
{
    const auto labels = objectsOf<Label>(*this);
    QBLErrorRef error;
    if (!passed(*this, Label::canJoinLabels(labels, &error), error))
        return {};
    Label::joinLabels(labels);
    // The list shares ownership of its labels, so the first one is still valid here whatever the
    // join did to the others.
    return firstLabel(labels);
}

ScriptValue IntersectCommand::performDefaultImplementation()
{
    const auto labels = objectsOf<Label>(*this);
    QBLErrorRef error;
    if (!passed(*this, Label::canIntersectLabels(labels, &error), error))
        return {};
    Label::intersectLabels(labels);
    return firstLabel(labels);
}

ScriptValue JustifyCommand::performDefaultImplementation()
{
    const auto labels = objectsOf<Label>(*this);
    QBLErrorRef error;
    if (passed(*this, Label::canJustifyLabels(labels, &error), error))
        Label::justifyLabels(labels);
    // Empty after success and refusal alike; a script tells them apart by the error on the
    // command.
    return {};
}

ScriptValue ConvertCommand::performDefaultImplementation()
{
    const auto labels = objectsOf<Label>(*this);
    const QVariant given = evaluatedArguments().value(QStringLiteral("type"));
    // A type that is not a string becomes empty and is left for canConvertLabels() to judge, with
    // no error of its own here.
    const QString type = given.typeId() == QMetaType::QString ? given.toString() : QString();
    QBLErrorRef error;
    if (passed(*this, Label::canConvertLabels(labels, type, &error), error))
        Label::convertLabels(labels, type);
    return {};
}

ScriptValue MergeCommand::performDefaultImplementation()
{
    const auto assets = objectsOf<Asset>(*this);
    QBLErrorRef error;
    if (!passed(*this, Asset::canMergeAssets(assets, &error), error))
        return {};
    return ScriptValue::object(Asset::mergeAssets(assets));
}

// Unlike the plain merge, this has no check beforehand and sets no error. The result is a list
// even when it holds one asset or none.
ScriptValue SmartMergeCommand::performDefaultImplementation()
{
    ScriptValue::List result;
    for (const auto& asset : Asset::smartMergeAssets(objectsOf<Asset>(*this)))
        result.push_back(ScriptValue::object(asset));
    return ScriptValue::list(std::move(result));
}
