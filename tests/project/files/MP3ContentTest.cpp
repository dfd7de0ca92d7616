/*
 * Checks reading, probing and writing of MP3 files against lame, sox and ffmpeg, and against
 * readers of their own such as mediainfo and mutagen. Reading is tested by decoding a file whole
 * and comparing reads from random places with that. Writing goes through beginWrite(),
 * writeAudio() for one or more blocks and endWrite(), in that order, after which URL() names the
 * finished file. Several tests then parse that file with a new object, so nothing the writer still
 * remembers can hide a loss. The last tests look at the settings that reach the encoder and at the
 * sound quality.
 */
#include "project/files/QBLAudioFileMP3Content.h"

#include "project/core/QBLBufferList.h"

#include "FilesTestSupport.h"
#include "tests/support/DecodedSNR.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

using namespace FilesTest;

namespace {

// GoogleTest makes a new fixture object for each test, so each one starts with an empty directory
// that is removed afterwards.
class MP3Files : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(path(name)); }
    std::shared_ptr<QBLAudioFileMP3Content> open(const QString& name, QBLErrorRef* error = nullptr)
    {
        auto content = std::make_shared<QBLAudioFileMP3Content>();
        content->setURL(url(name));
        // A caller gets either parsed content, ready for getAudio(), or null.
        return content->parse(error) ? content : nullptr;
    }
    static std::shared_ptr<QBLAudioBufferList> read(QBLAudioFileMP3Content& content, uint64_t frame, uint64_t count)
    {
        auto list = QBLAudioBufferList::withChannels(content.numberOfChannels(), count);
        // Sets how many frames are wanted. Near the end of the file fewer may come back, so
        // callers loop over the list's own count.
        list->setFrames(count);
        QBLErrorRef error;
        EXPECT_TRUE(content.getAudio(*list, frame, &error)) << error;
        return list;
    }
};

TEST_F(MP3Files, LameFilesReadGaplessWithTheirTagsAndSeekExactly)
{
    // 88200 / 1152 is about 76.56 packets. The encoder fills up the last packet and adds a delay
    // in front, so the exact count can come just from what lame records about both.
    constexpr uint64_t frames = 88200;   // not a whole number of packets
    int code = -1;
    run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", path("source.wav"), "synth", "2", "sine", "300-3000", "sine", "440"}, &code);
    ASSERT_EQ(code, 0);
    // -V 4 gives a variable bit rate, where a frame's place in the file cannot be worked out from
    // its number alone.
    run("lame", {"--quiet", "-V", "4", "--id3v2-only", "--tt", "Title", "--ta", "Artist", "--tl", "Album", path("source.wav"), path("lame.mp3")},
        &code);
    ASSERT_EQ(code, 0);
    QBLErrorRef error;
    auto content = open("lame.mp3", &error);
    ASSERT_TRUE(content) << error;
    EXPECT_TRUE(QBLAudioFileMP3Content::supportsURL(url("lame.mp3")));
    EXPECT_EQ(content->frames(), frames);
    EXPECT_EQ(content->numberOfChannels(), 2u);
    EXPECT_EQ(content->sampleRate(), 44100);
    EXPECT_EQ(content->metadata().value("title").toString(), "Title");
    EXPECT_EQ(content->metadata().value("artist").toString(), "Artist");
    EXPECT_EQ(content->metadata().value("album").toString(), "Album");
    const auto whole = read(*content, 0, frames);
    QRandomGenerator random(4);
    // A Layer III packet may use bits from packets before it and overlaps with the one before, so
    // a read from the middle must start decoding early enough to match the whole decode.
    for (int k = 0; k < 50; ++k) {
        const uint64_t frame = random.bounded(int(frames));
        const auto part = read(*content, frame, 1 + random.bounded(6000));
        for (uint64_t f = 0; f < part->frames(); ++f)
            ASSERT_NEAR(part->valueAtFrame(f, 0), whole->valueAtFrame(frame + f, 0), 1e-6) << frame << "+" << f;
    }
}

