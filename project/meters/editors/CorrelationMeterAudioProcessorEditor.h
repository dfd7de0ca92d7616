#pragma once
// The correlation meter's editor: the current reading as a pointer on a
// horizontal track, and the history as a trace rising one point per
// 512-frame block from the newest reading at the bottom.

#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/ShapeLayer.h"
#include "project/meters/editors/MeterAudioProcessorEditor.h"

#include <array>

class CorrelationMeterAudioProcessor;
#include <QLabel>

class CorrelationMeterAudioProcessorEditorHistoryLayer : public GraphicsLayer {
public:
    std::shared_ptr<CorrelationMeterAudioProcessor> processor() const { return m_processor.lock(); }
    void setProcessor(const std::shared_ptr<CorrelationMeterAudioProcessor>& processor) { m_processor = processor; }
    void drawInContext(Painter& painter) override;

private:
    std::weak_ptr<CorrelationMeterAudioProcessor> m_processor;
    std::array<float, 1024> m_values{};
};

class CorrelationMeterAudioProcessorEditor : public MeterAudioProcessorEditor, private LayerDelegate {
    Q_OBJECT

public:
    QBL_CLASS(CorrelationMeterAudioProcessorEditor)
    ~CorrelationMeterAudioProcessorEditor() override;

    bool isUserResizable() const override { return true; }
    void setView(QWidget* view) override;
    // Shows the meter while the processor runs, the notice otherwise.
    void updateLayout();
    void update() override;
    void windowDidResize(Panel& panel) override;

    LayerHostWidget* traceView() const { return m_traceView; }
    QLabel* notStereoText() const { return m_notStereoText; }
    const std::shared_ptr<ShapeLayer>& indicatorLayer() const { return m_indicatorLayer; }
    const std::shared_ptr<GraphicsLayer>& indicatorTrack() const { return m_track; }

protected:
    QWidget* loadView() override;
    void containerDidChange() override;

private:
    void drawLayer(GraphicsLayer& layer, Painter& painter) override;
    std::shared_ptr<CorrelationMeterAudioProcessor> correlationMeter() const;
    void applyContainerSize();

    QPointer<LayerHostWidget> m_traceView;
    QPointer<QLabel> m_notStereoText;
    std::shared_ptr<GraphicsLayer> m_frameLayer;
    std::shared_ptr<CorrelationMeterAudioProcessorEditorHistoryLayer> m_historyLayer;
    std::shared_ptr<GraphicsLayer> m_track;
    std::shared_ptr<ShapeLayer> m_indicatorLayer;
    int m_laidOutRunning = -1;
};
