/*
 * Applies changes to a lane of edits so that they can be undone, and converts the lane to and from
 * its saved dictionary. Setters and edit-list changes check their input, record the opposite call,
 * then change the field or pass to the core. Range edits instead snapshot the lane, let the core
 * work, and record one restoration if anything differs. Undo calls the same methods, which record
 * again on the way back. The core's list notification keeps a second, typed list in step, and
 * saving, describing and crossfade matching walk that list. Script handlers turn argument
 * dictionaries into calls of these methods.
 */
#include "project/document/Channel.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Arrangement.h"
#include "project/document/Layer.h"
#include "project/document/ModelValues.h"
#include "project/document/ReadDamage.h"
#include "project/document/SavedForm.h"
#include "project/document/Workspace.h"

#include <algorithm>
#include <cmath>

QBL_REGISTER_CLASS(Channel, QBLAudioArrangementChannel);

namespace {

// qobject_cast: dynamic_cast compares type names across libraries, and undo
// captures every edit of a lane. Null for an edit of the core class alone.
std::shared_ptr<Edit> asDocumentEdit(const std::shared_ptr<QBLAudioArrangementEdit>& edit)
{
    // The static cast shares ownership with the pointer passed in, and a null edit gives null as
    // well.
    return qobject_cast<Edit*>(edit.get()) ? std::static_pointer_cast<Edit>(edit) : nullptr;
}

}  // namespace

Channel::Channel()
    : m_name(QBLLocalizedString(QStringLiteral("Channel_newChannel_name")))
    , m_abbreviation(QBLLocalizedString(QStringLiteral("Channel_newChannel_abbreviation")))
{
}

std::shared_ptr<Channel> Channel::self() const
{
    // The channel must already be owned by a shared_ptr, or shared_from_this throws. The setters
    // call this while building their undo closure, so they carry the same precondition. The
    // closure's strong pointer keeps the channel alive for as long as the undo entry exists.
    return std::static_pointer_cast<Channel>(std::const_pointer_cast<ScriptableObject>(shared_from_this()));
}

std::shared_ptr<Channel> Channel::copy() const
{
    // Copies by way of the saved form, so the edits are new objects. The saved form names no
    // owner, hence undoManager() is null while the copy's setters run.
    auto result = std::make_shared<Channel>();
    result->setProperties(properties());
    return result;
}

void Channel::setLayer(const std::shared_ptr<Layer>& layer)
{
    // Only the back reference changes here: nothing is recorded, and the layer's own list of
    // channels is not touched.
    m_layer = layer;
}

void Channel::setAsset(const std::shared_ptr<ScriptableObject>& asset)
{
    m_asset = asset;
}

UndoManager* Channel::undoManager() const
{
    // Through the layer, which notes that its contents changed.
    const auto layer = m_layer.lock();
    return layer ? layer->undoManager() : nullptr;
}

std::shared_ptr<QBLAudioArrangementAssetController> Channel::assetController() const
{
    // A document arrangement answers for itself; with another kind of arrangement, or none, the
    // core's answer is used.
    if (const auto arrangement = std::dynamic_pointer_cast<Arrangement>(this->arrangement()))
        return arrangement->assetController();
    return QBLAudioArrangementChannel::assetController();
}

