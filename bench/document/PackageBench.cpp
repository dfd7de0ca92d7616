// Saving a document package and reading it back: 20 workspaces of 50 layers
// x 200 edits with 400 asset files, beside `cp -al` of the same package in
// the same run (goal: a save within 1.5x of `cp -al`). BM_SaveInPlace is what
// a user does: one edit in one workspace, then the document's own save in
// place (snapshot on this thread, writer on the save thread). BM_SaveAll
// writes every workspace afresh, as a first save does. BM_SaveOverCopy times
// `cp -al`, a save with no workspace changed (every entry linked) and one
// with one edit in turn, and reports the medians' ratios "unchanged_over_cp"
// and "changed_over_cp"; beside them the floor of a save after one edit,
// `cp -al` plus `cp` of the changed workspace entry ("anchor"), with the
// changed save's minimum and median over it. BM_Reopen reads the package
// back, beside `xmllint --stream` and libplist reading its workspace files.
// BM_SaveOverCopy/1 does the same on a package of one workspace of 45
// layers of 40 edits, BM_SaveOverCopy/2 on the bench package with an edit
// added or removed in place of one moved.

#include "platform/foundation/UndoManager.h"
#include "project/document/Document.h"
#include "project/document/DocumentPackage.h"
#include "project/document/Workspace.h"

#include "bench/support/BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#ifdef SONAVEL_HAVE_LIBPLIST
#include <plist/plist.h>
#endif

extern char** environ;

