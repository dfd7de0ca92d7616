#pragma once
// The spectrogram's editor: the processor's 64-column picture scaled
// without smoothing over a grid of frequency lines (logarithmic from
// 20.6 Hz to the Nyquist frequency) and time quarters, with "100", "1k" and
// "10k" on the ruler at the left.

#include "project/meters/editors/SpectralMeterEditor.h"

#include <QSlider>

class SpectrogramAudioProcessor;

class SpectrogramAudioProcessorEditor : public SpectralMeterEditor, private LayerDelegate {
    Q_OBJECT

public:
    QBL_CLASS(SpectrogramAudioProcessorEditor)
    ~SpectrogramAudioProcessorEditor() override;

    void update() override;
    void pause() override;
    void clear() override;

    // The height fraction of a frequency: 0 at 20.6 Hz, 1 at the Nyquist frequency.
    double positionForFrequency(double frequency) const;
    const std::shared_ptr<GraphicsLayer>& gridLayer() const { return m_grid; }
    const std::shared_ptr<GraphicsLayer>& traceLayer() const { return m_trace; }
    const std::shared_ptr<GraphicsLayer>& verticalRuler() const { return m_verticalRuler; }
    const std::vector<std::shared_ptr<TextLayer>>& labels() const { return m_labels; }
    // The grid's horizontal lines for its present height.
    std::vector<double> gridLines() const;

protected:
    void buildLayers(GraphicsLayer& root, QSizeF size) override;

private:
    void drawLayer(GraphicsLayer& layer, Painter& painter) override;
    void layoutSublayersOfLayer(GraphicsLayer& layer) override;
    std::shared_ptr<SpectrogramAudioProcessor> spectrogram() const;

    std::shared_ptr<GraphicsLayer> m_grid;
    std::shared_ptr<GraphicsLayer> m_trace;
    std::shared_ptr<GraphicsLayer> m_verticalRuler;
    std::vector<std::shared_ptr<TextLayer>> m_labels;
};

// Speed and resolution pop-ups and the gain slider (dB).
class SpectrogramAudioProcessorEditorConfigureContent : public MeterConfigureContent {
    Q_OBJECT

public:
    QBL_CLASS(SpectrogramAudioProcessorEditorConfigureContent)
    void setView(QWidget* view) override;
    QSlider* gainSlider() const { return m_gainSlider; }

protected:
    QList<Option> options() const override;
    QWidget* loadView() override;

private:
    QPointer<QSlider> m_gainSlider;
};
