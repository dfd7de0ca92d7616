// The document's import and job commands: the menu commands write script
// text (JobScripts) and the script handlers start the jobs, made by
// registered class name since the document cannot link them.

#include "project/document/Document.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/ScriptCommand.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Asset.h"
#include "project/document/AssetJob.h"
#include "project/document/Channel.h"
#include "project/document/DocumentPackage.h"
#include "project/document/Edit.h"
#include "project/document/JobScripts.h"
#include "project/document/Layer.h"
#include "project/document/ModelPasteboard.h"
#include "project/document/ModelValues.h"
#include "project/document/SavedForm.h"
#include "project/document/Workspace.h"

#include <QDebug>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The instructions entry under which a suspended command travels with a job's arguments.
const QString kScriptCommand = QStringLiteral("scriptCommand");

std::shared_ptr<ScriptCommand> commandIn(const QVariantMap& instructions)
{
    // An absent entry, or one of another type, gives null, which stands for a start without a
    // script; endCommand accepts it.
    const QVariant value = instructions.value(kScriptCommand);
    return value.canConvert<std::shared_ptr<ScriptCommand>>() ? value.value<std::shared_ptr<ScriptCommand>>() : nullptr;
}

QString jobMissingText(const QString& className)
{
    return QStringLiteral("The job \u201c%1\u201d is not available.").arg(className);
}

// A "file" argument: one file or a list; files are local URLs (or assets
// for re-import); anything else is passed over.
QVariantList importSources(const QVariant& value)
{
    // A lone value becomes a list of one. A missing argument therefore becomes one invalid item,
    // which fails both tests below and leaves the result empty; the callers report that as nothing
    // to import.
    const QVariantList items = value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList{value};
    QVariantList sources;
    for (const QVariant& item : items) {
        if (item.typeId() == QMetaType::QUrl && item.toUrl().isLocalFile() && !item.toUrl().toLocalFile().isEmpty())
            sources.append(item);
        else if (std::dynamic_pointer_cast<Asset>(item.value<ScriptableObjectPtr>()))
            sources.append(item);
    }
    return sources;
}

bool addNewAssetToNewLayer()
{
    return UserDefaults::standard().boolForKey(QStringLiteral("addNewAssetToNewLayer"));
}

// Several sources under one command: the command ends once, when every
// job has ended and its asset has adopted it (the adoptions were handed to
// the main thread before this count reaches zero).
struct ImportJoin {
    std::shared_ptr<ScriptCommand> command;
    // Held strongly, so that the outcome of a job that ended early can still be read when the last
    // one ends.
    QList<std::shared_ptr<AssetJob>> jobs;
    // Held weakly: an asset that has gone by the end is left out of the results, and waiting for
    // the command keeps none alive.
    QList<std::weak_ptr<Asset>> assets;
    // Set before the jobs are queued and then changed on the main thread, so it needs no lock.
    int remaining = 0;

    void jobEnded()
    {
        // With three jobs the first two calls stop here, at 2 and 1; the third reaches 0 and ends
        // the command.
        if (--remaining > 0)
            return;
        // Cancellation is looked for in all jobs before errors are, so one cancelled job among
        // failed ones reports 1280 rather than 1201.
        for (const auto& job : jobs)
            if (job->isCancelled())
                return Document::endCommand(command, 1280, QStringLiteral("The user cancelled the operation."));
        for (const auto& job : jobs)
            if (const QBLErrorRef error = job->error())
                return Document::endCommand(command, 1201, error->localizedDescription());
        ScriptValue::List results;
        for (const auto& weak : assets)
            if (const auto asset = weak.lock())
                results.push_back(ScriptValue::object(asset));
        command->resumeExecution(ScriptValue::list(std::move(results)));
    }
};

