#pragma once
// The Lissajous meter's editor: a square display with a fixed graticule and
// the trace of the last 512 frames, recomputed at every refresh.

#include "platform/ui/LayerHostWidget.h"
#include "project/meters/editors/MeterAudioProcessorEditor.h"
#include "project/meters/editors/ScopeGraticule.h"

class LissajousMeterAudioProcessor;
#include <QLabel>

class LissajousMeterAudioProcessorEditor : public MeterAudioProcessorEditor {
    Q_OBJECT

public:
    QBL_CLASS(LissajousMeterAudioProcessorEditor)

    bool isUserResizable() const override { return true; }
    void setView(QWidget* view) override;
    // Sizes the square from "size" and shows the display while running.
    void updateLayout();
    void update() override;
    // Keeps the content square.
    QSizeF windowWillResize(Panel& panel, QSizeF proposedSize) override;
    void windowDidResize(Panel& panel) override;

    LayerHostWidget* meterView() const { return m_meterView; }
    QLabel* notStereoText() const { return m_notStereoText; }

protected:
    QWidget* loadView() override;
    void containerDidChange() override;

private:
    std::shared_ptr<LissajousMeterAudioProcessor> lissajousMeter() const;

    QPointer<LayerHostWidget> m_meterView;
    QPointer<QLabel> m_notStereoText;
    std::shared_ptr<GraphicsLayer> m_maskLayer;
    std::shared_ptr<ScopeTraceLayer> m_traceLayer;
    int m_laidOutRunning = -1;
    QString m_laidOutType;
};

class LissajousMeterAudioProcessorEditorConfigureContent : public MeterConfigureContent {
    Q_OBJECT

public:
    QBL_CLASS(LissajousMeterAudioProcessorEditorConfigureContent)

protected:
    QList<Option> options() const override;
};

// The spatial meter's editor: the same graticule with an (empty) trace.
class SpatialMeterAudioProcessorEditor : public MeterAudioProcessorEditor {
    Q_OBJECT

public:
    QBL_CLASS(SpatialMeterAudioProcessorEditor)

    bool isUserResizable() const override { return true; }
    void setView(QWidget* view) override;
    void update() override;

    LayerHostWidget* meterView() const { return m_meterView; }

protected:
    QWidget* loadView() override;
    void containerDidChange() override;

private:
    QPointer<LayerHostWidget> m_meterView;
    std::shared_ptr<ScopeTraceLayer> m_traceLayer;
};

class SpatialMeterAudioProcessorEditorConfigureContent : public MeterConfigureContent {
    Q_OBJECT

public:
    QBL_CLASS(SpatialMeterAudioProcessorEditorConfigureContent)
};
