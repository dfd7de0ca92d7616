#include "ArrangementTestSupport.h"

#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"

#include <gtest/gtest.h>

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
