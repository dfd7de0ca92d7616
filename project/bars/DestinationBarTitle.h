#pragma once
// The destination bar's title strip: the common strip with two cursor-mode
// buttons beside the disclosure triangle, shift (the hand) and magnify.
// A click toggles its mode against "normal"; both follow the bar's mode.
// An unselected button shows only while the pointer is over the strip.

#include "project/window/BarCursorModeButton.h"
#include "project/window/BarTitle.h"

class DestinationBarShiftButton : public BarCursorModeButton {
public:
    DestinationBarShiftButton() : BarCursorModeButton(cursorModeName()) {}
    static QString cursorModeName() { return QStringLiteral("shift"); }
};

class DestinationBarMagnifyButton : public BarCursorModeButton {
public:
    DestinationBarMagnifyButton() : BarCursorModeButton(cursorModeName()) {}
    static QString cursorModeName() { return QStringLiteral("magnify"); }
};

class DestinationBarTitle : public BarTitle {
    Q_OBJECT
public:
    QBL_CLASS(DestinationBarTitle)
    explicit DestinationBarTitle(QWidget* parent = nullptr);

    void setBar(Bar* bar) override;
    void updateCursorModeButtons();
    bool isMouseInBar() const { return m_mouseInBar; }
    DestinationBarShiftButton& shiftButton() const { return *m_shiftButton; }
    DestinationBarMagnifyButton& magnifyButton() const { return *m_magnifyButton; }

protected:
    void mouseDown(const MouseEvent& event) override;
    void mouseEntered(const MouseEvent& event) override;
    void mouseExited(const MouseEvent& event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void toggleMode(const QString& mode);
    void updateImages();

    std::shared_ptr<DestinationBarShiftButton> m_shiftButton;
    std::shared_ptr<DestinationBarMagnifyButton> m_magnifyButton;
    bool m_mouseInBar = false;
    QMetaObject::Connection m_cursorModeObservation;
};
