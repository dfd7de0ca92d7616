#pragma once
// One mono lane of an arrangement: an ordered list of edits (not necessarily
// in time order) summed when the lane is rendered. The lock guards the edit
// list against rendering threads: the main thread changes the list under it,
// renders hold it for the whole sum. Drawing and the plain accessors run on
// the main thread without it.

#include "platform/foundation/IndexSet.h"
#include "platform/foundation/Observation.h"
#include "platform/scripting/ScriptableObject.h"
#include "project/arrangement/WaveformReading.h"
#include "project/core/QBLError.h"
#include "project/core/QBLRanges.h"

#include <QList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

class QBLAudioArrangement;
class QBLAudioArrangementAssetController;
class QBLAudioArrangementEdit;

class QBLAudioArrangementChannel : public ScriptableObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
public:
    QBL_CLASS(QBLAudioArrangementChannel)
    using EditPtr = std::shared_ptr<QBLAudioArrangementEdit>;

    // A new channel of the registered channel class `className`, else of this class.
    static std::shared_ptr<QBLAudioArrangementChannel> channel(const QString& className = staticClassName());
    // Same class, a deep copy of the edits (a subclass's own fields included).
    std::shared_ptr<QBLAudioArrangementChannel> copy() const;
    std::shared_ptr<ScriptableObject> scriptingCopy() const override { return copy(); }
    // Virtual, like properties and setProperties: a subclass's fields take
    // part whichever class the caller holds.
    virtual bool isEqual(const QBLAudioArrangementChannel& other) const;
    virtual QString description() const;
    // The class of every loaded edit; empty: each edit's saved "class" decides.
    virtual QString editClassName() const { return {}; }

    // setEnabled and the range edits are virtual: a subclass (the
    // document's channel) records their undo whichever class its caller
    // holds. Loading uses this class's own.
    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    virtual void setEnabled(bool enabled);
    // Rendering threads read the rate while the main thread derives it.
    double sampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }
    void setSampleRate(double rate) { m_sampleRate.store(rate, std::memory_order_relaxed); }
    // 0 without edits; else, while 0, the rate of the first edit's asset.
    void updateSampleRate();

    // The arrangement that holds the lane; render threads read the link.
    std::shared_ptr<QBLAudioArrangement> arrangement() const;
    void setArrangement(const std::shared_ptr<QBLAudioArrangement>& arrangement);
    // The controller that supplies the samples of the lane's edits: the
    // arrangement's; none outside one.
    virtual std::shared_ptr<QBLAudioArrangementAssetController> assetController() const;

    // Renders the lane into round(rate x N) frames of `buffer`, at most
    // `capacity`: zeroed, then the sum of the edits. A lane without edits or
    // rate leaves the buffer alone. False when an edit fails.
    bool getAudio(float* buffer, uint64_t capacity, _NSDoubleRange range, QBLErrorRef* error = nullptr);
    // Only points from...to - 1 are written, each as a call for all writes it.
    // With `reading`, bounds of the points or only those it needs.
    // In `bound`, the most magnitude getWaveform gives any of `length`
    // points over `range`: its edits' in range, summed. False where a
    // reading of bounds would find none.
    // `extent`, when given, takes the earliest start and latest end of the
    // edits counted (start past end when none is): beyond them every point
    // is 0.
    bool magnitudeBound(_NSDoubleRange range, uint64_t length, const QString& waveformClassName, float& bound,
                        std::pair<double, double>* extent = nullptr) const;
    void getWaveform(float* output, uint64_t length, _NSDoubleRange range, const QString& waveformClassName,
                     bool positive, uint64_t from = 0, uint64_t to = std::numeric_limits<uint64_t>::max(),
                     WaveformReading* reading = nullptr) const;
    // From the earliest edit start to the latest end; {0, 0} without edits.
    _NSDoubleRange range() const;
    double quantizedLocationForLocation(double location);
    // Removes the edits and moves every later edit left by the removed lengths.
    virtual void deleteEditsAtIndexes(const IndexSet& indexes);
    QList<EditPtr> editsWithPredicate(const std::function<bool(const QBLAudioArrangementEdit&)>& predicate) const;

    // Range edits (main thread). Bounds are rounded to the lane's grid; the
    // anti-click settings are read from the user defaults at each call.
    // Copies of the edits overlapping the range, trimmed to it, in place on the time line.
    QList<EditPtr> editsForRange(_NSDoubleRange range);
    // Opens a silent gap at the range's start, splitting an edit across it.
    virtual void insertRange(_NSDoubleRange range);
    // Silences the range: edits inside go, edits across its bounds are trimmed or split.
    virtual void removeRange(_NSDoubleRange range);
    // Silences the range, then closes the gap.
    virtual void deleteRange(_NSDoubleRange range);
    // Splits every edit under the location (outside its fades) in two.
    virtual void spliceAtLocation(double location);

    // Signal searches over the lane's own render, in blocks of 1024 frames.
    // 0 for a lane without edits or rate. Before: 0 when nothing is found;
    // after: the end of what was searched, at most the lane's end. A search
    // reads at most MaximumSearchBlocks blocks, so hostile times cannot hang.
    static constexpr int MaximumSearchBlocks = 1 << 20;
    double locationOfZeroCrossingBefore(double location);
    double locationOfZeroCrossingAfter(double location);
    // The nearest sample whose value is at least `level`.
    double locationOfThresholdCrossingBefore(float level, double location);
    double locationOfThresholdCrossingAfter(float level, double location);
    // The next onset after a time, in blocks of 512 frames: "magnitude",
    // "energy" or "energyBands" (any other method: 0). Sensitivity 0 ... 1,
    // higher finds smaller changes. The lane's end when none is found.
    double locationOfNextDetectedBeat(const QString& method, float sensitivity, double location);
    double locationOfNextDetectedBeatUsingMagnitude(float sensitivity, double location);
    double locationOfNextDetectedBeatUsingEnergy(float sensitivity, double location);
    double locationOfNextDetectedBeatUsingEnergyBands(float sensitivity, double location);

    virtual QVariantMap properties() const;
    virtual void setProperties(const QVariantMap& properties);

    // edits (to-many)
    // Const: a loop over it shares the list, not a copy of it.
    const QList<EditPtr> edits() const { return m_edits; }
    qsizetype countOfEdits() const { return m_edits.size(); }
    EditPtr objectInEditsAtIndex(qsizetype index) const;
    // The identical object first, else an equal one; -1 when neither.
    qsizetype indexOfObjectInEdits(const QBLAudioArrangementEdit* edit) const;
    // The entries at the indexes below the count, in list order.
    QList<EditPtr> editsAtIndexes(const IndexSet& indexes) const;
    // The indexes of the entries equal to one of `edits`.
    IndexSet indexesOfObjectsInEdits(const QList<EditPtr>& edits) const;
    // Virtual, so that a subclass that records undo does so whichever class
    // its caller holds; the range edits below call this class's own.
    virtual void insertObjectInEditsAtIndex(const EditPtr& edit, qsizetype index);
    virtual void insertEdits(const QList<EditPtr>& edits, const IndexSet& indexes);
    virtual void removeObjectFromEditsAtIndex(qsizetype index);
    virtual void removeEditsAtIndexes(const IndexSet& indexes);

    // Serialises rendering with changes of the edit list.
    std::mutex& lock() const { return m_lock; }

    // From an edit of the lane that moved or changed length: relayed as
    // editSpanChanged, or once for all of a ripple's moves.
    void noteEditSpanChanged(QBLAudioArrangementEdit* edit);
    // From an edit of the lane whose sound changed otherwise: relayed as
    // editSoundChanged.
    void noteEditSoundChanged(QBLAudioArrangementEdit* edit) { emit editSoundChanged(edit); }

