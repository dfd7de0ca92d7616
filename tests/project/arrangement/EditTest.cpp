/*
 * Checks a single edit: where its samples land, how fades, gain and phase shape them, how its
 * setters round and clamp, how it is saved and copied, and what it draws. A helper ties one edit
 * to a channel that owns an asset controller, since the edit reaches its samples, and the rate it
 * rounds to, through that channel. Rendering goes into marked buffers with guard frames behind
 * them, so each rendered case also checks for writes past the capacity. Ramps serve as samples
 * where the source position matters, and constants where only the gain does.
 */
#include "ArrangementTestSupport.h"

#include "platform/foundation/PropertyList.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"
#include "project/arrangement/QBLAudioArrangementFadeTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace {

// No sample expected here has this value, so it marks frames the edit did not write.
constexpr float Untouched = -7.0f;

class ControllerChannel : public QBLAudioArrangementChannel {
public:
    std::shared_ptr<QBLAudioArrangementAssetController> controller = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() const override { return controller; }
};

// An edit on a lane whose one asset holds `samples` at `rate`.
struct Lane {
    std::shared_ptr<ControllerChannel> channel = std::make_shared<ControllerChannel>();
    std::shared_ptr<QBLAudioArrangementEdit> edit = QBLAudioArrangementEdit::edit();
    QString key;

    // The edit is given its channel directly instead of being inserted in the channel's list, so
    // the cases drive the edit alone. With key and channel set, later time setters round to
    // `rate`.
    Lane(const std::vector<float>& samples, double rate)
    {
        channel->controller->addAssetData(ArrangementTest::floatBytes(samples), rate, &key);
        edit->setAssetKey(key);
        edit->setChannel(channel);
    }
    // Renders into `capacity` frames followed by guard frames, all untouched first.
    std::vector<float> render(_NSDoubleRange range, uint64_t capacity, size_t guard = 16)
    {
        // The guard frames follow the capacity passed to the edit; they are checked and then cut
        // off, so callers see only the frames they asked for.
        std::vector<float> buffer(capacity + guard, Untouched);
        EXPECT_TRUE(edit->getAudio(buffer.data(), capacity, range));
        for (size_t i = capacity; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], Untouched) << "overrun at " << i;
        buffer.resize(capacity);
        return buffer;
    }
};

// Each sample equals its own index, so an output value names the asset frame it came from. Floats
// hold these integers exactly.
std::vector<float> ramp(size_t n)
{
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), 0.0f);
    return v;
}

}  // namespace

TEST(Edit, PlacesForwardAndReversedWindowsAndLeavesTheRestAlone)
{
    Lane lane(ramp(96000), 48000);
    lane.edit->setLocation(2.0);
    lane.edit->setLength(1.0);
    lane.edit->setAssetStart(0.25);
    for (bool reversed : {false, true}) {
        lane.edit->setReversed(reversed);
        const auto out = lane.render({1.5, 1.0}, 48000);
        EXPECT_EQ(out[0], Untouched);
        EXPECT_EQ(out[23999], Untouched);
        // The edit starts 0.5 s into the range, at frame 24000, and its window begins at asset
        // frame 0.25 x 48000 = 12000. Forward, frame k reads 12000 + k. Reversed, it starts from
        // the window's last frame, 12000 + 48000 - 1 = 59999, and counts down.
        for (int k : {0, 1, 12345, 23999})
            EXPECT_EQ(out[24000 + k], reversed ? 59999.0f - k : 12000.0f + k) << reversed << " " << k;
    }
    // Disabled, or outside the range (touching counts as outside): untouched.
    EXPECT_EQ(lane.render({3.0, 1.0}, 48000), std::vector<float>(48000, Untouched));
    lane.edit->setEnabled(false);
    EXPECT_EQ(lane.render({2.0, 1.0}, 48000), std::vector<float>(48000, Untouched));
}

