#pragma once
// The 5-point strip at a bar's lower edge: a press resizes the bar through
// its content area. Up-down cursor, down only while the content is at the
// class's minimum height.

#include "project/window/DrawnWidget.h"

class Bar;

class BarResizeView : public DrawnWidget {
    Q_OBJECT
public:
    explicit BarResizeView(Bar& bar, QWidget* parent = nullptr);
    ~BarResizeView() override;
    void updateCursor();

protected:
    void mouseDown(const MouseEvent& event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    Bar& m_bar;
};
