/*
 * Builds a small render graph in which a test source feeds the DDP file writer, then compares the
 * files of the resulting image with records laid out by hand. The fixture prepares stream, writer,
 * labels and metadata for each test, and a test fills the source's samples, sets the content
 * properties and calls render. The finished image is then checked byte by byte, parsed back, or
 * handed to md5sum and libburn as independent readers. Failure tests use the same source to block
 * a file or cancel the job in mid-render and expect an empty folder afterwards. The last test
 * leaves the graph out and drives the content class directly with labels and formats at and beyond
 * the limits.
 */
#include "project/files/QBLAudioFileDDPContent.h"

#include "platform/foundation/Operation.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/files/QBLAudioFileWriterAudioProcessor.h"

#include "FilesTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <libburn/libburn.h>

#include <cerrno>
#include <cstdlib>

using namespace FilesTest;

namespace {

// Plays interleaved 16-bit stereo samples; on its first block it can put a
// folder where a file of the image will go, or cancel the job.
class DDPTestSource : public QBLAudioProcessor {
public:
    QBL_CLASS(DDPTestSource)
    bool initializeForRender(QBLErrorRef*) override { return true; }
    // Samples are looked up by the absolute time of the block, not by a running counter, so a new
    // render with the same source starts again from the first sample. Past the end of the vector
    // the output is silence.
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        // Keeps the largest block seen, so a test can check that the writer's render frames reach
        // the source.
        maximumBlock = std::max(maximumBlock, buffer.frames());
        for (uint64_t f = 0; f < buffer.frames(); ++f) {
            const uint64_t t = uint64_t(info.sampleTime()) + f;
            // Left and right alternate in the vector: frame 10 reads elements 20 and 21. Dividing
            // by 32768 is exact in float for 16-bit values, which lets a test demand identical
            // bytes in the image.
            for (uint64_t c = 0; c < 2; ++c)
                buffer.channel(c)[f] = 2 * t + c < samples.size() ? float(samples[2 * t + c]) / 32768.0f : 0.0f;
        }
        // The counter goes up here for every block, whether or not an obstruction is set, because
        // the cancel below relies on it too.
        if (++blocks == 1 && !obstruct.isEmpty()) {
            // The image is written inside a subfolder whose name during the render is not assumed,
            // so the obstruction goes into each one found. Hidden folders are listed too, in case
            // the name starts with a dot.
            for (const QString& entry : QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
                QDir(QDir(folder).filePath(entry)).mkdir(obstruct);
        }
        // Cancelling on the second block means that one block has already been rendered. With no
        // job set, lock() returns null and the render goes on.
        if (blocks == 2)
            if (auto job = operation.lock())
                job->cancel();
    }
    // Left, right, left, right; six seconds at 44100 Hz take 529200 values.
    std::vector<int16_t> samples;
    QString folder;
    QString obstruct;
    // Held weakly, so the test must keep its own reference to the job until the render is over.
    std::weak_ptr<Operation> operation;
    // Not reset by the source itself. A test that renders again must set it to 0, or neither the
    // first-block nor the second-block action happens again.
    int blocks = 0;
    uint64_t maximumBlock = 0;
};
// The stream description names the processor by this class name as a string, so it has to be
// registered before SetUp builds the stream.
QBL_REGISTER_CLASS(DDPTestSource, QBLAudioProcessor);

// Fits a value to a fixed-width field by adding spaces on the right or cutting what is too long.
// An empty value gives a field of spaces.
QByteArray pad(const QByteArray& value, int width)
{
    return value.leftJustified(width, ' ', true);
}

// A PQ entry laid out field by field from the record's table.
QByteArray pqEntry(const char* track, const char* index, const char* minutes, const char* seconds, const char* frames,
                   char control, const QByteArray& isrc = {}, const QByteArray& ean = {}, const QByteArray& text = {})
{
    // The widths add up to 64 bytes: 4 + 2 + 2 + 2 for the hours, three times 2 for the time, 2
    // for control, 2 blanks, then 12, 13 and 19.
    return QByteArray("VVVS") + track + index + "00" + minutes + seconds + frames + "0" + control + "  " + pad(isrc, 12) +
           pad(ean, 13) + pad(text, 19);
}

// Gives one 128-byte map record. The length starts at offset 14, the descriptor at 30 and the name
// at 74; numbers are right-aligned, texts left-aligned.
QByteArray mapEntry(const char* type, int length, const QByteArray& start, const QByteArray& descriptor,
                    const QByteArray& mode, const QByteArray& track, const QByteArray& name)
{
    return QByteArray("VVVM") + type + pad("", 8) + QByteArray::number(length).rightJustified(8, ' ') + pad(start, 8) +
           pad(descriptor, 8) + pad(mode.left(2), 2) + pad(mode.mid(2), 2) + pad("", 12) + " " + pad(track, 2) +
           pad("", 2) + pad("", 12) + "017" + pad(name, 17) + pad("", 22) + pad("", 15);
}

// Location and length are in seconds. The remaining values go in under their own keys, so a caller
// can set whatever the record under test needs.
QBLAudioLabelRef label(const char* type, double location, double length, const QVariantMap& values = {})
{
    auto l = QBLAudioLabel::labelOfType(QString::fromLatin1(type));
    l->setLocation(location);
    l->setLength(length);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        l->setValueForKey(it.key(), it.value());
    return l;
}

// Sorting by location lets parsed and written labels be compared by position in the list, whatever
// order the parser returns them in.
QList<QBLAudioLabelRef> tracksOf(const QList<QBLAudioLabelRef>& labels, const char* type = "track")
{
    QList<QBLAudioLabelRef> out;
    for (const auto& l : labels)
        if (l->type() == QLatin1String(type))
            out.append(l);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->location() < b->location(); });
    return out;
}

