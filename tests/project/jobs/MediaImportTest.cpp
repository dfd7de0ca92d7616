// The media path against ffmpeg's own decoding of the same files: tracks of
// a movie summed, MP3 tags, Opus on the summary grid; refusals before any
// file; truncation, cancellation and the fallback from the general path.

#include "ImportTestSupport.h"

#include <QMutex>

#include <sys/stat.h>

#include <cstring>
#include <functional>

using namespace ImportTest;

namespace {

// Returns interleaved 32-bit little-endian floats from ffmpeg's standard output. The selection
// follows the input file, so it acts on the output: a track map or a filter graph. Without one
// ffmpeg picks the track itself.
QByteArray decoded(const QString& file, const QStringList& selection = {})
{
    QStringList arguments{"-v", "error", "-i", file};
    arguments += selection;
    arguments << "-f" << "f32le" << "-";
    return output("ffmpeg", arguments);
}

// Where each SimpleBlock's track number lies, found by walking the
// Segment's Clusters element by element: a search for the bytes of a block
// also hits the file's header and the random identifiers ffmpeg writes.
QList<qsizetype> simpleBlockTracks(const QByteArray& bytes)
{
    // Bytes of the variable-length number at `at`; 0 when there is none.
    const auto width = [&bytes](qsizetype at) {
        if (at >= bytes.size())
            return 0;
        // The leading zero bits of the first byte give the width: 0xA3 (1010 0011) is one byte
        // long, 0x44 (0100 0100) two, 0x18 (0001 1000) four. A zero byte has no marker and yields
        // 0, which ends the walk.
        for (int n = 1; n <= 8; ++n)
            if (uchar(bytes[at]) & (0x80 >> (n - 1)))
                return n;
        return 0;
    };
    QList<qsizetype> found;
    // A std::function rather than a plain lambda, since the walk calls itself for nested elements.
    // All levels append to the same list, in file order.
    std::function<void(qsizetype, qsizetype)> walk = [&](qsizetype at, qsizetype end) {
        while (at < end) {
            const int idWidth = width(at);
            // At least one size byte must follow the identifier, hence >= here and > for the size
            // below.
            if (idWidth == 0 || at + idWidth >= end)
                return;
            quint32 id = 0;
            // Identifiers keep their marker bit, so they compare directly with the constants
            // below; sizes have it masked off.
            for (int i = 0; i < idWidth; ++i)
                id = id << 8 | uchar(bytes[at + i]);
            at += idWidth;
            const int sizeWidth = width(at);
            if (sizeWidth == 0 || at + sizeWidth > end)
                return;
            // A one-byte size 0x88 masked with 0x7F gives 8. When every value bit is set, as in
            // 0xFF, the size is unknown.
            quint64 size = uchar(bytes[at]) & (0xFFu >> sizeWidth);
            bool unknown = size == (0xFFu >> sizeWidth);
            for (int i = 1; i < sizeWidth; ++i) {
                size = size << 8 | uchar(bytes[at + i]);
                unknown = unknown && uchar(bytes[at + i]) == 0xFF;
            }
            at += sizeWidth;
            // An unknown or overlong size runs to the end of the parent. The comparison is made
            // unsigned, before the cast, so a huge size cannot turn negative. A Cluster read as
            // the child of an unsized one is still entered.
            const qsizetype next = unknown || size > quint64(end - at) ? end : at + qsizetype(size);
            if (id == 0x18538067 || id == 0x1F43B675)  // Segment, Cluster
                walk(at, next);
            else if (id == 0xA3)  // SimpleBlock: the track number comes first
                found.append(at);
            // The position has already moved past the identifier and size, so even an empty
            // element advances the walk and it terminates.
            at = next;
        }
    };
    walk(0, bytes.size());
    return found;
}

// Planar channels of interleaved floats.
std::vector<std::vector<float>> planes(const QByteArray& data, int channels)
{
    const std::vector<float> all = floats(data);
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    // With two channels, values 0, 2, 4 go to the first and 1, 3, 5 to the second.
    for (size_t i = 0; i < all.size(); ++i)
        out[i % size_t(channels)].push_back(all[i]);
    return out;
}

// Source description for ffmpeg's lavfi input: sine(440, 48000, 1.5) gives
// "sine=f=440:r=48000:d=1.5", a mono tone.
QString sine(double frequency, int rate, double seconds)
{
    return QStringLiteral("sine=f=%1:r=%2:d=%3").arg(frequency).arg(rate).arg(seconds);
}

// Qt takes a plain function as message handler, so what it collects has to live outside it. The
// lock is needed because any thread may log.
QStringList messages;
QMutex messagesLock;
void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&messagesLock);
    messages.append(message);
}

}  // namespace

