#pragma once
// The drag loop every handle of the waveform bar moves through (label and
// edit edges, fades, automations, the selection's ends, the playhead):
// candidate times snap to the landmarks, the view scrolls at its edges,
// Command with the wheel zooms about the handle, and a release snaps to the
// nearest zero crossing. WaveformBar::dragHandleAtLocation states the
// arguments; the layers call it there. Made for each press; what the drag
// needs afterwards it holds itself.

#include "project/waveform/WaveformBar.h"

class WaveformHandleDragTool {
public:
    explicit WaveformHandleDragTool(WaveformBar& bar) : m_bar(bar) {}
    void drag(double location, double length, double offset, quint64 snapOptions, bool zoom,
              WaveformBar::DragHandler handler, std::function<void()> onFinish, std::weak_ptr<GraphicsLayer> layer);

private:
    WaveformBar& m_bar;
};