// The movie copy, written straight into its hidden name (created new), so
// a crash leaves only a file the next open or save removes; a failure or a
// cancel removes it. An import job: no save runs meanwhile.
class MovieCopyJob : public Operation, public DocumentImportJob {
public:
    MovieCopyJob(QString source, QString target) : m_source(std::move(source)), m_target(std::move(target)) {}
    QString failure() const
    {
        // The operation writes the text while another thread may ask for it.
        std::lock_guard lock(m_lock);
        return m_failure;
    }

protected:
    void main() override
    {
        // The copy runs without the lock, so a caller of failure() does not wait for a long copy.
        QString failure = copy();
        // A cancel ends the copy loop without an error text, so it has to be tested separately or
        // a partial file would stay.
        if (!failure.isEmpty() || isCancelled())
            QFile::remove(m_target);
        std::lock_guard lock(m_lock);
        m_failure = failure;
    }

private:
    QString copy()
    {
        PlatformError error;
        const int in = FileManager::openRegularFile(m_source, &error, std::numeric_limits<qint64>::max());
        if (in < 0)
            return error.localizedDescription();
        // O_EXCL makes the open fail on a name that exists instead of writing over that file. The
        // umask narrows the 0666.
        const int out = ::open(QFile::encodeName(m_target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        int err = out < 0 ? errno : 0;
        std::vector<char> buffer(1 << 20);
        // Cancelling takes effect between blocks, so at most one more block of 1 MiB (1 << 20
        // bytes) is copied after it.
        while (!err && !isCancelled()) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            // Zero is the end of the file and leaves `err` at 0, which is success; a negative
            // count keeps its errno.
            if (n <= 0) {
                err = n < 0 ? errno : 0;
                break;
            }
            // A write may take less than it was given. If 600000 of 1048576 bytes go out, the next
            // round starts at that offset with the remaining 448576.
            for (ssize_t done = 0; done < n && !err;) {
                const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
                if (w > 0)
                    done += w;
                else if (w == 0 || errno != EINTR)
                    err = w < 0 ? errno : EIO;
            }
        }
        ::close(in);
        // Some file systems report a failed write only on close, so its result counts too. An
        // earlier error is kept, being the first cause.
        if (out >= 0 && ::close(out) != 0 && !err)
            err = errno;
        return err ? PlatformError::fromErrno(err, m_target).localizedDescription() : QString();
    }

    const QString m_source;
    const QString m_target;
    // Guards m_failure alone; the two paths are const and can be read without it.
    mutable std::mutex m_lock;
    QString m_failure;
};

}  // namespace

// Ends a suspended command with an error. A null command, as from a menu, makes this a no-op, so
// callers need not test for one. Number and text are set before resuming, since resuming is what
// hands the outcome back.
void Document::endCommand(const std::shared_ptr<ScriptCommand>& command, int number, const QString& text)
{
    if (!command)
        return;
    command->setScriptErrorNumber(number);
    command->setScriptErrorString(text);
    command->resumeExecution();
}

// Runs `proceed` once the document has a package on disk, which jobs need for their files. With a
// package it runs at once, inside this call; an untitled document is autosaved first and `proceed`
// runs from that callback. If it cannot run, `command` is ended here, so a caller must not end it
// as well.
void Document::withPackageLocation(std::function<void(Document&)> proceed, const std::shared_ptr<ScriptCommand>& command)
{
    if (!packageURL().isEmpty())
        return proceed(*this);
    updateChangeCount(ChangeKind::Done);
    // Weak, so a pending autosave does not keep a document alive that was closed meanwhile.
    std::weak_ptr<Document> weak = self();
    autosave([weak, proceed, command](const PlatformError* error) {
        const auto document = weak.lock();
        if (!document || document->isClosed())
            return endCommand(command, 1201, QStringLiteral("The document was closed."));
        // An autosave that reports no error but leaves the document without a URL counts as a
        // failure too, since `proceed` relies on the location.
        if (error || document->packageURL().isEmpty()) {
            const PlatformError failure = error ? *error : PlatformError::cocoa(4);
            document->presentError(failure);
            return endCommand(command, 1201, failure.localizedDescription());
        }
        proceed(*document);
    });
}

// ---- imports

void Document::importItems(const QVariantList& sources, const QVariantMap& instructions)
{
    // The command is passed separately as well, so that it is ended if no location can be had and
    // startImports is not reached.
    withPackageLocation([sources, instructions](Document& d) { d.startImports(sources, instructions); },
                        commandIn(instructions));
}

