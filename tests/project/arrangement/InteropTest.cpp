// The asset folder against sox and python3: raw files sox writes, sample
// files and summaries sox reads, and the index as python's plistlib sees it.

#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioWriterAudioProcessor.h"
#include "project/arrangement/QBLWaveform.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLBufferList.h"
#include "project/files/QBLAudioFileReader.h"

#include "ArrangementTestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>

using namespace ArrangementTest;

namespace {

// Has sox decode a file to 32-bit integers, whatever its own format. They are widened to 64 bits
// so that a rounded value of 2^31, one past the 32-bit maximum, can still be compared.
std::vector<int64_t> soxIntegers(const QString& path, const QStringList& inputFormat)
{
    int exitCode = -1;
    // Sox applies format options to the file named after them, so the input format has to come
    // before the path.
    const QByteArray raw = runToolForOutput("sox", inputFormat + QStringList{path, "-t", "s32", "-"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    std::vector<int64_t> out(size_t(raw.size()) / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        int32_t v;
        std::memcpy(&v, raw.constData() + 4 * i, 4);
        out[i] = v;
    }
    return out;
}

// Plays a decoded file.
class InteropFilePlayer : public QBLAudioProcessor {
public:
    QBL_CLASS(InteropFilePlayer)
    bool initializeForRender(QBLErrorRef*) override { return true; }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        // Without a reader, or when a read fails, the buffer is cleared, so the writer never
        // receives stale samples.
        if (!reader || !reader->getAudio(buffer, info.sampleTime()))
            buffer.clear();
    }
    std::shared_ptr<QBLAudioFileReader> reader;
};
// Registering makes the class available by name, which is how the stream description below asks
// for it.
QBL_REGISTER_CLASS(InteropFilePlayer, QBLAudioProcessor);

// Writes `wave` into the folder through the import writer as base "I".
bool importWave(const AssetFolder& folder, const QString& wave, const QStringList& classes, uint64_t* channels,
                double* rate)
{
    // Two processors: the player feeds the writer, and the writer is the render head.
    const QVariantMap description{
        {"processors", QVariantList{QVariantMap{{"class", "QBLAudioWriterAudioProcessor"},
                                                {"identifier", "writer"},
                                                {"isRenderHead", true}},
                                    QVariantMap{{"class", "InteropFilePlayer"}, {"identifier", "player"}}}},
        {"connections", QVariantList{QVariantMap{{"identifier", "toWriter"}, {"input", "player"}, {"output", "writer"}}}}};
    auto stream = QBLAudioStream::withDescription(description);
    if (!stream)
        return false;
    auto writer = std::dynamic_pointer_cast<QBLAudioWriterAudioProcessor>(stream->processorWithIdentifier("writer"));
    auto player = std::dynamic_pointer_cast<InteropFilePlayer>(stream->processorWithIdentifier("player"));
    // Set after the stream has built its processors and before it starts, since the description
    // carries no file.
    player->reader = QBLAudioFileReader::withURL(QUrl::fromLocalFile(wave));
    if (!player->reader)
        return false;
    *channels = player->reader->numberOfChannels();
    *rate = player->reader->sampleRate();
    writer->setBaseDirectory(folder.url());
    writer->setBaseFilename("I");
    writer->setWaveformClasses(classes);
    writer->setSampleRate(*rate);
    writer->setNumberOfChannels(*channels);
    // Covers the whole file, from 0 to the reader's length.
    writer->setRange({0, player->reader->length()});
    QBLErrorRef error;
    // Start is skipped if initialization fails. Stop follows at once, so the import has to be
    // complete when start returns; the callers read the files right afterwards.
    const bool ok = stream->initialize(&error) && stream->start(&error);
    // Both calls also run after a failure, so the stream is shut down before the result is
    // reported.
    stream->stop();
    stream->uninitialize();
    EXPECT_TRUE(ok) << (error ? error->description().toStdString() : "");
    return ok;
}

}  // namespace

TEST(AssetInterop, FileAssetsReadRawFilesSoxWrites)
{
    AssetFolder folder;
    const QString source = folder.path("source.wav");
    // 24-bit values, so every width from 24 bits up holds them exactly.
    ASSERT_EQ(runNamedTool("sox", {"-n", "-r", "8000", "-c", "1", "-b", "24", source, "synth", "0.5", "sine", "300-900",
                              "whitenoise", "vol", "0.8"}),
              0);
    QBLAudioArrangementAssetController controller;
    ASSERT_TRUE(controller.setAssetDirectory(folder.url()));
    struct Format {
        const char* encoding;
        int bits;
        bool bigEndian;
    };
    // Each width appears in both byte orders, 8 bits included, where the order changes nothing in
    // the data.
    const Format formats[] = {{"signed-integer", 8, false},  {"signed-integer", 8, true},
                              {"signed-integer", 16, false}, {"signed-integer", 16, true},
                              {"signed-integer", 24, false}, {"signed-integer", 24, true},
                              {"signed-integer", 32, false}, {"signed-integer", 32, true},
                              {"floating-point", 32, false}, {"floating-point", 32, true},
                              {"floating-point", 64, false}, {"floating-point", 64, true}};
    for (const Format& f : formats) {
        // Builds names such as U.s16be, so each format gets its own asset key.
        const QString name = QString("U.%1%2%3").arg(f.encoding[0]).arg(f.bits).arg(f.bigEndian ? "be" : "le");
        const QStringList raw{"-t", "raw", "-e", f.encoding, "-b", QString::number(f.bits), f.bigEndian ? "-B" : "-L"};
        ASSERT_EQ(runNamedTool("sox", QStringList{"-D", source} + raw + QStringList{folder.path(name)}), 0) << name.toStdString();
        // The expected values come from the raw file, not from the source, so a file narrowed to 8
        // or 16 bits is compared at its own precision.
        const std::vector<int64_t> expected =
            soxIntegers(folder.path(name), QStringList{"-r", "8000", "-c", "1"} + raw);
        // 0.5 s at 8000 Hz.
        ASSERT_EQ(expected.size(), 4000u);
        // Byte order is passed as 2 for big endian and 1 for little endian.
        ASSERT_TRUE(controller.addAssetAtURL(folder.url(name), 8000, uint64_t(f.bits), f.encoding[0] == 'f',
                                             f.bigEndian ? 2 : 1, nullptr));
        std::vector<float> samples(4000);
        ASSERT_TRUE(controller.getAudio(samples.data(), {0, 0.5}, name));
        int mismatches = 0;
        // Scaling by 2^31 turns a float back into sox's 32-bit integer: 0.5 becomes 1073741824. A
        // float has 24 significant bits, so values of up to 24 bits survive the trip exactly and
        // no tolerance is needed.
        for (size_t i = 0; i < samples.size(); ++i)
            mismatches += int64_t(std::llround(double(samples[i]) * 2147483648.0)) != expected[i];
        EXPECT_EQ(mismatches, 0) << name.toStdString();
    }
}

TEST(AssetInterop, WrittenSamplesAndSummariesAgreeWithSox)
{
    AssetFolder folder;
    const QString source = folder.path("source.wav");
    // Three seconds of stereo at 44100 Hz, 132300 frames per channel.
    ASSERT_EQ(runNamedTool("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", source, "synth", "3", "sine", "100-3000",
                              "pinknoise", "vol", "0.9"}),
              0);
    const QStringList classes{"QBLMagnitudeWaveform", "QBLMinMaxWaveform", "QBLMeanWaveform", "QBLRMSWaveform"};
    uint64_t channels = 0;
    double rate = 0;
    ASSERT_TRUE(importWave(folder, source, classes, &channels, &rate));
    ASSERT_EQ(channels, 2u);

