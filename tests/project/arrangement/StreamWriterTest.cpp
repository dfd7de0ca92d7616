// Recording through the stream writer: the ring of buffers, the disk thread,
// the files it leaves and the summaries beside them.

#include "project/arrangement/QBLStreamWriterAudioProcessor.h"
#include "project/arrangement/QBLWaveform.h"
#include "project/core/QBLAudioStreamDescription.h"
#include "tests/project/arrangement/ArrangementTestSupport.h"
#include "tests/project/arrangement/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace {

// Full-scale 24-bit values, so any integer path must give them back exactly.
float sourceValue(int64_t t, uint64_t c)
{
    // For a time of zero or more the remainder runs from 0 to 16777215, so v covers -8388608 to
    // 8388607 and divides by 2^23 without rounding, as a float holds 24 significant bits. Frame 0
    // of channel 0 gives 12345 - 8388608 = -8376263, about -0.9985. A negative t would leave a
    // negative remainder and fall below -1.
    const int64_t v = (t * 7919 + int64_t(c) * 104729 + 12345) % 16777216 - 8388608;
    return float(v) / 8388608.0f;
}

// Tries the condition up to 20000 times with a sleep of at least 1 ms after each failure, so it
// gives up after 20 seconds or somewhat more. The condition may have side effects: one test pushes
// audio from inside it.
bool waitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 20000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct CountingDelegate : QBLStreamWriterAudioProcessorDelegate {
    std::atomic<int> writes{0};
    void streamWriterDidWrite(QBLStreamWriterAudioProcessor&) override { ++writes; }
};

// Member order matters: rig is built from *writer, so writer must be declared before it, and dir
// comes first so that the temporary folder is removed last, after this struct has let go of the
// writer.
struct Recorder {
    QTemporaryDir dir;
    std::shared_ptr<QBLStreamWriterAudioProcessor> writer = QBLAudioProcessor::create<QBLStreamWriterAudioProcessor>();
    SignalRig rig;
    uint64_t channels;

    Recorder(double rate, uint64_t channelCount, const QString& format = QStringLiteral("WAVE File"))
        : rig(*writer, rate, channelCount, 512), channels(channelCount)
    {
        writer->setBaseDirectory(QUrl::fromLocalFile(dir.path()));
        writer->setBaseFilename(QStringLiteral("take"));
        writer->setFormat(format);
        writer->setEncoding(kAudioFormatLinearPCM);
        writer->setBitDepth(24);
        writer->setFloatingPoint(false);
    }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    // Pushes `frames` frames of the source in blocks of at most 512.
    void push(uint64_t frames)
    {
        // The rig's sample time doubles as the position in the source, so a call carries on where
        // the last one ended, even when the writer dropped those frames. It advances after input,
        // which must see the start time of its block. 144000 frames go out as 281 blocks of 512
        // and one of 128.
        while (frames) {
            const uint64_t n = std::min<uint64_t>(frames, 512);
            rig.buffer->setFrames(n);
            const int64_t t0 = rig.info.sampleTime();
            for (uint64_t c = 0; c < channels; ++c)
                for (uint64_t i = 0; i < n; ++i)
                    rig.buffer->channel(c)[i] = sourceValue(t0 + int64_t(i), c);
            writer->input(*rig.buffer, *writer->inputBus(), rig.info);
            rig.info.setSampleTime(t0 + int64_t(n));
            frames -= n;
        }
    }
};

std::vector<int32_t> s24Integers(const QByteArray& bytes)
{
    std::vector<int32_t> out(size_t(bytes.size()) / 3);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    for (size_t i = 0; i < out.size(); ++i) {
        // Joins three bytes, lowest first. Bit 23 is the sign, so values from 0x800000 up have
        // 2^24 taken off: FF FF FF gives 16777215, which becomes -1. The division by 3 above
        // leaves out an incomplete triple at the end.
        const int32_t v = int32_t(p[3 * i]) | int32_t(p[3 * i + 1]) << 8 | int32_t(p[3 * i + 2]) << 16;
        out[i] = v >= 0x800000 ? v - 0x1000000 : v;
    }
    return out;
}

