/*
 * Builds small audio files byte by byte and checks how the chunk lists for WAVE, AIFF, Wave64 and
 * CAF walk them, above all when sizes are wrong or run past the end. The fixture writes the bytes
 * to a temporary file, opens a reader on it and hands that to a list, whose chunk types are then
 * compared in file order. The later tests work on single chunks: their layout when written, and
 * the appenders and readers that must stay within the data.
 */
#include "project/files/QBLAudioFileChunk.h"
#include "project/files/QBLAudioFileChunkList.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLFileWriter.h"

#include "FilesTestSupport.h"

#include <gtest/gtest.h>

using namespace FilesTest;

namespace {

// Packs the first character into the top byte, so "fmt " is 0x666D7420. The uint8_t casts keep
// characters above 0x7F from sign-extending over the other bytes.
constexpr uint32_t fcc(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

// The size field leaves out the pad byte: "abc" with padding takes 12 bytes in all but still says
// 3.
QByteArray riffChunk(const char* type, const QByteArray& data, bool pad)
{
    QByteArray c = QByteArray(type, 4) + le32(uint32_t(data.size())) + data;
    if (pad && data.size() % 2)
        c.append('\0');
    return c;
}

// A negative size means the right one: the body plus 4 for "WAVE", without the first 8 bytes.
// Other values let a test write a container size that disagrees with the file.
QByteArray riff(const QByteArray& body, int64_t size = -1)
{
    return QByteArray("RIFF") + le32(uint32_t(size < 0 ? body.size() + 4 : size)) + "WAVE" + body;
}

class Chunks : public ::testing::Test {
protected:
    QTemporaryDir dir;
    int count = 0;
    std::shared_ptr<QBLFileReader> file(const QByteArray& bytes)
    {
        // The counter gives each file its own name, so a second file in the same test does not
        // overwrite the first.
        const QString p = dir.filePath(QString::number(count++));
        writeFile(p, bytes);
        return QBLFileReader::withURL(QUrl::fromLocalFile(p));
    }
    static QList<uint32_t> types(const QBLAudioFileChunkList& list)
    {
        QList<uint32_t> t;
        for (const auto& c : list.list())
            t.append(c->type());
        return t;
    }
};

TEST_F(Chunks, RiffWalkFindsHeadersWithAndWithoutPadBytes)
{
    struct Case {
        const char* name;
        QByteArray body;
        QList<uint32_t> expected;
    };
    // Three bytes of data put the next header at offset 23 without a pad byte and at 24 with one;
    // the walk has to find it at both. In "two bad headers" the bytes 01 02 spoil both places, as
    // the real header starts at 25, so the walk stops after "fmt ".
    const QByteArray odd("abc");
    const QList<Case> cases{
        {"no pad byte", riffChunk("fmt ", odd, false) + riffChunk("data", "wxyz", false), {fcc("fmt "), fcc("data")}},
        {"pad byte", riffChunk("fmt ", odd, true) + riffChunk("data", "wxyz", false), {fcc("fmt "), fcc("data")}},
        {"two bad headers", riffChunk("fmt ", odd, false) + QByteArray("\x01\x02", 2) + riffChunk("data", "wxyz", false),
         {fcc("fmt ")}},
        {"first header bad", QByteArray("\x01xyz", 4) + le32(2) + "ab" + riffChunk("data", "wxyz", false), {}},
        {"size 0 not listed, JUNK passed over",
         riffChunk("LIST", {}, false) + riffChunk("JUNK", "12", false) + riffChunk("data", "wxyz", false),
         {fcc("data")}},
    };
    for (const Case& c : cases) {
        QBLWAVEChunkList list(file(riff(c.body)));
        EXPECT_EQ(types(list), c.expected) << c.name;
    }
    // A container size of 0 was never patched: the walk goes on to the end of the file.
    QBLWAVEChunkList zero(file(riff(riffChunk("fmt ", "abcd", false) + riffChunk("data", "wxyz", false), 0)));
    EXPECT_EQ(types(zero), (QList<uint32_t>{fcc("fmt "), fcc("data")}));
    // AIFF lists a chunk of size 0.
    const QByteArray aiffBody = QByteArray("COMT") + be32(0) + QByteArray("SSND") + be32(4) + "wxyz";
    QBLAIFFChunkList aiff(file(QByteArray("FORM") + be32(uint32_t(aiffBody.size() + 4)) + "AIFF" + aiffBody));
    EXPECT_EQ(types(aiff), (QList<uint32_t>{fcc("COMT"), fcc("SSND")}));
}

TEST_F(Chunks, TruncatedSampleDataIsReadUpToTheEnd)
{
    // The data chunk claims 1000 bytes; only 6 follow.
    const QByteArray body = riffChunk("fmt ", "abcd", false) + QByteArray("data") + le32(1000) + "123456";
    QBLWAVEChunkList list(file(riff(body, 1000)));
    const auto data = list.chunkOfType(fcc("data"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->dataLength(), 6u);
    EXPECT_EQ(data->dataAtPosition(0, 6), "123456");
    EXPECT_EQ(data->intValueAtPosition(4), 0);  // would run past the data

    const QByteArray aiffBody = QByteArray("SSND") + be32(5000) + "12345678";
    QBLAIFFChunkList aiff(file(QByteArray("FORM") + be32(5000) + "AIFF" + aiffBody));
    ASSERT_TRUE(aiff.chunkOfType(fcc("SSND")));
    EXPECT_EQ(aiff.chunkOfType(fcc("SSND"))->dataLength(), 8u);
}

TEST_F(Chunks, Wave64AndCafSizesThatDoNotAdvanceEndTheWalk)
{
    // A Wave64 chunk starts with a 16-byte GUID, here the type plus 12 filler bytes, and its size
    // includes the 24-byte header. That is why 24 + 8 stands for 8 bytes of data.
    auto w64chunk = [](const char* type, uint64_t size, const QByteArray& data) {
        return QByteArray(type, 4) + QByteArray(12, '\x11') + le64(size) + data;
    };
    const QByteArray head = QByteArray("riff") + QByteArray(12, '\0') + le64(0) + QByteArray("wave") + QByteArray(12, '\0');
    // A size below the header (here 0) would loop forever.
    QBLWAV64ChunkList w64(file(head + w64chunk("fmt ", 24 + 8, "abcdefgh") + w64chunk("bad ", 0, QByteArray(40, 'x'))));
    EXPECT_EQ(types(w64), QList<uint32_t>{fcc("fmt ")});
    EXPECT_EQ(w64.list()[0]->dataLength(), 8u);
    // Truncated sample data is cut to the file.
    QBLWAV64ChunkList cut(file(head + w64chunk("data", 24 + 1000, QByteArray(16, 'y'))));
    ASSERT_EQ(types(cut), QList<uint32_t>{fcc("data")});
    EXPECT_EQ(cut.list()[0]->dataLength(), 16u);

    const QByteArray caff = QByteArray("caff") + QByteArray::fromHex("00010000");
    // Unlike Wave64, a CAF size is big-endian and counts only the data after the 12-byte header.
    auto cafChunk = [](const char* type, uint64_t size, const QByteArray& data) {
        return QByteArray(type, 4) + be64(size) + data;
    };
    // A size that wraps the position around.
    QBLCAFChunkList wraps(file(caff + cafChunk("desc", 4, "abcd") + cafChunk("free", UINT64_MAX - 5, "xxxxxxxx") +
                               cafChunk("data", 4, "abcd")));
    // Read as signed, the size is -6, so the next position would fall back into the header of
    // "free" itself. Neither that chunk nor the "data" after it is listed.
    EXPECT_EQ(types(wraps), QList<uint32_t>{fcc("desc")});
    // Size -1 runs to the end of the file and ends the walk.
    QBLCAFChunkList open(file(caff + cafChunk("desc", 4, "abcd") + cafChunk("data", UINT64_MAX, "0123456789")));
    ASSERT_EQ(types(open), (QList<uint32_t>{fcc("desc"), fcc("data")}));
    EXPECT_EQ(open.list()[1]->dataLength(), 10u);
    // A uuid chunk too small for its UUID.
    QBLCAFChunkList uuid(file(caff + cafChunk("uuid", 3, QByteArray(40, 'z'))));
    // The 40 bytes present rule out the end of the file as the cause: 3 is less than the 16 bytes
    // a UUID takes.
    EXPECT_FALSE(uuid.hasChunks());
}

TEST_F(Chunks, WritingLaysOutHeadersAndPadding)
{
    const QString p = dir.filePath("out");
    writeFile(p, {});
    auto writer = QBLFileWriter::withURL(QUrl::fromLocalFile(p));
    QBLAudioFileChunk chunk;
    chunk.setFile(writer);
    chunk.setByteOrder(QBLAudioFileChunk::littleEndian);
    // Three data bytes get one zero after them, while the size field stays 3.
    chunk.setByteCountMultiple(2);
    chunk.setType(fcc("abc "));
    chunk.appendBytes("xyz", 3);
    ASSERT_TRUE(chunk.appendToFile());

    // Clears the data for the next chunk but keeps the file and byte order, which are not set
    // again below.
    chunk.reset();
    chunk.setType(fcc("w64 "));
    chunk.setGUID(QByteArray(12, '\x22'));
    chunk.setUsesLongLongSizes(true);
    // The stored size becomes 16 + 8 + 10 = 34. Padding to a multiple of 8 brings the chunk to 40
    // bytes, hence six zeros that the size does not count.
    chunk.setSizeIncludesNameAndSize(true);
    chunk.setByteCountMultiple(8);
    chunk.appendData("0123456789");
    ASSERT_TRUE(chunk.appendToFile());
    // The file is read back separately below, so buffered bytes have to reach it first.
    writer->flush();
    const QByteArray expected = QByteArray("abc ") + le32(3) + "xyz" + QByteArray(1, '\0') + "w64 " +
                                QByteArray(12, '\x22') + le64(34) + "0123456789" + QByteArray(6, '\0');
    EXPECT_EQ(readFile(p).toHex(), expected.toHex());
}

TEST_F(Chunks, AppendersAndReaders)
{
    QBLAudioFileChunk c;  // big-endian
    c.appendString(QStringLiteral("é"));
    EXPECT_EQ(c.data(), QByteArray("\xc3\xa9"));
    c.reset();
    // The field size includes the terminator, so only three of the four characters fit.
    c.appendAsCString(QStringLiteral("abcd"), 4);
    EXPECT_EQ(c.data(), QByteArray("abc\0", 4));
    c.reset();
    // 300 characters become a 255-byte Pascal string; the next field stays put.
    c.appendAsPascalString(QString(300, 'a'), true);
    c.appendInt(0x01020304);
    // The length byte and 255 characters make 256, already even, so no pad byte is added and the
    // integer starts at 256.
    EXPECT_EQ(c.dataLength(), 256u + 4u);
    EXPECT_EQ(uint8_t(c.charValueAtPosition(0)), 255);
    EXPECT_EQ(c.intValueAtPosition(256), 0x01020304);
    EXPECT_EQ(c.pascalStringAtPosition(0), QString(255, 'a'));
    c.reset();
    c.appendAsPascalString(QVariant(), true);
    EXPECT_EQ(c.data(), QByteArray(2, '\0'));

    QBLAudioFileChunk r;
    // A length above 127 shows that the length byte is read as unsigned; as a signed char it would
    // be -56.
    r.appendByte(char(200));
    r.appendData(QByteArray(200, 'p'));
    EXPECT_EQ(r.pascalStringAtPosition(0).size(), 200);
    // The byte there is 'p', 112, and 101 + 112 is more than the 201 bytes held.
    EXPECT_TRUE(r.pascalStringAtPosition(100).isNull());  // length 112 would run past
    QBLAudioFileChunk three;
    three.appendBytes("abc", 3);
    EXPECT_EQ(three.intValueAtPosition(0), 0);
    EXPECT_EQ(three.cStringAtPosition(0), "abc");
    EXPECT_TRUE(three.cStringAtPosition(3).isNull());
    // Adding the 8 bytes of the value to this position wraps around to 5, so a plain sum cannot be
    // relied on for the bounds check.
    EXPECT_EQ(three.longLongValueAtPosition(UINT64_MAX - 2), 0);

    QBLAudioFileChunk f80;
    f80.setByteOrder(QBLAudioFileChunk::littleEndian);
    f80.appendAsFloat80(44100);
    f80.appendFloat(0.5f);
    EXPECT_EQ(f80.float80ValueAtPosition(0), 44100.0);
    EXPECT_EQ(f80.floatValueAtPosition(10), 0.5f);
}

TEST_F(Chunks, CafStringTable)
{
    // The table is a count, then a 4-byte ID and 8-byte offset per entry, then the strings.
    // Offsets count from the end of the entries: 4 + 2 * 12 = 28, so "two" lies at 28 + 4 = 32.
    QBLAudioFileChunk strg;
    strg.setType(fcc("strg"));
    strg.appendInt(2);
    strg.appendInt(7);
    strg.appendLongLong(0);
    strg.appendInt(9);
    strg.appendLongLong(4);
    strg.appendData(QByteArray("one\0two\0", 8));
    EXPECT_EQ(strg.stringForID(7), "one");
    EXPECT_EQ(strg.stringForID(9), "two");
    EXPECT_TRUE(strg.stringForID(8).isNull());
    strg.replaceIntAtPosition(0, 0x7FFFFFFF);  // a count far beyond the data
    EXPECT_TRUE(strg.stringForID(7).isNull());
}

}  // namespace
