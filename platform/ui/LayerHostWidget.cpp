/*
 * Shows a tree of y-up layers in a widget whose rows run downwards, and turns Qt input into mouse
 * events for handlers or for one tracking session. Changes in the tree gather as damage
 * rectangles; a single queued commit() turns them into widget regions and asks for a repaint.
 * paintEvent() composites the stale parts into a kept image, if possible starting from saved
 * pixels beneath a changing layer, and copies that image to the widget. Input goes through
 * dispatchMouseEvent(), where an open session takes precedence over the handlers. Timers come from
 * the shared UiClock and have to be stopped through it.
 */
#include "platform/ui/LayerHostWidget.h"

#include "platform/foundation/UndoManager.h"
#include "platform/ui/EventRecorder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QShowEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr double kAnimationFrame = 1.0 / 60.0;
constexpr int kMaxDamageRects = 32;  // beyond this one bounding rectangle is cheaper
constexpr int kBandRows = 64;        // device rows blended at a time

// Whether every pixel of `rect` in a premultiplied image is opaque.
bool isOpaque(const QImage& image, const QRect& rect)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y)) + rect.left();
        // ANDs a whole row together: the top byte stays 0xff only if every alpha in the row is
        // 0xff. 0xff102030 and 0x80000000 give 0x80000000, whose top byte 0x80 fails the test
        // below.
        quint32 all = 0xffffffffu;
        for (int x = 0; x < rect.width(); ++x)
            all &= row[x];
        if (all >> 24 != 0xff)
            return false;
    }
    return true;
}

// Copies `size` pixels of a 32-bit image from `from` to another at `to`.
void copyPixels(const QImage& source, QPoint from, QImage& target, QPoint to, QSize size)
{
    // Positions and size are device pixels and nothing is clipped here, so the caller must keep
    // both rectangles inside their images.
    const auto bytes = std::size_t(size.width()) * sizeof(quint32);
    for (int y = 0; y < size.height(); ++y)
        std::memcpy(reinterpret_cast<quint32*>(target.scanLine(to.y() + y)) + to.x(),
                    reinterpret_cast<const quint32*>(source.constScanLine(from.y() + y)) + from.x(), bytes);
}
} // namespace

LayerHostWidget::LayerHostWidget(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt sends moves only while a button is down, and the MouseMoved events and
    // tracking-rectangle checks depend on the others too.
    setMouseTracking(true);
    // Escape cancels a session through keyPressEvent(), which needs the keyboard focus that a
    // click gives.
    setFocusPolicy(Qt::ClickFocus);
    setRootLayer(GraphicsLayer::layer());
}

LayerHostWidget::~LayerHostWidget()
{
    // An open session still owes its cancelled and finish callbacks and the end of its undo group.
    if (m_session)
        endTracking(true, nullptr);
    // The clock is shared and its callback captures this widget, so the timer must not outlast it.
    if (m_animationTimer)
        m_animationClock->stopTimer(m_animationTimer);
    // The root is shared and may live on with another owner, so its pointer back to this widget is
    // cleared.
    if (m_root)
        m_root->setHost(nullptr);
}

void LayerHostWidget::setRootLayer(std::shared_ptr<GraphicsLayer> root)
{
    if (m_root) {
        // While the old tree is still attached, this records the area it covered as damage and
        // cancels a session on one of its layers.
        layersWillLeaveTree(*m_root);
        m_root->setHost(nullptr);
    }
    // A null root is replaced by an empty layer, so the other methods use m_root without checking
    // it.
    m_root = root ? std::move(root) : GraphicsLayer::layer();
    m_root->removeFromSuperlayer();
    m_root->setHost(this);
    // With the anchor at the origin and a frame of the widget's size, the root's parent space is
    // the widget in y-up points, the space that m_pendingDamage and hostPoint() use.
    m_root->setAnchorPoint(QPointF(0, 0));
    m_root->setFrame(QRectF(0, 0, width(), height()));
    m_pendingDamage.push_back(QRectF(0, 0, width(), height()));
    layerTreeNeedsCommit();
}

// Commit and painting

void LayerHostWidget::layerTreeNeedsCommit()
{
    if (m_commitPending)
        return;
    // Many changes in one turn of the event loop share one queued commit. The flag is tested again
    // when the call runs, because paintEvent() may have committed in the meantime.
    m_commitPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_commitPending)
                commit();
        },
        Qt::QueuedConnection);
}

