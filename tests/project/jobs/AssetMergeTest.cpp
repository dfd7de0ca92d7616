// Merging assets of one document: the refusals, the plain merge (copies,
// sources kept) and the smart merge by file-name scheme and channel set,
// where a group that cannot be merged passes through.

#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioChannelManager.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/files/QBLAudioFilenameSchemes.h"

#include "JobsTestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds small documents in a temporary folder, fills them with silent assets and checks what
// merging makes of them. The fixture saves a fresh document before each test and closes it
// afterwards; imported() adds assets whose names, rates and channel counts steer the merge, and
// code() turns the merge check into a number to compare. The tests then read the outcome from the
// returned assets and from the document's own list, since a merge changes both.
struct Merging : ::testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<Document> document;
    // Must stay below dir: members are initialised in order of declaration, and this one builds
    // its path from dir.
    UserDefaults defaults{dir.path() + "/defaults.conf"};
    std::unique_ptr<QBLAudioFilenameSchemes> schemes;

    void SetUp() override
    {
        schemes = std::make_unique<QBLAudioFilenameSchemes>(defaults);
        document = open("Merge.sonavel");
    }
    void TearDown() override { document->close(); }

    std::shared_ptr<Document> open(const QString& name)
    {
        auto made = Document::document();
        DocumentController::shared().addDocument(made);
        bool finished = false;
        // The save reports through a callback that writes to the local flag, so the wait below
        // also keeps that flag alive for it.
        made->saveToURL(QUrl::fromLocalFile(dir.path() + "/" + name), DocumentBase::SaveOperation::SaveAs,
                        [&](const PlatformError*) { finished = true; });
        JobsTest::pumpUntil([&] { return finished; });
        return made;
    }

    // An asset of the document imported from `file`, with `channels`
    // channels over samples of `rate`.
    AssetPtr imported(const QString& file, double rate = 48000, int channels = 1,
                      const std::shared_ptr<Document>& owner = nullptr)
    {
        const auto target = owner ? owner : document;
        QString key;
        // 480 zero samples last 0.01 s at 48000 Hz, the length given to each edit below; at 44100
        // Hz they last about 0.0109 s, so the edit still fits. All channels of the asset share
        // this one key.
        target->assetController()->addAssetData(QByteArray(int(sizeof(float)) * 480, 0), rate, &key);
        auto asset = Asset::asset();
        asset->setName(file);
        QList<ChannelPtr> list;
        for (int c = 0; c < channels; ++c) {
            auto channel = Channel::channel();
            // The numbered name shows after a merge whether a channel was renamed, and which
            // source channel it came from.
            channel->setName(QString("own %1").arg(c));
            auto edit = Edit::edit();
            edit->setLength(0.01);
            edit->setAssetKey(key);
            channel->insertObjectInEditsAtIndex(edit, 0);
            list.append(channel);
        }
        asset->insertChannels(list, IndexSet(IndexSet::Range{0, channels}));
        asset->setDetail("URL", QUrl::fromLocalFile("/music/" + file));
        target->insertObjectInAssetsAtIndex(asset, target->countOfAssets());
        return asset;
    }
};

// Gives 0 when the assets may be merged and the error's code otherwise, and checks on the way that
// a refusal has the asset domain and a description.
int code(const QList<AssetPtr>& assets)
{
    QBLErrorRef error;
    if (Asset::canMergeAssets(assets, &error))
        return 0;
    EXPECT_EQ(error->domain(), AssetError::classDomain());
    EXPECT_FALSE(error->localizedDescription().isEmpty());
    return int(error->code());
}

}  // namespace

TEST_F(Merging, RefusalsNameTheFirstAssetThatFails)
{
    const auto a = imported("A.wav", 48000);
    const auto b = imported("B.wav", 44100);
    const auto c = imported("C.wav", 48000);
    auto elsewhere = open("Other.sonavel");
    const auto d = imported("D.wav", 48000, 1, elsewhere);
    // One asset and none at all get the same code: a merge needs two.
    EXPECT_EQ(code({a}), 1200);
    EXPECT_EQ(code({}), 1200);
    EXPECT_EQ(code({a, b}), 1201);
    // Both d (another document) and b (another rate) are unfit here. d comes first in the list, so
    // its 1202 is reported and not b's 1201.
    EXPECT_EQ(code({a, d, b}), 1202);
    EXPECT_EQ(code({a, c}), 0);
    elsewhere->close();
}

