/*
 * Draws what an overview bar shows across the whole length of a workspace: the summed waveform,
 * the selection, the shade outside the displayed range, label lines, the playhead and a drop bar.
 * An attachment is bound by setBar(), which follows the bar and its document; changes arrive in
 * modelChanged() or in the bar's observers, and drawInContext() later reads the workspace again.
 * Times become positions through xFor(). Waveform and labels keep work between drawings, and a
 * change that touches it must discard it first. Labels and drop bar share the patterns of
 * labelPattern().
 */
#include "project/bars/OverviewLayers.h"

#include "platform/ui/Painter.h"
#include "platform/vector/Vector.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLWaveformBuffer.h"
#include "project/bars/OverviewBar.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace {

// x of time t on a width w when the workspace is `length` long; t / L
// counts as 0 for an empty workspace.
double xFor(double t, double length, double width)
{
    // Written as a negation so that a length that is not a number ends here too. The result is not
    // limited to the width: with length 120 and width 400, time 30 gives 100, but time 150 gives
    // 500, and callers clamp or skip such values.
    if (!(length > 0) || !std::isfinite(t))
        return 0;
    return t / length * width;
}

// Null when the bar has no document, or when the document's stream is of another class or null.
std::shared_ptr<Stream> overviewLayersStreamOf(const OverviewBar& bar)
{
    const auto document = bar.document();
    return document ? std::dynamic_pointer_cast<Stream>(document->stream()) : nullptr;
}

}  // namespace

// Makes a type's pattern at its first use and keeps it for the rest of the run. The map holds
// pointers, so a returned reference stays good when more types are added. There is no lock, so
// calls must not overlap on different threads.
const Pattern& labelPattern(const QString& type)
{
    static std::map<QString, std::unique_ptr<Pattern>> patterns;
    auto& pattern = patterns[type];
    if (!pattern) {
        const QImage cell = Label::patternForType(type).textureImage();
        // The image is captured by value because the pattern's drawing function outlives this
        // call.
        pattern = std::make_unique<Pattern>(QSizeF(8, 24), [cell](Painter& p) { p.drawImage(QRectF(0, 0, 8, 24), cell); });
    }
    return *pattern;
}

// ---- attachment

OverviewAttachment::OverviewAttachment(GraphicsLayer& layer, ModelFollower::Keys keys)
    : m_layer(layer), m_follower(std::move(keys), [this] { modelChanged(); })
{
}

OverviewAttachment::~OverviewAttachment() = default;

// The cast needs no check, since setBar() accepts nothing but an OverviewBar.
OverviewBar* OverviewAttachment::bar() const { return static_cast<OverviewBar*>(m_bar.data()); }

void OverviewAttachment::setBar(OverviewBar* bar)
{
    if (bar == m_bar && (bar || m_bar.isNull()))
        return;
    // The old document and bar are let go before m_bar changes, so nothing of theirs is heard
    // under the new bar. m_bar is set before observeBar(), whose overrides may call bar().
    // modelChanged() runs last, for a null bar as well, so that what was drawn from the old one is
    // replaced.
    m_follower.setDocument(nullptr);
    m_barScope.clear();
    m_bar = bar;
    if (bar) {
        observeBar(*bar, m_barScope);
        m_follower.setDocument(bar->document());
    }
    modelChanged();
}

// Observes nothing by default; overrides put their connections into the scope, which setBar()
// clears when the bar changes.
void OverviewAttachment::observeBar(OverviewBar&, ObservationScope&) {}

// ---- waveform

OverviewWaveform::OverviewWaveform()
    : OverviewAttachment(*this, {.workspace = {"length", "numberOfChannels"},
                                 .layers = true,
                                 .layer = {"enabled", "level"},
                                 .channels = true,
                                 .channel = {"outputChannelIndexes", "enabled"},
                                 .edits = true,
                                 .edit = {"enabled", "location", "length", "assetStart", "assetKey", "gain",
                                          "phaseInverted", "reversed", "startFadeType", "startFadeLength",
                                          "endFadeType", "endFadeLength"}})
{
    // Neither changes whether a layer gives another's waveform.
    follower().currentChanged = [this] { m_onlyLayersCameOrWent = true; };
    follower().layersCameOrWent = [this] { m_onlyLayersCameOrWent = true; };
}

OverviewWaveform::~OverviewWaveform() = default;

// The two callbacks set in the constructor raise m_onlyLayersCameOrWent, and it counts for one
// call. A change that arrives without it clears m_samenessKept, so the next computeBuffers()
// compares and sums everything anew. An edit's gain changing, for example, must take this path, or
// old sums would be shown.
void OverviewWaveform::modelChanged()
{
    if (!m_onlyLayersCameOrWent)
        m_samenessKept = false;
    m_onlyLayersCameOrWent = false;
    redisplay();
}

void OverviewWaveform::observeBar(OverviewBar& bar, ObservationScope& scope)
{
    // The style is held by this layer, so it is copied now and at each change. The other three
    // keys are read from the bar while drawing, so a redisplay is enough for them.
    setWaveformStyle(bar.waveformStyle());
    for (const char* key : {"channelsDisplay", "waveformType", "rectified"})
        scope.observeKey(&bar, key, [this] { redisplay(); });
    OverviewBar* b = &bar;
    scope.observeKey(&bar, "waveformStyle", [this, b] {
        setWaveformStyle(b->waveformStyle());
        redisplay();
    });
}

