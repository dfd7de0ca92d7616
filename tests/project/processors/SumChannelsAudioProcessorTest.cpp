/*
 * Checks the processor that mixes all input channels into one chosen output channel and leaves the
 * others silent. Each input has a level and a polarity flag, reached through keys such as
 * inputChannel.5.scalar; with automatic level on, the levels give way to one divided by the
 * channel count. The first tests render small signals and compare them with sox or with sums
 * worked out by hand. The later ones cover the keys, the notifications they post and the byte
 * arrays in which settings store both tables.
 */
#include "platform/foundation/NotificationCenter.h"
#include "project/processors/SumChannelsAudioProcessor.h"
#include "tests/project/processors/SoxReference.h"

#include <gtest/gtest.h>

namespace {

std::shared_ptr<SumChannelsAudioProcessor> makeSum()
{
    return QBLAudioProcessor::create<SumChannelsAudioProcessor>();
}

}  // namespace

TEST(SumChannelsAudioProcessor, StereoWithAutomaticLevelAgreesWithSox)
{
    const Planar stereo = testSignal(2, 20000, 48000);
    // Automatic level gives each of two channels a weight of 1/2. The "0" asks sox for a silent
    // second channel, like the outputs that are not chosen.
    const Planar sox = soxRender(stereo, 48000, {"remix", "-m", "1v0.5,2v0.5", "0"}, 2);
    ASSERT_FALSE(sox.empty());
    EXPECT_LE(maximum24BitDifference(renderOffline(makeSum(), stereo, 48000, {512, 77}), sox), 1);
}

TEST(SumChannelsAudioProcessor, LevelsPolarityAndOutputChannel)
{
    // Three channels of two frames each, with values that are exact in binary, so the manual
    // levels can be compared with ==.
    const Planar in{{0.5f, 0.25f}, {0.125f, -0.5f}, {0.75f, 0.0f}};
    auto sum = makeSum();
    sum->setAutoLevel(false);
    sum->setValue(true, "inputChannel.1.invertPhase");
    sum->setValue(0.5f, "inputChannel.2.scalar");
    sum->setOutputChannelIndex(2);
    Planar out = renderOffline(sum, in, 48000);
    // Frame 0 is 0.5 - 0.125 + 0.75 x 0.5 = 0.75. In frame 1 the inverted -0.5 adds up to 0.75 as
    // well.
    EXPECT_EQ(out, (Planar{{0, 0}, {0, 0}, {0.5f - 0.125f + 0.375f, 0.25f + 0.5f}}));

    sum->setAutoLevel(true);  // polarity still applies
    out = renderOffline(sum, in, 48000);
    const float third = float(1.0 / 3.0);
    // The 0.5 set for channel 2 no longer counts: (0.5 - 0.125 + 0.75) / 3 = 0.375.
    EXPECT_FLOAT_EQ(out[2][0], 0.5f * third - 0.125f * third + 0.75f * third);

    sum->setOutputChannelIndex(3);  // beyond the channels: silence
    EXPECT_EQ(renderOffline(sum, in, 48000), (Planar{{0, 0}, {0, 0}, {0, 0}}));

    sum->setEnabled(false);
    // When disabled, the processor passes every channel through and ignores the output index still
    // pointing past the end.
    EXPECT_EQ(renderOffline(sum, in, 48000), in);
}

TEST(SumChannelsAudioProcessor, ChannelsBeyondTheTablesGetLevelOneAndNoInversion)
{
    // The tables hold 48 entries, indexes 0 to 47, so channels 48 and 49 have none.
    const uint64_t channels = 50;
    Planar in(channels, std::vector<float>(64, 0.0f));
    in[49].assign(64, 0.5f);
    in[0].assign(64, 0.25f);
    auto sum = makeSum();
    sum->setAutoLevel(false);
    // Every entry is silenced and inverted, so whatever still sounds must come from a channel
    // without an entry.
    for (int i = 0; i < 48; ++i) {
        sum->setValue(0.0f, QString("inputChannel.%1.scalar").arg(i));
        sum->setValue(true, QString("inputChannel.%1.invertPhase").arg(i));
    }
    Planar out = renderOffline(sum, in, 48000);
    EXPECT_EQ(out[0], std::vector<float>(64, 0.5f));  // only channel 49, at level 1
    sum->setAutoLevel(true);
    out = renderOffline(sum, in, 48000);
    // Each channel now weighs 1/50. Channel 0 is inverted by its flag and channel 49 is not:
    // -0.005 + 0.01 = 0.005.
    EXPECT_FLOAT_EQ(out[0][0], -0.25f / 50 + 0.5f / 50);
}

