#pragma once
// The application's font at another point size (or another font) for one scope: the scope's
// end puts the font before it back, also when a failed assertion leaves the
// test early, so later tests keep the font their references were made with.

#include <QApplication>
#include <QFont>

class ScopedApplicationFont {
public:
    explicit ScopedApplicationFont(qreal pointSize) : m_previous(QApplication::font())
    {
        QFont font = m_previous;
        font.setPointSizeF(pointSize);
        QApplication::setFont(font);
    }
    explicit ScopedApplicationFont(const QFont& font) : m_previous(QApplication::font()) { QApplication::setFont(font); }
    ~ScopedApplicationFont() { QApplication::setFont(m_previous); }
    ScopedApplicationFont(const ScopedApplicationFont&) = delete;
    ScopedApplicationFont& operator=(const ScopedApplicationFont&) = delete;

private:
    QFont m_previous;
};
