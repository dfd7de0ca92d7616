/*
 * Draws and places what the destination bar shows over its waveform: label lines, the selection
 * band and the two selection handles. Model signals lead to update() or updateDisplay(), which
 * read the model again and turn times into x through the bar's positionForLocation. Drags go the
 * other way: mouseDown gives the bar a dragHandler closure that writes a new selection range to
 * the workspace, whose selectionRangeChanged signal then moves band and handles. Those get their
 * observations through DestinationBinding, while a label line observes just the objects passed to
 * its setters.
 */
#include "project/bars/DestinationLayers.h"

#include "platform/ui/MouseEvent.h"
#include "platform/ui/Painter.h"
#include "project/bars/DestinationBar.h"
#include "project/bars/DestinationViews.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/window/NamedImages.h"

#include <QHash>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Reads the event being handled at the time of the call, so a drag handler notices Shift being
// pressed or released midway. With no current event, Shift counts as up.
bool shiftIsDown()
{
    const auto event = MouseEvent::current();
    return event && event->isShiftKeyDown();
}

QColor selectionBandColor() { return QColor::fromRgbF(0.6f, 0.6f, 0.6f, 0.33f); }

}  // namespace

// ---- waveform

DestinationBar* DestinationWaveform::bar() const { return static_cast<DestinationBar*>(timelineBar()); }

void DestinationWaveform::setBar(DestinationBar* bar) { setTimelineBar(bar); }

// Mid grey in both cases; a layer that is not the destination differs only in its alpha of 0.25.
QColor DestinationWaveform::waveformColor(const Layer& layer) const
{
    return QColor::fromHsvF(0, 0, 0.5f, layer.isDestination() ? 1.0f : 0.25f);
}

// ---- label line

namespace {

// The label's brush as a pattern cell, one per type.
const Pattern& patternForLabel(const Label& label)
{
    // Lives for the whole run and is keyed by type alone: the first label of a type supplies the
    // image, and later labels of that type reuse it. The returned reference stays good when the
    // hash grows, because the Pattern itself is held by a shared pointer.
    static QHash<QString, std::shared_ptr<Pattern>> patterns;
    std::shared_ptr<Pattern>& pattern = patterns[label.type()];
    if (!pattern) {
        const QImage cell = label.pattern().textureImage();
        pattern = std::make_shared<Pattern>(QSizeF(8, 24), [cell](Painter& p) { p.drawImage(QRectF(0, 0, 8, 24), cell); });
    }
    return *pattern;
}

}  // namespace

DestinationLabel::DestinationLabel() = default;

DestinationLabel::~DestinationLabel() = default;

DestinationBar* DestinationLabel::bar() const { return static_cast<DestinationBar*>(m_bar.data()); }

// Like setWorkspace and setLayer, this only moves the observations to the new object and does not
// refresh the line. Call setLabel after these three, or updateDisplay() by hand, to place it.
void DestinationLabel::setBar(DestinationBar* bar)
{
    if (bar == m_bar)
        return;
    m_observations.removeAll(m_bar.data());
    m_bar = bar;
    if (bar)
        for (auto signal : {&DestinationBar::labelTypesAdded, &DestinationBar::labelTypesRemoved})
            m_observations.connect(bar, signal, [this] { updateDisplay(); });
}

void DestinationLabel::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (workspace == m_workspace)
        return;
    m_observations.removeAll(m_workspace.get());
    m_workspace = workspace;
    if (workspace)
        for (auto signal : {&Workspace::waveformDisplayLocationChanged, &Workspace::waveformDisplayLengthChanged})
            m_observations.connect(workspace.get(), signal, [this] { updateDisplay(); });
}

void DestinationLabel::setLayer(const std::shared_ptr<Layer>& layer)
{
    if (layer == m_layer)
        return;
    m_observations.removeAll(m_layer.get());
    m_layer = layer;
    if (layer)
        for (auto signal : {&Layer::enabledChanged, &Layer::destinationChanged})
            m_observations.connect(layer.get(), signal, [this] { updateDisplay(); });
}

