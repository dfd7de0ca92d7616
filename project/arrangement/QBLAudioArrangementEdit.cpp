/*
 * Holds one clip of a lane: its place on the time line, the part of the asset it plays, and its
 * fades, gain, phase and direction, and turns these into samples or waveform points. Most setters
 * round times to the asset's frames, store them under m_lock, then emit a signal and tell the lane
 * whether span or sound changed. The lane is held weakly and leads to the asset controller, so an
 * edit outside a lane has no rate and renders nothing. Rendering works under the lock, while
 * drawing takes one locked copy of the times and works from that.
 */
#include "project/arrangement/QBLAudioArrangementEdit.h"

#include "project/arrangement/QBLAudioArrangementAsset.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementFadeTables.h"
#include "project/core/QBLTimeLine.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <vector>

QBL_REGISTER_CLASS(QBLAudioArrangementEdit, ScriptableObject);

namespace {

// Frame positions from hostile times: NaN is 0 and huge values saturate, so
// every later clamp works on a real integer.
int64_t frames(double v)
{
    // Infinities become plus or minus 2^62, about 4.61e18, and finite values stop at 4.6e18. Both
    // fit in an int64_t with room to spare, whereas llround has no defined result for a value
    // outside its range.
    if (!std::isfinite(v))
        return v > 0 ? (int64_t(1) << 62) : (v < 0 ? -(int64_t(1) << 62) : 0);
    return std::llround(std::clamp(v, -4.6e18, 4.6e18));
}

uint64_t clampToCapacity(int64_t v, uint64_t capacity)
{
    // Negatives are caught before the cast, which would turn them into huge unsigned values and so
    // into the full capacity instead of 0.
    return v <= 0 ? 0 : std::min<uint64_t>(uint64_t(v), capacity);
}

// Takes numeric types only: a string such as "1.5" or a bool is refused even though QVariant could
// convert it. On false, *out is left untouched, so callers must test the result before they read
// it.
bool numberFrom(const QVariant& value, double* out)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
        *out = value.toDouble();
        return true;
    default:
        return false;
    }
}

bool flagFrom(const QVariant& value, bool* out)
{
    double number;
    if (value.typeId() == QMetaType::Bool) {
        *out = value.toBool();
        return true;
    }
    // Numbers serve as flags too: 0 is false and any other value is true.
    if (numberFrom(value, &number)) {
        *out = number != 0;
        return true;
    }
    return false;
}

QString effectiveFade(const QString& name)
{
    // Names without a table (documents from elsewhere, typos) fade as the default.
    return QBLAudioArrangementFadeTables::isKnownName(name) ? name : QStringLiteral("linear");
}

}  // namespace

// Makes an edit of the named class through the registry and falls back to the plain base class
// when the registry gives none, so the result is never null.
std::shared_ptr<QBLAudioArrangementEdit> QBLAudioArrangementEdit::edit(const QString& className)
{
    auto edit = ClassRegistry::shared().create<QBLAudioArrangementEdit>(className);
    return edit ? edit : std::make_shared<QBLAudioArrangementEdit>();
}

std::shared_ptr<QBLAudioArrangementEdit> QBLAudioArrangementEdit::copy() const
{
    // The new edit belongs to no lane yet, so its setters find a rate of 0 and store the times
    // without rounding them again.
    auto result = edit(className());
    result->setProperties(properties());
    return result;
}

bool QBLAudioArrangementEdit::isEqual(const QBLAudioArrangementEdit& other) const
{
    // Times first: lanes compare every edit with every removed one, and most
    // differ there; the class lookup is the dearest test.
    if (location() != other.location() || length() != other.length())
        return false;
    // The class test goes one way: the other edit may be of a class the registry ranks under this
    // one, so a.isEqual(b) and b.isEqual(a) can differ for edits of different classes.
    if (!ClassRegistry::shared().isSubclass(other.className(), className()) && other.className() != className())
        return false;
    return assetKey() == other.assetKey()
        && assetStart() == other.assetStart() && startFadeType() == other.startFadeType()
        && startFadeLength() == other.startFadeLength() && endFadeType() == other.endFadeType()
        && endFadeLength() == other.endFadeLength() && isEnabled() == other.isEnabled() && gain() == other.gain()
        && isPhaseInverted() == other.isPhaseInverted() && isReversed() == other.isReversed();
}

