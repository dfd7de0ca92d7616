/*
 * Paints the two meter buttons: each paint event flips the axes through begin(), then fills a disc
 * whose alpha comes from isHighlighted().
 */
#include "project/meters/editors/MeterButtons.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QColor discColor(const PopoverButton& button)
{
    return QColor::fromRgbF(1, 1, 1, button.isHighlighted() ? 0.5f : 0.25f);
}

// The glyphs are given in points with y growing upwards.
QPainter* begin(QPainter& p, const QWidget& widget)
{
    p.setRenderHint(QPainter::Antialiasing);
    // Puts the origin at the bottom left and turns y upwards: in a widget 14 high, y = 3 lands 11
    // below the top.
    p.translate(0, widget.height());
    p.scale(1, -1);
    return &p;
}

}  // namespace

void MeterClearButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    begin(p, *this);
    p.setPen(Qt::NoPen);
    p.setBrush(discColor(*this));
    p.drawEllipse(QRectF(rect()));
    QPen pen(QColor::fromRgbF(0.05f, 0.05f, 0.05f, 1), 1.4);
    pen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    p.drawLine(QPointF(4.36, 9.5), QPointF(9.5, 4.36));
    p.drawLine(QPointF(4.36, 4.36), QPointF(9.5, 9.5));
}

void MeterPauseButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    begin(p, *this);
    QPainterPath path;
    // Odd-even filling leaves out points inside both a bar and the disc, so the background shows
    // through the bars.
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(QRectF(3.75, 3, 2.5, 8));
    path.addRect(QRectF(7.75, 3, 2.5, 8));
    path.addEllipse(QRectF(rect()));
    p.fillPath(path, discColor(*this));
}
