// Cue sheets parsed without files and checked against cuetools' reading of
// the same sheets; the import of the audio a sheet names, through either
// path, and sheets naming nothing that can be read.

#include "ImportTestSupport.h"

#include "project/jobs/CueSheet.h"

#include <sys/stat.h>

using namespace ImportTest;

namespace {

// Labels keep their metadata as a list of key and value maps rather than as one map, so the lookup
// walks the list and returns the first entry with the key. An absent key gives an invalid
// QVariant, which lets the tests tell a flag never set from one set to false.
QVariant value(const QVariantMap& label, const QString& key)
{
    for (const QVariant& item : label.value("metadata").toList()) {
        if (item.toMap().value("key").toString() == key)
            return item.toMap().value("value");
    }
    return {};
}

// Keeps the order of sheet.labels, so the entry at n is the sheet's track n + 1, whatever number
// its TRACK line carries.
QList<QVariantMap> ofType(const CueSheet& sheet, const QString& type)
{
    QList<QVariantMap> found;
    for (const QVariantMap& label : sheet.labels) {
        if (label.value("type").toString() == type)
            found.append(label);
    }
    return found;
}

// "m:ss.ff" as cuebreakpoints prints it.
double cueTime(const QString& text)
{
    // A CD frame is 1/75 s, so "1:02.03" splits into 1, "02" and "03" and gives 60 + 2 + 3/75 =
    // 62.04. Without a dot, value(1) is an empty string and counts as no frames.
    const QStringList minutes = text.split(':');
    const QStringList seconds = minutes.value(1).split('.');
    return minutes[0].toInt() * 60 + seconds[0].toInt() + seconds.value(1).toInt() / 75.0;
}

// The track numbers start at 05, so a reader that took them for positions would go wrong. Only the
// second track has an index above 01, and only the third has no performer.
const char* const kAlbum = R"(REM GENRE Test
CATALOG 1234567890123
PERFORMER "The Band"
TITLE "Album"
SONGWRITER "Writer"
FILE "audio.wav" WAVE
  TRACK 05 AUDIO
    TITLE "First"
    PERFORMER "Alice"
    SONGWRITER "Sam"
    ISRC USABC1234567
    FLAGS PRE SCMS
    INDEX 00 00:00:00
    INDEX 01 00:00:00
  TRACK 06 AUDIO
    TITLE "Second"
    PERFORMER "Bob"
    INDEX 00 00:01:00
    INDEX 01 00:01:30
    INDEX 02 00:01:50
  TRACK 07 AUDIO
    TITLE "Third"
    INDEX 00 00:02:10
    INDEX 01 00:02:74
)";

// No pregaps, a track without a title, CRLF line ends.
const char* const kPlain = "FILE \"audio.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    PERFORMER \"Ann\"\r\n"
                           "    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    TITLE \"Two\"\r\n"
                           "    INDEX 01 01:02:03\r\n  TRACK 03 AUDIO\r\n    INDEX 01 03:00:74\r\n";

// No pregaps, odd lines, "\r" line ends.
const char* const kBare = "TITLE\rFILE\rINDEX\rCATALOG\rTRACK 01 AUDIO\rINDEX 01\rINDEX 01 00:00:00\r"
                          "TRACK 02 AUDIO\rFLAGS DCP\rINDEX 01 02:03:45\rTRACK 03 AUDIO\rINDEX 01 02:04.5\r"
                          "INDEX 01 7\rFILE audio.wav WAVE\r";

}  // namespace

