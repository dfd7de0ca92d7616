/*
 * Plays audio graphs into a null output device and checks the samples that reach it, along with
 * the head processor's device, sample rate and error handling. The fixture installs a hook that
 * appends each output buffer to a capture, and takes it out again once the stream has stopped. A
 * test connects a generator to the head, usually through a conductor, then initializes and starts
 * the stream and polls the capture until enough frames have arrived. The capture is filled while
 * the test body is waiting on it, so the two share it under a lock. Device settings are put back
 * afterwards, because the tests use the same device.
 */
#include "project/core/QBLOSXHardwareAudioProcessor.h"

#include "GraphFixtures.h"
#include "TransportTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/core/QBLHingeAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace {

// Everything the null output played, in order.
struct Capture {
    // Not recursive: frames() takes it too, so a test must call frames() before it locks the
    // capture itself.
    std::mutex lock;
    // The index is the device stream's position, and a stream without channels still has its
    // entry. With streams of 2, 0 and 1 channels the mono one is therefore streams[2].
    std::vector<std::vector<float>> streams;  // interleaved, per device stream
    // Latches on the first NaN that arrives; nothing here clears it, so one check at the end
    // covers the whole run.
    bool stale = false;
    void add(const AudioBufferList* out)
    {
        std::lock_guard l(lock);
        streams.resize(out->mNumberBuffers);
        for (uint32_t s = 0; s < out->mNumberBuffers; ++s) {
            const auto* p = static_cast<const float*>(out->mBuffers[s].mData);
            // Counts samples, not frames: 256 stereo frames are 2048 bytes and give n = 512.
            const size_t n = out->mBuffers[s].mDataByteSize / sizeof(float);
            for (size_t i = 0; i < n; ++i)
                stale = stale || std::isnan(p[i]);
            streams[s].insert(streams[s].end(), p, p + n);
        }
    }
    // The width must be the stream's channel count and not zero, since interleaved samples are
    // divided by it: 512 samples at width 2 are 256 frames. Before the first callback the answer
    // is 0, so a wait may start polling at once.
    size_t frames(uint32_t stream, uint32_t width)
    {
        std::lock_guard l(lock);
        return streams.size() > stream ? streams[stream].size() / width : 0;
    }
};

class DeviceHeadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        useNullDevicesOnly();
        device = AudioHardware::nullOutputDevice();
        ASSERT_TRUE(settleDeviceEvents(device));
        // The hook captures the fixture, so TearDown has to remove it before the capture is
        // destroyed.
        AudioHardware::setNullDeviceHooks(device, nullptr,
                                          [this](AudioBufferList*, const AudioBufferList* out, const AudioTimeStamp&) {
                                              capture.add(out);
                                          });
    }
    void TearDown() override
    {
        // Null when SetUp or a test failed before a stream was made; TearDown runs in that case as
        // well.
        if (stream)
            stream->stop();
        stream.reset();
        AudioHardware::setNullDeviceHooks(device, nullptr, nullptr);
        // An empty configuration puts the defaults back, so that buffer sizes and stream layouts
        // set by one test don't carry over to the next.
        AudioHardware::configureNullDevice(device, {});
    }

    // Leaves initializing and starting to the test, which can configure the device beforehand and
    // move the conductor in between.
    void build(bool withHinge)
    {
        stream = std::make_shared<QBLAudioStream>();
        generator = QBLAudioProcessor::create<TimeGenerator>();
        conductor = QBLAudioProcessor::create<QBLConductorAudioProcessor>();
        // The head is looked up by a class name that differs from its C++ type; the cast gives
        // null if the lookup yields some other class.
        head = std::dynamic_pointer_cast<QBLOSXHardwareAudioProcessor>(
            QBLAudioProcessor::processorOfClass("QBLHardwareAudioProcessor"));
        ASSERT_TRUE(head);
        for (const auto& p : std::initializer_list<std::shared_ptr<QBLAudioProcessor>>{generator, conductor, head})
            stream->addProcessorsObject(p);
        connect(*stream, *generator, *conductor);
        if (withHinge) {
            hinge = QBLAudioProcessor::create<QBLHingeAudioProcessor>();
            stream->addProcessorsObject(hinge);
            connect(*stream, *conductor, *hinge);
            connect(*stream, *hinge, *head);
        } else {
            connect(*stream, *conductor, *head);
        }
        stream->setRenderHeadProcessor(head);
    }

    AudioObjectID device = 0;
    Capture capture;
    std::shared_ptr<QBLAudioStream> stream;
    std::shared_ptr<TimeGenerator> generator;
    std::shared_ptr<QBLConductorAudioProcessor> conductor;
    // Stays null unless build() was asked for a hinge.
    std::shared_ptr<QBLHingeAudioProcessor> hinge;
    std::shared_ptr<QBLOSXHardwareAudioProcessor> head;
};

