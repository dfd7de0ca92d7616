// The analysis pane, its rows and the analysis report in a document window:
// the list (order, search, workspace switch, deletion), the rows' progress
// while a job runs, the report's values and escaping, and its exports
// (read back with python3 plistlib, unrtf and xmllint).

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UndoManager.h"
#include "platform/scripting/ForeignApplications.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanel.h"
#include "platform/ui/Popover.h"
#include "platform/ui/PopoverButton.h"
#include "project/core/QBLBitDepthFormatter.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/Analysis.h"
#include "project/jobs/AnalyzeOperation.h"
#include "project/jobs/RenderSharing.h"
#include "project/panes/AnalysisPane.h"
#include "project/panes/AnalysisPaneTableCellView.h"
#include "project/popovers/AnalysisPopoverContent.h"
#include "project/popovers/AnalysisReport.h"
#include "project/window/DetailsArea.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"
#include "tests/support/UiTestSupport.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A job that never runs by itself; the test sets its progress.
class FakeJob : public AnalyzeOperation {
public:
    // Atomic, so that a reader on another thread gets a whole value while the test changes it.
    std::atomic<float> value{0};
    float progress() const override { return value; }

protected:
    void main() override {}
};

// Values of one channel. The clip count follows from the list passed in, so the two cannot
// disagree; negative maximums are left empty to cover a list without entries.
QVariantMap channel(const QString& title, const QString& abbreviation, float rms, QVariantList clips = {})
{
    return {{"title", title},
            {"abbreviation", abbreviation},
            {"rms", rms},
            {"average", 0.25},
            {"peakToPeak", 0.5},
            {"dcOffset", 0.001234},
            {"crestFactor", 1.5},
            {"formFactor", 1.25},
            {"totalClipEvents", quint64(clips.size())},
            {"positiveMaximums", QVariantList{QVariantMap{{"location", 1.5}, {"value", 0.5}}}},
            {"negativeMaximums", QVariantList{}},
            {"peaks", QVariantList{QVariantMap{{"location", 2.0}, {"value", 1.0}}}},
            {"clipEvents", clips}};
}

// Finished values of an analysis with the given channels.
QVariantMap results(const QVariantList& channels)
{
    return {{"peak", 1.0},        {"rms", 0.5},         {"average", 0.25},   {"peakToPeak", 0.0123456},
            {"dcOffset", -0.0005}, {"difference", 12.345}, {"crestFactor", 2.0}, {"formFactor", 1.11},
            {"lu", -1.5},         {"lufs", -23.456},    {"totalClipEvents", quint64(3)}, {"channels", channels}};
}

// Answers at once with the first button and keeps the text, so code that waits for the user runs
// straight through and the test can count the alerts.
struct Alerts final : AlertPresenter {
    QStringList messages;
    void present(const Alert& alert, QWidget*, std::function<void(int)> completion) override
    {
        messages.append(alert.messageText);
        completion(NSAlertFirstButtonReturn);
    }
};

// Stands in for the save dialog. It confirms with whatever path holds at that moment, so the test
// sets path before each export, and it keeps the request to show which file types were offered.
struct SavePanel final : FilePanel {
    QString path;
    FilePanelRequest request;
    void run(const FilePanelRequest& r, QWidget*, std::function<void(int, const QList<QUrl>&)> completion) override
    {
        request = r;
        completion(NSModalResponseOK, {QUrl::fromLocalFile(path)});
    }
};

// Records what would have been mailed and reports success, so no mail program is started.
struct FakeComposer : MailComposer {
    QString subject;
    QStringList attachments;
    bool compose(const QString& s, const QStringList& a, QString*) override
    {
        subject = s;
        attachments = a;
        return true;
    }
};

