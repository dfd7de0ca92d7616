/*
 * Drives the FLAC reader and writer against independent programs: audio written here is decoded by
 * `flac`, `metaflac` or `ffprobe`, and files made by `flac`, `sox` or `ffmpeg` are read back
 * through the class. A fixture supplies a scratch folder and the steps for writing, moving and
 * reopening a file, and samples are compared as integers, so that a match means bit-exact audio.
 * Other tests build damaged or contradictory files by cutting and joining bytes and expect errors
 * rather than wrong audio. Two checks need a process of their own: one caps the address space, the
 * other must start before any codec has been used.
 */
#include "project/files/QBLAudioFileFLACContent.h"
#include "project/files/QBLAudioFileInfo.h"

#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/files/QBLAudioFileInfo.h"

#include "FilesTestSupport.h"
#include "tests/support/MappedLibraries.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace FilesTest;

namespace {

// Shared ground for the tests. GoogleTest builds a new fixture for each test, so a file name used
// in one test cannot meet a leftover from another; within a test, loops that reuse a name delete
// the file themselves.
class FLACFiles : public ::testing::Test {
protected:
    // Owns the scratch folder and deletes it with its contents when the fixture is destroyed, so
    // files must not be needed after the test ends.
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(path(name)); }

    // Takes the content through the whole writing order: directory, beginWrite, one writeAudio per
    // block, endWrite, and only then the move to `name`. The first failure ends the sequence with
    // false and leaves the reason in `error`. Format, quality and metadata must be set by the
    // caller beforehand.
    bool write(QBLAudioFileFLACContent& content, const QList<std::shared_ptr<QBLAudioBufferList>>& blocks, const QString& name,
               QBLErrorRef* error = nullptr)
    {
        content.setWritingDirectory(QUrl::fromLocalFile(dir.path()));
        if (!content.beginWrite(error))
            return false;
        for (const auto& block : blocks)
            if (!content.writeAudio(*block, error))
                return false;
        return content.endWrite(error) && QBLExtension::moveTo(content.URL(), url(name), error);
    }
    // Parses with a new object, so what the tests see comes from the file and not from the state
    // of the writer. A failed parse gives a null pointer, which is why callers assert the result
    // before using it.
    std::shared_ptr<QBLAudioFileFLACContent> open(const QString& name, QBLErrorRef* error = nullptr)
    {
        auto content = std::make_shared<QBLAudioFileFLACContent>();
        content->setURL(url(name));
        return content->parse(error) ? content : nullptr;
    }
    // Interleaved integers of the list at `bits`.
    static std::vector<int32_t> integersOf(const QBLAudioBufferList& list, int bits, uint64_t from = 0)
    {
        std::vector<int32_t> out;
        // Full scale is 2^(bits - 1): at 16 bits 0.5 becomes 0.5 * 32768 = 16384, and at 24 bits
        // 4194304. A 24-bit integer fits a float's precision, so the rounding recovers it exactly.
        const double scale = std::ldexp(1.0, bits - 1);
        for (uint64_t f = from; f < list.frames(); ++f)
            for (uint64_t c = 0; c < list.numberOfChannels(); ++c)
                out.push_back(int32_t(std::lround(double(list.valueAtFrame(f, c)) * scale)));
        return out;
    }
    // Packs samples as little-endian signed integers of `bytes` bytes, the layout that the `flac`
    // options in these tests name. The cast to unsigned makes the shift work on the two's
    // complement pattern: -2 in two bytes becomes FE FF.
    static QByteArray rawBytes(const std::vector<int32_t>& samples, int bytes)
    {
        QByteArray raw;
        for (int32_t s : samples)
            for (int b = 0; b < bytes; ++b)
                raw.append(char(uint32_t(s) >> (8 * b)));
        return raw;
    }
};

