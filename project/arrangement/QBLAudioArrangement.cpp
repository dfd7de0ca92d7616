/*
 * Keeps an ordered list of channels and answers for the whole arrangement by asking each of them
 * in turn: waveforms, time range, edits and the property map. Changes to the list go through
 * insertChannels and removeChannelsAtIndexes, which maintain the channels' links back here and
 * emit channelsChanged; setProperties and the scripting accessors end up in the same two methods.
 * A copy is made by writing the property map and reading it into a new object. The links come from
 * the shared pointer that owns this object, so it must already be owned by one when channels are
 * inserted, or they are given a null arrangement.
 */
#include "project/arrangement/QBLAudioArrangement.h"

#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"
#include "project/arrangement/QBLWaveformBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <typeinfo>

QBL_REGISTER_CLASS(QBLAudioArrangement, ScriptableObject);

const char* const QBLAudioArrangement::EditAntiClickKey = "QBLAudioArrangement_editAntiClick";
const char* const QBLAudioArrangement::EditAntiClickFadeTypeKey = "QBLAudioArrangement_editAntiClick_fadeType";
const char* const QBLAudioArrangement::EditAntiClickFadeLengthKey = "QBLAudioArrangement_editAntiClick_fadeLength";

namespace {

// The constant exists so that its initializer runs at static initialization and hands over the
// accessors. The mutating ones report a wrong class or a bad index by returning false and leave
// the list alone.
const bool s_toManyRegistered = [] {
    ScriptableObject::registerToMany(
        QBLAudioArrangement::staticClassName(), "channels",
        {[](const ScriptableObject& o) { return static_cast<const QBLAudioArrangement&>(o).countOfChannels(); },
         [](const ScriptableObject& o, qsizetype i) -> ScriptableObjectPtr {
             return static_cast<const QBLAudioArrangement&>(o).objectInChannelsAtIndex(i);
         },
         [](ScriptableObject& o, const ScriptableObjectPtr& object, qsizetype i) {
             auto& arrangement = static_cast<QBLAudioArrangement&>(o);
             auto channel = std::dynamic_pointer_cast<QBLAudioArrangementChannel>(object);
             // An index equal to the count is accepted and appends: with three channels, 3 is
             // valid for insertion but not for removal.
             if (!channel || i < 0 || i > arrangement.countOfChannels())
                 return false;
             arrangement.insertObjectInChannelsAtIndex(channel, i);
             return true;
         },
         [](ScriptableObject& o, qsizetype i) {
             auto& arrangement = static_cast<QBLAudioArrangement&>(o);
             if (i < 0 || i >= arrangement.countOfChannels())
                 return false;
             arrangement.removeChannelsAtIndexes(IndexSet(i));
             return true;
         }});
    return true;
}();

}  // namespace

// Every constructor calls this; the once flag keeps the registration to a single run however many
// arrangements are created, on whatever threads.
void QBLAudioArrangement::registerDefaults()
{
    static std::once_flag once;
    std::call_once(once, [] {
        UserDefaults::standard().registerDefaults(
            {{EditAntiClickKey, false}, {EditAntiClickFadeTypeKey, "linear"}, {EditAntiClickFadeLengthKey, 0.001}});
    });
}

QBLAudioArrangement::QBLAudioArrangement()
{
    registerDefaults();
}

// Falls back to a plain arrangement when the registry yields nothing for the name, so callers need
// no null check.
std::shared_ptr<QBLAudioArrangement> QBLAudioArrangement::arrangement(const QString& className)
{
    auto arrangement = ClassRegistry::shared().create<QBLAudioArrangement>(className);
    return arrangement ? arrangement : std::make_shared<QBLAudioArrangement>();
}

// Carries over what the property map holds and keeps the class through className(). The asset
// controller is not in the map written here, so a caller that needs one sets it on the copy.
std::shared_ptr<QBLAudioArrangement> QBLAudioArrangement::copy() const
{
    auto result = arrangement(className());
    result->setProperties(properties());
    return result;
}

// Channels are compared pairwise by position, so the same channels in another order are unequal.
// The waveform class name and the asset controller do not take part.
bool QBLAudioArrangement::isEqual(const QBLAudioArrangement& other) const
{
    if (m_channels.size() != other.m_channels.size())
        return false;
    for (qsizetype i = 0; i < m_channels.size(); ++i)
        if (!m_channels[i]->isEqual(*other.m_channels[i]))
            return false;
    return true;
}

QString QBLAudioArrangement::description() const
{
    QString channels;
    for (const auto& channel : m_channels)
        channels += QStringLiteral("{ %1 } ").arg(channel->description());
    return QStringLiteral("%1: channels=[ %2]").arg(className(), channels);
}