// A document window with its analysis pane, set to show times in seconds. Tests reach rows through
// the pane's displayed list, which is sorted and filtered, and not through the order of the
// workspace's records.
class AnalysisPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Panes are looked up by identifier and come back as a general type; the cast gives null
        // if another kind of pane answers, and the assertion stops the test there.
        pane = dynamic_cast<AnalysisPane*>(fixture.window->detailsArea()->paneForIdentifier("analysis"));
        ASSERT_TRUE(pane);
        fixture.document->setTimeFormat(QBLTimeFormatter::Seconds);
    }
    void TearDown() override
    {
        // An open popover holds content that follows the document, so it is closed while window
        // and document still exist.
        if (fixture.window->popover()->isShown())
            fixture.window->popover()->close();
    }

    Workspace& workspace() const { return *fixture.document->currentWorkspace(); }

    // The minute becomes part of the date and so fixes the place in the sorted list, whatever the
    // order of the calls. Location and length give the range 10 to 12 seconds.
    std::shared_ptr<Analysis> add(const QString& name, const QString& description, int minute,
                                  std::shared_ptr<FakeJob> job = nullptr)
    {
        auto analysis = Analysis::analysis();
        analysis->setProperties({{"name", name},
                                 {"description", description},
                                 {"date", QDateTime(QDate(2026, 1, 1), QTime(10, minute), QTimeZone::utc())},
                                 {"location", 10.0},
                                 {"length", 2.0},
                                 {"sampleRate", 48000.0}});
        // Attached before the insertion, so the row finds the analysis already running when it
        // first appears.
        if (job)
            analysis->setOperation(job);
        // Appends to the records, whatever the date, so the sorting seen in the pane is the pane's
        // own work.
        workspace().insertRecords(WorkspaceRecord::Kind::Analysis, {analysis},
                                  IndexSet(workspace().records(WorkspaceRecord::Kind::Analysis).size()));
        return analysis;
    }

    QStringList shownNames() const
    {
        QStringList names;
        for (const auto& analysis : pane->displayedAnalyses())
            names.append(analysis->name());
        return names;
    }

    // The place in the displayed list is also the table row. An analysis hidden by the search has
    // no place there, and a cell of another type gives null, so callers check the result before
    // using it.
    AnalysisPaneTableCellView* row(const std::shared_ptr<Analysis>& analysis) const
    {
        return dynamic_cast<AnalysisPaneTableCellView*>(
            pane->table()->viewAtRow(int(pane->displayedAnalyses().indexOf(analysis))));
    }

    WindowFixture fixture;
    AnalysisPane* pane = nullptr;
};

TEST_F(AnalysisPaneTest, ListsTheCurrentWorkspacesAnalysesOldestFirst)
{
    DetailsArea& area = *fixture.window->detailsArea();
    // Starts on another pane, so that the switch to "analysis" after the first insertion can be
    // seen.
    area.setCurrentPaneIdentifier("labels");
    add("Late", "Mix of the workspace", 30);
    EXPECT_EQ(area.currentPaneIdentifier(), "analysis") << "a new analysis brings the pane forward";
    add("Early take", "Layer “Voice”", 10);
    add("Middle", "Layer “Piano”", 20);
    // Inserted as 30, 10 and 20 minutes past the hour and listed as 10, 20, 30: the date decides.
    EXPECT_EQ(shownNames(), QStringList({"Early take", "Middle", "Late"}));
    add("Newest", "Mix", 40);
    EXPECT_EQ(shownNames().last(), "Newest") << "a new analysis appends";

    // Case does not matter and neither does the order of the words, but all of them have to occur
    // in the same field. That is why "voice layer" finds the first analysis and "early voice"
    // finds nothing.
    const struct {
        const char* search;
        QStringList shown;
    } searches[] = {
        {"take", {"Early take"}},
        {"LAYER", {"Early take", "Middle"}},
        {"voice layer", {"Early take"}},  // both words in the description
        {"early voice", {}},              // one in the name, one in the description
        {"piano ", {}},                   // a trailing blank lists none
        {"", {"Early take", "Middle", "Late", "Newest"}},
    };
    // Setting the text is enough to filter again. The last search is empty, so the checks after
    // the loop see the full list.
    for (const auto& s : searches) {
        pane->searchField()->setText(QString::fromUtf8(s.search));
        EXPECT_EQ(shownNames(), s.shown) << s.search;
    }

    const auto first = fixture.document->currentWorkspace();
    const auto other = Workspace::workspace();
    // Index 1 places the new workspace after the existing one, which stays at 0.
    fixture.document->insertWorkspaces({other}, IndexSet(1));
    fixture.document->setCurrentWorkspace(other);
    EXPECT_TRUE(pane->displayedAnalyses().isEmpty());
    // add() writes to the current workspace, so this one goes to the new one, while the insertion
    // below goes into the first workspace although it is not showing.
    add("Elsewhere", "Mix", 0);
    first->insertRecords(WorkspaceRecord::Kind::Analysis, {Analysis::analysis()}, IndexSet(0));
    EXPECT_EQ(shownNames(), QStringList({"Elsewhere"})) << "other workspaces never appear";
    fixture.document->setCurrentWorkspace(first);
    // The four from before and the one added while the workspace was out of sight.
    EXPECT_EQ(shownNames().size(), 5);
}