void Channel::editListDidChange(const ToManyChange& change)
{
    // Full walk of the core's list, which also recounts the foreign edits. It is the fallback
    // whenever the kept list cannot be patched index by index.
    const auto rebuild = [this] {
        m_documentEdits.clear();
        m_foreignEdits = 0;
        const QList<EditPtr> all = edits();
        m_documentEdits.reserve(all.size());
        for (const auto& edit : all) {
            if (auto documentEdit = asDocumentEdit(edit))
                m_documentEdits.append(std::move(documentEdit));
            else
                ++m_foreignEdits;
        }
    };
    // The kept list must match the list as it stood, else it is rebuilt.
    const qsizetype n = qsizetype(change.indexes.count());
    // The core's list has already changed by now, so its earlier size is worked out backwards:
    // after 2 edits went into 5, the count is 7 and this gives 5. For any other kind of change -1
    // matches no size and forces the rebuild.
    const qsizetype before = change.kind == ToManyChange::Kind::Insertion ? countOfEdits() - n
                             : change.kind == ToManyChange::Kind::Removal ? countOfEdits() + n
                                                                          : -1;
    // Many at once: one walk costs less than moving the tail for each.
    if (m_foreignEdits > 0 || m_documentEdits.size() != before || n > 64) {
        rebuild();
        return;
    }
    if (change.kind == ToManyChange::Kind::Insertion) {
        // Ascending final positions: inserting in that order rebuilds the list.
        for (const auto i : change.indexes) {
            auto edit = asDocumentEdit(objectInEditsAtIndex(qsizetype(i)));
            if (!edit) {
                // A foreign edit makes the indexes of the two lists differ, so the partly patched
                // list is thrown away and built again.
                rebuild();
                return;
            }
            m_documentEdits.insert(qsizetype(i), std::move(edit));
        }
    } else if (change.kind == ToManyChange::Kind::Removal) {
        // The indexes refer to the list before the removal, so the runs go from the back. For
        // indexes 1, 2 and 5, taking out 5 first leaves 1 and 2 where they were; the other way
        // round, 5 would have moved to 3.
        const auto& runs = change.indexes.ranges();
        for (auto run = runs.rbegin(); run != runs.rend(); ++run)
            m_documentEdits.remove(qsizetype(run->location), qsizetype(run->length));
    }
}

void Channel::insertObjectInEditsAtIndex(const std::shared_ptr<Edit>& edit, qsizetype index)
{
    if (!edit)
        return;
    // An index out of range is moved to the nearest end instead of being refused: a negative one
    // inserts first, one past the count appends.
    insertDocumentEdits({edit}, IndexSet(std::clamp<qsizetype>(index, 0, countOfEdits())));
}

void Channel::insertDocumentEdits(const QList<std::shared_ptr<Edit>>& edits, const IndexSet& indexes)
{
    // The indexes are positions in the finished list, one for each edit. With 3 edits in the lane
    // and 2 to insert, the highest allowed is 4. A mismatch or a null edit refuses the whole
    // insertion before anything is recorded.
    if (edits.isEmpty() || indexes.count() != edits.size() || edits.contains(nullptr)
        || indexes.lastIndex() >= countOfEdits() + edits.size())
        return;
    // Since the indexes are final positions, removing at the same indexes is the exact opposite.
    record([channel = self(), indexes] { channel->removeEditsAtIndexes(indexes); });
    QList<std::shared_ptr<QBLAudioArrangementEdit>> list(edits.begin(), edits.end());
    // The call must name the core class: the virtual insertEdits would lead back to this method
    // without end.
    QBLAudioArrangementChannel::insertEdits(list, indexes);
}

void Channel::insertObjectInEditsAtIndex(const EditPtr& edit, qsizetype index)
{
    // An edit of another class becomes null in the cast, and the typed overload ignores null.
    insertObjectInEditsAtIndex(asDocumentEdit(edit), index);
}

void Channel::insertEdits(const QList<EditPtr>& edits, const IndexSet& indexes)
{
    // One edit of another class leaves a null in this list, and insertDocumentEdits then refuses
    // all of them, so a mixed list is never inserted in part.
    QList<std::shared_ptr<Edit>> ours;
    ours.reserve(edits.size());
    for (const auto& edit : edits)
        ours.append(asDocumentEdit(edit));
    insertDocumentEdits(ours, indexes);
}

void Channel::removeObjectFromEditsAtIndex(qsizetype index)
{
    if (index < 0 || index >= countOfEdits())
        return;
    removeEditsAtIndexes(IndexSet(index));
}

void Channel::removeEditsAtIndexes(const IndexSet& indexes)
{
    // One index past the end refuses the whole removal, not just that index.
    if (indexes.isEmpty() || indexes.lastIndex() >= countOfEdits())
        return;
    // Collected in ascending index order, so the n-th removed edit pairs with the n-th index when
    // undo inserts them again.
    QList<std::shared_ptr<Edit>> removed;
    for (const auto i : indexes)
        removed.append(editAt(i));
    // An edit of another class could not be put back by insertEdits, so a removal that includes
    // one is refused.
    if (removed.contains(nullptr))
        return;
    // The closure holds the removed edits themselves, so undo brings back the same objects and not
    // copies.
    record([channel = self(), removed, indexes] { channel->insertEdits(removed, indexes); });
    QBLAudioArrangementChannel::removeEditsAtIndexes(indexes);
}