QString QBLAudioArrangementEdit::description() const
{
    return QString::asprintf("%s: location=%f length=%f assetStart=%f startFadeType=%s startFadeLength=%f "
                             "endFadeType=%s endFadeLength=%f enabled=%d gain=%f phaseInverted=%d reversed=%d",
                             qPrintable(className()), location(), length(), assetStart(), qPrintable(startFadeType()),
                             startFadeLength(), qPrintable(endFadeType()), endFadeLength(), int(isEnabled()),
                             double(gain()), int(isPhaseInverted()), int(isReversed()));
}

// ---- accessors

QString QBLAudioArrangementEdit::assetKey() const
{
    std::lock_guard lock(m_lock);
    return m_assetKey;
}

void QBLAudioArrangementEdit::setAssetKey(const QString& key)
{
    {
        std::lock_guard lock(m_lock);
        // QString's == calls a null and an empty string equal, so the isNull comparison is what
        // lets a change from one to the other through.
        if (m_assetKey == key && m_assetKey.isNull() == key.isNull())
            return;
        m_assetKey = key;
    }
    emit assetKeyChanged();
    noteSoundChanged();
}

// Each getter locks for itself, so two calls in a row can straddle a setter. Code that needs
// fields which belong together takes them under one lock, as fields(), end() and waveformPoints()
// do.
#define QBL_LOCKED_GETTER(type, name, member) \
    type QBLAudioArrangementEdit::name() const \
    {                                          \
        std::lock_guard lock(m_lock);          \
        return member;                         \
    }
QBL_LOCKED_GETTER(double, location, m_location)
QBL_LOCKED_GETTER(double, length, m_length)
QBL_LOCKED_GETTER(double, assetStart, m_assetStart)
QBL_LOCKED_GETTER(QString, startFadeType, m_startFadeType)
QBL_LOCKED_GETTER(QString, endFadeType, m_endFadeType)
QBL_LOCKED_GETTER(double, startFadeLength, m_startFadeLength)
QBL_LOCKED_GETTER(double, endFadeLength, m_endFadeLength)
#undef QBL_LOCKED_GETTER

QBLAudioArrangementEdit::Fields QBLAudioArrangementEdit::fields() const
{
    // One lock around the whole list keeps the times, key and fades from the same moment.
    std::lock_guard lock(m_lock);
    return {m_assetKey,    m_location,      m_length,      m_assetStart,      isEnabled(),   gain(),
            isPhaseInverted(), isReversed(), m_startFadeType, m_startFadeLength, m_endFadeType, m_endFadeLength};
}

// The setters call this after m_lock is released, so the lane is free to read the edit back
// through its locking getters. An edit in no lane tells nobody.
void QBLAudioArrangementEdit::noteSpanChanged()
{
    if (const auto channel = m_channel.lock())
        channel->noteEditSpanChanged(this);
}

void QBLAudioArrangementEdit::noteSoundChanged()
{
    if (const auto channel = m_channel.lock())
        channel->noteEditSoundChanged(this);
}

double QBLAudioArrangementEdit::end() const
{
    // Adding the results of location() and length() instead could mix an old start with a new
    // length.
    std::lock_guard lock(m_lock);
    return m_location + m_length;
}

// Rounds a time to the nearest whole frame: 1.00001 s at 48000 Hz is 48000.48 frames, which gives
// 48000 frames or 1.0 s. A rate of 0 means that no asset rate is known, and the value is then only
// held to the time line.
double QBLAudioArrangementEdit::quantized(double v, double rate)
{
    // Held to the time line, so that no time past it reaches the model.
    return std::clamp(rate != 0 ? std::round(v * rate) / rate : v, -QBLTimeLine::end, QBLTimeLine::end);
}

void QBLAudioArrangementEdit::setLocation(double location)
{
    if (std::isnan(location))
        return;
    setLocationAtRate(location, assetSampleRate());
}

