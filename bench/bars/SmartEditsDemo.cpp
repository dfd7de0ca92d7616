// A window over a stereo layer of named edits, two of them crossfading: the
// smart-edits bar with every column shown, a crossfade row and rows
// selected. smart_edits_demo [--dark] [--shots <folder>] saves the screen,
// then with a fade-type pop-up open, then mid-drag of the first row with the
// drop line between the fourth and fifth rows, and quits.

#include "bench/support/DemoPalette.h"
#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/Pasteboard.h"
#include "project/bars/SmartEditsBar.h"
#include "project/bars/SmartEditsBarCells.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QScreen>
#include <QTimer>

#include <cstdio>

// Builds the document first, then the window over it, then queues every step as a timer that runs
// once app.exec() starts. The timers share the locals of main by reference, and their delays all
// count from about the same moment, so the delays alone set the order: select, shoot, open the
// pop-up, shoot, start the drag, shoot, close. Without a folder the steps run the same but nothing
// is saved.
int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const bool dark = args.contains(QStringLiteral("--dark"));
    const qsizetype shotsAt = args.indexOf(QStringLiteral("--shots"));
    // Stays empty when --shots is missing or is the last argument, and shoot() then returns at
    // once.
    const QString shots = shotsAt >= 0 && shotsAt + 1 < args.size() ? args[shotsAt + 1] : QString();
    if (dark)
        QApplication::setPalette(demoDarkPalette());

    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto workspace = document->currentWorkspace();
    auto layer = Layer::layer();
    layer->setName(QStringLiteral("Interview"));
    QList<ChannelPtr> channels;
    for (const char* abbreviation : {"L", "R"}) {
        auto channel = Channel::channel();
        channel->setName(QString::fromLatin1(abbreviation) == QLatin1String("L") ? QStringLiteral("Left")
                                                                                 : QStringLiteral("Right"));
        channel->setAbbreviation(QString::fromLatin1(abbreviation));
        channels.append(channel);
    }
    layer->insertChannels(channels, IndexSet{0, 1});
    workspace->insertLayers({layer}, IndexSet{0});
    workspace->setCurrentLayer(layer);
    struct Spec {
        const char* name;
        double location, length, startFade, endFade;
    };
    // Intro ends at 10 and Question 1 starts at 9, so they overlap for one second, matched by
    // Intro's end fade of 1 and Question 1's start fade of 1. The others leave gaps: Question 1
    // ends at 23.5 and Answer starts at 25. Changing one of these numbers can undo the crossfade.
    const Spec specs[] = {{"Intro", 0, 10, 0, 1}, {"Question 1", 9, 14.5, 1, 0}, {"Answer", 25, 31.25, 0.5, 0.5},
                          {"Question 2", 58, 12, 0, 0}, {"Outro", 72, 8, 0.25, 2}};
    for (const auto& channel : channels)
        for (const Spec& spec : specs) {
            // Each channel gets edits of its own with equal values; no Edit object is shared
            // between left and right.
            auto edit = Edit::edit();
            edit->setName(QString::fromLatin1(spec.name));
            edit->setLocation(spec.location);
            edit->setLength(spec.length);
            edit->setStartFadeLength(spec.startFade);
            edit->setEndFadeLength(spec.endFade);
            // Picks out Answer by its location, which 25 matches exactly as a double. Moving that
            // edit in the table above would silently lose its half gain.
            edit->setGain(spec.location == 25 ? 0.5f : 1.0f);
            channel->insertObjectInEditsAtIndex(edit, channel->countOfEdits());
        }

    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    // The side areas folded away: the columns want the width.
    window->setLayout({{QStringLiteral("sourcesAreaIsCollapsed"), true}, {QStringLiteral("detailsAreaIsCollapsed"), true}});
    window->resize(1880, 860);
    window->show();
    auto* bar = dynamic_cast<SmartEditsBar*>(window->contentArea()->barForClassName(QStringLiteral("SmartEditsBar")));
    if (!bar) {
        std::printf("no bar\n");
        return 1;
    }
    bar->setExpanded(true);
    // The endFadeType column has to be showing for the later steps to find its cell.
    for (const QString& column : SmartEditsBar::columnIdentifiers())
        bar->setColumnHidden(false, column);

    const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
    auto shoot = [&](const char* name) {
        if (shots.isEmpty())
            return;
        QDir().mkpath(shots);
        // Takes the whole screen, because an open pop-up is a window of its own and would be
        // missing from a grab of the document window.
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        shot.save(QDir(shots).filePath(QString::fromLatin1(name) + suffix));
        std::printf("saved %s%s\n", name, qPrintable(suffix));
    };
    // Rows count from 0, so this selects the first and the third. The 600 ms before the picture
    // leave time for drawing.
    QTimer::singleShot(800, [&] { bar->table()->selectRowIndexes(IndexSet{0, 2}, false); });
    QTimer::singleShot(1400, [&] { shoot("smart-edits"); });
    QTimer::singleShot(1600, [&] {
        // The cast gives null when there is no cell or it is of another kind, and the step is then
        // skipped.
        if (auto* cell = dynamic_cast<SmartEditsBarPopupTableCellView*>(bar->cell(1, QStringLiteral("endFadeType"))))
            cell->popup()->showPopup();
    });
    QTimer::singleShot(2400, [&] { shoot("smart-edits-popup"); });
    QTimer::singleShot(2600, [&] {
        if (auto* cell = dynamic_cast<SmartEditsBarPopupTableCellView*>(bar->cell(1, QStringLiteral("endFadeType"))))
            cell->popup()->hidePopup();
        // Stands in for the start of a real drag: row 0 goes onto the drag pasteboard before the
        // drop info that points to it is used.
        bar->writeRows(IndexSet{0}, *Pasteboard::drag());
        DropInfo info;
        info.pasteboard = Pasteboard::drag();
        info.source = bar->table();
        // One point below the top edge of row 4, the fifth row, so the nearest gap is the one
        // between the fourth and fifth rows.
        info.point = QPointF(40, bar->table()->rectOfRow(4).top() + 1);
        // Called directly, without mouse events, and the drag is left unfinished so that the drop
        // line is still there for the picture at 3200 ms.
        bar->dragMoved(info);
    });
    QTimer::singleShot(3200, [&] { shoot("smart-edits-drag"); });
    QTimer::singleShot(3400, [&] {
        // The drag begun at 2600 ms is ended while the document and the bar's rows still exist,
        // and only then is the document closed.
        bar->dragEnded();
        document->close();
        QApplication::quit();
    });
    return app.exec();
}