TEST(Edit, FadesGainAndPhase)
{
    struct Case {
        const char* type;
        bool fadeIn;
        // For a fade-out, k counts from the fade's first frame, not from the end of the edit.
        std::function<float(int)> expected;  // factor of the edit's frame k in the 480-frame fade
    };
    const Case cases[] = {
        {"linear", true, [](int k) { return k / 480.0f; }},
        {"unknown shape", true, [](int k) { return k / 480.0f; }},
        {"-3dB", true, [](int) { return 0.70710677f; }},
        {"-6dB", false, [](int) { return 0.5f; }},
        {"none", true, [](int) { return 1.0f; }},
        {"power", false, [](int k) { return QBLAudioArrangementFadeTables::table("power").valueAt((1 - k / 480.0) * 128); }},
        {"linear", false, [](int k) { return 1 - k / 480.0f; }},
    };
    for (const Case& c : cases) {
        // The samples are all 1, so the output is the fade factor itself.
        Lane lane(std::vector<float>(48000, 1.0f), 48000);
        lane.edit->setLength(1.0);
        if (c.fadeIn) {
            lane.edit->setStartFadeType(c.type);
            lane.edit->setStartFadeLength(0.01);
        } else {
            lane.edit->setEndFadeType(c.type);
            lane.edit->setEndFadeLength(0.01);
        }
        const auto out = lane.render({0, 1.0}, 48000);
        // 0.01 s is 480 frames, so the fade-out begins at frame 47520.
        const int first = c.fadeIn ? 0 : 48000 - 480;
        for (int k : {0, 1, 120, 240, 479})
            EXPECT_NEAR(out[first + k], c.expected(k), 3e-3) << c.type << " " << k;
        // The frame just outside the fade, 480 after a fade-in or 47519 before a fade-out, must be
        // exactly 1, without tolerance.
        EXPECT_EQ(out[c.fadeIn ? 480 : 47519], 1.0f) << c.type;
    }
    // 0.8 x 0.5 with the sign flipped gives -0.4.
    Lane lane(std::vector<float>(100, 0.8f), 1000);
    lane.edit->setLength(0.1);
    lane.edit->setGain(0.5f);
    lane.edit->setPhaseInverted(true);
    EXPECT_EQ(lane.render({0, 0.1}, 100), std::vector<float>(100, -0.4f));
}

TEST(Edit, AFadesGainsDependOnlyOnEachFramesPlaceInTheFade)
{
    // Fades off the block grids, pulled whole and in blocks of several sizes.
    Lane lane(std::vector<float>(132300, 0.8f), 44100);
    lane.edit->setLocation(0.25);
    lane.edit->setLength(2.5);
    // The edit starts at frame 11025 and this fade lasts about 32250 frames, so it ends near frame
    // 43275, which is no multiple of any block size below.
    lane.edit->setStartFadeLength(0.7313);
    lane.edit->setEndFadeLength(0.917);
    for (const char* type : {"linear", "power"}) {
        lane.edit->setStartFadeType(type);
        lane.edit->setEndFadeType(type);
        const uint64_t total = 132300;
        const auto whole = lane.render({0, 3.0}, total);
        for (const uint64_t block : {64u, 256u, 588u, 4096u}) {
            std::vector<float> pulled;
            for (uint64_t at = 0; at < total; at += block) {
                // The last block may be short: 132300 frames in blocks of 64 leave 12.
                const uint64_t n = std::min(block, total - at);
                const auto part = lane.render({double(at) / 44100, double(n) / 44100}, n);
                pulled.insert(pulled.end(), part.begin(), part.end());
            }
            ASSERT_EQ(pulled.size(), whole.size());
            // Frames must match exactly, so a gain may not depend on where a block starts.
            // Counting the differences gives one message per block size instead of one per frame.
            uint64_t differing = 0;
            for (size_t i = 0; i < whole.size(); ++i)
                differing += pulled[i] != whole[i];
            EXPECT_EQ(differing, 0u) << type << " in blocks of " << block;
        }
    }
}

