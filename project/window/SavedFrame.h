#pragma once
// The window frame as a saved-frame string: "x y width height sx sy sw sh "
// in y-up screen points (y from the bottom of the primary screen), the
// window's frame then the visible frame of its screen.

#include <QRect>
#include <QString>

class QWidget;

namespace SavedFrame {

// The string of a frame and the screen area it stands on (Qt's y-down
// global coordinates in, y-up out); `primaryHeight` is the primary
// screen's height.
QString string(const QRect& frame, const QRect& screenArea, int primaryHeight);
// The y-down frame of a string; false for malformed text (fewer than four
// numbers, one that does not read or is not finite, a size below 1).
bool parse(const QString& text, int primaryHeight, QRect* frame);

QString stringForWindow(const QWidget& window);
// Sets the window's frame from the string; malformed text keeps the frame,
// one on no screen at all moves onto the primary screen. True when set.
bool setWindowFrame(QWidget& window, const QString& text);
// Once the window system tells the window's decorations, moves and shrinks
// a window whose frame would stand out of its screen's free area (a first
// window as large as the screen, with its title bar above it); a window
// given a saved frame is fitted by that.
void keepOnScreen(QWidget& window);
// Moves a shown window whose frame stands out of its screen's free area
// (one that grew where it stands) as far as puts it back; its size stays.
void moveOnScreen(QWidget& window);

}  // namespace SavedFrame
