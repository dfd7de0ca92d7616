/*
 * Burns a small two-track layout to a simulated drive and compares the image, the layout file, the
 * final status and the states passed through with hand-computed values. A test fills in the
 * fixture's settings first, installs an opener made from them, gets its drive from DiscDrive::open
 * and hands write() one pattern source per track. The writing goes on in the drive's own thread,
 * so results are looked at after wait() or after the drive is destroyed. Sources count themselves
 * in the fixture's atomic counter, which must be back at zero by then.
 */
#include "platform/disc/SimulatedDiscDrive.h"

#include "platform/foundation/PropertyList.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TestFiles.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

// Each sector filled with its track number and its sector number within the
// track, so any slip or repeat shows in the image.
class PatternSource : public DiscTrackSource {
public:
    // failAt is the zero-based sector of this track whose read fails. The default of -1 never
    // matches, because m_next starts at 0 and only grows.
    PatternSource(int track, std::atomic<int>* alive, qint64 failAt = -1)
        : m_track(track), m_alive(alive), m_failAt(failAt)
    {
        ++*m_alive;
    }
    ~PatternSource() override { --*m_alive; }
    bool readSector(char* sector) override
    {
        // m_next stays where it is on failure, so another read of the same source would fail again
        // instead of skipping the bad sector.
        if (m_next == m_failAt)
            return false;
        fill(sector, m_track, m_next++);
        return true;
    }
    static void fill(char* sector, int track, qint64 index)
    {
        // The sum is cut to its low byte. Sectors of track 1 start with 31, 38, 45, 52 and 59,
        // those of track 2 with 62, 69 and so on up to 104, so the twelve sectors of twoTracks()
        // all differ.
        for (int i = 0; i < DiscLayout::sectorBytes; ++i)
            sector[i] = char(track * 31 + index * 7 + i);
    }

private:
    int m_track;
    std::atomic<int>* m_alive;
    qint64 m_failAt;
    qint64 m_next = 0;
};

// A layout the drive accepts, which the refusal cases below spoil one rule at a time. Track 2's
// gap counts within its 7 sectors, so the two tracks add up to 12, and its index at 4 lies after
// the gap of 2 and before the end at 7.
DiscLayout twoTracks()
{
    DiscLayout layout;
    DiscTrack one;
    one.sectors = 5;
    one.isrc = "USABC2600001";
    DiscTrack two;
    two.sectors = 7;
    two.gapSectors = 2;
    two.indexes = {4};
    two.scms = true;
    two.preEmphasis = true;
    layout.tracks = {one, two};
    layout.mcn = "0123456789012";
    layout.speed = 1764;
    return layout;
}

// The temporary directory is declared before the settings, and the constructor body names the
// files inside it. Each test gets its own directory and its own count of living sources.
struct Fixture : ::testing::Test {
    QTemporaryDir dir;
    SimulatedDiscDrive::Settings settings;
    std::atomic<int> alive{0};

    Fixture()
    {
        settings.imagePath = dir.filePath("image.bin");
        settings.layoutPath = dir.filePath("layout.plist");
    }
    // Only track 1's source is given failAt; the others read to their end. Tracks are numbered
    // from 1, as the expected image assumes.
    std::vector<std::unique_ptr<DiscTrackSource>> sources(const DiscLayout& layout, qint64 failAt = -1)
    {
        std::vector<std::unique_ptr<DiscTrackSource>> list;
        for (qsizetype t = 0; t < layout.tracks.size(); ++t)
            list.push_back(std::make_unique<PatternSource>(int(t + 1), &alive, t == 0 ? failAt : -1));
        return list;
    }
    DiscDriveStatus burn(const DiscLayout& layout, qint64 failAt = -1)
    {
        ScopedSetting<DiscDrive::Opener> simulated(&DiscDrive::setOpener, SimulatedDiscDrive::opener(settings));
        QString error;
        auto drive = DiscDrive::open(settings.address, &error);
        EXPECT_TRUE(drive) << qPrintable(error);
        // EXPECT_TRUE records the failure but carries on, and the ASSERT forms cannot be used in a
        // function that returns a value, so a null drive has to be left here by hand.
        if (!drive)
            return {};
        EXPECT_TRUE(drive->write(layout, sources(layout, failAt), &error)) << qPrintable(error);
        drive->wait();
        // Checked while the drive still exists: the sources must have been released by the time
        // wait() returns, not merely by the drive's destructor.
        EXPECT_EQ(alive, 0) << "sources outlive the drive's thread";
        return drive->status();
    }
};

