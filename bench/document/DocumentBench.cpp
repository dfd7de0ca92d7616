// A workspace of 50 layers x 2 channels x 1,000 edits read from and written
// to its XML saved form, beside libplist parsing and writing the same XML
// (goal: within 3x). Selecting every edit and moving each by 1 s at 1,000 and
// 10,000 edits (goal: the cost per edit at 10,000 within 2x of that at 1,000).
// A package's workspace (50 layers x 200 edits) as a keyed archive.

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UndoManager.h"
#include "project/document/Workspace.h"

#include "bench/support/BenchSupport.h"
#include "tests/platform/foundation/TreeKeyedArchiver.h"

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#ifdef SONAVEL_HAVE_LIBPLIST
#include <plist/plist.h>
#endif

namespace {

WorkspacePtr bigWorkspace(int layers, int channels, int edits)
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
            channel->insertEdits(lane, IndexSet(IndexSet::Range{0, edits}));
            list.append(channel);
        }
        layer->insertChannels(list, IndexSet(IndexSet::Range{0, channels}));
        workspace->insertLayers({layer}, IndexSet(l));
    }
    workspace->undoManager()->enableUndoRegistration();
    return workspace;
}

const QByteArray& savedForm()
{
    static const QByteArray xml = PropertyList::write(bigWorkspace(50, 2, 1000)->properties());
    return xml;
}

void BM_ReadWorkspace(benchmark::State& state)
{
    const QByteArray& xml = savedForm();
    for (auto _ : state) {
        auto workspace = Workspace::workspace();
        workspace->undoManager()->disableUndoRegistration();
        workspace->setProperties(PropertyList::read(xml).toMap());
        benchmark::DoNotOptimize(workspace->countOfLayers());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * xml.size());
}

void BM_WriteWorkspace(benchmark::State& state)
{
    auto workspace = Workspace::workspace();
    workspace->undoManager()->disableUndoRegistration();
    workspace->setProperties(PropertyList::read(savedForm()).toMap());
    for (auto _ : state)
        benchmark::DoNotOptimize(PropertyList::write(workspace->properties()).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * savedForm().size());
}

// The property list alone, without the model on either side: what
// libplist's figures compare with most directly.
void BM_ReadPropertyList(benchmark::State& state)
{
    const QByteArray& xml = savedForm();
    for (auto _ : state)
        benchmark::DoNotOptimize(PropertyList::read(xml));
    state.SetBytesProcessed(int64_t(state.iterations()) * xml.size());
}

void BM_WritePropertyList(benchmark::State& state)
{
    const QVariant tree = PropertyList::read(savedForm());
    for (auto _ : state)
        benchmark::DoNotOptimize(PropertyList::write(tree).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * savedForm().size());
}

// One workspace's dictionary as a keyed archive, as a save writes it to a
// new file: built whole and then written (Arg 0), in pieces straight to the
// file (Arg 1), and through the archive's QVariant tree as it was done
// before (Arg 2).
void BM_ArchiveWorkspaceToFile(benchmark::State& state)
{
    static const QVariant form = bigWorkspace(50, 1, 200)->properties();
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath("workspace.plist"));
    qint64 size = 0;
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        const auto write = [&](const char* data, qsizetype n) {
            size += n;
            return ::write(fd, data, size_t(n)) == n;
        };
        bool ok = true;
        if (state.range(0) == 1) {
            ok = KeyedArchive::archiveTo(form, write);
        } else {
            const QByteArray bytes = state.range(0) == 0 ? KeyedArchive::archive(form) : treearchiver::archive(form);
            ok = write(bytes.constData(), bytes.size());
        }
        ::close(fd);
        if (!ok)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(size);
}

#ifdef SONAVEL_HAVE_LIBPLIST
void BM_LibplistRead(benchmark::State& state)
{
    const QByteArray& xml = savedForm();
    for (auto _ : state) {
        plist_t root = nullptr;
        plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
        benchmark::DoNotOptimize(root);
        plist_free(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * xml.size());
}

void BM_LibplistWrite(benchmark::State& state)
{
    const QByteArray& xml = savedForm();
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    for (auto _ : state) {
        char* out = nullptr;
        uint32_t length = 0;
        plist_to_xml(root, &out, &length);
        benchmark::DoNotOptimize(length);
        plist_to_xml_free(out);
    }
    plist_free(root);
    state.SetBytesProcessed(int64_t(state.iterations()) * xml.size());
}
BENCHMARK(BM_LibplistRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibplistWrite)->Unit(benchmark::kMillisecond);
#endif

// Per edit: select it (the selection follows), then move it by 1 s.
void BM_SelectAndMoveEveryEdit(benchmark::State& state)
{
    const int edits = int(state.range(0));
    auto workspace = bigWorkspace(1, 1, edits);
    auto layer = workspace->objectInLayersAtIndex(0);
    workspace->setCurrentLayer(layer);
    const auto lane = layer->objectInChannelsAtIndex(0)->documentEdits();
    for (auto _ : state) {
        for (const auto& edit : lane)
            edit->setSelected(true);
        for (const auto& edit : lane)
            edit->setLocation(edit->location() + 1);
        state.PauseTiming();
        workspace->setSelectionRange({0, 0});
        workspace->undoManager()->removeAllActions();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * edits);
}

BENCHMARK(BM_ReadWorkspace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteWorkspace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPropertyList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePropertyList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveWorkspaceToFile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectAndMoveEveryEdit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