// The key decides which edge of the label the line marks: "end" selects location plus length, and
// other keys select the location. It is stored before updateDisplay(), which needs it through
// time().
void DestinationLabel::setLabel(const std::shared_ptr<Label>& label, const QString& valueKey)
{
    if (label == m_label)
        return;
    m_observations.removeAll(m_label.get());
    m_label = label;
    m_valueKey = valueKey;
    updateDisplay();
    setNeedsDisplay();
    if (!label)
        return;
    // A type change redraws the line, as the pattern depends on the type. Location and length
    // affect only where the line stands, so they go to updateDisplay().
    m_observations.connect(label.get(), &Label::typeChanged, [this] { setNeedsDisplay(); });
    for (auto signal : {&Label::locationChanged, &Label::lengthChanged})
        m_observations.connect(label.get(), signal, [this] { updateDisplay(); });
}

double DestinationLabel::time() const
{
    if (!m_label)
        return 0;
    if (m_valueKey == QLatin1String("end"))
        return m_label->location() + m_label->length();
    return m_label->location();
}

// Shows the line only if the bar includes the label's type, the layer is enabled and the time lies
// in the displayed range, both ends included. With a display range from 10 to 30, labels at 10 and
// 30 show, and one at 30.1 is hidden.
void DestinationLabel::updateDisplay()
{
    const DestinationBar* bar = this->bar();
    if (!bar || !m_label || !m_layer || !m_workspace) {
        setHidden(true);
        return;
    }
    const double t = time();
    const double x = std::floor(bar->positionForLocation(t));
    const double from = m_workspace->waveformDisplayLocation();
    const double to = from + m_workspace->waveformDisplayLength();
    setHidden(!bar->memberOfLabelTypes(m_label->type()) || !m_layer->isEnabled() || t < from || t > to);
    setOpacity(m_layer->isDestination() ? 1.0 : 0.3);
    // Whole units plus a half: a position of 120.7 becomes 120.5. The y value set by others is
    // kept.
    setPosition(QPointF(x + 0.5, position().y()));
}

void DestinationLabel::drawInContext(Painter& painter)
{
    if (!m_label)
        return;
    const QRectF b = bounds();
    QPainterPath line(QPointF(1.5, 0));
    line.lineTo(1.5, b.height());
    painter.strokePath(line, 1.5, patternForLabel(*m_label), QPointF(b.width(), b.height()));
}

// ---- selection band

DestinationSelectionRange::DestinationSelectionRange() { setNeedsDisplayOnBoundsChange(true); }

DestinationBar* DestinationSelectionRange::bar() const { return static_cast<DestinationBar*>(m_bar.data()); }

// The old document is unbound while m_bar still names the old bar, then the new bar's current
// document is bound. Passing the same bar again returns early and binds nothing. Both updates are
// needed afterwards, since binding itself refreshes nothing.
void DestinationSelectionRange::setBar(DestinationBar* bar)
{
    if (bar == this->bar())
        return;
    bindDocument(nullptr);
    m_bar = bar;
    bindDocument(bar ? bar->document() : nullptr);
    update();
    updateLook();
}

void DestinationSelectionRange::observeWorkspaceKeys(Workspace& workspace)
{
    Workspace* ws = &workspace;
    for (auto signal : {&Workspace::waveformDisplayLocationChanged, &Workspace::waveformDisplayLengthChanged})
        observations().connect(ws, signal, [this] { update(); });
    // The range moves the frame through update(), and its length also decides whether the band is
    // flat, so updateLook() follows.
    observations().connect(ws, &Workspace::selectionRangeChanged, [this] {
        update();
        updateLook();
    });
}

// Layers of all workspaces are observed, because the destination can pass to another layer. The
// channel indexes change only the look, never the frame.
void DestinationSelectionRange::observeLayerKeys(Layer& layer)
{
    Layer* l = &layer;
    observations().connect(l, &Layer::destinationChanged, [this] {
        update();
        updateLook();
    });
    observations().connect(l, &Layer::selectionRangeChannelIndexesChanged, [this] { updateLook(); });
    if (const auto arrangement = l->arrangement())
        observations().scope(l).connect(arrangement.get(), &QBLAudioArrangement::channelsChanged,
                                        [this] { updateLook(); });
}