// Interleaved integers of the source frames first ... first + count - 1.
std::vector<int32_t> expectedIntegers(int64_t first, int64_t count, uint64_t channels)
{
    // Scaling by 2^23 undoes the division in sourceValue, so the integers come back exact and are
    // compared without a tolerance.
    std::vector<int32_t> out;
    for (int64_t t = first; t < first + count; ++t)
        for (uint64_t c = 0; c < channels; ++c)
            out.push_back(int32_t(std::lround(double(sourceValue(t, c)) * 8388608.0)));
    return out;
}

std::vector<int32_t> soxIntegers(const QString& path)
{
    return s24Integers(runToolForOutput(QStandardPaths::findExecutable(QStringLiteral("sox")),
                                        {path, QStringLiteral("-t"), QStringLiteral("s24"), QStringLiteral("-")}));
}

}  // namespace

TEST(StreamWriter, BufferCapacityIsAboutThreeSecondsOfWholeSummaryBlocks)
{
    struct Case {
        double rate;
        uint64_t frames;
    };
    for (const Case& c : {Case{44100, 132352}, Case{48000, 144128}, Case{96000, 288000}, Case{42, 256}, Case{1, 256},
                          Case{0, 256}, Case{NAN, 256}})
        EXPECT_EQ(QBLStreamWriterAudioProcessor::capacityForSampleRate(c.rate), c.frames) << c.rate;
}

TEST(StreamWriter, AFullBufferSplitsTheBlockThatFillsIt)
{
    Recorder r(48000, 2);
    CountingDelegate delegate;
    r.writer->setDelegate(&delegate);
    ASSERT_TRUE(r.writer->startWriting());
    EXPECT_EQ(r.writer->bufferCapacity(), 144128u);
    r.push(144000);
    EXPECT_EQ(r.writer->accumulatedFrames(), 144000u);
    r.push(512);  // 128 complete the buffer, 384 start the next
    EXPECT_EQ(r.writer->accumulatedFrames(), 384u);
    ASSERT_TRUE(waitFor([&] { return r.writer->framesWritten() == 144128; }));
    // The frame count can be visible before the delegate has been told, so the callback gets a
    // wait of its own.
    EXPECT_TRUE(waitFor([&] { return delegate.writes == 1; }));
    ASSERT_TRUE(r.writer->stopWriting());
    EXPECT_EQ(r.writer->framesWritten(), 144512u);
    // Checked without waiting: stopWriting must have made the last callback, for the 384 remaining
    // frames, by the time it returns.
    EXPECT_EQ(delegate.writes, 2);
    EXPECT_EQ(r.writer->droppedFrames(), 0u);
    EXPECT_EQ(r.writer->resultURL().toLocalFile(), r.path("take.wav"));
    EXPECT_EQ(soxIntegers(r.path("take.wav")), expectedIntegers(0, 144512, 2));
}

// 66150 frames stay below the 132352 that a buffer holds at 44100 Hz, so no buffer fills and the
// whole recording is written by stopWriting.
TEST(StreamWriter, StoppingWritesThePartBufferAndPlacesTheFile)
{
    Recorder r(44100, 1);
    ASSERT_TRUE(r.writer->startWriting());
    EXPECT_TRUE(r.writer->isWriting());
    r.push(66150);  // 1.5 s
    ASSERT_TRUE(r.writer->stopWriting());
    EXPECT_FALSE(r.writer->isWriting());
    EXPECT_EQ(r.writer->framesWritten(), 66150u);
    EXPECT_EQ(r.writer->resultURL().toLocalFile(), r.path("take.wav"));
    EXPECT_EQ(soxIntegers(r.path("take.wav")), expectedIntegers(0, 66150, 1));
    // Only the file is left: no hidden temporary.
    EXPECT_EQ(QDir(r.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("take.wav")});
    r.push(512);  // idle: passes through, records nothing
    EXPECT_TRUE(r.writer->stopWriting());
}

