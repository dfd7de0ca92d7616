/*
 * Tests the byte-level layer beneath the audio formats: reading and writing at a position, picking
 * big-endian numbers out of a byte array, and parsing Mac resource forks. The fixture's open
 * writes given bytes to a temporary file and returns a reader on it, so what a test expects stands
 * beside what it stored. For forks, sampleFork builds one small valid example that the later tests
 * wrap in a sidecar, attach as an attribute or damage byte by byte. Failures are checked by their
 * codes and by what the caller's buffers hold afterwards.
 */
#include "project/files/QBLDataExtension.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLFileWriter.h"

#include "FilesTestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <optional>
#include <sys/xattr.h>

using namespace FilesTest;

namespace {

class FilePrimitives : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    // Rewrites the named file before opening it, so bytes stored earlier under that name are lost.
    // The result is null if the reader cannot be made.
    std::shared_ptr<QBLFileReader> open(const QString& name, const QByteArray& bytes)
    {
        writeFile(path(name), bytes);
        return QBLFileReader::withURL(QUrl::fromLocalFile(path(name)));
    }
};

TEST_F(FilePrimitives, ShortReadsReportTheBytesDeliveredInBothModes)
{
    // Reading from disk and reading from memory must behave alike, so the same checks run for
    // both.
    for (const bool memory : {false, true}) {
        auto reader = open("five", "abcde");
        ASSERT_TRUE(reader);
        if (memory) {
            ASSERT_TRUE(reader->loadIntoMemory());
        }
        char buffer[8] = {};
        // The length is used in both directions: it asks for 8 bytes and comes back as 5, the
        // number delivered. The call still counts as a failure with code 999, but the five bytes
        // are valid and the position has moved to the end.
        uint64_t length = 8;
        QBLErrorRef error;
        EXPECT_FALSE(reader->getBuffer(buffer, &length, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 999);
        EXPECT_EQ(error->domain(), "QBLFileErrorDomain");
        EXPECT_EQ(length, 5u) << "memory mode " << memory;
        EXPECT_EQ(QByteArray(buffer, 5), "abcde");
        EXPECT_TRUE(reader->isPositionAtEnd());
    }
}

TEST_F(FilePrimitives, MemoryPositionPastTheEndReadsNothing)
{
    auto reader = open("f", "abcd");
    ASSERT_TRUE(reader->loadIntoMemory());
    EXPECT_FALSE(reader->cached());
    // Moving past the end is accepted, and it is the following read that fails, with a length of
    // 0. A reader that subtracted 100 from the size of 4 without a check would wrap to a huge
    // remainder.
    ASSERT_TRUE(reader->setPosition(100));
    char c;
    uint64_t n = 1;
    QBLErrorRef error;
    EXPECT_FALSE(reader->getBuffer(&c, &n, &error));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(error->code(), 999);
    // Stepping back in memory mode works; at the start it fails with 998.
    ASSERT_TRUE(reader->setPosition(1));
    EXPECT_TRUE(reader->ungetCharValue('x'));
    EXPECT_FALSE(reader->ungetCharValue('x', &error));
    EXPECT_EQ(error->code(), 998);
}

TEST_F(FilePrimitives, ValuesAndCodes)
{
    auto reader = open("fmt", QByteArray("fmt ") + QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10"));
    uint32_t code = 0;
    ASSERT_TRUE(reader->getFourCharCode(&code));
    // The same four bytes, 66 6D 74 20, are read in two ways. As a character code the first byte
    // is the highest, giving 0x666D7420; as an integer below, the first byte is the lowest, giving
    // 0x20746D66.
    EXPECT_EQ(code, 0x666D7420u);
    ASSERT_TRUE(reader->setPosition(0));
    int32_t raw = 0;
    ASSERT_TRUE(reader->getIntValue(&raw));
    EXPECT_EQ(uint32_t(raw), 0x20746D66u);
    QUuid uuid;
    ASSERT_TRUE(reader->getUUID(&uuid));
    EXPECT_EQ(uuid.toRfc4122().toHex(), "0102030405060708090a0b0c0d0e0f10");
    EXPECT_EQ(reader->length(), 20u);

    // A length beyond the file fails before allocating and leaves the data alone.
    ASSERT_TRUE(reader->setPosition(0));
    QByteArray data("keep");
    QBLErrorRef error;
    EXPECT_FALSE(reader->getData(&data, uint64_t(1) << 40, &error));
    EXPECT_EQ(error->code(), 999);
    EXPECT_EQ(data, "keep");
    // The file holds 4 + 16 bytes, so position 16 leaves exactly the last four and the read ends
    // on the boundary without an error.
    ASSERT_TRUE(reader->setPosition(16));
    EXPECT_TRUE(reader->getData(&data, 4));
    EXPECT_EQ(data.toHex(), "0d0e0f10");
}

TEST_F(FilePrimitives, EmptyFileLengthAndOpenErrors)
{
    auto reader = open("empty", {});
    EXPECT_EQ(reader->length(), 0u);
    QBLErrorRef error;
    EXPECT_FALSE(QBLFileReader::withURL(QUrl::fromLocalFile(path("missing")), &error));
    EXPECT_EQ(error->code(), ENOENT);
    // The writer does not create a file: a missing one is ENOENT, just as for the reader.
    EXPECT_FALSE(QBLFileWriter::withURL(QUrl::fromLocalFile(path("missing")), &error));
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_FALSE(QBLFileReader::withURL(QUrl()));
}

TEST_F(FilePrimitives, WriterUpdatesInPlace)
{
    writeFile(path("w"), "0123456789");
    auto writer = QBLFileWriter::withURL(QUrl::fromLocalFile(path("w")));
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->setPosition(2));
    // The integer is stored lowest byte first, so 0x64636261 becomes "abcd" and replaces "2345".
    // The bytes around it stay, which shows that opening does not truncate the file.
    ASSERT_TRUE(writer->writeIntValue(0x64636261));
    ASSERT_TRUE(writer->setPositionToEnd());
    ASSERT_TRUE(writer->writeData("xy"));
    // The file is read back through a separate handle while the writer is still open, so its
    // output has to be flushed first.
    ASSERT_TRUE(writer->flush());
    EXPECT_EQ(readFile(path("w")), "01abcd6789xy");
}

TEST_F(FilePrimitives, DataReadersStayInsideTheData)
{
    const QByteArray d = QByteArray::fromHex("fffe0102");
    EXPECT_EQ(QBLExtension::byteValueAtPosition(d, 0), -1);
    EXPECT_EQ(QBLExtension::bigShortValueAtPosition(d, 0), int16_t(0xFFFE));
    EXPECT_EQ(QBLExtension::bigIntValueAtPosition(d, 0), int32_t(0xFFFE0102));
    // Position 1 leaves three bytes where four are needed, and the answer is 0 instead of a
    // partial value.
    EXPECT_EQ(QBLExtension::bigIntValueAtPosition(d, 1), 0);
    // At this position a test written as position + 2 <= size would wrap round to 1 and pass, so
    // the bounds check must be made without that addition.
    EXPECT_EQ(QBLExtension::bigShortValueAtPosition(d, UINT64_MAX), 0);
    EXPECT_EQ(QBLExtension::byteValueAtPosition(d, 4), 0);
    EXPECT_EQ(QBLExtension::md5Digest("abc").toHex(), "900150983cd24fb0d6963f7d28e17f72");
}

// A fork with one 'STR ' resource (ID -1, named "Hi•" in Mac OS Roman, 3 data bytes) and one
// 'sdML' resource (ID 1000, no name, 2 bytes).
QByteArray sampleFork()
{
    QByteArray data;
    data += be32(3) + "abc";
    data += be32(2) + "xy";
    // The data section holds (4 + 3) + (4 + 2) = 13 bytes, so the map begins at 256 + 13 = 269.
    // Tests that damage bytes by position depend on this layout.
    const uint32_t D = 256, dataLength = uint32_t(data.size());
    const uint32_t M = D + dataLength;
    QByteArray map(24, '\0');
    auto be16 = [](int v) { QByteArray b; b.append(char(v >> 8)); b.append(char(v)); return b; };
    const int T = 28;
    map += be16(T);
    // The type list is the 2-byte count and two 8-byte entries, 18 bytes, followed by two 12-byte
    // references. The names therefore start at 28 + 18 + 24 = 70 within the map. The count is
    // stored as one less than the number of types.
    const int typeListSize = 2 + 8 * 2, refsSize = 12 * 2;
    map += be16(T + typeListSize + refsSize);  // name list offset
    map += be16(1);                             // two types
    map += QByteArray("STR ") + be16(0) + be16(typeListSize);
    map += QByteArray("sdML") + be16(0) + be16(typeListSize + 12);
    // A reference is 12 bytes: ID, name offset, one attribute byte, a 3-byte data offset and 4
    // reserved bytes. mid(1) cuts a 32-bit number down to those 3 bytes. In the next line -1 as
    // the name offset means no name, and 7 skips the first data block of 4 + 3 bytes.
    map += be16(-1) + be16(0) + QByteArray(1, '\0') + be32(0).mid(1) + be32(0);
    map += be16(1000) + be16(-1) + QByteArray(1, '\0') + be32(7).mid(1) + be32(0);
    map += QByteArray(1, 3) + "Hi\xA5";
    QByteArray fork = be32(D) + be32(M) + be32(dataLength) + be32(uint32_t(map.size()));
    fork += QByteArray(int(D) - fork.size(), '\0');
    fork += data + map;
    return fork;
}

TEST_F(FilePrimitives, ResourceForkFromSidecarOrAttribute)
{
    const QByteArray fork = sampleFork();
    const auto parsed = QBLFileReader::parseResourceFork(fork);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 2);
    EXPECT_EQ((*parsed)[0].type, 0x53545220u);
    // The stored 16-bit ID is sign-extended, so -1 turns into the largest unsigned 64-bit value
    // and not 65535.
    EXPECT_EQ((*parsed)[0].ID, UINT64_MAX);
    EXPECT_EQ((*parsed)[0].name, QString::fromUtf8("Hi\u2022"));
    EXPECT_EQ((*parsed)[0].data, "abc");
    EXPECT_EQ((*parsed)[1].ID, 1000u);
    EXPECT_TRUE((*parsed)[1].name.isNull());
    EXPECT_EQ((*parsed)[1].data, "xy");

    // AppleDouble sidecar beside the file.
    QByteArray sidecar = be32(0x00051607) + be32(0x00020000) + QByteArray(16, '\0');
    // One entry is described: kind 2, the resource fork, at offset 38. That is the header length,
    // 4 + 4 + 16 + 2 + 12, so the fork follows directly.
    sidecar += QByteArray::fromHex("0001") + be32(2) + be32(38) + be32(uint32_t(fork.size())) + fork;
    writeFile(path("._song.sd2"), sidecar);
    auto reader = open("song.sd2", "x");
    const auto resources = reader->resources();
    ASSERT_TRUE(resources);
    EXPECT_EQ(resources->size(), 2);

    // No fork: empty; a sidecar entry that runs past its file: nothing read.
    EXPECT_TRUE(open("plain", "x")->resources()->isEmpty());
    // Keeps 22 bytes of the fork while the entry still claims its full length.
    sidecar = sidecar.left(60);
    writeFile(path("._cut"), sidecar);
    EXPECT_TRUE(open("cut", "x")->resources()->isEmpty());

    // The extended attribute, where the file system has them.
    writeFile(path("attr"), "x");
    if (setxattr(QFile::encodeName(path("attr")).constData(), "user.com.apple.ResourceFork", fork.constData(),
                 size_t(fork.size()), 0) == 0) {
        // open writes the file again after the attribute was set. This works as long as writeFile
        // rewrites it in place, because a newly created file would not carry the attribute.
        EXPECT_EQ(open("attr", "x")->resources()->size(), 2);
    }
}

