// The effects database: migration of old files, start-up failures that cost
// only the collections, a lock held by another process, a migration killed
// half-way, the plug-in scan (child processes with and without the LV2 test
// bundle), legacy imports, write-back, custom collections, snapshots, the
// closed state and the "add" script command.

#include "platform/audiodevice/AudioHardware.h"
#include "platform/audiounits/AudioComponent.h"
#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UndoManager.h"
#include "platform/scripting/ForeignApplications.h"
#include "platform/scripting/Script.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/processors/APLParametricEQAudioProcessor.h"
#include "project/processors/InvertPhaseAudioProcessor.h"
#include "project/shell/ApplicationScripting.h"
#include "project/shell/EffectsDatabase.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "EffectsTestSupport.h"
#include "tests/support/EventLoopWait.h"

using namespace EffectsTest;

namespace {

// Plug-ins come from the test bundle only, never the system's.
const bool s_plugins = [] {
    // Children are left alone here because a parent test may hand its child an LV2_PATH of its
    // own, such as an empty folder, and overwriting that would undo the case it tests. In the
    // normal run the variable is replaced even if the shell set one.
    if (!qEnvironmentVariableIsSet("EFFECTS_DB_CHILD"))
        setenv("LV2_PATH", SONAVEL_TEST_LV2_DIR, 1);
    // The value carries nothing; the constant exists so that the lambda runs during static
    // initialisation, before main and so before a test can start a plug-in scan.
    return true;
}();

// A file of an older program: the four tables, processors and collections
// 1 to `highest` with a setting each, makers the migration renames; past
// version 2, the dither rows its migration added next.
QString oldSeed(int version, int highest = 14)
{
    // The dither row takes the ID after the highest one, as an insert without an ID would give it:
    // 15 after 14 rows, 14 after 13. Its setting is the placeholder X'00', not a real archive, so
    // seeds of version 3 and later must not have that blob decoded.
    QString dither;
    if (version >= 3)
        dither = QStringLiteral(
            "INSERT INTO t_processor (processorID, identifier, title, manufacturer) VALUES (%1, "
            "'TNZDitherAudioProcessor', 'Tellvane Dither', 'Tellvane');"
            "INSERT INTO t_collection (collectionID, name, category, isBuiltIn) VALUES (%1, 'Tellvane Dither', "
            "'utility', 1);"
            "INSERT INTO t_setting (processorID, collectionID, settings) VALUES (%1, %1, X'00');")
                     .arg(highest + 1);
    // The placeholders are filled in the order %1, %2, %3, and each arg call replaces every
    // occurrence of its number, so `highest` bounds all three recursive inserts. The dither text
    // has had its own %1 filled already, so nothing in it is left for these calls. The extra
    // setting (3, 9) joins a retired processor to a collection that stays, so deleting settings by
    // collection alone would leave it behind.
    return QStringLiteral(R"(
CREATE TABLE t_global (version INTEGER);
CREATE TABLE t_processor (processorID INTEGER PRIMARY KEY, identifier TEXT, title TEXT, manufacturer TEXT,
  snapshot BLOB, isMissing INTEGER DEFAULT 0);
CREATE TABLE t_collection (collectionID INTEGER PRIMARY KEY, name TEXT, category TEXT, isBuiltIn INTEGER DEFAULT 0,
  isCustom INTEGER DEFAULT 0, isFavorite INTEGER DEFAULT 0, lastUsed TEXT);
CREATE TABLE t_setting (processorID INTEGER, collectionID INTEGER, settings BLOB);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2)
  INSERT INTO t_processor (processorID, identifier, title, manufacturer)
  SELECT i, 'Processor' || i, 'Title ' || i, 'Sonavel' FROM n;
UPDATE t_processor SET manufacturer = 'Kestrelle Audio Ltd' WHERE processorID IN (2, 5);
UPDATE t_processor SET manufacturer = 'Tellvane DSP' WHERE processorID = 4;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2)
  INSERT INTO t_collection (collectionID, name, category, isBuiltIn) SELECT i, 'Collection ' || i, 'utility', 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2)
  INSERT INTO t_setting (processorID, collectionID, settings) SELECT i, i, X'0102' FROM n;
-- Another collection holding a retired processor's effect.
INSERT INTO t_setting (processorID, collectionID, settings) VALUES (3, 9, X'03');
%3
INSERT INTO t_global (version) VALUES (%1);
)")
        .arg(version)
        .arg(highest)
        .arg(dither);
}

// The rows each migration step leaves, made by the sqlite3 tool; the dither
// setting's archive is checked apart. Step 4 retires processors and
// collections 3 and 14 with every setting that names them, never the dither.
QString expectedSteps(int from, int highest = 14)
{
    // With 13 seeded rows, ID 14 belongs to the dither that step 2 adds, so only 3 may go. With 14
    // rows, 14 is an old processor and is retired along with 3.
    const QString retired = highest == 14 ? QStringLiteral("3, 14") : QStringLiteral("3");
    // Entry 0 leads from version 1 to 2, entry 3 from 4 to 5. In the second entry the processor
    // and the collection are inserted without an ID, so SQLite gives them the largest ID plus one;
    // the setting relies on that and names highest + 1 for both. The settings are deleted first in
    // the last entry, though here the IDs are literal and the order does not change the result.
    const QStringList steps = {
        QStringLiteral("UPDATE t_processor SET manufacturer = 'Kestrelle' WHERE manufacturer == 'Kestrelle Audio Ltd';"
                       "UPDATE t_global SET version = 2 WHERE version == 1;"),
        QStringLiteral("INSERT INTO t_processor (identifier, title, manufacturer, snapshot) VALUES "
                       "('TNZDitherAudioProcessor', 'Tellvane Dither', 'Tellvane', NULL);"
                       "INSERT INTO t_collection (name, category, isBuiltIn) VALUES ('Tellvane Dither', 'utility', 1);"
                       "INSERT INTO t_setting (processorID, collectionID, settings) VALUES (%1, %1, X'00');"
                       "UPDATE t_global SET version = 3 WHERE version == 2;")
            .arg(highest + 1),
        QStringLiteral("UPDATE t_processor SET manufacturer = 'Tellvane' WHERE manufacturer == 'Tellvane DSP';"
                       "UPDATE t_global SET version = 4 WHERE version == 3;"),
        QStringLiteral("DELETE FROM t_setting WHERE processorID IN (%1) OR collectionID IN (%1);"
                       "DELETE FROM t_processor WHERE processorID IN (%1);"
                       "DELETE FROM t_collection WHERE collectionID IN (%1);"
                       "UPDATE t_global SET version = 5 WHERE version == 4;")
            .arg(retired),
    };
    QString text;
    // A file of version 3 gets entries 2 and 3 of the list. From version 5 the loop does not run
    // and the text is empty, so the expected file is the seed itself.
    for (int step = from; step <= 4; ++step)
        text += steps.at(step - 1);
    return text;
}

// Kept in parentheses so that it can stand directly after IN in the queries below.
const QString ditherProcessors =
    QStringLiteral("(SELECT processorID FROM t_processor WHERE identifier = 'TNZDitherAudioProcessor')");
// The archive the program writes cannot equal the X'00' of the expected file, so a dither row
// shows a fixed word in place of its bytes. Sorting by rowid makes the order of the rows part of
// the comparison. This constant is built from the one above, and constants of one source file are
// initialised in the order they stand, so the two must not be swapped.
const QString settingRows = QStringLiteral(
    "SELECT processorID, collectionID, CASE WHEN processorID IN %1 THEN 'dither' ELSE hex(settings) END "
    "FROM t_setting ORDER BY rowid;\n").arg(ditherProcessors);

// Also used on files that exist already, to change them from outside the program. It returns a
// value, so it can only use EXPECT: a fatal ASSERT needs a function that returns void. The code
// starts at -1 so that a tool that reports none counts as failed.
QString makeDatabase(const QString& path, const QString& sql)
{
    int code = -1;
    const QString out = sqlite3Tool(path, sql, &code);
    EXPECT_EQ(code, 0) << out.toStdString();
    return out;
}

// Meant for queries that give one row with one number. The newline ends the line for the tool, and
// the one it prints is trimmed off before the conversion; output that is no whole number converts
// to 0.
qint64 count(const QString& file, const QString& sql)
{
    return sqlite3Tool(file, sql + u'\n').trimmed().toLongLong();
}

// A support folder that is deleted with the object. Declare it before the database that uses it:
// locals are destroyed in reverse order, so the database then closes while its folder still
// exists.
struct Support {
    QTemporaryDir dir;
    QString path() const { return dir.path(); }
    // The name the database looks for in the support folder; a test puts its prepared file here
    // before the start-up.
    QString file() const { return dir.filePath(QStringLiteral("effects.db")); }
    QUrl url() const { return QUrl::fromLocalFile(dir.path()); }
};

// Legacy folders that a failed start-up must leave alone.
void addLegacyFolders(const QString& support)
{
    // The assertions here end only this helper, not the test that called it. The tests that expect
    // a failed start check that the folders survive; the import test checks what becomes of each
    // item.
    ASSERT_TRUE(QDir(support).mkpath(QStringLiteral("Custom Effects")));
    ASSERT_TRUE(QDir(support).mkpath(QStringLiteral("QBLAudioProcessor Snapshots/APLAudioUnitAudioProcessor")));
    // Two effects, of which only the first names a class the program has. The import is to keep
    // the collection with that one effect rather than give up the chain.
    const QVariantMap chain{
        {QStringLiteral("title"), QStringLiteral("Old Chain")},
        {QStringLiteral("effects"),
         QVariantList{QVariantMap{{QStringLiteral("effectName"), QStringLiteral("Invert Phase")},
                                  {QStringLiteral("class"), QStringLiteral("InvertPhaseAudioProcessor")}},
                      QVariantMap{{QStringLiteral("effectName"), QStringLiteral("Nowhere")},
                                  {QStringLiteral("class"), QStringLiteral("NowhereAudioProcessor")}}}}};
    ASSERT_TRUE(PropertyList::writeFile(chain, support + QStringLiteral("/Custom Effects/chain.plist")));
    writeAll(support + QStringLiteral("/Custom Effects/junk.plist"), "not a property list");
    // The odd size of 3 by 2 is what the import test looks for later to know that this very
    // picture reached the database.
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(support + QStringLiteral("/QBLAudioProcessor Snapshots/APLAudioUnitAudioProcessor/"
                                                    "Parametric EQ.png")));
}

