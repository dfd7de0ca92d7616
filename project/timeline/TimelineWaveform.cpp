#include "project/timeline/TimelineWaveform.h"

#include "platform/ui/Painter.h"
#include "project/arrangement/QBLWaveformBuffer.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/timeline/TimelineBar.h"
#include "project/waveform/layers/WaveformRaster.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_set>
#include <utility>

namespace {

const char* const EditKeys[] = {"enabled",     "location",        "length",      "assetStart",
                                "assetKey",    "gain",            "phaseInverted", "reversed",
                                "startFadeType", "startFadeLength", "endFadeType", "endFadeLength"};

bool g_readsShowingColumnsOnly = true;
std::atomic<uint64_t> g_columnsLeftUnread{0};

}  // namespace

bool TimelineWaveform::readsShowingColumnsOnly() { return g_readsShowingColumnsOnly; }

void TimelineWaveform::setReadsShowingColumnsOnly(bool on) { g_readsShowingColumnsOnly = on; }

uint64_t TimelineWaveform::columnsLeftUnread() { return g_columnsLeftUnread.load(); }

TimelineWaveform::TimelineWaveform() = default;

TimelineWaveform::~TimelineWaveform() = default;

TimelineBar* TimelineWaveform::timelineBar() const { return m_bar.data(); }

void TimelineWaveform::mouseDown(const MouseEvent& event)
{
    if (TimelineBar* bar = m_bar.data())
        bar->mouseDownInWaveform(event);
}

void TimelineWaveform::setTimelineBar(TimelineBar* bar)
{
    if (bar == m_bar)
        return;
    m_observations.removeAll(m_bar.data());
    m_bar = bar;
    if (bar) {
        setWaveformStyle(bar->waveformStyle());
        for (auto signal : {&TimelineBar::waveformTypeChanged, &TimelineBar::rectifiedChanged})
            m_observations.connect(bar, signal, [this] { setNeedsDisplay(); });
        m_observations.connect(bar, &TimelineBar::waveformStyleChanged, [this, bar] {
            setWaveformStyle(bar->waveformStyle());
            setNeedsDisplay();
        });
    }
    setNeedsDisplay();
}

void TimelineWaveform::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (workspace == m_workspace)
        return;
    m_observations.removeAll(m_workspace.get());
    m_workspace = workspace;
    if (!workspace)
        return;
    Workspace* ws = workspace.get();
    for (auto signal : {&Workspace::waveformDisplayLocationChanged, &Workspace::waveformDisplayLengthChanged,
                        &Workspace::waveformDisplayScalarChanged, &Workspace::waveformDisplayZeroOffsetChanged})
        m_observations.connect(ws, signal, [this] { setNeedsDisplay(); });
    m_observations.connect(ws, &Workspace::layersChanged, [this] { setNeedsDisplay(); });
}

void TimelineWaveform::setLayer(const std::shared_ptr<Layer>& layer)
{
    if (layer == m_layer)
        return;
    if (m_layer) {
        for (const auto& channel : m_channels.objects())
            endObservingChannel(channel.get());
        m_channels.clear();
        m_observations.removeAll(m_layer->arrangement().get());
        m_observations.removeAll(m_layer.get());
    }
    m_layer = layer;
    if (!layer)
        return;
    Layer* l = layer.get();
    for (auto signal : {&Layer::enabledChanged, &Layer::currentChanged, &Layer::levelChanged, &Layer::colorIndexChanged})
        m_observations.connect(l, signal, [this] { setNeedsDisplay(); });
    if (const auto arrangement = layer->arrangement()) {
        m_channels.reset(arrangement->documentChannels());
        for (const auto& channel : m_channels.objects())
            beginObservingChannel(channel);
        m_observations.connect(arrangement.get(), &QBLAudioArrangement::channelsChanged,
                               [this](const ToManyChange& change) { channelsChanged(change); });
    }
}

void TimelineWaveform::channelsChanged(const ToManyChange& change)
{
    const auto arrangement = m_layer ? m_layer->arrangement() : nullptr;
    const auto delta = m_channels.apply(change, arrangement ? arrangement->documentChannels() : QList<std::shared_ptr<Channel>>());
    for (const auto& channel : delta.removed)
        endObservingChannel(channel.get());
    for (const auto& channel : delta.inserted)
        beginObservingChannel(channel);
    setNeedsDisplay();
}