// Takes the rate from the caller, so moving many edits of one asset need not look it up for each.
// A negative location is stored as 0 with the length unchanged, and a NaN keeps the old location
// and emits nothing.
void QBLAudioArrangementEdit::setLocationAtRate(double location, double r)
{
    if (std::isnan(location))
        return;
    {
        std::lock_guard lock(m_lock);
        m_location = std::max(quantized(location, r), 0.0);
        // Every change of m_location or m_length here is followed by this call under the same
        // lock, before anyone is told of the change.
        updateSpanLocked();
    }
    emit locationChanged();
    noteSpanChanged();
}

void QBLAudioArrangementEdit::setLength(double length)
{
    if (std::isnan(length))
        return;
    // Read before locking, because assetSampleRate() takes m_lock itself through assetKey(). The
    // other time setters keep the same order.
    const double r = assetSampleRate();
    {
        std::lock_guard lock(m_lock);
        m_length = quantized(length, r);
        updateSpanLocked();
    }
    emit lengthChanged();
    noteSpanChanged();
}

void QBLAudioArrangementEdit::setAssetStart(double start)
{
    const double r = assetSampleRate();
    {
        std::lock_guard lock(m_lock);
        m_assetStart = quantized(start, r);
    }
    emit assetStartChanged();
    noteSoundChanged();
}

void QBLAudioArrangementEdit::setStartFadeLength(double length)
{
    const double r = assetSampleRate();
    {
        std::lock_guard lock(m_lock);
        m_startFadeLength = std::max(quantized(length, r), 0.0);
    }
    emit startFadeLengthChanged();
    noteSoundChanged();
}

void QBLAudioArrangementEdit::setEndFadeLength(double length)
{
    const double r = assetSampleRate();
    {
        std::lock_guard lock(m_lock);
        m_endFadeLength = std::max(quantized(length, r), 0.0);
    }
    emit endFadeLengthChanged();
    noteSoundChanged();
}

void QBLAudioArrangementEdit::setStartFadeType(const QString& type)
{
    {
        std::lock_guard lock(m_lock);
        if (m_startFadeType == type)
            return;
        m_startFadeType = type;
    }
    emit startFadeTypeChanged();
    noteSoundChanged();
}

void QBLAudioArrangementEdit::setEndFadeType(const QString& type)
{
    {
        std::lock_guard lock(m_lock);
        if (m_endFadeType == type)
            return;
        m_endFadeType = type;
    }
    emit endFadeTypeChanged();
    noteSoundChanged();
}

// The flags and the gain are set without m_lock. Unlike the key and fade type setters, these
// setters also emit when the value stays the same.
void QBLAudioArrangementEdit::setEnabled(bool enabled)
{
    m_enabled = enabled;
    emit enabledChanged();
    noteSoundChanged();
}

void QBLAudioArrangementEdit::setGain(float gain)
{
    // A NaN or infinite gain is ignored and the old one stays. Negative gains are allowed down to
    // -MaximumGain, which is why the waveform bounds have to test the sign.
    if (!std::isfinite(gain))
        return;
    m_gain = std::clamp(gain, -MaximumGain, MaximumGain);
    emit gainChanged();
    noteSoundChanged();
}

void QBLAudioArrangementEdit::setPhaseInverted(bool inverted)
{
    m_phaseInverted = inverted;
    emit phaseInvertedChanged();
    noteSoundChanged();
}

void QBLAudioArrangementEdit::setReversed(bool reversed)
{
    m_reversed = reversed;
    emit reversedChanged();
    noteSoundChanged();
}

// Moves the start and keeps the end: with location 1 and length 2, a start of 1.5 gives location
// 1.5 and length 1.5. m_assetStart stays, so a forward edit now plays its first asset frame at the
// new start, while a reversed one, which is read back from its end, keeps its sound in place.
void QBLAudioArrangementEdit::setStart(double start)
{
    const double r = assetSampleRate();
    {
        std::lock_guard lock(m_lock);
        // NaN would poison both ends.
        const double s = std::isnan(start) ? m_location : QBLTimeLine::bounded(start);
        const double oldEnd = m_location + m_length;
        if (r != 0) {
            m_location = std::round(s * r) / r;
            // The length comes from the location already rounded, not from s, so the rounding of
            // the start does not shift the end.
            m_length = std::round((oldEnd - m_location) * r) / r;
        } else {
            m_location = s;
            m_length = oldEnd - s;
        }
        updateSpanLocked();
    }
    emit locationChanged();
    emit lengthChanged();
    noteSpanChanged();
}

