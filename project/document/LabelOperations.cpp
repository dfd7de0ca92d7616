// Operations on several labels at once and the quantizers of one label.

#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLTimeFormatter.h"
#include "platform/foundation/UndoManager.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"

#include <algorithm>
#include <cmath>

namespace {

using LabelList = QList<std::shared_ptr<Label>>;

// Targets that canConvertLabels accepts; another type is refused with error 1200. convertLabels
// does not look here, so the check alone keeps other types out.
const QStringList& convertibleTypes()
{
    static const QStringList types{QStringLiteral("marker"), QStringLiteral("slice"), QStringLiteral("region"),
                                   QStringLiteral("loop"),   QStringLiteral("track"), QStringLiteral("index"),
                                   QStringLiteral("cue"),    QStringLiteral("chapter"), QStringLiteral("take"),
                                   QStringLiteral("sync"),   QStringLiteral("event")};
    return types;
}

// A label listed twice would be kept as the first and then removed as
// another one; nulls have nothing to change.
LabelList distinct(const LabelList& labels)
{
    LabelList result;
    for (const auto& label : labels)
        if (label && !result.contains(label))
            result.append(label);
    return result;
}

// Opens one group on each undo manager the labels reach, so the whole
// operation undoes in one step even when no event turn bounds it.
class UndoGroups {
public:
    // Managers are looked up through the labels' layers, so this object has to be made before an
    // operation takes labels out: a removed label reaches no manager. Expects no null labels,
    // which distinct() has dropped. A manager shared by several labels is opened once, to match
    // its single close.
    explicit UndoGroups(const LabelList& labels)
    {
        for (const auto& label : labels)
            if (UndoManager* manager = label->undoManager(); manager && !m_managers.contains(manager)) {
                manager->beginUndoGrouping();
                m_managers.append(manager);
            }
    }
    // Closes the groups in the reverse order of opening; as a destructor it also covers an early
    // return.
    ~UndoGroups()
    {
        for (auto it = m_managers.rbegin(); it != m_managers.rend(); ++it)
            (*it)->endUndoGrouping();
    }
    // A copy would close each group a second time.
    UndoGroups(const UndoGroups&) = delete;
    UndoGroups& operator=(const UndoGroups&) = delete;

private:
    QList<UndoManager*> m_managers;
};

// A label without a layer, or missing from its layer's list, is left alone. The removal clears the
// label's layer, so callers that need the layer read it first.
void removeFromLayer(const std::shared_ptr<Label>& label)
{
    const auto layer = label->layer();
    const qsizetype index = layer ? layer->indexOfObjectInLabels(label.get()) : -1;
    if (index >= 0)
        layer->removeLabelsAtIndexes(IndexSet(index));
}

// The new indexes start right after the present ones: a layer with five labels gets two more at 5
// and 6.
void appendToLayer(const std::shared_ptr<Layer>& layer, const LabelList& labels)
{
    if (layer && !labels.isEmpty())
        layer->insertLabels(labels, IndexSet(IndexSet::Range{layer->countOfLabels(), labels.size()}));
}

// A label not yet in a layer: its metadata is copied without undo.
void copyMetadata(Label& to, const Label& from, bool keepExistingKeys)
{
    // Makes a new item per entry, so the two labels share none. With keepExistingKeys a key the
    // target already has keeps its value, which lets a second source fill the gaps.
    for (const auto& item : from.metadata()) {
        if (keepExistingKeys && to.valueForUndefinedKey(item->key()).isValid())
            continue;
        to.insertObjectInMetadataAtIndex(LabelMetadataItem::itemWithValue(item->value(), item->key()),
                                         to.countOfMetadata());
    }
}

// Shared by the checks for joining, intersecting and justifying: fewer than two distinct labels
// gives error 1203, a point label among them 1204.
bool checkRanges(const LabelList& labels, const char* action, QBLErrorRef* error)
{
    const QString phrase = QBLLocalizedString(QString::fromLatin1(action));
    if (labels.size() < 2)
        return QBLFail<LabelError>(error, 1203, phrase);
    for (const auto& label : labels)
        if (!label->isRangeLabel())
            return QBLFail<LabelError>(error, 1204, phrase);
    return true;
}

// Moves the start, and the end of a range label, through the setters; a
// point label keeps its length (moving its start alone could not pass its
// own end).
void moveTo(Label& label, double start, double end)
{
    if (!label.isRangeLabel()) {
        label.setLocation(start);
        return;
    }
    // The length is measured from the location actually stored, since the setter turns a negative
    // start into 0. An end that lands before the start gives length 0.
    label.setLocation(start);
    label.setLength(std::max(end - label.location(), 0.0));
}

}  // namespace

