/*
 * Checks that a channel renders the sum of its edits, edits its list by index and survives saving,
 * copying and concurrent rendering. A channel subclass supplies its own asset controller, so a
 * case registers samples, appends edits that refer to them by key, and then reads audio or drawing
 * points back through the channel. Expected values are worked out by hand or built by rendering
 * each edit alone. Buffers are often pre-filled with a marker value, which tells frames the
 * channel wrote from frames it left alone. The closing case renders on a second thread while the
 * main thread inserts and removes edits.
 */
#include "ArrangementTestSupport.h"

#include "platform/foundation/PropertyList.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

namespace {

// The expected sums in buffers filled with this value run from 0 to 1, so a frame that still reads
// -7 was never written.
constexpr float Untouched = -7.0f;

class ControllerLane : public QBLAudioArrangementChannel {
public:
    std::shared_ptr<QBLAudioArrangementAssetController> controller = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() const override { return controller; }

    // Registers the samples as raw float bytes and returns the key the controller hands back.
    // Edits find the samples again only through that key.
    QString addAsset(const std::vector<float>& samples, double rate)
    {
        QString key;
        controller->addAssetData(ArrangementTest::floatBytes(samples), rate, &key);
        return key;
    }
    // The key and the channel come before the times because the setters round to the asset's frame
    // grid once an asset can be reached. Location is set before length, so an edit already visible
    // to a rendering thread does not cover time from 0 on its way to its place. Edits are
    // appended, which makes list order the order of calls, not of time.
    std::shared_ptr<QBLAudioArrangementEdit> add(const QString& key, double location, double length)
    {
        auto edit = QBLAudioArrangementEdit::edit();
        edit->setAssetKey(key);
        insertObjectInEditsAtIndex(edit, countOfEdits());
        edit->setLocation(location);
        edit->setLength(length);
        return edit;
    }
};

// With neither key nor channel there is no frame grid, so the times stay as given.
std::shared_ptr<QBLAudioArrangementEdit> plainEdit(double location, double length)
{
    auto edit = QBLAudioArrangementEdit::edit();
    edit->setLocation(location);
    edit->setLength(length);
    return edit;
}

}  // namespace

TEST(Channel, RendersTheSumOfItsEditsIntoItsFrames)
{
    auto lane = std::make_shared<ControllerLane>();
    std::vector<float> buffer(120, Untouched);
    EXPECT_TRUE(lane->getAudio(buffer.data(), 100, {0, 1}));
    EXPECT_EQ(buffer, std::vector<float>(120, Untouched));

    // One second of 0.5 at 100 Hz. The first edit fills frames 20 to 69 and the second 50 to 89,
    // so they overlap on 50 to 69, where the sum is 1.0.
    const QString half = lane->addAsset(std::vector<float>(100, 0.5f), 100);
    lane->add(half, 0.2, 0.5);
    lane->add(half, 0.5, 0.4);
    EXPECT_TRUE(lane->getAudio(buffer.data(), 100, {0, 1}));
    // Frames 0 to 19 and 90 to 99 lie under no edit and must read 0, so the channel clears the
    // range before it adds anything.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(buffer[i], i < 20 || i >= 90 ? 0.0f : (i >= 50 && i < 70 ? 1.0f : 0.5f)) << i;
    // The range is 1 s at 100 Hz, or 100 frames; the 20 frames beyond it keep the marker.
    for (int i = 100; i < 120; ++i)
        EXPECT_EQ(buffer[i], Untouched);
    EXPECT_EQ(lane->sampleRate(), 100);

    // Capacity below round(rate x N) bounds the zeroing and the edits.
    std::fill(buffer.begin(), buffer.end(), Untouched);
    EXPECT_TRUE(lane->getAudio(buffer.data(), 30, {0, 1}));
    EXPECT_EQ(buffer[29], 0.5f);
    EXPECT_EQ(buffer[30], Untouched);

    // A disabled lane still succeeds and writes silence. It clears the 100 frames of the range,
    // not the 120 of the capacity.
    lane->setEnabled(false);
    std::fill(buffer.begin(), buffer.end(), Untouched);
    EXPECT_TRUE(lane->getAudio(buffer.data(), 120, {0, 1}));
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0.0f), 100);
    EXPECT_EQ(buffer[100], Untouched);
}