namespace {

// The bench package; beside it one workspace of 45 layers of 40 edits.
struct Shape {
    int workspaces;
    int layers;
    int edits;
};
constexpr Shape benchShape{20, 50, 200};
constexpr Shape smallShape{1, 45, 40};

QVariantMap workspaceForm(const Shape& shape)
{
    auto workspace = Workspace::workspace();
    workspace->undoManager()->disableUndoRegistration();
    for (int l = 0; l < shape.layers; ++l) {
        auto layer = Layer::layer();
        auto channel = Channel::channel();
        QList<EditPtr> lane;
        for (int e = 0; e < shape.edits; ++e) {
            auto edit = Edit::edit();
            edit->setAssetKey(QStringLiteral("A.%1").arg(e % 400));
            edit->setLocation(e * 2.0);
            edit->setLength(1.5);
            lane.append(edit);
        }
        channel->insertEdits(lane, IndexSet(IndexSet::Range{0, shape.edits}));
        layer->insertChannels({channel}, IndexSet(0));
        workspace->insertLayers({layer}, IndexSet(l));
    }
    return workspace->properties();
}

// Saves through the document and waits for the completion on this thread.
bool save(Document& document, const QString& path, DocumentBase::SaveOperation operation)
{
    bool finished = false, ok = false;
    QEventLoop loop;
    document.saveToURL(QUrl::fromLocalFile(path), operation, [&](const PlatformError* error) {
        finished = true;
        ok = !error;
        loop.quit();
    });
    if (!finished)
        loop.exec();
    return ok;
}

struct Package {
    QTemporaryDir folder;
    QString path;
    DocumentPtr document;
    Shape shape;
    explicit Package(const Shape& shape) : shape(shape)
    {
        document = Document::document();
        const QVariantMap form = workspaceForm(shape);
        QList<WorkspacePtr> workspaces;
        for (int w = 0; w < shape.workspaces; ++w) {
            auto workspace = Workspace::workspace();
            workspace->undoManager()->disableUndoRegistration();
            workspace->setProperties(form);
            workspace->setName(QStringLiteral("W%1").arg(w));
            workspace->setCurrent(false);
            workspace->undoManager()->enableUndoRegistration();
            workspaces.append(workspace);
        }
        document->insertWorkspaces(workspaces, IndexSet(IndexSet::Range{1, shape.workspaces}));
        document->removeObjectFromWorkspacesAtIndex(0);
        path = folder.path() + QStringLiteral("/Bench.sonavel");
        if (!save(*document, path, DocumentBase::SaveOperation::SaveAs))
            std::abort();
        const QByteArray samples(256 * 1024, '\x5a');
        for (int a = 0; a < 400; ++a) {
            QFile file(path + QStringLiteral("/assets/A.%1.raw").arg(a));
            if (!file.open(QIODevice::WriteOnly) || file.write(samples) != samples.size())
                std::abort();
        }
    }
};

Package& package()
{
    static Package p(benchShape);
    return p;
}

Package& smallPackage()
{
    static Package p(smallShape);
    return p;
}

int run(const char* const* argv)
{
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Moves one edit of one workspace, a different one each round.
void editOneIn(Document& document, const Shape& shape, int round)
{
    const auto workspace = document.objectInWorkspacesAtIndex(round % shape.workspaces);
    const auto edit = workspace->objectInLayersAtIndex(round % shape.layers)->arrangement()->documentEdits().value(7);
    edit->setLocation(edit->location() + 0.5);
}

void editOne(Package& p, int round)
{
    editOneIn(*p.document, p.shape, round);
}

// Adds an edit to one layer, or takes the one added before away: the
// layer's archive grows or shrinks, and every layer after it is numbered
// anew.
void addOrRemoveOne(Package& p, int round)
{
    const auto workspace = p.document->objectInWorkspacesAtIndex(round % p.shape.workspaces);
    const auto channel = workspace->objectInLayersAtIndex(round % p.shape.layers)->objectInChannelsAtIndex(0);
    const qsizetype count = channel->documentEdits().size();
    if (count > p.shape.edits) {
        channel->removeEditsAtIndexes(IndexSet(count - 1));
        return;
    }
    auto edit = Edit::edit();
    edit->setAssetKey(QStringLiteral("A.1"));
    edit->setLocation(count * 2.0 + 1000);
    edit->setLength(1.5);
    channel->insertEdits({edit}, IndexSet(count));
}

void BM_SaveInPlace(benchmark::State& state)
{
    Package& p = package();
    int round = 0;
    for (auto _ : state) {
        editOne(p, round++);
        if (!save(*p.document, p.path, DocumentBase::SaveOperation::Save))
            state.SkipWithError("save failed");
    }
}

// Every workspace written afresh (the dictionaries taken here too), to a
// new package beside the document's.
void BM_SaveAll(benchmark::State& state)
{
    Package& p = package();
    const QString copy = p.folder.path() + QStringLiteral("/All.sonavel");
    for (auto _ : state) {
        if (!DocumentPackage::write(p.document->snapshot(), p.path, copy))
            state.SkipWithError("save failed");
        state.PauseTiming();
        QDir(copy).removeRecursively();
        state.ResumeTiming();
    }
}

// The file system's own cost of linking the same tree (and removing it).
void BM_CopyLinked(benchmark::State& state)
{
    Package& p = package();
    const QByteArray from = QFile::encodeName(p.path);
    const QByteArray to = QFile::encodeName(p.folder.path() + QStringLiteral("/copy.sonavel"));
    for (auto _ : state) {
        const char* copy[] = {"cp", "-al", from.constData(), to.constData(), nullptr};
        if (run(copy) != 0)
            state.SkipWithError("cp failed");
        state.PauseTiming();
        QDir(QFile::decodeName(to)).removeRecursively();
        state.ResumeTiming();
    }
}

template <class F>
double seconds(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_SaveOverCopy(benchmark::State& state)
{
    Package& p = state.range(0) == 1 ? smallPackage() : package();
    const auto change = state.range(0) == 2 ? addOrRemoveOne : editOne;
    const QByteArray from = QFile::encodeName(p.path);
    const QByteArray to = QFile::encodeName(p.folder.path() + QStringLiteral("/copy.sonavel"));
    const char* copy[] = {"cp", "-al", from.constData(), to.constData(), nullptr};
    int round = 1000;
    bool ok = true;
    // The changed workspace entry a save writes: the newest of the folder.
    editOne(p, round++);
    ok = save(*p.document, p.path, DocumentBase::SaveOperation::Save);
    p.document->waitForSaves();
    QFileInfoList entries = QDir(p.path + QStringLiteral("/workspaces")).entryInfoList(QDir::Files, QDir::Time);
    if (entries.isEmpty())
        std::abort();
    // Kept outside the package: the next save of a package of one
    // workspace replaces the entry.
    const QString kept = p.folder.path() + QStringLiteral("/entry");
    QFile::remove(kept);
    if (!QFile::copy(entries.first().absoluteFilePath(), kept))
        std::abort();
    const QByteArray entry = QFile::encodeName(kept);
    const QByteArray entryCopy = QFile::encodeName(p.folder.path() + QStringLiteral("/entry-copy"));
    const char* copyEntry[] = {"cp", entry.constData(), entryCopy.constData(), nullptr};
    for (auto _ : state) {
        std::vector<double> copied, anchor, unchanged, changed;
        for (int r = 0; r < 9; ++r) {
            copied.push_back(seconds([&] { ok = run(copy) == 0 && ok; }));
            QDir(QFile::decodeName(to)).removeRecursively();
            // The floor of a save after one edit: the package linked and
            // the changed entry's bytes written.
            anchor.push_back(copied.back() + seconds([&] { ok = run(copyEntry) == 0 && ok; }));
            QFile::remove(QFile::decodeName(entryCopy));
            // A document setting: the document is edited, no workspace is.
            p.document->setVolume(r % 2 ? 0.5f : 0.75f);
            unchanged.push_back(seconds([&] { ok = save(*p.document, p.path, DocumentBase::SaveOperation::Save) && ok; }));
            // The old tree is removed after the save is reported; that
            // must not run under the next measurement.
            p.document->waitForSaves();
            change(p, round++);
            changed.push_back(seconds([&] { ok = save(*p.document, p.path, DocumentBase::SaveOperation::Save) && ok; }));
            p.document->waitForSaves();
        }
        if (!ok)
            state.SkipWithError("save or copy failed");
        const double cp = median(copied);
        state.counters["cp_ms"] = cp * 1000;
        state.counters["unchanged_ms"] = median(unchanged) * 1000;
        state.counters["changed_ms"] = median(changed) * 1000;
        state.counters["unchanged_over_cp"] = median(unchanged) / cp;
        state.counters["changed_over_cp"] = median(changed) / cp;
        const auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
        state.counters["anchor_min_ms"] = least(anchor) * 1000;
        state.counters["anchor_median_ms"] = median(anchor) * 1000;
        state.counters["changed_min_ms"] = least(changed) * 1000;
        state.counters["changed_over_anchor_min"] = least(changed) / least(anchor);
        state.counters["changed_over_anchor_median"] = median(changed) / median(anchor);
        state.counters["entry_mb"] = double(QFileInfo(kept).size()) / (1 << 20);
        state.SetIterationTime(median(changed));
    }
}

// The first save after opening: the package read into a fresh document,
// one edit, a save in place; beside the same floor as BM_SaveOverCopy
// (`cp -al` of the package plus `cp` of one workspace entry), interleaved.
void BM_FirstSaveAfterOpen(benchmark::State& state)
{
    Package& p = package();
    const QByteArray from = QFile::encodeName(p.path);
    const QByteArray to = QFile::encodeName(p.folder.path() + QStringLiteral("/copy.sonavel"));
    const char* copy[] = {"cp", "-al", from.constData(), to.constData(), nullptr};
    const QByteArray entryCopy = QFile::encodeName(p.folder.path() + QStringLiteral("/entry-copy"));
    int round = 2000;
    bool ok = true;
    for (auto _ : state) {
        std::vector<double> anchor, first, open;
        for (int r = 0; r < 7; ++r) {
            // A save may write a workspace under a new entry name.
            const QFileInfoList entries = QDir(p.path + QStringLiteral("/workspaces")).entryInfoList(QDir::Files);
            if (entries.isEmpty())
                std::abort();
            const QByteArray entry = QFile::encodeName(entries.first().absoluteFilePath());
            const char* copyEntry[] = {"cp", entry.constData(), entryCopy.constData(), nullptr};
            const double linked = seconds([&] { ok = run(copy) == 0 && ok; });
            QDir(QFile::decodeName(to)).removeRecursively();
            anchor.push_back(linked + seconds([&] { ok = run(copyEntry) == 0 && ok; }));
            QFile::remove(QFile::decodeName(entryCopy));
            auto document = Document::document();
            open.push_back(seconds([&] { ok = document->readFromURL(QUrl::fromLocalFile(p.path)) && ok; }));
            document->setFileURL(QUrl::fromLocalFile(p.path));
            editOneIn(*document, p.shape, round++);
            first.push_back(seconds([&] { ok = save(*document, p.path, DocumentBase::SaveOperation::Save) && ok; }));
            document->waitForSaves();
            document->close();
        }
        if (!ok)
            state.SkipWithError("open, save or copy failed");
        const auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
        state.counters["anchor_min_ms"] = least(anchor) * 1000;
        state.counters["anchor_median_ms"] = median(anchor) * 1000;
        state.counters["first_min_ms"] = least(first) * 1000;
        state.counters["first_median_ms"] = median(first) * 1000;
        state.counters["open_median_ms"] = median(open) * 1000;
        state.counters["first_over_anchor_min"] = least(first) / least(anchor);
        state.counters["first_over_anchor_median"] = median(first) / median(anchor);
        state.SetIterationTime(median(first));
    }
}

void BM_Reopen(benchmark::State& state)
{
    Package& p = package();
    for (auto _ : state) {
        auto document = Document::document();
        if (!document->readFromURL(QUrl::fromLocalFile(p.path)))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(document->countOfWorkspaces());
        document->close();
    }
}

// The anchors of BM_Reopen: the same workspace files read by `xmllint
// --stream` (one process for all) and parsed by libplist.
QList<QByteArray> workspaceFiles(const Package& p)
{
    QList<QByteArray> files;
    for (QDirIterator it(p.path, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        if (file.contains(QLatin1String("/workspaces/")))
            files.append(QFile::encodeName(file));
    }
    return files;
}

void BM_ReopenXmllint(benchmark::State& state)
{
    const QList<QByteArray> files = workspaceFiles(package());
    std::vector<const char*> argv{"xmllint", "--stream", "--noout"};
    for (const QByteArray& file : files)
        argv.push_back(file.constData());
    argv.push_back(nullptr);
    const auto childSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    };
    const double before = childSeconds();
    for (auto _ : state)
        if (files.isEmpty() || run(argv.data()) != 0)
            state.SkipWithError("xmllint failed");
    // The tool's own processor time, comparable with the CPU column of the
    // other rows on a busy machine.
    state.counters["xmllint_cpu_ms"] = (childSeconds() - before) * 1e3 / double(state.iterations());
}

#ifdef SONAVEL_HAVE_LIBPLIST
void BM_ReopenLibplist(benchmark::State& state)
{
    const QList<QByteArray> files = workspaceFiles(package());
    for (auto _ : state) {
        for (const QByteArray& name : files) {
            QFile f(QFile::decodeName(name));
            const QByteArray xml = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            plist_t root = nullptr;
            plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
            if (!root)
                state.SkipWithError("libplist failed");
            plist_free(root);
        }
    }
}
#endif

}  // namespace

BENCHMARK(BM_SaveInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyLinked)->Unit(benchmark::kMillisecond);
// 0: the bench package; 1: one workspace of 45 layers; 2: the bench
// package, an edit added to or removed from a layer.
BENCHMARK(BM_SaveOverCopy)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SaveAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSaveAfterOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Reopen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReopenXmllint)->Unit(benchmark::kMillisecond);
#ifdef SONAVEL_HAVE_LIBPLIST
BENCHMARK(BM_ReopenLibplist)->Unit(benchmark::kMillisecond);
#endif

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
