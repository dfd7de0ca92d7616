// The reference walk of compacting: which of 50,000 asset keys no edit
// plays, over 20 workspaces holding 200,000 edits (and 500 assets), beside
// SQLite answering the same question with EXCEPT over the same keys held in
// two in-memory tables. "walk_over_sqlite" is our time over SQLite's, both
// measured in the same run as the thread's CPU time, so a loaded machine
// does not count. Goal: below 1.

#include "platform/foundation/UndoManager.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"

#include "bench/support/BenchSupport.h"

#include <sqlite3.h>

#include <QSet>

#include <ctime>
#include <memory>
#include <vector>

namespace {

// One Session holds the same keys and references twice, as a document and as SQLite tables, and
// both sides answer from it with a sorted list of unused keys. It is built on the first call to
// session() and shared by the three benchmarks, so set-up stays out of the timings. seconds()
// measures one answer, and the benchmarks hand its result to the library as manual time. The sizes
// below fix the expected answer at 10,000 unused keys.
constexpr int kWorkspaces = 20;
constexpr int kLayersPerWorkspace = 10;
constexpr int kChannelsPerLayer = 2;
constexpr int kEditsPerChannel = 500;   // 20 x 10 x 2 x 500 = 200,000 edits
constexpr int kKeys = 50000;
constexpr int kAssets = 500;

// Eight padded hex digits and a fixed ending, in upper case: 255 gives "000000FF.00". The equal
// width makes text order the same as number order.
QString keyName(int i)
{
    return QStringLiteral("%1.00").arg(i, 8, 16, QLatin1Char('0')).toUpper();
}

// The constructor fills the document first and records each key it hands out, then loads the
// tables from those records, so the two sides cannot differ in their input.
struct Session {
    DocumentPtr document;
    QSet<QString> keys;
    QStringList references;
    sqlite3* db = nullptr;

