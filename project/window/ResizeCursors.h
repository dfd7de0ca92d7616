#pragma once
// Resize cursors that point one way only (Qt has only two-way ones):
// drawn arrows on a bar, with the hot spot in the middle.

#include <QCursor>

namespace ResizeCursors {

enum class Direction { Left, Right, Up, Down };

QCursor oneWay(Direction direction);
// The two-way ones, for symmetry at the call sites.
inline QCursor leftRight() { return QCursor(Qt::SplitHCursor); }
inline QCursor upDown() { return QCursor(Qt::SplitVCursor); }

}  // namespace ResizeCursors
