/*
 * Summarizes audio as one table entry per 256 samples and reduces runs of samples or entries to
 * single display values. computeTableForSamples sizes the table, reduces each block through the
 * virtual positive and negative reductions, then encodes the results through the range setters.
 * Reads take the reverse path: a requested run is clipped to the table, decoded into floats and
 * put through the same reductions. Classes that keep minimum and maximum can also answer from
 * levels of precomputed extremes, which prepareLevels builds once the table is final. Resizing,
 * replacing or clearing the table drops those levels, and reads fall back to decoding.
 */
#include "project/arrangement/QBLWaveform.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/vector/Vector.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

// waveformWithClassName finds classes by these names, and summary files carry them, so renaming a
// class here would cut it off from files already written.
QBL_REGISTER_CLASS(QBLWaveform, RegisteredObject);
QBL_REGISTER_CLASS(QBLRectifiedWaveform, QBLWaveform);
QBL_REGISTER_CLASS(QBLMeanWaveform, QBLRectifiedWaveform);
QBL_REGISTER_CLASS(QBLMagnitudeWaveform, QBLRectifiedWaveform);
QBL_REGISTER_CLASS(QBLRMSWaveform, QBLRectifiedWaveform);
QBL_REGISTER_CLASS(QBLSmallRectifiedWaveform, QBLWaveform);
QBL_REGISTER_CLASS(QBLSmallMeanWaveform, QBLSmallRectifiedWaveform);
QBL_REGISTER_CLASS(QBLSmallMagnitudeWaveform, QBLSmallRectifiedWaveform);
QBL_REGISTER_CLASS(QBLSmallRMSWaveform, QBLSmallRectifiedWaveform);
QBL_REGISTER_CLASS(QBLMinMaxWaveform, QBLWaveform);
QBL_REGISTER_CLASS(QBLSmallMinMaxWaveform, QBLWaveform);
QBL_REGISTER_CLASS(QBLLegacyWaveform, QBLWaveform);
QBL_REGISTER_CLASS(QBMeanWaveform, QBLLegacyWaveform);
QBL_REGISTER_CLASS(QBRMSWaveform, QBLLegacyWaveform);
QBL_REGISTER_CLASS(QBMaxWaveform, QBLLegacyWaveform);

