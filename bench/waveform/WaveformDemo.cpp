// The waveform bar over three sox-made layers in a document window:
// waveform_demo <folder> [--dark] writes <folder>/<scene>.png for each
// scene and quits. Run it under Xvfb (xvfb-run -a) with QT_SCALE_FACTOR=1
// or 2 to look at both densities.
#include "bench/support/DemoPalette.h"
#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/ui/DragBridge.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Arrangement.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Shape.h"
#include "project/document/Stream.h"
#include "project/document/ValueMap.h"
#include "project/document/Workspace.h"
#include "project/jobs/ImportOperation.h"
#include "platform/ui/MouseEvent.h"
#include "project/waveform/WaveformAutomationLayers.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformEditLayers.h"
#include "project/waveform/WaveformBarLayers.h"
#include "project/waveform/WaveformViews.h"
#include "project/arrangement/QBLAudioArrangementFadeTables.h"
#include "project/window/BarTitle.h"
#include "project/window/ColorTable.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QProcess>
#include <QScreen>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <functional>

namespace {

// Builds a document window from generated tones and photographs it in a series of states. The
// tones go through real import jobs, whose arrangements become three layers; a list of scenes then
// changes the bar, the workspace or the document step by step. next applies a scene, returns to
// the event loop so it can be laid out and painted, saves a picture and calls itself for the
// following one. Scenes build on each other, so each relies on what the earlier ones left and puts
// back what it does not want.
bool makeTone(const QString& file, const QStringList& synth)
{
    // Four seconds of 48 kHz stereo at 24 bits from sox's null input. The caller's words follow
    // the length, so they start with a wave type and may go on with further effects.
    QStringList arguments{QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                          QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("24"), file, QStringLiteral("synth"),
                          QStringLiteral("4")};
    arguments += synth;
    // execute gives the exit code, or a negative number when sox cannot start or crashes, so only
    // 0 counts as success.
    return QProcess::execute(QStringLiteral("sox"), arguments) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        qCritical("usage: waveform_demo <folder> [--dark]");
        return 2;
    }
    const QDir out(args.at(1));
    QDir().mkpath(out.path());
    if (args.contains(QStringLiteral("--dark"))) {
        // Fusion draws from the palette, which a native style may not do; both are set before the
        // window is made.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(demoDarkPalette());
    }
    const QList<QColor> colors{QColor(40, 40, 120), QColor(200, 40, 40), QColor(230, 130, 20), QColor(40, 150, 60)};
    // Index 0 to 3 picks a colour and anything else an invalid QColor. The lambda refers to the
    // local list, so the hook is taken out again before main returns.
    ColorTable::setHook([&](qsizetype i) { return i >= 0 && i < colors.size() ? colors.at(i) : QColor(); });

    QTemporaryDir dir;
    const QString files[] = {dir.filePath("sine.wav"), dir.filePath("square.wav"), dir.filePath("sweep.wav")};
    // The first tone is silent on the right, as remix 1 0 leaves that channel empty. The second is
    // a square wave on both channels, and the third sweeps from 1 to 40 Hz with a second of fade
    // at each end.
    if (!makeTone(files[0], {"sine", "220", "vol", "0.5", "remix", "1", "0"})
        || !makeTone(files[1], {"square", "3", "vol", "0.3"})
        || !makeTone(files[2], {"sine", "1-40", "fade", "q", "1", "4", "1"})) {
        qCritical("sox could not make the tones");
        return 1;
    }

    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->resize(1200, 800);
    window->show();

