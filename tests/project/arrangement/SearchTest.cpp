#include "ArrangementTestSupport.h"

#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

struct SearchLane {
    std::shared_ptr<QBLAudioArrangementAssetController> controller = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<QBLAudioArrangement> arrangement = QBLAudioArrangement::arrangement();
    std::shared_ptr<QBLAudioArrangementChannel> channel = QBLAudioArrangementChannel::channel();

    explicit SearchLane(const std::vector<float>& samples, double location = 0)
    {
        QString key;
        controller->addAssetData(ArrangementTest::floatBytes(samples), 1000, &key);
        arrangement->setAssetController(controller);
        arrangement->insertObjectInChannelsAtIndex(channel, 0);
        auto edit = QBLAudioArrangementEdit::edit();
        edit->setAssetKey(key);
        channel->insertObjectInEditsAtIndex(edit, 0);
        edit->setLocation(location);
        edit->setLength(double(samples.size()) / 1000);
    }
};

}  // namespace

TEST(Searches, ZeroAndThresholdCrossings)
{
    EXPECT_EQ(QBLAudioArrangementChannel::channel()->locationOfZeroCrossingAfter(1), 0);

    // Positive until frame 2500, negative after; a peak at frame 700.
    std::vector<float> samples(4000, 0.25f);
    for (size_t i = 2500; i < samples.size(); ++i)
        samples[i] = -0.25f;
    samples[700] = 0.9f;
    SearchLane lane(samples);
    EXPECT_DOUBLE_EQ(lane.channel->locationOfZeroCrossingAfter(1.0), 2.5);
    EXPECT_DOUBLE_EQ(lane.channel->locationOfZeroCrossingBefore(3.9), 2.5);
    EXPECT_DOUBLE_EQ(lane.channel->locationOfZeroCrossingBefore(2.0), 0);
    EXPECT_DOUBLE_EQ(lane.channel->locationOfThresholdCrossingAfter(0.5f, 0.2), 0.7);
    EXPECT_DOUBLE_EQ(lane.channel->locationOfThresholdCrossingBefore(0.5f, 1.9), 0.7);
    EXPECT_DOUBLE_EQ(lane.channel->locationOfThresholdCrossingAfter(0.95f, 0.2), 4.0);
    EXPECT_DOUBLE_EQ(lane.channel->locationOfThresholdCrossingBefore(0.95f, 1.9), 0);

    SearchLane flat(std::vector<float>(3000, 0.5f));
    EXPECT_DOUBLE_EQ(flat.channel->locationOfZeroCrossingAfter(0.5), 3.0);

    // Hostile times end without hanging.
    // Far edits are reached without rendering the silence before them.
    std::vector<float> wave(10, 0.5f);
    wave[5] = -0.5f;
    SearchLane far(wave, 1e6);
    EXPECT_NEAR(far.channel->locationOfZeroCrossingAfter(0), 1e6 + 0.005, 1e-6);
    EXPECT_NEAR(far.channel->locationOfThresholdCrossingAfter(0.4f, 0), 1e6, 1e-6);
    EXPECT_EQ(far.channel->locationOfZeroCrossingBefore(qInf()), 0);
}

