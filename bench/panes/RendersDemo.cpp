// A saved document in its window with four renders (two finished, one
// failed, one busy) in the renders pane: renders_demo [--dark] [--shots
// <folder>]. It selects a row, hovers another, saves the screen, opens the
// render popover and then the SoundCloud sheet, saving the screen each
// time, and quits.

#include "bench/support/DemoPalette.h"
#include "platform/audiodevice/AudioHardware.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Workspace.h"
#include "project/jobs/Render.h"
#include "project/panes/RendersPane.h"
#include "project/panes/RendersPaneTableCellView.h"
#include "project/popovers/RenderCommands.h"
#include "project/window/DetailsArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const bool dark = args.contains(QStringLiteral("--dark"));
    const qsizetype shotsAt = args.indexOf(QStringLiteral("--shots"));
    const QString shots = shotsAt >= 0 && shotsAt + 1 < args.size() ? args[shotsAt + 1] : QString();
    if (dark)
        QApplication::setPalette(demoDarkPalette());

    QTemporaryDir dir;
    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    bool saved = false;
    document->saveToURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Demo.sonavel"))), DocumentBase::SaveOperation::SaveAs,
                        [&](const PlatformError*) { saved = true; });
    while (!saved)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const QString renders = QDir(document->packageURL().toLocalFile()).filePath(QStringLiteral("renders"));
    QDir().mkpath(renders);

    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->show();

    const struct {
        const char* name;
        const char* format;
        bool success;
        bool busy;
    } list[] = {
        {"Final Master", "WAVE File", true, false},
        {"Radio Edit 2", "MP3 Audio File", true, false},
        {"Broken Export", "FLAC Audio File", false, false},
        {"Album Mixdown", "AIFF File", false, true},
    };
    QList<std::shared_ptr<Render>> made;
    for (const auto& r : list) {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        QFile file(QDir(renders).filePath(uuid + QStringLiteral(".wav")));
        if (file.open(QIODevice::WriteOnly))
            file.write("audio");
        auto render = Render::render();
        render->setProperties({{QStringLiteral("name"), QString::fromLatin1(r.name)},
                               {QStringLiteral("filename"), uuid},
                               {QStringLiteral("renderFilenames"), QStringList{uuid + QStringLiteral(".wav")}},
                               {QStringLiteral("instructions"),
                                QVariantMap{{QStringLiteral("format"), QString::fromLatin1(r.format)},
                                            {QStringLiteral("sampleRate"), 48000.0},
                                            {QStringLiteral("bitDepth"), 24},
                                            {QStringLiteral("converter"), QStringLiteral("Tellvane SRC")},
                                            {QStringLiteral("start"), 0.0},
                                            {QStringLiteral("end"), 183.5}}},
                               {QStringLiteral("success"), r.success}});
        render->addLineToHistory(QStringLiteral("Rendered"));
        auto& workspace = *document->currentWorkspace();
        workspace.insertRecords(WorkspaceRecord::Kind::Render, {render}, IndexSet(workspace.countOfRecords(WorkspaceRecord::Kind::Render)));
        if (r.busy) {
            render->setBusy(true);
            render->setProgress(0.4f);
        }
        made.append(render);
    }
    auto* pane = dynamic_cast<RendersPane*>(window->detailsArea()->paneForIdentifier(QStringLiteral("renders")));
    const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
    auto shoot = [&](const char* name) {
        if (shots.isEmpty())
            return;
        QDir().mkpath(shots);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        shot.save(QDir(shots).filePath(QString::fromLatin1(name) + suffix));
        std::printf("saved %s%s\n", name, qPrintable(suffix));
    };

    QTimer::singleShot(600, [&] {
        pane->table()->selectRowIndexes(IndexSet(0), false);
        if (auto* row = dynamic_cast<RendersPaneTableCellView*>(pane->table()->viewAtRow(1))) {
            row->setMouseIn(true);
            row->updateFrames(false);
        }
    });
    QTimer::singleShot(1400, [&] {
        std::printf("formats pop-up %d wide\n", pane->formatsPopup()->width());
        shoot("renders-pane");
    });
    QTimer::singleShot(1600, [&] {
        if (auto* row = dynamic_cast<RendersPaneTableCellView*>(pane->table()->viewAtRow(1)))
            row->openPopover();
    });
    QTimer::singleShot(2400, [&] { shoot("render-popover"); });
    QTimer::singleShot(2600, [&] {
        window->popover()->close();
        RenderCommands::sendToSoundCloud(made.first(), window.get());
    });
    QTimer::singleShot(3400, [&] { shoot("soundcloud-sheet"); });
    QTimer::singleShot(3600, [&] {
        document->close();
        app.quit();
    });
    return app.exec();
}
