// The waveform bar's settings, layout, cursor mode and coordinates, in the
// window of a document whose layer plays one 48 kHz asset.

#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ContentArea.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/UiTestSupport.h"

#include "project/document/Document.h"
#include "project/document/DocumentController.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/ui/DragBridge.h"
#include "project/document/Arrangement.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A window whose current layer holds a single edit from 0 to 20, backed by a silent asset.
struct BarFixture : WindowFixture {
    // Arrangements hold their asset controller weakly.
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();

    BarFixture()
    {
        QString key;
        // 4 bytes times 48,000 times 20 gives 3,840,000 zero bytes, which is 20 seconds of one
        // float channel. The call fills in the key, which then ties the edit to this asset.
        assets->addAssetData(QByteArray(int(sizeof(float)) * 48000 * 20, 0), 48000, &key);
        auto layer = DocumentTest::makeLayer(1);
        layer->arrangement()->setAssetController(assets);
        auto edit = DocumentTest::makeEdit(0, 20);
        edit->setAssetKey(key);
        layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
        workspace()->insertLayers({layer}, IndexSet(0));
        workspace()->setCurrentLayer(layer);
        // Inserting the layer counts as set-up, so the document starts each test unedited and a
        // later mark can only come from the test itself.
        document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    }
    // Dereferences the cast unchecked, so the content area must hold a waveform bar when this is
    // called.
    WaveformBar& bar() { return *dynamic_cast<WaveformBar*>(window->contentArea()->barForClassName("WaveformBar")); }
    std::shared_ptr<Workspace> workspace() { return document->currentWorkspace(); }
};

// Counts the pencil's entries and exits.
class CountingBar : public WaveformBar {
public:
    // Neither override calls the base class, so a test sees the decision to enter or leave the
    // mode without the work that goes with it.
    void enterPencilCursorModeForRange(double, double) override { ++entered; }
    void exitPencilCursorMode() override { ++exited; }
    int entered = 0;
    int exited = 0;
};

// Writes down what its waveform view passes on, answering as told.
class RecordingBar : public WaveformBar {
public:
    quint64 draggingEntered(DropInfo& info) override
    {
        calls << "entered";
        points << info.point;
        return enterAnswer;
    }
    quint64 draggingUpdated(DropInfo& info) override
    {
        calls << "updated";
        points << info.point;
        return updateAnswer;
    }
    void draggingExited() override { calls << "exited"; }
    void draggingEnded() override { calls << "ended"; }
    // The comma notes the call first and then returns the prepared answer.
    bool prepareForDragOperation(DropInfo&) override { return calls << "prepare", prepareAnswer; }
    bool performDragOperation(DropInfo& info) override
    {
        calls << "perform";
        // True only when the drop arrives with a pasteboard of exactly one item, so an accepted
        // drop also proves that the pasteboard was handed on.
        return info.pasteboard && info.pasteboard->itemCount() == 1;
    }
    void concludeDragOperation(DropInfo&) override { calls << "conclude"; }
    QMenu* menuForEvent(const MouseEvent& event) override
    {
        calls << "menu";
        points << event.point;
        // The menu is a member of the bar, so the pointer stays good as long as the bar lives and
        // the caller must not delete it.
        return &menu;
    }
    void updateTrackingAreas() override { calls << "tracking"; }

    // By default the bar refuses the drag on entry and accepts it on the moves, the case the first
    // drop below needs.
    quint64 enterAnswer = DragOperation::None;
    quint64 updateAnswer = DragOperation::Copy;
    bool prepareAnswer = true;
    QStringList calls;
    QList<QPointF> points;
    QMenu menu;
};

}  // namespace

