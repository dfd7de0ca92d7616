// The burn sheet on simulated writers: the disc step's status table, its
// speeds and CD-TEXT box, the one or two steps and the instructions they
// give, and writers coming and going on a fake sysfs tree.

#include "BurnTestSupport.h"

#include "project/core/QBLLocalizedString.h"
#include "project/render/BurnPanel.h"
#include "project/window/FrameView.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/UiTestSupport.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QStandardItemModel>

#include <limits>

using namespace BurnTest;

namespace {

// Looks the key up as the sheet would, so expectations hold in whichever language the strings are
// loaded.
QString text(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// A test rig with a burn sheet on top. The optional map stays empty until the sheet is confirmed,
// which lets tests tell a burn from a cancel.
struct Sheet : Rig {
    std::shared_ptr<BurnPanel> panel;
    std::optional<QVariantMap> confirmed;
    // Runs before the members and the base rig are destroyed, so a sheet left open by a failed
    // assertion is cancelled while its window and devices still exist.
    ~Sheet()
    {
        if (panel && panel->sheet()->isVisible())
            panel->cancel();
    }
    // May be called again on the same rig; the new panel then replaces the old one, while an
    // earlier confirmation stays until the test resets it.
    void open()
    {
        panel = std::dynamic_pointer_cast<BurnPanel>(
            window.window->beginBurnSheet(workspace(), [this](const QVariantMap& i) { confirmed = i; }));
        ASSERT_TRUE(panel);
    }
    BurnDiscPane& disc() { return *panel->discPane(); }
    QStringList items(QComboBox* popup)
    {
        QStringList titles;
        for (int i = 0; i < popup->count(); ++i)
            titles << popup->itemText(i);
        return titles;
    }
};

// The defaults describe a blank CD-R behind a closed tray with no free sectors, so a test that
// wants a ready disc has to pass the room as well.
DiscMediaStatus media(DiscMediaStatus::Media state, bool trayOpen = false, DiscMediaStatus::Kind kind = DiscMediaStatus::Kind::CDR,
                      bool blank = true, quint64 freeSectors = 0)
{
    DiscMediaStatus m;
    m.media = state;
    m.trayOpen = trayOpen;
    m.kind = kind;
    m.blank = blank;
    m.freeSectors = freeSectors;
    return m;
}

}  // namespace

TEST(BurnSheet, TheDiscStepTellsWhatTheDriveHoldsRowByRow)
{
    Sheet s;
    s.workspace()->setLength(600);
    // 600 s are 45000 sectors, and the first track's pregap 150 more.
    const quint64 fits = 45150;
    using M = DiscMediaStatus::Media;
    using K = DiscMediaStatus::Kind;
    // The refused discs each fail on one point. The short one has 45149 sectors, one below the
    // need; the DVD has ample room but the wrong kind; the written CD-R has exactly enough room
    // but is not blank.
    const struct Case {
        const char* name;
        DiscMediaStatus media;
        const char* status;
        const char* control;  // nullptr: disabled
        bool ready;
    } cases[] = {
        {"no disc, tray closed", media(M::None), "BurnDiscPane_info_waitingForDisc", "BurnDiscPane_controlTitle_open", false},
        {"no disc, tray open", media(M::None, true), "BurnDiscPane_info_waitingForDisc", "BurnDiscPane_controlTitle_close", false},
        {"in transition", media(M::InTransition), "BurnDiscPane_info_waitingForDrive", nullptr, false},
        {"blank CD-R that fits", media(M::Present, false, K::CDR, true, fits), "BurnDiscPane_info_ready",
         "BurnDiscPane_controlTitle_eject", true},
        {"blank CD-RW that fits", media(M::Present, false, K::CDRW, true, fits + 1000), "BurnDiscPane_info_ready",
         "BurnDiscPane_controlTitle_eject", true},
        {"a frame too short", media(M::Present, false, K::CDR, true, fits - 1), "BurnDiscPane_info_noRoomOnDisc",
         "BurnDiscPane_controlTitle_eject", false},
        {"a DVD", media(M::Present, false, K::Other, true, 2000000), "BurnDiscPane_info_cannotBurnToDisc",
         "BurnDiscPane_controlTitle_eject", false},
        {"a written CD-R", media(M::Present, false, K::CDR, false, fits), "BurnDiscPane_info_cannotBurnToDisc",
         "BurnDiscPane_controlTitle_eject", false},
    };
    auto drive = Rig::drive();
    s.attach({drive});
    s.open();
    ASSERT_TRUE(s.disc().currentDevice());
    EXPECT_TRUE(s.devices->isReserved(drive.address)) << "the current writer is held";
    for (const Case& c : cases) {
        // Reading the status by hand right after the change spares the test a wait for the next
        // poll.
        s.setMedia(c.media);
        s.disc().updateCurrentDeviceStatus();
        EXPECT_EQ(s.disc().deviceText()->text(), text(c.status)) << c.name;
        EXPECT_EQ(s.disc().deviceControlButton()->isEnabled(), c.control != nullptr) << c.name;
        // A row without a title expects a disabled button and leaves its text unchecked.
        if (c.control) {
            EXPECT_EQ(s.disc().deviceControlButton()->text(), text(c.control)) << c.name;
        }
        EXPECT_EQ(s.disc().canBurn(), c.ready) << c.name;
        EXPECT_EQ(s.panel->nextButton()->isEnabled(), c.ready) << c.name;
        EXPECT_EQ(s.disc().speedPopup()->isEnabled(), c.ready) << c.name;
        EXPECT_EQ(s.disc().strategyPopup()->isEnabled(), c.ready) << c.name;
    }

    // The control button works the tray and ejects. Reserved, the device
    // polls its status once a second.
    s.setMedia(media(M::Present, false, K::CDR, true, fits));
    // The table ended on a written disc, so the sheet is not ready until a poll sees the new one.
    // Five seconds leave room for several polls.
    ASSERT_TRUE(waitUntil([&] { return s.disc().canBurn(); }, 5000));
    // The button title names the next action. With a disc in, the first press ejects, so the title
    // becomes close; the second press shuts the empty tray, so it becomes open.
    s.disc().deviceControl();
    EXPECT_EQ(s.disc().deviceText()->text(), text("BurnDiscPane_info_waitingForDisc"));
    EXPECT_EQ(s.disc().deviceControlButton()->text(), text("BurnDiscPane_controlTitle_close"));
    s.disc().deviceControl();
    EXPECT_EQ(s.disc().deviceControlButton()->text(), text("BurnDiscPane_controlTitle_open"));
    EXPECT_TRUE(s.devices->isReserved(drive.address)) << "the tray moves without losing the drive";

    // A tray that cannot be opened.
    auto fixed = Rig::drive("simulated:1");
    // The status matches the first table row, an empty closed drive, but with a tray that cannot
    // open there is nothing for the button to do.
    fixed.canOpenTray = false;
    fixed.media = media(M::None);
    // The new list lacks the first drive, so the sheet has to move to the new one and give up its
    // hold on the old.
    s.attach({fixed});
    EXPECT_EQ(s.disc().currentDevice()->address(), "simulated:1");
    EXPECT_FALSE(s.devices->isReserved(drive.address));
    EXPECT_EQ(s.disc().deviceText()->text(), text("BurnDiscPane_info_waitingForDisc"));
    EXPECT_FALSE(s.disc().deviceControlButton()->isEnabled());

    // Unplugged: nothing listed, nothing held.
    s.attach({});
    EXPECT_FALSE(s.disc().currentDevice());
    EXPECT_FALSE(s.devices->isReserved(drive.address));
    EXPECT_EQ(s.items(s.disc().devicePopup()), QStringList{text("BurnDiscPane_noDeviceAvailable")});
    auto* model = qobject_cast<QStandardItemModel*>(s.disc().devicePopup()->model());
    // The popup shows a placeholder title when no drive exists; its item is disabled so that it
    // cannot be picked as a device.
    EXPECT_FALSE(model->item(0)->isEnabled());
    EXPECT_EQ(s.disc().deviceText()->text(), text("BurnDiscPane_info_noDevicesAvailable"));
    EXPECT_FALSE(s.disc().deviceControlButton()->isEnabled());
    EXPECT_FALSE(s.panel->nextButton()->isEnabled());
}

TEST(BurnSheet, TheControlButtonIsNeverBlank)
{
    // Opened on states whose row gives the button no title of its own.
    for (const bool withDrive : {false, true}) {
        // A new rig per pass, so the button cannot keep a title from an earlier state.
        Sheet s;
        if (withDrive) {
            auto busy = Rig::drive();
            busy.media = media(DiscMediaStatus::Media::InTransition);
            s.attach({busy});
        }
        s.open();
        EXPECT_EQ(bool(s.disc().currentDevice()), withDrive);
        EXPECT_FALSE(s.disc().deviceControlButton()->isEnabled()) << withDrive;
        EXPECT_FALSE(s.disc().deviceControlButton()->text().isEmpty()) << withDrive;
    }
}

TEST(BurnSheet, AWorkspaceLongerThanAnyDiscFindsNoRoom)
{
    // Sector counts past 64 bits, and lengths no count holds: never ready,
    // however much room the disc claims.
    Sheet s;
    auto drive = Rig::drive();
    s.attach({drive});
    s.open();
    ASSERT_TRUE(s.disc().currentDevice());
    // About 4.6e18 sectors, far more than a real disc, so a refusal has to come from the length.
    const quint64 free = quint64(1) << 62;
    s.setMedia(media(DiscMediaStatus::Media::Present, false, DiscMediaStatus::Kind::CDR, true, free));
    // At 75 sectors a second, 2.5e17 s need 1.875e19 sectors, just above the 64-bit limit of about
    // 1.845e19. Converting such a double to an integer is undefined in C++, so the count has to
    // stop at the maximum instead.
    for (const double length : {2.5e17, 1e300, std::numeric_limits<double>::infinity()}) {
        s.workspace()->setLength(length);
        s.disc().updateCurrentDeviceStatus();
        EXPECT_EQ(s.disc().deviceText()->text(), text("BurnDiscPane_info_noRoomOnDisc")) << length;
        EXPECT_FALSE(s.disc().canBurn()) << length;
        EXPECT_EQ(BurnDiscPane::sectorsNeeded(length), std::numeric_limits<quint64>::max()) << length;
    }
    // An ordinary length makes the same disc usable again, so the refusal leaves nothing behind.
    s.workspace()->setLength(600);
    s.disc().updateCurrentDeviceStatus();
    EXPECT_TRUE(s.disc().canBurn());
}

TEST(BurnSheet, SpeedsComeAfterTheMaximumAndCDTextFollowsTheWriter)
{
    Sheet s;
    s.workspace()->setLength(60);
    auto writer = Rig::drive();
    // 2.5× and 1.5× round away from zero.
    writer.capabilities.writeSpeeds = {7056, 706, 441, 264};
    auto plain = Rig::drive("simulated:1");
    plain.product = "Plain Recorder";
    plain.capabilities.cdText = false;
    plain.capabilities.writeSpeeds = {};
    s.attach({writer, plain});
    s.open();
    EXPECT_EQ(s.items(s.disc().devicePopup()), QStringList({"Sonavel Simulated Recorder", "Sonavel Plain Recorder"}));
    EXPECT_EQ(s.items(s.disc().speedPopup()), QStringList({text("BurnDiscPane_maximumPossible"), "40x", "4x", "3x", "1x"}));
    EXPECT_EQ(BurnDiscPane::speedTitle(265), "2x");
    EXPECT_TRUE(s.disc().cdTextButton()->isEnabled());
    s.disc().cdTextButton()->setChecked(true);
    // Index 0 is the maximum entry, so index 2 is 4x. The instructions carry the drive's own
    // figure, 706, and not one worked back from the rounded title.
    s.disc().speedPopup()->setCurrentIndex(2);
    EXPECT_EQ(s.disc().instructions(), QVariantMap({{"device", "simulated:0"}, {"speed", 706}, {"strategy", "sao"},
                                                    {"includeCDTEXT", 1}}));

    // Switching writers must move the hold from the old drive to the new one and rebuild whatever
    // depends on the writer's capabilities.
    s.disc().devicePopup()->setCurrentIndex(1);
    s.disc().deviceChanged();
    EXPECT_FALSE(s.devices->isReserved("simulated:0"));
    EXPECT_TRUE(s.devices->isReserved("simulated:1"));
    EXPECT_EQ(s.items(s.disc().speedPopup()), QStringList{text("BurnDiscPane_maximumPossible")});
    EXPECT_TRUE(s.disc().canBurn());
    EXPECT_FALSE(s.disc().cdTextButton()->isEnabled());
    // The box was ticked for the first writer. It has to be cleared as well as disabled, or the
    // instructions would ask this drive for CD-TEXT it cannot write.
    EXPECT_FALSE(s.disc().cdTextButton()->isChecked());
    EXPECT_EQ(s.disc().instructions().value("includeCDTEXT"), 0);
    // This writer lists no speeds, which leaves the maximum entry as the sole choice; it is passed
    // on as 0.
    EXPECT_EQ(s.disc().instructions().value("speed"), 0);
}

TEST(BurnSheet, OneStepAtTheCDRateTwoOtherwiseAndBothPanesGiveTheirShare)
{
    Sheet s;
    s.attach({Rig::drive()});
    s.importSine(44100, 1);
    s.open();
    EXPECT_FALSE(s.panel->needsSRC());
    EXPECT_EQ(s.panel->nextButton()->text(), text("BurnPanel_burn"));
    EXPECT_TRUE(s.panel->nextButton()->isEnabled());
    s.panel->next();
    EXPECT_FALSE(s.panel->sheet()->isVisible());
    ASSERT_TRUE(s.confirmed);
    // QVariantMap keeps its keys sorted, so the list can be compared directly. The converter and
    // quality keys are there although the rate step was not shown.
    EXPECT_EQ(QStringList(s.confirmed->keys()),
              QStringList({"converter", "device", "includeCDTEXT", "speed", "srcQuality", "strategy"}));
    EXPECT_EQ(s.confirmed->value("device"), "simulated:0");
    EXPECT_EQ(s.confirmed->value("converter"), "Tellvane SRC");
    EXPECT_FALSE(s.devices->isReserved("simulated:0")) << "the burn gets the drive";

    // An empty layer plays at no rate, a 48 kHz one at another: both need the second step.
    for (bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "empty layer" : "48 kHz layer");
        // Clears the earlier confirmation, which would otherwise satisfy the assertion at the end
        // of this pass.
        s.confirmed.reset();
        auto layer = empty ? DocumentTest::makeLayer(2) : s.importSine(48000, 1);
        if (empty)
            s.workspace()->insertLayers({layer}, IndexSet(0));
        s.open();
        EXPECT_TRUE(s.panel->needsSRC());
        EXPECT_EQ(s.panel->nextButton()->text(), text("BurnPanel_next"));
        EXPECT_FALSE(s.panel->previousButton()->isEnabled());
        FrameView* box = s.panel->paneBox();
        const double width = box->boundsSize().width();
        // The panes lie side by side in the box: the rate pane starts one box width to the right,
        // and moving on shifts both left by that width, from w to 0 and from 0 to -w.
        EXPECT_EQ(box->frame(s.panel->sampleRatePane()->view()).x(), width);
        s.panel->next();
        EXPECT_TRUE(s.panel->sheet()->isVisible());
        EXPECT_EQ(box->frame(s.panel->sampleRatePane()->view()).x(), 0);
        EXPECT_EQ(box->frame(s.panel->discPane()->view()).x(), -width);
        EXPECT_EQ(FrameView::frameOf(s.panel->sampleRateLabel()).x(), FrameView::frameOf(box).x());
        // The old label's right edge has passed the left border, with less than one unit of slack.
        EXPECT_LT(FrameView::frameOf(s.panel->discPaneLabel()).right(), 1);
        EXPECT_EQ(s.panel->nextButton()->text(), text("BurnPanel_burn"));
        EXPECT_TRUE(s.panel->previousButton()->isEnabled());

        // The disc leaves while the second step shows.
        s.disc().deviceControl();
        EXPECT_FALSE(s.panel->nextButton()->isEnabled());
        // Calling next() directly goes past the disabled button, so the panel itself has to
        // refuse.
        s.panel->next();
        EXPECT_TRUE(s.panel->sheet()->isVisible()) << "no burn without a disc";
        // The status is not refreshed by hand here: the device's own polling has to notice the
        // disc and enable the button while the second step shows.
        s.setMedia(media(DiscMediaStatus::Media::Present, false, DiscMediaStatus::Kind::CDR, true, 359849));
        ASSERT_TRUE(waitUntil([&] { return s.panel->nextButton()->isEnabled(); }, 5000));

        s.panel->previous();
        EXPECT_EQ(box->frame(s.panel->discPane()->view()).x(), 0);
        EXPECT_EQ(s.panel->nextButton()->text(), text("BurnPanel_next"));
        EXPECT_FALSE(s.panel->previousButton()->isEnabled());
        s.panel->next();
        s.panel->sampleRatePane()->converterPopup()->setCurrentIndex(
            s.panel->sampleRatePane()->converterPopup()->findData("Apple High Quality"));
        // The popup and slider are changed on the second step, so the confirmed map must be read
        // from the panes when the burn is confirmed.
        s.panel->sampleRatePane()->qualitySlider()->setDoubleValue(0.25);
        s.panel->next();
        ASSERT_TRUE(s.confirmed);
        EXPECT_EQ(s.confirmed->value("converter"), "Apple High Quality");
        EXPECT_FLOAT_EQ(s.confirmed->value("srcQuality").toFloat(), 0.25f);
        // Takes the empty layer out again, so that the second pass needs its extra step because of
        // the 48 kHz layer alone.
        s.workspace()->removeLayersAtIndexes(IndexSet(0));
    }
}