TEST_F(MP3Files, ProbeAndBadInput)
{
    QByteArray garbage(20000, '\0');
    QRandomGenerator random(6);
    // Random bytes contain false frame starts: 11 set bits in a row at a byte boundary turn up
    // about once in 2048 places, so some ten in 20000 bytes. None of them may pass for a file.
    for (char& c : garbage)
        c = char(random.bounded(256));
    ASSERT_TRUE(writeFile(path("garbage.mp3"), garbage));
    ASSERT_TRUE(writeFile(path("empty.mp3"), QByteArray()));
    for (const char* name : {"garbage.mp3", "empty.mp3"}) {
        QBLErrorRef error;
        EXPECT_FALSE(open(QString::fromLatin1(name), &error)) << name;
        ASSERT_TRUE(error) << name;
        EXPECT_FALSE(QBLAudioFileMP3Content::supportsURL(url(QString::fromLatin1(name))));
    }
    int code = -1;
    run("sox", {"-n", "-r", "44100", "-c", "1", path("short.wav"), "synth", "0.2", "sine", "440"}, &code);
    run("lame", {"--quiet", path("short.wav"), path("short.mp3")}, &code);
    ASSERT_EQ(code, 0);
    // The same bytes under another ending: the probe wants the .mp3 name as well as fitting
    // content.
    ASSERT_TRUE(writeFile(path("short.mpga"), readFile(path("short.mp3"))));
    EXPECT_TRUE(QBLAudioFileMP3Content::supportsURL(url("short.mp3")));
    EXPECT_FALSE(QBLAudioFileMP3Content::supportsURL(url("short.mpga")));
    // The general chooser must arrive at this class by its name.
    EXPECT_EQ(QBLAudioFileContent::fileContentClassAtURL(url("short.mp3")), "QBLAudioFileMP3Content");

    // The probe reads only the start: past ID3v2 tags (one larger than its
    // window), frames must follow one another.
    const QByteArray frames = readFile(path("short.mp3"));
    const QByteArray padding(100000, '\0');
    // A tag header stores its size in four bytes of seven bits, without counting its own ten
    // bytes. For 100000 they are 0, 6, 13 and 32: 6 * 16384 + 13 * 128 + 32. The length 6 is given
    // because the header contains zero bytes.
    const QByteArray bigTag = QByteArray("ID3\3\0\0", 6) + char((padding.size() >> 21) & 0x7f)
                              + char((padding.size() >> 14) & 0x7f) + char((padding.size() >> 7) & 0x7f)
                              + char(padding.size() & 0x7f) + padding;
    // Keeps the file up to and including its first four-byte frame header; FF FB begins an MPEG-1
    // Layer III frame without a checksum. Followed by filler, this header has no second frame to
    // confirm it.
    const QByteArray lone = frames.left(frames.indexOf(QByteArray("\xff\xfb", 2)) + 4);
    // Layer II frames start with the same sync bits and follow one another properly, so just the
    // layer field tells them from MP3.
    run("ffmpeg", {"-v", "quiet", "-i", path("short.wav"), "-c:a", "mp2", "-f", "mp2", path("layer2.mp3")}, &code);
    ASSERT_EQ(code, 0);
    const struct {
        const char* name;
        QByteArray data;
        bool probed;
    } cases[] = {
        {"big-tag.mp3", bigTag + frames, true},
        {"two-tags.mp3", bigTag + bigTag + frames, true},
        {"junk-first.mp3", QByteArray(3000, '\x55') + frames, true},
        {"wave.mp3", readFile(path("short.wav")), false},
        {"lone-header.mp3", lone + QByteArray(5000, '\x55'), false},
        {"layer2.mp3", readFile(path("layer2.mp3")), false},
        {"bad-tag-size.mp3", QByteArray("ID3\3\0\0\x80\0\0\0", 10) + frames, false},
    };
    // Junk before the first frame is searched through, but a size byte with its top bit set, as in
    // bad-tag-size, makes the file fail even though good frames follow.
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(path(c.name), c.data));
        EXPECT_EQ(QBLAudioFileMP3Content::supportsURL(url(c.name)), c.probed) << c.name;
    }
}

