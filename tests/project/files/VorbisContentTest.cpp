/*
 * Checks the Ogg Vorbis reader and writer, with the command-line tools oggdec, ogginfo,
 * vorbiscomment and sox as outside references, so these must be installed. Tests work in the
 * fixture's temporary folder: write() encodes a buffer and moves the result to a chosen name,
 * open() parses that name, and read() decodes a range of frames from it. A failed step gives false
 * or null and leaves its reason in a QBLErrorRef, and the tests for bad input look at both.
 */
#include "project/files/QBLAudioFileVorbisContent.h"

#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/files/QBLAudioFileInfo.h"
#include "project/files/QBLAudioFileReader.h"

#include "FilesTestSupport.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace FilesTest;

namespace {

class VorbisFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(path(name)); }

    // A tone with some movement, in every channel a different one.
    static std::shared_ptr<QBLAudioBufferList> tone(uint64_t channels, uint64_t frames)
    {
        // The peak is 0.4 * 1.3 = 0.52, so nothing clips. Stereo gets 330 and 440 Hz, so swapped
        // channels show in a comparison, and the slowly changing level helps to show a read from a
        // wrong position.
        auto list = QBLAudioBufferList::withChannels(channels, frames);
        for (uint64_t c = 0; c < channels; ++c)
            for (uint64_t f = 0; f < frames; ++f)
                list->setValue(float(0.4 * std::sin(2 * M_PI * (330.0 + 110 * c) * f / 44100) * (1 + 0.3 * std::sin(f / 3000.0))), f, c);
        return list;
    }
    bool write(QBLAudioFileVorbisContent& content, const std::shared_ptr<QBLAudioBufferList>& audio, const QString& name,
               QBLErrorRef* error = nullptr)
    {
        // Folder, channel count and rate must be known before beginWrite. The chain of calls below
        // stops at the first failure, so error keeps the reason of that step.
        content.setWritingDirectory(QUrl::fromLocalFile(dir.path()));
        content.setNumberOfChannels(audio->numberOfChannels());
        content.setSampleRate(44100);
        if (!content.beginWrite(error) || !content.writeAudio(*audio, error) || !content.endWrite(error))
            return false;
        // The writer chooses its own file name in the folder, so the file is moved to the wanted
        // name, and only after endWrite has completed the stream.
        return QBLExtension::moveTo(content.URL(), url(name), error);
    }
    std::shared_ptr<QBLAudioFileVorbisContent> open(const QString& name, QBLErrorRef* error = nullptr)
    {
        auto content = std::make_shared<QBLAudioFileVorbisContent>();
        content->setURL(url(name));
        return content->parse(error) ? content : nullptr;
    }
    static std::shared_ptr<QBLAudioBufferList> read(QBLAudioFileVorbisContent& content, uint64_t frame, uint64_t count,
                                                    QBLErrorRef* error = nullptr)
    {
        auto list = QBLAudioBufferList::withChannels(content.numberOfChannels(), count);
        list->setFrames(count);
        return content.getAudio(*list, frame, error) ? list : nullptr;
    }
};

