// Start-up and loading of an effects database of 2,000 collections of three
// effects each, beside the same statements through the raw sqlite3 C API
// with the same archive decoding (the version query, the scan of the
// installed units, the confirmation and the load). Same run, same file.

#include "platform/audiounits/AudioComponent.h"
#include "platform/foundation/KeyedArchive.h"
#include "project/shell/EffectsDatabase.h"

#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include "bench/support/BenchSupport.h"

namespace {

// Times EffectsDatabase's start-up against the same steps written out in SQLite calls, on one file
// that folder() makes when first asked. The database class creates the tables and the processor
// rows, and a raw connection then adds the collections in bulk. The raw benchmark opens and closes
// its connection in every iteration, while the other calls startup() again on one object. main
// must set LV2_PATH before either runs, since making the file already scans the units.
constexpr int collections = 2000;
constexpr int effectsPerCollection = 3;

// The database once: the seed started (scanning the built-in units), then
// the collections added straight into the file.
const QTemporaryDir& folder()
{
    // Function statics, so the file is made once, by whichever benchmark comes first, and the
    // folder is removed when the program ends.
    static QTemporaryDir dir;
    static const bool made = [] {
        {
            // The inner scope ends this object's life before the raw connection opens the same
            // file. Without a started database there is nothing to measure, hence the abort.
            EffectsDatabase db(QUrl::fromLocalFile(dir.path()));
            if (!db.startup())
                abort();
        }
        sqlite3* raw = nullptr;
        sqlite3_open(QFile::encodeName(dir.filePath(QStringLiteral("effects.db"))).constData(), &raw);
        // One transaction around all 8,000 inserts; otherwise SQLite would commit each on its own,
        // which is far slower.
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* collection = nullptr;
        sqlite3_stmt* setting = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO t_collection (name, category, isFavorite, lastUsed) VALUES (?, 'eq', 1, "
                                "'2024-01-02 03:04:05 +0000')", -1, &collection, nullptr);
        sqlite3_prepare_v2(raw, "INSERT INTO t_setting (processorID, collectionID, settings) VALUES (?, ?, ?)", -1,
                           &setting, nullptr);
        for (int c = 0; c < collections; ++c) {
            const QByteArray name = "Chain " + QByteArray::number(c);
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so the binding doesn't depend on a
            // buffer that goes at the end of the round.
            sqlite3_bind_text(collection, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_step(collection);
            // A stepped statement must be reset before it can be bound again for the next row.
            sqlite3_reset(collection);
            // Read before the settings go in, because their inserts change the last row id as
            // well.
            const qint64 id = sqlite3_last_insert_rowid(raw);
            for (int e = 0; e < effectsPerCollection; ++e) {
                const QVariantMap settings{{QStringLiteral("class"), QStringLiteral("InvertPhaseAudioProcessor")},
                                           {QStringLiteral("effectName"), QStringLiteral("Effect %1").arg(e)},
                                           {QStringLiteral("enabled"), true},
                                           {QStringLiteral("expanded"), false},
                                           {QStringLiteral("channelConfigurations"),
                                            QVariantList{QVariant(QVariantList{-1, -1})}}};
                const QByteArray archive = KeyedArchive::archive(settings);
                // Spreads the effects over processors 1 to 7: collection 5 gets 6, 7 and 1. The
                // seed scan must have made rows with these ids, as the load joins the two tables
                // and would drop a setting without its processor.
                sqlite3_bind_int64(setting, 1, 1 + (c + e) % 7);
                sqlite3_bind_int64(setting, 2, id);
                sqlite3_bind_blob(setting, 3, archive.constData(), int(archive.size()), SQLITE_TRANSIENT);
                sqlite3_step(setting);
                sqlite3_reset(setting);
            }
        }
        sqlite3_finalize(collection);
        sqlite3_finalize(setting);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        return true;
    }();
    (void)made;
    return dir;
}

void BM_EffectsDatabaseStartup(benchmark::State& state)
{
    const QUrl support = QUrl::fromLocalFile(folder().path());
    // folder() has run by now, so making the file isn't timed.
    EffectsDatabase db(support);
    for (auto _ : state) {
        if (!db.startup())
            state.SkipWithError("start-up failed");
        benchmark::DoNotOptimize(db.countOfEffectsCollections());
    }
}

// What the raw API does for the same work, into plain records.
struct RawEffect {
    QString title, manufacturer;
    bool missing = false;
    QVariantMap settings;
};
struct RawCollection {
    int id = 0;
    QString name, category, lastUsed;
    bool builtIn = false, custom = false, favorite = false;
    std::vector<RawEffect> effects;
};

// Gives a null string for a NULL column. The text is fetched before its length, so the length
// counts UTF-8 bytes, and it is copied, because SQLite's pointer lasts only until the statement
// moves on.
QString text(sqlite3_stmt* s, int column)
{
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return t ? QString::fromUtf8(t, sqlite3_column_bytes(s, column)) : QString();
}

void BM_RawSqliteStartup(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(folder().filePath(QStringLiteral("effects.db")));
    for (auto _ : state) {
        sqlite3* db = nullptr;
        // Without the create flag a missing file is an error and not a new, empty database.
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // Waits up to three seconds for another connection's lock before giving up with a busy
        // error.
        sqlite3_busy_timeout(db, 3000);
        const auto exec = [&](const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
        // One handle serves several statements in turn; each is finalized before the next prepare
        // overwrites it.
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT version FROM t_global", -1, &s, nullptr);
        sqlite3_step(s);
        benchmark::DoNotOptimize(sqlite3_column_int(s, 0));
        sqlite3_finalize(s);
        // The scan: every unit is known, so a look-up and an update each.
        const AudioComponentDescription search{kAudioUnitType_Effect, 0, 0, 0, 0};
        // Passing the last component found asks for the one after it, and null ends the walk.
        for (AudioComponent c = AudioComponentFindNext(nullptr, &search); c; c = AudioComponentFindNext(c, &search)) {
            AudioComponentDescription d{};
            AudioComponentGetDescription(c, &d);
            QString name;
            AudioComponentCopyName(c, &name);
            // The three codes are written as signed decimals, so one with its top bit set comes
            // out negative. The confirmation below reads them back with toInt() and casts to
            // unsigned, which restores the same bits; 0xFFFFFFFF travels as -1.
            const QByteArray identifier = QStringLiteral("%1,%2,%3")
                                              .arg(qint32(d.componentType))
                                              .arg(qint32(d.componentSubType))
                                              .arg(qint32(d.componentManufacturer))
                                              .toUtf8();
            // Takes the write lock at once, so the look-up and the update see the same state. Each
            // unit has a transaction of its own, and so the cost of a commit.
            exec("BEGIN IMMEDIATE");
            sqlite3_prepare_v2(db, "SELECT processorID FROM t_processor WHERE identifier = ?;", -1, &s, nullptr);
            sqlite3_bind_text(s, 1, identifier.constData(), int(identifier.size()), SQLITE_TRANSIENT);
            qint64 id = -1;
            if (sqlite3_step(s) == SQLITE_ROW)
                id = sqlite3_column_int64(s, 0);
            sqlite3_finalize(s);
            sqlite3_prepare_v2(db, "UPDATE t_processor SET isMissing = 0 WHERE processorID = ?", -1, &s, nullptr);
            sqlite3_bind_int64(s, 1, id);
            sqlite3_step(s);
            sqlite3_finalize(s);
            exec("COMMIT");
        }
        // The identifier begins with the component type, so the text before the first comma picks
        // the rows by type.
        sqlite3_prepare_v2(db, "SELECT identifier, processorID FROM t_processor WHERE identifier LIKE "
                               "'1635083896,%' OR identifier LIKE '1635085670,%';", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            const QStringList parts = text(s, 0).split(u',');
            // value() gives an empty string for a part that isn't there, which becomes 0 instead
            // of an out-of-range access.
            AudioComponentDescription d{uint32_t(parts.value(0).toInt()), uint32_t(parts.value(1).toInt()),
                                        uint32_t(parts.value(2).toInt()), 0, 0};
            benchmark::DoNotOptimize(AudioComponentFindNext(nullptr, &d));
        }
        sqlite3_finalize(s);
        // The load.
        std::vector<RawCollection> loaded;
        sqlite3_prepare_v2(db, "SELECT collectionID, name, category, isBuiltIn, isCustom, isFavorite, lastUsed FROM "
                               "t_collection ORDER BY collectionID;", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            RawCollection c;
            c.id = sqlite3_column_int(s, 0);
            c.name = text(s, 1);
            c.category = text(s, 2);
            c.builtIn = sqlite3_column_int(s, 3);
            c.custom = sqlite3_column_int(s, 4);
            c.favorite = sqlite3_column_int(s, 5);
            c.lastUsed = text(s, 6);
            // The record keeps the text; the date is parsed only so that its cost is counted.
            benchmark::DoNotOptimize(EffectsDatabase::lastUsedFromText(c.lastUsed));
            sqlite3_stmt* e = nullptr;
            // Prepared anew for each collection, 2,000 times per load. It needs its own handle, as
            // s is still stepping through the collections, and the rowid order returns the effects
            // as they were inserted.
            sqlite3_prepare_v2(db, "SELECT title, manufacturer, isMissing, settings FROM t_processor, t_setting WHERE "
                                   "t_processor.processorID = t_setting.processorID AND collectionID = ? ORDER BY "
                                   "t_setting.rowid", -1, &e, nullptr);
            sqlite3_bind_int(e, 1, c.id);
            while (sqlite3_step(e) == SQLITE_ROW) {
                RawEffect effect;
                effect.title = text(e, 0);
                effect.manufacturer = text(e, 1);
                effect.missing = sqlite3_column_int(e, 2);
                // Copied out, because the blob's memory belongs to SQLite and goes with the next
                // step.
                const QByteArray blob(static_cast<const char*>(sqlite3_column_blob(e, 3)), sqlite3_column_bytes(e, 3));
                effect.settings = KeyedArchive::unarchive(blob).toMap();
                c.effects.push_back(std::move(effect));
            }
            sqlite3_finalize(e);
            loaded.push_back(std::move(c));
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        // The records are freed at the end of each iteration, so that time counts too.
        benchmark::DoNotOptimize(loaded.size());
    }
}

}  // namespace

BENCHMARK(BM_EffectsDatabaseStartup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSqliteStartup)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The built-in units only, never the system's plug-ins.
    const QTemporaryDir noPlugins;
    // This replaces LV2's usual search path with an empty folder, which must exist until the
    // benchmarks are done. Otherwise the plug-ins installed on a machine would join both scans and
    // change the figures.
    qputenv("LV2_PATH", QFile::encodeName(noPlugins.path()));
    return runBenchmarks(argc, argv);
}
