// The LV2 scan of every installed bundle (LV2_PATH, or lilv's default
// folders) as the program makes it, in its helper process (one run for the
// whole scan; the program reads and collects its messages), beside the
// anchor: the same scan in process, as the program made it before the
// helper (lilv_world_load_all, each library loaded to check it, each
// plug-in described), whose code is kept here only. Wall time of a whole
// scan (the helper's time is not this process's processor time), and the
// processor time of both processes as a counter.
//   build/bench/processors/bench_lv2_scan
//   tools/bench-ratio.py build/bench/processors/bench_lv2_scan BM_ScanInHelper BM_ScanInProcess --time-ratio

#include "platform/audiounits/Lv2Description.h"
#include "platform/audiounits/Lv2Units.h"
#include "platform/audiounits/lv2scan/Lv2Reading.h"

#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <dlfcn.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

using lv2description::ControlPort;
using lv2description::PluginInfo;
using lv2description::Skipped;
using namespace lv2reading;

// ---- the program's scan before the helper (the anchor)

struct ScanResult {
    std::vector<std::shared_ptr<const PluginInfo>> plugins;
    QList<Skipped> skipped;
};

// Each library once per scan (many plug-ins share one); cleared before
// each scan, as each start of the program began with none checked.
QHash<QString, QString> g_checked;

QString libraryLoadFailure(const QString& path)
{
    if (auto it = g_checked.constFind(path); it != g_checked.cend())
        return *it;
    QString failure;
    dlerror();
    if (void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL)) {
        ::dlclose(handle);
    } else {
        const char* text = dlerror();
        failure = text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown failure");
        const QString prefix = path + QStringLiteral(": ");
        if (failure.startsWith(prefix))
            failure = failure.mid(prefix.size());
    }
    g_checked.insert(path, failure);
    return failure;
}

// Whether the plug-in could be instantiated here; false with the reason.
bool canRun(const LilvPlugin* plugin, QString& reason)
{
    const QString file = runnableLibrary(plugin, reason);
    if (file.isEmpty())
        return false;
    // A library that does not load (a symbol it needs is not there) could
    // never be instantiated; the scan's result is cached with the bundles.
    const QString failure = libraryLoadFailure(file);
    if (!failure.isEmpty()) {
        reason = QStringLiteral("its library cannot be loaded: %1").arg(failure);
        return false;
    }
    return true;
}

// "Maker: Name", as the component list names units.
QString displayName(const LilvPlugin* plugin, const QString& name)
{
    QString maker = nodeText(lilv_plugin_get_author_name(plugin));
    if (maker.isEmpty())
        maker = QStringLiteral("LV2");
    return maker + QStringLiteral(": ") + name;
}

// Every plug-in in the world, each listed or skipped with its reason; the
// URIs of all of them go to `installed`.
void scanWorld(LilvWorld* world, ScanResult& result, QList<QByteArray>& installed)
{
    std::set<uint32_t> codes;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    LILV_FOREACH (plugins, i, plugins) {
        const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
        const QByteArray uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
        installed.append(uri);
        // An incomplete description may have no name to ask for.
        const bool complete = lilv_plugin_verify(plugin);
        auto skip = [&](const QString& reason) {
            const QString name = complete ? nodeText(lilv_plugin_get_name(plugin)) : QString();
            result.skipped.append({uri, displayName(plugin, name.isEmpty() ? QString::fromUtf8(uri) : name), reason});
        };
        if (!complete) {
            skip(QStringLiteral("its description is incomplete"));
            continue;
        }
        auto info = std::make_shared<PluginInfo>();
        QString reason;
        if (!canRun(plugin, reason) || !describe(world, plugin, *info, reason)) {
            skip(reason);
            continue;
        }
        if (!codes.insert(Lv2Units::subtypeForURI(uri)).second) {
            skip(QStringLiteral("its code collides with another plug-in's"));
            continue;
        }
        loadPresets(world, plugin, *info);
        info->name = displayName(plugin, nodeText(lilv_plugin_get_name(plugin)));
        result.plugins.push_back(std::move(info));
    }
}


ScanResult scanInProcess()
{
    g_checked.clear();
    ScanResult result;
    QList<QByteArray> installed;
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    scanWorld(world, result, installed);
    lilv_world_free(world);
    malloc_trim(0);
    return result;
}

QStringList folders()
{
    return qEnvironmentVariable("LV2_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

// Processor seconds of this process and its reaped children (the helper).
double processorSeconds()
{
    double seconds = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        for (const timeval& t : {usage.ru_utime, usage.ru_stime})
            seconds += double(t.tv_sec) + double(t.tv_usec) * 1e-6;
    }
    return seconds;
}

// Beside the wall time: the processor time of both processes, per scan.
void countProcessor(benchmark::State& state, double before)
{
    state.counters["processor_s"] =
        benchmark::Counter((processorSeconds() - before) / double(state.iterations()));
}

void BM_ScanInHelper(benchmark::State& state)
{
    const double before = processorSeconds();
    for (auto _ : state) {
        Lv2Units::ScanCounts counts;
        if (!Lv2Units::scanWithoutCache(folders(), counts)) {
            state.SkipWithError("the scan helper could not run");
            return;
        }
        benchmark::DoNotOptimize(counts);
    }
    countProcessor(state, before);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanInHelper)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanInProcess(benchmark::State& state)
{
    const double before = processorSeconds();
    for (auto _ : state) {
        ScanResult result = scanInProcess();
        benchmark::DoNotOptimize(result);
    }
    countProcessor(state, before);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // Both sides read the same folders: the distribution's unless LV2_PATH says.
    if (qEnvironmentVariableIsEmpty("LV2_PATH"))
        qputenv("LV2_PATH", "/usr/lib/lv2:/usr/local/lib/lv2:/usr/lib/x86_64-linux-gnu/lv2");
    QCoreApplication app(argc, argv);
    // The same plug-ins on both sides before either is timed.
    Lv2Units::ScanCounts counts;
    if (!Lv2Units::scanWithoutCache(folders(), counts)) {
        std::fprintf(stderr, "the scan helper could not run\n");
        return 1;
    }
    const ScanResult anchor = scanInProcess();
    std::fprintf(stderr, "helper: %d listed, %d refused; in process: %zu listed, %lld refused\n", counts.listed,
                 counts.refused, anchor.plugins.size(), qlonglong(anchor.skipped.size()));
    if (size_t(counts.listed) != anchor.plugins.size() || qsizetype(counts.refused) != anchor.skipped.size())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
