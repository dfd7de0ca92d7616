// The burns pane on a document window: burns started on a drive the test
// steps through its states, their rows and popovers, deleting and search;
// and a burn set up in the burn sheet and written by the simulated drive.

#include "BurnTestSupport.h"

#include "platform/ui/Popover.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/DocumentController.h"
#include "project/jobs/Burn.h"
#include "project/panes/BurnsPane.h"
#include "project/panes/BurnsPaneTableCellView.h"
#include "project/popovers/BurnPopoverContent.h"
#include "project/render/BurnPanel.h"
#include "project/shell/interface/ShellUserInterface.h"
#include "project/window/DetailsArea.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/UiTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>

using namespace BurnTest;

namespace {

QString text(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// A drive whose state the test sets; the burn reads it when polled.
struct ScriptedDrive : DiscDrive {
    // Points into the test's own status, so a change there is seen at the next poll without
    // touching the drive. The status has to outlive the drive.
    DiscDriveStatus* state;
    explicit ScriptedDrive(DiscDriveStatus* s) : state(s) {}
    QString address() const override { return "scripted"; }
    DiscDriveCapabilities capabilities() const override { return {true, true, true, {}}; }
    // Takes the layout and the sources and drops them: no audio is pulled, and progress is
    // whatever the test puts into the status.
    bool write(const DiscLayout&, std::vector<std::unique_ptr<DiscTrackSource>>, QString*) override { return true; }
    DiscDriveStatus status() const override { return *state; }
    void cancel() override {}
    void wait() override {}
    bool eject() override { return true; }
};

// A rig whose burns go to a ScriptedDrive. All the drives it opens share the one state member, so
// a test that starts a second burn has to reset state first, or the new burn reads the end of the
// old one.
struct PaneRig : Rig {
    DiscDriveStatus state;
    // Replaces the opener burns use to reach a drive for as long as the rig lives. The lambda
    // captures this and hands out the address of state, which is declared first and so is
    // destroyed after the setting is undone.
    ScopedSetting<DiscDrive::Opener> opener{DiscDrive::setOpener, [this](const QString& address, QString* error) {
                                                // An address other than "scripted" gives a null
                                                // drive and an error text, which lets a test make a
                                                // burn fail before it writes anything.
                                                if (address != "scripted") {
                                                    *error = "No drive";
                                                    return std::unique_ptr<DiscDrive>();
                                                }
                                                return std::unique_ptr<DiscDrive>(std::make_unique<ScriptedDrive>(&state));
                                            }};
    BurnsPane* pane = nullptr;
    PaneRig()
    {
        const auto layer = importSine(44100, 1);
        // Two tracks of half a second fill the one-second layer without a gap: "One" from 0 to 0.5
        // and "Two" from 0.5 to 1.
        layer->insertLabels({trackLabel(0, 0.5, "One"), trackLabel(0.5, 0.5, "Two")}, IndexSet{0, 1});
        pane = dynamic_cast<BurnsPane*>(window.window->detailsArea()->paneForIdentifier("burns"));
    }
    // Starts a burn straight from instructions, without the sheet, and returns the last burn
    // record of the workspace, which is taken to be the one just made.
    std::shared_ptr<Burn> start(const QString& device = "scripted")
    {
        workspace()->burnWithInstructions({{"device", device}, {"converter", "Apple Standard"}});
        return std::dynamic_pointer_cast<Burn>(workspace()->records(WorkspaceRecord::Kind::Burn).last());
    }
    BurnsPaneTableCellView* row(const std::shared_ptr<Burn>& burn)
    {
        // The position in the displayed list is the table row. A burn that is not displayed, for
        // instance one hidden by a search, has index -1 and gives null.
        const int index = int(pane->displayedBurns().indexOf(burn));
        return index < 0 ? nullptr : dynamic_cast<BurnsPaneTableCellView*>(pane->table()->viewAtRow(index));
    }
    // Sets what the drive reports and polls the burn by hand, so the change has reached the burn,
    // its row and an open popover when this returns.
    void step(DiscDriveState driveState, int track, quint64 done, const std::shared_ptr<Burn>& burn)
    {
        state.state = driveState;
        state.track = track;
        state.sectorsDone = done;
        // 225 sectors are the 150 of the pregap and 75 for one second of audio. With 45 done the
        // share is 45 / 225 = 0.2.
        state.sectorsTotal = 225;
        burn->pollDrive();
    }
    // The row must exist, since its pointer is used unchecked. The popover's content is null when
    // it is of another kind, so callers assert on the result.
    BurnPopoverContent* open(const std::shared_ptr<Burn>& burn)
    {
        row(burn)->openPopover();
        return dynamic_cast<BurnPopoverContent*>(window.window->popover()->contentViewController().get());
    }
};

}  // namespace

TEST(BurnsPane, ABurnComesForwardWithItsRowBarAndPopover)
{
    // Declared before the rig, so that it is in place when the row makes its progress timer and is
    // still there when the rig is torn down.
    FakeClock clock;
    PaneRig r;
    ASSERT_TRUE(r.pane);
    DetailsArea& area = *r.window.window->detailsArea();
    // Another pane is put in front first; otherwise the check that the burn brings its own pane
    // forward could pass without anything having happened.
    area.setCurrentPaneIdentifier("labels");
    const auto burn = r.start();
    ASSERT_TRUE(burn && burn->isBurning()) << qPrintable(burn ? burn->status() : QString());
    EXPECT_EQ(area.currentPaneIdentifier(), "burns") << "a new burn brings the pane forward";
    ASSERT_EQ(r.pane->displayedBurns().size(), 1);
    BurnsPaneTableCellView* row = r.row(burn);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->textField()->text(), text("Burn_title"));
    EXPECT_EQ(row->detailsTextField()->text(), text("Burn_status_preparing"));
    ASSERT_TRUE(row->hasProgressTimer());
    EXPECT_TRUE(row->progressIndicator()->isVisibleTo(row));