void LayerHostWidget::commit()
{
    // Cleared before the tree is walked, so that a change reported during the walk queues another
    // commit instead of being lost.
    m_commitPending = false;
    std::vector<QRectF> damage;
    damage.swap(m_pendingDamage);
    std::vector<GraphicsLayer::OwnDamage> own;
    // The tree adds its damage to what was pending. The record of which layer caused which
    // rectangles is asked for only when there are backdrops to judge by it.
    m_root->commit(damage, m_backdrops.empty() ? nullptr : &own);
    // Cut to the widget before rounding to whole pixels: a layer far off
    // the view has coordinates no int holds.
    const QRectF reach = QRectF(rect()).adjusted(-1, -1, 1, 1);
    const auto widgetRegion = [&](const QRectF& r) {
        // Flips the rectangle, cuts it, rounds it outwards and adds one pixel on each side. In a
        // widget 100 high, (10, 20, 30x40) flips to (10, 40, 30x40) and becomes (9, 39, 32x42),
        // then is cut to the widget.
        const QRectF seen = widgetRectFromLayer(r) & reach;
        return seen.isEmpty() ? QRect() : seen.toAlignedRect().adjusted(-1, -1, 1, 1) & rect();
    };
    // A backdrop stays only where nothing but its own layer changed.
    for (Backdrop& b : m_backdrops) {
        const GraphicsLayer* layer = b.layer.lock().get();
        // Marks the damage that came from the backdrop's own layer. The ranges are half open: from
        // 2 to 4 marks rectangles 2 and 3. Other damage may have changed the pixels beneath the
        // layer, so it is taken out of the valid part.
        std::vector<bool> ownRect(damage.size(), false);
        for (const GraphicsLayer::OwnDamage& o : own)
            if (o.layer == layer)
                std::fill(ownRect.begin() + std::ptrdiff_t(o.from), ownRect.begin() + std::ptrdiff_t(o.to), true);
        for (std::size_t i = 0; i < damage.size() && !b.valid.isEmpty(); ++i)
            if (!ownRect[i])
                b.valid -= widgetRegion(damage[i]);
    }
    m_backdrops.erase(std::remove_if(m_backdrops.begin(), m_backdrops.end(),
                                     [](const Backdrop& b) { return b.valid.isEmpty() || b.layer.expired(); }),
                      m_backdrops.end());
    QRegion region;
    // Merging has to come after the backdrop loop, whose index ranges refer to the separate
    // rectangles. With 33 rectangles the list becomes their single bounding rectangle.
    if (damage.size() > std::size_t(kMaxDamageRects)) {
        QRectF all;
        for (const QRectF& r : damage)
            all |= r;
        damage.assign(1, all);
    }
    for (const QRectF& r : damage)
        region += widgetRegion(r);
    m_lastDamage = region;
    // What leaves the valid region here is what paintEvent() will composite again; the rest of the
    // kept drawing is reused.
    m_drawingValid -= region;
    m_drawingOpaque -= region;
    if (!region.isEmpty())
        update(region);
}

