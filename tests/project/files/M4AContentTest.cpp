/*
 * Checks reading and writing of M4A files with AAC and Apple Lossless against the samples that
 * went in, against outside tools and against the CAF reader. A test makes a signal, has our writer
 * or ffmpeg store it, then opens the file by name and reads it through getAudio(). AAC loses
 * detail, so it is judged by its frame count, by a lag of zero and by random reads that agree with
 * one linear decode; Apple Lossless must match bit for bit. Failures come back as false or null
 * with an error, whose domain or code some tests check as well.
 */
#include "project/files/QBLAudioFileM4AContent.h"
#include "project/files/QBLAudioFileCAFContent.h"

#include "project/core/QBLBufferList.h"

#include "FilesTestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>

#include <cmath>

#include <gtest/gtest.h>

using namespace FilesTest;

namespace {

constexpr double kPi = 3.14159265358979323846;

class M4AFiles : public FormatFiles {
protected:
    // Null when parsing fails; the reason goes to error if the caller passes one.
    std::shared_ptr<QBLAudioFileM4AContent> open(const QString& name, QBLErrorRef* error = nullptr)
    {
        return parsed<QBLAudioFileM4AContent>(name, error);
    }
    static std::shared_ptr<QBLAudioBufferList> read(QBLAudioFileContent& content, uint64_t frame, uint64_t count)
    {
        auto list = QBLAudioBufferList::withChannels(content.numberOfChannels(), count);
        // The frame count set here is the request: getAudio() fills that many frames and lowers
        // the count when the file ends sooner.
        list->setFrames(count);
        QBLErrorRef error;
        EXPECT_TRUE(content.getAudio(*list, frame, &error)) << error;
        return list;
    }
    // Blocks of uneven sizes, so packets straddle the writes.
    static QList<std::shared_ptr<QBLAudioBufferList>> blocks(const QBLAudioBufferList& source)
    {
        QList<std::shared_ptr<QBLAudioBufferList>> out;
        // Sizes run 777, 2332, 1997, 992 and so on. The + 1 keeps a size from becoming 0, which
        // would stop the loop from advancing, and at moves on by the old size before the next one
        // is worked out.
        for (uint64_t at = 0, size = 777; at < source.frames(); at += size, size = size * 3 % 5000 + 1) {
            // The last block is cut to what is left of the source.
            const uint64_t n = std::min(size, source.frames() - at);
            auto block = QBLAudioBufferList::withChannels(source.numberOfChannels(), n);
            block->setFrames(n);
            for (uint64_t c = 0; c < source.numberOfChannels(); ++c)
                std::copy_n(source.channel(c) + at, n, block->channel(c));
            out.append(block);
        }
        return out;
    }
    QString probe(const QString& name, const QString& entries)
    {
        // The output is bare "key=value" lines without section marks, which callers compare as one
        // exact text, final newline included.
        return QString::fromUtf8(run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", entries, "-of",
                                                  "default=nw=1", path(name)}));
    }
};

std::shared_ptr<QBLAudioBufferList> sweep(uint64_t channels, uint64_t frames, double rate)
{
    auto list = QBLAudioBufferList::withChannels(channels, frames);
    for (uint64_t c = 0; c < channels; ++c)
        for (uint64_t f = 0; f < frames; ++f) {
            // The pitch climbs with time, as (300 + 200 * c) * (1 + 2t) Hz, so a shifted copy does
            // not fall back into step as a steady tone's would. Channels start at different
            // pitches, 300 and 500 Hz for the first two.
            const double t = double(f) / rate;
            list->setValue(float(0.3 * std::sin(2 * kPi * (300 + 200 * c) * t * (1 + t))), f, c);
        }
    return list;
}