// The controller is held weakly: this returns null once its owner has released it. The returned
// pointer keeps it alive for the caller after the lock is gone.
std::shared_ptr<QBLAudioArrangementAssetController> QBLAudioArrangement::assetController() const
{
    std::lock_guard lock(m_controllerLock);
    return m_assetController.lock();
}

void QBLAudioArrangement::setAssetController(const std::shared_ptr<QBLAudioArrangementAssetController>& controller)
{
    std::lock_guard lock(m_controllerLock);
    m_assetController = controller;
}

void QBLAudioArrangement::setWaveformClassName(const QString& name)
{
    // QString treats null and empty as equal, but properties() leaves out only a null name. The
    // extra isNull test therefore lets a change from null to "" through as a real change.
    if (name == m_waveformClassName && name.isNull() == m_waveformClassName.isNull())
        return;
    m_waveformClassName = name;
    emit waveformClassNameChanged();
}

// A buffer whose channel count differs is left untouched. Otherwise it is cleared and each channel
// is read twice, once for the positive and once for the negative values.
void QBLAudioArrangement::getWaveform(QBLWaveformBuffer& buffer, _NSDoubleRange range) const
{
    if (buffer.numberOfChannels() != uint64_t(m_channels.size()))
        return;
    buffer.clear();
    for (qsizetype i = 0; i < m_channels.size(); ++i) {
        m_channels[i]->getWaveform(buffer.positiveValuesForChannel(uint64_t(i)), buffer.frames(), range,
                                   m_waveformClassName, true);
        m_channels[i]->getWaveform(buffer.negativeValuesForChannel(uint64_t(i)), buffer.frames(), range,
                                   m_waveformClassName, false);
    }
}

// Recomputes only points from..to of a buffer that keeps its other points, so there is no clear()
// here. `needed` has one vector per channel, indexed by absolute buffer point and not relative to
// `from`, which is why each must span the whole buffer.
void QBLAudioArrangement::getWaveform(QBLWaveformBuffer& buffer, _NSDoubleRange range, uint64_t from, uint64_t to,
                                      const std::vector<std::vector<char>>* needed) const
{
    if (buffer.numberOfChannels() != uint64_t(m_channels.size())
        || (needed && needed->size() != std::size_t(m_channels.size())))
        return;
    const uint64_t F = buffer.frames();
    // With 1000 frames, a request for 900..1200 becomes 900..1000, and one starting at 1000
    // returns without work.
    to = std::min(to, F);
    if (from >= to)
        return;
    for (qsizetype i = 0; i < m_channels.size(); ++i) {
        float* P = buffer.positiveValuesForChannel(uint64_t(i));
        float* N = buffer.negativeValuesForChannel(uint64_t(i));
        WaveformReading reading;
        if (needed) {
            const auto& need = (*needed)[std::size_t(i)];
            if (need.size() < F)
                return;
            // Only bytes equal to 1 count as marks. A channel with none in the span is not read at
            // all; its span is zeroed so that no values from an earlier reading stay behind.
            if (std::memchr(need.data() + from, 1, std::size_t(to - from)) == nullptr) {
                if (P && N) {
                    std::fill(P + from, P + to, 0.0f);
                    std::fill(N + from, N + to, 0.0f);
                }
                continue;
            }
            reading.needed = need.data();
        }
        m_channels[i]->getWaveform(P, F, range, m_waveformClassName, true, from, to, needed ? &reading : nullptr);
        m_channels[i]->getWaveform(N, F, range, m_waveformClassName, false, from, to, needed ? &reading : nullptr);
    }
}

// One reading is shared by all channels and both signs, so a single channel that reports itself
// unbounded decides the result. The loop then stops, and on false the buffer is only partly filled
// and must not be used.
bool QBLAudioArrangement::getWaveformBounds(QBLWaveformBuffer& bounds, _NSDoubleRange range, uint64_t from,
                                            uint64_t to) const
{
    if (bounds.numberOfChannels() != uint64_t(m_channels.size()))
        return false;
    bounds.clearPoints(from, to);
    WaveformReading reading;
    reading.bounds = true;
    for (qsizetype i = 0; i < m_channels.size() && !reading.unbounded; ++i) {
        m_channels[i]->getWaveform(bounds.positiveValuesForChannel(uint64_t(i)), bounds.frames(), range,
                                   m_waveformClassName, true, from, to, &reading);
        m_channels[i]->getWaveform(bounds.negativeValuesForChannel(uint64_t(i)), bounds.frames(), range,
                                   m_waveformClassName, false, from, to, &reading);
    }
    return !reading.unbounded;
}