namespace {

// A compile-time constant, so the byte swaps below vanish entirely on a little-endian host.
constexpr bool bigEndianHost = std::endian::native == std::endian::big;

// Copies the bytes instead of casting the pointer, because an entry may lie at an address not
// aligned for T. The bytes 01 02 read as 0x0201 = 513 on either kind of host.
template <class T>
T loadLittle(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (bigEndianHost)
        v = qFromLittleEndian(v);
    return v;
}

// The inverse of loadLittle. The value arrives by copy, so swapping its bytes leaves the caller's
// value alone.
template <class T>
void storeLittle(char* p, T v)
{
    if constexpr (bigEndianHost)
        v = qToLittleEndian(v);
    std::memcpy(p, &v, sizeof v);
}

// Integer entries of `stride` bytes, value at byte `offset` of each entry:
// d[i] = sign * e / scale.
template <class T>
void decodeInts(const QByteArray& table, uint64_t stride, uint64_t offset, _NSLongRange range, float scale, float sign,
                float* d)
{
    // Start of the first wanted value: with stride 4, offset 2 and location 3 it is byte 14.
    // constData reads without detaching a shared byte array.
    const char* p = table.constData() + range.location * stride + offset;
    // The sign is tested once, outside the loops. An entry of 0 decodes to -0 on the negative
    // side, which still compares equal to 0.
    if (sign > 0) {
        for (uint64_t i = 0; i < range.length; ++i)
            d[i] = float(loadLittle<T>(p + i * stride)) / scale;
    } else {
        for (uint64_t i = 0; i < range.length; ++i)
            d[i] = -(float(loadLittle<T>(p + i * stride)) / scale);
    }
}

// The largest (or smallest) integer entry of a non-empty range, decoded as
// decodeInts does: decoding keeps the order, so it is the extreme decoded value.
template <class T>
float extremeInt(const QByteArray& table, uint64_t stride, uint64_t offset, _NSLongRange range, float scale, bool maximum)
{
    // Compares the raw integers and divides once at the end, so a run needs no float buffer.
    const char* p = table.constData() + range.location * stride + offset;
    // The first entry seeds the comparison, which is why the range must not be empty.
    T e = loadLittle<T>(p);
    if (maximum)
        for (uint64_t i = 1; i < range.length; ++i)
            e = std::max(e, loadLittle<T>(p + i * stride));
    else
        for (uint64_t i = 1; i < range.length; ++i)
            e = std::min(e, loadLittle<T>(p + i * stride));
    return float(e) / scale;
}

// Clip to full scale (NaN as silence), scale, round to nearest.
template <class T>
void encodeInts(QByteArray& table, uint64_t stride, uint64_t offset, _NSLongRange range, float scale, const float* s)
{
    // data() detaches a table shared with another QByteArray, so writing here does not change that
    // other copy.
    char* p = table.data() + range.location * stride + offset;
    for (uint64_t i = 0; i < range.length; ++i) {
        float v = s[i];
        // NaN is the one value unequal to itself. This must come before the clipping: NaN fails
        // the next comparison and would otherwise be stored as full scale.
        v = v == v ? v : 0.0f;
        v = v < 1.0f ? v : 1.0f;
        v = v > -1.0f ? v : -1.0f;
        // Clipping first keeps the product within -scale ... scale, so the cast to T cannot
        // overflow. At scale 32767, 0.5 becomes 16383.5 and is stored as 16384 under the default
        // rounding mode, which takes ties to even.
        storeLittle<T>(p + i * stride, T(std::lrint(v * scale)));
    }
}

// These wrappers give 0 for an empty buffer without calling Vector, and so keep the rule that a
// reduction over no values is 0.
float meanMagnitude(const float* x, uint64_t n) { return n ? Vector::meanMagnitude(x, n) : 0.0f; }
float maximumMagnitude(const float* x, uint64_t n) { return n ? Vector::maximumMagnitude(x, n) : 0.0f; }
float rootMeanSquare(const float* x, uint64_t n) { return n ? std::sqrt(Vector::meanSquare(x, n)) : 0.0f; }
// Signed, unlike the magnitude above: for -0.5 and -0.2 the maximum is -0.2 and the minimum -0.5.
float maximum(const float* x, uint64_t n) { return n ? Vector::maximum(x, n) : 0.0f; }
float minimum(const float* x, uint64_t n) { return n ? Vector::minimum(x, n) : 0.0f; }

// The part of a run of n entries from index i that lies in a table of N
// entries: {first entry, count, first position in the caller's buffer};
// count 0 when nothing does. Wide arithmetic, so no caller value overflows.
struct Clipped {
    uint64_t entry = 0;
    uint64_t count = 0;
    uint64_t position = 0;
};

// Index -3, length 10 and 5 entries give entry 0, count 5, position 3: the first three places of
// the buffer lie before the table and the last two after it. Index 3 with the same length gives
// entry 3, count 2, position 0.
Clipped clip(int64_t index, int64_t length, uint64_t entries)
{
    using W = __int128;
    const W i = index, n = length, N = W(entries);
    // Rejects runs that end before the table or start past it. A run that merely touches either
    // end passes and gets count 0 below.
    if (n <= 0 || i + n < 0 || N - i < 0)
        return {};
    // The first term counts from i to the end of the run or of the table, whichever is nearer; the
    // second takes off the entries before 0.
    const W count = std::min(n, N - i) + std::min(i, W(0));
    if (count <= 0)
        return {};
    return {uint64_t(std::max(i, W(0))), uint64_t(count), uint64_t(std::max(-i, W(0)))};
}

}  // namespace

QBLWaveform::~QBLWaveform() = default;

bool QBLWaveform::isWaveformClassName(const QString& name)
{
    return !name.isEmpty() && name != staticClassName() && ClassRegistry::shared().isSubclass(name, staticClassName());
}

std::shared_ptr<QBLWaveform> QBLWaveform::waveformWithClassName(const QString& name)
{
    // Checked first, so create is asked only for names of this family. Callers must be ready for
    // null.
    if (!isWaveformClassName(name))
        return nullptr;
    return ClassRegistry::shared().create<QBLWaveform>(name);
}