TEST(MediaImport, TracksOfAMovieArriveAsTheirSum)
{
    QTemporaryDir dir;
    const QString two = dir.filePath("two.mp4");
    make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", sine(440, 48000, 1.5), "-f", "lavfi", "-i", sine(1230, 48000, 1.5),
                    "-map", "0", "-map", "1", "-c:a", "aac", "-ac", "2", two});
    JobsTest::AssetFolder folder;
    auto import = job(folder, two);
    import->importWithAVFoundation(QUrl::fromLocalFile(two));
    ASSERT_FALSE(import->error()) << qPrintable(import->error()->localizedDescription());
    const auto ours = samples(folder, *import);
    // normalize=0 makes amix add the tracks at full level; by default it would scale them down and
    // the sum would not match.
    const auto theirs = planes(
        decoded(two, {"-filter_complex", "[0:a:0][0:a:1]amix=inputs=2:normalize=0"}), 2);
    ASSERT_EQ(ours.size(), 2u);
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(ours[c].size(), theirs[c].size());
        // Only the largest difference is kept and reported once per channel, instead of a failure
        // for each sample.
        double worst = 0;
        for (size_t i = 0; i < ours[c].size(); ++i)
            worst = std::max(worst, double(std::abs(ours[c][i] - theirs[c][i])));
        EXPECT_LE(worst, 1e-5) << "channel " << c;
    }
    EXPECT_DOUBLE_EQ(edit(channels(*import)[0]).value("length").toDouble(), double(ours[0].size()) / 48000);

    // A second track at another rate is converted, and the first sets the length.
    const QString mixed = dir.filePath("mixed.mp4");
    // The second track is 0.3 s longer and runs at 44.1 kHz, so both the rate and the length show
    // which track decided them.
    make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", sine(440, 48000, 1.0), "-f", "lavfi", "-i", sine(660, 44100, 1.3),
                    "-map", "0", "-map", "1", "-c:a", "aac", mixed});
    JobsTest::AssetFolder other;
    auto second = job(other, mixed);
    second->importWithAVFoundation(QUrl::fromLocalFile(mixed));
    ASSERT_FALSE(second->error()) << qPrintable(second->error()->localizedDescription());
    EXPECT_EQ(second->sampleRate(), 48000);
    // The first track is mono, so its count of floats is its count of frames.
    EXPECT_EQ(samples(other, *second)[0].size(), floats(decoded(mixed, {"-map", "0:a:0"})).size());
}

TEST(MediaImport, MP3TagsArriveAsPlainTextAndData)
{
    QTemporaryDir dir;
    const QString wave = dir.filePath("tone.wav");
    const QString mp3 = dir.filePath("tone.mp3");
    const QString picture = dir.filePath("cover.png");
    make("sox", {"-n", "-r", "44100", "-c", "2", wave, "synth", "0.7", "sine", "300", "sine", "500"});
    make("lame", {"--quiet", wave, mp3});
    make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=red:s=8x8", "-frames:v", "1", picture});
    // The tags are added after encoding, which leaves the audio as lame wrote it.
    make("mid3v2", {"-c", "Take one", "-p", picture, mp3});
    JobsTest::AssetFolder folder;
    auto import = job(folder, mp3);
    import->importWithAVFoundation(QUrl::fromLocalFile(mp3));
    ASSERT_FALSE(import->error()) << qPrintable(import->error()->localizedDescription());
    // The reference is interleaved stereo and holds two floats for each frame of one channel.
    EXPECT_EQ(samples(folder, *import)[0].size() * 2, floats(decoded(mp3)).size());
    EXPECT_EQ(import->metadata().value("comments"), QVariant(QStringLiteral("Take one")));
    // The picture must come back byte for byte as the PNG file, not decoded and written anew.
    EXPECT_EQ(import->metadata().value("imageData").toByteArray(), readFile(picture));
}

