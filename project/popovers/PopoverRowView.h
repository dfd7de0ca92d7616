#pragma once
// The base of every list row that opens its object in the window's popover.
// Its popover button shows while the pointer is over the row (`mouseIn`)
// or while the row's own popover is open; entering and leaving lay the row
// out again in one 0.1 s animation (instant while durations are zeroed), in
// which subclasses move their fields to make room for the button. The
// button toggles the row's content in the window's one popover, anchored
// to the button on its right; when that popover closes the row clears the
// content's model (clearPopoverContent), stops being its delegate and,
// with the pointer gone, hides the button again.

#include "platform/ui/Popover.h"
#include "project/window/PopoverContent.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class PopoverButton;
class ViewAnimation;

class PopoverRowView : public QWidget, public PopoverDelegate {
    Q_OBJECT
public:
    static constexpr double AnimationDuration = 0.1;
    // Between the button and the row's right edge.
    static constexpr int ButtonMargin = 4;

    explicit PopoverRowView(QWidget* parent = nullptr);
    ~PopoverRowView() override;

    PopoverButton* popoverButton() const { return m_popoverButton; }
    // The button's opacity as last laid out (its end value while animating).
    double popoverButtonAlpha() const { return m_buttonAlpha; }
    bool mouseIn() const { return m_mouseIn; }
    // Without layout: a row given another object starts with the pointer out.
    void setMouseIn(bool in) { m_mouseIn = in; }

    // The popover of the window controller whose window holds the row.
    virtual Popover* sharedPopover() const;
    // Whether the shared popover shows this row's content now.
    bool isPopoverOpen() const;

    // With the pointer inside the row: mouseIn, laid out animated.
    void mouseEntered();
    // With the pointer outside and no popover of the row open: not mouseIn,
    // laid out animated.
    void mouseExited();

    // The button's action: subclasses call showContent with their object.
    virtual void openPopover() {}
    void popoverWillClose(Popover& popover) override;

    // Lays the row out for `mouseIn`: the default fades the button and
    // gives the frames of framesForLayout.
    virtual void updateFrames(bool animated);

protected:
    // togglePopover from the button, on its right edge.
    std::shared_ptr<ViewController> showContent(const QString& className,
                                                std::function<void(ViewController&)> configure,
                                                PopoverMode mode = PopoverMode::Toggle);
    // Closes the popover when it shows this row's content and stops being
    // its delegate (a row going away or handed another object).
    void detachPopover();
    // Sets the model of a content this row opened to none.
    virtual void clearPopoverContent(ViewController& content) { (void)content; }
    // Frames (row coordinates) of the fields that make room for the button.
    virtual std::vector<std::pair<QWidget*, QRect>> framesForLayout() { return {}; }
    // Frames and button opacity together, in one animation or at once.
    void applyLayout(const std::vector<std::pair<QWidget*, QRect>>& frames, double buttonAlpha, bool animated);

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The button's glyph follows the palette: light on a dark one.
    void changeEvent(QEvent* event) override;
    // Puts the button at the right end, centred, then lays out.
    void resizeEvent(QResizeEvent* event) override;

private:
    bool pointerInside() const;
    void updateButtonStyle();
    void setButtonAlpha(double alpha);

    PopoverButton* m_popoverButton = nullptr;
    QPointer<Popover> m_openedIn;
    std::unique_ptr<ViewAnimation> m_animation;
    double m_buttonAlpha = 0;
    bool m_mouseIn = false;
};
