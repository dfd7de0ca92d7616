/*
 * Keeps the effects collections in an SQLite file and mirrors them in an observable list. Start-up
 * places the seed when there is no file, checks the file, writes migration, scan and legacy
 * imports, then loads the rows. Later edits to a listed collection are written straight back,
 * while additions and removals are committed before the list changes. When another process holds
 * the file, its contents are read as they are and the writes are retried on a timer. A damaged
 * file is left alone and a temporary copy of the seed is used.
 */
#include "project/shell/EffectsDatabase.h"

#include "platform/audiounits/AudioComponent.h"
#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/FourCharCode.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Effect.h"
#include "project/processors/APLAudioUnitAudioProcessor.h"
#include "project/shell/ApplicationScripting.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QUuid>

#include <cerrno>

#include <sys/stat.h>

// Something that is no database file stands where the database belongs.
QBL_DECLARE_ERROR(EffectsDatabaseError);

namespace {

constexpr uint32_t kMusicEffect = QBLFourCharCode("aumf");
constexpr char kDatabaseName[] = "effects.db";
constexpr char kSeedResource[] = ":/resources/effects.db";

// The codes are written as signed decimals: kMusicEffect gives 1635085670, and a code with its top
// bit set gives a negative number. The settings dictionaries hold the same signed numbers, so the
// scan and processorIdentifier arrive at the same text, on which the lookups by identifier rely.
QString identifierFor(uint32_t type, uint32_t subType, uint32_t manufacturer)
{
    return QStringLiteral("%1,%2,%3").arg(qint32(type)).arg(qint32(subType)).arg(qint32(manufacturer));
}

// The t_processor identifier of an effect's processor: "type,subtype,maker"
// for an audio unit, else its class; empty when the settings name neither.
QString processorIdentifier(const QVariantMap& settings)
{
    // The maker's key decides. An audio unit's settings name a class too, but every unit shares
    // that class, so it could not tell two units apart.
    if (settings.contains(QStringLiteral("componentManufacturer")))
        return identifierFor(uint32_t(settings.value(QStringLiteral("componentType")).toInt()),
                             uint32_t(settings.value(QStringLiteral("componentSubType")).toInt()),
                             uint32_t(settings.value(QStringLiteral("componentManufacturer")).toInt()));
    return settings.value(QStringLiteral("class")).toString();
}

QString addingAction()
{
    return QBLLocalizedString(QStringLiteral("ApplicationDelegateError_action_addingEffectsCollection"));
}

// Returned by reference, so that the getter, the setter and the destructor work on one pointer.
// The pointer does not own the database.
EffectsDatabase*& sharedDatabase()
{
    static EffectsDatabase* database = nullptr;
    return database;
}

QVariantList anyChannels()
{
    return {QVariant(QVariantList{-1, -1})};
}

// Empty data marks a failure. It is logged here because callers bind the bytes inside a query
// handler, which returns nothing and so cannot pass an error on.
QByteArray archived(const QVariantMap& settings)
{
    PlatformError error;
    const QByteArray data = KeyedArchive::archive(settings, &error);
    if (data.isEmpty())
        qWarning().noquote() << "effect settings do not archive:" << error.localizedDescription();
    return data;
}

// Joined as a local path and not as URL text, so a name with # or % in it stays whole. The slash
// is added only where the folder lacks one.
QUrl child(const QUrl& folder, const QString& name)
{
    const QString path = folder.toLocalFile();
    return QUrl::fromLocalFile(path.endsWith(u'/') ? path + name : path + u'/' + name);
}

}  // namespace

EffectsDatabase::EffectsDatabase(const QUrl& supportFolder, QObject* parent)
    : QObject(parent), m_supportFolder(supportFolder)
{
    // Each retry decides for itself whether another is needed, so the timer fires once per start.
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &EffectsDatabase::retryStartupChanges);
    // The observer captures this, so the destructor has to remove it.
    m_componentsObserver = AudioComponentRegistry::shared().addObserver([this] { componentsChanged(); });
}

EffectsDatabase::~EffectsDatabase()
{
    // The observer goes first, so no component change can call into an object being torn down. The
    // shared pointer is cleared only when it still points here, because another database may have
    // been set since. shutdown then closes the file and empties the list.
    AudioComponentRegistry::shared().removeObserver(m_componentsObserver);
    if (sharedDatabase() == this)
        sharedDatabase() = nullptr;
    shutdown();
}

EffectsDatabase* EffectsDatabase::shared()
{
    return sharedDatabase();
}

void EffectsDatabase::setShared(EffectsDatabase* database)
{
    sharedDatabase() = database;
}

QUrl EffectsDatabase::supportFolder(QBLErrorRef* error) const
{
    // A folder given to the constructor wins, and the error is then left alone.
    if (!m_supportFolder.isEmpty())
        return m_supportFolder;
    return QBLExtension::supportDirectory(error);
}

QUrl EffectsDatabase::fileURL() const
{
    const QUrl folder = supportFolder(nullptr);
    return folder.isEmpty() ? QUrl() : child(folder, QString::fromLatin1(kDatabaseName));
}

// ---- statements

bool EffectsDatabase::run(const QString& sql, const QBLDatabaseController::QueryHandler& handler, QBLErrorRef* error)
{
    // With the database closed this returns false and sets no error. Callers that log test for
    // both, so a write after shutdown passes silently.
    if (!m_database)
        return false;
    const QBLErrorRef failure = m_database->executeStatement(sql, nullptr, handler);
    // An error already there is kept, so a chain of statements reports its first failure and not a
    // later consequence of it.
    if (failure && error && !*error)
        *error = failure;
    return !failure;
}

bool EffectsDatabase::transaction(const std::function<bool(QBLErrorRef*)>& body, QBLErrorRef* error)
{
    QBLErrorRef first;
    // IMMEDIATE takes SQLite's write lock at once, so a file held by another process fails here,
    // before any of the body's work. SQLite does not nest BEGIN, so a body must not call
    // transaction again.
    if (!run(QStringLiteral("BEGIN IMMEDIATE"), {}, &first)) {
        if (error)
            *error = first;
        return false;
    }
    if (body(&first) && run(QStringLiteral("COMMIT"), {}, &first))
        return true;
    // Reached when the body returns false or the COMMIT fails. The error of the ROLLBACK itself is
    // dropped, so the caller learns the cause.
    run(QStringLiteral("ROLLBACK"), {}, nullptr);
    if (error)
        *error = first;
    return false;
}

// ---- start-up and shut-down

bool EffectsDatabase::placeSeed(const QUrl& file, QBLErrorRef* error)
{
    const QString copying =
        cocoaFormat(QBLLocalizedString(QStringLiteral("QBLFile_action_copying")), QString::fromLatin1(kDatabaseName));
    QFile seed(QString::fromLatin1(kSeedResource));
    if (!seed.open(QIODevice::ReadOnly))
        return QBLFail<QBLFileError>(error, ENOENT, copying);
    const QByteArray bytes = seed.readAll();
    // Written whole under a hidden name first, so no one ever opens half a
    // seed; the move never replaces what another start placed meanwhile.
    const QUrl hidden =
        child(QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath()),
              u'.' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    QFile out(hidden.toLocalFile());
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(bytes) != bytes.size() || !out.flush()) {
        // errno is read before the file is closed and removed, since both can change it. EIO
        // stands in when the failed write left it at 0.
        const int code = errno ? errno : EIO;
        out.close();
        QFile::remove(hidden.toLocalFile());
        return QBLFail<QBLFileError>(error, code, copying);
    }
    out.close();
    QBLErrorRef moveError;
    if (QBLExtension::moveTo(hidden, file, &moveError))
        return true;
    // The move can fail because another start has placed its seed first. The hidden copy is then
    // of no use, and a file now at the target counts as success.
    QFile::remove(hidden.toLocalFile());
    if (QBLExtension::existsAsFile(file))
        return true;
    return QBLFail<QBLFileError>(error, moveError ? moveError->code() : EEXIST, copying);
}

