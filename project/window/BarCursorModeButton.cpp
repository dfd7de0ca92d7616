#include "project/window/BarCursorModeButton.h"

#include "project/window/NamedImages.h"

BarCursorModeButton::BarCursorModeButton(const QString& mode) : m_mode(mode)
{
    updateContents(1);
    setContentsGravity(ContentsGravity::Center);
    setAnchorPoint(QPointF(0, 0));
    setBounds(QRectF(0, 0, 17, 17));
    setOpacity(0);
    setShadowOffset(QPointF(0, 0));
    setShadowRadius(1);
    setShadowColor(Qt::white);
}

FalseColor BarCursorModeButton::colorizeFilter()
{
    FalseColor filter;
    filter.color0 = QColor::fromRgbF(0.04f, 0.37f, 0.95f, 1.0f);
    return filter;
}

void BarCursorModeButton::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void BarCursorModeButton::update()
{
    setFalseColor(m_selected ? std::optional<FalseColor>(colorizeFilter()) : std::nullopt);
    setShadowOpacity(m_selected ? 1.0 : 0);
}

void BarCursorModeButton::updateContents(double scale)
{
    const QImage image = m_mode.isEmpty() ? QImage() : namedImage(QStringLiteral("Bar_") + m_mode, scale);
    setContentsScale(image.isNull() ? scale : image.devicePixelRatio());
    setContents(image);
}
