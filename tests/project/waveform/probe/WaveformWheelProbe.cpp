// A waveform bar in a window for the wheel and drag tests: it prints
// "ready <x> <y> <ruler width>" with the screen point over the middle of its
// waveform area once shown and "points <ruler left x> <head x> <head y>" (the
// playhead's grip), then "state <location> <length> <scalar> <offset>" after
// each change of the workspace's view, "selection <location> <length>" after
// each change of the selection and "scrub <on> <rate>" after each change of
// the stream's scrubbing, until its standard input closes. With "--playhead"
// the playhead stands at 5 s, in view.

#include "platform/audiodevice/AudioHardware.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformPlaybackBar.h"
#include "project/waveform/WaveformRulers.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->resize(1200, 800);
    window->move(0, 0);
    window->show();

    auto assets = std::make_shared<QBLAudioArrangementAssetController>();
    QString key;
    assets->addAssetData(QByteArray(int(sizeof(float)) * 48000 * 20, 0), 48000, &key);
    auto layer = Layer::layer();
    layer->arrangement()->setAssetController(assets);
    auto channel = Channel::channel();
    auto edit = Edit::edit();
    edit->setLength(20);
    edit->setAssetKey(key);
    channel->insertEdits({edit}, IndexSet(0));
    layer->insertChannels({channel}, IndexSet(0));
    const auto ws = document->currentWorkspace();
    ws->insertLayers({layer}, IndexSet(0));
    ws->setCurrentLayer(layer);
    ws->setSelectionRange({15, 0});
    auto* bar = dynamic_cast<WaveformBar*>(window->contentArea()->barForClassName(QStringLiteral("WaveformBar")));
    bar->setShowEdits(false);

    const auto print = [&] {
        std::printf("state %.9f %.9f %.9f %.9f\n", ws->waveformDisplayLocation(), ws->waveformDisplayLength(),
                    double(ws->waveformDisplayScalar()), double(ws->waveformDisplayZeroOffset()));
        std::fflush(stdout);
    };
    QTimer::singleShot(500, [&] {
        ws->setSuspendWaveformDisplayLocationQuantizing(true);
        ws->setWaveformDisplayLength(10);
        ws->setWaveformDisplayLocation(2);
        ws->setSuspendWaveformDisplayLocationQuantizing(false);
        ws->setWaveformDisplayScalar(4);
        ws->setWaveformDisplayZeroOffset(0.2f);
        WaveformWaveformView* view = bar->waveformView();
        const QRectF area = bar->foregroundRangesLayer()->frame();
        const QPoint global = view->mapToGlobal(view->widgetRectFromLayer(area).center().toPoint());
        std::printf("ready %d %d %.3f\n", global.x(), global.y(), bar->timeRuler()->bounds().width());
        // The playhead in view only for the drag test: it would be the focus
        // of the wheel's zoom.
        const auto stream = std::dynamic_pointer_cast<Stream>(document->stream());
        if (app.arguments().contains(QStringLiteral("--playhead")))
            stream->setLocation(5);
        view->commit();
        GraphicsLayer* head = nullptr;
        for (const auto& l : view->rootLayer()->sublayers())
            if (auto* playhead = dynamic_cast<WaveformPlaybackBar*>(l.get()))
                head = playhead->headLayer().get();
        const QPoint left = view->mapToGlobal(view->widgetRectFromLayer(area).topLeft().toPoint());
        const QPoint grip = view->mapToGlobal(view->widgetRectFromLayer(head->bounds(), head).center().toPoint());
        std::printf("points %d %d %d\n", left.x(), grip.x(), grip.y());
        print();
        QObject::connect(ws.get(), &Workspace::selectionRangeChanged, &app, [&] {
            QTimer::singleShot(0, &app, [&] {
                std::printf("selection %.9f %.9f\n", ws->selectionRange().location, ws->selectionRange().length);
                std::fflush(stdout);
            });
        });
        // Once the stream has finished the change.
        const auto scrub = [&, stream] {
            QTimer::singleShot(0, &app, [stream] {
                std::printf("scrub %d %.6f\n", int(stream->scrubEnabled()), stream->scrubRate());
                std::fflush(stdout);
            });
        };
        QObject::connect(stream.get(), &Stream::scrubRateChanged, &app, scrub);
        QObject::connect(stream.get(), &Stream::playingChanged, &app, scrub);
        for (auto signal : {&Workspace::waveformDisplayLocationChanged, &Workspace::waveformDisplayLengthChanged,
                            &Workspace::waveformDisplayScalarChanged, &Workspace::waveformDisplayZeroOffsetChanged})
            QObject::connect(ws.get(), signal, &app, [&] { QTimer::singleShot(0, &app, print); });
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
