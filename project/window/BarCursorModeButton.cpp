/*
 * Shows a mode's image as a layer whose look follows two inputs, the selected flag and the strip's
 * tint. Both setters store their value, return early when nothing changes and end in the same
 * recolouring step; the image is fetched apart from that, once per scale.
 */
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

void BarCursorModeButton::setTemplateTint(const std::optional<FalseColor>& tint)
{
    const auto same = [](const std::optional<FalseColor>& a, const std::optional<FalseColor>& b) {
        // Equal when both are absent, or both are present with the same two colours; `b` is read
        // only after has_value has matched.
        return a.has_value() == b.has_value() && (!a || (a->color0 == b->color0 && a->color1 == b->color1));
    };
    if (same(tint, m_tint))
        return;
    m_tint = tint;
    update();
}

void BarCursorModeButton::update()
{
    // Selection wins over the stored tint, which stays in m_tint and returns on deselection.
    setFalseColor(m_selected ? std::optional<FalseColor>(colorizeFilter()) : m_tint);
    setShadowOpacity(m_selected ? 1.0 : 0);
}

void BarCursorModeButton::updateContents(double scale)
{
    const QImage image = m_mode.isEmpty() ? QImage() : namedImage(QStringLiteral("Bar_") + m_mode, scale);
    setContentsScale(image.isNull() ? scale : image.devicePixelRatio());
    setContents(image);
}