void LayerHostWidget::paintEvent(QPaintEvent* event)
{
    // Qt may paint before the queued commit has run. Committing now brings the valid regions up to
    // date before they are used below.
    if (m_commitPending)
        commit();
    const double ratio = devicePixelRatioF();
    const QTransform outerToWidget(1, 0, 0, -1, 0, height());  // the one flip: y-up points -> widget rows
    const double now = UiClock::shared().now();
    const auto compositeInto = [&](QPainter& p, const QRegion& region) {
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        for (const QRect& r : region) {
            p.save();
            p.setClipRect(r);
            m_root->composite(p, outerToWidget, r, now, this);
            p.restore();
        }
    };
    const QColor ground = groundColor();
    // At a ratio of 1.25, widget row 1 starts at device row 1.25, so the integer scaling used for
    // the kept drawing would not fit. Such ratios composite straight into the widget on each
    // paint.
    if (ratio != std::round(ratio)) {  // widget rectangles do not fall on whole pixels of a copy
        QPainter p(this);
        if (ground.alpha() > 0)
            for (const QRect& r : event->region())
                p.fillRect(r, ground);
        compositeInto(p, event->region());
        return;
    }
    // Repaints no layer asked for (a popover closing over the view, a
    // window above moving) copy the kept drawing instead of compositing
    // every layer again.
    if (m_drawing.size() != size() * int(ratio) || m_drawing.devicePixelRatio() != ratio) {
        // ImageBuffer reuses its pixels only while no image of them is alive, so the old drawing
        // has to be dropped before the new one is requested.
        m_drawing = QImage();  // its pixels serve the new size when they fit
        m_drawing = m_drawingBuffer.image(size() * int(ratio));
        m_drawing.setDevicePixelRatio(ratio);
        // The new image may show leftovers from the buffer, so no part of it counts as drawn.
        // Backdrops were cut at the old size or ratio and go too.
        m_drawingValid = QRegion();
        m_drawingOpaque = QRegion();
        m_backdrops.clear();
    }
    // Bands of rows: the raster engine hands larger blends to its worker
    // threads and waits on them.
    const int rows = std::max(1, kBandRows / int(ratio));
    const auto inBands = [rows](const QRegion& region, const auto& draw) {
        // A rectangle 150 rows high in bands of 64 gives 64, 64 and 22 rows.
        for (const QRect& r : region)
            for (int top = r.top(); top <= r.bottom(); top += rows)
                draw(QRect(r.left(), top, r.width(), std::min(rows, r.bottom() + 1 - top)));
    };
    const auto pixels = [&](const QRect& r) { return QRect(r.topLeft() * int(ratio), r.size() * int(ratio)); };
    if (const QRegion stale = event->region() - m_drawingValid; !stale.isEmpty()) {
        // The backdrop route returns the region it finished, and only the remainder needs the
        // ground and the full composite.
        const QRegion rest = m_backdrops.empty() ? stale : stale - compositeOverBackdrops(stale, outerToWidget, now);
        if (!rest.isEmpty()) {
            QPainter p(&m_drawing);
            // Source mode replaces the old pixels. Blending a transparent ground over them would
            // leave the previous drawing showing through.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            inBands(rest, [&](const QRect& band) { p.fillRect(band, ground); });
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            compositeInto(p, rest);
        }
        m_drawingValid += stale;
        // Blends over an opaque ground stay opaque: no pixel to look at.
        if (ground.alpha() == 255)
            m_drawingOpaque += stale;
        else
            inBands(stale, [&](const QRect& band) {
                // The test runs on device pixels, the result is kept in widget coordinates. One
                // translucent pixel makes the whole band count as not opaque.
                if (isOpaque(m_drawing, pixels(band)))
                    m_drawingOpaque += band;
                else
                    m_drawingOpaque -= band;
            });
    }
    // Opaque parts are copied as opaque pixels, which the raster engine
    // copies row by row instead of blending each pixel.
    const QRegion opaque = event->region() & m_drawingOpaque;
    // Wraps the bytes of m_drawing without copying them, so m_drawing must stay unchanged while
    // `solid` is in use. The two formats differ only in whether the alpha byte counts.
    QImage solid(m_drawing.constBits(), m_drawing.width(), m_drawing.height(), m_drawing.bytesPerLine(),
                 QImage::Format_RGB32);
    solid.setDevicePixelRatio(ratio);
    QPainter p(this);
    inBands(opaque, [&](const QRect& band) { p.drawImage(band, solid, pixels(band)); });
    // The remaining bands may be translucent and are blended over what the widget already shows.
    inBands(event->region() - opaque, [&](const QRect& band) { p.drawImage(band, m_drawing, pixels(band)); });
}

