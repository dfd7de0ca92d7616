// Sample files written block by block: summaries stay on the 256-frame grid
// whatever the block sizes, and discarding takes every file and
// registration away.

#include "project/jobs/AssetSampleFiles.h"

#include "project/arrangement/QBLWaveform.h"

#include "JobsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Writes a synthetic signal through the sample-file writer into a temporary asset folder and
// checks the files and registrations that result. A writer is used in a fixed order: add channels,
// append samples, register, then commit; without the commit its files go when it does. ramp()
// supplies a sine whose level climbs from 0.2 towards 0.9 and drops back every 1000 frames, so
// summaries of different stretches differ. The last test needs no files and looks only at the
// arrangement built from asset keys.
std::vector<float> ramp(size_t frames)
{
    std::vector<float> samples(frames);
    for (size_t i = 0; i < frames; ++i)
        samples[i] = float(std::sin(double(i) * 0.01) * (0.2 + 0.7 * double(i % 1000) / 1000));
    return samples;
}

}  // namespace

TEST(AssetSampleFiles, SummariesStayOnTheGridWhateverTheBlocks)
{
    // MP3-sized blocks (1152 frames) and ragged ones against one table of
    // the whole.
    const std::vector<float> samples = ramp(10000);
    // 1152 frames are 4.5 cells of 256, so every other block ends inside a cell. In the ragged
    // list 1 + 255 ends exactly on the grid, 2 and 700 lead to frame 958, and the 10000 is cut to
    // the 9042 left.
    for (const std::vector<size_t>& blocks : {std::vector<size_t>{1152}, {1, 255, 2, 700, 10000}}) {
        JobsTest::AssetFolder folder;
        AssetSampleFiles files(folder.controller);
        ASSERT_TRUE(files.addChannels(1));
        size_t done = 0;
        // Block sizes are taken in turn and start over until the signal is used up.
        for (size_t b = 0; done < samples.size(); b = (b + 1) % blocks.size()) {
            const size_t n = std::min(blocks[b], samples.size() - done);
            ASSERT_TRUE(files.appendChannel(0, samples.data() + done, n));
            done += n;
        }
        QString key;
        ASSERT_TRUE(files.registerChannel(0, 44100, &key));
        files.commit();
        EXPECT_EQ(key, files.baseName() + ".00");
        EXPECT_EQ(files.baseName(), files.baseName().toUpper());
        EXPECT_EQ(JobsTest::readFloats(folder.path(key)), samples);
        for (const QString& name : AssetSampleFiles::summaryClasses()) {
            // The reference is computed in one go over the whole signal; the file must match it
            // byte for byte.
            auto whole = QBLWaveform::waveformWithClassName(name);
            whole->computeTableForSamples(samples.data(), samples.size());
            EXPECT_EQ(readFile(folder.path(key + '.' + name)), whole->table()) << qPrintable(name) << " " << blocks[0];
        }
        ASSERT_TRUE(folder.controller->waveformForKey(key + ".QBLRMSWaveform"));
    }
}

TEST(AssetSampleFiles, DiscardTakesFilesAndRegistrationsAway)
{
    JobsTest::AssetFolder folder;
    {
        AssetSampleFiles files(folder.controller);
        ASSERT_TRUE(files.addChannels(3));
        const std::vector<float> samples = ramp(300);
        // The three channels share one buffer, as only the number of files matters here.
        const float* planes[] = {samples.data(), samples.data(), samples.data()};
        ASSERT_TRUE(files.append(planes, 300));
        ASSERT_TRUE(files.registerChannel(0, 48000));
        EXPECT_EQ(folder.controller->assetKeys().size(), 1);
        // Fifteen files for three channels are five each, the samples and their summaries,
        // although only channel 0 is registered.
        EXPECT_EQ(folder.files().size(), 15);
        // Not committed: the files go with the object.
    }
    EXPECT_EQ(folder.files(), QStringList());
    EXPECT_TRUE(folder.controller->assetKeys().isEmpty());
    EXPECT_TRUE(JobsTest::AssetFolder().files().isEmpty());
}

TEST(AssetSampleFiles, RefusedRegistrationAndTooManyChannelsAreErrors)
{
    JobsTest::AssetFolder folder;
    AssetSampleFiles files(folder.controller);
    ASSERT_TRUE(files.addChannel());
    QBLErrorRef error;
    // The controller refuses a rate that is not positive.
    EXPECT_FALSE(files.registerChannel(0, 0, nullptr, &error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(files.addChannels(AssetSampleFiles::maximumChannels + 1, &error));
    // The writer is still in scope, so its files must be discarded by hand before the folder is
    // checked.
    files.discard();
    EXPECT_EQ(folder.files(), QStringList());
}

TEST(AssetSampleFiles, TheArrangementNamesChannelsByTheirSet)
{
    const QVariantMap mono = AssetSampleFiles::arrangementProperties({"A.00"}, 2.0);
    const QVariantMap one = mono["channels"].toList()[0].toMap();
    // A single channel plays on both outputs, while in a pair the second channel plays on output 1
    // alone.
    EXPECT_EQ(one["outputChannelIndexes"].toList(), (QVariantList{0, 1}));
    EXPECT_EQ(one["edits"].toList()[0].toMap()["assetKey"], "A.00");
    EXPECT_EQ(one["edits"].toList()[0].toMap()["length"].toDouble(), 2.0);
    const QVariantList stereo = AssetSampleFiles::arrangementProperties({"B.00", "B.01"}, 1.0)["channels"].toList();
    EXPECT_EQ(stereo[1].toMap()["outputChannelIndexes"].toList(), (QVariantList{1ULL}));
    EXPECT_NE(stereo[0].toMap()["name"], stereo[1].toMap()["name"]);
}