    BurnPopoverContent* popover = r.open(burn);
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->titleText()->text(), "Disc burning is in progress");
    const QString started = "Started: " + BurnPopoverContent::dateText(burn->startDate());
    EXPECT_EQ(popover->messageText()->text(), started + "\n" + text("Burn_status_preparing") + "...");

    // Track numbers count from 1, so track 2 is the label "Two", and its name appears in the
    // status of the row and of the popover.
    r.step(DiscDriveState::Writing, 2, 45, burn);
    const QString writing = text("Burn_status_writing") + " “Two”";
    EXPECT_EQ(row->detailsTextField()->text(), writing);
    EXPECT_EQ(burn->state(), Burn::State::Writing);
    EXPECT_EQ(popover->messageText()->text(), started + "\n" + writing + "...");
    // The bar follows every half second, not before.
    clock.advance(0.49);
    // The text has already changed while the bar still stands at 0, because the bar is moved by
    // the timer and not by the poll. The next step brings the clock to 0.51 s, past the first tick
    // at 0.5 s.
    EXPECT_EQ(row->progressIndicator()->value(), 0);
    clock.advance(0.02);
    // The bar runs to 1000: 45 of 225 sectors is 0.2 and gives 200, and 180 of 225 further down is
    // 0.8 and gives 800.
    EXPECT_EQ(row->progressIndicator()->value(), 200);
    r.step(DiscDriveState::Writing, 2, 180, burn);
    clock.advance(0.5);
    EXPECT_EQ(row->progressIndicator()->value(), 800);

    // Clearing the status first drops the writing state and the sector counts, so that the burn's
    // end is read from finished and wroteWell alone.
    r.state = {};
    r.state.finished = true;
    r.state.wroteWell = true;
    burn->pollDrive();
    EXPECT_EQ(burn->state(), Burn::State::Done);
    EXPECT_FALSE(row->hasProgressTimer());
    // Counts the timers of the whole fake clock, so a timer left running anywhere in the window
    // would show here, not just the row's own.
    EXPECT_EQ(clock.activeTimerCount(), 0u) << "no timer once the burn is done";
    EXPECT_FALSE(row->progressIndicator()->isVisibleTo(row));
    EXPECT_EQ(popover->titleText()->text(), "Disc burning completed successfully");
    EXPECT_EQ(popover->messageText()->text(),
              started + "\nCompleted: " + BurnPopoverContent::dateText(burn->endDate()));
    r.window.window->popover()->close();
    EXPECT_FALSE(popover->burn()) << "the closed popover lets go of the burn";
}

