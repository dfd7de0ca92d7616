#pragma once
// The centre of the document window: the layers bar over a scroll view of
// the six bars, stacked top to bottom in the order the layout gives. Bars
// collapse and expand with an animated restack, resize by their lower
// strips and reorder by dragging their title strips.

#include "platform/ui/MouseEvent.h"
#include "platform/ui/TrackingSession.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QScrollArea>

#include <memory>

class Bar;
class ContentAreaScrollAnimation;
class FrameView;
class LayersBar;
class QLabel;
class ViewAnimation;
class WindowController;

// What the layers bar (made by its class name "LayersBar") offers the area.
class ContentAreaAttachable {
public:
    virtual ~ContentAreaAttachable() = default;
    // nullptr detaches.
    virtual void setContentArea(class ContentArea* area) = 0;
};

// The stack: flipped, y 0 at the top. Bar views and resize strips stand in it.
class BarsView;

// Takes the wheel only while Option and Control are both held; otherwise
// the event goes on to the parent.
class ContentAreaScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit ContentAreaScrollView(QWidget* parent = nullptr);
    FrameView* stackView() const;

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;
};

class ContentArea : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(ContentArea)
    static constexpr double LayersBarHeight = 22;
    static QStringList creationOrder();
    static QStringList defaultOrder();

    ContentArea();
    ~ContentArea() override;

    static double minimumWidth() { return 340; }
    static QVariantMap defaultLayout();
    QVariantMap layout() const override;
    void setLayout(const QVariantMap& layout) override;

    void windowDidLoad() override;
    WindowController* windowController() const;
    void setWindowController(WindowController* controller);

    void updateLayoutWithAnimation(bool animate);
    void updateScrollbar();
    // From a resize strip's press: the drag goes on as a tracking session
    // of the strip.
    void beginResizeForBar(Bar& bar, const MouseEvent& press);
    // From the first drag after a press on a title strip: starts the
    // reorder and gives the session that takes the title's later events.
    TrackingSession beginDragForBar(Bar& bar, const MouseEvent& drag);

    // The first bar (creation order) of the class or one of its subclasses.
    Bar* barForClassName(const QString& className) const;
    const QList<std::shared_ptr<Bar>>& bars() const { return m_bars; }
    QList<Bar*> orderedBars() const { return m_orderedBars; }
    Bar* justExpandedBar() const { return m_justExpandedBar; }
    std::shared_ptr<ViewController> layersBar() const { return m_layersBar; }
    ContentAreaScrollView* scrollView() const { return m_scrollView; }
    FrameView* stackView() const;
    // The running scroll-into-view animation, if any.
    ContentAreaScrollAnimation* scrollAnimation() const { return m_scrollAnimation.get(); }

protected:
    QWidget* loadView() override;

private:
    void expandedChanged(Bar* bar);
    void animationDidEnd();
    void runAnimation(std::unique_ptr<ViewAnimation> animation);
    // From an animation's end handler: the animation is deleted on the next
    // pass, since the handler runs inside it.
    void releaseAnimationLater(ViewAnimation* animation);
    void setStackHeight(double height);
    QPointF pointInStack(QWidget* host, QPointF layerPoint) const;
    double areaYFromStackY(double stackY) const;

    QPointer<WindowController> m_windowController;
    QList<std::shared_ptr<Bar>> m_bars;
    QList<Bar*> m_orderedBars;
    std::shared_ptr<ViewController> m_layersBar;
    QPointer<ContentAreaScrollView> m_scrollView;
    Bar* m_justExpandedBar = nullptr;
    Bar* m_draggedBar = nullptr;
    std::vector<std::unique_ptr<ViewAnimation>> m_animations;
    std::unique_ptr<ContentAreaScrollAnimation> m_scrollAnimation;
    int m_scrollbarObserver = 0;
};

// Scrolls the stack from startY to endY (stack points) with the ease-in-out
// curve, not blocking.
class ContentAreaScrollAnimation {
public:
    ContentAreaScrollAnimation(QScrollArea* scrollView, double startY, double endY, double duration);
    ~ContentAreaScrollAnimation();
    void startAnimation();
    bool isAnimating() const;
    double startY() const { return m_startY; }
    double endY() const { return m_endY; }

private:
    QPointer<QScrollArea> m_scrollView;
    double m_startY, m_endY;
    std::unique_ptr<ViewAnimation> m_animation;
};