// The lag (in frames) at which `decoded` best matches `source`.
int bestLag(const QBLAudioBufferList& source, const QBLAudioBufferList& decoded, uint64_t channel)
{
    // Cross-correlation: the lag with the greatest sum of products wins. The start value lies
    // below any real sum, so 999 comes back just when no comparison succeeds, as with samples that
    // are not numbers.
    double best = -1e300;
    int lag = 999;
    for (int l = -64; l <= 64; ++l) {
        double dot = 0;
        // The margin of 4096 frames keeps f + l inside the list for lags up to 64 either way and
        // leaves out the edges. It also means a source needs more than 8192 frames: with fewer,
        // the sums are all 0 and the first lag, -64, is returned.
        for (uint64_t f = 4096; f + 4096 < source.frames(); ++f)
            dot += double(source.valueAtFrame(f, channel)) * decoded.valueAtFrame(uint64_t(int64_t(f) + l), channel);
        if (dot > best) {
            best = dot;
            lag = l;
        }
    }
    return lag;
}

// Exact frames and alignment, and random reads equal to one linear decode.
void checkAACReads(QBLAudioFileM4AContent& content, const QBLAudioBufferList& source, float tolerance)
{
    // Must hold before anything else, as the correlation uses the source's frame numbers to index
    // the decoded list.
    ASSERT_EQ(content.frames(), source.frames());
    // One read of the whole file from frame 0 is the reference for the random reads below.
    const auto whole = [&] {
        auto list = QBLAudioBufferList::withChannels(content.numberOfChannels(), content.frames());
        list->setFrames(content.frames());
        EXPECT_TRUE(content.getAudio(*list, 0));
        return list;
    }();
    for (uint64_t c = 0; c < source.numberOfChannels(); ++c)
        EXPECT_EQ(bestLag(source, *whole, c), 0) << "channel " << c;
    // A fixed seed, so a failing read comes up again on the next run.
    QRandomGenerator random(5);
    for (int i = 0; i < 200; ++i) {
        // Starts reach up to 99 frames past the end, to cover reads that find nothing.
        const uint64_t frame = random.bounded(quint64(content.frames() + 100));
        const uint64_t count = 1 + random.bounded(5000u);
        auto list = QBLAudioBufferList::withChannels(content.numberOfChannels(), count);
        list->setFrames(count);
        ASSERT_TRUE(content.getAudio(*list, frame));
        // Past the end the list is only cleared.
        const uint64_t expected = frame < content.frames() ? std::min(count, content.frames() - frame) : 0;
        // In a file of 54441 frames, a read of 5000 at 54000 must report 441 frames.
        if (expected) {
            ASSERT_EQ(list->frames(), expected) << "at " << frame;
        }
        // Exact for our files; in files that use noise substitution the
        // decoder's noise depends on where decoding began.
        for (uint64_t c = 0; c < content.numberOfChannels(); ++c)
            for (uint64_t k = 0; k < expected; ++k)
                ASSERT_NEAR(list->channel(c)[k], whole->channel(c)[frame + k], tolerance)
                    << "read " << i << " at " << frame << " channel " << c << " frame " << k;
    }
}

