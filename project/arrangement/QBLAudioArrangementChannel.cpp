/*
 * Keeps a lane's edits in order and sums them, as samples in getAudio and as display points in
 * getWaveform, with magnitudeBound limiting what the latter can reach. The sample rate is not set
 * from outside here but derived from the first edit's asset when needed. insertEdits,
 * removeEditsAtIndexes and setProperties change the list under m_lock, which getAudio holds for a
 * whole render, and then announce the change after releasing it. The other readers do not lock the
 * list themselves, so a caller on another thread holds the channel's lock around them, as the
 * audio generator does around range().
 */
#include "project/arrangement/QBLAudioArrangementChannel.h"

#include "platform/vector/Vector.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementAsset.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementChannelRipple.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

QBL_REGISTER_CLASS(QBLAudioArrangementChannel, ScriptableObject);

namespace {

// Initializing this constant runs the registration once, during static initialization. The entries
// give scripts checked access to the edits by index.
const bool s_toManyRegistered = [] {
    ScriptableObject::registerToMany(
        QBLAudioArrangementChannel::staticClassName(), "edits",
        {[](const ScriptableObject& o) { return static_cast<const QBLAudioArrangementChannel&>(o).countOfEdits(); },
         [](const ScriptableObject& o, qsizetype i) -> ScriptableObjectPtr {
             return static_cast<const QBLAudioArrangementChannel&>(o).objectInEditsAtIndex(i);
         },
         [](ScriptableObject& o, const ScriptableObjectPtr& object, qsizetype i) {
             auto& channel = static_cast<QBLAudioArrangementChannel&>(o);
             auto edit = std::dynamic_pointer_cast<QBLAudioArrangementEdit>(object);
             // An index equal to the count is accepted here and appends, but is refused for
             // removal: with 3 edits, insertion takes 0 to 3 and removal 0 to 2.
             if (!edit || i < 0 || i > channel.countOfEdits())
                 return false;
             channel.insertObjectInEditsAtIndex(edit, i);
             return true;
         },
         [](ScriptableObject& o, qsizetype i) {
             auto& channel = static_cast<QBLAudioArrangementChannel&>(o);
             if (i < 0 || i >= channel.countOfEdits())
                 return false;
             channel.removeObjectFromEditsAtIndex(i);
             return true;
         }});
    return true;
}();

// Rounds to whole frames and caps at the capacity: 0.01 s at 44100 Hz is 441 frames, or 256 when
// the buffer holds 256. The comparison is made in double before the cast, so a huge length cannot
// overflow it, and a value that is not a number gives 0.
uint64_t frameCount(double rate, double seconds, uint64_t capacity)
{
    const double n = std::round(rate * seconds);
    if (!(n > 0))
        return 0;
    return n >= double(capacity) ? capacity : uint64_t(n);
}

}  // namespace

std::shared_ptr<QBLAudioArrangementChannel> QBLAudioArrangementChannel::channel(const QString& className)
{
    auto channel = ClassRegistry::shared().create<QBLAudioArrangementChannel>(className);
    // A name that creates no channel falls back to the plain class, so the result is never null.
    return channel ? channel : std::make_shared<QBLAudioArrangementChannel>();
}

// Copies by way of the saved properties, so the edits are new objects and the copy belongs to no
// arrangement yet.
std::shared_ptr<QBLAudioArrangementChannel> QBLAudioArrangementChannel::copy() const
{
    auto result = channel(className());
    result->setProperties(properties());
    return result;
}

// Edits are compared pairwise by content, so the same edits in another order are not equal. The
// class and the owning arrangement do not count.
bool QBLAudioArrangementChannel::isEqual(const QBLAudioArrangementChannel& other) const
{
    if (isEnabled() != other.isEnabled() || m_edits.size() != other.m_edits.size())
        return false;
    for (qsizetype i = 0; i < m_edits.size(); ++i)
        if (!m_edits[i]->isEqual(*other.m_edits[i]))
            return false;
    return true;
}

QString QBLAudioArrangementChannel::description() const
{
    QString edits;
    for (const auto& edit : std::as_const(m_edits))
        edits += QStringLiteral("{ %1 } ").arg(edit->description());
    return QStringLiteral("%1: enabled=%2 edits=[ %3]").arg(className()).arg(int(isEnabled())).arg(edits);
}

