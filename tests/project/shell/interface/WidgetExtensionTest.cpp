// The small operations on Qt's own classes: frames, combo-box items by
// data, a menu's target at any depth, the modifier flag word, windows.

#include "platform/ui/WidgetExtension.h"

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>

#include <gtest/gtest.h>

TEST(WidgetExtension, FramesCombosMenusAndFlags)
{
    QWidget parent;
    QWidget view(&parent);
    view.setGeometry(10, 20, 100, 50);
    // Only the width changes; the setters below likewise leave the rest of the frame alone.
    QBLExtension::setWidth(view, 300);
    EXPECT_EQ(view.geometry(), QRect(10, 20, 300, 50));
    QBLExtension::setOrigin(view, QPoint(5, 6));
    EXPECT_EQ(view.geometry(), QRect(5, 6, 300, 50));
    QBLExtension::setYOrigin(view, 9);
    EXPECT_EQ(QBLExtension::origin(view), QPoint(5, 9));

    QComboBox combo;
    combo.addItem("a", 1);
    combo.addItem("b", 2);
    // Data and index differ on purpose: data 2 sits at index 1, so a selection by index would
    // fail.
    QBLExtension::selectItemWithData(combo, 2);
    EXPECT_EQ(combo.currentIndex(), 1);
    // Data that no item holds clears the selection to -1 instead of keeping the old item.
    QBLExtension::selectItemWithData(combo, 7);
    EXPECT_EQ(combo.currentIndex(), -1);

    // The target is set on the top menu alone and has to reach an action two submenus down.
    QMenu top, sub, subsub;
    subsub.addAction("deep");
    sub.addMenu(&subsub);
    top.addMenu(&sub);
    QObject target;
    QBLExtension::setTarget(top, &target);
    EXPECT_EQ(QBLExtension::target(*subsub.actions().first()), &target);
    // A new item starts with neither title nor shortcut.
    QAction* empty = QBLExtension::menuItem(&top);
    EXPECT_TRUE(empty->text().isEmpty());
    EXPECT_TRUE(empty->shortcut().isEmpty());

    // Caps lock alone, or any bit, counts as a modifier.
    EXPECT_TRUE(QBLExtension::isModifierKeyDown(quint64(1) << 16));
    EXPECT_TRUE(QBLExtension::isCapsLockKeyDown(quint64(1) << 16));
    EXPECT_FALSE(QBLExtension::isModifierKeyDown(0));
    const QKeyEvent key(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier);
    const quint64 flags = QBLExtension::modifierFlags(key);
    // Qt's Control modifier is read as the command key, while the option key, which was not
    // pressed, stays clear.
    EXPECT_TRUE(QBLExtension::isCommandKeyDown(flags));
    EXPECT_FALSE(QBLExtension::isOptionKeyDown(flags));
    EXPECT_TRUE(flags & (quint64(1) << 21));

    // Without a frame there is no title bar to measure, so the height is zero.
    QWidget frameless(nullptr, Qt::FramelessWindowHint);
    EXPECT_EQ(QBLExtension::titleBarHeight(frameless), 0);
}
