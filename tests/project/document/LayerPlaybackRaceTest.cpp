// A layer plays through its chain on the null device while the main thread
// changes its level and inserts and removes automations of its fader: run
// under the thread sanitizer in CI's sanitizer build.

#include "DocumentTestSupport.h"

#include "project/arrangement/QBLAudioArrangementAudioGenerator.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioDevice.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLMixerAudioProcessor.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"
#include "project/document/Automation.h"
#include "project/document/LayerChain.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "tests/project/transport/TransportTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace DocumentTest;

// The assertions cover only setup, shutdown and the fact that the device rendered at all; a data
// race shows up through the sanitizer. The test therefore has to keep both threads busy on the
// same fader.
TEST(LayerPlaybackRace, LevelAndAutomationsChangeWhileTheLayerPlays)
{
    useNullDevicesOnly();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration c;
    // The callback sizes differ from the 128-frame buffer in both directions, 64 below it and 200
    // above, so rendering is not tied to one block size.
    c.bufferFrames = 128;
    c.callbackFrames = {128, 64, 200};
    ASSERT_EQ(AudioHardware::configureNullDevice(device, c), 0);
    ASSERT_TRUE(settleDeviceEvents(device));
    std::atomic<int> cycles{0};
    // The counter is atomic because the hook adds to it while the main thread polls it. Relaxed
    // order is enough, as it guards no other data.
    AudioHardware::setNullDeviceHooks(device, {}, [&](AudioBufferList*, const AudioBufferList*, const AudioTimeStamp&) {
        cycles.fetch_add(1, std::memory_order_relaxed);
    });

    // Two channels of a 44.1 kHz sine, so the converter works too.
    WorkspaceFixture f;
    f.document->controller = std::make_shared<QBLAudioArrangementAssetController>();
    auto layer = f.addLayer(2);
    layer->arrangement()->setAssetController(f.document->controller);
    // 88200 mono samples are two seconds at 44.1 kHz, the length of the edits made below.
    std::vector<float> samples(44100 * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / 44100));
    QString key;
    f.document->controller->addAssetData(
        QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))), 44100, &key);
    // Both channels play the same asset; only the output index, 0 or 1, differs.
    for (int channel = 0; channel < 2; ++channel) {
        auto edit = makeEdit(0, 2);
        edit->setAssetKey(key);
        layer->objectInChannelsAtIndex(channel)->insertEdits({edit}, IndexSet(0));
        layer->objectInChannelsAtIndex(channel)->setOutputChannelIndexes({channel});
    }

    auto stream = std::make_shared<QBLAudioStream>();
    auto mixer = QBLAudioProcessor::create<QBLMixerAudioProcessor>();
    auto head = QBLAudioProcessor::create<QBLOSXHardwareAudioProcessor>();
    ASSERT_TRUE(head->setDevice(QBLAudioDevice::deviceWithID(device)));
    // The bus count is set first because inputBuses().at(0), used when the chain is assembled,
    // needs that bus to exist.
    ASSERT_TRUE(mixer->setNumberOfInputBuses(1));
    stream->addProcessorsObject(mixer);
    stream->addProcessorsObject(head);
    auto out = std::make_shared<QBLAudioConnection>();
    stream->addConnectionsObject(out);
    stream->connectOutputBus(mixer->outputBuses().at(0), out);
    stream->connectInputBus(head->inputBuses().at(0), out);
    stream->setRenderHeadProcessor(head);
    QBLErrorRef error;
    ASSERT_TRUE(LayerChain::assemble(*stream, *layer, mixer->inputBuses().at(0), 2, &error));
    layer->arrangementGenerator()->setPlaybackBufferLength(0.05);  // many refills in a short run
    ASSERT_TRUE(stream->initialize(&error)) << (error ? error->localizedDescription().toStdString() : "");
    layer->arrangementGenerator()->prepareForPlaybackFromLocation(0);
    ASSERT_TRUE(stream->start());

    const auto fader = layer->faderProcessor();
    // A bounded number of rounds; each waits for the device to render at
    // least once, so the threads overlap however slow the machine is.
    for (int i = 0; i < 60; ++i) {
        // Read before the changes, so the wait at the end of the round needs a cycle counted after
        // this point, which may have overlapped them.
        const int seen = cycles.load();
        // The level steps from 0.2 to 0.8 and starts over every seven rounds, so consecutive
        // rounds never set the same value.
        layer->setLevel(0.2f + 0.1f * float(i % 7));
        fader->setScalar(layer->level());  // as the stream passes it on
        auto automation = Automation::automation();
        automation->setParameterKey(i % 2 ? QStringLiteral("gain") : QStringLiteral("scalar"));
        automation->setLocation(0.01 * (i % 9));
        automation->setLength(0.05);
        fader->insertAutomations({automation}, IndexSet(IndexSet::Index(fader->countOfAutomations())));
        // The oldest automation goes once a fourth is in, so a round ends with at most three and
        // rounds from the fourth on both insert and remove.
        if (fader->countOfAutomations() > 3)
            fader->removeAutomationsAtIndexes(IndexSet(0));
        // In rounds 9, 19 and so on to 59 the automation is changed after its insertion. It was
        // added last and removal takes index 0, so the fader still holds it.
        if (i % 10 == 9)
            automation->setMaximum(0.5f);
        waitUntil([&] { return cycles.load() > seen; });
        endTurn();
    }
    // The stream is still running here, so emptying the list overlaps with rendering too.
    while (fader->countOfAutomations() > 0)
        fader->removeAutomationsAtIndexes(IndexSet(0));
    ASSERT_TRUE(stream->stop());
    ASSERT_TRUE(stream->uninitialize());
    AudioHardware::setNullDeviceHooks(device, {}, {});
    AudioHardware::configureNullDevice(device, {});
    EXPECT_GT(cycles.load(), 0);
}