// Makes a job and a placeholder asset for each source, inserts the assets together, then queues
// the jobs. Nothing in the document's asset list changes until all sources have proved usable.
void Document::startImports(const QVariantList& sources, QVariantMap instructions)
{
    const auto command = commandIn(instructions);
    const QString className = QString::fromLatin1(AssetJob::ImportClassName);
    // Tested here because an autosave may have come between the request and this call.
    if (isClosed() || !m_operationQueue)
        return endCommand(command, 1201, QStringLiteral("The document was closed."));
    if (!ClassRegistry::shared().contains(className))
        return endCommand(command, 1201, jobMissingText(className));
    ensureAssetController();
    // A single source leaves the command in the instructions its job receives. With several, it is
    // taken out so that no job ends it on its own, and ImportJoin ends it once for all of them.
    const bool join = command && sources.size() > 1;
    if (join)
        instructions.remove(kScriptCommand);
    QList<std::shared_ptr<AssetJob>> jobs;
    QList<AssetPtr> assets;
    for (const QVariant& source : sources) {
        auto job = AssetJob::make(className);
        // Leaves fewer jobs than sources, which the count below turns into a refusal.
        if (!job)
            break;
        QString name;
        if (source.typeId() == QMetaType::QUrl) {
            job->setSource(source.toUrl());
            name = QFileInfo(source.toUrl().toLocalFile()).fileName();
        } else if (const auto asset = std::dynamic_pointer_cast<Asset>(source.value<ScriptableObjectPtr>())) {
            job->setSource(*asset);
            name = asset->name();
        } else {
            continue;
        }
        job->setInstructions(instructions);
        job->setAssetController(m_assetController);
        auto asset = Asset::asset();
        asset->setName(name);
        // Linked before the join adds its observers, so that the asset's adoption of a finished
        // job comes ahead of the join's count.
        asset->setOperation(job);
        jobs.append(job);
        assets.append(asset);
    }
    // All or nothing: three sources of which one is unusable give two jobs, and the import is
    // refused before an asset is inserted.
    if (jobs.isEmpty() || jobs.size() != sources.size())
        return endCommand(command, 1201, QStringLiteral("There is nothing to import."));
    // Location and length: with 5 assets present and 2 new ones, the range covers indexes 5 and 6,
    // at the end.
    insertAssets(assets, IndexSet(IndexSet::Range{countOfAssets(), assets.size()}));
    if (join) {
        auto state = std::make_shared<ImportJoin>();
        state->command = command;
        state->jobs = jobs;
        for (const auto& asset : assets)
            state->assets.append(asset);
        state->remaining = int(jobs.size());
        // Observers are attached before the jobs are queued, so none can finish uncounted. They
        // fire wherever a job ends and pass the count to the main thread.
        for (const auto& job : jobs)
            job->addFinishedObserver([state] { dispatchToMainThread([state] { state->jobEnded(); }); });
    }
    // Queued last, when the assets are in the document and can show and adopt their jobs.
    for (const auto& job : jobs)
        addOperation(job);
}

void Document::generateWithInstructions(const QVariantMap& instructions)
{
    withPackageLocation([instructions](Document& d) { d.startGenerate(instructions); }, commandIn(instructions));
}

// The single-job counterpart of startImports: the command stays in the instructions, and no join
// is needed.
void Document::startGenerate(const QVariantMap& instructions)
{
    const auto command = commandIn(instructions);
    const QString className = QString::fromLatin1(AssetJob::GenerateClassName);
    if (isClosed() || !m_operationQueue)
        return endCommand(command, 1201, QStringLiteral("The document was closed."));
    // A null job is how an unregistered class shows here, so no separate look at the registry is
    // made.
    const auto job = AssetJob::make(className);
    if (!job)
        return endCommand(command, 1201, jobMissingText(className));
    ensureAssetController();
    job->setInstructions(instructions);
    job->setAssetController(m_assetController);
    QString waveform;
    ModelValues::string(instructions.value(QStringLiteral("waveform")), &waveform);
    auto asset = Asset::asset();
    asset->setName(cocoaFormat(QBLLocalizedString(QStringLiteral("Asset_generateName_%@")), waveform));
    asset->setOperation(job);
    // One index equal to the count, which appends the asset.
    insertAssets({asset}, IndexSet(countOfAssets()));
    addOperation(job);
}