std::shared_ptr<QBLAudioArrangement> QBLAudioArrangementChannel::arrangement() const
{
    std::lock_guard lock(m_arrangementLock);
    // The reference is weak: null comes back once the arrangement is gone, and otherwise the
    // result keeps it alive while the caller uses it. It has a lock of its own because getAudio
    // arrives here through updateSampleRate with m_lock already held.
    return m_arrangement.lock();
}

void QBLAudioArrangementChannel::setArrangement(const std::shared_ptr<QBLAudioArrangement>& arrangement)
{
    std::lock_guard lock(m_arrangementLock);
    m_arrangement = arrangement;
}

std::shared_ptr<QBLAudioArrangementAssetController> QBLAudioArrangementChannel::assetController() const
{
    const auto owner = arrangement();
    return owner ? owner->assetController() : nullptr;
}

void QBLAudioArrangementChannel::setEnabled(bool enabled)
{
    m_enabled = enabled;
    // Emitted even when the value has not changed.
    emit enabledChanged();
}

// Once a rate is found, this method keeps it until the list is empty: a 48000 Hz edit put in front
// of a 44100 Hz one does not change a rate of 44100 here. While the first edit's asset cannot be
// found the rate stays 0, so the next call tries again.
void QBLAudioArrangementChannel::updateSampleRate()
{
    if (m_edits.isEmpty()) {
        setSampleRate(0);
        return;
    }
    if (sampleRate() != 0)
        return;
    const auto controller = assetController();
    const auto asset = controller ? controller->assetForKey(m_edits.first()->assetKey()) : nullptr;
    const double rate = asset ? asset->sampleRate() : 0.0;
    // An infinite, undefined, zero or negative rate is stored as 0, which callers take as no rate.
    setSampleRate(std::isfinite(rate) && rate > 0 ? rate : 0.0);
}

namespace {

// A cleared scratch of at least n frames, taken from the thread's own for
// the render and handed back afterwards (all zero again). A nested render
// on the same thread finds none to take and uses a fresh one; very large
// ones are not kept.
class ScratchBuffer {
public:
    explicit ScratchBuffer(uint64_t n) : m_buffer(std::exchange(kept(), {}))
    {
        // resize zeroes only the frames it adds. The ones already there are zero because every
        // render clears what it wrote before handing the buffer back.
        if (m_buffer.size() < n)
            m_buffer.resize(n, 0.0f);
    }
    ~ScratchBuffer()
    {
        // The larger of two buffers survives nesting: an inner one of 512 frames is handed back
        // first, then an outer one of 4096 replaces it. Above 4194304 frames a buffer is freed
        // instead, so one long render does not hold its memory for the life of the thread.
        if (m_buffer.size() <= MaximumKept && m_buffer.size() > kept().size())
            kept() = std::move(m_buffer);
    }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;
    float* data() { return m_buffer.data(); }
    void clear(uint64_t n) { std::fill_n(m_buffer.data(), n, 0.0f); }

private:
    static constexpr size_t MaximumKept = size_t(1) << 22;
    static std::vector<float>& kept()
    {
        thread_local std::vector<float> buffer;
        return buffer;
    }
    std::vector<float> m_buffer;
};

// The clearing restores the all-zero scratch that the next edit, and the next render on this
// thread, start from.
void addAndClear(float* out, float* scratch, uint64_t n)
{
    Vector::add(out, scratch, out, size_t(n));
    Vector::clear(scratch, size_t(n));
}

}  // namespace