TEST(BurnsPane, OutcomesComeFromTheStateNotTheText)
{
    PaneRig r;
    // The drive cannot be opened: the burn fails while preparing.
    const auto failed = r.start("nowhere");
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->isBurning());
    EXPECT_EQ(failed->state(), Burn::State::Failed);
    BurnsPaneTableCellView* row = r.row(failed);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->detailsTextField()->text(), failed->status());
    EXPECT_FALSE(row->hasProgressTimer());
    BurnPopoverContent* popover = r.open(failed);
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->titleText()->text(), "Disc burning failed");
    EXPECT_EQ(popover->messageText()->text(), failed->status());
    r.window.window->popover()->close();

    // A drive's failure text that begins like the writing text is still a failure.
    const auto writing = r.start();
    r.step(DiscDriveState::Writing, 1, 10, writing);
    // wroteWell stays false after the reset, and that makes this a failure. The message starts
    // with the same words as the writing status, so an outcome guessed from the text would come
    // out as Writing.
    r.state = {};
    r.state.finished = true;
    r.state.message = text("Burn_status_writing") + " failed: the disc is scratched";
    writing->pollDrive();
    EXPECT_EQ(writing->state(), Burn::State::Failed);
    popover = r.open(writing);
    EXPECT_EQ(popover->titleText()->text(), "Disc burning failed");
    r.window.window->popover()->close();

    // Saved and restored, the outcome stays.
    auto restored = Burn::burn();
    // Only the properties are carried over, with no drive behind the new burn, so the failed state
    // has to be among them.
    restored->setProperties(writing->properties());
    EXPECT_EQ(restored->state(), Burn::State::Failed);
    EXPECT_EQ(writing->properties().value("state"), "failed");
    auto old = Burn::burn();
    // With no "state" entry in the properties the status text is what is left to go by, and the
    // text for a finished burn gives Done.
    old->setProperties({{"status", text("Burn_status_done")}});
    EXPECT_EQ(old->state(), Burn::State::Done) << "a record saved before states were kept";
}

TEST(BurnsPane, DeleteTakesTheSelectedFinishedBurnsAndSearchIsAllOrNone)
{
    PaneRig r;
    const auto done = r.start();
    r.state.finished = true;
    r.state.wroteWell = true;
    done->pollDrive();
    // The next burn's drive reads the same status, so without this reset it would find itself
    // finished at its first poll.
    r.state = {};
    const auto running = r.start();
    // A failed burn is no longer burning and could be deleted. It is left out of the selection to
    // show that deleting goes by the selected rows.
    const auto other = r.start("nowhere");
    ASSERT_EQ(r.pane->displayedBurns().size(), 3);
    ASSERT_TRUE(running->isBurning());

    RowTableView* table = r.pane->table();
    // The rows are looked up by burn, so the test does not depend on the order in which the pane
    // lists them.
    table->selectRowIndexes(IndexSet{IndexSet::Index(r.pane->displayedBurns().indexOf(done)),
                                     IndexSet::Index(r.pane->displayedBurns().indexOf(running))},
                            false);
    r.pane->deleteSelected();
    const auto records = r.workspace()->records(WorkspaceRecord::Kind::Burn);
    EXPECT_EQ(records.size(), 2);
    EXPECT_TRUE(records.contains(running)) << "a burning burn stays";
    EXPECT_TRUE(records.contains(other)) << "only the selected rows";
    EXPECT_TRUE(running->isBurning());
    EXPECT_FALSE(records.contains(done));
    EXPECT_EQ(r.pane->displayedBurns().size(), 2);

    const struct {
        const char* search;
        int shown;
    } searches[] = {{"", 2}, {"audio", 2}, {"AUDIO cd", 2}, {"cd  ", 0}, {"vinyl", 0}};
    for (const auto& s : searches) {
        r.pane->searchField()->setText(QString::fromUtf8(s.search));
        EXPECT_EQ(r.pane->displayedBurns().size(), s.shown) << s.search;
    }
    r.pane->searchField()->clear();
    // Ends the burn that is still running before the rig goes. wroteWell is false since the reset,
    // so it ends as a failure, which nothing here looks at any more.
    r.state.finished = true;
    running->pollDrive();
}

