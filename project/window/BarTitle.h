#pragma once
// The title strip of a bar: its title ("<BarClass>_title") after a
// disclosure triangle. A click on the triangle or a double click flips the
// bar's expanded flag; a press followed by a drag reorders the bar.

#include "project/window/DrawnWidget.h"

#include <QPointer>

class Bar;

class BarTitle : public DrawnWidget {
    Q_OBJECT
public:
    explicit BarTitle(Bar& bar, QWidget* parent = nullptr);
    ~BarTitle() override;
    static constexpr double TriangleWidth = 20;

protected:
    void mouseDown(const MouseEvent& event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void draw(Painter& painter, const QRectF& bounds);
    Bar& m_bar;
};