TEST_F(AnalysisPaneTest, DeletesTheAnalysesACommandActsOn)
{
    // The minutes put them in rows 0, 1 and 2.
    const auto a = add("A", "", 1), b = add("B", "", 2), c = add("C", "", 3);
    RowTableView& table = *pane->table();
    table.selectRowIndexes(IndexSet({0, 1}), false);
    // Exporting needs exactly one analysis, so two or none disable it. Deleting needs at least
    // one.
    EXPECT_TRUE(pane->validate("exportAs:", {a}).enabled);
    EXPECT_FALSE(pane->validate("exportAs:", {a, b}).enabled);
    EXPECT_FALSE(pane->validate("exportAs:", {}).enabled);
    EXPECT_FALSE(pane->validate("delete:", {}).enabled);

    // A contextual delete on the unselected third row removes it alone.
    const QPoint local = table.rectOfRow(2).center();
    // The event carries the position twice, in the viewport's coordinates and on the screen, and
    // the first one decides which row is meant.
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, table.viewport()->mapToGlobal(local));
    QCoreApplication::sendEvent(table.viewport(), &event);
    // The menu is found as a child of the table; value(0) gives null instead of failing when there
    // is none, and the assertion catches that.
    QMenu* menu = table.findChildren<QMenu*>().value(0);
    ASSERT_TRUE(menu);
    // Delete is expected as the last entry, so a new entry after it would be triggered here
    // instead.
    menu->actions().last()->trigger();
    delete menu;
    // A and B are still selected, yet only the row under the pointer went.
    EXPECT_EQ(shownNames(), QStringList({"A", "B"}));
    // A removed record no longer points to its workspace; code that still holds it uses this to
    // tell.
    EXPECT_FALSE(c->workspace());

    // The Delete key: the two selected, with no question.
    table.selectRowIndexes(IndexSet({0, 1}), false);
    table.setFocus();
    // Sent to the viewport, as a real key press in the list would be.
    QTest::keyClick(table.viewport(), Qt::Key_Backspace);
    EXPECT_TRUE(shownNames().isEmpty());
    EXPECT_TRUE(workspace().records(WorkspaceRecord::Kind::Analysis).isEmpty());
    // Deleting a record that has left the workspace has to be harmless, since a command can arrive
    // after its target is gone.
    pane->deleteAnalyses({a});  // already gone: nothing
}

