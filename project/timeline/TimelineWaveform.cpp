#include "project/timeline/TimelineWaveform.h"

#include "platform/ui/Painter.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"
#include "project/arrangement/QBLWaveformBuffer.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/timeline/TimelineBar.h"
#include "project/waveform/layers/ColumnWorkers.h"
#include "project/waveform/layers/WaveformRaster.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace {

bool g_readsShowingColumnsOnly = true;
std::atomic<uint64_t> g_columnsLeftUnread{0};
// Waveforms' content generations are drawn from one count, so that no two
// states of any waveforms share a number.
std::atomic<uint64_t> g_generations{0};

}  // namespace

bool TimelineWaveform::readsShowingColumnsOnly() { return g_readsShowingColumnsOnly; }

void TimelineWaveform::setReadsShowingColumnsOnly(bool on) { g_readsShowingColumnsOnly = on; }

uint64_t TimelineWaveform::columnsLeftUnread() { return g_columnsLeftUnread.load(); }

// One edit's points of a view: those it fills and from which frames.
struct EditColumns {
    const void* edit = nullptr;
    std::size_t ordinal = 0;  // its place in the channel
    QBLAudioArrangementEdit::WaveformPoints points;
    // None: it fills nothing (an empty or unreadable part).
    std::optional<QBLAudioArrangementAssetController::PointFrames> frames;
};

struct TimelineWaveform::Columns {
    bool drawn = false;  // the layer on and its arrangement there
    std::vector<std::vector<EditColumns>> channels;
    // The lane's content generation they were worked out at, and whether
    // every edit that fills points found its asset: an asset added later
    // tells the lane nothing, so columns missing one are worked out again.
    uint64_t generation = 0;
    bool complete = true;
    // Per lane and column, what its values are (Kind bits), as drawn:
    // whether a lane is silent follows from them.
    std::vector<std::vector<std::uint8_t>> kinds;
    std::vector<char> silent;  // per lane
};

struct TimelineWaveform::KeptStack {
    bool valid = false;
    _NSDoubleRange span{0, 0};
    uint64_t columns = 0;
    int scale = 0;
    QRect area;
    std::vector<const TimelineWaveform*> run;
    std::vector<Columns> members;
    // Whether the members' edit columns were worked out (and can be
    // compared at the next draw).
    bool placed = false;
    // How many lanes from the top the last draw read whole, nothing above
    // them hiding any column; and the buffers read ahead into.
    std::size_t leadingWholeReads = 0;
    std::vector<std::shared_ptr<QBLWaveformBuffer>> ahead;
};

