#pragma once
// What a layer or an asset plays: one mono channel per audio channel and the
// asset controller that supplies the edits' samples (owned by the
// arrangement's owner). The channel list changes on the main thread only;
// render threads reach the controller through their channel, so that link is
// read under a small lock.

#include "platform/foundation/IndexSet.h"
#include "platform/foundation/Observation.h"
#include "platform/scripting/ScriptableObject.h"
#include "project/core/QBLRanges.h"

#include <QList>
#include <QVariantMap>

#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QBLAudioArrangementAssetController;
class QBLAudioArrangementChannel;
class QBLAudioArrangementEdit;
class QBLWaveformBuffer;

class QBLAudioArrangement : public ScriptableObject {
    Q_OBJECT
    Q_PROPERTY(QString waveformClassName READ waveformClassName WRITE setWaveformClassName NOTIFY waveformClassNameChanged)
public:
    QBL_CLASS(QBLAudioArrangement)
    using ChannelPtr = std::shared_ptr<QBLAudioArrangementChannel>;

    // The anti-click settings the range edits read; registered on first use
    // of the class.
    static const char* const EditAntiClickKey;
    static const char* const EditAntiClickFadeTypeKey;
    static const char* const EditAntiClickFadeLengthKey;
    static void registerDefaults();

    // A new arrangement of the registered class `className`, else of this class.
    static std::shared_ptr<QBLAudioArrangement> arrangement(const QString& className = staticClassName());
    QBLAudioArrangement();
    // Same class, deep copies of channels and edits (a subclass's own fields
    // included); no asset controller.
    std::shared_ptr<QBLAudioArrangement> copy() const;
    std::shared_ptr<ScriptableObject> scriptingCopy() const override { return copy(); }
    // Ignores the asset controller and the waveform class name. Virtual,
    // like properties and setProperties: a subclass's fields take part
    // whichever class the caller holds.
    virtual bool isEqual(const QBLAudioArrangement& other) const;
    virtual QString description() const;
    // The class of every loaded channel; empty: each channel's saved "class" decides.
    virtual QString channelClassName() const { return {}; }

    std::shared_ptr<QBLAudioArrangementAssetController> assetController() const;
    void setAssetController(const std::shared_ptr<QBLAudioArrangementAssetController>& controller);
    QString waveformClassName() const { return m_waveformClassName; }
    void setWaveformClassName(const QString& name);

    // Positive and negative drawing planes of every channel; nothing when the
    // buffer's channel count differs.
    void getWaveform(QBLWaveformBuffer& buffer, _NSDoubleRange range) const;
    // Only the buffer's points from...to - 1, each as a fill of all fills
    // it; the others are left as they are. With `needed`, of channel c
    // only those `(*needed)[c]` marks (one flag a point); the others are
    // left 0.
    void getWaveform(QBLWaveformBuffer& buffer, _NSDoubleRange range, uint64_t from, uint64_t to,
                     const std::vector<std::vector<char>>* needed = nullptr) const;
    // Bounds of what getWaveform gives, cheaper than it: each positive
    // point at most, each negative one at least, the value in `bounds`.
    // False when some edit in the range can give none. Only the points
    // from...to - 1 are bounded; the others are left as they were.
    bool getWaveformBounds(QBLWaveformBuffer& bounds, _NSDoubleRange range, uint64_t from = 0,
                           uint64_t to = std::numeric_limits<uint64_t>::max()) const;
    // Per channel, the most magnitude any of `length` points of
    // getWaveform over the range takes: one bound for every column, cheaper
    // than getWaveformBounds. False where that would be.
    // `extents`, when given, takes per channel the span of its edits in the
    // range (QBLAudioArrangementChannel::magnitudeBound).
    bool getWaveformMagnitudes(std::vector<float>& bounds, _NSDoubleRange range, uint64_t length,
                               std::vector<std::pair<double, double>>* extents = nullptr) const;
    // Whether getWaveform gives what `other`'s gives for any range and
    // class: channel by channel the same state and edits, field by field,
    // of assets of the same controller. Thousands of layers of one sound
    // are read once so.
    bool givesWaveformOf(const QBLAudioArrangement& other) const;
    // Over the channels with content; {0, 0} when none has any.
    _NSDoubleRange range() const;
    QList<std::shared_ptr<QBLAudioArrangementEdit>> edits() const;

    virtual QVariantMap properties() const;
    virtual void setProperties(const QVariantMap& properties);

    // channels (to-many)
    // Const: a loop over it shares the list, not a copy of it.
    const QList<ChannelPtr> channels() const { return m_channels; }
    qsizetype countOfChannels() const { return m_channels.size(); }
    ChannelPtr objectInChannelsAtIndex(qsizetype index) const;
    // The identical object first, else an equal one; -1 when neither.
    qsizetype indexOfObjectInChannels(const QBLAudioArrangementChannel* channel) const;
    // The entries at the indexes below the count, in list order.
    QList<ChannelPtr> channelsAtIndexes(const IndexSet& indexes) const;
    // The indexes of the entries equal to one of `channels`.
    IndexSet indexesOfObjectsInChannels(const QList<ChannelPtr>& channels) const;
    void insertObjectInChannelsAtIndex(const ChannelPtr& channel, qsizetype index);
    void insertChannels(const QList<ChannelPtr>& channels, const IndexSet& indexes);
    void removeChannelsAtIndexes(const IndexSet& indexes);

signals:
    void waveformClassNameChanged();
    void channelsChanged(const ToManyChange& change);

private:
    mutable std::mutex m_controllerLock;  // guards the controller link only
    std::weak_ptr<QBLAudioArrangementAssetController> m_assetController;
    QList<ChannelPtr> m_channels;
    QString m_waveformClassName;
};
