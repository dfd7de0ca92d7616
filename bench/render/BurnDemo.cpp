// The burn sheet and the burns pane on a document window holding a
// sox-made stereo sine with two track labels, on a simulated writer: saves
// the screen with the disc step ready, the rate step, the burns pane while
// the simulated drive writes, and the burn's popover once done. Run under
// Xvfb with QT_QPA_PLATFORM=xcb (QT_SCALE_FACTOR for 2x); "--dark" gives
// the application a dark palette.

#include "bench/support/DemoPalette.h"
#include "platform/disc/SimulatedDiscDrive.h"
#include "project/document/JobScripts.h"
#include "project/document/Label.h"
#include "project/jobs/Burn.h"
#include "project/panes/BurnsPane.h"
#include "project/panes/BurnsPaneTableCellView.h"
#include "project/render/BurnPanel.h"
#include "project/window/DetailsArea.h"
#include "tests/project/document/DocumentTestSupport.h"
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

// Drives the real window through a burn from start to finish and saves four pictures on the way.
// main puts a simulated drive in place, imports a tone, labels it and opens the burn sheet twice:
// once to show the disc step and cancel, once to go through the rate step and burn. It then waits
// for the burn to end and opens its popover. Everything runs on the main thread, so settle must be
// called between steps to let events, animations and painting happen.
COMMANDS_TEST_REGISTER_TEXTS_APPLICATION

namespace {

// Handles events until the time is up rather than just sleeping, since the window can neither
// repaint nor animate while the main thread is blocked. The short sleep keeps the loop from
// spinning when no events are waiting.
void settle(int milliseconds = 400)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// Settles first so that pending painting reaches the screen. It grabs the whole screen, not one
// widget, so that sheets and popovers in windows of their own are in the picture. A failed save is
// only printed, and the run goes on.
void shoot(const QString& path)
{
    settle();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    QTextStream(stdout) << path << ": " << (shot.save(path) ? "saved" : "not saved") << Qt::endl;
}

// The length of 1 makes the labels at 0 and 1 meet end to end and together span the two-second
// tone.
std::shared_ptr<Label> track(double location, const QString& name)
{
    auto label = std::make_shared<Label>();
    label->setType("track");
    label->setLocation(location);
    label->setLength(1);
    label->setValueForUndefinedKey(name, "name");
    return label;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        QTextStream(stderr) << "burn_demo <folder> [--dark]\n";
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
    SimulatedDiscDrive::Settings drive;
    drive.imagePath = dir.filePath(QStringLiteral("disc.img"));
    drive.layoutPath = dir.filePath(QStringLiteral("disc.plist"));
    // Slows the burn so that it can be caught in progress. Audio CDs hold 75 sectors a second, so
    // the two-second tone is 150 sectors, or about 3 s at 20 ms each, while the "burns-writing"
    // picture is taken about 1.9 s after the burn is set off.
    drive.delayPerSector = std::chrono::milliseconds(20);
    // The opener and the device list get the same settings, so the writer the sheet offers is the
    // one the burn opens. Both are in place before the window is made.
    DiscDrive::setOpener(SimulatedDiscDrive::opener(drive));
    DiscDevices::setBackend(std::make_shared<SimulatedDiscDrive::DeviceBackend>(QList<SimulatedDiscDrive::Settings>{drive}));

    WindowFixture window(false);
    TextsApplication application(window.document);
    window.document->setScriptingContainer(application.root, QStringLiteral("documents"));
    const QString file = dir.filePath(QStringLiteral("sine.wav"));
    runTool(QStandardPaths::findExecutable(QStringLiteral("sox")),
            {"-R", "-n", "-b", "16", "-r", "44100", "-c", "2", file, "synth", "2", "sine", "440"});
    Script(JobScripts::importFiles({QUrl::fromLocalFile(file)}, true), application.options(600)).execute();
    const auto workspace = window.document->currentWorkspace();
    if (workspace->countOfLayers() == 0)
        return 1;
    // The two indexes pair with the two labels in order, "One" at 0 and "Two" at 1.
    workspace->objectInLayersAtIndex(0)->insertLabels({track(0, "One"), track(1, "Two")}, IndexSet{0, 1});
    window.window->resize(1200, 800);
    settle();

    auto panel = std::dynamic_pointer_cast<BurnPanel>(window.window->beginBurnSheet(
        workspace, [workspace](const QVariantMap& instructions) { workspace->burnWithInstructions(instructions); }));
    if (!panel)
        return 1;
    shoot(folder + QStringLiteral("/burn-disc") + suffix);
    // This first sheet is only for the picture. Cancelling it means its callback is not used to
    // burn.
    panel->cancel();
    settle();

    // An empty layer brings in the rate step.
    workspace->insertLayers({DocumentTest::makeLayer(2)}, IndexSet(1));
    // A new sheet is opened after the layer was added, so that its steps are chosen with that
    // layer present.
    panel = std::dynamic_pointer_cast<BurnPanel>(window.window->beginBurnSheet(
        workspace, [workspace](const QVariantMap& instructions) { workspace->burnWithInstructions(instructions); }));
    panel->next();
    // SlideDuration is in seconds and settle takes milliseconds. Waiting out the slide keeps the
    // picture from showing two steps at once.
    settle(int(BurnPanel::SlideDuration * 1000));
    shoot(folder + QStringLiteral("/burn-rate") + suffix);
    // The extra layer was needed only to bring up the rate step. It goes before the sheet moves
    // on, so that the burn covers just the tone.
    workspace->removeLayersAtIndexes(IndexSet(1));
    panel->next();
    settle(1500);
    shoot(folder + QStringLiteral("/burns-writing") + suffix);
    auto* pane = dynamic_cast<BurnsPane*>(window.window->detailsArea()->paneForIdentifier(QStringLiteral("burns")));
    QElapsedTimer waited;
    waited.start();
    // Gives up after 60 s, so a burn that hangs cannot hang the demo. The list is fetched afresh
    // on each turn because settle handles events that may change it.
    while (pane && !pane->displayedBurns().isEmpty() && pane->displayedBurns()[0]->isBurning() && waited.elapsed() < 60000)
        settle(100);
    if (pane && !pane->displayedBurns().isEmpty())
        if (auto* row = dynamic_cast<BurnsPaneTableCellView*>(pane->table()->viewAtRow(0))) {
            // Called directly in place of a real pointer moving over the row, which a run under
            // Xvfb does not have.
            row->mouseEntered();
            row->openPopover();
        }
    shoot(folder + QStringLiteral("/burns-done") + suffix);
    return 0;
}
