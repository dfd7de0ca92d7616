#pragma once
// The waveform bar's "pencil" tool: a stroke draws samples into one lane of
// the drawing that pencil mode (WaveformBarPencil.cpp) holds, a staircase
// where skipped samples take the newly reached value; each stroke is one
// undo step. Made for each press; what a stroke needs afterwards it holds
// itself.
//
// Playback reads the drawing on the fill thread under the data asset's
// lock, so writes take it for a few samples at a time and never resize the
// buffer.

#include <QByteArray>
#include <QtGlobal>

#include <memory>

class Channel;
class Edit;
class QBLAudioArrangementDataAsset;
class WaveformBar;
struct MouseEvent;

class WaveformPencilTool {
public:
    explicit WaveformPencilTool(WaveformBar& bar) : m_bar(bar) {}
    void mouseDown(const MouseEvent& event);
    // Replaces a channel's drawing (undo and redo of strokes); data of
    // another size is refused.
    void setData(const QByteArray& data, qsizetype channel);

    // The in-memory asset a pencil edit of `channel` draws into.
    static std::shared_ptr<QBLAudioArrangementDataAsset> dataAsset(const Edit& edit, const Channel* channel);

private:
    WaveformBar& m_bar;
};
