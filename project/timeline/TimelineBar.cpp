/*
 * Holds the display settings of a time line view and converts between times, ruler positions and
 * zoom slider values. A setter that changes something stores the value, emits its signal and
 * reaches settingChanged(), which marks the document unless setLayout() is at work. Slider input
 * runs from zoomSliderChanged() through the one-argument setWaveformDisplayLength(), which picks a
 * focus, to the two-argument one, which moves the workspace's view. updateZoomSlider() goes the
 * other way, from workspace to slider, and a flag keeps the two directions from feeding each
 * other.
 */
#include "project/timeline/TimelineBar.h"

#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/QBLSlider.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/timeline/QuantizingSuspension.h"
#include "project/window/ContentArea.h"
#include "project/window/LayoutValues.h"
#include "project/window/WindowController.h"

#include <algorithm>
#include <cmath>

TimelineBar::TimelineBar(double zoomableLength) : m_zoomableLength(zoomableLength) {}

QStringList TimelineBar::labelTypesInOrder(LabelTypeOrder order)
{
    const bool regionFirst = order == LabelTypeOrder::RegionFirst;
    // Only slices and regions trade places. The popover's check boxes carry these same strings, so
    // a renamed type has to change in both places.
    return {QStringLiteral("marker"),
            regionFirst ? QStringLiteral("region") : QStringLiteral("slice"),
            regionFirst ? QStringLiteral("slice") : QStringLiteral("region"),
            QStringLiteral("loop"),
            QStringLiteral("track"),
            QStringLiteral("index"),
            QStringLiteral("cue"),
            QStringLiteral("chapter"),
            QStringLiteral("take"),
            QStringLiteral("note"),
            QStringLiteral("sync"),
            QStringLiteral("event")};
}

QVariantMap TimelineBar::layout() const
{
    QVariantMap layout = Bar::layout();
    layout.insert(QStringLiteral("waveformType"), m_waveformType);
    layout.insert(QStringLiteral("waveformStyle"), m_waveformStyle);
    layout.insert(QStringLiteral("rectified"), m_rectified);
    layout.insert(QStringLiteral("showRuler"), m_showRuler);
    layout.insert(QStringLiteral("showGrid"), m_showGrid);
    layout.insert(QStringLiteral("showBackgroundLayers"), m_showBackgroundLayers);
    layout.insert(QStringLiteral("autoscroll"), m_autoscroll);
    layout.insert(QStringLiteral("snap"), m_snap);
    layout.insert(QStringLiteral("snapToAllLayers"), m_snapToAllLayers);
    layout.insert(QStringLiteral("zoomSliderVertical"), m_zoomSliderVertical);
    // QSet iterates in no defined order, so both sets go through sortedSet before they are stored.
    // setLayout() below does not read these two keys back.
    layout.insert(QStringLiteral("labelTypes"), LayoutValues::sortedSet(m_labelTypes.values()));
    layout.insert(QStringLiteral("snapIdentifiers"), LayoutValues::sortedSet(m_snapIdentifiers.values()));
    return layout;
}

void TimelineBar::setLayout(const QVariantMap& layout)
{
    Bar::setLayout(layout);
    // A layout restored marks nothing; a value of the wrong type counts as
    // absent.
    const bool wasApplying = setApplyingLayout(true);
    using namespace LayoutValues;
    // Each value found goes through its public setter, so a missing key keeps the current setting,
    // an equal value is dropped and a real change still emits its signal. The waveform type must
    // also pass acceptsWaveformType().
    if (const auto v = string(layout, QStringLiteral("waveformType")))
        setWaveformType(*v);
    if (const auto v = string(layout, QStringLiteral("waveformStyle")))
        setWaveformStyle(*v);
    if (const auto v = boolean(layout, QStringLiteral("rectified")))
        setRectified(*v);
    if (const auto v = boolean(layout, QStringLiteral("showRuler")))
        setShowRuler(*v);
    if (const auto v = boolean(layout, QStringLiteral("showGrid")))
        setShowGrid(*v);
    if (const auto v = boolean(layout, QStringLiteral("showBackgroundLayers")))
        setShowBackgroundLayers(*v);
    if (const auto v = string(layout, QStringLiteral("autoscroll")))
        setAutoscroll(*v);
    if (const auto v = string(layout, QStringLiteral("snap")))
        setSnap(*v);
    if (const auto v = boolean(layout, QStringLiteral("snapToAllLayers")))
        setSnapToAllLayers(*v);
    if (const auto v = boolean(layout, QStringLiteral("zoomSliderVertical")))
        setZoomSliderVertical(*v);
    // Puts back the earlier state instead of false, so a caller that raised the flag around this
    // call stays in the applying state.
    setApplyingLayout(wasApplying);
}

