/*
 * Checks how a channel changes its edits when a time range is removed, deleted, inserted, spliced
 * or copied. Each case builds a Lane, adds edits over one silent asset, runs a range operation and
 * compares the channel's edits, in list order, with expected Piece values. Ranges are written as
 * {location, length}, so {1, 1} covers 1 to 2. The anti-click setting is shared by the whole
 * process, so AntiClickScope turns it on for a block and off again when that block ends.
 */
#include "ArrangementTestSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"

#include <gtest/gtest.h>

namespace {

// Switches the anti-click crossfades through the registration layer (never
// written to disk) for one test.
struct AntiClickScope {
    explicit AntiClickScope(bool on)
    {
        // The arrangement's own defaults are registered first, so the override is the last word on
        // this key.
        QBLAudioArrangement::registerDefaults();
        UserDefaults::standard().registerDefaults({{QBLAudioArrangement::EditAntiClickKey, on}});
    }
    ~AntiClickScope() { UserDefaults::standard().registerDefaults({{QBLAudioArrangement::EditAntiClickKey, false}}); }
};

// Fades default to 0, so expected lists name them only where a fade matters.
struct Piece {
    double location, length, assetStart;
    double startFade = 0, endFade = 0;
    friend bool operator==(const Piece&, const Piece&) = default;
};

std::ostream& operator<<(std::ostream& out, const Piece& p)
{
    return out << "{" << p.location << ", " << p.length << ", a " << p.assetStart << ", fades " << p.startFade << "/"
               << p.endFade << "}";
}

struct Lane {
    std::shared_ptr<QBLAudioArrangementAssetController> controller = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<QBLAudioArrangement> arrangement = QBLAudioArrangement::arrangement();
    std::shared_ptr<QBLAudioArrangementChannel> channel = QBLAudioArrangementChannel::channel();
    QString key;

    Lane()
    {
        controller->addAssetData(ArrangementTest::floatBytes(std::vector<float>(48000 * 6)), 48000, &key);
        arrangement->setAssetController(controller);
        arrangement->insertObjectInChannelsAtIndex(channel, 0);
    }
    // Appends, so edits keep their order of adding in the list. The asset start is left alone and
    // reads 0 in the results; the edit is returned so that a test can set fades or an asset start
    // afterwards.
    std::shared_ptr<QBLAudioArrangementEdit> add(double location, double length, bool reversed = false)
    {
        auto edit = QBLAudioArrangementEdit::edit();
        edit->setAssetKey(key);
        channel->insertObjectInEditsAtIndex(edit, channel->countOfEdits());
        edit->setLocation(location);
        edit->setLength(length);
        edit->setReversed(reversed);
        return edit;
    }
    static std::vector<Piece> piecesOf(const QList<std::shared_ptr<QBLAudioArrangementEdit>>& edits)
    {
        std::vector<Piece> out;
        for (const auto& e : edits)
            out.push_back({e->location(), e->length(), e->assetStart(), e->startFadeLength(), e->endFadeLength()});
        return out;
    }
    std::vector<Piece> pieces() const { return piecesOf(channel->edits()); }
};

void expectPieces(const std::vector<Piece>& actual, const std::vector<Piece>& expected)
{
    // A wrong count must stop here, because the loop indexes both vectors by the size of the
    // first. ASSERT leaves only this helper; the calling test runs on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].location, expected[i].location, 1e-9) << i << " " << actual[i];
        EXPECT_NEAR(actual[i].length, expected[i].length, 1e-9) << i << " " << actual[i];
        EXPECT_NEAR(actual[i].assetStart, expected[i].assetStart, 1e-9) << i << " " << actual[i];
        EXPECT_NEAR(actual[i].startFade, expected[i].startFade, 1e-9) << i << " " << actual[i];
        EXPECT_NEAR(actual[i].endFade, expected[i].endFade, 1e-9) << i << " " << actual[i];
    }
}

}  // namespace

