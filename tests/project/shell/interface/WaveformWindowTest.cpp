// The waveform bar of a document window as a user drives it: the View
// menu's waveform items and zoom keys, a pencil stroke and its undo, and
// the footer's read-outs around drags.

#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/shell/KeyEquivalents.h"
#include "project/shell/QBLCommandHierarchy.h"
#include "project/shell/preferences/QBLCommandsOutlineModel.h"
#include "project/shell/preferences/QBLCommandsPreferencesPane.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformLocationTexts.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QMouseEvent>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

#include "ShellTestSupport.h"

namespace {

// The tone's length in samples is Rate times Seconds, 8000 * 10 = 80000. Seconds is a double
// because the document's times are, so sizes and loop bounds convert it to int first.
constexpr int Rate = 8000;
constexpr double Seconds = 10;

// An untitled document's window with one mono layer of a 440 Hz tone,
// the waveform view focused.
struct WaveformWindow {
    std::shared_ptr<Document> document;
    WindowController* window = nullptr;
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<Layer> layer;

    // Leaves layer empty and gives nothing the focus when no document or window could be had, so a
    // test has to assert ready() before it uses any other member.
    WaveformWindow()
    {
        launchOnce();
        document = std::dynamic_pointer_cast<Document>(QBLApplication::instance()->delegate()->openUntitledDocument());
        window = document ? dynamic_cast<WindowController*>(document->windowControllers().first().get()) : nullptr;
        if (!window)
            return;
        // 80000 floats of 4 bytes each, 320000 bytes, zeroed and then filled in place through the
        // float pointer.
        QByteArray samples(int(sizeof(float)) * Rate * int(Seconds), 0);
        auto* values = reinterpret_cast<float*>(samples.data());
        for (int i = 0; i < Rate * int(Seconds); ++i)
            values[i] = float(0.5 * std::sin(2 * M_PI * 440 * i / Rate));
        QString key;
        // The controller hands back the key under which it keeps the samples; the edit below names
        // its audio by that key alone.
        assets->addAssetData(samples, Rate, &key);
        layer = Layer::layer();
        // The arrangement holds its controller weakly, so the assets member has to live as long as
        // the layer is read.
        layer->arrangement()->setAssetController(assets);
        layer->insertChannels({Channel::channel()}, IndexSet(0));
        auto edit = Edit::edit();
        edit->setAssetKey(key);
        edit->setLength(Seconds);
        layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
        workspace().insertLayers({layer}, IndexSet(0));
        workspace().setCurrentLayer(layer);
        show(0, 8);
        processEventsFor(0);
        // A widget has the focus only while its window is the active one, so activation comes
        // first. ready() tests the outcome after the events have run.
        window->activateWindow();
        view()->setFocus(Qt::OtherFocusReason);
        processEventsFor(0);
    }
    // Runs after a failed assertion too, since that merely returns from the test, so each document
    // is closed before the next one opens. The last round of events lets work posted by the close
    // finish here.
    ~WaveformWindow()
    {
        if (document)
            document->close();
        processEventsFor(0);
    }
    // The order matters: view() goes through window, so a null window has to end the test first.
    bool ready() { return window && view() && view()->hasFocus(); }
    Workspace& workspace() { return *document->currentWorkspace(); }
    WaveformBar& bar() { return *dynamic_cast<WaveformBar*>(window->contentArea()->barForClassName("WaveformBar")); }
    WaveformWaveformView* view() { return bar().waveformView(); }
    // Sets the shown range in seconds. Quantizing is suspended while the values are set, so that
    // the location is taken as given, and is turned on again for what the test does next.
    void show(double location, double length)
    {
        workspace().setSuspendWaveformDisplayLocationQuantizing(true);
        workspace().setWaveformDisplayLength(length);
        workspace().setWaveformDisplayLocation(location);
        workspace().setSuspendWaveformDisplayLocationQuantizing(false);
    }
    // A point of the view over the waveform area at fractions of its size.
    QPoint at(double x, double y) const
    {
        // The cast is there because view() is not const; the widget is only read. Fractions run
        // from the top left and the result is cut to whole pixels, so a smaller y is higher up.
        const QWidget* v = const_cast<WaveformWindow*>(this)->view();
        return QPoint(int(v->width() * x), int(v->height() * y));
    }
    // The samples of the layer's channel over the shown range.
    std::vector<float> shownSamples()
    {
        // The count is rounded, not cut, because a product such as 0.05 * 8000 may land just under
        // 400 and lose a sample.
        const _NSDoubleRange range{workspace().waveformDisplayLocation(), workspace().waveformDisplayLength()};
        std::vector<float> samples(std::size_t(std::llround(range.length * Rate)));
        layer->objectInChannelsAtIndex(0)->getAudio(samples.data(), samples.size(), range);
        return samples;
    }
};

// The pointer resting at `point` of `widget`, no button down.
void hover(QWidget* widget, QPoint point)
{
    // sendEvent delivers the move before it returns, so a caller can read the result at once
    // without running the event loop.
    QMouseEvent move(QEvent::MouseMove, point, widget->mapToGlobal(point), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

}  // namespace

TEST(WaveformWindow, TheViewMenuSetsTheWaveformBarAndShowsItsSettings)
{
    WaveformWindow w;
    ASSERT_TRUE(w.ready());
    WaveformBar& bar = w.bar();
    const QStringList waveform{"View", "Waveform"};

    // Each menu title is paired with the getter that reports its state, so one loop can check them
    // all against the bar itself.
    const std::pair<const char*, bool (WaveformBar::*)() const> toggles[] = {
        {"Rulers", &WaveformBar::showRuler},
        {"Grid", &WaveformBar::showGrid},
        {"Edits", &WaveformBar::showEdits},
        {"Crosshairs", &WaveformBar::showCrosshairs},
        {"Background Layers", &WaveformBar::showBackgroundLayers},
        {"Separate Channel Selection", &WaveformBar::allowSeparateChannelSelection},
        {"Separate Channel Editing", &WaveformBar::allowSeparateChannelEditing},
    };
    for (const auto& [title, get] : toggles) {
        SCOPED_TRACE(title);
        QAction* item = menuItem(waveform + QStringList{title});
        ASSERT_NE(item, nullptr);
        // The test starts from whatever the bar holds and expects the opposite, so it does not
        // depend on the defaults.
        const bool before = (bar.*get)();
        EXPECT_TRUE(item->isEnabled());
        EXPECT_TRUE(item->isCheckable());
        EXPECT_EQ(item->isChecked(), before);
        item->trigger();
        EXPECT_EQ((bar.*get)(), !before);
        EXPECT_EQ(menuItem(waveform + QStringList{title})->isChecked(), !before);
    }

    struct Choice {
        const char* menu;
        const char* title;
        QString (WaveformBar::*get)() const;
        // What the getter returns after the choice, which may differ from the title: Hand gives
        // "shift" and Zoom gives "magnify".
        const char* value;
    };
    // The order leaves the bar plain for the zoom keys below: the last tool chosen is Select and
    // the last snap is Off.
    const Choice choices[] = {
        {"Tool", "Hand", &WaveformBar::cursorMode, "shift"},
        {"Tool", "Zoom", &WaveformBar::cursorMode, "magnify"},
        {"Tool", "Select", &WaveformBar::cursorMode, "normal"},
        {"Snap", "Hard", &WaveformBar::snap, "hard"},
        {"Snap", "Off", &WaveformBar::snap, "off"},
        {"Autoscroll", "Center", &WaveformBar::autoscroll, "centered"},
        {"Autoscroll", "Center on Start and Stop", &WaveformBar::autoscroll, "onStartOnStop"},
    };
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.title);
        QAction* item = menuItem(waveform + QStringList{c.menu, c.title});
        ASSERT_NE(item, nullptr);
        item->trigger();
        EXPECT_EQ((bar.*c.get)(), QString::fromLatin1(c.value));
        // One check mark in the submenu, on the bar's value.
        QAction* submenu = menuItem(waveform + QStringList{c.menu});
        ASSERT_TRUE(submenu && submenu->menu());
        // The menu is never opened here, so it is validated by hand before its check marks are
        // read.
        QBLApplication::instance()->validateMenu(*submenu->menu());
        // An item's text may carry its key after a tab, so only the part before the tab is
        // compared. A separator has no text and no check mark, and so passes as well.
        for (QAction* other : submenu->menu()->actions())
            EXPECT_EQ(other->isChecked(), other->text().section(u'\t', 0, 0) == QLatin1String(c.title))
                << other->text().toStdString();
    }

