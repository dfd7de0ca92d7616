/*
 * Draws tall scroll bars piece by piece through an image instead of in one go. drawInBands() gives
 * a bar the one shared style, whose drawComplexControl() paints each band of device rows into the
 * image and copies it to the painter. Other controls, short bars and painters with a rotation or
 * blending of their own go straight to the style underneath.
 */
#include "platform/ui/BandedStyle.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPaintDevice>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionComplex>

#include <cmath>

namespace {

class BandedStyle : public QProxyStyle {
public:
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        constexpr int kRows = 64;
        const QTransform device = painter ? painter->deviceTransform() : QTransform();
        const QRectF area = option ? device.mapRect(QRectF(option->rect)) : QRectF();
        // Bars of up to 96 device rows (64 + 32) are drawn whole.
        if (control != CC_ScrollBar || device.type() > QTransform::TxScale || device.m11() <= 0 || device.m22() <= 0
            || area.height() <= kRows + kRows / 2 || painter->opacity() < 1
            || painter->compositionMode() != QPainter::CompositionMode_SourceOver) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // Each band is drawn into an image of its own, as it lies on the
        // device, then set down one for one: the style sets clips of its
        // own, which would undo a clip to the band.
        const int left = int(std::floor(area.left() + 1e-9)), right = int(std::ceil(area.right() - 1e-9));
        const int first = int(std::floor(area.top() + 1e-9)), last = int(std::ceil(area.bottom() - 1e-9));
        const QTransform back = device.inverted();
        QImage image;
        for (int top = first; top < last; top += kRows) {
            // A bar of 200 rows gives bands of 64, 64, 64 and 8.
            const QSize size(right - left, std::min(kRows, last - top));
            if (image.size() != size)
                image = QImage(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                QPainter band(&image);
                band.setRenderHints(painter->renderHints());
                band.setFont(painter->font());
                band.setPen(painter->pen());
                band.setBrush(painter->brush());
                band.setLayoutDirection(painter->layoutDirection());
                // Moves the device pixel (left, top) to the image's origin: with a scale of 2 and
                // dy 10, the band at 74 gets dy -64, so y 32 lands on row 0.
                band.setTransform(QTransform(device.m11(), 0, 0, device.m22(), device.dx() - left, device.dy() - top));
                QProxyStyle::drawComplexControl(control, option, &band, widget);
            }
            painter->drawImage(back.mapRect(QRectF(QPointF(left, top), QSizeF(size))), image);
        }
    }
};

}  // namespace

QStyle* bandedStyle()
{
    // One for the application, made again for a new one.
    static QPointer<QStyle> style;
    if (!style) {
        style = new BandedStyle;
        // setStyle() takes no ownership. The application deletes the style, and the QPointer then
        // turns null.
        style->setParent(qApp);
    }
    return style;
}

void drawInBands(QScrollBar* bar)
{
    if (bar)
        bar->setStyle(bandedStyle());
}