// Fills waveformBuffer() with the sum of the layers, one positive and one negative value per row
// and column. m_layerBuffer holds the scaled reading of a single layer, and m_tempBuffer one
// channel's values. Layers are summed in blocks that are kept, so that adding or removing one
// layer sums again only the blocks it touches.
void OverviewWaveform::computeBuffers(const Workspace& workspace, uint64_t columns)
{
    OverviewBar* bar = this->bar();
    const bool separate = bar && bar->channelsDisplay() == QLatin1String("separate");
    const QList<std::shared_ptr<Layer>> layers = workspace.layers();
    // Combined display has one row. Separate display has a row per workspace channel; when the
    // workspace gives none, it has as many as the widest layer needs, but at least two.
    uint64_t rows = 1;
    if (separate) {
        rows = workspace.numberOfChannels();
        if (rows == 0) {
            rows = 2;
            for (const auto& layer : layers)
                rows = std::max<uint64_t>(rows, uint64_t(std::max<qsizetype>(0, layer->countOfChannels())));
        }
    }
    auto buffer = waveformBuffer();
    // Kept while wide enough, also when the view has become narrower.
    const bool made = !buffer || !m_layerBuffer || buffer->frameCapacity() < columns || buffer->numberOfChannels() != rows;
    if (made) {
        // At least one frame, so that a view without width still gets buffers.
        const uint64_t capacity = std::max<uint64_t>(columns, 1);
        buffer = QBLWaveformBuffer::withChannels(rows, capacity);
        m_layerBuffer = QBLWaveformBuffer::withChannels(rows, capacity);
        if (!buffer || !m_layerBuffer) {
            // Both buffers are dropped together, so the next call finds m_layerBuffer null and
            // tries again.
            m_layerBuffer.reset();
            setWaveformBuffer(nullptr);
            return;
        }
        m_tempBuffer.assign(capacity, 0.0f);
        setWaveformBuffer(buffer);
    }
    // The sum is built by adding, so the buffer must be cleared first. The returns that follow
    // therefore leave nothing of an earlier drawing behind.
    buffer->setFrames(columns);
    buffer->clear();
    m_layerBuffer->setFrames(columns);
    if (columns == 0 || !bar)
        return;
    const double length = workspace.length();
    if (!(length > 0) || !std::isfinite(length))
        return;
    const QString type = bar->waveformType();
    float* temp = m_tempBuffer.data();
    // Thousands of layers showing one asset read it once.
    const QBLAudioArrangementAssetController::RememberedLookups remembered;
    // A layer giving what the one summed before it gives adds that one's
    // reading again: thousands of layers of one sound cost a sum each. (As
    // "giving" is sameness, the one before stands for the last one read.)
    const auto gives = [&](const Layer& before, const Layer& layer, const Arrangement& arrangement) {
        // The levels must agree because m_layerBuffer holds the earlier reading already scaled.
        // `before` has an arrangement, since the loop below lets no layer without one become
        // `previous`.
        if (before.level() != layer.level() || !before.arrangement()->givesWaveformOf(arrangement))
            return false;
        // Combined display puts every channel into row 0, so the outputs make no difference;
        // separate display must compare them channel by channel.
        if (!separate)
            return true;
        const auto a = before.arrangement()->documentChannels(), b = arrangement.documentChannels();
        if (a.size() != b.size())
            return false;
        for (qsizetype c = 0; c < a.size(); ++c)
            if (a[c]->outputChannelIndexes() != b[c]->outputChannelIndexes())
                return false;
        return true;
    };
    // Only the followed workspace's changes are heard.
    const bool followed = currentWorkspace().get() == &workspace;
    // Answers found for combined display don't hold for separate display, where the outputs count
    // too, so a switch between them forgets the answers.
    const bool kept = followed && m_samenessKept && m_samenessSeparate == separate;
    if (!kept)
        m_sameness.clear();
    std::shared_ptr<Layer> previous;
    const auto givesPrevious = [&](const std::shared_ptr<Layer>& layer, const Arrangement& arrangement) {
        bool same = false;
        // An answer concerns a pair: this layer and the one summed before it. It is looked up by
        // address, then both weak references are checked. A layer with nothing before it is never
        // the same, so the first one is always read.
        Sameness& found = m_sameness[layer.get()];
        // A weak reference still reaching the layer is that layer, not a
        // later one made where it was.
        if (previous && found.layer.lock() == layer && found.previous.lock() == previous) {
            same = found.same;
        } else {
            if (previous)
                same = gives(*previous, *layer, arrangement);
            found = Sameness{layer, previous, same};
        }
        previous = layer;
        return same;
    };

    // Even planes are positive values, odd ones negative, two for each row. With two rows there
    // are four planes, and plane 3, the negative values of row 1, starts at 3 * columns in a
    // block's vectors.
    const std::size_t planes = std::size_t(rows) * 2;
    const auto copyOut = [&](const QBLWaveformBuffer& from, std::vector<float>& to) {
        to.resize(planes * columns);
        for (std::size_t p = 0; p < planes; ++p) {
            const float* values = p % 2 ? from.negativeValuesForChannel(p / 2) : from.positiveValuesForChannel(p / 2);
            std::copy(values, values + columns, to.begin() + std::ptrdiff_t(p * columns));
        }
    };
    const auto copyIn = [&](const std::vector<float>& from, QBLWaveformBuffer& to) {
        for (std::size_t p = 0; p < planes; ++p) {
            float* values = p % 2 ? to.negativeValuesForChannel(p / 2) : to.positiveValuesForChannel(p / 2);
            std::copy(from.begin() + std::ptrdiff_t(p * columns), from.begin() + std::ptrdiff_t((p + 1) * columns), values);
        }
    };
    const auto plane = [&](QBLWaveformBuffer& of, std::size_t p) {
        return p % 2 ? of.negativeValuesForChannel(p / 2) : of.positiveValuesForChannel(p / 2);
    };
    // The settings a block's sum depends on besides its layers. If one of them differs from the
    // last time, no block is reused.
    const SumKey key{columns, rows, length, type, separate};
    // The blocks kept, by their first layer, while layers only came or went.
    std::vector<SumBlock> keptBlocks;
    if (kept && !made && m_summedFor == key)
        keptBlocks = std::move(m_blocks);
    m_blocks.clear();
    std::unordered_map<const Layer*, std::size_t> keptByFirst;
    // A block whose first layer no longer exists can't match any run of layers and is left out.
    // front() is valid because a block holds at least one layer.
    for (std::size_t b = 0; b < keptBlocks.size(); ++b)
        if (const auto first = keptBlocks[b].layers.front().lock())
            keptByFirst.emplace(first.get(), b);
    // Compared by ownership: a weak reference holds its layer's control
    // block, so none made later shares it.
    const auto same = [](const std::weak_ptr<Layer>& a, const std::shared_ptr<Layer>& b) {
        return !a.owner_before(b) && !b.owner_before(a);
    };
    // Gives the outer envelope of a layer's channels, not their sum: positives of 0.3 and 0.5 in
    // one column give 0.5, negatives of -0.4 and -0.1 give -0.4. The buffer is cleared first, so
    // that the layer read before takes no part.
    const auto read = [&](const Arrangement& arrangement) {
        m_layerBuffer->clear();
        for (const auto& channel : arrangement.documentChannels()) {
            // Separate: the rows of the channel's outputs that exist.
            std::vector<uint64_t> targets;
            if (separate) {
                for (const QVariant& index : channel->outputChannelIndexes()) {
                    bool ok = false;
                    const qlonglong i = index.toLongLong(&ok);
                    // With two rows, an output index of 2, a negative one or one that is no number
                    // is dropped. A channel left without a row is not read at all.
                    if (ok && i >= 0 && uint64_t(i) < rows)
                        targets.push_back(uint64_t(i));
                }
            } else {
                targets.push_back(0);
            }
            if (targets.empty())
                continue;
            channel->getWaveform(temp, columns, {0, length}, type, true);
            for (uint64_t row : targets) {
                float* d = m_layerBuffer->positiveValuesForChannel(row);
                Vector::maximumElements(d, temp, d, columns);
            }
            // `temp` is used again for the negative values, so the positive ones must have reached
            // all their rows by now.
            channel->getWaveform(temp, columns, {0, length}, type, false);
            for (uint64_t row : targets) {
                float* d = m_layerBuffer->negativeValuesForChannel(row);
                Vector::minimumElements(d, temp, d, columns);
            }
        }
    };
    // Counts the layers of blocks summed afresh, including those skipped within them; blocks taken
    // over add nothing.
    m_layersSummed = 0;
    const std::size_t count = std::size_t(layers.size());
    for (std::size_t i = 0; i < count;) {
        std::size_t end = i;
        // The block runs on to a layer that ends blocks, or to the last layer. The border hangs on
        // the layer, not on its index: in A B C, D E F with C ending a block, inserting an
        // ordinary X after A sums A X B C again and leaves D E F as it was.
        while (end + 1 < count && !endsSumBlock(layers[qsizetype(end)].get()))
            ++end;
        ++end;
        SumBlock block;
        block.before = previous;
        const auto found = keptByFirst.find(layers[qsizetype(i)].get());
        SumBlock* was = found != keptByFirst.end() ? &keptBlocks[found->second] : nullptr;
        // The layer before the block must be the same as well. A block whose layers are all
        // skipped passes on the reading it found, so its `last` and `reading` hold only after that
        // same layer. Two empty references, as before the first contributing layer, compare equal.
        bool keeps = was && was->layers.size() == end - i && !was->before.owner_before(block.before)
                     && !block.before.owner_before(was->before);
        for (std::size_t k = i; keeps && k < end; ++k)
            keeps = same(was->layers[k - i], layers[qsizetype(k)]);
        if (keeps) {
            block = std::move(*was);
            // Puts `previous` and m_layerBuffer into the state that summing this block would have
            // left. The next block may start with a layer that gives the same waveform and adds
            // m_layerBuffer without reading.
            previous = block.last.lock();
            copyIn(block.reading, *m_layerBuffer);
        } else {
            block.layers.assign(layers.begin() + qsizetype(i), layers.begin() + qsizetype(end));
            block.sum.assign(planes * columns, 0.0f);
            for (std::size_t k = i; k < end; ++k) {
                const auto& layer = layers[qsizetype(k)];
                const auto arrangement = layer->arrangement();
                // A skipped layer doesn't become `previous`, so the next one is compared with the
                // last layer that really contributed.
                if (!layer->isEnabled() || !arrangement || arrangement->countOfChannels() == 0)
                    continue;
                // When the layer gives what the previous one gave, m_layerBuffer already holds its
                // values, scaled, and must not be read or scaled again.
                if (!givesPrevious(layer, *arrangement)) {
                    read(*arrangement);
                    if (layer->level() != 1.0f)
                        m_layerBuffer->scale(layer->level());
                }
                for (std::size_t p = 0; p < planes; ++p) {
                    float* s = block.sum.data() + p * columns;
                    Vector::add(s, plane(*m_layerBuffer, p), s, columns);
                }
            }
            m_layersSummed += end - i;
            block.last = previous;
            copyOut(*m_layerBuffer, block.reading);
        }
        // Fresh and kept blocks are added alike, block by block, so a drawing from kept sums
        // rounds just as a full one does.
        for (std::size_t p = 0; p < planes; ++p) {
            float* s = plane(*buffer, p);
            Vector::add(s, block.sum.data() + p * columns, s, columns);
        }
        m_blocks.push_back(std::move(block));
        i = end;
    }
    // Layers gone (not those an undo may bring back) are forgotten.
    if (m_sameness.size() > 2 * std::size_t(layers.size()) + 64)
        std::erase_if(m_sameness, [](const auto& entry) { return entry.second.layer.expired(); });
    // The answers stand until modelChanged() withdraws them; for a workspace that isn't followed
    // they are never relied on.
    m_samenessKept = followed;
    m_samenessSeparate = separate;
    m_summedFor = key;
}

