// The document's commands for the playhead, the selection, labels, the view,
// actions, URLs and exchange files. Main thread; each acts on the current
// workspace and changes nothing when there is none.

#include "project/document/Document.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/Script.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLNumberText.h"
#include "project/document/Effect.h"
#include "project/document/ExchangeJob.h"
#include "project/document/Label.h"
#include "project/document/LabelScripts.h"
#include "project/document/MasterLayer.h"
#include "project/document/URLQuery.h"
#include "project/document/Stream.h"
#include "project/document/WaveformBarControl.h"
#include "project/document/Workspace.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Start value for searches of the smallest distance or time. A result still equal to it means that
// no candidate was found.
constexpr double Unfound = std::numeric_limits<double>::max();

// Gives null for no stream and for a stream of another class, so callers need just one check.
std::shared_ptr<Stream> streamOf(const std::shared_ptr<DocumentStream>& stream)
{
    return std::dynamic_pointer_cast<Stream>(stream);
}

// Non-finite values never reach the model.
void select(Workspace& w, double location, double length)
{
    // If either value is NaN or infinite the whole range is refused and the selection stays as it
    // was.
    if (std::isfinite(location) && std::isfinite(length))
        w.setSelectionRange({location, length});
}

// One point of the display; none while the view has no width (headless,
// scripts), so the step commands do nothing there.
std::optional<double> displayStep(const Workspace& w)
{
    // Example: 10 s shown across 1000 points gives a step of 0.01 s. A width of 0 gives infinity
    // or NaN, which the test below turns into no step.
    const double step = w.waveformDisplayLength() / w.waveformDisplayViewWidth();
    if (std::isfinite(step) && step > 0)
        return step;
    return std::nullopt;
}

// The nearest start or end of a label of the layer strictly after (before)
// the time.
std::optional<double> labelBoundary(const Layer* layer, double from, bool next)
{
    // Callers pass the current layer unchecked, so a missing layer simply has no boundary.
    if (!layer)
        return std::nullopt;
    double best = Unfound;
    std::optional<double> found;
    for (const auto& label : layer->labels()) {
        for (const double b : {label->start(), label->end()}) {
            // The distance is positive on the searched side only. With labels at 2 to 4 and 6 to 9
            // and the time at 5, next finds 6 and previous finds 4. A boundary exactly at the time
            // has distance 0 and is passed over, so repeated commands move on.
            const double d = next ? b - from : from - b;
            if (d > 0 && d < best) {
                best = d;
                found = b;
            }
        }
    }
    return found;
}

// The current layer's zero-crossing channels with their indexes: the
// channel selection, else every channel.
struct ZeroCrossChannels {
    // Both members describe the same channels in the same order. The searches read the channels;
    // the move commands write the indexes back as the channel selection.
    QList<ChannelPtr> channels;
    IndexSet indexes;
};

ZeroCrossChannels zeroCrossChannels(const Layer& layer)
{
    ZeroCrossChannels z;
    const qsizetype count = layer.countOfChannels();
    for (const qsizetype i : layer.selectionRangeChannelIndexes())
        if (i >= 0 && i < count)
            z.indexes.addIndex(i);
    // Selected indexes outside the layer were dropped above. If none is left, all channels are
    // taken: with 2 channels the range {0, 2} stands for indexes 0 and 1.
    if (z.indexes.isEmpty() && count > 0)
        z.indexes = IndexSet(IndexSet::Range{0, count});
    for (const qsizetype i : z.indexes)
        z.channels.append(layer.objectInChannelsAtIndex(i));
    return z;
}

// The searches answer 0 for a lane without edits and a fallback that may
// lie on the other side; only a crossing strictly on the searched side
// counts.
std::optional<double> zeroCrossing(QBLAudioArrangementChannel& channel, double from, bool after)
{
    if (channel.countOfEdits() == 0)
        return std::nullopt;
    const double z = after ? channel.locationOfZeroCrossingAfter(from) : channel.locationOfZeroCrossingBefore(from);
    // The comparisons are written negated so that a crossing equal to the start is refused too;
    // otherwise a repeated command would stay where it is.
    if (!std::isfinite(z) || (after ? !(z > from) : !(z < from)))
        return std::nullopt;
    return z;
}

}  // namespace

// ---- playback and navigation

void Document::stopScriptCommand()
{
    // The stream is told to stop only while it plays, so the command does nothing on a stopped
    // one.
    if (const auto stream = streamOf(m_stream); stream && stream->isPlaying())
        stream->stopPlayback();
}

bool Document::isPlaying() const
{
    const auto stream = streamOf(m_stream);
    return stream && stream->isPlaying();
}

double Document::playbackLocation() const
{
    const auto stream = streamOf(m_stream);
    // Without a stream the playhead counts as being at 0, and the commands that read it work from
    // there.
    return stream ? stream->location() : 0;
}

void Document::setPlaybackLocation(double location)
{
    // The movement commands for the playhead end here, so this one test keeps NaN and infinity
    // from the stream.
    if (!std::isfinite(location))
        return;
    if (const auto stream = streamOf(m_stream))
        stream->setLocation(location);
}

void Document::newLayer()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    auto layer = Layer::layer();
    layer->setName(w->nameForNewLayer());
    // The index equals the present count, which puts the layer after the last one. It is inserted
    // before it is made current, so the current layer is one that the workspace already holds.
    w->insertLayers({layer}, IndexSet(w->countOfLayers()));
    w->setCurrentLayer(layer);
}

