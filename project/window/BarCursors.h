#pragma once
// The five cursors of the bars' tools, each made once from its named image
// ("NSCursor_<name>") with its hot spot, and the same object afterwards.

#include <QCursor>

namespace BarCursors {

QCursor zoomInCursor();
QCursor zoomOutCursor();
// Option over an automation band that takes points, and over a point that
// Option removes.
QCursor addCursor();
QCursor removeCursor();
QCursor pencilCursor();

}  // namespace BarCursors
