// The generate job: files and tables it writes, what it refuses before any
// file exists, and that a cancelled or failed job leaves nothing behind.

#include "project/jobs/GenerateOperation.h"

#include "project/arrangement/QBLWaveform.h"
#include "project/jobs/AssetSampleFiles.h"
#include "project/jobs/Generator.h"

#include "JobsTestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Runs the job's work even when it was cancelled before (the queue would
// skip it): a cancelled job then stops after its first block.
struct ProbeGenerate : GenerateOperation {
    using GenerateOperation::main;
};

// The job is handed back unstarted, so that a test can still cancel it or set up a probe. Its
// files go to the given folder, which must outlive the run.
std::shared_ptr<GenerateOperation> job(const JobsTest::AssetFolder& folder, const QVariantMap& instructions)
{
    auto operation = std::make_shared<GenerateOperation>();
    operation->setAssetController(folder.controller);
    operation->setInstructions(instructions);
    return operation;
}

// A complete set of instructions that the job accepts; the tests replace or remove single keys to
// get their special cases. The length is in seconds.
QVariantMap sine(double length, qint64 channels)
{
    return {{"waveform", "sine"}, {"frequency", 1000.0}, {"level", -6.0},      {"sampleRate", 48000.0},
            {"length", length},   {"numberOfChannels", channels}};
}

// Cancels the job under test when a given channel starts rendering.
std::weak_ptr<Operation> g_cancelTarget;
// The channel is counted from zero and is read together with the target, so a test sets both
// before it starts the job.
int g_cancelAtReset = -1;

// A sine generator that counts its resets and cancels the job at a chosen one. This gives a cancel
// at an exact point inside the run, on the job's own thread, without any timing.
class Generator_cancelProbe : public Generator_sine {
public:
    QBL_CLASS(Generator_cancelProbe)
    void reset() override
    {
        // With g_cancelAtReset at 1 the cancel comes at reset 3 + 1 + 1 = 5: three from the
        // setters, one for the first channel, and the fifth as the second channel begins. The weak
        // pointer makes this a plain sine once the target is gone.
        Generator_sine::reset();
        // Three setters reset before the job's first channel.
        if (++m_resets == 3 + g_cancelAtReset + 1)
            if (const auto target = g_cancelTarget.lock())
                target->cancel();
    }

private:
    int m_resets = 0;
};
// Registration lets the job find the class by name, so the waveform "cancelProbe" leads here just
// as "sine" leads to Generator_sine.
QBL_REGISTER_CLASS(Generator_cancelProbe, Generator);

}  // namespace

// 1.5 s at 48000 is 72000 frames: one full block of 65536 and a rest of 6464. Each block gets a
// summary table of 256 entries, one for every 256 frames, and the table of the short block is
// still written at full size.
TEST(GenerateOperation, OneAndAHalfSecondsMakeTwoBlocksAndTwoWholeTables)
{
    JobsTest::AssetFolder folder;
    auto operation = job(folder, sine(1.5, 2));
    operation->start();
    ASSERT_FALSE(operation->error()) << qPrintable(operation->error()->localizedDescription());
    const QVariantList channels = operation->arrangement().value("channels").toList();
    ASSERT_EQ(channels.size(), 2);
    QStringList keys;
    for (qsizetype c = 0; c < 2; ++c) {
        const QVariantMap channel = channels[c].toMap();
        // Names and abbreviations count from one, output channels from zero.
        EXPECT_EQ(channel.value("name").toString(), QString("Channel %1").arg(c + 1));
        EXPECT_EQ(channel.value("abbreviation").toString(), QString::number(c + 1));
        EXPECT_EQ(channel.value("outputChannelIndexes").toList(), QVariantList{qulonglong(c)});
        const QVariantMap edit = channel.value("edits").toList().value(0).toMap();
        EXPECT_DOUBLE_EQ(edit.value("length").toDouble(), 1.5);
        keys.append(edit.value("assetKey").toString());
    }
    // Channels of one job share the part of the key before the first dot and differ in the suffix.
    EXPECT_EQ(keys[0].section('.', 0, 0), keys[1].section('.', 0, 0));
    EXPECT_TRUE(keys[0].endsWith(".00"));
    // 72000 frames of 4-byte floats.
    EXPECT_EQ(QFileInfo(folder.path(keys[0])).size(), 288000);
    // Every channel restarts the generator.
    EXPECT_EQ(readFile(folder.path(keys[0])), readFile(folder.path(keys[1])));
    EXPECT_EQ(folder.controller->assetForKey(keys[0])->sampleRate(), 48000);

    // Each summary class has its own file, named after the sample file with the class name
    // appended.
    for (const QString& name : AssetSampleFiles::summaryClasses()) {
        const auto waveform = QBLWaveform::waveformWithClassName(name);
        const QByteArray table = readFile(folder.path(keys[0] + '.' + name));
        ASSERT_EQ(uint64_t(table.size()), 2 * 256 * waveform->entrySize()) << qPrintable(name);
        // 6464 frames fill 26 entries of the second table (the last short).
        waveform->setTable(table.mid(qsizetype(256 * waveform->entrySize())));
        std::vector<float> positive(256);
        waveform->getPositiveValues(positive.data(), 0, 256);
        // Entry 25 covers the last 6464 - 25 * 256 = 64 frames. A 1000 Hz period is 48 frames, so
        // even this short entry sees a whole period and cannot be near zero.
        EXPECT_GT(std::fabs(positive[25]), 0.1f) << qPrintable(name);
        for (int e = 26; e < 256; ++e)
            ASSERT_EQ(positive[e], 0.0f) << qPrintable(name) << " entry " << e;
        // The raw bytes are checked too, since the positive values need not cover everything an
        // entry stores. The 256 - 26 = 230 unused entries must be zero throughout.
        EXPECT_TRUE(table.mid(qsizetype((256 + 26) * waveform->entrySize())).count('\0') ==
                    qsizetype(230 * waveform->entrySize()));
    }
}