// Reads the span without m_lock. Both comparisons are strict, so ranges that only touch do not
// meet: an edit from 2 to 5 does not intersect a range that starts at 5.
bool QBLAudioArrangementEdit::intersectsRange(_NSDoubleRange range) const
{
    return m_spanStart.load(std::memory_order_relaxed) < range.location + range.length
        && range.location < m_spanEnd.load(std::memory_order_relaxed);
}

std::shared_ptr<QBLAudioArrangementAssetController> QBLAudioArrangementEdit::assetController() const
{
    const auto channel = m_channel.lock();
    return channel ? channel->assetController() : nullptr;
}

// A missing lane, controller or asset and an unusable rate all give 0, which quantized() takes as
// "do not round".
double QBLAudioArrangementEdit::assetSampleRate() const
{
    const auto controller = assetController();
    if (!controller)
        return 0;
    const auto asset = controller->assetForKey(assetKey());
    const double rate = asset ? asset->sampleRate() : 0.0;
    return std::isfinite(rate) && rate > 0 ? rate : 0.0;
}

// ---- rendering

bool QBLAudioArrangementEdit::getAudio(float* buffer, uint64_t capacity, _NSDoubleRange range, QBLErrorRef* error,
                                       _NSLongRange* written)
{
    // Cleared first, so that every early return reports no frames. Those returns give true because
    // silence is no error, and they leave the buffer as it was: the caller fills it with zeros
    // beforehand. Past them the order is read, reverse, fade, gain, phase.
    if (written)
        *written = {0, 0};
    if (!buffer || capacity == 0 || !isEnabled())
        return true;
    const auto controller = assetController();
    const auto channel = m_channel.lock();
    // Held until the samples are finished, so a setter that takes m_lock waits and cannot change
    // times or fades halfway through a block.
    std::lock_guard lock(m_lock);
    const double L = range.location, N = range.length;
    if (!(m_location < L + N && L < m_location + m_length))
        return true;
    // Looked up from m_assetKey directly, since assetSampleRate() would take the lock that is
    // already held.
    const auto asset = controller ? controller->assetForKey(m_assetKey) : nullptr;
    const double r = asset ? asset->sampleRate() : 0.0;
    if (!(std::isfinite(r) && r > 0))
        return true;
    // The channel sizes the buffer at its own rate; frames counted at another
    // rate would land in the wrong places.
    const double channelRate = channel ? channel->sampleRate() : 0.0;
    // Without a channel the channel rate is 0 and the test is skipped. The exchange returns the
    // flag's old value, so the warning is logged when the flag was still clear and not again for
    // every block.
    if (channelRate > 0 && channelRate != r) {
        if (!m_rateMismatchLogged.exchange(true))
            qWarning().noquote() << QStringLiteral("Edit of asset %1 at %2 Hz on a %3 Hz channel renders silence")
                                        .arg(m_assetKey)
                                        .arg(r)
                                        .arg(channelRate);
        return true;
    }

    // o is the edit's first frame in the buffer, e the offset into the edit and t the seconds to
    // read. For an edit at 2 of length 3 at 1000 Hz, the range {1, 2} gives d = -1, o = 1000, e =
    // 0 and t = 1; the range {4, 2} gives o = 0, e = 2 and t = 1, cut off by the edit's end.
    const double d = L - m_location;
    int64_t o = 0;
    double e = d, a = N;
    if (d < 0) {
        o = -frames(r * d);
        e = 0;
        a = N + d;
    }
    const double t = std::min(m_length, e + a) - e;
    int64_t f = t > 0 ? frames(t * r) : 0;
    // Rounding each position separately can reach a frame past the end.
    const int64_t room = o < int64_t(capacity) ? int64_t(capacity) - o : 0;
    // With a capacity of 1999 in the first case above, room is 999 for 1000 frames, so one frame
    // is dropped and 0.999 s is read. When o lies past the buffer, room is 0 and nothing is read.
    const int64_t excess = std::max<int64_t>(f - room, 0);
    f -= excess;
    if (f > 0) {
        const double readLength = excess > 0 ? double(f) / r : t;
        _NSDoubleRange assetRange{m_assetStart + e, readLength};
        // A reversed edit is read from the far end of its asset part and turned round below.
        // Dropped frames belong to the end of the output, which is the start of the asset range,
        // so the range begins that much later: 3 + 0 - (0 + 1) + 0.001 = 2.001.
        if (m_reversed.load(std::memory_order_relaxed))
            assetRange.location = m_length + m_assetStart - (e + t) + double(excess) / r;
        // The asset whose rate placed the frames, not a second look-up.
        if (std::isfinite(assetRange.location) && assetRange.location + assetRange.length >= 0)
            asset->getAudio(buffer + o, assetRange, error);
    }
    // Gain, phase and reversal work on this window alone. The offset is held to the capacity so
    // that the pointer stays within the buffer even when o is beyond it.
    float* const window = buffer + std::min<uint64_t>(uint64_t(std::max<int64_t>(o, 0)), capacity);
    const uint64_t windowFrames = uint64_t(std::max<int64_t>(f, 0));
    if (written)
        *written = {uint64_t(window - buffer), windowFrames};
    // Turned round before the fades, so that the start fade lies on what is heard first and not on
    // the asset's first frames.
    if (m_reversed.load(std::memory_order_relaxed))
        std::reverse(window, window + windowFrames);

    const int64_t rangeFrame = frames(L * r);
    // Scales the frames where the range meets one fade. For a fade at 2 of length 1 at 1000 Hz and
    // the range {2.25, 1}, frames 0 to 749 are scaled; frame 0 has k = 2250 - 2000 = 250, so the
    // linear factor is 0.25 fading in and 0.75 fading out. Where the two fades overlap, both
    // factors apply.
    auto applyFade = [&](double spanStart, double spanLength, const QString& name, bool fadeIn) {
        if (!(spanLength > 0))
            return;
        const _NSDoubleRange I = NSIntersectionDoubleRange({L, N}, {spanStart, spanLength});
        if (!(I.length > 0))
            return;
        const uint64_t i0 = clampToCapacity(frames((I.location - L) * r), capacity);
        const uint64_t i1 = clampToCapacity(frames((I.location + I.length - L) * r), capacity);
        const QString type = effectiveFade(name);
        // These two names have no ramp: the table's first value scales the fade's whole span
        // alike.
        if (type == QLatin1String("-3dB") || type == QLatin1String("-6dB")) {
            const float factor = QBLAudioArrangementFadeTables::table(type).values()[0];
            for (uint64_t i = i0; i < i1; ++i)
                buffer[i] *= factor;
            return;
        }
        const int64_t F = frames(spanLength * r);
        // A fade shorter than half a frame has no frames to spread over.
        if (F <= 0)
            return;
        const int64_t spanFrame = frames(spanStart * r);
        if (type == QLatin1String("linear")) {
            // Each frame's gain from its own place in the fade, never summed
            // up from a block's first frame: the samples then do not depend
            // on how the range was cut into blocks.
            for (uint64_t i = i0; i < i1; ++i) {
                // The range's start and the fade's start are rounded separately, so k can fall
                // just outside the fade. The clamp keeps the ratio within 0 to 1.
                const int64_t k = std::clamp<int64_t>(rangeFrame + int64_t(i) - spanFrame, 0, F);
                const double ratio = double(k) / double(F);
                buffer[i] *= float(fadeIn ? ratio : 1 - ratio);
            }
            return;
        }
        const auto& table = QBLAudioArrangementFadeTables::table(type);
        const float intervals = float(table.intervals());
        for (uint64_t i = i0; i < i1; ++i) {
            const int64_t k = rangeFrame + int64_t(i) - spanFrame;
            const float ratio = float(k) / float(F);
            buffer[i] *= table.valueAt(double((fadeIn ? ratio : 1 - ratio) * intervals));
        }
    };
    applyFade(m_location, m_startFadeLength, m_startFadeType, true);
    applyFade(m_location + m_length - m_endFadeLength, m_endFadeLength, m_endFadeType, false);

    const float g = gain();
    if (g != 1.0f)
        for (uint64_t i = 0; i < windowFrames; ++i)
            window[i] *= g;
    if (isPhaseInverted())
        for (uint64_t i = 0; i < windowFrames; ++i)
            window[i] = -window[i];
    return true;
}