// Keeps the top six bits of the product, so about one layer in 64 ends a block. The answer depends
// on the address alone and stays the same for as long as the layer lives, which keeps block
// borders in place between drawings.
bool OverviewWaveform::endsSumBlock(const Layer* layer)
{
    // The address's bits mixed, so that layers made one after another end
    // blocks no more often than others.
    return (uint64_t(reinterpret_cast<std::uintptr_t>(layer)) * 0x9E3779B97F4A7C15ull) >> 58 == 0;
}

void OverviewWaveform::drawInContext(Painter& painter)
{
    const auto workspace = currentWorkspace();
    if (!workspace)
        return;
    const double width = frame().width();
    // One column per whole point: a width of 300.7 gives 300. A negative or non-finite width gives
    // none.
    const auto columns = uint64_t(std::isfinite(width) && width > 0 ? std::trunc(width) : 0);
    // The buffer and the rectified setting are changed while this is on, and it is off again
    // before the base class draws what they now hold.
    setPreparing(true);
    computeBuffers(*workspace, columns);
    if (OverviewBar* bar = this->bar())
        setRectified(bar->rectified());
    setPreparing(false);
    WaveformLayer::drawInContext(painter);
}

// ---- selection

OverviewSelectionArea::OverviewSelectionArea()
    : OverviewAttachment(*this, {.workspace = {"selectionRange", "hasSelectedEdits", "length"}})
{
}

