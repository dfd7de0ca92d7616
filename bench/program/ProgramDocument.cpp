// Writes the documents the program benchmark (run.py beside this file)
// opens: a package of `layers` layers, each sounding one edit of a sox-made
// tone over its whole length, with `labels` labels on the first layer (the
// current one; every tenth a range), saved as the program saves and then
// read back by it. The view keeps the workspace's own zoom, as a user's new
// document does.
//
//   bench_program_document PATH LAYERS LABELS [SECONDS]   (tone length, 200)

#include "bench/waveform/WaveformBenchWindow.h"

#include "platform/foundation/UndoManager.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/jobs/ImportOperation.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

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
    document.waitForSaves();
    return ok;
}

// The asset key of the tone imported into the document's own asset folder,
// summaries and all; empty when it could not be made.
QString importTone(Document& document, double seconds)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("tone.wav"));
    if (QProcess::execute(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "1", "-b", "24", file, "synth",
                                                  QString::number(seconds), "sine", "110-880", "vol", "0.6"}) != 0)
        return {};
    auto job = std::make_shared<ImportOperation>();
    job->setAssetController(document.assetController());
    job->setSource(QUrl::fromLocalFile(file));
    OperationQueue queue;
    queue.addOperation(job);
    queue.waitUntilAllOperationsAreFinished();
    if (job->error())
        return {};
    auto imported = Arrangement::arrangement();
    imported->setProperties(job->arrangement());
    const auto channels = imported->documentChannels();
    return channels.isEmpty() || channels.front()->countOfEdits() == 0 ? QString() : channels.front()->editAt(0)->assetKey();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PATH LAYERS LABELS [SECONDS]\n", argv[0]);
        return 2;
    }
    prepareWindowBench();
    QApplication app(argc, argv);
    const QString path = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
    const int layers = std::max(1, std::atoi(argv[2]));
    const int labels = std::max(0, std::atoi(argv[3]));
    const double seconds = argc > 4 ? std::atof(argv[4]) : 200;

    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    // Saved once empty, so that the tone goes into the package's asset folder.
    if (!save(*document, path, DocumentBase::SaveOperation::SaveAs)) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    const QString tone = importTone(*document, seconds);
    if (tone.isEmpty()) {
        std::fprintf(stderr, "the tone could not be made (is sox installed?)\n");
        return 1;
    }
    const auto workspace = document->currentWorkspace();
    auto* undo = document->undoManager();
    undo->disableUndoRegistration();
    QList<std::shared_ptr<Layer>> made;
    for (int l = 0; l < layers; ++l) {
        auto layer = Layer::layer();
        layer->arrangement()->setAssetController(document->assetController());
        auto channel = Channel::channel();
        auto edit = Edit::edit();
        edit->setAssetKey(tone);
        edit->setLength(seconds);
        channel->insertEdits({edit}, IndexSet(0));
        layer->insertChannels({channel}, IndexSet(0));
        layer->setColorIndex(quint64(l % 8 + 1));
        made.append(layer);
    }
    // In place of the new document's own empty layers.
    const qsizetype before = workspace->countOfLayers();
    workspace->insertLayers(made, IndexSet(IndexSet::Range{0, IndexSet::Index(layers)}));
    if (before > 0)
        workspace->removeLayersAtIndexes(IndexSet(IndexSet::Range{IndexSet::Index(layers), IndexSet::Index(before)}));
    const auto first = workspace->layers().front();
    workspace->setCurrentLayer(first);
    QList<std::shared_ptr<Label>> list;
    for (int i = 0; i < labels; ++i) {
        const bool region = i % 10 == 9;
        list.append(Label::labelWithProperties(
            {{"type", region ? "region" : "marker"}, {"location", i * 0.05}, {"length", region ? 0.02 : 0.0}}));
    }
    first->insertLabels(list, IndexSet(IndexSet::Range{0, IndexSet::Index(labels)}));
    undo->enableUndoRegistration();
    const bool ok = save(*document, path, DocumentBase::SaveOperation::Save);
    document->close();
    if (!ok) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