TEST_F(FilePrimitives, MalformedForksAreRefusedOrSkippedWithoutReadingOutside)
{
    QByteArray fork = sampleFork();
    QByteArray bad = fork;
    bad.replace(4, 4, be32(300));  // map offset != data offset + data length
    EXPECT_FALSE(QBLFileReader::parseResourceFork(bad));
    EXPECT_FALSE(QBLFileReader::parseResourceFork("short"));

    // Damage to one resource skips it; damage to the map's own offsets refuses the fork.
    const qsizetype M = qsizetype(QBLExtension::bigIntValueAtPosition(fork, 4));
    // Positions follow from the layout in sampleFork. M + 24 is the high byte of the type list
    // offset, M + 51 the high byte of the first 3-byte data offset, M + 70 the length byte of the
    // first name, and 256 the high byte of the first data length.
    struct Damage {
        const char* name;
        qsizetype at;
        std::optional<int> count;  // none: refused
    } damages[] = {
        {"type list far out", M + 24, std::nullopt},
        {"first data offset past the fork", M + 51, 1},
        {"first name runs past the fork", M + 70, 1},
        {"first data length negative", 256, 1},
    };
    for (const Damage& d : damages) {
        QByteArray f = fork;
        // The value is 0x7F, a large positive high byte, except at 256, where 0xFF sets the sign
        // bit and makes the length negative. The one resource that remains must be the second,
        // "xy".
        f[d.at] = char(0x7F + (d.at == 256 ? 0x80 : 0));
        const auto parsed = QBLFileReader::parseResourceFork(f);
        ASSERT_EQ(parsed.has_value(), d.count.has_value()) << d.name;
        if (parsed) {
            ASSERT_EQ(parsed->size(), *d.count) << d.name;
            EXPECT_EQ(parsed->first().data, "xy") << d.name;
        }
    }

    // Every byte of data and map corrupted in turn: whatever is read is a
    // length-prefixed block inside the fork, and both outcomes occur.
    int refused = 0, read = 0;
    for (qsizetype i = 256; i < fork.size(); ++i)
        for (const char value : {char(0xFF), char(0x7F)}) {
            QByteArray f = fork;
            f[i] = value;
            const auto parsed = QBLFileReader::parseResourceFork(f);
            if (!parsed) {
                ++refused;
                continue;
            }
            ++read;
            for (const QBLFileResource& r : *parsed) {
                // indexOf gives -1 when the block is not found, so this one comparison covers both
                // a missing block and one that lies before the data section.
                EXPECT_GE(f.indexOf(be32(uint32_t(r.data.size())) + r.data, 256), 256) << i;
                EXPECT_LE(r.name.size(), 255) << i;
            }
        }
    // Both counters must move, or the loop could pass without having tested one of the two
    // outcomes.
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
}

}  // namespace