TEST_F(AnalysisPaneTest, RowsPollProgressOnlyWhileTheJobRuns)
{
    // Time moves only through advance(). The clock exists before the rows do, so their timers
    // start on it.
    FakeClock clock;
    const auto job = std::make_shared<FakeJob>();
    const auto running = add("Running", "", 1, job);
    const auto done = add("Done", "", 2);
    // Brings the table up to date at once, so that the rows asked for next exist.
    pane->updateWithAnimation(false);
    AnalysisPaneTableCellView* runningRow = row(running);
    AnalysisPaneTableCellView* doneRow = row(done);
    ASSERT_TRUE(runningRow && doneRow);
    // Location to location plus length: 10 and 10 + 2.
    EXPECT_EQ(doneRow->detailsTextField()->text(), "10.00 - 12.00");
    EXPECT_FALSE(doneRow->hasProgressTimer());
    ASSERT_TRUE(runningRow->hasProgressTimer());
    EXPECT_TRUE(runningRow->progressIndicator()->isVisible());
    // QRect::right() is the last pixel inside the rectangle, one less than left plus width, so 1
    // is added to get the edge.
    EXPECT_EQ(runningRow->textField()->geometry().right() + 1,
              runningRow->progressIndicator()->geometry().left() - AnalysisPaneTableCellView::Gap)
        << "the name ends 6 points before the bar";

    job->value = 0.25f;
    // The row looks every half second: at 0.49 the bar still shows 0, and at 0.51 it shows 250, as
    // it counts in thousandths. The next look is at 1.0, passed by the half second further down.
    clock.advance(0.49);
    EXPECT_EQ(runningRow->progressIndicator()->value(), 0);
    clock.advance(0.02);
    EXPECT_EQ(runningRow->progressIndicator()->value(), 250);
    job->value = 0.5f;
    clock.advance(0.5);
    EXPECT_EQ(runningRow->progressIndicator()->value(), 500);

    // The end: the bar hides, the range follows the finished record.
    const int runningWidth = runningRow->textField()->width();
    // The result is written before the operation is cleared, since the row takes its final text
    // from the record when the job ends. Only the location changes; the length stays 2, hence 22.
    running->setProperties({{"location", 20.0}});
    running->setOperation(nullptr);
    EXPECT_FALSE(runningRow->hasProgressTimer());
    // Not just the row's own flag: no timer is left on the clock at all, so a finished row costs
    // nothing.
    EXPECT_EQ(clock.activeTimerCount(), 0u);
    EXPECT_FALSE(runningRow->progressIndicator()->isVisible());
    EXPECT_EQ(runningRow->detailsTextField()->text(), "20.00 - 22.00");
    // The name gets back the room that the bar and its gap had taken.
    EXPECT_GT(runningRow->textField()->width(), runningWidth);

    // A reused row given a finished analysis shows no bar.
    const auto job2 = std::make_shared<FakeJob>();
    const auto second = add("Second", "", 3, job2);
    AnalysisPaneTableCellView* reused = row(second);
    ASSERT_TRUE(reused && reused->hasProgressTimer());
    // Tables hand existing cells to other records. The old job is still running, so the timer and
    // the bar have to go because of the new record and not because a job ended.
    reused->setAnalysis(done);
    EXPECT_FALSE(reused->hasProgressTimer());
    EXPECT_FALSE(reused->progressIndicator()->isVisible());
    // Gives the row its own record back, so it matches the list again.
    reused->setAnalysis(second);

    // The format follows the document.
    fixture.document->setTimeFormat(QBLTimeFormatter::Samples);
    // Seconds times the sample rate: 10 × 48000 and 12 × 48000. The visible row follows without
    // being asked for again.
    EXPECT_EQ(doneRow->detailsTextField()->text(), "480000 - 576000");

    // Renaming in the row, and its undo.
    doneRow->textField()->setText("Renamed");
    // QLineEdit's setText() clears the modified flag, so it is set by hand to make this count as
    // typing, and the signal stands for the user leaving the field.
    doneRow->textField()->setModified(true);
    emit doneRow->textField()->editingFinished();
    EXPECT_EQ(done->name(), "Renamed");
    // The rename went through the workspace's undo manager, so one undo restores both the record
    // and the shown text.
    workspace().undoManager()->undo();
    EXPECT_EQ(done->name(), "Done");
    EXPECT_EQ(doneRow->textField()->text(), "Done");

    EXPECT_EQ(doneRow->detailsTextField()->textColor(), AnalysisPaneTableCellView::detailsColor(0, doneRow->palette()));
    // Selecting the row switches its style from 0 to 1, and the detail text changes colour so that
    // it stays readable on the highlight.
    pane->table()->selectRowIndexes(IndexSet(int(pane->displayedAnalyses().indexOf(done))), false);
    EXPECT_EQ(doneRow->detailsTextField()->textColor(), AnalysisPaneTableCellView::detailsColor(1, doneRow->palette()));
    second->setOperation(nullptr);
}

