/*
 * Checks the iXML document writer and parser, then the APE tag parser, on documents and tags put
 * together in the tests. The iXML tests write metadata and labels to text, look for exact elements
 * in it and parse it back. Writing removes the broadcast keys from the map it is given, so the
 * order of calls matters: a second document from the same map lacks them. The APE tests build
 * items and a footer from little-endian fields, first well formed and then with sizes and counts
 * that do not fit.
 */
#include "project/files/QBLAPETag.h"
#include "project/files/QBLIXMLDocument.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// A null name leaves that format out, so scene exists only in iXML and cover only in APE tags.
QVariantMap entry(const char* key, const char* ixml, const char* ape = nullptr)
{
    QVariantMap formats;
    if (ixml)
        formats.insert("ixml", ixml);
    if (ape)
        formats.insert("ape", ape);
    return {{"key", key}, {"valueType", "text"}, {"formats", formats}};
}

// The table writes take_type in lower case, yet the tests expect the element TAKE_TYPE, so element
// names have to match whatever their case.
const QVariantList& keyTable()
{
    static const QVariantList table = {
        entry("project", "PROJECT", "Project"), entry("scene", "SCENE"), entry("take", "TAKE"),
        entry("fullTitle", "FULL_TITLE"),       entry("director", "DIRECTOR_NAME"), entry("takeType", "take_type"),
        entry("trackList", "TRACK_LIST"),       entry("title", nullptr, "Title"),   entry("cover", nullptr, "Cover Art"),
    };
    return table;
}

// Location and length are in seconds; the document stores them as sample counts.
QBLAudioLabelRef label(const char* type, double location, double length, QVariantMap values = {})
{
    auto l = QBLAudioLabel::labelOfType(type);
    l->setLocation(location);
    l->setLength(length);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        l->setValueForKey(it.key(), it.value());
    return l;
}

QByteArray le32(uint32_t v)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

}  // namespace

TEST(IXML, SyncPointsRoundTripAboveTwoToThe32)
{
    QVariantMap metadata;
    // The marker is there to be left out, which is why three labels are read back from four. The
    // event lies at 62500 s, sample 3000000000 at 48 kHz: too large for a signed 32-bit number,
    // but still below 2^32, so the high word stays 0.
    QList<QBLAudioLabelRef> labels = {label("sync", 1.5, 0), label("marker", 2, 0),
                                      label("event", 3000000000.0 / 48000, 0.5, {{"name", "Big"}, {"function", "x"}}),
                                      label("sync", 10, 0, {{"locationType", "absolute"}})};
    metadata.insert("timeReference", 100.0);
    metadata.insert("project", "P & <Q>");
    // Labels alone are reason enough for a document, even with empty metadata.
    ASSERT_TRUE(QBLIXMLDocument::hasMetadata({}, labels, keyTable()));
    const QByteArray doc = QBLIXMLDocument::document(metadata, labels, 48000, keyTable());
    const QString text = QString::fromUtf8(doc);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r<BWFXML>\r<IXML_VERSION>2.0</IXML_VERSION>\r"));
    // 1.5 s at 48000 samples per second is 72000. The time reference is not added, because this
    // label is not marked absolute.
    EXPECT_TRUE(text.contains("<SYNC_POINT_HIGH>0</SYNC_POINT_HIGH>\r<SYNC_POINT_LOW>72000</SYNC_POINT_LOW>\r"
                              "<SYNC_POINT_EVENT_DURATION>0</SYNC_POINT_EVENT_DURATION>"));
    EXPECT_TRUE(text.contains("<SYNC_POINT_LOW>3000000000</SYNC_POINT_LOW>"));
    // 10 s plus the time reference of 100 s.
    EXPECT_TRUE(text.contains("<SYNC_POINT_LOW>5280000</SYNC_POINT_LOW>"));
    EXPECT_FALSE(text.contains("SYNC_POINT_COUNT"));
    EXPECT_FALSE(metadata.contains("timeReference"));  // taken by BEXT
    EXPECT_TRUE(text.endsWith("</BWFXML>"));

    QVariantMap readMetadata;
    QList<QBLAudioLabelRef> read;
    QBLIXMLDocument::parse(doc, 48000, readMetadata, read);
    EXPECT_EQ(readMetadata.value("project"), "P & <Q>");
    EXPECT_DOUBLE_EQ(readMetadata.value("timeReference").toDouble(), 100.0);
    // Labels come back in the order in which they were written.
    ASSERT_EQ(read.size(), 3);
    EXPECT_EQ(read[0]->type(), "sync");
    EXPECT_DOUBLE_EQ(read[0]->location(), 1.5);
    // A sync label without a name gets a number on reading. The count covers sync labels only, so
    // the one after the event is "Sync 2".
    EXPECT_EQ(read[0]->valueForKey("name"), "Sync 1");
    EXPECT_EQ(read[1]->type(), "event");
    EXPECT_DOUBLE_EQ(read[1]->location() * 48000, 3000000000.0);
    EXPECT_DOUBLE_EQ(read[1]->length(), 0.5);
    EXPECT_EQ(read[1]->valueForKey("name"), "Big");
    EXPECT_EQ(read[1]->valueForKey("function"), "x");
    // The lower-case "absolute" the writer honoured is honoured on reading too.
    EXPECT_DOUBLE_EQ(read[2]->location(), 10.0);
    EXPECT_EQ(read[2]->valueForKey("name"), "Sync 2");
}