    // Imported as the program imports, so that the assets have their
    // summaries: a zoomed-out view reads those, never the samples.
    QTemporaryDir folder;
    auto assets = std::make_shared<QBLAudioArrangementAssetController>();
    // An empty index has to be in the folder before the controller is pointed at it.
    KeyedArchive::archiveFile(QVariantList{}, folder.filePath(QStringLiteral("assets.plist")));
    assets->setAssetDirectory(QUrl::fromLocalFile(folder.path()));
    OperationQueue queue;
    QList<std::shared_ptr<ImportOperation>> jobs;
    for (const QString& file : files) {
        auto job = std::make_shared<ImportOperation>();
        job->setAssetController(assets);
        job->setSource(QUrl::fromLocalFile(file));
        queue.addOperation(job);
        // The list keeps the jobs alive after the queue is done with them, and in the order of the
        // files. Layers therefore come out as sine, square, sweep whichever import ends first.
        jobs.append(job);
    }
    // Blocks until the imports end; only then may error() and arrangement() be read.
    queue.waitUntilAllOperationsAreFinished();
    const auto workspace = document->currentWorkspace();
    for (qsizetype n = 0; n < jobs.size(); ++n) {
        if (jobs[n]->error()) {
            qCritical("%s", qPrintable(jobs[n]->error()->localizedDescription()));
            return 1;
        }
        auto imported = Arrangement::arrangement();
        imported->setProperties(jobs[n]->arrangement());
        const auto channels = imported->documentChannels();
        // The channels are taken out of the imported arrangement before they go into the layer, so
        // that they never belong to two arrangements at once. The list was fetched above, while
        // they were still there.
        imported->removeChannelsAtIndexes(IndexSet(IndexSet::Range{0, channels.size()}));
        auto layer = Layer::layer();
        layer->arrangement()->setAssetController(assets);
        layer->insertChannels(channels, IndexSet(IndexSet::Range{0, channels.size()}));
        // Counts from 1, so the three layers get the second to fourth colours of the hook.
        layer->setColorIndex(quint64(n + 1));
        workspace->insertLayers({layer}, IndexSet(n));
    }
    workspace->setCurrentLayer(workspace->layers().at(0));
    // The full four seconds of each tone.
    workspace->setWaveformDisplayLength(4);
    workspace->setWaveformDisplayLocation(0);
    auto* bar = dynamic_cast<WaveformBar*>(window->contentArea()->barForClassName(QStringLiteral("WaveformBar")));

