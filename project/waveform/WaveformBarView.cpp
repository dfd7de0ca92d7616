// What the waveform bar shows of its window onto the workspace and how it
// moves it: the footer's read-outs, the crosshairs, the zoom slider, the
// focus of a zoom, and the wheel and pinch.

#include "project/waveform/WaveformBar.h"

#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/timeline/QuantizingSuspension.h"
#include "project/waveform/WaveformBarLayers.h"
#include "project/waveform/WaveformCrosshairs.h"
#include "project/waveform/WaveformLocationPopover.h"
#include "project/waveform/WaveformLocationTexts.h"
#include "project/waveform/WaveformRulers.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// m_footerLayers' order: X, Y, divider, start padlock, S, end padlock, E, L.
enum FooterIndex { X, Y, Divider, StartLock, S, EndLock, E, L };

// Counts the current layer's channels, which are the lanes the level read-out divides the height
// into. No layer or no arrangement gives 0, and the caller then shows no level.
int channelCount(const Workspace& ws)
{
    const auto layer = ws.currentLayer();
    const auto arrangement = layer ? layer->arrangement() : nullptr;
    return arrangement ? int(arrangement->documentChannels().size()) : 0;
}

std::shared_ptr<Stream> streamOf(const Document* document)
{
    return document ? std::dynamic_pointer_cast<Stream>(document->stream()) : nullptr;
}

}  // namespace

// ---- layers

template <class T>
static T* footerLayer(const std::vector<std::shared_ptr<GraphicsLayer>>& layers, int index)
{
    // An index past the end, or a layer of another type, gives null. A negative index turns into a
    // huge unsigned number and fails the same test.
    return std::size_t(index) < layers.size() ? dynamic_cast<T*>(layers[std::size_t(index)].get()) : nullptr;
}

XLocationText* WaveformBar::xLocationText() const { return footerLayer<XLocationText>(m_footerLayers, X); }
YLocationText* WaveformBar::yLocationText() const { return footerLayer<YLocationText>(m_footerLayers, Y); }
WaveformSelectionStartText* WaveformBar::selectionStartText() const
{
    return footerLayer<WaveformSelectionStartText>(m_footerLayers, S);
}
WaveformSelectionEndText* WaveformBar::selectionEndText() const
{
    return footerLayer<WaveformSelectionEndText>(m_footerLayers, E);
}
WaveformSelectionLengthText* WaveformBar::selectionLengthText() const
{
    return footerLayer<WaveformSelectionLengthText>(m_footerLayers, L);
}
GraphicsLayer* WaveformBar::selectionStartLock() const { return footerLayer<GraphicsLayer>(m_footerLayers, StartLock); }
GraphicsLayer* WaveformBar::selectionEndLock() const { return footerLayer<GraphicsLayer>(m_footerLayers, EndLock); }
GraphicsLayer* WaveformBar::footerDivider() const { return footerLayer<GraphicsLayer>(m_footerLayers, Divider); }
WaveformCrosshairs* WaveformBar::crosshairsLayer() const { return dynamic_cast<WaveformCrosshairs*>(m_crosshairsLayer.get()); }
WaveformHorizontalRuler* WaveformBar::timeRuler() const
{
    return dynamic_cast<WaveformHorizontalRuler*>(m_horizontalRulerLayer.get());
}
WaveformVerticalRuler* WaveformBar::amplitudeRuler() const
{
    return dynamic_cast<WaveformVerticalRuler*>(m_verticalRulerLayer.get());
}

WaveformLocationPopover* WaveformBar::locationPopover()
{
    if (!m_locationPopover && m_waveformView)
        m_locationPopover = std::make_unique<WaveformLocationPopover>(m_waveformView);
    return m_locationPopover.get();
}

// ---- the footer