TEST(IXML, BroadcastKeysAreConsumedAndReadBack)
{
    // The time reference of 1000000 s is 96000000000 samples at 96 kHz, and the take is
    // 5000000000, so both need more than 32 bits.
    QVariantMap metadata{{"originator", "Sonavel"},
                         {"description", "A take"},
                         {"originationDate", QDateTime(QDate(2026, 12, 12), QTime(0, 0))},
                         {"originationTime", QDateTime(QDate(2000, 1, 1), QTime(13, 45, 7))},
                         {"timeReference", 1.0e6},
                         {"smpteUMID", QByteArray(64, '\x2a')},
                         {"codingHistory", "A=PCM,F=48000"},
                         {"take", qint64(5000000000)}};
    const QByteArray doc = QBLIXMLDocument::document(metadata, {}, 96000, keyTable());
    // The writer takes these keys out of the caller's map as it stores them, so a caller who needs
    // them later must keep a copy.
    for (const QString& key : QBLIXMLDocument::broadcastKeys())
        EXPECT_FALSE(metadata.contains(key)) << key.toStdString();
    EXPECT_TRUE(doc.contains("<TAKE>5000000000</TAKE>"));
    // A second document from the same content has no BEXT.
    EXPECT_FALSE(QBLIXMLDocument::document(metadata, {}, 96000, keyTable()).contains("BEXT"));

    QVariantMap read;
    QList<QBLAudioLabelRef> labels;
    QBLIXMLDocument::parse(doc, 96000, read, labels);
    EXPECT_EQ(read.value("originator"), "Sonavel");
    EXPECT_EQ(read.value("description"), "A take");
    // Date and time travel as separate values, and only the part that each one stands for is
    // compared.
    EXPECT_EQ(read.value("originationDate").toDateTime().date(), QDate(2026, 12, 12));
    EXPECT_EQ(read.value("originationTime").toDateTime().time(), QTime(13, 45, 7));
    EXPECT_DOUBLE_EQ(read.value("timeReference").toDouble(), 1.0e6);
    EXPECT_EQ(read.value("smpteUMID").toByteArray(), QByteArray(64, '\x2a'));
    EXPECT_EQ(read.value("codingHistory"), "A=PCM,F=48000");
    // The number returns as text, since the table's value type for take is "text".
    EXPECT_EQ(read.value("take"), "5000000000");

    // A sample rate of 0 sets no time reference and places no sync points.
    QVariantMap zero;
    QList<QBLAudioLabelRef> none;
    QBLIXMLDocument::parse(doc, 0, zero, none);
    EXPECT_FALSE(zero.contains("timeReference"));
}