namespace {

// SQLite's primary result codes that start-up tells apart.
constexpr int kBusy = 5;
constexpr int kLocked = 6;
constexpr int kCorrupt = 11;
constexpr int kNotADatabase = 26;

// SQLite keeps the primary code in the low byte of an extended one: 261 & 255 is 5, so that still
// counts as busy. The result -1, for no error or one of another domain, matches none of the codes
// above.
int databaseCode(const QBLErrorRef& error)
{
    if (!error || error->domain() != QBLDatabaseError::classDomain())
        return -1;
    return int(error->code() & 0xff);
}

// Another process holds the file: what could not be written now can be later.
bool isBusy(const QBLErrorRef& error)
{
    const int code = databaseCode(error);
    return code == kBusy || code == kLocked;
}

bool isDamage(const QBLErrorRef& error)
{
    const int code = databaseCode(error);
    return code == kCorrupt || code == kNotADatabase;
}

// What makes the item at `file` no database file: 0 when it is a regular
// file (through links) or nothing is there, else the error's code.
int notADatabaseFile(const QUrl& file)
{
    const QByteArray path = QFile::encodeName(file.toLocalFile());
    struct stat st {};
    // lstat looks at the link itself, so a dangling link is not taken for an empty place. When
    // nothing can be looked up, 0 lets the start go on and meet the trouble in its own steps.
    if (::lstat(path.constData(), &st) != 0)
        return 0;
    const bool link = S_ISLNK(st.st_mode);
    // A target that is absent, or links that run in a circle, make a broken link. Other failures,
    // such as a folder that may not be searched, give 0 and are left for the open to report.
    if (link && ::stat(path.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? 3 : 0;
    // From here st describes the item itself or the target of a link. A folder gives 1, a pipe 2
    // and anything else, such as a socket or a device, 4. startup passes the number on as the code
    // of its EffectsDatabaseError.
    if (S_ISREG(st.st_mode))
        return 0;
    if (S_ISDIR(st.st_mode))
        return 1;
    if (S_ISFIFO(st.st_mode))
        return 2;
    return 4;
}

QString openingAction(const QUrl& file)
{
    return cocoaFormat(QBLLocalizedString(QStringLiteral("ApplicationDelegateError_action_openingEffectsDatabase")),
                       file.toLocalFile());
}

}  // namespace

void EffectsDatabase::ensureStarted()
{
    // The stored start is taken out before it runs, so a call that comes back here during the
    // start finds nothing to do and does not begin a second one.
    if (const auto start = std::exchange(m_pendingStart, {}))
        start();
}

bool EffectsDatabase::startup(QBLErrorRef* error)
{
    // Closing first lets startup be called again at any time. It also drops a pending start, which
    // this call makes needless.
    shutdown();
    QBLErrorRef failure;
    const QUrl folder = supportFolder(&failure);
    if (folder.isEmpty()) {
        if (error)
            *error = failure;
        return false;
    }
    const QUrl file = child(folder, QString::fromLatin1(kDatabaseName));
    if (const int wrong = notADatabaseFile(file)) {
        // A folder, a pipe or a broken link: nothing to open (a pipe would
        // block) and nothing to copy the seed over. It stays as it is, and
        // this run has the built-in effects.
        QBLErrorRef builtInFailure;
        if (!openBuiltIns(&builtInFailure)) {
            shutdown();
            qWarning().noquote() << "the built-in effects could not be loaded:"
                                 << (builtInFailure ? builtInFailure->localizedDescription() : QString());
        }
        // The error is returned even when the built-in effects did load, so false from startup
        // does not mean that no database is open.
        return QBLFail<EffectsDatabaseError>(
            error, wrong,
            cocoaFormat(QBLLocalizedString(QStringLiteral("EffectsDatabase_action_damaged")), file.toLocalFile()));
    }
    // The seed is only for a place with no file. One that exists is opened as it is, whatever its
    // version.
    if (!QBLExtension::existsAsFile(file) && !placeSeed(file, error))
        return false;
    if (open(file, true, &failure))
        return true;
    // Failures that are no sign of damage, such as a version out of range or a legacy folder that
    // cannot be deleted, are reported without turning to the built-in effects.
    if (!isDamage(failure)) {
        // The database layer's own text names the call; the report names
        // the file, and the call goes to the log.
        if (databaseCode(failure) >= 0) {
            qWarning().noquote() << "effects database:" << failure->localizedDescription();
            failure = QBLDatabaseError::errorWithCode(failure->code(), openingAction(file));
        }
        if (error)
            *error = failure;
        return false;
    }
    // A damaged file is never written to: it stays as it is for whoever
    // mends it, and this run uses the built-in effects from a copy of the
    // seed of its own. The caller reports the damage.
    shutdown();
    QBLErrorRef builtInFailure;
    if (!openBuiltIns(&builtInFailure)) {
        shutdown();
        qWarning().noquote() << "the built-in effects could not be loaded:"
                             << (builtInFailure ? builtInFailure->localizedDescription() : QString());
    }
    if (error)
        *error = QBLDatabaseError::errorWithCode(
            failure->code(), cocoaFormat(QBLLocalizedString(QStringLiteral("EffectsDatabase_action_damaged")),
                                         file.toLocalFile()));
    return false;
}

bool EffectsDatabase::openBuiltIns(QBLErrorRef* error)
{
    // The folder lives as long as m_builtIns, and shutdown deletes it with all that was written to
    // the copy. A set m_builtIns also tells later retries that the open file is not the user's
    // own.
    m_builtIns = std::make_unique<QTemporaryDir>();
    if (!m_builtIns->isValid())
        return QBLFail<QBLFileError>(error, EIO,
                                     cocoaFormat(QBLLocalizedString(QStringLiteral("QBLFile_action_copying")),
                                                 QString::fromLatin1(kDatabaseName)));
    const QUrl file = child(QUrl::fromLocalFile(m_builtIns->path()), QString::fromLatin1(kDatabaseName));
    // Legacy imports are off here: they would put the old folders' contents into the temporary
    // copy and then delete the folders, and the contents would be lost with the copy.
    return placeSeed(file, error) && open(file, false, error);
}

namespace {

const QString& integrityCheck()
{
    static const QString sql = QStringLiteral("PRAGMA integrity_check");
    return sql;
}

const QString& foreignObjects()
{
    static const QString sql = QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type IN ('view', 'trigger')");
    return sql;
}

// What the database file, its journal and its write-ahead log hold: any
// write to the database changes it (a file's times are too coarse to tell
// two writes apart). The file is small; reading it costs little.
QByteArray filesState(const QString& path)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // A file that is not there adds "-;" and one that is adds its bytes and ";". An empty journal
    // and an absent one thus give different hashes, and so does a log that appears between two
    // calls.
    for (const char* suffix : {"", "-journal", "-wal"}) {
        QFile file(path + QLatin1String(suffix));
        if (!file.open(QIODevice::ReadOnly)) {
            hash.addData(QByteArrayView("-;"));
            continue;
        }
        hash.addData(&file);
        hash.addData(QByteArrayView(";"));
    }
    return hash.result();
}

}  // namespace

void EffectsDatabase::checkAhead()
{
    const QUrl folder = supportFolder(nullptr);
    // A valid future is a check still running or one whose result nobody has taken, so a second
    // call starts nothing.
    if (folder.isEmpty() || m_ahead.valid())
        return;
    const QUrl file = child(folder, QString::fromLatin1(kDatabaseName));
    if (!QBLExtension::existsAsFile(file) || notADatabaseFile(file))
        return;
    // The task holds the promise and its own copy of the URL and captures no this, so the database
    // object may go while the check runs. It also opens a connection of its own and never uses
    // m_database.
    auto promise = std::make_shared<std::promise<AheadCheck>>();
    m_ahead = promise->get_future().share();
    QThreadPool::globalInstance()->start([promise, file] {
        AheadCheck check;
        check.path = QBLDatabaseConnection::canonicalPath(file.toLocalFile());
        // Taken before the check and compared after it. If the file was written in between, or a
        // statement failed, check.state stays empty, and checkFile then runs the checks itself.
        const QByteArray before = filesState(check.path);
        QBLDatabaseController database(file);
        const bool ran = !database.executeStatement(integrityCheck(), nullptr,
                                                    [&](QBLDatabaseQuery& query) {
                                                        while (query.evaluateNextRow())
                                                            check.problems.append(query.stringValueAtColumn(0));
                                                    })
            && !database.executeStatement(foreignObjects(), nullptr, [&](QBLDatabaseQuery& query) {
                   if (query.evaluateNextRow())
                       check.foreign = query.longLongValueAtColumn(0);
               });
        if (ran && filesState(check.path) == before)
            check.state = before;
        // Set whether or not the check worked, because checkFile waits for it.
        promise->set_value(std::move(check));
    });
}

bool EffectsDatabase::checkFile(QBLErrorRef* error)
{
    // Before any write: a write to a damaged file can spread the damage.
    // The whole check, not quick_check: an index whose entries disagree
    // with their table passes that, then a scan writes rows, and the damage
    // shows only when the collections load (or drops effects silently).
    QStringList problems;
    qint64 foreign = -1;
    // Waits for the early check if it is still running, and takes its result only once. The result
    // counts only for the same canonical path and unchanged contents. Otherwise foreign stays at
    // -1, which makes both checks below run on the open connection.
    if (m_ahead.valid()) {
        const AheadCheck ahead = m_ahead.get();
        m_ahead = {};
        if (!ahead.state.isEmpty()
            && ahead.path == QBLDatabaseConnection::canonicalPath(m_database->url().toLocalFile())
            && filesState(ahead.path) == ahead.state) {
            problems = ahead.problems;
            foreign = ahead.foreign;
        }
    }
    if (foreign < 0
        && !run(integrityCheck(),
                [&](QBLDatabaseQuery& query) {
                    while (query.evaluateNextRow())
                        problems.append(query.stringValueAtColumn(0));
                },
                error))
        return false;
    const QString action = openingAction(m_database->url());
    // A sound file gives the single row "ok" and a damaged one gives a row for each problem.
    // Comparing the whole list also turns away a result with no rows. The log gets at most ten
    // problems.
    if (problems != QStringList{QStringLiteral("ok")}) {
        qWarning().noquote() << "effects database damaged:" << problems.mid(0, 10).join(QStringLiteral("; "));
        return QBLFail(error, QBLDatabaseError::errorWithCode(kCorrupt, action));
    }
    // The schema never has views or triggers; a file that does could make
    // any statement run for ever.
    if (foreign < 0) {
        foreign = 0;
        if (!run(foreignObjects(),
                 [&](QBLDatabaseQuery& query) {
                     if (query.evaluateNextRow())
                         foreign = query.longLongValueAtColumn(0);
                 },
                 error))
            return false;
    }
    // Reported with the corruption code, so startup treats such a file as damaged: it leaves it
    // alone and turns to the built-in effects.
    if (foreign > 0)
        return QBLFail(error, QBLDatabaseError::errorWithCode(kCorrupt, action));
    return true;
}

bool EffectsDatabase::readVersion(int* version, QBLErrorRef* error)
{
    qint64 read = 0;
    if (!run(QStringLiteral("SELECT version FROM t_global"),
             [&](QBLDatabaseQuery& query) {
                 if (query.evaluateNextRow())
                     read = query.longLongValueAtColumn(0);
             },
             error))
        return false;
    // A table without a row leaves read at 0, which fails here just as a version above the newest
    // known one does. The caller's version is set only on success.
    if (read < 1 || read > currentVersion)
        return QBLFail<ApplicationDelegateError>(error, 1, openingAction(m_database->url()));
    *version = int(read);
    return true;
}

EffectsDatabase::Writes EffectsDatabase::writeStartupChanges(int version, bool legacy, QBLErrorRef* error)
{
    QBLErrorRef failure;
    const auto failed = [&](Writes outcome) {
        // A busy file overrides the outcome the step asked for, and no error is passed on: the
        // caller has only to try again later.
        if (isBusy(failure))
            return Writes::Deferred;
        if (error)
            *error = failure;
        return outcome;
    };
    // The scan comes before the legacy imports because they look processors up by title and would
    // miss a unit that has no row yet. The whole sequence can be repeated after a delay: finished
    // migration steps have raised the version, units already added are passed over, and a legacy
    // folder that was imported is gone.
    if (!migrate(*m_database, version, &failure) || !addComponentDescriptionsForType(kAudioUnitType_Effect, &failure)
        || !addComponentDescriptionsForType(kMusicEffect, &failure))
        return failed(Writes::Failed);
    if (legacy && (!importSnapshots(&failure) || !importCustomEffects(&failure)))
        return failed(Writes::LegacyFailed);
    if (!confirmComponents(&failure))
        return failed(Writes::Failed);
    return Writes::Done;
}

bool EffectsDatabase::open(const QUrl& file, bool legacy, QBLErrorRef* error)
{
    m_database = std::make_unique<QBLDatabaseController>(file);
    // Any other failure closes the database for this run and leaves the
    // file as it is.
    const auto fail = [&](const QBLErrorRef& reason) {
        shutdown();
        if (error)
            *error = reason;
        return false;
    };
    QBLErrorRef failure;
    int version = 0;
    // No statement that writes has run when one of these fails, so the file is left as it was
    // found.
    if (!checkFile(&failure) || !readVersion(&version, &failure))
        return fail(failure);
    switch (writeStartupChanges(version, legacy, &failure)) {
    case Writes::Done:
        break;
    case Writes::Deferred:
        // Another process holds the file: this run reads what is there and
        // writes when it can.
        qWarning().noquote() << "effects database busy; its start-up changes wait";
        m_retryTimer.start(retryIntervalMilliseconds);
        break;
    case Writes::LegacyFailed:
        // A legacy folder that cannot be read or deleted leaves the database
        // open with what was imported, without collections this run.
        if (error)
            *error = failure;
        return false;
    case Writes::Failed:
        return fail(failure);
    }
    // Reached after a delay as well, so the collections on disk can be used while the writes wait.
    if (!loadCollections(&failure))
        return fail(failure);
    return true;
}

void EffectsDatabase::retryStartupChanges()
{
    if (!m_database)
        return;
    // A lock still held costs this turn only, never a wait on this thread.
    const auto setBusyTimeout = [this](int milliseconds) {
        run(QStringLiteral("PRAGMA busy_timeout = %1").arg(milliseconds),
            [](QBLDatabaseQuery& query) { query.evaluateNextRow(); }, nullptr);
    };
    setBusyTimeout(0);
    QBLErrorRef failure;
    int version = 0;
    Writes outcome = Writes::Failed;
    // The version is read afresh because some migration steps may have been committed before the
    // lock got in the way. Starting from the old number would run them twice.
    if (readVersion(&version, &failure))
        outcome = writeStartupChanges(version, !m_builtIns, &failure);
    else if (isBusy(failure))
        outcome = Writes::Deferred;
    // Put back before the reload below and for all later statements, which may wait for a lock as
    // usual.
    setBusyTimeout(QBLDatabaseConnection::busyTimeoutMilliseconds);
    switch (outcome) {
    case Writes::Done:
        // The scan or an import may have added rows. The reload replaces every collection object,
        // even when nothing was written.
        if (!loadCollections(&failure))
            qWarning().noquote() << "effects collections not reloaded:" << failure->localizedDescription();
        break;
    case Writes::Deferred:
        m_retryTimer.start(retryIntervalMilliseconds);
        break;
    case Writes::LegacyFailed:
    case Writes::Failed:
        qWarning().noquote() << "effects database start-up changes not written:"
                             << (failure ? failure->localizedDescription() : QString());
        break;
    }
}

void EffectsDatabase::updateUnavailable()
{
    const QList<RefusedComponent> refused = AudioComponentRegistry::shared().refusedComponents();
    // The same plug-in with the same reason keeps its collection (and row).
    QHash<std::pair<QString, QString>, EffectsCollectionPtr> old;
    // Each of these collections is made below with one effect, so index 0 is always filled.
    for (const auto& collection : std::as_const(m_unavailable)) {
        const auto effect = collection->objectInEffectsAtIndex(0);
        old.insert({effect->title(), effect->unavailableReason()}, collection);
    }
    QList<EffectsCollectionPtr> made;
    bool changed = refused.size() != m_unavailable.size();
    for (const RefusedComponent& component : refused) {
        QString manufacturer;
        QString name;
        splitComponentName(component.name, &manufacturer, &name);
        if (const auto kept = old.value({name, component.reason})) {
            // A kept collection at another place counts as a change. When A, B becomes B, A, the
            // sizes agree and nothing new is made, yet the list has to be signalled.
            changed = changed || kept != m_unavailable.value(made.size());
            made.append(kept);
            continue;
        }
        auto effect = std::make_shared<EffectsCollectionEffect>();
        effect->setTitle(name);
        effect->setManufacturer(manufacturer);
        effect->setUnavailableReason(component.reason);
        // These collections have no row in the file. They are not passed to
        // insertEffectsCollections, so no change to them is written back.
        auto collection = std::make_shared<EffectsCollection>();
        collection->setName(name);
        collection->insertEffects({effect}, IndexSet(0));
        made.append(collection);
        changed = true;
    }
    if (!changed)
        return;
    m_unavailable = made;
    emit unavailableCollectionsChanged();
}

void EffectsDatabase::componentsChanged()
{
    // The refused plug-ins come from the registry and need no database, so their list follows even
    // while the file is closed.
    updateUnavailable();
    // A retry under way writes the scan's rows with the rest.
    if (m_database && !m_retryTimer.isActive())
        retryStartupChanges();
}

void EffectsDatabase::shutdown()
{
    // The order counts. The timer stops before the database it would use is gone. The database
    // closes before the collections leave, so a setter called by a listener during the removal
    // writes nothing. The temporary folder goes last, once the connection has let go of the file
    // in it.
    m_pendingStart = {};
    m_retryTimer.stop();
    m_database.reset();
    if (!m_collections.isEmpty())
        removeEffectsCollectionsAtIndexes(IndexSet(IndexSet::Range{0, m_collections.size()}));
    m_collectionsLoaded = false;
    m_builtIns.reset();
}

// ---- migration

bool EffectsDatabase::migrate(QBLDatabaseController& database, int version, QBLErrorRef* error)
{
    if (version < 1 || version > currentVersion)
        return QBLFail<ApplicationDelegateError>(error, 1, openingAction(database.url()));
    // Does the work of run on the database passed in, which need not be m_database. Here too the
    // first error is the one kept.
    const auto exec = [&](const QString& sql, const QBLDatabaseController::QueryHandler& handler, QBLErrorRef* e) {
        const QBLErrorRef failure = database.executeStatement(sql, nullptr, handler);
        if (failure && e && !*e)
            *e = failure;
        return !failure;
    };
    // Each step commits whole, so a crash inside one leaves the version
    // before it, and the next start runs the step again from the start.
    const auto step = [&](const std::function<bool(QBLErrorRef*)>& body) {
        QBLErrorRef first;
        if (!exec(QStringLiteral("BEGIN IMMEDIATE"), {}, &first)) {
            if (error)
                *error = first;
            return false;
        }
        if (body(&first) && exec(QStringLiteral("COMMIT"), {}, &first))
            return true;
        exec(QStringLiteral("ROLLBACK"), {}, nullptr);
        if (error)
            *error = first;
        return false;
    };
    // Each test lets older files fall through to the steps after it: a file at version 3 skips the
    // first two steps, runs the last two and ends at 5. Every step raises the version in its own
    // transaction, so the data and the number cannot disagree.
    if (version <= 1 && !step([&](QBLErrorRef* e) {
            return exec(QStringLiteral("UPDATE t_processor SET manufacturer = 'Kestrelle' WHERE manufacturer == "
                                       "'Kestrelle Audio Ltd'"),
                        {}, e)
                && exec(QStringLiteral("UPDATE t_global SET version = 2 WHERE version == 1"), {}, e);
        }))
        return false;
    if (version <= 2 && !step([&](QBLErrorRef* e) {
            qint64 processorID = 0;
            qint64 collectionID = 0;
            const QVariantMap settings{{QStringLiteral("class"), QStringLiteral("TNZDitherAudioProcessor")},
                                       {QStringLiteral("effectName"), QStringLiteral("Tellvane Dither")},
                                       {QStringLiteral("channelConfigurations"), anyChannels()},
                                       {QStringLiteral("enabled"), true}};
            // The handlers carry the new row IDs of the first two inserts into the third, so the
            // statements must run in this order. A setting is what ties a processor to a
            // collection when the collections load.
            return exec(QStringLiteral("INSERT INTO t_processor (identifier, title, manufacturer, snapshot) VALUES "
                                       "('TNZDitherAudioProcessor', 'Tellvane Dither', 'Tellvane', NULL);"),
                        [&](QBLDatabaseQuery& q) {
                            if (q.execute())
                                processorID = q.lastInsertedRowID();
                        },
                        e)
                && exec(QStringLiteral("INSERT INTO t_collection (name, category, isBuiltIn) VALUES "
                                       "('Tellvane Dither', 'utility', 1);"),
                        [&](QBLDatabaseQuery& q) {
                            if (q.execute())
                                collectionID = q.lastInsertedRowID();
                        },
                        e)
                && exec(QStringLiteral("INSERT INTO t_setting (processorID, collectionID, settings) VALUES (?, ?, ?);"),
                        [&](QBLDatabaseQuery& q) {
                            // Parameters are counted from 0 here. The chain stops at the first
                            // bind that fails, so a statement with only part of its values is not
                            // executed. The other handlers in this code do the same.
                            q.setLongLongValue(processorID, 0) && q.setLongLongValue(collectionID, 1)
                                && q.setDataValue(archived(settings), 2) && q.execute();
                        },
                        e)
                && exec(QStringLiteral("UPDATE t_global SET version = 3 WHERE version == 2"), {}, e);
        }))
        return false;
    if (version <= 3 && !step([&](QBLErrorRef* e) {
            return exec(QStringLiteral("UPDATE t_processor SET manufacturer = 'Tellvane' WHERE manufacturer == "
                                       "'Tellvane DSP'"),
                        {}, e)
                && exec(QStringLiteral("UPDATE t_global SET version = 4 WHERE version == 3"), {}, e);
        }))
        return false;
    if (version <= 4 && !step([&](QBLErrorRef* e) {
            // Processors and collections 3 and 14 of the old seed retire.
            // Step 2 may have given the dither's rows ID 14 in a file whose
            // rows stopped at 13: those stay. Their settings go with them,
            // or they would join whatever row takes the freed ID next.
            const QString processors = QStringLiteral(
                "SELECT processorID FROM t_processor WHERE processorID IN (3, 14) AND identifier IS NOT "
                "'TNZDitherAudioProcessor'");
            // A collection is known as the dither's by the processor its settings point to, not by
            // its name. In the query above, IS NOT also picks a row whose identifier is NULL,
            // which != would pass over. When the dither's rows have ID 14, both queries can find
            // only ID 3.
            const QString collections = QStringLiteral(
                "SELECT collectionID FROM t_collection c WHERE collectionID IN (3, 14) AND NOT EXISTS (SELECT 1 FROM "
                "t_setting s, t_processor p WHERE s.collectionID = c.collectionID AND p.processorID = s.processorID "
                "AND p.identifier = 'TNZDitherAudioProcessor')");
            // Both lists are worked out again in each statement. The settings deleted here never
            // include the dither's own, so the collections query still finds its link and gives
            // the same answer in the next statement.
            return exec(QStringLiteral("DELETE FROM t_setting WHERE processorID IN (%1) OR collectionID IN (%2)")
                            .arg(processors, collections),
                        {}, e)
                && exec(QStringLiteral("DELETE FROM t_collection WHERE collectionID IN (%1)").arg(collections), {}, e)
                && exec(QStringLiteral("DELETE FROM t_processor WHERE processorID IN (%1)").arg(processors), {}, e)
                && exec(QStringLiteral("UPDATE t_global SET version = 5 WHERE version == 4"), {}, e);
        }))
        return false;
    return true;
}

// ---- audio unit scan

void EffectsDatabase::splitComponentName(const QString& full, QString* manufacturer, QString* name)
{
    // "Maker: Verb" splits on the first try and "Maker:Verb" on the second. "A: B: C" gives three
    // parts both times, so the whole text becomes the name and the maker is the localized unknown
    // one. Both results are written in every case, so neither pointer may be null.
    QStringList parts = full.split(QStringLiteral(": "));
    if (parts.size() != 2)
        parts = full.split(u':');
    if (parts.size() == 2) {
        *manufacturer = parts.at(0);
        *name = parts.at(1);
    } else {
        *manufacturer = QBLLocalizedString(QStringLiteral("APLAudioUnitAudioProcessor_unknownManufacturer"));
        *name = full;
    }
}

QString EffectsDatabase::categoryForUnitName(const QString& name)
{
    // Names are matched whole and with their case. A name not listed gives a null string, and its
    // collection then has no category.
    static const QHash<QString, QString> categories = {
        {QStringLiteral("AUBandpass"), QStringLiteral("eq")},
        {QStringLiteral("AUDynamicsProcessor"), QStringLiteral("dynamics")},
        {QStringLiteral("AUDelay"), QStringLiteral("delay")},
        {QStringLiteral("AUDistortion"), QStringLiteral("distortion")},
        {QStringLiteral("AUFilter"), QStringLiteral("eq")},
        {QStringLiteral("AUGraphicEQ"), QStringLiteral("eq")},
        {QStringLiteral("AUHipass"), QStringLiteral("eq")},
        {QStringLiteral("AUHighShelfFilter"), QStringLiteral("eq")},
        {QStringLiteral("AUPeakLimiter"), QStringLiteral("dynamics")},
        {QStringLiteral("AULowpass"), QStringLiteral("eq")},
        {QStringLiteral("AULowShelfFilter"), QStringLiteral("eq")},
        {QStringLiteral("AUMultibandCompressor"), QStringLiteral("dynamics")},
        {QStringLiteral("AUMatrixReverb"), QStringLiteral("reverb")},
        {QStringLiteral("AUNetSend"), QStringLiteral("network")},
        {QStringLiteral("AUParametricEQ"), QStringLiteral("eq")},
        {QStringLiteral("AURoundTripAAC"), QStringLiteral("utility")},
        {QStringLiteral("AURogerBeep"), QStringLiteral("other")},
        {QStringLiteral("AUSampleDelay"), QStringLiteral("delay")},
        {QStringLiteral("AUPitch"), QStringLiteral("modulation")},
        // The program's own units, beside their counterparts.
        {QStringLiteral("Parametric EQ"), QStringLiteral("eq")},
        {QStringLiteral("Peak Limiter"), QStringLiteral("dynamics")},
        {QStringLiteral("Dynamics Processor"), QStringLiteral("dynamics")},
    };
    return categories.value(name);
}

bool EffectsDatabase::addComponentDescriptionsForType(uint32_t type, QBLErrorRef* error)
{
    if (!m_database)
        return true;
    // The units known and present, read once: with hundreds of plug-ins a
    // statement per unit costs more than an ordinary start's whole scan.
    QSet<QString> present;
    // Rows marked missing are left out on purpose: their units then reach the transaction below,
    // which clears the mark. A NULL mark counts as present.
    if (!run(QStringLiteral("SELECT identifier FROM t_processor WHERE IFNULL(isMissing, 0) = 0"),
             [&](QBLDatabaseQuery& q) {
                 while (q.evaluateNextRow())
                     present.insert(q.stringValueAtColumn(0));
             },
             error))
        return false;
    // A zero subtype or maker matches any, so the loop visits every component of this type, each
    // search going on from the one before.
    const AudioComponentDescription search{type, 0, 0, 0, 0};
    for (AudioComponent component = AudioComponentFindNext(nullptr, &search); component;
         component = AudioComponentFindNext(component, &search)) {
        AudioComponentDescription d{};
        if (AudioComponentGetDescription(component, &d) != noErr)
            continue;
        const QString identifier = identifierFor(d.componentType, d.componentSubType, d.componentManufacturer);
        // A unit known and present needs no write, so an ordinary start
        // writes nothing.
        if (present.contains(identifier))
            continue;
        // As the processor gives them: the codes as signed 32-bit numbers.
        QVariantMap settings{{QStringLiteral("class"), QStringLiteral("APLAudioUnitAudioProcessor")},
                             {QStringLiteral("componentType"), qint32(d.componentType)},
                             {QStringLiteral("componentSubType"), qint32(d.componentSubType)},
                             {QStringLiteral("componentManufacturer"), qint32(d.componentManufacturer)}};
        QString full;
        QString manufacturer;
        QString name;
        if (AudioComponentCopyName(component, &full) == noErr && !full.isNull()) {
            splitComponentName(full, &manufacturer, &name);
            settings.insert(QStringLiteral("manufacturer"), manufacturer);
            settings.insert(QStringLiteral("name"), name);
            settings.insert(QStringLiteral("effectName"), name);
        }
        settings.insert(QStringLiteral("channelConfigurations"), anyChannels());
        // The unit's rows are written whole or not at all.
        const bool ok = transaction(
            [&](QBLErrorRef* e) {
                qint64 processorID = -1;
                // Looked up again with the write lock held. The row may be there but marked
                // missing, or another process or an earlier component with the same codes may have
                // added it since the list was read. Then only the mark is cleared, and the
                // collection keeps its name, category and favorite state.
                if (!run(QStringLiteral("SELECT processorID FROM t_processor WHERE identifier = ?;"),
                         [&](QBLDatabaseQuery& q) {
                             if (q.setStringValue(identifier, 0) && q.evaluateNextRow())
                                 processorID = q.longLongValueAtColumn(0);
                         },
                         e))
                    return false;
                if (processorID >= 0)
                    return run(QStringLiteral("UPDATE t_processor SET isMissing = 0 WHERE processorID = ?"),
                               [&, id = processorID](QBLDatabaseQuery& q) { q.setLongLongValue(id, 0) && q.execute(); }, e);
                qint64 collectionID = -1;
                const QString category = categoryForUnitName(name);
                return run(QStringLiteral("INSERT INTO t_processor (identifier, title, manufacturer) VALUES (?, ?, ?);"),
                           [&](QBLDatabaseQuery& q) {
                               if (q.setStringValue(identifier, 0) && q.setStringValue(name, 1)
                                   && q.setStringValue(manufacturer, 2) && q.execute())
                                   processorID = q.lastInsertedRowID();
                           },
                           e)
                    && run(QStringLiteral("INSERT INTO t_collection (name, category) VALUES (?, ?);"),
                           [&](QBLDatabaseQuery& q) {
                               // An empty category is handed over as a null string, as writeBack
                               // does, so a unit without one looks the same after a later edit.
                               if (q.setStringValue(name, 0) && q.setStringValue(category.isEmpty() ? QString() : category, 1)
                                   && q.execute())
                                   collectionID = q.lastInsertedRowID();
                           },
                           e)
                    && run(QStringLiteral("INSERT INTO t_setting (processorID, collectionID, settings) VALUES (?, ?, ?);"),
                           [&](QBLDatabaseQuery& q) {
                               q.setLongLongValue(processorID, 0) && q.setLongLongValue(collectionID, 1)
                                   && q.setDataValue(archived(settings), 2) && q.execute();
                           },
                           e);
            },
            error);
        // The scan ends at the first failure. The units added so far are committed, and the next
        // scan finds them present and goes on with the rest.
        if (!ok)
            return false;
    }
    return true;
}

bool EffectsDatabase::confirmComponents(QBLErrorRef* error)
{
    if (!m_database)
        return true;
    QList<std::pair<QString, qint64>> rows;
    // The two numbers are the decimal forms of the types that are scanned, kAudioUnitType_Effect
    // and kMusicEffect. For the second, 97 × 16777216 + 117 × 65536 + 109 × 256 + 102 is
    // 1635085670. Processors identified by a class name are not touched. A further type to be
    // scanned needs its number here as well.
    if (!run(QStringLiteral("SELECT identifier, processorID FROM t_processor WHERE (identifier LIKE '1635083896,%' OR "
                            "identifier LIKE '1635085670,%') AND IFNULL(isMissing, 0) = 0;"),
             [&](QBLDatabaseQuery& q) {
                 while (q.evaluateNextRow())
                     rows.append({q.stringValueAtColumn(0), q.longLongValueAtColumn(1)});
             },
             error))
        return false;
    // The rows were read to the end first, so no update runs while the SELECT is still being
    // stepped.
    for (const auto& row : rows) {
        const qint64 processorID = row.second;
        const QStringList parts = row.first.split(u',');
        AudioComponentDescription d{};
        // A part that is absent or no number becomes 0, which matches any subtype or maker.
        // Negative numbers turn back into the codes they came from.
        d.componentType = uint32_t(parts.value(0).toInt());
        d.componentSubType = uint32_t(parts.value(1).toInt());
        d.componentManufacturer = uint32_t(parts.value(2).toInt());
        if (AudioComponentFindNext(nullptr, &d))
            continue;
        // The row is only marked. Its snapshot, settings and collections stay, so a unit that is
        // installed again has them all back once the scan clears the mark.
        if (!run(QStringLiteral("UPDATE t_processor SET isMissing = 1 WHERE processorID = ?"),
                 [&, id = processorID](QBLDatabaseQuery& q) { q.setLongLongValue(id, 0) && q.execute(); }, error))
            return false;
    }
    return true;
}

// ---- legacy imports

bool EffectsDatabase::importSnapshots(QBLErrorRef* error)
{
    if (!m_database)
        return true;
    const QUrl support = supportFolder(error);
    if (support.isEmpty())
        return false;
    const QUrl parent = child(support, QStringLiteral("QBLAudioProcessor Snapshots"));
    const QUrl folder = child(parent, QStringLiteral("APLAudioUnitAudioProcessor"));
    // No folder means nothing to import, which is also the state after an earlier import, so this
    // counts as success.
    if (!QBLExtension::existsAsDirectory(folder))
        return true;
    const auto entries = QBLExtension::contentsOfDirectory(folder, error);
    if (!entries)
        return false;
    // All the images go into one transaction, and the folder is deleted only after it. A failure
    // part of the way leaves every file in place for another try.
    if (!transaction(
            [&](QBLErrorRef* e) {
                for (const QUrl& entry : *entries) {
                    const QFileInfo info(entry.toLocalFile());
                    if (!info.isFile())
                        continue;
                    // The size is tested before the read, because the whole file is taken into
                    // memory and bound to one statement.
                    if (info.size() > maximumLegacyEntrySize) {
                        qWarning().noquote() << "legacy snapshot skipped, too large:" << info.filePath();
                        continue;
                    }
                    QFile file(info.filePath());
                    if (!file.open(QIODevice::ReadOnly))
                        continue;
                    const QByteArray image = file.readAll();
                    QList<qint64> ids;
                    // The title is the file name without its last extension, so "Verb 2.1.png"
                    // looks for "Verb 2.1". Several units can share a title and each gets the
                    // image. A file that matches none changes nothing.
                    if (!run(QStringLiteral("SELECT processorID FROM t_processor WHERE title = ?"),
                             [&](QBLDatabaseQuery& q) {
                                 if (q.setStringValue(info.completeBaseName(), 0))
                                     while (q.evaluateNextRow())
                                         ids.append(q.longLongValueAtColumn(0));
                             },
                             e))
                        return false;
                    for (const qint64 id : ids)
                        if (!run(QStringLiteral("UPDATE t_processor SET snapshot = ? WHERE processorID = ?"),
                                 [&](QBLDatabaseQuery& q) {
                                     q.setDataValue(image, 0) && q.setLongLongValue(id, 1) && q.execute();
                                 },
                                 e))
                            return false;
                }
                return true;
            },
            error))
        return false;
    // Only once the rows are committed does the folder go.
    return QBLExtension::deleteItem(parent, error);
}

bool EffectsDatabase::importCustomEffects(QBLErrorRef* error)
{
    if (!m_database)
        return true;
    const QUrl support = supportFolder(error);
    if (support.isEmpty())
        return false;
    const QUrl folder = child(support, QStringLiteral("Custom Effects"));
    if (!QBLExtension::existsAsDirectory(folder))
        return true;
    const auto entries = QBLExtension::contentsOfDirectory(folder, error);
    if (!entries)
        return false;
    // One transaction for all the files: when the fifth fails, the collections of the first four
    // are rolled back too, and the next try does not add them a second time.
    if (!transaction(
            [&](QBLErrorRef* e) {
                for (const QUrl& entry : *entries) {
                    const QFileInfo info(entry.toLocalFile());
                    if (info.isFile() && info.size() > maximumLegacyEntrySize) {
                        qWarning().noquote() << "legacy custom effect skipped, too large:" << info.filePath();
                        continue;
                    }
                    PlatformError readError;
                    const QVariant root = PropertyList::readFile(info.filePath(), &readError);
                    const QVariantMap dictionary = root.toMap();
                    const QVariant title = dictionary.value(QStringLiteral("title"));
                    qint64 collectionID = -1;
                    if (!run(QStringLiteral("INSERT INTO t_collection (name, isCustom) VALUES (?, 1);"),
                             [&](QBLDatabaseQuery& q) {
                                 // A title of another type is passed as a null string and not
                                 // converted, so a number never turns up as a name.
                                 if (q.setStringValue(title.typeId() == QMetaType::QString ? title.toString() : QString(), 0)
                                     && q.execute())
                                     collectionID = q.lastInsertedRowID();
                             },
                             e))
                        return false;
                    for (const QVariant& element : dictionary.value(QStringLiteral("effects")).toList()) {
                        if (element.typeId() != QMetaType::QVariantMap)
                            continue;
                        const QVariantMap effect = element.toMap();
                        const QVariant effectName = effect.value(QStringLiteral("effectName"));
                        qint64 processorID = -1;
                        if (!run(QStringLiteral("SELECT processorID FROM t_processor WHERE title = ?"),
                                 [&](QBLDatabaseQuery& q) {
                                     // The loop reads every match and keeps the last, so among
                                     // processors with the same title the last row read is used.
                                     if (q.setStringValue(effectName.typeId() == QMetaType::QString ? effectName.toString()
                                                                                                  : QString(),
                                                          0))
                                         while (q.evaluateNextRow())
                                             processorID = q.longLongValueAtColumn(0);
                                 },
                                 e))
                            return false;
                        if (!run(QStringLiteral(
                                     "INSERT INTO t_setting (processorID, collectionID, settings) VALUES (?, ?, ?);"),
                                 [&](QBLDatabaseQuery& q) {
                                     // The dictionary from the file is archived unchanged as the
                                     // effect's settings.
                                     q.setLongLongValue(processorID, 0) && q.setLongLongValue(collectionID, 1)
                                         && q.setDataValue(archived(effect), 2) && q.execute();
                                 },
                                 e))
                            return false;
                    }
                }
                return true;
            },
            error))
        return false;
    return QBLExtension::deleteItem(folder, error);
}

// ---- collections

QString EffectsDatabase::lastUsedText(const QDateTime& date)
{
    // Never used is stored as a null string, which lastUsedFromText reads back as an invalid date,
    // so the state survives a restart.
    if (!date.isValid())
        return {};
    // Always written in UTC and in whole seconds, so milliseconds are lost and a reloaded date can
    // differ slightly from the one that was set.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

QDateTime EffectsDatabase::lastUsedFromText(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2}) ([+-])(\\d{2})(\\d{2})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    const int hours = m.captured(8).toInt();
    const int minutes = m.captured(9).toInt();
    // The pattern looks only at digits, so a month of 13 or an offset of 99 hours gets this far
    // and is turned away here.
    if (!date.isValid() || !time.isValid() || hours > 23 || minutes > 59)
        return {};
    // The offset is taken off to reach UTC. For 10:00:00 +0230 it is 2 × 3600 + 30 × 60 = 9000
    // seconds, which gives 07:30:00 UTC. With -0230 it is -9000, which gives 12:30:00.
    const int offset = (m.captured(7) == u'-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    return QDateTime(date, time, Qt::UTC).addSecs(-offset);
}

bool EffectsDatabase::loadCollections(QBLErrorRef* error)
{
    if (!m_database)
        return true;
    // Everything is gathered apart from m_collections, so a query that fails leaves the present
    // list as it was.
    QList<EffectsCollectionPtr> loaded;
    QHash<qint64, qsizetype> byID;
    QBLErrorRef failure;
    bool ok = run(
        QStringLiteral("SELECT collectionID, name, category, isBuiltIn, isCustom, isFavorite, lastUsed FROM t_collection "
                       "ORDER BY collectionID;"),
        [&](QBLDatabaseQuery& q) {
            while (q.evaluateNextRow()) {
                auto collection = std::make_shared<EffectsCollection>();
                collection->setCollectionID(q.longLongValueAtColumn(0));
                // The setters' signals have no listener of this class yet, because observe runs
                // only on insertion. Loading therefore writes nothing back.
                collection->setName(q.stringValueAtColumn(1));
                collection->setCategory(q.stringValueAtColumn(2));
                collection->setBuiltIn(q.longLongValueAtColumn(3) != 0);
                collection->setCustom(q.longLongValueAtColumn(4) != 0);
                collection->setFavorite(q.longLongValueAtColumn(5) != 0);
                collection->setLastUsed(lastUsedFromText(q.stringValueAtColumn(6)));
                // Row IDs can have gaps, so each maps to a position: collections 1, 2 and 7 sit at
                // 0, 1 and 2, and a setting of collection 7 goes to effects[2].
                byID.insert(collection->collectionID(), loaded.size());
                loaded.append(collection);
            }
        },
        &failure);
    // Every collection's effects in one statement (a statement per
    // collection costs more than the rows with hundreds of plug-ins), each
    // collection's in the order they were written.
    std::vector<QList<EffectsCollectionEffectPtr>> effects(size_t(loaded.size()));
    // The join leaves out a setting whose processor has no row, so everything that adds settings
    // needs the processor's ID first.
    ok = ok && !failure
      && run(QStringLiteral("SELECT t_setting.collectionID, title, manufacturer, isMissing, settings FROM t_processor, "
                            "t_setting WHERE t_processor.processorID = t_setting.processorID ORDER BY "
                            "t_setting.collectionID, t_setting.rowid"),
             [&](QBLDatabaseQuery& e) {
                 while (e.evaluateNextRow()) {
                     const auto at = byID.constFind(e.longLongValueAtColumn(0));
                     // A setting that is left from a collection without a row is passed over.
                     if (at == byID.cend())
                         continue;
                     auto effect = std::make_shared<EffectsCollectionEffect>();
                     effect->setTitle(e.stringValueAtColumn(1));
                     effect->setManufacturer(e.stringValueAtColumn(2));
                     effect->setMissing(e.longLongValueAtColumn(3) != 0);
                     effect->setArchivedSettings(e.dataValueAtColumn(4));
                     effects[size_t(*at)].append(effect);
                 }
             },
             &failure);
    if (!ok || failure) {
        if (error)
            *error = failure;
        return false;
    }
    for (qsizetype i = 0; i < loaded.size(); ++i)
        loaded[i]->insertEffects(effects[size_t(i)], IndexSet(IndexSet::Range{0, effects[size_t(i)].size()}));
    // The old objects are replaced and not updated. Whoever still holds one has a collection whose
    // changes no longer reach the file.
    if (!m_collections.isEmpty())
        removeEffectsCollectionsAtIndexes(IndexSet(IndexSet::Range{0, m_collections.size()}));
    m_collectionsLoaded = true;
    insertEffectsCollections(loaded, IndexSet(IndexSet::Range{0, loaded.size()}));
    updateUnavailable();
    return true;
}

qsizetype EffectsDatabase::indexOfObjectInEffectsCollections(const EffectsCollection* collection) const
{
    for (qsizetype i = 0; i < m_collections.size(); ++i)
        if (m_collections.at(i).get() == collection)
            return i;
    return -1;
}

void EffectsDatabase::observe(const EffectsCollectionPtr& collection)
{
    EffectsCollection* c = collection.get();
    // The plain pointer is enough, because the connection ends with the collection. A shared
    // pointer held here would keep the collection alive through its own connection.
    const auto write = [this, c] { writeBack(c); };
    connect(c, &EffectsCollection::nameChanged, this, write);
    connect(c, &EffectsCollection::categoryChanged, this, write);
    connect(c, &EffectsCollection::favoriteChanged, this, write);
    connect(c, &EffectsCollection::lastUsedChanged, this, write);
}

void EffectsDatabase::insertEffectsCollections(const QList<EffectsCollectionPtr>& collections, const IndexSet& indexes)
{
    qsizetype next = 0;
    for (const IndexSet::Index index : indexes) {
        if (next >= collections.size())
            break;
        const auto& collection = collections.at(next++);
        observe(collection);
        collection->setScriptingContainer(ApplicationScripting::shared(), QStringLiteral("effectsCollections"));
        // The signal below carries the indexes as they were passed, not as they are limited here,
        // so callers should pass indexes that fit the list.
        m_collections.insert(std::min<qsizetype>(index, m_collections.size()), collection);
    }
    if (!indexes.isEmpty())
        emit effectsCollectionsChanged({ToManyChange::Kind::Insertion, indexes});
}

void EffectsDatabase::removeEffectsCollectionsAtIndexes(const IndexSet& indexes)
{
    const QList<IndexSet::Index> list = indexes.toList();
    // The highest index goes first, so the lower ones still point at the right collections.
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
        if (*it >= m_collections.size())
            continue;
        // Without this, a collection that is held elsewhere after a reload would go on overwriting
        // its row with old values.
        disconnect(m_collections.at(*it).get(), nullptr, this, nullptr);
        m_collections.removeAt(*it);
    }
    if (!indexes.isEmpty())
        emit effectsCollectionsChanged({ToManyChange::Kind::Removal, indexes});
}