// The shell changes into the folder first because the checksum file lists bare file names, which
// md5sum resolves against the current directory. It exits with 0 only if each listed file matches.
bool md5sumChecks(const QString& folder, const QString& file)
{
    int code = -1;
    run("sh", {"-c", QStringLiteral("cd '%1' && md5sum --quiet -c '%2'").arg(folder, file)}, &code);
    return code == 0;
}

// The disc of the round trip: two tracks with a gap, an index, every text.
QVariantMap discMetadata()
{
    // The values all differ, so two fields swapped on writing or reading show up when the whole
    // map is compared.
    return {{"title", "Disc"},        {"performers", "Band"},       {"songwriter", "DS"},   {"composer", "DC"},
            {"arranger", "DA"},       {"message", "DM"},            {"ean/upc", "0123456789012"},
            {"masterID", "MASTER-1"}, {"ddpUserText", "hello"},     {"isrc", "ABCDE1234567"}};
}

QList<QBLAudioLabelRef> discLabels()
{
    // Track 1 covers 0 to 3 s and track 2 covers 4 to 6 s, which leaves a one-second gap. The
    // lower-case ISRC tests the change to upper case, scms is set on one track only, and both
    // tracks share a performer so that CD-TEXT has a repeated string to deal with.
    return {label("track", 0, 3, {{"isrc", "usabc1234567"}, {"scms", true}, {"userText", "first"}, {"name", "Alpha"},
                                  {"performer", "P1"}, {"songwriter", "S1"}, {"composer", "C1"}, {"arranger", "R1"},
                                  {"message", "M1"}}),
            label("index", 1, 0),
            label("track", 4, 2, {{"isrc", "GBXYZ7654321"}, {"userText", "second"}, {"name", "Beta"},
                                  {"performer", "P1"}, {"songwriter", "S2"}, {"composer", "C2"}, {"arranger", "R2"},
                                  {"message", "M2"}})};
}