namespace {

// The index one step from `index` in a list of `count`, wrapping; none when
// the index is not in the list (the master layer, no current workspace).
std::optional<qsizetype> stepIndex(qsizetype index, qsizetype count, int step)
{
    if (index < 0 || index >= count)
        return std::nullopt;
    // Adding the count before the remainder keeps the value from going negative: from index 0 of
    // 3, a step of -1 gives (0 - 1 + 3) % 3 = 2, the last item.
    return (index + step + count) % count;
}

}  // namespace

void Document::makePreviousLayerCurrent()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    const auto current = w->currentLayer();
    // No current layer is passed as -1, which stepIndex refuses, so the command then leaves things
    // as they are.
    if (const auto i = stepIndex(current ? w->indexOfObjectInLayers(current.get()) : -1, w->countOfLayers(), -1))
        w->setCurrentLayer(w->objectInLayersAtIndex(*i));
}

void Document::makeNextLayerCurrent()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    const auto current = w->currentLayer();
    if (const auto i = stepIndex(current ? w->indexOfObjectInLayers(current.get()) : -1, w->countOfLayers(), 1))
        w->setCurrentLayer(w->objectInLayersAtIndex(*i));
}

void Document::makePreviousWorkspaceCurrent()
{
    const auto w = currentWorkspace();
    if (const auto i = stepIndex(w ? indexOfObjectInWorkspaces(w.get()) : -1, countOfWorkspaces(), -1))
        setCurrentWorkspace(objectInWorkspacesAtIndex(*i));
}

void Document::makeNextWorkspaceCurrent()
{
    const auto w = currentWorkspace();
    if (const auto i = stepIndex(w ? indexOfObjectInWorkspaces(w.get()) : -1, countOfWorkspaces(), 1))
        setCurrentWorkspace(objectInWorkspacesAtIndex(*i));
}

std::optional<double> Document::interestingLocation(bool next) const
{
    const auto w = currentWorkspace();
    const auto layer = w ? w->currentLayer() : nullptr;
    // No value means that the playhead stays. That differs from finding no candidate, which sends
    // it to an end of the workspace.
    if (!layer || !layer->isEnabled())
        return std::nullopt;
    const double p = playbackLocation();
    // A layer without audio (labels only) has no frame grid: candidates are
    // taken as they stand, with no minimum step.
    const double rate = layer->sampleRate();
    // The current layer's rate sets the grid for candidates from other layers as well. At 48000 Hz
    // a label at 1.00001 s lies at frame 48000.48 and is rounded to frame 48000, which is 1 s.
    const bool framed = std::isfinite(rate) && rate > 0;
    const double minimumStep = framed ? 1 / rate : 0;
    const auto frame = [&](double x) { return framed ? std::round(x * rate) / rate : x; };
    const bool master = layer == w->masterLayer();
    double best = Unfound;
    const auto consider = [&](double d) {
        // Candidates are kept as distances from the playhead, so both directions share one search
        // for the smallest; the time is worked out again at the end.
        if (d >= 0 && d < best)
            best = d;
    };
    // Distance from the playhead towards the searched side; negative when
    // the time lies on the other side or on the playhead.
    const auto ahead = [&](double x) { return next ? x - p : p - x; };

    // With the master layer current, labels and edits of all the workspace's layers are searched,
    // otherwise those of the current layer alone.
    const QList<LayerPtr> layers = master ? w->layers() : QList<LayerPtr>{layer};
    if (!m_interesting.isEmpty()) {
        for (const auto& l : layers) {
            for (const auto& label : l->labels()) {
                if (!m_interesting.contains(label->type()))
                    continue;
                // The boundary nearer the playhead on the searched side first.
                const double near = frame(next ? label->end() : label->start());
                const double far = frame(next ? label->start() : label->end());
                // Searching forwards this is the label's end. If even the end is not ahead,
                // neither is the start, and the label is skipped. Otherwise both are offered and
                // the closer wins: with the playhead at 5 and a label from 6 to 9, the distances
                // are 4 and 1, and the playhead goes to 6.
                const double d = ahead(near);
                if (!(d > 0) || d < minimumStep)
                    continue;
                consider(d);
                const double e = ahead(far);
                if (e > 0 && e >= minimumStep)
                    consider(e);
            }
        }
    }
    if (m_interesting.contains(QStringLiteral("zeroCross"))) {
        // "Next" searches every layer, "previous" the current layer only.
        const QList<LayerPtr> searched = next ? w->layers() : (master ? QList<LayerPtr>{} : QList<LayerPtr>{layer});
        // These crossings are neither rounded to frames nor held to the minimum step; zeroCrossing
        // already ensures that they lie strictly on the searched side.
        for (const auto& l : searched)
            for (qsizetype i = 0; i < l->countOfChannels(); ++i)
                if (const auto z = zeroCrossing(*l->objectInChannelsAtIndex(i), p, next))
                    consider(ahead(*z));
    }
    if (m_interesting.contains(QStringLiteral("smartEdit"))) {
        for (const auto& l : layers) {
            for (qsizetype i = 0; i < l->countOfChannels(); ++i) {
                const auto channel = l->objectInChannelsAtIndex(i);
                // Edits are treated like labels: the outer boundary decides whether the edit lies
                // ahead at all, then the inner one may be closer. Just the minimum step is not
                // asked for.
                for (const auto& edit : channel->edits()) {
                    const double near = ahead(frame(next ? edit->end() : edit->start()));
                    if (!(near > 0))
                        continue;
                    consider(near);
                    const double far = ahead(frame(next ? edit->start() : edit->end()));
                    if (far > 0)
                        consider(far);
                }
            }
        }
    }
    // With nothing ahead, next goes to the workspace's end and previous to 0.
    if (best == Unfound)
        return next ? w->length() : 0.0;
    return next ? p + best : p - best;
}