// Calls main() directly on a job that is already cancelled, so that it stops after one block and
// the progress at that moment can be read.
TEST(GenerateOperation, ProgressAfterTheFirstBlockAndACancelBeforeTheStart)
{
    JobsTest::AssetFolder folder;
    auto operation = std::make_shared<ProbeGenerate>();
    operation->setAssetController(folder.controller);
    operation->setInstructions(sine(1.5, 2));
    operation->cancel();
    operation->main();
    // The first block is 65536 of 72000 frames of the first of two channels, so the progress is
    // 0.9102 / 2 = 0.4551.
    EXPECT_NEAR(operation->progress(), (65536.0f / 72000.0f) / 2, 1e-6);
    EXPECT_NEAR(operation->progress(), 0.455, 0.001);
    // A cancel is not an error: the job ends with no error, no arrangement and no files.
    EXPECT_FALSE(operation->error());
    EXPECT_TRUE(operation->arrangement().isEmpty());
    EXPECT_EQ(folder.files(), QStringList());
}

TEST(GenerateOperation, NoChannelsAskedForStillMakesOne)
{
    JobsTest::AssetFolder folder;
    auto operation = job(folder, sine(0.01, 0));
    operation->start();
    ASSERT_FALSE(operation->error());
    EXPECT_EQ(operation->arrangement().value("channels").toList().size(), 1);
    // One channel makes five files, the samples and their summary tables.
    EXPECT_EQ(folder.files().size(), 5);
}

// When the cancel comes, the first channel is already complete, so the job has to remove finished
// files as well as the one it is writing, and must leave no key with the controller.
TEST(GenerateOperation, CancelledInTheSecondOfThreeChannelsLeavesNothing)
{
    JobsTest::AssetFolder folder;
    QVariantMap instructions = sine(3.0, 3);
    instructions["waveform"] = "cancelProbe";
    auto operation = job(folder, instructions);
    // Set after the job exists and before it starts, then cleared after the run so that the probe
    // holds no target for later tests.
    g_cancelTarget = operation;
    g_cancelAtReset = 1;
    operation->start();
    g_cancelTarget.reset();
    EXPECT_TRUE(operation->isCancelled());
    EXPECT_FALSE(operation->error());
    EXPECT_TRUE(operation->arrangement().isEmpty());
    EXPECT_EQ(folder.files(), QStringList());
    EXPECT_TRUE(folder.controller->assetKeys().isEmpty());
}

// The sine test expects equal channels because the generator restarts for each one. Noise must not
// repeat that way, or all channels would carry the same signal.
TEST(GenerateOperation, NoiseChannelsDiffer)
{
    JobsTest::AssetFolder folder;
    QVariantMap instructions = sine(0.1, 2);
    instructions["waveform"] = "whiteNoise";
    instructions.remove("frequency");
    auto operation = job(folder, instructions);
    operation->start();
    ASSERT_FALSE(operation->error());
    const QVariantList channels = operation->arrangement().value("channels").toList();
    const QString a = channels[0].toMap()["edits"].toList()[0].toMap()["assetKey"].toString();
    const QString b = channels[1].toMap()["edits"].toList()[0].toMap()["assetKey"].toString();
    EXPECT_NE(readFile(folder.path(a)), readFile(folder.path(b)));
}