// The base has no encoding and no reduction, so both sides are 0; subclasses supply the real ones.
float QBLWaveform::positiveValueForBuffer(const float*, uint64_t) const { return 0.0f; }
float QBLWaveform::negativeValueForBuffer(const float*, uint64_t) const { return 0.0f; }

QString QBLWaveform::description() const
{
    return cocoaFormat(QStringLiteral("%@ (length = %ld)"), className(), qint64(m_table.size()));
}

void QBLWaveform::clear()
{
    // Keeps the length and zeroes the bytes, which decode to 0 in each of the encodings here.
    m_table.fill('\0');
    m_maximumLevels.clear();
    m_minimumLevels.clear();
}

void QBLWaveform::setTable(const QByteArray& table)
{
    // The levels describe the old entries, so they go with them.
    m_table = table;
    m_maximumLevels.clear();
    m_minimumLevels.clear();
}

void QBLWaveform::setLength(uint64_t bytes)
{
    m_maximumLevels.clear();
    m_minimumLevels.clear();
    const qsizetype old = m_table.size();
    m_table.resize(qsizetype(bytes));
    // resize leaves added bytes uninitialized; zeroing them makes new entries read as silence.
    if (m_table.size() > old)
        std::memset(m_table.data() + old, 0, size_t(m_table.size() - old));
}

uint64_t QBLWaveform::numberOfEntries() const
{
    const uint64_t size = entrySize();
    // The base has entry size 0, which must not be divided by. Bytes of an incomplete last entry
    // are not counted: 7 bytes of 2-byte entries make 3 entries.
    return size ? uint64_t(m_table.size()) / size : 0;
}

void QBLWaveform::setNumberOfEntries(uint64_t entries)
{
    setLength(entries * entrySize());
}

void QBLWaveform::getPositiveValues(float* destination, int64_t index, int64_t length) const
{
    if (length <= 0)
        return;
    // The decoder below writes only the part inside the table, so the rest must already be 0.
    std::fill_n(destination, length, 0.0f);
    const Clipped c = clip(index, length, numberOfEntries());
    if (c.count)
        getPositiveValuesFromRange(destination + c.position, {c.entry, c.count});
}

void QBLWaveform::getNegativeValues(float* destination, int64_t index, int64_t length) const
{
    if (length <= 0)
        return;
    std::fill_n(destination, length, 0.0f);
    const Clipped c = clip(index, length, numberOfEntries());
    if (c.count)
        getNegativeValuesFromRange(destination + c.position, {c.entry, c.count});
}

// Shifting the source by the clipped position keeps source[k] paired with entry index + k: at
// index -2 the first two values are skipped and the third goes to entry 0.
void QBLWaveform::setPositiveValues(const float* source, int64_t index, int64_t length)
{
    m_maximumLevels.clear();
    m_minimumLevels.clear();
    const Clipped c = clip(index, length, numberOfEntries());
    if (c.count)
        setPositiveValuesAtRange(source + c.position, {c.entry, c.count});
}

// Classes that store magnitudes only do not override the range setter, so for them this changes no
// entry.
void QBLWaveform::setNegativeValues(const float* source, int64_t index, int64_t length)
{
    m_maximumLevels.clear();
    m_minimumLevels.clear();
    const Clipped c = clip(index, length, numberOfEntries());
    if (c.count)
        setNegativeValuesAtRange(source + c.position, {c.entry, c.count});
}

float QBLWaveform::positiveValueOfEntries(int64_t index, int64_t length, float* scratch) const
{
    // Levels exist only after prepareLevels on a class that reduces to extremes. This path leaves
    // scratch untouched, so callers cannot rely on its contents afterwards.
    if (!m_maximumLevels.empty() && length > 0)
        return extremeOfEntries(index, length, true);
    getPositiveValues(scratch, index, length);
    // A length of 0 or less decodes nothing and reduces an empty buffer, giving 0.
    return positiveValueForBuffer(scratch, uint64_t(std::max<int64_t>(length, 0)));
}

float QBLWaveform::negativeValueOfEntries(int64_t index, int64_t length, float* scratch) const
{
    if (!m_minimumLevels.empty() && length > 0)
        return extremeOfEntries(index, length, false);
    getNegativeValues(scratch, index, length);
    return negativeValueForBuffer(scratch, uint64_t(std::max<int64_t>(length, 0)));
}

