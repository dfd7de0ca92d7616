/*
 * Builds each cursor at its first request and keeps it in a function-local static, so later calls
 * need no further image lookup.
 */
#include "project/window/BarCursors.h"

#include "project/window/NamedImages.h"

#include <QPixmap>

namespace {

QCursor make(const char* name, int x, int y)
{
    const QImage image = namedImage(QString::fromLatin1(name), 1);
    // A missing image gives the arrow without the x, y hot spot, and the caller's static then
    // keeps that arrow for the rest of the run.
    return image.isNull() ? QCursor(Qt::ArrowCursor) : QCursor(QPixmap::fromImage(image), x, y);
}

}  // namespace

QCursor BarCursors::zoomInCursor()
{
    static const QCursor cursor = make("NSCursor_zoomInCursor", 7, 8);
    return cursor;
}

QCursor BarCursors::zoomOutCursor()
{
    static const QCursor cursor = make("NSCursor_zoomOutCursor", 7, 8);
    return cursor;
}

QCursor BarCursors::addCursor()
{
    static const QCursor cursor = make("NSCursor_addCursor", 1, 3);
    return cursor;
}

QCursor BarCursors::removeCursor()
{
    static const QCursor cursor = make("NSCursor_removeCursor", 1, 3);
    return cursor;
}

QCursor BarCursors::pencilCursor()
{
    static const QCursor cursor = make("NSCursor_pencilCursor", 2, 17);
    return cursor;
}