void WaveformBar::layoutLocationTexts()
{
    // All eight layers must be there: the code below uses what the accessors return without
    // testing for null.
    if (!m_footerView || m_footerLayers.size() < 8)
        return;
    // The read-outs end before the zoom controls at the right end: the
    // slider stands left of the orientation button.
    const QWidget* button = m_footerView->zoomOrientationButton();
    const QWidget* slider = m_footerView->zoomSlider();
    // Without the orientation button the limit is 0, which hides the start, end and length texts,
    // as they stand further right than that.
    double limit = button ? button->x() : 0;
    if (slider && slider->isVisibleTo(m_footerView))
        limit = std::min(limit, double(slider->x()));
    const QRectF footer = m_footerView->rootLayer()->bounds();
    const double y = std::floor(footer.y() + footer.height() / 2 - xLocationText()->fontSize() / 2);
    // Puts a text at x and returns how far on the next one starts: the longest text's width plus a
    // gap of 12, rounded. With a maximum width of 80.4 the layer is 100 wide, yet the next text
    // starts 92 further on. It redraws only when the width changes.
    const auto place = [y](LocationTextLayer* text, double x) {
        text->setPosition(QPointF(x, y));
        // Wide enough for its longest text.
        const double width = std::max(100.0, std::ceil(text->maximumWidth()));
        if (text->bounds().width() != width) {
            text->setBounds(QRectF(0, 0, width, text->bounds().height()));
            text->setNeedsDisplay();
        }
        return std::round(text->maximumWidth() + 12);
    };
    const auto ws = currentWorkspace();
    const bool smartLock = ws && ws->isSelectionRangeSmartLockEnabled();
    double x = 0;
    x += place(xLocationText(), x);
    x += place(yLocationText(), x);
    footerDivider()->setPosition(QPointF(x, 0));
    x += 13;
    // A shown lock takes 9 of the row and pushes its text right; a hidden one takes nothing, so
    // the texts close up. Smart lock shows both locks, whatever their own state.
    const auto placeLock = [&](GraphicsLayer* lock, bool locked) {
        if (locked || smartLock) {
            lock->setPosition(QPointF(x + 0.5, y + 5.5));
            lock->setOpacity(1);
            x += 9;
        } else {
            lock->setOpacity(0);
        }
    };
    placeLock(selectionStartLock(), ws && ws->isSelectionRangeStartLocked());
    x += place(selectionStartText(), x);
    placeLock(selectionEndLock(), ws && ws->isSelectionRangeEndLocked());
    x += place(selectionEndText(), x);
    // Both are judged by the x after the end text, gap included, so start and end appear and
    // vanish together. The length text needs its own full width on top of that, so it is the first
    // to go.
    selectionStartText()->setHidden(x > limit);
    selectionEndText()->setHidden(x > limit);
    const double lengthWidth = place(selectionLengthText(), x);
    selectionLengthText()->setHidden(x + lengthWidth > limit);
    for (GraphicsLayer* lock : {selectionStartLock(), selectionEndLock()}) {
        if (!smartLock) {
            lock->removeAnimationForKey(QStringLiteral("pulse"));
        } else if (!lock->animationForKey(QStringLiteral("pulse"))) {
            LayerAnimation pulse;
            pulse.fromValue = 1;
            pulse.toValue = 0;
            pulse.duration = 0.5;
            pulse.autoreverses = true;
            pulse.repeatCount = LayerAnimation::repeatForever;
            lock->addAnimation(pulse, QStringLiteral("pulse"));
        }
    }
}