void Channel::setEnabled(bool enabled)
{
    // Without this check, setting the same value would leave an undo step that does nothing.
    if (enabled == isEnabled())
        return;
    record([channel = self(), old = isEnabled()] { channel->setEnabled(old); });
    QBLAudioArrangementChannel::setEnabled(enabled);
}

void Channel::setName(const QString& name)
{
    // QString treats a null and an empty string as equal, but the saved form leaves out a null
    // name and writes an empty one. The extra test lets a change between the two through;
    // setAbbreviation does the same.
    if (name == m_name && name.isNull() == m_name.isNull())
        return;
    record([channel = self(), old = m_name] { channel->setName(old); });
    m_name = name;
    emit nameChanged();
}

void Channel::setAbbreviation(const QString& abbreviation)
{
    if (abbreviation == m_abbreviation && abbreviation.isNull() == m_abbreviation.isNull())
        return;
    record([channel = self(), old = m_abbreviation] { channel->setAbbreviation(old); });
    m_abbreviation = abbreviation;
    emit abbreviationChanged();
}

void Channel::setOutputChannelIndexes(const QVariantList& indexes)
{
    QVariantList numbers;
    // Negative values, NaN and anything from 1e15 up are dropped, and the limit keeps the
    // conversion to qint64 in range. Fractions are cut off, so -1, 0 and 2.7 leave 0 and 2. The
    // comparison below uses the filtered list, so input that differs only in dropped entries
    // changes nothing.
    for (const QVariant& v : indexes) {
        double n;
        if (ModelValues::isNumber(v) && ModelValues::number(v, &n) && n >= 0 && n < 1e15)
            numbers.append(qint64(n));
    }
    if (numbers == m_outputChannelIndexes)
        return;
    record([channel = self(), old = m_outputChannelIndexes] { channel->setOutputChannelIndexes(old); });
    m_outputChannelIndexes = numbers;
    emit outputChannelIndexesChanged();
}

void Channel::resetCrossfadesForEditsAtIndexes(const IndexSet& indexes)
{
    UserDefaults& defaults = UserDefaults::standard();
    const bool antiClick = defaults.boolForKey(QString::fromLatin1(QBLAudioArrangement::EditAntiClickKey));
    double fade = defaults.doubleForKey(QString::fromLatin1(QBLAudioArrangement::EditAntiClickFadeLengthKey));
    // With a length of 0 the anti-click branch gives the same numbers as the plain splice.
    if (!std::isfinite(fade) || fade < 0)
        fade = 0;
    if (sampleRate() == 0)
        updateSampleRate();
    // With no rate the two-frame tolerance would be infinite and every edit
    // would match: nothing can be matched safely then.
    auto tolerance = [this] { return sampleRate() > 0 ? 2.0 / sampleRate() : 0.0; };
    if (tolerance() <= 0 || !std::isfinite(tolerance()))
        return;
    // This copy shares its data with the kept list and is separated from it if that list changes,
    // so the loops below walk a fixed set of edits while the setters move them.
    const QList<std::shared_ptr<Edit>> lane = documentEdits();
    for (const auto index : indexes) {
        const std::shared_ptr<Edit> q = editAt(index);
        if (!q)
            continue;
        if (q->startFadeLength() > 0) {
            for (const std::shared_ptr<Edit>& s : lane) {
                if (s == q)
                    continue;
                const double t = tolerance();
                // A pair matches when the fade-out of s and the fade-in of q begin together and
                // end together, each within two frames. At 48000 frames a second that is about
                // 0.00004 seconds.
                if (!(std::abs(q->start() - (s->end() - s->endFadeLength())) < t
                      && std::abs(q->start() + q->startFadeLength() - s->end()) < t))
                    continue;
                // The cut falls in the middle of the crossfade. If s ends at 10 with a fade of 2
                // and q starts at 8 with a fade of 2, c is 9 and half is 1. Both are read before
                // the setters below overwrite the values they come from.
                const double c = s->end() - s->endFadeLength() / 2;
                const double half = q->startFadeLength() / 2;
                if (antiClick) {
                    s->setEnd(c + fade / 2);
                    s->setEndFadeLength(fade);
                    // Leaves an overlap of the anti-click length centred on the cut. In the
                    // example above, a fade of 0.01 puts the end of s at 9.005, gives a shift of
                    // 0.995 and starts q at 8.995.
                    const double shift = half - fade / 2;
                    // Read before setStart, so the shift is added to the old asset start whatever
                    // setStart does to it.
                    const double assetStart = q->assetStart();
                    q->setStart(q->start() + shift);
                    q->setAssetStart(assetStart + shift);
                    q->setStartFadeLength(fade);
                } else {
                    s->setEnd(c);
                    s->setEndFadeLength(0);
                    const double assetStart = q->assetStart();
                    q->setStart(q->start() + half);
                    q->setAssetStart(assetStart + half);
                    q->setStartFadeLength(0);
                }
            }
        }
        // The mirror case: q fades out while s fades in. If both edits of a pair are in the
        // indexes, the pair comes up twice. After a plain splice the fades are 0 and this test
        // fails; after an anti-click crossfade the cut and lengths come out the same and the shift
        // is 0.
        if (q->endFadeLength() > 0) {
            for (const std::shared_ptr<Edit>& s : lane) {
                if (s == q)
                    continue;
                const double t = tolerance();
                if (!(std::abs(s->start() - (q->end() - q->endFadeLength())) < t
                      && std::abs(s->start() + s->startFadeLength() - q->end()) < t))
                    continue;
                const double c = q->end() - q->endFadeLength() / 2;
                const double half = s->startFadeLength() / 2;
                if (antiClick) {
                    q->setEnd(c + fade / 2);
                    q->setEndFadeLength(fade);
                    const double shift = half - fade / 2;
                    const double assetStart = s->assetStart();
                    s->setStart(s->start() + shift);
                    s->setAssetStart(assetStart + shift);
                    s->setStartFadeLength(fade);
                } else {
                    q->setEnd(c);
                    q->setEndFadeLength(0);
                    const double assetStart = s->assetStart();
                    s->setStart(s->start() + half);
                    s->setAssetStart(assetStart + half);
                    s->setStartFadeLength(0);
                }
            }
        }
    }
}