TEST(Channel, SkippingEditsOutsideTheRangeKeepsTheSumBitIdentical)
{
    auto lane = std::make_shared<ControllerLane>();
    // The fixed seed repeats the same edits on each run, so a mismatch can be reproduced.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> sample(-1, 1);
    std::vector<float> noise(48000 * 4);
    for (float& s : noise)
        s = sample(random);
    const QString key = lane->addAsset(noise, 48000);
    const QStringList fades{"linear", "power", "easeIn", "easeOut", "easeInOut", "-3dB", "none"};
    // The moduli differ so that reversal, gain, phase and fades meet in many combinations. Asset
    // start is at most 2 s and length at most 1.5 s, which keeps each window inside the 4 s of
    // noise.
    for (int i = 0; i < 60; ++i) {
        auto edit = lane->add(key, std::uniform_real_distribution<double>(0, 8)(random),
                              std::uniform_real_distribution<double>(0.001, 1.5)(random));
        edit->setAssetStart(std::uniform_real_distribution<double>(0, 2)(random));
        edit->setReversed(i % 3 == 0);
        edit->setGain(i % 4 ? 1.0f : 0.7f);
        edit->setPhaseInverted(i % 5 == 0);
        edit->setStartFadeType(fades[i % fades.size()]);
        edit->setStartFadeLength(0.01 * (i % 7));
        edit->setEndFadeType(fades[(i + 3) % fades.size()]);
        edit->setEndFadeLength(0.02 * (i % 5));
    }
    // Edits start before 8 s and end before 9.5 s, so each range leaves some of them out, and the
    // last one runs on past the end of all edits.
    for (const _NSDoubleRange range : {_NSDoubleRange{0, 1}, _NSDoubleRange{3.3, 2.25}, _NSDoubleRange{7.9, 3}}) {
        const uint64_t n = uint64_t(std::llround(range.length * 48000));
        std::vector<float> reference(n, 0.0f), scratch(n);
        // Every edit is rendered alone into cleared scratch and added in list order, including
        // those outside the range. Float addition depends on order, so the channel has to add in
        // list order too for the bits to match.
        for (const auto& edit : lane->edits()) {
            std::fill(scratch.begin(), scratch.end(), 0.0f);
            edit->getAudio(scratch.data(), n, range);
            for (uint64_t i = 0; i < n; ++i)
                reference[i] += scratch[i];
        }
        std::vector<float> out(n);
        ASSERT_TRUE(lane->getAudio(out.data(), n, range));
        // Comparing bytes is stricter than comparing floats, since it also tells 0 from -0.
        EXPECT_EQ(std::memcmp(out.data(), reference.data(), n * sizeof(float)), 0) << range.location;
    }
}

TEST(Channel, RangeRippleDeleteQuantizingAndLookups)
{
    auto lane = std::make_shared<ControllerLane>();
    EXPECT_EQ(lane->range(), (_NSDoubleRange{0, 0}));
    // Without edits there is no rate to quantize to, and the location comes back unchanged.
    EXPECT_EQ(lane->quantizedLocationForLocation(0.123456), 0.123456);
    const QString key = lane->addAsset(std::vector<float>(10), 48000);
    lane->add(key, 3, 2);
    lane->add(key, 0, 2);
    lane->add(key, 2, 1);
    EXPECT_EQ(lane->range(), (_NSDoubleRange{0, 5}));
    // A tenth of a frame past frame 4800 at 48000 Hz rounds back to 0.1 s.
    EXPECT_EQ(lane->quantizedLocationForLocation(0.1 + 0.1 / 48000), 0.1);
    // Index 2 is the edit from 2 to 3 s. The edit at 3 moves back to 2, while the one at 0 lies
    // earlier and stays.
    lane->deleteEditsAtIndexes(IndexSet(2));
    ASSERT_EQ(lane->countOfEdits(), 2);
    EXPECT_EQ(lane->objectInEditsAtIndex(0)->location(), 2);
    EXPECT_EQ(lane->objectInEditsAtIndex(1)->location(), 0);

    // The copy is a different object with equal content, and the lookup still finds index 1, so it
    // matches by equality, not by address.
    const auto twin = lane->objectInEditsAtIndex(1)->copy();
    EXPECT_EQ(lane->indexOfObjectInEdits(twin.get()), 1);
    EXPECT_EQ(lane->indexOfObjectInEdits(plainEdit(9, 9).get()), -1);
    // Equal entries count, unknown ones and null do not; indexes past the end are skipped.
    EXPECT_EQ(lane->indexesOfObjectsInEdits({plainEdit(9, 9), twin, nullptr}), IndexSet(1));
    EXPECT_EQ(lane->editsAtIndexes(IndexSet{1, 5}), QList{lane->objectInEditsAtIndex(1)});
    EXPECT_EQ(lane->editsWithPredicate([](const QBLAudioArrangementEdit& e) { return e.location() > 1; }).size(), 1);

    // This reference keeps the edit alive after the lane drops it, so that its cleared channel can
    // be read.
    auto removed = lane->objectInEditsAtIndex(0);
    lane->removeObjectFromEditsAtIndex(0);
    EXPECT_EQ(removed->channel(), nullptr);
    EXPECT_EQ(lane->objectInEditsAtIndex(0)->channel(), lane);
}