// Runs one clip through quality mode and the three managed modes, and compares what the tools
// report, what one whole read gives and what reads after seeks give.
TEST_F(VorbisFiles, EachModeWritesAValidStreamThatOggdecAgreesWith)
{
    struct Mode {
        const char* method;
        uint64_t kbits;
        const char* nominal;   // as ogginfo shows it
    };
    const Mode modes[] = {{"", 0, "Nominal bitrate: 128.0"},        // quality 0.4
                          {"constant", 96, "Nominal bitrate: 96.0"},
                          {"variable", 160, "Nominal bitrate: 160.0"},
                          {"average", 128, "Nominal bitrate: 128.0"}};
    const auto audio = tone(2, 60000);
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.method);
        QBLAudioFileVorbisContent content;
        content.setMethod(QString::fromLatin1(mode.method));
        content.setTargetBitRate(mode.kbits);
        // A Vorbis comment is stored as NAME=value in UTF-8. The title holds an equals sign and a
        // non-ASCII letter, so it comes back whole only if the entry is split at the first equals
        // sign.
        content.metadata().insert("title", QString::fromUtf8("Tïtle = with equals"));
        content.metadata().insert("artist", "Someone");
        QBLErrorRef error;
        ASSERT_TRUE(write(content, audio, "out.ogg", &error)) << error;
        EXPECT_EQ(content.frames(), 60000u);

        int code = -1;
        const QByteArray info = run("ogginfo", {path("out.ogg")}, &code);
        EXPECT_EQ(code, 0) << info.constData();
        EXPECT_TRUE(info.contains(mode.nominal)) << info.constData();
        const QByteArray tags = run("vorbiscomment", {"-l", path("out.ogg")});
        EXPECT_TRUE(tags.contains(QString::fromUtf8("TITLE=Tïtle = with equals").toUtf8())) << tags.constData();
        EXPECT_TRUE(tags.contains("ARTIST=Someone"));

        auto back = open("out.ogg", &error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(back->frames(), 60000u);
        EXPECT_EQ(back->numberOfChannels(), 2u);
        EXPECT_EQ(back->metadata().value("title").toString(), QString::fromUtf8("Tïtle = with equals"));
        const auto whole = read(*back, 0, 60000);
        ASSERT_TRUE(whole);
        // oggdec writes interleaved 16-bit samples: 60000 stereo frames make 120000 integers, with
        // frame f, channel c at f * 2 + c. The size is asserted before the loop relies on it.
        const std::vector<int32_t> reference = integers(run("oggdec", {"-Q", "-R", "-b", "16", "-o", "-", path("out.ogg")}), 2);
        ASSERT_EQ(reference.size(), 120000u);
        // The floats are scaled to the 16-bit range; one step of difference is allowed because the
        // reference holds whole numbers.
        for (uint64_t f = 0; f < 60000; ++f)
            for (uint64_t c = 0; c < 2; ++c)
                ASSERT_NEAR(whole->valueAtFrame(f, c) * 32768, reference[f * 2 + c], 1.0) << f;
        // Exact seeks: any read gives what the whole read gave.
        QRandomGenerator random(3);
        // The fixed seed makes a failing seek repeatable. A read near the end can ask for more
        // than is left, such as 59000 + 8000 = 67000, so the comparison runs to part->frames() and
        // not to the requested count.
        for (int k = 0; k < 30; ++k) {
            const uint64_t frame = random.bounded(60000);
            const auto part = read(*back, frame, 1 + random.bounded(8000), &error);
            ASSERT_TRUE(part) << error;
            for (uint64_t f = 0; f < part->frames(); ++f)
                ASSERT_EQ(part->valueAtFrame(f, 1), whole->valueAtFrame(frame + f, 1)) << frame << "+" << f;
        }
        QFile::remove(path("out.ogg"));
    }
}

TEST_F(VorbisFiles, AChainedLinkWithOtherChannelsIsAReadingError)
{
    QBLAudioFileVorbisContent mono, stereo;
    ASSERT_TRUE(write(mono, tone(1, 20000), "mono.ogg"));
    ASSERT_TRUE(write(stereo, tone(2, 20000), "stereo.ogg"));
    // Fewer channels in the second link would make a blind copy read past
    // the link's arrays; more would pass one channel off as the stream.
    for (const auto& [first, second] : {std::pair{"mono.ogg", "stereo.ogg"}, std::pair{"stereo.ogg", "mono.ogg"}}) {
        SCOPED_TRACE(first);
        // Ogg streams placed one after another form a chained file, so joining the bytes is
        // enough, and the frames add up to 20000 + 20000 = 40000.
        ASSERT_TRUE(writeFile(path("chain.ogg"), readFile(path(first)) + readFile(path(second))));
        QBLErrorRef error;
        auto content = open("chain.ogg", &error);
        ASSERT_TRUE(content) << error;
        EXPECT_EQ(content->frames(), 40000u);
        // This read stops exactly at the join and must work. The next one covers frames 15000 to
        // 24999, crosses the join at 20000 and must fail.
        EXPECT_TRUE(read(*content, 0, 20000, &error)) << error;
        EXPECT_FALSE(read(*content, 15000, 10000, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), QBLError::domainForClass("QBLAudioFileVorbisContentError"));
    }
}

// The file with the granule position of its last page replaced, the page's
// checksum made again (polynomial 0x04C11DB7, no reflection, start 0).
QByteArray withLastGranule(QByteArray file, uint64_t granule)
{
    // The file must hold at least one page. The last page runs to the end of the file, which lets
    // the checksum loop stop at file.size(). The granule position takes 8 bytes from offset 6 of
    // the page, lowest byte first.
    const qsizetype page = file.lastIndexOf("OggS");
    for (int i = 0; i < 8; ++i)
        file[page + 6 + i] = char(granule >> (8 * i));
    // The Ogg checksum is computed with its own four bytes set to zero; with the old value left
    // in, the new checksum would not match the page.
    file.replace(page + 22, 4, QByteArray(4, '\0'));
    uint32_t crc = 0;
    for (qsizetype i = page; i < file.size(); ++i) {
        crc ^= uint32_t(uint8_t(file[i])) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i)
        file[page + 22 + i] = char(crc >> (8 * i));
    return file;
}

