// Drops onto the waveform: a label type becomes a label at the drop time, a
// shape a fader automated by it, an arrangement goes into the lanes under
// the pointer, moving the dragged edits or (Option) copying them.

#include "project/waveform/WaveformBar.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/DragBridge.h"
#include "platform/ui/MouseEvent.h"
#include "platform/ui/Painter.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Arrangement.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Shape.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBarLayers.h"
#include "project/waveform/WaveformViews.h"

#include <QLoggingCategory>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>

Q_LOGGING_CATEGORY(lcWaveformDrops, "sonavel.waveform.drops")

namespace {

const QString LabelDescriptionType = QStringLiteral("com.kestrelle.sonavel.labelDescription");

// Item `i`'s label description ({"type", "part"}), empty when it has none or
// names no known type.
QVariantMap labelDescription(const Pasteboard& pasteboard, qsizetype i)
{
    const QByteArray data = pasteboard.dataForType(i, LabelDescriptionType);
    QVariantMap description = data.isNull() ? QVariantMap() : PropertyList::read(data).toMap();
    // The check also catches data that didn't decode to a map. Callers test only for emptiness, so
    // a non-empty result means a known type.
    if (!WaveformBar::allLabelTypes().contains(description.value(QStringLiteral("type")).toString()))
        return {};
    return description;
}

// Item `i` decoded as an arrangement, else none.
std::shared_ptr<Arrangement> arrangementAt(const Pasteboard& pasteboard, qsizetype i)
{
    const QString type = QString::fromLatin1(Arrangement::pasteboardType);
    // The declared types are looked at first, so data is fetched and decoded only for an item that
    // offers an arrangement.
    if (!pasteboard.types(i).contains(type))
        return nullptr;
    const QByteArray data = pasteboard.dataForType(i, type);
    return data.isNull() ? nullptr : Arrangement::objectWithPasteboardPropertyList(data, type, pasteboard, pasteboard.source(i));
}

std::shared_ptr<Shape> shapeAt(const Pasteboard& pasteboard, qsizetype i)
{
    const QString type = QString::fromLatin1(Shape::pasteboardType);
    if (!pasteboard.types(i).contains(type))
        return nullptr;
    const QByteArray data = pasteboard.dataForType(i, type);
    return data.isNull() ? nullptr : Shape::objectWithPasteboardPropertyList(data, type, pasteboard, pasteboard.source(i));
}

bool isLocked(const Label& label) { return label.valueForKey(QStringLiteral("locked")).toBool(); }

// The arrangement's channels from its first to its last with edits, and
// which of those (counted from the first) have edits.
struct Trimmed {
    QList<std::shared_ptr<Channel>> channels;
    std::vector<qsizetype> withEdits;
};

// One pass finds the first and last channels with edits, a second collects that span. With edits
// in channels 1 and 3 of five, `channels` holds 1, 2 and 3 and `withEdits` is {0, 2}. Without any
// edits both stay empty.
Trimmed trim(const Arrangement& arrangement)
{
    Trimmed t;
    qsizetype first = -1, last = -1;
    for (qsizetype c = 0; c < arrangement.countOfChannels(); ++c)
        if (const auto channel = arrangement.channelAt(c); channel && channel->countOfEdits() > 0) {
            if (first < 0)
                first = c;
            last = c;
        }
    if (first < 0)
        return t;
    for (qsizetype c = first; c <= last; ++c) {
        // Empty and even null channels inside the span are kept, since they hold the spacing
        // between the lanes. `withEdits` never points at a null one, so its indexes can be
        // dereferenced without a test.
        t.channels.append(arrangement.channelAt(c));
        if (t.channels.back() && t.channels.back()->countOfEdits() > 0)
            t.withEdits.push_back(c - first);
    }
    return t;
}

// Source channel (in the trimmed list) to layer channel, for lane `lane` of
// a layer of `n` channels. Destinations beyond the layer are left out.
std::vector<std::pair<qsizetype, qsizetype>> placement(const Trimmed& t, qsizetype lane, qsizetype n)
{
    std::vector<std::pair<qsizetype, qsizetype>> pairs;
    const qsizetype count = t.channels.size();
    // An arrangement that fits is pushed up until its last channel is inside the layer: 3 channels
    // on lane 3 of 4 get k = min(3, 1) = 1, so sources 0 and 2 land on 1 and 3. One too tall to
    // fit starts at the pointer's lane and loses what hangs over: 3 channels on lane 1 of 2 keep
    // only source 0.
    const qsizetype k = count > n ? lane : std::min(lane, n - count);
    for (const qsizetype s : t.withEdits)
        if (s + k >= 0 && s + k < n)
            pairs.emplace_back(s, s + k);
    return pairs;
}

}  // namespace