namespace {

using Range = std::pair<int64_t, int64_t>;  // columns first...second - 1

Range intersect(Range a, Range b) { return {std::max(a.first, b.first), std::min(a.second, b.second)}; }
bool isEmpty(Range r) { return r.first >= r.second; }

// The view's columns `e` fills, in the columns of a view moved by `shift`.
Range filled(const EditColumns& e, int64_t shift)
{
    if (!e.frames || e.points.count == 0)
        return {0, 0};
    const auto first = int64_t(e.points.first) - shift;
    return {first, first + int64_t(e.points.count)};
}

// Whether edit `now` of a view moved by `shift` columns fills the columns
// of `kept` (those still in view) exactly as `before` filled them: the
// same frames, read the same way, at the same fade factor. A point reads
// from frame first + floor(i * frames / count) on (i its place in the
// edit's points, backwards when reversed) to the next point's.
bool fillsAlike(const EditColumns* before, _NSDoubleRange spanBefore, const EditColumns* now, _NSDoubleRange spanNow,
                uint64_t n, int64_t shift, Range kept)
{
    const Range a = before ? intersect(filled(*before, shift), kept) : Range{0, 0};
    const Range b = now ? intersect(filled(*now, 0), kept) : Range{0, 0};
    if (isEmpty(a) && isEmpty(b))
        return true;
    if (a != b || !before || !now)
        return false;
    const auto& f0 = *before->frames;
    const auto& f1 = *now->frames;
    const auto& p0 = before->points;
    const auto& p1 = now->points;
    if (f0.kind != f1.kind || f0.rate != f1.rate || p0.reversed != p1.reversed || p0.key != p1.key)
        return false;
    const auto C0 = int64_t(p0.count), C1 = int64_t(p1.count);
    const auto F0 = int64_t(f0.frames), F1 = int64_t(f1.frames);
    if (double(F0) != f0.frames || double(F1) != f1.frames || F0 < 0 || F1 < 0 || std::abs(f0.first) >= 0x1p52
        || std::abs(f1.first) >= 0x1p52 || double(F0) * double(C0) >= 0x1p52 || double(F1) * double(C1) >= 0x1p52)
        return false;
    // Column j (of the view now) is point i1 of `now` and i0 of `before`:
    // i0 - i1 is the same for every j.
    const int64_t j = a.first;
    const auto place = [](const EditColumns& e, int64_t column, int64_t count) {
        const int64_t i = column - int64_t(e.points.first);
        return e.points.reversed ? count - 1 - i : i;
    };
    const int64_t delta = place(*before, j + shift, C0) - place(*now, j, C1);
    // first1 + floor(i * F1 / C1) == first0 + floor((i + delta) * F0 / C0)
    // for every i: the same spread, moved by whole frames.
    int64_t moved = 0;
    if (F0 == F1 && C0 == C1) {
        if ((delta * F0) % C0 != 0)
            return false;
        moved = delta * F0 / C0;
    } else if (F0 % C0 == 0 && F1 % C1 == 0 && F0 / C0 == F1 / C1) {
        moved = delta * (F0 / C0);
    } else {
        return false;
    }
    if (f1.first != f0.first + double(moved))
        return false;
    if (p0.faded || p1.faded)
        for (int64_t c = a.first; c < a.second; ++c)
            if (QBLAudioArrangementEdit::fadeFactor(p1, QBLAudioArrangementEdit::pointTime(spanNow, n, uint64_t(c), f1.rate))
                != QBLAudioArrangementEdit::fadeFactor(
                    p0, QBLAudioArrangementEdit::pointTime(spanBefore, n, uint64_t(c + shift), f0.rate)))
                return false;
    return true;
}

// Whether the points of a view moved by `shift` columns that stay in view
// take the very samples they took before, in every channel.
bool keepsColumns(const std::vector<std::vector<EditColumns>>& before, _NSDoubleRange spanBefore,
                  const std::vector<std::vector<EditColumns>>& now, _NSDoubleRange spanNow, uint64_t n, int64_t shift)
{
    if (before.size() != now.size())
        return false;
    const auto N = int64_t(n);
    const Range kept = shift > 0 ? Range{0, N - shift} : Range{-shift, N};
    for (std::size_t c = 0; c < now.size(); ++c) {
        const auto& b = before[c];
        const auto& a = now[c];
        // Both in the channel's order: an edit in only one of them fills
        // none of the kept columns.
        std::size_t i = 0, k = 0;
        while (i < b.size() || k < a.size()) {
            const EditColumns* x = i < b.size() ? &b[i] : nullptr;
            const EditColumns* y = k < a.size() ? &a[k] : nullptr;
            if (x && y && x->ordinal == y->ordinal) {
                if (x->edit != y->edit || !fillsAlike(x, spanBefore, y, spanNow, n, shift, kept))
                    return false;
                ++i, ++k;
            } else if (x && (!y || x->ordinal < y->ordinal)) {
                if (!fillsAlike(x, spanBefore, nullptr, spanNow, n, shift, kept))
                    return false;
                ++i;
            } else {
                if (!fillsAlike(nullptr, spanBefore, y, spanNow, n, shift, kept))
                    return false;
                ++k;
            }
        }
    }
    return true;
}

// A column's values as far as a lane's silence goes: a lane is silent
// (draws nothing, not even its flat columns) when its greatest positive
// value and least negative one are both 0. A column left unread may hold
// anything (Unread) unless its bounds hold it at 0.
enum Kind : std::uint8_t { PositiveAbove = 1, PositiveZero = 2, NegativeBelow = 4, NegativeZero = 8, Unread = 16 };

// The kinds of `buffer`'s columns from...to - 1 into `kinds` (one list per
// lane, sized to the columns), and which lanes are silent by them all.
// With `read`, the columns it leaves unmarked were not read: `bounds`, when
// given, tells what they may hold. A lane that sounds nowhere known while some
// column may hold anything is marked Unknown in `silent`.
constexpr char Unknown = 2;
void readKinds(const QBLWaveformBuffer* buffer, uint64_t from, uint64_t to, const std::vector<std::vector<char>>* read,
               const QBLWaveformBuffer* bounds, std::vector<std::vector<std::uint8_t>>& kinds, std::vector<char>& silent)
{
    const uint64_t lanes = buffer ? buffer->numberOfChannels() : 0, F = buffer ? buffer->frames() : 0;
    kinds.resize(lanes);
    silent.assign(lanes, 1);
    for (uint64_t i = 0; i < lanes; ++i) {
        const float* P = buffer->positiveValuesForChannel(i);
        const float* N = buffer->negativeValuesForChannel(i);
        auto& k = kinds[i];
        k.resize(F, 0);
        if (!P || !N || F == 0)
            continue;
        const char* marks = read ? (*read)[i].data() : nullptr;
        const float* hi = marks && bounds ? bounds->positiveValuesForChannel(i) : nullptr;
        const float* lo = marks && bounds ? bounds->negativeValuesForChannel(i) : nullptr;
        const uint64_t end = std::min(to, F);
        const auto kind = [&](uint64_t x) {
            return std::uint8_t((P[x] > 0 ? PositiveAbove : 0) | (P[x] == 0 ? PositiveZero : 0)
                                | (N[x] < 0 ? NegativeBelow : 0) | (N[x] == 0 ? NegativeZero : 0));
        };
        if (!marks) {
            for (uint64_t x = from; x < end; ++x)
                k[x] = kind(x);
        } else if (from < end) {
            // Under thousands of waveforms most columns are read nowhere:
            // theirs first, in one pass, then the few read ones.
            if (hi && lo) {
                // Values within bounds this tight are 0: a positive one
                // never lies below its negative one.
                for (uint64_t x = from; x < end; ++x)
                    k[x] = ((hi[x] <= 0) & (lo[x] >= 0)) ? std::uint8_t(PositiveZero | NegativeZero) : std::uint8_t(Unread);
            } else {
                std::memset(k.data() + from, Unread, std::size_t(end - from));
            }
            const char* const stop = marks + end;
            const char* m = marks + from;
            bool anyRead = false;
            while ((m = static_cast<const char*>(std::memchr(m, 1, std::size_t(stop - m))))) {
                k[uint64_t(m - marks)] = kind(uint64_t(m - marks));
                ++m;
                anyRead = true;
            }
            // A lane read nowhere, all of it unread (thousands hidden under
            // a stack): nothing to look at for its silence.
            if (!anyRead && !(hi && lo) && from == 0 && end == k.size()) {
                silent[i] = Unknown;
                continue;
            }
        }
        // Eight kinds a word.
        uint64_t word = 0;
        std::size_t x = 0;
        for (; x + 8 <= k.size(); x += 8) {
            uint64_t eight;
            std::memcpy(&eight, k.data() + x, 8);
            word |= eight;
        }
        for (; x < k.size(); ++x)
            word |= k[x];
        std::uint8_t any = 0;
        for (int b = 0; b < 8; ++b)
            any |= std::uint8_t(word >> (8 * b));
        const bool sounds = (any & PositiveAbove) || (any & NegativeBelow);
        silent[i] = sounds ? 0 : (any & Unread) ? Unknown : char((any & PositiveZero) && (any & NegativeZero));
    }
}

// How many of `n` marks (each 0 or 1) are 1: eight a word, whose bytes a
// multiplication sums into its top one (at most 8 there).
uint64_t countMarked(const char* marks, uint64_t n)
{
    uint64_t count = 0, x = 0;
    for (; x + 8 <= n; x += 8) {
        uint64_t eight;
        std::memcpy(&eight, marks + x, 8);
        count += (eight * 0x0101010101010101ull) >> 56;
    }
    for (; x < n; ++x)
        count += uint8_t(marks[x]);
    return count;
}

}  // namespace