void EffectsDatabase::writeBack(EffectsCollection* collection)
{
    // The whole row, whichever key changed.
    QBLErrorRef error;
    // A failed write is only logged, and the collection keeps its new value in memory. With the
    // database closed there is no error and so no message.
    if (!run(QStringLiteral("UPDATE t_collection SET name = ?, category = ?, isFavorite = ?, lastUsed = ? WHERE "
                            "collectionID = ?"),
             [&](QBLDatabaseQuery& q) {
                 q.setStringValue(collection->name(), 0)
                     && q.setStringValue(collection->category().isEmpty() ? QString() : collection->category(), 1)
                     && q.setIntValue(collection->isFavorite() ? 1 : 0, 2)
                     && q.setStringValue(lastUsedText(collection->lastUsed()), 3)
                     && q.setLongLongValue(collection->collectionID(), 4) && q.execute();
             },
             &error)
        && error)
        qWarning().noquote() << "effects collection not written:" << error->localizedDescription();
}

bool EffectsDatabase::addCustomEffectsCollectionFromEffects(const QList<std::shared_ptr<Effect>>& effects,
                                                            QBLErrorRef* error)
{
    ensureStarted();
    if (!m_database)
        return QBLFail<ApplicationDelegateError>(error, 3, addingAction());
    // A null effect gets an empty name here and is turned away by the check that follows. The
    // names are joined with a plus sign, as in "Verb+Delay".
    QStringList names;
    for (const auto& effect : effects)
        names.append(effect ? effect->name() : QString());
    // Checked before anything is written: a collection whose effects name
    // no processor would load empty, so it is never made.
    bool unnamed = effects.isEmpty();
    for (const auto& effect : effects)
        if (!effect || !effect->processor() || processorIdentifier(effect->settings()).isEmpty())
            unnamed = true;
    if (unnamed)
        return QBLFail<ApplicationDelegateError>(error, 2, addingAction());
    auto collection = std::make_shared<EffectsCollection>();
    collection->setName(names.join(u'+'));
    collection->setCustom(true);
    QList<EffectsCollectionEffectPtr> entries;
    if (!transaction(
            [&](QBLErrorRef* e) {
                qint64 collectionID = -1;
                if (!run(QStringLiteral("INSERT INTO t_collection (name, isCustom) VALUES (?, 1)"),
                         [&](QBLDatabaseQuery& q) {
                             if (q.setStringValue(collection->name(), 0) && q.execute())
                                 collectionID = q.lastInsertedRowID();
                         },
                         e))
                    return false;
                // The ID has to be set before the collection is listed, because writeBack finds
                // the row by it.
                collection->setCollectionID(collectionID);
                for (const auto& effect : effects) {
                    const QVariantMap settings = effect->settings();
                    const QString identifier = processorIdentifier(settings);
                    auto entry = std::make_shared<EffectsCollectionEffect>();
                    // The settings go in decoded, as they are at hand. Only the database gets the
                    // archived form.
                    entry->setSettings(settings);
                    qint64 processorID = -1;
                    // The title and maker are taken from the row and not from the effect, so the
                    // new entry shows now what it will show after the next load, and its snapshot
                    // is found by the same pair.
                    if (!run(QStringLiteral("SELECT processorID, title, manufacturer FROM t_processor WHERE identifier = ?"),
                             [&](QBLDatabaseQuery& q) {
                                 if (q.setStringValue(identifier, 0) && q.evaluateNextRow()) {
                                     processorID = q.longLongValueAtColumn(0);
                                     entry->setTitle(q.stringValueAtColumn(1));
                                     entry->setManufacturer(q.stringValueAtColumn(2));
                                 }
                             },
                             e))
                        return false;
                    // A processor the seed and the scan do not list (a meter,
                    // the varispeed, the dynamics) gets its row here, or the
                    // load's join would drop the effect at the next start.
                    if (processorID < 0) {
                        const QString unitName = settings.value(QStringLiteral("name")).toString();
                        const QString unitMaker = settings.value(QStringLiteral("manufacturer")).toString();
                        // The unit's own name comes first, then the effect's. If the same unknown
                        // processor occurs twice in the list, the first adds the row and the
                        // second finds it within the same transaction.
                        entry->setTitle(unitName.isEmpty() ? effect->name() : unitName);
                        entry->setManufacturer(unitMaker.isEmpty() ? QStringLiteral("Sonavel") : unitMaker);
                        if (!run(QStringLiteral("INSERT INTO t_processor (identifier, title, manufacturer) VALUES (?, ?, ?)"),
                                 [&](QBLDatabaseQuery& q) {
                                     if (q.setStringValue(identifier, 0) && q.setStringValue(entry->title(), 1)
                                         && q.setStringValue(entry->manufacturer(), 2) && q.execute())
                                         processorID = q.lastInsertedRowID();
                                 },
                                 e))
                            return false;
                    }
                    if (!run(QStringLiteral(
                                    "INSERT INTO t_setting (processorID, collectionID, settings) VALUES (?, ?, ?)"),
                                [&](QBLDatabaseQuery& q) {
                                    q.setLongLongValue(processorID, 0) && q.setLongLongValue(collectionID, 1)
                                        && q.setDataValue(archived(settings), 2) && q.execute();
                                },
                                e))
                        return false;
                    entries.append(entry);
                }
                return true;
            },
            error))
        return false;
    // Nothing is listed until the commit has succeeded. The effects go in before the collection,
    // so listeners to the list's signal see it complete.
    collection->insertEffects(entries, IndexSet(IndexSet::Range{0, entries.size()}));
    insertEffectsCollections({collection}, IndexSet(m_collections.size()));
    return true;
}

