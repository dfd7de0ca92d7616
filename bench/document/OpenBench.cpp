// Opening a package of one workspace of 10 or 45 layers x 2 channels x
// 1,000 edits beside `xmllint --stream` and libplist reading its workspace
// files, in the same run (goals: at most 3x xmllint, at least 3x as fast as
// libplist, the ratios alike at both sizes). BM_OpenPeakMemory opens it in a
// fresh process and reports the peak resident size it adds over a process
// that opens nothing (goal: at most twice the package).
//
// Making a workspace of 10, 50, 200 and 800 stereo layers current, and
// adding one effect to a layer of it (goal: the time per layer at 800 within
// 1.5x of that at 10); BM_MakeCurrent also reports the CPU time and the
// memory one switch there and back takes. BM_AddEffectBeside: adding an effect at 800 layers
// beside 10, interleaved, at once after the switch and once the graph has
// played 20 and 100 ms (goal: at most 1.5x); its third argument 0 has every
// switch build the workspace's chains anew, as before a workspace left
// kept them. BM_AddEffectAfterSwitch: the
// add at once after a switch to 10 to 800 layers; BM_AddEffectAfterTouching:
// the add at 10 layers after writing 0 to 1024 MB of other memory.
// BM_OpenResident: what a document of 200 layers holds once open.

#include "platform/foundation/UndoManager.h"
#include "project/document/Document.h"
#include "project/document/Effect.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/processors/QBLFaderAudioProcessor.h"

#include "bench/support/BenchSupport.h"
#include "tests/project/transport/TransportTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#ifdef SONAVEL_HAVE_LIBPLIST
#include <plist/plist.h>
#endif

extern char** environ;

