// CD-TEXT packs, the DDP records' edge cases and damaged images.

#include "project/files/QBLAudioFileDDPContent.h"

#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/files/QBLCRC.h"

#include "FilesTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <libburn/libburn.h>

#include <cstdlib>
#include <functional>

using namespace FilesTest;

namespace {

// Makes a track label with its place in seconds; tests that read CD-TEXT back also use it without
// values, as an empty target.
QBLAudioLabelRef track(double location, double length, const QVariantMap& values = {})
{
    auto l = QBLAudioLabel::labelOfType(QStringLiteral("track"));
    l->setLocation(location);
    l->setLength(length);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        l->setValueForKey(it.key(), it.value());
    return l;
}

// No length is set, as an index marks a point inside a track.
QBLAudioLabelRef index(double location)
{
    auto l = QBLAudioLabel::labelOfType(QStringLiteral("index"));
    l->setLocation(location);
    return l;
}

// Packs of one type, by pack type byte.
QList<QByteArray> packsOfType(const QByteArray& file, int type)
{
    QList<QByteArray> out;
    // Steps through whole 18-byte packs and ignores a shorter rest. The cast to uchar matters
    // because pack types start at 0x80, which is negative where char is signed.
    for (qsizetype at = 0; at + 18 <= file.size(); at += 18)
        if (uchar(file[at]) == type)
            out.append(file.mid(at, 18));
    return out;
}

// A pack has 4 header bytes, 12 text bytes and 2 CRC bytes. Joining the middle parts restores
// strings that run across pack borders, with their zero terminators and the padding at the end.
QByteArray textStream(const QList<QByteArray>& packs)
{
    QByteArray out;
    for (const QByteArray& p : packs)
        out += p.mid(4, 12);
    return out;
}

// The audio is kept beside the URL so that a test can compare what it reads from the image with
// what went in.
struct Image {
    QUrl url;
    std::shared_ptr<QBLAudioBufferList> audio;
};

// Runs begin, write and end on a content object that is gone on return, so later checks depend on
// the files alone. A failed step is reported but does not stop the caller, which still gets an
// image.
Image writeImage(const QString& parent, const QList<QBLAudioLabelRef>& labels, uint64_t frames,
                 const QVariantMap& metadata = {}, bool cdText = false, const QString& md5 = {})
{
    QBLAudioFileDDPContent content;
    content.setWritingDirectory(QUrl::fromLocalFile(parent));
    content.setSampleRate(44100);
    content.setNumberOfChannels(2);
    content.labels() = labels;
    content.metadata() = metadata;
    content.setIncludeCDTEXT(cdText);
    content.setMd5Method(md5);
    Image image{{}, signal(2, frames, 16, 5)};
    QBLErrorRef error;
    EXPECT_TRUE(content.beginWrite(&error) && content.writeAudio(*image.audio, &error) && content.endWrite(&error))
        << (error ? error->description().toStdString() : "");
    image.url = content.URL();
    return image;
}

// Returns null when parsing fails and leaves the reason in error, so damage cases can test the
// pointer first and the code afterwards.
std::unique_ptr<QBLAudioFileDDPContent> parsed(const QUrl& url, QBLErrorRef* error = nullptr)
{
    auto content = std::make_unique<QBLAudioFileDDPContent>();
    content->setURL(url);
    if (!content->parse(error))
        return nullptr;
    return content;
}

// Overwrites as many bytes as the value has and keeps the record's length. Callers pad the value
// to the field's full width, otherwise the old characters behind it stay.
void setField(QByteArray& bytes, qsizetype offset, const QByteArray& value)
{
    bytes.replace(offset, value.size(), value);
}

}  // namespace