Channel::LaneState Channel::laneState() const
{
    // The state holds pointers to the live edits, which later changes write to, so the field
    // values are kept beside them: values[i] belongs to edits[i].
    LaneState state{edits(), {}};
    state.values.reserve(state.edits.size());
    for (const auto& e : state.edits)
        state.values.append(e->fields());
    return state;
}

bool Channel::isInState(const LaneState& state) const
{
    // Compares identity and order as well as the fields, so replacing an edit by an equal one
    // counts as a change.
    const QList<EditPtr>& now = edits();
    if (now.size() != state.edits.size())
        return false;
    for (qsizetype i = 0; i < now.size(); ++i)
        if (now[i] != state.edits[i] || !(now[i]->fields() == state.values[i]))
            return false;
    return true;
}

void Channel::restoreLaneState(const LaneState& state)
{
    // Taken before the lane is touched, so the recorded step leads back to the present state; undo
    // and redo swap the two states this way.
    const LaneState now = laneState();
    record([channel = self(), now] { channel->restoreLaneState(now); });
    if (countOfEdits() > 0)
        QBLAudioArrangementChannel::removeEditsAtIndexes(IndexSet(IndexSet::Range{0, countOfEdits()}));
    // Outside the lane the edits store the saved times exactly (no grid) and
    // record nothing: the core's own setters, not the edit's undoable ones.
    for (qsizetype i = 0; i < state.edits.size(); ++i) {
        // In the order the saved form is read, so clamps see the same values.
        QBLAudioArrangementEdit& e = *state.edits[i];
        // The edits are written in place, so pointers held elsewhere, such as in other undo steps,
        // still refer to the edits in the lane.
        const QBLAudioArrangementEdit::Fields& v = state.values[i];
        e.QBLAudioArrangementEdit::setAssetKey(v.assetKey);
        e.QBLAudioArrangementEdit::setLocation(v.location);
        e.QBLAudioArrangementEdit::setLength(v.length);
        e.QBLAudioArrangementEdit::setAssetStart(v.assetStart);
        e.QBLAudioArrangementEdit::setEnabled(v.enabled);
        e.QBLAudioArrangementEdit::setGain(v.gain);
        e.QBLAudioArrangementEdit::setPhaseInverted(v.phaseInverted);
        e.QBLAudioArrangementEdit::setReversed(v.reversed);
        e.QBLAudioArrangementEdit::setStartFadeType(v.startFadeType);
        e.QBLAudioArrangementEdit::setStartFadeLength(v.startFadeLength);
        e.QBLAudioArrangementEdit::setEndFadeType(v.endFadeType);
        e.QBLAudioArrangementEdit::setEndFadeLength(v.endFadeLength);
    }
    if (!state.edits.isEmpty())
        QBLAudioArrangementChannel::insertEdits(state.edits, IndexSet(IndexSet::Range{0, state.edits.size()}));
}

