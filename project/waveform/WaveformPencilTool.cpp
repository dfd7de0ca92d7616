/*
 * Turns a press and drag into sample writes in the in-memory asset behind one lane, and restores
 * earlier samples for undo. A press picks the lane, copies its samples, opens a tracking session,
 * registers the copy for undo and writes the first sample; drag events then fill from the last
 * sample written to the new one. Writes and copies hold the asset's lock, and the buffer's size
 * stays fixed through a stroke, so indices worked out at the press remain valid. After a write,
 * the columns touched are redrawn.
 */
#include "project/waveform/WaveformPencilTool.h"

#include "platform/foundation/UndoManager.h"
#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/MouseEvent.h"
#include "platform/ui/TrackingSession.h"
#include "project/arrangement/QBLAudioArrangementAsset.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformBarLayers.h"
#include "project/waveform/WaveformViews.h"
#include "project/waveform/WaveformWaveform.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// A copy sharing nothing, so that later writes into the asset never detach
// (allocate) under its lock.
QByteArray deepCopy(const QByteArray& data) { return QByteArray(data.constData(), data.size()); }

// Redraws the current layer's waveform, or only the columns from time
// `span.first` to `span.second`.
void redrawCurrentWaveform(const WaveformBar& bar, std::optional<std::pair<double, double>> span = std::nullopt)
{
    const auto ws = bar.currentWorkspace();
    const auto current = ws ? ws->currentLayer() : nullptr;
    const double length = ws ? ws->waveformDisplayLength() : 0;
    // Layers' waveforms are WaveformWaveform; the master's is a model layer.
    for (const auto& l : bar.waveformLayers()) {
        const auto* waveform = dynamic_cast<const WaveformWaveform*>(l.get());
        const auto* model = dynamic_cast<const WaveformModelLayer*>(l.get());
        if (!(waveform && waveform->layer() == current) && !(model && model->layer() == current))
            continue;
        // Without a span, or with nothing on display, there are no columns to work out, so the
        // whole layer is marked; this also keeps the division by length below from meeting zero.
        if (!span || !(length > 0)) {
            l->setNeedsDisplay();
            continue;
        }
        const QRectF b = l->bounds();
        // In a layer 1000 points wide showing 4 s from time 2, time 3 falls 250 points from the
        // left edge.
        const auto x = [&](double t) { return b.x() + (t - ws->waveformDisplayLocation()) / length * b.width(); };
        // A few points more for the pen and its antialiasing.
        const double left = x(span->first) - 3, right = x(span->second) + 3;
        l->setNeedsDisplayInRect(QRectF(left, b.y(), right - left, b.height()));
    }
}

}  // namespace

// Gives null when there is no channel, no asset controller, or the edit's key leads to another
// kind of asset; callers take null as "cannot draw here".
std::shared_ptr<QBLAudioArrangementDataAsset> WaveformPencilTool::dataAsset(const Edit& edit, const Channel* channel)
{
    const auto assets = channel ? channel->assetController() : nullptr;
    return assets ? std::dynamic_pointer_cast<QBLAudioArrangementDataAsset>(assets->assetForKey(edit.assetKey())) : nullptr;
}

void WaveformPencilTool::setData(const QByteArray& data, qsizetype channel)
{
    WaveformBar& bar = m_bar;
    const QList<std::shared_ptr<Edit>>& edits = bar.pencilEditingEdits();
    if (!bar.isPencilEditing() || channel < 0 || channel >= edits.size())
        return;
    const auto& edit = edits.at(channel);
    const auto lane = std::dynamic_pointer_cast<Channel>(edit->channel());
    const auto asset = dataAsset(*edit, lane.get());
    const auto ws = bar.currentWorkspace();
    if (!asset || !ws)
        return;
    QByteArray present;
    {
        // Size check and copy share one hold of the lock. The lock is released while the undo step
        // is registered and taken again for the write.
        std::lock_guard lock(asset->lock());
        if (asset->data().size() != data.size())
            return;
        present = deepCopy(asset->data());
    }
    QPointer<WaveformBar> self(&bar);
    // The samples about to be replaced are registered first, so undoing this call brings them back
    // and redo works the same way. A new tool is built then, since this one lives only for its
    // press.
    ws->undoManager()->registerUndo(&bar, [self, present, channel] {
        if (self)
            WaveformPencilTool(*self).setData(present, channel);
    });
    {
        std::lock_guard lock(asset->lock());
        // The sizes were found equal above, so the copy fills the buffer exactly and does not
        // resize it.
        std::memcpy(asset->data().data(), data.constData(), size_t(data.size()));
    }
    redrawCurrentWaveform(bar);
}

