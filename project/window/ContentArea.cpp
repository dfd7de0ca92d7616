/*
 * Builds a scrolling vertical stack of collapsible bars and keeps its geometry in step with
 * m_orderedBars. Loading a layout, expanding a bar and resizing one all lead to
 * updateLayoutWithAnimation, which recomputes the frames from the top; a reorder drag restacks the
 * bars itself. The view has to be loaded before anything can be placed, and windowDidLoad gives
 * the bars and strips their first frames. Running animations are owned by m_animations and removed
 * by a queued call after they end.
 */
#include "project/window/ContentArea.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/BandedStyle.h"
#include "platform/ui/GraphicsLayer.h"
#include "project/window/Bar.h"
#include "project/window/BarResizeView.h"
#include "project/window/BarTitle.h"
#include "project/window/FrameView.h"
#include "project/window/LayoutValues.h"
#include "project/window/ViewAnimation.h"
#include "project/window/WindowController.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

QBL_REGISTER_CLASS(ContentArea, ViewController);

namespace {

const QString kScrollbarKey = QStringLiteral("contentAreaScrollbarVisible");
constexpr double kDuration = 0.25;

} // namespace

// ---- scroll view

ContentAreaScrollView::ContentAreaScrollView(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The scroll area leaves the stack's size alone: viewportEvent sets its width and
    // setStackHeight its height.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    drawInBands(verticalScrollBar());
    auto* stack = new FrameView;
    stack->setFlipped(true);
    setWidget(stack);
}

FrameView* ContentAreaScrollView::stackView() const { return static_cast<FrameView*>(widget()); }

void ContentAreaScrollView::wheelEvent(QWheelEvent* event)
{
    const Qt::KeyboardModifiers held = event->modifiers();
    if ((held & Modifier::Option) && (held & Modifier::Control)) {
        // Qt's xcb turns a wheel step with Alt sideways; the stack of bars
        // only scrolls up and down.
        if (event->pixelDelta().isNull() && event->angleDelta().y() == 0 && event->angleDelta().x() != 0) {
            // A sideways step of (120, 0) is replayed as (0, 120). A step with pixel deltas or a
            // vertical part skips this and goes to the base class as it came.
            const QPoint turned(0, event->angleDelta().x());
            QWheelEvent vertical(event->position(), event->globalPosition(), QPoint(), turned, event->buttons(),
                                 held, event->phase(), event->inverted(), event->source());
            QScrollArea::wheelEvent(&vertical);
            // The base class saw only the copy, so its verdict is carried back to the event Qt is
            // delivering.
            event->setAccepted(vertical.isAccepted());
            return;
        }
        QScrollArea::wheelEvent(event);
        return;
    }
    event->ignore();
}

bool ContentAreaScrollView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        FrameView* stack = stackView();
        const double width = viewport()->width();
        // A resize that changes only the viewport's height leaves the stack alone. When the width
        // differs, widget and bounds are both set, and the base class then handles the resize with
        // the stack already at its new width.
        if (stack->boundsSize().width() != width) {
            stack->resize(int(width), stack->height());
            stack->setBoundsSize({width, stack->boundsSize().height()});
        }
    }
    return QScrollArea::viewportEvent(event);
}

// ---- scroll animation

ContentAreaScrollAnimation::ContentAreaScrollAnimation(QScrollArea* scrollView, double startY, double endY, double duration)
    : m_scrollView(scrollView), m_startY(startY), m_endY(endY), m_animation(std::make_unique<ViewAnimation>())
{
    m_animation->setDuration(duration);
    // Interpolates between the two ends: from 40 to 100, a value of 0.5 scrolls to 70. The
    // handler's pointer to this stays good because the animation belongs to this object; the
    // scroll view may go away earlier, hence the test.
    m_animation->setProgressHandler([this](double value) {
        if (m_scrollView)
            m_scrollView->verticalScrollBar()->setValue(int(std::lround(m_startY + (m_endY - m_startY) * value)));
    });
}

ContentAreaScrollAnimation::~ContentAreaScrollAnimation() = default;

void ContentAreaScrollAnimation::startAnimation() { m_animation->startAnimation(); }

bool ContentAreaScrollAnimation::isAnimating() const { return m_animation->isAnimating(); }

// ---- content area