TimelineWaveform::TimelineWaveform() : m_generation(++g_generations) {}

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

void TimelineWaveform::contentChanged()
{
    m_generation = ++g_generations;
    setNeedsDisplay();
}

void TimelineWaveform::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (workspace == m_workspace)
        return;
    m_observations.removeAll(m_workspace.get());
    m_workspace = workspace;
    m_generation = ++g_generations;
    if (!workspace)
        return;
    Workspace* ws = workspace.get();
    m_observations.connect(ws, &Workspace::waveformDisplayLocationChanged, [this] { scrolled(); });
    for (auto signal : {&Workspace::waveformDisplayLengthChanged, &Workspace::waveformDisplayScalarChanged,
                        &Workspace::waveformDisplayZeroOffsetChanged})
        m_observations.connect(ws, signal, [this] { setNeedsDisplay(); });
    // A layer in another workspace may read another document's assets;
    // the others' layers coming and going change nothing this one draws,
    // and its run, if it changed, is drawn again by its holder.
    m_observations.connect(ws, &Workspace::layersChanged, [this] {
        if (m_layer && m_layer->workspace().get() != m_layerWorkspace.lock().get()) {
            m_layerWorkspace = m_layer->workspace();
            contentChanged();
        }
    });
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
    m_generation = ++g_generations;
    m_layerWorkspace = layer ? layer->workspace() : nullptr;
    if (!layer)
        return;
    Layer* l = layer.get();
    for (auto signal : {&Layer::enabledChanged, &Layer::currentChanged, &Layer::levelChanged})
        m_observations.connect(l, signal, [this] { contentChanged(); });
    m_observations.connect(l, &Layer::colorIndexChanged, [this] { setNeedsDisplay(); });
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
    contentChanged();
}

void TimelineWaveform::beginObservingChannel(const std::shared_ptr<Channel>& channel)
{
    m_observations.observeKey(channel.get(), "enabled", [this] { contentChanged(); });
    // The lane tells of its edits' changes, so what is observed does not
    // grow with the edits.
    Channel* c = channel.get();
    m_observations.connect(c, &QBLAudioArrangementChannel::editsChanged, [this] { contentChanged(); });
    m_observations.connect(c, &QBLAudioArrangementChannel::editSpanChanged, [this] { contentChanged(); });
    m_observations.connect(c, &QBLAudioArrangementChannel::editSoundChanged, [this] { contentChanged(); });
}

void TimelineWaveform::endObservingChannel(const Channel* channel) { m_observations.removeAll(channel); }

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
    return std::round(layerSampleRate() * m_workspace->waveformDisplayLength()) < double(columns);
}

std::shared_ptr<QBLAudioArrangementAssetController> TimelineWaveform::assetController() const
{
    if (m_assetsGeneration == m_generation)
        if (auto assets = m_assets.lock())
            return assets;
    const auto arrangement = m_layer ? m_layer->arrangement() : nullptr;
    auto assets = arrangement ? arrangement->assetController() : nullptr;
    m_assets = assets;
    m_assetsGeneration = m_generation;
    return assets;
}

double TimelineWaveform::layerSampleRate() const
{
    // None yet may mean an asset not added yet, which tells no waveform:
    // only a rate found is kept.
    if (m_rateGeneration != m_generation) {
        m_rate = m_layer->sampleRate();
        m_rateGeneration = m_rate > 0 ? m_generation : 0;
    }
    return m_rate;
}

bool TimelineWaveform::prepare(std::shared_ptr<QBLWaveformBuffer> into)
{
    if (!prepareBuffer(std::move(into)))
        return false;
    readColumns(0, waveformBuffer()->frames());
    prepareProperties();
    return true;
}

bool TimelineWaveform::prepareBuffer(std::shared_ptr<QBLWaveformBuffer> into, std::pair<uint64_t, uint64_t> stale)
{
    if (!m_layer || !m_workspace)
        return false;
    const auto columns = uint64_t(std::max(0.0, std::trunc(frame().width())));
    const auto channels = uint64_t(m_layer->countOfChannels());
    bool whole = !into;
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
        whole = true;
    }
    if (buffer->frames() != columns)
        whole = true;
    buffer->setFrames(columns);
    if (whole)
        buffer->clear();
    else
        buffer->clearPoints(stale.first, stale.second);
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

void TimelineWaveform::readColumns(uint64_t from, uint64_t to)
{
    const auto arrangement = m_layer->arrangement();
    if (!m_layer->isEnabled() || !arrangement)
        return;
    if (TimelineBar* bar = m_bar.data())
        arrangement->setWaveformClassName(bar->waveformType());
    const _NSDoubleRange span{m_workspace->waveformDisplayLocation(), m_workspace->waveformDisplayLength()};
    QBLWaveformBuffer& buffer = *waveformBuffer();
    if (from == 0 && to >= buffer.frames())
        arrangement->getWaveform(buffer, span);
    else
        arrangement->getWaveform(buffer, span, from, to);
}

