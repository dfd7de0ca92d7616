// The choice of tool for a press and the tool's cursor. Each tool is an
// object in a file named for it: WaveformSelectionTool ("normal", with the
// rubber band), WaveformHandTool ("shift"), WaveformLayerDragTool (its
// Command drag), WaveformMagnifyTool, WaveformPencilTool (its strokes; the
// mode it draws in is WaveformBarPencil.cpp).

#include "project/waveform/WaveformBar.h"

#include "platform/ui/MouseEvent.h"
#include "project/waveform/WaveformHandTool.h"
#include "project/waveform/WaveformLayerDragTool.h"
#include "project/waveform/WaveformMagnifyTool.h"
#include "project/waveform/WaveformPencilTool.h"
#include "project/waveform/WaveformSelectionTool.h"
#include "project/window/BarCursors.h"

#include <QCursor>

void WaveformBar::mouseDownInWaveform(const MouseEvent& event)
{
    if (!document() || !currentWorkspace() || !m_waveformView)
        return;
    if (m_cursorMode == QLatin1String("magnify")) {
        WaveformMagnifyTool(*this).mouseDown(event);
    } else if (m_cursorMode == QLatin1String("pencil")) {
        WaveformPencilTool(*this).mouseDown(event);
    } else if (m_cursorMode == QLatin1String("shift")) {
        if (event.isCommandKeyDown())
            WaveformLayerDragTool(*this).mouseDown(event);
        else
            WaveformHandTool(*this).mouseDown(event);
    } else {
        WaveformSelectionTool(*this).mouseDown(event);
    }
}

QCursor WaveformBar::toolCursor(Qt::KeyboardModifiers modifiers) const
{
    if (m_cursorMode == QLatin1String("magnify"))
        return WaveformMagnifyTool::cursor(modifiers);
    if (m_cursorMode == QLatin1String("pencil"))
        return BarCursors::pencilCursor();
    return QCursor(Qt::ArrowCursor);
}
