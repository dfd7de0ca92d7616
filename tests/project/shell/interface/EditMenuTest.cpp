// The Edit menu of the running program over a document window: with the
// waveform view focused, its items are enabled by the waveform bar, and
// Backspace and the undo key reach the bar and the document through the
// key dispatch and the routing.

#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/window/WindowController.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include "ShellTestSupport.h"

namespace {

// The class is matched by the name its meta-object reports, so no header of the view is needed
// here. The match is exact: a subclass with its own meta-object would not be found. The first hit
// among the window's descendants is returned, null when there is none.
QWidget* waveformView(QWidget& window)
{
    for (QWidget* widget : window.findChildren<QWidget*>())
        if (QLatin1String(widget->metaObject()->className()) == QLatin1String("WaveformWaveformView"))
            return widget;
    return nullptr;
}

// Each call validates the Edit menu before it looks for the item, so the enabled state belongs to
// the moment of the call. Code that changes the selection must call this again before it reads a
// state. Text after a tab is cut off before the comparison: "Copy\tCtrl+C" would match "Copy".
QAction* editItem(const QString& title)
{
    for (QMenu* menu : QBLApplication::instance()->mainMenu())
        if (menu->title() == QStringLiteral("Edit")) {
            QBLApplication::instance()->validateMenu(*menu);
            for (QAction* item : menu->actions())
                if (item->text().section(u'\t', 0, 0) == title)
                    return item;
        }
    return nullptr;
}

}  // namespace

TEST(EditMenu, TheWaveformBarAnswersTheEditMenuAndItsKeys)
{
    launchOnce();
    const auto document = std::dynamic_pointer_cast<Document>(QBLApplication::instance()->delegate()->openUntitledDocument());
    ASSERT_TRUE(document);
    auto* window = dynamic_cast<WindowController*>(document->windowControllers().first().get());
    ASSERT_NE(window, nullptr);
    // Arrangements hold their asset controller weakly; an untitled document has none yet.
    const auto assets = std::make_shared<QBLAudioArrangementAssetController>();
    QString key;
    // 80,000 zero floats at 8000 per second make ten seconds of silence, the same length the edit
    // gets below. The call fills in the key that ties the edit to this data.
    assets->addAssetData(QByteArray(int(sizeof(float)) * 8000 * 10, 0), 8000, &key);
    const auto workspace = document->currentWorkspace();
    auto layer = Layer::layer();
    layer->arrangement()->setAssetController(assets);
    layer->insertChannels({Channel::channel()}, IndexSet(0));
    auto edit = Edit::edit();
    edit->setAssetKey(key);
    edit->setLength(10);
    layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
    workspace->insertLayers({layer}, IndexSet(0));
    workspace->setCurrentLayer(layer);
    processEventsFor(0);

    QWidget* view = waveformView(*window);
    ASSERT_NE(view, nullptr);
    // Activation comes before the focus request because a widget has the focus only in the active
    // window. The check after it stops the test early, since the menu states and the keys below
    // both depend on this focus.
    window->activateWindow();
    view->setFocus(Qt::OtherFocusReason);
    processEventsFor(0);
    ASSERT_TRUE(view->hasFocus());

    // A position with no length: there is nothing to delete at 2, but a cut can still be made
    // there.
    workspace->setSelectionRange({2, 0});
    QAction* deleteItem = editItem(QStringLiteral("Delete"));
    ASSERT_NE(deleteItem, nullptr);
    EXPECT_FALSE(deleteItem->isEnabled());
    EXPECT_TRUE(editItem(QStringLiteral("Splice"))->isEnabled());
    // Now the selection runs from 2 to 3, so the items are looked up again to have them validated
    // against it.
    workspace->setSelectionRange({2, 1});
    EXPECT_TRUE(editItem(QStringLiteral("Delete"))->isEnabled());
    EXPECT_TRUE(editItem(QStringLiteral("Copy"))->isEnabled());
    EXPECT_FALSE(editItem(QStringLiteral("Paste"))->isEnabled());

    // Removing 2 to 3 from the edit of length 10 leaves two edits, of 2 and 7. The channel's
    // length of 9 shows that the gap was closed, and the selection collapses as well.
    QTest::keyClick(view, Qt::Key_Backspace);
    processEventsFor(0);
    const auto channel = layer->objectInChannelsAtIndex(0);
    ASSERT_EQ(channel->countOfEdits(), 2);
    EXPECT_EQ(channel->range().length, 9);
    EXPECT_EQ(workspace->selectionRange().length, 0);

    // One undo step, by its key.
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    processEventsFor(0);
    // The channel pointer taken before the undo is used again here, so the undo has to restore
    // this same channel. A count of 1 with length 10 means the two pieces became one whole edit
    // again.
    ASSERT_EQ(channel->countOfEdits(), 1);
    EXPECT_EQ(channel->editAt(0)->length(), 10);
    document->close();
    processEventsFor(0);
}

// "Check for Updates…" is enabled only while an update address is set: with
// none it could only do nothing.
TEST(ApplicationMenu, CheckForUpdatesNeedsAnUpdateAddress)
{
    launchOnce();
    // Searches every menu, validating each one first, so each call sees the default as it is at
    // that moment. The title is matched by its beginning because more text follows it. The cast on
    // the last return gives both returns one type, which the lambda's deduced result needs.
    const auto item = [] {
        for (QMenu* menu : QBLApplication::instance()->mainMenu()) {
            QBLApplication::instance()->validateMenu(*menu);
            for (QAction* action : menu->actions())
                if (action->text().startsWith(QStringLiteral("Check for Updates")))
                    return action;
        }
        return static_cast<QAction*>(nullptr);
    };
    UserDefaults& defaults = UserDefaults::standard();
    // The defaults outlive this test, so the value is kept to be put back. An invalid value means
    // the key was not set, and then the end of the test removes the key instead of storing an
    // empty value.
    const QVariant saved = defaults.value(QStringLiteral("updateFeedHost"));
    defaults.removeValue(QStringLiteral("updateFeedHost"));
    ASSERT_NE(item(), nullptr);
    EXPECT_FALSE(item()->isEnabled());
    defaults.setValue(QStringLiteral("updateFeedHost"), QStringLiteral("https://updates.example.org"));
    EXPECT_TRUE(item()->isEnabled());
    if (saved.isValid())
        defaults.setValue(QStringLiteral("updateFeedHost"), saved);
    else
        defaults.removeValue(QStringLiteral("updateFeedHost"));
}