QStringList ContentArea::creationOrder()
{
    return {QStringLiteral("ChannelsBar"), QStringLiteral("DestinationBar"), QStringLiteral("LoopBar"),
            QStringLiteral("SmartEditsBar"), QStringLiteral("OverviewBar"), QStringLiteral("WaveformBar")};
}

QStringList ContentArea::defaultOrder()
{
    return {QStringLiteral("OverviewBar"), QStringLiteral("WaveformBar"), QStringLiteral("SmartEditsBar"),
            QStringLiteral("ChannelsBar"), QStringLiteral("LoopBar"), QStringLiteral("DestinationBar")};
}

ContentArea::ContentArea()
{
    // A name for which Bar::create gives null is passed over, so m_bars holds only bars that
    // exist.
    for (const QString& name : creationOrder())
        if (auto bar = Bar::create(name)) {
            // The lambda takes a raw pointer on purpose: a shared_ptr stored in the bar's own
            // connection would keep the bar alive for good.
            connect(bar.get(), &Bar::expandedChanged, this, [this, b = bar.get()] { expandedChanged(b); });
            m_bars.append(bar);
        }
    // The rest of the class allows for null here; loadView then fills the place with an empty
    // widget.
    m_layersBar = ViewController::create(QStringLiteral("LayersBar"));
    // Defaults may change on any thread; the scroller follows on the main one.
    m_scrollbarObserver = UserDefaults::standard().addObserver(kScrollbarKey, [this](const QString&, const QVariant&) {
        // With this as the context object, Qt drops the queued call if the area is destroyed
        // before it runs.
        QMetaObject::invokeMethod(this, [this] { updateScrollbar(); }, Qt::QueuedConnection);
    });
}

ContentArea::~ContentArea()
{
    UserDefaults::standard().removeObserver(m_scrollbarObserver);
    m_animations.clear();
    m_scrollAnimation.reset();
    // The bars are shared and may outlive the area, so each loses both its connection to it and
    // its pointer back.
    for (const auto& bar : m_bars) {
        bar->disconnect(this);
        bar->setContentArea(nullptr);
    }
}

QVariantMap ContentArea::defaultLayout()
{
    QVariantList bars;
    for (const QString& name : defaultOrder())
        bars.append(Bar::defaultLayoutForClass(name));
    return {{QStringLiteral("contentAreaBars"), bars}};
}

QVariantMap ContentArea::layout() const
{
    QVariantList bars;
    // A bar's place in the list is the only record of the order; setLayout reads it back the same
    // way.
    for (Bar* bar : m_orderedBars)
        bars.append(bar->layout());
    return {{QStringLiteral("contentAreaBars"), bars}};
}

