#pragma once
// Scroll bars a window tall drawn in bands of 64 device rows, the same
// pixels: Qt's raster engine hands a fill or outline of about a hundred
// rows or more to its thread pool and waits on it, which on every resize
// of a window costs more than the drawing (the pool's threads woken for a
// gradient down the groove).

class QScrollBar;
class QStyle;

// Draws `bar` in bands from now on (the application's style underneath).
void drawInBands(QScrollBar* bar);

// The style drawInBands gives (for tests).
QStyle* bandedStyle();
