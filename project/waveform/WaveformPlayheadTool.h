#pragma once
// The waveform bar's playhead: a press in the playback head strip or on the
// playback bar moves the playhead to the pointer and drags it (playback
// pauses and resumes afterwards); with Option, stopped, it scrubs instead.
// Made for each press; what a drag needs afterwards it holds itself.

class WaveformBar;
struct MouseEvent;

class WaveformPlayheadTool {
public:
    explicit WaveformPlayheadTool(WaveformBar& bar) : m_bar(bar) {}
    // A press in the playback head strip.
    void mouseDown(const MouseEvent& event);
    // Option-scrubbing from `x0` (points in the playback bar): the rate
    // follows the distance dragged; scrubbing ends with the drag, however it
    // ends, and playback that ran before resumes.
    void scrub(double x0);
    // The playhead follows the drag (a time at an edge of the view goes to
    // the whole sample inside it); playback resumes afterwards when `resume`.
    void drag(double offset, bool resume);

private:
    WaveformBar& m_bar;
};