// Keeps the pixels under a layer as the composite reaches it (m_drawing's
// only), in one image of the part of the widget it has covered.
void LayerHostWidget::keepBackdrop(const GraphicsLayer& layer, const QImage& device, const QRect& area)
{
    // The drawing is recognised by its address, so composites into other images leave the
    // backdrops alone. copyPixels() moves 32-bit pixels, hence the check on the depth.
    if (&device != &m_drawing || m_drawing.depth() != 32)
        return;
    auto it = std::find_if(m_backdrops.begin(), m_backdrops.end(),
                           [&](const Backdrop& b) { return b.layer.lock().get() == &layer; });
    if (it == m_backdrops.end())
        it = m_backdrops.insert(m_backdrops.end(), Backdrop{layer.weak_from_this(), {}, {}, {}});
    Backdrop& b = *it;
    const int ratio = int(m_drawing.devicePixelRatio());
    // Grows the kept rectangle to take in the new area, or starts at that area when nothing kept
    // is still valid.
    QRect covered = b.valid.isEmpty() ? area : b.rect | area;
    // A layer that moved far keeps only where it is now.
    if (covered.width() * covered.height() > 4 * (area.width() * area.height() + b.rect.width() * b.rect.height())) {
        covered = area;
        b.valid = QRegion();
    }
    if (covered != b.rect) {
        // Valid parts move to their place in the new image, each offset measured from the top left
        // of its own rectangle. The rest of the new image is not initialised, and b.valid is what
        // tells the two apart. The old pixels and rectangle are needed until the copy is finished.
        QImage pixels(covered.size() * ratio, m_drawing.format());
        for (const QRect& v : b.valid)
            copyPixels(b.pixels, (v.topLeft() - b.rect.topLeft()) * ratio, pixels, (v.topLeft() - covered.topLeft()) * ratio,
                       v.size() * ratio);
        b.pixels = std::move(pixels);
        b.rect = covered;
    }
    // At this point the drawing holds what lies under the layer but not yet the layer itself, so
    // the copy has to be taken now.
    copyPixels(m_drawing, area.topLeft() * ratio, b.pixels, (area.topLeft() - b.rect.topLeft()) * ratio, area.size() * ratio);
    b.valid += area;
}

// A change of only layers that keep their backdrop (a blinking line) puts
// back the pixels under them and composites them and what lies above, not
// the thousands of layers that may lie under them.
QRegion LayerHostWidget::compositeOverBackdrops(const QRegion& stale, const QTransform& outerToWidget, double now)
{
    // Collects what has been fully redrawn, so that a second backdrop over the same pixels does
    // not put its copy on top of the finished result.
    QRegion done;
    const int ratio = int(m_drawing.devicePixelRatio());
    for (const Backdrop& b : m_backdrops) {
        const std::shared_ptr<const GraphicsLayer> layer = b.layer.lock();
        // commit() has already removed the parts where something other than this layer changed, so
        // the saved pixels in this region can still be used.
        const QRegion quick = (stale & b.valid) - done;
        if (!layer || !layer->keepsBackdrop() || quick.isEmpty())
            continue;
        // Erases the layer and what was above it by restoring the pixels from beneath, before the
        // layers are composited again from this one upwards.
        for (const QRect& r : quick)
            copyPixels(b.pixels, (r.topLeft() - b.rect.topLeft()) * ratio, m_drawing, r.topLeft() * ratio, r.size() * ratio);
        bool drawn = true;
        QPainter p(&m_drawing);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        for (const QRect& r : quick) {
            p.save();
            p.setClipRect(r);
            // The call stands before `drawn` in the condition, so the remaining rectangles are
            // still composited after one has failed; a single failure keeps the whole region out
            // of the result.
            drawn = m_root->compositeFrom(*layer, p, outerToWidget, r, now) && drawn;
            p.restore();
        }
        if (drawn)  // else the whole composite below draws it all again
            done += quick;
    }
    return done;
}

void LayerHostWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_root->setFrame(QRectF(0, 0, width(), height()));
    // The flip moves everything when the height changes.
    m_pendingDamage.push_back(QRectF(0, 0, width(), height()));
    layerTreeNeedsCommit();
    noteContentsScale();
    emit frameChanged();
}

// Layers drawn at the old ratio are drawn again at the new one (those with
// their own contents scale keep it).
void LayerHostWidget::noteContentsScale()
{
    // Called on resize, show and screen change, where the ratio is often the same; then there is
    // nothing to redraw or announce.
    if (qFuzzyCompare(m_lastScale, devicePixelRatioF()))
        return;
    // Zero means no ratio has been noted yet: the first call records and announces it without
    // asking for a redraw.
    const bool redraw = m_lastScale != 0;
    m_lastScale = devicePixelRatioF();
    if (redraw) {
        // Walks the tree with its own stack instead of recursion. Masks are pushed separately
        // because they are reached through mask(), not through the sublayers.
        std::vector<GraphicsLayer*> stack{m_root.get()};
        while (!stack.empty()) {
            GraphicsLayer* layer = stack.back();
            stack.pop_back();
            if (!layer->hasOwnContentsScale() && layer->hasDrawnContents())
                layer->setNeedsDisplay();
            for (const auto& sub : layer->sublayers())
                stack.push_back(sub.get());
            if (layer->mask())
                stack.push_back(layer->mask().get());
        }
    }
    emit contentsScaleChanged(m_lastScale);
}