TEST(SumChannelsAudioProcessor, ParameterKeys)
{
    auto sum = makeSum();
    EXPECT_EQ(sum->valueForParameterKey("autoLevel"), true);
    EXPECT_EQ(sum->valueForParameterKey("outputChannelIndex"), quint64(0));
    EXPECT_EQ(sum->valueForParameterKey("inputChannel.47.scalar"), 1.0f);
    EXPECT_EQ(sum->valueForParameterKey("inputChannel.3.invertPhase"), false);
    EXPECT_EQ(sum->editorClass(), "SumChannelsAudioProcessorEditor");

    QStringList posted;
    ScopedObserver observer("QBLAudioProcessorParameterDidChange", sum.get(),
                            [&](const Notification& n) { posted << n.userInfo.value("parameterKey").toString(); });
    // The rows separate two kinds of unusable key. An index outside 0 to 47 or a wrong number of
    // parts posts nothing, while an unknown name is still announced although no setting changes.
    const struct {
        const char* key;
        QVariant value;
        bool posts;
        const char* changedKey;  // read back with value; null when nothing changes
    } cases[] = {
        {"inputChannel.5.scalar", 0.25f, true, "inputChannel.5.scalar"},
        {"inputChannel.x.scalar", 0.75f, true, "inputChannel.0.scalar"},  // no number: channel 0
        {"inputChannel.7.invertPhase", true, true, "inputChannel.7.invertPhase"},
        {"inputChannel.48.scalar", 0.5f, false, nullptr},
        {"inputChannel.-1.scalar", 0.5f, false, nullptr},
        {"inputChannel.2", 0.5f, false, nullptr},
        {"inputChannel.2.scalar.x", 0.5f, false, nullptr},
        {"inputChannel.2.level", 0.5f, true, nullptr},
        {"somethingElse", 0.5f, true, nullptr},
        {"autoLevel", false, true, "autoLevel"},
        {"outputChannelIndex", 3, true, "outputChannelIndex"},
    };
    for (const auto& c : cases) {
        posted.clear();
        // Taken before each call, because earlier rows have already changed the processor.
        const QVariantMap before = sum->settings();
        sum->setValue(c.value, c.key);
        EXPECT_EQ(posted, c.posts ? QStringList{c.key} : QStringList{}) << c.key;
        // Compared as text because the variant types may differ: the index is set as an int and
        // read back as a quint64.
        if (c.changedKey)
            EXPECT_EQ(sum->valueForParameterKey(c.changedKey).toString(), c.value.toString()) << c.key;
        else
            EXPECT_EQ(sum->settings(), before) << c.key;
    }
    for (const char* key : {"inputChannel.48.scalar", "inputChannel.-1.scalar", "inputChannel.2", "inputChannel.2.level", "x"})
        EXPECT_FALSE(sum->valueForParameterKey(key).isValid()) << key;
}

TEST(SumChannelsAudioProcessor, SettingsRoundTripEveryLevelAndFlag)
{
    auto sum = makeSum();
    for (int i = 0; i < 48; ++i) {
        // The levels run from -1.5 to 1.4375 in steps of 1/16. All are exact floats, so the stored
        // bytes can be compared without a tolerance.
        sum->setValue(float(i) * 0.0625f - 1.5f, QString("inputChannel.%1.scalar").arg(i));
        sum->setValue(i % 3 == 0, QString("inputChannel.%1.invertPhase").arg(i));
    }
    sum->setAutoLevel(false);
    sum->setOutputChannelIndex(9);
    const QVariantMap settings = sum->settings();
    const QByteArray levels = settings.value("inputChannelScalar").toByteArray();
    const QByteArray flags = settings.value("inputChannelInvertPhase").toByteArray();
    // 48 floats of four bytes, then one byte for each flag.
    ASSERT_EQ(levels.size(), 192);
    ASSERT_EQ(flags.size(), 48);
    // Bytes 4 to 7 belong to channel 1: 0.0625 - 1.5 = -1.4375.
    EXPECT_EQ(levels.mid(4, 4), QByteArray::fromHex("0000b8bf"));  // -1.4375, little-endian
    // Flags are set on multiples of 3, which among the first four channels are 0 and 3.
    EXPECT_EQ(flags.left(4), QByteArray::fromHex("01000001"));

    auto copy = QBLAudioProcessor::processorWithSettings(settings);
    ASSERT_TRUE(copy);
    const QVariantMap again = copy->settings();
    EXPECT_EQ(again.value("inputChannelScalar").toByteArray(), levels);
    EXPECT_EQ(again.value("inputChannelInvertPhase").toByteArray(), flags);
    EXPECT_EQ(again.value("autoLevel"), false);
    EXPECT_EQ(again.value("outputChannelIndex").toULongLong(), 9u);

    // Short data fills only what it covers.
    sum->setSettings({{"inputChannelScalar", QByteArray::fromHex("0000803f")}});
    EXPECT_EQ(sum->valueForParameterKey("inputChannel.0.scalar"), 1.0f);
    // Four bytes cover channel 0 alone, so channel 1 keeps the level from the loop above.
    EXPECT_EQ(sum->valueForParameterKey("inputChannel.1.scalar"), -1.4375f);
}