TEST(MediaImport, OpusFallsBackAndWritesTheSummaryGrid)
{
    QTemporaryDir dir;
    const QString opus = dir.filePath("voice.opus");
    // 1.2345 s at 48 kHz is 59256 frames, 231 times 256 and 120 more, so the tone does not end on
    // a multiple of 256.
    make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", sine(700, 48000, 1.2345), "-c:a", "libopus", opus});
    JobsTest::AssetFolder folder;
    auto import = job(folder, opus);
    import->start();   // the general path cannot read Opus
    ASSERT_FALSE(import->error()) << qPrintable(import->error()->localizedDescription());
    const auto ours = samples(folder, *import);
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].size(), floats(decoded(opus)).size());
    EXPECT_DOUBLE_EQ(edit(channels(*import)[0]).value("length").toDouble(), double(ours[0].size()) / 48000);
    // A mono source plays on both outputs.
    EXPECT_EQ(channels(*import)[0].toMap().value("outputChannelIndexes").toList(), (QVariantList{0, 1}));
    expectSummariesOnTheGrid(folder, *import);
}

TEST(MediaImport, RefusalsComeInOrderBeforeAnyFile)
{
    QTemporaryDir dir;
    const QString garbage = dir.filePath("garbage.mov");
    writeFile(garbage, QByteArray(5000, '\x5A'));
    const QString video = dir.filePath("video.mp4");
    make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=d=1:s=32x32", "-c:v", "mpeg4", video});
    const QString zero = dir.filePath("zero.m4a");
    make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", sine(440, 48000, 1), "-t", "0", "-c:a", "aac", zero});
    const QString fifo = dir.filePath("pipe.mp4");
    // Opening a pipe for reading waits for a writer, and none ever comes here: the import has to
    // refuse it without blocking.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Matroska states its duration and rate as doubles: 5e12 s at 2 MHz is
    // more frames than 64 bits count. With its blocks moved to a track that
    // does not exist it decodes to nothing at all.
    const QString pcm = dir.filePath("pcm.mkv");
    make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", sine(440, 48000, 0.05), "-c:a", "pcm_s16le", pcm});
    const QByteArray original = readFile(pcm);
    // The first element `id` after `from` holding a double.
    auto setDouble = [](QByteArray& bytes, const QByteArray& id, double value, qsizetype from = 0) {
        // A failed search for the starting text passes -1, which indexOf would take as a position
        // counted from the end.
        ASSERT_GE(from, 0);
        // 0x88 is the one-byte size 8, so only an element holding a full double matches.
        const qsizetype at = bytes.indexOf(id + '\x88', from);
        ASSERT_GE(at, 0);
        quint64 bits = 0;
        std::memcpy(&bits, &value, 8);
        // Matroska stores the most significant byte first: 2e6 is 0x413E848000000000 and is
        // written as 0x41, 0x3E and so on.
        for (int i = 0; i < 8; ++i)
            bytes[at + id.size() + 1 + i] = char(bits >> (56 - 8 * i));
    };
    QByteArray huge = original;
    // 5e15 ms are 5e12 s; at 2e6 Hz that makes 1e19 frames, above the 9.22e18 a signed 64-bit
    // count can hold.
    setDouble(huge, QByteArray("\x44\x89", 2), 5e15);  // duration, in milliseconds
    // The sampling frequency, in the track's audio settings after its codec
    // (the track's random identifier comes before).
    setDouble(huge, QByteArray("\xB5", 1), 2e6, huge.indexOf("A_PCM"));
    const QString hugeRate = dir.filePath("huge-rate.mkv");
    writeFile(hugeRate, huge);
    QByteArray strayed = original;
    int blocks = 0;
    for (const qsizetype at : simpleBlockTracks(strayed))
        if (uchar(strayed[at]) == 0x81) {
            // 0x81 is track 1 and 0x82 track 2, both one byte wide, so no size or position in the
            // file changes.
            strayed[at] = char(0x82);
            ++blocks;
        }
    // Without a changed block the file would still be a good one and the case below would test
    // nothing.
    ASSERT_GT(blocks, 0);
    const QString noFrames = dir.filePath("no-frames.mkv");
    writeFile(noFrames, strayed);
    struct Case {
        QString file;
        int code;
    };
    // The pipe and the missing file share the code of unreadable data; a track without samples and
    // one whose blocks belong elsewhere both give 5.
    for (const Case& c : {Case{garbage, 1}, Case{video, 3}, Case{zero, 5}, Case{fifo, 1},
                          Case{dir.filePath("missing.mp4"), 1}, Case{hugeRate, 6}, Case{noFrames, 5}}) {
        SCOPED_TRACE(qPrintable(c.file));
        JobsTest::AssetFolder folder;
        auto import = job(folder, c.file);
        import->importWithAVFoundation(QUrl::fromLocalFile(c.file));
        EXPECT_EQ(domainOf(*import), AVFoundationImportError::classDomain());
        // Zero stands for no error, so an import that wrongly succeeds is reported instead of
        // dereferencing null.
        EXPECT_EQ(import->error() ? import->error()->code() : 0, c.code);
        expectNothingLeft(folder, *import);
    }
}

