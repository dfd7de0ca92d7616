/*
 * Draws the transport buttons in a small y-up view, tracks the mouse on them and keeps the play or
 * stop glyph in step with the stream. A press picks one of four fixed rects and starts a tracking
 * session, whose release inside the rect sends an action by name, calls playback() on the document
 * or toggles the popover. The controller must be given its toolbar area first: from there it takes
 * the document for the view and follows the stream's playing signal. The popover content keeps no
 * choice of its own; its boxes are refilled from the document after each change.
 */
#include "project/window/TransportControl.h"

#include "platform/ui/Painter.h"
#include "platform/ui/PaletteColors.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Stream.h"
#include "project/window/Toolbar.h"

#include <QGridLayout>
#include <QPainterPath>

QBL_REGISTER_CLASS(TransportControl, ViewController);
// togglePopover asks for this class by its name as a string, so a renamed class must be renamed
// there too.
QBL_REGISTER_CLASS(TransportControlPopoverContent, ViewController);

namespace {

// Our images, each drawn from its origin (y-up), in the glyph colour.
void drawPrevious(Painter& p, QPointF o, const QColor& color)
{
    // The bar takes the left 2 points and the triangle's tip touches it at x + 2, so the glyph is
    // 11 by 11 in all.
    p.fillRect(QRectF(o.x(), o.y(), 2, 11), color);
    QPainterPath path(QPointF(o.x() + 11, o.y()));
    path.lineTo(o.x() + 11, o.y() + 11);
    path.lineTo(o.x() + 2, o.y() + 5.5);
    path.closeSubpath();
    p.fillPath(path, color);
}

void drawNext(Painter& p, QPointF o, const QColor& color)
{
    // The mirror image of drawPrevious: the triangle ends at x + 9, where the 2-point bar begins.
    QPainterPath path(QPointF(o.x(), o.y()));
    path.lineTo(o.x(), o.y() + 11);
    path.lineTo(o.x() + 9, o.y() + 5.5);
    path.closeSubpath();
    p.fillPath(path, color);
    p.fillRect(QRectF(o.x() + 9, o.y(), 2, 11), color);
}

void drawPlay(Painter& p, QPointF o, const QColor& color)
{
    QPainterPath path(QPointF(o.x(), o.y()));
    path.lineTo(o.x(), o.y() + 11);
    path.lineTo(o.x() + 9, o.y() + 5.5);
    path.closeSubpath();
    p.fillPath(path, color);
}

void drawStop(Painter& p, QPointF o, const QColor& color) { p.fillRect(QRectF(o.x(), o.y(), 10, 10), color); }

void drawArrow(Painter& p, QPointF o, const QColor& color)
{
    // With y up, the tip at y + 7 lies below the base at y + 11, so the arrow points down. Drawn
    // from {102, 2} it covers x 102 to 109 and y 9 to 13.
    QPainterPath path(QPointF(o.x(), o.y() + 11));
    path.lineTo(o.x() + 7, o.y() + 11);
    path.lineTo(o.x() + 3.5, o.y() + 7);
    path.closeSubpath();
    p.fillPath(path, color);
}

}  // namespace

// ---- the view

TransportControlView::TransportControlView(TransportControl* control) : m_control(control)
{
    // The hit rects and glyph origins are fixed points within this size; nothing scales if the
    // view is resized.
    resize(110, 23);
    setDrawing([this](Painter& painter, const QRectF& bounds) { draw(painter, bounds); });
}

void TransportControlView::setStopButton(bool stop)
{
    m_stopButton = stop;
    setNeedsDisplay();
}

void TransportControlView::send(const QString& action) { WindowController::sendAction(this, action); }