namespace {

// Columns at each end of a lane's edits that may reach less than its bound
// (a waveform fading or ending there): looked at one by one.
constexpr qsizetype EdgeColumns = 4;

// Per lane, the columns its edits may reach (from the edits' times, two
// columns wider each side than any rounding of them could place a point):
// all others hold 0. An end out of view stays out of view, past the edge
// columns. Null where the view's span gives no columns.
const std::vector<std::pair<qsizetype, qsizetype>>* soundingColumns(
    const std::vector<std::pair<double, double>>& extents, _NSDoubleRange range, qsizetype columns,
    std::vector<std::pair<qsizetype, qsizetype>>& sounding)
{
    if (!(range.length > 0) || !std::isfinite(range.location) || !std::isfinite(range.length) || columns <= 0)
        return nullptr;
    sounding.clear();
    const double perSecond = double(columns) / range.length;
    const auto column = [&](double t, bool up) {
        const double c = (t - range.location) * perSecond;
        if (!(c > -1e15))
            return qsizetype(-1e15);
        if (!(c < 1e15))
            return qsizetype(1e15);
        return qsizetype(up ? std::ceil(c) : std::floor(c));
    };
    for (const auto& [start, end] : extents) {
        if (!(start <= end)) {
            sounding.emplace_back(0, 0);
            continue;
        }
        constexpr qsizetype Past = 2 * EdgeColumns;
        sounding.emplace_back(std::clamp<qsizetype>(column(start, false) - 2, -Past, columns + Past),
                              std::clamp<qsizetype>(column(end, true) + 2, -Past, columns + Past));
    }
    return &sounding;
}

}  // namespace

const QBLWaveformBuffer* TimelineWaveform::readShowingColumns(WaveformRaster::Stack& stack,
                                                              const WaveformRaster::Target& target,
                                                              std::shared_ptr<QBLWaveformBuffer>& bounds,
                                                              std::vector<std::vector<char>>& showing, uint64_t from,
                                                              uint64_t to)
{
    showing.clear();
    m_lastReadNothing = false;
    m_lastReadRoundEdgesOnly = false;
    m_lastReadPoints = {from, to};
    const auto arrangement = m_layer->arrangement();
    if (!m_layer->isEnabled() || !arrangement)
        return nullptr;
    QBLWaveformBuffer& buffer = *waveformBuffer();
    if (!g_readsShowingColumnsOnly || !stack.hidesAny()) {
        readColumns(from, to);
        return nullptr;
    }
    if (TimelineBar* bar = m_bar.data())
        arrangement->setWaveformClassName(bar->waveformType());
    const _NSDoubleRange range{m_workspace->waveformDisplayLocation(), m_workspace->waveformDisplayLength()};
    // Under thousands of waveforms most lie hidden in every column whatever
    // they hold: one bound a lane tells, and none of their columns is read.
    thread_local std::vector<float> magnitudes;
    thread_local std::vector<std::pair<double, double>> extents;
    thread_local std::vector<std::pair<qsizetype, qsizetype>> sounding;
    const bool bounded = arrangement->getWaveformMagnitudes(magnitudes, range, buffer.frames(), &extents)
                         && magnitudes.size() == buffer.numberOfChannels();
    const auto* lanes = bounded ? soundingColumns(extents, range, qsizetype(buffer.frames()), sounding) : nullptr;
    bool butEdges = false;
    if (bounded
        && hiddenEverywhere(stack, target, magnitudes, qsizetype(from), qsizetype(to), lanes, EdgeColumns, &butEdges)) {
        showing.resize(magnitudes.size());
        for (auto& lane : showing)
            lane.assign(std::size_t(buffer.frames()), 0);
        m_lastReadNothing = true;
        m_lastReadPoints = {0, 0};
        return nullptr;
    }
    if (!bounds || bounds->numberOfChannels() != buffer.numberOfChannels() || bounds->frameCapacity() < buffer.frames())
        bounds = QBLWaveformBuffer::withChannels(buffer.numberOfChannels(), std::max<uint64_t>(buffer.frames(), 1));
    // Hidden but where its edits begin or end in view (all the lanes of
    // thousands that end together, say): only those columns are bounded
    // one by one, marked and read. The others count as unread, bounds or
    // not: the lane sounds there, or its bound is 0 and it is silent
    // everywhere, which a lane read nowhere else is found to be when read
    // whole.
    if (butEdges && lanes && bounds && bounds->setFrames(buffer.frames())) {
        qsizetype lo = qsizetype(to), hi = qsizetype(from);
        for (const auto& [a, b] : *lanes)
            for (const auto& [e0, e1] : {std::pair(a, a + EdgeColumns), std::pair(b - EdgeColumns, b)}) {
                const qsizetype c0 = std::max(e0, qsizetype(from)), c1 = std::min(e1, qsizetype(to));
                if (c0 < c1)
                    lo = std::min(lo, c0), hi = std::max(hi, c1);
            }
        if (lo < hi && arrangement->getWaveformBounds(*bounds, range, uint64_t(lo), uint64_t(hi))) {
            markShowingColumns(stack, target, *bounds, showing, lo, hi);
            arrangement->getWaveform(buffer, range, uint64_t(lo), uint64_t(hi), &showing);
            m_lastReadRoundEdgesOnly = true;
            m_lastReadPoints = {uint64_t(lo), uint64_t(hi)};
            return nullptr;
        }
    }
    if (!bounds || !bounds->setFrames(buffer.frames()) || !arrangement->getWaveformBounds(*bounds, range, from, to)) {
        readColumns(from, to);
        return nullptr;
    }
    markShowingColumns(stack, target, *bounds, showing, qsizetype(from), qsizetype(to));
    arrangement->getWaveform(buffer, range, from, to, &showing);
    return bounds.get();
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
    // A run of thousands of waveforms asks the same few assets of each.
    const QBLAudioArrangementAssetController::RememberedLookups remembered;
    std::vector<TimelineWaveform*> sharers;
    for (const auto& weak : m_cacheSharers) {
        const auto sharer = weak.lock();
        if (sharer && holds(*sharer) && !sharer->isHidden() && sharer->sharesDrawingWith(*this))
            sharers.push_back(sharer.get());
    }
    m_lastKeptShift = 0;
    if (displaysOverKeptDrawing()) {
        // The image is made now: whether it holds the last drawing is known.
        QPainter& p = painter.qpainter();
        if (sharers.empty() || !drawRunAsStack(painter, sharers)) {
            if (auto* image = dynamic_cast<QImage*>(p.device()); image && drawingKept())
                image->fill(Qt::transparent);
        } else {
            return;
        }
    } else if (!sharers.empty() && drawRunAsStack(painter, sharers)) {
        return;
    }
    if (m_kept)
        m_kept->valid = false;
    drawInContext(painter);
    for (TimelineWaveform* sharer : sharers) {
        painter.save();
        sharer->drawInContext(painter);
        painter.restore();
        sharer->m_preparedByHolder = true;
    }
}