void WaveformBar::updateCursorLocationTexts()
{
    XLocationText* xText = xLocationText();
    YLocationText* yText = yLocationText();
    if (!m_waveformView || !xText || !yText)
        return;
    const auto ws = currentWorkspace();
    const QPointF p = m_waveformView->mouseLocation();
    const QPointF background = convertPointToLayer(p, m_waveformBackgroundLayer.get());
    // The pointer has to be inside the tracking rect and over the background layer. Otherwise both
    // read-outs are disabled and are given no new value.
    if (!ws || !m_waveformView->isMouseInsideTrackingRect() || !m_waveformBackgroundLayer->bounds().contains(background)) {
        xText->setEnabled(false);
        yText->setEnabled(false);
        return;
    }
    const QPointF f = convertPointToLayer(p, m_foregroundRangesLayer.get());
    const double t = locationForPosition(f.x());
    const _NSDoubleRange selection = ws->selectionRange();
    // The time becomes an offset when a selection edge is the reference: with a selection from 10
    // to 15, a pointer at 12 reads 2 from its start and -3 from its end. Any other reference
    // leaves it absolute.
    double x = t;
    if (m_xLocationReference == QLatin1String("selectionStart"))
        x = t - selection.location;
    else if (m_xLocationReference == QLatin1String("selectionEnd"))
        x = t - (selection.location + selection.length);
    xText->setLocation(x);
    xText->setEnabled(true);

    // The lane under the pointer; no lanes (no channels, no height), no level.
    const int n = channelCount(*ws);
    const double height = m_foregroundRangesLayer->bounds().height();
    if (n <= 0 || !(height > 0)) {
        yText->setEnabled(false);
        return;
    }
    double fraction = f.y() / height;
    // Lane k holds the fractions in (k / n, (k + 1) / n]; the lowest lane
    // also everything at or below 0.
    const double lane = std::max(0.0, std::ceil(fraction * n) - 1);
    fraction -= lane / n;
    double v, z;
    // A rectified lane runs from 0 to 1, with its zero offset held at 0 or below. A full lane runs
    // from -1 to 1, so the 0.25 left in the two-lane case becomes 0.25 * 4 - 1 = 0, the lane's
    // middle.
    if (rectified()) {
        v = fraction * n;
        z = std::min(double(ws->waveformDisplayZeroOffset()), 0.0);
    } else {
        v = fraction * 2 * n - 1;
        z = ws->waveformDisplayZeroOffset();
    }
    const double s = ws->waveformDisplayScalar();
    // Undoes the display's vertical zoom and offset to get back to a level. With one lane, a
    // scalar of 2 and an offset of 0.5, the top of the lane reads (1 - 0.5) / 2 = 0.25.
    yText->setValue(float((v - (s - 1) * z / n) / s));
    yText->setEnabled(true);
}

// ---- the pointer

void WaveformBar::updateTrackingAreas()
{
    if (m_waveformView && m_foregroundRangesLayer)
        m_waveformView->setTrackingRect(m_foregroundRangesLayer->frame());
}

void WaveformBar::mouseEntered(const MouseEvent&)
{
    m_crosshairsLayer->setHidden(!m_showCrosshairs);
    updateCursorLocationTexts();
}

void WaveformBar::mouseMoved(const MouseEvent& event)
{
    if (WaveformCrosshairs* crosshairs = crosshairsLayer())
        crosshairs->setPoint(convertPointToLayer(event.point, crosshairs));
    m_crosshairsLayer->setHidden(!m_showCrosshairs || !m_waveformView->isMouseInsideTrackingRect());
    updateCursorLocationTexts();
    updateCursor();
}

void WaveformBar::mouseExited(const MouseEvent&)
{
    m_crosshairsLayer->setHidden(true);
    updateCursorLocationTexts();
}

// ---- zoom

std::vector<double> WaveformBar::zoomFocusCandidates(const Workspace& ws) const
{
    // Starts from the timeline's own candidates and adds the edges of labels, edits and
    // automations, and the place of a stream that is not playing. The list is neither sorted nor
    // freed of duplicates here.
    std::vector<double> candidates = TimelineBar::zoomFocusCandidates(ws);
    const auto document = this->document();
    if (const auto stream = streamOf(document.get()); stream && !stream->isPlaying())
        candidates.push_back(stream->location());
    if (const auto layer = ws.currentLayer()) {
        for (const auto& label : layer->labels())
            if (m_labelTypes.contains(label->type()))
                candidates.push_back(label->location()), candidates.push_back(label->end());
        if (m_showEdits)
            if (const auto arrangement = layer->arrangement())
                for (const auto& channel : arrangement->documentChannels())
                    for (const auto& edit : channel->edits())
                        candidates.push_back(edit->location()), candidates.push_back(edit->end());
        for (const auto& effect : layer->effects())
            for (qsizetype i = 0; i < effect->countOfAutomations(); ++i) {
                const auto automation = effect->objectInAutomationsAtIndex(i);
                candidates.push_back(automation->location());
                candidates.push_back(automation->location() + automation->length());
            }
    }
    return candidates;
}