// ---- settings

void TimelineBar::settingChanged()
{
    if (!m_applyingLayout)
        markDocumentChanged();
}

// Does not look at the applying flag itself; that test is in settingChanged(). A bar without a
// content area or window has no document to mark, and the call does nothing.
void TimelineBar::markDocumentChanged()
{
    if (ContentArea* area = contentArea())
        if (WindowController* window = area->windowController())
            window->markDocumentChanged();
}

void TimelineBar::setWaveformType(const QString& v)
{
    if (acceptsWaveformType(v))
        set(m_waveformType, v, &TimelineBar::waveformTypeChanged);
}

// set() stores the field before it emits, so slots read the new value, and an equal value neither
// signals nor marks the document.
void TimelineBar::setWaveformStyle(const QString& v) { set(m_waveformStyle, v, &TimelineBar::waveformStyleChanged); }
void TimelineBar::setRectified(bool v) { set(m_rectified, v, &TimelineBar::rectifiedChanged); }
void TimelineBar::setShowRuler(bool v) { set(m_showRuler, v, &TimelineBar::showRulerChanged); }
void TimelineBar::setShowGrid(bool v) { set(m_showGrid, v, &TimelineBar::showGridChanged); }
void TimelineBar::setAutoscroll(const QString& v) { set(m_autoscroll, v, &TimelineBar::autoscrollChanged); }
void TimelineBar::setSnap(const QString& v) { set(m_snap, v, &TimelineBar::snapChanged); }
void TimelineBar::setSnapToAllLayers(bool v) { set(m_snapToAllLayers, v, &TimelineBar::snapToAllLayersChanged); }

void TimelineBar::setShowBackgroundLayers(bool v)
{
    if (v == m_showBackgroundLayers)
        return;
    m_showBackgroundLayers = v;
    // Runs between the store and the signal, which is why set() is not used here: listeners find
    // the layers already reordered.
    updateLayerOrder();
    emit showBackgroundLayersChanged();
    settingChanged();
}

void TimelineBar::setZoomSliderVertical(bool v)
{
    if (v == m_zoomSliderVertical)
        return;
    m_zoomSliderVertical = v;
    // Must follow the store, because updateZoomSlider() reads m_zoomSliderVertical to choose which
    // of the two scales the slider shows.
    updateZoomSlider();
    emit zoomSliderVerticalChanged();
    settingChanged();
}

// ---- model

std::shared_ptr<Document> TimelineBar::document() const
{
    ContentArea* area = contentArea();
    WindowController* window = area ? area->windowController() : nullptr;
    return window ? window->document() : nullptr;
}

// ---- coordinates

double TimelineBar::positionForLocation(double location) const
{
    const auto ws = timelineWorkspace();
    const GraphicsLayer* ruler = timeRulerFrameLayer();
    if (!ws || !ruler || !(ws->waveformDisplayLength() > 0))
        return 0;
    // With 10 to 20 s shown on a ruler 800 points wide, 12.5 s gives 2.5 / 10 * 800 = 200. The
    // result is not clamped: times before the view come out negative, later ones beyond the width.
    return (location - ws->waveformDisplayLocation()) / ws->waveformDisplayLength() * ruler->frame().width();
}

QPointF TimelineBar::convertPointToLayer(QPointF point, const GraphicsLayer* layer) const
{
    return layer ? layer->convertPointFromLayer(point, nullptr) : point;
}

// ---- zoom

