/*
 * Gives a translucent top-level window a hard-edged mask when nothing would blend it, and removes
 * the mask when something does. The answer is asked afresh on each call and not cached, so a
 * window shaped earlier follows a change of compositor only when it is shaped again.
 */
#include "platform/ui/WindowShape.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWidget>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

#include <cstdlib>

bool windowSystemComposites()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return true;
#if QT_CONFIG(xcb)
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        xcb_connection_t* connection = x11->connection();
        if (!connection)
            return false;
        // A compositing manager owns the selection _NET_WM_CM_S<screen>.
        const QByteArray name = "_NET_WM_CM_S0";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()),
                                  nullptr);
        if (!atom)
            return false;
        bool owned = false;
        // The lookup set only_if_exists, so the atom is 0 when the name was never interned, and
        // there is no owner to ask for.
        if (atom->atom) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            owned = owner && owner->owner;
            std::free(owner);
        }
        std::free(atom);
        return owned;
    }
#endif
    return false;
}

void shapeTranslucentWindow(QWidget* window, const QPainterPath& shape)
{
    if (!window || !window->isWindow())
        return;
    if (windowSystemComposites()) {
        window->clearMask();
        return;
    }
    // toPolygon rounds corners to whole pixels, 10.6 to 11, so curved edges come out stepped.
    window->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}
