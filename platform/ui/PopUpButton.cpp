/*
 * Draws a combo box whose chosen title is shortened to the field width the style reports. Painting
 * and the tooltip both take their text from shownTitle(), so they agree on whether it is cut.
 */
#include "platform/ui/PopUpButton.h"

#include <QEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>

PopUpButton::PopUpButton(QWidget* parent) : QComboBox(parent)
{
    connect(this, &QComboBox::currentIndexChanged, this, [this] { updateToolTip(); });
}

QRect PopUpButton::titleRect() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The style draws the title a point in from each side of its field.
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).adjusted(1, 0, -1, 0);
}

QString PopUpButton::shownTitle() const
{
    // Text that fits comes back unchanged, which updateToolTip() relies on to tell a cut title
    // from a whole one.
    return fontMetrics().elidedText(currentText(), Qt::ElideRight, titleRect().width());
}

void PopUpButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        // Only this local option is recoloured, so the widget's own palette stays as it was.
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    } else if (!isEditable()) {
        // Replaces the label's text for this paint only; currentText() still returns the full
        // title.
        option.currentText = shownTitle();
    }
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void PopUpButton::resizeEvent(QResizeEvent* event)
{
    QComboBox::resizeEvent(event);
    updateToolTip();
}

void PopUpButton::changeEvent(QEvent* event)
{
    QComboBox::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateToolTip();
}

void PopUpButton::updateToolTip()
{
    const QString title = currentText();
    // An empty string removes the tooltip once the title fits again.
    setToolTip(shownTitle() == title ? QString() : title);
}