TEST(CDText, PacksFollowTheLeadInFormat)
{
    uint32_t sequence = 7;
    // A 15-character disc title and a 5-character track title: 22 bytes in
    // two packs, the second starting inside the disc title.
    const QByteArray titles = QBLAudioFileDDPContent::cdTextPacksForType(0, {"Fifteen chars!!", "Track"}, &sequence);
    // The two strings with their terminators take 16 + 6 = 22 bytes, which are padded to 24, so
    // there are two packs of 18.
    ASSERT_EQ(titles.size(), 36);
    EXPECT_EQ(sequence, 9u);
    // Header bytes are the type, the track number, the sequence number and the character position.
    // The length is given explicitly because the literals contain zero bytes.
    EXPECT_EQ(titles.mid(0, 4), QByteArray("\x80\x00\x07\x00", 4));
    // The second pack begins at byte 12, still within the disc title, so it keeps track number 0
    // and has position 12.
    EXPECT_EQ(titles.mid(18, 4), QByteArray("\x80\x00\x08\x0C", 4));
    EXPECT_EQ(textStream({titles.mid(0, 18), titles.mid(18, 18)}), QByteArray("Fifteen chars!!\0Track\0\0\0", 24));
    // The character position is capped at 15; the string number follows the
    // slot that holds the pack's first byte.
    const QByteArray longTitle = QBLAudioFileDDPContent::cdTextPacksForType(0, {QString(40, 'x'), "ab"}, &sequence);
    // With 41 + 3 = 44 bytes there are four packs, starting at bytes 0, 12, 24 and 36. The last
    // two start beyond character 15 but still in the first string, hence string number 0 and
    // position 15 for both.
    ASSERT_EQ(longTitle.size(), 4 * 18);
    EXPECT_EQ(longTitle[18 * 2 + 1], 0);
    EXPECT_EQ(longTitle[18 * 2 + 3], 15);
    EXPECT_EQ(longTitle[18 * 3 + 1], 0);
    EXPECT_EQ(longTitle[18 * 3 + 3], 15);
    // An all-empty type has no packs and keeps the sequence.
    EXPECT_TRUE(QBLAudioFileDDPContent::cdTextPacksForType(3, {"", "", ""}, &sequence).isEmpty());
    // Two packs and then four have moved the counter from 7 to 13, and the empty type adds nothing
    // to it.
    EXPECT_EQ(sequence, 13u);
    // Characters outside ISO 8859-1 keep their slot as '?'.
    const QByteArray wide = QBLAudioFileDDPContent::cdTextPacksForType(1, {QString::fromUtf8("Café東京"), "B"}, &sequence);
    // The accented letter exists in ISO 8859-1 and stays as one byte; each of the two other
    // characters becomes one question mark, so the next string still starts where it should.
    EXPECT_EQ(textStream({wide}), QByteArray("Caf\xE9??\0B\0\0\0\0", 12));
}

