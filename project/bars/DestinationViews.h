#pragma once
// The destination bar's hosts and its containers: the waveform view (the
// whole layer tree) over the footer (the read-outs, the zoom orientation
// button, the zoom slider and the destination pull-down). Each host gives
// its root's direct sublayers its screen's scale when that changes.

#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/QBLSlider.h"
#include "project/timeline/TimelineContainerLayers.h"
#include "project/timeline/TimelineViews.h"

#include <QToolButton>

#include <QPointer>

class DestinationBar;
class ShapeLayer;

class DestinationWaveformView : public LayerHostWidget {
    Q_OBJECT
public:
    explicit DestinationWaveformView(DestinationBar* bar, QWidget* parent = nullptr);
    DestinationBar* bar() const { return m_bar; }

signals:
    void paletteChanged();

protected:
    void mouseDown(const MouseEvent& event) override;
    void mouseMoved(const MouseEvent& event) override;
    void mouseExited(const MouseEvent& event) override;
    void scrollWheel(const MouseEvent& event) override;
    void magnify(const MouseEvent& event) override;
    // Option with Control goes on to the content area's scroll view.
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPointer<DestinationBar> m_bar;
};

// The zoom orientation button of the destination bar.
class DestinationZoomOrientation : public TimelineZoomOrientation {
    Q_OBJECT
public:
    using TimelineZoomOrientation::TimelineZoomOrientation;
    DestinationBar* bar() const;
    void setBar(DestinationBar* bar);
};

// Right to left: the pull-down, the slider, the orientation button; the
// read-outs stand left of the button.
class DestinationFooterView : public LayerHostWidget {
    Q_OBJECT
public:
    static constexpr double Height = 22;
    explicit DestinationFooterView(QWidget* parent = nullptr);
    QBLSlider* zoomSlider() const { return m_zoomSlider; }
    DestinationZoomOrientation* zoomOrientationButton() const { return m_zoomOrientation; }
    QToolButton* destinationPulldown() const { return m_pulldown; }
    // Places the controls for the current width of the pull-down.
    void layoutControls();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QBLSlider> m_zoomSlider;
    QPointer<DestinationZoomOrientation> m_zoomOrientation;
    QPointer<QToolButton> m_pulldown;
};

// Holds waveforms and label lines; its scale goes to them.
class DestinationItemsLayer : public ScaleSharingLayer {};

// Only its sublayers (the selection, the zoom band) take clicks.
class DestinationForegroundRangesLayer : public SublayerHitsLayer {};

class DestinationInnerShadow : public InnerShadowLayer {};
