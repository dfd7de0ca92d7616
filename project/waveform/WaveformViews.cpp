#include "project/waveform/WaveformViews.h"

#include "platform/ui/QBLSlider.h"
#include "project/waveform/WaveformBar.h"

#include <QEvent>

void followContentsScale(LayerHostWidget& host)
{
    QObject::connect(&host, &LayerHostWidget::contentsScaleChanged, &host, [&host](double scale) {
        for (const auto& layer : host.rootLayer()->sublayers())
            layer->setContentsScale(scale);
    });
}

WaveformWaveformView::WaveformWaveformView(WaveformBar* bar, QWidget* parent) : LayerHostWidget(parent), m_bar(bar)
{
    followContentsScale(*this);
}

void WaveformWaveformView::changeEvent(QEvent* event)
{
    LayerHostWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        emit paletteChanged();
}

WaveformZoomOrientation::WaveformZoomOrientation(QWidget* parent) : LayerHostWidget(parent)
{
    resize(22, 22);
}

WaveformFooterView::WaveformFooterView(QWidget* parent) : LayerHostWidget(parent)
{
    setFixedHeight(int(Height));
    m_zoomSlider = new QBLSlider(Qt::Horizontal, this);
    m_zoomSlider->resize(100, 18);
    m_zoomOrientation = new WaveformZoomOrientation(this);
    followContentsScale(*this);
}

void WaveformFooterView::resizeEvent(QResizeEvent* event)
{
    LayerHostWidget::resizeEvent(event);
    // At the right end: the slider, then the orientation button.
    m_zoomOrientation->move(width() - 22 - 6, 0);
    m_zoomSlider->move(m_zoomOrientation->x() - m_zoomSlider->width() - 4, 2);
}