TEST(IXML, UserElementsTakeTypesAndIgnoredParts)
{
    // In version 2, USER holds elements of its own, which the key table maps like those outside
    // it. The vendor block and the track count must leave no keys behind.
    const QByteArray v2 =
        "<?xml version=\"1.0\"?><BWFXML><IXML_VERSION>2.0</IXML_VERSION><USER><FULL_TITLE>T</FULL_TITLE>"
        "<DIRECTOR_NAME>D</DIRECTOR_NAME></USER><TAKE_TYPE>NO_GOOD,CIRCLED</TAKE_TYPE><CIRCLED>TRUE</CIRCLED>"
        "<STEINBERG><SECRET>s</SECRET></STEINBERG><TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT>"
        "<TRACK><NAME>L</NAME></TRACK><TRACK><NAME>R</NAME></TRACK></TRACK_LIST><FILE_UID>u</FILE_UID></BWFXML>";
    QVariantMap metadata;
    QList<QBLAudioLabelRef> labels;
    QBLIXMLDocument::parse(v2, 48000, metadata, labels);
    EXPECT_EQ(metadata.value("fullTitle"), "T");
    EXPECT_EQ(metadata.value("director"), "D");
    // The comma-separated text becomes a list in its original order.
    EXPECT_EQ(metadata.value("takeType").toStringList(), QStringList({"NO_GOOD", "CIRCLED"}));
    EXPECT_FALSE(metadata.contains("secret"));
    EXPECT_FALSE(metadata.contains("bwfxml"));
    EXPECT_FALSE(metadata.contains("track_count"));
    // The table has no entry for FILE_UID, yet it is kept, under a name with UID in capitals.
    EXPECT_EQ(metadata.value("fileUID"), "u");
    const QVariantList tracks = metadata.value("trackList").toList();
    ASSERT_EQ(tracks.size(), 2);
    // Inside a track the element names become lower-case keys, so NAME is found as "name".
    EXPECT_EQ(tracks[1].toMap().value("name"), "R");

    QVariantMap v1;
    QBLIXMLDocument::parse("<BWFXML><IXML_VERSION>1.5</IXML_VERSION><USER>FULL_TITLE=T</USER></BWFXML>", 48000, v1,
                           labels);
    EXPECT_EQ(v1.value("user"), "FULL_TITLE=T");  // USER stays one text in version 1

    // Writing puts user keys inside USER and lists with their counts.
    QVariantMap out{{"fullTitle", "T"}, {"director", "D"}, {"takeType", QStringList{"CIRCLED", "WILD_TRACK"}},
                    {"trackList", QVariantList{QVariantMap{{"name", "L"}}}}};
    const QString doc = QString::fromUtf8(QBLIXMLDocument::document(out, {}, 48000, keyTable()));
    // The map is sorted by key, so director comes before fullTitle and the element order is
    // predictable.
    EXPECT_TRUE(doc.contains("<USER><DIRECTOR_NAME>D</DIRECTOR_NAME>\r<FULL_TITLE>T</FULL_TITLE>\r</USER>")) << doc.toStdString();
    EXPECT_TRUE(doc.contains("<TAKE_TYPE>CIRCLED,WILD_TRACK</TAKE_TYPE>"));
    // The count is worked out from the list, as the metadata holds none.
    EXPECT_TRUE(doc.contains("<TRACK_LIST><TRACK_COUNT>1</TRACK_COUNT>\r<TRACK><NAME>L</NAME>\r</TRACK>\r</TRACK_LIST>"));
    QVariantMap back;
    QBLIXMLDocument::parse(doc.toUtf8(), 48000, back, labels);
    EXPECT_EQ(back.value("takeType").toStringList(), QStringList({"CIRCLED", "WILD_TRACK"}));
    EXPECT_EQ(back.value("trackList").toList().size(), 1);

    // A document that breaks off keeps what came before; garbage gives nothing.
    QVariantMap partial;
    // The text breaks off inside SCENE, after PROJECT has been closed.
    QBLIXMLDocument::parse("<BWFXML><PROJECT>p</PROJECT><SCENE>s", 48000, partial, labels);
    EXPECT_EQ(partial.value("project"), "p");
    // A document type that only names the root is no reason to lose the metadata.
    QVariantMap typed;
    QBLIXMLDocument::parse("<!DOCTYPE BWFXML><BWFXML><PROJECT>Song</PROJECT></BWFXML>", 48000, typed, labels);
    EXPECT_EQ(typed.value("project"), "Song");
    QVariantMap garbage;
    // The length is given because the zero byte would otherwise end the text after two bytes.
    QBLIXMLDocument::parse(QByteArray("\xff\xfe\x00garbage", 10), 48000, garbage, labels);
    EXPECT_TRUE(garbage.isEmpty());
    // Each underscore is dropped and the letter after it is raised.
    EXPECT_EQ(QBLIXMLDocument::camelCaseForSnakeCase("audio_recorder_model"), "audioRecorderModel");
}