void Document::movePlaybackLocationToPreviousInterestingLocation()
{
    if (const auto t = interestingLocation(false))
        setPlaybackLocation(*t);
}

void Document::movePlaybackLocationToNextInterestingLocation()
{
    if (const auto t = interestingLocation(true))
        setPlaybackLocation(*t);
}

void Document::movePlaybackLocationToSelectionStart()
{
    if (const auto w = currentWorkspace())
        setPlaybackLocation(w->selectionRange().location);
}

void Document::movePlaybackLocationToSelectionEnd()
{
    if (const auto w = currentWorkspace())
        setPlaybackLocation(w->selectionRange().end());
}

void Document::movePlaybackLocationToBeginning()
{
    setPlaybackLocation(0);
}

// Only effects with their tap on are written to, so the others see no needless change.
void Document::clearTaps()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    for (const auto& layer : w->layers())
        for (const auto& effect : layer->effects())
            if (effect->tap())
                effect->setTap(false);
}

// ---- labels

namespace {

void runLabelScript(const std::optional<QString>& text)
{
    // The label commands describe the new label as script text and run it here. Text that could
    // not be made, or a source that gives no script, adds nothing.
    if (!text)
        return;
    if (const auto script = Script::scriptWithSource(*text))
        script->executeSynchronously();
}

}  // namespace

void Document::addLabelAtPlaybackHead(const QVariant& typeObject)
{
    const auto w = currentWorkspace();
    const auto layer = w ? w->currentLayer() : nullptr;
    if (!layer)
        return;
    const QString type = typeObject.toString();
    const QString name = layer->nameForNewLabelOfType(type);
    const double t = playbackLocation();
    // A point type needs just the playhead's time; a range type goes on to work out where it
    // starts.
    if (!Label::isRangeLabelForType(type)) {
        runLabelScript(LabelScripts::atLocation(type, name, t));
        return;
    }
    // From the latest label boundary before the playhead (or 0) to the playhead.
    double d = t;
    if (const auto b = labelBoundary(layer.get(), t, false))
        d = std::min(d, t - *b);
    runLabelScript(LabelScripts::atRange(type, name, t - d, d));
}

void Document::addLabelAtSelectionStart(const QVariant& typeObject)
{
    const auto w = currentWorkspace();
    const auto layer = w ? w->currentLayer() : nullptr;
    if (!layer)
        return;
    const QString type = typeObject.toString();
    // No time is passed here, unlike in the neighbouring commands, which put the selection's
    // numbers into their text.
    runLabelScript(LabelScripts::atSelectionStart(type, layer->nameForNewLabelOfType(type)));
}

void Document::addLabelAtSelectionEnd(const QVariant& typeObject)
{
    const auto w = currentWorkspace();
    const auto layer = w ? w->currentLayer() : nullptr;
    if (!layer)
        return;
    const QString type = typeObject.toString();
    // The end is read now and handed over as a plain time, so the text holds a fixed location.
    runLabelScript(LabelScripts::atLocation(type, layer->nameForNewLabelOfType(type), w->selectionRange().end()));
}

void Document::addLabelAtSelectionRange(const QVariant& typeObject)
{
    const auto w = currentWorkspace();
    const auto layer = w ? w->currentLayer() : nullptr;
    if (!layer)
        return;
    const QString type = typeObject.toString();
    const _NSDoubleRange s = w->selectionRange();
    runLabelScript(LabelScripts::atRange(type, layer->nameForNewLabelOfType(type), s.location, s.length));
}

// ---- selection

void Document::nudgeSelectionPointLeft()
{
    const auto w = currentWorkspace();
    const auto step = w ? displayStep(*w) : std::nullopt;
    // The selection shrinks to a point one step before its start: 2 to 4 with a step of 0.01
    // becomes the point 1.99. Going right starts from the end instead and gives 4.01.
    if (step)
        select(*w, std::max(0.0, w->selectionRange().location - *step), 0);
}

void Document::nudgeSelectionPointRight()
{
    const auto w = currentWorkspace();
    const auto step = w ? displayStep(*w) : std::nullopt;
    if (step)
        select(*w, std::max(0.0, w->selectionRange().end() + *step), 0);
}

// Edge 1 is the start, 2 the end; the first press picks the edge its
// direction leads with, later presses keep moving it, and any other change
// of the selection forgets it.
void Document::extendSelectionLeft()
{
    const auto w = currentWorkspace();
    const auto step = w ? displayStep(*w) : std::nullopt;
    if (!step)
        return;
    const quint64 edge = w->selectionRangeEdge() ? w->selectionRangeEdge() : 1;
    const _NSDoubleRange s = w->selectionRange();
    if (edge == 1) {
        // The start moves by no more than its distance from 0, and the length grows by the same
        // amount, so the end stays put. From 0.005 with a step of 0.01, the start becomes 0 and
        // the length grows by 0.005.
        const double a = std::min(*step, s.location);
        select(*w, s.location - a, s.length + a);
    } else {
        // The end is the moving edge here: the selection gets shorter, down to an empty one at its
        // start, and never turns inside out.
        select(*w, s.location, std::max(0.0, s.length - *step));
    }
    // Set after the range, since changing the selection forgets the edge; in the other order the
    // next press would pick an edge afresh.
    w->setSelectionRangeEdge(edge);
}

