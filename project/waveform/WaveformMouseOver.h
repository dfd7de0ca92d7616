#pragma once
// A layer of the waveform bar that lights up while the pointer is over it or
// over one of its parts (an automation range under its handles, an edit's
// bottom bar under its corner handles and popover button). The bar's cursor
// update turns the light on for the owner of the layer under the pointer and
// off for the owner it lit before.

class GraphicsLayer;

class WaveformMouseOver {
public:
    virtual ~WaveformMouseOver() = default;
    // The layer that lights up for this one: itself, or the layer it is a
    // part of. The owner implements WaveformMouseOver too.
    virtual GraphicsLayer* mouseOverOwner() = 0;
    virtual void setMouseOver(bool over) = 0;
};
