/*
 * Helpers over Qt widgets, events, actions, menus and combo boxes. They keep no state of their own
 * beyond one cached icon; what must be remembered about an action, its target or a dash icon set
 * here, is stored on it as a dynamic property. applyValidation() and setTarget() write those
 * properties, and later calls read them back.
 */
#include "platform/ui/WidgetExtension.h"

#include <QApplication>

#include "platform/ui/MouseEvent.h"
#include "platform/ui/Responder.h"

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QInputEvent>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QWidget>

// Last: Xlib's macros (None, Bool, Status) would clash with Qt's names.
#include <X11/XKBlib.h>

namespace QBLExtension {

void commitEditing(QWidget* view)
{
    if (QWidget* focus = QApplication::focusWidget())
        if (view && view->isAncestorOf(focus))
            focus->clearFocus();
}

QPoint origin(const QWidget& view) { return view.geometry().topLeft(); }
int xOrigin(const QWidget& view) { return view.geometry().x(); }
int yOrigin(const QWidget& view) { return view.geometry().y(); }
int width(const QWidget& view) { return view.geometry().width(); }
int height(const QWidget& view) { return view.geometry().height(); }

void setOrigin(QWidget& view, const QPoint& origin)
{
    QRect frame = view.geometry();
    // Moves the rectangle without changing its size, whereas setWidth() and setHeight() below keep
    // the top left corner and move the opposite edge.
    frame.moveTopLeft(origin);
    view.setGeometry(frame);
}

void setXOrigin(QWidget& view, int x)
{
    setOrigin(view, QPoint(x, view.geometry().y()));
}

void setYOrigin(QWidget& view, int y)
{
    setOrigin(view, QPoint(view.geometry().x(), y));
}

void setWidth(QWidget& view, int width)
{
    QRect frame = view.geometry();
    frame.setWidth(width);
    view.setGeometry(frame);
}

void setHeight(QWidget& view, int height)
{
    QRect frame = view.geometry();
    frame.setHeight(height);
    view.setGeometry(frame);
}

quint64 capsLockFlag()
{
    // The interface is null when Qt runs on a platform other than X11, and the flag is then 0.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return 0;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return 0;
    // locked_mods holds the modifiers that are locked on, not the keys held down, so this stays
    // set after Caps Lock is released.
    return (state.locked_mods & LockMask) ? quint64(1) << 16 : 0;
}

quint64 modifierFlags(const QInputEvent& event)
{
    // The leading :: picks the global function that takes Qt modifiers; the keypad and caps lock
    // bits are added to its result.
    quint64 flags = ::modifierFlags(event.modifiers());
    if (event.modifiers() & Qt::KeypadModifier)
        flags |= quint64(1) << 21;
    return flags | capsLockFlag();
}

QAction* menuItem(QObject* parent)
{
    return new QAction(parent);
}

QIcon mixedStateIcon()
{
    // Built on the first call and shared afterwards. Since it paints pixmaps, that call needs a
    // running QGuiApplication.
    static const QIcon icon = [] {
        QIcon made;
        // One pixmap for normal and one for double-density screens, 16 and 32 pixels wide. The
        // device pixel ratio keeps both in the same 16-unit coordinates, so one rectangle, 8 by
        // 1.5 and centred on (8, 8), serves both.
        for (int ratio : {1, 2}) {
            QPixmap pixmap(16 * ratio, 16 * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            p.fillRect(QRectF(4, 7.25, 8, 1.5), QColor(51, 51, 51));
            p.end();
            made.addPixmap(pixmap);
        }
        return made;
    }();
    return icon;
}

void applyValidation(QAction& item, const ActionValidation& validation)
{
    item.setEnabled(validation.enabled);
    // Only an icon we set is taken away again.
    const bool hadDash = item.property("sonavelMixedIcon").toBool();
    if (validation.mixed) {
        item.setCheckable(true);
        item.setChecked(false);
        item.setIcon(mixedStateIcon());
        item.setIconVisibleInMenu(true);
        item.setProperty("sonavelMixedIcon", true);
        return;
    }
    // The item is leaving the mixed state: the dash goes and the mark is reset, so an icon set
    // later by other code survives the next validation.
    if (hadDash) {
        item.setIcon(QIcon());
        item.setProperty("sonavelMixedIcon", false);
    }
    // Without a value for `on` the item isn't checkable at all; with one it is, and true or false
    // decides the mark.
    item.setCheckable(validation.on.has_value());
    item.setChecked(validation.on.value_or(false));
}

int indexOfItemWithData(const QComboBox& comboBox, const QVariant& data)
{
    // When several items carry equal data, the first one wins.
    for (int i = 0; i < comboBox.count(); ++i)
        if (comboBox.itemData(i) == data)
            return i;
    return -1;
}

void selectItemWithData(QComboBox& comboBox, const QVariant& data)
{
    comboBox.setCurrentIndex(indexOfItemWithData(comboBox, data));
}

namespace {
constexpr char TargetProperty[] = "qblTarget";
}

void setTarget(QMenu& menu, QObject* target)
{
    for (QAction* action : menu.actions()) {
        // Held as a QPointer, so target() returns null once the object is destroyed. Items added
        // to the menu later carry no target until this is called again.
        action->setProperty(TargetProperty, QVariant::fromValue(QPointer<QObject>(target)));
        if (QMenu* submenu = action->menu())
            setTarget(*submenu, target);
    }
}

QObject* target(const QAction& action)
{
    return action.property(TargetProperty).value<QPointer<QObject>>();
}

bool isFrontWindow(const QWidget& window)
{
    return window.isFullScreen() || window.isActiveWindow();
}

int titleBarHeight(const QWidget& window)
{
    // A frameless window is answered from its flag, without comparing the two geometries.
    if (window.windowFlags() & Qt::FramelessWindowHint)
        return 0;
    return window.frameGeometry().height() - window.geometry().height();
}

}  // namespace QBLExtension