void Document::extendSelectionRight()
{
    const auto w = currentWorkspace();
    const auto step = w ? displayStep(*w) : std::nullopt;
    if (!step)
        return;
    // Right defaults to the end as left does to the start, so the first press in either direction
    // makes the selection longer. A following press the other way moves the same edge back.
    const quint64 edge = w->selectionRangeEdge() ? w->selectionRangeEdge() : 2;
    const _NSDoubleRange s = w->selectionRange();
    if (edge == 1)
        select(*w, s.location + *step, std::max(0.0, s.length - *step));
    else
        select(*w, s.location, s.length + *step);
    w->setSelectionRangeEdge(edge);
}

void Document::extendSelectionToNextLabel()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    const _NSDoubleRange s = w->selectionRange();
    // The search starts at the selection's end, and the start is kept: from 2 to 4 with a boundary
    // at 6, the selection becomes 2 to 6. Without a boundary neither the selection nor the display
    // changes.
    if (const auto b = labelBoundary(w->currentLayer().get(), s.end(), true)) {
        select(*w, s.location, *b - s.location);
        scrollLocationToVisible(*b);
    }
}

void Document::extendSelectionToPreviousLabel()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    const _NSDoubleRange s = w->selectionRange();
    if (const auto b = labelBoundary(w->currentLayer().get(), s.location, false)) {
        // The length is counted from the old end, so only the start moves.
        select(*w, *b, s.end() - *b);
        scrollLocationToVisible(*b);
    }
}

void Document::extendSelectionToStart()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    // The old end serves as the new length because the start becomes 0.
    select(*w, 0, w->selectionRange().end());
    if (w->waveformDisplayLocation() > 0)
        w->setWaveformDisplayLocation(0);
}

namespace {

// Brings the workspace's end into view when it lies beyond the display.
void showEnd(Workspace& w)
{
    const double length = w.length();
    // Example: a length of 100 with 10 s shown from 50 moves the display to 90, so the end sits at
    // its right edge. If the end is already in view, nothing scrolls.
    if (length > w.waveformDisplayLocation() + w.waveformDisplayLength())
        w.setWaveformDisplayLocation(length - w.waveformDisplayLength());
}

}  // namespace

void Document::extendSelectionToEnd()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    const double l = w->selectionRange().location;
    // The start is kept and the length is what remains up to the workspace's end: from 30 of 100,
    // that is 70.
    select(*w, l, w->length() - l);
    showEnd(*w);
}

void Document::extendSelectionToPlaybackHead()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    const double t = playbackLocation();
    const _NSDoubleRange s = w->selectionRange();
    // A playhead inside the selection or on one of its edges changes nothing, so this command
    // never makes a selection shorter.
    if (t >= s.location && t <= s.end())
        return;
    // The edge on the playhead's side moves to it and the other stays: 2 to 4 becomes 1 to 4 with
    // the playhead at 1, and 2 to 6 with it at 6.
    if (t < s.location)
        select(*w, t, s.end() - t);
    else
        select(*w, s.location, t - s.location);
    scrollLocationToVisible(t);
}

namespace {

// The latest crossing before `from` over the zero-crossing channels, 0 when
// none has one.
double zeroCrossingBefore(const ZeroCrossChannels& z, double from)
{
    double found = 0;
    // The channels are searched one by one and the latest crossing wins: 1.2 in one and 1.5 in
    // another give 1.5, the closest before the time.
    for (const auto& channel : z.channels)
        if (const auto c = zeroCrossing(*channel, from, false))
            found = std::max(found, *c);
    return found;
}

std::optional<double> zeroCrossingAfter(const ZeroCrossChannels& z, double from)
{
    double found = Unfound;
    for (const auto& channel : z.channels)
        if (const auto c = zeroCrossing(*channel, from, true))
            found = std::min(found, *c);
    // Searching forwards has no natural stop like the 0 used backwards, so finding nothing is
    // reported as no value and callers leave the selection alone.
    if (found == Unfound)
        return std::nullopt;
    return found;
}

}  // namespace

void Document::extendSelectionToPreviousZeroCross()
{
    const auto w = currentWorkspace();
    const auto layer = w ? w->currentLayer() : nullptr;
    if (!layer || layer->countOfChannels() == 0)
        return;
    const _NSDoubleRange s = w->selectionRange();
    // When no channel has an earlier crossing this is 0, and the selection then grows to the very
    // beginning.
    const double z = zeroCrossingBefore(zeroCrossChannels(*layer), s.location);
    select(*w, z, s.end() - z);
    scrollLocationToVisible(z);
}

void Document::extendSelectionToNextZeroCross()
{
    const auto w = currentWorkspace();
    const auto layer = w ? w->currentLayer() : nullptr;
    if (!layer || layer->countOfChannels() == 0)
        return;
    const _NSDoubleRange s = w->selectionRange();
    if (const auto z = zeroCrossingAfter(zeroCrossChannels(*layer), s.end())) {
        select(*w, s.location, *z - s.location);
        scrollLocationToVisible(*z);
    }
}