QColor OverviewSelectionArea::fillColor() { return QColor::fromRgbF(0.6f, 0.7f, 0.8f, 0.33f); }

// The range is hidden while edits are selected. Without a workspace the layer stays visible, but
// drawInContext() then paints nothing.
void OverviewSelectionArea::modelChanged()
{
    const auto workspace = currentWorkspace();
    setHidden(workspace && workspace->hasSelectedEdits());
    redisplay();
}

void OverviewSelectionArea::drawInContext(Painter& painter)
{
    const auto workspace = currentWorkspace();
    if (!workspace)
        return;
    const _NSDoubleRange range = workspace->selectionRange();
    if (range.length == 0)
        return;
    const double length = workspace->length(), width = bounds().width(), height = bounds().height();
    // The ends are ordered below because a range's length may be negative: with length 100 and
    // width 200, a range at 30 of length -10 gives 60 and 40, and the area from 40 to 60 is
    // filled.
    const double x1 = xFor(range.location, length, width), x2 = xFor(range.location + range.length, length, width);
    painter.fillRect(QRectF(QPointF(std::min(x1, x2), 0), QPointF(std::max(x1, x2), height)), fillColor());
}

// ---- display area

OverviewWaveformDisplayArea::OverviewWaveformDisplayArea()
    : OverviewAttachment(*this, {.workspace = {"waveformDisplayLocation", "waveformDisplayLength", "length"}}),
      m_shade(QColor::fromRgbF(0, 0, 0, 0.1f))
{
}

// An equal color returns early and causes no redraw.
void OverviewWaveformDisplayArea::setShadeColor(const QColor& color)
{
    if (color == m_shade)
        return;
    m_shade = color;
    setNeedsDisplay();
}

