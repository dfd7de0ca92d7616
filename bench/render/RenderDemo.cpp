// The render sheet on a document window holding a sox-made stereo sine:
// saves the screen with the content, format and rate panes, the sheet
// mid-slide, the FLAC and Vorbis options on their advanced tabs, MP3, and the
// dither and title panes. Run under Xvfb with QT_QPA_PLATFORM=xcb (QT_SCALE_FACTOR
// for 2x); "--dark" gives the application a dark palette.

#include "bench/support/DemoPalette.h"
#include "platform/ui/UiClock.h"
#include "project/document/JobScripts.h"
#include "project/render/RenderCodedPanes.h"
#include "project/render/RenderDitherPane.h"
#include "project/render/RenderFormatPane.h"
#include "project/render/RenderPanel.h"
#include "project/render/RenderTitlePane.h"
#include "tests/project/document_commands/TextsApplication.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/TestProcess.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QScreen>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

using namespace CommandsTest;

// Takes a real document window through the render sheet by the sheet's own next and previous steps
// and writes a picture of the whole screen at each stop. The steps hang together: a pane is
// reached from the one before it, so adding or dropping a call changes what the later files show.
// Waiting goes through settle(), which keeps the event loop turning while main holds control. The
// exit code is 2 without a folder and 1 without a sheet; a picture that can't be saved leaves it
// at 0.
COMMANDS_TEST_REGISTER_TEXTS_APPLICATION

namespace {

// Turns the event loop by hand, because a plain sleep would also stop the timers and paints that
// move a slide on. The short sleep in each round keeps the loop from spinning, so the wait can
// overrun by some tens of milliseconds.
void settle(int milliseconds = 400)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

void shoot(const QString& path)
{
    settle();
    // Window id 0 stands for the whole screen, so the sheet is caught together with the window
    // behind it.
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    QTextStream(stdout) << path << ": " << (shot.save(path) ? "saved" : "not saved") << Qt::endl;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        QTextStream(stderr) << "render_demo <folder> [--dark]\n";
        return 2;
    }
    const QString folder = args[1];
    const bool dark = args.contains(QStringLiteral("--dark"));
    if (dark) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(demoDarkPalette());
    }
    const QString suffix = QStringLiteral("%1%2.png").arg(dark ? "-dark" : "").arg(
        qFuzzyCompare(app.devicePixelRatio(), 1.0) ? QString() : QStringLiteral("@%1x").arg(app.devicePixelRatio()));

    QTemporaryDir dir;
    WindowFixture window(false);
    TextsApplication application(window.document);
    window.document->setScriptingContainer(application.root, QStringLiteral("documents"));
    const QString file = dir.filePath(QStringLiteral("sine.wav"));
    // -R fixes sox's random numbers, so its dither is the same on each run; -n stands for no input
    // file, since synth makes the two seconds of sound.
    runTool(QStandardPaths::findExecutable(QStringLiteral("sox")),
            {"-R", "-n", "-b", "24", "-r", "44100", "-c", "2", file, "synth", "2", "sine", "440"});
    Script(JobScripts::importFiles({QUrl::fromLocalFile(file)}, true), application.options(600)).execute();
    window.window->resize(1200, 800);
    settle();

    // The cast gives null both for no sheet and for a sheet of another type.
    auto panel = std::dynamic_pointer_cast<RenderPanel>(window.window->beginRenderSheet(window.document->currentWorkspace()));
    if (!panel)
        return 1;
    shoot(folder + QStringLiteral("/render-content") + suffix);
    panel->next();
    shoot(folder + QStringLiteral("/render-formats") + suffix);
    // Mid-slide: the clock runs, so stop after half the slide.
    panel->next();
    settle(int(RenderPanel::SlideDuration * 1000 / 2));
    // Grabbed directly, since the 400 ms wait in shoot() would carry the slide past its middle.
    // The shoot() that follows supplies that wait for the rate pane.
    QGuiApplication::primaryScreen()->grabWindow(0).save(folder + QStringLiteral("/render-sliding") + suffix);
    shoot(folder + QStringLiteral("/render-rate") + suffix);
    // The encoder options on their advanced tabs.
    panel->previous();
    settle(int(RenderPanel::SlideDuration * 1000) + 100);
    // Panes are found by class name and cast unchecked, so the string and the type must be changed
    // together.
    auto* formats = static_cast<RenderFormatPane*>(panel->pane(QStringLiteral("RenderFormatPane")));
    for (const char* key : {"flac", "vorbis"}) {
        formats->selectFormat(QString::fromLatin1(key));
        static_cast<RenderCodedPane*>(formats->detailsPane(QString::fromLatin1(key)))->selectTab(1);
        shoot(folder + QStringLiteral("/render-%1").arg(QString::fromLatin1(key)) + suffix);
    }
    formats->selectFormat(QStringLiteral("mp3"));
    shoot(folder + QStringLiteral("/render-mp3") + suffix);
    // Two steps, because the sheet went back to the formats: the first passes the rate pane again,
    // the second reaches the dither pane.
    panel->next();
    panel->next();
    static_cast<RenderDitherPane*>(panel->pane(QStringLiteral("RenderDitherPane")))->enabledButton()->setChecked(true);
    shoot(folder + QStringLiteral("/render-dither") + suffix);
    panel->next();
    auto* title = static_cast<RenderTitlePane*>(panel->pane(QStringLiteral("RenderTitlePane")));
    title->saveToButton()->setChecked(true);
    title->sendToSoundCloudButton()->setChecked(true);
    shoot(folder + QStringLiteral("/render-title") + suffix);
    panel->cancel();
    return 0;
}
