#pragma once
// The waveform bar's "shift" tool: a drag moves the view over the time
// line and the zero line up and down, off the quantizing grid, unless the
// view follows playback. Made for each press; what the drag needs
// afterwards it holds itself.

class WaveformBar;
struct MouseEvent;

class WaveformHandTool {
public:
    explicit WaveformHandTool(WaveformBar& bar) : m_bar(bar) {}
    void mouseDown(const MouseEvent& event);

private:
    WaveformBar& m_bar;
};