bool legacyFoldersPresent(const QString& support)
{
    // Checks the chain and the snapshots folder, one item from each legacy folder, as a successful
    // import removes both folders.
    return QFileInfo::exists(support + QStringLiteral("/Custom Effects/chain.plist"))
        && QFileInfo::exists(support + QStringLiteral("/QBLAudioProcessor Snapshots"));
}

EffectsCollectionPtr collectionNamed(const EffectsDatabase& db, const QString& name)
{
    // The first match wins and no match gives a null pointer, so callers test the result before
    // using it. A null QString compares equal to an empty one, which is how the import test finds
    // a collection without a name.
    for (const auto& c : db.effectsCollections())
        if (c->name() == name)
            return c;
    return nullptr;
}

// Each collection with its effects' titles, in order.
QStringList summary(const EffectsDatabase& db)
{
    // One line has the form "name:title,title". The titles are those of the processors, not the
    // names given to the effects: an Invert Phase effect named "Flip" still shows as "Invert
    // Phase".
    QStringList list;
    for (const auto& c : db.effectsCollections()) {
        QStringList titles;
        for (const auto& effect : c->effects())
            titles.append(effect->title());
        list.append(c->name() + u':' + titles.join(u','));
    }
    return list;
}

QList<qsizetype> effectCounts(const QStringList& summary)
{
    // Reads the lines made by summary(). The part after the last colon is taken, so a colon in a
    // collection's name does no harm, and empty parts are skipped so that "Name:" counts 0 and not
    // 1. "Flip+Flip+Flip:Invert Phase,Invert Phase,Invert Phase" counts 3.
    QList<qsizetype> counts;
    for (const QString& line : summary)
        counts.append(line.section(u':', -1).split(u',', Qt::SkipEmptyParts).size());
    return counts;
}

// What a first start in an empty folder loads.
QStringList builtInSummary()
{
    // Made in a folder of its own, in the same process and with the same LV2_PATH as the test that
    // calls it, so the hosted units in it are the ones that test sees too. The damage tests
    // compare with this list rather than with fixed names.
    QTemporaryDir dir;
    EffectsDatabase db(QUrl::fromLocalFile(dir.path()));
    EXPECT_TRUE(db.startup());
    return summary(db);
}

LayerPtr makeLayer()
{
    auto layer = Layer::layer();
    // Two channels, put at indexes 0 and 1; the index set needs one index for each channel
    // inserted.
    layer->insertChannels({Channel::channel(), Channel::channel()}, IndexSet(IndexSet::Range{0, 2}));
    return layer;
}

std::shared_ptr<Effect> effectFrom(const QVariantMap& settings, const QString& name)
{
    auto effect = Effect::effect();
    // The settings go in before the name, because they carry an effectName of their own. The other
    // way round, the name asked for could be replaced by the one in the settings.
    EXPECT_TRUE(effect->setSettings(settings));
    effect->setName(name);
    return effect;
}

}  // namespace

// ---- the child process