TEST(WaveformBar, TheWaveformViewPassesDropsMenusAndTrackingToItsBar)
{
    RecordingBar bar;
    bar.view()->resize(600, 300);
    bar.view()->show();
    WaveformWaveformView& view = *bar.waveformView();
    // Showing the view asks for tracking areas on its own. Waiting for that and clearing the list
    // leaves the resize below as the only cause of the next call.
    ASSERT_TRUE(waitUntil([&] { return bar.calls.contains("tracking"); }));
    bar.calls.clear();
    view.resize(view.width() - 10, view.height());
    EXPECT_EQ(bar.calls, QStringList{"tracking"});
    bar.calls.clear();

    const QPoint at(40, 30);
    // Takes temporaries: sendEvent delivers before it returns, so the event is still alive when
    // its accepted flag is read.
    const auto send = [&](QEvent&& event) {
        QApplication::sendEvent(&view, &event);
        return event.isAccepted();
    };
    // Drags that are not ours, or carry no registered type, never reach the
    // bar.
    QMimeData text;
    text.setText("words");
    EXPECT_FALSE(send(QDragEnterEvent(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier)));
    EXPECT_FALSE(send(QDropEvent(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier)));
    // This drag does come from the application's own pasteboard, but with a type the view doesn't
    // take, unlike the plain text above.
    Pasteboard::drag()->clearContents();
    Pasteboard::drag()->addItem({{"com.kestrelle.sonavel.asset", "data"}});
    std::unique_ptr<QMimeData> asset(DragBridge::mimeDataForDragPasteboard());
    EXPECT_FALSE(send(QDragEnterEvent(at, Qt::CopyAction, asset.get(), Qt::LeftButton, Qt::NoModifier)));
    EXPECT_TRUE(bar.calls.isEmpty());

    Pasteboard::drag()->clearContents();
    // The contents are replaced before the mime data is made, so this drag carries just the
    // arrangement type.
    Pasteboard::drag()->addItem({{Arrangement::pasteboardType, "data"}});
    std::unique_ptr<QMimeData> arrangement(DragBridge::mimeDataForDragPasteboard());
    // Refused on entering, the moves still ask and the drop completes with
    // the operation of the last one that accepted.
    QDragEnterEvent enter(at, Qt::CopyAction, arrangement.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    // Qt sends moves only to a widget that accepted the enter event. The view therefore accepts it
    // even though the bar said no, and reports the refusal through the ignored action.
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::IgnoreAction);
    // Five points to the right of the entry, so the recorded points show that each event passed on
    // its own position.
    QDragMoveEvent move(at + QPoint(5, 0), Qt::CopyAction | Qt::MoveAction, arrangement.get(), Qt::LeftButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_EQ(move.dropAction(), Qt::CopyAction);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, arrangement.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The drop offers both copy and move; copy is chosen because that was the bar's answer to the
    // last move.
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    EXPECT_EQ(bar.calls, (QStringList{"entered", "updated", "prepare", "perform", "conclude", "ended"}));
    EXPECT_EQ(bar.points.mid(0, 2), (QList<QPointF>{at, at + QPoint(5, 0)}));

    // Leaving ends the drag for the bar; a refused preparation or a last move
    // refused drops nothing.
    struct Ending {
        const char* how;
        // What the bar answers to the move that comes before the ending.
        quint64 update;
        QStringList calls;
    };
    const Ending endings[] = {
        {"leave", DragOperation::Copy, {"entered", "updated", "exited", "ended"}},
        {"drop", DragOperation::Copy, {"entered", "updated", "prepare", "ended"}},
        {"drop", DragOperation::None, {"entered", "updated", "ended"}},
    };
    // Holds for all three endings, yet only the second gets as far as asking. The third stops
    // earlier, because the last move was refused, and the first never drops.
    bar.prepareAnswer = false;
    for (const Ending& e : endings) {
        bar.calls.clear();
        bar.updateAnswer = e.update;
        send(QDragEnterEvent(at, Qt::CopyAction, arrangement.get(), Qt::LeftButton, Qt::NoModifier));
        send(QDragMoveEvent(at, Qt::CopyAction, arrangement.get(), Qt::LeftButton, Qt::NoModifier));
        if (QLatin1String(e.how) == QLatin1String("drop"))
            EXPECT_FALSE(send(QDropEvent(at, Qt::CopyAction, arrangement.get(), Qt::LeftButton, Qt::NoModifier)));
        else
            send(QDragLeaveEvent());
        EXPECT_EQ(bar.calls, e.calls) << e.how;
    }
    // The drag pasteboard is shared, so it is emptied rather than left filled for whatever runs
    // next.
    Pasteboard::drag()->clearContents();

    // A right press asks the bar for its menu, which opens at the press.
    bar.calls.clear();
    // The endings above added points of their own, which would spoil the comparison with the
    // press.
    bar.points.clear();
    view.dispatchMouseEvent(mouseEvent(MouseEvent::Type::RightMouseDown, QPointF(100, 50)));
    EXPECT_EQ(bar.calls, QStringList{"menu"});
    EXPECT_EQ(bar.points, QList<QPointF>{QPointF(100, 50)});
    EXPECT_TRUE(bar.menu.isVisible());
    bar.menu.close();
}

TEST(WaveformBar, FooterImagesTakeTheTintOfADarkPalette)
{
    WaveformBar bar;
    // Counts only sublayers that have contents, and checks that number each time, so a missing
    // image can't pass as an untinted one.
    const auto imagesTinted = [&] {
        int images = 0, tinted = 0;
        for (const auto& layer : bar.footerView()->rootLayer()->sublayers())
            if (!layer->contents().isNull())
                ++images, tinted += layer->falseColor().has_value();
        EXPECT_EQ(images, 3);  // the divider and two padlocks
        return tinted;
    };
    // Light button text on dark window and button colours.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::Button, QColor(60, 60, 60));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    bar.view()->setPalette(dark);
    EXPECT_EQ(imagesTinted(), 3);
    // Going back to a light palette must take the tint off again, not merely stop adding it.
    bar.view()->setPalette(QPalette(Qt::white));
    EXPECT_EQ(imagesTinted(), 0);
}

TEST(WaveformBar, DefaultsAndLayoutsKeepEveryValueAndType)
{
    BarFixture f;
    WaveformBar& bar = f.bar();
    EXPECT_EQ(f.window->waveformBar(), static_cast<WaveformBarControl*>(&bar));
    EXPECT_EQ(bar.cursorMode(), "normal");
    EXPECT_EQ(Bar::minimumHeightForClass("WaveformBar"), 180);
    // Kept as the running expectation: the test changes one key here and one in the bar, then
    // compares the whole map, so a side effect on another setting shows up.
    QVariantMap expected = Bar::defaultLayoutForClass("WaveformBar");
    EXPECT_EQ(bar.layout(), expected);
    EXPECT_EQ(expected.value("class"), "WaveformBar");
    EXPECT_EQ(expected.value("contentHeight").toDouble(), 280);
    EXPECT_EQ(expected.value("labelTypes").toList().size(), 12);

    // One key alone changes one setting; nothing is marked or told.
    int told = 0;
    QObject::connect(&bar, &WaveformBar::labelTypesChanged, [&] { ++told; });
    bar.setLayout({{"snap", "hard"}});
    expected.insert("snap", "hard");
    EXPECT_EQ(bar.layout(), expected);
    EXPECT_FALSE(f.document->isDocumentEdited());

    // Sets are filled in place and copied out.
    const QSet<QString>* labelTypes = &bar.labelTypes();
    bar.setLayout({{"labelTypes", QVariantList{"marker"}}});
    EXPECT_EQ(&bar.labelTypes(), labelTypes);
    EXPECT_EQ(bar.labelTypes(), QSet<QString>{"marker"});
    EXPECT_EQ(told, 0);
    // Taken before the set grows; the check further down shows that the layout owns a copy.
    const QVariantMap before = bar.layout();
    bar.addLabelTypesObject("region");
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(f.document->isDocumentEdited());
    EXPECT_EQ(before.value("labelTypes").toList(), QVariantList{"marker"});
    // Lists compare by order while a QSet has none, so the layout must write the labels in a fixed
    // order.
    EXPECT_EQ(bar.layout().value("labelTypes").toList(), (QVariantList{"marker", "region"}));

    // Wrong types and numbers that are not finite count as absent; unknown
    // strings stay.
    bar.setLayout({{"labelTypes", "marker"},
                   {"snapIdentifiers", QVariantList{"grid", 3}},
                   {"maximumScrubRate", std::nan("")},
                   {"contentHeight", std::numeric_limits<double>::infinity()},
                   {"showGrid", "yes"},
                   {"waveformStyle", "sparkles"}});
    // The two labels from before survive, because a bare string is not taken as a list of one.
    EXPECT_EQ(bar.countOfLabelTypes(), 2);
    // A single number among the strings rejects the whole list; "grid" is not picked out of it.
    EXPECT_EQ(bar.countOfSnapIdentifiers(), 0);
    EXPECT_EQ(bar.maximumScrubRate(), 1.0);
    EXPECT_EQ(bar.contentHeight(), 280);
    // The text "yes" is not converted to a boolean, so the setting keeps its value.
    EXPECT_TRUE(bar.showGrid());
    EXPECT_EQ(bar.waveformStyle(), "sparkles");
}

TEST(WaveformBar, SettingsMarkTheDocumentOnlyWhileAttached)
{
    BarFixture f;
    WaveformBar& bar = f.bar();
    int told = 0;
    QObject::connect(&bar, &WaveformBar::showGridChanged, [&] { ++told; });
    bar.setShowGrid(false);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(f.document->isDocumentEdited());
    // Setting the value it already has must not signal, so the count stays at 1.
    bar.setShowGrid(false);
    EXPECT_EQ(told, 1);

    f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    // Without a content area the bar still changes and signals, but it has no document to mark as
    // edited.
    bar.setContentArea(nullptr);
    bar.setShowGrid(true);
    EXPECT_EQ(told, 2);
    EXPECT_FALSE(f.document->isDocumentEdited());
    // Attached again because the checks below reach the layer and the workspace through the bar.
    bar.setContentArea(f.window->contentArea());

    // Forbidding separate channels ends every selection of single channels.
    bar.setAllowSeparateChannelSelection(true);
    const auto layer = f.workspace()->layers().first();
    // Selects one channel while that is still allowed, so there is something for the next call to
    // clear.
    layer->setSelectionRangeChannelIndexes(IndexSet(0));
    bar.setAllowSeparateChannelSelection(false);
    EXPECT_TRUE(layer->selectionRangeChannelIndexes().isEmpty());

    // The document's view commands reach the bar.
    f.document->toggleWaveformBarFlag("showEdits");
    EXPECT_FALSE(bar.showEdits());
    const double length = f.workspace()->waveformDisplayLength();
    bar.zoomOutIncrementHorizontal();
    // One step out shows half as much time again, whatever length was displayed before.
    EXPECT_DOUBLE_EQ(f.workspace()->waveformDisplayLength(), length * 1.5);
}

TEST(WaveformBar, PencilOnlyAtOneSamplePerPointAtMost)
{
    BarFixture f;
    CountingBar bar;
    // This bar is not the window's own; the content area gives it the workspace whose scale
    // decides about the pencil.
    bar.setContentArea(f.window->contentArea());
    const auto ws = f.workspace();
    ws->setWaveformDisplayViewWidth(1000);
    ws->setWaveformDisplayLength(1);
    int told = 0;
    QObject::connect(&bar, &WaveformBar::cursorModeChanged, [&] { ++told; });
    // One second is 48 samples per point, so the request is turned down and the mode stays as it
    // was, with no signal.
    bar.setCursorMode("pencil");  // 48,000 samples over 1,000 points
    EXPECT_EQ(bar.cursorMode(), "normal");
    EXPECT_EQ(bar.entered, 0);
    // 960 samples over 1,000 points is 0.96 samples per point, just under the limit of one.
    ws->setWaveformDisplayLength(0.02);  // 960 samples
    bar.setCursorMode("pencil");
    EXPECT_EQ(bar.cursorMode(), "pencil");
    EXPECT_EQ(bar.entered, 1);
    // Asking for the current mode again neither enters it a second time nor signals.
    bar.setCursorMode("pencil");
    EXPECT_EQ(bar.entered, 1);
    EXPECT_EQ(told, 1);
    bar.setCursorMode("magnify");
    EXPECT_EQ(bar.exited, 1);
    EXPECT_EQ(told, 2);
    // The bar is declared after the fixture and so destroyed before it; detaching first means it
    // goes while no longer tied to the window.
    bar.setContentArea(nullptr);
}

TEST(WaveformBar, LocationsAndPositionsOnTheRuler)
{
    BarFixture f;
    WaveformBar& bar = f.bar();
    WaveformWaveformView* view = bar.waveformView();
    ASSERT_TRUE(view);
    // The ruler is 30 points narrower than the view, and its left edge lies 15 points in, as the
    // event below shows.
    view->resize(830, 200);  // a ruler 800 points wide
    ASSERT_EQ(bar.horizontalRulerLayer()->frame().width(), 800);
    // No snapping of the location to whole points here.
    f.workspace()->setWaveformDisplayViewWidth(0);
    // Four seconds over 800 points makes 200 points a second. From a display start of 10, location
    // 11 lies at (11 - 10) * 200 = 200, and position 600 is 10 + 600 / 200 = 13.
    f.workspace()->setWaveformDisplayLength(4);
    f.workspace()->setWaveformDisplayLocation(10);
    ASSERT_EQ(f.workspace()->waveformDisplayLocation(), 10);
    EXPECT_DOUBLE_EQ(bar.positionForLocation(11), 200);
    EXPECT_DOUBLE_EQ(bar.locationForPosition(600), 13);
    MouseEvent event;
    // An event's point is measured in the view, so the 15 points before the ruler are added to
    // reach ruler position 600.
    event.point = QPointF(15 + 600, 50);
    EXPECT_DOUBLE_EQ(bar.locationForEvent(event), 13);
    // With no content area there is no workspace to give a scale, and both conversions answer 0.
    bar.setContentArea(nullptr);
    EXPECT_EQ(bar.positionForLocation(11), 0);
    EXPECT_EQ(bar.locationForPosition(600), 0);
}

QSet<QString> toSet(const QStringList& list) { return QSet<QString>(list.cbegin(), list.cend()); }

TEST(WaveformBar, ALayoutThroughASavedPackageKeepsEveryType)
{
    WindowFixture f;
    auto& bar = *dynamic_cast<WaveformBar*>(f.window->contentArea()->barForClassName("WaveformBar"));
    // Above the minimum height of 180, and a fraction that a double holds exactly, so it can be
    // compared for equality after the round trip.
    bar.setContentHeight(213.25);
    bar.setSnap("hard");
    bar.setShowGrid(false);
    bar.setMaximumScrubRate(2.5);
    // Removes everything except the two named labels, so the saved list differs from the default
    // of twelve.
    bar.removeLabelTypes(toSet(WaveformBar::allLabelTypes()) - QSet<QString>{"region", "marker"});
    bar.addSnapIdentifiersObject("grid");
    const QVariantMap expected = bar.layout();

    QTemporaryDir folder;
    const QUrl url = QUrl::fromLocalFile(folder.path() + "/Bar.sonavel");
    bool saved = false;
    f.document->saveToURL(url, DocumentBase::SaveOperation::SaveAs, [&](const PlatformError* error) { saved = !error; });
    // The save reports through a callback that writes to a local variable. Waiting and then
    // processing events lets that callback run before the result is checked.
    f.document->waitForSaves();
    QCoreApplication::processEvents();
    ASSERT_TRUE(saved);
    // A document of its own (opening the URL again would give the open one).
    auto reopened = Document::document();
    PlatformError error;
    ASSERT_TRUE(reopened->readFromURL(url, &error));
    auto window = std::shared_ptr<WindowController>(new WindowController);
    // The saved layout is looked for in a window newly attached to the reopened document, so it
    // can't be left over from the first window.
    reopened->addWindowController(window);
    auto* again = dynamic_cast<WaveformBar*>(window->contentArea()->barForClassName("WaveformBar"));
    ASSERT_TRUE(again);
    const QVariantMap layout = again->layout();
    EXPECT_EQ(layout, expected);
    // QVariant can treat numbers of different types as equal, such as an int 1 and a double 1.0,
    // so equal maps don't prove equal types. Each value's type is therefore compared by itself.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(layout.value(it.key()).typeId(), it.value().typeId()) << it.key().toStdString();
    EXPECT_EQ(layout.value("labelTypes").toList(), (QVariantList{"marker", "region"}));
    EXPECT_EQ(layout.value("contentHeight").toDouble(), 213.25);
    EXPECT_EQ(again->maximumScrubRate(), 2.5);
    reopened->close();
}
