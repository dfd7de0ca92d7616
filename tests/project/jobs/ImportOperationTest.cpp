// Imports through the general path checked with the tools that made the
// sources: sox reads every sample file back as 24-bit integers, numpy
// recomputes the summaries; dispatch by exact extension; a cancelled or
// refused import leaves no file.

#include "project/jobs/ImportOperation.h"

#include "project/core/QBLBufferList.h"
#include "project/document/Label.h"
#include "project/files/QBLAudioFileWAVEContent.h"
#include "project/files/QBLAudioLabel.h"
#include "project/jobs/AssetSampleFiles.h"

#include "JobsTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Makes main callable from a test, which can then run a job's work without going through start.
struct ProbeImport : ImportOperation {
    using ImportOperation::main;
};

QString sox() { return QStandardPaths::findExecutable(QStringLiteral("sox")); }

// A source of `channels` different tones.
QString makeSource(const QTemporaryDir& dir, const QString& name, int channels, double seconds,
                   const QStringList& format = {QStringLiteral("-b"), QStringLiteral("24")})
{
    // The tones are first written to a 24-bit WAVE file and then converted, so every format starts
    // from the same kind of source. The added suffix keeps this file apart from the one the test
    // imports.
    const QString intermediate = dir.filePath(name + ".src.wav");
    QStringList arguments{"-n", "-b", "24", "-r", "48000", "-c", QString::number(channels), intermediate,
                          "synth", QString::number(seconds)};
    // Channel c gets 110 * (c + 1) Hz, sine and square in turn, so swapped or repeated channels
    // cannot pass the comparison of samples.
    for (int c = 0; c < channels; ++c)
        arguments << (c % 2 ? "square" : "sine") << QString::number(110 * (c + 1));
    arguments << "vol" << "0.8";
    EXPECT_EQ(runTool(sox(), arguments), 0);
    const QString file = dir.filePath(name);
    // sox chooses the file type from the extension; the format options must stand directly before
    // the output name.
    QStringList convert{intermediate};
    convert += format;
    convert << file;
    EXPECT_EQ(runTool(sox(), convert), 0);
    return file;
}

// Reads audio through sox as bare 24-bit integers, so files of different formats compare byte by
// byte. The -D turns off dither, whose random noise would make two readings of equal audio differ.
QByteArray as24BitIntegers(const QStringList& input, const QStringList& effects = {})
{
    QStringList arguments{"-D"};
    arguments += input;
    arguments << "-t" << "raw" << "-e" << "signed-integer" << "-b" << "24" << "-";
    // Effects belong after the output in a sox command line, here after the "-" for standard
    // output.
    arguments += effects;
    int code = -1;
    const QByteArray out = runToolForOutput(sox(), arguments, &code);
    EXPECT_EQ(code, 0) << qPrintable(input.join(' '));
    return out;
}

// Returns a job that is set up but not started, so a test can prepare several jobs or choose the
// moment to run them.
std::shared_ptr<ImportOperation> importer(const JobsTest::AssetFolder& folder, const QUrl& source,
                                          const QVariantMap& instructions = {})
{
    auto job = std::make_shared<ImportOperation>();
    job->setAssetController(folder.controller);
    job->setSource(source);
    job->setInstructions(instructions);
    return job;
}

// Takes the key of the first edit of each channel, in channel order. A channel without edits gives
// an empty key and so keeps its place in the list.
QStringList editKeys(const QVariantMap& arrangement)
{
    QStringList keys;
    for (const QVariant& channel : arrangement.value("channels").toList())
        keys.append(channel.toMap()["edits"].toList().value(0).toMap()["assetKey"].toString());
    return keys;
}

// Python: summaries of a sample file against numpy over the 256-frame grid.
const char* const kSummaryCheck = R"(
import sys, numpy as np
base = sys.argv[1]
x = np.fromfile(base, dtype='<f4')
n = (len(x) + 255) // 256
pad = np.zeros(n * 256, dtype=np.float64); pad[:len(x)] = x
counts = np.minimum(256, len(x) - np.arange(n) * 256)
blocks = pad.reshape(n, 256)
def enc(v): return np.rint(np.clip(v, -1, 1) * 32767)
mm = np.fromfile(base + '.QBLMinMaxWaveform', dtype='<i2').reshape(-1, 2)
ok = len(mm) == n
mx = np.array([blocks[i, :counts[i]].max() for i in range(n)])
mn = np.array([blocks[i, :counts[i]].min() for i in range(n)])
ok = ok and np.abs(mm[:, 0] - enc(mx)).max() <= 1 and np.abs(mm[:, 1] - enc(mn)).max() <= 1
for name, f in (('QBLMagnitudeWaveform', lambda b: np.abs(b).max()),
                ('QBLRMSWaveform', lambda b: np.sqrt(np.mean(b * b))),
                ('QBLMeanWaveform', lambda b: np.mean(np.abs(b)))):
    t = np.fromfile(base + '.' + name, dtype='<i2')
    want = enc(np.array([f(blocks[i, :counts[i]]) for i in range(n)]))
    ok = ok and len(t) == n and np.abs(t - want).max() <= 1