// ---- the indicator

void WaveformDropBar::setPatternType(const std::optional<QString>& type)
{
    // draggingUpdated sets the type on each move of the pointer for some items, so an unchanged
    // type must not cause a redraw.
    if (type == m_patternType)
        return;
    m_patternType = type;
    setNeedsDisplay();
}

void WaveformDropBar::setNumberOfChannels(qsizetype count)
{
    m_numberOfChannels = count;
    setNeedsDisplay();
}

void WaveformDropBar::setChannelIndexes(const IndexSet& indexes)
{
    m_channelIndexes = indexes;
    setNeedsDisplay();
}

namespace {

const Pattern& labelPattern(const QString& type)
{
    // Patterns are built on first use and kept for the life of the program. Nothing is erased and
    // each sits behind its own pointer, so the returned reference stays good when other types are
    // added.
    static std::map<QString, std::unique_ptr<Pattern>> patterns;
    auto& pattern = patterns[type];
    if (!pattern) {
        const QImage cell = Label::patternForType(type).textureImage();
        // The image is captured by value because the pattern outlives this call.
        pattern = std::make_unique<Pattern>(QSizeF(8, 24), [cell](Painter& p) { p.drawImage(QRectF(0, 0, 8, 24), cell); });
    }
    return *pattern;
}

void fillGlow(Painter& painter, const QRectF& rect)
{
    QPainterPath path;
    path.addRect(rect);
    painter.save();
    // The gradient runs from x 0 to 5 whatever the rectangle, so callers have to pass one that
    // starts at 0 and is 5 wide for the bright middle to fall on the line.
    painter.fillLinearGradient(path, QPointF(0, 0), QPointF(5, 0),
                               {QColor::fromRgbF(1, 1, 1, 0.1f), QColor::fromRgbF(1, 1, 1, 0.5f), QColor::fromRgbF(1, 1, 1, 1),
                                QColor::fromRgbF(1, 1, 1, 0.5f), QColor::fromRgbF(1, 1, 1, 0.1f)},
                               {0, 0.25, 0.5, 0.75, 1.0});
    painter.restore();
}

}  // namespace

void WaveformDropBar::drawInContext(Painter& painter)
{
    const double height = bounds().height();
    QPainterPath line;
    if (m_numberOfChannels > 0 && !m_channelIndexes.isEmpty()) {
        const double h = height / double(m_numberOfChannels);
        // With a height of 100 and 4 channels, lane 1 has its top at (1 - 1/4) * 100 = 75 and
        // covers y 50 to 75. Each lane adds its own piece to the path, which leaves gaps at lanes
        // that take nothing.
        for (auto i = m_channelIndexes.firstIndex(); i != IndexSet::NotFound; i = m_channelIndexes.indexGreaterThanIndex(i)) {
            // y grows upwards: lane 0 is at the top.
            const double top = (1 - double(i) / double(m_numberOfChannels)) * height;
            fillGlow(painter, QRectF(0, top - h, 5, h));
            line.moveTo(2.5, top);
            line.lineTo(2.5, top - h);
        }
    } else {
        // No channel count or no lanes gives one line over the full height. Labels and shapes rely
        // on this.
        fillGlow(painter, QRectF(0, 0, 5, height));
        line.moveTo(2.5, 0);
        line.lineTo(2.5, height);
    }
    if (m_patternType)
        painter.strokePath(line, 1.5, labelPattern(*m_patternType), QPointF(bounds().width(), height));
    else
        painter.strokePath(line, QColor(Qt::black), 1.5);
}

// ---- the drag

namespace {

// Where the pointer is in the document: a time on the waveform and a channel of the current layer.
// The lane stays 0 when there are no channels or no height to divide.
struct DropPoint {
    double t = 0;
    qsizetype lane = 0;
};

}  // namespace

