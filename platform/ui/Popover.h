#pragma once
// A popover shown as an overlay inside the window of the view it points at,
// not as a pop-up window (which would grab the input and close on the very
// click meant to toggle it). It stays open until closed; several may be open
// in one window. Only content too large for the window goes into a floating
// tool window.

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <memory>

class Popover;
class QWidget;
class ViewController;

class PopoverDelegate {
public:
    virtual ~PopoverDelegate() = default;
    // Once per close, before the popover disappears.
    virtual void popoverWillClose(Popover& popover) = 0;
};

class Popover : public QObject {
    Q_OBJECT

public:
    // Which side of the positioning rectangle the popover appears on.
    enum Edge { LeftEdge = 0, BottomEdge = 1, RightEdge = 2, TopEdge = 3 };

    // Inherited follows the window's palette; Light and Dark force one
    // (meter editors are shown dark, other editors light).
    enum class Appearance { Inherited, Light, Dark };

    explicit Popover(QObject* parent = nullptr);
    ~Popover() override;

    std::shared_ptr<ViewController> contentViewController() const { return m_content; }
    void setContentViewController(std::shared_ptr<ViewController> controller);
    QSizeF contentSize() const { return m_contentSize; }
    // Held to at least 1 x 1 and at most the screen's available size.
    void setContentSize(QSizeF size);
    PopoverDelegate* delegate() const { return m_delegate; }
    void setDelegate(PopoverDelegate* delegate) { m_delegate = delegate; }
    Appearance appearance() const { return m_appearance; }
    void setAppearance(Appearance appearance);
    bool animates() const { return m_animates; }
    // Kept for callers that switch it off around a close; the popover
    // appears and disappears at once either way.
    void setAnimates(bool animates) { m_animates = animates; }
    // Lets clicks fall through to what lies below (a read-out during a drag).
    bool passesMouseEvents() const { return m_passesMouseEvents; }
    void setPassesMouseEvents(bool passes);

    // Shows (or moves) the popover next to `rect`, given in `view`'s widget
    // coordinates, on `edge`; it flips to the opposite side without room.
    void showRelativeTo(const QRectF& rect, QWidget* view, int edge);
    QRectF positioningRect() const { return m_rect; }
    // Moves the popover to follow a new rectangle of the same view.
    void setPositioningRect(const QRectF& rect);
    bool isShown() const { return m_shown; }
    void close();
    void performClose(QObject* sender);
    // The window of the view it is shown relative to.
    QWidget* positioningWindow() const;

    // The side it is shown on after flipping, and the widget showing it (the
    // overlay, or the tool window when the content does not fit).
    int shownEdge() const { return m_shownEdge; }
    QWidget* frameWidget() const;
    bool isInToolWindow() const { return m_inToolWindow; }

    // Escape inside the popover: the content may handle it, else it closes.
    void cancelOperation();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void place();
    void detachContent();
    void returnFocus();

    std::shared_ptr<ViewController> m_content;
    QSizeF m_contentSize{1, 1};
    PopoverDelegate* m_delegate = nullptr;
    void applyAppearance();

    Appearance m_appearance = Appearance::Inherited;
    bool m_animates = true;
    bool m_passesMouseEvents = false;
    bool m_shown = false;
    bool m_inToolWindow = false;
    int m_edge = BottomEdge;
    int m_shownEdge = BottomEdge;
    QRectF m_rect;
    QPointer<QWidget> m_view;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_frame;
    QPointer<QWidget> m_focusBefore;
};