TEST(StreamWriter, TenSecondsDecodeExactlyWithTheirSummaries)
{
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    const QString sndfile = QStandardPaths::findExecutable(QStringLiteral("sndfile-convert"));
    if (sox.isEmpty() || sndfile.isEmpty())
        GTEST_SKIP() << "sox or sndfile-convert missing";
    // Ten seconds fill three buffers of 144128 frames and 47616 frames of a fourth, so samples and
    // summaries are both checked across buffer boundaries.
    const int64_t frames = 480000;
    const QStringList classes{QStringLiteral("QBLMinMaxWaveform"), QStringLiteral("QBLSmallRMSWaveform")};
    for (const auto& [format, extension] : {std::pair{"WAVE File", "wav"}, std::pair{"AU File", "au"}}) {
        Recorder r(48000, 2, QString::fromLatin1(format));
        r.writer->setWaveformClasses(classes);
        ASSERT_TRUE(r.writer->startWriting());
        r.push(uint64_t(frames));
        ASSERT_TRUE(r.writer->stopWriting()) << format;
        const QString file = r.path(QStringLiteral("take.") + QLatin1String(extension));
        const std::vector<int32_t> expected = expectedIntegers(0, frames, 2);
        EXPECT_EQ(soxIntegers(file), expected) << format;
        const QString raw = r.path(QStringLiteral("decoded.raw"));
        ASSERT_EQ(ArrangementTest::runNamedTool(QStringLiteral("sndfile-convert"), {QStringLiteral("-pcm24"), file, raw}),
                  0);
        EXPECT_EQ(s24Integers(readFile(raw)), expected) << format;

        for (const QString& name : classes) {
            for (uint64_t c = 0; c < 2; ++c) {
                std::vector<float> channel(static_cast<size_t>(frames));
                for (int64_t t = 0; t < frames; ++t)
                    channel[size_t(t)] = sourceValue(t, c);
                // The reference summary is computed in one go from the whole channel, while the
                // writer received the same samples in blocks; the two tables must match byte for
                // byte.
                const auto summary = QBLWaveform::waveformWithClassName(name);
                summary->computeTableForSamples(channel.data(), uint64_t(frames));
                const QUrl url = r.writer->waveformURLForClassName(name, c);
                EXPECT_EQ(url.toLocalFile(), r.path(QStringLiteral("take.%1.%2").arg(c, 2, 10, QChar('0')).arg(name)));
                EXPECT_TRUE(readFile(url.toLocalFile()) == summary->table()) << name.toStdString() << c;
            }
        }
        // A class that was not asked for, or a channel past the last one, yields an empty URL.
        EXPECT_TRUE(r.writer->waveformURLForClassName(QStringLiteral("QBLMeanWaveform"), 0).isEmpty());
        EXPECT_TRUE(r.writer->waveformURLForClassName(classes[0], 2).isEmpty());
    }
}

