#pragma once
// The spectrograph's editor: the band levels as one green staircase over a
// grid of frequency lines (logarithmic from 20 Hz to the Nyquist frequency)
// and level lines every 24 dB (0 dB at the top, -96 dB at the bottom), with
// "100", "1k" and "10k" above and "24", "48" and "72" at the left.

#include "project/meters/editors/SpectralMeterEditor.h"

class SpectrographAudioProcessor;

class SpectrographAudioProcessorEditor : public SpectralMeterEditor, private LayerDelegate {
    Q_OBJECT

public:
    QBL_CLASS(SpectrographAudioProcessorEditor)
    ~SpectrographAudioProcessorEditor() override;

    void update() override;
    void pause() override;
    void clear() override;

    // The width fraction of a frequency: 0 at 20 Hz, 1 at the Nyquist frequency.
    double positionForFrequency(double frequency) const;
    // A band value in dB, -96 for exactly 0.
    static double levelForValue(double value);
    // The staircase in the trace's points: (e0, y0), (e1, y0), (e1, y1), ...
    QPolygonF staircase(const std::vector<float>& magnitudes, QSizeF size) const;
    std::vector<double> gridLines() const;

    const std::shared_ptr<GraphicsLayer>& gridLayer() const { return m_grid; }
    const std::shared_ptr<GraphicsLayer>& traceLayer() const { return m_trace; }
    const std::shared_ptr<GraphicsLayer>& horizontalRuler() const { return m_horizontalRuler; }
    const std::vector<std::shared_ptr<TextLayer>>& frequencyLabels() const { return m_frequencyLabels; }
    const std::vector<std::shared_ptr<TextLayer>>& levelLabels() const { return m_levelLabels; }

protected:
    void buildLayers(GraphicsLayer& root, QSizeF size) override;

private:
    void drawLayer(GraphicsLayer& layer, Painter& painter) override;
    void layoutSublayersOfLayer(GraphicsLayer& layer) override;
    std::shared_ptr<SpectrographAudioProcessor> spectrograph() const;

    std::shared_ptr<GraphicsLayer> m_grid;
    std::shared_ptr<GraphicsLayer> m_trace;
    std::shared_ptr<GraphicsLayer> m_horizontalRuler;
    std::shared_ptr<GraphicsLayer> m_verticalRuler;
    std::vector<std::shared_ptr<TextLayer>> m_frequencyLabels;
    std::vector<std::shared_ptr<TextLayer>> m_levelLabels;
};

class SpectrographAudioProcessorEditorConfigureContent : public MeterConfigureContent {
    Q_OBJECT

public:
    QBL_CLASS(SpectrographAudioProcessorEditorConfigureContent)

protected:
    QList<Option> options() const override;
};
