// A document with ten seconds of silence whose package holds a movie made
// by ffmpeg, its window and video preview shown, playing on the null device:
// preview_demo [--shots <folder>]. It prints the playhead beside the time of
// the picture shown, saves the screen twice while playing when asked, and
// quits after four seconds.
#include "platform/audiodevice/AudioHardware.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/PlaybackInstructions.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/window/VideoPreviewController.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

// Everything is set up before the event loop starts: the movie in a temporary package, the
// document with its silent edit, then the windows. From there four timers drive the run: one
// starts playback after 500 ms, one reports every 250 ms, one takes the pictures and one stops the
// stream and quits. Their lambdas capture main's locals by reference, which holds because they run
// inside exec, while those locals are alive.
int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const qsizetype shotsAt = arguments.indexOf(QStringLiteral("--shots"));
    // When --shots is the last argument there is no folder to read, so the string stays empty and
    // no pictures are saved.
    const QString shots = shotsAt >= 0 && shotsAt + 1 < arguments.size() ? arguments[shotsAt + 1] : QString();
    PlaybackDefaults::registerDefaults();

    QTemporaryDir dir;
    const QString package = dir.filePath(QStringLiteral("Film.sonavel"));
    QDir().mkpath(package);
    // execute waits for ffmpeg to finish, so the movie is written before packageHoldsVideo looks
    // for it below.
    QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                 "testsrc2=size=640x360:rate=30:duration=10", "-c:v", "libx264",
                                                 "-pix_fmt", "yuv420p", package + QStringLiteral("/video.mp4")});

    auto assets = std::make_shared<QBLAudioArrangementAssetController>();
    QString key;
    // Ten seconds of zero floats at 48,000 per second, 1,920,000 bytes, to match the edit's length
    // of 10.
    assets->addAssetData(QByteArray(int(sizeof(float)) * 48000 * 10, 0), 48000, &key);
    auto document = Document::document();
    document->setFileURL(QUrl::fromLocalFile(package));
    DocumentController::shared().addDocument(document);
    auto layer = Layer::layer();
    layer->insertChannels({Channel::channel()}, IndexSet(0));
    layer->arrangement()->setAssetController(assets);
    auto edit = Edit::edit();
    edit->setLength(10);
    edit->setAssetKey(key);
    layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
    document->currentWorkspace()->insertLayers({layer}, IndexSet(0));

    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->show();
    if (VideoPreviewController::packageHoldsVideo(document->fileURL()))
        if (auto preview = ClassRegistry::shared().create<VideoPreviewController>(QStringLiteral("VideoPreviewController"))) {
            document->addWindowController(preview);
            preview->showWindow();
            preview->move(window->geometry().right() - preview->width() - 40, window->geometry().top() + 80);
        }
    auto stream = std::dynamic_pointer_cast<Stream>(document->stream());
    const auto controllers = document->windowControllers();
    // The main window was added first, so a preview can only be at index 1. Without one the
    // pointer is null, the line below prints "none" and the reports show -1 as the picture's time.
    auto* preview = controllers.size() > 1 ? dynamic_cast<VideoPreviewController*>(controllers[1].get()) : nullptr;
    std::printf("preview: %s\n", preview && preview->hasReader() ? qPrintable(preview->moviePath()) : "none");

    QTimer::singleShot(500, [&] {
        auto instructions = PlaybackInstructions::instructions();
        instructions.setStartIdentifier(1.0);
        stream->playWithInstructions(instructions);
    });
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        std::printf("playing %d  playhead %.3f  picture %.3f\n", int(stream->isPlaying()), stream->location(),
                    preview ? preview->pictureTime() : -1.0);
        // Flushing each report makes it appear at once even when the output goes to a pipe or
        // file, where it would otherwise be buffered.
        std::fflush(stdout);
    });
    report.start(250);
    int shot = 0;
    QTimer shooter;
    QObject::connect(&shooter, &QTimer::timeout, [&] {
        if (!shots.isEmpty() && shot < 2)
            QGuiApplication::primaryScreen()->grabWindow(0).save(
                QDir(shots).filePath(QStringLiteral("preview-%1.png").arg(++shot)));
    });
    // The shots fall at about 1.5 s and 3 s, both between the start of playback at 0.5 s and the
    // stop at 4 s. The counter, raised as the name is built, gives preview-1.png and
    // preview-2.png.
    shooter.start(1500);
    QTimer::singleShot(4000, [&] {
        stream->stopPlayback();
        app.quit();
    });
    const int result = app.exec();
    document->close();
    return result;
}