void WaveformBar::zoomInIncrementHorizontal()
{
    if (const auto ws = currentWorkspace())
        setWaveformDisplayLength(ws->waveformDisplayLength() / 1.5);
}

void WaveformBar::zoomOutIncrementHorizontal()
{
    if (const auto ws = currentWorkspace())
        setWaveformDisplayLength(ws->waveformDisplayLength() * 1.5);
}

void WaveformBar::zoomInMaximumHorizontal() { setWaveformDisplayLength(0.001); }

// ---- wheel and pinch

void WaveformBar::scrollWheel(const MouseEvent& event)
{
    const auto ws = currentWorkspace();
    // Option with Control scrolls the stack of bars (the view passes it on).
    if (!ws || (event.isOptionKeyDown() && event.isControlKeyDown()))
        return;
    const double dx = event.deltaX, dy = event.deltaY;
    const double length = ws->waveformDisplayLength();
    const double width = m_horizontalRulerLayer->bounds().width();
    // Time per unit of ruler width: a window of 10 over a width of 500 gives 0.02. A ruler without
    // width gives 0, and panning in time then does nothing.
    const double step = width > 0 ? length / width : 0;
    const float scalar = ws->waveformDisplayScalar();
    // Each event is whole: a gesture whose end never comes leaves nothing
    // suspended.
    QuantizingSuspension suspended(*ws);
    // Command turns the direction round and zooms about the pointer: at a length of 10 and a
    // fraction of 0.1 it asks for 9, while without Command it asks for 11 and names no focus.
    const auto zoomHorizontally = [&](double fraction) {
        if (event.isCommandKeyDown())
            setWaveformDisplayLength(length - length * fraction, locationForEvent(event));
        else
            setWaveformDisplayLength(length + length * fraction);
    };
    // Events with a phase do one thing each, chosen by the modifier keys. Option with Shift has to
    // be tested before Option alone, which would otherwise take it.
    if (event.phase != MouseEvent::Phase::None) {
        if (event.isOptionKeyDown() && event.isShiftKeyDown()) {
            ws->setWaveformDisplayScalar(float(scalar + scalar * dy / -1000));
        } else if (event.isOptionKeyDown()) {
            zoomHorizontally(dx / 1000);
        } else if (!event.isShiftKeyDown()) {
            const auto document = this->document();
            const auto stream = streamOf(document.get());
            // Panning in time is dropped while the stream plays with centred autoscroll; with the
            // stream stopped, or with another autoscroll setting, it goes through.
            if (!(stream && stream->isPlaying() && autoscroll() == QLatin1String("centered")))
                ws->setWaveformDisplayLocation(ws->waveformDisplayLocation() - dx * step);
        } else {
            // Dividing by the scalar makes the offset move less the further the view is zoomed in:
            // a dy of 100 gives -1 at a scalar of 1 and -0.5 at 2.
            ws->setWaveformDisplayZeroOffset(float(ws->waveformDisplayZeroOffset() + dy / (scalar * -100)));
        }
        return;
    }
    // Events without a phase take larger steps, and Option zooms both ways at once. A dy of 1
    // takes a tenth off the scalar.
    if (event.isOptionKeyDown()) {
        zoomHorizontally(dx / 10);
        const float now = ws->waveformDisplayScalar();
        ws->setWaveformDisplayScalar(float(now + now * dy / -10));
        return;
    }
    // A plain wheel moves both axes in one event, at ten times the gesture's step: with 0.02 per
    // unit, a dx of 1 moves the window back by 0.2.
    ws->setWaveformDisplayLocation(ws->waveformDisplayLocation() - 10 * dx * step);
    ws->setWaveformDisplayZeroOffset(float(ws->waveformDisplayZeroOffset() + dy / (scalar * -10)));
}