    // Bit-exact samples: sox's own float decoding of the source.
    for (int c = 0; c < 2; ++c) {
        int exitCode = -1;
        // Sox numbers channels from 1 and the writer numbers its files from 00, so remix 1 matches
        // I.00 and remix 2 matches I.01.
        const QByteArray soxFloats = runToolForOutput(
            "sox", {source, "-t", "raw", "-e", "floating-point", "-b", "32", "-L", "-", "remix", QString::number(c + 1)},
            &exitCode);
        ASSERT_EQ(exitCode, 0);
        // Comparing whole files also checks the length and that samples are stored as 32-bit
        // little-endian floats with no header.
        EXPECT_TRUE(readFile(folder.path(QString("I.%1").arg(c, 2, 10, QChar('0')))) == soxFloats) << c;
    }

    // Summary entries against sox's statistics of the same 256 frames.
    const QString file = folder.path("I.01");
    // Rounded up: 132300 frames make 516 full blocks and one of 204 frames, so 517 entries.
    const qint64 blocks = (3 * 44100 + 255) / 256;
    // Stops at blocks - 2, which is 515, the last full block, because the sox call below asks for
    // 256 frames each time.
    for (qint64 b : {qint64(0), qint64(7), qint64(250), blocks - 2}) {
        int exitCode = -1;
        // Sox prints its statistics to the error stream, so a shell merges that into the output.
        // The suffix s makes trim count samples: block 7 starts at 1792s.
        const QByteArray text = runToolForOutput(
            "/bin/sh",
            {"-c", QString("sox -t raw -r 44100 -c 1 -e floating-point -b 32 -L '%1' -n trim %2s 256s stat 2>&1")
                       .arg(file)
                       .arg(256 * b)},
            &exitCode);
        ASSERT_EQ(exitCode, 0);
        // Takes the first word after the label and its colon. The labels must match sox's own
        // spacing, runs of blanks included.
        auto stat = [&](const char* label) {
            const QRegularExpression re(QString("%1:\\s+(\\S+)").arg(QRegularExpression::escape(label)));
            const auto match = re.match(QString::fromUtf8(text));
            EXPECT_TRUE(match.hasMatch()) << label;
            return match.captured(1).toDouble();
        };
        const double maximum = stat("Maximum amplitude"), minimum = stat("Minimum amplitude");
        // The mean summary is compared with sox's mean norm, the mean of absolute values, not with
        // the signed mean amplitude.
        const double rms = stat("RMS     amplitude"), mean = stat("Mean    norm");
        // Allows one part in 32767 plus a little for the rounding of sox's printed digits, about
        // 3.2e-5 in all.
        const double step = 1.0 / 32767 + 1e-6;
        // Loads the summary file stored beside the samples under the class name and reads the
        // single entry for this block.
        auto entry = [&](const QString& name, bool positive) {
            auto w = QBLWaveform::waveformWithClassName(name);
            w->setTable(readFile(folder.path("I.01." + name)));
            float v = 0;
            positive ? w->getPositiveValues(&v, b, 1) : w->getNegativeValues(&v, b, 1);
            return double(v);
        };
        EXPECT_NEAR(entry("QBLMinMaxWaveform", true), maximum, step) << b;
        EXPECT_NEAR(entry("QBLMinMaxWaveform", false), minimum, step) << b;
        // Magnitude is the larger distance from zero, so the minimum is negated before comparing.
        EXPECT_NEAR(entry("QBLMagnitudeWaveform", true), std::max(maximum, -minimum), step) << b;
        EXPECT_NEAR(entry("QBLRMSWaveform", true), rms, step) << b;
        EXPECT_NEAR(entry("QBLMeanWaveform", true), mean, step) << b;
    }
}