// A steady 0.25, with one sample of `poison` in every block while set.
class PoisonGenerator : public QBLAudioProcessor {
public:
    QBL_CLASS(PoisonGenerator)
    bool initializeForRender(QBLErrorRef* = nullptr) override { return true; }
    // Only the last sample of the last channel is spoiled, so a check that stopped at the first
    // channel or the first samples would miss it.
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo&) override
    {
        for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c)
            for (uint64_t k = 0; k < buffer.frames(); ++k)
                buffer.channel(c)[k] = 0.25f;
        // Read once, so a block is rendered with a single value even if the test changes it
        // meanwhile. NaN compares unequal to 0 and so passes the test below.
        const float p = poison.load();
        if (p != 0 && buffer.frames() > 0)
            buffer.channel(buffer.numberOfChannels() - 1)[buffer.frames() - 1] = p;
    }
    std::atomic<float> poison{0};
};

}  // namespace

TEST_F(DeviceHeadTest, NonFiniteBlocksReachTheDeviceAsCountedSilence)
{
    AudioHardware::NullDeviceConfiguration c;
    c.bufferFrames = 256;
    ASSERT_EQ(AudioHardware::configureNullDevice(device, c), 0);
    stream = std::make_shared<QBLAudioStream>();
    const auto poisoned = QBLAudioProcessor::create<PoisonGenerator>();
    head = std::dynamic_pointer_cast<QBLOSXHardwareAudioProcessor>(
        QBLAudioProcessor::processorOfClass("QBLHardwareAudioProcessor"));
    ASSERT_TRUE(head);
    stream->addProcessorsObject(poisoned);
    stream->addProcessorsObject(head);
    connect(*stream, *poisoned, *head);
    stream->setRenderHeadProcessor(head);
    ASSERT_TRUE(stream->initialize());
    ASSERT_TRUE(stream->start());
    size_t from = 0;
    // Zero comes last to show that sound returns after the silenced blocks.
    for (const float poison : {NAN, INFINITY, -INFINITY, 0.0f}) {
        SCOPED_TRACE(poison);
        const uint64_t before = head->nonFiniteBlocks();
        poisoned->poison = poison;
        ASSERT_TRUE(waitUntil([&] { return capture.frames(0, 2) > from + 4096; }));
        const size_t to = capture.frames(0, 2);
        std::lock_guard l(capture.lock);
        const auto& out = capture.streams[0];
        // Past the cycle that may have straddled the change.
        size_t sounding = 0;
        // Indexes are samples of a stereo stream, hence the factor 2. With from = 0 the check
        // starts at sample 2048, four cycles of 256 frames in.
        for (size_t i = 2 * (from + 1024); i < 2 * to; ++i) {
            ASSERT_TRUE(std::isfinite(out[i])) << i;
            // The 0.25 samples around the bad one count too, so the whole block must be silent,
            // not just the spoiled sample.
            sounding += out[i] != 0;
        }
        if (poison == 0) {
            EXPECT_GT(sounding, 0u);
        } else {
            EXPECT_EQ(sounding, 0u);
            EXPECT_GT(head->nonFiniteBlocks(), before);
        }
        from = to;
    }
    EXPECT_FALSE(capture.stale);
}

TEST_F(DeviceHeadTest, PullsInChunksAndSpreadsChannelsOverTheDeviceStreams)
{
    // Cycles of varying size, some larger than the head's buffer, and a
    // device split into streams of 2, 0 and 1 channels.
    AudioHardware::NullDeviceConfiguration c;
    c.bufferFrames = 256;
    // At no more than 256 frames a pull, the 700-frame cycle needs at least three, for example 256
    // + 256 + 188.
    c.callbackFrames = {256, 100, 700};
    c.streams = {2, 0, 1};
    ASSERT_EQ(AudioHardware::configureNullDevice(device, c), 0);
    build(false);
    QBLErrorRef error;
    ASSERT_TRUE(stream->initialize(&error)) << error->localizedDescription().toStdString();
    EXPECT_EQ(head->device()->deviceID(), device);
    EXPECT_EQ(head->inputConnection()->numberOfChannels(), 3u);
    EXPECT_EQ(head->inputConnection()->maxFrames(), 256u);
    conductor->start();
    ASSERT_TRUE(stream->start(&error));
    ASSERT_TRUE(waitUntil([&] { return capture.frames(2, 1) > 4000; }));
    ASSERT_TRUE(stream->stop());
    EXPECT_FALSE(head->isRunning());

    std::lock_guard l(capture.lock);
    EXPECT_FALSE(capture.stale);
    // The conductor moves by exactly the frames played: frame t holds t + 1
    // on every channel, counted from the first frame the transport ran.
    const auto& first = capture.streams[0];
    const auto& third = capture.streams[2];
    size_t start = 0;
    while (start < third.size() && third[start] == 0)
        ++start;
    // Also catches a capture that is silent throughout, where the search above ends at the size.
    ASSERT_LT(start + 4000, third.size());
    for (size_t t = start; t < start + 4000; ++t) {
        // Whole numbers this small are exact in a float, so equality is fair. A frame lost or
        // repeated between two pulls would shift all that follow: the 257th frame must hold 257.
        const float expected = float(t - start + 1);
        ASSERT_EQ(third[t], expected) << t;
        ASSERT_EQ(first[2 * t], expected) << t;
        ASSERT_EQ(first[2 * t + 1], expected) << t;
    }
}

