#pragma once
// A widget that shows a layer tree. It owns the root layer (whose frame is
// the widget's rectangle, y-up), commits the tree once per event-loop pass
// (layout, display, update() of the damaged rectangles only) and paints by
// compositing the layers' cached drawings. Mouse events arrive converted
// (MouseEvent) in the Cocoa-style handlers below; while a tracking session
// runs they go to the session instead.

#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/ImageBuffer.h"
#include "platform/ui/MouseEvent.h"
#include "platform/ui/TrackingSession.h"
#include "platform/ui/UiClock.h"

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWindow>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class EventRecorder;

class LayerHostWidget : public QWidget, private LayerTreeHost, private BackdropKeeper {
    Q_OBJECT

public:
    explicit LayerHostWidget(QWidget* parent = nullptr);
    ~LayerHostWidget() override;

    const std::shared_ptr<GraphicsLayer>& rootLayer() const { return m_root; }
    // Replaces the root (the host sets its frame to the widget's rectangle).
    void setRootLayer(std::shared_ptr<GraphicsLayer> root);

    // Lays out, displays and damages now (otherwise done once per pass).
    void commit();
    bool isCommitPending() const { return m_commitPending; }
    // What the last commit asked to repaint, in widget coordinates.
    QRegion lastDamage() const { return m_lastDamage; }

    // Between a layer's y-up coordinates (nullptr: the root's outer space)
    // and the widget's.
    QPointF widgetPointFromLayer(QPointF point, const GraphicsLayer* layer = nullptr) const;
    QRectF widgetRectFromLayer(const QRectF& rect, const GraphicsLayer* layer = nullptr) const;
    QPointF layerPointFromWidget(QPointF point, const GraphicsLayer* layer = nullptr) const;
    // Paints every pixel, where no layer does with the ground of the nearest
    // ancestor that fills its own (the window's, usually), so Qt fills
    // nothing under the host: a resize then paints the area once, not
    // twice. Only for a host whose ancestors up to that one draw nothing
    // else where it lies.
    void setOpaqueOverGround(bool opaque);
    bool isOpaqueOverGround() const { return m_opaqueOverGround; }
    // The colour the host fills with where no layer draws (transparent
    // unless opaque over its ground).
    QColor groundColor() const;

    // Pixels per point of the screen the widget is on; every layer that has
    // not set its own contents scale draws at it.
    double contentsScale() const { return devicePixelRatioF(); }

    // The pointer's last known position in y-up host coordinates, also while
    // it is outside the widget during a drag.
    QPointF mouseLocation() const { return m_mouseLocation; }
    // Entry point of every converted event (Qt's and replayed ones).
    void dispatchMouseEvent(const MouseEvent& event);
    // Writes every event dispatched here (not owned; nullptr stops).
    void setRecorder(EventRecorder* recorder) { m_recorder = recorder; }

    // Starts routing the events after the current press to `session`; a
    // session already running is cancelled first.
    void beginTracking(TrackingSession session);
    bool isTracking() const { return m_session.has_value(); }
    void cancelTracking();
    // A rectangle in y-up host coordinates (empty: none) whose entering and
    // leaving the pointer reports through mouseEntered and mouseExited, found
    // from moves and drags (during tracking sessions too) and from the
    // pointer leaving the widget.
    void setTrackingRect(const QRectF& rect) { m_trackingRect = rect; }
    QRectF trackingRect() const { return m_trackingRect; }
    bool isMouseInsideTrackingRect() const { return m_insideTrackingRect; }

    // Periodic events for the running session on the UiClock.
    void startPeriodicEvents(double delay, double period);
    void stopPeriodicEvents();

signals:
    void frameChanged();
    void contentsScaleChanged(double scale);

protected:
    // Outside tracking sessions. The defaults do nothing.
    virtual void mouseDown(const MouseEvent& event);
    virtual void mouseDragged(const MouseEvent& event);
    virtual void mouseUp(const MouseEvent& event);
    virtual void rightMouseDown(const MouseEvent& event);
    virtual void mouseMoved(const MouseEvent& event);
    virtual void mouseEntered(const MouseEvent& event);
    virtual void mouseExited(const MouseEvent& event);
    virtual void scrollWheel(const MouseEvent& event);
    virtual void magnify(const MouseEvent& event);

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void layerTreeNeedsCommit() override;
    void layersWillLeaveTree(GraphicsLayer& subtree) override;
    void layerStartedAnimating(GraphicsLayer& layer) override;
    double hostContentsScale() const override { return contentsScale(); }
    void keepBackdrop(const GraphicsLayer& layer, const QImage& device, const QRect& area) override;
    // Composites what lies over the kept backdrops within `stale`; the part
    // of it done.
    QRegion compositeOverBackdrops(const QRegion& stale, const QTransform& outerToWidget, double now);

    QPointF hostPoint(QPointF widgetPoint) const;
    MouseEvent convert(const QMouseEvent& event, MouseEvent::Type type);
    void press(QMouseEvent* event);
    void endTracking(bool cancelled, const MouseEvent* release);
    void animationTick();
    // Runs the animation clock only while animations run and the host is
    // exposed: a hidden or minimized window costs no ticks.
    void updateAnimationClock();
    bool isExposed() const;
    void noteContentsScale();

    std::shared_ptr<GraphicsLayer> m_root;
    bool m_commitPending = false;
    std::vector<QRectF> m_pendingDamage;
    QRegion m_lastDamage;
    // The composited layers at device pixels, where it is current and
    // where it is opaque (widget coordinates): damage takes its region out.
    QImage m_drawing;
    ImageBuffer m_drawingBuffer;
    bool m_opaqueOverGround = false;
    QRegion m_drawingValid;
    QRegion m_drawingOpaque;
    // m_drawing's pixels under layers that keep their backdrop, within
    // `valid` (widget coordinates, whole points), until a change under them.
    struct Backdrop {
        std::weak_ptr<const GraphicsLayer> layer;
        QImage pixels;  // at m_drawing's ratio
        QRect rect;     // what `pixels` covers
        QRegion valid;
    };
    std::vector<Backdrop> m_backdrops;
    double m_lastScale = 0;

    QPointF m_mouseLocation;
    QRectF m_trackingRect;
    bool m_insideTrackingRect = false;
    QPointF m_lastWidgetPoint;
    EventRecorder* m_recorder = nullptr;
    // Click counting.
    Qt::MouseButton m_lastPressButton = Qt::NoButton;
    double m_lastPressTime = -1e9;
    QPointF m_lastPressPoint;
    int m_clickCount = 0;

    std::optional<TrackingSession> m_session;
    bool m_sessionHasLayer = false;
    // The button whose press began the session; only its release ends it.
    MouseEvent::Type m_sessionRelease = MouseEvent::Type::LeftMouseUp;
    UiClock::TimerId m_periodicTimer = 0;
    UiClock* m_periodicClock = nullptr;

    std::vector<std::weak_ptr<GraphicsLayer>> m_animating;
    UiClock::TimerId m_animationTimer = 0;
    UiClock* m_animationClock = nullptr;
    QPointer<QWindow> m_watchedWindow;
};
