#pragma once
// The level meter's editor: one horizontal segmented bar per channel,
// channel 0 at the top, with a dB scale under the bars in the scale type the
// user picked. Bars and scales are layers of one layer host; a tick only
// moves mask layers and sets two colours per bar, and the scales redraw only
// when their type or size changes. A click resets the holds.

#include "platform/ui/GradientLayer.h"
#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/ShapeLayer.h"
#include "project/meters/editors/MeterAudioProcessorEditor.h"

#include <memory>
#include <optional>
#include <vector>

class LevelMeterAudioProcessor;
#include <QLabel>

// Where a linear level sits along a bar, 0...1 for silence to full scale
// (more above it): square-root law below -20 dBFS, linear in dB above.
double levelMeterPosition(double level);

class LevelMeterAudioProcessorEditorBar : public GraphicsLayer {
public:
    LevelMeterAudioProcessorEditorBar();

    std::shared_ptr<LevelMeterAudioProcessor> processor() const { return m_processor.lock(); }
    void setProcessor(const std::shared_ptr<LevelMeterAudioProcessor>& processor) { m_processor = processor; }
    uint64_t channelIndex() const { return m_channelIndex; }
    void setChannelIndex(uint64_t index) { m_channelIndex = index; }

    // Reads the channel's readings and moves the masks.
    void update();
    void layoutSublayers() override;
    // x along the lit part of the bar.
    double positionForLevel(float level) const;

    const std::shared_ptr<GraphicsLayer>& barLayer() const { return m_barLayer; }
    const std::shared_ptr<GraphicsLayer>& overSegment1Layer() const { return m_overSegment1Layer; }

private:
    std::shared_ptr<GraphicsLayer> m_frameLayer;
    std::shared_ptr<GraphicsLayer> m_barLayer;
    std::shared_ptr<GraphicsLayer> m_solidBarMaskLayer;
    std::shared_ptr<GraphicsLayer> m_peakBarMaskLayer;
    std::shared_ptr<GradientLayer> m_triangleLayer;
    std::shared_ptr<ShapeLayer> m_triangleBorderLayer;
    std::shared_ptr<ShapeLayer> m_triangleMaskLayer;
    std::shared_ptr<GraphicsLayer> m_overFrameLayer;
    std::shared_ptr<GraphicsLayer> m_overSegment1Layer;
    std::shared_ptr<GraphicsLayer> m_overSegment2Layer;
    std::weak_ptr<LevelMeterAudioProcessor> m_processor;
    uint64_t m_channelIndex = 0;
};

// The segment mask: 1-point lit stripes with 1-point gaps.
class LevelMeterAudioProcessorEditorBarMask : public GraphicsLayer {
public:
    void drawInContext(Painter& painter) override;
};

class LevelMeterAudioProcessorEditorScale : public GraphicsLayer {
public:
    LevelMeterAudioProcessorEditorScale();
    std::shared_ptr<LevelMeterAudioProcessor> processor() const { return m_processor.lock(); }
    void setProcessor(const std::shared_ptr<LevelMeterAudioProcessor>& processor);
    // Redraws when the processor's scale type is not the one drawn.
    void update();
    double positionForDecibel(float decibel) const;
    void drawInContext(Painter& painter) override;

    struct Label {
        QString text;
        QRectF rect;  // in the scale's points
    };
    // The labels the scale draws for the processor's scale type: those
    // nearest 0 dB first, each left out that would touch one already
    // placed or cross the scale's left edge.
    QList<Label> labels() const;

private:
    struct Scale {
        int offset;
        QString zeroTitle;
        int interval;
    };
    // The offset scale of the processor's type; none for "uk" or an
    // unknown type.
    std::optional<Scale> offsetScale() const;
    void drawMark(Painter& painter, double position, bool big) const;
    void drawWithOffset(Painter& painter, int offset, int interval) const;
    void drawUKRuler(Painter& painter) const;

    std::weak_ptr<LevelMeterAudioProcessor> m_processor;
    QString m_drawnScaleType;
};

class LevelMeterAudioProcessorEditor : public MeterAudioProcessorEditor {
    Q_OBJECT

public:
    QBL_CLASS(LevelMeterAudioProcessorEditor)
    ~LevelMeterAudioProcessorEditor() override;

    bool isUserResizable() const override { return true; }
    void setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor) override;
    void setView(QWidget* view) override;
    // Rebuilds the bars and scales when the channel count changed.
    void updateLayout();
    void update() override;
    void mouseDown();

    // Width at least 200; the height the layout gave.
    QSizeF windowWillResize(Panel& panel, QSizeF proposedSize) override;
    void windowDidResize(Panel& panel) override;

    const std::vector<std::shared_ptr<LevelMeterAudioProcessorEditorBar>>& bars() const { return m_bars; }
    const std::vector<std::shared_ptr<LevelMeterAudioProcessorEditorScale>>& scales() const { return m_scales; }
    LayerHostWidget* host() const { return m_host; }
    QLabel* noChannelsText() const { return m_noChannelsText; }

protected:
    QWidget* loadView() override;
    void containerDidChange() override;

private:
    std::shared_ptr<LevelMeterAudioProcessor> levelMeter() const;
    void applyContainerSize();

    std::vector<std::shared_ptr<LevelMeterAudioProcessorEditorBar>> m_bars;
    std::vector<std::shared_ptr<LevelMeterAudioProcessorEditorScale>> m_scales;
    QPointer<LayerHostWidget> m_host;
    QPointer<QLabel> m_noChannelsText;
    double m_layoutHeight = 79;
};

class LevelMeterAudioProcessorEditorConfigureContent : public MeterConfigureContent {
    Q_OBJECT

public:
    QBL_CLASS(LevelMeterAudioProcessorEditorConfigureContent)

protected:
    QList<Option> options() const override;
};