namespace {
// Each level has at most a sixteenth of the values below it, so all levels together add less than
// a fifteenth of the entry count per side.
constexpr uint64_t kLevelRun = 16;
static_assert(kLevelRun == 16, "boundsOfEntries reads runs of 16");
}

void QBLWaveform::prepareLevels()
{
    m_maximumLevels.clear();
    m_minimumLevels.clear();
    const uint64_t entries = numberOfEntries();
    // Returning with empty levels is how readers learn to decode entries instead.
    if (!reducesToExtremes() || entries < kLevelRun)
        return;
    // These hold the level being reduced, starting with the decoded entries themselves.
    std::vector<float> below(entries), belowMinimum(entries);
    getPositiveValuesFromRange(below.data(), {0, entries});
    getNegativeValuesFromRange(belowMinimum.data(), {0, entries});
    // A table loaded from elsewhere may hold an entry whose minimum exceeds its maximum; one such
    // entry makes the bounds functions answer false.
    m_ordered = true;
    m_levelEntries = int64_t(entries);
    for (uint64_t i = 0; i < entries; ++i)
        m_ordered = m_ordered && below[i] >= belowMinimum[i];
    // Taken now because the loop replaces both vectors. Clearing the levels leaves these two
    // values stale, so they may be read only while levels exist.
    m_allMaximum = *std::max_element(below.begin(), below.end());
    m_allMinimum = *std::min_element(belowMinimum.begin(), belowMinimum.end());
    // Only whole runs: a point never reads a run past the table's end.
    while (below.size() >= kLevelRun) {
        // 5000 entries give levels of 312, 19 and 1 runs. The last 8 entries belong to no run and
        // must be read directly.
        const size_t runs = below.size() / kLevelRun;
        std::vector<float> maxima(runs), minima(runs);
        for (size_t r = 0; r < runs; ++r) {
            maxima[r] = *std::max_element(below.begin() + r * kLevelRun, below.begin() + (r + 1) * kLevelRun);
            minima[r] =
                *std::min_element(belowMinimum.begin() + r * kLevelRun, belowMinimum.begin() + (r + 1) * kLevelRun);
        }
        // Pushed as a copy, since the same values are then moved down to feed the next level.
        m_maximumLevels.push_back(maxima);
        m_minimumLevels.push_back(minima);
        below = std::move(maxima);
        belowMinimum = std::move(minima);
    }
}

namespace {

// The maximum (or minimum) of entries a ... b - 1 and `result`: the entries
// at the edges up to whole runs, then the runs a level up, and so on.
template <bool Maximum, class Extreme>
float extremeOfRuns(const QBLWaveform& w, const Extreme& extreme, const std::vector<std::vector<float>>& levels,
                    uint64_t a, uint64_t b, float result)
{
    const auto pick = [](float x, float y) { return Maximum ? std::max(x, y) : std::min(x, y); };
    const auto take = [&](const float* v, uint64_t n) {
        // Four lanes, so each comparison does not wait for the one before.
        uint64_t i = 0;
        // The first four values seed the lanes. The loop after this block takes the remaining
        // values, or all of them when n is below 4.
        if (n >= 4) {
            float lanes[4] = {v[0], v[1], v[2], v[3]};
            for (i = 4; i + 4 <= n; i += 4)
                for (int k = 0; k < 4; ++k)
                    lanes[k] = pick(lanes[k], v[i + k]);
            result = pick(result, pick(pick(lanes[0], lanes[1]), pick(lanes[2], lanes[3])));
        }
        for (; i < n; ++i)
            result = pick(result, v[i]);
    };
    // Level 0 is the encoded table, reached through the callback, which needs a non-empty range;
    // level k above it is levels[k - 1].
    const auto read = [&](size_t level, uint64_t from, uint64_t to) {
        if (level > 0)
            take(levels[level - 1].data() + from, to - from);
        else if (from < to)
            result = pick(result, extreme(w, {from, to - from}));
    };
    // a and b count in units of the current level. For entries 10 ... 99, level 0 reads 10 ... 15
    // and 96 ... 99, then level 1 reads runs 1 ... 5 and the loop ends.
    for (size_t level = 0; a < b; ++level) {
        const uint64_t runs = level < levels.size() ? levels[level].size() : 0;
        const uint64_t up = std::min(b, (a + kLevelRun - 1) / kLevelRun * kLevelRun);
        const uint64_t down = std::max(up, b / kLevelRun * kLevelRun);
        // With no whole run between the edges, or no level above that holds it, the rest is read
        // at this level.
        if (up >= down || down / kLevelRun > runs) {
            read(level, a, b);
            break;
        }
        read(level, a, up);
        read(level, down, b);
        a = up / kLevelRun;
        b = down / kLevelRun;
    }
    return result;
}

}  // namespace