void OverviewWaveformDisplayArea::drawInContext(Painter& painter)
{
    const auto workspace = currentWorkspace();
    if (!workspace)
        return;
    const double loc = workspace->waveformDisplayLocation(), len = workspace->waveformDisplayLength();
    const double length = workspace->length();
    // With the whole workspace on display nothing lies outside, so there is nothing to shade.
    if (loc <= 0 && loc + len >= length)
        return;
    const double width = bounds().width(), height = bounds().height();
    if (!(length > 0))
        return;
    // Clamped because the displayed range may reach past either end. With length 100 and width
    // 200, a display from 25 of length 50 shades 0 to 50 and 150 to 200; a range that starts
    // before 0 leaves the first rectangle empty.
    const double x1 = std::clamp(xFor(loc, length, width), 0.0, width);
    const double x2 = std::clamp(xFor(loc + len, length, width), 0.0, width);
    QPainterPath path;
    path.addRect(QRectF(0, 0, x1, height));
    path.addRect(QRectF(x2, 0, width - x2, height));
    painter.fillPath(path, m_shade);
}

// ---- labels

OverviewLabels::OverviewLabels()
    : OverviewAttachment(*this, {.workspace = {"length"},
                                 .layers = true,
                                 .masterLayer = true,
                                 .labels = true,
                                 .label = {"type", "location", "length"}})
{
    // A label just made is never invisible here: its type joins the bar's.
    follower().labelsInserted = [this](Layer&, const QList<std::shared_ptr<Label>>& labels) {
        // Types outside allLabelTypes() are left alone, so the bar's set isn't given a type it
        // doesn't list.
        OverviewBar* bar = this->bar();
        if (!bar)
            return;
        for (const auto& label : labels)
            if (!bar->memberOfLabelTypes(label->type()) && OverviewBar::allLabelTypes().contains(label->type()))
                bar->addLabelTypesObject(label->type());
    };
}

// Start and end of each label, grouped by type. Types that are switched off are held as well, so
// showing one needs no new walk through the labels.
struct OverviewLabels::Times {
    std::map<QString, std::vector<std::pair<double, double>>> byType;
};

// Defined here because Times is complete only in this file, and the pointer to it must be able to
// delete it.
OverviewLabels::~OverviewLabels() = default;

void OverviewLabels::modelChanged()
{
    m_times.reset();
    redisplay();
}

// A change of the shown types keeps m_times, since these don't depend on it; modelChanged() is
// what throws them away.
void OverviewLabels::observeBar(OverviewBar& bar, ObservationScope& scope)
{
    scope.connect(&bar, &OverviewBar::labelTypesChanged, [this] { redisplay(); });
}

namespace {

// Copies of one column's line, stroked together, add coverage only to the
// pixels at their edges, which a copy covers in part; once that many copies
// fill those pixels more change nothing. How many that takes, for a line
// covering [x0, x1] x [y0, y1] in device pixels; 0 when no count does
// (coverage too thin to bound once the rasterizer rounds to 1/64 pixel).
uint32_t copiesThatFill(double x0, double x1, double y0, double y1)
{
    // The smallest part of a pixel that the span covers among the pixels it touches. For -0.25 to
    // 1.25 it is 0.25, at both ends; for a span within one pixel it is the span's own length.
    const auto leastCover = [](double a, double b) {
        if (a > b)
            std::swap(a, b);
        const double first = std::floor(a), last = std::ceil(b) - 1;
        if (first >= last)
            return b - a;
        double least = 1;
        if (a > first)
            least = std::min(least, first + 1 - a);
        if (b < last + 1)
            least = std::min(least, b - last);
        return least;
    };
    constexpr double rounding = 1.0 / 64;
    const double cx = leastCover(x0, x1) - rounding, cy = leastCover(y0, y1) - rounding;
    if (cx < rounding || cy < rounding)
        return 0;
    // For a line from -0.25 to 1.25 across and from 0 to 100 down, cx is 0.234 and cy 0.984. One
    // over their product is 4.33, rounded up to 5, and one more makes 6 copies: a column with 5000
    // labels needs no more than that.
    return uint32_t(std::ceil(1 / (cx * cy))) + 1;
}

}  // namespace