TEST(CDText, WholeFileTablesAndReadingBack)
{
    struct Case {
        const char* name;
        QVariantMap metadata;
        QList<QVariantMap> tracks;
        // Gets the whole file and, separately, the 36 bytes of text joined from the three size
        // packs.
        std::function<void(const QByteArray& file, const QByteArray& sizes)> check;
    };
    const Case cases[] = {
        {"repeated performers are a TAB",
         {{"performers", "D"}},
         {{{"performer", "A"}}, {{"performer", "A"}}, {{"performer", "B"}}},
         [](const QByteArray& file, const QByteArray&) {
             // The second track has the same performer as the first, so a single TAB stands in for
             // it; the third differs and is written out.
             EXPECT_EQ(textStream(packsOfType(file, 0x81)), QByteArray("D\0A\0\t\0B\0\0\0\0\0", 12));
         }},
        {"no composer writes no composer packs",
         {{"title", "T"}, {"performers", "P"}},
         {{{"name", "a"}, {"performer", "p"}}},
         [](const QByteArray& file, const QByteArray& sizes) {
             EXPECT_TRUE(packsOfType(file, 0x83).isEmpty());
             const int total = int(file.size() / 18);
             // The size table starts with the character code, the first track and the last track.
             // From byte 4 on it holds the number of packs for each type from 0x80 to 0x8F.
             EXPECT_EQ(sizes.mid(0, 4), QByteArray("\x00\x01\x01\x00", 4));
             EXPECT_EQ(uchar(sizes[4]), 1);
             EXPECT_EQ(uchar(sizes[5]), 1);
             // These 13 counts belong to types 0x82 to 0x8E, none of which has any text here.
             EXPECT_EQ(sizes.mid(6, 13), QByteArray(13, '\0'));
             EXPECT_EQ(uchar(sizes[19]), 3);
             // Holds the last sequence number, one less than the number of packs: one title, one
             // performer and three size packs make 5, so the value is 4.
             EXPECT_EQ(uchar(sizes[20]), total - 1);
             EXPECT_EQ(sizes.mid(21, 7), QByteArray(7, '\0'));
             EXPECT_EQ(uchar(sizes[28]), 9);
             EXPECT_EQ(sizes.mid(29), QByteArray(7, '\0'));
         }},
        {"size packs count 0 to 2 with running sequence numbers",
         {{"title", "T"}, {"ean/upc", "0123456789012"}},
         {{{"isrc", "USABC1234567"}}, {{"isrc", "USABC1234567"}}},
         [](const QByteArray& file, const QByteArray& sizes) {
             const QList<QByteArray> size = packsOfType(file, 0x8F);
             ASSERT_EQ(size.size(), 3);
             for (int k = 0; k < 3; ++k) {
                 // In size packs the second header byte counts the packs of the table and is not a
                 // track number.
                 EXPECT_EQ(size[k][1], k);
                 EXPECT_EQ(size[k][3], 0);
             }
             // Numbering runs on across types, so a pack's sequence number equals its place in the
             // file.
             for (qsizetype i = 0; i < file.size() / 18; ++i)
                 EXPECT_EQ(uchar(file[i * 18 + 2]), i);
             // Codes never repeat as a TAB.
             EXPECT_EQ(textStream(packsOfType(file, 0x8E)).left(40),
                       QByteArray("0123456789012\0USABC1234567\0USABC1234567\0", 40));
             EXPECT_EQ(uchar(sizes[2]), 2);
         }},
    };
    for (const Case& c : cases) {
        // Tracks lie one second apart because only their order matters for CD-TEXT.
        QList<QBLAudioLabelRef> tracks;
        for (qsizetype i = 0; i < c.tracks.size(); ++i)
            tracks.append(track(double(i), 1, c.tracks[i]));
        uint64_t count = 0;
        // The count comes back through the pointer and must agree with the file's size, as callers
        // may pass it on as the number of packs.
        const QByteArray file = QBLAudioFileDDPContent::cdTextForTracks(c.metadata, tracks, &count);
        EXPECT_EQ(count, uint64_t(file.size() / 18)) << c.name;
        c.check(file, textStream(packsOfType(file, 0x8F)));

        QVariantMap metadata;
        QList<QBLAudioLabelRef> read;
        // Reading goes into new labels without values, so a value found there afterwards can only
        // come from the packs.
        for (qsizetype i = 0; i < tracks.size(); ++i)
            read.append(track(double(i), 1));
        QBLAudioFileDDPContent::applyCDText(file, metadata, read);
        // Comparing the whole map also catches keys that reading adds for types the file does not
        // contain.
        EXPECT_EQ(metadata, c.metadata) << c.name;
        // In the first case this shows that the TAB is turned back into the performer of the track
        // before it.
        for (qsizetype i = 0; i < tracks.size(); ++i)
            for (auto it = c.tracks[i].cbegin(); it != c.tracks[i].cend(); ++it)
                EXPECT_EQ(read[i]->valueForKey(it.key()), it.value()) << c.name << " " << it.key().toStdString();
    }

    // A file that starts with performer packs sets no title.
    uint32_t sequence = 0;
    const QByteArray performers = QBLAudioFileDDPContent::cdTextPacksForType(1, {"D", "A"}, &sequence);
    QVariantMap metadata;
    const QList<QBLAudioLabelRef> one{track(0, 1, {{"name", "Track 1"}})};
    // The added 18 bytes form a last pack whose type byte is 0x8F, so the performer packs are
    // followed by a different type.
    QBLAudioFileDDPContent::applyCDText(performers + QByteArray(18, char(0x8F)), metadata, one);
    EXPECT_EQ(metadata, (QVariantMap{{"performers", "D"}}));
    // The name set beforehand must survive, as no title pack gives a reason to replace it.
    EXPECT_EQ(one[0]->valueForKey("name"), "Track 1");
    EXPECT_EQ(one[0]->valueForKey("performer"), "A");
}