TEST_F(VorbisFiles, AHugeLastGranuleIsBoundedByTheFileAndReadsEndAtTheRealEnd)
{
    constexpr uint64_t frames = 5 * 44100;
    int code = -1;
    run("sox", {"-r", "44100", "-n", "-c", "1", path("tone.ogg"), "synth", "5", "sine", "440", "vol", "0.5"}, &code);
    ASSERT_EQ(code, 0);
    const QByteArray file = readFile(path("tone.ogg"));
    // The last granule position normally gives the stream's length. With 2^62 there, the reader
    // has to limit the length by what a file of this size can hold.
    ASSERT_TRUE(writeFile(path("hostile.ogg"), withLastGranule(file, uint64_t(1) << 62)));
    auto original = open("tone.ogg");
    ASSERT_TRUE(original);
    ASSERT_EQ(original->frames(), frames);
    const auto expected = read(*original, 0, frames);
    ASSERT_TRUE(expected);

    QBLErrorRef error;
    auto reader = QBLAudioFileReader::withURL(url("hostile.ogg"), &error);
    ASSERT_TRUE(reader) << error;
    // Two bytes a packet, half a 2048-frame block each, at most.
    ASSERT_LE(reader->frames(), uint64_t(file.size()) / 2 * 1024);
    ASSERT_GE(reader->frames(), frames);
    auto info = QBLAudioFileInfo::withURL(url("hostile.ogg"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->frames(), reader->frames());

    // A whole-file read: the real samples, the last block's tail that the
    // true granule position cut off, then silence to the bound.
    auto block = QBLAudioBufferList::withChannels(1, 44100);
    for (uint64_t frame = 0; frame < reader->frames(); frame += 44100) {
        ASSERT_TRUE(block->setFrames(44100));
        ASSERT_TRUE(reader->getAudio(*block, int64_t(frame), &error)) << frame << error;
        for (uint64_t f = 0; f < 44100; ++f) {
            // Frames below 220500 must match exactly, frames 220500 to 222547 may hold the tail
            // and are not compared, and from 222548 on there must be silence.
            if (frame + f < frames) {
                ASSERT_EQ(block->valueAtFrame(f), expected->valueAtFrame(frame + f)) << frame + f;
            } else if (frame + f >= frames + 2048) {
                ASSERT_EQ(block->valueAtFrame(f), 0.0f) << frame + f;
            }
        }
    }
}

TEST_F(VorbisFiles, ProbeAndBadInput)
{
    QBLAudioFileVorbisContent content;
    ASSERT_TRUE(write(content, tone(1, 5000), "good.ogg"));
    const QByteArray good = readFile(path("good.ogg"));
    // The same bytes under another extension: the content is good, so the refusal below can only
    // come from the name.
    ASSERT_TRUE(writeFile(path("good.oga"), good));
    EXPECT_TRUE(QBLAudioFileVorbisContent::supportsURL(url("good.ogg")));
    EXPECT_EQ(QBLAudioFileContent::fileContentClassAtURL(url("good.ogg")), "QBLAudioFileVorbisContent");
    EXPECT_FALSE(QBLAudioFileVorbisContent::supportsURL(url("good.oga")));

    QByteArray garbage(4000, '\0');
    QRandomGenerator random(2);
    for (char& c : garbage)
        c = char(random.bounded(256));
    // The inputs fail at different points: random bytes, a page mark followed by random bytes, a
    // stream cut early, and an empty file. The first page of a Vorbis stream takes 27 + 1 + 30 =
    // 58 bytes, so 60 bytes keep the identification header but lose the comment and setup headers
    // that decoding needs.
    for (const QByteArray& bytes : {garbage, QByteArray("OggS") + garbage, good.left(60), QByteArray()}) {
        ASSERT_TRUE(writeFile(path("bad.ogg"), bytes));
        QBLErrorRef error;
        EXPECT_FALSE(open("bad.ogg", &error));
        ASSERT_TRUE(error);   // the library's reason, not a silent refusal
        QFile::remove(path("bad.ogg"));
    }
    // Cut short: what opens reads to its end without overrunning.
    QBLAudioFileVorbisContent longer;
    ASSERT_TRUE(write(longer, tone(2, 100000), "long.ogg"));
    const QByteArray whole = readFile(path("long.ogg"));
    // Two thirds of the bytes still hold the headers, so the file opens with fewer frames. Asking
    // it for all 100000 must then succeed, not report an error.
    ASSERT_TRUE(writeFile(path("cut.ogg"), whole.left(whole.size() * 2 / 3)));
    QBLErrorRef error;
    auto cut = open("cut.ogg", &error);
    ASSERT_TRUE(cut) << error;
    EXPECT_LT(cut->frames(), 100000u);
    EXPECT_TRUE(read(*cut, 0, 100000, &error)) << error;
}

TEST_F(VorbisFiles, ChannelCountsTheStreamHeaderCannotHoldAreRefusedBeforeAnyFile)
{
    // The identification header keeps the channel count in one byte and does not allow zero.
    // Narrowed to a byte, 256 would become 0 and 300 would become 300 - 256 = 44, so the check has
    // to come before that.
    for (uint64_t channels : {uint64_t(0), uint64_t(256), uint64_t(300)}) {
        QBLAudioFileVorbisContent content;
        content.setNumberOfChannels(channels);
        content.setSampleRate(44100);
        content.setWritingDirectory(QUrl::fromLocalFile(dir.path()));
        QBLErrorRef error;
        EXPECT_FALSE(content.beginWrite(&error)) << channels;
        EXPECT_TRUE(error) << channels;
        // Hidden files are listed too, so a temporary file left by a refused beginWrite would
        // show. The folder must be empty up to here, so the 255-channel write has to stay after
        // the loop.
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << channels;
    }
    QBLAudioFileVorbisContent widest;
    QBLErrorRef error;
    ASSERT_TRUE(write(widest, tone(255, 3000), "wide.ogg", &error)) << error;
    auto back = open("wide.ogg", &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->numberOfChannels(), 255u);
    EXPECT_EQ(back->frames(), 3000u);
}

}  // namespace