TEST_F(Merging, APlainMergeCopiesAndKeepsItsSources)
{
    const auto a = imported("A.wav", 48000, 2);
    const auto b = imported("B.wav", 48000, 1);
    auto label = Label::labelOfType("marker");
    label->setLocation(0.005);
    a->setLabels({label});
    a->setMetadata({{"title", "A"}, {"artist", "X"}});
    b->setMetadata({{"title", "B"}});
    b->setIncludeMetadata(true);
    const auto merged = Asset::mergeAssets({a, b});
    // The two sources stay in the document and the merged asset is appended after them.
    EXPECT_EQ(document->countOfAssets(), 3);
    EXPECT_EQ(document->objectInAssetsAtIndex(2), merged);
    ASSERT_EQ(merged->countOfChannels(), 3);
    // Channels are copied, not moved, and each copy points back to its new asset; index 2 is b's
    // only channel, after a's two.
    EXPECT_NE(merged->objectInChannelsAtIndex(0), a->objectInChannelsAtIndex(0));
    EXPECT_EQ(merged->objectInChannelsAtIndex(2)->asset(), merged);
    ASSERT_EQ(merged->labels().size(), 1);
    // A label of its own, equal to the source's.
    EXPECT_NE(merged->labels()[0], label);
    EXPECT_EQ(merged->labels()[0]->properties(), label->properties());
    // On a clash the later source wins: title is A from a, then B from b, while artist comes from
    // a alone.
    EXPECT_EQ(merged->metadata(), (QVariantMap{{"title", "B"}, {"artist", "X"}}));
    // No source was told to include its labels, but b was told to include its metadata, and the
    // merged asset carries that on.
    EXPECT_FALSE(merged->includeLabels());
    EXPECT_TRUE(merged->includeMetadata());
    EXPECT_TRUE(merged->details().contains("date"));
    EXPECT_EQ(merged->name(), Asset().name());
}

TEST_F(Merging, SmartMergeGroupsByNameAndOrdersBySet)
{
    // Right is imported and passed first on purpose, so that left-first order in the result can
    // only come from the channel set.
    const auto right = imported("Song.R.wav");
    const auto left = imported("Song.L.wav");
    const auto other = imported("Other.wav");
    const auto lone = imported("Take.C.wav");
    const auto result = Asset::smartMergeAssets({right, left, other, lone}, *schemes);
    // Four assets give three results: the pair becomes one, in the place of its first member, and
    // the other two come back as the same objects.
    ASSERT_EQ(result.size(), 3);
    const auto merged = result[0];
    EXPECT_EQ(merged->name(), "Song.*.wav");
    EXPECT_EQ(result[1], other);
    EXPECT_EQ(result[2], lone);
    const auto stereo = QBLAudioChannelManager::manager().setForChannelAbbreviations({"L", "R"});
    ASSERT_TRUE(stereo);
    ASSERT_EQ(merged->countOfChannels(), 2);
    for (qsizetype k = 0; k < 2; ++k) {
        EXPECT_EQ(merged->objectInChannelsAtIndex(k)->name(), stereo->descriptions()[k].name());
        EXPECT_EQ(merged->objectInChannelsAtIndex(k)->abbreviation(), stereo->descriptions()[k].abbreviation());
        // Each channel goes to the output of its place in the set: 0 for left, 1 for right.
        EXPECT_EQ(merged->objectInChannelsAtIndex(k)->outputChannelIndexes(), QVariantList{qulonglong(k)});
    }
    // Left first: its edit is the first channel's.
    EXPECT_EQ(merged->objectInChannelsAtIndex(0)->documentEdits()[0]->assetKey(),
              left->objectInChannelsAtIndex(0)->documentEdits()[0]->assetKey());
    // Unlike the plain merge, the smart one takes the merged sources out of the document; the new
    // asset stands at the end.
    EXPECT_EQ(document->assets(), (QList<AssetPtr>{other, lone, merged}));
}

TEST_F(Merging, SmartMergePassesGroupsThatCannotMerge)
{
    // Mixed rates: the group is refused and each asset stays.
    const auto left = imported("Mix.L.wav", 44100);
    const auto right = imported("Mix.R.wav", 48000);
    EXPECT_EQ(Asset::smartMergeAssets({left, right}, *schemes), (QList<AssetPtr>{left, right}));
    EXPECT_EQ(document->countOfAssets(), 2);

    // More channels than the set names: the extra ones keep their names.
    const auto wideLeft = imported("Wide.L.wav", 48000, 2);
    const auto wideRight = imported("Wide.R.wav", 48000, 2);
    const auto result = Asset::smartMergeAssets({wideLeft, wideRight}, *schemes);
    ASSERT_EQ(result.size(), 1);
    // Two channels from each side make four, in the order left 0, left 1, right 0, right 1. The
    // set names the first two, so index 2 is the right asset's "own 0".
    ASSERT_EQ(result[0]->countOfChannels(), 4);
    EXPECT_EQ(result[0]->objectInChannelsAtIndex(2)->name(), "own 0");
    EXPECT_EQ(result[0]->objectInChannelsAtIndex(3)->name(), "own 1");
    // Output indexes go on counting past the set's two names.
    EXPECT_EQ(result[0]->objectInChannelsAtIndex(3)->outputChannelIndexes(), QVariantList{3ULL});
}