TEST_F(MP3Files, WrittenFilesAreExactGaplessAndTagged)
{
    constexpr uint64_t frames = 88323;
    auto source = QBLAudioBufferList::withChannels(2, frames);
    for (uint64_t f = 0; f < frames; ++f) {
        source->setValue(float(0.5 * std::sin(2 * M_PI * 440 * f / 44100.0)), f, 0);
        source->setValue(float(0.3 * std::sin(2 * M_PI * 1230 * f / 44100.0 * (1 + f / 200000.0))), f, 1);
    }
    struct Mode {
        const char* method;
        const char* mediainfoMode;
    };
    // An empty method means a constant bit rate. mediainfo has no separate word for an average
    // rate and calls it variable too.
    for (const Mode& mode : {Mode{"", "Constant"}, Mode{"vbr", "Variable"}, Mode{"abr", "Variable"}}) {
        SCOPED_TRACE(mode.method);
        QBLAudioFileMP3Content content;
        content.setNumberOfChannels(2);
        content.setSampleRate(44100);
        content.setBitrate(192000);
        content.setMethod(QString::fromLatin1(mode.method));
        // The check mark lies outside Latin-1, so the tag has to be written in a Unicode encoding.
        content.metadata().insert("title", QString::fromUtf8("Überschrift ✓"));
        content.metadata().insert("artist", QString::fromUtf8("Künstler"));
        // A JPEG signature of 10 bytes and 500 of filler: 510 in all, the length mutagen must
        // report below. It is not a whole image, so it has to be stored as it is.
        content.metadata().insert("imageData", QByteArray::fromHex("ffd8ffe000104a464946") + QByteArray(500, 'x'));
        content.setWritingDirectory(QUrl::fromLocalFile(dir.path()));
        QBLErrorRef error;
        // Blocks of several sizes, one far beyond a fixed output buffer's reach.
        ASSERT_TRUE(content.beginWrite(&error)) << error;
        // Less than one packet of 1152 frames, so the encoder has to carry it over into the next
        // call, which brings the other 87323 frames at once.
        auto first = QBLAudioBufferList::withChannels(2, 1000);
        ASSERT_TRUE(first->copyFrames({0, 1000}, *source, 0));
        ASSERT_TRUE(content.writeAudio(*first, &error)) << error;
        auto rest = QBLAudioBufferList::withChannels(2, frames - 1000);
        ASSERT_TRUE(rest->copyFrames({1000, qint64(frames - 1000)}, *source, 0));
        ASSERT_TRUE(content.writeAudio(*rest, &error)) << error;
        ASSERT_TRUE(content.endWrite(&error)) << error;
        const QString file = content.URL().toLocalFile();
        const QByteArray bytes = readFile(file);
        // An ID3v1 block would be the last 128 bytes and begin with these letters.
        EXPECT_NE(bytes.right(128).left(3), "TAG");   // no ID3v1 block
        EXPECT_EQ(run("ffprobe", {"-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0", file}).trimmed(), "mp3");
        EXPECT_TRUE(run("mediainfo", {file}).contains(mode.mediainfoMode)) << run("mediainfo", {file}).constData();
        const QByteArray tags = run("ffprobe", {"-v", "error", "-show_entries", "format_tags", "-of", "default", file});
        EXPECT_TRUE(tags.contains(QString::fromUtf8("title=Überschrift ✓").toUtf8())) << tags.constData();
        EXPECT_TRUE(tags.contains(QString::fromUtf8("artist=Künstler").toUtf8()));
        // mutagen, a reader of its own, finds the tags and the cover (the
        // system's python3, which carries it).
        const char* script = "import sys, mutagen.id3\n"
                             "t = mutagen.id3.ID3(sys.argv[1])\n"
                             "p = t.getall('APIC')\n"
                             "sys.stdout.buffer.write(('%s|%s|%d|%s' % (t['TIT2'].text[0], t['TPE1'].text[0],"
                             " len(p[0].data) if p else -1, t.version[0])).encode('utf-8'))\n";
        // The final 2 is the first number of the tag version, the same for ID3v2.3 and ID3v2.4. A
        // missing cover would show as -1.
        EXPECT_EQ(QString::fromUtf8(run("/usr/bin/python3", {"-c", QString::fromLatin1(script), file})),
                  QString::fromUtf8("Überschrift ✓|Künstler|510|2"));

        QBLAudioFileMP3Content back;
        back.setURL(content.URL());
        ASSERT_TRUE(back.parse(&error)) << error;
        EXPECT_EQ(back.frames(), frames);
        EXPECT_EQ(back.metadata().value("title").toString(), QString::fromUtf8("Überschrift ✓"));
        const auto decoded = read(back, 0, frames);
        // Sum of squared differences between the decoded left channel, shifted by lag, and the
        // source. Leaving out 3000 frames at both ends keeps f + lag in range for shifts up to
        // 1152.
        auto difference = [&](int lag) {
            double sum = 0;
            for (uint64_t f = 3000; f < frames - 3000; ++f) {
                const double d = decoded->valueAtFrame(f + lag, 0) - source->valueAtFrame(f, 0);
                sum += d * d;
            }
            return sum;
        };
        const double atZero = difference(0);
        // Tries an offset of one frame, of a granule (576) and of a packet (1152) in both
        // directions. Lossy coding leaves a difference even at zero, so the sums are compared with
        // each other and not with a limit. The 440 Hz tone repeats about every 100.2 frames, and
        // none of these shifts is near a whole number of periods.
        for (int lag : {-1152, -576, -1, 1, 576, 1152})
            EXPECT_LT(atZero, difference(lag)) << lag;
        QFile::remove(file);
    }
}

