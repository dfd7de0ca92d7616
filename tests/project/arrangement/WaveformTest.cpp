/*
 * Checks waveform summaries, which reduce each run of 256 audio frames to one encoded entry, and
 * the buffer that keeps positive and negative values per channel. A summary is created by class
 * name, filled from samples or entry by entry, then read back as floats or compared as raw table
 * bytes. The raw bytes fix the stored format, while the getters fix the reductions and what
 * happens at the ends of the table. The entry count has to be set before single entries are
 * written, because the setters drop positions outside the table.
 */
#include "project/arrangement/QBLWaveform.h"
#include "project/arrangement/QBLWaveformBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The base class is left out: it reports no entries even for a table with bytes in it, so the
// checks per block could not hold for it.
const char* const kAllClasses[] = {
    "QBLRectifiedWaveform", "QBLMeanWaveform",        "QBLMagnitudeWaveform",      "QBLRMSWaveform",
    "QBLSmallRectifiedWaveform", "QBLSmallMeanWaveform", "QBLSmallMagnitudeWaveform", "QBLSmallRMSWaveform",
    "QBLMinMaxWaveform",    "QBLSmallMinMaxWaveform", "QBLLegacyWaveform",         "QBMeanWaveform",
    "QBRMSWaveform",        "QBMaxWaveform",
};

// A failed lookup is recorded but the null pointer still goes back to the caller, because the
// ASSERT macros cannot be used in a function that returns a value.
std::shared_ptr<QBLWaveform> make(const char* name)
{
    auto w = QBLWaveform::waveformWithClassName(name);
    EXPECT_TRUE(w) << name;
    return w;
}

}  // namespace

TEST(Waveform, ClassNamesAreTheRegisteredSubclassesOnly)
{
    struct Case {
        const char* name;
        uint64_t entrySize;
    };
    // The entry size is the bytes of one number times the numbers kept: 2 for one 16-bit value, 1
    // for one 8-bit value, 4 for a 16-bit minimum and maximum, and 4 for the single float of the
    // legacy classes.
    const Case cases[] = {{"QBLRectifiedWaveform", 2}, {"QBLMeanWaveform", 2}, {"QBLMagnitudeWaveform", 2},
                          {"QBLRMSWaveform", 2},       {"QBLSmallRectifiedWaveform", 1}, {"QBLSmallMeanWaveform", 1},
                          {"QBLSmallMagnitudeWaveform", 1}, {"QBLSmallRMSWaveform", 1}, {"QBLMinMaxWaveform", 4},
                          {"QBLSmallMinMaxWaveform", 2}, {"QBLLegacyWaveform", 4}, {"QBMeanWaveform", 4},
                          {"QBRMSWaveform", 4},        {"QBMaxWaveform", 4}};
    for (const Case& c : cases) {
        auto w = make(c.name);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->className(), c.name);
        EXPECT_EQ(w->entrySize(), c.entrySize) << c.name;
    }
    // The lookup is exact and case-sensitive, and it refuses the base class as well. The last two
    // names are endings of other files that lie beside the summaries in an asset folder, so they
    // must not pass for a class.
    for (const char* name : {"QBLWaveform", "QBLAudioProcessor", "", "qblminmaxwaveform", "00", "plist"})
        EXPECT_FALSE(QBLWaveform::isWaveformClassName(name)) << name;

    QBLWaveform base;
    // Forty bytes give no entries here, as the base class has no entry format to divide them by;
    // the description counts bytes.
    base.setTable(QByteArray(40, '\x7f'));
    EXPECT_EQ(base.numberOfEntries(), 0u);
    EXPECT_EQ(base.description(), "QBLWaveform (length = 40)");
}

TEST(Waveform, MinMaxEntryOfABlockIsLittleEndianAndReadsBack)
{
    // 256 frames make exactly one entry, so the two peaks below must both end up in it.
    std::vector<float> block(256, 0.0f);
    block[3] = -0.5f;
    block[100] = 0.25f;
    const std::vector<float> copy = block;
    auto w = make("QBLMinMaxWaveform");
    w->computeTableForSamples(block.data(), block.size());
    // The scale is 32767: 0.25 gives 8191.75, stored as 8192 or 0x2000, and -0.5 gives -16383.5,
    // stored as -16384 or 0xc000. The maximum comes first, low byte first.
    EXPECT_EQ(w->table(), QByteArray::fromHex("002000c0"));
    float p = 0, n = 0;
    w->getPositiveValues(&p, 0, 1);
    w->getNegativeValues(&n, 0, 1);
    // Reading divides by 32767 again, so 8192 returns as 0.250008 and not as 0.25.
    EXPECT_NEAR(p, 0.250008f, 1e-6);
    EXPECT_NEAR(n, -0.500015f, 1e-6);
    EXPECT_EQ(block, copy);
}

