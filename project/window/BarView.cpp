/*
 * Paints from the widget's current palette each time, so no colours are stored that a palette
 * change could leave stale.
 */
#include "project/window/BarView.h"

#include <QLinearGradient>
#include <QPainter>

BarView::BarView(QWidget* parent) : QWidget(parent) {}

void BarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    const auto grey = [](double level) { return QColor::fromRgbF(float(level), float(level), float(level)); };
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, dark ? grey(0.24) : grey(0.96));
    gradient.setColorAt(1, dark ? grey(0.16) : grey(0.82));
    p.fillRect(rect(), gradient);
    p.setPen(dark ? grey(0.08) : grey(0.59));
    // Half a point up centres the line on the last row: at height 100 it runs along y 99.5.
    p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}
