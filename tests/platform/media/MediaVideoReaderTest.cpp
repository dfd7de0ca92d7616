// Movie pictures against ffmpeg's own decoding of the same frames, exact
// seeking, decoding on without seeks, and what may never open.
#include "platform/media/MediaVideoReader.h"
#include "tests/support/TestMovies.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Encoding takes time, so the three movies are made once and shared by the tests. They lie in dir
// and vanish with it.
struct Movies {
    QTemporaryDir dir;
    QString mp4, avi, withAudio;
    Movies()
    {
        mp4 = TestMovies::make(dir.path(), QStringLiteral("movie.mp4"), TestMovies::Kind::H264InMP4);
        avi = TestMovies::make(dir.path(), QStringLiteral("movie.avi"), TestMovies::Kind::MPEG4InAVISar2);
        withAudio = TestMovies::make(dir.path(), QStringLiteral("sound.mp4"), TestMovies::Kind::H264WithAudio);
    }
};

// A function-local static is built on the first call, so no tool runs until a test asks for a
// movie, and it lasts until the program ends.
const Movies& movies()
{
    static const Movies made;
    return made;
}

QByteArray pixels(const MediaVideoFrame& frame) { return frame.pixels; }

}  // namespace

TEST(MediaVideoReaderTest, PicturesMatchFFmpegsAtExactTimes)
{
    // Frame 89, counted from 0, starts at 89/30, about 2.967 seconds.
    constexpr double Last = 89.0 / 30;   // the last of 90 frames
    for (const QString& movie : {movies().mp4, movies().avi, movies().withAudio}) {
        ASSERT_FALSE(movie.isEmpty());
        PlatformError error;
        auto reader = MediaVideoReader::openFile(movie, &error);
        ASSERT_TRUE(reader) << movie.toStdString() << error.localizedDescription().toStdString();
        EXPECT_EQ(reader->codedSize(), QSize(160, 120));
        const QByteArray all = TestMovies::ffmpegFrames(movie);
        // Four bytes per pixel without padding: 76800 bytes a frame, 6912000 for all 90.
        const qsizetype frameBytes = 160 * 120 * 4;
        ASSERT_EQ(all.size(), 90 * frameBytes);
        const QByteArray last = all.right(frameBytes);
        // The order matters, since one reader serves all cases: the request at 40 seconds lies
        // past the end and must hold the last picture, and the one after it then has to go back.
        // 0.51 falls within frame 15, which spans 0.5 to 0.533.
        struct Case {
            double seconds;
            QByteArray expected;
        } cases[] = {
            {0, TestMovies::ffmpegFrame(movie, 0)},
            {1.0 / 30, TestMovies::ffmpegFrame(movie, 1.0 / 30)},
            {2.5, TestMovies::ffmpegFrame(movie, 2.5)},
            {Last, last},
            {40, last},
            // Backwards after the end, within a frame's span.
            {0.5 + 0.01, all.mid(15 * frameBytes, frameBytes)},
        };
        for (const Case& c : cases) {
            MediaVideoFrame frame;
            ASSERT_TRUE(reader->frameAt(c.seconds, &frame, &error)) << c.seconds;
            EXPECT_EQ(frame.width, 160);
            // No padding at the end of a line, so the pixels can be compared directly with
            // ffmpeg's packed frames.
            EXPECT_EQ(frame.bytesPerLine, 160 * 4);
            const int difference = TestMovies::largestDifference(pixels(frame), c.expected);
            // A difference of up to 3 is let through, so the match need not be byte for byte; a
            // negative result fails as well.
            EXPECT_TRUE(difference >= 0 && difference <= 3)
                << movie.toStdString() << " at " << c.seconds << ": " << difference;
        }
    }
}

TEST(MediaVideoReaderTest, PresentationSizeAppliesTheSampleAspectRatio)
{
    auto avi = MediaVideoReader::openFile(movies().avi);
    ASSERT_TRUE(avi);
    // The coded picture is 160 by 120, and a sample aspect ratio of 2 doubles the width alone to
    // 320.
    EXPECT_EQ(avi->presentationSize(), QSizeF(320, 120));
    auto mp4 = MediaVideoReader::openFile(movies().mp4);
    ASSERT_TRUE(mp4);
    EXPECT_EQ(mp4->presentationSize(), QSizeF(160, 120));
    // 90 frames at 30 per second make 3 seconds.
    EXPECT_NEAR(mp4->duration(), 3.0, 0.05);
}

TEST(MediaVideoReaderTest, RequestsJustAheadDecodeOnWithoutSeeking)
{
    auto reader = MediaVideoReader::openFile(movies().mp4);
    ASSERT_TRUE(reader);
    MediaVideoFrame frame;
    ASSERT_TRUE(reader->frameAt(0.2, &frame));
    // Counted after the first request, so seeks made while opening or reaching 0.2 seconds do not
    // matter. That request shows frame 6, which is why the loop goes on from 7.
    const qint64 seeks = reader->seekCount();
    for (int i = 7; i < 60; ++i) {
        ASSERT_TRUE(reader->frameAt(i / 30.0, &frame));
        // The frame must bear its own start time, so skipping or repeating one while decoding on
        // would show: i = 7 has to give 0.2333.
        EXPECT_NEAR(frame.time, i / 30.0, 1e-6);
    }
    EXPECT_EQ(reader->seekCount(), seeks);
    // Backwards needs a seek.
    ASSERT_TRUE(reader->frameAt(0.1, &frame));
    EXPECT_GT(reader->seekCount(), seeks);
}