float QBLWaveform::extremeOfEntries(int64_t index, int64_t length, bool positive) const
{
    // A point of fewer entries than a run, inside the table (most points
    // drawn), reads them directly: the runs above would read them so.
    if (index >= 0 && length > 0 && length < int64_t(kLevelRun) && uint64_t(index + length) <= numberOfEntries())
        return extremeOfRange({uint64_t(index), uint64_t(length)}, positive);
    const Clipped c = clip(index, length, numberOfEntries());
    // Entries outside the table read as 0, as in getPositiveValues.
    const bool outside = c.count < uint64_t(length);
    // When nothing lies inside the table, a equals b, no level is read and the seed 0 is the
    // answer.
    const uint64_t a = c.entry, b = c.entry + c.count;
    // extremeOfRange is protected, so the free function reaches it through this lambda, which has
    // the member's access.
    const auto extreme = [positive](const QBLWaveform& w, _NSLongRange range) {
        return w.extremeOfRange(range, positive);
    };
    // The infinite seed is used only when the whole run lies inside the table. At least one entry
    // then replaces it, so infinity never gets out.
    return positive ? extremeOfRuns<true>(*this, extreme, m_maximumLevels, a, b, outside ? 0.0f : -INFINITY)
                    : extremeOfRuns<false>(*this, extreme, m_minimumLevels, a, b, outside ? 0.0f : INFINITY);
}

// Completes boundsOfEntries for entries after the last whole run, at most 15 of them: with 40
// entries, runs cover 0 ... 31 and this reads from 32. It only widens the bounds passed in, and
// from must be below to.
void QBLWaveform::boundsOfTail(int64_t from, int64_t to, float& maximum, float& minimum) const
{
    const _NSLongRange tail{uint64_t(from), uint64_t(to - from)};
    maximum = std::max(maximum, extremeOfRange(tail, true));
    minimum = std::min(minimum, extremeOfRange(tail, false));
}

void QBLWaveform::computeTableForSamples(const float* samples, uint64_t frames)
{
    // Rounds up: 1000 frames give 4 entries, the last made from 232 samples.
    const uint64_t entries = (frames + 255) / 256;
    // Also drops any levels, so prepareLevels has to be called again after this.
    setNumberOfEntries(entries);
    if (!entries || !entrySize())
        return;
    // Reduced values stay floats until every block is done, so one encoding call per side writes
    // the whole table.
    std::vector<float> positive(entries), negative(entries);
    for (uint64_t b = 0; b < entries; ++b) {
        const float* block = samples + b * 256;
        const uint64_t n = std::min<uint64_t>(256, frames - b * 256);
        positive[b] = positiveValueForBuffer(block, n);
        negative[b] = negativeValueForBuffer(block, n);
    }
    setPositiveValuesAtRange(positive.data(), {0, entries});
    setNegativeValuesAtRange(negative.data(), {0, entries});
}

// Rectified, 16 bits.

float QBLRectifiedWaveform::negativeValueForBuffer(const float* values, uint64_t count) const
{
    // The virtual call picks the subclass's reduction. It works on decoded negative values too, as
    // these reductions ignore sign: -0.25 and -0.75 have mean magnitude 0.5, giving -0.5.
    return -positiveValueForBuffer(values, count);
}

void QBLRectifiedWaveform::getPositiveValuesFromRange(float* d, _NSLongRange range) const
{
    decodeInts<int16_t>(m_table, 2, 0, range, 32767.0f, 1.0f, d);
}

void QBLRectifiedWaveform::getNegativeValuesFromRange(float* d, _NSLongRange range) const
{
    // Reads the same bytes as the positive side; only the sign differs.
    decodeInts<int16_t>(m_table, 2, 0, range, 32767.0f, -1.0f, d);
}