// Tells whether the whole band is one colour, so that a background colour can stand in for
// drawing. This takes a selection with length that covers all channel rows; an empty index set
// means all channels. With two channels, {0, 1} is flat and {0} is not.
bool DestinationSelectionRange::isFlat() const
{
    const DestinationBar* bar = this->bar();
    const auto layer = bar ? bar->destinationLayer() : nullptr;
    const auto ws = layer ? layer->workspace() : nullptr;
    if (!ws || !(ws->selectionRange().length > 0))
        return false;
    const IndexSet indexes = layer->selectionRangeChannelIndexes();
    if (indexes.isEmpty())
        return true;
    const qsizetype rows = std::max<qsizetype>(1, layer->countOfChannels());
    for (qsizetype row = 0; row < rows; ++row)
        if (!indexes.containsIndex(IndexSet::Index(row)))
            return false;
    return true;
}

// Switches between a plain background colour and drawInContext. Only flat to flat can skip the
// work: a band that stays uneven may now cover other channels and has to be drawn again.
void DestinationSelectionRange::updateLook()
{
    const bool flat = isFlat();
    if (flat && m_flat)
        return;  // moved or resized only: the host repaints the edges
    m_flat = flat;
    setBackgroundColor(flat ? selectionBandColor() : QColor());
    // A flat band can be resized without drawing, whereas rows and carets depend on the bounds.
    setNeedsDisplayOnBoundsChange(!flat);
    setNeedsDisplay();
}

// Fits the frame to the selection, cut to the superlayer. If the superlayer spans 0 to 500 and the
// selection maps to -20.4 and 130.6, rounding gives -20 and 131, and clamping leaves a frame from
// 0 to 131. An empty selection gets a frame one unit wide at its location, which drawInContext
// fills with carets.
void DestinationSelectionRange::update()
{
    const DestinationBar* bar = this->bar();
    const auto ws = bar ? bar->destinationWorkspace() : nullptr;
    const QRectF b = superlayer() ? superlayer()->bounds() : QRectF();
    const _NSDoubleRange s = ws ? ws->selectionRange() : _NSDoubleRange{0, 0};
    // A length above zero implies a workspace and therefore a bar, so bar needs no check in this
    // branch.
    if (s.length > 0) {
        const double x1 = std::clamp(std::round(bar->positionForLocation(s.location)), b.left(), b.right());
        const double x2 = std::clamp(std::round(bar->positionForLocation(s.location + s.length)), b.left(), b.right());
        setFrame(QRectF(x1, 0, x2 - x1, b.height()));
    } else {
        setFrame(QRectF(std::floor(bar ? bar->positionForLocation(s.location) : 0), 0, 1, b.height()));
    }
}

// The band takes the mouse only in "shift" mode. In other modes it reports no hit, leaving the
// press to other layers.
GraphicsLayer* DestinationSelectionRange::hitTest(QPointF point)
{
    const DestinationBar* bar = this->bar();
    if (bar && bar->cursorMode() == QLatin1String("shift"))
        return GraphicsLayer::hitTest(point);
    return nullptr;
}

// Moves the selection without changing its length and stops it at 0 on the left. The weak pointer
// lets the closure outlive the bar, in which case it does nothing.
std::function<void(double)> DestinationSelectionRange::dragHandler()
{
    QPointer<QObject> weak = m_bar;
    return [weak](double x) {
        const auto* bar = static_cast<DestinationBar*>(weak.data());
        if (const auto ws = bar ? bar->destinationWorkspace() : nullptr)
            ws->setSelectionRange({std::max(0.0, x), ws->selectionRange().length});
    };
}

void DestinationSelectionRange::mouseDown(const MouseEvent& event)
{
    DestinationBar* bar = this->bar();
    if (!bar)
        return;
    if (bar->cursorMode() != QLatin1String("shift")) {
        bar->mouseDownInWaveform(event);
        return;
    }
    const auto ws = bar->destinationWorkspace();
    if (!ws)
        return;
    const double start = ws->selectionRange().location;
    // Distance from the selection's start to the pointer. Grabbing the band at x 140 when it
    // starts at 100 gives 40, so the drag can keep the pointer at that spot instead of jumping to
    // the start.
    const double offset = bar->convertPointToLayer(event.point, superlayer()).x() - bar->positionForLocation(start);
    // The hand closes for the drag; the bar's cursor update opens it after.
    if (QWidget* view = bar->waveformView())
        view->setCursor(Qt::ClosedHandCursor);
    bar->dragHandleAtLocation(start, offset, dragHandler());
}

