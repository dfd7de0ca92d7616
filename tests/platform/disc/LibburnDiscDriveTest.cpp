#include "platform/disc/LibburnDiscDrive.h"
#include "tests/support/MappedLibraries.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libburn/libburn.h>

#include <csignal>
#include <dlfcn.h>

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

// A libburn function from the library the drive code opened (null while
// it has not).
// The type alone names the function: taking its address would need
// libburn at link time.
template <typename Function>
Function libburnFunction(const char* name)
{
    void* handle = dlopen("libburn.so.4", RTLD_NOW | RTLD_NOLOAD);
    return handle ? reinterpret_cast<Function>(dlsym(handle, name)) : nullptr;
}
#define LIBBURN(name) libburnFunction<decltype(&burn::name)>(#name)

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
    const auto getSessions = LIBBURN(burn_disc_get_sessions);
    const auto getTracks = LIBBURN(burn_session_get_tracks);
    const auto getSectors = LIBBURN(burn_track_get_sectors);
    const auto getMode = LIBBURN(burn_track_get_mode);
    const auto discFree = LIBBURN(burn_disc_free);
    ASSERT_TRUE(getSessions && getTracks && getSectors && getMode && discFree);
    int sessionCount = 0;
    burn_session** sessions = getSessions(disc, &sessionCount);
    ASSERT_EQ(sessionCount, 1);
    int trackCount = 0;
    burn_track** tracks = getTracks(sessions[0], &trackCount);
    ASSERT_EQ(trackCount, 2);
    EXPECT_EQ(getSectors(tracks[0]), 300);
    EXPECT_EQ(getSectors(tracks[1]), 450) << "the gap is read from the source";
    EXPECT_EQ(getMode(tracks[0]), BURN_AUDIO | BURN_COPY);
    EXPECT_EQ(getMode(tracks[1]), BURN_AUDIO | BURN_SCMS | BURN_PREEMPHASIS);
    discFree(disc);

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

// libburn is mapped when a drive is first asked for, not when a program
// linking disc recording starts. The threadsafe style runs the check in a
// fresh process, before any other test has asked for a drive.
TEST(LibburnDiscDriveTest, LibburnIsMappedOnFirstDriveOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool atStart = libraryMapped("libburn");
            QString error;
            const bool refused = !DiscDrive::open("/dev/sr97", &error) && error.startsWith("No drive");
            std::exit(!atStart && refused && libraryMapped("libburn") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