void TimelineWaveform::beginObservingChannel(const std::shared_ptr<Channel>& channel)
{
    m_observations.observeKey(channel.get(), "enabled", [this] { setNeedsDisplay(); });
    ToManyMirror<Edit>& edits = m_edits[channel.get()];
    edits.reset(channel->documentEdits());
    for (const auto& edit : edits.objects())
        beginObservingEdit(edit);
    Channel* c = channel.get();
    m_observations.connect(c, &QBLAudioArrangementChannel::editsChanged, [this, c](const ToManyChange& change) {
        const auto delta = m_edits[c].apply(change, c->documentEdits());
        for (const auto& edit : delta.removed)
            endObservingEdit(edit.get());
        for (const auto& edit : delta.inserted)
            beginObservingEdit(edit);
        setNeedsDisplay();
    });
}

void TimelineWaveform::endObservingChannel(const Channel* channel)
{
    const auto it = m_edits.find(channel);
    if (it != m_edits.end()) {
        for (const auto& edit : it->second.objects())
            endObservingEdit(edit.get());
        m_edits.erase(it);
    }
    m_observations.removeAll(channel);
}

void TimelineWaveform::beginObservingEdit(const std::shared_ptr<Edit>& edit)
{
    for (const char* key : EditKeys)
        m_observations.observeKey(edit.get(), key, [this] { setNeedsDisplay(); });
}

void TimelineWaveform::endObservingEdit(const Edit* edit) { m_observations.removeAll(edit); }

void TimelineWaveform::drawInContext(Painter& painter)
{
    setPreparing(true);
    struct Done {
        TimelineWaveform* self;
        ~Done() { self->setPreparing(false); }
    } done{this};
    if (!prepare())
        return;
    const QString kept = waveformStyle();
    // Fewer samples than columns: single samples joined by lines.
    if (zoomedPastSamples(waveformBuffer()->frames()))
        setWaveformStyle(QStringLiteral("line"));
    m_lastDrawnStyle = waveformStyle();
    WaveformLayer::drawInContext(painter);
    setWaveformStyle(kept);
}

bool TimelineWaveform::zoomedPastSamples(uint64_t columns) const
{
    return std::round(m_layer->sampleRate() * m_workspace->waveformDisplayLength()) < double(columns);
}

bool TimelineWaveform::prepare(std::shared_ptr<QBLWaveformBuffer> into)
{
    if (!prepareBuffer(std::move(into)))
        return false;
    const auto arrangement = m_layer->arrangement();
    if (m_layer->isEnabled() && arrangement) {
        if (TimelineBar* bar = m_bar.data())
            arrangement->setWaveformClassName(bar->waveformType());
        arrangement->getWaveform(*waveformBuffer(), {m_workspace->waveformDisplayLocation(), m_workspace->waveformDisplayLength()});
    }
    prepareProperties();
    return true;
}

bool TimelineWaveform::prepareBuffer(std::shared_ptr<QBLWaveformBuffer> into)
{
    if (!m_layer || !m_workspace)
        return false;
    const auto columns = uint64_t(std::max(0.0, std::trunc(frame().width())));
    const auto channels = uint64_t(m_layer->countOfChannels());
    if (into)
        setWaveformBuffer(std::move(into));
    std::shared_ptr<QBLWaveformBuffer> buffer = waveformBuffer();
    // Reused from draw to draw; made anew only when too small or of another
    // channel count.
    if (!buffer || buffer->frameCapacity() < columns || buffer->numberOfChannels() != channels) {
        buffer = QBLWaveformBuffer::withChannels(channels, std::max<uint64_t>(columns, 1));
        if (!buffer)
            return false;
        setWaveformBuffer(buffer);
    }
    buffer->setFrames(columns);
    buffer->clear();
    return true;
}

void TimelineWaveform::prepareProperties()
{
    TimelineBar* bar = m_bar.data();
    setRectified(bar && bar->rectified());
    setZeros(m_layer->isCurrent());
    setVerticalScale(m_workspace->waveformDisplayScalar() * m_layer->level());
    setZeroOffset(m_workspace->waveformDisplayZeroOffset());
    setColor(waveformColor(*m_layer));
}