TEST_F(MP3Files, CoversOfAnySizeAreWrittenAtEveryRateAndBlockSize)
{
    // Noise images, whose PNG form is about as large as their pixels.
    auto noisePNG = [](int side) {
        QImage image(side, side, QImage::Format_RGB32);
        // Seeded with the side, so a given size yields the same image on each run.
        QRandomGenerator random{quint32(side)};
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                image.setPixel(x, y, random.generate());
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    };
    const QByteArray covers[] = {noisePNG(55), noisePNG(142), noisePNG(260)};
    // Noise hardly compresses, so the sizes follow from three bytes a pixel: 55 * 55 * 3 = 9075,
    // 142 * 142 * 3 = 60492 and 260 * 260 * 3 = 202800. The checks keep the covers as far apart as
    // the test needs.
    EXPECT_NEAR(covers[0].size(), 9000, 1000);
    EXPECT_NEAR(covers[1].size(), 60000, 2000);
    EXPECT_NEAR(covers[2].size(), 200000, 5000);
    const char* script = "import sys, hashlib, mutagen.id3\n"
                         "p = mutagen.id3.ID3(sys.argv[1]).getall('APIC')\n"
                         "print('%s %s %d' % (p[0].mime, hashlib.md5(p[0].data).hexdigest(), p[0].type) if p else 'none')\n";
    // The lower rate is MPEG-2, with 576 frames a packet instead of 1152. With both block sizes
    // and the three covers this makes twelve files.
    for (int rate : {22050, 44100}) {
        for (uint64_t block : {uint64_t(4096), uint64_t(rate)}) {
            for (const QByteArray& cover : covers) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, blocks of " << block << ", cover of " << cover.size());
                // Three seconds and 77 frames, 66227 or 132377 in all, so that the last block is
                // shorter than the others.
                const uint64_t frames = 3 * uint64_t(rate) + 77;
                QBLAudioFileMP3Content content;
                content.setNumberOfChannels(2);
                content.setSampleRate(rate);
                content.metadata().insert("imageData", cover);
                content.setWritingDirectory(QUrl::fromLocalFile(dir.path()));
                QBLErrorRef error;
                ASSERT_TRUE(content.beginWrite(&error)) << error;
                for (uint64_t done = 0; done < frames; done += block) {
                    const uint64_t n = std::min(block, frames - done);
                    // The sine's phase is taken from done + f, so the tone runs on smoothly from
                    // block to block.
                    auto audio = QBLAudioBufferList::withChannels(2, n);
                    for (uint64_t f = 0; f < n; ++f)
                        for (uint64_t c = 0; c < 2; ++c)
                            audio->setValue(float(0.4 * std::sin(2 * M_PI * (440 + 300 * c) * double(done + f) / rate)), f, c);
                    ASSERT_TRUE(content.writeAudio(*audio, &error)) << error;
                }
                ASSERT_TRUE(content.endWrite(&error)) << error;
                const QString file = content.URL().toLocalFile();
                // Covers that are too large are encoded anew, so the file is compared with what
                // albumArt() makes of the image and not with the image itself.
                const QByteArray art = QBLAudioFileMP3Content::albumArt(cover);
                // The expected type follows from the first bytes: FF D8 is a JPEG, and the other
                // covers here are still PNG.
                const QByteArray expected =
                    (art.startsWith("\xFF\xD8") ? "image/jpeg " : "image/png ") + QCryptographicHash::hash(art, QCryptographicHash::Md5).toHex() +
                    " 3";  // the front cover
                EXPECT_EQ(run("/usr/bin/python3", {"-c", QString::fromLatin1(script), file}).trimmed(), expected);
                QBLAudioFileMP3Content back;
                back.setURL(content.URL());
                ASSERT_TRUE(back.parse(&error)) << error;
                EXPECT_EQ(back.frames(), frames);
                EXPECT_EQ(back.metadata().value("imageData").toByteArray(), art);
                QFile::remove(file);
            }
        }
    }
}