TEST_F(VorbisFiles, EncoderSettingsPickQualityOrManagedBitRates)
{
    // A 12 kHz tone: a 6 kHz lowpass removes it.
    auto audio = QBLAudioBufferList::withChannels(1, 30000);
    for (uint64_t f = 0; f < 30000; ++f)
        audio->setValue(float(0.5 * std::sin(2 * M_PI * 12000 * f / 44100)), f, 0);
    // Where written is false the loop goes on after checking the error, so info and toneKept mean
    // nothing in those rows.
    struct Case {
        const char* method;
        uint64_t kbits;
        double lowpass, bias;
        bool written;
        const char* info;   // in ogginfo's output
        bool toneKept;
    };
    const Case cases[] = {
        {"", 0, 0, 0, true, "Upper bitrate not set", true},    // quality mode
        // Any bit-rate setting leaves quality mode; without a method there
        // is no managed set-up and the library refuses.
        {"", 0, 6, 0, false, "", false},
        {"", 0, 0, -5, false, "", false},
        {"", 128, 0, 0, false, "", false},
        {"fast", 128, 0, 0, false, "", false},
        {"constant", 96, 0, 0, true, "Lower bitrate: 96.0", true},
        {"variable", 160, 0, 0, true, "Nominal bitrate: 160.0", true},
        {"variable", 160, 0, 0, true, "Lower bitrate not set", true},
        {"average", 128, 6, 0, true, "Nominal bitrate: 128.0", false},
        {"average", 128, 0, -7.5, true, "Nominal bitrate: 128.0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " " << c.kbits << " lowpass " << c.lowpass << " bias " << c.bias);
        QBLAudioFileVorbisContent content;
        content.setQuality(0.4f);
        content.setMethod(QString::fromLatin1(c.method));
        content.setTargetBitRate(c.kbits);
        content.setLowpassFilter(c.lowpass);
        content.setImpulseBias(c.bias);
        QBLErrorRef error;
        ASSERT_EQ(write(content, audio, "set.ogg", &error), c.written) << error;
        if (!c.written) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), QBLError::domainForClass("QBLAudioFileVorbisContentError"));
            EXPECT_LT(error->code(), 0);   // the library's code
            continue;
        }
        const QByteArray info = run("ogginfo", {path("set.ogg")});
        EXPECT_TRUE(info.contains(c.info)) << info.constData();
        auto back = open("set.ogg", &error);
        ASSERT_TRUE(back) << error;
        const auto decoded = read(*back, 0, 30000);
        ASSERT_TRUE(decoded);
        double energy = 0;
        // The first and last 5000 frames are left out to keep edge effects away from the result. A
        // sine of amplitude 0.5 has an rms of about 0.354, well above the limit of 0.1, while a
        // filtered tone must stay below it.
        for (uint64_t f = 5000; f < 25000; ++f)
            energy += decoded->valueAtFrame(f, 0) * decoded->valueAtFrame(f, 0);
        const double rms = std::sqrt(energy / 20000);
        EXPECT_EQ(rms > 0.1, c.toneKept) << rms;
        QFile::remove(path("set.ogg"));
    }
}
