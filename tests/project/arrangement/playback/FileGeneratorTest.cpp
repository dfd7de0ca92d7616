// The file generator: window lengths by volume, streaming a sox-made file in
// simulated realtime, and offline pulls.

#include "PlaybackTestSupport.h"

#include "project/arrangement/QBLAudioFileAudioGenerator.h"
#include "project/files/QBLAudioFileReader.h"
#include "tests/support/TestProcess.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace PlaybackTest;

namespace {

// Joins one generator to an outlet and a hand-run fill queue, so a test decides when windows get
// loaded by calling runPending itself. Setting the file in the constructor is what asks for the
// volume type, so a probe has to be installed before the rig is built and may be removed straight
// after.
struct FileRig {
    std::shared_ptr<QBLAudioStream> stream = std::make_shared<QBLAudioStream>();
    std::shared_ptr<QBLAudioFileAudioGenerator> generator = QBLAudioProcessor::create<QBLAudioFileAudioGenerator>();
    std::shared_ptr<QBLAudioGeneratorFillQueue> fills = std::make_shared<QBLAudioGeneratorFillQueue>(0);
    std::shared_ptr<QBLAudioBufferList> buffer;
    QBLAudioStreamRenderInfo info;

    FileRig(const std::shared_ptr<QBLAudioFileReader>& file, uint64_t channels, double rate, uint64_t maxFrames = 512)
    {
        stream->addProcessorsObject(generator);
        outlet(*stream, *generator, rate, channels, maxFrames);
        generator->setAudioFile(file);
        generator->setFiller(fills);
        buffer = QBLAudioBufferList::withChannels(channels, maxFrames);
        info.setRealtime(true);
        info.setRunning(true);
    }
    // Renders n frames from the given file position, with n no larger than the maxFrames the
    // buffer was made for. The result is the rig's own buffer, overwritten by the next pull, so
    // samples to be kept must be copied out or compared first.
    QBLAudioBufferList& pull(int64_t frame, uint64_t n)
    {
        buffer->setFrames(n);
        info.setSampleTime(frame);
        generator->render(*buffer, *generator->outputBus(), info);
        return *buffer;
    }
};

// A stereo 24-bit WAVE of `seconds` at 44.1 kHz made by sox, with different
// signals on its two channels.
QString soxWave(const QTemporaryDir& dir, const char* seconds)
{
    // The name is fixed, so a second call with the same directory replaces the first file. A
    // failed sox run gives an empty string, which the callers assert on before opening anything.
    const QString path = QDir(dir.path()).filePath("tone.wav");
    const int code = runTool(QStandardPaths::findExecutable("sox"),
                             {"-n", "-r", "44100", "-c", "2", "-b", "24", "-e", "signed-integer", path, "synth", seconds,
                              "sine", "440", "pinknoise", "remix", "1", "2", "vol", "0.7"});
    return code == 0 ? path : QString();
}

}  // namespace

namespace {

int64_t probedType = 0;
bool probeFails = false;
// Reports whatever the two globals hold, so both are set before a generator asks. The type is
// written even when the call is to fail, which lets a test pair a failure with a type that would
// otherwise count as local.
bool probe(const QByteArray&, int64_t* type)
{
    *type = probedType;
    return !probeFails;
}

}  // namespace

