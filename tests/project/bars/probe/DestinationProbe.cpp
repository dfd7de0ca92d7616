// A destination bar in a window for the X server test: a square wave of
// 100 Hz (zero crossings every 5 ms) as the destination, the selection
// 0.5-1 s, snapping to zero crossings, the bar tall enough for the content
// area to scroll. Once shown it prints "ready <end head x> <end head y>
// <ruler right x> <waveform x> <waveform y>" in screen points, then "state
// <location> <length>" after each change of the view, "selection <location>
// <length>" after each change of the selection, "scroll <value>" after
// each move of the content area and "released" once a button's release has
// been handled and what it changed printed, until its standard input closes.

#include "platform/audiodevice/AudioHardware.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/bars/DestinationBar.h"
#include "project/bars/DestinationLayers.h"
#include "project/bars/DestinationRulers.h"
#include "project/bars/DestinationViews.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Two turns of the event loop: the first comes after the release has been
// handled, the second after the printing that the handling queued.
class ReleaseNote : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && watched->isWindowType())
            QTimer::singleShot(0, this, [this] {
                QTimer::singleShot(0, this, [] {
                    std::printf("released\n");
                    std::fflush(stdout);
                });
            });
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    ReleaseNote releaseNote;
    app.installEventFilter(&releaseNote);
    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->resize(1200, 800);
    window->move(0, 0);
    window->show();

    // Ten seconds of a square wave, 240 samples up, 240 down.
    constexpr int rate = 48000, seconds = 10;
    QByteArray data(int(sizeof(float)) * rate * seconds, 0);
    auto* samples = reinterpret_cast<float*>(data.data());
    for (int i = 0; i < rate * seconds; ++i)
        samples[i] = (i / 240) % 2 ? -0.3f : 0.3f;
    auto assets = std::make_shared<QBLAudioArrangementAssetController>();
    QString key;
    assets->addAssetData(data, rate, &key);
    auto layer = Layer::layer();
    layer->arrangement()->setAssetController(assets);
    auto channel = Channel::channel();
    auto edit = Edit::edit();
    edit->setLength(seconds);
    edit->setAssetKey(key);
    channel->insertEdits({edit}, IndexSet(0));
    layer->insertChannels({channel}, IndexSet(0));
    const auto ws = document->currentWorkspace();
    ws->insertLayers({layer}, IndexSet(0));
    ws->setCurrentLayer(layer);
    document->setDestinationLayer(layer);
    ws->setSelectionRange({0.5, 0.5});

    auto* bar = dynamic_cast<DestinationBar*>(window->contentArea()->barForClassName(QStringLiteral("DestinationBar")));
    bar->setSnap(QStringLiteral("soft"));
    bar->addSnapIdentifiersObject(QStringLiteral("zeroCross"));
    bar->setContentHeight(600);
    bar->setExpanded(true);
    window->contentArea()->updateLayoutWithAnimation(false);

    QTimer::singleShot(800, [&] {
        ws->setSuspendWaveformDisplayLocationQuantizing(true);
        ws->setWaveformDisplayLength(2);
        ws->setWaveformDisplayLocation(0);
        ws->setSuspendWaveformDisplayLocationQuantizing(false);
        DestinationWaveformView* view = bar->waveformView();
        view->commit();
        GraphicsLayer* head = bar->selectionEndBarLayer()->headLayer().get();
        const QPoint grip = view->mapToGlobal(view->widgetRectFromLayer(head->bounds(), head).center().toPoint());
        const QRectF ruler = view->widgetRectFromLayer(bar->horizontalRulerLayer()->frame());
        const QPoint right = view->mapToGlobal(QPoint(int(ruler.right()), 0));
        const QRectF area = view->widgetRectFromLayer(bar->foregroundRangesLayer()->frame());
        const QPoint middle = view->mapToGlobal(area.center().toPoint());
        std::printf("ready %d %d %d %d %d\n", grip.x(), grip.y(), right.x(), middle.x(), middle.y());
        const auto state = [&] {
            std::printf("state %.9f %.9f\n", ws->waveformDisplayLocation(), ws->waveformDisplayLength());
            std::fflush(stdout);
        };
        state();
        for (auto signal : {&Workspace::waveformDisplayLocationChanged, &Workspace::waveformDisplayLengthChanged})
            QObject::connect(ws.get(), signal, &app, [&, state] { QTimer::singleShot(0, &app, state); });
        QObject::connect(ws.get(), &Workspace::selectionRangeChanged, &app, [&] {
            QTimer::singleShot(0, &app, [&] {
                std::printf("selection %.9f %.9f\n", ws->selectionRange().location, ws->selectionRange().length);
                std::fflush(stdout);
            });
        });
        QScrollBar* scroller = window->contentArea()->scrollView()->verticalScrollBar();
        std::printf("scroll %d %d\n", scroller->value(), scroller->maximum());
        std::fflush(stdout);
        QObject::connect(scroller, &QScrollBar::valueChanged, &app, [scroller](int value) {
            std::printf("scroll %d %d\n", value, scroller->maximum());
            std::fflush(stdout);
        });
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    const int result = app.exec();
    document->close();
    return result;
}