TEST_F(FLACFiles, WrittenFilesPassTheFlacToolAndDecodeBitExactly)
{
    // Ten bytes from the hex string plus 300 filler bytes make 310, the picture length looked for
    // in the `metaflac` listing below. Changing the size here means changing it there.
    const QByteArray image = QByteArray::fromHex("ffd8ffe000104a464946") + QByteArray(300, 'j');
    for (int bits : {16, 24}) {
        for (float quality : {0.0f, 0.625f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, quality " << quality);
            // Two blocks of unequal length go through separate writeAudio calls, so the result
            // also shows that nothing is lost or repeated where they join. Together they hold
            // 30000 + 12345 = 42345 frames.
            auto first = signal(2, 30000, bits, 1);
            auto second = signal(2, 12345, bits, 2);
            QBLAudioFileFLACContent content;
            content.setNumberOfChannels(2);
            content.setBitDepth(uint64_t(bits));
            content.setSampleRate(44100);
            content.setQuality(quality);
            content.metadata().insert("title", QString::fromUtf8("Überschrift ✓"));
            content.metadata().insert("artist", "Someone");
            content.metadata().insert("imageData", image);
            QBLErrorRef error;
            ASSERT_TRUE(write(content, {first, second}, "out.flac", &error)) << error;
            EXPECT_EQ(content.frames(), 42345u);

            // Starting at -1 keeps an exit code that was never filled in from passing as success.
            int code = -1;
            run("flac", {"-t", "-s", path("out.flac")}, &code);
            EXPECT_EQ(code, 0);
            // Decoding to headerless samples leaves nothing to skip: the output is just
            // interleaved integers of bits / 8 bytes, directly comparable with the two source
            // blocks laid end to end.
            const QByteArray raw = run("flac", {"-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", path("out.flac")});
            std::vector<int32_t> expected = integersOf(*first, bits);
            const std::vector<int32_t> tail = integersOf(*second, bits);
            expected.insert(expected.end(), tail.begin(), tail.end());
            EXPECT_EQ(integers(raw, bits / 8), expected);

            const QByteArray tags = run("metaflac", {"--export-tags-to=-", path("out.flac")});
            EXPECT_TRUE(tags.contains(QString::fromUtf8("title=Überschrift ✓").toUtf8())) << tags.constData();
            EXPECT_TRUE(tags.contains("artist=Someone"));
            EXPECT_TRUE(run("metaflac", {"--list", "--block-type=PICTURE", path("out.flac")}).contains("data length: 310"));

            // The second half checks the class's own reader against the same expected integers, so
            // an error shared by writer and reader would still show in the `flac` comparison
            // above.
            auto back = open("out.flac", &error);
            ASSERT_TRUE(back) << error;
            EXPECT_EQ(back->frames(), 42345u);
            EXPECT_EQ(back->bitDepth(), uint64_t(bits));
            EXPECT_EQ(decoded(*back, bits), expected);
            EXPECT_EQ(back->metadata().value("title").toString(), QString::fromUtf8("Überschrift ✓"));
            EXPECT_EQ(back->metadata().value("imageData").toByteArray(), image);
            // Removed so that the next combination cannot be judged by this one's file.
            QFile::remove(path("out.flac"));
        }
    }
}

TEST_F(FLACFiles, CoversAreFrontCoversOfTheirImageTypeThatFFmpegLists)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    struct Case {
        const char* format;
        const char* mimeType;
        const char* codec;
    };
    // Real encoded images are needed here, unlike the filler bytes used elsewhere, because the
    // MIME type and the codec are expected to follow the image data.
    for (const Case& c : {Case{"JPEG", "image/jpeg", "mjpeg"}, Case{"PNG", "image/png", "png"}}) {
        SCOPED_TRACE(c.format);
        QByteArray cover;
        QBuffer buffer(&cover);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, c.format));
        QBLAudioFileFLACContent content;
        content.setNumberOfChannels(1);
        content.setBitDepth(16);
        content.setSampleRate(44100);
        content.metadata().insert("imageData", cover);
        QBLErrorRef error;
        ASSERT_TRUE(write(content, {signal(1, 5000, 16, 3)}, "cover.flac", &error)) << error;
        const QByteArray listing = run("metaflac", {"--list", "--block-type=PICTURE", path("cover.flac")});
        EXPECT_TRUE(listing.contains("type: 3 (Cover (front))")) << listing.constData();
        EXPECT_TRUE(listing.contains(QByteArray("MIME type: ") + c.mimeType)) << listing.constData();
        const QByteArray streams = run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name:stream_disposition=attached_pic",
                                                   "-of", "csv=p=0", path("cover.flac")});
        // ffprobe prints one line per stream as codec and attached_pic flag. For a JPEG cover that
        // is "flac,0" and then "mjpeg,1": the audio is no picture, and the image is listed as an
        // attached one.
        EXPECT_EQ(streams.trimmed(), QByteArray("flac,0\n") + c.codec + ",1");
        auto back = open("cover.flac", &error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(back->metadata().value("imageData").toByteArray(), cover);
        QFile::remove(path("cover.flac"));
    }
}