static DropPoint dropPoint(const WaveformBar& bar, const DropInfo& info, qsizetype n)
{
    DropPoint d;
    // The point goes from widget to host layer to ruler, because locationForPosition is given an x
    // in the ruler's coordinates.
    const QPointF host = bar.waveformView()->layerPointFromWidget(info.point);
    const QPointF p = bar.convertPointToLayer(host, bar.horizontalRulerLayer().get());
    d.t = bar.locationForPosition(p.x());
    const double h = bar.foregroundRangesLayer()->bounds().height();
    // y grows upwards, so it is turned round before scaling: with 4 lanes and a height of 100, y
    // 30 gives 4 * 0.7 = 2.8, cut to lane 2. At y 0 the result would be 4, so it is held to 3, the
    // last lane.
    if (n > 0 && h > 0)
        d.lane = qsizetype(std::min(std::max(0.0, double(n) * (1 - p.y() / h)), double(n - 1)));
    return d;
}

// Readies the indicator and the snapping for the drag. The answer is Copy whatever is carried;
// draggingUpdated looks at the position and the items to give the actual operation. With several
// items the last one decides the look.
quint64 WaveformBar::draggingEntered(DropInfo& info)
{
    auto* bar = static_cast<WaveformDropBar*>(m_dropBarLayer.get());
    const auto ws = currentWorkspace();
    const auto layer = ws ? ws->currentLayer() : nullptr;
    if (bar && info.pasteboard) {
        const Pasteboard& pasteboard = *info.pasteboard;
        for (qsizetype i = 0; i < pasteboard.itemCount(); ++i) {
            if (pasteboard.types(i).contains(QString::fromLatin1(Arrangement::pasteboardType))) {
                bar->setNumberOfChannels(layer ? layer->countOfChannels() : 0);
                bar->setPatternType(std::nullopt);
                continue;
            }
            const QVariantMap description = labelDescription(pasteboard, i);
            // A count of zero makes the bar draw at full height, even if lanes are still set from
            // an earlier drag.
            bar->setNumberOfChannels(0);
            bar->setPatternType(description.isEmpty() ? std::nullopt
                                                      : std::optional(description.value(QStringLiteral("type")).toString()));
        }
    }
    // Paired with concludeSnapping in draggingExited, which draggingEnded also goes through.
    prepareSnapping();
    return DragOperation::Copy;
}

quint64 WaveformBar::draggingUpdated(DropInfo& info)
{
    auto* bar = static_cast<WaveformDropBar*>(m_dropBarLayer.get());
    const auto ws = currentWorkspace();
    const auto layer = ws ? ws->currentLayer() : nullptr;
    if (!bar || !ws || !layer || !info.pasteboard || !m_waveformView)
        return DragOperation::None;
    const qsizetype n = layer->countOfChannels();
    DropPoint d = dropPoint(*this, info, n);
    const double start = ws->waveformDisplayLocation();
    // Written as a negated "inside" test so that a NaN time is refused too.
    if (!(d.t >= start && d.t <= start + ws->waveformDisplayLength())) {
        bar->setHidden(true);
        return DragOperation::None;
    }
    if (info.modifiers & Modifier::Shift)
        d.t = snappedLocationForLocation(d.t);
    bar->setPosition(QPointF(std::floor(positionForLocation(d.t)) + 15 + 0.5, 25));
    bar->setHidden(false);

    const Pasteboard& pasteboard = *info.pasteboard;
    quint64 operation = DragOperation::None;
    for (qsizetype i = 0; i < pasteboard.itemCount(); ++i) {
        if (const auto arrangement = arrangementAt(pasteboard, i)) {
            IndexSet lanes;
            // The same trim and placement serve dropArrangement, so the lanes lit here match those
            // the drop is going to use. Keep the two on the same rule.
            for (const auto& [source, destination] : placement(trim(*arrangement), d.lane, n))
                lanes.addIndex(IndexSet::Index(destination));
            bar->setChannelIndexes(lanes);
            // Without Option an arrangement is a move, shown as Generic. If no lane takes it, the
            // operation found for earlier items stands.
            if (!lanes.isEmpty())
                operation = (info.modifiers & Modifier::Option) ? DragOperation::Copy : DragOperation::Generic;
            continue;
        }
        // A shape drops as a copy; label descriptions show the plain line
        // from here on.
        if (!labelDescription(pasteboard, i).isEmpty() || pasteboard.types(i).contains(QString::fromLatin1(Shape::pasteboardType)))
            operation = DragOperation::Copy;
        bar->setPatternType(std::nullopt);
    }
    updateCursorLocationTexts();
    return operation;
}