template <class F>
void Channel::asRestorableChange(F&& change)
{
    // A nested range edit just runs, because the outermost call already holds the snapshot.
    if (m_restorableDepth > 0) {
        change();
        return;
    }
    // The snapshot has to come before the change and the comparison after it. An operation that
    // altered nothing, such as one over an empty stretch, therefore records no undo step.
    LaneState before = laneState();
    ++m_restorableDepth;
    change();
    --m_restorableDepth;
    if (isInState(before))
        return;
    record([channel = self(), before = std::move(before)] { channel->restoreLaneState(before); });
}

void Channel::removeRange(_NSDoubleRange range)
{
    // A location or length that is infinite or NaN is ignored before the snapshot; the other range
    // edits make the same check.
    if (!std::isfinite(range.location) || !std::isfinite(range.length))
        return;
    asRestorableChange([&] { QBLAudioArrangementChannel::removeRange(range); });
}

void Channel::deleteRange(_NSDoubleRange range)
{
    if (!std::isfinite(range.location) || !std::isfinite(range.length))
        return;
    asRestorableChange([&] { QBLAudioArrangementChannel::deleteRange(range); });
}

void Channel::spliceAtLocation(double location)
{
    if (!std::isfinite(location))
        return;
    asRestorableChange([&] { QBLAudioArrangementChannel::spliceAtLocation(location); });
}

void Channel::insertRange(_NSDoubleRange range)
{
    if (!std::isfinite(range.location) || !std::isfinite(range.length))
        return;
    asRestorableChange([&] { QBLAudioArrangementChannel::insertRange(range); });
}

void Channel::deleteEditsAtIndexes(const IndexSet& indexes)
{
    // An index past the end refuses the whole call.
    if (indexes.isEmpty() || indexes.lastIndex() >= countOfEdits())
        return;
    asRestorableChange([&] { QBLAudioArrangementChannel::deleteEditsAtIndexes(indexes); });
}

namespace {

const char* const OneOfBeforeAfter = "One (and only one) of the 'before' and 'after' arguments should be used.";

double seconds(const QVariantMap& arguments, const char* key, bool* present = nullptr)
{
    // An argument that cannot be read as a number, or is not finite, counts as absent and yields
    // 0. Callers that pass no flag cannot tell it from a real 0.
    double n = 0;
    const bool has = ModelValues::number(arguments.value(QString::fromLatin1(key)), &n) && std::isfinite(n);
    if (present)
        *present = has;
    return has ? n : 0;
}

}  // namespace

QVariant Channel::handleLocationOfZeroCross(const QVariantMap& arguments, int* errorNumber, QString* errorString)
{
    bool before = false, after = false;
    const double b = seconds(arguments, "before", &before);
    const double a = seconds(arguments, "after", &after);
    // Equal flags mean that both arguments were given or neither was. The flags are compared, not
    // the values, so an explicit 0 counts as given.
    if (before == after) {
        *errorNumber = 1301;
        *errorString = QString::fromLatin1(OneOfBeforeAfter);
        return {};
    }
    return before ? locationOfZeroCrossingBefore(b) : locationOfZeroCrossingAfter(a);
}

QVariant Channel::handleLocationOfThresholdCross(const QVariantMap& arguments, int* errorNumber, QString* errorString)
{
    bool before = false, after = false;
    const double b = seconds(arguments, "before", &before);
    const double a = seconds(arguments, "after", &after);
    if (before == after) {
        *errorNumber = 1301;
        *errorString = QString::fromLatin1(OneOfBeforeAfter);
        return {};
    }
    // A missing threshold is taken as 0 and raises no error, unlike a missing direction.
    const float threshold = float(seconds(arguments, "threshold"));
    return before ? locationOfThresholdCrossingBefore(threshold, b) : locationOfThresholdCrossingAfter(threshold, a);
}