namespace {

const char* self = nullptr;

WorkspacePtr workspaceOf(int layers, int channels, int edits)
{
    auto workspace = Workspace::workspace();
    workspace->undoManager()->disableUndoRegistration();
    for (int l = 0; l < layers; ++l) {
        auto layer = Layer::layer();
        QList<ChannelPtr> list;
        for (int c = 0; c < channels; ++c) {
            auto channel = Channel::channel();
            QList<EditPtr> lane;
            for (int e = 0; e < edits; ++e) {
                auto edit = Edit::edit();
                edit->setAssetKey(QStringLiteral("A.%1").arg(c, 2, 10, QLatin1Char('0')));
                edit->setLocation(e * 2.0);
                edit->setLength(1.5);
                lane.append(edit);
            }
            if (edits > 0)
                channel->insertEdits(lane, IndexSet(IndexSet::Range{0, edits}));
            list.append(channel);
        }
        layer->insertChannels(list, IndexSet(IndexSet::Range{0, channels}));
        workspace->insertLayers({layer}, IndexSet(l));
    }
    workspace->undoManager()->enableUndoRegistration();
    return workspace;
}

bool save(Document& document, const QString& path)
{
    bool finished = false, ok = false;
    QEventLoop loop;
    document.saveToURL(QUrl::fromLocalFile(path), DocumentBase::SaveOperation::SaveAs, [&](const PlatformError* error) {
        finished = true;
        ok = !error;
        loop.quit();
    });
    if (!finished)
        loop.exec();
    document.waitForSaves();
    return ok;
}

struct Package {
    QTemporaryDir folder;
    QString path;
    QStringList workspaceFiles;
    qint64 bytes = 0;
    explicit Package(int layers)
    {
        useNullDevicesOnly();
        auto document = Document::document();
        auto workspace = workspaceOf(layers, 2, 1000);
        document->insertWorkspaces({workspace}, IndexSet(1));
        document->removeObjectFromWorkspacesAtIndex(0);
        path = folder.path() + QStringLiteral("/Open.sonavel");
        if (!save(*document, path))
            std::abort();
        document->close();
        for (QDirIterator it(path, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString file = it.next();
            bytes += QFileInfo(file).size();
            if (file.contains(QLatin1String("/workspaces/")))
                workspaceFiles.append(file);
        }
    }
};

Package& package(int layers)
{
    static std::map<int, std::unique_ptr<Package>> packages;
    auto& p = packages[layers];
    if (!p)
        p = std::make_unique<Package>(layers);
    return *p;
}

// CPU seconds of this process (all threads) and of its waited-for children:
// on a loaded machine they vary far less than the wall clock.
double cpuSeconds()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage usage {};
        getrusage(who, &usage);
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
    return total;
}

int run(const std::vector<QByteArray>& args)
{
    std::vector<char*> argv;
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool open(const QString& path)
{
    auto document = Document::document();
    const bool ok = document->readFromURL(QUrl::fromLocalFile(path));
    document->close();
    return ok;
}

bool xmllint(const Package& p)
{
    std::vector<QByteArray> args{"xmllint", "--stream", "--noout"};
    for (const QString& file : p.workspaceFiles)
        args.push_back(QFile::encodeName(file));
    return run(args) == 0;
}

#ifdef SONAVEL_HAVE_LIBPLIST
bool libplist(const Package& p)
{
    for (const QString& file : p.workspaceFiles) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray xml = f.readAll();
        plist_t root = nullptr;
        plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
        if (!root)
            return false;
        plist_free(root);
    }
    return true;
}
#endif

template <class F>
double seconds(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall and CPU seconds.
template <class F>
void measure(std::vector<double>& wall, std::vector<double>& cpu, F&& f)
{
    const double before = cpuSeconds();
    wall.push_back(seconds(f));
    cpu.push_back(cpuSeconds() - before);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_Open(benchmark::State& state)
{
    Package& p = package(int(state.range(0)));
    useNullDevicesOnly();
    for (auto _ : state)
        if (!open(p.path))
            state.SkipWithError("open failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * p.bytes);
}

void BM_XmllintStream(benchmark::State& state)
{
    Package& p = package(int(state.range(0)));
    for (auto _ : state)
        if (!xmllint(p))
            state.SkipWithError("xmllint failed");
}

// The three in turn, several rounds, the medians' ratios in wall and in
// CPU time.
void BM_OpenBesideReaders(benchmark::State& state)
{
    Package& p = package(int(state.range(0)));
    useNullDevicesOnly();
    bool ok = true;
    for (auto _ : state) {
        std::vector<double> opened, linted, plisted, openedCpu, lintedCpu, plistedCpu;
        for (int r = 0; r < 5; ++r) {
            measure(opened, openedCpu, [&] { ok = open(p.path) && ok; });
            measure(linted, lintedCpu, [&] { ok = xmllint(p) && ok; });
#ifdef SONAVEL_HAVE_LIBPLIST
            measure(plisted, plistedCpu, [&] { ok = libplist(p) && ok; });
#endif
        }
        if (!ok)
            state.SkipWithError("a reader failed");
        const double open = median(opened), openCpu = median(openedCpu);
        state.counters["open_ms"] = open * 1000;
        state.counters["xmllint_ms"] = median(linted) * 1000;
        state.counters["open_over_xmllint"] = open / median(linted);
        state.counters["cpu_open_over_xmllint"] = openCpu / median(lintedCpu);
        if (!plisted.empty()) {
            state.counters["libplist_ms"] = median(plisted) * 1000;
            state.counters["libplist_over_open"] = median(plisted) / open;
            state.counters["cpu_libplist_over_open"] = median(plistedCpu) / openCpu;
        }
        state.counters["package_mb"] = double(p.bytes) / (1 << 20);
        state.SetIterationTime(open);
    }
}

// The peak resident size of a child that opens the package, beside one
// that opens nothing, from the child's own VmHWM (a spawned child's
// getrusage counts the parent's pages from before its exec).
double peakKiB(const QByteArray& path)
{
    QProcess child;
    child.start(QString::fromLocal8Bit(self), {QStringLiteral("--open-package"), QFile::decodeName(path)});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return -1;
    return child.readAllStandardOutput().trimmed().toDouble();
}

void BM_OpenPeakMemory(benchmark::State& state)
{
    Package& p = package(int(state.range(0)));
    for (auto _ : state) {
        const double idle = peakKiB(""), opened = peakKiB(QFile::encodeName(p.path));
        if (idle < 0 || opened < 0)
            state.SkipWithError("open failed");
        const double added = (opened - idle) * 1024;
        state.counters["idle_mb"] = idle / 1024;
        state.counters["added_mb"] = added / (1 << 20);
        state.counters["package_mb"] = double(p.bytes) / (1 << 20);
        state.counters["added_over_package"] = added / double(p.bytes);
    }
}

// The resident size of a child that opens a package of N stereo layers of
// 20 edits and keeps it open (its graph assembled, nothing played), beside
// one that opens nothing: what a large document holds before it plays.
void BM_OpenResident(benchmark::State& state)
{
    const int layers = int(state.range(0));
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/Layers.sonavel");
    {
        auto document = Document::document();
        document->insertWorkspaces({workspaceOf(layers, 2, 20)}, IndexSet(1));
        document->removeObjectFromWorkspacesAtIndex(0);
        if (!save(*document, path))
            std::abort();
        document->close();
    }
    const auto residentKiB = [](const QString& package) {
        QProcess child;
        child.start(QString::fromLocal8Bit(self), {QStringLiteral("--open-resident"), package});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            return -1.0;
        return child.readAllStandardOutput().trimmed().toDouble();
    };
    for (auto _ : state) {
        const double idle = residentKiB(QString()), opened = residentKiB(path);
        if (idle < 0 || opened < 0)
            state.SkipWithError("open failed");
        state.counters["idle_mb"] = idle / 1024;
        state.counters["resident_added_mb"] = (opened - idle) / 1024;
        state.counters["added_mb_per_layer"] = (opened - idle) / 1024 / layers;
    }
}

// A document with an empty workspace and one of N stereo layers of 20
// edits each, each layer with a fader.
struct Switch {
    DocumentPtr document = Document::document();
    WorkspacePtr empty;
    WorkspacePtr big;
    explicit Switch(int layers)
    {
        useNullDevicesOnly();
        empty = document->currentWorkspace();
        big = workspaceOf(layers, 2, 20);
        big->undoManager()->disableUndoRegistration();
        for (qsizetype l = 0; l < big->countOfLayers(); ++l) {
            auto effect = Effect::effect();
            effect->setProcessor(QBLAudioProcessor::create<QBLFaderAudioProcessor>());
            big->objectInLayersAtIndex(l)->insertEffects({effect}, IndexSet(0));
        }
        document->insertWorkspaces({big}, IndexSet(1));
        // The first switch also grows the heap and faults its pages in; the
        // later ones, which the benchmark times, are what a switch costs.
        const auto start = std::chrono::steady_clock::now();
        document->setCurrentWorkspace(big);
        firstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        document->setCurrentWorkspace(empty);
    }
    ~Switch() { document->close(); }
    double firstSeconds = 0;
};

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double threadCpuSeconds()
{
    return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// The memory the process has touched since the referenced bits were last
// cleared (-1 where the kernel does not say): what a switch evicts from
// the cache, whichever thread touched it.
void clearReferenced()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("1", f);
        std::fclose(f);
    }
}

double referencedMiB()
{
    FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
    if (!f)
        return -1;
    char line[256];
    double kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Referenced: %lf kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib < 0 ? -1 : kib / 1024;
}

void BM_MakeCurrent(benchmark::State& state)
{
    const int layers = int(state.range(0));
    Switch s(layers);
    for (auto _ : state) {
        s.document->setCurrentWorkspace(s.big);
        state.PauseTiming();
        s.document->setCurrentWorkspace(s.empty);
        state.ResumeTiming();
    }
    state.counters["us_per_layer"] =
        benchmark::Counter(double(state.iterations()) * layers, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["first_us_per_layer"] = s.firstSeconds * 1e6 / layers;
    // One switch there and back: the CPU time of every thread and the
    // memory touched.
    clearReferenced();
    const double before = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    s.document->setCurrentWorkspace(s.big);
    s.document->setCurrentWorkspace(s.empty);
    state.counters["pair_cpu_ms"] = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - before) * 1e3;
    state.counters["pair_touched_mb"] = referencedMiB();
}

void BM_AddEffect(benchmark::State& state)
{
    const int layers = int(state.range(0));
    Switch s(layers);
    s.document->setCurrentWorkspace(s.big);
    auto layer = s.big->objectInLayersAtIndex(layers / 2);
    for (auto _ : state) {
        auto effect = Effect::effect();
        effect->setProcessor(QBLAudioProcessor::create<QBLFaderAudioProcessor>());
        layer->insertEffects({effect}, IndexSet(1));
        state.PauseTiming();
        layer->removeEffectsAtIndexes(IndexSet(1));
        state.ResumeTiming();
    }
}

// Adding one effect to a layer of 800 beside the same on a layer of 10, taken
// in turns (which goes first alternates), each workspace current (its graph
// running on the null device) only for its own turn: the wall time (what the
// user waits, the graph switching the layer off included) and the main
// thread's CPU time. The second argument lets the graph play that many
// milliseconds before the effect comes, as when a user adds one to a playing
// workspace; at 0 the effect follows the switch at once and pays for what
// the switch evicted from the cache: little at either size when the switch
// only puts kept chains back, what building 800 chains touched when the
// third argument is 0.
void BM_AddEffectBeside(benchmark::State& state)
{
    const int repetitions = int(state.range(0));
    const int playing = int(state.range(1));
    Stream::setKeepTimeForTesting(state.range(2) ? -1 : 0);
    Switch small(10);
    Switch big(800);
    const auto add = [playing](Switch& s, std::vector<double>& wall, std::vector<double>& cpu) {
        s.document->setCurrentWorkspace(s.big);
        if (playing > 0) {
            QEventLoop loop;
            QTimer::singleShot(playing, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const auto layer = s.big->objectInLayersAtIndex(s.big->countOfLayers() / 2);
        auto effect = Effect::effect();
        effect->setProcessor(QBLAudioProcessor::create<QBLFaderAudioProcessor>());
        const double before = threadCpuSeconds();
        wall.push_back(seconds([&] { layer->insertEffects({effect}, IndexSet(1)); }));
        cpu.push_back(threadCpuSeconds() - before);
        layer->removeEffectsAtIndexes(IndexSet(1));
        s.document->setCurrentWorkspace(s.empty);
    };
    std::vector<double> smallWall, smallCpu, bigWall, bigCpu;
    for (auto _ : state) {
        for (int r = 0; r < repetitions; ++r) {
            if (r % 2 == 0) {
                add(small, smallWall, smallCpu);
                add(big, bigWall, bigCpu);
            } else {
                add(big, bigWall, bigCpu);
                add(small, smallWall, smallCpu);
            }
        }
    }
    const auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    state.counters["l10_min_us"] = least(smallWall) * 1e6;
    state.counters["l10_median_us"] = median(smallWall) * 1e6;
    state.counters["l800_min_us"] = least(bigWall) * 1e6;
    state.counters["l800_median_us"] = median(bigWall) * 1e6;
    state.counters["ratio_min"] = least(bigWall) / least(smallWall);
    state.counters["ratio_median"] = median(bigWall) / median(smallWall);
    state.counters["cpu_ratio_min"] = least(bigCpu) / least(smallCpu);
    state.counters["cpu_ratio_median"] = median(bigCpu) / median(smallCpu);
    Stream::setKeepTimeForTesting(-1);
}

// Fifteen adds on the middle layer of the switch's big workspace, each at
// once after making it current and running `between`.
template <typename Between>
void timeAddsAfterSwitch(benchmark::State& state, Switch& s, Between between)
{
    std::vector<double> wall;
    for (auto _ : state) {
        for (int r = 0; r < 15; ++r) {
            s.document->setCurrentWorkspace(s.big);
            between();
            const auto layer = s.big->objectInLayersAtIndex(s.big->countOfLayers() / 2);
            auto effect = Effect::effect();
            effect->setProcessor(QBLAudioProcessor::create<QBLFaderAudioProcessor>());
            wall.push_back(seconds([&] { layer->insertEffects({effect}, IndexSet(1)); }));
            layer->removeEffectsAtIndexes(IndexSet(1));
            s.document->setCurrentWorkspace(s.empty);
        }
    }
    state.counters["min_us"] = *std::min_element(wall.begin(), wall.end()) * 1e6;
    state.counters["median_us"] = median(wall) * 1e6;
}

// The add on a layer of 10 at once after the switch, with this many MB of
// other memory written in between: what BM_AddEffectBeside at 0 ms pays
// at 800 layers is the cache the switch leaves, not work. Written memory
// costs little until it passes the share of the last-level cache the
// process gets; past that the add is as slow as at 800 layers right after
// its switch.
void BM_AddEffectAfterTouching(benchmark::State& state)
{
    std::vector<char> other(std::max<size_t>(size_t(state.range(0)) << 20, 64), 1);
    Switch s(10);
    timeAddsAfterSwitch(state, s, [&] {
        for (size_t i = 0; i < other.size(); i += 64)
            ++other[i];
    });
}

// The add at once after switching to a workspace of N layers, alone: it
// does the same work at every size (the same instructions, no page faults,
// no waiting), and costs what the lines it touches cost to fetch. When
// every switch built the chains anew it climbed from 10 to about 200
// layers, as the switch's memory outgrew the cache; a switch that puts
// kept chains back touches too little for that.
void BM_AddEffectAfterSwitch(benchmark::State& state)
{
    Switch s(int(state.range(0)));
    timeAddsAfterSwitch(state, s, [] {});
}

BENCHMARK(BM_Open)->Arg(10)->Arg(45)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmllintStream)->Arg(10)->Arg(45)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenBesideReaders)->Arg(10)->Arg(45)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPeakMemory)->Arg(10)->Arg(45)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenResident)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeCurrent)->Arg(10)->Arg(50)->Arg(200)->Arg(800)->MinTime(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddEffect)->Arg(10)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddEffectBeside)
    ->Args({15, 0, 1})
    ->Args({15, 0, 0})
    ->Args({15, 20, 1})
    ->Args({15, 100, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddEffectAfterSwitch)->Arg(10)->Arg(50)->Arg(200)->Arg(800)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddEffectAfterTouching)->Arg(0)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    self = argv[0];
    // The child BM_OpenPeakMemory measures: an empty path opens nothing.
    if (argc == 3 && std::strcmp(argv[1], "--open-package") == 0) {
        QCoreApplication app(argc, argv);
        useNullDevicesOnly();
        if (argv[2][0] && !open(QFile::decodeName(argv[2])))
            return 1;
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                std::printf("%s\n", line.mid(6).trimmed().split(' ').value(0).constData());
        return 0;
    }
    // The child BM_OpenResident measures: VmRSS with the document open.
    if (argc == 3 && std::strcmp(argv[1], "--open-resident") == 0) {
        QCoreApplication app(argc, argv);
        useNullDevicesOnly();
        DocumentPtr document;
        if (argv[2][0]) {
            document = Document::document();
            if (!document->readFromURL(QUrl::fromLocalFile(QFile::decodeName(argv[2]))))
                return 1;
        }
        QCoreApplication::processEvents();
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                std::printf("%s\n", line.mid(6).trimmed().split(' ').value(0).constData());
        if (document)
            document->close();
        return 0;
    }
    return runBenchmarks(argc, argv);
}
