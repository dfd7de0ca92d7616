#pragma once
// The waveform bar's "normal" tool: a Command press plays from the pointer,
// a double click selects between the nearest label boundaries, a triple
// click the whole workspace, and a drag is the rubber band that selects a
// range (and, when channels are selected apart, the lanes under the
// pointer), scrolling the view at its edges. Made for each press; what a
// drag needs afterwards it holds itself.

class WaveformBar;
struct MouseEvent;

class WaveformSelectionTool {
public:
    explicit WaveformSelectionTool(WaveformBar& bar) : m_bar(bar) {}
    void mouseDown(const MouseEvent& event);

private:
    // The rubber band.
    void dragSelectionRange(const MouseEvent& event);

    WaveformBar& m_bar;
};