TEST(CueSheet, TracksAgreeWithCuetools)
{
    QTemporaryDir dir;
    for (const char* text : {kAlbum, kPlain}) {
        const QString path = dir.filePath("sheet.cue");
        writeFile(path, text);
        const CueSheet sheet = CueSheet::parse(text, dir.path());
        const QList<QVariantMap> tracks = ofType(sheet, "track");
        // The tool prints the points between tracks and none for the start of the first, so three
        // tracks give two lines and line t - 1 belongs to track t.
        const QStringList breaks = QString::fromUtf8(output("cuebreakpoints", {path})).split('\n', Qt::SkipEmptyParts);
        // Stops the test before breaks[t - 1] can run past the end of a shorter list.
        ASSERT_EQ(breaks.size() + 1, tracks.size()) << text;
        for (qsizetype t = 1; t < tracks.size(); ++t)
            EXPECT_NEAR(tracks[t].value("location").toDouble(), cueTime(breaks[t - 1]), 1e-9) << text;
        // The doubled backslash passes the two characters \n to cueprint, which turns them into
        // the line end itself. The bar is in each line, so a track with neither title nor
        // performer prints "|" and is not dropped with the empty parts.
        const QStringList printed =
            QString::fromUtf8(output("cueprint", {"-t", "%t|%p\\n", path})).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(printed.size(), tracks.size());
        for (qsizetype t = 0; t < tracks.size(); ++t) {
            // Empty fields are kept here: "|Ann" gives an empty title and "Ann" as the performer.
            // A missing performer compares equal to an empty string on both sides.
            const QStringList fields = printed[t].split('|');
            // A track without a title keeps its running name.
            const QString name = fields[0].isEmpty() ? QStringLiteral("Track %1").arg(t + 1, 2, 10, QChar('0')) : fields[0];
            EXPECT_EQ(value(tracks[t], "name").toString(), name);
            EXPECT_EQ(value(tracks[t], "performer").toString(), fields.value(1));
        }
    }
}

TEST(CueSheet, LinesReadAsTheSheetMeans)
{
    // The folder is joined to the name in the FILE line and need not exist, since the sheet is
    // handed over as text.
    const CueSheet album = CueSheet::parse(kAlbum, "/music");
    EXPECT_EQ(album.metadata.value("ean/upc"), QVariant("1234567890123"));
    EXPECT_EQ(album.metadata.value("title"), QVariant("Album"));
    EXPECT_EQ(album.metadata.value("performers"), QVariant("The Band"));
    EXPECT_EQ(album.metadata.value("songwriter"), QVariant("Writer"));
    EXPECT_EQ(album.audioURL, QUrl::fromLocalFile("/music/audio.wav"));
    const QList<QVariantMap> tracks = ofType(album, "track");
    ASSERT_EQ(tracks.size(), 3);
    EXPECT_EQ(value(tracks[0], "songwriter"), QVariant("Sam"));
    EXPECT_EQ(value(tracks[0], "isrc"), QVariant("USABC1234567"));
    EXPECT_EQ(value(tracks[0], "preEmphasis"), QVariant(true));
    EXPECT_EQ(value(tracks[0], "scms"), QVariant(true));
    // The second track has no FLAGS line, so the flags of the first must not carry over to it.
    EXPECT_FALSE(value(tracks[1], "preEmphasis").isValid());
    // With pregaps each track ends at the next one's INDEX 00; the first
    // track's INDEX 00 changes nothing.
    EXPECT_DOUBLE_EQ(tracks[0].value("length").toDouble(), 1.0);
    // A track starts at its INDEX 01: 1 s and 30 frames is 1 + 30/75 = 1.4, not the 1.0 of its
    // INDEX 00.
    EXPECT_DOUBLE_EQ(tracks[1].value("location").toDouble(), 1.4);
    // The third track's INDEX 00, at 2 s and 10 frames, ends the second: 2.1333 - 1.4 = 0.7333 s.
    EXPECT_DOUBLE_EQ(tracks[1].value("length").toDouble(), 2 + 10 / 75.0 - 1.4);
    // currentTrack counts in labels, where the index label takes a place too, so it is not the
    // track's position among the tracks. After parsing it stands on the last track.
    EXPECT_EQ(album.currentTrack, album.labels.indexOf(tracks[2]));
    const QList<QVariantMap> indexes = ofType(album, "index");
    // INDEX 00 and 01 shape the tracks and leave no label of their own; INDEX 02 alone gives one,
    // at 1 s and 50 frames.
    ASSERT_EQ(indexes.size(), 1);
    EXPECT_DOUBLE_EQ(indexes[0].value("location").toDouble(), 1 + 50 / 75.0);

    const CueSheet bare = CueSheet::parse(kBare, "/music");
    // Keywords with nothing after them add no entry, not even an empty one.
    EXPECT_TRUE(bare.metadata.isEmpty());
    const QList<QVariantMap> bareTracks = ofType(bare, "track");
    ASSERT_EQ(bareTracks.size(), 3);
    EXPECT_EQ(value(bareTracks[0], "name"), QVariant("Track 01"));
    // 02:03:45 is 2 * 60 + 3 + 45/75 = 123.6 s.
    EXPECT_DOUBLE_EQ(bareTracks[1].value("location").toDouble(), 123.6);
    // With a single colon the text is minutes and decimal seconds: 02:04.5 is 124.5 s. The later
    // "INDEX 01 7" has no colon and leaves that start alone.
    EXPECT_DOUBLE_EQ(bareTracks[2].value("location").toDouble(), 124.5);
    // Without pregaps a track ends where the next one starts.
    EXPECT_DOUBLE_EQ(bareTracks[0].value("length").toDouble(), 123.6);
    EXPECT_DOUBLE_EQ(bareTracks[1].value("length").toDouble(), 124.5 - 123.6);
    EXPECT_FALSE(value(bareTracks[1], "preEmphasis").isValid());
    // A FILE line without quotes names nothing.
    EXPECT_TRUE(bare.audioURL.isEmpty());
}

