#pragma once
// A layer that takes the presses its host hands it. A host that hits a layer
// of its tree at a press asks whether the layer is one of these; a layer that
// is not leaves the press to the host.

class QMenu;
struct MouseEvent;

class LayerMouseResponder {
public:
    virtual ~LayerMouseResponder() = default;
    // A left press on the layer (drags start a tracking session here).
    virtual void mouseDown(const MouseEvent& event) = 0;
    // The layer's context menu for a right or Control press; none by default.
    // The menu stays the layer's; the host only shows it.
    virtual QMenu* menuForEvent(const MouseEvent& event)
    {
        (void)event;
        return nullptr;
    }
};
