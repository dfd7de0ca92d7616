/*
 * Checks reading and writing of ID3 tags against tags built byte by byte and against Mutagen, a
 * Python tag library. frame23 and tag assemble the bytes, and read parses them into a new map
 * whose values the tests compare with what went in. One key table links metadata keys to the frame
 * IDs of each tag version and serves both directions. frame23 can also state a size that
 * contradicts its body, which the damage cases rely on.
 */
#include "project/files/QBLID3Tag.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QVariantMap entry(const char* key, const char* v22, const char* v23, const char* v24, const char* type = "text")
{
    QVariantMap formats{{"id3v23", v23}, {"id3v24", v24}};
    if (v22)
        formats.insert("id3v22", v22);
    return {{"key", key}, {"valueType", type}, {"formats", formats}};
}

const QVariantList& keyTable()
{
    static const QVariantList table = {
        entry("name", "TT2", "TIT2", "TIT2"),       entry("artist", "TP1", "TPE1", "TPE1"),
        entry("comments", "COM", "COMM", "COMM"),   entry("copyright", "TCR", "TCOP", "TCOP"),
        entry("genre", "TCO", "TCON", "TCON"),      entry("imageData", "PIC", "APIC", "APIC", "image"),
        entry("tempo", "TBP", "TBPM", "TBPM", "real"), entry("mood", nullptr, "TXXX", "TXXX"),
    };
    return table;
}

// Takes numbers so that zero bytes and values above 0x7F can be listed freely, where a plain
// string literal would end at the first zero.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

QByteArray be32(uint32_t v)
{
    return bytes({int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)});
}

// Each byte carries 7 bits and leaves its top bit clear, so the size bytes cannot be mistaken for
// the FF that starts an audio sync.
QByteArray synchsafe(uint32_t v)
{
    return be32(QBLID3Tag::encodedSynchsafeValue(v));
}

QByteArray frame23(const char* id, const QByteArray& body, uint32_t size = UINT32_MAX)
{
    return QByteArray(id) + be32(size == UINT32_MAX ? uint32_t(body.size()) : size) + bytes({0, 0}) + body;
}

// The size counts what follows the ten-byte header, not the header itself.
QByteArray tag(int major, const QByteArray& frames, int flags = 0)
{
    return QByteArray("ID3") + bytes({major, 0, flags}) + synchsafe(uint32_t(frames.size())) + frames;
}

// The map starts empty, so a key found in it can only come from these bytes.
QVariantMap read(const QByteArray& tagBytes)
{
    QVariantMap metadata;
    QBLID3Tag::parse(tagBytes, keyTable(), metadata);
    return metadata;
}

}  // namespace

TEST(ID3Tag, SynchsafeValuesAndGenreNumbers)
{
    EXPECT_EQ(synchsafe(200), bytes({0, 0, 1, 0x48}));
    // 28 one bits are the most that four bytes of 7 bits can hold.
    EXPECT_EQ(QBLID3Tag::encodedSynchsafeValue(0x0FFFFFFF), 0x7F7F7F7Fu);
    // Stored bytes 00 00 01 48, first byte lowest.
    EXPECT_EQ(QBLID3Tag::decodedSynchsafeValue(0x48010000), 200u);
    // A bare or bracketed number becomes its genre name. A number outside the list, or a text that
    // holds more than the number, comes back unchanged.
    EXPECT_EQ(QBLID3Tag::genreStringForID3GenreNumber("(13)"), "Pop");
    EXPECT_EQ(QBLID3Tag::genreStringForID3GenreNumber("17"), "Rock");
    EXPECT_EQ(QBLID3Tag::genreStringForID3GenreNumber("(300)"), "(300)");
    EXPECT_EQ(QBLID3Tag::genreStringForID3GenreNumber("(13)Pop"), "(13)Pop");
    EXPECT_EQ(QBLID3Tag::genreStringForID3GenreNumber("Jazz"), "Jazz");
}