TEST(APETag, ItemsTextAndBinaryBounded)
{
    // An item is the value's size, its flags, the key with a closing zero, then the value. The
    // size leaves out the key, so a reader has to find the zero to know where the value starts.
    // Flags of 2 mark a binary value.
    auto item = [](const char* key, const QByteArray& value, uint32_t flags) {
        return le32(uint32_t(value.size())) + le32(flags) + QByteArray(key) + QByteArray(1, '\0') + value;
    };
    // Comes to 32 bytes: the 8-letter mark, version, size and item count of 4 bytes each, and 12
    // zeros. The size passed in has to cover the items and this footer.
    auto footer = [](uint32_t size, uint32_t count) {
        return QByteArray("APETAGEX") + le32(2000) + le32(size) + le32(count) + QByteArray(12, '\0');
    };
    const QByteArray items = item("TITLE", "Tïtle", 0) + item("Cover Art", QByteArray("\x01\x02", 2), 2);
    const QByteArray tag = items + footer(uint32_t(items.size() + 32), 2);
    // The last 32 bytes are enough to learn how far back the tag begins.
    EXPECT_EQ(QBLAPETag::tagSize(tag.right(32)), uint32_t(tag.size()));
    QVariantMap metadata;
    QBLAPETag::parse(tag, keyTable(), metadata);
    // The item key is TITLE and the table says Title, so case must not matter here either.
    EXPECT_EQ(metadata.value("title"), "Tïtle");
    EXPECT_EQ(metadata.value("cover"), QByteArray("\x01\x02", 2));

    // A count beyond the items, a value past the end, a key without its zero.
    const QByteArray overlong = item("TITLE", "x", 0) + le32(1000) + le32(0) + "Project" + QByteArray(1, '\0') + "y";
    // The key runs for 300 bytes without an end, and the first item must survive that.
    const QByteArray noZero = item("TITLE", "x", 0) + le32(1) + le32(0) + QByteArray(300, 'k');
    for (const QByteArray& body : {overlong, noZero}) {
        QVariantMap m;
        // The footer claims 50 items where the body has two, so the reader must stop by the bytes
        // left and not trust the count.
        QBLAPETag::parse(body + footer(uint32_t(body.size() + 32), 50), keyTable(), m);
        EXPECT_EQ(m.value("title"), "x");
        EXPECT_FALSE(m.contains("project"));
    }
    // A size that cannot be real yields 0, which stands for no usable tag.
    EXPECT_EQ(QBLAPETag::tagSize(QByteArray("APETAGEX") + le32(2000) + le32(0xFFFFFFFF) + QByteArray(16, '\0')), 0u);
}