const QBLWaveformBuffer* TimelineWaveform::tookWholeRead(std::vector<std::vector<char>>& showing, uint64_t from,
                                                          uint64_t to)
{
    // As readShowingColumns leaves a lane it reads whole.
    showing.clear();
    m_lastReadNothing = false;
    m_lastReadRoundEdgesOnly = false;
    m_lastReadPoints = {from, to};
    return nullptr;
}

bool TimelineWaveform::drawsAlike(const TimelineWaveform& other) const
{
    if (m_bar != other.m_bar || m_workspace != other.m_workspace || !m_layer || !other.m_layer
        || waveformStyle() != other.waveformStyle() || bounds() != other.bounds())
        return false;
    // Thousands of lanes a frame compare every edit of their layers: the
    // answer holds until either's content changes.
    if (m_alike.other != &other || m_alike.mine != m_generation || m_alike.theirs != other.m_generation)
        m_alike = {&other, m_generation, other.m_generation, layersDrawAlike(other)};
    return m_alike.alike;
}

bool TimelineWaveform::layersDrawAlike(const TimelineWaveform& other) const
{
    const Layer& a = *m_layer;
    const Layer& b = *other.m_layer;
    if (!a.isEnabled() || !b.isEnabled() || a.isCurrent() || b.isCurrent() || a.level() != b.level())
        return false;
    const auto x = a.arrangement(), y = b.arrangement();
    return x && y && a.countOfChannels() == x->countOfChannels() && b.countOfChannels() == y->countOfChannels()
           && x->givesWaveformOf(*y);
}