// Runs in a child of the tests below: a full start-up in the support folder
// named by EFFECTS_DB_SUPPORT, printing each collection; or a migration that
// dies inside its second step.
TEST(EffectsDatabaseChild, Run)
{
    // The variable picks one of three modes: "scan", "scan-background" or "kill-migration". In a
    // normal run of the test program it is unset and the test skips itself, so the modes run only
    // when a parent test starts this program again.
    const QString mode = qEnvironmentVariable("EFFECTS_DB_CHILD");
    if (mode.isEmpty())
        GTEST_SKIP() << "runs as a child process only";
    const QString support = qEnvironmentVariable("EFFECTS_DB_SUPPORT");
    // The parents take these lines apart by position: field 0 is the prefix, 1 the name, 2 the
    // maker, 3 the missing mark as 0 or 1, and 4 the category. A change of the order here has to
    // be made in their parsing too.
    const auto print = [](const EffectsDatabase& db, const char* prefix) {
        for (const auto& c : db.effectsCollections())
            std::printf("%s|%s|%s|%d|%s\n", prefix, qPrintable(c->name()), qPrintable(c->firstManufacturer()),
                        c->hasMissingEffects() ? 1 : 0, qPrintable(c->category()));
    };
    // The registry keeps its default here, so the units are in the list as soon as startup()
    // returns and one printout is enough. The result goes out as "START 1" or "START 0", which the
    // parent checks before it trusts the list.
    if (mode == QLatin1String("scan")) {
        EffectsDatabase db(QUrl::fromLocalFile(support));
        QBLErrorRef error;
        const bool ok = db.startup(&error);
        std::printf("START %d\n", ok ? 1 : 0);
        print(db, "C");
        std::fflush(stdout);
        return;
    }
    // As the program starts: the collections at start-up ("A"), and once
    // the scan in the background has changed the list, if it is to ("C").
    if (mode == QLatin1String("scan-background")) {
        // Set before the registry is first used in this mode, so that its cache goes where the
        // parent says. The parent names the same folder for each of its starts, which is how a
        // later start can list units from the cache.
        qputenv("XDG_CACHE_HOME", qgetenv("EFFECTS_DB_CACHE"));
        // The one switch that makes this mode differ from "scan": startup() now returns without
        // waiting for the scan, and the units follow through the observers.
        AudioComponentRegistry::shared().setScansInBackground(true);
        // A program that holds its scans until its window is shown, and
        // quits first.
        std::function<void()> heldScan;
        // The hook receives the scan and only stores it. It captures heldScan by reference, so
        // that variable has to live as long as the hook may be called, which is until this test
        // returns.
        if (qEnvironmentVariableIsSet("EFFECTS_DB_HOLD"))
            AudioComponentRegistry::shared().setBackgroundStart(
                [&heldScan](std::function<void()> scan) { heldScan = std::move(scan); });
        EffectsDatabase db(QUrl::fromLocalFile(support));
        int changes = 0;
        // Registered before start-up, so a change is counted whenever it comes. The count is read
        // further down, once the scan has been let go.
        AudioComponentRegistry::shared().addObserver([&changes] { ++changes; });
        // The scan queues behind a task held until start-up is done, which
        // a start-up that waited for the scan would never be.
        static std::atomic<bool> held = true;
        // With a single thread, the spinning task below takes up the whole pool and whatever is
        // queued after it has to wait. With a second thread the scan could finish before the "A"
        // lines are printed, and they would no longer show the state at start-up.
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        // The flag is static, so the lambda can use it without a capture and it is still there if
        // the worker reads it after this function has returned. It is atomic because two threads
        // share it.
        QThreadPool::globalInstance()->start([] {
            while (held)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        QBLErrorRef error;
        const bool ok = db.startup(&error);
        std::printf("START %d\n", ok ? 1 : 0);
        // Printed while the pool is still blocked, so what stands here came from the file or the
        // cache and not from this run's scan.
        print(db, "A");
        // Must come before the wait below and before the early return. Until then the only pool
        // thread spins, the scan cannot start, and the end of the program, which waits for the
        // pool, would hang.
        held = false;
        // Filled only if the hook above was installed and start-up asked for a scan. The function
        // returns without calling it; the parent then checks that the process still ends, with
        // code 0.
        if (heldScan) {
            std::printf("HELD\n");
            std::fflush(stdout);
            return;
        }
        // The parent sets this variable only where it expects the list to change. Without it
        // nothing is waited for and no CHANGED line is printed, so the "C" lines follow at once.
        if (qEnvironmentVariableIsSet("EFFECTS_DB_CHANGES"))
            std::printf("CHANGED %d\n", waitUntil([&changes] { return changes > 0; }) ? 1 : 0);
        print(db, "C");
        std::fflush(stdout);
        return;
    }
    // The parent has prepared a version 1 file, and the migration is called directly rather than
    // through a start-up, so that the trace can be set on the connection first.
    if (mode == QLatin1String("kill-migration")) {
        const QUrl url = QUrl::fromLocalFile(support + QStringLiteral("/effects.db"));
        QBLDatabaseController controller(url);
        // The trace belongs to one connection. It catches the migration's statements because the
        // migration runs on this same thread and the controller's connections are kept per thread.
        const auto connection = QBLDatabaseConnection::forThread(url, nullptr);
        ASSERT_TRUE(connection);
        // Dies as the second statement of the second step starts.
        sqlite3_trace_v2(
            connection->connection(), SQLITE_TRACE_STMT,
            [](unsigned, void*, void*, void* text) -> int {
                // SQLite calls this as a statement begins. The insert into t_processor has then
                // run but is not committed, and the one into t_collection has not. _exit ends the
                // process without destructors or a rollback, as a kill would, and the 3 tells the
                // parent that the end came from here.
                if (QByteArray(static_cast<const char*>(text)).startsWith("INSERT INTO t_collection"))
                    _exit(3);
                return 0;
            },
            nullptr);
        // Returns only if the trace did not fire. The line printed next then appears in the
        // parent's message, along with an exit code that is not 3.
        EffectsDatabase::migrate(controller, 1);
        std::printf("NOT KILLED\n");
    }
}

// ---- migration

TEST(EffectsDatabase, MigrationFromEachVersionGivesExactlyThePartsRows)
{
    // t_setting is left out of this list because its dither row holds different bytes in the two
    // files; it is compared through settingRows instead.
    const QStringList tables = {QStringLiteral("t_global"), QStringLiteral("t_processor"), QStringLiteral("t_collection")};
    // With 13 rows the dither takes ID 14, which the retirement must not take.
    for (const int highest : {14, 13})
        for (int version = 1; version <= 5; ++version) {
            SCOPED_TRACE(testing::Message() << "version " << version << ", highest " << highest);
            QTemporaryDir dir;
            const QString actual = dir.filePath(QStringLiteral("actual.db"));
            const QString expected = dir.filePath(QStringLiteral("expected.db"));
            // Both files start from the same seed. One is then migrated by the program, the other
            // gets the SQL of the steps through the sqlite3 tool, so the two results come about
            // independently.
            makeDatabase(actual, oldSeed(version, highest));
            makeDatabase(expected, oldSeed(version, highest) + expectedSteps(version, highest));
            QBLDatabaseController controller(QUrl::fromLocalFile(actual));
            QBLErrorRef error;
            // Version 5 is the current one: the call has to succeed and leave the rows as they
            // are, since expectedSteps() adds nothing for it.
            ASSERT_TRUE(EffectsDatabase::migrate(controller, version, &error));
            EXPECT_EQ(dumpTables(actual, tables), dumpTables(expected, tables));
            EXPECT_EQ(sqlite3Tool(actual, settingRows), sqlite3Tool(expected, settingRows));
            EXPECT_EQ(integrity(actual), QStringLiteral("ok"));
            // A version 5 file goes through no step, so only the older ones are checked for what
            // the retirement leaves. The first count finds settings whose processor or collection
            // is gone, such as (3, 9) if it were deleted from only one side.
            if (version < 5) {
                // Nothing retired is left to revive under a row that takes its ID.
                EXPECT_EQ(count(actual, QStringLiteral("SELECT COUNT(*) FROM t_setting WHERE collectionID NOT IN (SELECT "
                                                       "collectionID FROM t_collection) OR processorID NOT IN (SELECT "
                                                       "processorID FROM t_processor)")),
                          0);
                // Exactly one dither setting, whether the seed or step 2 put it in. With 13 seeded
                // rows it sits at ID 14, so a retirement by bare ID would bring this to 0.
                EXPECT_EQ(count(actual, QStringLiteral("SELECT COUNT(*) FROM t_setting WHERE processorID IN %1")
                                            .arg(ditherProcessors)),
                          1);
            }
            // Only these versions run step 2 in the program and so hold a real archive. From
            // version 3 on the seed's X'00' is still there and would not decode.
            if (version <= 2) {
                // The tool prints the blob as hex digits and a newline. Once trimmed, the digits
                // are turned back into the bytes that the archive reader expects.
                const QByteArray archive = QByteArray::fromHex(
                    sqlite3Tool(actual, QStringLiteral("SELECT hex(settings) FROM t_setting WHERE processorID IN %1;\n")
                                            .arg(ditherProcessors))
                        .trimmed()
                        .toLatin1());
                const QVariantMap settings = KeyedArchive::unarchive(archive).toMap();
                EXPECT_EQ(settings.value(QStringLiteral("class")).toString(), QStringLiteral("TNZDitherAudioProcessor"));
                EXPECT_EQ(settings.value(QStringLiteral("effectName")).toString(), QStringLiteral("Tellvane Dither"));
                // Missing keys give empty values at each stage here, so a wrong archive fails the
                // comparison instead of crashing. The extra parentheses on the expected side keep
                // the comma in the braces from splitting the macro's arguments.
                EXPECT_EQ(settings.value(QStringLiteral("channelConfigurations")).toList().value(0).toList(),
                          (QVariantList{-1, -1}));
                EXPECT_TRUE(settings.value(QStringLiteral("enabled")).toBool());
                // The dither made from it is a real one.
                EXPECT_TRUE(Effect::effect()->setSettings(settings));
            }
        }
}

TEST(EffectsDatabase, AMigrationKilledBetweenStatementsIsRunAgainWhole)
{
    Support support;
    makeDatabase(support.file(), oldSeed(1));
    int code = 0;
    QProcessEnvironment env;
    env.insert(QStringLiteral("EFFECTS_DB_CHILD"), QStringLiteral("kill-migration"));
    env.insert(QStringLiteral("EFFECTS_DB_SUPPORT"), support.path());
    // The same test program is started again with a filter for one test. It has to be another
    // process, because the kill ends the whole process that runs the migration.
    const QString out = runChild(QStringLiteral("EffectsDatabaseChild.Run"), env, &code);
    EXPECT_EQ(code, 3) << out.toStdString();
    // Step 1 committed; step 2 left nothing.
    EXPECT_EQ(count(support.file(), QStringLiteral("SELECT version FROM t_global")), 2);
    // The processor insert had already run when the process died, so a 0 here shows that the step
    // is one transaction and that SQLite dropped its unfinished part.
    EXPECT_EQ(count(support.file(), QStringLiteral("SELECT COUNT(*) FROM t_processor WHERE title = 'Tellvane Dither'")), 0);
    EXPECT_EQ(integrity(support.file()), QStringLiteral("ok"));

    EffectsDatabase db(support.url());
    QBLErrorRef error;
    // The start-up finds version 2 in the file and goes on from there with steps 2 to 4. Step 1 is
    // not needed again.
    ASSERT_TRUE(db.startup(&error)) << (error ? error->localizedDescription().toStdString() : "");
    db.shutdown();
    EXPECT_EQ(count(support.file(), QStringLiteral("SELECT version FROM t_global")), 5);
    // One row and not two: the broken run of step 2 left nothing that the second run could double.
    EXPECT_EQ(count(support.file(), QStringLiteral("SELECT COUNT(*) FROM t_processor WHERE title = 'Tellvane Dither'")), 1);
    EXPECT_EQ(count(support.file(), QStringLiteral("SELECT COUNT(*) FROM t_collection WHERE name = 'Tellvane Dither'")), 1);
    EXPECT_EQ(integrity(support.file()), QStringLiteral("ok"));
}

// ---- start-up

TEST(EffectsDatabase, FirstStartCopiesTheSeedAndEveryBuiltInCollectionMakesItsEffects)
{
    Support support;
    EffectsDatabase db(support.url());
    QBLErrorRef error;
    // The support folder is empty, so this is the path that puts the seed in place as effects.db
    // and then adds the hosted units to it.
    ASSERT_TRUE(db.startup(&error)) << (error ? error->localizedDescription().toStdString() : "");
    EXPECT_TRUE(QFileInfo(support.file()).isFile());
    // No hidden copy is left beside it.
    EXPECT_EQ(QDir(support.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("effects.db")});
    ASSERT_TRUE(db.hasCollections());
    int builtIn = 0;
    for (const auto& collection : db.effectsCollections()) {
        SCOPED_TRACE(collection->name().toStdString());
        EXPECT_FALSE(collection->hasMissingEffects());
        ASSERT_EQ(collection->countOfEffects(), 1);
        // The flag counts as 0 or 1. The loop also goes over the hosted units' collections, which
        // are not flagged as built in, so the total of 7 stands for the seed's collections alone.
        builtIn += collection->isBuiltIn();
        // A fresh layer for each collection, so that the count of 1 below belongs to this
        // collection and does not grow with the loop.
        auto layer = makeLayer();
        QList<std::shared_ptr<Effect>> added;
        QString message;
        EXPECT_TRUE(collection->addToLayer(layer, &added, &message)) << message.toStdString();
        EXPECT_EQ(layer->countOfEffects(), 1);
    }
    EXPECT_EQ(builtIn, 7);
    // The program's own units sit beside their counterparts' categories.
    const auto eq = collectionNamed(db, QStringLiteral("Parametric EQ"));
    ASSERT_TRUE(eq);
    EXPECT_EQ(eq->category(), QStringLiteral("eq"));
    EXPECT_EQ(eq->firstManufacturer(), QStringLiteral("Sonavel"));
    db.shutdown();
    EXPECT_EQ(integrity(support.file()), QStringLiteral("ok"));
}

TEST(EffectsDatabase, StartUpFailuresCostOnlyTheCollections)
{
    // A good file to damage.
    QByteArray good;
    {
        Support seed;
        EffectsDatabase db(seed.url());
        ASSERT_TRUE(db.startup());
        db.shutdown();
        // Read after shutdown, when the database has let go of the file. The size check that
        // follows makes sure that the truncated case, cut at 4196 bytes, loses at least one whole
        // page.
        good = readAll(seed.file());
        ASSERT_GT(good.size(), 8192);
    }
    // A file with nothing but t_global. Called with an empty string it leaves the table without a
    // row, which is the "no row" case.
    const auto versionFile = [](const QString& rows) {
        return QStringLiteral("CREATE TABLE t_global (version INTEGER);") + rows;
    };
    // The damaged flag decides which of two outcomes is checked below: a damaged file lets the run
    // go on with the built-in effects, while a sound file that cannot be used leaves the database
    // closed and without collections.
    struct Case {
        const char* name;
        std::function<void(const QString& file)> make;
        QString domain;
        qint64 code;  // -1: any
        bool damaged = false;
    };
    const QStringList builtIns = builtInSummary();
    const QString delegateDomain = QStringLiteral("ApplicationDelegateErrorDomain");
    const QString databaseDomain = QStringLiteral("QBLDatabaseErrorDomain");
    // Versions 0 and 6 lie just outside the range of 1 to 5 that can be opened. The truncated file
    // keeps its first page and 100 bytes of the second, so its start still looks like a database
    // while the rest is missing; which code SQLite gives for that is left open.
    const std::vector<Case> cases = {
        {"no row", [&](const QString& f) { makeDatabase(f, versionFile({})); }, delegateDomain, 1},
        {"version 0", [&](const QString& f) { makeDatabase(f, versionFile("INSERT INTO t_global VALUES (0);")); },
         delegateDomain, 1},
        {"version 6", [&](const QString& f) { makeDatabase(f, versionFile("INSERT INTO t_global VALUES (6);")); },
         delegateDomain, 1},
        {"no t_global", [&](const QString& f) { makeDatabase(f, "CREATE TABLE t_other (x);"); }, databaseDomain,
         SQLITE_ERROR},
        {"garbage", [&](const QString& f) { writeAll(f, QByteArray(20000, '\x5a')); }, databaseDomain, SQLITE_NOTADB,
         true},
        {"a view that never ends",
         [&](const QString& f) {
             // The sort needs the whole recursion before it can give a first row, and the
             // recursion has no end, so simply reading the version from this view would not
             // return. The start has to come back with SQLITE_CORRUPT instead.
             makeDatabase(f, "CREATE VIEW t_global AS WITH RECURSIVE n(version) AS (SELECT 1 UNION ALL SELECT "
                             "version + 1 FROM n) SELECT version FROM n ORDER BY version DESC;");
         },
         databaseDomain, SQLITE_CORRUPT, true},
        {"truncated", [&](const QString& f) { writeAll(f, good.left(4096 + 100)); }, databaseDomain, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Support support;
        addLegacyFolders(support.path());
        c.make(support.file());
        // The bytes before the start are compared twice, once while the object is still alive and
        // once after shutdown(), since closing a database can write as well.
        const QByteArray before = readAll(support.file());
        EffectsDatabase db(support.url());
        QBLErrorRef error;
        EXPECT_FALSE(db.startup(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), c.domain) << error->localizedDescription().toStdString();
        if (c.code >= 0) {
            // Compared only where the case fixes a code; -1 stands for any.
            EXPECT_EQ(error->code(), c.code);
        }
        // One sentence naming the file and why, never the call that failed.
        const QString text = error->localizedDescription();
        EXPECT_TRUE(text.contains(QStringLiteral("effects.db"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("sqlite3")) || text.contains(QStringLiteral("(code")))
            << text.toStdString();
        // The file and the legacy folders as they were.
        EXPECT_TRUE(legacyFoldersPresent(support.path()));
        EXPECT_EQ(readAll(support.file()), before);
        if (c.damaged) {
            // The built-in effects, written nowhere near the file.
            EXPECT_EQ(summary(db), builtIns);
            // A collection of no effects is refused before anything is written.
            EXPECT_FALSE(db.addCustomEffectsCollectionFromEffects({}));
        } else {
            // Closed, without collections: lookups find nothing and writes are dropped.
            EXPECT_FALSE(db.isOpen());
            // Besides the empty list, the calls that would read or write are tried too: each has
            // to give its "nothing" answer, false or a null image, and not fail.
            EXPECT_FALSE(db.hasCollections());
            EXPECT_TRUE(db.effectsCollections().isEmpty());
            EXPECT_FALSE(db.addCustomEffectsCollectionFromEffects({}));
            EXPECT_TRUE(db.snapshotForEffect(EffectsCollectionEffect()).isNull());
        }
        db.shutdown();
        EXPECT_EQ(readAll(support.file()), before);
        // No journal or copy beside it.
        for (const QString& name : QDir(support.path()).entryList(QDir::Files | QDir::Hidden))
            EXPECT_EQ(name, QStringLiteral("effects.db"));
    }
}

// Nothing to open or to copy the seed over: the item is named with what it
// is, left alone, and the run has the built-in effects.
TEST(EffectsDatabase, AnItemThatIsNoFileIsNamedAndTheRunGoesOnWithTheBuiltIns)
{
    const QStringList builtIns = builtInSummary();
    // Guards the comparisons below: if both lists were empty they would match and show nothing.
    ASSERT_FALSE(builtIns.isEmpty());
    struct Case {
        const char* name;
        // Takes the path as encoded bytes, as the POSIX calls need it, and returns whether the
        // item could be made.
        std::function<bool(const QByteArray& path)> make;
        const char* reason;
        mode_t type;  // 0: a link to nothing
    } cases[] = {
        {"folder", [](const QByteArray& p) { return ::mkdir(p.constData(), 0755) == 0; }, "it is a folder, not a file",
         S_IFDIR},
        {"fifo", [](const QByteArray& p) { return ::mkfifo(p.constData(), 0644) == 0; },
         "it is a named pipe (FIFO), not a file", S_IFIFO},
        {"dangling link", [](const QByteArray& p) { return ::symlink("gone.db", p.constData()) == 0; },
         "it is a link to an item that does not exist", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Support support;
        const QByteArray path = QFile::encodeName(support.file());
        ASSERT_TRUE(c.make(path));
        EffectsDatabase db(support.url());
        QBLErrorRef error;
        EXPECT_FALSE(db.startup(&error));
        ASSERT_TRUE(error);
        const QString text = error->localizedDescription();
        EXPECT_TRUE(text.contains(support.file())) << text.toStdString();
        // The reason is checked at the very end of the text, so the sentence for the folder has to
        // close with "because it is a folder, not a file."
        EXPECT_TRUE(text.endsWith(QStringLiteral("because ") + QLatin1String(c.reason) + u'.')) << text.toStdString();
        EXPECT_EQ(summary(db), builtIns);
        db.shutdown();
        // lstat looks at the item itself. A plain stat would follow the dangling link and fail,
        // and could not show that the link is still there.
        struct stat st {};
        ASSERT_EQ(::lstat(path.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type ? c.type : S_IFLNK);
        // QDir::System is needed for the pipe and the dangling link, which Qt leaves out of a
        // listing otherwise. The one entry shows that no file was written beside the item.
        EXPECT_EQ(QDir(support.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("effects.db")});
    }
}

TEST(EffectsDatabase, ADamagedFileIsNeverWrittenAndTheRunGoesOnWithTheBuiltIns)
{
    // A file after a start-up with a custom collection, to damage.
    QByteArray good;
    QStringList whole;
    {
        Support seed;
        EffectsDatabase db(seed.url());
        ASSERT_TRUE(db.startup());
        const auto invert = collectionNamed(db, QStringLiteral("Invert Phase"));
        ASSERT_TRUE(invert);
        // The same effect three times, so the custom collection has several rows that damage could
        // take away one by one. A lost one shows in the effect counts even if the collection
        // itself remains.
        const auto flip = effectFrom(invert->objectInEffectsAtIndex(0)->settings(), QStringLiteral("Flip"));
        ASSERT_TRUE(db.addCustomEffectsCollectionFromEffects({flip, flip, flip}));
        whole = summary(db);
        db.shutdown();
        good = readAll(seed.file());
    }
    const QStringList builtIns = builtInSummary();
    // Counts are kept rather than names, because damage may change a letter of a name without
    // SQLite noticing.
    const QList<qsizetype> wholeCounts = effectCounts(whole);
    const qsizetype pageSize = 4096;
    // The offsets below assume pages of 4096 bytes. These two checks stop the test if the file is
    // not made of whole pages of that size or is too small to be worth going through.
    ASSERT_EQ(good.size() % pageSize, 0);
    ASSERT_GE(good.size() / pageSize, 4);
    int reported = 0;
    int round = 0;
    // The places in a page are the offsets 0, 2048 and 3864, and 8 bytes are changed at each, the
    // last ones at 3864 to 3871, so a change stays inside its page. On page 0 the first place is
    // the start of the file header.
    for (qsizetype page = 0; page < good.size() / pageSize; ++page)
        // The page's header, its middle and the cells at its end.
        for (const qsizetype place : {qsizetype(0), pageSize / 2, pageSize - 232}) {
            // In turn: checked at the start; checked ahead; checked ahead
            // while still good, then damaged before the start.
            const int ahead = round++ % 3;
            // With three places and three ways, each place keeps its way on every page: the header
            // goes with 0, the middle with 1, the end with 2. A fourth place would shift this from
            // page to page.
            SCOPED_TRACE(testing::Message() << "page " << page << " at " << place << ", ahead " << ahead);
            QByteArray damaged = good;
            // XOR with a value that is not zero changes each byte whatever it was, so no round can
            // leave the file as it was.
            for (qsizetype i = 0; i < 8; ++i)
                damaged[page * pageSize + place + i] = char(damaged.at(page * pageSize + place + i) ^ 0x5a);
            Support support;
            // For way 2 the good file is written first, so that the check ahead passes; the damage
            // comes after it.
            writeAll(support.file(), ahead == 2 ? good : damaged);
            EffectsDatabase db(support.url());
            if (ahead > 0)
                db.checkAhead();
            if (ahead == 2) {
                // The check must have finished reading before the file is replaced. Otherwise it
                // could meet the damaged bytes, and the round would not test a good result that
                // has gone out of date.
                QThreadPool::globalInstance()->waitForDone();
                writeAll(support.file(), damaged);
            }
            QBLErrorRef error;
            // Either outcome is allowed, but each has its own demand: a start that succeeds may
            // not lack a collection or an effect, and one that fails has to report the damage and
            // leave the file alone.
            if (db.startup(&error)) {
                // Damage SQLite cannot see (a changed letter of a name, a
                // byte no row uses): every collection with all its effects.
                const QList<qsizetype> counts = effectCounts(summary(db));
                EXPECT_GE(counts.size(), whole.size());
                // The sums over all collections are compared, so effects lost from any of them
                // show up even when the number of collections is still right.
                EXPECT_GE(std::accumulate(counts.begin(), counts.end(), qsizetype(0)),
                          std::accumulate(wholeCounts.begin(), wholeCounts.end(), qsizetype(0)));
                continue;
            }
            ++reported;
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), QStringLiteral("QBLDatabaseErrorDomain"));
            // The low byte is the primary code; SQLite puts finer kinds above it. 779, for
            // example, is 3 * 256 + 11, and 779 & 0xff gives 11, SQLITE_CORRUPT.
            EXPECT_TRUE((error->code() & 0xff) == SQLITE_CORRUPT || (error->code() & 0xff) == SQLITE_NOTADB)
                << error->code();
            EXPECT_TRUE(error->localizedDescription().contains(support.file())) << error->localizedDescription().toStdString();
            EXPECT_EQ(summary(db), builtIns);
            db.shutdown();
            EXPECT_EQ(readAll(support.file()), damaged);
        }
    // Without this the test could pass with each round taking the "not seen" branch above.
    EXPECT_GT(reported, 0);
}

// A check run ahead of the start holds only for the file it read: a
// trigger added after it, which only the check finds, is still found.
TEST(EffectsDatabase, ACheckRunAheadHoldsOnlyForTheFileItRead)
{
    // The unchanged round is the control: it shows that checking ahead does not spoil a normal
    // start, so the failure of the other round comes from the change.
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed after the check" : "unchanged");
        Support support;
        {
            EffectsDatabase seed(support.url());
            ASSERT_TRUE(seed.startup());
            seed.shutdown();
        }
        EffectsDatabase db(support.url());
        db.checkAhead();
        // Waits until the check has read the file without the trigger. Only then is the trigger
        // added, so that a start relying on the earlier result would miss it.
        QThreadPool::globalInstance()->waitForDone();
        if (changed)
            makeDatabase(support.file(), "CREATE TRIGGER t_never AFTER INSERT ON t_global BEGIN SELECT 1; END;");
        QBLErrorRef error;
        EXPECT_EQ(db.startup(&error), !changed);
        if (changed) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code() & 0xff, SQLITE_CORRUPT) << error->code();
        }
        db.shutdown();
    }
}

TEST(EffectsDatabase, AWriteLockHeldElsewhereIsWaitedForThenReported)
{
    Support support;
    {
        // Makes a complete database first and closes it at the end of the block, so that the other
        // process can take its lock.
        EffectsDatabase db(support.url());
        ASSERT_TRUE(db.startup());
    }
    ChildProcess holder(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), support.file()}, {}, {}, true);
    // The exclusive lock is taken by the first line. The word printed by the second proves that
    // the lock is held, as the tool runs the lines in order.
    ASSERT_TRUE(holder.write("BEGIN EXCLUSIVE;\nSELECT 'locked' FROM t_global;\n"));
    // Without this wait the start-up below could reach the file before the other process has
    // locked it.
    ASSERT_TRUE(holder.waitForOutput("locked"));

    EffectsDatabase db(support.url());
    QBLErrorRef error;
    EXPECT_FALSE(db.startup(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QStringLiteral("QBLDatabaseErrorDomain"));
    // Only the low byte is compared, as the busy code can come with a finer kind above it.
    EXPECT_EQ(error->code() & 0xff, SQLITE_BUSY);
    EXPECT_FALSE(db.hasCollections());

    ASSERT_TRUE(holder.write("COMMIT;\n.quit\n"));
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished());
    // The program ran on; the next start opens it.
    EXPECT_TRUE(db.startup());
    // The same object is used again on purpose: a failed start-up must leave it able to start once
    // the lock has gone.
    EXPECT_TRUE(db.hasCollections());
}

