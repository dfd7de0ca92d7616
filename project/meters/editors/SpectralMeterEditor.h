#pragma once
// What the spectrogram's and the spectrograph's editors share: a layer
// host with rulers, a grid and a trace, pause and clear buttons beside the
// configure button, content limits of 160 x 64 to 640 x 640 in a panel, and
// sizes stored only by the user's resizes. Frequencies run on a logarithmic
// axis; grid lines stand at 1 to 10 times each decade's start, an interval
// wider than 100 points split again in tenths.

#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/TextLayer.h"
#include "project/meters/editors/MeterAudioProcessorEditor.h"
#include "project/meters/editors/MeterButtons.h"

#include <QColor>

#include <functional>
#include <vector>

class SpectralMeterEditor : public MeterAudioProcessorEditor {
    Q_OBJECT

public:
    bool isUserResizable() const override { return true; }
    void windowDidResize(Panel& panel) override;

    // The pause button's action: the processor's pause switched over.
    virtual void pause() = 0;
    // The clear button's action.
    virtual void clear() = 0;

    LayerHostWidget* host() const { return m_host; }
    // The grey of the grid lines and the plot's border.
    static QColor gridGrey() { return QColor::fromRgbF(0.33f, 0.33f, 0.33f, 1); }
    MeterPauseButton* pauseButton() const { return m_pauseButton; }
    MeterClearButton* clearButton() const { return m_clearButton; }

    // Grid positions (points along `length`) of the decades from 1 Hz to
    // 100 kHz through `position` (0 to 1 along the axis).
    static std::vector<double> logarithmicGrid(const std::function<double(double)>& position, double length);
    // A ruler label: 20 x 13 points, 10-point sans in mid grey.
    static std::shared_ptr<TextLayer> labelLayer(const QString& string, TextLayer::Alignment alignment);

protected:
    QWidget* loadView() override;
    void setView(QWidget* view) override;
    void containerDidChange() override;
    // Builds the layers in the host's root of the given size.
    virtual void buildLayers(GraphicsLayer& root, QSizeF size) = 0;

private:
    void applyContainerSize();

    QPointer<LayerHostWidget> m_host;
    QPointer<MeterPauseButton> m_pauseButton;
    QPointer<MeterClearButton> m_clearButton;
};