std::vector<std::shared_ptr<QBLWaveformBuffer>> TimelineWaveform::readAhead(const std::vector<TimelineWaveform*>& run,
                                                                           const std::vector<char>& follows,
                                                                           KeptStack& kept, _NSDoubleRange span,
                                                                           uint64_t columns)
{
    std::vector<std::shared_ptr<QBLWaveformBuffer>> ahead(run.size());
    const std::size_t count = std::min(kept.leadingWholeReads, run.size());
    if (count < 2 || ColumnWorkers::concurrency() < 2)
        return ahead;
    // Buffers no lane or holder kept from the last draw serve again.
    std::vector<std::shared_ptr<QBLWaveformBuffer>> spare;
    for (auto& b : kept.ahead)
        if (b && b.use_count() == 1)
            spare.push_back(std::move(b));
    kept.ahead.clear();
    struct Read {
        ArrangementPtr arrangement;
        QBLWaveformBuffer* buffer = nullptr;
    };
    std::vector<Read> reads;
    for (std::size_t k = run.size(); k-- > run.size() - count;) {
        TimelineWaveform* w = run[k];
        if (follows[k])
            continue;
        const auto channels = uint64_t(w->m_layer->countOfChannels());
        std::shared_ptr<QBLWaveformBuffer> b;
        for (auto& s : spare)
            if (s && s->numberOfChannels() == channels && s->frameCapacity() >= columns) {
                b = std::move(s);
                break;
            }
        if (!b)
            b = QBLWaveformBuffer::withChannels(channels, std::max<uint64_t>(columns, 1));
        if (!b || !b->setFrames(columns))
            return std::vector<std::shared_ptr<QBLWaveformBuffer>>(run.size());
        b->clear();
        // What readColumns sets, set here: the reads share nothing written.
        const auto arrangement = w->m_layer->arrangement();
        if (w->m_layer->isEnabled() && arrangement) {
            if (TimelineBar* bar = w->m_bar.data())
                arrangement->setWaveformClassName(bar->waveformType());
            reads.push_back({arrangement, b.get()});
        }
        kept.ahead.push_back(b);
        ahead[k] = std::move(b);
    }
    const int parts = int(std::min<std::size_t>(reads.size(), 32));
    ColumnWorkers::run(parts, [&](int part) {
        const QBLAudioArrangementAssetController::RememberedLookups remembered;
        for (std::size_t i = std::size_t(part); i < reads.size(); i += std::size_t(parts))
            reads[i].arrangement->getWaveform(*reads[i].buffer, span);
    });
    return ahead;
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
        // A lane of no rate (no edits, no asset) reads nothing: it stacks.
        if (!w->m_layer || !w->m_workspace || w->m_layer->isCurrent()
            || (w->layerSampleRate() > 0 && w->zoomedPastSamples(columns))
            || !w->canStack(*target, int(w->m_layer->countOfChannels())))
            return false;
    const auto area = WaveformRaster::deviceClip(*target, bounds());
    if (!area)
        return false;
    QImage& image = *target->image;
    const _NSDoubleRange span{m_workspace->waveformDisplayLocation(), m_workspace->waveformDisplayLength()};
    const bool whole = target->clip == image.rect();
    if (!m_kept)
        m_kept = std::make_unique<KeptStack>();
    KeptStack& kept = *m_kept;
    std::vector<Columns> members(run.size());
    // Each edit's columns are worked out only while the view keeps its
    // size and zoom since the last drawing and moves by whole columns: a
    // resize or a scroll by part of a column changes what every column
    // takes, so no frame of it could keep columns, and thousands of lanes
    // would work them out for nothing. The first frame after it works them
    // out for the next.
    const bool sameColumns = kept.span.length == span.length && kept.columns == columns
                             && kept.scale == target->scale && kept.area == *area;
    const double moves = columns > 0 && span.length > 0
                             ? (span.location - kept.span.location) / (span.length / double(columns))
                             : 0;
    const bool wholeColumns = std::abs(moves - std::round(moves)) < 0.01;
    const bool placed = whole && sameColumns && wholeColumns;
    // Scrolled sideways with all else as drawn: the columns still in view
    // move, when each of them takes the very samples it took.
    int64_t shift = 0;
    if (placed && drawingKept() && kept.valid && kept.placed && kept.run.size() == run.size()
        && std::equal(run.begin(), run.end(), kept.run.begin()) && columns > 0) {
        const double moved = std::round((span.location - kept.span.location) / (span.length / double(columns)));
        if (std::abs(moved) < double(columns))
            shift = int64_t(moved);
    }
    // A move the holder's own columns do not keep (frames that do not
    // fall a whole number to a column, the usual case) keeps nothing, and
    // the other lanes' columns are not worked out: thousands of them a
    // frame, for the next frame to find the same. Otherwise all are, for
    // this frame's move or the next one's.
    // A lane whose content is as it was for the same span and columns
    // keeps what it worked out then: a lane coming or going in a run of
    // thousands works out its own columns, not every lane's. The lanes are
    // matched in order, past one that came or went.
    const bool keepable = placed && kept.placed && kept.span.location == span.location
                          && kept.span.length == span.length && kept.columns == columns
                          && kept.members.size() == kept.run.size();
    std::size_t next = 0;
    if (placed)
        for (std::size_t i = 0; i < run.size(); ++i) {
            Columns* was = nullptr;
            if (keepable)
                for (std::size_t j = next; !was && j < std::min(next + 2, kept.run.size()); ++j)
                    if (kept.run[j] == run[i]) {
                        was = &kept.members[j];
                        next = j + 1;
                    }
            if (was && was->generation == run[i]->m_generation && was->complete) {
                members[i].drawn = was->drawn;
                members[i].channels = std::move(was->channels);
                members[i].generation = was->generation;
            } else {
                members[i] = run[i]->columnsOf(span, columns);
            }
            if (shift != 0
                && (members[i].drawn != kept.members[i].drawn
                    || !keepsColumns(kept.members[i].channels, kept.span, members[i].channels, span, columns, shift))) {
                shift = 0;
                if (i == 0)
                    break;
            }
        }
    if (whole && drawingKept() && shift == 0)
        image.fill(Qt::transparent);

    // The columns to draw: all, or those that came into view.
    WaveformRaster::Target drawn = *target;
    if (shift != 0) {
        const int s = target->scale;
        const int by = int(shift) * s;  // device pixels, leftwards
        const int left = area->left(), width = area->width();
        const int keptWidth = int(int64_t(columns) - std::abs(shift)) * s;
        const int from = by > 0 ? left + by : left, to = by > 0 ? left : left - by;
        for (int y = area->top(); y <= area->bottom(); ++y) {
            auto* row = reinterpret_cast<uint*>(image.scanLine(y));
            std::memmove(row + to, row + from, std::size_t(keptWidth) * sizeof(uint));
            // Beyond the last column nothing is drawn; the new columns are
            // cleared for the stack to blend over.
            const int keptFrom = to - left, keptTo = keptFrom + keptWidth;
            std::fill(row + left, row + left + keptFrom, 0u);
            std::fill(row + left + keptTo, row + left + width, 0u);
        }
        drawn.clip = by > 0 ? QRect(left + keptWidth, area->top(), width - keptWidth, area->height())
                            : QRect(left, area->top(), -by, area->height());
    }

    // The columns that came into view, when kept ones move.
    const auto news = shift > 0 ? std::pair<uint64_t, uint64_t>(columns - uint64_t(shift), columns)
                                : std::pair<uint64_t, uint64_t>(0, uint64_t(-shift));
    const auto drawStack = [&](const WaveformRaster::Target& on, bool moved) {
        const auto stackArea = WaveformRaster::deviceClip(on, bounds());
        WaveformRaster::Stack stack(on, stackArea ? *stackArea : QRect());
        // One buffer per channel count serves the whole run: the holder's,
        // kept for the next draw; the others keep none.
        std::map<uint64_t, std::shared_ptr<QBLWaveformBuffer>> buffers, bounded;
        if (const auto& own = waveformBuffer())
            buffers[own->numberOfChannels()] = own;
        // Where those above already hide all a waveform's stroke could
        // reach (its bounds from the summaries' coarse levels), its values
        // are not read nor its strokes drawn.
        std::vector<std::vector<char>> showing;
        // Per channel count, the points of the run's buffer the last lane
        // wrote: under thousands of waveforms most write none or a few, and
        // clearing all of it for each would cost more than the rest.
        constexpr std::pair<uint64_t, uint64_t> All{0, std::numeric_limits<uint64_t>::max()};
        std::map<uint64_t, std::pair<uint64_t, uint64_t>> written;
        // A lane drawing what the one above it draws but for its colour
        // (thousands of layers of one sound) reads and marks nothing: the
        // top of such a group is read, and its strokes go in once for all
        // of them, each colour under the last. Not the holder, whose
        // buffer is kept, nor when every column is read (to compare with).
        std::vector<char> follows(run.size(), 0);
        if (g_readsShowingColumnsOnly)
            for (std::size_t k = 1; k + 1 < run.size(); ++k)
                follows[k] = run[k + 1]->drawsAlike(*run[k]);
        // The lanes that will be read whole (nothing above them hides any
        // column yet: the first two dozen under translucent colours) need
        // nothing of the stack, so they are read at once on the column
        // workers rather than one after another here. How many is the last
        // draw's count; more read whole only draw strokes the stack hides.
        const std::vector<std::shared_ptr<QBLWaveformBuffer>> ahead =
            moved ? std::vector<std::shared_ptr<QBLWaveformBuffer>>(run.size())
                  : readAhead(run, follows, kept, span, columns);
        // The group under way: its top lane and what it read, the colours
        // of those under it.
        struct Group {
            bool open = false;
            TimelineWaveform* top = nullptr;
            std::size_t k = 0;
            std::shared_ptr<QBLWaveformBuffer> buffer;
            bool adds = false;
            std::vector<QColor> colors;
        } group;
        const auto addGroup = [&] {
            if (!group.open)
                return;
            group.open = false;
            TimelineWaveform* top = group.top;
            if (group.adds) {
                top->setPreparing(true);
                top->setWaveformBuffer(std::move(group.buffer));
                top->addToStack(stack, on, &members[group.k].silent, showing.empty() ? nullptr : &showing,
                                &group.colors);
                if (top != this)
                    top->setWaveformBuffer(nullptr);
                top->setPreparing(false);
            }
            group.buffer.reset();
            group.colors.clear();
        };
        std::size_t leading = 0;
        bool counting = true;
        bool alike = true;
        for (std::size_t k = run.size(); alike && k-- > 0;) {
            TimelineWaveform* w = run[k];
            if (!(follows[k] && group.open))
                addGroup();
            counting = counting && !stack.hidesAny();
            leading += counting ? 1 : 0;
            w->setPreparing(true);
            w->m_lastFollowed = follows[k] && group.open;
            if (w->m_lastFollowed) {
                // The top's reading stands for its own.
                if (TimelineBar* bar = w->m_bar.data())
                    w->m_layer->arrangement()->setWaveformClassName(bar->waveformType());
                w->prepareProperties();
                Columns& m = members[k];
                const Columns& top = members[group.k];
                if (m.kinds.empty() && k < kept.members.size())
                    m.kinds = std::move(kept.members[k].kinds);
                m.kinds.resize(top.kinds.size());
                for (std::size_t lane = 0; lane < top.kinds.size(); ++lane)
                    m.kinds[lane].assign(top.kinds[lane].begin(), top.kinds[lane].end());
                m.silent = top.silent;
                // As a lane read on its own: one that turned silent or
                // sounds changes its kept columns too.
                if (moved) {
                    const std::vector<char>& before = kept.members[k].silent;
                    alike = before.size() == m.silent.size();
                    for (std::size_t lane = 0; alike && lane < m.silent.size(); ++lane)
                        alike = before[lane] == Unknown || m.silent[lane] == before[lane];
                }
                const uint64_t from = moved ? news.first : 0, to = moved ? news.second : columns;
                g_columnsLeftUnread += m.silent.size() * (to - from);
                w->m_lastReadNothing = group.top->m_lastReadNothing;
                w->m_lastReadRoundEdgesOnly = group.top->m_lastReadRoundEdgesOnly;
                w->m_lastReadPoints = {0, 0};
                group.colors.push_back(w->color());
                w->m_lastDrawnStyle = w->waveformStyle();
                w->setPreparing(false);
                w->m_preparedByHolder = true;
                continue;
            }
            const auto channels = uint64_t(w->m_layer->countOfChannels());
            auto& buffer = buffers[channels];
            auto& stale = written.try_emplace(channels, All).first->second;
            if (!buffer || buffer->frameCapacity() < columns) {
                buffer = QBLWaveformBuffer::withChannels(channels, std::max<uint64_t>(columns, 1));
                stale = All;
            }
            // Only the new columns are fetched: the kept ones' kinds move.
            // Of those, only the ones the waveforms above leave showing.
            // A lane read ahead leaves the run's buffer as it was.
            const std::shared_ptr<QBLWaveformBuffer> shared = buffer;
            const bool prepared = ahead[k] ? (w->setWaveformBuffer(ahead[k]), true) : w->prepareBuffer(buffer, stale);
            if (!ahead[k])
                stale = All;
            if (prepared) {
                w->prepareProperties();
                Columns& m = members[k];
                if (moved) {
                    m.kinds = std::move(kept.members[k].kinds);
                    for (auto& lane : m.kinds) {
                        lane.resize(columns, 0);
                        if (shift > 0)
                            std::copy(lane.begin() + shift, lane.end(), lane.begin());
                        else
                            std::copy_backward(lane.begin(), lane.end() + shift, lane.end());
                    }
                } else if (m.kinds.empty() && k < kept.members.size()) {
                    // Every column's kind is found again, into the last
                    // drawing's lists emptied: not thousands made each frame.
                    m.kinds = std::move(kept.members[k].kinds);
                    for (auto& lane : m.kinds)
                        lane.clear();
                }
                const uint64_t from = moved ? news.first : 0, to = moved ? news.second : columns;
                auto& bound = bounded[channels];
                const QBLWaveformBuffer* marked =
                    ahead[k] ? w->tookWholeRead(showing, from, to) : w->readShowingColumns(stack, on, bound, showing, from, to);
                readKinds(w->waveformBuffer().get(), from, to, showing.empty() ? nullptr : &showing, marked, m.kinds,
                          m.silent);
                // A lane's silence, decided on all its columns, shows only
                // where it is drawn: a lane silent where read but maybe not
                // elsewhere is read again in full when it draws now or drew
                // kept columns knowing its silence. A lane read nowhere
                // draws nothing either way, kept or not.
                static const std::vector<char> none;
                const std::vector<char>& before = moved ? kept.members[k].silent : none;
                bool alikeLanes = !moved || before.size() == m.silent.size();
                bool whole = false;
                for (std::size_t lane = 0; alikeLanes && !whole && !showing.empty() && lane < m.silent.size(); ++lane)
                    whole = m.silent[lane] == Unknown
                            && (std::memchr(showing[lane].data() + from, 1, std::size_t(to - from)) != nullptr
                                || (moved && before[lane] != Unknown));
                if (whole) {
                    showing.clear();
                    w->readColumns(0, columns);
                    readKinds(w->waveformBuffer().get(), 0, columns, nullptr, nullptr, m.kinds, m.silent);
                }
                // A lane that turned silent or sounds changes its kept
                // columns too, unless it drew none of them.
                for (std::size_t lane = 0; moved && alikeLanes && lane < m.silent.size(); ++lane)
                    alikeLanes = before[lane] == Unknown || m.silent[lane] == before[lane];
                if (!alikeLanes) {
                    alike = false;
                } else {
                    // Read again in full above (its marks cleared), it
                    // wrote every point and draws after all.
                    const bool readNothing = w->lastReadNothing() && !showing.empty();
                    uint64_t unread = 0;
                    if (readNothing) {
                        unread = showing.size() * (to - from);
                    } else {
                        for (const auto& lane : showing)
                            unread += (to - from) - countMarked(lane.data() + from, to - from);
                    }
                    g_columnsLeftUnread += unread;
                    if (!showing.empty())
                        stale = w->m_lastReadPoints;
                    if (k > 0 && follows[k - 1]) {
                        // Added with those under it that draw alike.
                        group.open = true;
                        group.top = w;
                        group.k = k;
                        group.buffer = w->waveformBuffer();
                        group.adds = !readNothing;
                    } else if (!readNothing) {
                        w->addToStack(stack, on, &m.silent, showing.empty() ? nullptr : &showing);
                    }
                }
            }
            buffer = ahead[k] ? shared : w->waveformBuffer();
            if (w != this)
                w->setWaveformBuffer(nullptr);
            w->m_lastDrawnStyle = w->waveformStyle();
            w->setPreparing(false);
            if (w != this)
                w->m_preparedByHolder = true;
        }
        // The stack lies over clear pixels: a display clears what it
        // draws unless it keeps the last drawing, and then the whole was
        // cleared above or a move cleared the columns drawn.
        if (alike) {
            addGroup();
            stack.finish(moved || whole || !drawingKept());
        }
        if (!moved)
            kept.leadingWholeReads = leading;
        return alike;
    };
    if (!drawStack(drawn, shift != 0)) {
        shift = 0;
        image.fill(Qt::transparent);
        drawStack(*target, false);
    }
    m_lastKeptShift = shift;
    kept.valid = whole;
    kept.placed = placed;
    if (whole) {
        kept.span = span;
        kept.columns = columns;
        kept.scale = target->scale;
        kept.area = *area;
        kept.run.assign(run.begin(), run.end());
        kept.members = std::move(members);
    }
    return true;
}