void TransportControlView::mouseDown(const MouseEvent& event)
{
    const QPointF p = event.point;
    // The rects share a strip one point wide: previous ends at 42 while play/stop begins at 41.
    // The order of these tests settles it, so a press at x 41.5 counts as previous.
    if (PreviousRect.contains(p)) {
        const int clicks = event.clickCount;
        // The click count is copied because the action runs at release. A double click moves back
        // three times in all: once for its first click and twice for its second.
        track(PreviousRect, &m_previousHighlighted, [this, clicks] {
            const QString action = QStringLiteral("movePlaybackLocationToPreviousInterestingLocation:");
            send(action);
            if (clicks == 2)
                send(action);
        });
    } else if (PlayStopRect.contains(p)) {
        // The document is held weakly and looked up at release, so if it has gone by then the
        // click does nothing.
        track(PlayStopRect, &m_playStopHighlighted, [this] {
            if (const auto document = m_document.lock())
                document->playback();
        });
    } else if (NextRect.contains(p)) {
        track(NextRect, &m_nextHighlighted,
              [this] { send(QStringLiteral("movePlaybackLocationToNextInterestingLocation:")); });
    } else if (PopoverRect.contains(p)) {
        // The arrow has no highlight, hence the null flag, which track() must allow for.
        track(PopoverRect, nullptr, [this] { togglePopover(); });
    }
}

void TransportControlView::track(const QRectF& rect, bool* flag, std::function<void()> act)
{
    if (flag) {
        *flag = true;
        setNeedsDisplay();
    }
    // The drag and release handlers share this one value. It starts true because the press was
    // inside the rect; dragging out and back in before the release still triggers the action.
    auto inside = std::make_shared<bool>(true);
    TrackingSession session;
    session.dragged = [this, rect, flag, inside](const MouseEvent& e) {
        *inside = rect.contains(e.point);
        // Redraws only when the pointer crosses the rect's edge, not on each movement.
        if (flag && *flag != *inside) {
            *flag = *inside;
            setNeedsDisplay();
        }
    };
    session.released = [inside, act](const MouseEvent&) {
        if (*inside)
            act();
    };
    // The flag is a member of the view, so it may be written only while the view still exists.
    session.finish = [self = QPointer<TransportControlView>(this), flag] {
        if (self && flag) {
            *flag = false;
            self->setNeedsDisplay();
        }
    };
    beginTracking(std::move(session));
}

void TransportControlView::togglePopover()
{
    // The control, its area or its window may be absent, and then no popover opens. The call below
    // needs its leading :: because this method hides the free function of the same name.
    TransportControl* control = m_control;
    ToolbarArea* area = control ? control->toolbarArea() : nullptr;
    WindowController* window = area ? area->windowController() : nullptr;
    if (window)
        ::togglePopover(window->popover(), this, QStringLiteral("TransportControlPopoverContent"), this, document());
}

void TransportControlView::popoverWillClose(Popover& popover) { popoverContentWillClose(popover); }

void TransportControlView::draw(Painter& p, const QRectF&)
{
    const QRectF body(12.5, 1.5, 85, 21);
    QPainterPath bodyPath;
    bodyPath.addRoundedRect(body, 3, 3);
    // In y-up coordinates body.top(), 1.5, is the lower edge, so the faint black lies at the
    // bottom and the faint white at the top.
    p.fillLinearGradient(bodyPath, {0, body.top()}, {0, body.bottom()},
                         {QColor::fromRgbF(0, 0, 0, 0.05), QColor::fromRgbF(1, 1, 1, 0.1)});
    const QPalette pal = palette();
    const QColor glyph = PaletteColors::glyph(pal);
    // The lines one point lower stand for the outline's shadow.
    for (int pass = 0; pass < 2; ++pass) {
        // The shadow pass runs first so that the real outline and separators are painted over it.
        const double dy = pass == 0 ? -1 : 0;
        const QColor outline = pass == 0 ? PaletteColors::level(pal, 1, 0.3) : PaletteColors::level(pal, 0, 0.25);
        const QColor separator = pass == 0 ? PaletteColors::level(pal, 1, 0.3) : PaletteColors::level(pal, 0, 0.2);
        p.save();
        p.translate(0, dy);
        p.strokePath(bodyPath, outline, 1);
        p.strokeLine({41.5, 4}, {41.5, 20}, separator, 1);
        p.strokeLine({68.5, 4}, {68.5, 20}, separator, 1);
        p.restore();
    }
    // The clip is the body inset by half a point, 12.5 to 13 and width 85 to 84, so a highlight
    // stays within the outline's inner edge and the rounded corners. Each highlight is filled
    // before its glyph, or it would tint the glyph.
    auto highlight = [&p, &pal](const QRectF& rect) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(13, 2, 84, 20), 3, 3);
        p.save();
        p.clipToPath(clip);
        p.fillRect(rect, PaletteColors::level(pal, 0, 0.15));
        p.restore();
    };
    if (m_previousHighlighted)
        highlight(PreviousRect);
    drawPrevious(p, {21, 6}, glyph);
    if (m_playStopHighlighted)
        highlight(PlayStopRect);
    if (m_stopButton)
        drawStop(p, {50, 6}, glyph);
    else
        drawPlay(p, {51, 6}, glyph);
    if (m_nextHighlighted)
        highlight(NextRect);
    drawNext(p, {77, 6}, glyph);
    drawArrow(p, {102, 2}, glyph);
}