void OverviewLabels::drawInContext(Painter& painter)
{
    const auto workspace = currentWorkspace();
    OverviewBar* bar = this->bar();
    if (!workspace || !bar)
        return;
    const double length = workspace->length(), width = bounds().width(), height = bounds().height();
    // Lines per type and column: a 1.5-point line centred in its column
    // reaches pixels two columns either side at most, so columns further
    // off the bounds are left out. Every line of a column is the same shape.
    constexpr int margin = 2;
    const double firstColumn = -margin;
    // A width of 300 gives columns -2 up to but not including 302, 304 in all. Column x is counted
    // at index x + 2.
    const double lastColumn = (std::isfinite(width) ? std::ceil(std::max(width, 0.0)) : 0) + margin;
    const auto columns = std::size_t(lastColumn - firstColumn);
    if (!m_times) {
        m_times = std::make_unique<Times>();
        QList<std::shared_ptr<Layer>> layers = workspace->layers();
        if (const auto master = workspace->masterLayer())
            layers.append(master);
        // Labels of one type often follow each other, so the vector found last is kept and the map
        // is searched only when the type changes. The pointer stays valid because a std::map
        // doesn't move its entries on insertion.
        QString lastType;
        std::vector<std::pair<double, double>>* lastTimes = nullptr;
        for (const auto& layer : layers)
            layer->labelList().visit(0, layer->countOfLabels(), [&](const std::shared_ptr<Label>& label) {
                const QString type = label->type();
                if (!lastTimes || type != lastType) {
                    lastType = type;
                    lastTimes = &m_times->byType[type];
                }
                lastTimes->emplace_back(label->location(), label->location() + label->length());
                return true;
            });
    }
    std::map<QString, std::vector<uint32_t>> counts;
    const auto count = [&](std::vector<uint32_t>& lines, double x) {
        if (x >= firstColumn && x < lastColumn)
            ++lines[std::size_t(x - firstColumn)];
    };
    for (const auto& [type, times] : m_times->byType) {
        if (!bar->memberOfLabelTypes(type))
            continue;
        auto& lines = counts[type];
        lines.assign(columns, 0);
        for (const auto& [start, end] : times) {
            // A label has a line at its start and one at its end. When both fall into the same
            // column, as with a length of 0, it counts once.
            const double xs = std::floor(xFor(start, length, width));
            const double xe = std::floor(xFor(end, length, width));
            count(lines, xs);
            if (xe != xs)
                count(lines, xe);
        }
    }
    if (std::none_of(counts.begin(), counts.end(), [](const auto& entry) {
            return std::any_of(entry.second.begin(), entry.second.end(), [](uint32_t n) { return n != 0; });
        }))
        return;
    // One path per type: every line of a type shares its pattern. Qt's
    // rasterizer slows down sharply with the edges a row holds, so a wide
    // view is stroked in strips of device columns, each clipped to its strip
    // and holding the lines that reach it: every pixel takes the very lines
    // it took from the whole path.
    QPainter& q = painter.qpainter();
    const QTransform device = q.combinedTransform();
    const bool axisAligned = device.type() <= QTransform::TxScale;
    // Strips need upright columns running left to right. The view transform must be off because
    // the strip's clip is set with only the world transform reset, and would not be in device
    // pixels otherwise.
    const bool strips = axisAligned && device.m11() > 0 && !q.viewTransformEnabled();
    const double left = device.map(QPointF(firstColumn, 0)).x(), right = device.map(QPointF(lastColumn, 0)).x();
    constexpr int StripWidth = 32;
    // At scale 2 without offset, a width of 300 runs from -4 to 604, which makes strips -1 to 18,
    // each 16 columns wide. Without strips the loop runs once, over all columns.
    const int strip0 = int(std::floor(left / StripWidth)), strip1 = strips ? int(std::ceil(right / StripWidth)) : strip0 + 1;
    // The type's lines of each strip through `target`, whose pixels lie
    // `offset` from the device's; `fill` fills a strip's stroke, or with
    // `outlines` the lines' outlines (the stroke's very edges).
    const auto eachStrip = [&](QPainter& target, const std::vector<uint32_t>& lines, QPoint offset, bool outlines,
                               const std::function<void(const QPainterPath&)>& fill) {
        for (int strip = strip0; strip < strip1; ++strip) {
            std::size_t from = 0, to = columns;
            if (strips) {
                // Columns reaching the strip, with a column to spare each side.
                const double c0 = (strip * StripWidth - device.dx()) / device.m11() - firstColumn - 3;
                const double c1 = ((strip + 1) * StripWidth - device.dx()) / device.m11() - firstColumn + 3;
                // For strip 0 at scale 2 without offset, c0 is -1 and c1 is 21, so indexes 0 to 20
                // are taken. Lines that come in twice, at the edge of two strips, are cut by each
                // strip's clip.
                from = std::size_t(std::clamp(std::floor(c0), 0.0, double(columns)));
                to = std::size_t(std::clamp(std::ceil(c1), 0.0, double(columns)));
            }
            QPainterPath path;
            path.setFillRule(Qt::WindingFill);  // as a stroke's: copies add up
            for (std::size_t i = from; i < to; ++i) {
                if (lines[i] == 0)
                    continue;
                const double x = firstColumn + double(i) + 0.5;
                // The copies beyond what fills the edge pixels are dropped, as they would only add
                // edges to the path. Under a rotation the count stands as it is, for
                // copiesThatFill() expects an upright rectangle.
                uint32_t copies = lines[i];
                if (copies > 1 && axisAligned) {
                    const QPointF a = device.map(QPointF(x - 0.75, 0)), b = device.map(QPointF(x + 0.75, height));
                    if (const uint32_t fill = copiesThatFill(a.x(), b.x(), a.y(), b.y()))
                        copies = std::min(copies, fill);
                }
                for (uint32_t k = 0; k < copies; ++k)
                    if (outlines)
                        path.addRect(QRectF(x - 0.75, 0, 1.5, height));
                    else {
                        path.moveTo(x, 0);
                        path.lineTo(x, height);
                    }
            }
            if (path.isEmpty())
                continue;
            if (!strips) {
                fill(path);
                continue;
            }
            target.save();
            const QTransform world = target.worldTransform();
            // The clip is given in the target's own pixels, so the world transform is put aside
            // while it is set and brought back for drawing. Its height is far beyond the image, so
            // it limits columns only.
            target.setWorldTransform(QTransform());
            target.setClipRect(QRect(strip * StripWidth - offset.x(), -(1 << 20), StripWidth, 1 << 21), Qt::IntersectClip);
            target.setWorldTransform(world);
            fill(path);
            target.restore();
        }
    };
    const QPointF phase(width, height);
    const auto* image = dynamic_cast<const QImage*>(q.device());
    // The rows below are weighted directly as premultiplied 32-bit pixels and then laid over the
    // image. That needs this image format, full opacity and plain source-over; for other targets
    // the lines are stroked strip by strip.
    if (!strips || !image || image->format() != QImage::Format_ARGB32_Premultiplied || q.opacity() != 1 ||
        q.compositionMode() != QPainter::CompositionMode_SourceOver || !(device.m22() != 0)) {
        for (const auto& entry : counts)
            eachStrip(q, entry.second, QPoint(), false, [&](const QPainterPath& path) {
                painter.strokePath(path, 1.5, labelPattern(entry.first), phase);
            });
        return;
    }
    // Below its first and above its last row every device row of the lines
    // takes the same coverage, so three rows of coverage are rasterized (the
    // first, one between, the last) and the pattern is weighted by them as
    // Qt's blending would weight it: rasterizing every row cost 60 % of a
    // resize with 100,000 labels.
    const double yA = device.map(QPointF(0, 0)).y(), yB = device.map(QPointF(0, height)).y();
    const QRect deviceRect = image->rect();
    const int row0 = std::max(int(std::floor(std::min(yA, yB))), deviceRect.top());
    const int row1 = std::min(int(std::ceil(std::max(yA, yB))) - 1, deviceRect.bottom());
    // Widened by two columns and a pixel each side for lines that overhang, then cut to the image.
    // col1 is one past the last column, while row1 is the last row itself.
    const int col0 = std::max(int(std::floor(std::min(left, right))) - 2 * int(std::ceil(device.m11())) - 1, deviceRect.left());
    const int col1 = std::min(int(std::ceil(std::max(left, right))) + 2 * int(std::ceil(device.m11())) + 1, deviceRect.right() + 1);
    if (row1 < row0 || col1 <= col0)
        return;
    // With 100 rows the mask has three: image row 0 uses mask row 0, rows 1 to 98 use row 1, and
    // row 99 uses row 2. With three rows or fewer each has its own.
    const int rows = row1 - row0 + 1, maskRows = std::min(rows, 3), cols = col1 - col0;
    // Mask row of each image row.
    const auto maskRow = [&](int r) { return rows <= 3 ? r : r == 0 ? 0 : r == rows - 1 ? 2 : 1; };
    QImage mask(cols, maskRows, QImage::Format_ARGB32_Premultiplied);
    QImage weighted(cols, rows, QImage::Format_ARGB32_Premultiplied);
    // Not a structured binding: the lambdas below capture these.
    for (const auto& entry : counts) {
        const auto& type = entry.first;
        const auto& lines = entry.second;
        // Mask and weighted image serve one type after another, so both are emptied before use.
        mask.fill(Qt::transparent);
        {
            QPainter m(&mask);
            m.setRenderHints(q.renderHints());
            // Rows 0 and 1 (or all) from the first rows; row 2 from the last.
            const auto pass = [&](int fromRow, const QRect& clip) {
                // The clip is set in mask pixels before the transform that moves device pixel
                // (col0, fromRow) to the mask's corner.
                m.setWorldTransform(QTransform());
                m.setClipRect(clip);
                m.setWorldTransform(device * QTransform::fromTranslate(-col0, -fromRow));
                eachStrip(m, lines, QPoint(col0, fromRow), true,
                          [&](const QPainterPath& path) { m.fillPath(path, Qt::white); });
            };
            if (rows <= 3)
                pass(row0, mask.rect());
            else {
                pass(row0, QRect(0, 0, cols, 2));
                // Starting two rows above row1 brings the last device row to mask row 2: with row1
                // at 99 the pass starts at 97. The clip keeps the two rows already drawn.
                pass(row1 - 2, QRect(0, 2, cols, 1));
            }
        }
        weighted.fill(Qt::transparent);
        {
            QPainter w(&weighted);
            w.setRenderHints(q.renderHints());
            w.setWorldTransform(device * QTransform::fromTranslate(-col0, -row0));
            Painter wp(w, painter.contentsScale());
            QPainterPath all;
            // The device area with a pixel to spare, taken back to the painter's coordinates. The
            // inverse exists, since strips require m11 above 0 and m22 was tested for not being 0.
            all.addRect(device.inverted().mapRect(QRectF(col0 - 1, row0 - 1, cols + 2, rows + 2)));
            // Phase and transform match those of the direct stroke, shifted by whole pixels, so
            // the pattern falls on the same places either way.
            wp.fillPath(all, labelPattern(type), phase);
        }
        for (int r = 0; r < rows; ++r) {
            const auto* cover = reinterpret_cast<const QRgb*>(mask.constScanLine(maskRow(r)));
            auto* out = reinterpret_cast<QRgb*>(weighted.scanLine(r));
            for (int c = 0; c < cols; ++c) {
                const uint a = qAlpha(cover[c]);
                if (a == 255)
                    continue;
                // Qt's BYTE_MUL: each channel times a / 255, rounded as its blend does.
                const quint64 x = out[c];
                // Spreads the four channels into 16-bit lanes, so that one multiplication serves
                // them all without carrying into a neighbour. A channel of 200 at coverage 128
                // becomes 25600, then 25600 + 100 + 128 = 25828, and shifted by 8 gives 100.
                quint64 t = ((x | (x << 24)) & 0x00ff00ff00ff00ffull) * a;
                t = (t + ((t >> 8) & 0x00ff00ff00ff00ffull) + 0x0080008000800080ull) >> 8;
                t &= 0x00ff00ff00ff00ffull;
                out[c] = QRgb(uint(t) | uint(t >> 24));
            }
        }
        q.save();
        // The weighted image is already in device pixels, so it must be placed without the
        // transform.
        q.resetTransform();
        q.drawImage(QPoint(col0, row0), weighted);
        q.restore();
    }
}

