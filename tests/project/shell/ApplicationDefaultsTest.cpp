// The defaults registered at start, as one table, with the router made for
// the null output device's channel count, and the stale output device.

#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLAudioDevice.h"
#include "project/shell/ApplicationDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks the registered defaults against a null output device whose streams each test picks.
// NullOutputs switches PortAudio off, saves the null device's configuration and swaps in the given
// streams; its destructor puts the saved one back, so it has to stay in scope while
// device-dependent values are read. The streams must be set before registerDefaults runs, because
// the device UID and the router are worked out from the current default device. Three tests share
// UserDefaults::standard(), while the feed test keeps a store of its own.
struct NullOutputs {
    explicit NullOutputs(std::vector<uint32_t> streams)
    {
        AudioHardware::setPortAudioEnabled(false);
        device = AudioHardware::nullOutputDevice();
        saved = AudioHardware::nullDeviceConfiguration(device);
        // Works on a copy so that only the streams differ and the saved configuration stays intact
        // for the destructor.
        auto configuration = saved;
        configuration.streams = std::move(streams);
        AudioHardware::configureNullDevice(device, configuration);
    }
    ~NullOutputs() { AudioHardware::configureNullDevice(device, saved); }
    AudioObjectID device;
    AudioHardware::NullDeviceConfiguration saved;
};

}  // namespace

TEST(ApplicationDefaults, TheEighteenKeys)
{
    NullOutputs outputs({2});
    ApplicationDefaults::registerDefaults();
    const UserDefaults& defaults = UserDefaults::standard();
    const auto device = QBLAudioDevice::defaultOutputDevice();
    ASSERT_TRUE(device);
    const QVariantList colorTitles{"Normal", "Red", "Orange", "Green", "Blue", "Purple", "Gray"};
    // Rows follow the order of keys(). An invalid QVariant means that only the presence of a value
    // is checked, and an empty name means that the loop skips the row.
    const std::vector<std::pair<QString, QVariant>> expected = {
        {"openEffectsEditorInPopover", false},
        {"levelsOfUndo", "unlimited"},
        {"colorTitles", QVariant()},
        {"outputDeviceUID", device->UID()},
        {QString(), QVariant()},  // the router, below
        {"preRollLength", 3.0},
        {"postRollLength", 3.0},
        {"analyzeWithAnalogSimulation", false},
        {"addNewAssetToNewLayer", false},
        {"contentAreaScrollbarVisible", true},
        {"layerArrangeSpacingBefore", 0.0},
        {"layerArrangeSpacingAfter", 2.0},
        {"smartEditFadeType", "linear"},
        {"workspaceDisplayLength", 3.0},
        {"QBLAudioArrangement_editAntiClick", false},
        {"QBLAudioArrangement_editAntiClick_fadeType", "linear"},
        {"QBLAudioArrangement_editAntiClick_fadeLength", 0.001},
        {"releaseChannel", "stable"},
    };
    const QStringList keys = ApplicationDefaults::keys();
    // Fatal on a mismatch, since the loop below indexes keys by the position in the expected
    // table.
    ASSERT_EQ(keys.size(), 18);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(keys[qsizetype(i)].toStdString());
        if (expected[i].first.isEmpty())
            continue;
        EXPECT_EQ(keys[qsizetype(i)], expected[i].first);
        EXPECT_TRUE(defaults.value(keys[qsizetype(i)]).isValid());
        if (expected[i].second.isValid()) {
            EXPECT_EQ(defaults.value(keys[qsizetype(i)]), expected[i].second);
        }
    }
    // The table row for this key only proves that some value exists, so the number of titles is
    // checked here.
    EXPECT_EQ(defaults.arrayForKey("colorTitles").size(), 7);
    // The router's key holds the device ID, which is known only at run time, so it cannot be a
    // literal in the table.
    EXPECT_EQ(keys[4], QStringLiteral("outputDeviceRouter_%1").arg(device->deviceID()));
}

TEST(ApplicationDefaults, RouterTiesFollowTheDefaultDevice)
{
    struct Case {
        std::vector<uint32_t> streams;
        int ties;
    };
    // The number of ties follows the channel count up to 48: 64 channels give 48 ties, 2 give 2,
    // and a device without streams gives none.
    for (const Case& c : {Case{{64}, 48}, Case{{2}, 2}, Case{{}, 0}}) {
        // Made anew on each pass, so the saved configuration is back before the next case sets its
        // own streams.
        NullOutputs outputs(c.streams);
        ApplicationDefaults::registerDefaults();
        const QVariantList ties =
            UserDefaults::standard().dictionaryForKey(ApplicationDefaults::keys()[4]).value("ties").toList();
        EXPECT_EQ(ties.size(), c.ties);
        // Every tie joins an input to the output of the same number.
        for (const QVariant& tie : ties)
            EXPECT_EQ(tie.toMap().value("inputChannel"), tie.toMap().value("outputChannel"));
    }
}

TEST(ApplicationDefaults, AStaleOutputDeviceReadsTheCurrentDefault)
{
    NullOutputs outputs({2});
    ApplicationDefaults::registerDefaults();
    UserDefaults& defaults = UserDefaults::standard();
    const QString current = QBLAudioDevice::defaultOutputDevice()->UID();
    defaults.setValue("outputDeviceUID", current);
    // A device that is still present is kept, and the call answers false.
    EXPECT_FALSE(ApplicationDefaults::forgetMissingOutputDevice(defaults));
    defaults.setValue("outputDeviceUID", "PortAudio:gone:Unplugged");
    EXPECT_TRUE(ApplicationDefaults::forgetMissingOutputDevice(defaults));
    // With the unknown UID forgotten, the key reads the default registered above, which is the
    // current device's UID.
    EXPECT_EQ(defaults.stringForKey("outputDeviceUID"), current);
}

TEST(ApplicationDefaults, UpdateFeedByReleaseChannel)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.path() + "/feed.conf");
    // Without a feed host there is no URL, only an empty string.
    EXPECT_EQ(ApplicationDefaults::feedURLString(defaults), QString());
    defaults.setValue("updateFeedHost", "https://updates.example.org/");
    defaults.setValue("releaseChannel", "stable");
    EXPECT_EQ(ApplicationDefaults::feedURLString(defaults), QStringLiteral("https://updates.example.org/sufeed.rss"));
    defaults.setValue("releaseChannel", "beta");
    EXPECT_EQ(ApplicationDefaults::feedURLString(defaults), QStringLiteral("https://updates.example.org/sufeed-beta.rss"));
}