// A range type needs point labels in pairs, taken in list order without sorting, while range
// labels stand alone. Points at 2 and 5 followed by a region pass; a point followed by a region
// gives 1201, and points at 5 and 2 give 1202. For a point type a mix of both kinds is accepted.
bool Label::canConvertLabels(const QList<std::shared_ptr<Label>>& list, const QString& type, QBLErrorRef* error)
{
    const LabelList labels = distinct(list);
    if (labels.isEmpty())
        return false;
    const QString action = QBLLocalizedString(QStringLiteral("LabelError_action_confirmingConvert"));
    if (!convertibleTypes().contains(type))
        return QBLFail<LabelError>(error, 1200, action);
    if (!isRangeLabelForType(type))
        return true;
    for (qsizetype i = 0; i < labels.size(); ++i) {
        if (labels[i]->isRangeLabel())
            continue;
        if (i + 1 >= labels.size() || labels[i + 1]->isRangeLabel())
            return QBLFail<LabelError>(error, 1201, action);
        if (!(labels[i]->location() < labels[i + 1]->location()))
            return QBLFail<LabelError>(error, 1202, action);
        ++i;
    }
    return true;
}

// Labels of the right kind just change type. Points at 2 and 5 become one range label with
// location 2 and length 3; a range label becomes two points at its start and end. New labels get
// their times and metadata before they join a layer, so undoing them takes the insertion alone.
void Label::convertLabels(const QList<std::shared_ptr<Label>>& list, const QString& type)
{
    const LabelList labels = distinct(list);
    UndoGroups groups(labels);
    if (isRangeLabelForType(type)) {
        for (qsizetype i = 0; i < labels.size(); ++i) {
            const auto& a = labels[i];
            if (a->isRangeLabel()) {
                a->setType(type);
                continue;
            }
            if (i + 1 >= labels.size())
                break;
            const auto& b = labels[++i];
            auto joined = labelOfType(type);
            joined->setLocation(a->location());
            joined->setLength(b->location() - a->location());
            copyMetadata(*joined, *a, false);
            // The first point's value wins where both have a key.
            copyMetadata(*joined, *b, true);
            // Read before the removals, which clear it; the joined label goes to the first point's
            // layer.
            const auto layer = a->layer();
            removeFromLayer(a);
            removeFromLayer(b);
            appendToLayer(layer, {joined});
        }
        return;
    }
    for (const auto& label : labels) {
        if (!label->isRangeLabel()) {
            label->setType(type);
            continue;
        }
        auto start = labelOfType(type);
        start->setLocation(label->location());
        copyMetadata(*start, *label, false);
        auto end = labelOfType(type);
        end->setLocation(label->end());
        copyMetadata(*end, *label, false);
        const auto layer = label->layer();
        removeFromLayer(label);
        appendToLayer(layer, {start, end});
    }
}

bool Label::canJoinLabels(const QList<std::shared_ptr<Label>>& labels, QBLErrorRef* error)
{
    return checkRanges(distinct(labels), "LabelError_action_confirmingJoin", error);
}

// The first label in list order survives with its type and metadata, stretched to the earliest
// start and the latest end: 1 to 3 and 5 to 8 become 1 to 8, gap included. The others leave their
// own layers.
void Label::joinLabels(const QList<std::shared_ptr<Label>>& list)
{
    const LabelList labels = distinct(list);
    if (labels.isEmpty())
        return;
    double start = labels.first()->start(), end = labels.first()->end();
    for (const auto& label : labels) {
        start = std::min(start, label->start());
        end = std::max(end, label->end());
    }
    UndoGroups groups(labels);
    labels.first()->setStart(start);
    labels.first()->setEnd(end);
    for (qsizetype i = 1; i < labels.size(); ++i)
        removeFromLayer(labels[i]);
}

