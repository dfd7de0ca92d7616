// The selection-range popover in a document window: typed values through
// the workspace's setter, following the current workspace and layer, the
// analyze item's title and state, and the commits of Close and Escape.

#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/document/Document.h"
#include "project/jobs/Analysis.h"
#include "project/popovers/SelectionRangePopoverContent.h"
#include "project/window/ClockControl.h"
#include "tests/project/popovers/InspectorTestSupport.h"
#include "tests/support/EventLoopWait.h"

#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each test starts with the popover already open on the fixture's document. Workspace ranges are
// kept in seconds, while the fields show sample counts, so at 48000 Hz the starting selection of 1
// s plus 2 s reads as 48000 and 96000.
class SelectionRangePopoverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sample format gives every expectation an exact whole-number text.
        f.document->setTimeFormat(QBLTimeFormatter::Samples);
        f.workspace->setSelectionRange({1, 2});
        // The first callback binds the document when the content is shown. The second unbinds it
        // again by passing null.
        content = std::dynamic_pointer_cast<SelectionRangePopoverContent>(f.opener->open(
            "SelectionRangePopoverContent",
            [this](ViewController& c) { dynamic_cast<SelectionRangePopoverContent&>(c).setDocument(f.document); },
            [](ViewController& c) { dynamic_cast<SelectionRangePopoverContent&>(c).setDocument(nullptr); }));
        ASSERT_TRUE(content);
    }

    // Appends a layer with one channel and a one-second edit, without making it current. The asset
    // is `rate` zero floats, so its rate alone sets the size: 44100 gives 176400 bytes, which is
    // one second of silence.
    LayerPtr addLayer(const QString& name, double rate)
    {
        auto layer = Layer::layer();
        layer->setName(name);
        layer->arrangement()->setAssetController(f.document->assetController());
        layer->insertChannels({Channel::channel()}, IndexSet(0));
        QString key;
        f.document->assetController()->addAssetData(QByteArray(int(sizeof(float)) * int(rate), 0), rate, &key);
        auto edit = Edit::edit();
        edit->setAssetKey(key);
        edit->setLength(1);
        layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
        f.workspace->insertLayers({layer}, IndexSet(f.workspace->countOfLayers()));
        return layer;
    }

    // The analyze item as the menu shows it.
    std::pair<QString, bool> analyzeItem()
    {
        // Emitting the signal by hand runs the preparation done on opening, without a menu popping
        // up. Title and state must be read after it, because the item follows whichever layer is
        // current at that moment.
        QMenu* menu = content->analyzeButton()->menu();
        emit menu->aboutToShow();
        return {content->analyzeItem()->text(), content->analyzeItem()->isEnabled()};
    }

    qsizetype analysisCount(const Workspace& workspace) const
    {
        return workspace.records(WorkspaceRecord::Kind::Analysis).size();
    }

    // Declared before `content`, so it is destroyed after the test's reference to the content is
    // released.
    InspectorFixture f;
    // A shared reference that keeps the content usable after the popover has closed, which the
    // last test relies on.
    std::shared_ptr<SelectionRangePopoverContent> content;
};

TEST_F(SelectionRangePopoverTest, TypedValuesGoThroughTheWorkspace)
{
    EXPECT_EQ(content->locationText()->text(), "48000");
    EXPECT_EQ(content->lengthText()->text(), "96000");
    EXPECT_EQ(content->endText()->text(), "144000");

    // The rows build on each other, each starting from the range the previous one left, so their
    // order matters. From {1, 2}, a start of 96000 moves to 2 s. An end of 240000 is 5 s, so the
    // length becomes 5 - 2 = 3. The last row asks for an end at 0, before the start at 2, and
    // leaves an empty range there.
    const struct {
        TimeField* (SelectionRangePopoverContent::*field)();
        const char* typed;
        _NSDoubleRange expected;
    } cases[] = {
        {&SelectionRangePopoverContent::locationText, "96000", {2, 2}},  // the length stays
        {&SelectionRangePopoverContent::endText, "240000", {2, 3}},      // the start stays
        {&SelectionRangePopoverContent::lengthText, "48000", {2, 1}},
        {&SelectionRangePopoverContent::endText, "0", {2, 0}},           // before the start: clamped
    };
    for (const auto& c : cases) {
        // The member pointer is called on the content to fetch the field for this row.
        typeInto((content.get()->*c.field)(), QString::fromLatin1(c.typed));
        const _NSDoubleRange range = f.workspace->selectionRange();
        EXPECT_DOUBLE_EQ(range.location, c.expected.location) << c.typed;
        EXPECT_DOUBLE_EQ(range.length, c.expected.length) << c.typed;
    }
    // The typed text went into the end field. The length field has to refresh by itself from the
    // clamped range.
    EXPECT_EQ(content->lengthText()->text(), "0") << "the fields show what the workspace kept";
}