    // The zooms, by their keys and by the menu.
    Workspace& ws = w.workspace();
    w.show(2, 6);
    // From 6 seconds one step in gives 4, and one step out has to lead back to 6.
    QTest::keyClick(w.view(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_NEAR(ws.waveformDisplayLength(), 4, 1e-9);
    QTest::keyClick(w.view(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_NEAR(ws.waveformDisplayLength(), 6, 1e-9);
    QAction* fully = menuItem({"View", "Zoom In Fully"});
    ASSERT_NE(fully, nullptr);
    fully->trigger();
    EXPECT_NEAR(ws.waveformDisplayLength(), 0.001, 1e-12);
    // Starts from the closest zoom, so both values have to change to show the whole ten-second
    // layer from 0.
    QTest::keyClick(w.view(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(ws.waveformDisplayLocation(), 0);
    EXPECT_EQ(ws.waveformDisplayLength(), Seconds);
}

TEST(WaveformWindow, OnePencilStrokeIsOneUndoStep)
{
    WaveformWindow w;
    ASSERT_TRUE(w.ready());
    // Fewer samples than points, so that the pencil may draw.
    w.show(1, 0.05);
    QAction* pencil = menuItem({"View", "Waveform", "Tool", "Pencil"});
    ASSERT_NE(pencil, nullptr);
    pencil->trigger();
    ASSERT_EQ(w.bar().cursorMode(), "pencil");
    processEventsFor(0);
    // Read once the pencil is out, so a difference found later comes from the stroke and not from
    // the change of tool.
    const std::vector<float> before = w.shownSamples();

    // Press, two moves and release make one stroke in the upper half of the view. If each move
    // registered its own undo step, the single Ctrl+Z below would leave part of the drawing.
    QTest::mousePress(w.view(), Qt::LeftButton, {}, w.at(0.3, 0.35));
    QTest::mouseMove(w.view(), w.at(0.4, 0.3));
    QTest::mouseMove(w.view(), w.at(0.5, 0.35));
    QTest::mouseRelease(w.view(), Qt::LeftButton, {}, w.at(0.5, 0.35));
    processEventsFor(0);
    // Without this check a stroke that drew nothing would pass the undo test.
    ASSERT_NE(w.shownSamples(), before);

    QTest::keyClick(w.view(), Qt::Key_Z, Qt::ControlModifier);
    processEventsFor(0);
    EXPECT_EQ(w.shownSamples(), before);
    // Only the stroke went: the pencil is still out.
    EXPECT_EQ(w.bar().cursorMode(), "pencil");
    EXPECT_TRUE(w.bar().isPencilEditing());
}

TEST(WaveformWindow, ThePointerTimeFollowsADragToItsEnd)
{
    WaveformWindow w;
    ASSERT_TRUE(w.ready());
    XLocationText* x = w.bar().xLocationText();
    ASSERT_NE(x, nullptr);
    const QPoint start = w.at(0.3, 0.5), end = w.at(0.6, 0.5);
    // What the read-out shows with the pointer resting at each point.
    hover(w.view(), end);
    ASSERT_TRUE(x->isEnabled());
    // The expected time is measured by hovering, not worked out from the width, so it has the same
    // pixel rounding as the drag and can be compared exactly.
    const double atEnd = x->location();
    // The start is hovered last, so the read-out has left the end value before the drag and cannot
    // match by standing still.
    hover(w.view(), start);
    const double atStart = x->location();
    ASSERT_LT(atStart, atEnd);

    QTest::mousePress(w.view(), Qt::LeftButton, {}, start);
    QTest::mouseMove(w.view(), w.at(0.45, 0.5));
    QTest::mouseMove(w.view(), end);
    QTest::mouseRelease(w.view(), Qt::LeftButton, {}, end);
    processEventsFor(0);
    EXPECT_TRUE(x->isEnabled());
    EXPECT_EQ(x->location(), atEnd);
}

TEST(WaveformWindow, TheSelectionLengthNeverRunsUnderTheZoomSlider)
{
    WaveformWindow w;
    ASSERT_TRUE(w.ready());
    // Two seconds in and three long, so there is a length to show.
    w.workspace().setSelectionRange({2, 3});
    WaveformFooterView* footer = w.bar().footerView();
    GraphicsLayer* length = w.bar().selectionLengthText();
    ASSERT_TRUE(footer && length);
    // Narrower and narrower windows take the slider over the read-outs.
    int shown = 0, hidden = 0;
    // 61 widths, from 1500 down to 900 in steps of 10.
    for (int width = 1500; width >= 900; width -= 10) {
        w.window->resize(width, w.window->height());
        processEventsFor(0);
        // A hidden text cannot overlap, so such a width is only counted.
        if (length->isHidden()) {
            ++hidden;
            continue;
        }
        ++shown;
        // The right edge is taken at the text's maximum width, so the check covers the whole room
        // it may fill, not just the present digits.
        const double right = length->position().x() + w.bar().selectionLengthText()->maximumWidth();
        EXPECT_LE(right, footer->zoomSlider()->x()) << "window " << width << " wide";
    }
    // Both cases have to occur: a text hidden at every width would pass the loop without one
    // comparison, and one never hidden would mean the narrow case was not reached.
    EXPECT_GT(shown, 0);
    EXPECT_GT(hidden, 0);
}

// The waveform's commands are in the keyboard preferences like the others,
// and a key given there works in the window in place of the old one.
TEST(WaveformWindow, TheKeyboardPreferencesListTheWaveformCommandsAndChangeTheirKeys)
{
    WaveformWindow w;
    ASSERT_TRUE(w.ready());
    QBLApplication* app = QBLApplication::instance();
    // Gives null for an unknown identifier; the hierarchy keeps the command, the caller only
    // borrows it.
    const auto command = [app](const QString& identifier) -> QBLCommand* {
        for (const auto& c : app->commandHierarchy().commands())
            if (c->identifier() == identifier)
                return c.get();
        return nullptr;
    };
    QWidget preferences;
    preferences.resize(700, 500);
    const auto pane = std::dynamic_pointer_cast<QBLCommandsPreferencesPane>(ViewController::create("QBLCommandsPreferencesPane"));
    ASSERT_TRUE(pane);
    pane->view()->setParent(&preferences);
    preferences.show();
    for (const char* identifier :
         {"zoomInIncrementHorizontal", "zoomOutIncrementHorizontal", "zoomOutMaximumHorizontal", "zoomInMaximumHorizontal",
          "waveformTool_pencil", "waveformSnap_hard", "waveformAutoscroll_centered", "toggleWaveformBarRuler",
          "toggleWaveformBarGrid", "toggleWaveformBarAllowSeparateChannelEditing"}) {
        SCOPED_TRACE(identifier);
        QBLCommand* found = command(QString::fromLatin1(identifier));
        ASSERT_NE(found, nullptr);
        // Found by a search for its title, as a user looks for it.
        pane->searchText->setText(found->title());
        EXPECT_TRUE(pane->model()->indexForItem(found).isValid());
    }
    // The last search would still filter the list, and the zoom command's index is needed next.
    pane->searchText->clear();

    QBLCommand* zoomIn = command(QStringLiteral("zoomInIncrementHorizontal"));
    ASSERT_NE(zoomIn, nullptr);
    pane->openSetCommandPanel(pane->model()->indexForItem(zoomIn));
    ASSERT_TRUE(pane->setCommandPanel);
    QTest::keyClick(pane->setCommandPanel.data(), Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(pane->setCommandFooterText->text(), QString()) << "a key another command uses";
    // click() does nothing on a disabled button, so this has to hold first.
    ASSERT_TRUE(pane->setCommandOKButton->isEnabled());
    pane->setCommandOKButton->click();
    EXPECT_EQ(zoomIn->keyEquivalentCode(), u'j');
    preferences.hide();

    // The preferences were in front, so the document window has to become active again before its
    // view can take the focus and the keys.
    w.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window));
    w.view()->setFocus(Qt::OtherFocusReason);
    Workspace& ws = w.workspace();
    w.show(2, 6);
    QTest::keyClick(w.view(), Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_NEAR(ws.waveformDisplayLength(), 4, 1e-9);
    // The old key no longer zooms.
    QTest::keyClick(w.view(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_NEAR(ws.waveformDisplayLength(), 4, 1e-9);
    // The menu item shows the new key.
    QAction* item = menuItem({"View", "Zoom In"});
    ASSERT_NE(item, nullptr);
    // The text after the tab is the key, the part the view menu test cuts off.
    EXPECT_EQ(item->text().section(u'\t', 1), KeyEquivalents::menuText(u'j', zoomIn->keyEquivalentModifiers()));

    // The program's keys as they were, for the tests after this one.
    zoomIn->setKeyEquivalentCode(zoomIn->defaultKeyEquivalentCode());
    zoomIn->setKeyEquivalentModifiers(zoomIn->defaultKeyEquivalentModifiers());
}