print('ok' if ok else 'mismatch')
)";

}  // namespace

TEST(ImportOperation, FilesArriveSampleForSampleWithTheirSummariesAndRouting)
{
    QTemporaryDir dir;
    struct Source {
        QString file;
        int channels;
    };
    // Lengths off the 256-frame grid, so the last entries are short.
    const Source sources[] = {
        {makeSource(dir, "Stereo.wav", 2, 1.2345), 2},
        {makeSource(dir, "Mono.aiff", 1, 0.5), 1},
        {makeSource(dir, "Six.flac", 6, 0.3), 6},
    };
    // All three imports share one folder, so names that were not unique would collide here.
    JobsTest::AssetFolder folder;
    QSet<QString> bases;
    for (const Source& source : sources) {
        auto job = importer(folder, QUrl::fromLocalFile(source.file));
        job->start();
        ASSERT_FALSE(job->error()) << qPrintable(job->error()->localizedDescription());
        EXPECT_EQ(job->sampleRate(), 48000);
        EXPECT_FLOAT_EQ(job->progress(), 1.0f);
        const QVariantList channels = job->arrangement().value("channels").toList();
        ASSERT_EQ(channels.size(), source.channels) << qPrintable(source.file);
        const QStringList keys = editKeys(job->arrangement());
        for (int c = 0; c < source.channels; ++c) {
            const QVariantMap channel = channels[c].toMap();
            // A mono file is sent to both outputs 0 and 1, while in a file with more channels each
            // goes to the output of its own number.
            const QVariantList routing = source.channels == 1 ? QVariantList{0, 1} : QVariantList{qulonglong(c)};
            EXPECT_EQ(channel.value("outputChannelIndexes").toList(), routing);
            EXPECT_FALSE(channel.value("name").toString().isEmpty());
            EXPECT_EQ(folder.controller->assetForKey(keys[c])->sampleRate(), 48000);
            const QByteArray imported = as24BitIntegers(
                {"-t", "raw", "-e", "floating-point", "-b", "32", "-r", "48000", "-c", "1", folder.path(keys[c])});
            // remix counts channels from 1, hence c + 1.
            const QByteArray original = as24BitIntegers({source.file}, {"remix", QString::number(c + 1)});
            ASSERT_FALSE(original.isEmpty());
            // Compared with == inside EXPECT_TRUE so that a mismatch does not print both buffers.
            EXPECT_TRUE(imported == original) << qPrintable(source.file) << " channel " << c;
            int code = -1;
            // The script recomputes all four summaries from the sample file. The mono source has
            // 24000 frames, which need 94 entries of 256, the last covering 192 frames, and its
            // mean and RMS must count those frames alone. Values are 16-bit with 32767 for 1.0 and
            // may be one step off; in the min/max file the maximum comes first.
            const QByteArray verdict = runToolForOutput(JobsTest::python(), {"-c", kSummaryCheck, folder.path(keys[c])}, &code);
            EXPECT_EQ(verdict.trimmed(), "ok") << qPrintable(keys[c]);
        }
        // The channels of one import share the part of the key before the first dot, so one key
        // stands for the whole import.
        bases.insert(keys[0].section('.', 0, 0));
    }
    // Three imports, three base names; every file is registered.
    EXPECT_EQ(bases.size(), 3);
    // Each channel has five files, its samples and four summaries: 9 * 5 = 45.
    EXPECT_EQ(folder.files().size(), (2 + 1 + 6) * 5);
}

TEST(ImportOperation, TwoImportsOfOneFileShareNoFile)
{
    QTemporaryDir dir;
    const QString file = makeSource(dir, "Twice.wav", 1, 0.1);
    JobsTest::AssetFolder folder;
    auto a = importer(folder, QUrl::fromLocalFile(file));
    auto b = importer(folder, QUrl::fromLocalFile(file));
    a->start();
    b->start();
    ASSERT_FALSE(a->error());
    ASSERT_FALSE(b->error());
    EXPECT_NE(editKeys(a->arrangement()), editKeys(b->arrangement()));
    // Two mono imports with five files each; a shared or overwritten file would lower the count.
    EXPECT_EQ(folder.files().size(), 10);
}

TEST(ImportOperation, DispatchComparesExtensionsExactly)
{
    QTemporaryDir dir;
    const QString wave = makeSource(dir, "Tone.wav", 1, 0.05);
    struct Case {
        QString name;
        QVariantMap instructions;
        QString failure;   // the error's domain; empty when it imports
    };
    // A WAVE file under each name: the special paths refuse it each in its way.
    const Case cases[] = {
        {"Tone.AC3", {}, {}},
        {"Tone.Cue", {}, {}},
        {"Tone.ac3", {}, ImportOperationError::classDomain()},
        {"Tone.cue", {}, QBLCocoaError::classDomain()},
        {"Tone.rx2", {}, RecycleImportError::classDomain()},
        {"Tone.voicepkg", {}, QBLFileError::classDomain()},
        // A raw rate makes any file a raw import.
        {"Tone.aiff", {{"sampleRate", 48000}}, ImportOperationError::classDomain()},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        QFile::copy(wave, path);
        // A new folder for each case, so the check for leftover files sees this import alone.
        JobsTest::AssetFolder folder;
        auto job = importer(folder, QUrl::fromLocalFile(path), c.instructions);
        job->start();
        EXPECT_EQ(job->error() ? job->error()->domain() : QString(), c.failure) << qPrintable(c.name);
        if (!c.failure.isEmpty()) {
            EXPECT_EQ(folder.files(), QStringList()) << qPrintable(c.name);
        }
    }
}