TEST_F(M4AFiles, OurAACReadsBackExactlyAndShowsInFFprobe)
{
    // Not a whole number of AAC packets: 53 packets of 1024 hold 54272 frames and 169 are left.
    // The exact count therefore depends on the padding of the last packet being left out.
    constexpr uint64_t frames = 54441;
    auto source = sweep(2, frames, 44100);
    QBLAudioFileM4AContent writer;
    writer.setEncoding(kAudioFormatMPEG4AAC);
    writer.setSampleRate(44100);
    writer.setNumberOfChannels(2);
    writer.setBitrate(192000);
    QBLErrorRef error;
    ASSERT_TRUE(write(writer, blocks(*source), "ours.m4a", &error)) << error;
    EXPECT_EQ(writer.frames(), frames);

    // Here duration_ts counts in units of 1/44100 s, so it must equal the source's frames, with
    // neither priming nor padding in it.
    EXPECT_EQ(probe("ours.m4a", "stream=codec_name,sample_rate,channels,duration_ts"),
              "codec_name=aac\nsample_rate=44100\nchannels=2\nduration_ts=54441\n");
    auto content = open("ours.m4a", &error);
    ASSERT_TRUE(content) << error;
    EXPECT_EQ(content->encoding(), kAudioFormatMPEG4AAC);
    EXPECT_EQ(content->sampleRate(), 44100);
    // The encoder's real rate varies with the signal, hence the wide margin.
    EXPECT_NEAR(double(content->bitrate()), 192000, 40000);
    // Tolerance 0: where decoding begins must not change a single sample in a file we wrote.
    checkAACReads(*content, *source, 0);

    // Packets by frame: the first audio frame lies in the packet after the priming.
    EXPECT_EQ(content->packetForFrame(0), 1);
    // Packet n starts at n * 1024 minus the 1024 frames of priming: packet 1 at frame 0, packet 0
    // at -1024. Negative frames are thus valid answers, but no packet here starts at -1, which
    // leaves that value free to mean failure.
    EXPECT_EQ(content->frameAtPacket(1), 0);
    EXPECT_EQ(content->frameAtPacket(0), -1024);
    QBLErrorRef packetError;
    EXPECT_EQ(content->frameAtPacket(100000, &packetError), -1);
    ASSERT_TRUE(packetError);
    EXPECT_EQ(packetError->domain(), "QBLAudioFileM4AContentErrorDomain");
    // Valid frames end at 54440, so the count itself is already outside.
    EXPECT_EQ(content->packetForFrame(int64_t(frames)), -1);
}

TEST_F(M4AFiles, FFmpegAACReadsBackExactlyWhateverTheContainer)
{
    constexpr uint64_t frames = 48000 + 333;
    auto source = sweep(1, frames, 48000);
    QBLAudioFileM4AContent none;
    // The source as 32-bit float WAVE for ffmpeg.
    {
        // Format 3 is IEEE float, with one channel of 4 bytes and 32 bits a sample. The RIFF size
        // is the data plus 36: 4 for "WAVE", 24 for the format chunk and 8 for the data chunk's
        // header. The byte strings are given their length because they contain zero bytes, which
        // would otherwise end them.
        QByteArray wav = "RIFF" + le32(uint32_t(36 + frames * 4)) + "WAVEfmt " + le32(16) + QByteArray("\x03\x00\x01\x00", 4)
            + le32(48000) + le32(48000 * 4) + QByteArray("\x04\x00\x20\x00", 4) + "data" + le32(uint32_t(frames * 4));
        wav.append(reinterpret_cast<const char*>(source->channel(0)), qsizetype(frames * 4));
        writeFile(path("source.wav"), wav);
    }
    // ffmpeg picks its muxer from the file name, so the two names give two kinds of container
    // around the same audio.
    for (const QString& name : {QStringLiteral("ffmpeg.m4a"), QStringLiteral("ffmpeg.mp4")}) {
        SCOPED_TRACE(name.toStdString());
        int code = -1;
        // The edit list gives its duration in the movie's time scale. At ffmpeg's usual 1000 units
        // a second, 48333 frames would be 1006.9375 units and get rounded; at 48000 the count
        // stays exact.
        run("ffmpeg", {"-v", "error", "-y", "-i", path("source.wav"), "-c:a", "aac", "-b:a", "128k", "-movie_timescale", "48000",
                       path(name)},
            &code);
        ASSERT_EQ(code, 0);
        EXPECT_TRUE(QBLAudioFileM4AContent::supportsURL(url(name)));
        QBLErrorRef error;
        auto content = open(name, &error);
        ASSERT_TRUE(content) << error;
        checkAACReads(*content, *source, 1e-4f);
    }
}