// ---- drawing

std::optional<QBLAudioArrangementEdit::WaveformPoints> QBLAudioArrangementEdit::waveformPoints(_NSDoubleRange range,
                                                                                             uint64_t n) const
{
    // Finds which of the n columns the edit covers and which asset range they show. Returns
    // nothing for a disabled edit, an empty range or one that misses the edit.
    const double L = range.location, N = range.length;
    if (n == 0 || !(N > 0) || !isEnabled() || !intersectsRange(range))
        return std::nullopt;
    // Plain reads: drawing takes no lock, so take one consistent copy.
    WaveformPoints w;
    double location, length, assetStart, startFade, endFade;
    {
        std::lock_guard lock(m_lock);
        w.key = m_assetKey;
        w.startFadeType = m_startFadeType;
        w.endFadeType = m_endFadeType;
        location = m_location;
        length = m_length;
        assetStart = m_assetStart;
        startFade = m_startFadeLength;
        endFade = m_endFadeLength;
    }
    // q is the time of one column, P the first column, C their number, e the offset into the edit
    // and S the seconds shown. For the range {0, 10} with 100 columns and an edit at 2.03 of
    // length 3, P = 20.3 and C = 79.7, and the cut at the edit's end brings C to 30 and S to 3.
    const double points = double(n);
    const double q = N / points;
    const double d = L - location;
    double P = 0, C = points, e = d, S = N;
    if (d < 0) {
        P = (location - L) * points / N;
        C = points - P;
        e = 0;
        S = q * C;
    }
    if (e + S > length) {
        C -= (e + S - length) * points / N;
        S = q * C;
    }
    // P and C are moved to whole columns, and e and S move along so that each column keeps its own
    // time. In the example P becomes 20, C 30.3, e -0.03 and S 3.03; rounding C then gives 30
    // columns over 3 s.
    const double pFraction = P - std::floor(P);
    if (pFraction < 0.5) {
        P -= pFraction, C += pFraction, e -= pFraction * q, S += pFraction * q;
    } else {
        const double u = 1 - pFraction;
        P += u, C -= u, e += u * q, S -= u * q;
    }
    const double cFraction = C - std::floor(C);
    if (cFraction < 0.5) {
        C -= cFraction, S -= cFraction * q;
    } else {
        C += 1 - cFraction, S += (1 - cFraction) * q;
    }
    // The clamps keep first + count within n, so the columns can be written without a further
    // check.
    w.first = uint64_t(std::clamp(P, 0.0, points));
    w.count = uint64_t(std::clamp(C, 0.0, double(n - w.first)));
    w.reversed = isReversed();
    w.assetRange = {w.reversed ? length + assetStart - (e + S) : e + assetStart, S};
    w.location = location;
    w.length = length;
    w.startFade = startFade;
    w.endFade = endFade;
    const double end = location + length;
    w.faded = (startFade > 0 && NSIntersectionDoubleRange(range, {location, startFade}).length > 0)
              || (endFade > 0 && NSIntersectionDoubleRange(range, {end - endFade, endFade}).length > 0);
    return w;
}

