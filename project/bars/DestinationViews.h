#pragma once
// The destination bar's hosts and its containers: the waveform view (the
// whole layer tree) over the footer (the read-outs, the zoom orientation
// button, the zoom slider and the destination pull-down). Each host gives
// its root's direct sublayers its screen's scale when that changes.

#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/QBLSlider.h"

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

// Two triangles pointing left and right, or up and down while the slider
// zooms vertically; a click turns the slider.
class DestinationZoomOrientation : public LayerHostWidget {
    Q_OBJECT
public:
    explicit DestinationZoomOrientation(QWidget* parent = nullptr);
    DestinationBar* bar() const { return m_bar; }
    // Follows the bar's zoomSliderVertical; the same bar again does nothing.
    void setBar(DestinationBar* bar);
    void update();
    const std::shared_ptr<ShapeLayer>& arrows() const { return m_arrows; }

protected:
    void mouseDown(const MouseEvent& event) override;
    void changeEvent(QEvent* event) override;

private:
    QPointer<DestinationBar> m_bar;
    QMetaObject::Connection m_observation;
    std::shared_ptr<ShapeLayer> m_arrows;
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
class DestinationItemsLayer : public GraphicsLayer {
public:
    void setContentsScale(double scale) override;
};

// Only its sublayers (the selection, the zoom band) take clicks.
class DestinationForegroundRangesLayer : public GraphicsLayer {
public:
    GraphicsLayer* hitTest(QPointF point) override;
};

// The shadow frame over the waveform area never takes a click.
class DestinationInnerShadow : public GraphicsLayer {
public:
    GraphicsLayer* hitTest(QPointF) override { return nullptr; }
};