// Each file-system type, through a probe in place of statfs, gives 1 s or
// 10 s windows; so does a failing call.
TEST(FileGenerator, VolumeTypesDecideTheWindowLength)
{
    struct Case {
        int64_t type;
        bool fails;
        double seconds;
    };
    // The last row repeats the ext4 number with a failing call, so only the return value can
    // explain its 10 s. The CIFS number stays positive in 64 bits, while the SMB2 one is widened
    // from a negative 32-bit word to 0xFFFFFFFFFE534D42; both forms have to be recognised.
    const Case cases[] = {
        {0xEF53, false, 1.0},                         // ext4
        {0x58465342, false, 1.0},                     // XFS
        {0x9123683E, false, 1.0},                     // Btrfs
        {0x01021994, false, 1.0},                     // tmpfs
        {0x6969, false, 10.0},                        // NFS
        {0x517B, false, 10.0},                        // SMB
        {int64_t(0xFF534D42), false, 10.0},           // CIFS
        {int64_t(int32_t(0xFE534D42)), false, 10.0},  // SMB2, as a signed word
        {0x65735546, false, 10.0},                    // FUSE
        {0x01021997, false, 10.0},                    // 9p
        {0x5346414F, false, 10.0},                    // AFS
        {0x00C36400, false, 10.0},                    // Ceph
        {0x12345678, false, 10.0},                    // unknown
        {0xEF53, true, 10.0},                         // statfs failed
    };
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("tone.wav");
    ASSERT_TRUE(writeWave(path, 2, 44100, 1000));
    for (const Case& c : cases) {
        probedType = c.type;
        probeFails = c.fails;
        QBLAudioFileAudioGenerator::setFileSystemTypeProbe(probe);
        const auto reader = QBLAudioFileReader::withURL(QUrl::fromLocalFile(path));
        ASSERT_TRUE(reader);
        FileRig rig(reader, 2, 44100);
        QBLAudioFileAudioGenerator::setFileSystemTypeProbe(nullptr);
        EXPECT_EQ(rig.generator->playbackBufferLength(), c.seconds) << std::hex << c.type;
        ASSERT_TRUE(rig.generator->initializeForRender());
        rig.generator->prepareForPlaybackFromFrame(0);
        // The window is not cut to the file: this one has 1000 frames, yet the window covers 44100
        // or 441000.
        EXPECT_EQ(rig.generator->playbackBufferForRole("current")->window().length, uint64_t(44100 * c.seconds));
    }
    // The probe is gone by now, so these go through the generator's own check. A location that is
    // remote or can't be found counts as not local.
    EXPECT_FALSE(QBLAudioFileAudioGenerator::isOnLocalVolume(QUrl("https://example.com/a.wav")));
    EXPECT_FALSE(QBLAudioFileAudioGenerator::isOnLocalVolume(QUrl::fromLocalFile("/no/such/folder/a.wav")));
}

// Streamed through the windows block by block, the file equals sox's own
// decoding as 24-bit integers.
TEST(FileGenerator, StreamedWaveEqualsSoxDecoding)
{
    QTemporaryDir dir;
    const QString path = soxWave(dir, "3.3");
    ASSERT_FALSE(path.isEmpty());
    int code = -1;
    const QByteArray raw = runToolForOutput("sox", {path, "-t", "s24", "-L", "-"}, &code);
    ASSERT_EQ(code, 0);
    // Two channels of three bytes make 6 bytes a frame, and 3.3 s at 44100 Hz is 145530 frames.
    const size_t frames = size_t(raw.size()) / 6;
    ASSERT_EQ(frames, 145530u);
    // Puts the three little-endian bytes in the top of a 32-bit word, then shifts down by 8 so
    // that the sign bit is carried along. Bytes FF FF FF become 0xFFFFFF00 and then -1.
    auto sample = [&](size_t frame, size_t c) {
        const auto* p = reinterpret_cast<const uint8_t*>(raw.constData()) + (frame * 2 + c) * 3;
        return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
    };

    const auto reader = QBLAudioFileReader::withURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(reader);
    FileRig rig(reader, 2, 44100);
    ASSERT_TRUE(rig.generator->initializeForRender());
    rig.generator->prepareForPlaybackFromLocation(0);
    rig.fills->runPending();
    // The uneven sizes add up to 1420, so blocks don't line up with windows. With 1 s windows, 31
    // rounds end at frame 44020 and the next 512-frame block crosses into the second window after
    // 80 frames.
    const uint64_t sizes[] = {512, 333, 64, 511};
    size_t at = 0;
    for (int block = 0; at < frames; ++block) {
        const uint64_t n = sizes[block % 4];
        QBLAudioBufferList& out = rig.pull(int64_t(at), n);
        for (uint64_t k = 0; k < n; ++k)
            for (uint64_t c = 0; c < 2; ++c) {
                // The last block runs over the end: it starts at 145352 with 333 frames, of which
                // 178 come from the file and 155 must be zero.
                const int32_t expected = at + k < frames ? sample(at + k, c) : 0;
                // 8388608 is 2 to the 23rd, the full scale of 24-bit audio. A float holds every
                // 24-bit integer exactly, so no tolerance is needed.
                ASSERT_EQ(int32_t(std::lround(double(out.valueAtFrame(k, c)) * 8388608.0)), expected)
                    << "frame " << at + k << " channel " << c;
            }
        at += n;
        // Stands in for a disk thread that keeps up: queued windows are loaded between blocks,
        // before playback reaches them.
        rig.fills->runPending();
    }
}

