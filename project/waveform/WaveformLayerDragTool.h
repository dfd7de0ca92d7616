#pragma once
// The waveform bar's layer move: a Command drag of the "shift" tool moves
// the current layer in time (with Option the layers at or after it, with
// Shift those at or before it), scrolling the view at its edges. Made for
// each press; what the drag needs afterwards it holds itself.

class WaveformBar;
struct MouseEvent;

class WaveformLayerDragTool {
public:
    explicit WaveformLayerDragTool(WaveformBar& bar) : m_bar(bar) {}
    void mouseDown(const MouseEvent& event);

private:
    WaveformBar& m_bar;
};
