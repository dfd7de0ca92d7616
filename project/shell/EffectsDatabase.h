#pragma once
// The effects database: "effects.db" in the support folder, seeded from the
// program's copy on first start, migrated to the current schema, brought in
// line with the installed audio units, and loaded into effects collections
// whose edits are written back at once. A damaged file is never written to:
// the run reports it and uses the built-in effects. A file another process
// holds is read at once and written later. A read-only file or one of an
// unknown version costs that run's collections only: start-up reports the
// error and the program runs on with the database closed, where statements
// are skipped, lookups find nothing and writes are dropped. Plug-ins a scan
// in the background finds or misses later are added or marked when it is
// done, as at start-up. Main thread only.

#include "platform/foundation/Observation.h"
#include "project/core/QBLError.h"
#include "project/shell/EffectsCollection.h"
#include "project/shell/QBLDatabase.h"

#include <QImage>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <future>
#include <memory>
#include <optional>

class Effect;
class IndexSet;
class QBLAudioProcessor;

QBL_DECLARE_ERROR(ApplicationDelegateError);

class EffectsDatabase : public QObject {
    Q_OBJECT
public:
    static constexpr int currentVersion = 5;
    // Legacy collection files larger than this are skipped.
    static constexpr qint64 maximumLegacyEntrySize = 64 * 1024 * 1024;

    // `supportFolder` empty: the application's support folder.
    explicit EffectsDatabase(const QUrl& supportFolder = {}, QObject* parent = nullptr);
    ~EffectsDatabase() override;

    // The application's database, set by its delegate (views below the
    // shell's interface reach it here); none without one.
    static EffectsDatabase* shared();
    static void setShared(EffectsDatabase* database);

    // The wait between tries of start-up changes another process kept out.
    static constexpr int retryIntervalMilliseconds = 2000;

    // Checks, opens, migrates, scans and loads; false with the error, the
    // database then closed (or, after a failed legacy import, open without
    // collections). The file is left as it is on every failure. A damaged
    // file gives its error once and the run goes on with the built-in
    // effects (a private copy of the seed, dropped at shut-down). While
    // another process holds the file, start-up loads what is there and
    // writes its changes (migration, scan, imports) on a later try.
    bool startup(QBLErrorRef* error = nullptr);
    void shutdown();
    // A start put off, so that a first window need not wait for it: it runs
    // at ensureStarted(), which whatever needs the contents calls first (the
    // snapshots and custom collections do here). A startup() or shutdown()
    // before drops it.
    void startLater(std::function<void()> start) { m_pendingStart = std::move(start); }
    // Runs the file's integrity check on a pool thread now; the start takes
    // its result when the file is still as the check found it, else checks
    // again. Main thread.
    void checkAhead();
    void ensureStarted();
    bool startsLater() const { return bool(m_pendingStart); }

    bool isOpen() const { return bool(m_database); }
    // None while closed.
    QBLDatabaseController* database() const { return m_database.get(); }
    QUrl fileURL() const;

    // effectsCollections (to-many); empty and unloaded while closed.
    bool hasCollections() const { return m_collectionsLoaded; }
    QList<EffectsCollectionPtr> effectsCollections() const { return m_collections; }
    qsizetype countOfEffectsCollections() const { return m_collections.size(); }
    EffectsCollectionPtr objectInEffectsCollectionsAtIndex(qsizetype index) const { return m_collections.value(index); }
    qsizetype indexOfObjectInEffectsCollections(const EffectsCollection* collection) const;
    // Observes each inserted collection's four editable keys.
    void insertEffectsCollections(const QList<EffectsCollectionPtr>& collections, const IndexSet& indexes);
    void removeEffectsCollectionsAtIndexes(const IndexSet& indexes);

    // Plug-ins found that this host cannot run, a collection of one effect
    // each that is not available (its reason given). Apart from the stored
    // collections: never written, scripted or added to a layer. Made when
    // collections are loaded and when the component list changes.
    QList<EffectsCollectionPtr> unavailableCollections() const { return m_unavailable; }