// There is no negative counterpart: the base's does nothing, so negative values computed for a
// block are discarded.
void QBLRectifiedWaveform::setPositiveValuesAtRange(const float* s, _NSLongRange range)
{
    encodeInts<int16_t>(m_table, 2, 0, range, 32767.0f, s);
}

float QBLMeanWaveform::positiveValueForBuffer(const float* v, uint64_t n) const { return meanMagnitude(v, n); }
float QBLMagnitudeWaveform::positiveValueForBuffer(const float* v, uint64_t n) const { return maximumMagnitude(v, n); }
// Applied again to decoded entries, this gives the level of the joined blocks when they are
// equally long, apart from rounding: 0.3 and 0.4 give about 0.354.
float QBLRMSWaveform::positiveValueForBuffer(const float* v, uint64_t n) const { return rootMeanSquare(v, n); }

// Rectified, 8 bits.

float QBLSmallRectifiedWaveform::negativeValueForBuffer(const float* values, uint64_t count) const
{
    return -positiveValueForBuffer(values, count);
}

void QBLSmallRectifiedWaveform::getPositiveValuesFromRange(float* d, _NSLongRange range) const
{
    // One step is 1/127, about 0.008: 0.3 is stored as 38 and reads back as 0.2992, while
    // magnitudes below about 0.0039 become 0.
    decodeInts<int8_t>(m_table, 1, 0, range, 127.0f, 1.0f, d);
}

void QBLSmallRectifiedWaveform::getNegativeValuesFromRange(float* d, _NSLongRange range) const
{
    decodeInts<int8_t>(m_table, 1, 0, range, 127.0f, -1.0f, d);
}

void QBLSmallRectifiedWaveform::setPositiveValuesAtRange(const float* s, _NSLongRange range)
{
    encodeInts<int8_t>(m_table, 1, 0, range, 127.0f, s);
}

float QBLSmallMeanWaveform::positiveValueForBuffer(const float* v, uint64_t n) const { return meanMagnitude(v, n); }
float QBLSmallMagnitudeWaveform::positiveValueForBuffer(const float* v, uint64_t n) const { return maximumMagnitude(v, n); }
float QBLSmallRMSWaveform::positiveValueForBuffer(const float* v, uint64_t n) const { return rootMeanSquare(v, n); }

// Minimum and maximum.

float QBLMinMaxWaveform::positiveValueForBuffer(const float* v, uint64_t n) const { return maximum(v, n); }
// The minimum keeps its sign, so a block of purely positive samples has a positive minimum instead
// of a mirrored maximum.
float QBLMinMaxWaveform::negativeValueForBuffer(const float* v, uint64_t n) const { return minimum(v, n); }

void QBLMinMaxWaveform::getPositiveValuesFromRange(float* d, _NSLongRange range) const
{
    decodeInts<int16_t>(m_table, 4, 0, range, 32767.0f, 1.0f, d);
}

void QBLMinMaxWaveform::getNegativeValuesFromRange(float* d, _NSLongRange range) const
{
    // The minimum sits 2 bytes into each 4-byte entry and is stored with its own sign, hence the
    // factor 1.
    decodeInts<int16_t>(m_table, 4, 2, range, 32767.0f, 1.0f, d);
}

float QBLMinMaxWaveform::extremeOfRange(_NSLongRange range, bool positive) const
{
    // One flag chooses both the half of the entry and the direction of the comparison, so the two
    // always match.
    return extremeInt<int16_t>(m_table, 4, positive ? 0 : 2, range, 32767.0f, positive);
}

void QBLMinMaxWaveform::setPositiveValuesAtRange(const float* s, _NSLongRange range)
{
    // Writes only the maximum half; the entry is complete once the negative setter has filled the
    // other half.
    encodeInts<int16_t>(m_table, 4, 0, range, 32767.0f, s);
}

void QBLMinMaxWaveform::setNegativeValuesAtRange(const float* s, _NSLongRange range)
{
    encodeInts<int16_t>(m_table, 4, 2, range, 32767.0f, s);
}

float QBLSmallMinMaxWaveform::positiveValueForBuffer(const float* v, uint64_t n) const { return maximum(v, n); }
float QBLSmallMinMaxWaveform::negativeValueForBuffer(const float* v, uint64_t n) const { return minimum(v, n); }

