#pragma once
// Stand-in openers of the popover contents (the real ones are the rows of
// the layers pane and the waveform bar's handles): rows of the kit placed
// in the fixture's window, each opening one content for one object.

#include "platform/ui/PopoverButton.h"
#include "project/popovers/PopoverRowView.h"
#include "tests/project/window/WindowTestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPalette>

#include <functional>

class TestOpenerRow : public PopoverRowView {
public:
    using Configure = std::function<void(ViewController&)>;
    TestOpenerRow(QWidget* parent, QString className, Configure configure, Configure clear)
        : PopoverRowView(parent), m_className(std::move(className)), m_configure(std::move(configure)),
          m_clear(std::move(clear))
    {
    }
    int closes = 0;
    void openPopover() override { showContent(m_className, m_configure); }

protected:
    void clearPopoverContent(ViewController& content) override
    {
        ++closes;
        m_clear(content);
    }

private:
    QString m_className;
    Configure m_configure;
    Configure m_clear;
};

// A mouse event sent straight to a widget (offscreen has no pointer).
inline void sendMouse(QWidget* widget, QEvent::Type type, QPoint point, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(point), QPointF(widget->mapToGlobal(point)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline QPalette darkTestPalette()
{
    QPalette palette;
    for (const auto& [role, grey] : std::initializer_list<std::pair<QPalette::ColorRole, int>>{
             {QPalette::Window, 50}, {QPalette::WindowText, 235}, {QPalette::Base, 35}, {QPalette::Text, 235},
             {QPalette::Button, 58}, {QPalette::ButtonText, 235}, {QPalette::Mid, 90}})
        palette.setColor(role, QColor(grey, grey, grey));
    palette.setColor(QPalette::Highlight, QColor(47, 101, 202));
    return palette;
}