TimelineWaveform::Columns TimelineWaveform::columnsOf(_NSDoubleRange span, uint64_t columns) const
{
    Columns c;
    c.generation = m_generation;
    const auto arrangement = m_layer ? m_layer->arrangement() : nullptr;
    c.drawn = m_layer && m_layer->isEnabled() && arrangement;
    if (!c.drawn)
        return c;
    const auto assets = assetController();
    for (const auto& each : arrangement->channels()) {
        const auto* channel = dynamic_cast<const Channel*>(each.get());
        if (!channel)
            continue;
        auto& edits = c.channels.emplace_back();
        if (!channel->isEnabled())
            continue;
        const auto controller = assets;
        std::size_t ordinal = 0;
        for (const auto& edit : channel->documentEdits()) {
            const std::size_t place = ordinal++;
            auto points = edit->waveformPoints(span, columns);
            if (!points)
                continue;
            EditColumns e;
            e.edit = edit.get();
            e.ordinal = place;
            if (controller && points->count > 0)
                e.frames = controller->pointFrames(points->count, points->assetRange, points->key);
            c.complete = c.complete && (points->count == 0 || e.frames);
            e.points = std::move(*points);
            edits.push_back(std::move(e));
        }
    }
    return c;
}

bool TimelineWaveform::displaysOverKeptDrawing() const
{
    return m_kept && m_kept->valid && !m_cacheSharers.empty();
}