void TimelineWaveform::readShowingColumns(WaveformRaster::Stack& stack, const WaveformRaster::Target& target,
                                          std::shared_ptr<QBLWaveformBuffer>& bounds,
                                          std::vector<std::vector<char>>& showing)
{
    showing.clear();
    const auto arrangement = m_layer->arrangement();
    if (!m_layer->isEnabled() || !arrangement)
        return;
    if (TimelineBar* bar = m_bar.data())
        arrangement->setWaveformClassName(bar->waveformType());
    QBLWaveformBuffer& buffer = *waveformBuffer();
    const _NSDoubleRange range{m_workspace->waveformDisplayLocation(), m_workspace->waveformDisplayLength()};
    if (!g_readsShowingColumnsOnly || !stack.hidesAny()) {
        arrangement->getWaveform(buffer, range);
        return;
    }
    if (!bounds || bounds->numberOfChannels() != buffer.numberOfChannels() || bounds->frameCapacity() < buffer.frames())
        bounds = QBLWaveformBuffer::withChannels(buffer.numberOfChannels(), std::max<uint64_t>(buffer.frames(), 1));
    if (!bounds || !bounds->setFrames(buffer.frames()) || !arrangement->getWaveformBounds(*bounds, range)) {
        arrangement->getWaveform(buffer, range);
        return;
    }
    markShowingColumns(stack, target, *bounds, showing);
    arrangement->getWaveform(buffer, range, showing);
    // A lane silent where it was read draws nothing there only if it is
    // silent where it was not: else (or with a value no bound holds) read
    // it all. A lane read nowhere draws nothing either way.
    const auto F = std::size_t(buffer.frames());
    for (uint64_t lane = 0; lane < buffer.numberOfChannels(); ++lane) {
        const float* P = buffer.positiveValuesForChannel(lane);
        const float* N = buffer.negativeValuesForChannel(lane);
        const float* hi = bounds->positiveValuesForChannel(lane);
        const float* lo = bounds->negativeValuesForChannel(lane);
        const std::vector<char>& read = showing[lane];
        // Settled: it sounds where read, or is read nowhere.
        bool settled = std::find(read.begin(), read.end(), 1) == read.end(), unsure = false;
        for (std::size_t x = 0; x < F && !unsure; ++x) {
            if (read[x]) {
                unsure = std::isnan(P[x]) || std::isnan(N[x]);
                settled = settled || P[x] != 0 || N[x] != 0;
            }
        }
        for (std::size_t x = 0; x < F && !settled && !unsure; ++x)
            unsure = !read[x] && !(hi[x] <= 0 && lo[x] >= 0);
        if (unsure) {
            showing.clear();
            arrangement->getWaveform(buffer, range);
            return;
        }
    }
    uint64_t unread = 0;
    for (const auto& lane : showing)
        unread += uint64_t(std::count(lane.begin(), lane.end(), 0));
    g_columnsLeftUnread += unread;
}

void TimelineWaveform::drawContents(Painter& painter)
{
    if (const auto holder = m_cacheHolder.lock(); holder && sharesDrawingWith(*holder)) {
        // The holder drew it; its properties still follow the model.
        if (!std::exchange(m_preparedByHolder, false)) {
            setPreparing(true);
            prepare();
            setPreparing(false);
        }
        return;
    }
    std::vector<TimelineWaveform*> sharers;
    for (const auto& weak : m_cacheSharers) {
        const auto sharer = weak.lock();
        if (sharer && holds(*sharer) && !sharer->isHidden() && sharer->sharesDrawingWith(*this))
            sharers.push_back(sharer.get());
    }
    if (!sharers.empty() && drawRunAsStack(painter, sharers))
        return;
    drawInContext(painter);
    for (TimelineWaveform* sharer : sharers) {
        painter.save();
        sharer->drawInContext(painter);
        painter.restore();
        sharer->m_preparedByHolder = true;
    }
}

bool TimelineWaveform::drawRunAsStack(Painter& painter, const std::vector<TimelineWaveform*>& sharers)
{
    if (!directDrawing() || !m_layer || !m_workspace)
        return false;
    const auto target = WaveformRaster::targetOf(painter);
    if (!target)
        return false;
    const auto columns = uint64_t(std::max(0.0, std::trunc(frame().width())));
    std::vector<TimelineWaveform*> run{this};
    run.insert(run.end(), sharers.begin(), sharers.end());
    for (const TimelineWaveform* w : run)
        if (!w->m_layer || !w->m_workspace || w->m_layer->isCurrent() || w->zoomedPastSamples(columns)
            || !w->canStack(*target, int(w->m_layer->countOfChannels())))
            return false;
    const auto area = WaveformRaster::deviceClip(*target, bounds());
    if (!area)
        return false;
    WaveformRaster::Stack stack(*target, *area);
    // One buffer per channel count serves the whole run: the holder's, kept
    // for the next draw; the others keep none.
    std::map<uint64_t, std::shared_ptr<QBLWaveformBuffer>> buffers, bounds;
    if (const auto& own = waveformBuffer())
        buffers[own->numberOfChannels()] = own;
    // Where those above already hide all a waveform's stroke could reach
    // (its bounds from the summaries' coarse levels), its values are not
    // read nor its strokes drawn.
    std::vector<std::vector<char>> showing;
    for (auto it = run.rbegin(); it != run.rend(); ++it) {
        TimelineWaveform* w = *it;
        w->setPreparing(true);
        const auto channels = uint64_t(w->m_layer->countOfChannels());
        auto& buffer = buffers[channels];
        if (!buffer || buffer->frameCapacity() < columns)
            buffer = QBLWaveformBuffer::withChannels(channels, std::max<uint64_t>(columns, 1));
        if (w->prepareBuffer(buffer)) {
            w->prepareProperties();
            w->readShowingColumns(stack, *target, bounds[channels], showing);
            w->addToStack(stack, *target, showing.empty() ? nullptr : &showing);
        }
        buffer = w->waveformBuffer();
        if (w != this)
            w->setWaveformBuffer(nullptr);
        w->m_lastDrawnStyle = w->waveformStyle();
        w->setPreparing(false);
        if (w != this)
            w->m_preparedByHolder = true;
    }
    stack.finish();
    return true;
}

