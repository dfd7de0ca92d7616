/*
 * Exercises an audio arrangement as a tree of channels that hold edits placed by start and length
 * in seconds. The first test builds such a tree, passes it through its saved dictionary form and
 * through copies, and checks ranges, equality and index lookups. Another reads the anti-click
 * defaults once an arrangement exists. The last gives the arrangement an asset controller, which
 * its channels use to turn edit keys into samples, and compares rendered audio and waveform values
 * with a constant signal.
 */
#include "ArrangementTestSupport.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"
#include "project/arrangement/QBLWaveformBuffer.h"

#include <gtest/gtest.h>

namespace {

// A default-constructed QString is null, so leaving out the key skips setAssetKey and the edit
// keeps its initial key.
std::shared_ptr<QBLAudioArrangementEdit> editAt(double location, double length, const QString& key = {})
{
    auto edit = QBLAudioArrangementEdit::edit();
    if (!key.isNull())
        edit->setAssetKey(key);
    edit->setLocation(location);
    edit->setLength(length);
    return edit;
}

}  // namespace

TEST(Arrangement, SavedFormRangesAndFallbackChannelClasses)
{
    auto arrangement = QBLAudioArrangement::arrangement();
    EXPECT_EQ(arrangement->properties(), (QVariantMap{{"channels", QVariantList{}}}));
    arrangement->insertObjectInChannelsAtIndex(QBLAudioArrangementChannel::channel(), 0);
    EXPECT_EQ(arrangement->range(), (_NSDoubleRange{0, 0}));

    auto lane = QBLAudioArrangementChannel::channel();
    lane->insertObjectInEditsAtIndex(editAt(1, 2), 0);
    lane->insertObjectInEditsAtIndex(editAt(0.5, 1), 1);
    arrangement->insertObjectInChannelsAtIndex(lane, 1);
    // The edits span 1 to 3 and 0.5 to 1.5, so their union starts at 0.5 and lasts 2.5. The empty
    // channel at index 0 must not pull the start to 0.
    EXPECT_EQ(arrangement->range(), (_NSDoubleRange{0.5, 2.5}));
    EXPECT_EQ(lane->arrangement(), arrangement);
    EXPECT_EQ(arrangement->edits().size(), 2);

    QVariantMap foreign = lane->properties();
    foreign["class"] = "NotAChannelClass";
    auto loaded = QBLAudioArrangement::arrangement();
    // An unknown class name falls back to the plain channel class, while an entry that isn't a
    // dictionary is dropped, leaving one channel from two entries.
    loaded->setProperties({{"channels", QVariantList{foreign, "junk"}}, {"waveformClassName", "QBLMinMaxWaveform"}});
    ASSERT_EQ(loaded->countOfChannels(), 1);
    EXPECT_EQ(loaded->objectInChannelsAtIndex(0)->className(), "QBLAudioArrangementChannel");
    EXPECT_EQ(loaded->objectInChannelsAtIndex(0)->arrangement(), loaded);

    const QByteArray first = PropertyList::write(loaded->properties());
    auto reread = QBLAudioArrangement::arrangement();
    reread->setProperties(PropertyList::read(first).toMap());
    EXPECT_EQ(PropertyList::write(reread->properties()), first);

    auto copy = loaded->copy();
    EXPECT_TRUE(copy->isEqual(*loaded));
    copy->setWaveformClassName("Other");
    EXPECT_TRUE(copy->isEqual(*loaded));  // the class name does not count
    // Reversing an edit inside the copy must leave the source alone, which proves that the copy
    // reaches down to the edits.
    copy->objectInChannelsAtIndex(0)->objectInEditsAtIndex(0)->setReversed(true);
    EXPECT_FALSE(copy->isEqual(*loaded));
    EXPECT_EQ(loaded->indexOfObjectInChannels(copy->objectInChannelsAtIndex(0).get()), -1);
    EXPECT_TRUE(loaded->indexesOfObjectsInChannels(copy->channels()).isEmpty());
    // A fresh, unmodified copy is found at 0 although it is a different object, so this lookup
    // compares contents, not pointers.
    EXPECT_EQ(loaded->indexesOfObjectsInChannels({loaded->copy()->objectInChannelsAtIndex(0)}), IndexSet(0));
    // Index 3 is past the single channel and is skipped.
    EXPECT_EQ(loaded->channelsAtIndexes(IndexSet{0, 3}), loaded->channels());
}

TEST(Arrangement, AntiClickDefaultsAreRegistered)
{
    (void)QBLAudioArrangement::arrangement();
    UserDefaults& defaults = UserDefaults::standard();
    EXPECT_EQ(defaults.value(QBLAudioArrangement::EditAntiClickFadeLengthKey), QVariant(0.001));
    EXPECT_EQ(defaults.value(QBLAudioArrangement::EditAntiClickFadeTypeKey), QVariant("linear"));
    EXPECT_EQ(defaults.value(QBLAudioArrangement::EditAntiClickKey), QVariant(false));
}

TEST(Arrangement, RendersThroughTheOwnersAssetControllerAndDrawsEveryChannel)
{
    auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    QString key;
    // 200 samples at a rate of 100 give two seconds of constant 0.25.
    controller->addAssetData(ArrangementTest::floatBytes(std::vector<float>(200, 0.25f)), 100, &key);
    auto arrangement = QBLAudioArrangement::arrangement();
    arrangement->setAssetController(controller);
    arrangement->setWaveformClassName("QBLMinMaxWaveform");
    for (int i = 0; i < 2; ++i) {
        auto lane = QBLAudioArrangementChannel::channel();
        arrangement->insertObjectInChannelsAtIndex(lane, i);
        lane->insertObjectInEditsAtIndex(editAt(i, 1, key), 0);
    }
    // The -1 fill shows that silence is actually written: channel 1 starts at second 1, so frame
    // 99 must become 0 and frame 100 already holds the full 0.25.
    std::vector<float> samples(200, -1);
    ASSERT_TRUE(arrangement->objectInChannelsAtIndex(1)->getAudio(samples.data(), 200, {0, 2}));
    EXPECT_EQ(samples[99], 0);
    EXPECT_EQ(samples[100], 0.25f);

    // Three buffer channels don't match the arrangement's two, so drawing must leave the buffer
    // untouched and the marker 9 survives.
    auto wrong = QBLWaveformBuffer::withChannels(3, 4);
    wrong->setFrames(4);
    wrong->positiveValuesForChannel(0)[0] = 9;
    arrangement->getWaveform(*wrong, {0, 2});
    EXPECT_EQ(wrong->positiveValuesForChannel(0)[0], 9);
    auto buffer = QBLWaveformBuffer::withChannels(2, 4);
    buffer->setFrames(4);
    arrangement->getWaveform(*buffer, {0, 2});
    // Four frames over two seconds cover half a second each, so channel 0 fills frames 0 and 1,
    // and channel 1 fills frames 2 and 3.
    EXPECT_EQ(buffer->positiveValueAtFrame(0, 0), 0.25f);
    EXPECT_EQ(buffer->positiveValueAtFrame(3, 0), 0);
    EXPECT_EQ(buffer->positiveValueAtFrame(3, 1), 0.25f);
    std::vector<float> negative(4);
    // Passing false asks for the negative values, which must equal the row the arrangement drew
    // for that channel.
    arrangement->objectInChannelsAtIndex(1)->getWaveform(negative.data(), 4, {0, 2}, "QBLMinMaxWaveform", false);
    EXPECT_EQ(std::vector<float>(buffer->negativeValuesForChannel(1), buffer->negativeValuesForChannel(1) + 4), negative);
}
