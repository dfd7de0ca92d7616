// A window over eight layers, the current one of six channels: the layers
// bar overflows into its menu and the channels bar lists the channels.
// bars_demo [--dark] [--shots <folder>] saves the screen, then with the
// first row's output menu open, then with the overflow menu open, and quits.

#include "bench/support/DemoPalette.h"
#include "platform/audiodevice/AudioHardware.h"
#include "project/bars/ChannelsBar.h"
#include "project/bars/ChannelsBarCells.h"
#include "project/bars/LayersBar.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"
#include "project/window/WorkspacesArea.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QScreen>
#include <QTimer>

#include <cstdio>

// Fills a document with layers and channels, shows it in a window, then lets a row of single-shot
// timers play the part of the user. All timers are set before the event loop starts and count from
// nearly the same moment, so their delays alone decide the order: change something, wait for it to
// be drawn, take the picture. The timer functions hold references to locals of main, which stay
// alive because exec() does not return until the last timer quits the application.
int main(int argc, char** argv)
{
    // Comes before the application and the document exist, so PortAudio is already off when they
    // are set up.
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const bool dark = args.contains(QStringLiteral("--dark"));
    const qsizetype shotsAt = args.indexOf(QStringLiteral("--shots"));
    // If --shots is the last argument there is no folder to read, and shots stays empty just as
    // without the option. The timers still run and the program still quits, but shoot() saves
    // nothing.
    const QString shots = shotsAt >= 0 && shotsAt + 1 < args.size() ? args[shotsAt + 1] : QString();
    if (dark)
        QApplication::setPalette(demoDarkPalette());

    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto workspace = document->currentWorkspace();
    const QStringList names{"Drums", "Bass", "Surround Ambience Recording", "Lead Vocal", "Backing Vocals",
                            "Strings \u00e9\u0301", "Piano", "Room"};
    QList<LayerPtr> layers;
    for (const QString& name : names) {
        auto layer = Layer::layer();
        layer->setName(name);
        // Only the third name begins with "Surround", so one layer gets six channels and the other
        // seven get the first two titles, Left and Right.
        const int count = name.startsWith(QLatin1String("Surround")) ? 6 : 2;
        QList<ChannelPtr> channels;
        const QStringList abbreviations{"L", "R", "C", "LFE", "Ls", "Rs"};
        const QStringList titles{"Left", "Right", "Centre", "Low Frequency", "Left Surround", "Right Surround"};
        for (int c = 0; c < count; ++c) {
            auto channel = Channel::channel();
            channel->setName(titles[c]);
            channel->setAbbreviation(abbreviations[c]);
            channel->setOutputChannelIndexes({c});
            // Index 3 is the LFE channel, so the six-channel layer shows one disabled row among
            // enabled ones; stereo layers never reach it.
            channel->setEnabled(c != 3);
            channels.append(channel);
        }
        layer->insertChannels(channels, IndexSet(IndexSet::Range{0, IndexSet::Index(count)}));
        layers.append(layer);
    }
    workspace->insertLayers(layers, IndexSet(IndexSet::Range{0, IndexSet::Index(layers.size())}));
    // Index 2 has to stay in step with the place of the surround name in the list above, or the
    // channels bar would list two rows instead of six.
    workspace->setCurrentLayer(layers[2]);

    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->resize(1100, 720);
    window->show();
    ContentArea* area = window->contentArea();
    // A bar of another class, or none, turns into a null pointer here, and the check below ends
    // the program with status 1 before any timer can use it.
    auto* bar = dynamic_cast<ChannelsBar*>(area->barForClassName(QStringLiteral("ChannelsBar")));
    auto* layersBar = dynamic_cast<LayersBar*>(area->layersBar().get());
    if (!bar || !layersBar) {
        std::printf("no bars\n");
        return 1;
    }
    bar->setExpanded(true);

    const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
    auto shoot = [&](const char* name) {
        if (shots.isEmpty())
            return;
        QDir().mkpath(shots);
        // Window 0 stands for the whole screen. Menus open as windows of their own, so a grab of
        // the document window alone would miss them.
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        shot.save(QDir(shots).filePath(QString::fromLatin1(name) + suffix));
        std::printf("saved %s%s\n", name, qPrintable(suffix));
    };
    QTimer::singleShot(800, [&] {
        bar->table()->selectRowIndexes(IndexSet{1}, false);
        // Hands the bar a pointer position directly, in the middle of the second button, so the
        // real mouse need not move.
        layersBar->mouseMoved(layersBar->buttons()[1]->frame().center());
        std::printf("%d of %d layer buttons hidden\n",
                    int(std::count_if(layersBar->buttons().begin(), layersBar->buttons().end(),
                                      [](const auto& b) { return b->isHidden(); })),
                    int(layersBar->buttons().size()));
    });
    QTimer::singleShot(1400, [&] { shoot("bars"); });
    QTimer::singleShot(1600, [&] {
        if (auto* row = bar->rowView(0))
            row->outputCell()->outputPopup()->showPopup();
    });
    QTimer::singleShot(2400, [&] { shoot("bars-output-menu"); });
    QTimer::singleShot(2600, [&] {
        // The output menu is closed before the overflow menu opens, so that the last picture shows
        // one menu. Like the opening step, this is skipped if the first row has no view.
        if (auto* row = bar->rowView(0))
            row->outputCell()->outputPopup()->hidePopup();
        layersBar->moreButton()->mouseDown(*layersBar->moreButtonView());
    });
    QTimer::singleShot(3400, [&] { shoot("bars-more-menu"); });
    QTimer::singleShot(3600, [&] {
        // The menu goes first, then the document, and only then the event loop, so nothing is left
        // open over a closed document.
        layersBar->moreMenu()->hide();
        document->close();
        QApplication::quit();
    });
    return app.exec();
}