void LayerHostWidget::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    emit frameChanged();
}

// The flip is its own inverse: in a widget 100 high, y 30 becomes 70 and 70 becomes 30.
QPointF LayerHostWidget::hostPoint(QPointF widgetPoint) const { return QPointF(widgetPoint.x(), height() - widgetPoint.y()); }

QPointF LayerHostWidget::widgetPointFromLayer(QPointF point, const GraphicsLayer* layer) const
{
    // A null layer means the point is already in the space outside the root, so only the flip
    // remains.
    const QPointF outer = layer ? layer->convertPointToLayer(point, nullptr) : point;
    return QPointF(outer.x(), height() - outer.y());
}

QRectF LayerHostWidget::widgetRectFromLayer(const QRectF& rect, const GraphicsLayer* layer) const
{
    const QRectF outer = layer ? layer->convertRectToLayer(rect, nullptr) : rect;
    // In y-up space bottom(), which is y plus height, is the upper edge and so gives the widget's
    // top row. In a widget 200 high, y 30 with height 50 has bottom() 80 and starts at row 120.
    return QRectF(outer.x(), height() - outer.bottom(), outer.width(), outer.height());
}

QPointF LayerHostWidget::layerPointFromWidget(QPointF point, const GraphicsLayer* layer) const
{
    const QPointF outer = hostPoint(point);
    return layer ? layer->convertPointFromLayer(outer, nullptr) : outer;
}

// Layer tree callbacks

void LayerHostWidget::layersWillLeaveTree(GraphicsLayer& subtree)
{
    // Damages the place where the subtree was last committed, since that is where its pixels still
    // show.
    if (!subtree.committedSubtreeRect().isEmpty())
        m_pendingDamage.push_back(subtree.committedSubtreeRect());
    layerTreeNeedsCommit();
    if (m_session && m_sessionHasLayer) {
        // Must run before the subtree is detached: the walk up from the session's layer finds the
        // subtree only while the superlayer links are intact.
        const std::shared_ptr<GraphicsLayer> layer = m_session->layer.lock();
        for (const GraphicsLayer* l = layer.get(); l; l = l->superlayer())
            if (l == &subtree) {
                cancelTracking();
                break;
            }
    }
}

void LayerHostWidget::layerStartedAnimating(GraphicsLayer& layer)
{
    // Each layer is listed once, by weak reference, so being animated does not keep it alive.
    for (const auto& w : m_animating)
        if (w.lock().get() == &layer)
            return;
    m_animating.push_back(layer.weak_from_this());
    updateAnimationClock();
}

bool LayerHostWidget::isExposed() const
{
    if (!isVisible())
        return false;
    // A window has no native handle until it is created; without one it counts as not exposed.
    const QWindow* handle = window()->windowHandle();
    return handle && handle->isExposed() && !(window()->windowState() & Qt::WindowMinimized);
}

void LayerHostWidget::updateAnimationClock()
{
    // Starts or stops the timer to match the current state, so it can be called after any change
    // of the list or of the window. A timer id of 0 means none is running.
    const bool run = !m_animating.empty() && isExposed();
    if (run && !m_animationTimer) {
        m_animationClock = &UiClock::shared();
        m_animationTimer = m_animationClock->startTimer(kAnimationFrame, kAnimationFrame, [this] { animationTick(); });
    } else if (!run && m_animationTimer) {
        m_animationClock->stopTimer(m_animationTimer);
        m_animationTimer = 0;
    }
}

void LayerHostWidget::animationTick()
{
    const double now = m_animationClock->now();
    // An entry goes when its layer is gone, has moved to another host or reports that its
    // animations are over. The damage is added before that last answer, so the final step is
    // repainted as well.
    std::erase_if(m_animating, [&](const std::weak_ptr<GraphicsLayer>& w) {
        const std::shared_ptr<GraphicsLayer> layer = w.lock();
        if (!layer || layer->host() != this)
            return true;
        m_pendingDamage.push_back(layer->committedSubtreeRect());
        return !layer->updateAnimations(now);
    });
    layerTreeNeedsCommit();
    // Stops the timer if that emptied the list.
    updateAnimationClock();
}

// Events

