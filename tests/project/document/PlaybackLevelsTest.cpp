// Levels from a document's files and from scripts: non-finite values are
// refused, the document volume is held to the volume control's range, and
// what the device plays stays finite and within what the levels allow.

#include "DocumentTestSupport.h"

#include "platform/audiodevice/AudioHardware.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/Stream.h"
#include "tests/project/document/OfflinePlayback.h"
#include "tests/project/document/PlaybackCapture.h"
#include "tests/project/transport/TransportTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace DocumentTest;

namespace {

constexpr double kRate = 48000;
// Must match the vol 0.5 of the layer's sine below, since the allowed peak is worked out from it.
constexpr float kTone = 0.5f;  // the layer's sine

struct Case {
    const char* name;
    // Changes one of the three levels, through a property map or through scripting.
    std::function<void(Document&, Layer&, Edit&)> apply;
    // The levels a case leaves alone are expected to stay at 1.
    float volume, level, gain;  // what the model holds afterwards
};

}  // namespace

TEST(PlaybackLevels, NonFiniteAndHugeLevelsNeverReachTheDevice)
{
    useNullDevicesOnly();
    PlaybackDefaults::registerDefaults();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration config;
    config.sampleRate = kRate;
    config.bufferFrames = 256;
    ASSERT_EQ(AudioHardware::configureNullDevice(device, config), 0);
    ASSERT_TRUE(settleDeviceEvents(device));

    // Makes the change as a map with a single property, the key choosing which object gets it. The
    // key is kept as a pointer, which is fine for string literals.
    const auto file = [](const char* key, double value) {
        return [key, value](Document& document, Layer& layer, Edit& edit) {
            const QVariantMap p{{QString::fromLatin1(key), value}};
            if (qstrcmp(key, "volume") == 0)
                document.setProperties(p);  // as read from document.plist
            else if (qstrcmp(key, "level") == 0)
                layer.setProperties(p);
            else
                edit.setProperties(p);
        };
    };
    const auto script = [](const char* key, double value) {
        return [key, value](Document& document, Layer& layer, Edit& edit) {
            // The casts bring three unrelated pointer types to their common base, without which
            // the conditional would not compile.
            ScriptableObject* target = qstrcmp(key, "volume") == 0 ? static_cast<ScriptableObject*>(&document)
                                       : qstrcmp(key, "level") == 0 ? static_cast<ScriptableObject*>(&layer)
                                                                    : static_cast<ScriptableObject*>(&edit);
            target->setScriptingValue(QString::fromLatin1(key), value);
        };
    };
    const float max = Document::MaximumVolume;
    // A non-finite value leaves the level at 1, while a finite one out of range is held to the
    // nearest limit: 1000 becomes the maximum volume and -3 becomes 0.
    const Case cases[] = {
        {"file volume inf", file("volume", INFINITY), 1, 1, 1},
        {"file volume nan", file("volume", NAN), 1, 1, 1},
        {"file volume 1000", file("volume", 1000), max, 1, 1},
        {"file volume -3", file("volume", -3), 0, 1, 1},
        {"script volume -inf", script("volume", -INFINITY), 1, 1, 1},
        {"script volume 1e30", script("volume", 1e30), max, 1, 1},
        {"file level inf", file("level", INFINITY), 1, 1, 1},
        {"script level nan", script("level", NAN), 1, 1, 1},
        {"file gain inf", file("gain", INFINITY), 1, 1, 1},
        {"file gain 1e30", file("gain", 1e30), 1, 1, Edit::MaximumGain},
        {"script gain -inf", script("gain", -INFINITY), 1, 1, 1},
    };
    const auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    const OfflinePlayback::LayerSpec spec{"add", true, {{"sine", "440", "vol", "0.5"}}, {{0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = Document::document();
        auto stream = std::dynamic_pointer_cast<Stream>(document->stream());
        ASSERT_TRUE(stream);
        const LayerPtr layer = OfflinePlayback::makePlayingLayer(spec, *controller, nullptr, kRate, 1.0);
        layer->arrangement()->setAssetController(controller);
        document->currentWorkspace()->insertLayers({layer}, IndexSet(0));
        const auto edit = layer->objectInChannelsAtIndex(0)->editAt(0);
        ASSERT_TRUE(edit);
        // Applied before the stream is waited for, so the run plays with the changed level from
        // its first block.
        c.apply(*document, *layer, *edit);
        // The model is checked before anything sounds, so a failure here is told apart from one in
        // the audio.
        EXPECT_EQ(document->volume(), c.volume);
        EXPECT_EQ(layer->level(), c.level);
        EXPECT_EQ(edit->gain(), c.gain);
        endTurn();
        ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); }));

        PlaybackCapture capture(device, stream->conductor(), int64_t(kRate));
        // Default instructions start from the stream's location; 0.1 s is frame 4800, the frame
        // looked for in the capture.
        stream->setLocation(0.1);
        stream->playWithInstructions(PlaybackInstructions());
        ASSERT_TRUE(waitUntil([&] { return capture.frameOfConductorStart(4800) >= 0; }));
        const int64_t first = capture.frameOfConductorStart(4800) + int64_t(layer->hingeProcessor()->delay());
        // 4800 frames are 0.1 s, or 44 periods of the 440 Hz tone, enough to reach its peak many
        // times.
        ASSERT_TRUE(capture.waitForFrames(first + 4800));
        stream->stopPlayback();
        capture.stop();
        // The product of the levels, with 0.1 % for rounding: 0.5005 when all are 1. The gain's
        // sign doesn't matter to a peak. At volume 0 the bound is 0, so nothing but exact silence
        // passes.
        const float bound = kTone * c.volume * c.level * std::abs(c.gain) * 1.001f;
        float peak = 0;
        for (uint32_t ch = 0; ch < capture.channels(); ++ch)
            for (const float v : capture.channel(ch)) {
                // Tested before the maximum is taken, because std::max(peak, NaN) returns peak and
                // would hide the NaN.
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, std::abs(v));
            }
        EXPECT_LE(peak, bound);
        // The upper bound alone would also pass a run that played nothing. At volume 0 silence is
        // right, so the check is left out.
        if (c.volume > 0) {
            EXPECT_GT(peak, 0.1f * bound) << "nothing played";
        }
        document->close();
        endTurn();
    }
    AudioHardware::configureNullDevice(device, {});
}