TEST(ID3Tag, WritesVersion24FramesThatReadBack)
{
    // The first eight bytes are the PNG signature, which is enough for the writer to label the
    // picture image/png; the rest is filler.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(20, 'p');
    const QVariantMap metadata{{"name", "abc"},
                               {"comments", "Grüße, 🎵"},
                               {"copyright", "© 2026 Kestrelle"},
                               {"genre", "Jazz"},
                               {"imageData", png},
                               {"tempo", 98.5},
                               {"mood", "calm"}};
    ASSERT_TRUE(QBLID3Tag::hasMetadata(metadata, keyTable()));
    EXPECT_FALSE(QBLID3Tag::hasMetadata({{"unmapped", 1}}, keyTable()));
    const QByteArray written = QBLID3Tag::tag(metadata, keyTable());
    EXPECT_TRUE(written.startsWith(bytes({'I', 'D', '3', 4, 0, 0})));
    // The ten header bytes are left out of the stored size, while tagLength below adds them back
    // and gives the length of the whole tag.
    EXPECT_EQ(written.mid(6, 4), synchsafe(uint32_t(written.size() - 10)));
    // Size 5 covers the encoding byte 3 for UTF-8, the three letters and the closing zero. The two
    // zeros after the size are the frame flags.
    EXPECT_TRUE(written.contains(QByteArray("TIT2") + bytes({0, 0, 0, 5, 0, 0, 3, 'a', 'b', 'c', 0})));
    EXPECT_TRUE(written.contains("image/png"));
    EXPECT_FALSE(written.contains("image/jpeg"));
    EXPECT_TRUE(written.contains(QString("Grüße, 🎵").toUtf8()));
    // Compares types as well as texts: the table's "real" brings the tempo back as a number, and
    // the picture returns as bytes.
    EXPECT_EQ(read(written), metadata);
    EXPECT_EQ(QBLID3Tag::tagLength(written.left(10)), uint64_t(written.size()));

    // Without a key table nothing is written but the header.
    EXPECT_EQ(QBLID3Tag::tag(metadata, {}).size(), 10);
}

TEST(ID3Tag, ReadsOlderVersionsAndFrameStructures)
{
    // Encoding byte 1, the little-endian mark FF FE, two characters and a two-byte terminator: 9
    // bytes, the size given to the TP1 frame below.
    const QByteArray utf16 = bytes({1, 0xFF, 0xFE, 'H', 0, 'i', 0, 0, 0});
    // A comment frame has a three-letter language and a zero-terminated description before its
    // text, and only the text may reach the metadata.
    const QByteArray comment = bytes({0}) + "eng" + "desc" + bytes({0}) + "the text";
    // The table knows mood only as TXXX, so the description inside the frame has to select the
    // key, here in capitals.
    const QByteArray userText = bytes({3}) + "MOOD" + bytes({0}) + "calm" + bytes({0});
    const QVariantMap v23 = read(tag(3, frame23("TIT2", utf16) + frame23("COMM", comment)
                                            + frame23("TXXX", userText) + frame23("TCON", bytes({0}) + "(13)")
                                            + frame23("TBPM", bytes({0}) + "120 bpm")));
    EXPECT_EQ(v23.value("name"), "Hi");
    EXPECT_EQ(v23.value("comments"), "the text");
    EXPECT_EQ(v23.value("mood"), "calm");
    EXPECT_EQ(v23.value("genre"), "Pop");
    EXPECT_EQ(v23.value("tempo"), QVariant(120.0));

    // 2.2: three-character IDs, three-byte sizes, UCS-2 with a byte-order mark.
    const QByteArray v22frames = QByteArray("TT2") + bytes({0, 0, 4, 0}) + "abc" + QByteArray("TP1") + bytes({0, 0, 9})
                                 + utf16 + QByteArray("PIC") + bytes({0, 0, 10, 0}) + "JPG" + bytes({3}) + "d"
                                 + bytes({0, 0xFF, 0xD8, 0xFF});
    // The picture frame's size of 10 is the encoding byte, the three letters JPG, the picture type
    // 3, "d" with its zero, and three image bytes.
    const QVariantMap v22 = read(tag(2, v22frames));
    EXPECT_EQ(v22.value("name"), "abc");
    EXPECT_EQ(v22.value("artist"), "Hi");
    EXPECT_EQ(v22.value("imageData"), bytes({0xFF, 0xD8, 0xFF}));
}

TEST(ID3Tag, UnsynchronisationAndExtendedHeaders)
{
    // 2.3: the whole tag is unsynchronised; FF 00 stands for FF.
    const QByteArray picture = bytes({0, 'i', 'm', 'a', 'g', 'e', '/', 'j', 'p', 'e', 'g', 0, 3, 0, 0xFF, 0xD8, 0xFF, 0xE0});
    QByteArray frame = frame23("APIC", picture);
    QByteArray stuffed;
    // The frame header still says 18 bytes while the stuffed body has 20, as FF occurs twice. The
    // reader therefore has to remove the extra zeros before it applies frame sizes.
    for (char c : frame) {
        stuffed.append(c);
        if (uint8_t(c) == 0xFF)
            stuffed.append('\0');
    }
    EXPECT_EQ(read(tag(3, stuffed, 0x80)).value("imageData"), bytes({0xFF, 0xD8, 0xFF, 0xE0}));

    // 2.4: per-frame unsynchronisation with a data length indicator, after a
    // 6-byte extended header.
    const QByteArray body = bytes({0, 'a', 0xFF, 0, 'b'});
    // Flags 0x03 announce both features. The frame size is 9, the 5 stored bytes plus the 4-byte
    // indicator, and the indicator says 4, the length once the zero after FF is gone.
    const QByteArray frame24 = QByteArray("TIT2") + synchsafe(uint32_t(body.size() + 4)) + bytes({0, 0x03})
                               + synchsafe(4) + body;
    // The size of 6 includes its own four bytes, then come the flag byte count and one empty flag
    // byte.
    const QByteArray extended = synchsafe(6) + bytes({1, 0});
    const QVariantMap v24 = read(tag(4, extended + frame24, 0x40));
    // The literal is split because "\xFFb" would be read as one longer hex escape.
    EXPECT_EQ(v24.value("name"), QString::fromLatin1("a\xFF" "b"));
}