// ---- the controller

QWidget* TransportControl::loadView() { return new TransportControlView(this); }

void TransportControl::setToolbarArea(ToolbarArea* area)
{
    if (area == m_toolbarArea)
        return;
    // The old stream must be let go before the new one is followed, or its signals would still
    // change the button. A null area leaves the view without a document and nothing connected.
    disconnect(m_playing);
    m_toolbarArea = area;
    WindowController* window = area ? area->windowController() : nullptr;
    const auto document = window ? window->document() : nullptr;
    transportView()->setDocument(document);
    if (const auto stream = document ? std::dynamic_pointer_cast<Stream>(document->stream()) : nullptr)
        m_playing = connect(stream.get(), &Stream::playingChanged, this, &TransportControl::playingChanged);
}

void TransportControl::playingChanged()
{
    const auto document = transportView()->document();
    transportView()->setStopButton(document && document->isPlaying());
}

// ---- the popover

namespace {
const char* const Identifiers[] = {"marker", "slice", "region", "loop", "track",    "index",    "cue",
                                   "chapter", "take", "note",   "sync", "event", "smartEdit", "zeroCross"};
}

QWidget* TransportControlPopoverContent::loadView()
{
    auto* view = new QWidget;
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(14, 12, 14, 12);
    grid->setHorizontalSpacing(18);
    int i = 0;
    for (const char* identifier : Identifiers) {
        auto* box = new QCheckBox(QBLLocalizedString(QStringLiteral("TransportControl_%1").arg(QLatin1String(identifier))), view);
        box->setProperty("representedObject", QString::fromLatin1(identifier));
        // Fills downwards, seven to a column: "track" at index 4 goes to row 4, column 0, and
        // "chapter" at index 7 to row 0, column 1.
        grid->addWidget(box, i % 7, i / 7);
        m_buttons.append(box);
        ++i;
    }
    view->adjustSize();
    return view;
}

void TransportControlPopoverContent::awakeFromNib()
{
    // Uses clicked, which setChecked does not emit, so update() can set the ticks without coming
    // back into itemChanged.
    for (QCheckBox* box : m_buttons)
        connect(box, &QCheckBox::clicked, this, [this, box] { itemChanged(box); });
    update();
}

void TransportControlPopoverContent::setDocument(const std::shared_ptr<Document>& document)
{
    if (document == m_document)
        return;
    disconnect(m_observation);
    m_document = document;
    if (document)
        m_observation = connect(document.get(), &Document::interestingLocationIdentifiersChanged, this,
                                &TransportControlPopoverContent::update);
    update();
}

void TransportControlPopoverContent::update()
{
    // Without a document each box is cleared. The list is empty until loadView has run, so an
    // earlier call has no effect.
    for (QCheckBox* box : m_buttons)
        box->setChecked(m_document
                        && m_document->memberOfInterestingLocationIdentifiers(box->property("representedObject").toString()));
}

void TransportControlPopoverContent::itemChanged(QCheckBox* box)
{
    if (!m_document)
        return;
    const QString identifier = box->property("representedObject").toString();
    // The document's set decides between adding and removing, not the tick the click has just
    // changed; the closing update() then makes the ticks match the set.
    if (m_document->memberOfInterestingLocationIdentifiers(identifier))
        m_document->removeInterestingLocationIdentifiersObject(identifier);
    else
        m_document->addInterestingLocationIdentifiersObject(identifier);
    update();
}