void TimelineBar::updateZoomSlider()
{
    QBLSlider* slider = zoomSlider();
    if (!slider)
        return;
    const auto ws = timelineWorkspace();
    float value = 0;
    bool enabled = false;
    if (ws) {
        // The horizontal value is logarithmic: 1 s shown of a 100 s workspace gives 1 -
        // log10(1000) / log10(100000) = 0.4. The vertical divisor is log10(128), so scale 128
        // gives 1 and scale 1 gives 0.
        const bool zoomable = ws->length() > m_zoomableLength;
        if (m_zoomSliderVertical) {
            value = std::log10(ws->waveformDisplayScalar()) / 2.10721f;
        } else if (zoomable) {
            // A workspace of a millisecond or less has no logarithmic range.
            value = float(1 - std::log10(1000 * ws->waveformDisplayLength()) / std::log10(1000 * ws->length()));
        }
        // The finite test has to come first, since std::clamp would pass a NaN through to the
        // slider.
        value = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
        enabled = !ws->waveformDisplayHold() && (m_zoomSliderVertical || zoomable);
    }
    // While the flag is up zoomSliderChanged() returns at once, so a value set from the workspace
    // is not written back to it with float rounding.
    m_updatingZoomSlider = true;
    slider->setDoubleValue(value);
    slider->setEnabled(enabled);
    m_updatingZoomSlider = false;
}

void TimelineBar::zoomSliderChanged()
{
    QBLSlider* slider = zoomSlider();
    const auto ws = timelineWorkspace();
    if (!ws || !slider || m_updatingZoomSlider)
        return;
    const float v = slider->floatValue();
    // Both branches invert updateZoomSlider(): at 0.4 a 100 s workspace gets 100000^0.6 / 1000 = 1
    // s. Change the formulas in pairs, or the slider will jump after a zoom.
    if (m_zoomSliderVertical)
        ws->setWaveformDisplayScalar(std::pow(128.0f, v));
    else if (!(m_zoomableLength > 0) || ws->length() > m_zoomableLength)
        setWaveformDisplayLength(std::pow(1000 * ws->length(), 1.0 - v) / 1000);
}

std::vector<double> TimelineBar::zoomFocusCandidates(const Workspace& ws) const
{
    const _NSDoubleRange selection = ws.selectionRange();
    // The order is the ranking: the middle of the selection, then its start, then its end.
    return {selection.location + selection.length * 0.5, selection.location, selection.location + selection.length};
}

void TimelineBar::setWaveformDisplayLength(double length)
{
    const auto ws = timelineWorkspace();
    if (!ws)
        return;
    const double location = ws->waveformDisplayLocation();
    const double span = ws->waveformDisplayLength();
    const double centre = location + span * 0.5;
    const std::vector<double> candidates = zoomFocusCandidates(*ws);
    const double n = double(candidates.size());
    // Rank falls from 1 for the first of n candidates to 1/n for the last; nearness falls from 1
    // at the centre to 0 at the edges. With 10 to 20 s shown and 12 to 16 s selected, the middle
    // 14 scores 1 + 0.8, the start 0.67 + 0.4 and the end 0.33 + 0.8, so 14 stays in place. Ties
    // go to the earlier candidate, and with none in view the centre is the focus.
    float best = 0;
    double focus = centre;
    for (const double v : candidates) {
        if (v < location || v > location + span)
            continue;
        // Equal candidates share the rank of the first.
        const auto first = std::find(candidates.begin(), candidates.end(), v) - candidates.begin();
        const float rank = float((n - double(first)) / n);
        const float nearness = float(std::max(0.0, 1 - std::abs(centre - v) / (span * 0.5)));
        const float score = rank + nearness;
        if (score > best) {
            best = score;
            focus = v;
        }
    }
    setWaveformDisplayLength(length, focus);
}

void TimelineBar::setWaveformDisplayLength(double length, double focus)
{
    // This local pointer is declared before the suspension and so outlives it, which keeps the
    // workspace alive until the suspension's destructor has restored the quantizing state.
    const auto ws = timelineWorkspace();
    if (!ws)
        return;
    const double location = ws->waveformDisplayLocation();
    const double span = ws->waveformDisplayLength();
    // The location keeps `focus` in place to the bit.
    QuantizingSuspension suspended(*ws);
    // The focus keeps its fraction of the view: from 10 to 20 s with focus 12, a new length of 5
    // gives 12 - 2 / 10 * 5 = 11, so 12 is still a fifth of the way in. An empty span has no
    // fractions, and the view then starts at the focus.
    ws->setWaveformDisplayLocation(span > 0 ? focus - (focus - location) / span * length : focus);
    ws->setWaveformDisplayLength(length);
}