TEST_F(MP3Files, LargeAlbumArtIsReencodedWithinBoundsAndTooManyChannelsAreRefused)
{
    QImage noise(1200, 1200, QImage::Format_RGB32);
    QRandomGenerator random(8);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.generate());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(noise.save(&buffer, "PNG"));
    // Makes sure the input really is large: 1200 * 1200 * 3 is 4320000 bytes before compression,
    // and noise keeps most of that.
    ASSERT_GE(png.size(), 2000000);
    const QByteArray jpeg = QBLAudioFileMP3Content::albumArt(png);
    ASSERT_FALSE(jpeg.isEmpty());
    EXPECT_LT(jpeg.size(), QBLAudioFileMP3Content::maximumAlbumArtSize);
    EXPECT_TRUE(jpeg.startsWith("\xFF\xD8\xFF"));
    const QByteArray small(40000, 's');
    // Small data passes through untouched, even when it is no image at all; decoding is needed
    // just for data that has to shrink.
    EXPECT_EQ(QBLAudioFileMP3Content::albumArt(small), small);
    EXPECT_TRUE(QBLAudioFileMP3Content::albumArt(QByteArray(200000, 'g')).isEmpty());   // not an image

    QBLAudioFileMP3Content content;
    content.setNumberOfChannels(3);
    content.setSampleRate(44100);
    content.setWritingDirectory(QUrl::fromLocalFile(dir.path()));
    QBLErrorRef error;
    EXPECT_FALSE(content.beginWrite(&error));
    ASSERT_TRUE(error);
    // Hidden files are listed too, so a temporary file left behind under a dotted name would be
    // found.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // The rate of a writer that was never told one.
    EXPECT_EQ(QBLAudioFileMP3Content().bitrate(), 160000u);
}

}  // namespace

TEST_F(MP3Files, EncoderSettingsAndTheDefaultComment)
{
    // What LAME was told, as mediainfo reads it back from the LAME tag.
    struct Case {
        uint64_t channels;
        float quality;
        const char* method;
        bool joint;
        QVariant comments;           // invalid: none in the metadata
        const char* settings[3];     // in "Encoding settings"
        const char* comment;         // null: no comment tag
    };
    // Written when the metadata has no comment; the name is asked for at run time, as the test
    // program's own name is what counts.
    const QString encodedWith = "Encoded with " + QCoreApplication::applicationName();
    // In lame's terms -m j, s and m are joint stereo, plain stereo and mono, and a lower -q is the
    // more careful search. One channel gives mono even with joint stereo on. In the third case the
    // comment is the number 5: it is present, so the default text stays out, but it is not text,
    // so no comment is written either.
    const Case cases[] = {
        {2, 0.8f, "", true, {}, {"-m j", "-q 3", "-b 192"}, "default"},  // never past LAME's default
        {2, 0.5f, "cbr", false, QString("mine"), {"-m s", "-q 4", "-b 192"}, "mine"},
        {2, 0.8f, "abr", true, 5, {"-m j", "-q 3", "--abr 192"}, nullptr},   // LAME's own quality
        {1, 0.8f, "", true, {}, {"-m m", "-q 3", "-b 192"}, "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, quality " << c.quality << " " << c.method);
        QBLAudioFileMP3Content content;
        content.setNumberOfChannels(c.channels);
        content.setSampleRate(44100);
        content.setBitrate(192000);
        content.setQuality(c.quality);
        content.setMethod(QString::fromLatin1(c.method));
        content.setUseJointStereo(c.joint);
        if (c.comments.isValid())
            content.metadata().insert("comments", c.comments);
        content.setWritingDirectory(QUrl::fromLocalFile(dir.path()));
        auto audio = QBLAudioBufferList::withChannels(c.channels, 20000);
        for (uint64_t ch = 0; ch < c.channels; ++ch)
            for (uint64_t f = 0; f < 20000; ++f)
                audio->setValue(float(0.4 * std::sin(2 * M_PI * (440 + 200 * ch) * f / 44100.0)), f, ch);
        QBLErrorRef error;
        // The && chain keeps the order of the calls and stops at the first that fails, so error
        // belongs to that step.
        ASSERT_TRUE(content.beginWrite(&error) && content.writeAudio(*audio, &error) && content.endWrite(&error)) << error;
        const QString file = content.URL().toLocalFile();
        const QByteArray info = run("mediainfo", {file});
        for (const char* setting : c.settings)
            EXPECT_TRUE(info.contains(setting)) << setting << "\n" << info.constData();
        const QString tags = QString::fromUtf8(run("ffprobe", {"-v", "error", "-show_entries", "format_tags=comment", "-of", "csv=p=0", file}).trimmed());
        // "default" in the table is a marker for the text built above, and null stands for empty
        // output. Any other entry is the comment itself.
        EXPECT_EQ(tags, !c.comment ? QString() : QString::fromLatin1(c.comment) == "default" ? encodedWith : QString::fromLatin1(c.comment));
        QFile::remove(file);
    }
}

