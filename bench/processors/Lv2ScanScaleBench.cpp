// The LV2 scan's growth with the bundles: the program's whole scan in its
// helper (Lv2Units::scanWithoutCache) of a folder of generated bundles, one
// small plug-in each, every one of which must be listed. BM_Scan1000 is
// the anchor of BM_Scan10000: per bundle, the larger scan may cost no more
// than 1.2 times the smaller, so that the scan grows with the bundles and
// no faster. The time is the processor time of this process and of the
// helper (getrusage of the reaped child), per bundle as items; wall time
// and each side's share are counters.
//   build/bench/processors/bench_lv2_scan_scale
//   tools/bench-ratio.py build/bench/processors/bench_lv2_scan_scale BM_Scan10000/manual_time BM_Scan1000/manual_time --time-ratio
//
// Every bundle names one library by its absolute file URI rather than a
// copy of its own: the helper keeps each library it checked loaded to its
// end, and 10,000 copies would take four or five mappings each, near the
// kernel's default limit of 65,530 a process, and measure the dynamic
// loader more than the scan. Hard links would be one library to the loader
// but one check each, every check enumerating all 10,000 URIs.

#include "platform/audiounits/Lv2Units.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace {

double rusageSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    double seconds = 0;
    for (const timeval& t : {usage.ru_utime, usage.ru_stime})
        seconds += double(t.tv_sec) + double(t.tv_usec) * 1e-6;
    return seconds;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An hour old, as installed bundles are: a scan trusts files older than the
// timestamp resolution only.
bool ageTree(const QString& root)
{
    const timespec old{QDateTime::currentSecsSinceEpoch() - 3600, 0};
    const timespec times[2] = {old, old};
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    paths.append(root);  // last: aging its entries changed it
    for (const QString& path : paths)
        if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
    return true;
}

// `count` bundles written into `folder`, aged.
bool writeBundles(const QString& folder, int count)
{
    const QByteArray binary = QUrl::fromLocalFile(QStringLiteral(SONAVEL_BENCH_LV2_LIBRARY)).toEncoded();
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QString bundle = folder + QStringLiteral("/bench-%1.lv2").arg(i, 5, 10, QLatin1Char('0'));
        const QByteArray manifest = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
                                    "<urn:sonavel:bench-" + n + ">\n"
                                    "    a lv2:Plugin ;\n"
                                    "    lv2:binary <" + binary + "> ;\n"
                                    "    rdfs:seeAlso <plugin.ttl> .\n";
        const QByteArray plugin = "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                                  "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                                  "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n\n"
                                  "<urn:sonavel:bench-" + n + ">\n"
                                  "    a lv2:Plugin , lv2:UtilityPlugin ;\n"
                                  "    doap:name \"Bench Through " + n + "\" ;\n"
                                  "    doap:maintainer [ foaf:name \"Sonavel Benchmarks\" ] ;\n"
                                  "    lv2:optionalFeature lv2:hardRTCapable ;\n"
                                  "    lv2:port [\n"
                                  "        a lv2:AudioPort , lv2:InputPort ; lv2:index 0 ; lv2:symbol \"in\" ; lv2:name \"In\"\n"
                                  "    ] , [\n"
                                  "        a lv2:AudioPort , lv2:OutputPort ; lv2:index 1 ; lv2:symbol \"out\" ; lv2:name \"Out\"\n"
                                  "    ] .\n";
        if (!QDir().mkdir(bundle) || !writeFile(bundle + QStringLiteral("/manifest.ttl"), manifest)
            || !writeFile(bundle + QStringLiteral("/plugin.ttl"), plugin))
            return false;
    }
    return ageTree(folder);
}

// A folder of `count` bundles, made once per process; empty if it could
// not be written.
QString bundlesFolder(int count)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> made;
    std::unique_ptr<QTemporaryDir>& dir = made[count];
    if (!dir) {
        auto fresh = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/sonavel-lv2-scale-XXXXXX"));
        if (!fresh->isValid() || !writeBundles(fresh->path(), count))
            return {};
        dir = std::move(fresh);
    }
    return dir->path();
}

void scanBundles(benchmark::State& state, int count)
{
    const QString folder = bundlesFolder(count);
    if (folder.isEmpty()) {
        state.SkipWithError("the bundles could not be written");
        return;
    }
    double program = 0, helper = 0, wall = 0;
    for (auto _ : state) {
        const double self = rusageSeconds(RUSAGE_SELF), children = rusageSeconds(RUSAGE_CHILDREN);
        const auto start = std::chrono::steady_clock::now();
        Lv2Units::ScanCounts counts;
        const bool ran = Lv2Units::scanWithoutCache({folder}, counts);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double selfSpent = rusageSeconds(RUSAGE_SELF) - self;
        const double childrenSpent = rusageSeconds(RUSAGE_CHILDREN) - children;
        if (!ran) {
            state.SkipWithError("the scan helper could not run");
            return;
        }
        if (counts.listed != count || counts.refused != 0) {
            const std::string text = "listed " + std::to_string(counts.listed) + " and refused "
                + std::to_string(counts.refused) + " of " + std::to_string(count) + " bundles";
            state.SkipWithError(text.c_str());
            return;
        }
        state.SetIterationTime(selfSpent + childrenSpent);
        program += selfSpent;
        helper += childrenSpent;
        wall += took;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    const double scans = double(state.iterations());
    state.counters["program_s"] = benchmark::Counter(program / scans);
    state.counters["helper_s"] = benchmark::Counter(helper / scans);
    state.counters["wall_s"] = benchmark::Counter(wall / scans);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The library describes as many plug-ins as the largest folder holds.
    for (const int count : {1000, SONAVEL_BENCH_LV2_COUNT})
        benchmark::RegisterBenchmark(("BM_Scan" + std::to_string(count)).c_str(),
                                     [count](benchmark::State& state) { scanBundles(state, count); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