TEST(BurnsEndToEnd, TheSheetsInstructionsDriveTheBurnOnTheSimulatedDrive)
{
    Rig rig;
    const auto layer = rig.importSine(44100, 1);
    layer->insertLabels({trackLabel(0, 0.5, "One"), trackLabel(0.5, 0.5, "Two")}, IndexSet{0, 1});
    rig.workspace()->setNumberOfChannels(2);
    auto drive = Rig::drive();
    // The image and the layout go into the rig's own folder, which is removed with the rig. The
    // image is measured at the end of the test.
    drive.imagePath = rig.dir.filePath("disc.img");
    drive.layoutPath = rig.dir.filePath("disc.plist");
    // At 8 ms a sector the 225 sectors take about 1.8 s, and the half second of "Two" about 0.3 s
    // of that. That is long enough for the wait below to catch the row while it names the second
    // track.
    drive.delayPerSector = std::chrono::milliseconds(8);
    // The same settings serve the opener and the device list, so the writer chosen in the sheet
    // and the drive that writes are one and the same.
    ScopedSetting<DiscDrive::Opener> opener{DiscDrive::setOpener, SimulatedDiscDrive::opener(drive)};
    rig.attach({drive});
    DocumentBase::setUserInterface(std::make_shared<ShellUserInterface>());
    // The shell interface is shared by all documents, so it is taken away again even when an
    // assertion leaves the test early.
    const auto restore = qScopeGuard([] { DocumentBase::setUserInterface(nullptr); });
    ASSERT_TRUE(rig.window.document->validateMenuItem("burnDisc:").enabled);
    rig.window.document->burnDisc();
    // The sheet is freed with its panel once it ends.
    QPointer<QDialog> sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(sheet);
    // The sheet is reached the way a user gets it, as the active modal dialog, and the panel is
    // then looked up from that dialog.
    auto* panel = dynamic_cast<BurnPanel*>(ViewController::controllerOfView(sheet));
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->nextButton()->isEnabled()) << panel->discPane()->deviceText()->text().toStdString();
    panel->next();
    // Both outcomes count as closed: the QPointer turns null if the dialog has already been
    // deleted, and otherwise the dialog must be hidden.
    EXPECT_TRUE(!sheet || !sheet->isVisible());

    auto* pane = dynamic_cast<BurnsPane*>(rig.window.window->detailsArea()->paneForIdentifier("burns"));
    ASSERT_TRUE(pane);
    ASSERT_EQ(pane->displayedBurns().size(), 1);
    const auto burn = pane->displayedBurns()[0];
    EXPECT_EQ(burn->instructions().value("device"), "simulated:0");
    auto* row = dynamic_cast<BurnsPaneTableCellView*>(pane->table()->viewAtRow(0));
    ASSERT_TRUE(row);
    const QString two = text("Burn_status_writing") + " “Two”";
    EXPECT_EQ(row->detailsTextField()->text(), text("Burn_status_preparing"));
    // The drive writes on a thread of its own, so from here on the test waits for the row and the
    // burn to change instead of polling the burn itself.
    ASSERT_TRUE(waitUntil([&] { return row->detailsTextField()->text() == two; }, 60000));
    EXPECT_TRUE(row->progressIndicator()->isVisibleTo(row));
    ASSERT_TRUE(waitUntil([&] { return burn->state() == Burn::State::Done; }, 60000)) << burn->status().toStdString();
    EXPECT_EQ(row->detailsTextField()->text(), text("Burn_status_done"));
    EXPECT_FALSE(row->progressIndicator()->isVisibleTo(row));
    // The whole disc reached the image: the pregap and a second of audio.
    EXPECT_EQ(QFileInfo(drive.imagePath).size(), qint64(150 + 75) * 2352);
}

