/*
 * Lets QLineEdit paint itself unless the text has to be elided. shownText() measures against the
 * width from textRect(), and paintEvent() draws into that same rectangle, so the measured and
 * drawn widths agree.
 */
#include "platform/ui/ElidingTextField.h"

#include <QPainter>
#include <QStyleOptionFrame>

namespace {
// QLineEdit's own space between its contents' edge and the text.
constexpr int kHorizontalMargin = 2;
}  // namespace

ElidingTextField::ElidingTextField(QWidget* parent) : QLineEdit(parent) {}

QRect ElidingTextField::textRect() const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(textMargins());
    const int height = fontMetrics().height();
    // Placed as QLineEdit places its line: centred with the odd pixel below.
    return QRect(contents.x() + kHorizontalMargin, contents.y() + (contents.height() - height + 1) / 2,
                 contents.width() - 2 * kHorizontalMargin, height);
}

QString ElidingTextField::shownText() const
{
    // Other echo modes hide the text, so eliding text() here would reveal a password.
    if (hasFocus() || echoMode() != Normal)
        return displayText();
    return fontMetrics().elidedText(text(), Qt::ElideRight, textRect().width());
}

void ElidingTextField::paintEvent(QPaintEvent* event)
{
    const QString shown = shownText();
    // An empty text matches too, which leaves the placeholder to QLineEdit.
    if (shown == displayText()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    const QRect line = textRect();
    painter.setPen(palette().color(QPalette::Text));
    // drawText() takes the baseline at a point, hence the ascent added to the top.
    painter.drawText(QPoint(line.x(), line.y() + fontMetrics().ascent()), shown);
}