bool QBLAudioArrangementChannel::getAudio(float* buffer, uint64_t capacity, _NSDoubleRange range, QBLErrorRef* error)
{
    // Held for the whole render: the rate is derived from the list too.
    std::lock_guard lock(m_lock);
    // A null buffer, an empty list or a missing rate counts as success and leaves the buffer
    // untouched, so a caller that needs silence clears it beforehand.
    if (!buffer || m_edits.isEmpty())
        return true;
    updateSampleRate();
    const double rate = sampleRate();
    if (rate == 0)
        return true;
    // Only these frames are written; any capacity beyond the range's length keeps its content.
    const uint64_t n = frameCount(rate, range.length, capacity);
    std::fill_n(buffer, n, 0.0f);
    // Tested after the zeros are written, so a disabled lane gives silence rather than old
    // samples.
    if (!isEnabled() || n == 0)
        return true;
    // Each edit writes only its own window into the cleared scratch; adding
    // and re-clearing just that window gives the same sum as passing the
    // whole buffer for every edit, which a lane of many edits cannot afford.
    // The scratch is the thread's own and stays cleared between renders, so
    // a render neither allocates nor clears it whole.
    ScratchBuffer scratch(n);
    float* const s = scratch.data();
    for (const auto& edit : std::as_const(m_edits)) {
        if (!edit->isEnabled() || !edit->intersectsRange(range))
            continue;
        _NSLongRange written;
        if (!edit->getAudio(s, n, range, error, &written)) {
            // The written window is not relied on after a failure, so all n frames are cleared
            // before the scratch goes back to the thread. The output keeps the sum of the edits
            // before this one.
            scratch.clear(n);
            return false;
        }
        // The window is cut to the block: with n at 512, one starting at 500 with length 100 adds
        // 12 frames.
        const uint64_t end = std::min(written.location + written.length, n);
        if (written.location < end)
            addAndClear(buffer + written.location, s + written.location, end - written.location);
    }
    return true;
}

void QBLAudioArrangementChannel::getWaveform(float* output, uint64_t length, _NSDoubleRange range,
                                             const QString& waveformClassName, bool positive, uint64_t from,
                                             uint64_t to, WaveformReading* reading) const
{
    // The default for to is the largest integer, which becomes length here. Points outside from to
    // to - 1 are not touched, so a scrolled view keeps those it already has.
    to = std::min(to, length);
    if (!output || from >= to)
        return;
    std::fill(output + from, output + to, 0.0f);
    if (!isEnabled())
        return;
    // One edit in range (a lane of thousands of one sound each) writes
    // into the zeros itself, then takes the sum's sign of zero: a draw of
    // thousands of lanes asks this of each.
    const QBLAudioArrangementEdit* only = nullptr;
    // Stops at the second edit in range, so a long lane is not walked to its end for this. A null
    // result means either none or several, and the summing loop below handles both.
    for (const auto& edit : std::as_const(m_edits)) {
        if (!edit->intersectsRange(range))
            continue;
        if (only) {
            only = nullptr;
            break;
        }
        only = edit.get();
    }
    if (only) {
        only->getWaveform(output, length, range, waveformClassName, positive, from, to, reading);
        // The reading has no bound, so the remaining work is skipped and the points are left
        // unfinished.
        if (reading && reading->unbounded)
            return;
        // Adding to positive zero turns a negative zero into a positive one, so this path gives
        // the same bits as the summing loop.
        for (uint64_t i = from; i < to; ++i)
            output[i] = 0.0f + output[i];
        return;
    }
    // Reused: a draw of thousands of lanes asks this of each.
    thread_local std::vector<float> scratch;
    // Sized for all points because edits write by absolute point index, although only from to to -
    // 1 are cleared and added.
    scratch.resize(std::size_t(length));
    for (const auto& edit : std::as_const(m_edits)) {
        // An edit out of the range adds nothing: a lane of thousands of
        // edits costs what those in view cost.
        if (!edit->intersectsRange(range))
            continue;
        std::fill(scratch.begin() + std::ptrdiff_t(from), scratch.begin() + std::ptrdiff_t(to), 0.0f);
        edit->getWaveform(scratch.data(), length, range, waveformClassName, positive, from, to, reading);
        if (reading && reading->unbounded)
            return;
        for (uint64_t i = from; i < to; ++i)
            output[i] += scratch[i];
    }
}

