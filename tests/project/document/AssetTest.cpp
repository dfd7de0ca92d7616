/*
 * Checks the Asset model: who owns its channels, where its sample rate comes from, what counts as
 * equal, how its properties are saved and restored, and when a running job is cancelled. Most
 * tests start from one small stereo asset and copy it by passing properties() to setProperties().
 * The document is attached separately and brings the audio controller with it.
 */
#include "DocumentTestSupport.h"

#include "platform/foundation/Operation.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Asset.h"
#include "project/document/Label.h"

#include <gtest/gtest.h>

using namespace DocumentTest;

namespace {

// Two channels with one edit of 4 each, plus a label, metadata and details, so that a copy has
// something to lose in each of these. A test that needs a real sample rate must pass the key its
// document knows.
AssetPtr stereoAsset(const QString& key = QStringLiteral("k"))
{
    auto asset = Asset::asset();
    asset->setName(QStringLiteral("Song"));
    asset->insertChannels({Channel::channel(), Channel::channel()}, IndexSet(IndexSet::Range{0, 2}));
    for (qsizetype c = 0; c < 2; ++c) {
        auto edit = makeEdit(1, 4);
        edit->setAssetKey(key);
        asset->objectInChannelsAtIndex(c)->insertObjectInEditsAtIndex(edit, 0);
    }
    auto label = Label::labelOfType(QStringLiteral("marker"));
    label->setLocation(2);
    asset->setLabels({label});
    asset->setMetadata({{"title", "Song"}});
    asset->setDetails({{"asset", "Source"}});
    asset->setIncludeLabels(true);
    return asset;
}

} // namespace

TEST(Asset, ChannelsBelongToTheAssetAndTheRateComesFromItsDocument)
{
    auto asset = Asset::asset();
    EXPECT_EQ(asset->name(), QBLLocalizedString("Asset_defaultName"));
    EXPECT_EQ(asset->arrangement()->asset(), asset);
    EXPECT_EQ(asset->sampleRate(), 0);

    QString key;
    auto document = documentWithAsset(48000, &key);
    auto filled = stereoAsset(key);
    EXPECT_EQ(filled->objectInChannelsAtIndex(1)->asset(), filled);
    // The channels run side by side, so two edits of 4 give a length of 4, not 8.
    EXPECT_EQ(filled->length(), 4);
    // The controller is the document's: none before the asset is placed.
    EXPECT_EQ(filled->sampleRate(), 0);
    filled->setDocument(document);
    EXPECT_EQ(filled->arrangement()->assetController(), document->controller);
    EXPECT_EQ(filled->sampleRate(), 48000);

    auto removed = filled->objectInChannelsAtIndex(0);
    filled->removeChannelsAtIndexes(IndexSet(0));
    // The local pointer keeps the channel alive after its removal, and its link to the asset must
    // be cleared.
    EXPECT_EQ(removed->asset(), nullptr);
    EXPECT_EQ(filled->countOfChannels(), 1);
}

TEST(Asset, EqualityIgnoresDetailsDocumentAndSelection)
{
    auto base = stereoAsset();
    struct Case {
        const char* name;
        std::function<void(Asset&)> change;
        bool equal;
    };
    // Each change is made to a fresh copy that first compared equal to the base, so a difference
    // can only come from that change. The cases that alter a label, an edit or a channel also need
    // the copy to be deep: with shared objects the base would change along with it and still
    // compare equal.
    const Case cases[] = {
        {"details", [](Asset& a) { a.setDetails({{"URL", "file:///x.wav"}}); }, true},
        {"selection", [](Asset& a) { a.setSelected(true); }, true},
        {"document", [](Asset& a) { a.setDocument(std::make_shared<FakeDocument>()); }, true},
        {"name", [](Asset& a) { a.setName(QStringLiteral("Other")); }, false},
        {"null name", [](Asset& a) { a.setName(QString()); }, false},
        {"metadata", [](Asset& a) { a.setMetadata({}); }, false},
        {"labels", [](Asset& a) { a.setLabels({}); }, false},
        {"label content", [](Asset& a) { a.labels()[0]->setLocation(3); }, false},
        {"includeLabels", [](Asset& a) { a.setIncludeLabels(false); }, false},
        {"includeMetadata", [](Asset& a) { a.setIncludeMetadata(true); }, false},
        {"edit", [](Asset& a) { a.objectInChannelsAtIndex(0)->editAt(0)->setGain(0.5f); }, false},
        {"channel name", [](Asset& a) { a.objectInChannelsAtIndex(1)->setName(QStringLiteral("R")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto other = Asset::asset();
        other->setProperties(base->properties());
        ASSERT_TRUE(other->isEqual(*base));
        c.change(*other);
        EXPECT_EQ(other->isEqual(*base), c.equal);
    }
}

TEST(Asset, PropertiesReadEveryKeyOptionallyAndIgnoreWrongTypes)
{
    auto asset = stereoAsset();
    const QVariantMap saved = asset->properties();
    for (const char* key : {"name", "arrangement", "labels", "metadata", "details", "includeLabels", "includeMetadata"})
        EXPECT_TRUE(saved.contains(key)) << key;
    // Selection is left out of the saved properties, just as it is left out of equality.
    EXPECT_FALSE(saved.contains("selected"));

    auto copy = Asset::asset();
    copy->setProperties(saved);
    EXPECT_EQ(copy->properties(), saved);
    // Restoring creates new labels, so editing the copy leaves the original alone.
    EXPECT_NE(copy->labels()[0], asset->labels()[0]);

    // Missing keys keep what is there; details are replaced as a whole.
    copy->setDetails({{"date", "old"}, {"asset", "x"}});
    copy->setProperties({{"details", QVariantMap{{"URL", "u"}}}});
    EXPECT_EQ(copy->details(), (QVariantMap{{"URL", "u"}}));
    EXPECT_EQ(copy->labels().size(), 1);
    EXPECT_EQ(copy->countOfChannels(), 2);
    EXPECT_EQ(copy->name(), "Song");

    // A value of the wrong type is skipped like a missing key, without conversion: 7 does not
    // become a name, and "yes" does not count as a boolean.
    copy->setProperties({{"name", 7}, {"labels", "x"}, {"metadata", QVariantList{}}, {"arrangement", 1},
                         {"includeLabels", "yes"}});
    EXPECT_EQ(copy->name(), "Song");
    EXPECT_EQ(copy->labels().size(), 1);
    EXPECT_EQ(copy->metadata(), asset->metadata());
    EXPECT_TRUE(copy->includeLabels());

    // No name: none written, and the name kept on reading.
    copy->setName(QString());
    EXPECT_FALSE(copy->properties().contains("name"));
}

TEST(Asset, LeavingTheDocumentCancelsTheJobStillFillingIt)
{
    auto asset = Asset::asset();
    auto job = std::make_shared<Operation>();
    asset->setOperation(job);
    auto document = std::make_shared<FakeDocument>();
    asset->setDocument(document);
    EXPECT_FALSE(job->isCancelled());
    // Only leaving the document cancels the job; the check above shows that being placed in one
    // does not.
    asset->setDocument(nullptr);
    EXPECT_TRUE(job->isCancelled());
    // Held weakly: a finished job that is gone leaves nothing to cancel.
    asset->setOperation(std::make_shared<Operation>());
    EXPECT_EQ(asset->operation(), nullptr);
    asset->setDocument(nullptr);
}