bool EffectsDatabase::removeCustomEffectsCollections(const QList<EffectsCollectionPtr>& collections,
                                                     QBLErrorRef* error)
{
    ensureStarted();
    // With no database there are no rows to delete, which counts as success.
    if (!m_database)
        return true;
    IndexSet removed;
    bool ok = true;
    for (const auto& collection : collections) {
        const qint64 id = collection->collectionID();
        const auto remove = [&](const QString& sql, QBLErrorRef* e) {
            return run(sql, [&](QBLDatabaseQuery& q) { q.setLongLongValue(id, 0) && q.execute(); }, e);
        };
        // Each collection has a transaction of its own, and the first failure ends the loop. If
        // the second of three fails, the first is gone from the file and the last two stay.
        if (!transaction(
                [&](QBLErrorRef* e) {
                    return remove(QStringLiteral("DELETE FROM t_setting WHERE collectionID = ?"), e)
                        && remove(QStringLiteral("DELETE FROM t_collection WHERE collectionID = ?"), e);
                },
                error)) {
            ok = false;
            break;
        }
        // The index is only noted here. The list is unchanged until the loop ends, so all the
        // noted indexes stay right.
        const qsizetype index = indexOfObjectInEffectsCollections(collection.get());
        if (index >= 0)
            removed.addIndex(index);
    }
    // Done after a failure too, so the list loses those collections whose rows are already gone,
    // all with one signal.
    if (!removed.isEmpty())
        removeEffectsCollectionsAtIndexes(removed);
    return ok;
}