void DestinationSelectionRange::drawInContext(Painter& painter)
{
    const DestinationBar* bar = this->bar();
    const auto layer = bar ? bar->destinationLayer() : nullptr;
    const auto ws = layer ? layer->workspace() : nullptr;
    // A flat band is already painted by its background colour; filling it here too would lay the
    // translucent grey on twice.
    if (!ws || m_flat)
        return;
    const QRectF b = bounds();
    const qsizetype rows = std::max<qsizetype>(1, layer->countOfChannels());
    const double rowHeight = b.height() / double(rows);
    const IndexSet indexes = layer->selectionRangeChannelIndexes();
    const bool empty = ws->selectionRange().length == 0;
    QPainterPath carets;
    for (qsizetype row = 0; row < rows; ++row) {
        if (!indexes.isEmpty() && !indexes.containsIndex(IndexSet::Index(row)))
            continue;
        // Row 0 at the top (y-up).
        const double top = b.height() - double(row) * rowHeight;
        const double bottom = top - rowHeight;
        if (!empty) {
            painter.fillRect(QRectF(0, bottom, b.width(), rowHeight), selectionBandColor());
        } else {
            // A stroke one unit wide centred on 0.5 exactly covers the one-unit frame that
            // update() sets for an empty selection.
            carets.moveTo(0.5, top);
            carets.lineTo(0.5, bottom);
        }
    }
    if (empty)
        painter.strokePath(carets, Qt::black, 1);
}

// ---- handles

DestinationSelectionBar::DestinationSelectionBar()
{
    m_headLayer = GraphicsLayer::layer();
    m_headLayer->setAutoresizingMask(kCALayerMaxYMargin);
    addSublayer(m_headLayer);
}

DestinationBar* DestinationSelectionBar::bar() const { return static_cast<DestinationBar*>(m_bar.data()); }

// Same order as for the band: unbind, switch the bar, bind its document, then refresh, because
// binding does not.
void DestinationSelectionBar::setBar(DestinationBar* bar)
{
    if (bar == this->bar())
        return;
    bindDocument(nullptr);
    m_bar = bar;
    bindDocument(bar ? bar->document() : nullptr);
    updateDisplay();
}

std::shared_ptr<Workspace> DestinationSelectionBar::destinationWorkspace() const
{
    const DestinationBar* bar = this->bar();
    return bar ? bar->destinationWorkspace() : nullptr;
}

void DestinationSelectionBar::observeWorkspaceKeys(Workspace& workspace)
{
    Workspace* ws = &workspace;
    for (auto signal : {&Workspace::waveformDisplayLocationChanged, &Workspace::waveformDisplayLengthChanged})
        observations().connect(ws, signal, [this] { updateDisplay(); });
    observations().connect(ws, &Workspace::selectionRangeChanged, [this] {
        updateDisplay();
        // Asks for the destination's workspace again, because the signal may come from another
        // one. Redrawing is needed only when the line has to appear or vanish; m_lineDrawn holds
        // what the last drawing did.
        const auto ws = destinationWorkspace();
        if ((ws && ws->selectionRange().length > 0) != m_lineDrawn)
            setNeedsDisplay();
    });
}

void DestinationSelectionBar::observeLayerKeys(Layer& layer)
{
    observations().connect(&layer, &Layer::destinationChanged, [this] {
        updateDisplay();
        setNeedsDisplay();
    });
}

// The layer takes its scale from the image actually found, so asking for 3 and getting an image of
// ratio 2 sets 2 and keeps the head's size right. Without an image the requested scale is used.
void DestinationSelectionBar::updateHead(double scale)
{
    const QImage image = namedImage(imageName(), scale);
    m_headLayer->setContentsScale(image.isNull() ? scale : image.devicePixelRatio());
    m_headLayer->setContents(image);
}

void DestinationSelectionBar::setContentsScale(double scale)
{
    GraphicsLayer::setContentsScale(scale);
    updateHead(scale);
}

