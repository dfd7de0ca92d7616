// The destination bar over sox-made layers in a document window:
// destination_demo <folder> [--dark] writes <folder>/<scene>.png for each
// scene (settings, cursor modes with a zoom band held, the settings popover)
// and quits. The destination is in a workspace that is not current,
// with labels of three types and two background layers. Run it under Xvfb
// (xvfb-run -a) with QT_SCALE_FACTOR=1 or 2 to look at both densities.
#include "bench/support/DemoPalette.h"
#include "platform/audiodevice/AudioHardware.h"
#include "platform/ui/MouseEvent.h"
#include "project/bars/DestinationBar.h"
#include "project/bars/DestinationViews.h"
#include "project/window/BarTitle.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/ImportOperation.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

// Makes three short tones with sox, imports them, builds two workspaces from the resulting assets
// and then steps through a list of scenes, saving one picture of the window after each. Tone
// making blocks, while the import is awaited by pumping events until settled() reports that no
// asset has an operation left. The scenes run as a chain of timers inside the event loop: each is
// applied, given time to draw, saved, and only then followed by the next. They share one bar and
// one workspace, so every scene starts from what the earlier ones left behind.
bool makeTone(const QString& file, const QStringList& synth)
{
    QStringList arguments{QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                          QStringLiteral("-c"), QStringLiteral("2"),  QStringLiteral("-b"), QStringLiteral("16"),
                          file,                 QStringLiteral("synth"), QStringLiteral("4")};
    arguments += synth;
    // execute() waits for sox to end. It returns a negative number if the program cannot be
    // started, so a missing sox counts as a failure too.
    return QProcess::execute(QStringLiteral("sox"), arguments) == 0;
}