TEST(CDText, EveryPackCRCChecksInPython)
{
    QList<QBLAudioLabelRef> tracks;
    // Long names, a performer that repeats and changes, and messages with a non-ASCII letter give
    // more than 20 packs of varied content, so the CRC is tested on many different bytes.
    for (int i = 0; i < 12; ++i)
        tracks.append(track(i, 1, {{"name", QStringLiteral("Song number %1").arg(i)}, {"performer", i < 6 ? "Same" : "Other"},
                                   {"message", QString::fromUtf8("Ça va %1").arg(i)}}));
    const QByteArray file = QBLAudioFileDDPContent::cdTextForTracks({{"title", "A disc"}, {"composer", "C"}}, tracks);
    ASSERT_GT(file.size() / 18, 20);
    int code = -1;
    // Python's CRC is an independent check: it covers the first 16 bytes of a pack, is inverted,
    // and must equal the last two bytes read with the high byte first.
    const QByteArray out = run("python3", {"-c", "import binascii,sys\n"
                                                 "d = sys.stdin.buffer.read()\n"
                                                 "bad = [i for i in range(0, len(d), 18)\n"
                                                 "       if binascii.crc_hqx(d[i:i+16], 0) ^ 0xFFFF != int.from_bytes(d[i+16:i+18], 'big')]\n"
                                                 "print(len(d) // 18, len(bad))\n"},
                               &code, file);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.trimmed(), QByteArray::number(file.size() / 18) + " 0");
    QBLCRC crc = QBLCRC::crcForCCITT16();
    QByteArray pack = file.left(18);
    // Adding the CRC again must change nothing, which holds only if the two CRC bytes themselves
    // are left out of the calculation.
    QBLAudioFileDDPContent::addCRCToPack(reinterpret_cast<unsigned char*>(pack.data()));
    EXPECT_EQ(pack, file.left(18));
    EXPECT_EQ(uint32_t(uchar(pack[16])) << 8 | uchar(pack[17]), crc.crcForData(pack.left(16)));
}