void WaveformBar::draggingExited()
{
    if (auto* bar = static_cast<WaveformDropBar*>(m_dropBarLayer.get())) {
        bar->setHidden(true);
        bar->setPatternType(std::nullopt);
    }
    concludeSnapping();
}

void WaveformBar::draggingEnded() { draggingExited(); }

// ---- the drop

bool WaveformBar::performDragOperation(DropInfo& info)
{
    const auto ws = currentWorkspace();
    const auto layer = ws ? ws->currentLayer() : nullptr;
    if (!ws || !layer || !info.pasteboard || !m_waveformView)
        return false;
    const Pasteboard& pasteboard = *info.pasteboard;
    const qsizetype n = layer->countOfChannels();
    const bool shift = info.modifiers & Modifier::Shift;
    const bool option = info.modifiers & Modifier::Option;
    const bool command = info.modifiers & Modifier::Command;
    const DropPoint d = dropPoint(*this, info, n);
    const double t = d.t;
    // Stops before any item is handled, so a time that can't be worked out leaves the document
    // untouched.
    if (!std::isfinite(t))
        return false;
    bool changed = false;
    for (qsizetype i = 0; i < pasteboard.itemCount(); ++i) {
        if (const auto arrangement = arrangementAt(pasteboard, i)) {
            // `|=` evaluates its right side even when `changed` is already true, so a later
            // arrangement is still dropped after an earlier one succeeded.
            changed |= dropArrangement(*arrangement, d.lane, shift ? snappedLocationForLocation(t) : t, option, command);
            continue;
        }
        if (const auto shape = shapeAt(pasteboard, i)) {
            if (const auto effect = shape->fadeEffect(shift ? snappedToZeroForLocation(t) : t, 3.0)) {
                // An index equal to the count appends the effect after the existing ones.
                layer->insertEffects({effect}, IndexSet(IndexSet::Index(layer->countOfEffects())));
                changed = true;
            }
            continue;
        }
        const QVariantMap description = labelDescription(pasteboard, i);
        if (description.isEmpty())
            continue;
        const QString type = description.value(QStringLiteral("type")).toString();
        const auto label = Label::labelOfType(type);
        if (!label)
            continue;
        if (label->isRangeLabel()) {
            const QString part = description.value(QStringLiteral("part")).toString();
            const double width = m_horizontalRulerLayer->bounds().width();
            // A new range label is as long as 32 points of ruler at the current zoom: a display
            // length of 40 over 800 points gives 32 * 40 / 800 = 1.6. A ruler without width gives
            // 0 instead of a division by zero.
            const double length = width > 0 ? 32 * ws->waveformDisplayLength() / width : 0;
            if (part == QLatin1String("start")) {
                label->setLocation(t);
                label->setLength(length);
            } else if (part == QLatin1String("end")) {
                label->setLength(length);
                // The dragged part is the end, so the end goes under the pointer: t 10 and length
                // 1.6 put the location at 8.4.
                label->setLocation(t - length);
            } else {
                continue;  // no such part of a range label
            }
            // Both edges are snapped, not just the one under the pointer.
            if (shift) {
                label->setEnd(snappedToZeroForLocation(label->end()));
                label->setStart(snappedToZeroForLocation(label->start()));
            }
        } else {
            label->setLocation(shift ? snappedToZeroForLocation(t) : t);
        }
        // The name is asked for while the label is still outside the layer.
        label->setValueForUndefinedKey(layer->nameForNewLabelOfType(type), QStringLiteral("name"));
        layer->insertLabels({label}, IndexSet(IndexSet::Index(layer->countOfLabels())));
        changed = true;
    }
    return changed;
}