TEST(FileGenerator, WindowsOfflinePullsAndErrors)
{
    QTemporaryDir dir;
    const QString path = soxWave(dir, "4");
    ASSERT_FALSE(path.isEmpty());
    const auto reader = QBLAudioFileReader::withURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(reader);
    // Fixes the windows at 1 s wherever the temporary directory happens to be.
    probedType = 0xEF53;
    probeFails = false;
    QBLAudioFileAudioGenerator::setFileSystemTypeProbe(probe);
    FileRig rig(reader, 2, 44100);
    QBLAudioFileAudioGenerator::setFileSystemTypeProbe(nullptr);
    rig.generator->setAudioFile(reader);  // the same file: the length is not asked again
    EXPECT_EQ(rig.generator->playbackBufferLength(), 1.0);
    ASSERT_TRUE(rig.generator->initializeForRender());
    // 2.0 s is frame 88200, so the three 1 s windows start at 44100, 88200 and 132300, the last
    // ending at the file's end, 176400.
    rig.generator->prepareForPlaybackFromLocation(2.0);
    EXPECT_EQ(rig.generator->playbackBufferForRole("previous")->window(), (_NSLongRange{44100, 44100}));
    EXPECT_EQ(rig.generator->playbackBufferForRole("current")->window(), (_NSLongRange{88200, 44100}));
    EXPECT_EQ(rig.generator->playbackBufferForRole("next")->window(), (_NSLongRange{132300, 44100}));
    // Nothing has run the queue, so preparing must have loaded the current window itself before
    // returning.
    EXPECT_TRUE(rig.generator->playbackBufferForRole("current")->isFilled());
    // Unlike the arrangement's, neither a reset nor preparing forgets that
    // the last block ran, so neither makes the next block fade in.
    rig.generator->setAntiClickOnStart(true);
    rig.pull(88200, 64);
    ASSERT_TRUE(rig.generator->reset());
    rig.generator->prepareForPlaybackFromFrame(88264);
    EXPECT_TRUE(rig.generator->lastRunningState());
    // Channel 1 carries the noise. A fade in would begin from silence and make this first sample
    // zero.
    EXPECT_NE(rig.pull(88264, 64).valueAtFrame(0, 1), 0.0f);

    // Offline past the end: the frames left, then silence.
    ASSERT_TRUE(rig.generator->initializeForRender());
    // Needs a buffer of its own, since the pull below writes into the rig's. Only its first 200
    // frames are compared.
    auto whole = QBLAudioBufferList::withChannels(2, 512);
    ASSERT_TRUE(reader->getAudio(*whole, 176400 - 200));
    rig.info.setRealtime(false);
    QBLAudioBufferList& out = rig.pull(176400 - 200, 512);
    for (uint64_t k = 0; k < 512; ++k)
        ASSERT_EQ(out.valueAtFrame(k, 1), k < 200 ? whole->valueAtFrame(k, 1) : 0.0f) << k;
    // Keeps the comparison above from passing on silence alone.
    EXPECT_GT(out.magnitude(), 0.0f);

    // A stereo file on a mono output fails with code 1.
    FileRig mono(reader, 1, 44100);
    QBLErrorRef error;
    // The rig accepts the mismatched file without complaint; the channel counts are compared at
    // initialization.
    EXPECT_FALSE(mono.generator->initializeForRender(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->domain(), "QBLAudioFileAudioGeneratorErrorDomain");
}

// Two generators streaming at once share the one disk thread.
TEST(FileGenerator, GeneratorsShareOneDiskThread)
{
    auto a = QBLAudioProcessor::create<QBLAudioFileAudioGenerator>();
    auto b = QBLAudioProcessor::create<QBLAudioFileAudioGenerator>();
    EXPECT_EQ(a->filler(), b->filler());
    EXPECT_EQ(a->filler(), QBLAudioFileAudioGeneratorDiskThread::shared());
    EXPECT_EQ(a->filler()->threadCount(), 1);
}
