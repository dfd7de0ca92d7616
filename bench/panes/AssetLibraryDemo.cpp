// A document window whose asset library shows an import under way, the
// files given on the command line once imported, and a failed asset:
// asset_library_demo [--dark] [--shots <folder>] <audio files>. It selects
// a finished row, hovers another, saves the screen and quits.

#include "bench/support/DemoPalette.h"
#include "platform/audiodevice/AudioHardware.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/jobs/ImportOperation.h"
#include "project/panes/AssetLibrary.h"
#include "project/panes/AssetLibraryCellView.h"
#include "project/panes/LibraryPane.h"
#include "project/window/SourcesArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

// An import that stays at 40 %.
struct HeldImport final : ImportOperation {
    float progress() const override { return 0.4f; }
};

}  // namespace

// Sets the window up and leaves the rest to two timers: one changes the rows after 2.5 seconds,
// the other saves the picture and quits after 3.2. Both lambdas capture locals of main by
// reference, which holds because exec runs them before main returns.
int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments();
    args.removeFirst();
    const bool dark = args.removeAll(QStringLiteral("--dark")) > 0;
    QString shots;
    if (const qsizetype at = args.indexOf(QStringLiteral("--shots")); at >= 0 && at + 1 < args.size()) {
        shots = args[at + 1];
        // The option and its folder both leave the list, since whatever remains is taken as audio
        // files.
        args.remove(at, 2);
    }
    if (dark)
        QApplication::setPalette(demoDarkPalette());

    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->show();

    QVariantList files;
    // A path relative to the working directory is made absolute first, because fromLocalFile would
    // keep it relative in the URL.
    for (const QString& path : args)
        files.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    document->importItems(files, {});
    auto importing = Asset::asset();
    importing->setName(QStringLiteral("Interview Take 3.wav"));
    // The asset holds its job weakly.
    const auto held = std::make_shared<HeldImport>();
    importing->setOperation(held);
    auto failed = Asset::asset();
    failed->setName(QStringLiteral("Damaged Field Recording.flac"));
    // The two assets take the indexes 0 and 1, the held import ahead of the failed one.
    document->insertAssets({importing, failed}, IndexSet(IndexSet::Range{0, 2}));

    auto* pane = dynamic_cast<LibraryPane*>(window->sourcesArea()->libraryPane());
    auto* library = pane ? dynamic_cast<AssetLibrary*>(pane->libraryForIdentifier(QStringLiteral("asset"))) : nullptr;
    if (!library)
        return 1;
    // With the dark palette and a pixel ratio of 2 the picture is named
    // "asset-library-dark-x2.png", so runs with other settings do not overwrite it.
    const QString suffix = QStringLiteral("%1-x%2.png").arg(dark ? "-dark" : "-light").arg(window->devicePixelRatio());
    QTimer::singleShot(2500, [&] {
        const auto& rows = library->displayedAssets();
        for (int row = 0; row < rows.size(); ++row) {
            // Having channels is what marks a finished asset here. The empty selection lets the
            // first such row through and keeps later ones from replacing it.
            if (rows[row]->countOfChannels() > 0 && library->table()->selectedRowIndexes().isEmpty())
                library->table()->selectRowIndexes(IndexSet(row), false);
            else if (rows[row] == failed)
                if (auto* cell = qobject_cast<AssetLibraryCellView*>(library->table()->viewAtRow(row))) {
                    // The hover is set on the cell directly, as no real pointer is over it.
                    cell->setMouseIn(true);
                    cell->updateFrames(false);
                }
        }
    });
    // This has to come after the first timer; the 700 ms between them let the selection and the
    // hover reach the screen.
    QTimer::singleShot(3200, [&] {
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(shots).filePath(QStringLiteral("asset-library") + suffix));
            std::printf("saved asset-library%s\n", qPrintable(suffix));
        }
        // The held import is taken off its asset before the document closes; held itself lives
        // until main returns.
        importing->setOperation(nullptr);
        document->close();
        app.quit();
    });
    return app.exec();
}