signals:
    void enabledChanged();
    void editsChanged(const ToManyChange& change);
    // An edit of the lane moved or changed length; null when a ripple moved
    // several. Observers of every edit connect here once instead of to each
    // edit, as a ripple moves thousands.
    void editSpanChanged(QBLAudioArrangementEdit* edit);
    // An edit of the lane changed what it sounds, its span aside: its asset,
    // start in it, fades, gain, phase, reversal or whether it is enabled.
    // Views of every edit's sound (a waveform) connect here once, so what
    // they observe does not grow with the edits.
    void editSoundChanged(QBLAudioArrangementEdit* edit);

protected:
    // Right after each change of the edit list, before anything else hears
    // of it (a subclass keeps what it derives from the list in step here).
    virtual void editListDidChange(const ToManyChange&) {}

private:
    // While one lives, the lane's moves are told once, when it ends.
    class Ripple;
    // The asset rates of the edits a ripple moves, found once per asset.
    class AssetRates;

    std::atomic<bool> m_enabled = true;
    std::atomic<double> m_sampleRate = 0;
    QList<EditPtr> m_edits;
    mutable std::mutex m_lock;
    mutable std::mutex m_arrangementLock;  // guards the link only
    std::weak_ptr<QBLAudioArrangement> m_arrangement;
    int m_rippleDepth = 0;
    bool m_rippleMoved = false;
};
