// The capture support itself: a conductor behind a hinge plays on the null
// device; the capture, aligned by the conductor's start frame and the
// hinge's delay, holds exactly what the conductor rendered from its start,
// and its WAVE form reads back in sox.

#include "tests/project/document/PlaybackCapture.h"

#include "platform/audiodevice/AudioHardware.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioDevice.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"
#include "tests/project/transport/TransportTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Frame t of channel c holds (t + 1) / 2^16 + c / 2 while the transport
// runs (exact in float, below 1 for these times), 0 while it is stopped.
class RunningTimeSource : public QBLAudioProcessor {
public:
    QBL_CLASS(RunningTimeSource)
    static float value(int64_t t, uint64_t c) { return float(t + 1) / 65536.0f + 0.5f * float(c); }
    bool initializeForRender(QBLErrorRef* = nullptr) override { return true; }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c)
            for (uint64_t k = 0; k < buffer.frames(); ++k)
                buffer.channel(c)[k] = info.isRunning() ? value(info.sampleTime() + int64_t(k), c) : 0.0f;
    }
};

void connect(QBLAudioStream& stream, QBLAudioProcessor& up, QBLAudioProcessor& down)
{
    auto c = std::make_shared<QBLAudioConnection>();
    stream.addConnectionsObject(c);
    stream.connectOutputBus(up.outputBuses().at(0), c);
    stream.connectInputBus(down.inputBuses().at(0), c);
}

}  // namespace

TEST(PlaybackCapture, AlignsTheCaptureByTheConductorsStartAndTheHingeDelay)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer ends a process that starts threads after spawning a child (sox)";
#endif
    useNullDevicesOnly();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration config;
    config.bufferFrames = 256;
    ASSERT_EQ(AudioHardware::configureNullDevice(device, config), 0);
    ASSERT_TRUE(settleDeviceEvents(device));

    auto stream = std::make_shared<QBLAudioStream>();
    auto source = QBLAudioProcessor::create<RunningTimeSource>();
    auto conductor = QBLAudioProcessor::create<QBLConductorAudioProcessor>();
    auto hinge = QBLAudioProcessor::create<QBLHingeAudioProcessor>();
    auto head = QBLAudioProcessor::create<QBLOSXHardwareAudioProcessor>();
    ASSERT_TRUE(head->setDevice(QBLAudioDevice::deviceWithID(device)));
    for (const auto& p : std::initializer_list<std::shared_ptr<QBLAudioProcessor>>{source, hinge, conductor, head})
        stream->addProcessorsObject(p);
    // As in the playback stream: the branch behind the hinge renders on the
    // hinge's worker with the conductor's times, the conductor on the device.
    connect(*stream, *source, *hinge);
    connect(*stream, *hinge, *conductor);
    connect(*stream, *conductor, *head);
    stream->setRenderHeadProcessor(head);
    QBLErrorRef error;
    ASSERT_TRUE(stream->initialize(&error)) << error->localizedDescription().toStdString();
    const int64_t delay = int64_t(hinge->delay());

    const int64_t start = 1000;
    const int64_t played = 48000 / 4;
    PlaybackCapture capture(device, conductor, 48000);
    conductor->setLocation(double(start) / 48000);
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(capture.waitForFrames(2048));
    const uint64_t late = hinge->lateBlocks();
    conductor->start();
    ASSERT_TRUE(waitUntil([&] { return capture.frameOfConductorStart(start) >= 0; }));
    const int64_t first = capture.frameOfConductorStart(start);
    EXPECT_TRUE(capture.waitForFrames(first + delay + played));
    ASSERT_TRUE(stream->stop());
    capture.stop();
    ASSERT_TRUE(stream->uninitialize());
    AudioHardware::configureNullDevice(device, {});

    ASSERT_EQ(capture.channels(), 2u);
    EXPECT_EQ(capture.lostFrames(), 0);
    ASSERT_GE(first, 2048);
    // A worker that fell behind (a loaded machine) left silent blocks.
    if (hinge->lateBlocks() != late)
        GTEST_SKIP() << "the hinge's worker fell behind; nothing exact to compare";
    for (uint32_t c = 0; c < 2; ++c) {
        const std::vector<float> samples = capture.channel(c);
        ASSERT_GE(int64_t(samples.size()), first + delay + played);
        // Silence before the start sounds, then every frame in turn.
        EXPECT_EQ(samples[size_t(first + delay - 1)], 0.0f);
        int64_t wrong = 0;
        for (int64_t k = 0; k < played; ++k)
            wrong += samples[size_t(first + delay + k)] != RunningTimeSource::value(start + k, c);
        EXPECT_EQ(wrong, 0) << "channel " << c;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("capture.wav");
    ASSERT_TRUE(capture.writeWave(path, 48000, first + delay, played));
    // Channel 1 peaks at its last frame.
    EXPECT_NEAR(soxStat(path, 0, "Maximum amplitude"), RunningTimeSource::value(start + played - 1, 1), 1e-4);
    EXPECT_NEAR(soxStat(path, 0, "Length (seconds)"), 0.25, 1e-9);
}
