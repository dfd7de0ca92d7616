/*
 * Keeps two cursor-mode buttons in the title strip in step with the bar's mode and with the
 * pointer. Clicks go through toggleMode to the bar, and the bar's cursorModeChanged signal comes
 * back to updateCursorModeButtons, which derives selection and opacity afresh from the bar and
 * m_mouseInBar. The images follow a separate path: updateImages runs at construction and again
 * when the contents scale or the palette changes.
 */
#include "project/bars/DestinationBarTitle.h"

#include "platform/ui/MouseEvent.h"
#include "project/bars/DestinationBar.h"
#include "project/window/NamedImages.h"

#include <QEvent>

namespace {

// The bool exists only to have an initialiser that registers the class during static
// initialisation.
const bool s_destinationBarTitleRegistered = [] {
    BarTitle::registerTitleClass<DestinationBarTitle>();
    return true;
}();

}  // namespace

DestinationBarTitle::DestinationBarTitle(QWidget* parent)
    : BarTitle(parent), m_shiftButton(std::make_shared<DestinationBarShiftButton>()),
      m_magnifyButton(std::make_shared<DestinationBarMagnifyButton>())
{
    // Anchored at their lower left corners, right of the disclosure button.
    m_shiftButton->setPosition(QPointF(25, 4));
    m_magnifyButton->setPosition(QPointF(46, 4));
    rootLayer()->addSublayer(m_shiftButton);
    rootLayer()->addSublayer(m_magnifyButton);
    // The strip's hover: moves over the whole strip.
    setMouseTracking(true);
    setTrackingRect(rootLayer()->bounds());
    updateImages();
    connect(this, &LayerHostWidget::contentsScaleChanged, this, [this] { updateImages(); });
    updateCursorModeButtons();
}

// The old connection is cut first, so the previous bar can no longer touch the buttons. The base
// class takes the new bar before the update, which reads bar().
void DestinationBarTitle::setBar(Bar* bar)
{
    if (bar == this->bar())
        return;
    disconnect(m_cursorModeObservation);
    BarTitle::setBar(bar);
    updateCursorModeButtons();
    if (auto* destination = qobject_cast<DestinationBar*>(bar))
        m_cursorModeObservation = connect(destination, &DestinationBar::cursorModeChanged, this,
                                          [this] { updateCursorModeButtons(); });
}

void DestinationBarTitle::updateCursorModeButtons()
{
    const auto* destination = qobject_cast<DestinationBar*>(bar());
    const QString mode = destination ? destination->cursorMode() : QString();
    for (BarCursorModeButton* button : {static_cast<BarCursorModeButton*>(m_shiftButton.get()),
                                        static_cast<BarCursorModeButton*>(m_magnifyButton.get())}) {
        // Without a destination bar the mode is null and matches neither button, so both count as
        // unselected.
        const bool selected = mode == button->cursorMode();
        button->setSelected(selected);
        // Selected gives 1.0 wherever the pointer is; otherwise 0.33 inside the strip and 0.0
        // outside.
        button->setOpacity(selected ? 1.0 : m_mouseInBar ? 0.33 : 0.0);
    }
}

// The modes exclude each other: with "magnify" active, a click on the shift button sets "shift",
// and a second click sets "normal".
void DestinationBarTitle::toggleMode(const QString& mode)
{
    auto* destination = qobject_cast<DestinationBar*>(bar());
    if (!destination)
        return;
    destination->setCursorMode(destination->cursorMode() == mode ? QStringLiteral("normal") : mode);
    updateCursorModeButtons();
}

// A press that hits neither button keeps the common strip's behaviour.
void DestinationBarTitle::mouseDown(const MouseEvent& event)
{
    GraphicsLayer* hit = rootLayer()->hitTest(event.point);
    if (hit && hit == m_shiftButton.get())
        toggleMode(DestinationBarShiftButton::cursorModeName());
    else if (hit && hit == m_magnifyButton.get())
        toggleMode(DestinationBarMagnifyButton::cursorModeName());
    else
        BarTitle::mouseDown(event);
}

// A late event (the pointer already back, or already gone) changes nothing.
void DestinationBarTitle::mouseEntered(const MouseEvent& event)
{
    BarTitle::mouseEntered(event);
    if (rootLayer()->bounds().contains(mouseLocation())) {
        m_mouseInBar = true;
        updateCursorModeButtons();
    }
}

void DestinationBarTitle::mouseExited(const MouseEvent& event)
{
    BarTitle::mouseExited(event);
    // The host has already found the pointer outside (also when it left the
    // strip without a move over its edge).
    if (!isMouseInsideTrackingRect()) {
        m_mouseInBar = false;
        updateCursorModeButtons();
    }
}

void DestinationBarTitle::resizeEvent(QResizeEvent* event)
{
    BarTitle::resizeEvent(event);
    // The tracking rectangle is set from a snapshot of the bounds, so it has to be set again after
    // the base class has handled the new size.
    setTrackingRect(rootLayer()->bounds());
}

void DestinationBarTitle::changeEvent(QEvent* event)
{
    BarTitle::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        updateImages();
}

void DestinationBarTitle::updateImages()
{
    // The tint comes from the palette, hence the call from changeEvent.
    const auto tint = templateTint(palette());
    for (BarCursorModeButton* button : {static_cast<BarCursorModeButton*>(m_shiftButton.get()),
                                        static_cast<BarCursorModeButton*>(m_magnifyButton.get())}) {
        button->updateContents(contentsScale());
        button->setTemplateTint(tint);
    }
}
