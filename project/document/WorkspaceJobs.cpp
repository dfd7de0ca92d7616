// A workspace's script jobs (analyze, flatten, render, burn), its undo
// grouping commands and the PQ sheet export.

#include "project/document/Workspace.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/ScriptCommand.h"
#include "project/core/QBLAudioDevice.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"
#include "project/document/Document.h"
#include "project/document/JobScripts.h"
#include "project/document/JobStarting.h"
#include "project/document/Layer.h"
#include "project/document/ModelValues.h"
#include "project/document/PQSheet.h"

#include <QDebug>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

// The waiting command travels under this key in analysis instructions; the render path takes it
// out again and passes the command beside them.
const QString kWorkspaceJobsScriptCommand = QStringLiteral("scriptCommand");

// Numbers that are not finite, or not numbers, count as absent.
void dropBadNumbers(QVariantMap& map, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const QString k = QString::fromLatin1(key);
        double value = 0;
        // Removal, not correction, lets the later "not contained" tests put in a default: a
        // maximumTailLength of NaN becomes 10 when flattening.
        if (map.contains(k) && !ModelValues::finite(map.value(k), &value))
            map.remove(k);
    }
}

// Tests whether each value can be read as a flag but leaves an accepted value in the map as it was
// given, not as the converted bool.
void dropBadFlags(QVariantMap& map, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const QString k = QString::fromLatin1(key);
        bool value = false;
        if (map.contains(k) && !ModelValues::flag(map.value(k), &value))
            map.remove(k);
    }
}

void dropBadTexts(QVariantMap& map, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const QString k = QString::fromLatin1(key);
        // Nothing is converted here: a number given as "name" is dropped, not turned into text.
        if (map.contains(k) && map.value(k).typeId() != QMetaType::QString)
            map.remove(k);
    }
}

// The current rate of the playback device; none without one.
std::optional<double> deviceSampleRate(const WorkspaceDocument* owner)
{
    // Every step of this chain may come out null (no document, another kind of stream, no
    // "hardware" processor, no device), and each null carries through to the single test below.
    const auto* document = dynamic_cast<const Document*>(owner);
    const auto stream = document ? std::dynamic_pointer_cast<QBLAudioStream>(document->stream()) : nullptr;
    const auto hardware = stream ? std::dynamic_pointer_cast<QBLOSXHardwareAudioProcessor>(
                                       stream->processorWithIdentifier(QStringLiteral("hardware")))
                                 : nullptr;
    const auto device = hardware ? hardware->device() : nullptr;
    if (!device)
        return std::nullopt;
    const double rate = device->sampleRate();
    // Written as a negation because comparing NaN with 0 is false, so NaN is turned away here as
    // well; isfinite is then left with infinity.
    if (!(rate > 0) || !std::isfinite(rate))
        return std::nullopt;
    return rate;
}