TEST(GenerateOperation, BadInstructionsAreRefusedBeforeAnyFile)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One key to change in otherwise good instructions, and the code that must result. An invalid
    // QVariant as the value means the key is removed.
    struct Case {
        const char* key;
        QVariant value;
        int code;
    };
    // Most cases are bad alone, but 24000.5 Hz is bad only because it exceeds half of the 48000
    // rate. Text that reads as a number is refused for the frequency, and a channel count must be
    // whole.
    const Case cases[] = {
        {"waveform", "bogus", GenerateOperation::UnknownWaveform},
        {"waveform", "", GenerateOperation::UnknownWaveform},
        {"waveform", 3, GenerateOperation::UnknownWaveform},
        {"frequency", 0.0, GenerateOperation::BadFrequency},
        {"frequency", -440.0, GenerateOperation::BadFrequency},
        {"frequency", nan, GenerateOperation::BadFrequency},
        {"frequency", inf, GenerateOperation::BadFrequency},
        {"frequency", "1000", GenerateOperation::BadFrequency},
        {"frequency", QVariant(), GenerateOperation::BadFrequency},
        {"frequency", 24000.5, GenerateOperation::BadFrequency},
        {"frequency", 1e300, GenerateOperation::BadFrequency},
        {"sampleRate", 0.0, GenerateOperation::BadSampleRate},
        {"sampleRate", -48000.0, GenerateOperation::BadSampleRate},
        {"sampleRate", nan, GenerateOperation::BadSampleRate},
        {"length", -1.0, GenerateOperation::BadLength},
        {"length", nan, GenerateOperation::BadLength},
        {"length", 1e300, GenerateOperation::BadLength},
        {"level", nan, GenerateOperation::BadLevel},
        {"level", 1e6, GenerateOperation::BadLevel},
        {"numberOfChannels", 1025, GenerateOperation::BadChannelCount},
        {"numberOfChannels", -1, GenerateOperation::BadChannelCount},
        {"numberOfChannels", 1.5, GenerateOperation::BadChannelCount},
        {"numberOfChannels", QVariantList{}, GenerateOperation::BadChannelCount},
    };
    for (const Case& c : cases) {
        JobsTest::AssetFolder folder;
        QVariantMap instructions = sine(1, 1);
        if (c.value.isValid())
            instructions[c.key] = c.value;
        else
            instructions.remove(c.key);
        // The static check and the job itself must agree on the code, so a caller can ask
        // beforehand and get the same answer as from a run.
        EXPECT_EQ(GenerateOperation::refusalOfInstructions(instructions), c.code) << c.key;
        auto operation = job(folder, instructions);
        operation->start();
        ASSERT_TRUE(operation->error()) << c.key;
        EXPECT_EQ(operation->error()->domain(), GenerateOperationError::classDomain()) << c.key;
        EXPECT_EQ(operation->error()->code(), c.code) << c.key;
        EXPECT_FALSE(operation->error()->localizedDescription().isEmpty());
        EXPECT_EQ(folder.files(), QStringList()) << c.key;
    }
    // The noises need no frequency.
    JobsTest::AssetFolder folder;
    QVariantMap noise = sine(0.01, 1);
    noise["waveform"] = "pinkNoise";
    // This frequency is refused for a sine, so success here shows that the noise ignores it and
    // does not just tolerate a missing key.
    noise["frequency"] = -1.0;
    auto operation = job(folder, noise);
    operation->start();
    EXPECT_FALSE(operation->error());
}

// Covers a folder that is gone, which the job must not create again, and one that exists but
// allows no new files.
TEST(GenerateOperation, AFolderItCannotWriteFailsWithNoFileLeft)
{
    {
        JobsTest::AssetFolder folder;
        QDir(folder.path()).removeRecursively();
        auto operation = job(folder, sine(0.1, 2));
        operation->start();
        EXPECT_TRUE(operation->error());
        EXPECT_FALSE(QFileInfo::exists(folder.path()));
    }
    if (::geteuid() == 0)
        return;  // root writes into read-only folders
    JobsTest::AssetFolder folder;
    // Reading and entering stay allowed, so the folder can still be listed, but no file can be
    // created in it.
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner);
    auto operation = job(folder, sine(0.1, 2));
    operation->start();
    // Restored before the checks, because a failed ASSERT leaves the test at once and the folder
    // would stay read-only when it is to be removed.
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(operation->error());
    EXPECT_EQ(folder.files(), QStringList());
}
