// A waveform bar in a window for the wheel test: it prints "ready <x> <y>"
// with the screen point over the middle of its waveform area once shown,
// then "state <location> <length> <scalar> <offset>" after each change of
// the workspace's view, until its standard input closes.

#include "platform/audiodevice/AudioHardware.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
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
        const QRectF area = view->widgetRectFromLayer(bar->foregroundRangesLayer()->frame());
        const QPoint global = view->mapToGlobal(area.center().toPoint());
        std::printf("ready %d %d %.3f\n", global.x(), global.y(), bar->timeRuler()->bounds().width());
        print();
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
