#pragma once
// The drawn buttons of the meters beside the configure button: a disc with
// a dark cross (clear) and a disc with two bars cut out (pause). White at
// half alpha while pressed, a quarter otherwise, whatever the background.

#include "platform/ui/PopoverButton.h"

class MeterClearButton : public PopoverButton {
    Q_OBJECT

public:
    using PopoverButton::PopoverButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class MeterPauseButton : public PopoverButton {
    Q_OBJECT

public:
    using PopoverButton::PopoverButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};
