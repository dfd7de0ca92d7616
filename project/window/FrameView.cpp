/*
 * Places child widgets from a table of fractional frames, one entry per child, and lays them out
 * again when the view's size changes. setFrame() and its one-part variants write an entry and
 * place it; setBoundsSize() stretches the entries by their masks, then places each one. Placing a
 * child that is itself a FrameView sets that child's size in turn, so one call reaches down
 * through nested views. Sizes that come from Qt join the same path in resizeEvent().
 */
#include "project/window/FrameView.h"

#include "platform/ui/GraphicsLayer.h"

#include <QChildEvent>
#include <QResizeEvent>

#include <cmath>

FrameView::FrameView(QWidget* parent) : QWidget(parent), m_size(size()) {}

FrameView::~FrameView() = default;

void FrameView::setFrame(QWidget* child, const QRectF& frame)
{
    if (!child)
        return;
    if (child->parentWidget() != this) {
        child->setParent(this);
        // setParent() hides a widget, so a child that joins has to be shown again.
        child->show();
    }
    // A child seen for the first time gets mask 0; one already here keeps its mask.
    Entry& entry = m_entries[child];
    entry.widget = child;
    entry.frame = frame;
    place(entry);
}

QRectF FrameView::frame(const QWidget* child) const
{
    const auto it = m_entries.constFind(child);
    return it == m_entries.cend() ? QRectF() : it->frame;
}

unsigned FrameView::autoresizingMask(const QWidget* child) const
{
    return m_entries.value(child).mask;
}

void FrameView::setAutoresizingMask(QWidget* child, unsigned mask)
{
    auto it = m_entries.find(child);
    if (it != m_entries.end())
        it->mask = mask;
}

void FrameView::setXOrigin(QWidget* child, double x)
{
    QRectF f = frame(child);
    f.moveLeft(x);
    setFrame(child, f);
}

void FrameView::setYOrigin(QWidget* child, double y)
{
    QRectF f = frame(child);
    // QRectF's top is its smaller y, which is the lower edge in a y-up frame; moving it keeps the
    // height.
    f.moveTop(y);
    setFrame(child, f);
}

void FrameView::setOrigin(QWidget* child, QPointF origin)
{
    QRectF f = frame(child);
    f.moveTopLeft(origin);
    setFrame(child, f);
}

void FrameView::setWidth(QWidget* child, double width)
{
    QRectF f = frame(child);
    f.setWidth(width);
    setFrame(child, f);
}

void FrameView::setHeight(QWidget* child, double height)
{
    QRectF f = frame(child);
    f.setHeight(height);
    setFrame(child, f);
}

FrameView* FrameView::superview(const QWidget* widget)
{
    return widget ? qobject_cast<FrameView*>(widget->parentWidget()) : nullptr;
}

QRectF FrameView::frameOf(const QWidget* widget)
{
    if (!widget)
        return {};
    if (FrameView* view = superview(widget))
        return view->frame(widget);
    const QRect g = widget->geometry();
    // Qt's y runs down: in a parent 400 high, a child at y 10 with height 30 has its y-up origin
    // at 400 - 10 - 30 = 360. Without a parent the widget's own height is used.
    const int parentHeight = widget->parentWidget() ? widget->parentWidget()->height() : g.height();
    return QRectF(g.x(), parentHeight - g.y() - g.height(), g.width(), g.height());
}

void FrameView::setFrameOf(QWidget* widget, const QRectF& frame)
{
    if (!widget)
        return;
    if (FrameView* view = superview(widget)) {
        view->setFrame(widget, frame);
        return;
    }
    const int parentHeight = widget->parentWidget() ? widget->parentWidget()->height() : int(std::lround(frame.height()));
    widget->setGeometry(int(std::lround(frame.x())), int(std::lround(parentHeight - frame.y() - frame.height())),
                        int(std::lround(frame.width())), int(std::lround(frame.height())));
}

void FrameView::setBoundsSize(QSizeF size)
{
    if (size == m_size)
        return;
    const QSizeF old = m_size;
    m_size = size;
    // Lengths may go below zero and come back (a window laid out before it
    // had its size): clamped here, the part lost would stay lost. place()
    // gives Qt nothing below zero.
    const auto axis = [](unsigned mask, unsigned minFlexible, unsigned sizeFlexible, unsigned maxFlexible,
                         double& origin, double& length, double delta) {
        // The change is shared equally by the flexible parts: 30 more points with a flexible left
        // margin and width move the origin by 15 and widen the child by 15. A flexible far margin
        // takes its share without anything being stored.
        const int parts = int(bool(mask & minFlexible)) + int(bool(mask & sizeFlexible)) + int(bool(mask & maxFlexible));
        if (parts == 0)
            return;
        if (mask & minFlexible)
            origin += delta / parts;
        if (mask & sizeFlexible)
            length += delta / parts;
    };
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        Entry& e = it.value();
        if (!e.mask)
            continue;
        double x = e.frame.x(), y = e.frame.y(), w = e.frame.width(), h = e.frame.height();
        axis(e.mask, kCALayerMinXMargin, kCALayerWidthSizable, kCALayerMaxXMargin, x, w, size.width() - old.width());
        axis(e.mask, kCALayerMinYMargin, kCALayerHeightSizable, kCALayerMaxYMargin, y, h, size.height() - old.height());
        e.frame = QRectF(x, y, w, h);
    }
    // y-up: every child's Qt place depends on the height.
    for (const Entry& e : std::as_const(m_entries))
        place(e);
    emit frameChanged();
}

void FrameView::place(const Entry& entry)
{
    QWidget* child = entry.widget;
    const QRectF& f = entry.frame;
    const double height = m_size.height();
    // Edges rounded, not sizes, so neighbours that share an edge stay flush.
    const int left = int(std::lround(f.x()));
    // Two children at 0 to 10.5 and 10.5 to 21 both round the shared edge to 11, so they get
    // widths of 11 and 10.
    const int right = int(std::lround(f.x() + f.width()));
    // The flip is read at each placement, so setFlipped() affects existing children only when they
    // are next placed.
    const int top = int(std::lround(m_flipped ? f.y() : height - f.y() - f.height()));
    const int bottom = int(std::lround(m_flipped ? f.y() + f.height() : height - f.y()));
    const QRect g(left, top, std::max(0, right - left), std::max(0, bottom - top));
    if (auto* view = qobject_cast<FrameView*>(child)) {
        // Autoresize now: a hidden widget gets its resize event only when shown.
        view->setBoundsSize(f.size());
        if (child->geometry() != g)
            child->setGeometry(g);
        return;
    }
    if (child->geometry() != g)
        child->setGeometry(g);
}

void FrameView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A kept width of 219.6 matches an event for 220 and stays fractional; taking the integer
    // would carry the rounding into later resizes.
    const QSize now = event->size();
    // Our own fractional size rounds to what Qt was given: nothing changed.
    if (QSize(int(std::lround(m_size.width())), int(std::lround(m_size.height()))) == now)
        return;
    setBoundsSize(QSizeF(now));
}

bool FrameView::event(QEvent* event)
{
    if (event->type() == QEvent::ChildRemoved) {
        // Sent for a child that is destroyed or moved to another parent. The pointer serves only
        // as a key; a leftover entry would make place() work on a widget that is gone.
        m_entries.remove(static_cast<QChildEvent*>(event)->child());
    }
    return QWidget::event(event);
}
