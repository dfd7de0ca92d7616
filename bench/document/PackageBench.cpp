// Saving a document package in place and reading it back: 20 workspaces of
// 50 layers x 200 edits with 400 asset files, beside `cp -al` of the same
// package in the same run (goal: a save within 1.5x of `cp -al`).

#include "platform/foundation/UndoManager.h"
#include "project/document/DocumentPackage.h"
#include "project/document/Workspace.h"

#include "bench/support/BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

QVariantMap workspaceForm()
{
    auto workspace = Workspace::workspace();
    workspace->undoManager()->disableUndoRegistration();
    for (int l = 0; l < 50; ++l) {
        auto layer = Layer::layer();
        auto channel = Channel::channel();
        QList<EditPtr> lane;
        for (int e = 0; e < 200; ++e) {
            auto edit = Edit::edit();
            edit->setAssetKey(QStringLiteral("A.%1").arg(e % 400));
            edit->setLocation(e * 2.0);
            edit->setLength(1.5);
            lane.append(edit);
        }
        channel->insertEdits(lane, IndexSet(IndexSet::Range{0, 200}));
        layer->insertChannels({channel}, IndexSet(0));
        workspace->insertLayers({layer}, IndexSet(l));
    }
    return workspace->properties();
}

struct Package {
    QTemporaryDir folder;
    QString path;
    DocumentSnapshot snapshot;
    Package()
    {
        const QVariantMap form = workspaceForm();
        for (int w = 0; w < 20; ++w)
            snapshot.workspaces.append(form);
        snapshot.currentWorkspace = 0;
        path = folder.path() + QStringLiteral("/Bench.sonavel");
        if (!DocumentPackage::write(snapshot, QString(), path))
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
    static Package p;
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

void BM_SaveInPlace(benchmark::State& state)
{
    Package& p = package();
    for (auto _ : state) {
        if (!DocumentPackage::write(p.snapshot, p.path, p.path))
            state.SkipWithError("save failed");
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

void BM_Reopen(benchmark::State& state)
{
    Package& p = package();
    for (auto _ : state) {
        const DocumentPackageContents contents = DocumentPackage::read(p.path);
        for (const QVariantMap& form : contents.workspaces) {
            auto workspace = Workspace::workspace();
            workspace->undoManager()->disableUndoRegistration();
            workspace->setProperties(form);
            benchmark::DoNotOptimize(workspace->countOfLayers());
        }
    }
}

}  // namespace

BENCHMARK(BM_SaveInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyLinked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reopen)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
