#pragma once
// The waveform bar's "magnify" tool: a press zooms in about the pointer
// (with Option, out; Option double-click, the whole workspace), and a
// Command drag zooms to the band dragged. Made for each press; what a drag
// needs afterwards it holds itself.

#include <Qt>

class QCursor;
class WaveformBar;
struct MouseEvent;

class WaveformMagnifyTool {
public:
    explicit WaveformMagnifyTool(WaveformBar& bar) : m_bar(bar) {}
    void mouseDown(const MouseEvent& event);
    // Crosshairs with Command (Control on this platform), else the zoom
    // lens, minus with Option.
    static QCursor cursor(Qt::KeyboardModifiers modifiers);

private:
    WaveformBar& m_bar;
};
