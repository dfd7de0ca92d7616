#pragma once
// The two hosts of the waveform bar's content: the waveform view, which
// holds the bar's whole layer tree, over the 22-point footer, which holds
// the read-outs, the zoom slider and the zoom orientation button. Each sets
// the contents scale of its root's direct sublayers when its screen's scale
// changes.

#include "platform/ui/DragBridge.h"
#include "platform/ui/LayerHostWidget.h"
#include "project/timeline/TimelineViews.h"

#include <QPointer>
#include <QStringList>

class QBLSlider;
class ShapeLayer;
class WaveformBar;

// Presses, drops, the context menu and the pointer's tracking rectangles
// are the bar's: the view passes each request on unchanged and answers with the
// bar's answer.
class WaveformWaveformView : public LayerHostWidget {
    Q_OBJECT
public:
    explicit WaveformWaveformView(WaveformBar* bar, QWidget* parent = nullptr);
    WaveformBar* bar() const { return m_bar; }

    // Drags whose pasteboard holds an item of one of `types` reach the bar
    // (DragBridge: our own drags only); others are refused here.
    void registerForDraggedTypes(const QStringList& types);
    QStringList registeredDraggedTypes() const { return m_draggedTypes; }
    // Asks the bar to set up its tracking rectangles again; the view calls it
    // whenever its geometry or visibility changes.
    void updateTrackingAreas();

signals:
    void paletteChanged();

protected:
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseDown(const MouseEvent& event) override;
    void rightMouseDown(const MouseEvent& event) override;
    void mouseMoved(const MouseEvent& event) override;
    void mouseEntered(const MouseEvent& event) override;
    void mouseExited(const MouseEvent& event) override;
    void scrollWheel(const MouseEvent& event) override;
    void magnify(const MouseEvent& event) override;
    // Option with Control scrolls the content area, not the waveform.
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool carriesDraggedType(const DropInfo& info) const;
    DropInfo dropInfo(const QDropEvent& event) const;

    QPointer<WaveformBar> m_bar;
    QStringList m_draggedTypes;
    // A drag entered with a registered type and has not left or dropped;
    // the operation the bar last answered for it.
    bool m_dragInside = false;
    quint64 m_operation = DragOperation::None;
};

// The zoom orientation button of the waveform bar.
class WaveformZoomOrientation : public TimelineZoomOrientation {
    Q_OBJECT
public:
    using TimelineZoomOrientation::TimelineZoomOrientation;
    WaveformBar* bar() const;
    void setBar(WaveformBar* bar);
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