// A writer told only the bit rate and the render's quality encodes as well
// as LAME's own defaults at that rate, by SNR against the source.
TEST_F(MP3Files, ByDefaultAsGoodAsLameAtTheSameBitRate)
{
    constexpr double rate = 44100;
    constexpr uint64_t frames = uint64_t(rate) * 8;
    // Partly correlated stereo: chords with vibrato, one voice panned, and a
    // little noise; 16-bit values, so lame reads exactly what we encode.
    auto audio = QBLAudioBufferList::withChannels(2, frames);
    QByteArray pcm;
    QRandomGenerator random(5);
    for (uint64_t f = 0; f < frames; ++f) {
        const double t = double(f) / rate;
        // The phase swings by 0.3 radians five times a second. The 1760 Hz part fades by exp(-6t)
        // and strikes anew each half second, by when it is down to about 5 percent, which gives
        // the encoder sharp attacks to deal with.
        const double chord = 0.18 * std::sin(2 * M_PI * 220 * t + 0.3 * std::sin(2 * M_PI * 5 * t))
                           + 0.12 * std::sin(2 * M_PI * 277.2 * t) + 0.1 * std::sin(2 * M_PI * 329.6 * t)
                           + 0.05 * std::sin(2 * M_PI * 1760 * t) * std::exp(-std::fmod(t, 0.5) * 6);
        const double voice = 0.15 * std::sin(2 * M_PI * 523.3 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t));
        // The voice is at full strength on the left and at 0.3 on the right, while the noise is
        // drawn separately for both, so the channels are alike but not equal.
        for (uint64_t c = 0; c < 2; ++c) {
            const double noise = 0.01 * (random.generateDouble() - 0.5);
            const double v = chord + (c ? 0.3 : 1.0) * voice + noise;
            // Rounded to 16 bits first; both encoders then start from this integer. Dividing by
            // 32768 gives the float that a 16-bit sample stands for, so our writer gets no finer
            // values than lame reads from the file.
            const auto s = int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
            audio->setValue(float(s) / 32768.0f, f, c);
            // Low byte first. The cast to unsigned before the shift keeps the sign out of the high
            // byte: -2 is FFFE and is stored as FE, FF.
            pcm.append(char(s & 0xFF)).append(char(uint16_t(s) >> 8));
        }
    }
    ASSERT_TRUE(writeFile(path("source.raw"), pcm));
    int code = 0;
    // Raw data has no header, so the sample type, size, rate and channels have to be spelled out
    // for sox.
    run("sox", {"-t", "raw", "-e", "signed", "-b", "16", "-r", "44100", "-c", "2", path("source.raw"), path("source.wav")}, &code);
    ASSERT_EQ(code, 0);
    run("lame", {"--quiet", "-b", "320", path("source.wav"), path("lame.mp3")}, &code);
    ASSERT_EQ(code, 0);

    QBLAudioFileMP3Content content;
    content.setNumberOfChannels(2);
    content.setSampleRate(rate);
    content.setBitrate(320000);
    content.setQuality(0.8f);  // the render's default
    content.setWritingDirectory(QUrl::fromLocalFile(dir.path()));
    QBLErrorRef error;
    ASSERT_TRUE(content.beginWrite(&error) && content.writeAudio(*audio, &error) && content.endWrite(&error)) << error;

    // Results come in the order of the files passed: ours first, then lame's.
    const QList<double> snr = decodedSNR(path("source.wav"), {content.URL().toLocalFile(), path("lame.mp3")});
    ASSERT_EQ(snr.size(), 2);
    const double ours = snr[0], lame = snr[1];
    // A check on the measurement itself: were lame's file misaligned with the source, its ratio
    // would be poor and the comparison below would mean nothing.
    EXPECT_GT(lame, 20);
    // Half a decibel of slack, so for lame at 25 dB ours must reach 24.5.
    EXPECT_GE(ours, lame - 0.5) << "ours " << ours << " dB, lame " << lame << " dB";
}