void Document::moveSelectionToNextLabel()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    // Starting from the end, not the start, skips boundaries inside the present selection. The
    // result is a point, so the next press goes on from there.
    if (const auto b = labelBoundary(w->currentLayer().get(), w->selectionRange().end(), true)) {
        select(*w, *b, 0);
        scrollLocationToVisible(*b);
    }
}

void Document::moveSelectionToPreviousLabel()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    if (const auto b = labelBoundary(w->currentLayer().get(), w->selectionRange().location, false)) {
        select(*w, *b, 0);
        scrollLocationToVisible(*b);
    }
}

void Document::moveSelectionToStart()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    select(*w, 0, 0);
    if (w->waveformDisplayLocation() > 0)
        w->setWaveformDisplayLocation(0);
}

void Document::moveSelectionToEnd()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    // An empty selection at the workspace's length, which showEnd then brings into view if needed.
    select(*w, w->length(), 0);
    showEnd(*w);
}

void Document::moveSelectionToPlaybackHead()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    const double t = playbackLocation();
    select(*w, t, 0);
    scrollLocationToVisible(t);
}

void Document::moveSelectionToPreviousZeroCross()
{
    const auto w = currentWorkspace();
    const auto layer = w ? w->currentLayer() : nullptr;
    if (!layer || layer->countOfChannels() == 0)
        return;
    const ZeroCrossChannels z = zeroCrossChannels(*layer);
    const double t = zeroCrossingBefore(z, w->selectionRange().location);
    select(*w, t, 0);
    // The channels that were searched become the channel selection, so a further press searches
    // the same ones. With none selected before, every channel is selected now. The extending
    // commands leave the channel selection as it was.
    layer->setSelectionRangeChannelIndexes(z.indexes);
    scrollLocationToVisible(t);
}

void Document::moveSelectionToNextZeroCross()
{
    const auto w = currentWorkspace();
    const auto layer = w ? w->currentLayer() : nullptr;
    if (!layer || layer->countOfChannels() == 0)
        return;
    const ZeroCrossChannels z = zeroCrossChannels(*layer);
    const auto t = zeroCrossingAfter(z, w->selectionRange().end());
    // Without a later crossing the command ends before it touches the range or the channel
    // selection.
    if (!t)
        return;
    select(*w, *t, 0);
    layer->setSelectionRangeChannelIndexes(z.indexes);
    scrollLocationToVisible(*t);
}

void Document::halveSelectionFromStart()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    const _NSDoubleRange s = w->selectionRange();
    select(*w, s.location, s.length / 2);
    // The edge that moved is brought into view: 4 to 8 becomes 4 to 6, and the display follows 6.
    scrollLocationToVisible(s.location + s.length / 2);
}

void Document::halveSelectionFromEnd()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    const _NSDoubleRange s = w->selectionRange();
    // The start moves to the middle and the end stays: 4 to 8 becomes 6 to 8.
    select(*w, s.location + s.length / 2, s.length / 2);
    scrollLocationToVisible(s.location + s.length / 2);
}

void Document::doubleSelectionFromStart()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    const _NSDoubleRange s = w->selectionRange();
    // The start stays and the end moves out: 4 to 6 becomes 4 to 8. An empty selection stays
    // empty.
    select(*w, s.location, 2 * s.length);
    scrollLocationToVisible(s.location + 2 * s.length);
}

void Document::doubleSelectionFromEnd()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    const _NSDoubleRange s = w->selectionRange();
    // The end stays and the start moves back, but not below 0: 3 to 5 becomes 1 to 5, while 1 to 4
    // would need -2 and becomes 0 to 4, less than twice as long.
    const double start = std::max(0.0, s.end() - 2 * s.length);
    select(*w, start, s.end() - start);
    scrollLocationToVisible(start);
}

void Document::toggleSelectionRangeStartLocked()
{
    if (const auto w = currentWorkspace())
        w->setSelectionRangeStartLocked(!w->isSelectionRangeStartLocked());
}

void Document::toggleSelectionRangeEndLocked()
{
    if (const auto w = currentWorkspace())
        w->setSelectionRangeEndLocked(!w->isSelectionRangeEndLocked());
}

void Document::toggleSelectionRangeSmartLock()
{
    if (const auto w = currentWorkspace())
        w->setSelectionRangeSmartLockEnabled(!w->isSelectionRangeSmartLockEnabled());
}

void Document::clearSelectionRangeLocks()
{
    if (const auto w = currentWorkspace()) {
        // Both edge locks go, whichever was on; the smart lock is a separate setting and keeps its
        // state.
        w->setSelectionRangeStartLocked(false);
        w->setSelectionRangeEndLocked(false);
    }
}

// ---- view

WaveformBarControl* Document::waveformBar() const
{
    const auto controllers = windowControllers();
    // The bar belongs to the first window controller in the list. Without a window, or for one
    // without a bar, this is null and the bar commands do nothing.
    return controllers.isEmpty() || !controllers.first() ? nullptr : controllers.first()->waveformBar();
}

void Document::zoomInIncrementHorizontal()
{
    if (WaveformBarControl* bar = waveformBar())
        bar->zoomInIncrementHorizontal();
}