QVariant Channel::handleLocationOfNextBeat(const QVariantMap& arguments)
{
    const QString method = arguments.value(QStringLiteral("method")).toString();
    // Missing arguments fall back too: an empty method name, a sensitivity of 0 and a search from
    // 0.
    return locationOfNextDetectedBeat(method, float(seconds(arguments, "sensitivity")), seconds(arguments, "after"));
}

void Channel::handleSplice(const QVariantMap& arguments)
{
    spliceAtLocation(seconds(arguments, "at"));
}

namespace {

_NSDoubleRange clippedRange(const QVariantMap& arguments, _NSDoubleRange lane)
{
    const double from = seconds(arguments, "from");
    const double to = seconds(arguments, "to");
    // Turns two end points into a start and a length, then keeps the part inside the lane: from 5
    // to 20 on a lane covering 0 to 12 gives start 5 and length 7.
    return NSIntersectionDoubleRange(NSMakeDoubleRange(from, to - from), lane);
}

}  // namespace

void Channel::handleRemoveAudio(const QVariantMap& arguments)
{
    const _NSDoubleRange range = clippedRange(arguments, this->range());
    // A range with nothing inside the lane changes nothing and records no undo step.
    if (range.length > 0)
        removeRange(range);
}

void Channel::handleDeleteAudio(const QVariantMap& arguments)
{
    const _NSDoubleRange range = clippedRange(arguments, this->range());
    if (range.length > 0)
        deleteRange(range);
}

bool Channel::isEqual(const QBLAudioArrangementChannel& other) const
{
    // The owners take no part in the comparison, and a channel of the core class is never equal to
    // a document one. Edits are compared by value and in order.
    const auto* channel = dynamic_cast<const Channel*>(&other);
    if (!channel || channel->isEnabled() != isEnabled() || channel->m_name != m_name
        || channel->m_abbreviation != m_abbreviation || channel->m_outputChannelIndexes != m_outputChannelIndexes
        || channel->countOfEdits() != countOfEdits())
        return false;
    for (qsizetype i = 0; i < countOfEdits(); ++i) {
        const auto a = editAt(i);
        const auto b = channel->objectInEditsAtIndex(i);
        if (!a || !b || !a->isEqual(*b))
            return false;
    }
    return true;
}

QString Channel::description() const
{
    QString edits;
    for (const auto& edit : documentEdits())
        edits += QStringLiteral("{ %1 } ").arg(edit->description());
    QStringList outputs;
    for (const QVariant& v : m_outputChannelIndexes)
        outputs.append(v.toString());
    // The texts go into the last arg call together, which replaces their markers in one pass.
    // Chained calls would also replace a marker such as %5 that happened to be in a name.
    return QStringLiteral("%1: enabled=%2 name=%3 abbreviation=%4 outputChannelIndexes=(%5) edits=[ %6]")
        .arg(className())
        .arg(int(isEnabled()))
        .arg(m_name, m_abbreviation, outputs.join(QStringLiteral(", ")), edits);
}

QVariantMap Channel::properties() const
{
    QVariantList edits;
    for (const auto& edit : documentEdits())
        edits.append(edit->properties());
    QVariantMap p{{QStringLiteral("class"), className()},
                  {QStringLiteral("enabled"), isEnabled()},
                  {QStringLiteral("edits"), edits},
                  {QStringLiteral("outputChannelIndexes"), m_outputChannelIndexes}};
    // A null name gets no key, which keeps it distinct from an empty one.
    if (!m_name.isNull())
        p.insert(QStringLiteral("name"), m_name);
    if (!m_abbreviation.isNull())
        p.insert(QStringLiteral("abbreviation"), m_abbreviation);
    return p;
}

void Channel::matchSavedForm(const QVariantMap& saved, savedform::Match& match) const
{
    savedform::Entries entries(saved, match);
    entries(QStringLiteral("class"), QVariant(className()));
    entries(QStringLiteral("enabled"), QVariant(isEnabled()));
    entries.nested(QStringLiteral("edits"), [&](const QVariant& list, savedform::Match& m) {
        const auto edits = documentEdits();
        savedform::listOfMaps(list, edits.size(), m, [&](qsizetype i, const QVariantMap& edit, savedform::Match& em) {
            savedform::Entries each(edit, em);
            edits[i]->forEachProperty(each);
            each.finish();
        });
    });
    entries(QStringLiteral("outputChannelIndexes"), QVariant(m_outputChannelIndexes));
    // Offered under the same condition as in properties(), which writes no key for a null name.
    if (!m_name.isNull())
        entries(QStringLiteral("name"), QVariant(m_name));
    if (!m_abbreviation.isNull())
        entries(QStringLiteral("abbreviation"), QVariant(m_abbreviation));
    entries.finish();
}