TEST(CueSheet, ImportsTheNamedAudioThroughEitherPath)
{
    QTemporaryDir dir;
    // The audio must outlast the last INDEX 01 of kAlbum, 2 s and 74 frames or 2.987 s, which
    // leaves only 13 ms in a 3 s file.
    make("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", dir.filePath("audio.wav"), "synth", "3", "sine", "440"});
    make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=r=48000:d=3", "-c:a", "libopus", dir.filePath("audio.opus")});
    for (const char* audio : {"audio.wav", "audio.opus"}) {
        SCOPED_TRACE(audio);
        const QString path = dir.filePath("album.cue");
        // The replacement works on a copy and changes the name alone, so the Opus file is still
        // announced as WAVE and has to import all the same.
        writeFile(path, QByteArray(kAlbum).replace("audio.wav", audio));
        JobsTest::AssetFolder folder;
        auto import = job(folder, path);
        import->start();
        ASSERT_FALSE(import->error()) << qPrintable(import->error()->localizedDescription());
        EXPECT_EQ(import->metadata().value("title"), QVariant("Album"));
        const QList<QVariantMap> labels = import->labels();
        // Three tracks and the label of INDEX 02; the last track comes last, at 3.
        ASSERT_EQ(labels.size(), 4);
        // The last track ends with the audio.
        const double end = edit(channels(*import)[0]).value("length").toDouble();
        // The decoded length may differ slightly from 3 s, so the track's end is then compared
        // with the length measured here.
        EXPECT_NEAR(end, 3.0, 0.001);
        EXPECT_DOUBLE_EQ(labels[3].value("location").toDouble() + labels[3].value("length").toDouble(), end);
    }
}