TEST_F(M4AFiles, AppleLosslessIsBitExactInBothDirections)
{
    struct Case {
        int bits;
        int storedBits;
    };
    // 20 bits are stored as 24, and the reader reports the stored depth. The samples still come
    // back exactly, as 24 bits hold every 20-bit value.
    for (const Case& t : {Case{16, 16}, Case{20, 24}, Case{24, 24}}) {
        SCOPED_TRACE(t.bits);
        constexpr uint64_t frames = 10000;
        auto source = signal(2, frames, t.bits, uint32_t(t.bits));
        QBLAudioFileM4AContent writer;
        writer.setEncoding(kAudioFormatAppleLossless);
        writer.setSampleRate(48000);
        writer.setNumberOfChannels(2);
        writer.setBitDepth(uint64_t(t.bits));
        QBLErrorRef error;
        const QString name = QStringLiteral("alac%1.m4a").arg(t.bits);
        ASSERT_TRUE(write(writer, blocks(*source), name, &error)) << error;

        EXPECT_EQ(probe(name, "stream=codec_name,duration_ts"), "codec_name=alac\nduration_ts=10000\n");
        int code = -1;
        const QByteArray theirs = run("ffmpeg", {"-v", "error", "-i", path(name), "-f", "s32le", "-"}, &code);
        ASSERT_EQ(code, 0);
        const std::vector<int32_t> samples = integers(theirs, 4);
        // Two interleaved channels; the size must be right before the loop below indexes the
        // samples.
        ASSERT_EQ(samples.size(), frames * 2);
        // One flag for all samples, which also ends the loop at the first frame that differs,
        // rather than a failure message for each sample.
        bool same = true;
        for (uint64_t f = 0; f < frames && same; ++f)
            for (uint64_t c = 0; c < 2; ++c)
                same = same && double(samples[f * 2 + c]) == double(source->valueAtFrame(f, c)) * 2147483648.0;
        EXPECT_TRUE(same) << "ffmpeg's decode differs";

        auto content = open(name, &error);
        ASSERT_TRUE(content) << error;
        EXPECT_EQ(content->encoding(), kAudioFormatAppleLossless);
        EXPECT_EQ(content->bitDepth(), uint64_t(t.storedBits));
        ASSERT_EQ(content->frames(), frames);
        const auto back = read(*content, 0, frames);
        // Compares the floats byte for byte, with no tolerance.
        for (uint64_t c = 0; c < 2; ++c)
            EXPECT_EQ(std::memcmp(back->channel(c), source->channel(c), frames * sizeof(float)), 0);
        // A read that starts inside the file must give the same bits as that stretch of the
        // source, frames 5000 to 7999.
        const auto middle = read(*content, 5000, 3000);
        EXPECT_EQ(std::memcmp(middle->channel(1), source->channel(1) + 5000, 3000 * sizeof(float)), 0);
    }

    QBLAudioFileM4AContent writer;
    writer.setEncoding(kAudioFormatAppleLossless);
    writer.setSampleRate(48000);
    writer.setNumberOfChannels(2);
    writer.setBitDepth(32);
    QBLErrorRef error;
    writer.setWritingDirectory(QUrl::fromLocalFile(dir.path()));
    // A depth of 32 bits is refused at the start of writing, before any audio is passed in.
    EXPECT_FALSE(writer.beginWrite(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 2);
    EXPECT_EQ(error->domain(), "QBLAudioFileM4AContentErrorDomain");
}

TEST_F(M4AFiles, CodedCAFUnderAnotherNameReadsAsTheCAFReaderReadsIt)
{
    constexpr uint64_t frames = 48000 + 333;
    auto source = sweep(2, frames, 48000);
    QBLAudioFileCAFContent aac;
    aac.setEncoding(kAudioFormatMPEG4AAC);
    aac.setSampleRate(48000);
    aac.setNumberOfChannels(2);
    QBLErrorRef error;
    ASSERT_TRUE(write(aac, *source, "aac.caf", &error)) << error;
    // FFmpeg's Apple Lossless CAF records no remainder in its packet table.
    int code = -1;
    // The "s" after the number makes sox take the length as samples, so the source has exactly
    // 48333 frames and not a rounded time.
    run("sox", {"-r", "48000", "-n", "-r", "48000", "-c", "2", "-b", "16", path("source.wav"), "synth", QString::number(frames) + "s",
                "sine", "300", "sine", "500"},
        &code);
    ASSERT_EQ(code, 0);
    run("ffmpeg", {"-v", "error", "-i", path("source.wav"), "-c:a", "alac", path("alac.caf")}, &code);
    ASSERT_EQ(code, 0);
    for (const char* name : {"aac", "alac"}) {
        SCOPED_TRACE(name);
        const QString caf = QString::fromLatin1(name) + ".caf", m4a = QString::fromLatin1(name) + ".m4a";
        // The bytes stay as they are and just the name changes, so the reader has to go by the
        // content to find a CAF file here.
        ASSERT_TRUE(writeFile(path(m4a), readFile(path(caf))));
        auto expected = parsed<QBLAudioFileCAFContent>(caf, &error);
        ASSERT_TRUE(expected) << error;
        // Both readers are held to the source's known length; comparing them with each other alone
        // would let them agree on a wrong count.
        ASSERT_EQ(expected->frames(), frames);
        auto content = open(m4a, &error);
        ASSERT_TRUE(content) << error;
        ASSERT_EQ(content->frames(), frames);
        // The CAF reader's samples are the reference because AAC does not give back its source
        // exactly.
        const auto theirs = read(*expected, 0, frames);
        const auto ours = read(*content, 0, frames);
        for (uint64_t c = 0; c < 2; ++c)
            EXPECT_EQ(std::memcmp(ours->channel(c), theirs->channel(c), frames * sizeof(float)), 0) << c;
        const auto middle = read(*content, 20000, 3000);
        for (uint64_t c = 0; c < 2; ++c)
            EXPECT_EQ(std::memcmp(middle->channel(c), theirs->channel(c) + 20000, 3000 * sizeof(float)), 0) << c;
    }
}

TEST_F(M4AFiles, TagsAndCoverRoundTripAndShowInMutagen)
{
    // A real JPEG, so that its type can be told from its bytes.
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "JPEG"));

    struct Case {
        // trkn is the track pair as mutagen prints it: number and total.
        const char* name;
        QVariant numberOfTracks;
        const char* trkn;
    };
    // Without a total the pair still has two places, and the second is 0.
    for (const Case& t : {Case{"full.m4a", QStringLiteral("12"), "(3, 12)"}, Case{"partial.m4a", QVariant(), "(3, 0)"}}) {
        SCOPED_TRACE(t.name);
        QBLAudioFileM4AContent writer;
        writer.setEncoding(kAudioFormatMPEG4AAC);
        writer.setSampleRate(44100);
        writer.setNumberOfChannels(1);
        writer.metadata() = {{"title", "Título"}, {"artist", "Artist"}, {"album", "Album"}, {"trackNumber", "3"},
                             {"imageData", jpeg}};
        if (t.numberOfTracks.isValid())
            writer.metadata().insert("numberOfTracks", t.numberOfTracks);
        QBLErrorRef error;
        ASSERT_TRUE(write(writer, *sweep(1, 5000, 44100), t.name, &error)) << error;

        int code = -1;
        const QString script = QStringLiteral(
            "import sys, mutagen.mp4 as m\n"
            "t = m.MP4(sys.argv[1]).tags\n"
            "text = '|'.join(map(str, [t['\\xa9nam'][0], t['\\xa9ART'][0], t['\\xa9alb'][0], t['trkn'][0], len(t['covr'][0])]))\n"
            "sys.stdout.buffer.write(text.encode('utf-8'))\n");
        const QString out = QString::fromUtf8(run("/usr/bin/python3", {"-c", script, path(t.name)}, &code)).trimmed();
        ASSERT_EQ(code, 0) << out.toStdString();
        EXPECT_EQ(out, QStringLiteral("Título|Artist|Album|%1|%2").arg(t.trkn).arg(jpeg.size()));

        auto content = open(t.name, &error);
        ASSERT_TRUE(content) << error;
        EXPECT_EQ(content->metadata().value("title").toString(), "Título");
        EXPECT_EQ(content->metadata().value("album").toString(), "Album");
        EXPECT_EQ(content->metadata().value("trackNumber").toString(), "3");
        // The cover comes back byte for byte; mutagen above was asked just for its length.
        EXPECT_EQ(content->metadata().value("imageData").toByteArray(), jpeg);
        if (t.numberOfTracks.isValid()) {
            EXPECT_EQ(content->metadata().value("numberOfTracks").toString(), "12");
        }
    }
}