TEST_F(DeviceHeadTest, DeviceIsFixedWhileInitialized)
{
    build(false);
    ASSERT_TRUE(stream->initialize());
    int posted = 0;
    ScopedObserver observer("QBLOSXHardwareAudioProcessorAudioDeviceDidChange", nullptr,
                            [&](const Notification&) { ++posted; });
    // Setting the device it already has succeeds even while initialized, but posts nothing.
    EXPECT_TRUE(head->setDevice(QBLAudioDevice::deviceWithID(device)));
    QBLErrorRef error;
    EXPECT_FALSE(head->setDevice(QBLAudioDevice::deviceWithID(AudioHardware::nullInputDevice()), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLAudioProcessorErrorDomain");
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(posted, 0);
    ASSERT_TRUE(stream->uninitialize());
    EXPECT_TRUE(head->setDevice(nullptr));
    EXPECT_EQ(posted, 1);

    // A device that is gone cannot be initialized.
    EXPECT_TRUE(head->setDevice(QBLAudioDevice::deviceWithID(AudioHardware::deviceIDForUID("JACK:gone"))));
    error.reset();
    EXPECT_FALSE(stream->initialize(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLOSXHardwareAudioProcessorErrorDomain");
}

TEST_F(DeviceHeadTest, RateChangeRestartsTheGraphAndPostsTheNotification)
{
    build(true);
    ASSERT_TRUE(stream->initialize());
    // A start away from zero lets the later check tell a kept location from one that was reset.
    conductor->setLocation(2.0);
    conductor->start();
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(waitUntil([&] { return capture.frames(0, 2) > 2048; }));

    std::atomic<int> posted{0};
    std::atomic<double> rateWhenPosted{0};
    ScopedObserver observer("QBLAudioDeviceSampleRateChanged", nullptr, [&](const Notification& n) {
        const auto* changed = static_cast<const QBLAudioDevice*>(n.object);
        if (changed && changed->deviceID() == device) {
            // Stored before the count goes up, so once the wait sees the count the rate is there
            // to read. It shows that the graph already runs at the new rate when observers are
            // told.
            rateWhenPosted = conductor->currentSampleRate();
            ++posted;
        }
    });
    ASSERT_TRUE(QBLAudioDevice::deviceWithID(device)->setSampleRate(44100));
    ASSERT_TRUE(waitUntil([&] { return posted > 0; }));
    EXPECT_EQ(rateWhenPosted, 44100);
    EXPECT_TRUE(stream->isInitialized());
    EXPECT_TRUE(head->isRunning());
    EXPECT_EQ(hinge->inputConnection()->sampleRate(), 44100);
    // The transport kept its time across the rate change.
    EXPECT_GE(conductor->location(), 2.0);
    EXPECT_LT(conductor->location(), 3.0);
    // Counted after the restart, so only frames played at the new rate can satisfy the wait.
    const size_t before = capture.frames(0, 2);
    EXPECT_TRUE(waitUntil([&] { return capture.frames(0, 2) > before + 1024; }));

    // Stopped, the stream is re-initialized but not started.
    ASSERT_TRUE(stream->stop());
    posted = 0;
    ASSERT_TRUE(QBLAudioDevice::deviceWithID(device)->setSampleRate(48000));
    ASSERT_TRUE(waitUntil([&] { return posted > 0; }));
    EXPECT_TRUE(stream->isInitialized());
    EXPECT_FALSE(head->isRunning());
    EXPECT_EQ(head->inputConnection()->sampleRate(), 48000);
}
