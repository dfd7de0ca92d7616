#pragma once
// The base of every bar's settings popover ("<BarClass>PopoverContent"):
// it reads and changes its bar's settings. The bar is held weakly: a bar
// closed while its settings show leaves the content without one, and the
// title strip clears it when the popover closes.

#include "project/window/PopoverContent.h"

#include <QPointer>

class Bar;

class BarPopoverContent : public PopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(BarPopoverContent)
    Bar* bar() const { return m_bar; }
    // Subclasses move their observations along.
    virtual void setBar(Bar* bar) { m_bar = bar; }

private:
    QPointer<Bar> m_bar;
};
