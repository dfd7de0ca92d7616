// A waveform bar with one stereo layer of two edits per channel, and beside
// it a drop target of the same process, for the edit drag test. It prints
// "ready <title x> <title y> <target x> <target y>" (screen points over the
// first edit's bottom title bar and over the target) once shown, "dragging
// <0|1>" when a drag of edits out of the bar begins and ends, and "dropped
// <channels> <edits per channel...> <first location>" when the target takes an
// arrangement, until its standard input closes.

#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/ui/DragBridge.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformEditLayers.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

// Builds a document in memory, shows it in a real window and then hands control to the Qt event
// loop, where the rest happens in callbacks. A one-shot timer scales the display and reports
// screen points, a polling timer watches the bar's dragged edits, the drop target reads
// arrangements from the drag pasteboard, and a notifier on standard input ends the loop. The
// callbacks capture main's locals by reference, which holds because they run inside exec, before
// main returns.
int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->resize(1000, 700);
    window->move(0, 0);
    window->show();

    auto layer = Layer::layer();
    QList<std::shared_ptr<Edit>> firsts;
    // Both channels get the same edits, one spanning 1 to 4 and one 5 to 7, so there is a gap of 1
    // between them and both fit in the display range of 0 to 10 set later.
    for (int c = 0; c < 2; ++c) {
        auto channel = Channel::channel();
        auto a = Edit::edit();
        a->setLocation(1);
        a->setLength(3);
        auto b = Edit::edit();
        b->setLocation(5);
        b->setLength(2);
        channel->insertEdits({a, b}, IndexSet(IndexSet::Range{0, 2}));
        layer->insertChannels({channel}, IndexSet(c));
        firsts.append(a);
    }
    const auto ws = document->currentWorkspace();
    ws->insertLayers({layer}, IndexSet(0));
    ws->setCurrentLayer(layer);
    auto* bar = dynamic_cast<WaveformBar*>(window->contentArea()->barForClassName(QStringLiteral("WaveformBar")));

    QWidget target;
    target.setWindowTitle(QStringLiteral("target"));
    target.resize(300, 200);
    // The main window is 700 high from y 0, so starting at 760 puts the target below it, with 60
    // pixels to spare for window frames.
    target.move(0, 760);
    target.show();
    // Only the drag pasteboard is accepted; a drop with any other pasteboard is answered with
    // None.
    new DragBridge::DropTarget(
        &target, [](DropInfo& info) { return info.pasteboard == Pasteboard::drag() ? DragOperation::Generic : DragOperation::None; },
        [](DropInfo& info) {
            const auto arrangements = info.pasteboard->readObjects<Arrangement>();
            if (arrangements.empty())
                return false;
            const auto& a = arrangements.front();
            std::printf("dropped %lld", static_cast<long long>(a->countOfChannels()));
            // Stays -1 until a channel with edits is found, so an arrangement without edits prints
            // -1.000. Two channels of two edits each, the first at 1, print "dropped 2 2 2 1.000".
            double first = -1;
            for (qsizetype c = 0; c < a->countOfChannels(); ++c) {
                std::printf(" %lld", static_cast<long long>(a->channelAt(c)->countOfEdits()));
                if (first < 0 && a->channelAt(c)->countOfEdits() > 0)
                    first = a->channelAt(c)->editAt(0)->location();
            }
            std::printf(" %.3f\n", first);
            // Output to a pipe is block buffered, so without the flush a waiting reader would not
            // see the line yet.
            std::fflush(stdout);
            return true;
        });

    bool dragging = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        // True only when the bar's state differs from the last one printed, so each change gives
        // one line rather than one per poll.
        if (dragging != !bar->draggedEdits().isEmpty()) {
            dragging = !dragging;
            std::printf("dragging %d\n", int(dragging));
            std::fflush(stdout);
        }
    });
    poll.start(20);

    QTimer::singleShot(700, [&] {
        // Quantizing is suspended while length and location are set, then switched back on.
        ws->setSuspendWaveformDisplayLocationQuantizing(true);
        ws->setWaveformDisplayLength(10);
        ws->setWaveformDisplayLocation(0);
        ws->setSuspendWaveformDisplayLocationQuantizing(false);
        WaveformWaveformView* view = bar->waveformView();
        // Committed before the edit's layer is looked up and its position is turned into screen
        // points.
        view->commit();
        const auto box = bar->waveformEditForEdit(firsts.first().get());
        const GraphicsLayer& title = *box->bottomBar();
        // The point is given in the title bar layer's own coordinates, then mapped to the view and
        // on to the screen.
        const QPoint point = view->mapToGlobal(view->widgetPointFromLayer(QPointF(60, 11), &title).toPoint());
        const QPoint drop = target.mapToGlobal(target.rect().center());
        std::printf("ready %d %d %d %d\n", point.x(), point.y(), drop.x(), drop.y());
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        // Zero means end of input and a negative value an error; both quit, while any bytes
        // received are discarded.
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    const int result = app.exec();
    document->close();
    return result;
}