TEST(AssetInterop, IndexParsesInPythonPlistlib)
{
    AssetFolder folder;
    // The contents do not matter here; the files only have to exist for the index to list them.
    for (const char* name : {"K.00", "K.00.QBLMinMaxWaveform", "K.01"})
        ASSERT_TRUE(folder.write(name, QByteArray(16, '\0')));
    QBLAudioArrangementAssetController controller;
    ASSERT_TRUE(controller.setAssetDirectory(folder.url()));
    ASSERT_TRUE(controller.addAssetAtURL(folder.url("K.00"), 48000, 32, true, 1, nullptr));
    // The fractional rate shows that the index stores rates as real numbers.
    ASSERT_TRUE(controller.addAssetAtURL(folder.url("K.01"), 22050.5, 24, false, 2, nullptr));
    const QString script = folder.path("read.py");
    // The index is a keyed archive, in which values refer to entries of one object table by
    // number. The script follows those references until plain lists and dictionaries remain, then
    // prints each value with its type, so a boolean saved as an integer would show up.
    ASSERT_TRUE(writeFile(script, R"(import plistlib, sys
archive = plistlib.load(open(sys.argv[1], 'rb'))
objects = archive['$objects']
def uid(x):
    return x.data if isinstance(x, plistlib.UID) else x['CF$UID']
def value(x):
    if isinstance(x, plistlib.UID) or (isinstance(x, dict) and 'CF$UID' in x):
        x = objects[uid(x)]
    if isinstance(x, dict) and 'NS.keys' in x:
        return {value(k): value(v) for k, v in zip(x['NS.keys'], x['NS.objects'])}
    if isinstance(x, dict) and 'NS.objects' in x:
        return [value(v) for v in x['NS.objects']]
    return x
root = value(archive['$top']['root'])
assert isinstance(root, list)
for entry in sorted(root, key=lambda e: e['key']):
    print(' '.join('%s=%s:%r' % (k, type(v).__name__, v) for k, v in sorted(entry.items())))
)"));
    int exitCode = -1;
    const QByteArray out = runToolForOutput("python3", {script, folder.path("assets.plist")}, &exitCode);
    ASSERT_EQ(exitCode, 0);
    // Entries are sorted by key and fields by name, so the order in the file does not matter. The
    // summary file was never registered on its own, yet it has an entry that holds just its key.
    EXPECT_EQ(QString::fromUtf8(out).trimmed().split('\n'),
              (QStringList{"bitDepth=int:32 endian=int:1 isFloatingPoint=bool:True key=str:'K.00' sampleRate=float:48000.0",
                           "key=str:'K.00.QBLMinMaxWaveform'",
                           "bitDepth=int:24 endian=int:2 isFloatingPoint=bool:False key=str:'K.01' sampleRate=float:22050.5"}));
}