// Each test gets a new temporary folder and a new stream. The writer and source pointers refer to
// processors inside that stream, so settings made through them take effect in render().
class DDP : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<QBLAudioStream> stream;
    std::shared_ptr<QBLAudioFileWriterAudioProcessor> writer;
    std::shared_ptr<DDPTestSource> source;

    void SetUp() override
    {
        // The writer is the render head and pulls its blocks from the source through the one
        // connection.
        const QVariantMap description{
            {"processors", QVariantList{QVariantMap{{"class", "QBLAudioFileWriterAudioProcessor"},
                                                    {"identifier", "writer"},
                                                    {"isRenderHead", true}},
                                        QVariantMap{{"class", "DDPTestSource"}, {"identifier", "source"}}}},
            {"connections", QVariantList{QVariantMap{{"identifier", "toWriter"}, {"input", "source"}, {"output", "writer"}}}}};
        QBLErrorRef error;
        stream = QBLAudioStream::withDescription(description, &error);
        ASSERT_TRUE(stream) << (error ? error->description().toStdString() : "");
        // A wrong class or identifier gives a null pointer here, which the assertion below turns
        // into a clear failure instead of a crash.
        writer = std::dynamic_pointer_cast<QBLAudioFileWriterAudioProcessor>(stream->processorWithIdentifier("writer"));
        source = std::dynamic_pointer_cast<DDPTestSource>(stream->processorWithIdentifier("source"));
        ASSERT_TRUE(writer && source);
        writer->setBaseDirectory(QUrl::fromLocalFile(dir.path()));
        writer->setBaseFilename("image");
        writer->setFormat("DDP");
        writer->setEncoding(kAudioFormatLinearPCM);
        writer->setBitDepth(16);
        writer->setSampleRate(44100);
        writer->setNumberOfChannels(2);
        // One CD frame is 44100 / 75 = 588 samples per channel, so each render block fills exactly
        // one 2352-byte sector.
        writer->setRenderFrames(588);
        writer->setRange({0, 6});
        for (const auto& l : discLabels())
            writer->insertObjectInLabelsAtIndex(l, writer->countOfLabels());
        // The map is kept in a variable because both iterators must come from the same object; two
        // calls of discMetadata() would give iterators into different temporaries.
        const QVariantMap metadata = discMetadata();
        for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
            writer->metadata().insert(it.key(), it.value());
        source->folder = dir.path();
    }

    // Stop and uninitialize run even when initialize or start failed, so the same stream can be
    // rendered again. The result is taken before them and reports only the first two steps.
    bool render(QBLErrorRef* error = nullptr)
    {
        const bool ok = stream->initialize(error) && stream->start(error);
        stream->stop();
        stream->uninitialize();
        return ok;
    }

    // Hidden entries are included so that a leftover working folder with a leading dot does not go
    // unnoticed.
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }
    QString image() const { return QDir(dir.path()).filePath("image"); }
};

// sox's 16-bit rendering of six seconds of stereo: the samples the render
// plays, and what image.dat must hold.
QByteArray soxSource(const QString& folder)
{
    const QString wav = QDir(folder).filePath("src.wav");
    int code = -1;
    // Dither is switched off with -D, which keeps the samples reproducible. The two sines give the
    // channels different content, so swapped channels would be noticed.
    run("sox", {"-D", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "6", "sine", "440", "sine", "660", "gain", "-3"},
        &code);
    EXPECT_EQ(code, 0);
    // The second run strips the WAV header and leaves signed little-endian samples, the same byte
    // layout that the data file is compared with.
    return run("sox", {wav, "-t", "raw", "-e", "signed", "-b", "16", "-L", "-"});
}

}  // namespace