// Gives the time of column i, cut down to a whole frame when the rate is known: 3.3 s at 8 Hz is
// 26.4 frames, so frame 26 at 3.25 s.
double QBLAudioArrangementEdit::pointTime(_NSDoubleRange range, uint64_t n, uint64_t i, double rate)
{
    const double time = range.location + double(i) * (range.length / double(n));
    return rate > 0 ? std::trunc(time * rate) / rate : time;
}

// Gives one factor per time, so where the fades overlap the start fade alone counts. The divisions
// are sound because each branch is reached only with a fade length above 0: t is at least location
// and at most end by then.
float QBLAudioArrangementEdit::fadeFactor(const WaveformPoints& w, double t)
{
    if (!w.faded)
        return 1;
    const double location = w.location, startFade = w.startFade, endFade = w.endFade;
    const double end = location + w.length;
    if (t < location || t > end)
        return 0;
    if (t < location + startFade) {
        const auto& inTable = QBLAudioArrangementFadeTables::table(w.startFadeType);
        return inTable.valueAt((t - location) / startFade * double(inTable.intervals()));
    }
    if (t > end - endFade) {
        const auto& outTable = QBLAudioArrangementFadeTables::table(w.endFadeType);
        return outTable.valueAt((1 - std::min((t - (end - endFade)) / endFade, 1.0)) * double(outTable.intervals()));
    }
    return 1;
}

