// TimelineBar's snapping and pinch: what both bars share of their drags.

#include "project/timeline/TimelineBar.h"

#include "platform/ui/MouseEvent.h"
#include "project/arrangement/QBLAudioArrangementAsset.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// Appends to the caller's list without sorting or removing duplicates; keepSnapLocations does both
// once the locations are gathered.
void TimelineBar::addSnapLocationsOfLayer(const Layer& layer, std::vector<double>& locations) const
{
    for (const auto& label : layer.labels())
        if (m_snapIdentifiers.contains(label->type())) {
            // Both ends are added even when they are equal; the duplicate goes later.
            locations.push_back(label->location());
            locations.push_back(label->end());
        }
    if (!m_snapIdentifiers.contains(QStringLiteral("smartEdit")))
        return;
    for (qsizetype c = 0; c < layer.countOfChannels(); ++c) {
        const auto channel = layer.objectInChannelsAtIndex(c);
        if (!channel)
            continue;
        const auto arrangement = channel->arrangement();
        const auto assets = arrangement ? arrangement->assetController() : nullptr;
        for (const auto& edit : channel->edits()) {
            const double start = edit->start(), end = edit->end();
            const auto asset = assets ? assets->assetForKey(edit->assetKey()) : nullptr;
            // Where the whole asset would begin if it were not trimmed: an edit starting at 10
            // that enters its asset at 3 puts this at 7, and an asset of length 20 then ends at
            // 27. Without an asset the length counts as 0 and both targets coincide.
            const double assetStart = start - edit->assetStart();
            locations.insert(locations.end(), {start, end, start + edit->startFadeLength(),
                                               end - edit->endFadeLength(), assetStart,
                                               assetStart + (asset ? asset->length() : 0)});
        }
    }
}

// Sorted order is what the binary searches in snappedLocationForLocation and removeSnapLocation
// rely on. Equal values are merged, so removing a location once removes it entirely.
void TimelineBar::keepSnapLocations(std::vector<double> locations)
{
    std::sort(locations.begin(), locations.end());
    locations.erase(std::unique(locations.begin(), locations.end()), locations.end());
    m_snapLocations = std::move(locations);
}

// Uses a formatter of its own, so the given format can differ from the one on display. Without a
// current layer the sample rate is 0, and the caller of the unit has to cope with one that is not
// positive or finite, as snappedLocationForLocation does.
double TimelineBar::timeUnitForSnapping(quint64 timeFormat, const Workspace& ws)
{
    const auto current = ws.currentLayer();
    QBLTimeFormatter formatter;
    formatter.setFormat(timeFormat);
    formatter.setSampleRate(current ? current->sampleRate() : 0);
    formatter.setTempo(ws.metadataValueForKey(QStringLiteral("tempo")).toDouble());
    return formatter.unitLength();
}

void TimelineBar::removeSnapLocation(double location)
{
    if (!m_snapLocations)
        return;
    auto& v = *m_snapLocations;
    // Only an exactly equal value is removed; a location merely close to it stays.
    if (const auto it = std::lower_bound(v.begin(), v.end(), location); it != v.end() && *it == location)
        v.erase(it);
}

// Collects the signed distance to the nearest target among the kept locations, the time unit and
// the grid, then moves t by it. Hard snapping moves at any distance, soft only when near, and any
// other mode returns t unchanged. With a time unit of 0.5, a t of 1.3 is offered 1.5.
double TimelineBar::snappedLocationForLocation(double t) const
{
    const bool soft = snap() == QLatin1String("soft");
    if (!soft && snap() != QLatin1String("hard"))
        return t;
    // Stands for no target found. The sign is kept so that adding the distance to t lands on the
    // target from either side.
    double best = DBL_MAX;
    // Strictly nearer only: of equally near targets the first considered
    // (the earlier neighbour) wins, and a distance that is not a number
    // never does.
    const auto consider = [&](double c) {
        const double d = c - t;
        if (std::abs(d) < std::abs(best))
            best = d;
    };
    if (m_snapLocations && !m_snapLocations->empty()) {
        const auto& v = *m_snapLocations;
        // In a sorted list only the neighbours on each side of t can be nearest. A location equal
        // to t is found as the second one, at distance 0.
        const auto it = std::lower_bound(v.begin(), v.end(), t);
        if (it != v.begin())
            consider(*(it - 1));
        if (it != v.end())
            consider(*it);
    }
    // A unit of 0 or none would give no number, which never wins anyway.
    if (m_snapIdentifiers.contains(QStringLiteral("timeUnit")) && m_snapTimeUnit > 0 && std::isfinite(m_snapTimeUnit))
        consider(std::round(t / m_snapTimeUnit) * m_snapTimeUnit);
    // The grid this bar draws.
    const auto ws = timelineWorkspace();
    if (m_snapIdentifiers.contains(QStringLiteral("grid")) && ws) {
        // Without a grid the queries answer t itself, which would stop all
        // snapping.
        double major = 0, minor = 0;
        if (ws->getMajorTimeInterval(&major, &minor)) {
            consider(ws->locationOfMajorGridLineBefore(t));
            consider(ws->locationOfMajorGridLineAfter(t));
        }
    }
    if (best == DBL_MAX)
        return t;
    if (!soft)
        return t + best;
    // Soft snapping reaches 10 units of the view's width, turned into time: a display length of 60
    // over a width of 600 gives a reach of 1. Zooming in therefore shortens the reach in time, and
    // without a usable width nothing snaps.
    const double width = ws ? snapViewWidth(*ws) : 0;
    return width > 0 && std::abs(best) <= 10 * ws->waveformDisplayLength() / width ? t + best : t;
}

// Applies in every snap mode but "off", and only when zero crossings are among the chosen targets.
double TimelineBar::snappedToZeroForLocation(double t) const
{
    if (snap() == QLatin1String("off") || !m_snapIdentifiers.contains(QStringLiteral("zeroCross")))
        return t;
    // The workspace dragged in, which need not be the current one.
    const auto ws = timelineWorkspace();
    const auto layer = ws ? ws->currentLayer() : nullptr;
    return layer ? layer->locationOfZeroCrossingNearestTo(t) : t;
}

// Drops only the gathered locations. Time unit and grid snapping need no list and still work
// afterwards.
void TimelineBar::concludeSnapping() { m_snapLocations.reset(); }

void TimelineBar::magnify(const MouseEvent& event)
{
    const auto ws = timelineWorkspace();
    if (!ws)
        return;
    const double m = event.magnification;
    // Shift scales the amplitude instead of the time: a magnification of 0.1 takes a scalar of 2
    // to about 2.2. It is tested first, so it wins over Command.
    if (event.isShiftKeyDown()) {
        const float scalar = ws->waveformDisplayScalar();
        ws->setWaveformDisplayScalar(float(scalar + scalar * m));
        return;
    }
    // Spreading the fingers shows less time: 0.1 takes a length of 10 to 9.
    const double length = ws->waveformDisplayLength() - ws->waveformDisplayLength() * m;
    if (!event.isCommandKeyDown())
        setWaveformDisplayLength(length);
    else if (const auto at = zoomFocusForEvent(event))
        setWaveformDisplayLength(length, *at);
}