TEST_F(DDP, RendersEveryRecordAsTheTablesSayAndReadsItBack)
{
    const QByteArray raw = soxSource(dir.path());
    // That is 1058400 bytes, or 450 sectors of 2352 bytes, the count expected in the map below.
    ASSERT_EQ(raw.size(), 6 * 44100 * 4);
    const std::vector<int32_t> values = integers(raw, 2);
    source->samples.assign(values.begin(), values.end());
    writer->setFileContentProperties({{"includeCDTEXT", true}, {"md5Method", "allFiles"}});
    QBLErrorRef error;
    ASSERT_TRUE(render(&error)) << (error ? error->description().toStdString() : "");
    // The sox source lies in the same folder as the image and would otherwise appear in the list
    // of entries.
    QFile::remove(QDir(dir.path()).filePath("src.wav"));
    EXPECT_EQ(entries(), QStringList{"image"});
    EXPECT_EQ(source->maximumBlock, 588u);
    const QDir folder(image());
    // Names sort by character code, which puts PQDESCR.md5 before PQ_DESCR and the lower-case
    // names last.
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"CDTEXT.BIN", "CDTEXT.BIN.md5", "DDPID", "DDPID.md5", "DDPMS", "DDPMS.md5", "PQDESCR.md5",
                           "PQ_DESCR", "image.dat", "image.dat.md5"}));

    EXPECT_EQ(readFile(folder.filePath("image.dat")), raw);
    // The fields add up to 128 bytes. The two digits before the user text are its length, 05 for
    // "hello".
    EXPECT_EQ(readFile(folder.filePath("DDPID")),
              QByteArray("DDP 2.00") + "0123456789012" + pad("", 17) + pad("MASTER-1", 48) + " CD" + pad("", 5) + "05" +
                  pad("hello", 32));
    // Times on the disc are two seconds later than label locations: the index at 1 s appears at
    // 00:03:00 and the lead-out at 6 s at 00:08:00. Track 2 has its index 00 at 00:05:00, where
    // track 1 ends, and its index 01 at 00:06:00. The disc's ISRC and EAN sit in the lead-in
    // entry, track codes are not repeated on index 02, and the lead-out entry is written twice.
    const QByteArray pq = pqEntry("00", "00", "00", "00", "00", '1', "ABCDE1234567", "0123456789012") +
                          pqEntry("01", "00", "00", "00", "00", 'S', "USABC1234567", {}, "first") +
                          pqEntry("01", "01", "00", "02", "00", 'S', "USABC1234567", {}, "first") +
                          pqEntry("01", "02", "00", "03", "00", '1') +
                          pqEntry("02", "00", "00", "05", "00", '1', "GBXYZ7654321", {}, "second") +
                          pqEntry("02", "01", "00", "06", "00", '1', "GBXYZ7654321", {}, "second") +
                          pqEntry("AA", "01", "00", "08", "00", '1') + pqEntry("AA", "01", "00", "08", "00", '1');
    EXPECT_EQ(readFile(folder.filePath("PQ_DESCR")), pq);
    const int cdTextSize = int(QFileInfo(folder.filePath("CDTEXT.BIN")).size());
    EXPECT_EQ(cdTextSize % 18, 0);
    // Lengths are in bytes for the first two streams, with 8 PQ entries of 64 bytes giving 512,
    // but in sectors for the audio: 6 s times 75 is 450. The audio starts at 150, the two seconds
    // before track 1.
    EXPECT_EQ(readFile(folder.filePath("DDPMS")),
              mapEntry("S0", 512, {}, "PQ DESCR", {}, {}, "PQ_DESCR") +
                  mapEntry("S0", cdTextSize, {}, "CDTEXT", {}, "00", "CDTEXT.BIN") +
                  mapEntry("D0", 450, "     150", {}, "DA00", {}, "image.dat"));
    for (const char* sum : {"image.dat.md5", "DDPID.md5", "PQDESCR.md5", "CDTEXT.BIN.md5", "DDPMS.md5"})
        EXPECT_TRUE(md5sumChecks(image(), sum)) << sum;
    // The checksum file's own name drops the underscore, but the name inside must keep it or
    // md5sum would not find the file.
    EXPECT_TRUE(readFile(folder.filePath("PQDESCR.md5")).endsWith("  PQ_DESCR\n"));

    ASSERT_EQ(QBLAudioFileContent::fileContentClassAtURL(QUrl::fromLocalFile(image())), "QBLAudioFileDDPContent");
    QBLAudioFileDDPContent content;
    content.setURL(QUrl::fromLocalFile(image()));
    ASSERT_TRUE(content.parse(&error)) << (error ? error->description().toStdString() : "");
    EXPECT_EQ(content.frames(), 264600u);
    EXPECT_EQ(content.cdFrames(), 450u);
    EXPECT_EQ(decoded(content, 16), values);
    QVariantMap expected = discMetadata();
    EXPECT_EQ(content.metadata(), expected);
    const auto tracks = tracksOf(content.labels());
    const auto written = tracksOf(discLabels());
    ASSERT_EQ(tracks.size(), 2);
    for (qsizetype i = 0; i < 2; ++i) {
        EXPECT_DOUBLE_EQ(tracks[i]->location(), written[i]->location());
        // The end is a sum of location and length, so it is compared with a small tolerance while
        // the location must match exactly.
        EXPECT_NEAR(tracks[i]->end(), written[i]->end(), 1e-9);
        // Only the ISRC changes on the way, to upper case. The key is wrapped in a QByteArray
        // because comparing two char pointers would compare addresses, not text.
        for (const char* key : {"isrc", "userText", "name", "performer", "songwriter", "composer", "arranger", "message"})
            EXPECT_EQ(tracks[i]->valueForKey(key).toString(),
                      key == QByteArray("isrc") ? written[i]->valueForKey(key).toString().toUpper()
                                                : written[i]->valueForKey(key).toString())
                << key;
        EXPECT_EQ(tracks[i]->valueForKey("scms").toBool(), written[i]->valueForKey("scms").toBool());
    }
    const auto indexes = tracksOf(content.labels(), "index");
    ASSERT_EQ(indexes.size(), 1);
    EXPECT_DOUBLE_EQ(indexes[0]->location(), 1.0);
}

