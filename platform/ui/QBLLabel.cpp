/*
 * Draws one text with an optional offset shadow into its own rectangle. The setters store a value
 * and ask for a repaint, and paintEvent works out the picture from the stored values each time. In
 * the truncating modes the cut line is kept between paints together with the text, font, width and
 * mode it was cut from, and is cut again as soon as one of them differs.
 */
#include "platform/ui/QBLLabel.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

QBLLabel::QBLLabel(QWidget* parent) : QWidget(parent), m_font(QApplication::font()) {}

void QBLLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    update();
}

void QBLLabel::setFont(const std::optional<QFont>& font)
{
    if (!font || *font == m_font)
        return;
    m_font = *font;
    update();
}

void QBLLabel::setTextColor(const QColor& color)
{
    if (color == m_textColor)
        return;
    m_textColor = color;
    update();
}

void QBLLabel::setShadowColor(const QColor& color)
{
    if (color == m_shadowColor)
        return;
    m_shadowColor = color;
    update();
}

void QBLLabel::setShadowOffset(const QSizeF& offset)
{
    if (offset == m_shadowOffset)
        return;
    m_shadowOffset = offset;
    update();
}

void QBLLabel::setTextAlignment(Qt::Alignment alignment)
{
    if (alignment == m_textAlignment)
        return;
    m_textAlignment = alignment;
    update();
}

void QBLLabel::setLineBreakMode(LineBreakMode mode)
{
    if (mode == m_lineBreakMode)
        return;
    m_lineBreakMode = mode;
    update();
}

void QBLLabel::setFrame(const QRect& frame)
{
    // Qt repaints a resized widget itself; a move alone draws nothing new.
    if (frame != geometry())
        setGeometry(frame);
}

void QBLLabel::paintEvent(QPaintEvent*)
{
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setFont(m_font);
    const QRectF bounds = rect();
    // Just the horizontal bits of the alignment are used: the text starts at the top of the widget
    // even when m_textAlignment also holds a vertical flag.
    int flags = int(m_textAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop;
    QString line = m_text;
    switch (m_lineBreakMode) {
    case LineBreakMode::WordWrapping:
        flags |= Qt::TextWordWrap;
        break;
    case LineBreakMode::CharWrapping:
        flags |= Qt::TextWrapAnywhere;
        break;
    case LineBreakMode::Clipping:
        break;
    case LineBreakMode::TruncatingHead:
    case LineBreakMode::TruncatingTail:
    case LineBreakMode::TruncatingMiddle:
        // isSharedWith compares buffers, not characters, so the check stays cheap for long texts.
        // m_lineText holds a reference to the buffer, so it cannot be freed and reused for another
        // text while the cached line stands. The starting width of -1 matches no widget, so the
        // first paint cuts the line.
        if (m_lineWidth != bounds.width() || m_lineMode != m_lineBreakMode || !m_lineText.isSharedWith(m_text)
            || m_lineFont != m_font) {
            const Qt::TextElideMode mode = m_lineBreakMode == LineBreakMode::TruncatingHead ? Qt::ElideLeft
                : m_lineBreakMode == LineBreakMode::TruncatingTail                      ? Qt::ElideRight
                                                                                        : Qt::ElideMiddle;
            m_line = QFontMetricsF(m_font).elidedText(m_text, mode, bounds.width());
            m_lineText = m_text;
            m_lineFont = m_font;
            m_lineWidth = bounds.width();
            m_lineMode = m_lineBreakMode;
        }
        line = m_line;
        break;
    }
    if (m_shadowColor.isValid()) {
        // The offset is y-up; the widget runs y-down.
        painter.setPen(m_shadowColor);
        painter.drawText(bounds.translated(m_shadowOffset.width(), -m_shadowOffset.height()), flags, line);
    }
    painter.setPen(m_textColor);
    painter.drawText(bounds, flags, line);
}