    Session()
    {
        for (int i = 0; i < kKeys; ++i)
            keys.insert(keyName(i));
        document = Document::document();
        // Edits play keys in a stride that leaves a fifth of them unused.
        int next = 0;
        // 7 shares no factor with 40,000, so each run of 40,000 calls gives every key from 0 to
        // 39,999 once. Keys 40,000 to 49,999 are never given out. The largest product, 200,499 x 7
        // = 1,403,493, fits an int.
        const auto nextKey = [&] {
            const QString key = keyName((next * 7) % (kKeys * 4 / 5));
            ++next;
            references.append(key);
            return key;
        };
        const auto channelOf = [&](int edits) {
            auto channel = Channel::channel();
            QList<std::shared_ptr<Edit>> list;
            for (int e = 0; e < edits; ++e) {
                auto edit = Edit::edit();
                // Edit e covers e to e + 1, so the edits of a channel lie end to end without
                // overlap.
                edit->setLocation(e);
                edit->setLength(1);
                edit->setAssetKey(nextKey());
                list.append(edit);
            }
            channel->insertEdits(list, IndexSet(IndexSet::Range{0, list.size()}));
            return channel;
        };
        for (int w = 0; w < kWorkspaces; ++w) {
            // The document already has a current workspace. Filling that one first makes the total
            // 20, not 21.
            auto workspace = w == 0 ? document->currentWorkspace() : Workspace::workspace();
            if (w > 0)
                document->insertWorkspaces({workspace}, IndexSet(document->countOfWorkspaces()));
            QList<LayerPtr> layers;
            for (int l = 0; l < kLayersPerWorkspace; ++l) {
                auto layer = Layer::layer();
                for (int c = 0; c < kChannelsPerLayer; ++c)
                    layer->insertChannels({channelOf(kEditsPerChannel)}, IndexSet(c));
                layers.append(layer);
            }
            // Registration is off for the insertion, so the undo manager does not record these
            // 10,000 edits per workspace.
            workspace->undoManager()->disableUndoRegistration();
            workspace->insertLayers(layers, IndexSet(IndexSet::Range{0, layers.size()}));
            workspace->undoManager()->enableUndoRegistration();
        }
        QList<AssetPtr> assets;
        for (int a = 0; a < kAssets; ++a) {
            auto asset = Asset::asset();
            // These 500 edits start the stride's sixth round, so they repeat keys already played
            // and leave the unused count as it was.
            asset->insertChannels({channelOf(1)}, IndexSet(0));
            assets.append(asset);
        }
        document->insertAssets(assets, IndexSet(IndexSet::Range{0, assets.size()}));

        sqlite3_open(":memory:", &db);
        // refs has no primary key because each played key occurs at least five times, and a unique
        // column would refuse the repeats.
        sqlite3_exec(db, "CREATE TABLE assetKeys (k TEXT PRIMARY KEY); CREATE TABLE refs (k TEXT);", nullptr, nullptr, nullptr);
        const auto fill = [&](const char* sql, const auto& values) {
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
            for (const QString& value : values) {
                const QByteArray utf8 = value.toUtf8();
                // SQLite takes its own copy of the bytes, so the binding does not depend on utf8,
                // which is gone at the end of each round.
                sqlite3_bind_text(statement, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
                sqlite3_step(statement);
                // A statement that has been stepped must be reset before the next value can be
                // bound.
                sqlite3_reset(statement);
            }
            sqlite3_finalize(statement);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        };
        fill("INSERT INTO assetKeys VALUES (?)", keys);
        fill("INSERT INTO refs VALUES (?)", references);
    }
    ~Session()
    {
        sqlite3_close(db);
        document->close();
    }

    QStringList walk() const { return document->unreferencedAssetKeys(keys); }
    QStringList sqlite() const
    {
        sqlite3_stmt* statement = nullptr;
        // EXCEPT yields each key once, and the ordering gives the list the sequence that the
        // comparison with walk() relies on.
        sqlite3_prepare_v2(db, "SELECT k FROM assetKeys EXCEPT SELECT k FROM refs ORDER BY 1", -1, &statement, nullptr);
        QStringList out;
        // The column's text is valid only until the next step, so it is copied into a QString at
        // once.
        while (sqlite3_step(statement) == SQLITE_ROW)
            out.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
        sqlite3_finalize(statement);
        return out;
    }
};

Session& session()
{
    // Created on first use and kept until the process ends, so ~Session does not run for it.
    static Session* s = new Session;
    return *s;
}

// The list f returns is destroyed before the second clock reading, so both sides pay for building
// their result and for freeing it.
template <class F>
double seconds(F&& f)
{
    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    const double start = now();
    benchmark::DoNotOptimize(f());
    return now() - start;
}

void BM_ReferenceWalk(benchmark::State& state)
{
    Session& s = session();
    for (auto _ : state)
        state.SetIterationTime(seconds([&] { return s.walk(); }));
    // One more walk, outside the timed loop, supplies the count.
    state.counters["unreferenced"] = double(s.walk().size());
}

void BM_SQLiteExcept(benchmark::State& state)
{
    Session& s = session();
    for (auto _ : state)
        state.SetIterationTime(seconds([&] { return s.sqlite(); }));
    state.counters["unreferenced"] = double(s.sqlite().size());
}

// Both in one run, alternating, so the machine's state is shared.
void BM_WalkOverSQLite(benchmark::State& state)
{
    Session& s = session();
    // Both answer the same question: the same keys, in the same order.
    if (s.walk() != s.sqlite())
        state.SkipWithError("the walk and SQLite disagree");
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double a = seconds([&] { return s.walk(); });
        const double b = seconds([&] { return s.sqlite(); });
        // The counter is a ratio of sums, not a mean of ratios: ten rounds of 3 ms against 6 ms
        // give 30 / 60 = 0.5.
        ours += a;
        theirs += b;
        // The time reported for this benchmark is that of the pair, not of the walk alone.
        state.SetIterationTime(a + b);
    }
    state.counters["walk_over_sqlite"] = ours / theirs;
}

}  // namespace

BENCHMARK(BM_ReferenceWalk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SQLiteExcept)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WalkOverSQLite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);

int main(int argc, char** argv)
{
    // Set before any benchmark runs, and so before session() builds the document.
    qputenv("SONAVEL_AUDIO_BACKEND", "null");
    return runBenchmarks(argc, argv);
}