// Both conditions matter: assets may not have been added yet, and those present may still have an
// operation at work. With a count of 3, two finished assets are not enough, nor are three of which
// one is busy.
bool settled(const Document& document, qsizetype count)
{
    if (document.countOfAssets() < count)
        return false;
    for (qsizetype i = 0; i < document.countOfAssets(); ++i)
        if (document.objectInAssetsAtIndex(i)->operation())
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    // The folder has to be the first argument, while --dark is looked for at any place. Status 2
    // marks wrong usage, 1 a failed preparation.
    if (args.size() < 2) {
        qCritical("usage: destination_demo <folder> [--dark]");
        return 2;
    }
    const QDir out(args.at(1));
    QDir().mkpath(out.path());
    if (args.contains(QStringLiteral("--dark"))) {
        // Fusion paints from the palette, which native styles may partly ignore, so the style is
        // set along with the dark colours.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(demoDarkPalette());
    }
    // Deletes the tones when main returns, so it has to outlive the import and the scenes.
    QTemporaryDir dir;
    const QString files[] = {dir.filePath("sine.wav"), dir.filePath("square.wav"), dir.filePath("sweep.wav")};
    // The first tone that fails stops the rest. The sweep rises from 1 to 40 Hz with a one-second
    // fade at each end of its four seconds.
    if (!makeTone(files[0], {"sine", "220", "vol", "0.5"}) || !makeTone(files[1], {"square", "3", "vol", "0.3"})
        || !makeTone(files[2], {"sine", "1-40", "fade", "q", "1", "4", "1"})) {
        qCritical("sox could not make the tones");
        return 1;
    }
    if (!std::make_shared<ImportOperation>())
        return 1;

    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->resize(1200, 800);
    window->show();
    QVariantList sources;
    for (const QString& file : files)
        sources.append(QUrl::fromLocalFile(file));
    document->importItems(sources, {});
    // The layers below fetch assets 0, 1 and 2 by index, so building them has to wait until all
    // three are present and idle.
    while (!settled(*document, 3))
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);

    // "Music" (current) with one layer; "Edit" with three, the second the
    // destination, labels of three types on it and one on a background layer.
    const auto music = document->currentWorkspace();
    music->setName(QStringLiteral("Music"));
    const auto edit = Workspace::workspace();
    edit->setName(QStringLiteral("Edit"));
    document->insertWorkspaces({edit}, IndexSet(1));
    // Appends at the end of the workspace, so the order of the calls is the order of the layers.
    // The asset is placed at time 0 once the layer is in its workspace.
    const auto addLayer = [&](const std::shared_ptr<Workspace>& ws, const QString& name, qsizetype asset) {
        auto layer = Layer::layer();
        layer->setName(name);
        ws->insertLayers({layer}, IndexSet(ws->countOfLayers()));
        layer->addAsset(document->objectInAssetsAtIndex(asset), 0);
        return layer;
    };
    addLayer(music, QStringLiteral("Sine"), 0);
    addLayer(edit, QStringLiteral("Square"), 1);
    const auto destination = addLayer(edit, QStringLiteral("Sweep"), 2);
    const auto sine = addLayer(edit, QStringLiteral("Sine"), 0);
    const auto label = [](const QString& type, double location, double length) {
        return Label::labelWithProperties({{"type", type}, {"location", location}, {"length", length}});
    };
    // The region runs from 1.0 to 2.25 s; the marker and the cue have length 0 and mark single
    // points.
    destination->insertLabels({label("marker", 0.5, 0), label("region", 1.0, 1.25), label("cue", 3.2, 0)},
                              IndexSet(IndexSet::Range{0, 3}));
    sine->insertLabels({label("marker", 2.6, 0)}, IndexSet(0));
    document->setDestinationLayer(destination);
    edit->setWaveformDisplayLocation(0);
    edit->setWaveformDisplayLength(4);
    // Start and length, not start and end: the selection runs from 1.8 to 2.7 s and so overlaps
    // the end of the region.
    edit->setSelectionRange({1.8, 0.9});

    auto* bar = dynamic_cast<DestinationBar*>(window->contentArea()->barForClassName(QStringLiteral("DestinationBar")));
    bar->setContentHeight(300);
    bar->setExpanded(true);
    // Laid out without animation, so the first picture does not catch the bar half expanded.
    window->contentArea()->updateLayoutWithAnimation(false);

    // The name becomes the file name. The function changes only what differs from the scene
    // before, so moving or removing a scene alters the pictures that follow.
    struct Scene {
        QString name;
        std::function<void()> set;
    };
    const QList<Scene> scenes{
        {QStringLiteral("destination-in-other-workspace"), [] {}},
        {QStringLiteral("background-off"), [&] { bar->setShowBackgroundLayers(false); }},
        {QStringLiteral("zoomed-empty-selection"),
         [&] {
             // Undoes the previous scene. The empty selection and the visible length of 1 s set
             // next are not undone later and carry through to the last scene.
             bar->setShowBackgroundLayers(true);
             edit->setSelectionRange({1.5, 0});
             bar->setWaveformDisplayLength(1);
         }},
        {QStringLiteral("vertical-zoom-rectified"),
         [&] {
             bar->setZoomSliderVertical(true);
             bar->setRectified(true);
             edit->setWaveformDisplayScalar(2);
         }},
        {QStringLiteral("mode-shift"),
         [&] {
             // Puts the vertical slider, rectifying and scale back before the cursor modes are
             // shown.
             bar->setZoomSliderVertical(false);
             bar->setRectified(false);
             edit->setWaveformDisplayScalar(1);
             bar->setCursorMode(QStringLiteral("shift"));
         }},
        {QStringLiteral("mode-magnify-hover-zoom-band"),
         [&] {
             bar->setCursorMode(QStringLiteral("magnify"));
             auto* title = bar->title();
             MouseEvent over;
             over.type = MouseEvent::Type::MouseMoved;
             over.point = QPointF(300, 10);
             title->dispatchMouseEvent(over);
             // A zoom-range drag held half way.
             DestinationWaveformView* view = bar->waveformView();
             MouseEvent press;
             press.type = MouseEvent::Type::LeftMouseDown;
             press.point = QPointF(200, 150);
             press.modifiers = Qt::ControlModifier;
             press.buttons = Qt::LeftButton;
             press.clickCount = 1;
             view->dispatchMouseEvent(press);
             // The copy keeps the Control key, the button and the click count of the press, and
             // deltaX is the way from 200 to 520. No release follows, so the band is still held
             // when the picture is taken.
             MouseEvent drag = press;
             drag.type = MouseEvent::Type::LeftMouseDragged;
             drag.point = QPointF(520, 150);
             drag.deltaX = 320;
             view->dispatchMouseEvent(drag);
         }},
        {QStringLiteral("popover-open"),
         [&] {
             // Ends the drag that the previous scene left held, before the cursor mode changes and
             // the title gets a click of its own.
             bar->waveformView()->cancelTracking();
             bar->setCursorMode(QStringLiteral("normal"));
             auto* title = bar->title();
             MouseEvent click;
             click.type = MouseEvent::Type::LeftMouseDown;
             click.point = title->settingsButton().frame().center();
             click.buttons = Qt::LeftButton;
             click.clickCount = 1;
             title->dispatchMouseEvent(click);
             click.type = MouseEvent::Type::LeftMouseUp;
             title->dispatchMouseEvent(click);
         }},
    };
    int index = 0;
    // Refers to itself by reference, so this variable must live until exec() returns. Each call
    // only sets a timer and returns, so the calls do not nest deeper with every scene.
    std::function<void()> next = [&] {
        if (index == scenes.size()) {
            app.quit();
            return;
        }
        scenes.at(index).set();
        QTimer::singleShot(300, [&] {
            window->grab().save(out.filePath(scenes.at(index).name + QStringLiteral(".png")));
            // Moves on only after saving, because the timer function reads the index to find the
            // name of the scene just drawn.
            ++index;
            next();
        });
    };
    // Gives the window half a second to settle. With 300 ms for each of the seven scenes, the run
    // takes at least 2.6 s.
    QTimer::singleShot(500, next);
    const int result = app.exec();
    document->close();
    return result;
}