TEST(RangeEdits, RemoveAndDeleteWithAndWithoutCrossfades)
{
    {
        Lane lane;
        lane.add(0, 3);
        lane.channel->removeRange({1, 1});
        // The tail comes before the head in the list. It still plays the same audio: it sits at 2
        // and starts 2 seconds into the asset.
        expectPieces(lane.pieces(), {{2, 1, 2}, {0, 1, 0}});
        lane.channel->deleteRange({1, 1});
        // Deleting also closes the gap: the tail moves from 2 to 1 while its asset start stays 2.
        expectPieces(lane.pieces(), {{1, 1, 2}, {0, 1, 0}});
        // An empty range inside the head must not split it.
        lane.channel->removeRange({0.5, 0});
        EXPECT_EQ(lane.channel->countOfEdits(), 2);
    }
    {
        AntiClickScope antiClick(true);
        Lane lane;
        lane.add(0, 3);
        lane.channel->removeRange({1, 1});
        // Each piece reaches 0.0005 past its cut, which gives room for a 0.001 fade centred on it.
        // The tail starts at 2 - 0.0005 = 1.9995, and its asset start moves back by the same
        // amount.
        expectPieces(lane.pieces(), {{1.9995, 1.0005, 1.9995, 0.001, 0}, {0, 1.0005, 0, 0, 0.001}});
        EXPECT_EQ(lane.channel->objectInEditsAtIndex(1)->endFadeType(), "linear");
    }
    {
        // A reversed edit's pieces take their asset starts from its far end.
        Lane lane;
        lane.add(1, 1, true);
        lane.channel->removeRange({1.2, 0.3});
        // The edit runs from 1 to 2 and plays asset 1 down to 0. The head's 0.2 seconds use the
        // asset from 0.8 to 1, the tail's 0.5 seconds the asset from 0 to 0.5.
        expectPieces(lane.pieces(), {{1.5, 0.5, 0}, {1, 0.2, 0.8}});
        // An edit inside the range goes.
        lane.channel->removeRange({1.4, 0.7});
        expectPieces(lane.pieces(), {{1, 0.2, 0.8}});
    }
}

TEST(RangeEdits, InsertOpensAGapAndRespectsFades)
{
    {
        Lane lane;
        lane.add(0, 3);
        lane.add(1, 1)->setStartFadeLength(0.5);  // the insert lands in its fade-in: it moves
        lane.add(0.5, 1)->setEndFadeLength(0.6);  // ... in its fade-out: unchanged
        lane.channel->insertRange({1, 2});
        // The long edit is cut at 1 and its tail moves by the inserted 2 seconds to 3. The last
        // edit fades out from 0.9 to 1.5, so the insert at 1 falls within that fade and the edit
        // stays whole.
        expectPieces(lane.pieces(), {{3, 2, 1}, {0, 1, 0}, {3, 1, 0, 0.5, 0}, {0.5, 1, 0, 0, 0.6}});
    }
    {
        AntiClickScope antiClick(true);
        Lane lane;
        lane.add(0, 3);
        lane.channel->insertRange({1, 2});
        expectPieces(lane.pieces(), {{2.9995, 2.0005, 0.9995, 0.001, 0}, {0, 1.0005, 0, 0, 0.001}});
    }
}

TEST(RangeEdits, SplicesAndRangeCopies)
{
    Lane lane;
    lane.add(1, 1, true);
    lane.channel->spliceAtLocation(1.5);
    // A splice leaves the head first, unlike removeRange, and adds no gap.
    expectPieces(lane.pieces(), {{1, 0.5, 0.5}, {1.5, 0.5, 0}});

    Lane forward;
    forward.add(0, 3)->setAssetStart(0.25);
    forward.channel->spliceAtLocation(2);
    expectPieces(forward.pieces(), {{0, 2, 0.25}, {2, 1, 2.25}});

    Lane copies;
    copies.add(0, 3);
    const auto before = copies.pieces();
    expectPieces(Lane::piecesOf(copies.channel->editsForRange({1, 1})), {{1, 1, 1}});
    // Asking for a range returns trimmed pieces and must leave the lane's own edits as they were.
    expectPieces(copies.pieces(), before);
    copies.add(1.5, 2);
    copies.add(0.5, 0.25);
    // The edit at 1.5 is trimmed to end at 2, and the one from 0.5 to 0.75 lies outside and is
    // dropped. Locations stay on the lane's timeline instead of counting from the range's start.
    expectPieces(Lane::piecesOf(copies.channel->editsForRange({1, 1})), {{1, 1, 1}, {1.5, 0.5, 0}});
}