void Document::importWithScriptCommand(ScriptCommand& command)
{
    const QVariantList sources = importSources(command.evaluatedArguments().value(QStringLiteral("file")));
    const QString className = QString::fromLatin1(AssetJob::ImportClassName);
    // Until the command is suspended, a refusal sets the error and simply returns. After
    // suspendExecution it has to go through endCommand, which also resumes.
    if (sources.isEmpty()) {
        command.setScriptErrorNumber(1201);
        command.setScriptErrorString(QStringLiteral("There is nothing to import."));
        return;
    }
    if (!ClassRegistry::shared().contains(className)) {
        command.setScriptErrorNumber(1201);
        command.setScriptErrorString(jobMissingText(className));
        return;
    }
    // Suspended before importItems, because that may end the command within the same call, for
    // instance on a closed document, and a resume has to follow its suspend.
    command.suspendExecution();
    importItems(sources, {{kScriptCommand, AssetJob::scriptCommandValue(command.shared_from_this())}});
}

void Document::importRawWithScriptCommand(ScriptCommand& command)
{
    // A copy of all the arguments, since the checked and added values below go on to the job as
    // its instructions.
    QVariantMap instructions = command.evaluatedArguments();
    const QVariantList sources = importSources(instructions.value(QStringLiteral("file")));
    // Scripts send anything: what is not a finite number or a flag is absent.
    for (const char* key : {"sampleRate", "numberOfChannels", "bitDepth", "offset"}) {
        // A flag is refused even where it would convert: true given as an offset is dropped rather
        // than taken as 1.
        double value = 0;
        const QString k = QString::fromLatin1(key);
        if (instructions.contains(k) &&
            (!ModelValues::finite(instructions.value(k), &value) || instructions.value(k).typeId() == QMetaType::Bool))
            instructions.remove(k);
    }
    // A value of another type, such as the number 1, is removed and so reads as false from here
    // on.
    for (const char* key : {"isSigned", "isFloatingPoint", "isBigEndian"})
        if (instructions.value(QString::fromLatin1(key)).typeId() != QMetaType::Bool)
            instructions.remove(QString::fromLatin1(key));
    // 2 for big-endian, 1 otherwise, a missing flag included.
    instructions.insert(QStringLiteral("endian"), instructions.value(QStringLiteral("isBigEndian")).toBool() ? 2 : 1);

    double bitDepth = 0;
    ModelValues::finite(instructions.value(QStringLiteral("bitDepth")), &bitDepth);
    // A missing or removed bit depth leaves the 0 above, which matches none of the five and is
    // refused; so is 16.5, as the comparison is exact.
    if (bitDepth != 8 && bitDepth != 16 && bitDepth != 24 && bitDepth != 32 && bitDepth != 64) {
        command.setScriptErrorNumber(1201);
        command.setScriptErrorString(QStringLiteral("Bit depths must be one of the following values { 8, 16, 24, 32, 64 }."));
        return;
    }
    // A missing “signed” counts as false here, so floating point has to come with signed given as
    // true.
    if (!instructions.value(QStringLiteral("isSigned")).toBool() && instructions.value(QStringLiteral("isFloatingPoint")).toBool()) {
        command.setScriptErrorNumber(1202);
        command.setScriptErrorString(QStringLiteral("The \u201csigned\u201d parameter cannot be false when the "
                                                    "\u201cfloating point\u201d parameter is true"));
        return;
    }
    const QString className = QString::fromLatin1(AssetJob::ImportClassName);
    if (sources.isEmpty() || !ClassRegistry::shared().contains(className)) {
        command.setScriptErrorNumber(1201);
        command.setScriptErrorString(sources.isEmpty() ? QStringLiteral("There is nothing to import.")
                                                       : jobMissingText(className));
        return;
    }
    command.suspendExecution();
    // Added once the checks have passed, so that the command travels to the job or the join that
    // will end it.
    instructions.insert(kScriptCommand, AssetJob::scriptCommandValue(command.shared_from_this()));
    importItems(sources, instructions);
}

void Document::importVideoWithScriptCommand(ScriptCommand& command)
{
    QVariant file = command.evaluatedArguments().value(QStringLiteral("file"));
    // The document takes one movie, so a list stands for its first item. An empty list gives an
    // invalid value and is refused below.
    if (file.typeId() == QMetaType::QVariantList)
        file = file.toList().value(0);
    const QUrl url = file.typeId() == QMetaType::QUrl ? file.toUrl() : QUrl();
    if (!url.isLocalFile() || url.toLocalFile().isEmpty()) {
        command.setScriptErrorNumber(1201);
        command.setScriptErrorString(QStringLiteral("There is no movie to import."));
        return;
    }
    command.suspendExecution();
    // A shared pointer, because an autosave may come first and the reference is not known to last
    // beyond this call.
    const auto suspended = command.shared_from_this();
    withPackageLocation([url, suspended](Document& d) { d.importVideoFromURL(url, suspended); }, suspended);
}