TEST(MediaImport, TruncationFailsAndCancellationEndsQuietlyWithNothingLeft)
{
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.mp4");
    // The index first, so a file cut short still opens.
    make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", sine(440, 48000, 3), "-c:a", "aac", "-movflags", "+faststart",
                    whole});
    const QString cut = dir.filePath("cut.mp4");
    const QByteArray bytes = readFile(whole);
    // With the index in front, the cut at six tenths falls in the audio data: the file opens and
    // fails only while it is read.
    writeFile(cut, bytes.left(bytes.size() * 6 / 10));
    {
        JobsTest::AssetFolder folder;
        auto import = job(folder, cut);
        import->importWithAVFoundation(QUrl::fromLocalFile(cut));
        EXPECT_TRUE(import->error());
        expectNothingLeft(folder, *import);
    }
    {
        JobsTest::AssetFolder folder;
        // Cancelled before the import begins, so the outcome does not depend on timing.
        // Cancellation is no error, but it must leave the folder as empty as a failure does.
        auto import = job(folder, whole);
        import->cancel();
        import->importWithAVFoundation(QUrl::fromLocalFile(whole));
        EXPECT_FALSE(import->error());
        expectNothingLeft(folder, *import);
    }
}

TEST(MediaImport, EmptyWaveFailsBothPathsAndLogsTheFirstFailure)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.wav");
    // Trimming to zero length leaves a valid header with no samples.
    make("sox", {"-n", "-r", "48000", "-c", "1", "-b", "16", empty, "trim", "0", "0"});
    JobsTest::AssetFolder folder;
    auto import = job(folder, empty);
    // The list is shared by the whole program, so it is emptied before the handler goes in.
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    import->start();
    // Restored before the checks, so that nothing logged later is counted.
    qInstallMessageHandler(previous);
    // The error kept is that of the second path; the first path's failure shows only in the log.
    EXPECT_EQ(domainOf(*import), AVFoundationImportError::classDomain());
    EXPECT_EQ(import->error() ? import->error()->code() : 0, 5);
    expectNothingLeft(folder, *import);
    QMutexLocker lock(&messagesLock);
    // Exactly one message: a further warning during the import fails the test, and an empty list
    // stops it before the first entry is read.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("importWithStream failed, attempting with AVFoundation: ")) << qPrintable(messages[0]);
}