TEST(CDText, DiscInformationForBurnsAddsItsBlocksInTypeOrderAndLibburnReadsThem)
{
    const QVariantMap metadata{{"title", "Disc"},  {"performers", "Band"},        {"identification", "ID-77"},
                               {"genre", "Krautrock"}, {"genreCode", 25}, {"private", "For the plant"},
                               {"ean/upc", "0123456789012"}};
    const QList<QBLAudioLabelRef> tracks{track(0, 1, {{"name", "Alpha"}, {"other", "Take 3"}, {"isrc", "USABC1234567"}}),
                                         track(1, 1, {{"name", "Beta"}})};
    // Metadata and tracks are the same for both files; only the last argument of the second call
    // asks for the additional blocks.
    const QByteArray plain = QBLAudioFileDDPContent::cdTextForTracks(metadata, tracks);
    uint64_t count = 0;
    QByteArray burnt = QBLAudioFileDDPContent::cdTextForTracks(metadata, tracks, &count, true);
    EXPECT_EQ(count, uint64_t(burnt.size() / 18));
    // The metadata has values for these types, so their absence here shows that the plain form
    // leaves them out on purpose.
    for (int type : {0x86, 0x87, 0x8D})
        EXPECT_TRUE(packsOfType(plain, type).isEmpty()) << type;
    // Every block the DDP image holds is the same, only numbered on.
    for (int type : {0x80, 0x81, 0x8E})
        EXPECT_EQ(textStream(packsOfType(burnt, type)), textStream(packsOfType(plain, type))) << type;
    // Types may repeat from one pack to the next but must not go down, which shows that the
    // additional blocks are put in their place and not appended at the end.
    int previous = 0;
    for (qsizetype at = 0; at < burnt.size(); at += 18) {
        EXPECT_GE(uchar(burnt[at]), previous) << "pack " << at / 18;
        previous = uchar(burnt[at]);
    }
    // Genre text is preceded by a two-byte code, high byte first: 25 gives 00 19. With nine
    // letters and the terminator that fills exactly 12 bytes.
    EXPECT_EQ(textStream(packsOfType(burnt, 0x87)).left(12), QByteArray("\0\x19Krautrock\0", 12));
    // The disc's private text takes 14 bytes and the first track's 7, so the block needs two packs
    // and ends in zeros.
    EXPECT_EQ(textStream(packsOfType(burnt, 0x8D)).left(24), QByteArray("For the plant\0Take 3\0\0\0\0", 24));
    const QByteArray sizes = textStream(packsOfType(burnt, 0x8F));
    // Counts start at byte 4 of the table, so type 0x8D, the 13th after 0x80, is counted in byte
    // 17.
    for (auto [type, packs] : {std::pair{6, 1}, {7, 1}, {13, 2}})
        EXPECT_EQ(uchar(sizes[4 + type]), packs) << type;

    char* sheet = nullptr;
    int charCode = -1;
    const int n = burn::burn_make_input_sheet_v07t(reinterpret_cast<unsigned char*>(burnt.data()), int(count), 0, 0,
                                                   &sheet, &charCode, 0);
    ASSERT_GT(n, 0);
    const QString text = QString::fromLatin1(sheet, n).replace(QRegularExpression(" +"), " ");
    // The text was copied out of the sheet by fromLatin1, so the buffer can be freed before the
    // lines are searched.
    std::free(sheet);
    // The sheet names genre codes and lists closed information for the disc only.
    for (const char* line : {"Album Title = Disc", "Catalog Number = ID-77", "Genre Code = Sound Effects",
                             "Genre Information = Krautrock", "Closed Information = For the plant",
                             "UPC / EAN = 0123456789012",
                             "ISRC 01 = USABC1234567", "Track 02 Title = Beta"})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line << "\n" << text.toStdString();
}