TEST_F(DDP, MasterChecksumAndLibburnReadsTheCDText)
{
    // A constant signal is enough here, since this test looks at checksums and CD-TEXT and not at
    // the audio.
    source->samples.assign(6 * 44100 * 2, 1000);
    writer->setFileContentProperties({{"includeCDTEXT", true}, {"md5Method", "masterFile"}});
    ASSERT_TRUE(render());
    const QDir folder(image());
    EXPECT_EQ(folder.entryList(QDir::Files, QDir::Name),
              (QStringList{"CDTEXT.BIN", "DDPID", "DDPMS", "PQ_DESCR", "ddp.md5", "image.dat"}));
    const QList<QByteArray> lines = readFile(folder.filePath("ddp.md5")).split('\n');
    // Five files give five lines, and the newline after the last one adds an empty sixth element.
    ASSERT_EQ(lines.size(), 6);
    for (auto [i, name] : {std::pair{0, "image.dat"}, {1, "DDPID"}, {2, "PQ_DESCR"}, {3, "CDTEXT.BIN"}, {4, "DDPMS"}})
        EXPECT_TRUE(lines[i].endsWith(QByteArray("  ") + name)) << lines[i].constData();
    EXPECT_TRUE(md5sumChecks(image(), "ddp.md5"));

    QByteArray packs = readFile(folder.filePath("CDTEXT.BIN"));
    char* sheet = nullptr;
    int charCode = -1;
    // The pack count is the file size divided by 18. libburn allocates the sheet and returns its
    // length, and the caller has to free it.
    const int n = burn::burn_make_input_sheet_v07t(reinterpret_cast<unsigned char*>(packs.data()), int(packs.size() / 18), 0,
                                             0, &sheet, &charCode, 0);
    ASSERT_GT(n, 0);
    // The sheet aligns its "=" signs.
    const QString text = QString::fromLatin1(sheet, n).replace(QRegularExpression(" +"), " ");
    std::free(sheet);
    EXPECT_EQ(charCode, 0);
    // "Track 02 Artist = P1" shows that another reader resolves the repeated performer as well.
    for (const char* line : {"Album Title = Disc", "Artist Name = Band", "Songwriter = DS", "Composer = DC",
                             "Arranger = DA", "Album Message = DM", "UPC / EAN = 0123456789012", "Track 01 Title = Alpha",
                             "Track 02 Title = Beta", "Track 01 Artist = P1", "Track 02 Artist = P1",
                             "Track 01 Songwriter = S1", "Track 02 Songwriter = S2", "Track 01 Composer = C1",
                             "Track 02 Composer = C2", "Track 01 Arranger = R1", "Track 02 Arranger = R2",
                             "Track 01 Message = M1", "Track 02 Message = M2", "ISRC 01 = USABC1234567",
                             "ISRC 02 = GBXYZ7654321", "First Track Number = 1",
                             "Last Track Number = 2"})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line << "\n" << text.toStdString();
}