// Adds the bounds of all edits touching the range, whether or not they overlap each other: bounds
// of 0.5 and 0.25 give 0.75. When one edit has no bound the result is false, and bound and extent
// hold only what was gathered up to there.
bool QBLAudioArrangementChannel::magnitudeBound(_NSDoubleRange range, uint64_t length,
                                                const QString& waveformClassName, float& bound,
                                                std::pair<double, double>* extent) const
{
    bound = 0;
    // Starts inverted so that the first edit sets both ends. If no edit is in range, or the lane
    // is disabled, first stays greater than second, which marks the extent as empty.
    if (extent)
        *extent = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    if (!isEnabled())
        return true;
    // Summed in getWaveform's order, so the sum's rounding bounds its.
    for (const auto& edit : std::as_const(m_edits)) {
        if (!edit->intersectsRange(range))
            continue;
        float b;
        if (!edit->magnitudeBound(range, length, waveformClassName, b))
            return false;
        bound += b;
        if (extent) {
            const auto [start, end] = edit->span();
            extent->first = std::min(extent->first, start);
            extent->second = std::max(extent->second, end);
        }
    }
    return true;
}

// Runs from the earliest start to the latest end, with gaps and disabled edits included: edits
// over 2 to 3 s and 5 to 9 s give location 2 and length 7.
_NSDoubleRange QBLAudioArrangementChannel::range() const
{
    if (m_edits.isEmpty())
        return {0, 0};
    double start = std::numeric_limits<double>::max(), end = 0;
    // The lock-free copies: every list change asks this of every lane.
    for (const auto& edit : std::as_const(m_edits)) {
        const auto [s, e] = edit->span();
        start = std::min(start, s);
        end = std::max(end, e);
    }
    return {start, end - start};
}

// Moves a location to the nearest frame: at 44100 Hz, 1.00001 s is frame 44100.441 and becomes 1
// s. Without edits or a rate it comes back unchanged.
double QBLAudioArrangementChannel::quantizedLocationForLocation(double location)
{
    if (m_edits.isEmpty())
        return location;
    updateSampleRate();
    const double rate = sampleRate();
    return rate != 0 ? std::round(location * rate) / rate : location;
}

void QBLAudioArrangementChannel::deleteEditsAtIndexes(const IndexSet& indexes)
{
    // Each remaining edit moves earlier by the deleted time before its start:
    // an edit starting with or inside a deleted one is not carried past it, and
    // time held by several deleted edits closes once.
    std::vector<std::pair<double, double>> deleted;
    for (qsizetype i = 0; i < m_edits.size(); ++i)
        if (indexes.containsIndex(i))
            deleted.emplace_back(m_edits[i]->location(), m_edits[i]->end());
    // Ordered by start, each span can only join the last merged one, so a single pass is enough.
    // Spans of 1 to 3 and 2 to 5 become 1 to 5, and spans that merely touch join as well.
    std::sort(deleted.begin(), deleted.end());
    std::vector<std::pair<double, double>> merged;
    for (const auto& [start, end] : deleted) {
        if (!merged.empty() && start <= merged.back().second)
            merged.back().second = std::max(merged.back().second, end);
        else
            merged.emplace_back(start, end);
    }
    // before[k]: the deleted time ahead of merged[k].
    std::vector<double> before(merged.size() + 1, 0.0);
    // Merged spans of 1 to 5 and 8 to 9 give before = 0, 4, 5.
    for (size_t k = 0; k < merged.size(); ++k)
        before[k + 1] = before[k] + (merged[k].second - merged[k].first);
    {
        // Its scope covers the moves alone and ends before the edits are removed.
        const Ripple ripple(*this);
        AssetRates rates;
        for (qsizetype i = 0; i < m_edits.size() && !merged.empty(); ++i) {
            if (indexes.containsIndex(i))
                continue;
            const double location = m_edits[i]->location();
            // Finds the first span starting at or after the edit, so k counts the spans that start
            // strictly before it.
            const auto next = std::lower_bound(merged.begin(), merged.end(), location,
                                               [](const auto& span, double x) { return span.first < x; });
            const size_t k = size_t(next - merged.begin());
            // Full length of the earlier spans plus the part of the last one lying before the
            // edit. With spans of 1 to 5 and 8 to 9, an edit at 10 shifts by 4 + 1 and lands at 5,
            // while one at 3, inside the first span, shifts by 2 and lands at 1.
            const double shift = k == 0 ? 0 : before[k - 1] + std::min(merged[k - 1].second, location) - merged[k - 1].first;
            if (shift != 0)
                m_edits[i]->setLocationAtRate(location - shift, rates.rateFor(*m_edits[i]));
        }
    }
    // Removed last, because the indexes refer to the list as it was passed in. The qualified name
    // calls this class's own version whatever a subclass defines.
    QBLAudioArrangementChannel::removeEditsAtIndexes(indexes);
}