TEST_F(FLACFiles, AStreamOfUnknownLengthIsCountedToItsLastFrame)
{
    // FFmpeg writing to a pipe cannot go back to record the total.
    for (uint64_t frames : {uint64_t(33333), uint64_t(300007)}) {
        // Both lengths are odd, so with any even block size the last FLAC frame is shorter than
        // the rest. Counting whole blocks would therefore give a wrong total.
        SCOPED_TRACE(frames);
        int code = -1;
        run("sox", {"-r", "44100", "-n", "-r", "44100", "-c", "2", "-b", "16", path("source.wav"), "synth", QString::number(frames) + "s", "sine",
                    "440", "whitenoise", "vol", "0.5"},
            &code);
        ASSERT_EQ(code, 0);
        ASSERT_TRUE(writeFile(path("piped.flac"), run("ffmpeg", {"-v", "error", "-i", path("source.wav"), "-f", "flac", "-"}, &code)));
        ASSERT_EQ(code, 0);
        // Confirms the premise: a total of 0 in STREAMINFO means unknown. If the tool had recorded
        // the length, the count expected below could simply be read from the header.
        ASSERT_TRUE(run("metaflac", {"--show-total-samples", path("piped.flac")}).trimmed() == "0");
        // The reference samples come from the WAV source and not from the FLAC file, so they do
        // not depend on any FLAC decoder.
        run("sox", {path("source.wav"), "-t", "s16", path("source.raw")}, &code);
        ASSERT_EQ(code, 0);
        const std::vector<int32_t> expected = integers(readFile(path("source.raw")), 2);
        ASSERT_EQ(expected.size(), frames * 2);

        QBLErrorRef error;
        auto content = open("piped.flac", &error);
        ASSERT_TRUE(content) << error;
        EXPECT_EQ(content->frames(), frames);
        EXPECT_EQ(decoded(*content, 16), expected);
        // Reads from the first third, near the end, and over the very last 100 frames. With 33333
        // frames these start at 11111, 28333 and 33233, the last ending exactly at 33333.
        for (uint64_t frame : {frames / 3, frames - 5000, frames - 100}) {
            auto list = QBLAudioBufferList::withChannels(2, 100);
            ASSERT_TRUE(content->getAudio(*list, frame, &error)) << frame << error;
            const std::vector<int32_t> got = integersOf(*list, 16);
            // Samples are interleaved in stereo, so frame n starts at index 2 * n of the expected
            // values.
            EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + qsizetype(frame * 2))) << frame;
        }
        auto info = QBLAudioFileInfo::withURL(url("piped.flac"), &error);
        ASSERT_TRUE(info) << error;
        EXPECT_EQ(info->frames(), frames);
    }
}