// Gives one bound per channel, starting from zero. The first channel that cannot give a bound ends
// the loop, so on false the later entries hold no result.
bool QBLAudioArrangement::getWaveformMagnitudes(std::vector<float>& bounds, _NSDoubleRange range,
                                                uint64_t length, std::vector<std::pair<double, double>>* extents) const
{
    bounds.assign(std::size_t(m_channels.size()), 0.0f);
    if (extents)
        extents->resize(std::size_t(m_channels.size()));
    for (qsizetype i = 0; i < m_channels.size(); ++i)
        if (!m_channels[i]->magnitudeBound(range, length, m_waveformClassName, bounds[std::size_t(i)],
                                           extents ? &(*extents)[std::size_t(i)] : nullptr))
            return false;
    return true;
}

bool QBLAudioArrangement::givesWaveformOf(const QBLAudioArrangement& other) const
{
    if (this == &other)
        return true;
    // Edits read through their channel's controller, which is the
    // arrangement's (as its owner sees it) for all its channels.
    if (m_channels.size() != other.m_channels.size()
        || (!m_channels.isEmpty() && m_channels[0]->assetController() != other.m_channels[0]->assetController()))
        return false;
    for (qsizetype c = 0; c < m_channels.size(); ++c) {
        const QBLAudioArrangementChannel& p = *m_channels[c];
        const QBLAudioArrangementChannel& q = *other.m_channels[c];
        if (p.isEnabled() != q.isEnabled())
            return false;
        // The lists are kept in locals because the references taken below point at edits they
        // hold.
        const auto pe = p.edits(), qe = q.edits();
        if (pe.size() != qe.size())
            return false;
        for (qsizetype e = 0; e < pe.size(); ++e) {
            const QBLAudioArrangementEdit& a = *pe[e];
            const QBLAudioArrangementEdit& b = *qe[e];
            // An edit shared by both arrangements needs no comparison. Otherwise the class must
            // match as well as the fields, since another class may render the same fields
            // differently.
            if (&a != &b && (typeid(a) != typeid(b) || a.fields() != b.fields()))
                return false;
        }
    }
    return true;
}

// Spans from the earliest start to the latest end. Channels at {2, 3} and {4, 4} end at 5 and 8,
// giving {2, 6}. Zero-length channels are skipped, or an empty one at 0 would pull the start down
// to 0.
_NSDoubleRange QBLAudioArrangement::range() const
{
    double start = std::numeric_limits<double>::max(), end = 0;
    bool any = false;
    for (const auto& channel : m_channels) {
        const _NSDoubleRange r = channel->range();
        if (r.length == 0)
            continue;
        any = true;
        start = std::min(start, r.location);
        end = std::max(end, r.location + r.length);
    }
    // Without this an arrangement with no content would return the largest double as its start and
    // a huge negative length.
    if (!any)
        start = 0;
    return {start, end - start};
}

// Edits come channel after channel, not merged by time.
QList<std::shared_ptr<QBLAudioArrangementEdit>> QBLAudioArrangement::edits() const
{
    QList<std::shared_ptr<QBLAudioArrangementEdit>> result;
    for (const auto& channel : m_channels)
        result.append(channel->edits());
    return result;
}

QVariantMap QBLAudioArrangement::properties() const
{
    QVariantList channels;
    for (const auto& channel : m_channels)
        channels.append(channel->properties());
    QVariantMap p{{"channels", channels}};
    if (!m_waveformClassName.isNull())
        p.insert("waveformClassName", m_waveformClassName);
    return p;
}