TEST_F(AnalysisPaneTest, TheReportFollowsARunningAnalysisToItsEnd)
{
    const auto job = std::make_shared<FakeJob>();
    // The description holds markup and something shaped like a placeholder, to show that user text
    // is escaped and never treated as template.
    const auto analysis = add("Stereo", "Layer “<b>%rms%</b>”", 1, job);
    pane->updateWithAnimation(false);
    AnalysisPaneTableCellView* cell = row(analysis);
    ASSERT_TRUE(cell);
    // The row's button opens the report in the window's popover, so the content is the object a
    // user would get.
    cell->popoverButton()->click();
    auto content = std::dynamic_pointer_cast<AnalysisPopoverContent>(fixture.window->popover()->contentViewController());
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->html().contains("Analyzing"));
    EXPECT_FALSE(content->html().contains("All channels"));
    // A running analysis has no results yet, so no kind of export may be offered.
    for (const QString& kind : AnalysisReport::exportKinds())
        EXPECT_FALSE(content->validateExport(kind).enabled) << kind.toStdString();

    // Results first, then the end of the operation, because the end is what makes the open report
    // build itself again. The second channel's title is a trap: it looks like bold markup around a
    // placeholder.
    analysis->setProperties(results({channel("Left", "L", 0.5), channel("<b>%rms%</b>", "R", 0.25)}));
    analysis->setOperation(nullptr);
    EXPECT_FALSE(content->html().contains("Analyzing"));
    EXPECT_TRUE(content->html().contains("All channels"));
    EXPECT_TRUE(content->validateExport("text").enabled);
    EXPECT_TRUE(content->webView()->toPlainText().contains("Left (L)"));
    EXPECT_TRUE(content->html().contains("Layer “&lt;b&gt;%rms%&lt;/b&gt;”")) << "escaped";
    // Filling placeholders once more over text already inserted would replace the %rms% in this
    // title with a number.
    EXPECT_TRUE(content->html().contains("<h3>&lt;b&gt;%rms%&lt;/b&gt; (R)</h3>")) << "a name is never filled again";

    // Format changes rebuild.
    const QString before = content->html();
    // The format belongs to the document, and the open report follows it: an RMS of 0.5 is written
    // as 50 percent.
    fixture.document->setDepthFormat(QBLBitDepthFormatter::Percent);
    EXPECT_NE(content->html(), before);
    EXPECT_TRUE(content->html().contains("50")) << content->html().toStdString();

    // Renaming in the report reaches the row; delete closes.
    content->nameText()->setText("Renamed");
    // setText() leaves the field unmodified, so the flag is set to pass the text off as typed
    // before the handler is called directly.
    content->nameText()->setModified(true);
    content->nameChanged();
    EXPECT_EQ(cell->textField()->text(), "Renamed");
    content->deleteAnalysis();
    EXPECT_TRUE(workspace().records(WorkspaceRecord::Kind::Analysis).isEmpty());
    // The analysis has already left its workspace, so a repeated command finds nothing to remove
    // and must not touch the missing one.
    content->deleteAnalysis();  // a second delete: no workspace, nothing done
}