// Starts the copy of a movie into the package; adoptUnsavedMovie takes over when it ends. It needs
// a package location, so callers go through withPackageLocation.
void Document::importVideoFromURL(const QUrl& url, const std::shared_ptr<ScriptCommand>& command)
{
    const QString package = packageURL().toLocalFile();
    if (package.isEmpty() || !url.isLocalFile() || !m_operationQueue)
        return endCommand(command, 1201, QStringLiteral("The movie could not be copied into the document."));
    const QString source = url.toLocalFile();
    // Directly inside the package and built from its absolute path, the form adoptUnsavedMovie
    // compares against. The source's suffix goes into the new name.
    const QString target = QFileInfo(package).absoluteFilePath() + QLatin1Char('/')
                           + DocumentPackage::newUnsavedMovieName(QFileInfo(source).suffix());
    auto job = std::make_shared<MovieCopyJob>(source, target);
    std::weak_ptr<Document> weak = self();
    // The job owns this observer, so the observer holds the job weakly; a strong pointer would be
    // a cycle that keeps both alive.
    job->addFinishedObserver([weak, job = std::weak_ptr<MovieCopyJob>(job), command, target] {
        // Locked before the hop, so the job and its failure text last until the main thread has
        // read them.
        const auto finished = job.lock();
        dispatchToMainThread([weak, finished, command, target] {
            QString failure = finished ? finished->failure() : QStringLiteral("The movie copy ended.");
            // A cancelled copy leaves no failure text, and without this test it would be adopted
            // although its file is already removed.
            if (failure.isEmpty() && finished && finished->isCancelled())
                failure = QStringLiteral("The movie copy was cancelled.");
            const auto document = weak.lock();
            if (failure.isEmpty() && document)
                return document->adoptUnsavedMovie(target, command);
            // Covers a copy that succeeded after its document went away; for a failed one the job
            // has already removed the file.
            QFile::remove(target);
            endCommand(command, 1201, failure.isEmpty() ? QStringLiteral("The document was closed.") : failure);
        });
    });
    addOperation(job);
}

// Makes a finished copy the document's unsaved movie, or removes it. On each way out the command,
// if there is one, is ended or carried on to a later call.
void Document::adoptUnsavedMovie(const QString& path, const std::shared_ptr<ScriptCommand>& command)
{
    if (m_saving) {
        // A save under way may swap out the package the copy went into:
        // once it is reported, the copy is where the document is, or gone.
        waitForSaves();
        std::weak_ptr<Document> weak = self();
        // Starts over from the top in a later turn of the main thread, so the saving state and the
        // location are both tested afresh.
        dispatchToMainThread([weak, path, command] {
            if (const auto document = weak.lock())
                return document->adoptUnsavedMovie(path, command);
            QFile::remove(path);
            endCommand(command, 1201, QStringLiteral("The document was closed."));
        });
        return;
    }
    const QFileInfo file(path);
    // The document may have moved during the copy: a file written into /A/Song fails this test
    // once the document is at /B/Song, and is removed.
    const bool inPackage = file.absolutePath() == QFileInfo(packageURL().toLocalFile()).absoluteFilePath();
    if (isClosed() || !inPackage || !file.isFile()) {
        QFile::remove(path);
        return endCommand(command, 1201, QStringLiteral("The movie could not be copied into the document."));
    }
    // One unsaved movie at a time: the one it replaces was never saved.
    if (!m_unsavedMovie.isEmpty() && m_unsavedMovie != path)
        QFile::remove(m_unsavedMovie);
    // From here the document is responsible for the file, and the next adopted movie will remove
    // it if it is still recorded as unsaved.
    m_unsavedMovie = path;
    replaceVideoPreview();
    if (command)
        command->resumeExecution();
}

// ---- menu commands

