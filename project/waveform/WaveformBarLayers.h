#pragma once
// The layers of the waveform bar's tree, under their real names. The fixed
// ones (rulers, ranges, bars, read-outs) know the bar; the model ones also
// know the workspace, the model layer and their own model object. What
// each draws and how it answers the mouse is filled in by the parts of the
// bar that own it; here they hold their attachments and the behaviour of
// the containers.

#include "platform/foundation/IndexSet.h"
#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/LayerMouseResponder.h"
#include "project/timeline/TimelineContainerLayers.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class Automation;
class Edit;
class Effect;
class Label;
class Layer;
class QBLAudioAutomation;
class WaveformBar;
class Workspace;

// A layer that knows its bar (weakly).
class WaveformBarLayer : public GraphicsLayer {
public:
    WaveformBar* bar() const;
    virtual void setBar(WaveformBar* bar);

private:
    QPointer<QObject> m_bar;
};

// A layer that stands for a model object of a layer of the workspace.
class WaveformModelLayer : public WaveformBarLayer {
public:
    const std::shared_ptr<Workspace>& workspace() const { return m_workspace; }
    virtual void setWorkspace(const std::shared_ptr<Workspace>& workspace) { m_workspace = workspace; }
    const std::shared_ptr<Layer>& layer() const { return m_layer; }
    virtual void setLayer(const std::shared_ptr<Layer>& layer) { m_layer = layer; }

private:
    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<Layer> m_layer;
};

// ---- fixed layers of the waveform view


class WaveformInnerShadow : public InnerShadowLayer {};

// Only its sublayers (the current layer's edit boxes) take clicks; its scale
// goes to them too.
class WaveformEditsLayer : public SublayerHitsLayer {
public:
    void setContentsScale(double scale) override { ScaleSharingLayer::shareContentsScale(*this, scale); }
};

// Only its sublayers (the selection, the zoom band, current automation
// ranges) take clicks.
class WaveformForegroundRangesLayer : public SublayerHitsLayer {};

// The selection's overlay and handles are in WaveformSelectionLayers.h, the
// playhead in WaveformPlaybackBar.h.

// The drop indicator: a 5-point glow with a line down its middle, in a
// label type's pattern or black; with lanes, only over the lanes of
// `channelIndexes` out of `numberOfChannels` (lane 0 on top).
class WaveformDropBar : public WaveformBarLayer {
public:
    const std::optional<QString>& patternType() const { return m_patternType; }
    void setPatternType(const std::optional<QString>& type);
    qsizetype numberOfChannels() const { return m_numberOfChannels; }
    void setNumberOfChannels(qsizetype count);
    const IndexSet& channelIndexes() const { return m_channelIndexes; }
    void setChannelIndexes(const IndexSet& indexes);
    void drawInContext(Painter& painter) override;

private:
    std::optional<QString> m_patternType;
    qsizetype m_numberOfChannels = 0;
    IndexSet m_channelIndexes;
};

// ---- footer layers

// The rulers (WaveformRulers.h), read-outs (WaveformLocationTexts.h) and
// crosshairs (WaveformCrosshairs.h) have drawing bases of their own.

// The padlock beside a locked selection edge: invisible until shown.
class SelectionLockLayer : public GraphicsLayer {
public:
    SelectionLockLayer();
    // Fetches the image again for `scale` pixels per point.
    void updateContents(double scale);
    void setContentsScale(double scale) override { updateContents(scale); }
};

// ---- model layers

// The master layer's place in the stack of waveforms: draws nothing; presses
// go to the bar's tool.
class WaveformMasterLayerWaveform : public WaveformModelLayer, public LayerMouseResponder {
public:
    void mouseDown(const MouseEvent& event) override;
};

// The edit boxes are in WaveformEditLayers.h.

// The labels' layers are in WaveformLabel.h, the automations' (range,
// handles, start and end bars) in WaveformAutomationLayers.h.