TEST(Searches, ZeroCrossingsAreFoundOnTheFramesAtEveryPair)
{
    // One crossing at frame 1024 (the edge of a 1024-frame block read from 0)
    // and one at 2500, found at the second frame of the pair.
    std::vector<float> samples(4000, 0.25f);
    std::fill(samples.begin() + 1024, samples.begin() + 2500, -0.25f);
    SearchLane lane(samples);
    struct Case {
        double query;
        double after, before;
    } cases[] = {
        {0, 1.024, 0},            // the pair across the first block's edge
        {2.048, 2.5, 1.024},      // ... and reading backwards from a block edge
        {1.0235, 1.024, 0},       // the pair straddles the query
        {1.0245, 2.5, 1.024},     // just past the crossing
        {2.4999, 2.5, 1.024},     // a fraction of a frame before it
        {2.5, 4.0, 1.024},        // exactly on it: strictly after or before
        {2.50001, 4.0, 2.5},      // a fraction of a frame after it
        {1.2345678, 2.5, 1.024},  // off the grid: results stay on the frames
        {-1e300, 1.024, 0},       // far before the lane
        {1e300, 4.0, 2.5},        // far past it
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(lane.channel->locationOfZeroCrossingAfter(c.query), c.after) << c.query;
        EXPECT_DOUBLE_EQ(lane.channel->locationOfZeroCrossingBefore(c.query), c.before) << c.query;
    }

    // Runs of random lengths and signs against every pair compared directly,
    // silence (+0) before and after the edit, at fractional query times.
    std::vector<float> runs(6000);
    uint32_t seed = 11;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (size_t i = 0; i < runs.size();) {
        const size_t length = 1 + next() % 1500;
        const float value = (next() & 1) ? 0.5f : -0.5f;
        for (size_t k = 0; k < length && i < runs.size(); ++k)
            runs[i++] = value;
    }
    SearchLane random(runs);
    auto at = [&runs](int64_t k) { return k < 0 || k >= int64_t(runs.size()) ? 0.0f : runs[size_t(k)]; };
    auto crossing = [&at](int64_t k) { return std::signbit(at(k - 1)) != std::signbit(at(k)); };
    for (int q = 0; q < 300; ++q) {
        const double query = double(next() % 6200000) / 1000000.0;  // up to past the end
        const auto below = int64_t(std::floor(query * 1000));
        double after = 6.0;
        for (int64_t k = below + 1; k <= 6000; ++k)
            if (double(k) / 1000 > query && crossing(k)) {
                after = double(k) / 1000;
                break;
            }
        double before = 0;
        for (int64_t k = std::min<int64_t>(below + 1, 6001); k >= 0; --k)
            if (double(k) / 1000 < query && crossing(k)) {
                before = double(k) / 1000;
                break;
            }
        EXPECT_DOUBLE_EQ(random.channel->locationOfZeroCrossingAfter(query), query < 6.0 ? after : 6.0) << query;
        EXPECT_DOUBLE_EQ(random.channel->locationOfZeroCrossingBefore(query), before) << query;
    }
}

TEST(Searches, BeatsFindTheOnsetAfterQuiet)
{
    EXPECT_EQ(QBLAudioArrangementChannel::channel()->locationOfNextDetectedBeat("energy", 0.5f, 0), 0);
    // Quiet noise, then a loud burst from frame 2048 (block 4 of 512 at 1 kHz).
    std::vector<float> samples(4096);
    uint32_t x = 5;
    for (size_t i = 0; i < samples.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        samples[i] = (float(x >> 8) / float(1 << 24) - 0.5f) * (i < 2048 ? 0.01f : 0.9f);
    }
    SearchLane lane(samples);
    EXPECT_EQ(lane.channel->locationOfNextDetectedBeat("tempo", 0.5f, 0), 0);
    EXPECT_DOUBLE_EQ(lane.channel->locationOfNextDetectedBeat("energy", 0.5f, 0), 2.048);
    EXPECT_DOUBLE_EQ(lane.channel->locationOfNextDetectedBeat("energyBands", 0.5f, 0), 2.048);
    const double magnitude = lane.channel->locationOfNextDetectedBeat("magnitude", 0.5f, 0);
    EXPECT_GE(magnitude, 2.048);
    EXPECT_LT(magnitude, 2.56);
    // Nothing louder after the burst starts: the lane's end.
    EXPECT_DOUBLE_EQ(lane.channel->locationOfNextDetectedBeat("energy", 0.5f, 2.1), 4.096);
}

TEST(Searches, FarTimesReachTheEditsInEitherDirection)
{
    // Far more blocks of silence than a search reads lie between the times
    // and the edit; only jumping over them finds it.
    std::vector<float> wave(10, 0.5f);
    wave[5] = -0.5f;
    SearchLane lane(wave, 5);
    EXPECT_NEAR(lane.channel->locationOfZeroCrossingBefore(1e9), 5.006, 1e-6);
    EXPECT_NEAR(lane.channel->locationOfThresholdCrossingBefore(0.4f, 1e9), 5.009, 1e-6);
    EXPECT_EQ(lane.channel->locationOfThresholdCrossingBefore(0.4f, 4.0), 0);

    SearchLane burst(std::vector<float>(2048, 0.9f), 1e6);
    for (const char* method : {"energy", "energyBands", "magnitude"})
        EXPECT_NEAR(burst.channel->locationOfNextDetectedBeat(method, 0.5f, 0), 1e6, 0.6) << method;
}