namespace {

// What the user picks in the open panel for an import, titled by
// `titleKey`; none without a panel, when cancelled or when nothing was chosen.
std::optional<OpenPanelResult> chooseForImport(const char* titleKey, bool folders, bool multiple,
                                               const QString& accessoryClassName = {}, const QStringList& fileTypes = {},
                                               const QString& fileTypesKey = {})
{
    DocumentUserInterface* ui = DocumentBase::userInterface();
    if (!ui)
        return std::nullopt;
    OpenPanelRequest request;
    request.title = QBLLocalizedString(QString::fromLatin1(titleKey));
    if (!fileTypesKey.isEmpty()) {
        // Files the importer reads first; any other file can still be tried.
        request.fileTypesName = QBLLocalizedString(fileTypesKey);
        request.allowsOtherFileTypes = true;
    }
    request.canChooseFiles = !folders;
    request.canChooseDirectories = folders;
    request.allowsMultipleSelection = multiple;
    request.accessoryClassName = accessoryClassName;
    request.allowedFileTypes = fileTypes;
    auto chosen = ui->runOpenPanel(request);
    // A panel confirmed without a choice counts as cancelled, so callers may take urls.first()
    // untested.
    if (!chosen || chosen->urls.isEmpty())
        return std::nullopt;
    return chosen;
}

}  // namespace

void Document::importFiles()
{
    const QStringList types{QStringLiteral("public.audio"), QStringLiteral("public.movie"), QStringLiteral("cue"),
                            QStringLiteral("voicepkg")};
    if (const auto chosen = chooseForImport("Document_importFiles_title", false, true, {}, types,
                                            QStringLiteral("Document_importFiles_fileTypes")))
        JobScripts::run(JobScripts::importFiles(chosen->urls, addNewAssetToNewLayer()));
}

void Document::importDDP()
{
    // The flags are `folders` and `multiple`: this import picks folders and no files, several at a
    // time.
    if (const auto chosen = chooseForImport("Document_importDDP_title", true, true))
        JobScripts::run(JobScripts::importDDP(chosen->urls, addNewAssetToNewLayer()));
}

void Document::importRaw()
{
    // The named accessory view supplies the raw format; its values come back as
    // accessoryInstructions with the chosen files.
    const auto chosen = chooseForImport("Document_importRaw_title", false, true, QStringLiteral("ImportRawAccessoryViewController"));
    if (!chosen)
        return;
    // The script builder may return no text, in which case nothing runs.
    if (const auto text = JobScripts::importRaw(chosen->urls, chosen->accessoryInstructions, addNewAssetToNewLayer()))
        JobScripts::run(*text);
}

void Document::importVideo()
{
    const auto chosen = chooseForImport("Document_importVideo_title", false, false, {}, {QStringLiteral("public.movie")});
    if (!chosen)
        return;
    const QUrl url = chosen->urls.first();
    // Unlike the imports above, this one writes no script text and starts the copy directly, with
    // a null command.
    withPackageLocation([url](Document& d) { d.importVideoFromURL(url); }, nullptr);
}

void Document::render()
{
    if (DocumentUserInterface* ui = userInterface())
        if (const auto workspace = currentWorkspace())
            ui->runRenderSheet(*this, workspace);
}

void Document::burnDisc()
{
    DocumentUserInterface* ui = userInterface();
    const auto workspace = currentWorkspace();
    if (!ui || !workspace)
        return;
    // The sheet keeps the callback, so the workspace is held weakly and a late answer for one that
    // has gone does nothing.
    std::weak_ptr<Workspace> weak = workspace;
    ui->runBurnSheet(*this, workspace, [weak](const QVariantMap& instructions) {
        if (const auto w = weak.lock())
            w->burnWithInstructions(instructions);
    });
}

// ---- compacting

namespace {

// The candidate keys in an open-addressed table over their characters,
// each marked once an edit plays it. Compact walks every edit of the
// document, and the walk waits on memory: a slot holds the key's
// characters itself, and a channel's keys are hashed (their slots fetched)
// before any is looked up.
class KeyMarks {
public:
    // The table points into the strings of `keys` instead of copying them, so the set must outlive
    // this object and stay unchanged.
    explicit KeyMarks(const QSet<QString>& keys)
    {
        m_keys.reserve(size_t(keys.size()));
        for (const QString& key : keys)
            m_keys.push_back(&key);
        // A power of two at least twice the key count: 100 keys give 256 slots and a mask of 255.
        // At most half the slots fill, so a probe always meets an empty one and ends.
        size_t capacity = 16;
        while (capacity < m_keys.size() * 2)
            capacity *= 2;
        m_mask = capacity - 1;
        m_slots.assign(capacity, Slot{});
        for (quint32 i = 0; i < quint32(m_keys.size()); ++i) {
            const QString& key = *m_keys[i];
            // Linear probing: a taken slot passes the key to the next, and the mask wraps the last
            // slot round to the first.
            size_t slot = hashOf(key) & m_mask;
            while (m_slots[slot].size != kEmpty)
                slot = (slot + 1) & m_mask;
            m_slots[slot] = {key.constData(), quint32(key.size()), i};
        }
        m_marked.assign(m_keys.size(), false);
    }