TEST(BurnsImages, RowsAndPopoverInEachState)
{
    PaneRig r;
    // The popover shows dates as text, so fixed ones are needed for its image to match the
    // reference on any day. The running burn gets the same start in place of the real time.
    const QDateTime start(QDate(2026, 3, 14), QTime(9, 30));
    const auto writing = r.start();
    writing->setStartDate(start);
    // 90 of 225 sectors are done, so the bar is drawn at 0.4 of its length.
    r.step(DiscDriveState::Writing, 2, 90, writing);
    // Makes a burn from saved properties alone. The finished and failed cases need no drive and
    // can carry whatever dates and status the picture calls for.
    auto restored = [&](const QVariantMap& properties) {
        auto burn = Burn::burn();
        burn->setProperties(properties);
        return burn;
    };
    const auto done = restored({{"startDate", start}, {"endDate", start.addSecs(420)}, {"state", "done"},
                                {"status", text("Burn_status_done")}});
    const auto failed = restored({{"startDate", start}, {"endDate", start.addSecs(30)}, {"state", "failed"},
                                  {"status", "The disc in the drive is not a blank CD."}});
    const struct {
        const char* name;
        std::shared_ptr<Burn> burn;
    } cases[] = {{"burn-row-writing", writing}, {"burn-row-done", done}, {"burn-row-failed", failed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A row of its own outside the table, so its size is fixed here and the picture does not
        // depend on the pane's width or selection.
        BurnsPaneTableCellView row;
        row.resize(220, int(BurnsPane::RowHeight));
        row.move(300, 300);
        row.show();
        row.setBurn(c.burn);
        // Called directly because the bar otherwise waits for its timer, and the picture would
        // then show it at 0.
        row.updateProgress();
        row.updateFrames(false);
        processEvents();
        QImage image(row.size(), QImage::Format_ARGB32_Premultiplied);
        // The rendering below asks for the children and leaves out the window background, so the
        // base colour is filled in first; without it the image would keep undefined pixels.
        image.fill(row.palette().color(QPalette::Base));
        row.QWidget::render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_TRUE(compareWithReference(image, QString::fromLatin1(c.name)));
        // Lets go of the burn while the row is still whole, before the row is destroyed at the end
        // of this pass.
        row.setBurn(nullptr);
    }
    const struct {
        const char* name;
        std::shared_ptr<Burn> burn;
    } popovers[] = {{"burn-popover-writing", writing}, {"burn-popover-done", done}, {"burn-popover-failed", failed}};
    for (const auto& p : popovers) {
        SCOPED_TRACE(p.name);
        BurnPopoverContent content;
        content.setBurn(p.burn);
        QWidget* view = content.view();
        content.update();
        view->resize(280, 90);
        EXPECT_TRUE(compareWithReference(view->grab().toImage(), QString::fromLatin1(p.name)));
    }
    // Ends the running burn so that the rig is not torn down in the middle of it.
    r.state = {};
    r.state.finished = true;
    writing->pollDrive();
}

// Run under the thread sanitizer: the simulated drive pulls the burn's
// graph on its thread while rows poll its progress, its status changes
// arrive and the writer list is polled with a sheet open on another writer.
TEST(BurnsThreads, TheDriveWritesWhileRowsPollAndTheWriterListIsRead)
{
    Rig rig;
    const auto layer = rig.importSine(44100, 1);
    layer->insertLabels({trackLabel(0, 0.5, "One"), trackLabel(0.5, 0.5, "Two")}, IndexSet{0, 1});
    auto drive = Rig::drive();
    drive.imagePath = rig.dir.filePath("disc.img");
    drive.layoutPath = rig.dir.filePath("disc.plist");
    // 225 sectors at 4 ms keep the drive's thread busy for about 0.9 s, the time in which the
    // sheet and the device list are worked on alongside it.
    drive.delayPerSector = std::chrono::milliseconds(4);
    ScopedSetting<DiscDrive::Opener> opener{DiscDrive::setOpener, SimulatedDiscDrive::opener(drive)};
    // Two writers are listed, but the opener is made from the settings of the first. The second is
    // there for the sheet to show while the first one burns.
    rig.attach({drive, Rig::drive("simulated:1")});
    rig.workspace()->burnWithInstructions({{"device", "simulated:0"}, {"converter", "Apple Standard"}});
    // value(0) gives a null pointer for an empty list, so a burn that was not recorded fails the
    // assertion below instead of reading past the end.
    const auto burn = std::dynamic_pointer_cast<Burn>(rig.workspace()->records(WorkspaceRecord::Kind::Burn).value(0));
    ASSERT_TRUE(burn && burn->isBurning()) << qPrintable(burn ? burn->status() : QString());

    auto panel = std::dynamic_pointer_cast<BurnPanel>(rig.window.window->beginBurnSheet(rig.workspace(), {}));
    ASSERT_TRUE(panel);
    // Index 1 is the second writer in the order they were attached. The change is reported by
    // hand, so the pane takes it at once.
    panel->discPane()->devicePopup()->setCurrentIndex(1);
    panel->discPane()->deviceChanged();
    int flips = 0;
    const bool ended = waitUntil([&] {
        // The other writer's disc comes and goes; the list is read again.
        rig.setMedia(flips++ % 2 ? DiscMediaStatus{} : SimulatedDiscDrive::Settings().media, "simulated:1");
        DiscDevices::shared().poll();
        // Failed ends the wait as well, so that a burn gone wrong is reported with its status text
        // at once and not as a timeout after a minute.
        return burn->state() == Burn::State::Done || burn->state() == Burn::State::Failed;
    }, 60000);
    ASSERT_TRUE(ended);
    EXPECT_EQ(burn->state(), Burn::State::Done) << burn->status().toStdString();
    panel->cancel();
}