TEST_F(FLACFiles, SamplesScaleByPowersOfTwoAndClip)
{
    auto list = QBLAudioBufferList::withChannels(1, 6);
    // At 16 bits the first four values scale to 32768, -32768, 49152 and -65536, and the ones out
    // of range must clip instead of wrapping. The fifth is exactly the largest code, 32767. The
    // last scales to 0.5 and is expected as 0, so a change to rounding halves away from zero would
    // fail here.
    const float values[] = {1.0f, -1.0f, 1.5f, -2.0f, 32767.0f / 32768, 0.5f / 32768};
    for (uint64_t i = 0; i < 6; ++i)
        list->setValue(values[i], i, 0);
    QBLAudioFileFLACContent content;
    content.setNumberOfChannels(1);
    content.setBitDepth(16);
    content.setSampleRate(8000);
    ASSERT_TRUE(write(content, {list}, "scale.flac"));
    const QByteArray raw = run("flac", {"-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", path("scale.flac")});
    EXPECT_EQ(integers(raw, 2), (std::vector<int32_t>{32767, -32768, 32767, -32768, 32767, 0}));
    auto back = open("scale.flac");
    ASSERT_TRUE(back);
    auto read = QBLAudioBufferList::withChannels(1, 6);
    ASSERT_TRUE(back->getAudio(*read, 0));
    // Reading divides by 32768 as well, so the written 1.0 comes back as the largest code,
    // slightly below 1, while -1.0 survives exactly.
    EXPECT_EQ(read->valueAtFrame(0), 32767.0f / 32768);
    EXPECT_EQ(read->valueAtFrame(1), -1.0f);
}