TEST(StreamWriter, AHeldUpDiskDropsNewBlocksAndOverwritesNothing)
{
    Recorder r(48000, 1);
    std::atomic<bool> hold{true};
    // The hook runs before a write is counted, so holding it keeps framesWritten at 0 and lets the
    // ring fill up. Returning true lets the write go ahead.
    r.writer->setDiskWriteHookForTesting([&](QBLErrorRef*) {
        while (hold.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    ASSERT_TRUE(r.writer->startWriting());
    const uint64_t ring = QBLStreamWriterAudioProcessor::NumberOfBuffers * 144128;
    // With the disk held, the ring takes exactly its capacity, and the 100000 frames beyond it are
    // counted as dropped, to the frame and not to the block.
    r.push(ring + 100000);
    EXPECT_EQ(r.writer->droppedFrames(), 100000u);
    EXPECT_EQ(r.writer->framesWritten(), 0u);
    hold = false;
    ASSERT_TRUE(waitFor([&] { return r.writer->framesWritten() == ring; }));
    r.push(1000);  // recorded again once a buffer is free
    ASSERT_TRUE(r.writer->stopWriting());
    EXPECT_EQ(r.writer->framesWritten(), ring + 1000);
    std::vector<int32_t> expected = expectedIntegers(0, int64_t(ring), 1);
    // push moved the source on through the dropped frames, so the tail starts at ring + 100000,
    // while the file joins it directly to the first part with no silence for the gap.
    const std::vector<int32_t> tail = expectedIntegers(int64_t(ring) + 100000, 1000, 1);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(soxIntegers(r.path("take.wav")), expected);
}

TEST(StreamWriter, BlocksArrivingWhileStoppingAreNotRecorded)
{
    Recorder r(48000, 1);
    std::atomic<bool> hold{false};
    r.writer->setDiskWriteHookForTesting([&](QBLErrorRef*) {
        while (hold.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    ASSERT_TRUE(r.writer->startWriting());
    // 1000 frames do not fill a buffer, so no disk write is due yet and hold can be raised before
    // the one that stopWriting makes.
    r.push(1000);
    hold = true;
    bool stopped = false;
    std::thread stopper([&] { stopped = r.writer->stopWriting(); });
    // Once stopWriting holds the writer, pushed blocks are dropped.
    EXPECT_TRUE(waitFor([&] {
        // Blocks that arrive before stopWriting takes hold are still recorded, so the number
        // pushed varies from run to run.
        r.push(512);
        return r.writer->droppedFrames() > 0;
    }));
    // Must come before join: stopWriting is waiting in the hook, and join would otherwise wait for
    // it without end.
    hold = false;
    stopper.join();
    EXPECT_TRUE(stopped);
    // Comes down to the frames pushed less those dropped. With three more blocks recorded and a
    // fourth dropped, the sample time is 3048 and the expected count 1000 + (3048 - 1000 - 512) =
    // 2536.
    EXPECT_EQ(r.writer->framesWritten(), 1000u + (r.rig.info.sampleTime() - 1000 - int64_t(r.writer->droppedFrames())));
    EXPECT_EQ(soxIntegers(r.path("take.wav")).size(), r.writer->framesWritten());
}

TEST(StreamWriter, DiskFailuresEndTheRecordingAndReachStop)
{
    const QBLErrorRef injected = QBLFileError::errorWithCode(ENOSPC, QStringLiteral("Writing"));
    // 0: the write inside stopWriting fails; 1: a write while recording fails.
    for (int when : {0, 1}) {
        Recorder r(48000, 1);
        std::atomic<int> writes{0};
        r.writer->setDiskWriteHookForTesting([&](QBLErrorRef* error) {
            // With when = 0 the first call already fails, as 0 < 0 is false; with when = 1 the
            // first write passes and the second fails.
            if (writes++ < when)
                return true;
            *error = injected;
            return false;
        });
        ASSERT_TRUE(r.writer->startWriting());
        r.push(when ? 2 * 144128 + 10 : 1000);
        if (when) {
            // The failed write ends the recording without a call to stopWriting, and the count
            // stays at the one buffer that was written.
            ASSERT_TRUE(waitFor([&] { return !r.writer->isWriting(); }));
            EXPECT_EQ(r.writer->framesWritten(), 144128u);
        }
        QBLErrorRef error;
        // The error is kept for this call even if the recording has already ended by itself. Once
        // handed over it is settled, so the second stop below succeeds.
        EXPECT_FALSE(r.writer->stopWriting(&error)) << when;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), ENOSPC);
        EXPECT_FALSE(r.writer->isWriting());
        EXPECT_TRUE(r.writer->resultURL().isEmpty());
        EXPECT_TRUE(r.writer->stopWriting());  // nothing left to stop

        // The writer records again afterwards.
        r.writer->setDiskWriteHookForTesting({});
        ASSERT_TRUE(r.writer->startWriting());
        r.push(300);
        ASSERT_TRUE(r.writer->stopWriting());
        // The plain name is still free, so the failed recording left no take.wav behind.
        EXPECT_EQ(r.writer->resultURL().toLocalFile(), r.path("take.wav"));
    }
}

TEST(StreamWriter, NamesFoldersAndFormatsAreChecked)
{
    Recorder r(48000, 1);
    r.writer->setWaveformClasses({QStringLiteral("QBLMinMaxWaveform")});
    struct Case {
        QString folder;
        QString name;
    };
    const QString good = r.dir.path();
    // Empty names, names with a slash or naming a parent folder, and missing or relative folders
    // are refused with false alone; the error stays null, unlike for the unknown format further
    // down.
    for (const Case& c : {Case{good, {}}, Case{good, QStringLiteral("a/b")}, Case{good, QStringLiteral("..")},
                          Case{good + QStringLiteral("/missing"), QStringLiteral("take")},
                          Case{good + QStringLiteral("/../x"), QStringLiteral("take")},
                          Case{QStringLiteral("relative"), QStringLiteral("take")}}) {
        r.writer->setBaseDirectory(QUrl::fromLocalFile(c.folder));
        r.writer->setBaseFilename(c.name);
        QBLErrorRef error;
        EXPECT_FALSE(r.writer->startWriting(&error)) << c.folder.toStdString() << c.name.toStdString();
        EXPECT_FALSE(error);
    }
    r.writer->setBaseDirectory(QUrl::fromLocalFile(good));
    r.writer->setBaseFilename(QStringLiteral("take"));
    r.writer->setFormat(QStringLiteral("No Such Format"));
    QBLErrorRef error;
    EXPECT_FALSE(r.writer->startWriting(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QStringLiteral("QBLStreamWriterAudioProcessorErrorDomain"));
    EXPECT_EQ(error->code(), 1);
    EXPECT_TRUE(QDir(good).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // A second recording of the same name takes the next free one, its
    // summaries too, and leaves the first untouched.
    r.writer->setFormat(QStringLiteral("WAVE File"));
    for (int take = 0; take < 2; ++take) {
        ASSERT_TRUE(r.writer->startWriting());
        r.push(take ? 700 : 300);
        ASSERT_TRUE(r.writer->stopWriting());
    }
    EXPECT_EQ(r.writer->resultURL().toLocalFile(), r.path("take-1.wav"));
    EXPECT_EQ(r.writer->waveformURLForClassName(QStringLiteral("QBLMinMaxWaveform"), 0).toLocalFile(),
              r.path("take-1.00.QBLMinMaxWaveform"));
    EXPECT_EQ(readFile(r.path("take.00.QBLMinMaxWaveform")).size(), 2 * 4);  // 300 frames: two entries
    // An entry takes 4 bytes and covers 256 frames, the last one perhaps fewer: 700 frames are 256
    // + 256 + 188, so three entries.
    EXPECT_EQ(readFile(r.path("take-1.00.QBLMinMaxWaveform")).size(), 3 * 4);
    EXPECT_EQ(soxIntegers(r.path("take.wav")).size(), 300u);
    EXPECT_EQ(soxIntegers(r.path("take-1.wav")).size(), 700u);
}

TEST(StreamWriter, SettingsAndPassThrough)
{
    // Several values differ from the defaults checked at the end, such as 16 bits against 32 and
    // byte order 2 against 1, so a setting that was ignored would show.
    auto processor = QBLAudioProcessor::processorWithSettings(
        {{"class", "QBLStreamWriterAudioProcessor"},
         {"baseDirectory", "/tmp/somewhere"},
         {"baseFilename", "rec"},
         {"format", "AU File"},
         {"encoding", qlonglong(kAudioFormatLinearPCM)},
         {"audioDataByteOrder", 2},
         {"bitDepth", 16},
         {"isFloatingPoint", false},
         {"bitrate", 128000},
         {"quality", 0.5},
         {"waveformClasses", QStringList{"QBLMinMaxWaveform"}}});
    auto* writer = dynamic_cast<QBLStreamWriterAudioProcessor*>(processor.get());
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->baseDirectory(), QUrl::fromLocalFile("/tmp/somewhere"));
    EXPECT_EQ(writer->baseFilename(), "rec");
    EXPECT_EQ(writer->format(), "AU File");
    EXPECT_EQ(writer->encoding(), kAudioFormatLinearPCM);
    EXPECT_EQ(writer->audioDataByteOrder(), 2);
    EXPECT_EQ(writer->bitDepth(), 16u);
    EXPECT_FALSE(writer->isFloatingPoint());
    EXPECT_EQ(writer->bitrate(), 128000u);
    EXPECT_FLOAT_EQ(writer->quality(), 0.5f);
    EXPECT_EQ(writer->waveformClasses(), QStringList{"QBLMinMaxWaveform"});
    EXPECT_FALSE(writer->settings().contains("baseFilename"));  // not saved

    auto fresh = QBLAudioProcessor::create<QBLStreamWriterAudioProcessor>();
    EXPECT_EQ(fresh->bitDepth(), 32u);
    EXPECT_TRUE(fresh->isFloatingPoint());
    EXPECT_EQ(fresh->audioDataByteOrder(), 1);
}
