#include "project/files/QBLAudioFileMP3Content.h"

#include "project/core/QBLBufferList.h"

#include "FilesTestSupport.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace FilesTest;

namespace {

class MP3Files : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(path(name)); }
    std::shared_ptr<QBLAudioFileMP3Content> open(const QString& name, QBLErrorRef* error = nullptr)
    {
        auto content = std::make_shared<QBLAudioFileMP3Content>();
        content->setURL(url(name));
        return content->parse(error) ? content : nullptr;
    }
    static std::shared_ptr<QBLAudioBufferList> read(QBLAudioFileMP3Content& content, uint64_t frame, uint64_t count)
    {
        auto list = QBLAudioBufferList::withChannels(content.numberOfChannels(), count);
        list->setFrames(count);
        QBLErrorRef error;
        EXPECT_TRUE(content.getAudio(*list, frame, &error)) << error;
        return list;
    }
};

TEST_F(MP3Files, LameFilesReadGaplessWithTheirTagsAndSeekExactly)
{
    constexpr uint64_t frames = 88200;   // not a whole number of packets
    int code = -1;
    run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", path("source.wav"), "synth", "2", "sine", "300-3000", "sine", "440"}, &code);
    ASSERT_EQ(code, 0);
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
    ASSERT_TRUE(writeFile(path("short.mpga"), readFile(path("short.mp3"))));
    EXPECT_TRUE(QBLAudioFileMP3Content::supportsURL(url("short.mp3")));
    EXPECT_FALSE(QBLAudioFileMP3Content::supportsURL(url("short.mpga")));
}

}  // namespace