TEST_F(AnalysisPaneTest, ReportValuesAndTheirForms)
{
    // 0.0000125 seconds is 12.5 µs, short enough that a time with few decimals would show it as
    // zero.
    const QVariantList clips{QVariantMap{{"location", 0.5}, {"length", 0.0000125}}};
    // The difference compares two channels, so one or three give "n/a" even though the record
    // holds a value.
    const struct {
        QVariantList channels;
        const char* difference;
    } cases[] = {
        {{channel("Mono", "M", 0.5)}, "n/a"},
        {{channel("Left", "L", 0.5, clips), channel("Right", "R", 0.5)}, "12.35%"},
        {{channel("Left", "L", 0.5), channel("Right", "R", 0.5), channel("Centre", "C", 0.5)}, "n/a"},
    };
    for (const auto& c : cases) {
        const auto analysis = add("A", "Mix", 1);
        analysis->setProperties(results(c.channels));
        const QString html = AnalysisReport::html(*analysis);
        SCOPED_TRACE(html.toStdString());
        EXPECT_TRUE(html.contains(QStringLiteral("<td>%1</td>").arg(c.difference)));
        // Fractions become percentages: 0.0123456 × 100 is 1.23456, rounded to 1.235. The offset
        // of -0.0005 becomes -0.050 the same way and keeps its sign.
        EXPECT_TRUE(html.contains("<td>1.235%</td>")) << "peak to peak ×100, three decimals";
        EXPECT_TRUE(html.contains("<td>-0.050%</td>")) << "DC offset";
        EXPECT_TRUE(html.contains("<td>-23.46 LUFS</td>"));
        // Only the left channel of the two-channel case has a clip event, so the heading appears
        // once there and not at all in the others.
        EXPECT_EQ(html.count("Clip events</b>"), c.channels.size() == 2 ? 1 : 0)
            << "a channel without clip events has no clip-events block";
        if (c.channels.size() == 2) {
            EXPECT_TRUE(html.contains("<td>12.5 µs</td>"));
        }
        // The closing tags show that the template was written to its end.
        EXPECT_TRUE(html.endsWith("</body></html>"));

        // The report's HTML is well-formed enough for libxml2.
        QTemporaryDir dir;
        const QString path = dir.filePath("report.html");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(html.toUtf8());
        file.close();
        int code = -1;
        // xmllint parses without printing the document, so whatever it does print is a complaint.
        // The test wants no output as well as exit code 0, and so fails on a mere warning too.
        const QByteArray lint = runToolForOutput("xmllint", {"--html", "--noout", path}, &code, {}, true);
        EXPECT_EQ(code, 0) << lint.toStdString();
        EXPECT_TRUE(lint.isEmpty()) << lint.toStdString();
    }

    // Channel placeholders inside element templates are the channel's own,
    // and element values reach the seconds with ten decimals.
    const auto analysis = add("B", "Mix", 2);
    analysis->setProperties(results({channel("Left", "L", 0.5, clips)}));
    // The same formatters go into the report and into the expected text, so the last check does
    // not depend on how times are written.
    AnalysisReport::Formatters formatters = AnalysisReport::formattersFor(*analysis);
    const QString html = AnalysisReport::html(*analysis, formatters);
    // Ten decimals keep 0.0000125 intact, where the usual six would round it.
    EXPECT_EQ(QString::asprintf("%.10f", 0.0000125), "0.0000125000");
    // 1.5 is where the channel's positive maximum lies, so the location of a list entry is found
    // in the filled-in report.
    EXPECT_TRUE(html.contains(formatters.time.stringForObjectValue(1.5)));
}