// ---- playhead

OverviewPlayback::OverviewPlayback()
    : OverviewAttachment(*this, {.workspace = {"length"}}), m_color(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1)),
      m_line(GraphicsLayer::layer())
{
    m_line->setBackgroundColor(m_color);
    m_line->setAnchorPoint(QPointF(0.5, 0));
    // Stays hidden until place() finds both a workspace and a bar.
    m_line->setHidden(true);
    addSublayer(m_line);
}

// The timer's function refers to this object, so it must be stopped before the object goes.
OverviewPlayback::~OverviewPlayback() { playingChanged(false); }

void OverviewPlayback::setBounds(const QRectF& bounds)
{
    // The line's height and its place both follow from the bounds, so it is placed again after the
    // base class has taken them.
    GraphicsLayer::setBounds(bounds);
    if (m_line)
        place();
}

void OverviewPlayback::observeBar(OverviewBar& bar, ObservationScope& scope)
{
    const auto stream = overviewLayersStreamOf(bar);
    // A bar without a stream must stop a timer that the previous bar's stream may have started.
    if (!stream) {
        playingChanged(false);
        return;
    }
    Stream* s = stream.get();
    scope.connect(s, &Stream::locationChanged, [this] { place(); });
    scope.connect(s, &Stream::playingChanged, [this, s] {
        playingChanged(s->isPlaying());
        place();
    });
    // The signal tells only of later changes, so a stream that is already playing starts the timer
    // here.
    playingChanged(s->isPlaying());
}