TEST(DDPImage, RecordEdgeCases)
{
    QTemporaryDir dir;
    QBLAudioFileDDPContent content;
    struct Time {
        double position;
        const char* hhmmssff;
    };
    // Minutes are not folded into hours; positions round to the nearest CD frame.
    const Time times[] = {
        {0, "00000000"},    {2, "00000200"},          {61.5, "00010138"},
        {3600, "00600000"}, {5999.99, "00995974"},    {1.0 / 75 - 1e-9, "00000001"},
    };
    for (const Time& t : times) {
        // The position is written as given: 0 becomes 00000000, so the two seconds before track 1
        // have to be added by the caller.
        const QByteArray entry = content.pqDescriptionForPosition(t.position, nullptr, 1, 1);
        ASSERT_EQ(entry.size(), 64);
        EXPECT_EQ(entry.mid(4, 12), QByteArray("0101") + t.hhmmssff) << t.position;
    }
    // The largest track number stands for the lead-out, which is written as AA.
    EXPECT_EQ(content.pqDescriptionForPosition(8, nullptr, INT64_MAX, 1).mid(4, 4), "AA01");

    // Index labels on a track's bounds are not written; no CD-TEXT gives two
    // map entries; a long user text is cut to 32 with its count.
    const QString userText(40, 'u');
    // Of the three indexes only the one at 1 s lies inside the track; those at 0 and 2 s fall on
    // its bounds. They are passed out of order as well.
    Image image = writeImage(dir.path(), {track(0, 2), index(0), index(2), index(1)}, 1000, {{"ddpUserText", userText}},
                             false, "audioFileOnly");
    const QDir folder(image.url.toLocalFile());
    EXPECT_EQ(folder.entryList(QDir::Files, QDir::Name), (QStringList{"DDPID", "DDPMS", "PQ_DESCR", "image.dat", "image.dat.md5"}));
    // One lead-in entry, track 1 with indexes 00, 01 and 02, and two lead-out entries.
    EXPECT_EQ(readFile(folder.filePath("PQ_DESCR")).size(), 6 * 64);
    EXPECT_EQ(readFile(folder.filePath("DDPMS")).size(), 256);
    // The two-digit count must give the 32 characters that are written, not the 40 that were set.
    EXPECT_EQ(readFile(folder.filePath("DDPID")).mid(94), "32" + QByteArray(32, 'u'));
    // Audio that ends inside a sector is padded to a whole one and reads back.
    EXPECT_EQ(QFileInfo(folder.filePath("image.dat")).size(), 2 * 2352);
    auto back = parsed(image.url);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frames(), 2 * 588u);
    const std::vector<int32_t> samples = decoded(*back, 16);
    std::vector<int32_t> written;
    for (uint64_t f = 0; f < 1000; ++f)
        for (uint64_t c = 0; c < 2; ++c)
            written.push_back(int32_t(std::lround(double(image.audio->valueAtFrame(f, c)) * 32768)));
    ASSERT_EQ(samples.size(), 4 * 588u);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), samples.begin()));
    // Samples are interleaved, so the 1000 written frames end at element 2000 and the rest is the
    // padding.
    EXPECT_TRUE(std::all_of(samples.begin() + 2000, samples.end(), [](int32_t v) { return v == 0; }));
    EXPECT_EQ(back->metadata().value("ddpUserText"), QString(32, 'u'));
    ASSERT_EQ(back->labels().size(), 2);  // the track and the index inside it

    // Values outside ASCII are written without their accents, so every
    // record stays fixed-width ASCII and reads back.
    Image accents = writeImage(dir.path(), {track(0, 1, {{"userText", QString::fromUtf8("Ünïcödé 東京 text")}})}, 588,
                               {{"masterID", QString::fromUtf8("Café Ø")}}, false, "masterFile");
    const QDir accentFolder(accents.url.toLocalFile());
    EXPECT_EQ(accentFolder.entryList(QDir::Files, QDir::Name), (QStringList{"DDPID", "DDPMS", "PQ_DESCR", "ddp.md5", "image.dat"}));
    auto accented = parsed(accents.url);
    ASSERT_TRUE(accented);
    // The accent is dropped from the first word. The last letter has no plain form and vanishes,
    // and the space before it is lost with the field's padding.
    EXPECT_EQ(accented->metadata().value("masterID"), "Cafe");
    // Both spaces around the removed characters stay, which is why there are two in a row.
    EXPECT_EQ(accented->labels().value(0)->valueForKey("userText"), "Unicode  text");

    // CD-TEXT is switched on although the track has no texts, and the file and its map entry are
    // still expected.
    Image none = writeImage(dir.path(), {track(0, 1)}, 588, {}, true, "none");
    EXPECT_EQ(QDir(none.url.toLocalFile()).entryList(QDir::Files, QDir::Name),
              (QStringList{"CDTEXT.BIN", "DDPID", "DDPMS", "PQ_DESCR", "image.dat"}));
    const QByteArray map = readFile(QDir(none.url.toLocalFile()).filePath("DDPMS"));
    ASSERT_EQ(map.size(), 384);
    // The second entry begins at byte 128 and its name field at 74, padded with spaces to 17
    // characters.
    EXPECT_EQ(map.mid(128 + 74, 17), "CDTEXT.BIN       ");
}

