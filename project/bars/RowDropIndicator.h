#pragma once
// The line between a table's rows a drop would land on, with a ring at its
// start, in the palette's highlight. Placed by its owner over the viewport.
#include <QPainter>
#include <QWidget>

class RowDropIndicator final : public QWidget {
public:
    static constexpr int Height = 8;
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        const double middle = height() / 2.0;
        painter.drawEllipse(QPointF(5, middle), 2.5, 2.5);
        painter.drawLine(QPointF(7.5, middle), QPointF(width() - 1, middle));
    }
};