using SimulatedDiscDriveTest = Fixture;

TEST_F(SimulatedDiscDriveTest, WritesThePregapAndEverySourceInOrderWithTheLayoutBeside)
{
    const DiscLayout layout = twoTracks();
    const DiscDriveStatus status = burn(layout);
    EXPECT_TRUE(status.finished);
    EXPECT_TRUE(status.wroteWell);
    EXPECT_TRUE(status.message.isEmpty());
    EXPECT_EQ(status.state, DiscDriveState::Idle);
    // The 150 pregap sectors count towards the total, giving 162. Track 2's gap adds nothing,
    // being part of its 7 sectors.
    EXPECT_EQ(status.sectorsTotal, 150u + 5 + 7);
    EXPECT_EQ(status.sectorsDone, status.sectorsTotal);

    QByteArray expected(150 * DiscLayout::sectorBytes, '\0');
    char sector[DiscLayout::sectorBytes];
    for (int t = 0; t < 2; ++t)
        for (quint64 s = 0; s < layout.tracks[t].sectors; ++s) {
            PatternSource::fill(sector, t + 1, qint64(s));
            expected.append(sector, DiscLayout::sectorBytes);
        }
    EXPECT_TRUE(readFile(settings.imagePath) == expected);
    EXPECT_EQ(PropertyList::readFile(settings.layoutPath).toMap(), layout.properties());
}

TEST_F(SimulatedDiscDriveTest, AFailedWriteStopsWhereItFailedWithTheDrivesText)
{
    // Counted from the start of the image, pregap included: 150 silent sectors and two of track 1
    // are written, and the third sector of the track fails.
    settings.failAtSector = 152;
    DiscDriveStatus status = burn(twoTracks());
    EXPECT_TRUE(status.finished);
    EXPECT_FALSE(status.wroteWell);
    EXPECT_EQ(status.message, settings.failureMessage);
    EXPECT_EQ(status.sectorsDone, 152u);
    EXPECT_EQ(QFileInfo(settings.imagePath).size(), 152 * DiscLayout::sectorBytes);

    // Has to be switched off again, or the drive would fail at 152 before the source gets to its
    // own failure. The source gives sectors 0 to 2 and refuses the next, which leaves 150 + 3 =
    // 153 in the image.
    settings.failAtSector = -1;
    status = burn(twoTracks(), 3);
    EXPECT_FALSE(status.wroteWell);
    EXPECT_EQ(QFileInfo(settings.imagePath).size(), 153 * DiscLayout::sectorBytes) << "a source that cannot read";
}

TEST_F(SimulatedDiscDriveTest, ReportsEachStateInTurnAndStopsWhenCancelled)
{
    // The callback may run on the drive's thread, so the list is filled under a lock. It is read
    // without one once burn() has waited for that thread.
    std::mutex mutex;
    std::vector<std::pair<DiscDriveState, int>> seen;
    SimulatedDiscDrive* running = nullptr;
    settings.stateChanged = [&](const DiscDriveStatus& status) {
        std::lock_guard lock(mutex);
        seen.emplace_back(status.state, status.track);
    };
    DiscDriveStatus status = burn(twoTracks());
    using S = DiscDriveState;
    // A state is reported when it or its track changes, not for each sector: the five sectors of
    // track 1 make one entry. The track is 0 until the pregap and stays at 2 after the last
    // sector.
    const std::vector<std::pair<DiscDriveState, int>> expected{
        {S::Spawning, 0}, {S::Grabbing, 0}, {S::LeadIn, 0}, {S::Pregap, 1}, {S::Writing, 1},
        {S::Writing, 2},  {S::Closing, 2},  {S::LeadOut, 2}, {S::Idle, 2},
    };
    EXPECT_EQ(seen, expected);

    // Cancelled while it writes track 2: the rest is never read.
    settings.stateChanged = [&](const DiscDriveStatus& status) {
        if (status.state == S::Writing && status.track == 2)
            running->cancel();
    };
    ScopedSetting<DiscDrive::Opener> simulated(&DiscDrive::setOpener, SimulatedDiscDrive::opener(settings));
    auto drive = DiscDrive::open(settings.address);
    // The callback was set before there was a drive to cancel, so it reaches the drive through
    // this pointer, which must be filled in before write() starts the thread.
    running = static_cast<SimulatedDiscDrive*>(drive.get());
    ASSERT_TRUE(drive->write(twoTracks(), sources(twoTracks())));
    drive->wait();
    status = drive->status();
    EXPECT_TRUE(status.finished);
    EXPECT_FALSE(status.wroteWell);
    EXPECT_FALSE(status.message.isEmpty());
    // The pregap's 150 and track 1's 5: the cancel takes effect before the first sector of track 2
    // is counted.
    EXPECT_EQ(status.sectorsDone, 155u);
}