void Channel::setProperties(const QVariantMap& p)
{
    const auto edits = p.constFind(QStringLiteral("edits"));
    // A missing or wrongly typed entry leaves the present edits alone, while an empty list empties
    // the lane.
    if (edits != p.constEnd() && edits->typeId() == QMetaType::QVariantList) {
        // The list is replaced as a whole: a channel being built records nothing.
        if (countOfEdits() > 0)
            QBLAudioArrangementChannel::removeEditsAtIndexes(IndexSet(IndexSet::Range{0, countOfEdits()}));
        QList<std::shared_ptr<QBLAudioArrangementEdit>> loaded;
        const QVariantList saved = edits->toList();
        for (qsizetype i = 0; i < saved.size(); ++i) {
            const QVariant& value = saved[i];
            if (value.typeId() != QMetaType::QVariantMap)
                continue;
            // Carries the position in the saved list, not in the loaded one: if the second of
            // three entries is no map, the edits are noted as 0 and 2 but land at 0 and 1. It
            // lives to the end of this turn and so spans the reading of the edit.
            const ReadDamage::Item item("ReadDamage_edit", i);
            auto edit = std::make_shared<Edit>();
            edit->setProperties(value.toMap());
            loaded.append(edit);
        }
        if (!loaded.isEmpty())
            QBLAudioArrangementChannel::insertEdits(loaded, IndexSet(IndexSet::Range{0, loaded.size()}));
    }
    bool b;
    QString s;
    // A field is set only when its key is present and readable; otherwise it keeps its current
    // value.
    if (auto it = p.constFind(QStringLiteral("enabled")); it != p.constEnd() && ModelValues::flag(*it, &b))
        setEnabled(b);
    if (auto it = p.constFind(QStringLiteral("name")); it != p.constEnd() && ModelValues::string(*it, &s))
        setName(s);
    if (auto it = p.constFind(QStringLiteral("abbreviation")); it != p.constEnd() && ModelValues::string(*it, &s))
        setAbbreviation(s);
    if (auto it = p.constFind(QStringLiteral("outputChannelIndexes"));
        it != p.constEnd() && it->typeId() == QMetaType::QVariantList) {
        // Indexes no output can have are read as the nearest one, once each.
        QVariantList indexes;
        constexpr double last = double(MaximumOutputChannels - 1);
        for (const QVariant& v : it->toList()) {
            double n;
            if (!ModelValues::isNumber(v) || !ModelValues::number(v, &n))
                continue;
            // NaN is handled first, because clamp would pass it through and converting it to an
            // integer is undefined. For -1, 5.9, 2000 and 1023 the list becomes 0, 5 and 1023.
            const auto index = qint64(std::isnan(n) ? 0.0 : std::clamp(n, 0.0, last));
            // Written as a negation so that NaN, which fails both comparisons, is noted too. A
            // fraction within the range is cut off without a note.
            if (!(n >= 0 && n <= last))
                ReadDamage::note(cocoaFormat(QBLLocalizedString(QStringLiteral("ReadDamage_outputChannel")),
                                             QString::number(n, 'g', 10), QString::number(last, 'g', 10),
                                             QString::number(index)));
            if (!indexes.contains(QVariant(index)))
                indexes.append(index);
        }
        setOutputChannelIndexes(indexes);
    }
}

ScriptSpecifierRef Channel::objectSpecifier() const
{
    // The layer comes first and the asset is used only when there is no layer. The strong pointer
    // keeps the holder alive during the calls below.
    std::shared_ptr<ScriptableObject> holder = m_layer.lock();
    if (!holder)
        holder = m_asset.lock();
    if (!holder)
        return nullptr;
    const ScriptSpecifierRef container = holder->objectSpecifier();
    const qsizetype index = holder->scriptingIndexOf(QStringLiteral("channels"), this);
    if (!container || index < 0)
        return nullptr;
    // Script indexes count from 1, so the holder's first channel, at index 0, is given as 1.
    return ScriptSpecifier::index(container, QStringLiteral("channels"), {}, index + 1);
}