TEST(Channel, RippleDeleteMovesOnlyLaterEditsByTheDeletedTime)
{
    using Span = std::pair<double, double>;
    struct Case {
        const char* name;
        QList<Span> edits;  // {location, length} in list order
        IndexSet deleted;
        QList<Span> left;
    };
    // Times are multiples of 0.5 s, which doubles hold exactly, so plain equality works. In the
    // last case the deleted edits cover 0 to 1 and 2 to 3: the edit at 3 moves back 2 s to 1, the
    // one at 1 moves back 1 s to 0, and the one at 6 goes to 4.
    const Case cases[] = {
        {"one between two", {{0, 2}, {2, 1}, {3, 2}}, IndexSet(1), {{0, 2}, {2, 2}}},
        // The twin listed after the deleted edit starts with it, not after it.
        {"same start", {{2, 1.5}, {2, 1}, {4, 1}}, IndexSet(0), {{2, 1}, {2.5, 1}}},
        {"same start, kept first", {{2, 1}, {2, 1.5}, {4, 1}}, IndexSet(1), {{2, 1}, {2.5, 1}}},
        // An edit starting inside the deleted one moves back to its start at most.
        {"kept overlaps deleted", {{0, 1}, {1, 2}, {2, 3}, {5, 1}}, IndexSet(1), {{0, 1}, {1, 3}, {3, 1}}},
        // Time held by two deleted edits closes once.
        {"deleted overlap each other", {{0, 1}, {1, 2}, {2, 2}, {4, 1}}, IndexSet{1, 2}, {{0, 1}, {1, 1}}},
        {"two apart, list unsorted", {{3, 2}, {0, 1}, {1, 1}, {2, 1}, {6, 1}}, IndexSet{1, 3}, {{1, 2}, {0, 1}, {4, 1}}},
    };
    for (const Case& c : cases) {
        auto lane = std::make_shared<ControllerLane>();
        const QString key = lane->addAsset(std::vector<float>(10), 48000);
        for (const auto& [location, length] : c.edits)
            lane->add(key, location, length);
        lane->deleteEditsAtIndexes(c.deleted);
        // Collected in list order, so a ripple that reordered the list would fail as well.
        QList<Span> left;
        for (const auto& edit : lane->edits())
            left.append({edit->location(), edit->length()});
        EXPECT_EQ(left, c.left) << c.name;
    }
}