void LayerHostWidget::mouseDown(const MouseEvent&) {}
void LayerHostWidget::mouseDragged(const MouseEvent&) {}
void LayerHostWidget::mouseUp(const MouseEvent&) {}
void LayerHostWidget::rightMouseDown(const MouseEvent&) {}
void LayerHostWidget::mouseMoved(const MouseEvent&) {}
void LayerHostWidget::mouseEntered(const MouseEvent&) {}
void LayerHostWidget::mouseExited(const MouseEvent&) {}
void LayerHostWidget::scrollWheel(const MouseEvent&) {}
void LayerHostWidget::magnify(const MouseEvent&) {}

MouseEvent LayerHostWidget::convert(const QMouseEvent& event, MouseEvent::Type type)
{
    MouseEvent e;
    e.type = type;
    const QPointF widgetPoint = event.position();
    e.point = hostPoint(widgetPoint);
    e.buttons = event.buttons();
    e.modifiers = event.modifiers();
    e.timestamp = UiClock::shared().now();
    // Deltas run from the previous converted event, so each Qt mouse event must be converted
    // exactly once. Moving from (10, 10) to (13, 18) gives 3 and 8, while e.point.y drops by 8.
    e.deltaX = widgetPoint.x() - m_lastWidgetPoint.x();
    e.deltaY = widgetPoint.y() - m_lastWidgetPoint.y();  // downwards, as Cocoa reports it
    m_lastWidgetPoint = widgetPoint;
    return e;
}

void LayerHostWidget::press(QMouseEvent* event)
{
    const Qt::MouseButton button = event->button();
    const MouseEvent::Type type = button == Qt::LeftButton    ? MouseEvent::Type::LeftMouseDown
                                  : button == Qt::RightButton ? MouseEvent::Type::RightMouseDown
                                                              : MouseEvent::Type::OtherMouseDown;
    MouseEvent e = convert(*event, type);
    // A press is not a movement, whatever distance the pointer covered since the last converted
    // event.
    e.deltaX = e.deltaY = 0;
    // Qt gives the interval in milliseconds, while the timestamps are compared in seconds.
    const double interval = QApplication::doubleClickInterval() / 1000.0;
    const QPointF d = e.point - m_lastPressPoint;
    const bool again = button == m_lastPressButton && e.timestamp - m_lastPressTime <= interval
                       && std::abs(d.x()) <= 4 && std::abs(d.y()) <= 4;
    // Quick presses in one place count 1, 2, 3 and then 1 again. Time and distance are measured
    // from the previous press, not from the first of the series.
    m_clickCount = again ? m_clickCount % 3 + 1 : 1;
    m_lastPressButton = button;
    m_lastPressTime = e.timestamp;
    m_lastPressPoint = e.point;
    e.clickCount = m_clickCount;
    dispatchMouseEvent(e);
}

void LayerHostWidget::mousePressEvent(QMouseEvent* event) { press(event); }
void LayerHostWidget::mouseDoubleClickEvent(QMouseEvent* event) { press(event); }  // counted by press()

void LayerHostWidget::mouseMoveEvent(QMouseEvent* event)
{
    MouseEvent::Type type = MouseEvent::Type::MouseMoved;
    // With several buttons down, left wins over right and right over the others, so a drag has one
    // type.
    if (event->buttons() & Qt::LeftButton)
        type = MouseEvent::Type::LeftMouseDragged;
    else if (event->buttons() & Qt::RightButton)
        type = MouseEvent::Type::RightMouseDragged;
    else if (event->buttons())
        type = MouseEvent::Type::OtherMouseDragged;
    MouseEvent e = convert(*event, type);
    // Drags carry the count of the press before them, so a handler can tell a drag after a double
    // click from a plain one.
    e.clickCount = type == MouseEvent::Type::MouseMoved ? 0 : m_clickCount;
    dispatchMouseEvent(e);
}

void LayerHostWidget::mouseReleaseEvent(QMouseEvent* event)
{
    const Qt::MouseButton button = event->button();
    const MouseEvent::Type type = button == Qt::LeftButton    ? MouseEvent::Type::LeftMouseUp
                                  : button == Qt::RightButton ? MouseEvent::Type::RightMouseUp
                                                              : MouseEvent::Type::OtherMouseUp;
    MouseEvent e = convert(*event, type);
    e.clickCount = m_clickCount;
    dispatchMouseEvent(e);
}