// A folder in the place of a file makes opening that file fail with EISDIR, so each record and
// checksum can be made to fail in turn. The whole image must then be gone, including the
// obstructing folder.
TEST_F(DDP, AFailedRecordOrChecksumOrACancelLeavesNothing)
{
    source->samples.assign(6 * 44100 * 2, 1000);
    struct Case {
        const char* obstruct;
        const char* method;
    };
    // Each checksum file is paired with a method that writes it; with another method the
    // obstruction would never be hit and the render would succeed.
    const Case cases[] = {
        {"DDPID", "none"},          {"PQ_DESCR", "none"},          {"CDTEXT.BIN", "none"},
        {"DDPMS", "none"},          {"image.dat.md5", "audioFileOnly"}, {"DDPID.md5", "allFiles"},
        {"PQDESCR.md5", "allFiles"}, {"CDTEXT.BIN.md5", "allFiles"}, {"DDPMS.md5", "allFiles"},
        {"ddp.md5", "masterFile"},
    };
    for (const Case& c : cases) {
        source->obstruct = c.obstruct;
        source->blocks = 0;
        writer->setFileContentProperties({{"includeCDTEXT", true}, {"md5Method", c.method}});
        QBLErrorRef error;
        EXPECT_FALSE(render(&error)) << c.obstruct;
        ASSERT_TRUE(error) << c.obstruct;
        EXPECT_EQ(error->domain(), "QBLFileErrorDomain") << c.obstruct;
        EXPECT_EQ(error->code(), EISDIR) << c.obstruct;
        EXPECT_TRUE(entries().isEmpty()) << c.obstruct << ": " << entries().join(' ').toStdString();
    }
    // Without this the last obstruction would still be set and the render would fail for that
    // reason instead of the cancel.
    source->obstruct.clear();
    source->blocks = 0;
    // The operation has no work of its own. The writer and the source share it, so the source's
    // cancel reaches the writer in the middle of the render.
    auto job = std::make_shared<BlockOperation>([] {});
    writer->setOperation(job);
    source->operation = job;
    QBLErrorRef error;
    EXPECT_FALSE(render(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 3072);
    EXPECT_TRUE(entries().isEmpty()) << entries().join(' ').toStdString();
}

TEST(DDPContent, RefusesWhatTheRecordsCannotHoldBeforeAnyFileExists)
{
    QTemporaryDir dir;
    // Tracks are as long as the step, so they follow each other without gaps; indexes have no
    // length. For example, 99 tracks with step 2 run from 0 to 198 s.
    auto many = [](int n, const char* type, double step, double first = 0) {
        QList<QBLAudioLabelRef> out;
        for (int i = 0; i < n; ++i)
            out.append(label(type, first + i * step, type == QByteArray("track") ? step : 0));
        return out;
    };
    // The name and its terminator take 3101 bytes, and at 12 bytes of text per pack that needs 259
    // packs, above the limit of 256.
    QList<QBLAudioLabelRef> longCDText{label("track", 0, 10, {{"name", QString(3100, 'x')}})};
    struct Case {
        const char* name;
        QList<QBLAudioLabelRef> labels;
        double rate;
        uint64_t channels;
        bool cdText;
        int code;
    };
    // Limits come in pairs, the last value that fits and the first that does not. Additional
    // indexes are numbered from 02, so 98 of them reach 99. With the two seconds added, 5997 s and
    // 74 frames ends at 99:59:74, while 5998 s would need a three-digit minute.
    const Case cases[] = {
        {"no track", many(3, "index", 1), 44100, 2, false, QBLAudioFileDDPContent::NoTrackError},
        {"99 tracks fit", many(99, "track", 2), 44100, 2, false, 0},
        {"100 tracks", many(100, "track", 2), 44100, 2, false, QBLAudioFileDDPContent::TrackCountError},
        {"98 indexes fit", many(1, "track", 200) + many(98, "index", 1, 1), 44100, 2, false, 0},
        {"99 indexes", many(1, "track", 200) + many(99, "index", 1, 1), 44100, 2, false,
         QBLAudioFileDDPContent::TrackCountError},
        {"lead-out at 99:59:74", {label("track", 0, 5997 + 74.0 / 75)}, 44100, 2, false, 0},
        {"lead-out at 100 minutes", {label("track", 0, 5998)}, 44100, 2, false, QBLAudioFileDDPContent::DiscTooLongError},
        {"48 kHz", many(1, "track", 2), 48000, 2, false, QBLAudioFileDDPContent::AudioFormatError},
        {"mono", many(1, "track", 2), 44100, 1, false, QBLAudioFileDDPContent::AudioFormatError},
        {"bad ISRC", {label("track", 0, 2, {{"isrc", "SHORT"}})}, 44100, 2, false, 6},
        {"ISRC with a dash", {label("track", 0, 2, {{"isrc", "US-RC1760783"}})}, 44100, 2, false, 6},
        {"ISRC with a letter in the number", {label("track", 0, 2, {{"isrc", "USRC1760783X"}})}, 44100, 2, false, 6},
        {"lower-case ISRC", {label("track", 0, 2, {{"isrc", "usrc17607839"}})}, 44100, 2, false, 0},
        {"CD-TEXT over 256 packs", longCDText, 44100, 2, true, QBLAudioFileDDPContent::CDTextSizeError},
        {"CD-TEXT off", longCDText, 44100, 2, false, 0},
    };
    for (const Case& c : cases) {
        QBLAudioFileDDPContent content;
        content.setWritingDirectory(QUrl::fromLocalFile(dir.path()));
        content.setSampleRate(c.rate);
        content.setNumberOfChannels(c.channels);
        content.setIncludeCDTEXT(c.cdText);
        content.labels() = c.labels;
        QBLErrorRef error;
        const bool ok = content.beginWrite(&error);
        if (c.code == 0) {
            EXPECT_TRUE(ok) << c.name << (error ? error->description().toStdString() : "");
            // No audio is written in between; these cases are about the labels and the format
            // alone.
            EXPECT_TRUE(content.endWrite());
            // The accepted image is removed so that the empty-folder check at the end of the loop
            // holds for both outcomes and the next case starts clean.
            QBLExtension::deleteItem(content.URL());
        } else {
            EXPECT_FALSE(ok) << c.name;
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->domain(), "QBLAudioFileDDPContentErrorDomain") << c.name;
            EXPECT_EQ(error->code(), c.code) << c.name;
            // The label has no name, so the message has to fall back on the track number.
            if (c.code == 6) {  // the track is named
                EXPECT_TRUE(error->localizedDescription().contains(QString::fromUtf8("\u201ctrack 1\u201d")))
                    << error->localizedDescription().toStdString();
            }
            // The reason shown to the user must be a readable text and not contain the error's
            // identifier.
            EXPECT_FALSE(error->localizedFailureReason().contains("QBLAudioFileDDPContentError")) << c.name;
        }
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty()) << c.name;
    }
}
