// Raw PCM made by sox in each stated format, imported and read back as
// integers beside sox's own reading; the edge cases of lengths, partial
// frames and flags; bad descriptions and offsets fail with nothing left.

#include "ImportTestSupport.h"

#include "project/files/QBLFileReader.h"

using namespace ImportTest;

namespace {

// Two tones at 48 kHz, 1000 frames (not a multiple of 256), 16-bit.
QString makeSource(const QTemporaryDir& dir, int channels)
{
    const QString path = dir.filePath(QStringLiteral("source%1.wav").arg(channels));
    // The "s" in "1000s" counts samples, not seconds. 1000 is 3 × 256 + 232, so the last summary
    // entry is a partial one.
    make("sox", {"-n", "-r", "48000", "-b", "16", "-c", QString::number(channels), path, "synth", "1000s", "sine",
                 "440", "square", "97", "vol", "0.7"});
    return path;
}

// Builds the instructions that describe a headerless file. "endian" is 2 for big and 1 for little;
// the offset is in bytes from the start of the file.
QVariantMap raw(int channels, int bits, bool isFloat, bool isSigned, bool bigEndian, quint64 offset = 0)
{
    return {{"sampleRate", 48000}, {"numberOfChannels", channels}, {"bitDepth", bits}, {"isFloatingPoint", isFloat},
            {"isSigned", isSigned}, {"endian", bigEndian ? 2 : 1}, {"offset", offset}};
}

// Samples as 24-bit integers, through sox.
QByteArray integers(const QStringList& input, int channel)
{
    // -D turns off dither, whose noise would make two readings of the same samples differ. remix
    // counts channels from 1, hence the + 1.
    QStringList arguments{"-D"};
    arguments += input;
    arguments << "-t" << "raw" << "-e" << "signed-integer" << "-b" << "24" << "-" << "remix" << QString::number(channel + 1);
    return output("sox", arguments);
}

}  // namespace

TEST(RawImport, FormatsArriveAsSoxReadsThem)
{
    QTemporaryDir dir;
    struct Case {
        QString name;
        int channels;
        QStringList soxFormat;
        QVariantMap instructions;
    };
    // Each entry states one format twice, as sox options that write the file and as instructions
    // that read it; the two must agree or the comparison below means nothing.
    const Case cases[] = {
        {"s16 big-endian stereo", 2, {"-e", "signed-integer", "-b", "16", "-B"}, raw(2, 16, false, true, true)},
        {"s24 little-endian mono", 1, {"-e", "signed-integer", "-b", "24", "-L"}, raw(1, 24, false, true, false)},
        {"u8 stereo", 2, {"-e", "unsigned-integer", "-b", "8"}, raw(2, 8, false, false, false)},
        {"f64 big-endian mono", 1, {"-e", "floating-point", "-b", "64", "-B"}, raw(1, 64, true, false, true)},
        // The signed flag beside the float flag changes nothing.
        {"f32 signed little-endian", 2, {"-e", "floating-point", "-b", "32", "-L"}, raw(2, 32, true, true, false)},
        // "isBigEndian" counts even when "endian" says little.
        {"isBigEndian over endian", 2, {"-e", "signed-integer", "-b", "16", "-B"},
         [] { auto r = raw(2, 16, false, true, false); r["isBigEndian"] = true; return r; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.name));
        const QString source = makeSource(dir, c.channels);
        const QString file = dir.filePath(c.name + ".raw");
        QStringList convert{source, "-t", "raw"};
        convert += c.soxFormat;
        convert << file;
        make("sox", convert);
        JobsTest::AssetFolder folder;
        auto import = job(folder, file, c.instructions);
        import->start();
        ASSERT_FALSE(import->error()) << qPrintable(import->error()->localizedDescription());
        EXPECT_EQ(import->sampleRate(), 48000);
        const QVariantList list = channels(*import);
        ASSERT_EQ(list.size(), c.channels);
        for (int ch = 0; ch < c.channels; ++ch) {
            EXPECT_DOUBLE_EQ(edit(list[ch]).value("length").toDouble(), 1000.0 / 48000);
            // Each channel is stored as a file of its own, named by its edit's key: headerless
            // 32-bit floats, so sox has to be told the rate and format.
            const QString key = edit(list[ch]).value("assetKey").toString();
            const QByteArray ours =
                integers({"-t", "raw", "-e", "floating-point", "-b", "32", "-r", "48000", "-c", "1", folder.path(key)}, 0);
            // The reference reads the very file the import read, with the same sox options that
            // wrote it.
            QStringList theirs{"-t", "raw"};
            theirs += c.soxFormat;
            theirs << "-r" << "48000" << "-c" << QString::number(c.channels) << file;
            // Compared as one truth value, so a mismatch does not print 3000 bytes of samples.
            EXPECT_TRUE(ours == integers(theirs, ch)) << "channel " << ch;
        }
        // 1000 frames: three whole entries and one of 232 frames.
        expectSummariesOnTheGrid(folder, *import);
    }
}