bool writeFile(const QString& path, const QByteArray& data, QString* failure)
{
    // QSaveFile writes to a temporary file that replaces the target at commit, so a failed or
    // short write leaves an existing file at this path as it was. Leaving without a commit
    // discards the temporary file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        *failure = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

// ---- analysis

std::optional<QVariantMap> Workspace::analyzeInstructions(const QVariantMap& given) const
{
    const double length = this->length();
    double start = 0, end = length;
    // Limits outside the workspace are pulled in, not refused: with a length of 60, a start of -5
    // and an end of 90 give 0 to 60. A missing or unusable limit keeps its default, the whole
    // length.
    if (double v = 0; ModelValues::finite(given.value(QStringLiteral("start")), &v))
        start = std::clamp(v, 0.0, length);
    if (double v = 0; ModelValues::finite(given.value(QStringLiteral("end")), &v))
        end = std::clamp(v, 0.0, length);
    // Tested after clamping, so a range wholly past the end is refused too: 70 to 90 in a length
    // of 60 becomes 60 to 60. A workspace of length 0 has no range to analyze either.
    if (!(end > start))
        return std::nullopt;
    IndexSet channels;
    if (const QVariant v = given.value(QStringLiteral("channelIndexes")); v.canConvert<IndexSet>())
        channels = v.value<IndexSet>();
    if (channels.isEmpty()) {
        // The cap is applied while the count is still unsigned, so a huge value cannot turn
        // negative in the conversion to qsizetype.
        qsizetype count = qsizetype(std::min<quint64>(numberOfChannels(), 1024));
        // With no count set on the workspace, the widest layer decides, but with at least two
        // channels: layers of 1 and 6 channels give 6, and no layers give 2.
        if (count == 0) {
            count = 2;
            for (const auto& layer : m_layers)
                count = std::max(count, layer->countOfChannels());
        }
        channels.addIndexesInRange({0, count});
    }
    // The stored preference is the starting value; a usable flag among the given values takes its
    // place.
    bool analog = UserDefaults::standard().boolForKey(QStringLiteral("analyzeWithAnalogSimulation"));
    ModelValues::flag(given.value(QStringLiteral("analogSimulation")), &analog);
    // Built afresh, so a given key that isn't handled in this method is left out. The flatten and
    // render instructions start from a copy of their arguments instead and let extra keys through.
    QVariantMap instructions{{QStringLiteral("source"), JobStarting::objectValue(*this)},
                             {QStringLiteral("start"), start},
                             {QStringLiteral("end"), end},
                             {QStringLiteral("channelIndexes"), QVariant::fromValue(channels)},
                             {QStringLiteral("analogSimulation"), analog}};
    // The check only decides whether the key goes in; the value passed on is the one given, and
    // without a usable one the key stays absent.
    if (double v = 0; ModelValues::finite(given.value(QStringLiteral("beatDetectionSensitivity")), &v))
        instructions.insert(QStringLiteral("beatDetectionSensitivity"), given.value(QStringLiteral("beatDetectionSensitivity")));
    if (given.contains(kWorkspaceJobsScriptCommand))
        instructions.insert(kWorkspaceJobsScriptCommand, given.value(kWorkspaceJobsScriptCommand));
    return instructions;
}

namespace {

// Shared by both ways into an analysis, so they describe the record alike. Without a master layer
// the sample rate is passed as 0.
WorkspaceRecord::JobRequest workspaceJobsAnalysisRequest(Workspace& workspace, const QVariantMap& instructions)
{
    const auto master = workspace.masterLayer();
    return JobStarting::analysisRequest(workspace, instructions, workspace.name(),
                                        QBLLocalizedString(QStringLiteral("Analysis_description_workspace")),
                                        master ? master->sampleRate() : 0.0);
}

}  // namespace

void Workspace::analyzeWithInstructions(const QVariantMap& given)
{
    // An empty range doesn't end the method here: startAnalysis still gets the command found in
    // the given values, with no request beside it.
    const auto instructions = analyzeInstructions(given);
    JobStarting::startAnalysis(std::static_pointer_cast<Workspace>(shared_from_this()), JobStarting::commandIn(given),
                               instructions ? std::optional(workspaceJobsAnalysisRequest(*this, *instructions)) : std::nullopt,
                               QStringLiteral("The workspace is not in a document."));
}

void Workspace::handleAnalyzeScriptCommand(ScriptCommand& command)
{
    const QVariantMap arguments = command.evaluatedArguments();
    QVariantMap given;
    // Only these arguments are taken over. Channel indexes are not among them, so a scripted
    // analysis uses the channels that analyzeInstructions works out.
    for (const char* key : {"start", "end", "analogSimulation", "beatDetectionSensitivity"})
        if (arguments.contains(QString::fromLatin1(key)))
            given.insert(QString::fromLatin1(key), arguments.value(QString::fromLatin1(key)));
    given.insert(kWorkspaceJobsScriptCommand, AssetJob::scriptCommandValue(command.shared_from_this()));
    if (const auto instructions = analyzeInstructions(given))
        JobStarting::startAnalysis(command, std::static_pointer_cast<Workspace>(shared_from_this()),
                                   workspaceJobsAnalysisRequest(*this, *instructions), QStringLiteral("The workspace is not in a document."));
}

// ---- flatten

QVariantMap Workspace::flattenInstructions(const QVariantMap& arguments) const
{
    QVariantMap instructions = arguments;
    // Bad values must go before the defaults are filled in, since the tests below look only at
    // whether a key is there.
    dropBadNumbers(instructions, {"maximumTailLength", "minimumTailLevel", "sampleRate"});
    dropBadFlags(instructions, {"retainTail"});
    // Source, start and end are inserted without a test and replace whatever the script gave:
    // flattening takes in the whole workspace.
    instructions.insert(QStringLiteral("source"), JobStarting::objectValue(*this));
    instructions.insert(QStringLiteral("start"), 0);
    instructions.insert(QStringLiteral("end"), length());
    if (!instructions.contains(QStringLiteral("retainTail")))
        instructions.insert(QStringLiteral("retainTail"), false);
    if (!instructions.contains(QStringLiteral("maximumTailLength")))
        instructions.insert(QStringLiteral("maximumTailLength"), 10.0);
    if (!instructions.contains(QStringLiteral("minimumTailLevel")))
        instructions.insert(QStringLiteral("minimumTailLevel"), -80);
    // Without a playback device that reports a usable rate, the key stays absent instead of
    // getting a made-up rate.
    if (!instructions.contains(QStringLiteral("sampleRate")))
        if (const auto rate = deviceSampleRate(document().get()))
            instructions.insert(QStringLiteral("sampleRate"), *rate);
    return instructions;
}

void Workspace::handleFlattenScriptCommand(ScriptCommand& command)
{
    JobStarting::startAssetJob(command, JobStarting::document(this), AssetJob::FlattenClassName,
                               flattenInstructions(command.evaluatedArguments()), nullptr,
                               cocoaFormat(QBLLocalizedString(QStringLiteral("Asset_flattenName")), name()));
}

void Workspace::flatten()
{
    const auto owner = document();
    // A workspace without a document, or one its document doesn't list, gives a negative index and
    // nothing is run.
    const qsizetype index = owner ? owner->indexOfObjectInWorkspaces(this) : -1;
    if (index < 0)
        return;
    // The script counts workspaces from one, so the workspace at index 0 is passed as 1. The job
    // is started through this script, not directly from here.
    JobScripts::run(JobScripts::flattenWorkspace(index + 1));
}

// ---- render

std::optional<QVariantMap> Workspace::renderInstructions(const QVariantMap& arguments, int* errorNumber,
                                                         QString* errorText) const
{
    QVariantMap instructions = arguments;
    instructions.remove(kWorkspaceJobsScriptCommand);
    // As in flattenInstructions, unusable values are taken out first so that the defaults below
    // can replace them.
    dropBadNumbers(instructions, {"start", "end", "sampleRate", "maximumTailLength", "minimumTailLevel"});
    dropBadFlags(instructions, {"retainTail"});
    dropBadTexts(instructions, {"converter", "encoding", "name"});
    // Keeps a value the script gave and only fills a gap, so the calls below may run whether or
    // not a key was set.
    const auto fill = [&](const char* key, const QVariant& value) {
        if (!instructions.contains(QString::fromLatin1(key)))
            instructions.insert(QString::fromLatin1(key), value);
    };
    // A script may choose its own range here, while flattening replaces start and end.
    fill("start", 0);
    fill("end", length());
    fill("converter", QStringLiteral("Apple Standard"));
    fill("encoding", QStringLiteral("lpcm"));
    // The first layer with a rate decides, in the order of m_layers: rates of 0, 48000 and 44100
    // give 48000.
    if (!instructions.contains(QStringLiteral("sampleRate")))
        for (const auto& layer : m_layers)
            if (const double rate = layer->sampleRate(); rate != 0) {
                instructions.insert(QStringLiteral("sampleRate"), rate);
                break;
            }
    // A missing key reads as 0, so this covers both a workspace whose layers have no rate and a
    // script that asked for a rate of 0.
    if (instructions.value(QStringLiteral("sampleRate")).toDouble() == 0) {
        *errorNumber = 1201;
        *errorText = QStringLiteral("The workspace doesn't have any layers with content.");
        return std::nullopt;
    }
    // The tail limits get defaults only when a tail is kept; otherwise any the script gave stay in
    // the dictionary as they are.
    if (instructions.value(QStringLiteral("retainTail")).toBool()) {
        fill("maximumTailLength", 10.0);
        fill("minimumTailLevel", -80.0);
    }
    return instructions;
}

void Workspace::handleRenderScriptCommand(ScriptCommand& command)
{
    // Both are written only when no instructions come back, and are read only in that case.
    int number = 0;
    QString text;
    const auto instructions = renderInstructions(command.evaluatedArguments(), &number, &text);
    if (!instructions)
        return JobStarting::refuse(command, number, text);
    // Checked before a record is made, so that a workspace without a document is refused with no
    // job to undo.
    if (!JobStarting::document(this))
        return JobStarting::refuse(command, 1201, QStringLiteral("The workspace is not in a document."));
    WorkspaceRecord::JobRequest request;
    request.source = shared_from_this();
    request.instructions = *instructions;
    request.command = command.shared_from_this();
    // "name" has no default, so this is an invalid QVariant when the script gave no usable name.
    request.fields = {{QStringLiteral("name"), instructions->value(QStringLiteral("name"))}};
    QString refusal;
    const auto job = JobStarting::makeRecordJob(Kind::Render, request, &refusal);
    if (!job)
        return JobStarting::refuse(command, 1201, refusal);
    // The command is suspended only after the last refusal, and before the job starts: the job's
    // record resumes it, which needs the suspension to be in place already.
    command.suspendExecution();
    JobStarting::startRecordJob(*this, Kind::Render, *job);
}

// ---- burn

void Workspace::burnWithInstructions(const QVariantMap& instructions)
{
    // No command is set in this request, so nothing waits for the burn and a refusal has no script
    // to go to; it is logged instead.
    WorkspaceRecord::JobRequest request;
    request.source = shared_from_this();
    request.instructions = instructions;
    request.fields = {{QStringLiteral("startDate"), QDateTime::currentDateTime()}};
    QString refusal;
    const auto job = JobStarting::makeRecordJob(Kind::Burn, request, &refusal);
    if (!job) {
        qWarning().noquote() << refusal;
        return;
    }
    JobStarting::startRecordJob(*this, Kind::Burn, *job);
}

// ---- undo grouping

void Workspace::beginUndoGroupingScriptCommand()
{
    // Without an undo manager the command does nothing. Each group opened here needs its matching
    // end command before the group closes.
    if (UndoManager* um = undoManager())
        um->beginUndoGrouping();
}

void Workspace::endUndoGroupingScriptCommand()
{
    // A script's unmatched end must not close a group someone else opened.
    if (UndoManager* um = undoManager(); um && um->groupingLevel() > 0)
        um->endUndoGrouping();
}

// ---- PQ sheet

void Workspace::handleExportPQSheetScriptCommand(ScriptCommand& command)
{
    const auto sheet = PQSheet::sheetForWorkspace(*this, QDateTime::currentDateTime());
    if (!sheet)
        return;
    const QVariant file = command.evaluatedArguments().value(QStringLiteral("File"));
    // Only a URL of a local file gives a path. Plain text or a web address leaves it empty, so the
    // extension is empty too and the command ends in the refusal about extensions.
    const QString path = file.typeId() == QMetaType::QUrl && file.toUrl().isLocalFile() ? file.toUrl().toLocalFile() : QString();
    // suffix() is the part after the last dot, so "Show.v2.rtf" gives "rtf". The comparisons below
    // are case-sensitive.
    const QString extension = path.isEmpty() ? QString() : QFileInfo(path).suffix();
    QByteArray data;
    // The extension alone picks the format: HTML is written as UTF-8, and "doc" gets the same RTF
    // bytes as "rtf".
    if (extension == QLatin1String("html"))
        data = PQSheet::html(PQSheet::htmlTemplate(), *sheet).toUtf8();
    else if (extension == QLatin1String("rtf") || extension == QLatin1String("doc"))
        data = PQSheet::rtf(*sheet).toLatin1();
    else
        return JobStarting::refuse(command, 1023,
                                   QStringLiteral("Acceptable extensions for PQ Sheet files are 'html', 'rtf' and 'doc'."));
    QString failure;
    if (!writeFile(path, data, &failure))
        JobStarting::refuse(command, 1209, failure);
}