void LayerHostWidget::wheelEvent(QWheelEvent* event)
{
    // Some wheel events yield no mouse event. They are accepted all the same, so they do not pass
    // on to the parent widget.
    if (const std::optional<MouseEvent> e = MouseEvent::fromWheel(*event, hostPoint(event->position()), UiClock::shared().now()))
        dispatchMouseEvent(*e);
    event->accept();
}

bool LayerHostWidget::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::NativeGesture: {
        const auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (const std::optional<MouseEvent> e
            = MouseEvent::fromGesture(*gesture, hostPoint(gesture->position()), UiClock::shared().now())) {
            dispatchMouseEvent(*e);
            return true;
        }
        break;
    }
    case QEvent::Leave:
        if (m_insideTrackingRect) {
            // Clearing the flag first means the exit is told once. The event gets the last known
            // position, since a Leave event carries none.
            m_insideTrackingRect = false;
            MouseEvent e;
            e.point = m_mouseLocation;
            e.modifiers = QApplication::keyboardModifiers();
            e.timestamp = UiClock::shared().now();
            mouseExited(e);
        }
        break;
    case QEvent::UngrabMouse:
    case QEvent::WindowDeactivate:
        // Once the grab or the active window is lost, the release that would end the session may
        // never arrive.
        if (m_session)
            cancelTracking();
        break;
    case QEvent::ScreenChangeInternal:
    case QEvent::ShowToParent:
        noteContentsScale();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void LayerHostWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The top-level window tells when it is exposed or not (minimized).
    QWindow* handle = window()->windowHandle();
    // The widget can end up in another top-level window, so the filter moves along with it.
    if (handle != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = handle;
        if (handle)
            handle->installEventFilter(this);
    }
    updateAnimationClock();
}

void LayerHostWidget::hideEvent(QHideEvent* event)
{
    // Both the drawing and the buffer must go for the memory to be freed, because the drawing
    // keeps the buffer's pixels alive on its own.
    m_drawing = QImage();
    m_drawingBuffer.release();
    m_drawingValid = QRegion();
    m_drawingOpaque = QRegion();
    if (m_session)
        cancelTracking();
    QWidget::hideEvent(event);
    updateAnimationClock();
}

void LayerHostWidget::changeEvent(QEvent* event)
{
    // The ground follows the palette.
    if (m_opaqueOverGround && event->type() == QEvent::PaletteChange) {
        m_drawingValid = QRegion();
        m_drawingOpaque = QRegion();
        update();
    }
    QWidget::changeEvent(event);
}

void LayerHostWidget::setOpaqueOverGround(bool opaque)
{
    if (opaque == m_opaqueOverGround)
        return;
    m_opaqueOverGround = opaque;
    // Tells Qt not to prepare a background beneath the widget, which leaves filling the ground to
    // paintEvent().
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    m_drawingValid = QRegion();
    m_drawingOpaque = QRegion();
    update();
}