    // The edits' keys of one channel.
    void mark(const QList<std::shared_ptr<QBLAudioArrangementEdit>>& edits)
    {
        // clear() keeps the capacity, so later channels seldom need to allocate.
        m_pending.clear();
        m_hashes.clear();
        // Fetches the edit eight places ahead while reading this one: of 20 edits, the step at
        // index 11 fetches the last, index 19. The collected strings keep their characters alive
        // for the next two passes.
        for (qsizetype i = 0; i < edits.size(); ++i) {
            if (i + 8 < edits.size())
                __builtin_prefetch(edits[i + 8].get());
            m_pending.push_back(edits[i]->assetKey());
        }
        for (const QString& key : m_pending) {
            const size_t hash = hashOf(key);
            m_hashes.push_back(hash);
            __builtin_prefetch(&m_slots[hash & m_mask]);
        }
        // Looks the keys up in a pass of its own, when the slots fetched above have had time to
        // arrive.
        for (size_t i = 0; i < m_pending.size(); ++i)
            mark(m_pending[i], m_hashes[i]);
    }

    QStringList unmarked() const
    {
        QStringList keys;
        for (size_t i = 0; i < m_keys.size(); ++i)
            if (!m_marked[i])
                keys.append(*m_keys[i]);
        return keys;
    }

private:
    // Emptiness is marked by a size no key reaches, not by 0, so that an empty string could still
    // be a candidate.
    static constexpr quint32 kEmpty = ~quint32(0);
    struct Slot {
        const QChar* data = nullptr;
        quint32 size = kEmpty;
        quint32 index = 0;
    };

    void mark(QStringView key, size_t hash)
    {
        // A key that is no candidate ends at the first empty slot and marks nothing. Sizes are
        // compared first, which spares most byte comparisons.
        for (size_t slot = hash & m_mask; m_slots[slot].size != kEmpty; slot = (slot + 1) & m_mask) {
            const Slot& candidate = m_slots[slot];
            if (candidate.size == quint32(key.size())
                && std::memcmp(candidate.data, key.data(), size_t(key.size()) * sizeof(QChar)) == 0) {
                m_marked[candidate.index] = true;
                return;
            }
        }
    }

    // Eight bytes at a time, multiplied and folded.
    static size_t hashOf(QStringView key)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
        size_t left = size_t(key.size()) * sizeof(QChar);
        // The length goes into the start value because the tail is padded with zeros; otherwise a
        // short key and the same key followed by null characters would hash alike.
        quint64 h = 0x9E3779B97F4A7C15ull ^ left;
        for (; left >= 8; left -= 8, bytes += 8) {
            quint64 word;
            // Copied rather than read through a cast pointer, as the characters need not be
            // aligned for eight-byte reads.
            std::memcpy(&word, bytes, 8);
            h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        // What is left after the whole words: "abcde" is 10 bytes in UTF-16, one word and a tail
        // of 2.
        if (left > 0) {
            quint64 word = 0;
            std::memcpy(&word, bytes, left);
            h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        }
        h ^= h >> 29;
        h *= 0x94D049BB133111EBull;
        return size_t(h ^ (h >> 32));
    }

    std::vector<const QString*> m_keys;
    std::vector<Slot> m_slots;
    std::vector<bool> m_marked;
    size_t m_mask = 0;
    // One channel's keys and their hashes, reused across channels.
    std::vector<QString> m_pending;
    std::vector<size_t> m_hashes;
};

}  // namespace

