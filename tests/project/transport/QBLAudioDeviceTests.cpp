/*
 * Checks the audio device class against null devices alone, one output and one input, so that no
 * sound hardware is needed. The tests fetch devices by list, default role, UID or ID, change the
 * null output through AudioHardware and read the result back through the device object. They also
 * fix how a query fails: with a null, zero or NotFound result, and an error if the caller passed a
 * place for one.
 */
#include "project/core/QBLAudioDevice.h"

#include "TransportTestSupport.h"

#include <gtest/gtest.h>

namespace {

class AudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { useNullDevicesOnly(); }
    // The configuration is held by AudioHardware, outside the fixture, so a default one is put
    // back; otherwise eight channels would carry over into the next test.
    void TearDown() override { AudioHardware::configureNullDevice(AudioHardware::nullOutputDevice(), {}); }
};

}  // namespace

TEST_F(AudioDeviceTest, ListsAndFindsTheNullDevices)
{
    const auto all = QBLAudioDevice::devices();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2);
    const auto outputs = QBLAudioDevice::outputDevices();
    // This must end the test on failure, because front() on an empty list is undefined.
    ASSERT_TRUE(outputs && outputs->size() == 1);
    const auto out = outputs->front();
    EXPECT_EQ(out->deviceID(), AudioHardware::nullOutputDevice());
    EXPECT_TRUE(out->hasPhysicalOutputs());
    EXPECT_FALSE(out->hasPhysicalInputs());
    EXPECT_TRUE(QBLAudioDevice::devicesWithInput(false, false)->isEmpty());

    EXPECT_TRUE(out->isEqual(QBLAudioDevice::defaultOutputDevice().get()));
    EXPECT_TRUE(QBLAudioDevice::systemOutputDevice()->isEqual(out.get()));
    EXPECT_FALSE(out->isEqual(QBLAudioDevice::defaultInputDevice().get()));
    EXPECT_FALSE(out->isEqual(nullptr));
    EXPECT_EQ(out->UID(), "Null:Null Output");
    EXPECT_TRUE(QBLAudioDevice::deviceWithUID("Null:Null Output")->isEqual(out.get()));
    EXPECT_EQ(QBLAudioDevice::deviceWithUID("ALSA:nothing here"), nullptr);
    EXPECT_EQ(QBLAudioDevice::deviceWithID(0), nullptr);

    // A device that is gone fails every query.
    const auto gone = QBLAudioDevice::deviceWithID(AudioHardware::deviceIDForUID("ALSA:unplugged"));
    // An absent device still yields an object, unlike ID 0 above, so a non-null pointer does not
    // prove that the device is there.
    EXPECT_FALSE(gone->isValid());
    QBLErrorRef error;
    EXPECT_TRUE(gone->title(&error).isNull());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLAudioDeviceErrorDomain");
    EXPECT_EQ(error->code(), kAudioHardwareBadDeviceError);
    EXPECT_EQ(error->localizedFailureReason(), "the audio device is not available");
    // NotFound marks a failed query and differs from 0, which a present device returns when it has
    // no channels in that direction.
    EXPECT_EQ(gone->numberOfOutputChannels(), QBLAudioDevice::NotFound);
}

TEST_F(AudioDeviceTest, ChannelsRatesAndBufferSizes)
{
    const auto out = QBLAudioDevice::defaultOutputDevice();
    AudioHardware::NullDeviceConfiguration c;
    // Channels are counted and numbered across the streams: 2 + 0 + 6 = 8, with the empty stream
    // taking up no number.
    c.streams = {2, 0, 6};
    c.sampleRate = 44100;
    c.bufferFrames = 256;
    c.safetyOffset = 32;
    ASSERT_EQ(AudioHardware::configureNullDevice(out->deviceID(), c), 0);
    EXPECT_EQ(out->numberOfOutputChannels(), 8u);
    EXPECT_EQ(out->numberOfInputChannels(), 0u);
    EXPECT_EQ(out->outputChannelTitles(), (QStringList{"Channel 1", "Channel 2", "Channel 3", "Channel 4", "Channel 5",
                                                       "Channel 6", "Channel 7", "Channel 8"}));
    EXPECT_EQ(out->sampleRate(), 44100);
    EXPECT_TRUE(out->isValid());
    EXPECT_EQ(out->outputBufferFrames(), 256u);
    EXPECT_EQ(out->outputSafetyOffset(), 32u);
    EXPECT_TRUE(out->setOutputBufferFrames(512));
    EXPECT_EQ(out->outputBufferFrames(), 512u);
    QBLErrorRef error;
    // 3 lies below the smallest size of 16, so it is refused.
    EXPECT_FALSE(out->setOutputBufferFrames(3, &error));
    EXPECT_TRUE(error);
    EXPECT_EQ(out->outputBufferFrameSizeRange(), (_NSLongRange{16, 8176}));
    EXPECT_TRUE(out->setSampleRate(96000));
    EXPECT_EQ(out->sampleRate(), 96000);

    // The null device offers one range; discrete values pass as they are.
    EXPECT_EQ(out->availableSampleRates(),
              (QList<double>{11025, 12000, 22050, 24000, 44100, 48000, 88200, 96000, 176400, 192000}));
    EXPECT_EQ(QBLAudioDevice::sampleRatesForRanges({{44100, 44100}, {48000, 48000}}), (QList<double>{44100, 48000}));
    // A wide range is replaced by the usual rates inside it; its own ends, 8000 and 16000, do not
    // appear.
    EXPECT_EQ(QBLAudioDevice::sampleRatesForRanges({{8000, 16000}}), (QList<double>{11025, 12000}));
}

TEST_F(AudioDeviceTest, WhatLinuxLacksFailsAsOnADeviceWithoutIt)
{
    const auto out = QBLAudioDevice::defaultOutputDevice();
    QBLErrorRef error;
    EXPECT_FALSE(out->outputSources(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(out->exclusivity(), 0);
    // Cleared so that the error of the query above cannot satisfy the next check.
    error.reset();
    EXPECT_FALSE(out->setIsExclusive(true, &error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(out->configurationApplicationIdentifier().isNull());

    auto source = QBLAudioDeviceSource::source();
    source->setDeviceID(out->deviceID());
    source->setScope(QBLAudioDevice::outputScope);
    source->setSourceID(7);
    source->setTitle("Line");
    EXPECT_FALSE(source->enabled());
    EXPECT_FALSE(source->setEnabled(true));
    EXPECT_EQ(source->description(), "QBLAudioDeviceSource: Line [7]");
    auto same = QBLAudioDeviceSource::source();
    same->setDeviceID(out->deviceID());
    same->setScope(QBLAudioDevice::outputScope);
    same->setSourceID(7);
    // Only the first source has a title, so equality does not depend on it.
    EXPECT_TRUE(source->isEqual(same.get()));
}