    // The start-up steps, public for the tests that run them alone.
    // Each is skipped while closed; false with the first database error.
    bool addComponentDescriptionsForType(uint32_t type, QBLErrorRef* error = nullptr);
    bool importSnapshots(QBLErrorRef* error = nullptr);
    bool importCustomEffects(QBLErrorRef* error = nullptr);
    bool confirmComponents(QBLErrorRef* error = nullptr);
    bool loadCollections(QBLErrorRef* error = nullptr);
    // Brings a database at `version` (1 to 5) to the current one, a step per
    // transaction; error 1 of ApplicationDelegateError for another version.
    static bool migrate(QBLDatabaseController& database, int version, QBLErrorRef* error = nullptr);

    // Editor snapshots of hosted units; built-in processors always have one.
    bool hasSnapshotForProcessor(const QBLAudioProcessor& processor);
    void setSnapshot(const QImage& image, const QBLAudioProcessor& processor);
    // Null without a stored snapshot or when it does not decode.
    QImage snapshotForEffect(const EffectsCollectionEffect& effect);
    // The stored bytes, undecoded; empty without a snapshot.
    QByteArray snapshotDataForEffect(const EffectsCollectionEffect& effect);

    // A custom collection named after the effects ("Gain+EQ"), appended. An
    // effect whose processor has no row yet gets one (titled by the unit's
    // name or the effect's), so the collection loads whole at the next start.
    // Nothing is written, and error 2 is given, when an effect has no
    // processor to name (a collection of it could never be used), when
    // there are no effects, or while the database is closed (error 3).
    bool addCustomEffectsCollectionFromEffects(const QList<std::shared_ptr<Effect>>& effects,
                                               QBLErrorRef* error = nullptr);
    bool removeCustomEffectsCollections(const QList<EffectsCollectionPtr>& collections, QBLErrorRef* error = nullptr);

    // The split of a component name into maker and name, and the category of
    // a unit name (empty: none).
    static void splitComponentName(const QString& full, QString* manufacturer, QString* name);
    static QString categoryForUnitName(const QString& name);
    // "yyyy-MM-dd HH:mm:ss +0000" in UTC, and back (any offset).
    static QString lastUsedText(const QDateTime& date);
    static QDateTime lastUsedFromText(const QString& text);

signals:
    // After every insertion or removal of collections.
    void effectsCollectionsChanged(const ToManyChange& change);
    void unavailableCollectionsChanged();

private:
    QUrl supportFolder(QBLErrorRef* error) const;
    bool placeSeed(const QUrl& file, QBLErrorRef* error);
    bool open(const QUrl& file, bool legacy, QBLErrorRef* error);
    bool openBuiltIns(QBLErrorRef* error);
    // integrity_check and the schema's kinds of objects; reads only.
    bool checkFile(QBLErrorRef* error);
    bool readVersion(int* version, QBLErrorRef* error);
    enum class Writes { Done, Deferred, LegacyFailed, Failed };
    // Migration, scan, legacy imports (`legacy`) and the missing marks, each
    // in its transactions; Deferred at the first busy one.
    Writes writeStartupChanges(int version, bool legacy, QBLErrorRef* error);
    void retryStartupChanges();
    // The component list changed after start-up: the scan's writes again.
    void componentsChanged();
    // The unavailable collections from the component list's refused units.
    void updateUnavailable();
    // Runs the body between BEGIN IMMEDIATE and COMMIT; a failing body (or
    // commit) rolls back and gives the first error.
    bool transaction(const std::function<bool(QBLErrorRef*)>& body, QBLErrorRef* error);
    // One statement on the open database; false with its error.
    bool run(const QString& sql, const QBLDatabaseController::QueryHandler& handler, QBLErrorRef* error);
    void writeBack(EffectsCollection* collection);
    void observe(const EffectsCollectionPtr& collection);

    QUrl m_supportFolder;
    std::unique_ptr<QBLDatabaseController> m_database;
    QList<EffectsCollectionPtr> m_collections;
    QList<EffectsCollectionPtr> m_unavailable;
    bool m_collectionsLoaded = false;
    // The seed's copy a damaged file's run uses.
    std::unique_ptr<QTemporaryDir> m_builtIns;
    QTimer m_retryTimer;
    int m_componentsObserver = 0;
    std::function<void()> m_pendingStart;
    struct AheadCheck {
        QString path;       // canonical
        QByteArray state;   // the files' state the check holds for; empty when it holds for none
        QStringList problems;
        qint64 foreign = 0;
    };
    std::shared_future<AheadCheck> m_ahead;
};