void TimelineWaveform::scrolled()
{
    m_scrolling = true;
    setNeedsDisplay();
    m_scrolling = false;
}

bool TimelineWaveform::sharesDrawingWith(const TimelineWaveform& holder) const
{
    return superlayer() && holder.superlayer() == superlayer() && holder.bounds() == bounds();
}

void TimelineWaveform::displayRequested(const QRectF& rect)
{
    m_preparedByHolder = false;
    // Anything but a scroll may change every column.
    if (!m_scrolling && m_kept)
        m_kept->valid = false;
    if (const auto holder = m_cacheHolder.lock()) {
        if (m_scrolling)
            holder->scrolled();
        else if (rect.isEmpty())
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
    // Marked, not sorted nor hashed: thousands of lanes join a run as one
    // comes or goes.
    static uint64_t s_runs = 0;
    const uint64_t mark = ++s_runs;
    for (const auto& w : run)
        w->m_runMark = mark;
    const auto member = [&](const TimelineWaveform* w) { return w->m_runMark == mark; };
    // Those the run's waveforms held that are not in it draw their own;
    // holders elsewhere that lose one draw again.
    for (const auto& w : run) {
        for (const auto& weak : std::exchange(w->m_cacheSharers, {}))
            if (const auto sharer = weak.lock(); sharer && w->holds(*sharer) && !member(sharer.get())) {
                sharer->m_cacheHolder.reset();
                sharer->setNeedsDisplay();
            }
        if (const auto old = w->m_cacheHolder.lock(); old && old != holder && !member(old.get()))
            old->setNeedsDisplay();
    }
    holder->m_cacheHolder.reset();
    holder->m_cacheSharers.reserve(run.size() - 1);
    for (std::size_t i = 1; i < run.size(); ++i) {
        TimelineWaveform& sharer = *run[i];
        // One that showed another holder's drawing showed nothing of its
        // own, and still does: only the holder draws the run again.
        const auto old = sharer.m_cacheHolder.lock();
        const bool drewNothing = old && sharer.sharesDrawingWith(*old) && sharer.m_cacheSharers.empty();
        holder->m_cacheSharers.push_back(run[i]);
        sharer.m_cacheHolder = holder;
        if (!drewNothing || !sharer.sharesDrawingWith(*holder))
            sharer.setNeedsDisplay();
    }
    holder->setNeedsDisplay();
}
