#include "project/core/QBLAudioPlaythrough.h"

#include "GraphFixtures.h"
#include "TransportTestSupport.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"

#include <mutex>

#include <gtest/gtest.h>

#include <algorithm>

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

TEST_F(PlaythroughTest, LateFirstRenderPlaysTheNewestInputInsteadOfSilence)
{
    ASSERT_TRUE(playthrough->initializeForRender());
    ASSERT_TRUE(playthrough->initializeForInput());
    playthrough->setEnabled(true);
    // The input ran far longer than the ring holds before the output started.
    const int64_t input = 9000, output = 100000;
    const int blocks = int(playthrough->ringFrames() / 512) + 4;
    for (int k = 0; k < blocks; ++k)
        push(input + 512 * k);
    const int64_t stored = input + 512 * blocks;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(pull(output + 512 * k), float(stored + 512 * k - int64_t(playthrough->latency()) + 1)) << k;
        push(stored + 512 * k);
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

TEST(PlaythroughDevices, InputDevicePlaysThroughTheOutputDevice)
{
    useNullDevicesOnly();
    const AudioObjectID inputDevice = AudioHardware::nullInputDevice();
    const AudioObjectID outputDevice = AudioHardware::nullOutputDevice();
    ASSERT_TRUE(settleDeviceEvents(outputDevice));
    // The input counts its own frames from 1.
    AudioHardware::setNullDeviceHooks(
        inputDevice,
        [](AudioBufferList* in, const AudioBufferList*, const AudioTimeStamp& time) {
            auto* p = static_cast<float*>(in->mBuffers[0].mData);
            const uint32_t frames = in->mBuffers[0].mDataByteSize / sizeof(float) / 2;
            for (uint32_t k = 0; k < frames; ++k)
                p[2 * k] = p[2 * k + 1] = float(time.mSampleTime + k + 1);
        },
        nullptr);
    std::mutex lock;
    std::vector<float> played;
    AudioHardware::setNullDeviceHooks(outputDevice, nullptr,
                                      [&](AudioBufferList*, const AudioBufferList* out, const AudioTimeStamp&) {
                                          std::lock_guard l(lock);
                                          const auto* p = static_cast<const float*>(out->mBuffers[0].mData);
                                          const uint32_t n = out->mBuffers[0].mDataByteSize / sizeof(float);
                                          for (uint32_t i = 0; i < n; i += 2)
                                              played.push_back(p[i]);
                                      });

    auto stream = std::make_shared<QBLAudioStream>();
    auto inHead = QBLAudioProcessor::create<QBLOSXHardwareAudioProcessor>();
    auto outHead = QBLAudioProcessor::create<QBLOSXHardwareAudioProcessor>();
    auto playthrough = QBLAudioProcessor::create<QBLAudioPlaythrough>();
    ASSERT_TRUE(inHead->setDevice(QBLAudioDevice::deviceWithID(inputDevice)));
    for (const auto& p : std::initializer_list<std::shared_ptr<QBLAudioProcessor>>{inHead, playthrough, outHead})
        stream->addProcessorsObject(p);
    connect(*stream, *inHead, *playthrough);
    connect(*stream, *playthrough, *outHead);
    stream->setInputHeadProcessor(inHead);
    stream->setRenderHeadProcessor(outHead);
    QBLErrorRef error;
    ASSERT_TRUE(stream->initialize(&error)) << error->localizedDescription().toStdString();
    EXPECT_EQ(playthrough->latency(), 1024u);  // both null devices: no offset, 512-frame buffers
    playthrough->setEnabled(true);
    ASSERT_TRUE(stream->start(&error));
    waitUntil([&] {
        std::lock_guard l(lock);
        return played.size() > 24000;
    });
    ASSERT_TRUE(stream->stop());
    ASSERT_TRUE(stream->uninitialize());
    AudioHardware::setNullDeviceHooks(inputDevice, nullptr, nullptr);
    AudioHardware::setNullDeviceHooks(outputDevice, nullptr, nullptr);

    // After the initial silence the input comes out in order: a frame that
    // arrived too late or was overwritten is silence, never stale or repeated
    // audio. The two null devices keep their own real-time pace, so a loaded
    // machine may drop frames; whole input blocks must still come through.
    // (How long the first silence lasts depends on when each device's first
    // cycle comes: an output that starts late plays the newest input at once.)
    std::lock_guard l(lock);
    size_t start = 0;
    while (start < played.size() && played[start] == 0)
        ++start;
    ASSERT_LT(start + 4096, played.size());
    float last = 0;
    size_t run = 0, longest = 0;
    for (size_t i = start; i < played.size(); ++i) {
        if (played[i] == 0) {
            run = 0;
            continue;
        }
        ASSERT_GT(played[i], last) << "frame " << i;
        run = played[i] == last + 1 ? run + 1 : 1;
        longest = std::max(longest, run);
        last = played[i];
    }
    EXPECT_GE(longest, 512u);
}
