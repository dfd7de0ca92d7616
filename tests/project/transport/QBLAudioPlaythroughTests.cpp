#include "project/core/QBLAudioPlaythrough.h"

#include "GraphFixtures.h"

#include <gtest/gtest.h>

namespace {

class PlaythroughTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stream = std::make_shared<QBLAudioStream>();
        playthrough = QBLAudioProcessor::create<QBLAudioPlaythrough>();
        stream->addProcessorsObject(playthrough);
        in = std::make_shared<QBLAudioConnection>();
        stream->addConnectionsObject(in);
        stream->connectInputBus(playthrough->inputBuses().at(0), in);
        out = outlet(*stream, *playthrough, 48000, 2, 512);
        in->setSampleRate(48000);
        in->setNumberOfChannels(2);
        in->setMaxFrames(512);
        block = QBLAudioBufferList::withChannels(2, 512);
    }

    void push(int64_t time)
    {
        for (uint64_t k = 0; k < 512; ++k)
            block->channel(0)[k] = block->channel(1)[k] = float(time + int64_t(k) + 1);
        info.setSampleTime(time);
        playthrough->input(*block, *playthrough->inputBus(), info);
    }
    float pull(int64_t time)
    {
        info.setSampleTime(time);
        playthrough->render(*block, *playthrough->outputBus(), info);
        return block->channel(1)[0];
    }

    std::shared_ptr<QBLAudioStream> stream;
    std::shared_ptr<QBLAudioPlaythrough> playthrough;
    std::shared_ptr<QBLAudioConnection> in;
    std::shared_ptr<QBLAudioConnection> out;
    std::shared_ptr<QBLAudioBufferList> block;
    QBLAudioStreamRenderInfo info;
};

}  // namespace

TEST_F(PlaythroughTest, OutputFollowsInputByTheLatency)
{
    ASSERT_TRUE(playthrough->initializeForRender());
    ASSERT_TRUE(playthrough->initializeForInput());
    // Without device heads each side counts one block of its connection.
    EXPECT_EQ(playthrough->latency(), 1024u);
    EXPECT_GT(playthrough->ringFrames(), playthrough->latency() + 1024);

    EXPECT_EQ(pull(0), 0.0f);  // disabled
    push(7000);
    playthrough->setEnabled(true);
    EXPECT_EQ(pull(512), 0.0f);  // nothing stored yet
    // Input and output run on their own clocks; the first render after the
    // first stored block aligns them.
    const int64_t input = 9000, output = 100000;
    for (int k = 0; k < 6; ++k) {
        push(input + 512 * k);
        const float first = pull(output + 512 * k);
        EXPECT_EQ(first, k < 2 ? 0.0f : float(input + 512 * (k - 2) + 1)) << k;
    }
}

TEST_F(PlaythroughTest, SidesMustAgreeOnChannelsAndRate)
{
    ASSERT_TRUE(playthrough->initializeForRender());
    in->setNumberOfChannels(1);
    QBLErrorRef error;
    EXPECT_FALSE(playthrough->initializeForInput(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLAudioPlaythroughErrorDomain");
    EXPECT_EQ(error->code(), 1);

    in->setNumberOfChannels(2);
    in->setSampleRate(44100);
    error.reset();
    EXPECT_FALSE(playthrough->initializeForInput(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 2);
}