TEST(Channel, SavedFormRoundTripsWithFallbackEditClasses)
{
    auto lane = QBLAudioArrangementChannel::channel();
    QVariantMap foreign = plainEdit(1.5, 2)->properties();
    foreign["class"] = "SomeoneElsesEdit";
    // The unknown class becomes a plain edit that keeps its values, and the number 7 is skipped,
    // so three entries give two edits.
    lane->setProperties({{"enabled", false}, {"edits", QVariantList{foreign, 7, plainEdit(0.25, 1)->properties()}}});
    ASSERT_EQ(lane->countOfEdits(), 2);
    EXPECT_EQ(lane->objectInEditsAtIndex(0)->className(), "QBLAudioArrangementEdit");
    EXPECT_EQ(lane->objectInEditsAtIndex(0)->location(), 1.5);
    EXPECT_EQ(lane->objectInEditsAtIndex(0)->channel(), lane);
    EXPECT_FALSE(lane->isEnabled());

    const QByteArray first = PropertyList::write(lane->properties());
    auto reread = QBLAudioArrangementChannel::channel("NoSuchChannel");
    reread->setProperties(PropertyList::read(first).toMap());
    // Comparing written bytes covers every saved field, including ones no getter here reads.
    EXPECT_EQ(PropertyList::write(reread->properties()), first);

    auto copy = lane->copy();
    EXPECT_TRUE(copy->isEqual(*lane));
    // Equal lanes must not share edit objects; otherwise the gain change below would reach the
    // original too.
    EXPECT_NE(copy->objectInEditsAtIndex(0), lane->objectInEditsAtIndex(0));
    copy->objectInEditsAtIndex(0)->setGain(0.1f);
    EXPECT_FALSE(copy->isEqual(*lane));
    EXPECT_TRUE(lane->description().startsWith("QBLAudioArrangementChannel: enabled=0 edits=[ { QBLAudioArrangementEdit: location=1.5"));
}

TEST(Channel, DrawingSumsTheEdits)
{
    auto lane = std::make_shared<ControllerLane>();
    const QString key = lane->addAsset(std::vector<float>(400, 0.25f), 100);
    lane->add(key, 0, 2);
    lane->add(key, 1, 2);
    // Four points over 4 s make one point per second. The edits cover 0 to 2 and 1 to 3, so only
    // the second point gets both, and the last must be cleared from the marker to 0.
    std::vector<float> points(4, Untouched);
    lane->getWaveform(points.data(), 4, {0, 4}, "QBLMinMaxWaveform", true);
    EXPECT_EQ(points, (std::vector<float>{0.25f, 0.5f, 0.25f, 0}));
}

TEST(Channel, RendersWhileTheMainThreadChangesTheEditList)
{
    auto lane = std::make_shared<ControllerLane>();
    const QString key = lane->addAsset(std::vector<float>(4800, 0.5f), 4800);
    lane->add(key, 0, 1);
    std::atomic<bool> done = false;
    // Each render holds the first edit's 0.5 everywhere, plus at most the
    // second edit's 0.5 (faded at its ends) inside [0.1 s, 0.6 s).
    std::atomic<int> renders = 0;
    // Plain variables suffice here: only the renderer touches them while it runs, and the main
    // thread reads them after the join.
    int64_t wrongFrame = -1;
    float wrongValue = 0;
    std::thread renderer([&] {
        std::vector<float> buffer(4800);
        while (!done && wrongFrame < 0) {
            std::fill(buffer.begin(), buffer.end(), Untouched);
            lane->getAudio(buffer.data(), buffer.size(), {0, 1});
            ++renders;
            for (size_t k = 0; k < buffer.size() && wrongFrame < 0; ++k) {
                const bool second = k >= 480 && k < 2880;
                const float v = buffer[k];
                // The negated range test also catches NaN, which fails every comparison. Frames
                // 480 to 2879 are 0.1 to 0.6 s at 4800 Hz.
                if (second ? !(v >= 0.5f && v <= 1.0f) : v != 0.5f) {
                    wrongFrame = int64_t(k);
                    wrongValue = v;
                }
            }
        }
    });
    // Waits until the renderer is running, so the edits below really meet it.
    while (renders == 0)
        std::this_thread::yield();
    // At least 200 edits, and until a few dozen renders met them.
    for (int i = 0; i < 200 || (renders < 50 && i < 1000000); ++i) {
        auto edit = lane->add(key, 0.1, 0.5);
        // Changes an edit that is already in the list, so a render may meet it with or without the
        // fade.
        edit->setStartFadeLength(0.01 * (i % 3));
        lane->removeObjectFromEditsAtIndex(1);
    }
    done = true;
    renderer.join();
    EXPECT_GT(renders, 0);
    EXPECT_EQ(wrongFrame, -1) << "value " << wrongValue;
}