QList<QBLAudioArrangementChannel::EditPtr>
QBLAudioArrangementChannel::editsWithPredicate(const std::function<bool(const QBLAudioArrangementEdit&)>& predicate) const
{
    QList<EditPtr> result;
    for (const auto& edit : std::as_const(m_edits))
        if (predicate(*edit))
            result.append(edit);
    return result;
}

QVariantMap QBLAudioArrangementChannel::properties() const
{
    QVariantList edits;
    for (const auto& edit : std::as_const(m_edits))
        edits.append(edit->properties());
    return {{"class", className()}, {"enabled", isEnabled()}, {"edits", edits}};
}

// A missing or mistyped "edits" entry leaves the current edits in place, whereas an empty list
// removes them all. Items that are not maps are skipped.
void QBLAudioArrangementChannel::setProperties(const QVariantMap& properties)
{
    const auto edits = properties.constFind("edits");
    if (edits != properties.constEnd() && edits->typeId() == QMetaType::QVariantList) {
        // Null when no shared pointer owns this channel; the edits are then loaded without a
        // channel or scripting container.
        const auto self = std::static_pointer_cast<QBLAudioArrangementChannel>(weak_from_this().lock());
        QList<EditPtr> loaded;
        for (const QVariant& value : edits->toList()) {
            if (value.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap dictionary = value.toMap();
            // A class name set by the channel takes precedence over the one saved with the edit.
            const QString name = !editClassName().isEmpty() ? editClassName() : dictionary.value("class").toString();
            // Unknown and foreign names load as plain edits.
            auto edit = QBLAudioArrangementEdit::edit(name);
            // Without a channel the saved times are stored as they are.
            edit->setProperties(dictionary);
            edit->setChannel(self);
            if (self)
                edit->setScriptingContainer(self, "edits");
            loaded.append(edit);
        }
        {
            std::lock_guard lock(m_lock);
            // The previous edits move into the local list, so they are released after the lock and
            // a render does not wait for their destruction.
            m_edits.swap(loaded);
        }
        editListDidChange({ToManyChange::Kind::Setting, {}});
        emit editsChanged({ToManyChange::Kind::Setting, {}});
    }
    const auto enabled = properties.constFind("enabled");
    // Numbers are accepted as well as booleans, so a saved 0 or 1 works; without the key the state
    // stays as it is.
    if (enabled != properties.constEnd() && (enabled->typeId() == QMetaType::Bool || enabled->canConvert<double>()))
        QBLAudioArrangementChannel::setEnabled(enabled->toBool());
}

QBLAudioArrangementChannel::EditPtr QBLAudioArrangementChannel::objectInEditsAtIndex(qsizetype index) const
{
    return index >= 0 && index < m_edits.size() ? m_edits[index] : nullptr;
}

qsizetype QBLAudioArrangementChannel::indexOfObjectInEdits(const QBLAudioArrangementEdit* edit) const
{
    if (!edit)
        return -1;
    // Identity is tried over the whole list before equality. With two equal edits at 0 and 1,
    // asking for the second one therefore gives 1, not 0.
    for (qsizetype i = 0; i < m_edits.size(); ++i)
        if (m_edits[i].get() == edit)
            return i;
    for (qsizetype i = 0; i < m_edits.size(); ++i)
        if (m_edits[i]->isEqual(*edit))
            return i;
    return -1;
}

QList<QBLAudioArrangementChannel::EditPtr> QBLAudioArrangementChannel::editsAtIndexes(const IndexSet& indexes) const
{
    QList<EditPtr> result;
    // Each range is cut at the end of the list, so indexes past it are ignored.
    for (const IndexSet::Range& range : indexes.ranges())
        for (qsizetype i = range.location; i < std::min(range.end(), m_edits.size()); ++i)
            result.append(m_edits[i]);
    return result;
}

// Matches by content, not identity, so one given edit can yield several indexes when the lane
// holds equal ones. Null entries match nothing.
IndexSet QBLAudioArrangementChannel::indexesOfObjectsInEdits(const QList<EditPtr>& edits) const
{
    IndexSet result;
    for (qsizetype i = 0; i < m_edits.size(); ++i)
        if (std::any_of(edits.begin(), edits.end(), [&](const EditPtr& e) { return e && m_edits[i]->isEqual(*e); }))
            result.addIndex(i);
    return result;
}

void QBLAudioArrangementChannel::insertObjectInEditsAtIndex(const EditPtr& edit, qsizetype index)
{
    insertEdits({edit}, IndexSet(index));
}

// Pairs edits with indexes in the set's order and drops whatever is left over on either side; a
// null edit still uses up its index. Indexes are positions in the resulting list: X and Y at 0 and
// 2 in A, B give X, A, Y, B.
void QBLAudioArrangementChannel::insertEdits(const QList<EditPtr>& edits, const IndexSet& indexes)
{
    const auto self = std::static_pointer_cast<QBLAudioArrangementChannel>(weak_from_this().lock());
    IndexSet inserted;
    qsizetype k = 0;
    QList<std::pair<qsizetype, EditPtr>> placed;
    placed.reserve(std::min<qsizetype>(indexes.count(), edits.size()));
    for (const IndexSet::Index index : indexes) {
        if (k >= edits.size())
            break;
        const auto& edit = edits[k++];
        if (!edit)
            continue;
        // Set before the edit enters the list, so a render never meets an edit that lacks its
        // channel.
        edit->setChannel(self);
        if (self)
            edit->setScriptingContainer(self, "edits");
        placed.append({index, edit});
    }
    if (placed.isEmpty())
        return;
    {
        // Once for the whole insertion: a render waits for all of it.
        std::lock_guard lock(m_lock);
        for (const auto& [index, edit] : placed) {
            // An index past the end appends: 9 in a list of 3 becomes 3. The clamped position is
            // the one announced to listeners.
            const qsizetype at = std::clamp<qsizetype>(index, 0, m_edits.size());
            m_edits.insert(at, edit);
            inserted.addIndex(at);
        }
    }
    editListDidChange({ToManyChange::Kind::Insertion, inserted});
    emit editsChanged({ToManyChange::Kind::Insertion, inserted});
}

void QBLAudioArrangementChannel::noteEditSpanChanged(QBLAudioArrangementEdit* edit)
{
    // During a ripple the move is only recorded, which spares listeners one signal for each
    // shifted edit.
    if (m_rippleDepth > 0)
        m_rippleMoved = true;
    else
        emit editSpanChanged(edit);
}

void QBLAudioArrangementChannel::removeObjectFromEditsAtIndex(qsizetype index)
{
    removeEditsAtIndexes(IndexSet(index));
}

void QBLAudioArrangementChannel::removeEditsAtIndexes(const IndexSet& indexes)
{
    IndexSet removed;
    QList<EditPtr> gone;  // released after the lock
    // When all indexes lie past the end, the lock is not taken and nothing is announced.
    if (!indexes.isEmpty() && indexes.firstIndex() < m_edits.size()) {
        // One pass under one lock: taking thousands of edits out one at a
        // time would move the rest of the list each time.
        std::lock_guard lock(m_lock);
        const qsizetype first = std::max<qsizetype>(indexes.firstIndex(), 0);
        // The place where the next remaining edit goes. Removing 1 and 2 from A, B, C, D moves D
        // from 3 to 1 and cuts the list to 2.
        qsizetype kept = first;
        for (qsizetype i = first; i < m_edits.size(); ++i) {
            if (indexes.containsIndex(i)) {
                gone.append(std::move(m_edits[i]));
                // Positions are recorded as they were before the removal, not as they shift during
                // the pass.
                removed.addIndex(i);
            } else {
                if (kept != i)
                    m_edits[kept] = std::move(m_edits[i]);
                ++kept;
            }
        }
        m_edits.resize(kept);
    }
    if (!removed.isEmpty())
        editListDidChange({ToManyChange::Kind::Removal, removed});
    // Cleared once no render can reach the edits through this lane.
    for (const auto& edit : gone) {
        edit->setChannel(nullptr);
        edit->setScriptingContainer(nullptr, {});
    }
    // Comes last, so listeners find the removed edits already detached from the channel.
    if (!removed.isEmpty())
        emit editsChanged({ToManyChange::Kind::Removal, removed});
}