TEST_F(FLACFiles, ReadsFilesOfTheFlacToolBehindAnID3TagAtAnyFrame)
{
    auto source = signal(2, 100000, 16, 9);
    const std::vector<int32_t> samples = integersOf(*source, 16);
    int code = -1;
    run("flac", {"-s", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=2", "--bps=16", "--sample-rate=44100",
                 "-o", path("cli.flac"), "-"},
        &code, rawBytes(samples, 2));
    ASSERT_EQ(code, 0);
    const QByteArray flac = readFile(path("cli.flac"));
    // A 1000-byte ID3v2 tag: 10 header bytes and a synchsafe size of 990.
    const QByteArray tag = QByteArray("ID3\x03\x00\x00", 6) + QByteArray("\x00\x00\x07\x5E", 4) + QByteArray(990, '\0');
    // The size bytes 00 00 07 5E carry seven bits each: 7 * 128 + 94 = 990. With the header the
    // FLAC marker thus sits at offset 1000, and a reader that looks only at the first bytes would
    // miss it.
    ASSERT_TRUE(writeFile(path("tagged.flac"), tag + flac));
    ASSERT_TRUE(writeFile(path("tagged.ogg"), tag + flac));
    EXPECT_TRUE(QBLAudioFileFLACContent::supportsURL(url("tagged.flac")));
    EXPECT_EQ(QBLAudioFileContent::fileContentClassAtURL(url("tagged.flac")), "QBLAudioFileFLACContent");
    // The bytes are the same as in tagged.flac, so the refusal rests on the file extension alone.
    EXPECT_FALSE(QBLAudioFileFLACContent::supportsURL(url("tagged.ogg")));
    QBLErrorRef error;
    auto content = open("tagged.flac", &error);
    ASSERT_TRUE(content) << error;
    EXPECT_EQ(content->frames(), 100000u);
    EXPECT_EQ(content->sampleRate(), 44100);
    // A fixed seed repeats the same positions and lengths on each run, so a failure can be
    // reproduced.
    QRandomGenerator random(5);
    for (int k = 0; k < 40; ++k) {
        const uint64_t frame = random.bounded(100000);
        auto list = QBLAudioBufferList::withChannels(2, 1 + random.bounded(20000));
        ASSERT_TRUE(list->setFrames(list->frameCapacity()));
        ASSERT_TRUE(content->getAudio(*list, frame, &error)) << error;
        // A read that reaches past the end must deliver the remainder and still succeed: from
        // frame 95000 with room for 20000, the list must end up holding 5000 frames.
        const uint64_t n = std::min<uint64_t>(list->frameCapacity(), 100000 - frame);
        ASSERT_EQ(list->frames(), n);
        const std::vector<int32_t> got = integersOf(*list, 16);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), samples.begin() + qsizetype(frame * 2))) << frame;
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces the sanitizers by macros, Clang through __has_feature. The latter is called in a
// nested #if because a preprocessor without it could not parse the call.
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Runs `body` in a child process whose address space may grow by 64 MiB
// only, so that an allocation sized by a hostile field fails there; true
// when the child finished normally and `body` held.
bool holdsUnderMemoryLimit(const std::function<bool()>& body)
{
    // The first field of statm is the current size of the address space in pages. The limit builds
    // on it because RLIMIT_AS counts everything already mapped, not just new allocations.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    // Without a measured size no meaningful limit can be set, so the check fails instead of
    // running `body` unbounded.
    if (pages <= 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        // With 50000 pages of 4096 bytes the limit is 204800000 + 67108864 = 271908864 bytes. Only
        // the child sets it, so the parent's own memory stays unrestricted.
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(64) << 20);
        const rlimit bound{limit, limit};
        // The child never returns into the test: it would run the rest of it
        // and remove the parent's scratch folder.
        try {
            _exit(setrlimit(RLIMIT_AS, &bound) == 0 && body() ? 0 : 1);
        } catch (...) {
            // A failed allocation thrown as an exception ends here. The parent treats any status
            // other than 0 alike; the 2 only tells an exception from a false result.
            _exit(2);
        }
    }
    int status = 0;
    // The order matters: a failed fork gives -1, which would make waitpid wait for any child. A
    // child killed by a signal fails WIFEXITED, so a crash in `body` counts as false too.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(FLACFiles, AnID3SizeBeyondTheFileIsNeverAllocated)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers' shadow memory leaves no address-space limit to set";
    int code = -1;
    run("sox", {"-n", "-r", "44100", "-c", "1", path("plain.flac"), "synth", "1", "sine", "440"}, &code);
    ASSERT_EQ(code, 0);
    // A synchsafe size of 2^28 - 1 bytes in front of a 1-second file.
    const QByteArray tag = QByteArray("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10);
    // The claimed size is 268435455 bytes, about four times the 64 MiB the child may add, so
    // allocating it would fail there.
    ASSERT_TRUE(writeFile(path("hostile.flac"), tag + readFile(path("plain.flac"))));
    ASSERT_TRUE(writeFile(path("hostile.mp3"), tag + readFile(path("plain.flac"))));
    // All checks are folded into one bool because the child's exit status is all that reaches the
    // parent; a GoogleTest expectation failing inside the child would go unreported.
    EXPECT_TRUE(holdsUnderMemoryLimit([&] {
        // Nothing lies past the claimed tag, so nothing is recognised there.
        return !QBLAudioFileFLACContent::supportsURL(url("hostile.flac"))
               && QBLAudioFileContent::fileContentClassAtURL(url("hostile.flac")).isNull()
               && QBLAudioFileContent::fileContentClassAtURL(url("hostile.mp3")).isNull()
               && !QBLAudioFileInfo::withURL(url("hostile.flac"));
    }));
    // The same file with a true size is found.
    const QByteArray fitting = QByteArray("ID3\x04\x00\x00\x00\x00\x00\x00", 10);
    ASSERT_TRUE(writeFile(path("fitting.flac"), fitting + readFile(path("plain.flac"))));
    // Acts as the counterpart: under the same limit a ten-byte tag of size 0 is skipped and the
    // file recognised, so the refusals above are not caused by the limit itself.
    EXPECT_TRUE(holdsUnderMemoryLimit([&] { return QBLAudioFileFLACContent::supportsURL(url("fitting.flac")); }));
}