TEST(RawImport, LengthCountsWholeFramesAfterTheOffset)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("stereo.raw");
    // 1000 frames of two 16-bit channels are 4000 bytes.
    make("sox", {makeSource(dir, 2), "-t", "raw", "-e", "signed-integer", "-b", "16", "-B", file});
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("\x01\x02\x03", 3);   // a partial frame at the end
    // Closed before the import so that the buffered bytes are on disk: 4003 in all.
    f.close();
    struct Case {
        quint64 offset;
        qint64 frames;
    };
    // (bytes ÷ 4) ÷ 48000: 4003 bytes hold 1000 whole frames; 8 bytes of
    // offset leave 998 and a partial one.
    for (const Case& c : {Case{0, 1000}, Case{8, 998}, Case{4000, 0}}) {
        SCOPED_TRACE(c.offset);
        JobsTest::AssetFolder folder;
        auto import = job(folder, file, raw(2, 16, false, true, true, c.offset));
        import->start();
        // Zero expected frames marks the failing case, which has no channels to compare.
        if (c.frames == 0) {
            // Only the partial frame follows: no frame, an error.
            EXPECT_EQ(import->error()->code(), ImportOperation::NoRawFrames);
            expectNothingLeft(folder, *import);
            continue;
        }
        ASSERT_FALSE(import->error());
        EXPECT_DOUBLE_EQ(edit(channels(*import)[0]).value("length").toDouble(), double(c.frames) / 48000);
        const auto all = samples(folder, *import);
        // Both channels must stop at the same whole frame; the first of the 3 extra bytes pairs up
        // with no complete frame.
        EXPECT_EQ(qint64(all[0].size()), c.frames);
        EXPECT_EQ(qint64(all[1].size()), c.frames);
        expectSummariesOnTheGrid(folder, *import);
    }
}

TEST(RawImport, BadDescriptionsAndOffsetsFailWithNothingLeft)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("mono.raw");
    // As 16-bit mono this is 50 good frames, so each failure below comes from the description and
    // not from the data.
    writeFile(file, QByteArray(100, '\x10'));
    struct Case {
        const char* name;
        QVariantMap instructions;
        QString domain;
        qint64 code;
    };
    // Offset 100 equals the file's size and finds no frame, the importer's own error; 101 lies
    // beyond it and brings the file reader's error, in another domain.
    const Case cases[] = {
        {"no channels", raw(0, 16, false, true, false), ImportOperationError::classDomain(), ImportOperation::BadRawFormat},
        {"no bits", raw(1, 0, false, true, false), ImportOperationError::classDomain(), ImportOperation::BadRawFormat},
        {"too many channels", raw(1025, 16, false, true, false), ImportOperationError::classDomain(),
         ImportOperation::BadRawFormat},
        {"offset at the end", raw(1, 16, false, true, false, 100), ImportOperationError::classDomain(),
         ImportOperation::NoRawFrames},
        // The reader's end-of-file error.
        {"offset past the end", raw(1, 16, false, true, false, 101), QBLFileError::classDomain(), 999},
    };
    // Rates the program cannot play: 1e-300 Hz would make 1e304 s of samples.
    auto at = [](double rate) {
        // Everything but the rate is valid here, so the rate alone decides the result.
        QVariantMap instructions = raw(1, 16, false, true, false);
        instructions.insert("sampleRate", rate);
        return instructions;
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // 7999 and 1536001 probe just outside the two ends of the range. NaN needs its own case
    // because each ordered comparison with it is false, so a test for "too low or too high" alone
    // would let it pass.
    for (const double rate : {1e-300, 0.0, -48000.0, qQNaN(), qInf(), 7999.0, 1536001.0, 1e300})
        all.push_back({"rate", at(rate), ImportOperationError::classDomain(), ImportOperation::RawRateOutOfRange});
    for (const Case& c : all) {
        // All rate cases share one name; the rate itself tells them apart in a failure.
        SCOPED_TRACE(testing::Message() << c.name << " " << c.instructions.value("sampleRate").toDouble());
        JobsTest::AssetFolder folder;
        auto import = job(folder, file, c.instructions);
        import->start();
        ASSERT_TRUE(import->error());
        // The domain is checked beside the code, since a number means something only within its
        // domain.
        EXPECT_EQ(import->error()->domain(), c.domain);
        EXPECT_EQ(import->error()->code(), c.code);
        if (c.code == ImportOperation::RawRateOutOfRange) {
            // The message for a refused rate has to name the file.
            EXPECT_TRUE(import->error()->localizedDescription().contains("mono.raw"));
        }
        expectNothingLeft(folder, *import);
    }
}