void Document::zoomInMaximumHorizontal()
{
    if (WaveformBarControl* bar = waveformBar())
        bar->zoomInMaximumHorizontal();
}

void Document::zoomOutIncrementHorizontal()
{
    if (WaveformBarControl* bar = waveformBar())
        bar->zoomOutIncrementHorizontal();
}

void Document::zoomOutMaximumHorizontal()
{
    if (const auto w = currentWorkspace()) {
        // Set on the workspace and not through the bar, so unlike the other horizontal zoom
        // commands this one works without a window.
        w->setWaveformDisplayLocation(0);
        w->setWaveformDisplayLength(w->length());
    }
}

void Document::zoomInIncrementVertical()
{
    // Doubles the scalar; the matching zoom out halves it, so one step each way cancels out as
    // long as no limit is met.
    if (const auto w = currentWorkspace())
        w->setWaveformDisplayScalar(w->waveformDisplayScalar() * 2);
}

void Document::zoomInMaximumVertical()
{
    if (const auto w = currentWorkspace())
        w->setWaveformDisplayScalar(std::numeric_limits<float>::max());
}

void Document::zoomOutIncrementVertical()
{
    if (const auto w = currentWorkspace())
        w->setWaveformDisplayScalar(w->waveformDisplayScalar() * 0.5f);
}

void Document::zoomOutMaximumVertical()
{
    if (const auto w = currentWorkspace())
        w->setWaveformDisplayScalar(0);
}

void Document::zoomOutMaximum()
{
    if (const auto w = currentWorkspace()) {
        w->setWaveformDisplayLocation(0);
        w->setWaveformDisplayLength(w->length());
        w->setWaveformDisplayScalar(0);
    }
}

void Document::zoomToSelection()
{
    const auto w = currentWorkspace();
    if (!w)
        return;
    const _NSDoubleRange s = w->selectionRange();
    // An empty selection has no length to fill the display with, so the view is left alone.
    if (!(s.length > 0))
        return;
    // Quantizing is off while both values are set, so the display can start exactly at the
    // selection. The former state is put back, not simply false, so a caller that had suspended it
    // finds it still suspended.
    const bool suspended = w->suspendWaveformDisplayLocationQuantizing();
    w->setSuspendWaveformDisplayLocationQuantizing(true);
    w->setWaveformDisplayLocation(s.location);
    w->setWaveformDisplayLength(s.length);
    w->setSuspendWaveformDisplayLocationQuantizing(suspended);
}

void Document::zoomToDefault()
{
    const double length = UserDefaults::standard().doubleForKey(QStringLiteral("workspaceDisplayLength"));
    // Only the length shown changes; the display keeps its location.
    if (const auto w = currentWorkspace(); w && std::isfinite(length))
        w->setWaveformDisplayLength(length);
}

void Document::scrollPageLeft()
{
    if (const auto w = currentWorkspace())
        w->setWaveformDisplayLocation(w->waveformDisplayLocation() - w->waveformDisplayLength());
}

void Document::scrollPageRight()
{
    if (const auto w = currentWorkspace())
        w->setWaveformDisplayLocation(w->waveformDisplayLocation() + w->waveformDisplayLength());
}

void Document::scrollToSelectionStart()
{
    if (const auto w = currentWorkspace())
        w->setWaveformDisplayLocation(w->selectionRange().location - w->waveformDisplayLength() / 2);
}

void Document::scrollToSelectionEnd()
{
    if (const auto w = currentWorkspace())
        w->setWaveformDisplayLocation(w->selectionRange().end() - w->waveformDisplayLength() / 2);
}

void Document::scrollVerticalCenter()
{
    if (const auto w = currentWorkspace())
        w->setWaveformDisplayZeroOffset(0);
}

void Document::scrollLocationToVisible(double t)
{
    const auto w = currentWorkspace();
    if (!w || !std::isfinite(t))
        return;
    const double loc = w->waveformDisplayLocation();
    const double len = w->waveformDisplayLength();
    // A time in view, edges included, causes no scrolling, which keeps the picture still during
    // small steps. Otherwise it is centred: 30 with 0 to 10 shown moves the display to 25.
    if (t < loc || t > loc + len)
        w->setWaveformDisplayLocation(t - len / 2);
}

void Document::setWaveformBarCursorMode(const QVariant& mode)
{
    if (WaveformBarControl* bar = waveformBar())
        bar->setCursorMode(mode.toString());
}

void Document::setWaveformBarSnap(const QVariant& snap)
{
    if (WaveformBarControl* bar = waveformBar())
        bar->setSnap(snap.toString());
}

void Document::setWaveformBarAutoscroll(const QVariant& autoscroll)
{
    if (WaveformBarControl* bar = waveformBar())
        bar->setAutoscroll(autoscroll.toString());
}

void Document::toggleWaveformBarFlag(const QString& layoutKey)
{
    // The new state is derived from the bar's own flag, so the command follows a change made in
    // the window as well.
    if (WaveformBarControl* bar = waveformBar())
        bar->setFlag(layoutKey, !bar->flag(layoutKey));
}

// ---- actions

namespace {

DocumentActionsProvider& installedActionsProvider()
{
    // Empty until the application installs a provider; runActionForCommand then finds nothing to
    // run.
    static DocumentActionsProvider provider;
    return provider;
}

}  // namespace