QColor LayerHostWidget::groundColor() const
{
    if (!m_opaqueOverGround)
        return Qt::transparent;
    // Takes the nearest ancestor that fills its own background, or the window at the latest. A
    // widget without a parent uses its own palette.
    for (const QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (w->autoFillBackground() || w->isWindow())
            return w->palette().color(w->backgroundRole());
    return palette().color(QPalette::Window);
}

bool LayerHostWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Expose)
        QMetaObject::invokeMethod(this, [this] { updateAnimationClock(); }, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void LayerHostWidget::keyPressEvent(QKeyEvent* event)
{
    if (m_session && event->key() == Qt::Key_Escape) {
        // Escape does not go through dispatchMouseEvent(), so the recorder has to be told about
        // the cancel here.
        if (m_recorder)
            m_recorder->recordCancel(UiClock::shared().now());
        cancelTracking();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LayerHostWidget::dispatchMouseEvent(const MouseEvent& event)
{
    if (m_recorder && event.type != MouseEvent::Type::Periodic)  // a replay makes its own
        m_recorder->record(event);
    // Periodic events only repeat this position, so they do not set it.
    if (event.type != MouseEvent::Type::Periodic)
        m_mouseLocation = event.point;
    // Set before any callback runs: beginTracking() reads the current event to learn which button
    // was pressed, and periodic events copy its buttons and modifiers.
    MouseEvent::setCurrent(event);
    // Entering and leaving are told during drags too, before the event.
    if (event.type == MouseEvent::Type::MouseMoved || event.isDrag())
        if (const bool inside = m_trackingRect.contains(event.point); inside != m_insideTrackingRect) {
            m_insideTrackingRect = inside;
            inside ? mouseEntered(event) : mouseExited(event);
        }
    if (m_session) {
        // The session was tied to a layer that no longer exists, so it is cancelled and this event
        // goes no further.
        if (m_sessionHasLayer && m_session->layer.expired()) {
            cancelTracking();
            return;
        }
        if (event.isDrag()) {
            if (m_session->dragged)
                m_session->dragged(event);
        } else if (event.type == m_sessionRelease) {
            endTracking(false, &event);
        } else if (event.type == MouseEvent::Type::Periodic) {
            if (m_session->periodic)
                m_session->periodic(event);
        }
        // An open session swallows everything, including wheel events and presses or releases of
        // other buttons, so the handlers below never see them.
        return;
    }
    switch (event.type) {
    case MouseEvent::Type::LeftMouseDown: mouseDown(event); break;
    case MouseEvent::Type::LeftMouseDragged: mouseDragged(event); break;
    case MouseEvent::Type::LeftMouseUp: mouseUp(event); break;
    case MouseEvent::Type::RightMouseDown: rightMouseDown(event); break;
    case MouseEvent::Type::MouseMoved: mouseMoved(event); break;
    case MouseEvent::Type::ScrollWheel: scrollWheel(event); break;
    case MouseEvent::Type::Magnify: magnify(event); break;
    default: break;
    }
}

// Tracking

void LayerHostWidget::beginTracking(TrackingSession session)
{
    // The old session closes its undo group before the new one opens its own.
    if (m_session)
        cancelTracking();
    // Noted now because an expired weak reference cannot later tell a session that never had a
    // layer from one whose layer is gone.
    m_sessionHasLayer = !session.layer.expired();
    // Begun from a press (as sessions are): only that button's release ends it.
    m_sessionRelease = MouseEvent::Type::LeftMouseUp;
    if (const std::optional<MouseEvent> press = MouseEvent::current()) {
        if (press->type == MouseEvent::Type::RightMouseDown)
            m_sessionRelease = MouseEvent::Type::RightMouseUp;
        else if (press->type == MouseEvent::Type::OtherMouseDown)
            m_sessionRelease = MouseEvent::Type::OtherMouseUp;
    }
    // Stays open until endTracking(), so what the session changes lands in one group.
    if (session.undoManager)
        session.undoManager->beginUndoGrouping();
    m_session = std::move(session);
}

void LayerHostWidget::cancelTracking()
{
    if (m_session)
        endTracking(true, nullptr);
}

void LayerHostWidget::endTracking(bool cancelled, const MouseEvent* release)
{
    // The session is taken out before its callbacks run, so a callback can begin a new one without
    // cancelling this one again.
    TrackingSession session = std::move(*m_session);
    m_session.reset();
    // Comes before the callbacks, so that periodic events started by one of them are not stopped
    // here.
    stopPeriodicEvents();
    if (cancelled) {
        if (session.cancelled)
            session.cancelled();
    } else if (session.released) {
        // `release` must not be null when the session was not cancelled.
        session.released(*release);
    }
    // Runs after either outcome and inside the undo group, which is closed last so that changes
    // made by these callbacks still belong to it.
    if (session.finish)
        session.finish();
    if (session.undoManager)
        session.undoManager->endUndoGrouping();
}

void LayerHostWidget::startPeriodicEvents(double delay, double period)
{
    // At most one periodic timer runs; a new request replaces it.
    stopPeriodicEvents();
    m_periodicClock = &UiClock::shared();
    m_periodicTimer = m_periodicClock->startTimer(delay, period, [this] {
        MouseEvent e;
        e.type = MouseEvent::Type::Periodic;
        e.point = m_mouseLocation;
        // Each periodic event becomes the current one when dispatched, so buttons and modifiers
        // carry over from one to the next until real input changes them.
        if (const std::optional<MouseEvent> last = MouseEvent::current()) {
            e.buttons = last->buttons;
            e.modifiers = last->modifiers;
        }
        e.timestamp = m_periodicClock->now();
        dispatchMouseEvent(e);
    });
}

void LayerHostWidget::stopPeriodicEvents()
{
    // An id of 0 means no timer, so a repeated call does nothing.
    if (m_periodicTimer) {
        m_periodicClock->stopTimer(m_periodicTimer);
        m_periodicTimer = 0;
    }
}