TEST(BurnSheet, TheSlideTakesHalfASecondAndCancelBurnsNothing)
{
    Sheet s;
    {
        // Turns real animation times on for this block; with instant ones the pane would already
        // be in place at the first check below.
        const ScopedDurations motion(false);
        s.attach({Rig::drive()});
        s.workspace()->insertLayers({DocumentTest::makeLayer(2)}, IndexSet(0));
        s.open();
        s.panel->next();
        FrameView* box = s.panel->paneBox();
        EXPECT_GT(box->frame(s.panel->sampleRatePane()->view()).x(), 0) << "still moving";
        ASSERT_TRUE(waitUntil([&] { return box->frame(s.panel->sampleRatePane()->view()).x() == 0; }, 5000));
    }
    // With durations instant again, the sheet is gone as soon as cancel returns and can be checked
    // without waiting.
    const ScopedDurations instant(true);
    s.panel->cancel();
    EXPECT_FALSE(s.panel->sheet()->isVisible());
    EXPECT_FALSE(s.confirmed);
}

TEST(BurnSheet, WritersComingAndGoingOnTheSystemsBlockDevices)
{
    Sheet s;
    QTemporaryDir root;
    // Creates missing parent folders and replaces the whole file. The QFile closes at the end of
    // the lambda, so the content is on disk before a poll reads it.
    auto write = [&](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(root.filePath(path)).path());
        QFile file(root.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    auto drives = [&](const QByteArray& info) { write("proc/sys/dev/cdrom/info", info); };
    write("sys/class/block/sr0/device/vendor", "HL-DT-ST\n");
    write("sys/class/block/sr0/device/model", "DVD-ROM GDR8164B\n");
    // A plain disk that the cdrom table does not mention; the device count of one below shows that
    // it is left out.
    write("sys/class/block/sda/device/model", "Disk\n");
    drives("CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\tsr0\nCan open tray:\t\t1\n"
           "Can write CD-R:\t\t0\nCan write CD-RW:\t\t0\n");
    // Without the simulated backend the device list is read from the system files, here under the
    // temporary root.
    DiscDevices::setBackend(nullptr);
    const QString oldRoot = DiscDevices::setRoot(root.path());
    // Declared after the temporary directory, so the old root is back before the directory is
    // deleted, even when an assertion leaves the test early.
    const auto restore = qScopeGuard([&] { DiscDevices::setRoot(oldRoot); });
    ASSERT_EQ(DiscDevices::shared().devices().size(), 1);
    EXPECT_EQ(DiscDevices::shared().devices()[0]->displayName(), "HL-DT-ST DVD-ROM GDR8164B");
    s.open();
    EXPECT_FALSE(s.disc().currentDevice()) << "a drive that only reads is never current";
    // A drive that cannot write leaves the popup empty, unlike a system with no drive at all,
    // which gets the placeholder entry.
    EXPECT_EQ(s.disc().devicePopup()->count(), 0);
    EXPECT_EQ(s.disc().deviceText()->text(), text("BurnDiscPane_info_noDevicesAvailable"));

    write("sys/class/block/sr1/device/vendor", "PLEXTOR\n");
    write("sys/class/block/sr1/device/model", "DVDR PX-716A\n");
    // The table has one column per drive, and the new one comes first. Values must be matched by
    // column: sr1 has the ones for writing, sr0 the zeros.
    drives("drive name:\t\tsr1\tsr0\nCan open tray:\t\t1\t1\nCan write CD-R:\t\t1\t0\nCan write CD-RW:\t\t1\t0\n");
    // Polled every two seconds while the sheet is open.
    ASSERT_TRUE(waitUntil([&] { return s.disc().currentDevice() != nullptr; }, 10000));
    EXPECT_EQ(s.disc().currentDevice()->address(), "/dev/sr1");
    EXPECT_EQ(s.items(s.disc().devicePopup()), QStringList{"PLEXTOR DVDR PX-716A"});
    EXPECT_FALSE(s.disc().canBurn()) << "a drive that cannot be opened holds no disc";

    // The cdrom table still lists sr1, so losing its sysfs folder must be enough to drop the
    // drive.
    QDir(root.filePath("sys/class/block/sr1")).removeRecursively();
    DiscDevices::shared().poll();
    EXPECT_FALSE(s.disc().currentDevice()) << "the remaining drive only reads";
    EXPECT_EQ(s.disc().deviceText()->text(), text("BurnDiscPane_info_noDevicesAvailable"));
    s.panel->cancel();
}

TEST(BurnSheet, GarbleFromTheDriveReadsAsNothingToBurnOn)
{
    Sheet s;
    s.workspace()->setLength(60);
    auto odd = Rig::drive();
    // Zero and negative speeds are dropped, and so is 2000000000, which would read as over eleven
    // million times single speed. Only 7056 is left, shown as 40x.
    odd.capabilities.writeSpeeds = {-5, 0, 2000000000, 7056};
    auto twin = odd;  // the same address twice
    auto nameless = Rig::drive("");
    s.attach({odd, twin, nameless});
    // Three drives go in and one comes out: the repeated address counts once and the empty address
    // not at all.
    EXPECT_EQ(DiscDevices::shared().devices().size(), 1);
    s.open();
    EXPECT_EQ(s.items(s.disc().speedPopup()), QStringList({text("BurnDiscPane_maximumPossible"), "40x"}));
    // The largest 64-bit value, which would turn negative in a signed count or wrap if anything
    // were added to it.
    s.setMedia(media(DiscMediaStatus::Media::Present, false, DiscMediaStatus::Kind::CDR, true, ~quint64(0)));
    s.disc().updateCurrentDeviceStatus();
    EXPECT_TRUE(s.disc().canBurn()) << "free space is capped, not wrapped";
    // The drive vanishes between the list and the status.
    s.devices->setDrives({});
    s.disc().updateCurrentDeviceStatus();
    EXPECT_FALSE(s.disc().canBurn());
    DiscDevices::shared().poll();
    EXPECT_FALSE(s.disc().currentDevice());
    EXPECT_FALSE(s.devices->isReserved("simulated:0"));
    EXPECT_EQ(s.disc().deviceText()->text(), text("BurnDiscPane_info_noDevicesAvailable"));
}

TEST(BurnSheet, LooksAsItsReferenceImagesReadyWaitingAndOnTheRateStep)
{
    Sheet s;
    s.workspace()->setLength(60);
    s.attach({Rig::drive()});
    s.open();
    QDialog* sheet = s.panel->sheet();
    EXPECT_TRUE(compareWithReference(sheet->grab().toImage(), "burn-sheet-ready"));
    s.setMedia(media(DiscMediaStatus::Media::None));
    s.disc().updateCurrentDeviceStatus();
    EXPECT_TRUE(compareWithReference(sheet->grab().toImage(), "burn-sheet-waiting"));
    s.panel->cancel();

    // Puts a usable disc back, since next() does not move on without one; the empty layer then
    // brings in the rate step.
    s.setMedia(media(DiscMediaStatus::Media::Present, false, DiscMediaStatus::Kind::CDR, true, 359849));
    s.workspace()->insertLayers({DocumentTest::makeLayer(2)}, IndexSet(0));
    s.open();
    s.panel->next();
    // Asks the panel for its sheet again, because open() made a new panel and the earlier pointer
    // belongs to the cancelled one.
    EXPECT_TRUE(compareWithReference(s.panel->sheet()->grab().toImage(), "burn-sheet-rate"));
}
