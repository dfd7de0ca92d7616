// AC-3 streams made by ffmpeg in each layout, imported and compared channel
// by channel with ffmpeg's own decoding (compression off); names and
// routing by role; damaged, truncated and empty streams.

#include "ImportTestSupport.h"

#include "platform/media/AC3Decoder.h"

using namespace ImportTest;

namespace {

QString makeStream(const QTemporaryDir& dir, const QString& layout, int channels, const QString& rate = "48000")
{
    QStringList tones;
    for (int c = 0; c < channels; ++c)
        tones << QStringLiteral("0.5*sin(2*PI*%1*t)").arg(150 * (c + 1));
    const QString path = dir.filePath(layout + ".ac3");
    make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                    QStringLiteral("aevalsrc=%1:c=%2:s=%3:d=0.4").arg(tones.join('|'), layout, rate), "-c:a", "ac3",
                    "-b:a", "384k", path});
    return path;
}

std::vector<float> reference(const QString& file)
{
    return floats(output("ffmpeg", {"-v", "error", "-c:a", "ac3", "-drc_scale", "0", "-i", file, "-f", "f32le", "-"}));
}

// Byte offsets of the frames of a clean stream.
std::vector<qsizetype> frameOffsets(const QByteArray& bytes)
{
    std::vector<qsizetype> offsets;
    for (qsizetype at = 0; at < bytes.size();) {
        AC3Decoder::SyncInfo info;
        if (!AC3Decoder::syncInfo(reinterpret_cast<const uint8_t*>(bytes.constData() + at), size_t(bytes.size() - at), &info))
            break;
        offsets.push_back(at);
        at += qsizetype(info.frameSize);
    }
    return offsets;
}

}  // namespace

TEST(AC3Import, ChannelsAreNamedRoutedAndDecodedAsFFmpegDecodes)
{
    QTemporaryDir dir;
    struct Case {
        QString layout;
        QStringList names;
        QVariantList outputs;
        std::vector<int> ffmpegChannel;   // where ffmpeg puts each of ours
    };
    const Case cases[] = {
        {"5.1(side)", {"Left", "Right", "Center", "Left Surround", "Right Surround", "Low Frequency Effects"},
         {0, 1, 2, 4, 5, 3}, {0, 1, 2, 4, 5, 3}},
        {"5.0(side)", {"Left", "Right", "Center", "Left Surround", "Right Surround"}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
        {"stereo", {"Left", "Right"}, {0, 1}, {0, 1}},
        // One channel plays on the left output only.
        {"mono", {"Left"}, {0}, {0}},
        // 2/1: the single surround is kept, in the left-surround role.
        {"3.0(back)", {"Left", "Right", "Left Surround"}, {0, 1, 3}, {0, 1, 2}},
        // 2/2: both surrounds kept, in stream order.
        {"quad(side)", {"Left", "Right", "Left Surround", "Right Surround"}, {0, 1, 3, 4}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.layout));
        const int count = int(c.names.size());
        const QString stream = makeStream(dir, c.layout, count);
        JobsTest::AssetFolder folder;
        auto import = job(folder, stream);
        import->start();
        ASSERT_FALSE(import->error()) << qPrintable(import->error()->localizedDescription());
        EXPECT_EQ(import->sampleRate(), 48000);
        const QVariantList list = channels(*import);
        ASSERT_EQ(list.size(), count);
        const auto ours = samples(folder, *import);
        const std::vector<float> theirs = reference(stream);
        const size_t frames = theirs.size() / size_t(count);
        for (int ch = 0; ch < count; ++ch) {
            const QVariantMap channel = list[ch].toMap();
            EXPECT_EQ(channel.value("name").toString(), c.names[ch]);
            EXPECT_EQ(channel.value("outputChannelIndexes").toList(), QVariantList{c.outputs[ch]});
            ASSERT_EQ(ours[size_t(ch)].size(), frames);
            double worst = 0;
            for (size_t i = 0; i < frames; ++i)
                worst = std::max(worst, double(std::abs(ours[size_t(ch)][i] - theirs[i * count + c.ffmpegChannel[ch]])));
            EXPECT_LE(worst, 1e-6) << "channel " << ch;
        }
        EXPECT_DOUBLE_EQ(edit(list[0]).value("length").toDouble(), double(frames) / 48000);
        expectSummariesOnTheGrid(folder, *import);
    }
}

TEST(AC3Import, DamagedFramesAreLeftOutAndEndsArePrompt)
{
    QTemporaryDir dir;
    const QString stream = makeStream(dir, "stereo", 2);
    const QByteArray bytes = readFile(stream);
    const std::vector<qsizetype> offsets = frameOffsets(bytes);
    ASSERT_GE(offsets.size(), 6u);
    const qint64 whole = qint64(offsets.size()) * 1536;

    // Audio blocks zeroed behind an intact header: the frame fails to decode.
    QByteArray damaged = bytes;
    for (qsizetype i = offsets[3] + 16; i < offsets[4] - 2; ++i)
        damaged[i] = 0;
    // Cut inside the last frame: the frames before it stay.
    const QByteArray truncated = bytes.left(offsets.back() + 100);
    struct Case {
        const char* name;
        QByteArray data;
        qint64 frames;   // 0: an error
    };
    const Case cases[] = {
        {"a frame that fails", damaged, whole - 1536},
        {"cut short", truncated, whole - 1536},
        // Garbage before the first frame is skipped to the next sync word.
        {"leading garbage", QByteArray(777, '\x0B') + bytes, whole},
        {"zeros", QByteArray(200000, '\0'), 0},
        {"no frame", QByteArray("\x0B\x77\xFF\xFF\xFF\xFF\xFF\xFF", 8), 0},
        {"empty", QByteArray(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("case.ac3");
        writeFile(path, c.data);
        JobsTest::AssetFolder folder;
        auto import = job(folder, path);
        import->start();
        if (!c.frames) {
            EXPECT_EQ(domainOf(*import), ImportOperationError::classDomain());
            expectNothingLeft(folder, *import);
            continue;
        }
        ASSERT_FALSE(import->error()) << qPrintable(import->error()->localizedDescription());
        EXPECT_EQ(qint64(samples(folder, *import)[0].size()), c.frames);
    }
}