// Returns those of `keys` that no edit in the document plays, sorted. Undo stacks are not
// searched, so a key only an undo could bring back counts as unreferenced; compact clears the
// stacks for that reason.
QStringList Document::unreferencedAssetKeys(const QSet<QString>& keys) const
{
    KeyMarks marks(keys);
    const auto note = [&](const ArrangementPtr& arrangement) {
        if (!arrangement)
            return;
        for (const auto& channel : arrangement->channels())
            marks.mark(channel->edits());
    };
    // Assets have arrangements of their own besides those of the layers, and a key played in
    // either must stay.
    for (const auto& asset : m_assets)
        note(asset->arrangement());
    for (const auto& workspace : m_workspaces)
        for (const auto& layer : workspace->layers())
            note(layer->arrangement());
    QStringList unreferenced = marks.unmarked();
    // A paste of what the clipboard holds would play them again.
    if (m_pasteboard && !unreferenced.isEmpty()) {
        const QSet<QString> held = ModelPasteboard::assetKeysOnPasteboard(*m_pasteboard);
        unreferenced.removeIf([&](const QString& key) { return held.contains(key); });
    }
    // The set gives its keys in no fixed order; sorting makes the result the same for the same
    // keys.
    unreferenced.sort();
    return unreferenced;
}

// The keys the package on disk plays. An empty set means nothing is saved; no value means it could
// not be fully read, and the caller must then treat each key as possibly in use.
std::optional<QSet<QString>> Document::assetKeysOfSavedPackage()
{
    const QString package = packageURL().toLocalFile();
    if (package.isEmpty())
        return QSet<QString>();
    // The package as the last save left it.
    waitForSaves();
    // An entry that was not read may play keys that cannot be seen from here, so a partial answer
    // would lead to deleting files still in use.
    if (!m_unreadWorkspaceEntries.isEmpty())
        return std::nullopt;
    const DocumentPackageContents contents = DocumentPackage::read(package);
    if (!contents.unreadableEntries.isEmpty())
        return std::nullopt;
    QSet<QString> keys;
    for (const QVariantMap& workspace : contents.workspaces)
        savedform::collectAssetKeys(workspace, keys);
    for (const QVariantMap& asset : contents.assets)
        savedform::collectAssetKeys(asset, keys);
    return keys;
}

void Document::compact()
{
    DocumentUserInterface* ui = userInterface();
    if (!ui || !m_assetController)
        return;
    // A queued or running job writes files no edit plays yet.
    if (m_operationQueue && m_operationQueue->operationCount() > 0) {
        ui->runModalAlert(QBLLocalizedString(QStringLiteral("Document_compact_busy_title")),
                          QBLLocalizedString(QStringLiteral("Document_compact_busy_message")),
                          {QBLLocalizedString(QStringLiteral("Document_compact_busy_ok"))});
        return;
    }
    const int answer = ui->runModalAlert(QBLLocalizedString(QStringLiteral("Document_compact_title")),
                                         QBLLocalizedString(QStringLiteral("Document_compact_message")),
                                         {QBLLocalizedString(QStringLiteral("Document_compact_compact")),
                                          QBLLocalizedString(QStringLiteral("Document_compact_cancel"))});
    // The answer is the index of the button, and 0 is the one that compacts.
    if (answer != 0)
        return;
    const QStringList unreferenced = unreferencedAssetKeys(m_assetController->assetKeys());
    // What the saved package (an untitled document's autosave) still plays
    // goes with the next save that no longer does; the rest goes now.
    QStringList now;
    // With nothing to remove, the wait for saves and the reading of the package are skipped.
    if (!unreferenced.isEmpty()) {
        const std::optional<QSet<QString>> saved = assetKeysOfSavedPackage();
        // If a, b and c are unreferenced and the saved package plays b, then a and c are deleted
        // now and b waits in m_leavingAssetKeys. With an unreadable package all three wait.
        for (const QString& key : unreferenced) {
            if (!saved || saved->contains(key))
                m_leavingAssetKeys.insert(key);
            else
                now.append(key);
        }
    }
    QBLErrorRef error;
    if (!now.isEmpty() && !m_assetController->deleteAssets(now, &error) && error)
        error->alert();
    // An undo could bring back edits that play files just deleted, so the workspaces' undo stacks
    // are emptied, even when nothing was deleted.
    for (const auto& workspace : m_workspaces)
        if (UndoManager* um = workspace->undoManager())
            um->removeAllActions();
}