TEST(DDPImage, DamagedImagesGiveTheirCodes)
{
    QTemporaryDir dir;
    // Three seconds make 225 sectors, and CD-TEXT is included so that the map has all three
    // streams to damage.
    const Image base = writeImage(dir.path(), {track(0, 3)}, 3 * 44100, {}, true);
    const QString basePath = base.url.toLocalFile();
    const QByteArray validMap = readFile(QDir(basePath).filePath("DDPMS"));
    struct Case {
        const char* name;
        std::function<void(const QDir&)> damage;
        int code;  // 0: parses
    };
    // Reads the file, lets the case change the bytes in memory and writes the result back over it.
    auto edit = [](const QDir& d, const char* file, const std::function<void(QByteArray&)>& change) {
        QByteArray bytes = readFile(d.filePath(file));
        change(bytes);
        writeFile(d.filePath(file), bytes);
    };
    // Map entries: 0 PQ, 1 CD-TEXT, 2 main data.
    auto mapField = [edit](const QDir& d, int entry, int offset, const QByteArray& value) {
        edit(d, "DDPMS", [&](QByteArray& b) { setField(b, entry * 128 + offset, value); });
    };
    // Each damage is meant to break one rule only. Where a file changes size but another check is
    // being tested, the length in the map is changed with it, since a mismatch there gives code 4.
    const Case cases[] = {
        {"intact", [](const QDir&) {}, 0},
        {"DDPID short", [edit](const QDir& d) { edit(d, "DDPID", [](QByteArray& b) { b.chop(1); }); }, 1},
        {"DDPID long", [edit](const QDir& d) { edit(d, "DDPID", [](QByteArray& b) { b += ' '; }); }, 1},
        {"DDPID missing", [](const QDir& d) { QFile::remove(d.filePath("DDPID")); }, 1},
        {"DDPID not ASCII", [edit](const QDir& d) { edit(d, "DDPID", [](QByteArray& b) { b[100] = char(0xE9); }); }, 1},
        {"DDPMS not whole entries", [edit](const QDir& d) { edit(d, "DDPMS", [](QByteArray& b) { b += 'x'; }); }, 2},
        {"DDPMS oversized", [edit](const QDir& d) { edit(d, "DDPMS", [](QByteArray& b) { b = b.left(128).repeated(300); }); }, 2},
        {"DDPMS empty", [edit](const QDir& d) { edit(d, "DDPMS", [](QByteArray& b) { b.clear(); }); }, 5},
        {"DDPMS missing", [](const QDir& d) { QFile::remove(d.filePath("DDPMS")); }, 5},
        {"map name outside the image", [mapField](const QDir& d) { mapField(d, 0, 74, "../DDPID        "); }, 5},
        {"map name of no file", [mapField](const QDir& d) { mapField(d, 2, 74, "nothere          "); }, 5},
        {"map name of a folder",
         [mapField](const QDir& d) {
             // The name now exists inside the image but belongs to a folder, which must count the
             // same as a file that is not there.
             d.mkdir("sub");
             mapField(d, 0, 74, "sub              ");
         },
         5},
        {"PQ_DESCR not whole entries",
         [edit, mapField](const QDir& d) {
             // The PQ file has five entries of 64 bytes, 320 in all. With the map changed to 321
             // both sizes agree, and the incomplete last entry remains as the fault.
             edit(d, "PQ_DESCR", [](QByteArray& b) { b += ' '; });
             mapField(d, 0, 14, "     321");
         },
         3},
        {"PQ_DESCR oversized",
         [edit, mapField](const QDir& d) {
             // 10241 entries of 64 bytes are 655424, a whole number of entries that matches the
             // map, so the refusal comes from the size alone.
             edit(d, "PQ_DESCR", [](QByteArray& b) { b = b.left(64).repeated(10241); });
             mapField(d, 0, 14, "  655424");
         },
         3},
        {"PQ_DESCR size disagrees", [edit](const QDir& d) { edit(d, "PQ_DESCR", [](QByteArray& b) { b += b.left(64); }); }, 4},
        {"image.dat partial sector", [edit](const QDir& d) { edit(d, "image.dat", [](QByteArray& b) { b += "abcd"; }); }, 4},
        {"image.dat shorter", [edit](const QDir& d) { edit(d, "image.dat", [](QByteArray& b) { b.chop(2352); }); }, 4},
        {"image.dat sectors negative", [mapField](const QDir& d) { mapField(d, 2, 14, "    -225"); }, 4},
        {"CDTEXT.BIN size disagrees",
         [edit](const QDir& d) { edit(d, "CDTEXT.BIN", [](QByteArray& b) { b += b.left(18); }); }, 4},
        {"CDTEXT.BIN oversized",
         [edit, mapField](const QDir& d) {
             // 2049 packs of 18 bytes are 36882, which again matches the map and leaves the upper
             // limit as the reason.
             edit(d, "CDTEXT.BIN", [](QByteArray& b) { b = b.left(18).repeated(2049); });
             mapField(d, 1, 14, "   36882");
         },
         QBLAudioFileDDPContent::CDTextSizeError},
        {"names in another case",
         [](const QDir& d) {
             // The map still says image.dat in lower case, so parsing has to find both files
             // without regard to case.
             QFile::rename(d.filePath("DDPID"), d.filePath("ddpid"));
             QFile::rename(d.filePath("image.dat"), d.filePath("IMAGE.DAT"));
         },
         0},
        {"an unknown stream is passed over",
         [edit](const QDir& d) {
             edit(d, "DDPMS", [](QByteArray& b) {
                 // Copies the PQ entry, so the length of 320 stays in it although DDPID has 128
                 // bytes. The image parses only if the sizes of unknown streams are not compared.
                 QByteArray other = b.left(128);
                 setField(other, 30, "OTHER   ");
                 setField(other, 74, "DDPID            ");
                 b += other;
             });
         },
         0},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case damages its own numbered copy, so no case sees the changes of another.
        const QString path = QDir(dir.path()).filePath(QStringLiteral("case%1").arg(n++));
        ASSERT_TRUE(QBLExtension::copyTo(base.url, QUrl::fromLocalFile(path)));
        c.damage(QDir(path));
        QBLErrorRef error;
        auto content = parsed(QUrl::fromLocalFile(path), &error);
        if (c.code == 0) {
            EXPECT_TRUE(content) << c.name << ": " << (error ? error->description().toStdString() : "");
            // A failed expectation does not end the test, so the pointer is checked before it is
            // used.
            if (content) {
                EXPECT_EQ(content->frames(), 3u * 44100) << c.name;
            }
            continue;
        }
        EXPECT_FALSE(content) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), "QBLAudioFileDDPContentErrorDomain") << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name;
    }
    // Confirms that the cases worked on their copies, which matters because the pregap check below
    // copies the base image again.
    EXPECT_EQ(readFile(QDir(basePath).filePath("DDPMS")), validMap);

    // A pregap of 150 CD frames skips the first two seconds of the data file.
    const QString pregapPath = QDir(dir.path()).filePath("pregap");
    ASSERT_TRUE(QBLExtension::copyTo(base.url, QUrl::fromLocalFile(pregapPath)));
    // The pregap field is four characters wide, so the value is padded on the left.
    mapField(QDir(pregapPath), 2, 42, " 150");
    auto pregap = parsed(QUrl::fromLocalFile(pregapPath));
    ASSERT_TRUE(pregap);
    EXPECT_DOUBLE_EQ(pregap->pregapLength(), 2.0);
    // 150 CD frames of 588 samples are 88200, which leaves 44100 of the 132300 frames for the
    // content.
    EXPECT_EQ(pregap->pregapFrames(), 88200u);
    EXPECT_EQ(pregap->frames(), 3u * 44100 - 88200);
    auto list = QBLAudioBufferList::withChannels(2, 10);
    ASSERT_TRUE(pregap->getAudio(*list, 0));
    // Frame 0 of the content is frame 88200 of the written audio. Checking the first and the last
    // frame of the buffer, each on another channel, shows that the offset holds for the whole
    // block.
    EXPECT_EQ(list->valueAtFrame(0, 1), base.audio->valueAtFrame(88200, 1));
    EXPECT_EQ(list->valueAtFrame(9, 0), base.audio->valueAtFrame(88209, 0));
    auto mono = QBLAudioBufferList::withChannels(1, 10);
    QBLErrorRef error;
    // A buffer with one channel does not fit a stereo image and is refused. The error comes from
    // the general file content domain, not from the DDP one used for damaged records.
    EXPECT_FALSE(pregap->getAudio(*mono, 0, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLAudioFileContentErrorDomain");
    EXPECT_EQ(error->code(), 1);
}
