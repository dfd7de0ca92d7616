/*
 * Paints the divider image stretched over the strip's width and set against its bottom edge,
 * leaving the rest of the widget unpainted.
 */
#include "project/popovers/PopoverTitleView.h"

#include "project/window/NamedImages.h"

#include <QPainter>

PopoverTitleView::PopoverTitleView(QWidget* parent) : QWidget(parent) {}

void PopoverTitleView::paintEvent(QPaintEvent*)
{
    const QImage divider = namedImage(QStringLiteral("PopoverTitleView_divider"), devicePixelRatioF());
    if (divider.isNull())
        return;
    // An image 4 pixels high at a ratio of 2 counts as 2, so a strip 30 high has it from y = 28 to
    // 30.
    const double imageHeight = divider.deviceIndependentSize().height();
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QRectF(0, height() - imageHeight, width(), imageHeight), divider, QRectF(divider.rect()));
}