// Rebuilds m_orderedBars from a saved layout. Entries that are not maps, or whose class is missing
// or no kind of Bar, are skipped, and without a usable list the bars fall back to creation order.
void ContentArea::setLayout(const QVariantMap& layout)
{
    m_orderedBars.clear();
    const QVariant entries = layout.value(QStringLiteral("contentAreaBars"));
    if (entries.typeId() == QMetaType::QVariantList)
        for (const QVariant& entry : entries.toList()) {
            if (entry.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap barLayout = entry.toMap();
            const auto name = LayoutValues::string(barLayout, QStringLiteral("class"));
            if (!name || !ClassRegistry::shared().isSubclass(*name, Bar::staticClassName()))
                continue;
            // The loop goes on after a match, so a base class name takes every bar under it that
            // is not yet placed. The contains test makes the first entry for a bar win and keeps a
            // repeated one from listing it twice.
            for (const auto& bar : m_bars)
                if (ClassRegistry::shared().isSubclass(bar->className(), *name) && !m_orderedBars.contains(bar.get())) {
                    bar->setLayout(barLayout);
                    m_orderedBars.append(bar.get());
                }
        }
    // Bars the layout did not name follow in creation order, so m_orderedBars ends with each bar
    // of m_bars exactly once. A list of WaveformBar and LoopBar goes on with ChannelsBar,
    // DestinationBar, SmartEditsBar and OverviewBar.
    for (const auto& bar : m_bars)
        if (!m_orderedBars.contains(bar.get()))
            m_orderedBars.append(bar.get());
    if (isViewLoaded())
        updateLayoutWithAnimation(false);
}

QWidget* ContentArea::loadView()
{
    auto* view = new FrameView;
    view->setBoundsSize({600, 400});
    QWidget* layers = m_layersBar ? m_layersBar->view() : new QWidget;
    // In this view y runs up from the bottom: the layers bar takes 378 to 400 and the scroll view
    // 0 to 378. The flexible lower margin keeps the layers bar at the top when the window grows.
    view->setFrame(layers, QRectF(0, 400 - LayersBarHeight, 600, LayersBarHeight));
    view->setAutoresizingMask(layers, kCALayerWidthSizable | kCALayerMinYMargin);
    m_scrollView = new ContentAreaScrollView;
    view->setFrame(m_scrollView, QRectF(0, 0, 600, 400 - LayersBarHeight));
    view->setAutoresizingMask(m_scrollView, kCALayerWidthSizable | kCALayerHeightSizable);
    return view;
}

FrameView* ContentArea::stackView() const { return m_scrollView ? m_scrollView->stackView() : nullptr; }

void ContentArea::windowDidLoad()
{
    // Forces loadView to run; until then stackView() gives null and the code below would have no
    // stack.
    view();
    if (m_layersBar)
        m_layersBar->windowDidLoad();
    for (const auto& bar : m_bars)
        bar->windowDidLoad();
    FrameView* stack = stackView();
    const double width = stack->boundsSize().width();
    for (const auto& bar : m_bars) {
        // Each bar starts at the top, at title height; the real places come from
        // updateLayoutWithAnimation.
        stack->setFrame(bar->barView(), QRectF(0, 0, width, Bar::TitleHeight));
        stack->setAutoresizingMask(bar->barView(), kCALayerWidthSizable);
    }
    // Every resize strip above every bar view.
    for (const auto& bar : m_bars) {
        stack->setFrame(bar->resizeView(), QRectF(0, 0, width, 5));
        stack->setAutoresizingMask(bar->resizeView(), kCALayerWidthSizable);
        bar->resizeView()->raise();
    }
    updateScrollbar();
}

void ContentArea::setWindowController(WindowController* controller)
{
    if (controller == m_windowController)
        return;
    auto* layers = dynamic_cast<ContentAreaAttachable*>(m_layersBar.get());
    // Detaching happens while the old controller is still set and attaching after the new one is,
    // so a bar that asks for windowController() inside setContentArea gets the window it is
    // leaving or joining.
    for (const auto& bar : m_bars)
        bar->setContentArea(nullptr);
    if (layers)
        layers->setContentArea(nullptr);
    m_windowController = controller;
    if (!controller)
        return;
    if (layers)
        layers->setContentArea(this);
    for (const auto& bar : m_bars)
        bar->setContentArea(this);
}

void ContentArea::updateScrollbar()
{
    // The defaults observer can get here before the view is loaded; windowDidLoad applies the
    // setting later.
    if (!m_scrollView)
        return;
    // Always-on scroll bars; else shown as needed, Qt's nearest to overlay ones.
    m_scrollView->setVerticalScrollBarPolicy(UserDefaults::standard().boolForKey(kScrollbarKey) ? Qt::ScrollBarAlwaysOn
                                                                                                  : Qt::ScrollBarAsNeeded);
}

void ContentArea::setStackHeight(double height)
{
    FrameView* stack = stackView();
    if (!stack)
        return;
    // The widget takes whole pixels while the bounds keep the exact height: 300.4 gives a widget
    // of 300 and bounds of 300.4.
    stack->resize(stack->width(), int(std::lround(height)));
    stack->setBoundsSize({stack->boundsSize().width(), height});
}

void ContentArea::runAnimation(std::unique_ptr<ViewAnimation> animation)
{
    ViewAnimation* raw = animation.get();
    raw->setDuration(kDuration);
    raw->setAnimationDidEnd([this, raw] {
        releaseAnimationLater(raw);
        animationDidEnd();
    });
    // Stored before it starts, so the end handler finds the animation owned by the list whenever
    // it runs.
    m_animations.push_back(std::move(animation));
    raw->startAnimation();
}

void ContentArea::releaseAnimationLater(ViewAnimation* animation)
{
    QMetaObject::invokeMethod(this, [this, animation] {
        // The pointer is only compared, not followed, so an animation that has already left the
        // list does no harm.
        std::erase_if(m_animations, [animation](const auto& a) { return a.get() == animation; });
    }, Qt::QueuedConnection);
}

// Walks the bars in order and gives each its height at the running y. An expanded bar with 100
// points of content followed by a collapsed one puts the second at 100 + TitleHeight and makes the
// stack 100 + 2 * TitleHeight high. With animate set, the changed bar frames and the stack height
// go into one animation and move together; otherwise they are set at once.
void ContentArea::updateLayoutWithAnimation(bool animate)
{
    FrameView* stack = stackView();
    if (!stack)
        return;
    const double width = stack->boundsSize().width();
    auto animation = std::make_unique<ViewAnimation>();
    double y = 0;
    for (Bar* bar : m_orderedBars) {
        FrameView* barView = bar->barView();
        // An earlier animation of this bar has to end first, or it would go on driving the frame
        // that is read and replaced below.
        ViewAnimation::finishAnimationsOf(barView);
        const double h = bar->isExpanded() ? bar->contentHeight() + Bar::TitleHeight : Bar::TitleHeight;
        const QRectF target(0, y, width, h);
        if (stack->frame(barView) != target) {
            if (animate) {
                animation->addEntry(ViewAnimation::frameEntry(barView, target));
            } else {
                // The content keeps its frame while the bar's changes.
                const unsigned mask = barView->autoresizingMask(bar->contentView());
                barView->setAutoresizingMask(bar->contentView(), 0);
                stack->setFrame(barView, target);
                barView->setAutoresizingMask(bar->contentView(), mask);
            }
        }
        // Content and strip go straight to their final frames even when animating. A collapsed
        // bar's content keeps its full height here, whatever the bar's own frame shows of it.
        barView->setFrame(bar->contentView(), QRectF(0, 0, width, bar->contentHeight()));
        // The strip straddles the bar's lower edge: for a bar from 0 to 120 it covers 117 to 122.
        // Its last two points lie over the next bar, so it has to be raised to get the mouse
        // there.
        stack->setFrame(bar->resizeView(), QRectF(0, y + h - 3, width, 5));
        bar->resizeView()->setVisible(bar->isExpanded());
        bar->resizeView()->raise();
        y += h;
    }
    if (stack->boundsSize().height() != y) {
        if (animate)
            animation->addEntry({stack, [this](const QRectF& f) { setStackHeight(f.height()); },
                                 QRectF(QPointF(), stack->boundsSize()), QRectF(0, 0, width, y)});
        else
            setStackHeight(y);
    }
    if (!animation->entries().empty())
        runAnimation(std::move(animation));
}

void ContentArea::expandedChanged(Bar* bar)
{
    if (!isViewLoaded())
        return;
    // beginResizeForBar leaves the height flag on; with it, the content would be stretched or
    // squeezed while the bar's frame animates.
    bar->barView()->setAutoresizingMask(bar->contentView(), kCALayerWidthSizable);
    updateLayoutWithAnimation(true);
    // Read by animationDidEnd to scroll the opened bar into view; a collapse clears it, so nothing
    // scrolls then.
    m_justExpandedBar = bar->isExpanded() ? bar : nullptr;
}

void ContentArea::animationDidEnd()
{
    if (!m_justExpandedBar || !m_scrollView)
        return;
    const QRectF frame = stackView()->frame(m_justExpandedBar->barView());
    const double bottom = frame.y() + frame.height();
    const double top = m_scrollView->verticalScrollBar()->value();
    const double visible = m_scrollView->viewport()->height();
    // Scrolls down only, and just far enough to show the bar's lower edge. With the top at 100, a
    // viewport of 300 and the bar ending at 450, 300 is less than 350, so the scroll goes to 150.
    // A bar ending at 400 or above stays where it is.
    if (visible < bottom - top) {
        // The stack's new height must be scrollable before the scroll starts.
        m_scrollView->verticalScrollBar()->setRange(0, std::max(0, stackView()->height() - int(visible)));
        m_scrollAnimation = std::make_unique<ContentAreaScrollAnimation>(m_scrollView, top, bottom - visible, kDuration);
        m_scrollAnimation->startAnimation();
    }
}

// Converts an event point to stack coordinates. Points from a layer host are first turned into
// widget points; those from other widgets are taken as they are. The host must be a descendant of
// the stack, as QWidget::mapTo requires.
QPointF ContentArea::pointInStack(QWidget* host, QPointF layerPoint) const
{
    auto* layerHost = qobject_cast<LayerHostWidget*>(host);
    const QPointF widgetPoint = layerHost ? layerHost->widgetPointFromLayer(layerPoint) : layerPoint;
    return host->mapTo(stackView(), widgetPoint);
}

// Turns a downward stack y into the area's upward one. A stack point lying 150 below the top of an
// area 400 high gives 250; the scroll position is already accounted for, since mapTo uses the
// widgets' present places.
double ContentArea::areaYFromStackY(double stackY) const
{
    auto* area = static_cast<FrameView*>(const_cast<ContentArea*>(this)->view());
    const QPointF inArea = stackView()->mapTo(area, QPointF(0, stackY));
    return area->boundsSize().height() - inArea.y();
}

Bar* ContentArea::barForClassName(const QString& className) const
{
    for (const auto& bar : m_bars)
        if (ClassRegistry::shared().isSubclass(bar->className(), className))
            return bar.get();
    return nullptr;
}

void ContentArea::beginResizeForBar(Bar& bar, const MouseEvent& press)
{
    BarResizeView* strip = bar.resizeView();
    const double grab = press.point.y();
    bar.barView()->setAutoresizingMask(bar.contentView(), kCALayerWidthSizable | kCALayerHeightSizable);
    QPointer<ContentArea> self(this);
    TrackingSession session;
    session.dragged = [this, &bar, strip, grab](const MouseEvent& e) {
        const double p = pointInStack(strip, e.point).y();
        const double top = stackView()->frame(bar.barView()).y();
        // The height is measured from the bar's top, which stays put while its lower edge moves.
        // With p + grab at 260 and the top at 100, the content gets 160 less TitleHeight, or the
        // minimum height if that is larger.
        bar.setContentHeight(std::round(std::max(bar.minimumHeight(), p + grab - top - Bar::TitleHeight)));
        // Laid out at once, because the next drag event is converted through the strip and needs
        // it at its new place.
        updateLayoutWithAnimation(false);
        strip->updateCursor();
    };
    // The document is marked once, when the drag finishes, rather than on each move; self covers
    // an area destroyed in the meantime.
    session.finish = [self] {
        if (self && self->m_windowController)
            self->m_windowController->markDocumentChanged();
    };
    strip->beginTracking(std::move(session));
}

// A half-transparent picture of the bar follows the pointer while the real bar stays in its old
// frame, invisible, and the others slide to open a slot. Release and cancel both run drop, so a
// cancelled drag keeps the order reached so far.
TrackingSession ContentArea::beginDragForBar(Bar& bar, const MouseEvent& drag)
{
    FrameView* stack = stackView();
    auto* area = static_cast<FrameView*>(view());
    BarTitle* title = bar.title();
    FrameView* barView = bar.barView();
    ViewAnimation::finishAll();
    const int startIndex = int(m_orderedBars.indexOf(&bar));
    const QRectF barFrame = stack->frame(barView);
    // Shared by the move and drop closures. It starts at the bar's own place, so a drag that
    // passes no other bar settles back there.
    auto dropSlot = std::make_shared<double>(barFrame.y());
    // The grab point's distance below the bar's top edge.
    const double offset = title->mapTo(barView, title->widgetPointFromLayer(drag.point)).y();

    // Taken before the effect below is installed, which would make the picture fully transparent.
    const QPixmap snapshot = barView->grab();
    // Hidden for the stack but still shown to Qt, so the press's grab holds.
    auto* hide = new QGraphicsOpacityEffect(barView);
    hide->setOpacity(0);
    barView->setGraphicsEffect(hide);
    m_draggedBar = &bar;
    auto* image = new QLabel;
    image->setPixmap(snapshot);
    image->setScaledContents(true);
    auto* translucent = new QGraphicsOpacityEffect(image);
    translucent->setOpacity(0.5);
    image->setGraphicsEffect(translucent);
    // The area places a view by its lower edge, so the bar's height is taken off the y of its top:
    // a top at 250 and a height of 100 give 150.
    area->setFrame(image, QRectF(0, areaYFromStackY(barFrame.y()) - barFrame.height(), barFrame.width(), barFrame.height()));
    image->raise();
    QPointer<QLabel> imageView(image);

    auto move = [this, &bar, title, stack, area, imageView, offset, dropSlot](const MouseEvent& e) {
        const QPointF inStack = pointInStack(title, e.point);
        const double barHeight = stack->frame(bar.barView()).height();
        // Keeps the grabbed spot under the pointer. With the pointer at area y 250, a height of
        // 100 and an offset of 10, the origin is 160 and the picture's top 260, ten above the
        // pointer.
        if (imageView)
            area->setYOrigin(imageView, areaYFromStackY(inStack.y()) - barHeight + offset);
        const double docY = inStack.y();
        const QList<Bar*> before = m_orderedBars;
        // Loops over a copy, since the body reorders m_orderedBars.
        for (Bar* other : QList<Bar*>(m_orderedBars)) {
            if (other == m_draggedBar)
                continue;
            const QRectF f = stack->frame(other->barView());
            const double mid = f.y() + f.height() / 2;
            qsizetype dragged = m_orderedBars.indexOf(&bar), at = m_orderedBars.indexOf(other);
            // The bars change places once the pointer passes the other one's middle. For a bar
            // from 100 to 160 that is 130: coming from above it takes more than 130, from below
            // less, and at exactly 130 nothing moves.
            if (dragged < at && docY > mid) {
                m_orderedBars.removeAt(dragged);
                // The index is looked up again because the removal shifts it. Dragging A past B in
                // A, B, C leaves B, C; B is now at 0, and inserting at 1 gives B, A, C.
                m_orderedBars.insert(m_orderedBars.indexOf(other) + 1, &bar);
            }
            dragged = m_orderedBars.indexOf(&bar);
            at = m_orderedBars.indexOf(other);
            if (dragged > at && mid > docY) {
                m_orderedBars.removeAt(dragged);
                m_orderedBars.insert(m_orderedBars.indexOf(other), &bar);
            }
        }
        // Most of the work below is needed only when the order changed; the picture has already
        // moved.
        if (before == m_orderedBars)
            return;
        auto animation = std::make_unique<ViewAnimation>();
        double y = 0;
        for (Bar* b : m_orderedBars) {
            const QRectF f = stack->frame(b->barView());
            // The dragged bar only has its slot noted; its hidden view moves there after the drop.
            // The total height stays the same, so the stack is not resized.
            if (b == m_draggedBar)
                *dropSlot = y;
            else if (f.y() != y)
                animation->addEntry(ViewAnimation::frameEntry(b->barView(), QRectF(f.x(), y, f.width(), f.height())));
            stack->setFrame(b->resizeView(), QRectF(0, y + f.height() - 3, f.width(), 5));
            y += f.height();
        }
        if (!animation->entries().empty())
            runAnimation(std::move(animation));
    };
    // The drag event that started the reorder goes through the same path as the later ones.
    move(drag);

    QPointer<ContentArea> self(this);
    auto drop = [self, &bar, barView, stack, area, imageView, dropSlot, startIndex] {
        if (!self)
            return;
        const double barHeight = stack->frame(barView).height();
        // Owned with the area's other animations, so a window closed before
        // the next pass of the event loop does not leave it behind.
        auto owned = std::make_unique<ViewAnimation>();
        ViewAnimation* const settle = owned.get();
        if (imageView) {
            settle->addEntry(ViewAnimation::frameEntry(
                imageView, QRectF(0, self->areaYFromStackY(*dropSlot) - barHeight, area->frame(imageView).width(), barHeight)));
            auto* effect = static_cast<QGraphicsOpacityEffect*>(imageView->graphicsEffect());
            // Fades the picture from half to full opacity, 0.75 halfway. The effect belongs to the
            // picture, so testing imageView covers both.
            settle->setProgressHandler([effect, imageView](double v) {
                if (imageView)
                    effect->setOpacity(0.5 + 0.5 * v);
            });
        }
        settle->setDuration(kDuration);
        settle->setAnimationDidEnd([self, settle, barView, stack, imageView, dropSlot] {
            delete imageView.data();
            // Removing the effect deletes it and shows the real bar again, which then moves from
            // its old frame to the slot.
            barView->setGraphicsEffect(nullptr);
            stack->setOrigin(barView, QPointF(0, *dropSlot));
            if (!self)
                return;
            self->m_draggedBar = nullptr;
            self->releaseAnimationLater(settle);
        });
        self->m_animations.push_back(std::move(owned));
        settle->startAnimation();
        // Compared with the starting index, so a bar dragged away and back does not mark the
        // document as changed.
        if (self->m_orderedBars.indexOf(&bar) != startIndex && self->m_windowController)
            self->m_windowController->markDocumentChanged();
    };
    TrackingSession session;
    session.dragged = move;
    session.released = [drop](const MouseEvent&) { drop(); };
    session.cancelled = drop;
    return session;
}

WindowController* ContentArea::windowController() const { return m_windowController.data(); }