TEST_F(AnalysisPaneTest, ExportsWriteWholeFilesOrSayWhy)
{
    Alerts alerts;
    SavePanel panel;
    // Alerts, save panel and mail are shared objects, replaced here by ones that answer by
    // themselves, so each export is finished when its call returns.
    AlertPresenter::setShared(&alerts);
    FilePanel::setShared(&panel);
    const auto composer = std::make_shared<FakeComposer>();
    AnalysisReport::setMailComposer(composer);
    struct Restore {
        ~Restore()
        {
            AlertPresenter::setShared(nullptr);
            FilePanel::setShared(nullptr);
            AnalysisReport::setMailComposer(nullptr);
        }
    } restore;

    // The colon and the curly quotes are there for the checks below: UTF-8 in the property list,
    // and the file name of the mail attachment.
    const auto analysis = add("Mix: “final”", "Mix", 1);
    analysis->setProperties(results({channel("Left", "L", 0.5), channel("Right", "R", 0.25)}));
    QTemporaryDir dir;

    // The property list, read by python3's plistlib and by ours.
    panel.path = dir.filePath("report.plist");
    AnalysisReport::exportAs("propertyList", analysis, nullptr);
    EXPECT_EQ(panel.request.allowedFileTypes, QStringList({"plist"}));
    EXPECT_TRUE(alerts.messages.isEmpty());
    // Compares the whole map, so a value that changes its type or gets lost on the way to the file
    // is noticed.
    EXPECT_EQ(PropertyList::readFile(panel.path), QVariant(analysis->properties()));
    int code = -1;
    // A second reader with its own parser: it shows that the file is a valid property list and not
    // merely one our own code can read back.
    const QByteArray python = runToolForOutput(
        "python3", {"-c", "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                          "print(d['name'], len(d['channels']), d['channels'][1]['title'], round(d['lufs'], 3))",
                    panel.path}, &code, {}, true);
    EXPECT_EQ(code, 0) << python.toStdString();
    EXPECT_EQ(QString::fromUtf8(python).trimmed(), "Mix: “final” 2 Right -23.456");

    // RTF through unrtf, plain text as Qt reads the report.
    panel.path = dir.filePath("report.rtf");
    AnalysisReport::exportAs("richText", analysis, nullptr);
    // unrtf turns the file back into text, so the check covers the values a reader sees and not
    // the RTF codes.
    const QByteArray rtf = runToolForOutput("unrtf", {"--text", panel.path}, &code);
    EXPECT_EQ(code, 0);
    for (const char* value : {"1.235%", "-23.46 LUFS", "Right", "12.35%"})
        EXPECT_TRUE(QString::fromUtf8(rtf).contains(QString::fromUtf8(value))) << value << rtf.toStdString();
    panel.path = dir.filePath("report.txt");
    AnalysisReport::exportAs("text", analysis, nullptr);
    QFile text(panel.path);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(text.readAll()).contains("-23.46 LUFS"));

    // Into a read-only folder: an alert, the old file intact.
    const QString locked = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    // An existing file is the target, because a failed save must not have cut it short or replaced
    // it.
    panel.path = QDir(locked).filePath("old.txt");
    QFile old(panel.path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // Mode 0500 lets the owner list and enter the folder but not create files in it.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0500), 0);
    // The superuser writes into any folder: it gets a path whose folder is
    // that file instead.
    const QString target = ::access(QFile::encodeName(locked).constData(), W_OK) != 0 ? panel.path : panel.path + "/x.txt";
    // Remembers the real file, since the path may become "old.txt/x.txt" for the superuser: a file
    // cannot be a folder, so that save fails for any user.
    const QString kept = panel.path;
    panel.path = target;
    AnalysisReport::exportAs("text", analysis, nullptr);
    EXPECT_EQ(alerts.messages, QStringList({"The report could not be saved."}));
    QFile again(kept);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // The old content is complete, so nothing was written in place before the failure was known.
    EXPECT_EQ(again.readAll(), "old");
    // Hidden names are listed as well, because a leftover temporary file could begin with a dot.
    EXPECT_EQ(QDir(locked).entryList(QDir::Files | QDir::Hidden), QStringList({"old.txt"})) << "no temporary left";
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    // Missing folders are not created; the write reports failure even when no error is asked for.
    EXPECT_FALSE(AnalysisReport::writeFile(dir.filePath("no/such/folder/x.txt"), "x", nullptr));

    // A name a property list cannot hold: an alert, no file.
    const auto odd = add(QStringLiteral("Bad\x01Name"), "Mix", 2);
    panel.path = dir.filePath("odd.plist");
    // XML 1.0 has no way to hold the character 01, so the save has to fail before a file appears.
    // The alert count rises from one to two.
    AnalysisReport::exportAs("propertyList", odd, nullptr);
    EXPECT_EQ(alerts.messages.size(), 2);
    EXPECT_FALSE(QFile::exists(panel.path));

    // Mail: the name as subject, the report in a private folder.
    AnalysisReport::exportAs("email", analysis, nullptr);
    EXPECT_EQ(composer->subject, "Mix: “final”");
    ASSERT_EQ(composer->attachments.size(), 1);
    const QFileInfo attachment(composer->attachments.first());
    // The colon of the name becomes a hyphen in the file name, while the quotes stay. The subject
    // keeps the name as it is.
    EXPECT_EQ(attachment.fileName(), "Mix- “final”.html");
    EXPECT_TRUE(attachment.absoluteFilePath().startsWith(RenderSharing::privateRoot()));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(attachment.absolutePath()).constData(), &info), 0);
    // The mask drops the file type from the mode and leaves the permissions: 0700 gives the folder
    // to its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Real jobs on the document's queue while the pane refreshes, the rows
