#pragma once
// The two hosts of the waveform bar's content: the waveform view, which
// holds the bar's whole layer tree, over the 22-point footer, which holds
// the read-outs, the zoom slider and the zoom orientation button. Each sets
// the contents scale of its root's direct sublayers when its screen's scale
// changes.

#include "platform/ui/LayerHostWidget.h"

#include <QPointer>

class QBLSlider;
class WaveformBar;

class WaveformWaveformView : public LayerHostWidget {
    Q_OBJECT
public:
    explicit WaveformWaveformView(WaveformBar* bar, QWidget* parent = nullptr);
    WaveformBar* bar() const { return m_bar; }

signals:
    void paletteChanged();

protected:
    void changeEvent(QEvent* event) override;

private:
    QPointer<WaveformBar> m_bar;
};

// The button that switches the zoom slider between time and amplitude.
class WaveformZoomOrientation : public LayerHostWidget {
    Q_OBJECT
public:
    explicit WaveformZoomOrientation(QWidget* parent = nullptr);
    WaveformBar* bar() const { return m_bar; }
    void setBar(WaveformBar* bar) { m_bar = bar; }

private:
    QPointer<WaveformBar> m_bar;
};

class WaveformFooterView : public LayerHostWidget {
    Q_OBJECT
public:
    static constexpr double Height = 22;
    explicit WaveformFooterView(QWidget* parent = nullptr);
    QBLSlider* zoomSlider() const { return m_zoomSlider; }
    WaveformZoomOrientation* zoomOrientationButton() const { return m_zoomOrientation; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QBLSlider> m_zoomSlider;
    QPointer<WaveformZoomOrientation> m_zoomOrientation;
};

// Sets the contents scale of `host`'s root's direct sublayers on each change
// of its screen's scale.
void followContentsScale(LayerHostWidget& host);