DocumentActionsProvider Document::setActionsProvider(DocumentActionsProvider provider)
{
    // The former provider is returned so that a caller can put it back later.
    return std::exchange(installedActionsProvider(), std::move(provider));
}

void Document::runActionForCommand(const void* command)
{
    // Called through a copy, so an action that installs another provider does not destroy the
    // function or what it captured while this command still runs.
    const DocumentActionsProvider provider = installedActionsProvider();
    if (!provider || !command)
        return;
    // Every action bound to the command runs, in list order, not just the first match.
    for (const auto& action : provider())
        if (action && action->command() == command)
            action->run();
}

void Document::runActionForMenuItem(const QVariant& representedObject)
{
    if (!representedObject.canConvert<DocumentActionPtr>())
        return;
    // The local pointer keeps the action alive while it runs, even if the menu item holding it
    // goes away.
    if (const auto action = representedObject.value<DocumentActionPtr>())
        action->run();
}

// ---- URL

namespace {

QString decodeQueryPart(QByteArray part)
{
    // Done before percent decoding, so a plus written as %2B survives: "a%2Bb+c" becomes "a+b c".
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

}  // namespace

QList<std::pair<QString, QString>> urlQueryItems(const QUrl& url)
{
    QList<std::pair<QString, QString>> items;
    // The query is split while still encoded, so a %26 or %3D inside a value is not mistaken for a
    // separator.
    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    for (const QByteArray& part : query.split('&')) {
        // The first equals sign divides the part: "a=b=c" gives the key "a" and the value "b=c". A
        // part without one is left out.
        const qsizetype equals = part.indexOf('=');
        if (equals >= 0)
            items.append({decodeQueryPart(part.left(equals)), decodeQueryPart(part.mid(equals + 1))});
    }
    return items;
}

// URLs come from any program: a number that does not read, or is not
// finite, and a channel outside 0 ... 2^31 - 1 are passed over.
void Document::handleURL(const QUrl& url)
{
    // QUrl turns host names into lower case, so the mixed-case command name has to be compared
    // without regard to case.
    if (url.host().compare(QLatin1String("setSelectionRange"), Qt::CaseInsensitive) != 0)
        return;
    const auto w = currentWorkspace();
    if (!w)
        return;
    double location = 0;
    double length = 0;
    IndexSet channels;
    // A repeated location or length replaces the earlier one, while repeated channelIndex items
    // add up: "location=2.5&length=1&channelIndex=0&channelIndex=2" selects 2.5 to 3.5 on channels
    // 0 and 2.
    for (const auto& [key, value] : urlQueryItems(url)) {
        if (key == QLatin1String("location") || key == QLatin1String("length")) {
            double number = 0;
            if (QBLReadDecimal(value, &number) && std::isfinite(number))
                (key == QLatin1String("location") ? location : length) = number;
        } else if (key == QLatin1String("channelIndex")) {
            int64_t index = 0;
            if (QBLReadInteger(value, &index) && index >= 0 && index <= std::numeric_limits<int32_t>::max())
                channels.addIndex(qsizetype(index));
        }
    }
    // What the URL did not give is still 0 here, so one with a location alone sets a point. The
    // channel selection changes only when at least one index was read.
    select(*w, location, length);
    if (!channels.isEmpty())
        if (const auto layer = w->currentLayer())
            layer->setSelectionRangeChannelIndexes(channels);
    scrollLocationToVisible(location);
}

// ---- exchange files

namespace {

// Hands the job's end to the main thread, holding the document weakly and
// the job until then.
void observeEnd(const std::shared_ptr<ExchangeJob>& job, const std::shared_ptr<Document>& document,
                std::function<void(Document&, const std::shared_ptr<ExchangeJob>&)> end)
{
    // The job keeps its observer, so a strong pointer to the job in there would keep it alive
    // through itself. The main thread's block takes a strong one, so the finished job lasts until
    // its result has been used.
    std::weak_ptr<ExchangeJob> weakJob = job;
    std::weak_ptr<Document> weakDocument = document;
    job->addFinishedObserver([weakJob, weakDocument, end] {
        auto finished = weakJob.lock();
        if (!finished)
            return;
        dispatchToMainThread([finished, weakDocument, end] {
            if (const auto d = weakDocument.lock())
                end(*d, finished);
        });
    });
}

void endProgressSheet(Document& document)
{
    if (DocumentProgressSheet* sheet = DocumentBase::progressSheet())
        sheet->end(document);
}

}  // namespace

void Document::importFromFCPXML(const QUrl& url)
{
    // Counted first, so the autosave that follows takes the document as having changed.
    updateChangeCount(ChangeKind::Done);
    std::weak_ptr<Document> weak = self();
    // The imported audio needs the package's asset folder, so the document
    // is autosaved first (which binds the asset controller there).
    autosave([weak, url](const PlatformError* error) {
        const auto document = weak.lock();
        if (!document)
            return;
        // Without a written package the import does not start; the error is shown and no progress
        // sheet has been opened yet.
        if (error) {
            document->presentError(*error);
            return;
        }
        const auto job = ExchangeJob::make(QString::fromLatin1(ExchangeJob::ImportClassName));
        if (!job) {
            qWarning() << "No exchange-file import job";
            return;
        }
        job->setSourceURL(url);
        job->setDocument(document);
        // Observed before the job is added, so even an import that ends at once is noticed. The
        // sheet also begins before that, and its end, which comes through the main thread, cannot
        // overtake its beginning.
        observeEnd(job, document, [](Document& d, const std::shared_ptr<ExchangeJob>& finished) {
            endProgressSheet(d);
            d.exchangeImportDidFinish(*finished);
        });
        if (DocumentProgressSheet* sheet = progressSheet())
            sheet->begin(*document, QBLLocalizedString(QStringLiteral("Document_importFCPXML_progressTitle")), job);
        document->addOperation(job);
    });
}

void Document::exchangeImportDidFinish(const ExchangeJob& job)
{
    const auto w = currentWorkspace();
    const QList<LayerPtr> layers = job.layers();
    // Done before the error and cancel checks, so layers the job did deliver are kept in either
    // case. Three layers take indexes 0 to 2, ahead of the layers already there.
    if (w && !layers.isEmpty())
        w->insertLayers(layers, IndexSet(IndexSet::Range{0, layers.size()}));
    if (const QBLErrorRef error = job.error()) {
        error->alert();
        return;
    }
    // The user stopped the import: no question about a movie follows.
    if (job.isCancelled())
        return;
    // The movie question is an extra step after a successful import; without an interface the
    // import is simply finished.
    DocumentUserInterface* ui = userInterface();
    if (!ui)
        return;
    OpenPanelRequest request;
    request.title = QBLLocalizedString(QStringLiteral("Document_importVideoPreview_title"));
    request.prompt = QBLLocalizedString(QStringLiteral("Document_importVideoPreview_prompt"));
    request.message = QBLLocalizedString(QStringLiteral("Document_importVideoPreview_message"));
    request.canChooseFiles = true;
    request.canChooseDirectories = false;
    request.allowsMultipleSelection = false;
    request.allowedFileTypes = {QStringLiteral("public.movie")};
    const auto chosen = ui->runOpenPanel(request);
    // Cancelling the panel gives no value and no video is imported, while the new layers stay.
    if (chosen && !chosen->urls.isEmpty())
        importVideoFromURL(chosen->urls.first());
}

void Document::exportFCPXML()
{
    DocumentUserInterface* ui = userInterface();
    if (!ui)
        return;
    const QString compoundClipKey = QStringLiteral("DocumentExportFCPXMLAsCompoundClip");
    OpenPanelRequest request;
    request.title = QBLLocalizedString(QStringLiteral("Document_exportFCPXML_title"));
    request.prompt = QBLLocalizedString(QStringLiteral("Document_exportFCPXML_prompt"));
    request.message = QBLLocalizedString(QStringLiteral("Document_exportFCPXML_message"));
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    request.canCreateDirectories = true;
    request.allowsMultipleSelection = false;
    // The check box opens in the state that was last confirmed.
    request.compoundClip = UserDefaults::standard().boolForKey(compoundClipKey);
    const auto chosen = ui->runOpenPanel(request);
    if (!chosen || chosen->urls.isEmpty())
        return;
    // Remembered only after a folder was chosen, so cancelling the panel leaves the stored choice
    // as it was.
    UserDefaults::standard().setValue(compoundClipKey, chosen->compoundClip);
    const auto job = ExchangeJob::make(QString::fromLatin1(ExchangeJob::ExportClassName));
    if (!job) {
        qWarning() << "No exchange-file export job";
        return;
    }
    job->setDocument(self());
    job->setDestinationURL(chosen->urls.first());
    job->setCompoundClip(chosen->compoundClip);
    // Only the sheet has to be closed afterwards: an export brings nothing back into the document.
    // As with the import, the observer and the sheet come before addOperation.
    observeEnd(job, self(), [](Document& d, const std::shared_ptr<ExchangeJob>&) { endProgressSheet(d); });
    if (DocumentProgressSheet* sheet = progressSheet())
        sheet->begin(*this, QBLLocalizedString(QStringLiteral("Document_exportFCPXML_progressTitle")), job);
    addOperation(job);
}

// ---- video preview

namespace {

const QString VideoPreviewClassName = QStringLiteral("VideoPreviewController");

bool isVideoPreview(const std::shared_ptr<DocumentWindowController>& controller)
{
    // A window controller need not be a registered object, so the cast may give null; such a
    // controller, like a null one, is no preview.
    const auto* object = dynamic_cast<const RegisteredObject*>(controller.get());
    return object && object->className() == VideoPreviewClassName;
}

}  // namespace

void Document::replaceVideoPreview()
{
    const auto controllers = windowControllers();
    // Without a window the document has nowhere to show a preview, and the call does not count as
    // a change either.
    if (controllers.isEmpty())
        return;
    // Searched from the newest controller back, and one preview at most is removed. The loop walks
    // its own copy of the list, which the removal does not disturb.
    for (auto it = controllers.rbegin(); it != controllers.rend(); ++it) {
        if (isVideoPreview(*it)) {
            removeWindowController(it->get());
            break;
        }
    }
    // The preview class is looked up by name and made by its factory, so this code needs no window
    // library. If none is registered, the old preview is gone and no new one opens.
    if (const auto descriptor = ClassRegistry::shared().descriptor(VideoPreviewClassName); descriptor && descriptor->factory)
        if (const auto preview = std::dynamic_pointer_cast<DocumentWindowController>(descriptor->factory())) {
            // Attached to the document first, so the window already knows its document when it is
            // shown.
            addWindowController(preview);
            preview->showWindow();
        }
    updateChangeCount(ChangeKind::Done);
}