TEST(Waveform, EncodingClipsEveryClassAndLeavesTheSourceAlone)
{
    struct Case {
        const char* name;
        float value;
        const char* hex;  // the whole one-entry table
    };
    // The range is symmetric: full scale is 127 or 32767 on both sides, so -3.0 becomes -127
    // (0x81) and never -128. NaN is stored as 0 in the integer formats.
    const Case cases[] = {
        {"QBLSmallRectifiedWaveform", 1.7f, "7f"},
        {"QBLSmallMagnitudeWaveform", -3.0f, "81"},
        {"QBLRectifiedWaveform", 1.7f, "ff7f"},  // clipped, no int16 overflow
        {"QBLMeanWaveform", -1.5f, "0180"},
        {"QBLMinMaxWaveform", -2.0f, "01800180"},
        {"QBLSmallMinMaxWaveform", 2.0f, "7f7f"},
        {"QBLMinMaxWaveform", NAN, "00000000"},
        {"QBMaxWaveform", 1.5f, "0000c03f"},  // legacy floats are kept as they are
    };
    for (const Case& c : cases) {
        auto w = make(c.name);
        w->setNumberOfEntries(1);
        float v = c.value;
        // Both setters get the same value. Classes with one number keep the positive write, and
        // the min-max classes show the value twice in their bytes.
        w->setPositiveValues(&v, 0, 1);
        w->setNegativeValues(&v, 0, 1);
        EXPECT_EQ(w->table().toHex(), QByteArray(c.hex)) << c.name;
        // NaN is not equal to itself, so that case needs its own test.
        EXPECT_TRUE(std::isnan(c.value) ? std::isnan(v) : v == c.value) << c.name;
    }
}