// A key that is missing or of the wrong type leaves the current value as it is. A channel list
// replaces the old one, with one removal signal and then one insertion signal per channel: three
// signals when two channels are replaced by two.
void QBLAudioArrangement::setProperties(const QVariantMap& properties)
{
    const auto channels = properties.constFind("channels");
    if (channels != properties.constEnd() && channels->typeId() == QMetaType::QVariantList) {
        if (!m_channels.isEmpty())
            removeChannelsAtIndexes(IndexSet(IndexSet::Range{0, m_channels.size()}));
        // weak_from_this().lock() gives null when no shared pointer owns the object, where
        // shared_from_this() would throw.
        const auto self = std::static_pointer_cast<QBLAudioArrangement>(weak_from_this().lock());
        for (const QVariant& value : channels->toList()) {
            if (value.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap dictionary = value.toMap();
            // A class name fixed by the arrangement wins over the one stored in the dictionary.
            const QString name = !channelClassName().isEmpty() ? channelClassName() : dictionary.value("class").toString();
            // Unknown and foreign names load as plain channels.
            auto channel = QBLAudioArrangementChannel::channel(name);
            // Linked before its properties are read, so that the channel can already reach the
            // arrangement while loading; insertion would set the link too late for that.
            channel->setArrangement(self);
            channel->setProperties(dictionary);
            insertObjectInChannelsAtIndex(channel, m_channels.size());
        }
    }
    const auto name = properties.constFind("waveformClassName");
    if (name != properties.constEnd() && name->typeId() == QMetaType::QString)
        setWaveformClassName(name->toString());
}

QBLAudioArrangement::ChannelPtr QBLAudioArrangement::objectInChannelsAtIndex(qsizetype index) const
{
    return index >= 0 && index < m_channels.size() ? m_channels[index] : nullptr;
}

// Identity is tried over the whole list before equality. If channels 0 and 1 are equal, asking for
// the second gives 1, where a single pass by equality would give 0.
qsizetype QBLAudioArrangement::indexOfObjectInChannels(const QBLAudioArrangementChannel* channel) const
{
    if (!channel)
        return -1;
    for (qsizetype i = 0; i < m_channels.size(); ++i)
        if (m_channels[i].get() == channel)
            return i;
    for (qsizetype i = 0; i < m_channels.size(); ++i)
        if (m_channels[i]->isEqual(*channel))
            return i;
    return -1;
}

QList<QBLAudioArrangement::ChannelPtr> QBLAudioArrangement::channelsAtIndexes(const IndexSet& indexes) const
{
    QList<ChannelPtr> result;
    // Ranges are cut at the channel count: indexes 1 to 5 of three channels give channels 1 and 2.
    for (const IndexSet::Range& range : indexes.ranges())
        for (qsizetype i = range.location; i < std::min(range.end(), m_channels.size()); ++i)
            result.append(m_channels[i]);
    return result;
}

// Matches by equality, so an equal copy finds its counterpart, and every equal channel in the list
// is reported.
IndexSet QBLAudioArrangement::indexesOfObjectsInChannels(const QList<ChannelPtr>& channels) const
{
    IndexSet result;
    for (qsizetype i = 0; i < m_channels.size(); ++i)
        if (std::any_of(channels.begin(), channels.end(),
                        [&](const ChannelPtr& c) { return c && m_channels[i]->isEqual(*c); }))
            result.addIndex(i);
    return result;
}

void QBLAudioArrangement::insertObjectInChannelsAtIndex(const ChannelPtr& channel, qsizetype index)
{
    insertChannels({channel}, IndexSet(index));
}

// Pairs the k-th channel with the k-th index, each index applying to the list as it stands after
// the earlier insertions. Inserting X and Y at 0 and 2 into A, B gives X, A, B and then X, A, Y,
// B. A null channel uses up its index; surplus channels or indexes are ignored.
void QBLAudioArrangement::insertChannels(const QList<ChannelPtr>& channels, const IndexSet& indexes)
{
    const auto self = std::static_pointer_cast<QBLAudioArrangement>(weak_from_this().lock());
    IndexSet inserted;
    qsizetype k = 0;
    for (const IndexSet::Index index : indexes) {
        if (k >= channels.size())
            break;
        const auto& channel = channels[k++];
        if (!channel)
            continue;
        channel->setArrangement(self);
        if (self)
            channel->setScriptingContainer(self, "channels");
        // An index past the end appends, and the signal carries the position actually used rather
        // than the one requested.
        const qsizetype at = std::clamp<qsizetype>(index, 0, m_channels.size());
        m_channels.insert(at, channel);
        inserted.addIndex(at);
    }
    if (!inserted.isEmpty())
        emit channelsChanged({ToManyChange::Kind::Insertion, inserted});
}

void QBLAudioArrangement::removeChannelsAtIndexes(const IndexSet& indexes)
{
    IndexSet removed;
    const QList<IndexSet::Index> list = indexes.toList();
    // Goes from the highest index down so that a removal does not shift those still to come. For 1
    // and 3 of A, B, C, D it removes D and then B; going upwards, 3 would be out of range after B
    // had gone. The indexes in the signal thus refer to the list before the removal.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (*it < 0 || *it >= m_channels.size())
            continue;
        // The channel keeps its arrangement link: a render still holding it
        // finds its assets.
        m_channels[*it]->setScriptingContainer(nullptr, {});
        m_channels.removeAt(*it);
        removed.addIndex(*it);
    }
    if (!removed.isEmpty())
        emit channelsChanged({ToManyChange::Kind::Removal, removed});
}
