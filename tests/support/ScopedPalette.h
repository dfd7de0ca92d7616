#pragma once
// The application's palette for one scope: the scope's end puts the palette
// before it back, also when a failed assertion leaves the test early, so later
// tests draw in the palette their references were made with.

#include <QApplication>
#include <QPalette>

class ScopedPalette {
public:
    explicit ScopedPalette(const QPalette& palette) { QApplication::setPalette(palette); }
    ~ScopedPalette() { QApplication::setPalette(m_previous); }
    ScopedPalette(const ScopedPalette&) = delete;
    ScopedPalette& operator=(const ScopedPalette&) = delete;

private:
    QPalette m_previous = QApplication::palette();
};