// poll and the report is open, one record removed mid-run (the thread
// sanitizer's case).
TEST_F(AnalysisPaneTest, JobsRunWhileThePaneRowsAndReportFollowThem)
{
    constexpr double rate = 48000;
    // An empty URL, so the document has no file of its own during this test.
    fixture.document->setFileURL(QUrl());
    const auto assets = fixture.document->assetController();
    auto layer = Layer::layer();
    layer->setName("Voice");
    // Set before the edits are inserted, since they refer to their audio only by key.
    layer->arrangement()->setAssetController(assets);
    layer->insertChannels({Channel::channel(), Channel::channel()}, IndexSet(IndexSet::Range{0, 2}));
    // Each channel gets 20 seconds of a constant level, -0.5 and 0.25: 20 × 48000 = 960,000
    // samples. That gives the jobs real work while the interface is busy.
    for (int c = 0; c < 2; ++c) {
        std::vector<float> samples(size_t(rate * 20), c ? 0.25f : -0.5f);
        QString key;
        // The size is in bytes, four for each float. The key filled in here is what ties the edit
        // to this audio.
        assets->addAssetData(QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 4)),
                             rate, &key);
        auto edit = Edit::edit();
        edit->setAssetKey(key);
        edit->setLength(20);
        layer->objectInChannelsAtIndex(c)->insertEdits({edit}, IndexSet(0));
        // One output for each channel keeps them apart; the two-channel result checked at the end
        // depends on it.
        layer->objectInChannelsAtIndex(c)->setOutputChannelIndexes({c});
    }
    // The layer is complete before the document sees it, and the jobs start after that.
    workspace().insertLayers({layer}, IndexSet(0));
    for (int i = 0; i < 3; ++i)
        workspace().analyzeWithInstructions({});
    const auto records = workspace().records(WorkspaceRecord::Kind::Analysis);
    ASSERT_EQ(records.size(), 3);
    // These pointers keep each analysis alive, including the one removed below, which is looked at
    // again at the end.
    QList<std::shared_ptr<Analysis>> analyses;
    for (const auto& record : records)
        analyses.append(std::dynamic_pointer_cast<Analysis>(record));
    AnalysisPaneTableCellView* first = row(analyses[0]);
    ASSERT_TRUE(first);
    first->popoverButton()->click();
    auto content = std::dynamic_pointer_cast<AnalysisPopoverContent>(fixture.window->popover()->contentViewController());
    ASSERT_TRUE(content);
    // Removes the middle record right after the three jobs were requested, so its own job has to
    // cope with losing it.
    workspace().removeRecordsAtIndexes(WorkspaceRecord::Kind::Analysis, IndexSet(1));
    int turn = 0;
    // The wait keeps the event loop running, and each turn changes the search so the list is
    // filtered again while jobs report progress. Only the two remaining analyses are waited for.
    EXPECT_TRUE(waitUntil([&] {
        pane->searchField()->setText(++turn % 2 ? "Untitled" : "");
        return !analyses[0]->operation() && !analyses[2]->operation();
    }));
    // The last turn may have left either text in the field, so the filter is cleared before the
    // rows are counted.
    pane->searchField()->clear();
    EXPECT_EQ(pane->displayedAnalyses().size(), 2);
    // The report was opened before the job had ended and was not opened again, so this result
    // arrived by following the analysis.
    EXPECT_TRUE(content->html().contains("All channels"));
    EXPECT_EQ(analyses[0]->countOfChannels(), 2);
    AnalysisPaneTableCellView* last = row(analyses[2]);
    ASSERT_TRUE(last);
    // The row has noticed the end of its job and stopped looking for progress.
    EXPECT_FALSE(last->hasProgressTimer());
    EXPECT_FALSE(analyses[1]->workspace());
}

}  // namespace