TEST(ImportOperation, BadSourcesFailClearlyAndLeaveNothing)
{
    QTemporaryDir dir;
    const QString garbage = dir.filePath("Garbage.wav");
    // The RIFF header is right but no usable chunk follows. The length is given because the
    // literal contains zero bytes.
    writeFile(garbage, QByteArray("RIFF\x10\0\0\0WAVEjunkjunkjunk", 24));
    const QString empty = dir.filePath("Empty.wav");
    // trim 0 0 keeps no samples, which gives a proper WAVE file without audio. It still has to end
    // in an error and not in an empty arrangement.
    EXPECT_EQ(runTool(sox(), {"-n", "-r", "48000", "-c", "1", "-b", "16", empty, "trim", "0", "0"}), 0);
    // Besides the files, a null URL and one that is not local have to fail the same way, with an
    // error and no files.
    for (const QUrl& url : {QUrl::fromLocalFile(garbage), QUrl::fromLocalFile(dir.filePath("Missing.wav")),
                            QUrl::fromLocalFile(empty), QUrl(), QUrl("https://example.invalid/a.wav")}) {
        JobsTest::AssetFolder folder;
        auto job = importer(folder, url);
        job->start();
        EXPECT_TRUE(job->error()) << qPrintable(url.toString());
        EXPECT_TRUE(job->arrangement().isEmpty());
        EXPECT_EQ(folder.files(), QStringList()) << qPrintable(url.toString());
    }
}

TEST(ImportOperation, CancelledWhileWritingLeavesNoFileAndNoError)
{
    QTemporaryDir dir;
    // Longer than one block of the writer.
    const QString file = makeSource(dir, "Long.wav", 2, 3);
    JobsTest::AssetFolder folder;
    auto job = std::make_shared<ProbeImport>();
    job->setAssetController(folder.controller);
    job->setSource(QUrl::fromLocalFile(file));
    // The cancel is set before the work begins, and main is called directly, so the test does not
    // depend on how start treats a job that is already cancelled.
    job->cancel();
    job->main();
    EXPECT_FALSE(job->error());
    EXPECT_TRUE(job->arrangement().isEmpty());
    EXPECT_EQ(folder.files(), QStringList());
    // Checked apart from the files: a key could stay registered even though its file was removed.
    EXPECT_TRUE(folder.controller->assetKeys().isEmpty());
}

TEST(ImportOperation, LabelsAndMetadataOfOurOwnFilesArriveInOrder)
{
    QTemporaryDir dir;
    // The project's own WAVE writer makes the source, since the labels and metadata under test are
    // the ones it stores in the file.
    QBLAudioFileWAVEContent writer;
    writer.setBitDepth(16);
    writer.setSampleRate(8000);
    writer.setNumberOfChannels(1);
    writer.metadata().insert("name", "Take");
    auto marker = QBLAudioLabel::labelOfType("marker");
    marker->setLocation(0.25);
    marker->setValueForKey("name", "Start");
    auto region = QBLAudioLabel::labelOfType("region");
    region->setLocation(0.5);
    region->setLength(0.25);
    region->setValueForKey("name", "Chorus");
    // Labels and metadata are handed over before beginWrite, in order of location, and are
    // expected back in that order.
    writer.labels().append(marker);
    writer.labels().append(region);
    writer.setWritingDirectory(QUrl::fromLocalFile(dir.path()));
    // 8000 frames at 8000 Hz are one second, so the marker at 0.25 and the region from 0.5 to 0.75
    // both lie within the audio.
    auto block = QBLAudioBufferList::withChannels(1, 8000);
    // The three calls depend on each other, and && stops at the first that fails.
    ASSERT_TRUE(writer.beginWrite() && writer.writeAudio(*block) && writer.endWrite());

    JobsTest::AssetFolder folder;
    // The writer was given just a directory, so the file's address is asked from it.
    auto job = importer(folder, writer.URL());
    job->start();
    ASSERT_FALSE(job->error());
    const QList<QVariantMap> labels = job->labels();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]["class"], "Label");
    EXPECT_EQ(labels[0]["type"], "marker");
    EXPECT_DOUBLE_EQ(labels[0]["location"].toDouble(), 0.25);
    EXPECT_EQ(labels[1]["type"], "region");
    EXPECT_DOUBLE_EQ(labels[1]["length"].toDouble(), 0.25);
    // The job returns labels as plain property maps. Building a Label from one shows that the map
    // has what the document's class needs, the name included.
    auto rebuilt = Label::labelWithProperties(labels[1]);
    EXPECT_EQ(rebuilt->valueForKey("name").toString(), "Chorus");
    EXPECT_EQ(job->metadata().value("name"), "Take");
}