TEST_F(SimulatedDiscDriveTest, DestroyingADriveMidWriteCancelsAndWaits)
{
    // At 1 ms for each of 162 sectors the write takes more than a tenth of a second, so the reset
    // comes while it is still going on.
    settings.delayPerSector = std::chrono::milliseconds(1);
    ScopedSetting<DiscDrive::Opener> simulated(&DiscDrive::setOpener, SimulatedDiscDrive::opener(settings));
    auto drive = DiscDrive::open(settings.address);
    ASSERT_TRUE(drive->write(twoTracks(), sources(twoTracks())));
    drive.reset();
    EXPECT_EQ(alive, 0);
}

TEST_F(SimulatedDiscDriveTest, RefusesAnUnknownAddressAndALayoutACdCannotHoldBeforeWriting)
{
    ScopedSetting<DiscDrive::Opener> simulated(&DiscDrive::setOpener, SimulatedDiscDrive::opener(settings));
    QString error;
    EXPECT_FALSE(DiscDrive::open("stdio:/tmp/disc.img", &error));
    EXPECT_FALSE(error.isEmpty());

    auto drive = DiscDrive::open(settings.address);
    ASSERT_TRUE(drive);
    struct Case {
        const char* name;
        std::function<void(DiscLayout&)> change;
    };
    // Each change breaks one rule of a good layout, several just at the limit: a gap of 7 in 7
    // sectors, an index at 2 where the gap ends, an index at 7 where the track ends.
    const Case cases[] = {
        {"no track", [](DiscLayout& l) { l.tracks.clear(); }},
        {"100 tracks", [](DiscLayout& l) { l.tracks = QList<DiscTrack>(100, l.tracks[0]); }},
        {"empty track", [](DiscLayout& l) { l.tracks[1].sectors = 0; }},
        {"gap on track 1", [](DiscLayout& l) { l.tracks[0].gapSectors = 1; }},
        {"gap fills the track", [](DiscLayout& l) { l.tracks[1].gapSectors = 7; }},
        {"index inside the gap", [](DiscLayout& l) { l.tracks[1].indexes = {2}; }},
        {"index past the end", [](DiscLayout& l) { l.tracks[1].indexes = {7}; }},
        {"indexes out of order", [](DiscLayout& l) { l.tracks[1].indexes = {5, 4}; }},
        {"index 100", [](DiscLayout& l) {
             // 200 sectors give the positions 1 to 99 room, so the number of indexes is the only
             // fault: 99 after index 1 make 100.
             l.tracks[0].sectors = 200;
             l.tracks[0].indexes.clear();
             for (int i = 1; i <= 99; ++i)
                 l.tracks[0].indexes.append(quint64(i));
         }},
        {"lower-case ISRC", [](DiscLayout& l) { l.tracks[0].isrc = "usabc2600001"; }},
        {"short ISRC", [](DiscLayout& l) { l.tracks[0].isrc = "USABC260000"; }},
        {"MCN with a letter", [](DiscLayout& l) { l.mcn = "012345678901A"; }},
        {"part of a pack", [](DiscLayout& l) { l.cdTextPacks = QByteArray(17, '\0'); }},
        {"pack with a bad CRC", [](DiscLayout& l) { l.cdTextPacks = QByteArray(18, '\1'); }},
    };
    for (const Case& c : cases) {
        DiscLayout layout = twoTracks();
        c.change(layout);
        error.clear();
        // The sources are made from the changed layout, so their number matches its tracks and the
        // refusal comes from the layout itself.
        EXPECT_FALSE(drive->write(layout, sources(layout), &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    EXPECT_FALSE(drive->write(twoTracks(), {}, &error)) << "no sources";
    EXPECT_FALSE(QFileInfo::exists(settings.imagePath));
    EXPECT_FALSE(QFileInfo::exists(settings.layoutPath));
    // A refused write must let go of the sources it was handed, too.
    EXPECT_EQ(alive, 0);

    // 98 indexes after index 1 are the most a track takes.
    DiscLayout most = twoTracks();
    most.tracks[0].sectors = 200;
    most.tracks[0].indexes.clear();
    for (int i = 1; i <= 98; ++i)
        most.tracks[0].indexes.append(quint64(i));
    EXPECT_EQ(most.problem(), QString());
}

}  // namespace
