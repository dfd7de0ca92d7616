#include "project/window/ResizeCursors.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>

namespace ResizeCursors {

QCursor oneWay(Direction direction)
{
    // Drawn for "right" (a bar on the left, an arrow pointing away from
    // it), then turned.
    const double ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const int side = 24;
    QPixmap pixmap(int(side * ratio), int(side * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(side / 2.0, side / 2.0);
        switch (direction) {
        case Direction::Right: break;
        case Direction::Left: p.rotate(180); break;
        case Direction::Up: p.rotate(-90); break;
        case Direction::Down: p.rotate(90); break;
        }
        QPainterPath path;
        path.addRect(-7, -7, 3, 14);  // the edge
        path.moveTo(-2, -2);          // the arrow away from it
        path.lineTo(3, -2);
        path.lineTo(3, -6);
        path.lineTo(9, 0);
        path.lineTo(3, 6);
        path.lineTo(3, 2);
        path.lineTo(-2, 2);
        path.closeSubpath();
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(Qt::black);
        p.drawPath(path);
    }
    return QCursor(pixmap, side / 2, side / 2);
}

}  // namespace ResizeCursors
