/*
 * Links layers to their bar through a weak pointer, passes presses on the waveform to that bar if
 * it still exists, and loads the padlock's image for a given scale.
 */
#include "project/waveform/WaveformBarLayers.h"

#include "project/waveform/WaveformBar.h"
#include "project/window/NamedImages.h"

WaveformBar* WaveformBarLayer::bar() const { return static_cast<WaveformBar*>(m_bar.data()); }

void WaveformBarLayer::setBar(WaveformBar* bar) { m_bar = bar; }

SelectionLockLayer::SelectionLockLayer()
{
    updateContents(1);
    setBounds(QRectF(0, 0, 7, 9));
    setOpacity(0);
}

void SelectionLockLayer::updateContents(double scale)
{
    const QImage image = namedImage(QStringLiteral("WaveformLocationText_lock"), scale);
    // The base version is named outright: this class's override calls updateContents, so a plain
    // call would recurse forever.
    GraphicsLayer::setContentsScale(image.isNull() ? scale : image.devicePixelRatio());
    setContents(image);
}

void WaveformMasterLayerWaveform::mouseDown(const MouseEvent& event)
{
    if (WaveformBar* bar = this->bar())
        bar->mouseDownInWaveform(event);
}
