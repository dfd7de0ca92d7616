#include "platform/disc/LibburnDiscDrive.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libburn/libburn.h>

#include <csignal>

using namespace burn;

namespace {

const int watched[3] = {SIGINT, SIGTERM, SIGHUP};

// The handlers as the program started, before any test could start libburn.
struct Handlers {
    struct sigaction actions[3];
    Handlers()
    {
        for (int i = 0; i < 3; ++i)
            sigaction(watched[i], nullptr, &actions[i]);
    }
};
const Handlers atStart;

class SilentSource : public DiscTrackSource {
public:
    bool readSector(char* sector) override
    {
        std::fill_n(sector, DiscLayout::sectorBytes, 0);
        return true;
    }
};

TEST(LibburnDiscDriveTest, BuildsOneAudioSessionWithEachTracksLengthAndFlags)
{
    DiscLayout layout;
    DiscTrack first;
    first.sectors = 300;
    first.isrc = "GBXYZ2600012";
    first.indexes = {100, 200};
    DiscTrack second;
    second.sectors = 450;
    second.gapSectors = 75;
    second.scms = true;
    second.preEmphasis = true;
    second.indexes = {300};
    layout.tracks = {first, second};
    SilentSource a, b;

    QString error;
    burn_disc* disc = LibburnDiscDrive::discForLayout(layout, {&a, &b}, &error);
    ASSERT_TRUE(disc) << qPrintable(error);
    int sessionCount = 0;
    burn_session** sessions = burn_disc_get_sessions(disc, &sessionCount);
    ASSERT_EQ(sessionCount, 1);
    int trackCount = 0;
    burn_track** tracks = burn_session_get_tracks(sessions[0], &trackCount);
    ASSERT_EQ(trackCount, 2);
    EXPECT_EQ(burn_track_get_sectors(tracks[0]), 300);
    EXPECT_EQ(burn_track_get_sectors(tracks[1]), 450) << "the gap is read from the source";
    EXPECT_EQ(burn_track_get_mode(tracks[0]), BURN_AUDIO | BURN_COPY);
    EXPECT_EQ(burn_track_get_mode(tracks[1]), BURN_AUDIO | BURN_SCMS | BURN_PREEMPHASIS);
    burn_disc_free(disc);

    layout.tracks[0].isrc = "gbxyz2600012";
    EXPECT_FALSE(LibburnDiscDrive::discForLayout(layout, {&a, &b}, &error));
    EXPECT_FALSE(error.isEmpty());
    layout.tracks[0].isrc.clear();
    EXPECT_FALSE(LibburnDiscDrive::discForLayout(layout, {&a}, &error)) << "a source per track";
}

// Addresses from documents and scripts: none of them may reach a file.
TEST(LibburnDiscDriveTest, OpensNoPseudoDriveFileOrUnlistedAddressAndLeavesSignalsAlone)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath("existing.img");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    const QString addresses[] = {
        "stdio:" + dir.filePath("new.img"),
        "stdio:" + existing,
        "stdio:",
        "stdio:-",
        existing,
        dir.filePath("new.img"),
        "/dev/null",
        "/dev/sr97",
        "",
        QString(5000, 'x'),
    };
    for (const QString& address : addresses) {
        QString error;
        EXPECT_FALSE(DiscDrive::open(address, &error)) << qPrintable(address);
        EXPECT_FALSE(error.isEmpty()) << qPrintable(address);
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("new.img")));
    EXPECT_EQ(QFileInfo(existing).size(), 4);

    for (int i = 0; i < 3; ++i) {
        struct sigaction after;
        sigaction(watched[i], nullptr, &after);
        EXPECT_EQ(after.sa_handler, atStart.actions[i].sa_handler) << "signal " << watched[i];
    }
}

}  // namespace
