#pragma once
// The waveform of one model layer in the waveform bar: before each draw it
// fills its buffer (one point per column) for the visible span from the
// layer's arrangement and takes its style, scale and colour from the bar,
// the workspace and the layer; it redraws when any of them, or any channel
// or edit of the layer, changes. Deep zoom (fewer samples than columns)
// draws as "line" without changing the stored style.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/LayerMouseResponder.h"
#include "project/waveform/layers/WaveformLayer.h"

#include <QPointer>

#include <map>

class Channel;
class Edit;
class Layer;
class WaveformBar;
class Workspace;

class WaveformWaveform : public WaveformLayer, public LayerMouseResponder {
public:
    WaveformWaveform();
    ~WaveformWaveform() override;

    WaveformBar* bar() const;
    void setBar(WaveformBar* bar);
    const std::shared_ptr<Workspace>& workspace() const { return m_workspace; }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    const std::shared_ptr<Layer>& layer() const { return m_layer; }
    void setLayer(const std::shared_ptr<Layer>& layer);

    void beginObservingChannel(const std::shared_ptr<Channel>& channel);
    void endObservingChannel(const Channel* channel);
    void beginObservingEdit(const std::shared_ptr<Edit>& edit);
    void endObservingEdit(const Edit* edit);

    void drawInContext(Painter& painter) override;
    // Presses go to the bar's tool.
    void mouseDown(const MouseEvent& event) override;
    // Observations in force (for tests).
    std::size_t observationCount() const { return m_observations.count(); }

private:
    void channelsChanged(const ToManyChange& change);

    QPointer<QObject> m_bar;
    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<Layer> m_layer;
    ObservationSet m_observations;
    ToManyMirror<Channel> m_channels;
    std::map<const Channel*, ToManyMirror<Edit>> m_edits;
};