    // A step of the show: the name becomes the file name of the picture, and an ending of -menu
    // has the whole screen taken instead of the window.
    struct Scene {
        QString name;
        std::function<void()> set;
    };
    const QList<Scene> scenes{
        {QStringLiteral("three-layers"), [] {}},
        {QStringLiteral("background-off"), [&] { bar->setShowBackgroundLayers(false); }},
        {QStringLiteral("filled-rectified"),
         [&] {
             // Undoes the scene before, which had hidden the other layers.
             bar->setShowBackgroundLayers(true);
             bar->setWaveformStyle(QStringLiteral("filled"));
             bar->setRectified(true);
         }},
        {QStringLiteral("outline-zoomed"),
         [&] {
             bar->setRectified(false);
             bar->setWaveformStyle(QStringLiteral("outline"));
             // The sweep, now showing only its first half second, because the display still starts
             // at 0. That is inside its fade-in.
             workspace->setCurrentLayer(workspace->layers().at(2));
             workspace->setWaveformDisplayLength(0.5);
         }},
        // A tall bar shows the level labels; the pointer over the upper lane
        // fills the read-outs and draws the crosshairs; the smart lock shows
        // both padlocks.
        {QStringLiteral("rulers-readouts"),
         [&] {
             bar->setWaveformStyle(QStringLiteral("solid"));
             workspace->setCurrentLayer(workspace->layers().at(0));
             workspace->setWaveformDisplayLength(4);
             workspace->setWaveformDisplayLocation(0);
             // Start and length, so the selection ends at 2.25 s.
             workspace->setSelectionRange({1, 1.25});
             workspace->setSelectionRangeSmartLockEnabled(true);
             bar->setShowCrosshairs(true);
             bar->setContentHeight(520);
             // Without animation the bar has its new height at once, and the picture does not
             // catch it halfway.
             window->contentArea()->updateLayoutWithAnimation(false);
             // Gives the new layout time to settle before the pointer is placed, yet fires well
             // ahead of the picture at 300 ms.
             QTimer::singleShot(100, [&] {
                 WaveformWaveformView* view = bar->waveformView();
                 view->commit();
                 MouseEvent move;
                 move.type = MouseEvent::Type::MouseMoved;
                 // Layer points count upwards, so 0.7 of the height falls in the upper lane.
                 move.point = QPointF(300, view->height() * 0.7);
                 view->dispatchMouseEvent(move);
             });
         }},
        {QStringLiteral("time-in-samples-level-percent"),
         [&] {
             document->setTimeFormat(0);
             // No later scene changes the depth format, so it holds to the end; the time format is
             // set once more in the labels scene.
             document->setDepthFormat(11);
         }},
        // A selection on the lower lane with its start locked, and the
        // playhead inside it.
        {QStringLiteral("selection-playhead"),
         [&] {
             bar->setShowCrosshairs(false);
             workspace->setSelectionRangeSmartLockEnabled(false);
             workspace->setSelectionRange({0.5, 1.5});
             // Locked only once the range is in place. The scenes that follow take the lock off
             // before they set another range.
             workspace->setSelectionRangeStartLocked(true);
             workspace->currentLayer()->setSelectionRangeChannelIndexes(IndexSet(1));
             // The selection runs from 0.5 to 2 s, which puts 1.25 s in its middle.
             std::dynamic_pointer_cast<Stream>(document->stream())->setLocation(1.25);
         }},
        // The selection's menu, opened with the right button inside it: paste
        // disabled (nothing copied yet), the rest enabled. A pop-up is a
        // window of its own, so this scene is taken from the screen.
        {QStringLiteral("selection-menu"),
         [&] {
             workspace->setSelectionRangeStartLocked(false);
             // An empty set lifts the limit to the second channel that the last scene set.
             workspace->currentLayer()->setSelectionRangeChannelIndexes(IndexSet());
             workspace->setSelectionRange({1, 1.25});
             WaveformWaveformView* view = bar->waveformView();
             // Brings the layers up to date before their frame is used to work out where to click.
             view->commit();
             const QRectF lanes = bar->foregroundRangesLayer()->frame();
             MouseEvent click;
             click.type = MouseEvent::Type::RightMouseDown;
             click.buttons = Qt::RightButton;
             click.clickCount = 1;
             // 1.5 s lies within the selection of 1 to 2.25 s, so the click lands inside it.
             // positionForLocation turns the time into a distance from the left edge of the lanes.
             click.point = QPointF(lanes.x() + bar->positionForLocation(1.5), lanes.y() + lanes.height() * 0.3);
             view->dispatchMouseEvent(click);
         }},
        // The first layer cut into four edits per channel, each with its own
        // fade types, colour and name; the second selected, the third locked,
        // the pointer over the first (its popover button shows).
        {QStringLiteral("edit-boxes"),
         [&] {
             // The menu of the last scene is still open and would cover this one. There may be
             // none, hence the test.
             if (QWidget* popup = QApplication::activePopupWidget())
                 popup->close();
             workspace->setSelectionRangeStartLocked(false);
             workspace->setSelectionRange({0, 0});
             workspace->setCurrentLayer(workspace->layers().at(0));
             const QStringList types = QBLAudioArrangementFadeTables::names();
             std::shared_ptr<Edit> first;
             for (const auto& channel : workspace->layers().at(0)->arrangement()->documentChannels()) {
                 // Three cuts in four seconds give edits of 1, 1.2, 0.8 and 1 s. The fades set
                 // below take 0.55 s together and so fit even the shortest.
                 for (const double t : {1.0, 2.2, 3.0})
                     channel->spliceAtLocation(t);
                 int j = 0;
                 for (const auto& edit : channel->documentEdits()) {
                     edit->setStartFadeLength(0.3);
                     edit->setEndFadeLength(0.25);
                     // Each edit takes the next two types, 0 and 1 for the first, 2 and 3 for the
                     // second; the remainder wraps round should the table run out.
                     edit->setStartFadeType(types.at((j * 2) % types.size()));
                     edit->setEndFadeType(types.at((j * 2 + 1) % types.size()));
                     edit->setName(QStringLiteral("Take %1").arg(j + 1));
                     edit->setColorIndex(j);
                     edit->setSelected(j == 1);
                     edit->setLocked(j == 2);
                     // Remembers only the first edit of the first channel, the one whose box gets
                     // the pointer below.
                     if (!first)
                         first = edit;
                     ++j;
                 }
             }
             // An edit may have no box in the bar, so the result is tested. The hover state is set
             // directly, as no real pointer is there.
             if (const auto box = bar->waveformEditForEdit(first.get()))
                 box->bottomBar()->setMouseOver(true);
         }},
        // Labels of every type on two layers, a fade and an automation on
        // the current layer with its handles grown, and a label being dragged.
        {QStringLiteral("labels-automation"),
         [&] {
             document->setTimeFormat(1);
             workspace->setSelectionRangeStartLocked(false);
             workspace->setSelectionRange({0, 0});
             workspace->currentLayer()->setSelectionRangeChannelIndexes(IndexSet());
             const QStringList types = WaveformBar::allLabelTypes();
             for (int i = 0; i < types.size(); ++i) {
                 // Types alternate between the first two layers. They start 0.3 s apart and ranges
                 // last 0.2 s, so neighbours never overlap.
                 const auto layer = workspace->layers().at(i % 2);
                 const bool range = Label::isRangeLabelForType(types[i]);
                 auto label = Label::labelWithProperties(
                     {{"type", types[i]}, {"location", 0.15 + i * 0.3}, {"length", range ? 0.2 : 0.0}});
                 // The value comes first and the key second. Each label is named after its own
                 // type, so the picture tells them apart.
                 label->setValueForUndefinedKey(types[i], QStringLiteral("name"));
                 if (i == 2)
                     label->setValueForUndefinedKey(true, QStringLiteral("locked"));
                 // The current number of labels as the index puts each one at the end.
                 layer->insertLabels({label}, IndexSet(IndexSet::Index(layer->labels().size())));
             }
             const auto layer = workspace->layers().at(0);
             layer->insertEffects({Shape::shape()->fadeEffect(0.2, 1)}, IndexSet(0));
             auto effect = Effect::effect();
             effect->setSettings({{"class", "InvertPhaseAudioProcessor"}});
             auto automation = Automation::automation();
             automation->setLocation(2);
             automation->setLength(1.5);
             const auto map = automation->documentValueMap();
             map->setType(QStringLiteral("segmented"));
             const QPointF points[] = {{0, 0.2}, {0.3, 0.9}, {0.6, 0.4}, {1, 0.7}};
             for (const QPointF& p : points) {
                 auto point = std::make_shared<ControlPoint>();
                 point->setPoint(p);
                 // Inserting at the current count appends, which keeps the points in the rising
                 // order of x in which they are listed.
                 map->insertObjectInControlPointsAtIndex(point, map->countOfControlPoints());
             }
             effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
             layer->insertEffects({effect}, IndexSet(1));
             // Searched only after the effect is in the layer, since the bar has nothing to show
             // for the automation before. Matching on the automation makes sure that its own range
             // grows and no other.
             for (const auto& l : bar->automationLayers())
                 if (auto range = std::dynamic_pointer_cast<WaveformAutomationRange>(l);
                     range && range->automation() == automation)
                     range->setMouseOver(true);
         }},
        // The tools: the zoom tool chosen in the title strip; a staircase
        // drawn with the pencil one sample a point; an edit dragged over the
        // lower lane with the drop indicator on that lane only.
        {QStringLiteral("tools-magnify"),
         [&] {
             // Takes back the hover state that the last scene gave to a range.
             for (const auto& l : bar->automationLayers())
                 if (auto range = std::dynamic_pointer_cast<WaveformAutomationRange>(l))
                     range->setMouseOver(false);
             bar->setCursorMode(QStringLiteral("magnify"));
         }},
        {QStringLiteral("tools-pencil-staircase"),
         [&] {
             // Puts down the zoom tool before the view is rescaled for the pencil.
             bar->setCursorMode(QStringLiteral("normal"));
             WaveformWaveformView* view = bar->waveformView();
             // One sample for each whole point: lanes 1100.5 points wide would show 1100 / 48000
             // s, about 23 ms.
             workspace->setWaveformDisplayLength(std::floor(bar->foregroundRangesLayer()->bounds().width()) / 48000);
             workspace->setWaveformDisplayLocation(1);
             // The new scale is applied before the pencil is taken up, so that mode starts with
             // one sample a point already in force.
             view->commit();
             bar->setCursorMode(QStringLiteral("pencil"));
             const QRectF lanes = bar->foregroundRangesLayer()->frame();
             // x counts points from the left of the lanes, f is a fraction of their joint height.
             // Drags carry no click count and a release no pressed button.
             const auto event = [&](MouseEvent::Type type, double x, double f) {
                 MouseEvent e;
                 e.type = type;
                 e.point = QPointF(lanes.x() + x, lanes.y() + f * lanes.height());
                 e.buttons = type == MouseEvent::Type::LeftMouseUp ? Qt::NoButton : Qt::LeftButton;
                 e.clickCount = type == MouseEvent::Type::LeftMouseDragged ? 0 : 1;
                 view->dispatchMouseEvent(e);
             };
             // Heights inside what the lane shows at its vertical scale.
             event(MouseEvent::Type::LeftMouseDown, 200, 0.75);
             event(MouseEvent::Type::LeftMouseDragged, 300, 0.85);
             event(MouseEvent::Type::LeftMouseDragged, 420, 0.64);
             event(MouseEvent::Type::LeftMouseDragged, 520, 0.8);
             event(MouseEvent::Type::LeftMouseDragged, 600, 0.75);
             // Released where the last drag ended, so the release adds no further step. The pencil
             // stays in use until the next scene sets the normal cursor.
             event(MouseEvent::Type::LeftMouseUp, 600, 0.75);
         }},
        {QStringLiteral("tools-drop-bar"),
         [&] {
             bar->setCursorMode(QStringLiteral("normal"));
             workspace->setWaveformDisplayLength(4);
             workspace->setWaveformDisplayLocation(0);
             auto dragged = Arrangement::arrangement();
             auto channel = Channel::channel();
             auto edit = Edit::edit();
             // Borrows the asset of an edit already in the layer, so the dragged material refers
             // to samples the controller holds.
             edit->setAssetKey(workspace->currentLayer()->objectInChannelsAtIndex(0)->editAt(0)->assetKey());
             edit->setLength(0.5);
             channel->insertEdits({edit}, IndexSet(0));
             dragged->insertChannels({channel}, IndexSet(0));
             const QString type = QString::fromLatin1(Arrangement::pasteboardType);
             // A pasteboard with its own name, which leaves the general one alone. It carries the
             // arrangement in the same form as a real drag.
             auto board = std::make_shared<Pasteboard>(QStringLiteral("demo.drop"));
             board->addItem({{type, dragged->pasteboardPropertyListForType(type)}});
             WaveformWaveformView* view = bar->waveformView();
             view->commit();
             const QRectF lanes = bar->foregroundRangesLayer()->frame();
             DropInfo info;
             info.pasteboard = board;
             // The drop point is given in widget points, so the place worked out from the lanes
             // has to be converted first.
             info.point = view->widgetPointFromLayer(
                 QPointF(15 + bar->positionForLocation(2.5), lanes.y() + lanes.height() * 0.25));
             // Enter, then update, as a real drag would call them. Nothing is dropped, so the
             // indicator stays for the picture until the next scene ends the drag.
             bar->draggingEntered(info);
             bar->draggingUpdated(info);
         }},
        {QStringLiteral("settings-popover"),
         [&] {
             bar->draggingEnded();
             MouseEvent click;
             click.type = MouseEvent::Type::LeftMouseDown;
             click.clickCount = 1;
             // Near the right end of the title strip, counted from its width so that it holds for
             // any window size.
             click.point = QPointF(bar->title()->width() - 15, 11);
             bar->title()->dispatchMouseEvent(click);
         }},
    };
    int index = 0;
    // Held in a variable so that it can call itself by reference. The timers refer to it and to
    // index as well, and both live until the event loop has ended.
    std::function<void()> next = [&] {
        // After the last picture there is no scene left to index, so the loop is told to end.
        if (index == scenes.size()) {
            app.quit();
            return;
        }
        scenes.at(index).set();
        // Waits in the event loop, not in a sleep, so that layout, painting and the scene's own
        // timers can run before the picture is taken.
        QTimer::singleShot(300, [&] {
            const QString name = scenes.at(index).name;
            const QPixmap shot = name.endsWith(QStringLiteral("-menu"))
                                     ? window->screen()->grabWindow(0)
                                     : window->grab();
            shot.save(out.filePath(name + QStringLiteral(".png")));
            // Moved on only after the picture, because the name above is looked up with the same
            // index.
            ++index;
            next();
        });
    };
    // A little longer before the first scene, for the window to appear and be laid out.
    QTimer::singleShot(500, next);
    const int result = app.exec();
    document->close();
    // The hook refers to the local colour list, so it must go before that list does.
    ColorTable::setHook({});
    return result;
}