// Works in a strict order: all checks first, then the dragged originals out, room made, the new
// edits in, and last the labels and automations. Each `return false` comes before the first
// change, so a refused drop leaves the layer as it was.
bool WaveformBar::dropArrangement(const Arrangement& arrangement, qsizetype lane, double at, bool copy, bool overlay)
{
    const auto ws = currentWorkspace();
    const auto layer = ws ? ws->currentLayer() : nullptr;
    if (!layer || !std::isfinite(at))
        return false;
    const qsizetype n = layer->countOfChannels();
    const Trimmed trimmed = trim(arrangement);
    const auto pairs = placement(trimmed, lane, n);
    if (pairs.empty())
        return false;
    // Edits naming audio this document lacks would play silence and be lost
    // on saving.
    const auto assets = layer->arrangement() ? layer->arrangement()->assetController() : nullptr;
    // Only channels that will land are checked; edits in lanes beyond the layer can't block the
    // drop. One bad edit refuses the whole arrangement rather than leaving a partial one.
    for (const auto& [source, destination] : pairs)
        for (const auto& edit : trimmed.channels[source]->edits())
            if (!assets || !assets->assetForKey(edit->assetKey()) || !std::isfinite(edit->location())
                || !std::isfinite(edit->length())) {
                qCWarning(lcWaveformDrops) << "refusing a drop of edits naming unknown audio" << edit->assetKey();
                return false;
            }

    // A move takes the dragged edits themselves out, never others equal to them.
    if (!copy)
        for (const auto& original : m_draggedEdits)
            for (qsizetype c = 0; c < n; ++c) {
                const auto channel = layer->objectInChannelsAtIndex(c);
                // The list holds shared pointers, so indexOf compares identity, not contents. An
                // original that is in none of this layer's channels is passed over.
                const qsizetype index = channel ? channel->edits().indexOf(original) : -1;
                if (index >= 0) {
                    channel->removeObjectFromEditsAtIndex(index);
                    break;
                }
            }

    const _NSDoubleRange range = arrangement.range();
    const double sr = layer->sampleRate();
    for (const auto& [source, destination] : pairs) {
        const auto channel = layer->objectInChannelsAtIndex(destination);
        if (!channel)
            continue;
        // Each receiving lane opens by the length of the whole arrangement, not of its own edits,
        // so the audio after the drop moves by the same amount in all of them. An overlay opens no
        // room.
        if (!overlay)
            channel->insertRange({at, range.length});
        QList<std::shared_ptr<Edit>> edits;
        for (qsizetype e = 0; e < trimmed.channels[source]->countOfEdits(); ++e) {
            const auto edit = trimmed.channels[source]->editAt(e);
            if (!edit)
                continue;
            // Offsets inside the arrangement are kept: with a range starting at 10, an edit at 12
            // dropped at 30 goes to 32.
            double location = edit->location() - range.location + at;
            if (sr != 0)
                location = std::round(location * sr) / sr;
            edit->setLocation(location);
            edits.append(edit);
        }
        // The index range is sized by the collected list, not by the source channel, because null
        // edits were left out.
        channel->insertEdits(edits, IndexSet(IndexSet::Range{0, IndexSet::Index(edits.size())}));
    }

    // Every lane took audio: the time line after the drop point moves on.
    if (!overlay && qsizetype(pairs.size()) == n) {
        const double r1 = range.length;
        // A range label around the drop point, edges included, grows: 5 to 15 with a drop of
        // length 4 at 10 becomes 5 to 19. One that starts later moves whole, and locked ones stay
        // put.
        for (const auto& label : layer->labels()) {
            if (isLocked(*label))
                continue;
            // Point labels never grow.
            if (label->isRangeLabel() && label->start() <= at && at <= label->end())
                label->setEnd(label->end() + r1);
            else if (label->location() >= at)
                label->setLocation(label->location() + r1);
        }
        for (const auto& effect : layer->effects())
            for (qsizetype a = 0; a < effect->countOfAutomations(); ++a) {
                const auto automation = std::dynamic_pointer_cast<Automation>(effect->objectInAutomationsAtIndex(a));
                if (!automation)
                    continue;
                // Both ends count as inside, so an automation that ends exactly at the drop point
                // is lengthened: location 2 and length 8 with a drop of length 4 at 10 give length
                // 12. One that begins later keeps its length and moves.
                if (automation->location() <= at && at <= automation->location() + automation->length())
                    automation->setLength(automation->length() + r1);
                else if (automation->location() >= at)
                    automation->setLocation(automation->location() + r1);
            }
    }
    return true;
}
