// The render popover opened from a render row in the document window: its
// fields, what it follows while open, its commands' validation, and that
// closing it leaves nothing observed.

#include "platform/ui/FixedPitchFont.h"
#include "platform/ui/Popover.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/jobs/Render.h"
#include "project/panes/RendersPane.h"
#include "project/panes/RendersPaneTableCellView.h"
#include "project/popovers/RenderPopoverContent.h"
#include "project/window/DetailsArea.h"
#include "tests/project/window/WindowTestSupport.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

// Builds a document window per test, puts renders into its current workspace and checks what the
// popover content shows and allows. Two tests go through the window: a render is inserted, its
// table row opens the popover, and the content is read back from the window's popover controller.
// The third makes content objects directly and hands them a render, since command validation needs
// no open popover. All renders come from the same helper, so the instructions map and the success
// flag are the only inputs that vary besides the name.
class RenderPopoverTest : public ::testing::Test {
protected:
    // Instructions are passed through as given, so a key left out of the map stays unset on the
    // render. Success defaults to true; pass false for a render that failed.
    std::shared_ptr<Render> add(const QString& name, const QVariantMap& instructions, bool success = true)
    {
        auto render = Render::render();
        render->setProperties({{"name", name}, {"instructions", instructions}, {"success", success}});
        auto& workspace = *fixture.document->currentWorkspace();
        // The insertion index equals the current record count, so the render goes after the
        // existing ones: with 2 records present it is inserted at index 2.
        workspace.insertRecords(WorkspaceRecord::Kind::Render, {render}, IndexSet(workspace.countOfRecords(WorkspaceRecord::Kind::Render)));
        return render;
    }

    // Opened as the row's button opens it.
    RenderPopoverContent* open(const std::shared_ptr<Render>& render)
    {
        // The row is looked up by the render's position among the pane's displayed renders, so the
        // render must already be in the workspace. Returns null if the row's view or the popover's
        // content is of another type, which callers catch with ASSERT_TRUE.
        auto* pane = dynamic_cast<RendersPane*>(fixture.window->detailsArea()->paneForIdentifier("renders"));
        auto* row = dynamic_cast<RendersPaneTableCellView*>(pane->table()->viewAtRow(int(pane->displayedRenders().indexOf(render)), true));
        if (!row)
            return nullptr;
        row->openPopover();
        return dynamic_cast<RenderPopoverContent*>(fixture.window->popover()->contentViewController().get());
    }

    WindowFixture fixture;
};

TEST_F(RenderPopoverTest, ShowsTheRenderAndFollowsItWhileOpen)
{
    // No bitrate is given here, which is what the dash expected below depends on.
    const auto render = add("Master", {{"format", "WAVE File"}, {"sampleRate", 48000.0}, {"bitDepth", 24},
                                       {"converter", "Tellvane SRC"}, {"start", 1.5}, {"end", 61.5}});
    RenderPopoverContent* content = open(render);
    ASSERT_TRUE(content);
    EXPECT_TRUE(fixture.window->popover()->isShown());
    EXPECT_EQ(content->titleText()->text(), "Master");
    EXPECT_EQ(content->sampleRateText()->text(), "48000 Hz");
    EXPECT_EQ(content->bitDepthText()->text(), "24-bit integer");
    EXPECT_EQ(content->bitRateText()->text(), "–") << "a bit rate of 0 keeps the field's text";
    EXPECT_EQ(content->historyText()->font().pointSizeF(), 10);
    EXPECT_TRUE(hasOneAdvance(content->historyText()->font()));

    const QString range = content->rangeText()->text();
    // Picks a format that is sure to differ from the current one: 0 becomes 1, anything else
    // becomes 0.
    fixture.document->setTimeFormat(fixture.document->timeFormat() == 0 ? 1 : 0);
    EXPECT_NE(content->rangeText()->text(), range) << "a time-format change reformats the range";

    render->addLineToHistory("Sent somewhere");
    EXPECT_TRUE(content->historyText()->toPlainText().contains("Sent somewhere"));

    // Checked before closing so that the zero count afterwards proves observations were removed,
    // not that none were ever made.
    EXPECT_GT(content->observationCount(), 0u);
    fixture.window->popover()->close();
    EXPECT_EQ(content->render(), nullptr);
    EXPECT_EQ(content->observationCount(), 0u) << "closing leaves nothing observed";
}

TEST_F(RenderPopoverTest, LongHistoryLinesWrapInsteadOfRunningOutOfSight)
{
    const auto render = add("Master", {{"format", "WAVE File"}, {"sampleRate", 44100.0}});
    render->addLineToHistory("Added to the music library as /home/someone/Music/Sonavel/A rather long file name.wav");
    RenderPopoverContent* content = open(render);
    ASSERT_TRUE(content);
    QTextEdit* history = content->historyText();
    // Lets pending events run first, so the sizes below are measured after any queued layout work.
    QCoreApplication::processEvents();
    // A maximum of 0 means there is nothing to scroll to sideways.
    EXPECT_EQ(history->horizontalScrollBar()->maximum(), 0);
    EXPECT_LE(history->document()->size().width(), history->viewport()->width());
    // Soft wrapping adds no line breaks to the plain text, so the file name is still found in one
    // piece.
    EXPECT_TRUE(history->toPlainText().contains("A rather long file name.wav"));
    fixture.window->popover()->close();
}

TEST_F(RenderPopoverTest, CommandsFollowTheRendersFormatAndState)
{
    // Expected state per command. Only M4A allows all of them; the failed WAVE render allows none
    // of these, yet delete is still expected to be enabled for it.
    const struct {
        const char* format;
        bool success;
        bool soundCloud, iTunes, other;
    } cases[] = {
        {"M4A Audio File", true, true, true, true},
        {"AAC Audio File", true, false, false, true},
        {"Apple Lossless File", true, false, false, true},
        {"AU File", true, false, true, true},
        {"FLAC Audio File", true, true, false, true},
        {"WAVE File", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // A fresh content for each case keeps one render's state from reaching the next.
        RenderPopoverContent content;
        const auto render = add("R", {{"format", c.format}}, c.success);
        content.setRender(render);
        EXPECT_TRUE(content.validateAction("delete:", {}).enabled);
        EXPECT_EQ(content.validateAction("sendToSoundCloud:", {}).enabled, c.soundCloud);
        EXPECT_EQ(content.validateAction("addToITunesLibrary:", {}).enabled, c.iTunes);
        for (const char* action : {"saveTo:", "sendToDropbox:", "email:"})
            EXPECT_EQ(content.validateAction(action, {}).enabled, c.other) << action;
        // A deleted render keeps the content; its commands do nothing.
        render->deleteRender();
        EXPECT_FALSE(content.validateAction("delete:", {}).enabled);
        EXPECT_FALSE(content.validateAction("email:", {}).enabled);
    }
    RenderPopoverContent content;
    const auto floating = add("F", {{"format", "CAF File"}, {"bitDepth", 32}, {"isFloatingPoint", true}, {"bitrate", 320}});
    content.setRender(floating);
    // The view is requested before its fields are read; the loop above skips this because it only
    // validates commands.
    content.view();
    EXPECT_EQ(content.bitRateText()->text(), "320 kbps");
    EXPECT_EQ(content.bitDepthText()->text(), "32-bit floating point");
}

}  // namespace