TEST(Edit, WritesStayInsideTheBufferAndForeignRatesRenderNothing)
{
    // Windows, fades and table positions near and past the buffer's end.
    for (bool reversed : {false, true}) {
        // Only the guard check and the success check inside render matter here, so the rendered
        // values are dropped.
        Lane lane(ramp(2000), 1000);
        lane.edit->setLocation(0.0004);  // rounds onto frame 0 at 1000 Hz
        lane.edit->setLength(1.5);
        lane.edit->setReversed(reversed);
        lane.edit->setStartFadeType("easeIn");
        // Longer than the 1.5 s edit, so the fade is cut off before it reaches full gain.
        lane.edit->setStartFadeLength(2.0);
        lane.edit->setEndFadeType("power");
        lane.edit->setEndFadeLength(0.0004);  // under half a frame
        lane.edit->setGain(2);
        (void)lane.render({0.0004, 1.0}, 999);
        (void)lane.render({-0.3, 2.0}, 10);
        (void)lane.render({1.4996, 0.0006}, 1);
    }
    Lane lane(ramp(2000), 48000);
    lane.edit->setLength(0.01);
    // The lane now runs at 44100 Hz while the asset is at 48000. The edit does not resample: the
    // call succeeds and writes nothing.
    lane.channel->setSampleRate(44100);
    EXPECT_EQ(lane.render({0, 0.01}, 441), std::vector<float>(441, Untouched));
}

TEST(Edit, SettersRoundToTheAssetGridAndClamp)
{
    QBLAudioArrangementEdit loose;
    loose.setLocation(-1);
    EXPECT_EQ(loose.location(), 0);
    loose.setStartFadeLength(-0.5);
    EXPECT_EQ(loose.startFadeLength(), 0);
    loose.setLength(2);
    // NaN is refused and the earlier length stays.
    loose.setLength(NAN);
    EXPECT_EQ(loose.length(), 2);
    loose.setLocation(1.0 + 0.4 / 44100);
    EXPECT_EQ(loose.location(), 1.0 + 0.4 / 44100);  // no asset: stored as given
    // Times past the time line are held to it, with or without an asset.
    const double end = 0x1p63 / 1536000;
    for (const double far : {1e300, std::numeric_limits<double>::infinity()}) {
        QBLAudioArrangementEdit e;
        e.setLocation(far);
        e.setLength(far);
        e.setAssetStart(-far);
        e.setEndFadeLength(far);
        EXPECT_EQ(e.location(), end);
        EXPECT_EQ(e.length(), end);
        EXPECT_EQ(e.assetStart(), -end);
        EXPECT_EQ(e.endFadeLength(), end);
    }

    Lane lane(ramp(10), 44100);
    // 0.4 of a frame past 1 s rounds down to the frame at exactly 1 s, now that an asset supplies
    // the grid.
    lane.edit->setLocation(1.0 + 0.4 / 44100);
    EXPECT_EQ(lane.edit->location(), 1.0);
    lane.edit->setLocation(2);
    lane.edit->setLength(3);
    lane.edit->setAssetStart(0.5);
    // Moving the start from 2 to 1 keeps the end at 5, so the length grows from 3 to 4. The asset
    // start does not follow.
    lane.edit->setStart(1.0);
    EXPECT_EQ(lane.edit->location(), 1.0);
    EXPECT_EQ(lane.edit->length(), 4.0);
    EXPECT_EQ(lane.edit->assetStart(), 0.5);
    // Moves only the end: 4.5 - 1.0 = 3.5.
    lane.edit->setEnd(4.5);
    EXPECT_EQ(lane.edit->length(), 3.5);

    struct Case {
        double location, length;
        _NSDoubleRange range;
        bool intersects;
    };
    // The first two pairs only touch at 1 s, which is no intersection; reaching 1 ms further, as
    // the last range does, is enough.
    for (const Case& c : {Case{1, 1, {0, 1}, false}, Case{0, 1, {1, 1}, false}, Case{0, 1, {0.5, 1}, true},
                          Case{1, 1, {0, 1.001}, true}}) {
        QBLAudioArrangementEdit e;
        e.setLocation(c.location);
        e.setLength(c.length);
        EXPECT_EQ(e.intersectsRange(c.range), c.intersects) << c.location << " " << c.range.location;
    }
}