// Writes columns from to to - 1 of a picture n columns wide. Columns left out keep what the caller
// put there. With reading->bounds set, the values are upper limits instead, and unbounded tells
// the caller that none could be given.
void QBLAudioArrangementEdit::getWaveform(float* V, uint64_t n, _NSDoubleRange range, const QString& waveformClassName,
                                          bool positive, uint64_t from, uint64_t to, WaveformReading* reading) const
{
    to = std::min(to, n);
    if (!V || from >= to)
        return;
    const auto w = waveformPoints(range, n);
    if (!w)
        return;
    const auto controller = assetController();
    if (!controller)
        return;
    const bool bounds = reading && reading->bounds;
    // A bound scaled by a negative factor bounds the other way.
    const float g = gain();
    if (bounds && !(g >= 0)) {
        reading->unbounded = true;
        return;
    }
    const uint64_t first = w->first, count = w->count;
    const _NSDoubleRange assetRange = w->assetRange;
    // The edit's points within from...to - 1.
    const uint64_t a = std::clamp(from, first, first + count), b = std::clamp(to, first, first + count);
    if (a < b && std::isfinite(assetRange.location) && std::isfinite(assetRange.length)) {
        // An inverted edit shows the asset's other side, so that side is asked for and the
        // negation at the end turns it over.
        const bool side = positive != isPhaseInverted();
        // `needed` is per column of V; the controller takes it per point of
        // the asset's run.
        const char* needed = reading && !bounds ? reading->needed : nullptr;
        WaveformReading part;
        part.bounds = bounds;
        WaveformReading* asked = reading ? &part : nullptr;
        std::vector<char> reversedNeeds;
        if (!w->reversed) {
            part.needed = needed ? needed + first : nullptr;
            controller->getWaveform(V + first, count, assetRange, w->key, waveformClassName, side, a - first, b - first,
                                    asked);
        } else if (a == first && b == first + count) {
            // The flags follow the columns but the controller works in asset order, so they are
            // turned round on the way in, as the points are on the way out.
            if (needed) {
                reversedNeeds.assign(needed + first, needed + first + count);
                std::reverse(reversedNeeds.begin(), reversedNeeds.end());
                part.needed = reversedNeeds.data();
            }
            controller->getWaveform(V + first, count, assetRange, w->key, waveformClassName, side, 0, count, asked);
            std::reverse(V + first, V + first + count);
        } else {
            // Point i of the asset's run shows in column first + count - 1 - i.
            const uint64_t p = first + count - b, q = first + count - a;
            std::vector<float> points(q, 0.0f);
            if (needed) {
                reversedNeeds.assign(q, 0);
                for (uint64_t c = a; c < b; ++c)
                    reversedNeeds[first + count - 1 - c] = needed[c];
                part.needed = reversedNeeds.data();
            }
            controller->getWaveform(points.data(), count, assetRange, w->key, waveformClassName, side, p, q, asked);
            for (uint64_t c = a; c < b; ++c)
                V[c] = points[first + count - 1 - c];
        }
        // Only a controller that was handed part can report this, so reading is not null here.
        if (part.unbounded) {
            reading->unbounded = true;
            return;
        }
    }

    if (w->faded) {
        const auto asset = controller->assetForKey(w->key);
        const double r = asset ? asset->sampleRate() : 0.0;
        // Runs over all the asked columns, not only the edit's. A column whose time lies outside
        // the edit gets the factor 0, even one that rounding gave to it: column 20 at 2.0 s of an
        // edit that starts at 2.03.
        for (uint64_t i = from; i < to; ++i) {
            const float factor = fadeFactor(*w, pointTime(range, n, i, r));
            if (bounds && !(factor >= 0)) {
                reading->unbounded = true;
                return;
            }
            V[i] *= factor;
        }
    }
    if (g != 1.0f)
        for (uint64_t i = from; i < to; ++i)
            V[i] *= g;
    if (isPhaseInverted())
        for (uint64_t i = from; i < to; ++i)
            V[i] = -V[i];
}