// m_timer is 0 when no timer runs. Repeated calls with the same state therefore neither start a
// second timer nor stop one twice.
void OverviewPlayback::playingChanged(bool playing)
{
    if (playing && m_timer == 0) {
        // Polled: the render thread moves the playhead without telling.
        m_timer = UiClock::shared().startTimer(1.0 / 30, 1.0 / 30, [this] { place(); });
    } else if (!playing && m_timer != 0) {
        UiClock::shared().stopTimer(m_timer);
        m_timer = 0;
    }
}

double OverviewPlayback::playheadPosition() const
{
    const auto workspace = currentWorkspace();
    OverviewBar* bar = this->bar();
    const auto stream = bar ? overviewLayersStreamOf(*bar) : nullptr;
    if (!workspace || !stream)
        return 0.5;
    // Centred in a whole column, as the label lines are: location 10 of 60 on a width of 300 gives
    // 50.5. Without a workspace or stream it is the middle of the first column.
    return std::floor(xFor(stream->location(), workspace->length(), bounds().width())) + 0.5;
}

void OverviewPlayback::place()
{
    ++m_placements;
    const bool shown = currentWorkspace() && bar();
    m_line->setHidden(!shown);
    if (!shown)
        return;
    const QRectF frame(playheadPosition() - 0.75, 0, 1.5, bounds().height());
    // The playhead is polled 30 times a second and often stays in its column; then the frame is
    // equal and the line is left untouched.
    if (frame != m_line->frame())
        m_line->setFrame(frame);
}

// ---- drop bar

void OverviewDropBar::setPatternType(const std::optional<QString>& type)
{
    if (type == m_patternType)
        return;
    m_patternType = type;
    setNeedsDisplay();
}

void OverviewDropBar::drawInContext(Painter& painter)
{
    const double height = bounds().height();
    QPainterPath whole;
    whole.addRect(QRectF(0, 0, 5, height));
    painter.save();
    // Five points wide and symmetrical: the white is faint at both sides and full in the middle,
    // under the line at 2.5.
    painter.fillLinearGradient(whole, QPointF(0, 0), QPointF(5, 0),
                               {QColor::fromRgbF(1, 1, 1, 0.1f), QColor::fromRgbF(1, 1, 1, 0.5f), QColor::fromRgbF(1, 1, 1, 1),
                                QColor::fromRgbF(1, 1, 1, 0.5f), QColor::fromRgbF(1, 1, 1, 0.1f)},
                               {0, 0.25, 0.5, 0.75, 1.0});
    painter.restore();
    QPainterPath line;
    line.moveTo(2.5, 0);
    line.lineTo(2.5, height);
    // With a type set, the line takes that type's label pattern; without one it is plain black.
    if (m_patternType)
        painter.strokePath(line, 1.5, labelPattern(*m_patternType), QPointF(bounds().width(), height));
    else
        painter.strokePath(line, QColor(Qt::black), 1.5);
}