void QBLSmallMinMaxWaveform::getPositiveValuesFromRange(float* d, _NSLongRange range) const
{
    // Entry 5 occupies bytes 10 and 11, maximum first.
    decodeInts<int8_t>(m_table, 2, 0, range, 127.0f, 1.0f, d);
}

void QBLSmallMinMaxWaveform::getNegativeValuesFromRange(float* d, _NSLongRange range) const
{
    decodeInts<int8_t>(m_table, 2, 1, range, 127.0f, 1.0f, d);
}

float QBLSmallMinMaxWaveform::extremeOfRange(_NSLongRange range, bool positive) const
{
    // Same selection as in the 16-bit class, with the minimum 1 byte into the entry.
    return extremeInt<int8_t>(m_table, 2, positive ? 0 : 1, range, 127.0f, positive);
}

void QBLSmallMinMaxWaveform::setPositiveValuesAtRange(const float* s, _NSLongRange range)
{
    encodeInts<int8_t>(m_table, 2, 0, range, 127.0f, s);
}

void QBLSmallMinMaxWaveform::setNegativeValuesAtRange(const float* s, _NSLongRange range)
{
    encodeInts<int8_t>(m_table, 2, 1, range, 127.0f, s);
}

// Legacy float entries.

float QBLLegacyWaveform::negativeValueForBuffer(const float* values, uint64_t count) const
{
    // Relies on the subclass reductions ignoring sign, as the integer magnitude classes do.
    return -positiveValueForBuffer(values, count);
}

// Reverses the four bytes of each entry in place, 01 02 03 04 becoming 04 03 02 01. Decoding
// assumes little-endian data, so this suits a table in the opposite order; a second call undoes
// the first.
void QBLLegacyWaveform::swap()
{
    char* p = m_table.data();
    const uint64_t entries = numberOfEntries();
    for (uint64_t i = 0; i < entries; ++i) {
        std::swap(p[4 * i], p[4 * i + 3]);
        std::swap(p[4 * i + 1], p[4 * i + 2]);
    }
}

void QBLLegacyWaveform::getPositiveValuesFromRange(float* d, _NSLongRange range) const
{
    const char* p = m_table.constData() + range.location * 4;
    // Reads the bits as an integer and reinterprets them, so the stored float returns exactly,
    // without scaling.
    for (uint64_t i = 0; i < range.length; ++i)
        d[i] = std::bit_cast<float>(loadLittle<uint32_t>(p + 4 * i));
}

void QBLLegacyWaveform::getNegativeValuesFromRange(float* d, _NSLongRange range) const
{
    const char* p = m_table.constData() + range.location * 4;
    for (uint64_t i = 0; i < range.length; ++i)
        d[i] = -std::bit_cast<float>(loadLittle<uint32_t>(p + 4 * i));
}

void QBLLegacyWaveform::setPositiveValuesAtRange(const float* s, _NSLongRange range)
{
    char* p = m_table.data() + range.location * 4;
    // Nothing is clipped or rounded, unlike the integer encodings: values beyond full scale and
    // NaN are stored as they are.
    for (uint64_t i = 0; i < range.length; ++i)
        storeLittle<uint32_t>(p + 4 * i, std::bit_cast<uint32_t>(s[i]));
}

// Every call starts a fresh entry, so blocks do not continue across calls: 300 samples twice give
// 4 entries, while 600 at once give 3. Pass multiples of 256 in all but the last call.
void QBLLegacyWaveform::appendAnalysisOfBuffer(const float* samples, uint64_t count)
{
    for (uint64_t start = 0; start < count; start += 256) {
        const float v = positiveValueForBuffer(samples + start, std::min<uint64_t>(256, count - start));
        char bytes[4];
        storeLittle<uint32_t>(bytes, std::bit_cast<uint32_t>(v));
        m_table.append(bytes, 4);
    }
}

float QBMeanWaveform::positiveValueForBuffer(const float* v, uint64_t n) const { return meanMagnitude(v, n); }
float QBRMSWaveform::positiveValueForBuffer(const float* v, uint64_t n) const { return rootMeanSquare(v, n); }
// Takes the largest magnitude, not the signed maximum, so a lone sample of -0.9 gives 0.9.
float QBMaxWaveform::positiveValueForBuffer(const float* v, uint64_t n) const { return maximumMagnitude(v, n); }
