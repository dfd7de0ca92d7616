#pragma once
// Small operations the interface code calls on Qt's own classes: frame
// shortcuts of widgets, modifier tests on the flag word of an event, an
// empty menu item, combo-box items by their data, a menu's target at any
// depth, and two window questions. Main thread.

#include <QPoint>
#include <QVariant>

class QAction;
class QComboBox;
class QIcon;
class QInputEvent;
class QMenu;
class QObject;
class QWidget;
struct ActionValidation;

namespace QBLExtension {

// Ends any edit in progress inside `view`: the focus leaves the widget that
// holds it, so a field being edited commits its text.
void commitEditing(QWidget* view);

// Frames: the widget's geometry in its parent. Setters change one part and
// set the whole geometry again.
QPoint origin(const QWidget& view);
int xOrigin(const QWidget& view);
int yOrigin(const QWidget& view);
int width(const QWidget& view);
int height(const QWidget& view);
void setOrigin(QWidget& view, const QPoint& origin);
void setXOrigin(QWidget& view, int x);
void setYOrigin(QWidget& view, int y);
void setWidth(QWidget& view, int width);
void setHeight(QWidget& view, int height);

// The event's modifier flags (the one modifier table, the numeric-pad flag
// for keypad keys, caps lock from the X server's lock state when there is
// one).
quint64 modifierFlags(const QInputEvent& event);
// The X server's caps lock, as flag bit 16; 0 without an X server.
quint64 capsLockFlag();
inline bool isModifierKeyDown(quint64 flags) { return flags != 0; }
inline bool isCommandKeyDown(quint64 flags) { return flags & (quint64(1) << 20); }
inline bool isOptionKeyDown(quint64 flags) { return flags & (quint64(1) << 19); }
inline bool isControlKeyDown(quint64 flags) { return flags & (quint64(1) << 18); }
inline bool isShiftKeyDown(quint64 flags) { return flags & (quint64(1) << 17); }
inline bool isCapsLockKeyDown(quint64 flags) { return flags & (quint64(1) << 16); }

// A menu item with no title, no action and no shortcut.
QAction* menuItem(QObject* parent = nullptr);

// The index of the item whose data equals the value; -1 when none.
int indexOfItemWithData(const QComboBox& comboBox, const QVariant& data);
// Selects it; no item selected (index -1) when none carries the value.
void selectItemWithData(QComboBox& comboBox, const QVariant& data);

// Enables the item and shows its check mark as validated; a mixed state is
// an unchecked item with a dash for its icon. The title is left alone.
void applyValidation(QAction& item, const ActionValidation& validation);
// The dash a mixed item shows.
QIcon mixedStateIcon();

// The object the items' actions go to, for every item of the menu and of
// its sub-menus at any depth. Read back with `target(action)`.
void setTarget(QMenu& menu, QObject* target);
QObject* target(const QAction& action);

// Full screen, else the active window.
bool isFrontWindow(const QWidget& window);
// The frame's height above the content; 0 for a frameless window.
int titleBarHeight(const QWidget& window);

}  // namespace QBLExtension
