#pragma once
// The title strip of a popover content: it draws the divider image
// "PopoverTitleView_divider" across its whole width along its bottom edge,
// at the image's own height, and nothing else. The title text is a child.

#include <QWidget>

class PopoverTitleView : public QWidget {
    Q_OBJECT
public:
    explicit PopoverTitleView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