TEST(ID3Tag, DamagedTagsKeepWhatCameBefore)
{
    const QByteArray good = frame23("TIT2", bytes({0}) + "one");
    const QByteArray after = frame23("TPE1", bytes({0}) + "two");
    // 0xFFFFFFF0 is -16 when taken as signed, and 1000 runs past the tag's end. The cut frame
    // keeps its 10-byte header and 2 of the 4 body bytes it announces.
    struct Case {
        const char* what;
        QByteArray frames;
    } cases[] = {
        {"negative size", good + frame23("TCOP", bytes({0}) + "x", 0xFFFFFFF0) + after},
        {"oversize", good + frame23("TCOP", bytes({0}) + "x", 1000) + after},
        {"padding", good + QByteArray(10, '\0') + after},
        {"cut frame", good + frame23("TPE1", bytes({0}) + "two").left(12)},
    };
    for (const Case& c : cases) {
        const QVariantMap metadata = read(tag(3, c.frames));
        EXPECT_EQ(metadata.value("name"), "one") << c.what;
        // The reader must stop at the damage: in the first three cases an intact artist frame
        // follows and is still not picked up.
        EXPECT_FALSE(metadata.contains("artist")) << c.what;
    }
    // A tag whose frames reach exactly to its end is read completely; a
    // version 5 tag is not read.
    EXPECT_EQ(read(tag(3, good + after)).value("artist"), "two");
    EXPECT_TRUE(read(tag(5, good)).isEmpty());
    EXPECT_TRUE(read(QByteArray("ID3")).isEmpty());
    // A size-0 frame is passed over.
    EXPECT_EQ(read(tag(3, frame23("TCOP", {}) + good)).value("name"), "one");
}

TEST(ID3Tag, MutagenReadsWhatWeWriteAndWeReadMutagen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tag.id3");
    const QVariantMap metadata{{"name", "Tïtle"}, {"comments", "Cömment"}, {"copyright", "(c) K"}, {"genre", "Jazz"},
                               {"imageData", QByteArray("\x89PNG\r\n\x1a\nxyz", 11)}};
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QBLID3Tag::tag(metadata, keyTable()));
    // Closing flushes the tag to disk before Python opens the file, and lets the same QFile be
    // opened again further down.
    file.close();
    const char* script =
        "import sys\n"
        "from mutagen.id3 import ID3\n"
        "t = ID3(sys.argv[1])\n"
        "c = t.getall('COMM')[0]\n"
        "a = t.getall('APIC')[0]\n"
        "print(t.version, t['TIT2'].text[0], c.text[0], t['TCOP'].text[0], t['TCON'].text[0], a.mime, int(a.type), sep='|')\n";
    QProcess python;
    python.start("/usr/bin/python3", {"-c", script, path});
    // Also fails when the interpreter cannot be started, so only a missing Mutagen module leads to
    // the skip below.
    ASSERT_TRUE(python.waitForFinished(20000));
    if (python.exitCode() != 0 && QString(python.readAllStandardError()).contains("No module named"))
        GTEST_SKIP() << "python3-mutagen is not installed";
    // The last field is the picture type, where 3 means front cover.
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), "(2, 4, 0)|Tïtle|Cömment|(c) K|Jazz|image/png|3");

    // Mutagen writes 2.3 with UTF-16 texts.
    const char* writer =
        "import sys\n"
        "from mutagen.id3 import ID3, TIT2, COMM, TXXX\n"
        "t = ID3()\n"
        "t.add(TIT2(encoding=1, text='Ünïcode'))\n"
        "t.add(COMM(encoding=1, lang='deu', desc='d', text='Kommentar'))\n"
        "t.add(TXXX(encoding=1, desc='mood', text='calm'))\n"
        "t.save(sys.argv[1], v2_version=3)\n";
    // The script starts from an empty ID3 object and saves to the same path, so the title and
    // comment expected below differ from those of the first tag.
    python.start("/usr/bin/python3", {"-c", writer, path});
    ASSERT_TRUE(python.waitForFinished(20000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QVariantMap back = read(file.readAll());
    EXPECT_EQ(back.value("name"), "Ünïcode");
    EXPECT_EQ(back.value("comments"), "Kommentar");
    EXPECT_EQ(back.value("mood"), "calm");
}