TEST_F(SelectionRangePopoverTest, FollowsOnlyTheCurrentWorkspaceAndLayer)
{
    const auto old = f.workspace;
    const auto other = Workspace::workspace();
    // Index 1 places the new workspace after the fixture's own, which stays in the document and
    // can be made current again below.
    f.document->insertWorkspaces({other}, IndexSet(1));
    other->setSelectionRange({3, 1});
    f.document->setCurrentWorkspace(other);
    EXPECT_EQ(content->locationText()->text(), "144000") << "the new selection at once";
    // If this workspace were still observed, the field would change to 0.5 x 48000 = 24000.
    old->setSelectionRange({0.5, 0.5});
    EXPECT_EQ(content->locationText()->text(), "144000") << "the old workspace is no longer followed";
    other->setSelectionRange({4, 1});
    EXPECT_EQ(content->locationText()->text(), "192000");
    // Typing has to reach the workspace that is current now, so the old one must still start at
    // 0.5 s afterwards.
    typeInto(content->lengthText(), "48000");
    EXPECT_DOUBLE_EQ(other->selectionRange().length, 1);
    EXPECT_DOUBLE_EQ(old->selectionRange().location, 0.5);

    // Back: the first workspace and its layer's rate.
    f.document->setCurrentWorkspace(old);
    EXPECT_EQ(content->locationText()->text(), "24000");
    const auto slow = addLayer("Slow", 44100);
    // The selection stays at 0.5 s and only the rate used for display changes: 0.5 x 44100 =
    // 22050. Returning to the fixture's layer gives 24000 again.
    f.workspace->setCurrentLayer(slow);
    EXPECT_EQ(content->locationText()->text(), "22050") << "another current layer's rate";
    f.workspace->setCurrentLayer(f.layer);
    EXPECT_EQ(content->locationText()->text(), "24000");
}

TEST_F(SelectionRangePopoverTest, AnalyzeNamesTheLayerCurrentWhenTheMenuOpens)
{
    EXPECT_EQ(analyzeItem(), std::make_pair(QString("Analyze “Voice”"), true));
    // A name that looks like markup has to appear in the title character for character.
    const auto other = addLayer("<b>Other</b>", 48000);
    f.workspace->setCurrentLayer(other);
    EXPECT_EQ(analyzeItem().first, "Analyze “<b>Other</b>”");

    // Clearing the flag on the layer itself leaves the workspace with no current layer, which the
    // next line confirms before the item is checked.
    other->setCurrent(false);
    ASSERT_FALSE(f.workspace->currentLayer());
    const auto [title, enabled] = analyzeItem();
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(title.contains("null"));
    // Called directly, so the disabled menu item does not stand in the way. The method itself has
    // to cope with a missing layer.
    content->analyze();
    EXPECT_EQ(analysisCount(*f.workspace), 0) << "no layer, no analysis";

    // A selection past the content clamps to nothing: no analysis.
    f.workspace->setSelectionRange({100, 5});
    content->analyzeAllLayers();
    EXPECT_EQ(analysisCount(*f.workspace), 0);
    f.workspace->setSelectionRange({1, 1});
    content->analyzeAllLayers();
    // Fatal on purpose, since the next statement takes element 0 of the records.
    ASSERT_EQ(analysisCount(*f.workspace), 1);
    const auto analysis = std::dynamic_pointer_cast<Analysis>(f.workspace->records(WorkspaceRecord::Kind::Analysis)[0]);
    ASSERT_TRUE(analysis);
    EXPECT_DOUBLE_EQ(analysis->location(), 1);
    EXPECT_DOUBLE_EQ(analysis->length(), 1);
    // The job runs on the document's queue; let it end before the fixture goes.
    EXPECT_TRUE(waitUntil([&] { return !analysis->operation(); }));
}

TEST_F(SelectionRangePopoverTest, CloseAndEscapeCommitATypedValue)
{
    // The first pass uses the popover from SetUp and closes it, so the second pass has to open a
    // new one. Each typed value differs from the current start: 1 s goes to 24000 / 48000 = 0.5 s,
    // then back to 1 s.
    for (const bool escape : {false, true}) {
        if (!f.popover().isShown()) {
            content = std::dynamic_pointer_cast<SelectionRangePopoverContent>(f.opener->open(
                "SelectionRangePopoverContent",
                [this](ViewController& c) { dynamic_cast<SelectionRangePopoverContent&>(c).setDocument(f.document); },
                [](ViewController& c) { dynamic_cast<SelectionRangePopoverContent&>(c).setDocument(nullptr); }));
            ASSERT_TRUE(content);
        }
        TimeField* field = content->locationText();
        field->setFocus();
        // With everything selected, the typed digits replace the old text instead of being added
        // to it.
        field->selectAll();
        const QString typed = escape ? "48000" : "24000";
        // No Return follows, so the text is still uncommitted when the popover is told to close.
        QTest::keyClicks(field, typed);
        if (escape)
            QTest::keyClick(field, Qt::Key_Escape);
        else
            content->closeButton()->click();
        // Closing may need turns of the event loop, so the range is read only once the popover is
        // gone.
        EXPECT_TRUE(waitUntil([&] { return !f.popover().isShown(); })) << escape;
        EXPECT_DOUBLE_EQ(f.workspace->selectionRange().location, typed.toDouble() / 48000) << escape;
    }
    EXPECT_EQ(content->observations().count(), 0u) << "a closed popover observes nothing";
}

}  // namespace