// Places the handle at its own location(), which the start and end bars define differently. A
// position of 200.4 gives 200 + 15 + 0.5 = 215.5. The handle hides without a workspace or when its
// time is outside the displayed range.
void DestinationSelectionBar::updateDisplay()
{
    const DestinationBar* bar = this->bar();
    const auto ws = destinationWorkspace();
    const double t = location();
    const double x = std::floor(bar ? bar->positionForLocation(t) : 0) + 15 + 0.5;
    const double from = ws ? ws->waveformDisplayLocation() : 0;
    const double to = from + (ws ? ws->waveformDisplayLength() : 0);
    setHidden(!ws || t < from || t > to);
    setPosition(QPointF(x, 6));
}

// Only the head can be grabbed, so presses on the line pass through. The point arrives in the
// superlayer's coordinates and is converted to the head's before the test.
GraphicsLayer* DestinationSelectionBar::hitTest(QPointF point)
{
    if (isHidden() || !superlayer())
        return nullptr;
    const QPointF inHead = m_headLayer->convertPointFromLayer(point, superlayer());
    return m_headLayer->containsPoint(inHead) ? this : nullptr;
}

void DestinationSelectionBar::mouseDown(const MouseEvent& event)
{
    DestinationBar* bar = this->bar();
    if (!bar)
        return;
    // Measured from the middle of the handle, so a press left of it gives a negative offset.
    const double offset = bar->convertPointToLayer(event.point, this).x() - bounds().center().x();
    bar->dragHandleAtLocation(location(), offset, dragHandler());
}

void DestinationSelectionBar::drawInContext(Painter& painter)
{
    const auto ws = destinationWorkspace();
    // Recorded even when nothing is drawn, since the selectionRangeChanged handler compares
    // against it.
    m_lineDrawn = ws && ws->selectionRange().length > 0;
    if (!m_lineDrawn)
        return;
    const double x = bounds().center().x();
    painter.strokeLine(QPointF(x, 19), QPointF(x, frame().height()), QColor::fromRgbF(0.6f, 0.6f, 0.6f, 0.75f), 1.5);
}

DestinationSelectionStartBar::DestinationSelectionStartBar()
{
    headLayer()->setFrame(QRectF(0, 0, 15, 19));
    // Loads a first image at scale 1; setContentsScale replaces it when the real scale is known.
    updateHead(1);
}

double DestinationSelectionStartBar::location() const
{
    const auto ws = destinationWorkspace();
    return ws ? ws->selectionRange().location : 0;
}

// Moves the start and holds the end fixed, or with Shift moves the whole selection. For a
// selection from 2 to 5, dragging to 4 gives location 4 and length 1, and dragging to 7 stops at 5
// with length 0. With Shift, dragging to 4 keeps the length of 3.
std::function<void(double)> DestinationSelectionStartBar::dragHandler()
{
    QPointer<DestinationBar> weak = bar();
    return [weak](double x) {
        const auto ws = weak ? weak->destinationWorkspace() : nullptr;
        if (!ws)
            return;
        // Read again at each call, so a step builds on the range the previous one left.
        const _NSDoubleRange s = ws->selectionRange();
        if (shiftIsDown()) {
            ws->setSelectionRange({x, s.length});
            return;
        }
        const double end = s.location + s.length;
        const double start = std::clamp(x, 0.0, end);
        ws->setSelectionRange({start, end - start});
    };
}

DestinationSelectionEndBar::DestinationSelectionEndBar()
{
    headLayer()->setFrame(QRectF(14, 0, 15, 19));
    updateHead(1);
}

double DestinationSelectionEndBar::location() const
{
    const auto ws = destinationWorkspace();
    return ws ? ws->selectionRange().location + ws->selectionRange().length : 0;
}

// Here x is the new end. For a selection from 2 to 5, dragging to 7 keeps location 2 and makes the
// length 5; with Shift the length stays 3 and the location becomes 7 - 3 = 4.
std::function<void(double)> DestinationSelectionEndBar::dragHandler()
{
    QPointer<DestinationBar> weak = bar();
    return [weak](double x) {
        const auto ws = weak ? weak->destinationWorkspace() : nullptr;
        if (!ws)
            return;
        const _NSDoubleRange s = ws->selectionRange();
        if (shiftIsDown())
            ws->setSelectionRange({x - s.length, s.length});
        else
            ws->setSelectionRange({s.location, x - s.location});
    };
}