TEST(EffectsDatabase, AReaderHoldingTheFileCostsNothingAndTheWritesFollowLater)
{
    Support support;
    qsizetype all = 0;
    {
        EffectsDatabase db(support.url());
        ASSERT_TRUE(db.startup());
        // The full number of collections, the hosted units included. It is the count the list has
        // to come back to once the late write has been done.
        all = db.countOfEffectsCollections();
    }
    const QString unitRows = QStringLiteral("SELECT COUNT(*) FROM t_processor WHERE identifier LIKE '1635083896,%'");
    const qint64 unitCount = count(support.file(), unitRows);
    // If no hosted unit had a row, the deletion below would do nothing and the rest of the test
    // would show nothing.
    ASSERT_GT(unitCount, 0);
    // The hosted units forgotten, so this start must write them again.
    const QString units = QStringLiteral("(SELECT processorID FROM t_processor WHERE identifier LIKE '1635083896,%')");
    // The order matters because each statement looks up what a later one deletes. The collections
    // are found through t_setting and t_processor, the settings through t_processor, so the
    // processors go last. In another order the subselects would find nothing and leave rows
    // behind.
    makeDatabase(support.file(), QStringLiteral("DELETE FROM t_collection WHERE collectionID IN (SELECT collectionID FROM "
                                                "t_setting WHERE processorID IN %1);"
                                                "DELETE FROM t_setting WHERE processorID IN %1;"
                                                "DELETE FROM t_processor WHERE processorID IN %1;")
                                     .arg(units));
    ChildProcess holder(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), support.file()}, {}, {}, true);
    // BEGIN alone takes no lock; the SELECT takes the shared one, and the open transaction keeps
    // it until COMMIT. Others can still read the file, but cannot commit a write to it.
    ASSERT_TRUE(holder.write("BEGIN;\nSELECT 'reading' FROM t_global;\n"));
    ASSERT_TRUE(holder.waitForOutput("reading"));

    EffectsDatabase db(support.url());
    QBLErrorRef error;
    // Unlike the exclusive lock of the test above, a reader does not make the start fail. The
    // collections already in the file load, and only the new units' rows are put off.
    EXPECT_TRUE(db.startup(&error)) << (error ? error->localizedDescription().toStdString() : "");
    // What the file holds, at once.
    EXPECT_EQ(db.countOfEffectsCollections(), 7);
    EXPECT_TRUE(collectionNamed(db, QStringLiteral("Crossfeed")));
    EXPECT_FALSE(collectionNamed(db, QStringLiteral("Parametric EQ")));
    // Still 0, so the units were not written while the reader was there. Their collections are
    // missing from the list for the same reason.
    EXPECT_EQ(count(support.file(), unitRows), 0);

    ASSERT_TRUE(holder.write("COMMIT;\n.quit\n"));
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished());
    // The scan's rows are written on a later try, and their collections join.
    ASSERT_TRUE(waitUntil([&] { return bool(collectionNamed(db, QStringLiteral("Parametric EQ"))); }, 60000));
    EXPECT_EQ(db.countOfEffectsCollections(), all);
    EXPECT_EQ(count(support.file(), unitRows), unitCount);
    EXPECT_EQ(integrity(support.file()), QStringLiteral("ok"));
    // Edits of the reloaded collections are written back.
    collectionNamed(db, QStringLiteral("Parametric EQ"))->setFavorite(true);
    EXPECT_EQ(count(support.file(), QStringLiteral("SELECT isFavorite FROM t_collection WHERE name = 'Parametric EQ'")), 1);
}

