/*
 * Fades a list row's popover button in and out and moves the row's fields along with it. Pointer,
 * show, resize and font changes, like the popover opening or closing, end in updateFrames(), which
 * picks the button's target opacity and hands it to applyLayout() with the subclass's frames. One
 * animation at a time is kept in m_animation, and a new layout stops the one before. The popover
 * is shared, so a row counts it as its own only while it is the popover's delegate.
 */
#include "project/popovers/PopoverRowView.h"

#include "platform/ui/PopoverButton.h"
#include "project/window/ViewAnimation.h"
#include "project/window/WindowController.h"

#include <QCursor>
#include <QEvent>

PopoverRowView::PopoverRowView(QWidget* parent)
    : QWidget(parent), m_popoverButton(new PopoverButton(this))
{
    m_popoverButton->setOpacity(0);
    m_popoverButton->resize(m_popoverButton->sizeHint());
    connect(m_popoverButton, &QAbstractButton::clicked, this, [this] { openPopover(); });
    updateButtonStyle();
}

void PopoverRowView::updateButtonStyle()
{
    // Lightness runs from 0 to 255, so a window colour of 127 is dark and 128 is light.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    m_popoverButton->setBackgroundStyle(dark ? PopoverButton::DarkBackground : PopoverButton::LightBackground);
}

void PopoverRowView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        updateButtonStyle();
    // Fields are as wide as their text: a new font moves what follows them.
    if (event->type() == QEvent::FontChange)
        updateFrames(false);
}

PopoverRowView::~PopoverRowView()
{
    // The animation's callbacks change this row and its fields, so it ends before they go.
    if (m_animation)
        m_animation->stopAnimation();
    detachPopover();
}

void PopoverRowView::detachPopover()
{
    // The popover must not call a row that is gone; its content keeps its
    // model until the next content replaces it.
    if (m_openedIn && m_openedIn->delegate() == this) {
        // Taken off before close(), so that closing finds no delegate to call back into this row.
        m_openedIn->setDelegate(nullptr);
        m_openedIn->close();
    }
    m_openedIn = nullptr;
}

Popover* PopoverRowView::sharedPopover() const
{
    auto* controller = qobject_cast<WindowController*>(window());
    return controller ? controller->popover() : nullptr;
}

bool PopoverRowView::isPopoverOpen() const
{
    const Popover* popover = sharedPopover();
    return popover && popover->isShown() && popover->delegate() == this;
}

bool PopoverRowView::pointerInside() const { return rect().contains(mapFromGlobal(QCursor::pos())); }

void PopoverRowView::mouseEntered()
{
    if (!pointerInside())
        return;
    m_mouseIn = true;
    updateFrames(true);
}

void PopoverRowView::mouseExited()
{
    // While the row's popover is open the button stays; popoverWillClose() comes back here once
    // that no longer holds.
    if (pointerInside() || isPopoverOpen())
        return;
    m_mouseIn = false;
    updateFrames(true);
}

void PopoverRowView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    mouseEntered();
}

void PopoverRowView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    mouseExited();
}

void PopoverRowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A row that appears under a resting pointer starts with its button showing, and a state set
    // earlier through setMouseIn() is kept.
    m_mouseIn = m_mouseIn || pointerInside();
    updateFrames(false);
}

void PopoverRowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QSize size = m_popoverButton->size();
    // In a row 200 by 30, a button 16 by 16 lands at x = 200 - 4 - 16 = 180 and y = (30 - 16) / 2
    // = 7.
    m_popoverButton->move(width() - ButtonMargin - size.width(), (height() - size.height()) / 2);
    updateFrames(false);
}

std::shared_ptr<ViewController> PopoverRowView::showContent(const QString& className,
                                                            std::function<void(ViewController&)> configure,
                                                            PopoverMode mode)
{
    PopoverRequest request;
    request.popover = sharedPopover();
    request.opener = this;
    request.className = className;
    request.configure = std::move(configure);
    request.view = m_popoverButton;
    request.edge = Popover::RightEdge;
    request.mode = mode;
    auto content = togglePopover(request);
    if (content) {
        // Remembered so that detachPopover() can reach the popover without asking for the row's
        // window, which the row may have left by then.
        m_openedIn = request.popover;
        // Opened without the pointer (a test, the keyboard): the button
        // shows for the open popover all the same.
        updateFrames(true);
    }
    return content;
}

void PopoverRowView::popoverWillClose(Popover& popover)
{
    if (const auto content = popover.contentViewController())
        clearPopoverContent(*content);
    // Dropped before mouseExited(), which returns early while isPopoverOpen() is true and would
    // leave the button showing.
    popover.setDelegate(nullptr);
    m_openedIn = nullptr;
    if (!pointerInside())
        mouseExited();
}

void PopoverRowView::updateFrames(bool animated)
{
    applyLayout(framesForLayout(), m_mouseIn || isPopoverOpen() ? 1.0 : 0.0, animated);
}

// On a fade out the target m_buttonAlpha is already 0 while alpha is still, say, 0.4; the button
// goes on taking clicks until alpha reaches 0 as well.
void PopoverRowView::setButtonAlpha(double alpha)
{
    m_popoverButton->setOpacity(alpha);
    // A hidden button takes no clicks; one fading in takes them at once, as
    // a click can come with the pointer before the first frame.
    m_popoverButton->setAttribute(Qt::WA_TransparentForMouseEvents, alpha <= 0 && m_buttonAlpha <= 0);
}

void PopoverRowView::applyLayout(const std::vector<std::pair<QWidget*, QRect>>& frames, double buttonAlpha,
                                 bool animated)
{
    if (m_animation)
        m_animation->stopAnimation();
    m_buttonAlpha = buttonAlpha;
    if (!animated || UiClock::durationsZeroed()) {
        for (const auto& [widget, frame] : frames)
            if (widget)
                widget->setGeometry(frame);
        setButtonAlpha(buttonAlpha);
        return;
    }
    // setButtonAlpha() first runs with a frame of the animation, so the flag left from the hidden
    // state has to be lifted here.
    if (buttonAlpha > 0)
        m_popoverButton->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto animation = std::make_unique<ViewAnimation>();
    animation->setDuration(AnimationDuration);
    for (const auto& [widget, frame] : frames) {
        if (!widget)
            continue;
        // A field may be deleted while the animation runs; its callback then does nothing.
        QPointer<QWidget> guarded(widget);
        animation->addEntry({widget,
                             [guarded](const QRectF& f) {
                                 if (guarded)
                                     guarded->setGeometry(f.toRect());
                             },
                             QRectF(widget->geometry()), QRectF(frame)});
    }
    // The opacity rides along as the x of a rectangle.
    QPointer<PopoverRowView> self(this);
    // m_buttonAlpha already holds the target, so the start is read from the button: a fade in
    // begun at 0.25 runs x from 0.25 to 1.
    animation->addEntry({&m_buttonAlpha,
                         [self](const QRectF& f) {
                             if (self)
                                 self->setButtonAlpha(f.x());
                         },
                         QRectF(m_popoverButton->opacity(), 0, 0, 0), QRectF(buttonAlpha, 0, 0, 0)});
    // Owned by the row before it starts, so the next layout or the destructor can stop it.
    m_animation = std::move(animation);
    m_animation->startAnimation();
}