bool Label::canIntersectLabels(const QList<std::shared_ptr<Label>>& labels, QBLErrorRef* error)
{
    return checkRanges(distinct(labels), "LabelError_action_confirmingIntersect", error);
}

void Label::intersectLabels(const QList<std::shared_ptr<Label>>& list)
{
    const LabelList labels = distinct(list);
    if (labels.isEmpty())
        return;
    double start = labels.first()->start(), end = labels.first()->end();
    for (const auto& label : labels) {
        start = std::max(start, label->start());
        end = std::min(end, label->end());
    }
    // Labels with no common stretch stay unchanged and no undo group is opened. Ranges that just
    // touch go on and leave length 0.
    if (start > end)
        return;
    UndoGroups groups(labels);
    // The common start is not past the first label's own end, so the clamp in setStart does not
    // alter it: 1 to 6 and 4 to 9 give 4 to 6.
    labels.first()->setStart(start);
    labels.first()->setEnd(end);
    for (qsizetype i = 1; i < labels.size(); ++i)
        removeFromLayer(labels[i]);
}

bool Label::canJustifyLabels(const QList<std::shared_ptr<Label>>& labels, QBLErrorRef* error)
{
    return checkRanges(distinct(labels), "LabelError_action_confirmingJustify", error);
}

void Label::justifyLabels(const QList<std::shared_ptr<Label>>& list)
{
    LabelList labels = distinct(list);
    // The inner loop takes the first start past the end, which is the nearest one because the list
    // is in order of location. Labels 0 to 2, 3 to 4 and 6 to 7 become 0 to 3, 3 to 6 and 6 to 7.
    std::stable_sort(labels.begin(), labels.end(),
                     [](const auto& a, const auto& b) { return a->location() < b->location(); });
    UndoGroups groups(labels);
    for (qsizetype i = 0; i + 1 < labels.size(); ++i) {
        const double end = labels[i]->end();
        for (const auto& next : labels)
            if (next->start() > end) {
                labels[i]->setEnd(next->start());
                break;
            }
    }
}

void Label::quantizeToZeroes()
{
    const auto layer = this->layer();
    if (!layer || dynamic_cast<const MasterLayer*>(layer.get()))
        return;
    // Both times are read first, because moving the start also moves the end.
    const double start = location(), end = this->end();
    UndoGroups groups({self()});
    moveTo(*this, layer->locationOfZeroCrossingNearestTo(start), layer->locationOfZeroCrossingNearestTo(end));
}

void Label::quantizeToTimeUnits()
{
    const auto layer = this->layer();
    const auto workspace = layer ? layer->workspace() : nullptr;
    const auto document = workspace ? workspace->document() : nullptr;
    if (!document)
        return;
    QBLTimeFormatter formatter;
    formatter.setFormat(document->timeFormat());
    formatter.setSampleRate(layer->sampleRate());
    formatter.setTempo(workspace->metadataValueForKey(QStringLiteral("tempo")).toDouble());
    const double unit = formatter.unitLength();
    // A format that needs a tempo or rate the workspace lacks has no unit:
    // dividing by it would store NaN locations.
    if (!std::isfinite(unit) || unit <= 0)
        return;
    // With a unit of 0.5, a label from 1.3 to 2.1 goes to 1.5 and 2.0.
    const double start = std::round(location() / unit) * unit;
    const double end = std::round(this->end() / unit) * unit;
    if (!std::isfinite(start) || !std::isfinite(end))
        return;
    UndoGroups groups({self()});
    setLocation(start);
    setLength(std::max(end - location(), 0.0));
}

void Label::quantizeToGrid()
{
    const auto layer = this->layer();
    const auto workspace = layer ? layer->workspace() : nullptr;
    if (!workspace || dynamic_cast<const MasterLayer*>(layer.get()))
        return;
    // A time halfway between two lines goes to the earlier one: with lines at 4 and 8, 6 gives 4
    // and 6.5 gives 8.
    auto nearest = [&](double t) {
        const double before = workspace->locationOfMajorGridLineBefore(t);
        const double after = workspace->locationOfMajorGridLineAfter(t);
        return after - t < t - before ? after : before;
    };
    const double start = location(), end = this->end();
    UndoGroups groups({self()});
    moveTo(*this, nearest(start), nearest(end));
}