TEST(MediaVideoReaderTest, RefusesWhatIsNoMovieOfItsOwn)
{
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("list.ffconcat"));
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The script names a movie that exists and opens by itself, so a missing target can't be the
    // reason for the refusal. The playlist below does the same.
    file.write("ffconcat version 1.0\nfile '" + movies().mp4.toUtf8() + "'\n");
    file.close();
    const QString playlist = dir.filePath(QStringLiteral("list.m3u8"));
    QFile m3u(playlist);
    ASSERT_TRUE(m3u.open(QIODevice::WriteOnly));
    m3u.write("#EXTM3U\n#EXTINF:3,\n" + movies().mp4.toUtf8() + "\n");
    m3u.close();
    const QString garbage = dir.filePath(QStringLiteral("garbage.mov"));
    QFile g(garbage);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write(QByteArray(5000, '\x17'));
    g.close();
    // A sound container with no picture stream in it, unlike the noise above.
    const QString sound = dir.filePath(QStringLiteral("sound.m4a"));
    int code = -1;
    runToolForOutput(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("sine=duration=1"), QStringLiteral("-c:a"), QStringLiteral("aac"), sound},
                     &code);
    // Without this file the loop would see a refusal for a missing path and prove nothing about
    // sound.
    ASSERT_EQ(code, 0);
    for (const QString& path : {list, playlist, garbage, sound, dir.filePath(QStringLiteral("absent.mp4"))}) {
        PlatformError error;
        EXPECT_FALSE(MediaVideoReader::openFile(path, &error)) << path.toStdString();
        // A null reader is not enough: the caller must also be told why, through a code other than
        // 0.
        EXPECT_NE(error.code, 0) << path.toStdString();
    }
    // A movie cut short gives what it holds, or fails, without hanging.
    QFile whole(movies().mp4);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const QString cut = dir.filePath(QStringLiteral("cut.mp4"));
    QFile c(cut);
    ASSERT_TRUE(c.open(QIODevice::WriteOnly));
    c.write(bytes.left(bytes.size() * 2 / 3));
    c.close();
    // Neither the opening nor the frames carry an expectation, because either outcome is accepted;
    // the test is that each call returns, including those past the cut and past the end.
    if (auto reader = MediaVideoReader::openFile(cut)) {
        MediaVideoFrame frame;
        for (double t : {0.0, 1.5, 2.9, 10.0})
            reader->frameAt(t, &frame);
    }
}

// MPEG-2 carries its colour matrix as a byte that decoders pass on unchecked:
// a value no colour space has is refused with an error, where the same movie
// with its own value shows its picture.
TEST(MediaVideoReaderTest, RefusesAColourSpaceOutsideTheKnownOnes)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("colour.mpg"));
    int code = -1;
    runToolForOutput(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("color=c=red:s=16x16:d=0.2"), QStringLiteral("-c:v"),
                      QStringLiteral("mpeg2video"), QStringLiteral("-colorspace"), QStringLiteral("bt709"),
                      QStringLiteral("-color_primaries"), QStringLiteral("bt709"), QStringLiteral("-color_trc"),
                      QStringLiteral("bt709"), good},
                     &code);
    ASSERT_EQ(code, 0);
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    // The sequence display extension: identifier 2, then primaries,
    // transfer and matrix bytes.
    int patched = 0;
    // The length of 4 is given because the pattern starts with zero bytes, which would end a C
    // string. The condition moves at to the next match, the step of 4 passes over it, and -1 ends
    // the loop.
    for (qsizetype at = 0; (at = bytes.indexOf(QByteArray("\x00\x00\x01\xB5", 4), at)) >= 0; at += 4)
        if (at + 7 < bytes.size() && (uchar(bytes[at + 4]) >> 4) == 2) {
            bytes[at + 7] = char(200);
            ++patched;
        }
    // If no extension was found, the bad file would equal the good one and the refusal below would
    // test nothing.
    ASSERT_GT(patched, 0);
    const QString bad = dir.filePath(QStringLiteral("bad.mpg"));
    QFile out(bad);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();

    MediaVideoFrame frame;
    auto reader = MediaVideoReader::openFile(good);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->frameAt(0, &frame));
    PlatformError error;
    reader = MediaVideoReader::openFile(bad, &error);
    // The refusal may come at opening or only with the first frame; both are accepted, and either
    // must leave an error code.
    if (reader) {
        EXPECT_FALSE(reader->frameAt(0, &frame, &error));
    }
    EXPECT_NE(error.code, 0);
}