void WaveformPencilTool::mouseDown(const MouseEvent& event)
{
    WaveformBar& bar = m_bar;
    const auto ws = bar.currentWorkspace();
    const auto layer = ws ? ws->currentLayer() : nullptr;
    const QList<std::shared_ptr<Edit>>& edits = bar.pencilEditingEdits();
    if (!bar.isPencilEditing() || !layer || !bar.waveformView())
        return;
    const GraphicsLayer* ranges = bar.foregroundRangesLayer().get();
    // Taking the smaller count keeps c a valid index into both the edits and the layer's channels.
    const qsizetype n = std::min<qsizetype>(layer->countOfChannels(), edits.size());
    const double sr = layer->sampleRate();
    const double H = ranges->bounds().height();
    if (n <= 0 || !(sr > 0) || !(H > 0))
        return;
    bar.waveformView()->cancelTracking();
    const double lane = 1.0 / double(n);
    const bool rectified = bar.rectified();
    const float scalar = ws->waveformDisplayScalar();
    const float zero = ws->waveformDisplayZeroOffset();
    // Lane k from the bottom, and the height inside it as a fraction of H.
    const auto laneOf = [n, lane](double f) {
        // A height on a border belongs to the lane below it. With two lanes, f = 0.5 gives ceil(1)
        // - 1 = 0 and f = 0.75 gives lane 1 with 0.25 left over; the clamp catches f = 0, which
        // would give -1.
        const qsizetype k = std::clamp<qsizetype>(qsizetype(std::ceil(f * double(n))) - 1, 0, n - 1);
        return std::pair{k, f - double(k) * lane};
    };
    const auto valueAt = [=](double f) {
        // Maps a height within the lane to -1..1, or to 0..1 when rectified, then undoes the
        // display's offset and scaling. With two lanes, scalar 2 and zero offset 0, f = 0.375
        // gives 0.375 * 4 - 1 = 0.5, stored as 0.25.
        double v = rectified ? f * double(n) : f * 2 * double(n) - 1;
        const double z = rectified ? std::min<double>(zero, 0) : zero;
        v -= (double(scalar) - 1) * z / double(n);
        return float(v / double(scalar));
    };
    const QPointF p = bar.convertPointToLayer(event.point, ranges);
    const auto [k, inLane] = laneOf(p.y() / H);
    // Lanes count from the bottom and channels from the top: of two lanes, the upper one (k = 1)
    // is channel 0.
    const qsizetype c = n - 1 - k;
    const auto edit = edits.at(c);
    const auto channel = layer->objectInChannelsAtIndex(c);
    const auto asset = dataAsset(*edit, channel.get());
    if (!asset)
        return;
    const QRectF frame = ranges->frame();
    const double laneHeight = frame.height() * lane;
    // Built from the frame rather than the bounds, because the drag tests it against the event's
    // unconverted point.
    const QRectF laneRect(frame.x(), frame.y() + double(k) * laneHeight, frame.width(), laneHeight);

    QByteArray before;
    qint64 frames;
    {
        std::lock_guard lock(asset->lock());
        // Copied before the first write, so that undo returns to the state before the whole
        // stroke.
        before = deepCopy(asset->data());
        frames = qint64(asset->data().size() / qsizetype(sizeof(float)));
    }
    if (frames <= 0)
        return;
    QPointer<WaveformBar> self(&bar);
    const double start = edit->location();
    // Times outside the edit go to its first or last sample. At 48000 samples per second, 0.5 s
    // after the start is index 24000.
    const auto indexAt = [=](double t) { return std::clamp<qint64>(qint64(std::llround((t - start) * sr)), 0, frames - 1); };
    auto last = std::make_shared<qint64>(indexAt(bar.locationForPosition(p.x())));
    // The samples written and their neighbours, which the line style joins
    // them to.
    // A silent lane draws no line at all, so a lane turning silent or
    // sounding is drawn again whole. Only this thread writes the samples.
    const auto silent = [asset, frames] {
        const auto* v = reinterpret_cast<const float*>(asset->data().constData());
        return std::all_of(v, v + frames, [](float x) { return x == 0; });
    };
    auto wasSilent = std::make_shared<bool>(silent());
    const auto redraw = [start, sr, silent, wasSilent](WaveformBar& owner, qint64 from, qint64 to) {
        // Must run after the write, since it compares the lane's present silence with that of the
        // previous call. The test may scan the whole lane.
        const bool now = silent();
        if (now != *wasSilent)
            redrawCurrentWaveform(owner);
        else
            redrawCurrentWaveform(owner, std::pair{start + double(from - 1) / sr, start + double(to + 1) / sr});
        *wasSilent = now;
    };
    const auto write = [asset](qint64 from, qint64 to, float value) {
        // A few samples at a time under the lock the fill thread takes.
        constexpr qint64 chunk = 256;
        // Both ends are included: 0 to 599 is written as 0-255, 256-511 and 512-599, with the lock
        // free in between.
        for (qint64 i = from; i <= to; i += chunk) {
            std::lock_guard lock(asset->lock());
            float* samples = reinterpret_cast<float*>(asset->data().data());
            for (qint64 j = i; j <= std::min(to, i + chunk - 1); ++j)
                samples[j] = value;
        }
    };
    TrackingSession session;
    session.dragged = [self, laneRect, laneOf, valueAt, indexAt, last, write, redraw, H](const MouseEvent& e) {
        // Points outside the lane are skipped and last stays put, so a stroke that comes back in
        // fills the gap from where it left.
        if (!self || !laneRect.contains(e.point))
            return;
        const QPointF q = self->convertPointToLayer(e.point, self->foregroundRangesLayer().get());
        const float value = valueAt(laneOf(q.y() / H).second);
        const qint64 i = indexAt(self->locationForPosition(q.x()));
        // Taken before last moves on, so the redraw covers the old sample too. With last at 100,
        // moving to 104 writes 101 to 104 and moving to 97 writes 97 to 99; sample 100 keeps its
        // value either way.
        const qint64 from = std::min(i, *last), to = std::max(i, *last);
        if (i == *last)
            write(i, i, value);
        else if (i > *last)
            write(*last + 1, i, value);
        else
            write(i, *last - 1, value);
        *last = i;
        redraw(*self, from, to);
    };
    // Inside the stroke's undo group, so that the stroke is one step of its own.
    bar.beginTracking(std::move(session));
    ws->undoManager()->registerUndo(&bar, [self, before, c] {
        if (self)
            WaveformPencilTool(*self).setData(before, c);
    });
    // A press without a drag still draws this one sample.
    write(*last, *last, valueAt(inLane));
    redraw(bar, *last, *last);
}
