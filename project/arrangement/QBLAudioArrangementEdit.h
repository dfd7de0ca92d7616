#pragma once
// One region of one asset placed on a channel's time line, with named fades,
// a gain, phase inversion and reversal. Rendering runs on the threads that
// pull the arrangement while the main thread edits: the timing and fade
// fields and the asset key are read and written under the edit's lock, the
// flags and the gain are atomics.

#include "platform/scripting/ScriptableObject.h"
#include "project/core/QBLError.h"
#include "project/arrangement/WaveformReading.h"
#include "project/core/QBLRanges.h"

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QBLAudioArrangementAssetController;
class QBLAudioArrangementChannel;

class QBLAudioArrangementEdit : public ScriptableObject {
    Q_OBJECT
    Q_PROPERTY(QString assetKey READ assetKey WRITE setAssetKey NOTIFY assetKeyChanged)
    Q_PROPERTY(double location READ location WRITE setLocation NOTIFY locationChanged)
    Q_PROPERTY(double length READ length WRITE setLength NOTIFY lengthChanged)
    Q_PROPERTY(double assetStart READ assetStart WRITE setAssetStart NOTIFY assetStartChanged)
    Q_PROPERTY(QString startFadeType READ startFadeType WRITE setStartFadeType NOTIFY startFadeTypeChanged)
    Q_PROPERTY(QString endFadeType READ endFadeType WRITE setEndFadeType NOTIFY endFadeTypeChanged)
    Q_PROPERTY(double startFadeLength READ startFadeLength WRITE setStartFadeLength NOTIFY startFadeLengthChanged)
    Q_PROPERTY(double endFadeLength READ endFadeLength WRITE setEndFadeLength NOTIFY endFadeLengthChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(float gain READ gain WRITE setGain NOTIFY gainChanged)
    Q_PROPERTY(bool phaseInverted READ isPhaseInverted WRITE setPhaseInverted NOTIFY phaseInvertedChanged)
    Q_PROPERTY(bool reversed READ isReversed WRITE setReversed NOTIFY reversedChanged)
public:
    QBL_CLASS(QBLAudioArrangementEdit)

    // A new edit of the registered edit class `className`, else of this class.
    static std::shared_ptr<QBLAudioArrangementEdit> edit(const QString& className = staticClassName());
    // Same class, equal properties (a subclass's own included), no channel.
    std::shared_ptr<QBLAudioArrangementEdit> copy() const;
    std::shared_ptr<ScriptableObject> scriptingCopy() const override { return copy(); }
    // Virtual, like properties and setProperties: a subclass's fields take
    // part whichever class the caller holds.
    virtual bool isEqual(const QBLAudioArrangementEdit& other) const;
    virtual QString description() const;

    // The setters are virtual: a subclass (the document's edit) records
    // their undo whichever class its caller holds. Loading and copying use
    // this class's own.
    QString assetKey() const;
    virtual void setAssetKey(const QString& key);
    double location() const;
    virtual void setLocation(double location);
    // setLocation with the asset's rate already found: a lane's ripple
    // moves thousands of edits of a few assets.
    void setLocationAtRate(double location, double assetRate);
    double length() const;
    virtual void setLength(double length);
    double assetStart() const;
    virtual void setAssetStart(double start);
    QString startFadeType() const;
    virtual void setStartFadeType(const QString& type);
    QString endFadeType() const;
    virtual void setEndFadeType(const QString& type);
    double startFadeLength() const;
    virtual void setStartFadeLength(double length);
    double endFadeLength() const;
    virtual void setEndFadeLength(double length);
    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    virtual void setEnabled(bool enabled);
    float gain() const { return m_gain.load(std::memory_order_relaxed); }
    // Non-finite gains are refused; the rest is held to +-MaximumGain
    // (+60 dB), far past any real edit.
    static constexpr float MaximumGain = 1000.0f;
    virtual void setGain(float gain);
    bool isPhaseInverted() const { return m_phaseInverted.load(std::memory_order_relaxed); }
    virtual void setPhaseInverted(bool inverted);
    bool isReversed() const { return m_reversed.load(std::memory_order_relaxed); }
    virtual void setReversed(bool reversed);

    // The fields a lane's range edits change, read under one lock: undo
    // takes them for every edit of a lane.
    struct Fields {
        QString assetKey;
        double location, length, assetStart;
        bool enabled;
        float gain;
        bool phaseInverted, reversed;
        QString startFadeType;
        double startFadeLength;
        QString endFadeType;
        double endFadeLength;
        bool operator==(const Fields&) const = default;
    };
    Fields fields() const;

    double start() const { return location(); }
    double end() const;
    // Start and end without taking the lock: for searches that look at
    // every edit of a lane on each block.
    std::pair<double, double> span() const
    {
        return {m_spanStart.load(std::memory_order_relaxed), m_spanEnd.load(std::memory_order_relaxed)};
    }
    // Moves the start and keeps the end (and the asset start).
    virtual void setStart(double start);
    // Moves the end and keeps the start.
    void setEnd(double end) { setLength(end - location()); }
    // Touching ranges do not intersect. Lock-free (a lane asks every edit
    // for every window); rendering checks again under the lock.
    bool intersectsRange(_NSDoubleRange range) const;

    std::shared_ptr<QBLAudioArrangementChannel> channel() const { return m_channel.lock(); }
    void setChannel(const std::shared_ptr<QBLAudioArrangementChannel>& channel) { m_channel = channel; }
    // The rate of the edit's asset; 0 while it has none.
    double assetSampleRate() const;

    // Renders the edit's part of `range` into `buffer`, which holds
    // `capacity` frames from time range.location on at the asset's rate.
    // Nothing is written outside those frames. An asset whose rate differs
    // from the channel's renders nothing. Always true. `written` (optional)
    // receives the frames the asset's samples went to, the only ones a
    // cleared buffer can hold non-zero afterwards.
    bool getAudio(float* buffer, uint64_t capacity, _NSDoubleRange range, QBLErrorRef* error = nullptr,
                  _NSLongRange* written = nullptr);

    // Fills the edit's part of `length` drawing points covering `range`
    // from the asset's summaries, shaped by the fades; no lock is taken.
    // Only points from...to - 1 are written, each as a call for all writes it.
    // With `reading`, bounds of them or only the points it needs.
    void getWaveform(float* output, uint64_t length, _NSDoubleRange range, const QString& waveformClassName,
                     bool positive, uint64_t from = 0, uint64_t to = std::numeric_limits<uint64_t>::max(),
                     WaveformReading* reading = nullptr) const;
    // In `bound`, the most magnitude getWaveform gives any of `length`
    // points over `range`; false where a reading of bounds would find none.
    bool magnitudeBound(_NSDoubleRange range, uint64_t length, const QString& waveformClassName, float& bound) const;
    // Which of `length` drawing points over `range` getWaveform fills from
    // the asset, and from which part: points first...first + count - 1,
    // backwards when reversed, as the asset controller spreads assetRange
    // over count points. Where a fade reaches into the range (`faded`) a
    // point's factor follows from its pointTime too. None: it draws nothing.
    struct WaveformPoints {
        uint64_t first = 0, count = 0;
        _NSDoubleRange assetRange{0, 0};
        QString key;
        bool reversed = false, faded = false;
        double location = 0, length = 0, startFade = 0, endFade = 0;
        QString startFadeType, endFadeType;
    };
    std::optional<WaveformPoints> waveformPoints(_NSDoubleRange range, uint64_t length) const;
    // The time a fade reads for point `i` of `length` over `range`, on the
    // frames of `rate` (when known).
    static double pointTime(_NSDoubleRange range, uint64_t length, uint64_t i, double rate);
    // The factor the fades give a point at time `t` (1 when none reaches
    // into the range).
    static float fadeFactor(const WaveformPoints& points, double t);

    virtual QVariantMap properties() const;
    // Hands each entry of properties() to f(key, value), under the lock,
    // without building the map.
    template <class F>
    void forEachProperty(F&& f) const
    {
        // In the keys' order: a saved map is checked against these in one walk.
        std::lock_guard lock(m_lock);
        if (!m_assetKey.isNull())
            f(QStringLiteral("assetKey"), QVariant(m_assetKey));
        f(QStringLiteral("assetStart"), QVariant(m_assetStart));
        f(QStringLiteral("class"), QVariant(className()));
        f(QStringLiteral("enabled"), QVariant(isEnabled()));
        f(QStringLiteral("endFadeLength"), QVariant(m_endFadeLength));
        f(QStringLiteral("endFadeType"), QVariant(m_endFadeType));
        f(QStringLiteral("gain"), QVariant(gain()));
        f(QStringLiteral("length"), QVariant(m_length));
        f(QStringLiteral("location"), QVariant(m_location));
        f(QStringLiteral("phaseInverted"), QVariant(isPhaseInverted()));
        f(QStringLiteral("reversed"), QVariant(isReversed()));
        f(QStringLiteral("startFadeLength"), QVariant(m_startFadeLength));
        f(QStringLiteral("startFadeType"), QVariant(m_startFadeType));
    }
    // Applies the present keys through the setters; "class" is not read.
    virtual void setProperties(const QVariantMap& properties);

signals:
    void assetKeyChanged();
    void locationChanged();
    void lengthChanged();
    void assetStartChanged();
    void startFadeTypeChanged();
    void endFadeTypeChanged();
    void startFadeLengthChanged();
    void endFadeLengthChanged();
    void enabledChanged();
    void gainChanged();
    void phaseInvertedChanged();
    void reversedChanged();

private:
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() const;
    // v on the asset's frame grid (unchanged without a rate).
    static double quantized(double v, double rate);
    // Tell the lane, which relays them to its observers.
    void noteSpanChanged();
    void noteSoundChanged();

    mutable std::mutex m_lock;
    QString m_assetKey;
    double m_location = 0;
    double m_length = 0;
    double m_assetStart = 0;
    QString m_startFadeType = QStringLiteral("linear");
    QString m_endFadeType = QStringLiteral("linear");
    double m_startFadeLength = 0;
    double m_endFadeLength = 0;
    std::atomic<bool> m_enabled = true;
    std::atomic<float> m_gain = 1.0f;
    std::atomic<bool> m_phaseInverted = false;
    std::atomic<bool> m_reversed = false;
    std::atomic<bool> m_rateMismatchLogged = false;
    // Copies of location and end, stored under the lock with them.
    std::atomic<double> m_spanStart = 0;
    std::atomic<double> m_spanEnd = 0;
    void updateSpanLocked()
    {
        m_spanStart.store(m_location, std::memory_order_relaxed);
        m_spanEnd.store(m_location + m_length, std::memory_order_relaxed);
    }
    std::weak_ptr<QBLAudioArrangementChannel> m_channel;
};