TEST(EffectsDatabase, ReadOnlyFolderGivesAnErrorNotACrash)
{
    // Root may write whatever the mode bits say, so the start-up would succeed and the test would
    // fail for no reason.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    Support support;
    // A version 1 file, because it has to be migrated: the start needs to write and cannot get by
    // with reading.
    makeDatabase(support.file(), oldSeed(1));
    // The folder is closed as well as the file, since SQLite has to create its journal beside the
    // database.
    QFile::setPermissions(support.path(), QFile::ReadOwner | QFile::ExeOwner);
    QFile::setPermissions(support.file(), QFile::ReadOwner);
    EffectsDatabase db(support.url());
    QBLErrorRef error;
    EXPECT_FALSE(db.startup(&error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(db.hasCollections());
    // Given back so that the temporary folder can be removed at the end: deleting an entry needs
    // write permission on the folder it is in.
    QFile::setPermissions(support.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// ---- the scan

TEST(EffectsDatabase, ScanAddsEachUnitOnceAndMarksTheMissing)
{
    Support support;
    QTemporaryDir plugins;
    // Works on a copy because the test moves the bundle away and back; the built one is shared
    // with the other tests.
    runTool(QStringLiteral("/bin/cp"), {QStringLiteral("-r"), QStringLiteral(SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2"),
                                             plugins.path()});
    const QString bundle = plugins.filePath(QStringLiteral("sonavel-test.lv2"));
    ASSERT_TRUE(QFileInfo(bundle).isDir());
    // Each scan is a process of its own, so nothing found by an earlier one is still in memory and
    // only the file carries over. The result maps a collection's name to the fields after it:
    // index 0 is the maker, 1 the missing mark, 2 the category.
    const auto scan = [&](const QString& lv2Path) {
        QProcessEnvironment env;
        env.insert(QStringLiteral("EFFECTS_DB_CHILD"), QStringLiteral("scan"));
        env.insert(QStringLiteral("EFFECTS_DB_SUPPORT"), support.path());
        env.insert(QStringLiteral("LV2_PATH"), lv2Path);
        const QString out = runChild(QStringLiteral("EffectsDatabaseChild.Run"), env);
        EXPECT_TRUE(out.contains(QStringLiteral("START 1"))) << out.toStdString();
        QHash<QString, QStringList> collections;
        for (const QString& line : out.split(u'\n'))
            if (line.startsWith(QStringLiteral("C|")))
                collections.insert(line.section(u'|', 1, 1), line.split(u'|').mid(2));
        return collections;
    };
    const QString file = support.file();
    // The hosted units are told from the seed's processors by the start of their identifier. The
    // argument is added to the WHERE clause as it stands, so it is either empty or begins with
    // AND.
    const auto units = [&](const QString& where) {
        return count(file, QStringLiteral("SELECT COUNT(*) FROM t_processor WHERE identifier LIKE '1635083896,%' ") + where);
    };
    // Processors, collections and settings, in that order. Each new unit has to raise all three by
    // one.
    const auto rows = [&] {
        return QList<qint64>{count(file, QStringLiteral("SELECT COUNT(*) FROM t_processor")),
                             count(file, QStringLiteral("SELECT COUNT(*) FROM t_collection")),
                             count(file, QStringLiteral("SELECT COUNT(*) FROM t_setting"))};
    };

    // Without the bundle: the three built-in effect units.
    {
        // A separate support folder, so that these units do not count in the numbers checked
        // below. The path it scans does not exist.
        Support alone;
        QProcessEnvironment env;
        env.insert(QStringLiteral("EFFECTS_DB_CHILD"), QStringLiteral("scan"));
        env.insert(QStringLiteral("EFFECTS_DB_SUPPORT"), alone.path());
        env.insert(QStringLiteral("LV2_PATH"), plugins.filePath(QStringLiteral("none")));
        runChild(QStringLiteral("EffectsDatabaseChild.Run"), env);
        EXPECT_EQ(sqlite3Tool(alone.file(), QStringLiteral("SELECT p.title, p.manufacturer, c.category FROM t_processor p, "
                                                           "t_setting s, t_collection c WHERE p.processorID = "
                                                           "s.processorID AND c.collectionID = s.collectionID AND "
                                                           "p.identifier LIKE '1635083896,%' ORDER BY p.title;\n")),
                  QStringLiteral("Dynamics Processor|Sonavel|dynamics\nParametric EQ|Sonavel|eq\n"
                                 "Peak Limiter|Sonavel|dynamics\n"));
    }

    // What the seed brings before a scan. With the 3 built-in units and the 5 of the bundle each
    // table ends at 7 + 8 = 15.
    const auto seedRows = QList<qint64>{7, 7, 7};
    auto found = scan(plugins.path());
    // Three rows per unit: the built-ins and the bundle's five plug-ins.
    EXPECT_EQ(units({}), 8);
    EXPECT_EQ(rows(), (QList<qint64>{seedRows[0] + 8, seedRows[1] + 8, seedRows[2] + 8}));
    ASSERT_TRUE(found.contains(QStringLiteral("Test Gain Delay")));
    EXPECT_EQ(found.value(QStringLiteral("Test Gain Delay")).value(0), QStringLiteral("Sonavel Tests"));
    EXPECT_EQ(found.value(QStringLiteral("Test Gain Delay")).value(1), QStringLiteral("0"));
    // A second scan adds nothing.
    scan(plugins.path());
    // The units are recognised by the rows they already have; adding them again would give 23 in
    // each table.
    EXPECT_EQ(rows(), (QList<qint64>{15, 15, 15}));
    EXPECT_EQ(units(QStringLiteral("AND isMissing = 1")), 0);

    // The bundle removed: its rows stay, marked, and their collections say so.
    runTool(QStringLiteral("/bin/mv"), {bundle, plugins.filePath(QStringLiteral("away.lv2.off"))});
    // This folder does not exist, so the scan finds only the 3 built-in units. The 5 rows of the
    // bundle have to be marked and not deleted, otherwise custom collections that use them would
    // lose their effects.
    found = scan(plugins.filePath(QStringLiteral("empty")));
    EXPECT_EQ(rows(), (QList<qint64>{15, 15, 15}));
    EXPECT_EQ(units(QStringLiteral("AND isMissing = 1")), 5);
    EXPECT_EQ(found.value(QStringLiteral("Test Gain Delay")).value(1), QStringLiteral("1"));
    // Being hosted is not enough to be marked: the built-in units are still found and keep their
    // 0.
    EXPECT_EQ(found.value(QStringLiteral("Parametric EQ")).value(1), QStringLiteral("0"));

    // Its return clears the mark.
    runTool(QStringLiteral("/bin/mv"), {plugins.filePath(QStringLiteral("away.lv2.off")), bundle});
    // The same 5 rows are found again by the scan. The counts of 15 below show that they were
    // unmarked and not added a second time.
    found = scan(plugins.path());
    EXPECT_EQ(units(QStringLiteral("AND isMissing = 1")), 0);
    EXPECT_EQ(found.value(QStringLiteral("Test Gain Delay")).value(1), QStringLiteral("0"));
    EXPECT_EQ(rows(), (QList<qint64>{15, 15, 15}));
    EXPECT_EQ(integrity(file), QStringLiteral("ok"));
}

// In the program the scan runs in the background. A first start lists no
// plug-in until it is done, then its units join the collections; the next
// start lists them from the cache at once; a start after the bundle went
// lists them from the cache too, then marks them missing.
TEST(EffectsDatabase, ABackgroundScanAddsAndMarksUnitsWhenItIsDone)
{
    Support support;
    QTemporaryDir root;
    // The folder has to exist before the copy. cp -r puts the bundle inside a folder that is
    // there, but would give the copy the name "lv2" itself if it were not.
    QDir(root.path()).mkpath(QStringLiteral("lv2"));
    runTool(QStringLiteral("/bin/cp"), {QStringLiteral("-r"), QStringLiteral(SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2"),
                                             root.filePath(QStringLiteral("lv2"))});
    // Runs one start of the program and returns two states of the test plug-in's collection: at
    // start-up, and at the end. Support folder and cache are the same for each call, so the calls
    // build on one another and their order matters.
    const auto start = [&](bool changes) {
        QProcessEnvironment env;
        env.insert(QStringLiteral("EFFECTS_DB_CHILD"), QStringLiteral("scan-background"));
        env.insert(QStringLiteral("EFFECTS_DB_SUPPORT"), support.path());
        env.insert(QStringLiteral("EFFECTS_DB_CACHE"), root.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("LV2_PATH"), root.filePath(QStringLiteral("lv2")));
        if (changes)
            env.insert(QStringLiteral("EFFECTS_DB_CHANGES"), QStringLiteral("1"));
        const QString out = runChild(QStringLiteral("EffectsDatabaseChild.Run"), env);
        EXPECT_TRUE(out.contains(QStringLiteral("START 1"))) << out.toStdString();
        // Checked in both directions: the change has to come where it is expected, and the line is
        // absent where the child was not told to wait.
        EXPECT_EQ(out.contains(QStringLiteral("CHANGED 1")), changes) << out.toStdString();
        // The test plug-in's collection: "absent", or its missing mark.
        const auto gainDelay = [&out](const QString& prefix) {
            // A line such as "A|Test Gain Delay|Sonavel Tests|0|" gives "0", its fourth field. The
            // bar after the name keeps longer names from matching.
            for (const QString& line : out.split(u'\n'))
                if (line.startsWith(prefix + QStringLiteral("|Test Gain Delay|")))
                    return line.section(u'|', 3, 3);
            return QStringLiteral("absent");
        };
        return std::pair{gainDelay(QStringLiteral("A")), gainDelay(QStringLiteral("C"))};
    };
    // No cache and no rows yet: the plug-in is absent at start-up and there, not missing, after
    // the scan.
    EXPECT_EQ(start(true), std::pair(QStringLiteral("absent"), QStringLiteral("0")));
    // A scan the program holds and never starts (it quits before its window
    // is shown) keeps nothing waiting at the end.
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("EFFECTS_DB_CHILD"), QStringLiteral("scan-background"));
        env.insert(QStringLiteral("EFFECTS_DB_SUPPORT"), support.path());
        env.insert(QStringLiteral("EFFECTS_DB_CACHE"), root.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("LV2_PATH"), root.filePath(QStringLiteral("lv2")));
        env.insert(QStringLiteral("EFFECTS_DB_HOLD"), QStringLiteral("1"));
        // Starts at -1 so that only a child that really ended with 0 passes. One that waited at
        // its end for the held scan would not get that far.
        int code = -1;
        const QString out = runChild(QStringLiteral("EffectsDatabaseChild.Run"), env, &code);
        EXPECT_TRUE(out.contains(QStringLiteral("HELD"))) << out.toStdString();
        EXPECT_EQ(code, 0) << out.toStdString();
    }
    // The cache of the first start now lists the plug-in at once, and the scan finds nothing new,
    // so no change is waited for.
    EXPECT_EQ(start(false), std::pair(QStringLiteral("0"), QStringLiteral("0")));
    // Moves the bundle out of the folder that LV2_PATH names. The cache still knows it, which
    // gives the pair below: present at start-up, marked missing after the scan.
    runTool(QStringLiteral("/bin/mv"), {root.filePath(QStringLiteral("lv2/sonavel-test.lv2")), root.path()});
    EXPECT_EQ(start(true), std::pair(QStringLiteral("0"), QStringLiteral("1")));
    EXPECT_EQ(integrity(support.file()), QStringLiteral("ok"));
}

TEST(EffectsDatabase, ComponentNamesSplitIntoMakerAndName)
{
    // Taken through the same localisation call as the program's texts, so the test does not depend
    // on the language it runs in.
    const QString unknown = QBLLocalizedString(QStringLiteral("APLAudioUnitAudioProcessor_unknownManufacturer"));
    struct Case {
        QString full, manufacturer, name, category;
    };
    // Only a name with exactly one colon is split, and the space after the colon is optional. "A:
    // B: C" has two, so it stays whole and gets the unknown maker. The categories show that a
    // known name is needed: "AUDelay" gives "delay", while "Test Delay" gives none although it
    // ends in the same word.
    const std::vector<Case> cases = {
        {"Apple: AUDelay", "Apple", "AUDelay", "delay"},
        {"Maker:AUPitch", "Maker", "AUPitch", "modulation"},
        {"Sonavel: Peak Limiter", "Sonavel", "Peak Limiter", "dynamics"},
        {"No colon at all", unknown, "No colon at all", ""},
        {"A: B: C", unknown, "A: B: C", ""},
        {"Sonavel Tests: Test Delay", "Sonavel Tests", "Test Delay", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full.toStdString());
        QString manufacturer, name;
        EffectsDatabase::splitComponentName(c.full, &manufacturer, &name);
        EXPECT_EQ(manufacturer, c.manufacturer);
        EXPECT_EQ(name, c.name);
        // The category is looked up by the name that was split off, not by the full text with the
        // maker in front.
        EXPECT_EQ(EffectsDatabase::categoryForUnitName(name), c.category);
    }
}

// ---- legacy imports

TEST(EffectsDatabase, LegacyFoldersImportOnceAndGo)
{
    Support support;
    addLegacyFolders(support.path());
    // A huge entry is skipped, not read.
    {
        // One byte above the limit, the smallest size that has to be skipped. resize() only sets
        // the length, so no data of that size is written by the test.
        QFile big(support.path() + QStringLiteral("/Custom Effects/big.plist"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(EffectsDatabase::maximumLegacyEntrySize + 1));
    }
    EffectsDatabase db(support.url());
    QBLErrorRef error;
    ASSERT_TRUE(db.startup(&error)) << (error ? error->localizedDescription().toStdString() : "");
    EXPECT_FALSE(QFileInfo::exists(support.path() + QStringLiteral("/Custom Effects")));
    EXPECT_FALSE(QFileInfo::exists(support.path() + QStringLiteral("/QBLAudioProcessor Snapshots")));
    const auto chain = collectionNamed(db, QStringLiteral("Old Chain"));
    ASSERT_TRUE(chain);
    EXPECT_TRUE(chain->isCustom());
    // The effect whose processor is unknown never joins.
    ASSERT_EQ(chain->countOfEffects(), 1);
    EXPECT_EQ(chain->objectInEffectsAtIndex(0)->title(), QStringLiteral("Invert Phase"));
    // Not a property list: a collection without a name or effects.
    const auto junk = collectionNamed(db, QString());
    ASSERT_TRUE(junk);
    EXPECT_EQ(junk->countOfEffects(), 0);
    // The chain and the junk file make 2. A third would mean that the huge file had been imported
    // as well.
    EXPECT_EQ(count(support.file(), QStringLiteral("SELECT COUNT(*) FROM t_collection WHERE isCustom = 1")), 2);
    // The snapshot went to the processor of that title.
    const auto eq = collectionNamed(db, QStringLiteral("Parametric EQ"));
    ASSERT_TRUE(eq);
    // 3 by 2 is the size of the picture put in the legacy folder. It was matched by its file name,
    // "Parametric EQ.png".
    EXPECT_EQ(db.snapshotForEffect(*eq->objectInEffectsAtIndex(0)).size(), QSize(3, 2));

    // Once: the next start finds nothing to import.
    ASSERT_TRUE(db.startup());
    EXPECT_EQ(count(support.file(), QStringLiteral("SELECT COUNT(*) FROM t_collection WHERE isCustom = 1")), 2);
}

// ---- collections

TEST(EffectsDatabase, EditsAreWrittenBackWholeAndCustomCollectionsKeepTheirOrder)
{
    Support support;
    // Held by pointer so that the test can replace it, which stands for a restart of the program
    // on the same file.
    auto db = std::make_unique<EffectsDatabase>(support.url());
    ASSERT_TRUE(db->startup());
    const auto limiter = collectionNamed(*db, QStringLiteral("Peak Limiter"));
    const auto invert = collectionNamed(*db, QStringLiteral("Invert Phase"));
    ASSERT_TRUE(limiter && invert);
    // "Gain" has the higher processor ID, so the join alone would put it last.
    const auto gain = effectFrom(limiter->objectInEffectsAtIndex(0)->settings(), QStringLiteral("Gain"));
    // Built from two different collections: "Gain" is a Peak Limiter, a hosted unit, and "EQ" an
    // Invert Phase from the seed. The names differ from the processors' titles on purpose, so that
    // a mix-up of the two would show below.
    const auto eq = effectFrom(invert->objectInEffectsAtIndex(0)->settings(), QStringLiteral("EQ"));
    const qsizetype before = db->countOfEffectsCollections();
    ASSERT_TRUE(db->addCustomEffectsCollectionFromEffects({gain, eq}));
    ASSERT_EQ(db->countOfEffectsCollections(), before + 1);
    // New collections go to the end, so the old count is the index of the new one.
    const auto made = db->objectInEffectsCollectionsAtIndex(before);
    EXPECT_EQ(made->name(), QStringLiteral("Gain+EQ"));
    EXPECT_EQ(made->manufacturers(), (QStringList{QStringLiteral("Sonavel"), QStringLiteral("Sonavel")}));

    // Changing only the favourite flag writes the whole row.
    const QString id = QString::number(made->collectionID());
    // Changes the row behind the program's back. If only the flag were written, "Other" and "x"
    // would still be there afterwards; as the whole row is written, the values in memory replace
    // them.
    sqlite3Tool(support.file(), QStringLiteral("UPDATE t_collection SET name = 'Other', category = 'x' WHERE "
                                               "collectionID = %1;\n")
                                    .arg(id));
    made->setFavorite(true);
    // quote() prints NULL for a column without a value, where a plain SELECT would print nothing
    // and an empty text would look the same. The category goes back to NULL because the collection
    // in memory has none.
    EXPECT_EQ(sqlite3Tool(support.file(),
                          QStringLiteral("SELECT name, quote(category), isFavorite, quote(lastUsed) FROM t_collection "
                                         "WHERE collectionID = %1;\n")
                              .arg(id)),
              QStringLiteral("Gain+EQ|NULL|1|NULL\n"));
    made->setCategory(QStringLiteral("dynamics"));
    // The 750 milliseconds do not fit the stored text, which ends at the second. After the restart
    // the time therefore reads as 23:59:58 exactly.
    made->setLastUsed(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 750), Qt::UTC));
    EXPECT_EQ(sqlite3Tool(support.file(),
                          QStringLiteral("SELECT category, lastUsed FROM t_collection WHERE collectionID = %1;\n").arg(id)),
              QStringLiteral("dynamics|2024-02-29 23:59:58 +0000\n"));

    // After a restart: the same order, the same second.
    db = std::make_unique<EffectsDatabase>(support.url());
    // The old object is destroyed by the assignment, after the new one is constructed but before
    // it is started, so two started databases do not meet on the file.
    ASSERT_TRUE(db->startup());
    const auto back = db->objectInEffectsCollectionsAtIndex(db->countOfEffectsCollections() - 1);
    EXPECT_EQ(back->name(), QStringLiteral("Gain+EQ"));
    EXPECT_TRUE(back->isCustom());
    EXPECT_TRUE(back->isFavorite());
    EXPECT_EQ(back->lastUsed(), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC));
    // The order is the one the effects were given in, "Gain" first, although its processor has the
    // higher ID. The title comes from the processor and the effectName from the saved settings.
    ASSERT_EQ(back->countOfEffects(), 2);
    EXPECT_EQ(back->objectInEffectsAtIndex(0)->title(), QStringLiteral("Peak Limiter"));
    EXPECT_EQ(back->objectInEffectsAtIndex(0)->settings().value(QStringLiteral("effectName")).toString(),
              QStringLiteral("Gain"));
    EXPECT_EQ(back->objectInEffectsAtIndex(1)->title(), QStringLiteral("Invert Phase"));

    // Removal takes the rows and the list entry.
    ASSERT_TRUE(db->removeCustomEffectsCollections({back}));
    EXPECT_EQ(db->countOfEffectsCollections(), before);
    EXPECT_EQ(count(support.file(), QStringLiteral("SELECT COUNT(*) FROM t_setting WHERE collectionID = %1").arg(id)), 0);
    EXPECT_EQ(count(support.file(), QStringLiteral("SELECT COUNT(*) FROM t_collection WHERE collectionID = %1").arg(id)), 0);
    // A removed collection is no longer written back.
    back->setName(QStringLiteral("Ghost"));
    EXPECT_EQ(count(support.file(), QStringLiteral("SELECT COUNT(*) FROM t_collection WHERE name = 'Ghost'")), 0);
}

TEST(EffectsDatabase, ACustomCollectionKeepsEffectsWhoseProcessorHasNoRowAcrossRestarts)
{
    Support support;
    auto db = std::make_unique<EffectsDatabase>(support.url());
    ASSERT_TRUE(db->startup());
    const auto invert = collectionNamed(*db, QStringLiteral("Invert Phase"));
    ASSERT_TRUE(invert);
    // A built-in class the seed holds no processor row for.
    const auto dynamics = Effect::effect();
    // Only the class is given and the rest is left to the effect. The complete settings are read
    // back after the name is set, so they can be compared in full after each restart.
    ASSERT_TRUE(dynamics->setSettings({{QStringLiteral("class"), QStringLiteral("QBLDynamicsAudioProcessor")}}));
    dynamics->setName(QStringLiteral("Squash"));
    QVariantMap dynamicsSettings = dynamics->settings();
    const auto flip = effectFrom(invert->objectInEffectsAtIndex(0)->settings(), QStringLiteral("Flip"));
    // The same effect at both ends with another between them: this checks that a repeated effect
    // is kept and that the order survives, not only the set of effects.
    ASSERT_TRUE(db->addCustomEffectsCollectionFromEffects({dynamics, flip, dynamics}));
    const auto made = collectionNamed(*db, QStringLiteral("Squash+Flip+Squash"));
    ASSERT_TRUE(made);
    ASSERT_EQ(made->countOfEffects(), 3);
    // Title, maker, class and given name of each effect, so that a replacement effect with the
    // right title but other settings would still be noticed.
    const auto shown = [](const EffectsCollectionPtr& c) {
        QStringList list;
        for (const auto& effect : c->effects())
            list.append(effect->title() + u'|' + effect->manufacturer() + u'|'
                        + effect->settings().value(QStringLiteral("class")).toString() + u'|'
                        + effect->settings().value(QStringLiteral("effectName")).toString());
        return list;
    };
    const QStringList during = shown(made);

    // Twice, because the first restart may itself change the file; the second shows that what it
    // left loads just as well and adds no further processor row.
    for (int restart = 0; restart < 2; ++restart) {
        db = std::make_unique<EffectsDatabase>(support.url());
        ASSERT_TRUE(db->startup());
        const auto back = collectionNamed(*db, QStringLiteral("Squash+Flip+Squash"));
        ASSERT_TRUE(back);
        EXPECT_EQ(shown(back), during);
        ASSERT_EQ(back->countOfEffects(), 3);
        // The whole map is compared, the name included, not just the fields that shown() lists.
        EXPECT_EQ(back->objectInEffectsAtIndex(0)->settings(), dynamicsSettings);
        // Each use of the class shares one processor row.
        EXPECT_EQ(count(support.file(),
                        QStringLiteral("SELECT COUNT(*) FROM t_processor WHERE identifier = 'QBLDynamicsAudioProcessor'")),
                  1);
    }
    EXPECT_EQ(count(support.file(), QStringLiteral("SELECT COUNT(*) FROM t_setting WHERE processorID NOT IN (SELECT "
                                                   "processorID FROM t_processor)")),
              0);
}

TEST(EffectsDatabase, CollectionsPastThirtyTwoBitsRenameAndRemoveOnlyThemselves)
{
    Support support;
    {
        // A normal start first, so that the hosted units have their rows before the far IDs go in
        // and the snapshot of the other rows is taken.
        EffectsDatabase seed(support.url());
        ASSERT_TRUE(seed.startup());
    }
    // Below each: the row its low 32 bits name.
    makeDatabase(support.file(), QStringLiteral(
        "INSERT INTO t_collection (collectionID, name, isCustom) VALUES (2147483648, 'Far', 1), (4294967298, 'Farther', 1);"
        "INSERT INTO t_setting (processorID, collectionID, settings) SELECT processorID, 2147483648, settings FROM "
        "t_setting WHERE collectionID = 3;"
        "INSERT INTO t_setting (processorID, collectionID, settings) SELECT processorID, 4294967298, settings FROM "
        "t_setting WHERE collectionID = 2;"));
    // The collections with ordinary IDs, each with the number of its settings. The LEFT JOIN keeps
    // a collection in the list with 0 if it loses its settings, so such a loss shows as a
    // difference.
    const QString others = QStringLiteral(
        "SELECT c.collectionID, c.name, COUNT(s.rowid) FROM t_collection c LEFT JOIN t_setting s ON s.collectionID = "
        "c.collectionID WHERE c.collectionID < 2147483648 GROUP BY c.collectionID;\n");
    const QString before = sqlite3Tool(support.file(), others);

    EffectsDatabase db(support.url());
    ASSERT_TRUE(db.startup());
    const auto far = collectionNamed(db, QStringLiteral("Far"));
    const auto farther = collectionNamed(db, QStringLiteral("Farther"));
    ASSERT_TRUE(far && farther);
    // 2147483648 is 2^31, one more than a signed 32-bit number can hold. 4294967298 is 2^32 + 2:
    // cut to 32 bits it would be 2, the ID of an ordinary collection.
    EXPECT_EQ(far->collectionID(), Q_INT64_C(2147483648));
    EXPECT_EQ(farther->collectionID(), Q_INT64_C(4294967298));
    // The settings were copied from collections 3 and 2, so the titles tell whether each far
    // collection loaded its own rows.
    ASSERT_EQ(far->countOfEffects(), 1);
    EXPECT_EQ(far->objectInEffectsAtIndex(0)->title(), QStringLiteral("Invert Phase"));
    ASSERT_EQ(farther->countOfEffects(), 1);
    EXPECT_EQ(farther->objectInEffectsAtIndex(0)->title(), QStringLiteral("Crossfeed"));
    // A new collection takes the next 64-bit ID.
    ASSERT_TRUE(db.addCustomEffectsCollectionFromEffects(
        {effectFrom(far->objectInEffectsAtIndex(0)->settings(), QStringLiteral("Flip"))}));
    const auto added = collectionNamed(db, QStringLiteral("Flip"));
    ASSERT_TRUE(added);
    // The largest ID plus one, 4294967298 + 1. Cut to 32 bits this would be 3, again an ordinary
    // collection.
    EXPECT_EQ(added->collectionID(), Q_INT64_C(4294967299));

    // The three kinds of write-back are tried on far IDs: a rename and a flag on loaded
    // collections, and a rename on one made in this run.
    far->setName(QStringLiteral("Far renamed"));
    farther->setFavorite(true);
    added->setName(QStringLiteral("Flip renamed"));
    EXPECT_EQ(sqlite3Tool(support.file(), QStringLiteral("SELECT collectionID, name, isFavorite FROM t_collection WHERE "
                                                         "collectionID >= 2147483648 ORDER BY collectionID;\n")),
              QStringLiteral("2147483648|Far renamed|0\n4294967298|Farther|1\n4294967299|Flip renamed|0\n"));
    ASSERT_TRUE(db.removeCustomEffectsCollections({far, farther, added}));
    EXPECT_EQ(count(support.file(), QStringLiteral("SELECT COUNT(*) FROM t_collection WHERE collectionID >= 2147483648")),
              0);
    EXPECT_EQ(count(support.file(), QStringLiteral("SELECT COUNT(*) FROM t_setting WHERE collectionID >= 2147483648")), 0);
    // The same text as before the edits and the removal, so no row with a low ID was renamed or
    // lost a setting.
    EXPECT_EQ(sqlite3Tool(support.file(), others), before);
    EXPECT_FALSE(collectionNamed(db, QStringLiteral("Far renamed")));
    EXPECT_TRUE(collectionNamed(db, QStringLiteral("Crossfeed")));
}

TEST(EffectsDatabase, LastUsedTextsReadWithTheirOffset)
{
    struct Case {
        QString text;
        QDateTime utc;  // invalid: does not read
    };
    // The offset is taken off to get UTC: 01:00 at +0200 is 23:00 the day before, here the leap
    // day, and 01:00 at -0130 is 02:30. 30 February does not exist, and the form with T and Z is
    // not the one the database writes, so both give an invalid time, as does an empty text.
    const std::vector<Case> cases = {
        {"2024-03-01 01:00:00 +0200", QDateTime(QDate(2024, 2, 29), QTime(23, 0), Qt::UTC)},
        {"2024-03-01 01:00:00 -0130", QDateTime(QDate(2024, 3, 1), QTime(2, 30), Qt::UTC)},
        {"1999-12-31 23:59:59 +0000", QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::UTC)},
        {"2024-02-30 10:00:00 +0000", {}},
        {"2024-03-01T01:00:00Z", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QDateTime read = EffectsDatabase::lastUsedFromText(c.text);
        EXPECT_EQ(read.isValid(), c.utc.isValid());
        if (c.utc.isValid()) {
            EXPECT_EQ(read, c.utc);
            // Writes the time out and reads it again. It is compared as a moment in time, so the
            // text may come back with another offset than the case had.
            EXPECT_EQ(EffectsDatabase::lastUsedFromText(EffectsDatabase::lastUsedText(read)), read);
        }
    }
}

TEST(EffectsDatabase, SnapshotsAreStoredForHostedUnitsOnly)
{
    Support support;
    EffectsDatabase db(support.url());
    ASSERT_TRUE(db.startup());
    InvertPhaseAudioProcessor builtIn;
    // True although nothing was stored for it: a built-in processor needs no stored picture. The
    // hosted unit below gives false until one is set.
    EXPECT_TRUE(db.hasSnapshotForProcessor(builtIn));
    APLParametricEQAudioProcessor unit;
    // The name and the maker are those of the unit's row in the file, which the start-up has
    // written. The snapshot then turns up under the effect of that collection.
    unit.setName(QStringLiteral("Parametric EQ"));
    unit.setManufacturer(QStringLiteral("Sonavel"));
    EXPECT_FALSE(db.hasSnapshotForProcessor(unit));
    QImage image(5, 4, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    db.setSnapshot(image, unit);
    EXPECT_TRUE(db.hasSnapshotForProcessor(unit));
    const auto eq = collectionNamed(db, QStringLiteral("Parametric EQ"));
    ASSERT_TRUE(eq);
    const QImage back = db.snapshotForEffect(*eq->objectInEffectsAtIndex(0));
    // The size and a pixel inside the picture are compared, not the bytes, since the picture went
    // through an encoded form in the file.
    EXPECT_EQ(back.size(), QSize(5, 4));
    EXPECT_EQ(back.pixelColor(2, 2), QColor(Qt::blue));
    // A stored blob that is no image gives none.
    sqlite3Tool(support.file(), QStringLiteral("UPDATE t_processor SET snapshot = X'89504E47' WHERE title = "
                                               "'Parametric EQ';\n"));
    // The database object has not been told about the change, so the null image also shows that
    // the blob is read from the file at each call.
    EXPECT_TRUE(db.snapshotForEffect(*eq->objectInEffectsAtIndex(0)).isNull());
    // Closed: nothing found, nothing stored.
    db.shutdown();
    EXPECT_FALSE(db.hasSnapshotForProcessor(unit));
    // Has to return quietly: with the database closed there is nowhere to put the picture.
    db.setSnapshot(image, unit);
    EXPECT_TRUE(db.snapshotForEffect(*eq->objectInEffectsAtIndex(0)).isNull());
}

// ---- the "add" script command

TEST(EffectsDatabase, ScriptsAddACollectionToALayerUndoably)
{
    // Set before the document is made, so that the test does not depend on a sound device.
    AudioHardware::setPortAudioEnabled(false);
    Support support;
    // One collection whose settings do not decode.
    {
        EffectsDatabase seed(support.url());
        ASSERT_TRUE(seed.startup());
    }
    // Replaces the settings of the second collection only. The row stays, so the collection still
    // loads, but with an effect whose settings are empty.
    sqlite3Tool(support.file(), QStringLiteral("UPDATE t_setting SET settings = X'0102' WHERE collectionID = 2;\n"));
    EffectsDatabase db(support.url());
    ASSERT_TRUE(db.startup());
    // Index 1 is the collection with ID 2, as the IDs begin at 1. This makes sure that the failing
    // case further down really has undecodable settings to fail on.
    ASSERT_TRUE(db.objectInEffectsCollectionsAtIndex(1)->objectInEffectsAtIndex(0)->settings().isEmpty());

    // Stands in for the mail program that the scripting set-up asks for; it accepts everything and
    // sends nothing.
    struct NoMail : MailComposer {
        bool compose(const QString&, const QStringList&, QString*) override { return true; }
    };
    ApplicationScripting::install([] { return std::static_pointer_cast<DocumentBase>(Document::document()); },
                                  std::make_shared<NoMail>(), std::make_shared<MusicFolderLibrary>(QDir::tempPath()));
    // Asked for the list when a script needs it, so it follows the database's current collections.
    // It captures the local database by reference and has to be taken out again before the test
    // ends.
    ApplicationScripting::shared()->setEffectsCollectionsProvider([&] {
        QList<std::shared_ptr<ScriptableObject>> list;
        for (const auto& c : db.effectsCollections())
            list.append(c);
        return list;
    });
    const auto document = Document::document();
    // Makes the document known to the controller, so that "front document" in the scripts below
    // finds it.
    DocumentController::shared().addDocument(document);
    const auto workspace = document->currentWorkspace();
    const auto layer = makeLayer();
    // Inserted after the existing layers. The scripts address it as "layer 1", so it has to be the
    // first one in the workspace.
    workspace->insertLayers({layer}, IndexSet(workspace->countOfLayers()));
    QCoreApplication::processEvents();

    ScriptError error;
    EXPECT_EQ(Script(QStringLiteral("count effects collections")).execute(&error).toInteger(),
              db.countOfEffectsCollections());
    // Scripts count from 1, so "collection 1" is index 0 in the database's list.
    const ScriptValue added =
        Script(QStringLiteral("add effects collection 1 to layer 1 of workspace 1 of front document")).execute(&error);
    EXPECT_EQ(error.number, 0) << error.message.toStdString();
    ASSERT_EQ(layer->countOfEffects(), 1);
    EXPECT_EQ(layer->objectInEffectsAtIndex(0)->name(), db.objectInEffectsCollectionsAtIndex(0)->name());
    EXPECT_EQ(added.toList().size(), 1u);
    QCoreApplication::processEvents();
    // The undo goes through the workspace's manager, so the script's change must be registered
    // there, as an edit made by hand would be.
    workspace->undoManager()->undo();
    EXPECT_EQ(layer->countOfEffects(), 0);

    // Cleared so that the number checked below can only come from the second script.
    error = {};
    Script(QStringLiteral("add effects collection 2 to layer 1 of workspace 1 of front document")).execute(&error);
    EXPECT_EQ(error.number, 1201);
    EXPECT_TRUE(error.message.contains(db.objectInEffectsCollectionsAtIndex(1)->name())) << error.message.toStdString();
    // Still 0 after the undo: a collection that cannot be made into effects must not leave a part
    // of itself on the layer.
    EXPECT_EQ(layer->countOfEffects(), 0);

    // The shared scripting object outlives this test, and the provider refers to its local
    // database. Left in place, a later script would use a destroyed object.
    ApplicationScripting::shared()->setEffectsCollectionsProvider({});
    document->close();
}
