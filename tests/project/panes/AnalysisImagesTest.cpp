// Reference images of analysis rows in each state, of the report running
// and finished, and of the selection-range popover.

#include "project/core/QBLTimeFormatter.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/jobs/Analysis.h"
#include "project/jobs/AnalyzeOperation.h"
#include "project/panes/AnalysisPane.h"
#include "project/panes/AnalysisPaneTableCellView.h"
#include "project/popovers/AnalysisPopoverContent.h"
#include "project/popovers/SelectionRangePopoverContent.h"
#include "project/window/ClockControl.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/UiTestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Progress stands still at 0.4 and main() does nothing, so a "running" image looks the same on
// each run.
class StillJob : public AnalyzeOperation {
public:
    float progress() const override { return 0.4f; }

protected:
    void main() override {}
};

// Gives a finished analysis with fixed values and adds it to the workspace. The same numbers and
// the same date go in each time, since the images would otherwise change from run to run. A caller
// that wants the running state attaches an operation afterwards.
std::shared_ptr<Analysis> makeAnalysis(Workspace& workspace, const QString& name)
{
    auto analysis = Analysis::analysis();
    // The two channels differ only in names and RMS. Each has one positive maximum, one peak and
    // one clip event, and no negative maximums, so the report shows lists that are filled and one
    // that is missing.
    const auto channel = [](const QString& title, const QString& abbreviation, double rms) {
        return QVariantMap{{"title", title},          {"abbreviation", abbreviation},
                           {"rms", rms},              {"average", -0.001},
                           {"peakToPeak", 1.2},       {"dcOffset", 0.0004},
                           {"crestFactor", 3.1},      {"formFactor", 1.13},
                           {"totalClipEvents", quint64(1)},
                           {"positiveMaximums", QVariantList{QVariantMap{{"location", 1.25}, {"value", 0.6}}}},
                           {"peaks", QVariantList{QVariantMap{{"location", 3.5}, {"value", 0.7}}}},
                           {"clipEvents", QVariantList{QVariantMap{{"location", 2.0}, {"length", 0.0000625}}}}};
    };
    analysis->setProperties({{"name", name},
                             {"description", "Mix of the workspace"},
                             {"date", QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30), QTimeZone::utc())},
                             {"location", 10.0},
                             {"length", 2.5},
                             {"sampleRate", 48000.0},
                             {"peak", 0.7},
                             {"rms", 0.2},
                             {"average", -0.001},
                             {"peakToPeak", 1.2},
                             {"dcOffset", 0.0004},
                             {"difference", 3.25},
                             {"crestFactor", 3.1},
                             {"formFactor", 1.13},
                             {"lu", -2.5},
                             {"lufs", -20.5},
                             {"totalClipEvents", quint64(2)},
                             {"channels", QVariantList{channel("Left", "L", 0.2), channel("Right", "R", 0.18)}}});
    // The current record count is the index just past the end, so the analysis is appended.
    workspace.insertRecords(WorkspaceRecord::Kind::Analysis, {analysis},
                            IndexSet(workspace.records(WorkspaceRecord::Kind::Analysis).size()));
    return analysis;
}

TEST(AnalysisImages, RowsInEachState)
{
    WindowFixture fixture;
    // Times are drawn as text, so the format is set here and the images do not depend on a
    // default.
    fixture.document->setTimeFormat(QBLTimeFormatter::Seconds);
    Workspace& workspace = *fixture.document->currentWorkspace();
    const auto done = makeAnalysis(workspace, "Final Master");
    const auto running = makeAnalysis(workspace, "Album Mixdown");
    const auto job = std::make_shared<StillJob>();
    running->setOperation(job);

    // Idle, hovered and selected share the finished record; only the second case uses the one with
    // a job.
    const struct {
        const char* name;
        std::shared_ptr<Analysis> analysis;
        bool hovered;
        bool selected;
    } cases[] = {
        {"analysis-row-idle", done, false, false},
        {"analysis-row-running", running, false, false},
        {"analysis-row-hovered", done, true, false},
        {"analysis-row-selected", done, false, true},
    };
    for (const auto& c : cases) {
        // Adds the case's name to failures, as the loop body is the same for all four.
        SCOPED_TRACE(c.name);
        AnalysisPaneTableCellView row;
        row.resize(220, int(AnalysisPane::RowHeight));
        row.move(300, 300);
        row.show();
        // The row stands alone without a table, so the test itself sets what a table would
        // provide: document, workspace, record, hover state and background style.
        row.setDocument(fixture.document);
        row.setWorkspace(fixture.document->currentWorkspace());
        row.setAnalysis(c.analysis);
        row.updateProgress();
        // Hovering is set directly, so the picture does not depend on where the mouse pointer is.
        row.setMouseIn(c.hovered);
        row.setBackgroundStyle(c.selected ? 1 : 0);
        row.updateFrames(false);
        // Events still pending from showing and laying out the row are handled before it is drawn.
        processEvents();
        QImage image(row.size(), QImage::Format_ARGB32_Premultiplied);
        // The row is rendered without a window background, so the fill stands in for the table's
        // colour behind it: the highlight for a selected row and the base colour for the others.
        // Without it, text would be compared over undefined pixels.
        image.fill(c.selected ? row.palette().color(QPalette::Highlight) : row.palette().color(QPalette::Base));
        // DrawChildren alone leaves DrawWindowBackground out, which keeps the fill above visible.
        // The qualified name picks QWidget's own render().
        row.QWidget::render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_TRUE(compareWithReference(image, QString::fromLatin1(c.name)));
    }
    // Takes the job off the record before the document is torn down.
    running->setOperation(nullptr);
}

TEST(AnalysisImages, ReportRunningAndFinished)
{
    WindowFixture fixture;
    fixture.document->setTimeFormat(QBLTimeFormatter::Seconds);
    const auto analysis = makeAnalysis(*fixture.document->currentWorkspace(), "Final Master");
    const auto job = std::make_shared<StillJob>();
    // Attached before the content gets the analysis, so the report is first built in its running
    // state.
    analysis->setOperation(job);
    AnalysisPopoverContent content;
    content.setAnalysis(analysis);
    QWidget* view = content.view();
    // A fixed size keeps line breaks, and with them the image, the same.
    view->resize(360, 420);
    content.update();
    EXPECT_TRUE(compareWithReference(view->grab().toImage(), QStringLiteral("analysis-report-running")));
    // No update() follows: the open report has to notice the end of the operation by itself, and
    // the second image shows whether it did.
    analysis->setOperation(nullptr);
    EXPECT_TRUE(compareWithReference(view->grab().toImage(), QStringLiteral("analysis-report-finished")));
}

TEST(AnalysisImages, SelectionPopover)
{
    WindowFixture fixture;
    fixture.document->setTimeFormat(QBLTimeFormatter::Seconds);
    // Both numbers are exact in binary, so no rounding shows in the drawn text.
    fixture.document->currentWorkspace()->setSelectionRange({1.5, 2.25});
    SelectionRangePopoverContent content;
    content.setDocument(fixture.document);
    QWidget* view = content.view();
    // The view keeps the size it gives itself, so the image covers its layout as well as its text.
    EXPECT_TRUE(compareWithReference(view->grab().toImage(), QStringLiteral("selection-range-popover")));
}

}  // namespace