bool TimelineWaveform::sharesDrawingWith(const TimelineWaveform& holder) const
{
    return superlayer() && holder.superlayer() == superlayer() && holder.bounds() == bounds();
}

void TimelineWaveform::displayRequested(const QRectF& rect)
{
    m_preparedByHolder = false;
    if (const auto holder = m_cacheHolder.lock()) {
        if (rect.isEmpty())
            holder->setNeedsDisplay();
        else
            holder->setNeedsDisplayInRect(rect);
    }
}

void TimelineWaveform::didMoveToSuperlayer()
{
    WaveformLayer::didMoveToSuperlayer();
    // Out of its superlayer, a run's member or holder no longer stands in
    // the run's place: each draws its own until runs are shared again.
    if (!superlayer())
        leaveSharedCache();
}

void TimelineWaveform::leaveSharedCache()
{
    // A holder's list forgets a waveform that left it when the run is next
    // shared; till then it passes over it.
    if (const auto holder = std::exchange(m_cacheHolder, {}).lock())
        holder->setNeedsDisplay();
    for (const auto& weak : std::exchange(m_cacheSharers, {}))
        if (const auto sharer = weak.lock(); sharer && sharer->m_cacheHolder.lock().get() == this) {
            sharer->m_cacheHolder.reset();
            sharer->setNeedsDisplay();
        }
    setNeedsDisplay();
}

bool TimelineWaveform::holds(const TimelineWaveform& sharer) const
{
    return sharer.m_cacheHolder.lock().get() == this;
}

void TimelineWaveform::shareCache(const std::vector<std::shared_ptr<TimelineWaveform>>& run)
{
    if (run.size() < 2) {
        for (const auto& w : run)
            if (!w->m_cacheSharers.empty() || !w->m_cacheHolder.expired())
                w->leaveSharedCache();
        return;
    }
    const auto& holder = run.front();
    // Unchanged runs (most restacks) redraw nothing.
    bool same = holder->m_cacheHolder.expired() && holder->m_cacheSharers.size() == run.size() - 1;
    for (std::size_t i = 1; same && i < run.size(); ++i)
        same = holder->m_cacheSharers[i - 1].lock() == run[i] && holder->holds(*run[i]) && run[i]->m_cacheSharers.empty();
    if (same)
        return;
    const std::unordered_set<const TimelineWaveform*> members = [&] {
        std::unordered_set<const TimelineWaveform*> set;
        for (const auto& w : run)
            set.insert(w.get());
        return set;
    }();
    // Those the run's waveforms held that are not in it draw their own;
    // holders elsewhere that lose one draw again.
    for (const auto& w : run) {
        for (const auto& weak : std::exchange(w->m_cacheSharers, {}))
            if (const auto sharer = weak.lock(); sharer && w->holds(*sharer) && !members.count(sharer.get())) {
                sharer->m_cacheHolder.reset();
                sharer->setNeedsDisplay();
            }
        if (const auto old = w->m_cacheHolder.lock(); old && old != holder && !members.count(old.get()))
            old->setNeedsDisplay();
    }
    holder->m_cacheHolder.reset();
    holder->m_cacheSharers.reserve(run.size() - 1);
    for (std::size_t i = 1; i < run.size(); ++i) {
        holder->m_cacheSharers.push_back(run[i]);
        run[i]->m_cacheHolder = holder;
        run[i]->setNeedsDisplay();
    }
    holder->setNeedsDisplay();
}