TEST_F(FLACFiles, CommentsRewrittenInPlaceKeepTheAudio)
{
    QBLAudioFileFLACContent content;
    content.setNumberOfChannels(2);
    content.setBitDepth(16);
    content.setSampleRate(48000);
    content.metadata().insert("title", "Old");
    content.metadata().insert("imageData", QByteArray(64, 'p'));
    ASSERT_TRUE(write(content, {signal(2, 20000, 16, 4)}, "modify.flac"));
    // STREAMINFO stores an MD5 of the unencoded samples. An unchanged sum, along with `flac -t`
    // decoding the file and comparing against it, shows that the rewrite left the audio intact.
    const QByteArray md5 = run("metaflac", {"--show-md5sum", path("modify.flac")});
    auto back = open("modify.flac");
    ASSERT_TRUE(back);
    QBLErrorRef error;
    ASSERT_TRUE(back->modifyWithMetadata({{"title", "New"}, {"album", QString::fromUtf8("Ålbum")}}, &error)) << error;
    int code = -1;
    run("flac", {"-t", "-s", path("modify.flac")}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(run("metaflac", {"--show-md5sum", path("modify.flac")}), md5);
    const QByteArray tags = run("metaflac", {"--export-tags-to=-", path("modify.flac")});
    EXPECT_TRUE(tags.contains("title=New"));
    EXPECT_FALSE(tags.contains("Old"));
    EXPECT_TRUE(tags.contains(QString::fromUtf8("album=Ålbum").toUtf8()));
    // The new metadata did not mention a picture, and the 64 bytes written before must still be
    // there: modifying the comments does not drop the cover.
    EXPECT_TRUE(run("metaflac", {"--list", "--block-type=PICTURE", path("modify.flac")}).contains("data length: 64"));

    EXPECT_TRUE(back->supportsMetadataKey("title"));
    EXPECT_FALSE(back->supportsMetadataKey("no such key"));
}

TEST_F(FLACFiles, BadInputIsAnError)
{
    QBLAudioFileFLACContent writer;
    writer.setNumberOfChannels(1);
    writer.setBitDepth(16);
    writer.setSampleRate(44100);
    ASSERT_TRUE(write(writer, {signal(1, 50000, 16, 8)}, "good.flac"));
    const QByteArray good = readFile(path("good.flac"));
    QByteArray garbage(5000, '\0');
    QRandomGenerator random(1);
    for (char& c : garbage)
        c = char(random.bounded(256));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The cases fail at different depths: a wrong or missing marker, a right marker with nonsense
    // behind it, and a file ending after 20 bytes, which is 12 bytes into the 34 of STREAMINFO.
    // Each must also fill in `error`, not merely return null.
    for (const Case& c : {Case{"not flac", QByteArray("RIFF....WAVEfmt ") + garbage}, Case{"garbage", garbage},
                          Case{"magic then garbage", "fLaC" + garbage}, Case{"empty", QByteArray()},
                          Case{"header cut", good.left(20)}}) {
        ASSERT_TRUE(writeFile(path("bad.flac"), c.bytes));
        QBLErrorRef error;
        EXPECT_FALSE(open("bad.flac", &error)) << c.name;
        ASSERT_TRUE(error) << c.name;
        QFile::remove(path("bad.flac"));
    }
    // Audio cut short: what is there reads, the missing part is an error.
    ASSERT_TRUE(writeFile(path("cut.flac"), good.left(good.size() / 2)));
    QBLErrorRef error;
    auto cut = open("cut.flac", &error);
    ASSERT_TRUE(cut) << error;
    auto list = QBLAudioBufferList::withChannels(1, 1000);
    ASSERT_TRUE(list->setFrames(1000));
    EXPECT_TRUE(cut->getAudio(*list, 0, &error)) << error;
    // A read can change the list's frame count, so the full request is restored before the next
    // one.
    ASSERT_TRUE(list->setFrames(1000));
    // Frame 45000 lies within the 50000 that were written but in the part cut away, so this is
    // missing data and not a request past the end of the audio.
    EXPECT_FALSE(cut->getAudio(*list, 45000, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QBLError::domainForClass("QBLAudioFileFLACContentError"));
}

TEST_F(FLACFiles, AFrameWithFewerChannelsThanTheStreamFailsTheRead)
{
    // The stereo file's STREAMINFO in front of a mono file's frames.
    for (uint64_t channels : {1u, 2u}) {
        QBLAudioFileFLACContent writer;
        writer.setNumberOfChannels(channels);
        writer.setBitDepth(16);
        writer.setSampleRate(44100);
        ASSERT_TRUE(write(writer, {signal(channels, 20000, 16, 3)}, channels == 1 ? "mono.flac" : "stereo.flac"));
    }
    // Both files hold only STREAMINFO (4 + 38 bytes, last-block flag set) when
    // written without comments or picture.
    const QByteArray stereo = readFile(path("stereo.flac"));
    const QByteArray mono = readFile(path("mono.flac"));
    // Finds where the audio frames start by walking the metadata blocks after the 4-byte marker. A
    // block has a 4-byte header, whose top bit marks the last block and whose other three bytes
    // give the length, big-endian. With STREAMINFO alone that is 4 + 4 + 34 = 42. The flag must be
    // read before `at` moves on.
    const auto headerLength = [](const QByteArray& file) {
        qsizetype at = 4;
        for (;;) {
            const bool last = uchar(file[at]) & 0x80;
            at += 4 + ((uchar(file[at + 1]) << 16) | (uchar(file[at + 2]) << 8) | uchar(file[at + 3]));
            if (last)
                return at;
        }
    };
    ASSERT_TRUE(writeFile(path("spliced.flac"), stereo.left(headerLength(stereo)) + mono.mid(headerLength(mono))));
    QBLErrorRef error;
    auto content = open("spliced.flac", &error);
    // Opening is expected to succeed, since the metadata is sound by itself. The contradiction
    // appears only when a frame is decoded, and there it must fail instead of leaving the second
    // channel unfilled.
    ASSERT_TRUE(content) << error;
    ASSERT_EQ(content->numberOfChannels(), 2u);
    auto list = QBLAudioBufferList::withChannels(2, 4096);
    ASSERT_TRUE(list->setFrames(4096));
    EXPECT_FALSE(content->getAudio(*list, 0, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QBLError::domainForClass("QBLAudioFileFLACContentError"));
}

}  // namespace

TEST_F(FLACFiles, QualityAndEncoderSettingsReachTheEncoder)
{
    // Tones the predictors like, in two close channels that mid-side coding
    // likes; what the encoder chose is read back from flac's analysis.
    auto audio = QBLAudioBufferList::withChannels(2, 20000);
    for (uint64_t f = 0; f < 20000; ++f) {
        const double t = double(f) / 44100;
        // The amplitudes add up to 0.6 at most, so nothing clips and the tones stay easy to
        // predict.
        const double v = 0.3 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 1330 * t) + 0.1 * std::sin(2 * M_PI * 2500 * t);
        audio->setValue(float(v), f, 0);
        audio->setValue(float(0.9 * v + 0.01 * std::sin(2 * M_PI * 97 * t)), f, 1);
    }
    // One row of settings with the limits its analysis must meet. An empty `midSide` or a
    // `maxOrder` of 0 means the key is not set at all, leaving the choice to the quality level.
    struct Case {
        float quality;
        const char* midSide;
        int maxOrder;
        int blocksize;
        int lpcOrderAtLeast, lpcOrderAtMost;   // largest LPC order used
        bool decorrelated;                     // any frame coded other than left/right
        int partitionOrderAtMost;
    };
    // The levels noted beside the rows equal quality times 8, rounded down: 0.25 gives 2, 0.625
    // gives 5, and 0.99 gives 7.92 and so 7. Rows that repeat a quality with one key added show
    // what that key changes.
    const Case cases[] = {
        {0.0f, "", 0, 1152, 0, 0, false, 8},         // level 0
        {0.25f, "", 0, 1152, 0, 0, true, 8},         // level 2
        {0.625f, "", 0, 4096, 1, 8, true, 8},        // 5
        {0.99f, "", 0, 4096, 9, 12, true, 8},        // 7, not 8
        {0.0f, "enabled", 0, 1152, 0, 0, true, 8},
        {0.0f, "default", 0, 1152, 0, 0, false, 8},  // the level's choice stays
        {0.625f, "none", 0, 4096, 1, 8, false, 8},
        {0.625f, "", 1, 4096, 1, 8, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "quality " << c.quality << " midSide " << c.midSide << " maxOrder " << c.maxOrder);
        QBLAudioFileFLACContent content;
        content.setNumberOfChannels(2);
        content.setBitDepth(16);
        content.setSampleRate(44100);
        content.setQuality(c.quality);
        if (*c.midSide) {
            ASSERT_TRUE(content.setValueForKey("midSideEncoding", QString::fromLatin1(c.midSide)));
        }
        if (c.maxOrder) {
            ASSERT_TRUE(content.setValueForKey("maxOrder", c.maxOrder));
        }
        QBLErrorRef error;
        ASSERT_TRUE(write(content, {audio}, "set.flac", &error)) << error;
        int code = -1;
        // Analysis mode writes a text description of frames and subframes instead of audio, which
        // exposes choices that the decoded samples cannot show.
        run("flac", {"-a", "-s", "-f", path("set.flac"), "-o", path("set.ana")}, &code);
        ASSERT_EQ(code, 0);
        const QString analysis = QString::fromLatin1(readFile(path("set.ana")));
        // Returns 0 when nothing matches. A row whose LPC bounds are both 0 thus demands that no
        // LPC subframe occurs.
        auto largest = [&](const QString& pattern) {
            int most = 0;
            for (const auto& m : QRegularExpression(pattern).globalMatch(analysis))
                most = std::max(most, m.captured(1).toInt());
            return most;
        };
        // The largest value is taken because the final frame is shorter: 20000 frames make four
        // blocks of 4096 and one of 3616, or 17 of 1152 and one of 416.
        EXPECT_EQ(largest("blocksize=(\\d+)"), c.blocksize);
        const int lpc = largest("type=LPC\\torder=(\\d+)");
        EXPECT_GE(lpc, c.lpcOrderAtLeast);
        EXPECT_LE(lpc, c.lpcOrderAtMost);
        // A single frame coded with a side channel is enough for a match, while a row expecting
        // false requires that there is none.
        EXPECT_EQ(QRegularExpression("channel_assignment=(MID|LEFT|RIGHT)_SIDE").match(analysis).hasMatch(), c.decorrelated);
        EXPECT_LE(largest("partition_order=(\\d+)"), c.partitionOrderAtMost);
        QFile::remove(path("set.flac"));
        QFile::remove(path("set.ana"));
    }
}

// The FLAC, Vorbis and LAME libraries are mapped when a file of theirs is
// first made, not when a program linking the formats starts. The threadsafe
// style runs the check in a fresh process.
TEST(FileCodecLoading, CodecLibrariesAreMappedOnFirstUseOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process is essential because the tests above may already have mapped the codecs.
    // Exit code 0 needs both halves: neither library mapped at the start, and at least one mapped
    // after merely constructing a content object.
    EXPECT_EXIT(
        {
            const bool atStart = (libraryMapped("libFLAC") || libraryMapped("libvorbis"));
            const QBLAudioFileFLACContent content;
            std::exit(!atStart && (libraryMapped("libFLAC") || libraryMapped("libvorbis")) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
