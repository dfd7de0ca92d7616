#pragma once
// The waveform of one model layer in a TimelineBar: before each draw it
// fills its buffer (one point per column) for the visible span from the
// layer's arrangement and takes its style, scale and rectification from
// the bar and the workspace and its colour from the subclass; it redraws
// when any of them, or any channel or edit of the layer, changes. Deep zoom
// (fewer samples than columns) draws as "line" without changing the stored
// style. Presses go to the bar's tool.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/LayerMouseResponder.h"
#include "project/waveform/layers/WaveformLayer.h"

#include <QPointer>

#include <map>

class Channel;
class Edit;
class Layer;
class TimelineBar;
class Workspace;

class TimelineWaveform : public WaveformLayer, public LayerMouseResponder {
public:
    TimelineWaveform();
    ~TimelineWaveform() override;

    TimelineBar* timelineBar() const;
    void setTimelineBar(TimelineBar* bar);
    const std::shared_ptr<Workspace>& workspace() const { return m_workspace; }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    const std::shared_ptr<Layer>& layer() const { return m_layer; }
    void setLayer(const std::shared_ptr<Layer>& layer);

    void beginObservingChannel(const std::shared_ptr<Channel>& channel);
    void endObservingChannel(const Channel* channel);
    void beginObservingEdit(const std::shared_ptr<Edit>& edit);
    void endObservingEdit(const Edit* edit);

    void drawInContext(Painter& painter) override;
    void mouseDown(const MouseEvent& event) override;
    // The style the last draw used ("line" when zoomed in past one sample
    // per point); for tests.
    QString lastDrawnStyle() const { return m_lastDrawnStyle; }
    // Observations in force (for tests).
    std::size_t observationCount() const { return m_observations.count(); }

protected:
    // The colour of `layer`'s waveform.
    virtual QColor waveformColor(const Layer& layer) const = 0;

private:
    void channelsChanged(const ToManyChange& change);

    QPointer<TimelineBar> m_bar;
    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<Layer> m_layer;
    ObservationSet m_observations;
    ToManyMirror<Channel> m_channels;
    std::map<const Channel*, ToManyMirror<Edit>> m_edits;
    QString m_lastDrawnStyle;
};