TEST_F(M4AFiles, BadInputFailsWithAnError)
{
    // A WAVE file named .m4a, an M4A cut short, and one whose packets are damaged.
    int code = -1;
    // The type is given explicitly, since sox would otherwise go by the .m4a ending.
    run("sox", {"-n", "-r", "44100", "-c", "1", "-b", "16", "-t", "wav", path("wave.m4a"), "synth", "0.2", "sine", "440"}, &code);
    ASSERT_EQ(code, 0);
    QBLErrorRef error;
    EXPECT_FALSE(QBLAudioFileM4AContent::supportsURL(url("wave.m4a")));
    EXPECT_FALSE(open("wave.m4a", &error));
    ASSERT_TRUE(error);

    QBLAudioFileM4AContent writer;
    writer.setEncoding(kAudioFormatAppleLossless);
    writer.setSampleRate(44100);
    writer.setNumberOfChannels(1);
    writer.setBitDepth(16);
    ASSERT_TRUE(write(writer, *signal(1, 20000, 16, 1), "good.m4a"));
    const QByteArray good = readFile(path("good.m4a"));

    // Half the file has lost the index that stands at the end, so opening already fails.
    writeFile(path("short.m4a"), good.left(good.size() / 2));
    // Cleared before the next attempt, or the error of the last one would satisfy the check.
    error.reset();
    EXPECT_FALSE(open("short.m4a", &error));
    EXPECT_TRUE(error);

    // The packets sit in 'mdat' ahead of the index at the end: spoil them.
    QByteArray damaged = good;
    // The packets begin right after these four letters, hence the + 4 below. The first 2000 bytes
    // are overwritten, which spoils what a read from frame 0 needs.
    const qsizetype mdat = damaged.indexOf("mdat");
    ASSERT_GT(mdat, 0);
    for (qsizetype i = mdat + 4; i < mdat + 4 + 2000; ++i)
        damaged[i] = char(0xA5);
    writeFile(path("damaged.m4a"), damaged);
    error.reset();
    auto content = open("damaged.m4a", &error);
    // Opening succeeds because the index is intact; the damage shows once packets are decoded.
    ASSERT_TRUE(content) << error;
    auto list = QBLAudioBufferList::withChannels(1, 4096);
    list->setFrames(4096);
    EXPECT_FALSE(content->getAudio(*list, 0, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLAudioFileM4AContentErrorDomain");

    // Writing anything but AAC or Apple Lossless is refused before a file exists.
    QBLAudioFileM4AContent mp3;
    mp3.setEncoding(kAudioFormatMPEGLayer3);
    mp3.setSampleRate(44100);
    mp3.setNumberOfChannels(1);
    error.reset();
    EXPECT_FALSE(mp3.beginWrite(&error));
    ASSERT_TRUE(error);
    // Another code than the 2 given for a bit depth that Apple Lossless refuses, so callers can
    // tell the two apart.
    EXPECT_EQ(error->code(), 5);
}

}  // namespace