TEST(CueSheet, SheetsNamingNothingReadableFailAtOnce)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe.wav");
    // Opening a pipe for reading waits for a writer, and none ever comes: an import that opened it
    // without looking at its kind would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        QByteArray sheet;
        QString domain;
        qint64 code;
    };
    // The first four sheets can be read but lead to no usable audio: a device without end, a pipe,
    // a missing file and a name without quotes. They share one error, while the last two fail on
    // the sheet itself, each with its own domain.
    const Case cases[] = {
        {"FILE \"/dev/zero\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", ImportOperationError::classDomain(), 1},
        {"FILE \"pipe.wav\" WAVE\n", ImportOperationError::classDomain(), 1},
        {"FILE \"missing.wav\" WAVE\n", ImportOperationError::classDomain(), 1},
        {"FILE audio.wav WAVE\n", ImportOperationError::classDomain(), 1},
        // Not UTF-8 text.
        {"TITLE \"\xFF\xFE\"\n", QBLCocoaError::classDomain(), 261},
        // Longer than any sheet.
        {QByteArray(CueSheet::maximumLength + 1, ' '), QBLFileError::classDomain(), EFBIG},
    };
    for (const Case& c : cases) {
        // Cut to 40 bytes so that the oversized sheet does not fill the log.
        SCOPED_TRACE(c.sheet.left(40).constData());
        const QString path = dir.filePath("sheet.cue");
        writeFile(path, c.sheet);
        JobsTest::AssetFolder folder;
        auto import = job(folder, path);
        import->start();
        EXPECT_EQ(domainOf(*import), c.domain);
        // An import that wrongly succeeds counts as code 0, which no case expects, so it fails the
        // comparison without a null error being read.
        EXPECT_EQ(import->error() ? import->error()->code() : 0, c.code);
        expectNothingLeft(folder, *import);
    }
}

// Tracks run from index to index and the last one to the audio's end: an
// index before the one it follows, or at or past the end of the 3 s audio,
// is refused naming the sheet and the line, and nothing of the audio stays.
TEST(CueSheet, IndexesBackwardsOrPastTheAudioAreRefused)
{
    QTemporaryDir dir;
    make("sox", {"-R", "-n", "-r", "44100", "-c", "1", "-b", "16", dir.filePath("audio.wav"), "synth", "3", "sine", "440"});
    const QByteArray head = "FILE \"audio.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    struct Case {
        const char* name;
        QByteArray tail;
        qint64 code;  // 0: imports
        // Text the error message must contain; empty for the case that imports.
        const char* where;
    } cases[] = {
        {"in order", "  TRACK 02 AUDIO\n    INDEX 00 00:01:00\n    INDEX 01 00:02:74\n", 0, ""},
        {"track past the end", "  TRACK 02 AUDIO\n    INDEX 01 100:00:00\n", ImportOperation::CueIndexPastFile,
         "INDEX 01 of track 2 (line 5)"},
        {"track at the end", "  TRACK 02 AUDIO\n    INDEX 01 00:03:00\n", ImportOperation::CueIndexPastFile,
         "INDEX 01 of track 2 (line 5)"},
        {"index past the end", "    INDEX 02 00:04:00\n", ImportOperation::CueIndexPastFile,
         "INDEX 02 of track 1 (line 4)"},
        {"track backwards", "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n  TRACK 03 AUDIO\n    INDEX 01 00:01:00\n",
         ImportOperation::CueIndexBackwards, "INDEX 01 of track 3 (line 7)"},
        {"pregap after its start", "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n    INDEX 00 00:01:00\n",
         ImportOperation::CueIndexBackwards, "INDEX 00 of track 2 (line 6)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("album.cue");
        writeFile(path, head + c.tail);
        JobsTest::AssetFolder folder;
        auto import = job(folder, path);
        import->start();
        // The sheet in order starts its last track at 2.987 s, one frame before the end; the same
        // index at 3 s is refused. Its two labels are the two tracks, as INDEX 00 gives none.
        if (!c.code) {
            ASSERT_FALSE(import->error()) << qPrintable(import->error()->localizedDescription());
            EXPECT_EQ(import->labels().size(), 2);
            continue;
        }
        ASSERT_TRUE(import->error());
        EXPECT_EQ(import->error()->domain(), ImportOperationError::classDomain());
        EXPECT_EQ(import->error()->code(), c.code);
        const QString text = import->error()->localizedDescription();
        EXPECT_TRUE(text.contains("album.cue") && text.contains(c.where)) << qPrintable(text);
        expectNothingLeft(folder, *import);
    }
}