TEST(Edit, SavedFormRoundTripsAndCopiesAreEqualIndependentObjects)
{
    auto edit = QBLAudioArrangementEdit::edit();
    // An edit without an asset leaves the entry out instead of saving an empty key.
    EXPECT_FALSE(edit->properties().contains("assetKey"));
    edit->setAssetKey("k1");
    // Entries missing from the map keep their values, so the key set above survives.
    edit->setProperties({{"location", 1.25}, {"gain", 0.3f}, {"reversed", true}, {"endFadeType", "easeOut"}});
    EXPECT_EQ(edit->assetKey(), "k1");
    EXPECT_EQ(edit->gain(), 0.3f);

    const QByteArray first = PropertyList::write(edit->properties());
    // An unknown class name gives a plain edit, not null.
    auto reread = QBLAudioArrangementEdit::edit("NoSuchEdit");
    EXPECT_EQ(reread->className(), "QBLAudioArrangementEdit");
    reread->setProperties(PropertyList::read(first).toMap());
    EXPECT_EQ(PropertyList::write(reread->properties()), first);
    EXPECT_TRUE(reread->isEqual(*edit));

    auto copy = edit->copy();
    EXPECT_TRUE(copy->isEqual(*edit));
    copy->setGain(1);
    EXPECT_FALSE(copy->isEqual(*edit));
    EXPECT_EQ(edit->gain(), 0.3f);

    // Wrong types are ignored; non-finite gains are refused.
    edit->setProperties({{"location", "far"}, {"gain", QVariantList{}}, {"enabled", "yes"}});
    edit->setGain(NAN);
    EXPECT_EQ(edit->location(), 1.25);
    EXPECT_EQ(edit->gain(), 0.3f);
    // The string is no boolean, so the edit stays enabled.
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(edit->description().startsWith("QBLAudioArrangementEdit: location=1.250000 length=0.000000"));
}

TEST(Edit, DrawingPointsFollowTheEditItsFadesAndItsPhase)
{
    // Few frames per point, so the points reduce samples (no summaries needed).
    std::vector<float> samples(400);
    // Neighbouring samples hold both extremes, so any point that spans two or more frames reads
    // 0.5 or -0.25 wherever it starts.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = i % 2 ? -0.25f : 0.5f;
    Lane lane(samples, 100);
    lane.edit->setLocation(1);
    lane.edit->setLength(1);
    // The buffer starts at zero and has four extra points, which must still be zero afterwards.
    auto draw = [&](_NSDoubleRange range, uint64_t n, bool positive) {
        std::vector<float> v(n + 4, 0.0f);
        lane.edit->getWaveform(v.data(), n, range, "QBLMinMaxWaveform", positive);
        for (size_t i = n; i < v.size(); ++i)
            EXPECT_EQ(v[i], 0.0f) << "overrun at " << i;
        v.resize(n);
        return v;
    };
    // Each point covers half a second, so the edit from 1 to 2 s fills points 2 and 3.
    EXPECT_EQ(draw({0, 4}, 8, true), (std::vector<float>{0, 0, 0.5f, 0.5f, 0, 0, 0, 0}));
    EXPECT_EQ(draw({0, 4}, 8, false), (std::vector<float>{0, 0, -0.25f, -0.25f, 0, 0, 0, 0}));
    lane.edit->setPhaseInverted(true);
    // Inverting swaps the extremes: the positive side now shows the negated minimum, 0.25. The -0
    // entries compare equal to 0.
    EXPECT_EQ(draw({0, 4}, 8, true), (std::vector<float>{-0, -0, 0.25f, 0.25f, -0, -0, -0, -0}));
    lane.edit->setPhaseInverted(false);
    lane.edit->setStartFadeLength(1);
    const auto faded = draw({1, 1}, 4, true);
    // Each point takes the fade at its start: with four points over the 1 s fade, 0, 0.125, 0.25
    // and 0.375.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(faded[i], 0.5f * i / 4, 1e-6) << i;
    // Ranges that cover the edit with a fraction of a point on either side.
    (void)draw({0.999, 1.0017}, 3, true);
    (void)draw({1.9, 7}, 5, false);
}
