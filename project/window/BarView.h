#pragma once
// The background of a bar's content: a gradient lighter at the top over a
// one-point line along the bottom edge.

#include <QWidget>

class BarView : public QWidget {
    Q_OBJECT
public:
    explicit BarView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