// ---- snapshots

bool EffectsDatabase::hasSnapshotForProcessor(const QBLAudioProcessor& processor)
{
    ensureStarted();
    const auto* unit = dynamic_cast<const APLAudioUnitAudioProcessor*>(&processor);
    // A processor that is no audio unit counts as having a snapshot, because setSnapshot stores
    // none for it.
    if (!unit)
        return true;
    // Stays 0 when the database is closed or the query fails, so the answer is then no.
    qint64 count = 0;
    run(QStringLiteral("SELECT COUNT() FROM t_processor WHERE title = ? AND manufacturer = ? AND snapshot IS NOT NULL;"),
        [&](QBLDatabaseQuery& q) {
            if (q.setStringValue(unit->name(), 0) && q.setStringValue(unit->manufacturer(), 1) && q.evaluateNextRow())
                count = q.longLongValueAtColumn(0);
        },
        nullptr);
    return count > 0;
}

void EffectsDatabase::setSnapshot(const QImage& image, const QBLAudioProcessor& processor)
{
    ensureStarted();
    const auto* unit = dynamic_cast<const APLAudioUnitAudioProcessor*>(&processor);
    if (!unit || !m_database)
        return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The image is encoded before the database is touched, so one that cannot be saved leaves the
    // stored snapshot as it was.
    if (!image.save(&buffer, "PNG"))
        return;
    QBLErrorRef error;
    // The row is found by title and maker because an EffectsCollectionEffect carries no
    // identifier, and snapshotDataForEffect has to find the same row. Every row with this pair
    // gets the image.
    if (!run(QStringLiteral("UPDATE t_processor SET snapshot = ? WHERE title = ? AND manufacturer = ?;"),
             [&](QBLDatabaseQuery& q) {
                 q.setDataValue(png, 0) && q.setStringValue(unit->name(), 1) && q.setStringValue(unit->manufacturer(), 2)
                     && q.execute();
             },
             &error)
        && error)
        qWarning().noquote() << "snapshot not stored:" << error->localizedDescription();
}

QImage EffectsDatabase::snapshotForEffect(const EffectsCollectionEffect& effect)
{
    const QByteArray data = snapshotDataForEffect(effect);
    // Data that is no image gives a null image as well, so callers need only test for that.
    return data.isEmpty() ? QImage() : QImage::fromData(data);
}

QByteArray EffectsDatabase::snapshotDataForEffect(const EffectsCollectionEffect& effect)
{
    ensureStarted();
    QByteArray data;
    run(QStringLiteral("SELECT snapshot FROM t_processor WHERE title = ? AND manufacturer = ? AND snapshot IS NOT NULL;"),
        [&](QBLDatabaseQuery& q) {
            // The first match is taken. Rows without an image are left out by the query, so one of
            // them cannot hide a row that has one.
            if (q.setStringValue(effect.title(), 0) && q.setStringValue(effect.manufacturer(), 1) && q.evaluateNextRow())
                data = q.dataValueAtColumn(0);
        },
        nullptr);
    return data;
}