TEST(Waveform, BoundsCheckedReadsAndWritesFollowTheIndexArithmetic)
{
    auto w = make("QBLMagnitudeWaveform");
    w->setNumberOfEntries(5);
    const float values[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    w->setPositiveValues(values, 0, 5);

    struct Case {
        int64_t index, length;
        std::vector<int> expected;  // tenths; -1 marks an untouched sentinel
    };
    // Each output position i stands for entry index + i, and positions outside the table read as
    // 0. With index -3 and length 10, three zeros come first, then the five entries, then two
    // zeros. The INT64 extremes require bounds arithmetic in which index + length does not
    // overflow.
    const Case cases[] = {
        {-3, 10, {0, 0, 0, 1, 2, 3, 4, 5, 0, 0}},
        {5, 3, {0, 0, 0}},
        {9, 2, {0, 0}},
        {-3, 2, {0, 0}},
        {3, 4, {4, 5, 0, 0}},
        {INT64_MIN, 3, {0, 0, 0}},
        {INT64_MAX, 3, {0, 0, 0}},
        {0, 0, {-1}},
    };
    for (const Case& c : cases) {
        if (c.length > 100)
            continue;
        // The filler 9.0 is no possible result, so a zero in the output proves that it was
        // written, and a length of 0 proves that nothing was.
        std::vector<float> out(c.expected.size(), 9.0f);
        w->getPositiveValues(out.data(), c.index, c.length);
        for (size_t i = 0; i < out.size(); ++i) {
            const float want = c.expected[i] < 0 ? 9.0f : float(c.expected[i]) / 10.0f;
            EXPECT_NEAR(out[i], want, 1e-4) << c.index << "+" << c.length << " at " << i;
        }
        // This class keeps one number per entry, so its negative side is the positive side with
        // the sign turned.
        std::vector<float> neg(c.expected.size(), 9.0f);
        w->getNegativeValues(neg.data(), c.index, c.length);
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(neg[i], c.expected[i] < 0 ? 9.0f : -out[i]);
    }

    // Writes clip the same way: source position max(-i, 0) lands at entry max(i, 0).
    const float ones[4] = {1.0f, 0.9f, 0.8f, 0.7f};
    w->setPositiveValues(ones, -2, 4);   // 0.8, 0.7 -> entries 0, 1
    w->setPositiveValues(ones, 4, 4);    // 1.0 -> entry 4
    w->setPositiveValues(ones, 5, 1);    // i == N: nothing
    w->setPositiveValues(ones, -5, 4);   // ends before 0: nothing
    float out[5];
    w->getPositiveValues(out, 0, 5);
    // Entries 2 and 3 lie outside all four writes and keep their first values.
    const float expected[5] = {0.8f, 0.7f, 0.3f, 0.4f, 1.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(out[i], expected[i], 1e-4) << i;

    // A rectified summary has no negative store.
    const float negative = -0.5f;
    // If this write were stored, the read below would give -0.5 instead of the negated 0.3.
    w->setNegativeValues(&negative, 2, 1);
    w->getNegativeValues(out, 2, 1);
    EXPECT_NEAR(out[0], -0.3f, 1e-4);
}

TEST(Waveform, ReductionsPerClassOverSamplesAndOverNothing)
{
    const float x[4] = {0.5f, -1.0f, 0.25f, -0.25f};
    struct Case {
        const char* name;
        float positive, negative;
    };
    // The mean is taken over absolute values: (0.5 + 1 + 0.25 + 0.25) / 4 = 0.5, where a signed
    // mean would be -0.125. The root mean square is sqrt(1.375 / 4), about 0.586.
    const float mean = 0.5f, rms = std::sqrt((0.25f + 1.0f + 0.0625f + 0.0625f) / 4.0f);
    const Case cases[] = {
        {"QBLMeanWaveform", mean, -mean},      {"QBLSmallMeanWaveform", mean, -mean}, {"QBMeanWaveform", mean, -mean},
        {"QBLMagnitudeWaveform", 1.0f, -1.0f}, {"QBMaxWaveform", 1.0f, -1.0f},        {"QBLRMSWaveform", rms, -rms},
        {"QBRMSWaveform", rms, -rms},          {"QBLMinMaxWaveform", 0.5f, -1.0f},    {"QBLSmallMinMaxWaveform", 0.5f, -1.0f},
        {"QBLRectifiedWaveform", 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        auto w = make(c.name);
        EXPECT_NEAR(w->positiveValueForBuffer(x, 4), c.positive, 1e-6) << c.name;
        EXPECT_NEAR(w->negativeValueForBuffer(x, 4), c.negative, 1e-6) << c.name;
        // An empty buffer must give exactly 0; a mean that divided by the count would give NaN.
        EXPECT_EQ(w->positiveValueForBuffer(x, 0), 0.0f) << c.name;
        EXPECT_EQ(w->negativeValueForBuffer(x, 0), 0.0f) << c.name;
    }
}

TEST(Waveform, TablesOfEveryClassCoverBlocksOf256Frames)
{
    // 600 frames are two full blocks and one of 88. The short block must be averaged over its own
    // 88 frames: dividing by 256 would turn 0.125 into about 0.043.
    std::vector<float> samples(600);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i < 256) ? 0.5f : (i < 512 ? -0.25f : 0.125f);
    for (const char* name : kAllClasses) {
        auto w = make(name);
        w->computeTableForSamples(samples.data(), samples.size());
        ASSERT_EQ(w->numberOfEntries(), 3u) << name;
        EXPECT_EQ(w->length(), 3 * w->entrySize());
        float p[3], n[3];
        w->getPositiveValues(p, 0, 3);
        w->getNegativeValues(n, 0, 3);
        // Min-max entries keep the sign, so a block of constant -0.25 has the maximum -0.25 and a
        // block of constant 0.5 has the minimum 0.5. The other classes checked here give the
        // magnitude and its negation.
        const bool minMax = QString(name).contains("MinMax");
        const bool small = QString(name).contains("Small");
        // Rounding to the nearest step is off by at most half a step, which is far coarser with 8
        // bits than with 16.
        const float tolerance = small ? 0.5f / 127 : 0.5f / 32767;
        // These classes reduce samples to 0, so only the entry count, the length and that zero are
        // checked.
        if (QString(name) == "QBLRectifiedWaveform" || QString(name) == "QBLSmallRectifiedWaveform" ||
            QString(name) == "QBLLegacyWaveform") {
            EXPECT_EQ(p[0], 0.0f) << name;
            continue;
        }
        EXPECT_NEAR(p[0], 0.5f, tolerance) << name;
        EXPECT_NEAR(p[1], minMax ? -0.25f : 0.25f, tolerance) << name;
        EXPECT_NEAR(n[1], -0.25f, tolerance) << name;
        EXPECT_NEAR(p[2], 0.125f, tolerance) << name;
        EXPECT_NEAR(n[0], minMax ? 0.5f : -0.5f, tolerance) << name;
    }
    auto none = make("QBLMinMaxWaveform");
    none->computeTableForSamples(samples.data(), 0);
    EXPECT_EQ(none->numberOfEntries(), 0u);
}

TEST(Waveform, LegacyAnalysisAppendsAndSwapReversesEachEntry)
{
    // 300 frames append two entries, of 256 and 44 frames. The next 10 frames start a third entry
    // rather than filling up the second.
    std::vector<float> samples(300, -0.5f);
    auto w = std::static_pointer_cast<QBLLegacyWaveform>(make("QBMaxWaveform"));
    w->appendAnalysisOfBuffer(samples.data(), samples.size());
    w->appendAnalysisOfBuffer(samples.data(), 10);
    EXPECT_EQ(w->numberOfEntries(), 3u);
    EXPECT_EQ(w->table().toHex(), QByteArray("0000003f0000003f0000003f"));
    // 0.5 is 0x3f000000, stored low byte first; the swap reverses the four bytes within an entry,
    // not the order of the entries.
    w->swap();
    EXPECT_EQ(w->table().left(4).toHex(), QByteArray("3f000000"));
}

TEST(Waveform, PreparedLevelsReduceEveryRunAsTheEntriesDo)
{
    // Random entries, then runs of every width and place, partly or wholly
    // outside the table: the levels give exactly what reducing the entries
    // gives, in each class, and the entries alone serve classes of means.
    for (const char* name : {"QBLMinMaxWaveform", "QBLSmallMinMaxWaveform", "QBLRMSWaveform"}) {
        auto w = make(name);
        // 4173 entries: the count passes 16 cubed and is no multiple of 16, so the end is ragged.
        // The indexes and lengths below fall on and beside powers of 16.
        const uint64_t entries = 16 * 16 * 16 + 77;
        std::vector<float> samples(entries * 256);
        uint32_t seed = 12345;
        for (float& s : samples) {
            // The seed is fixed and unsigned overflow wraps by definition, so each run gets the
            // same samples.
            seed = seed * 1664525u + 1013904223u;
            // The shift leaves a signed 24-bit number, which a float holds exactly; the result
            // lies in [-1, 1).
            s = float(int32_t(seed) >> 8) / float(1 << 23);
        }
        w->computeTableForSamples(samples.data(), samples.size());
        // The reference takes over the encoded table, so both sides start from the same rounded
        // entries and can be compared for equality.
        auto plain = make(name);
        plain->setTable(w->table());
        w->prepareLevels();
        // The longest run is entries + 100, so 200 spare floats are enough for it.
        std::vector<float> scratch(entries + 200), plainScratch(entries + 200);
        for (int64_t index : std::initializer_list<int64_t>{-40, -1, 0, 1, 15, 16, 17, 255, 256, 1000, 4095, int64_t(entries) - 5})
            for (int64_t length : std::initializer_list<int64_t>{1, 2, 15, 16, 17, 31, 33, 256, 300, 4097, int64_t(entries) + 100}) {
                if (uint64_t(length) > scratch.size())
                    continue;
                // Positions outside the table arrive as zeros and take part in the reduction.
                // Index 4168 with length 15 reduces five entries and ten zeros, and the levels
                // must count those zeros too.
                plain->getPositiveValues(plainScratch.data(), index, length);
                EXPECT_EQ(w->positiveValueOfEntries(index, length, scratch.data()),
                          plain->positiveValueForBuffer(plainScratch.data(), uint64_t(length)))
                    << name << " " << index << " " << length;
                plain->getNegativeValues(plainScratch.data(), index, length);
                EXPECT_EQ(w->negativeValueOfEntries(index, length, scratch.data()),
                          plain->negativeValueForBuffer(plainScratch.data(), uint64_t(length)))
                    << name << " " << index << " " << length;
            }
    }
}

TEST(WaveformBuffer, PlanesPerChannelAndScaling)
{
    auto b = QBLWaveformBuffer::withChannels(2, 4);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->numberOfChannels(), 2u);
    EXPECT_EQ(b->buffer().numberOfChannels(), 4u);
    b->setPositiveValue(0.5f, 1, 1);
    b->setNegativeValue(-0.5f, 1, 1);
    // Channel c has its positive values in plane 2c and its negative values in plane 2c + 1, so
    // channel 1 uses planes 2 and 3.
    EXPECT_EQ(b->buffer().channel(2)[1], 0.5f);
    EXPECT_EQ(b->buffer().channel(3)[1], -0.5f);
    const float scalars[4] = {1, 2, 3, 4};
    // One scalar applies to both planes of a channel: channel 1 takes the factor 2, giving 1.0 and
    // -1.0, and halving then brings the negative value back to -0.5.
    b->scaleWithScalars(scalars);
    EXPECT_EQ(b->positiveValueAtFrame(1, 1), 1.0f);
    b->scale(0.5f);
    EXPECT_EQ(b->negativeValueAtFrame(1, 1), -0.5f);
    // Outside the channels the plane pointer is null, while a single value past the last frame
    // reads as 0.
    EXPECT_EQ(b->positiveValuesForChannel(2), nullptr);
    EXPECT_EQ(b->positiveValueAtFrame(9, 0), 0.0f);
    // The buffer was made for 4 frames and refuses to grow beyond them.
    EXPECT_FALSE(b->setFrames(5));
}