// Gives one limit for the whole picture without working out any column. True with a bound of 0
// means that there is nothing to draw; false means that no limit can be given and bound must not
// be used.
bool QBLAudioArrangementEdit::magnitudeBound(_NSDoubleRange range, uint64_t n, const QString& waveformClassName,
                                             float& bound) const
{
    bound = 0;
    const auto w = waveformPoints(range, n);
    const auto controller = w ? assetController() : nullptr;
    if (!controller)
        return true;
    // A negative factor bounds the other way; an infinite one makes a NaN
    // of a 0.
    const float g = gain();
    if (!(g >= 0) || !std::isfinite(g))
        return false;
    float sound = 0;
    if (w->count > 0 && std::isfinite(w->assetRange.location) && std::isfinite(w->assetRange.length)
        && !controller->magnitudeBound(w->count, w->assetRange, w->key, waveformClassName, sound))
        return false;
    // The largest table value stands in for every column's own fade factor, which keeps the limit
    // valid at the price of being looser.
    const float fade = w->faded ? QBLAudioArrangementFadeTables::largestValue() : 1.0f;
    if (!(fade >= 0))
        return false;
    // Scaled in getWaveform's order: rounding keeps the order of values.
    bound = sound * fade * g;
    return true;
}

// ---- saved form

QVariantMap QBLAudioArrangementEdit::properties() const
{
    QVariantMap p;
    forEachProperty([&](const QString& key, QVariant value) { p.insert(key, std::move(value)); });
    return p;
}

// Keys that are missing or hold the wrong type leave their fields as they are, so a partial map
// changes only what it names.
void QBLAudioArrangementEdit::setProperties(const QVariantMap& p)
{
    double number;
    bool flag;
    // This class's own setters, not a subclass's overrides: a loaded or
    // copied edit stores the values exactly and records nothing.
    auto string = [&](const char* key, auto setter) {
        const auto it = p.constFind(key);
        if (it != p.constEnd() && it->typeId() == QMetaType::QString)
            setter(*this, it->toString());
    };
    auto real = [&](const char* key, auto setter) {
        const auto it = p.constFind(key);
        if (it != p.constEnd() && numberFrom(*it, &number))
            setter(*this, number);
    };
    auto boolean = [&](const char* key, auto setter) {
        const auto it = p.constFind(key);
        if (it != p.constEnd() && flagFrom(*it, &flag))
            setter(*this, flag);
    };
#define QBL_OWN(setter) [](QBLAudioArrangementEdit& e, auto v) { e.QBLAudioArrangementEdit::setter(v); }
    // The key comes first because the setters after it round at the rate of the asset it names
    // once the edit is in a lane.
    string("assetKey", QBL_OWN(setAssetKey));
    real("location", QBL_OWN(setLocation));
    real("length", QBL_OWN(setLength));
    real("assetStart", QBL_OWN(setAssetStart));
    boolean("enabled", QBL_OWN(setEnabled));
    if (const auto it = p.constFind("gain"); it != p.constEnd() && numberFrom(*it, &number))
        QBLAudioArrangementEdit::setGain(float(number));
    boolean("phaseInverted", QBL_OWN(setPhaseInverted));
    boolean("reversed", QBL_OWN(setReversed));
    string("startFadeType", QBL_OWN(setStartFadeType));
    real("startFadeLength", QBL_OWN(setStartFadeLength));
    string("endFadeType", QBL_OWN(setEndFadeType));
    real("endFadeLength", QBL_OWN(setEndFadeLength));
#undef QBL_OWN
}
