// The shipped metadata key table against the codecs that read it.

#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/files/QBLAudioFileWAVEContent.h"
#include "project/files/QBLIXMLDocument.h"
#include "project/files/QBLMetadataItem.h"

#include "FilesTestSupport.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A missing or non-map entry gives an empty map, because toMap() never fails. Loops over the
// result then simply run zero times.
QVariantMap formatsOf(const QVariant& entry)
{
    return entry.toMap().value("formats").toMap();
}

// A value of the shape each iXML-mapped value type takes.
QVariant sampleValue(const QString& key, const QString& valueType)
{
    // document() joins this list with commas, so these two entries come out as CIRCLED,WILD_TRACK.
    if (valueType == "descriptors")
        return QStringList{"CIRCLED", "WILD_TRACK"};
    // The channel indexes are strings because the read-back comparison is between whole QVariants,
    // where a number does not equal its text. Two tracks give the TRACK_COUNT of 2 checked later.
    if (valueType == "trackList")
        return QVariantList{QVariantMap{{"channel_index", "1"}, {"name", "Boom"}},
                            QVariantMap{{"channel_index", "2"}, {"name", "Lav"}}};
    // These three types take a map. The text includes the key, so a value that came back under
    // another key would not compare equal.
    if (valueType == "speed" || valueType == "history" || valueType == "fileSet")
        return QVariantMap{{"note", key + " note"}};
    // The characters &, < and > must be escaped in XML, so each plain text value also tests
    // escaping and unescaping.
    return key + " & <value>";
}

}  // namespace

TEST(MetadataKeyTable, NativeNamesAreUniqueAndMatchable)
{
    const QVariantList table = QBLMetadataItem::metadataKeyTable();
    ASSERT_FALSE(table.isEmpty());
    QSet<QString> keys;
    // Names are collected per format: ape and vorbis may share a name, but two keys within ape may
    // not.
    QMap<QString, QSet<QString>> seen;  // format -> native names
    for (const QVariant& entry : table) {
        const QString key = entry.toMap().value("key").toString();
        EXPECT_FALSE(keys.contains(key)) << "duplicate key " << key.toStdString();
        keys.insert(key);
        const QVariantMap formats = formatsOf(entry);
        for (auto it = formats.cbegin(); it != formats.cend(); ++it) {
            const QString name = it.value().toString();
            // Two keys under one native name would read back as one of them.
            if (!name.isEmpty()) {
                // operator[] creates the empty set when a format is first met, so no set-up per
                // format is needed.
                EXPECT_FALSE(seen[it.key()].contains(name))
                    << it.key().toStdString() << " " << name.toStdString() << " also used before " << key.toStdString();
                seen[it.key()].insert(name);
            }
            // The APE and Vorbis readers compare lower-cased names.
            if (it.key() == "ape" || it.key() == "vorbis") {
                // A name with an upper-case letter could never equal the lower-cased name from the
                // file, so its key would be written but not read.
                EXPECT_EQ(name, name.toLower()) << key.toStdString();
            }
        }
    }
    // Without a native name a user key would have no element to be written to.
    for (const QString& key : QBLIXMLDocument::userKeys())
        EXPECT_FALSE(QBLMetadataItem::nativeIdentifier(key, "ixml").isEmpty()) << key.toStdString();
    EXPECT_EQ(QBLMetadataItem::nativeIdentifier("director", "ixml"), "DIRECTOR_NAME");
    EXPECT_EQ(QBLMetadataItem::nativeIdentifier("takeType", "ixml"), "take_type");
}

// Every iXML-mapped key, written into a document and read back, arrives
// under its own key with its value.
TEST(MetadataKeyTable, EveryIXMLKeyReadsBackUnderItself)
{
    const QVariantList table = QBLMetadataItem::metadataKeyTable();
    QVariantMap written;
    for (const QVariant& entry : table) {
        const QVariantMap d = entry.toMap();
        // Only the presence of an iXML entry counts here, so an entry with an empty name would be
        // included and then fail the read-back.
        if (formatsOf(entry).contains("ixml"))
            written.insert(d.value("key").toString(),
                           sampleValue(d.value("key").toString(), d.value("valueType").toString()));
    }
    // Guards the loops below, which would pass without checking anything if the table gave no iXML
    // keys.
    ASSERT_GE(written.size(), 20);
    // document() gets its own copy, so the written map stays the reference for the comparison.
    QVariantMap metadata = written;
    const QByteArray document = QBLIXMLDocument::document(metadata, {}, 48000, table);
    EXPECT_TRUE(document.contains("<USER>"));
    // sampleValue() gave "director & <value>", which appears here in its escaped form.
    EXPECT_TRUE(document.contains("<DIRECTOR_NAME>director &amp; &lt;value&gt;</DIRECTOR_NAME>"));
    EXPECT_TRUE(document.contains("<TAKE_TYPE>CIRCLED,WILD_TRACK</TAKE_TYPE>"));
    EXPECT_TRUE(document.contains("<TRACK_COUNT>2</TRACK_COUNT>"));

    QVariantMap read;
    QList<QBLAudioLabelRef> labels;
    QBLIXMLDocument::parse(document, 48000, read, labels);
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        // Both sides are converted, so a list that comes back as a QVariantList of strings still
        // compares equal. A missing key gives an empty list and fails.
        if (it.value().typeId() == QMetaType::QStringList)
            EXPECT_EQ(read.value(it.key()).toStringList(), it.value().toStringList()) << it.key().toStdString();
        else
            EXPECT_EQ(read.value(it.key()), it.value()) << it.key().toStdString();
    }
    // The loop finds lost or altered keys, and the equal size rules out additional ones.
    EXPECT_EQ(read.size(), written.size()) << "keys read that were not written";
}

// A WAVE file carries the production keys in its iXML chunk, while title and
// comments travel in their own chunks and stay apart.
TEST(MetadataKeyTable, WAVERoundTripKeepsUserKeysAndTakeType)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QUrl url = QUrl::fromLocalFile(dir.filePath("take.wav"));

    QVariantMap written{{"title", "Scene title"}, {"comments", "A comment"}, {"note", "Plane overhead"},
                        {"scene", "12A"},         {"takeType", QStringList{"CIRCLED", "FALSE_START"}}};
    // Values differ from key to key, so two user keys swapped on the way would be noticed.
    for (const QString& key : QBLIXMLDocument::userKeys())
        written.insert(key, key + " value");

    QBLAudioFileWAVEContent writer;
    writer.setBitDepth(16);
    writer.setSampleRate(48000);
    writer.setNumberOfChannels(1);
    writer.setWritingDirectory(QUrl::fromLocalFile(dir.path()));
    writer.metadata() = written;
    // The steps build on each other, so each is an ASSERT: a failed one ends the test before an
    // incomplete file is parsed. The 480 frames are 10 ms at 48000 Hz.
    ASSERT_TRUE(writer.beginWrite(nullptr));
    ASSERT_TRUE(writer.writeAudio(*QBLAudioBufferList::withChannels(1, 480), nullptr));
    ASSERT_TRUE(writer.endWrite(nullptr));
    // The writer picks its own file name in the directory. Moving the finished file gives the
    // reader a known path.
    ASSERT_TRUE(QBLExtension::moveTo(writer.URL(), url, nullptr));

    const QByteArray bytes = FilesTest::readFile(url.toLocalFile());
    // The count is exact, so a second NOTE element, for example one made from the comments, would
    // fail.
    EXPECT_EQ(bytes.count("<NOTE>"), 1);
    EXPECT_TRUE(bytes.contains("<DIRECTOR_NAME>director value</DIRECTOR_NAME>"));

    QBLAudioFileWAVEContent reader;
    reader.setURL(url);
    ASSERT_TRUE(reader.parse(nullptr));
    const QVariantMap& read = reader.metadata();
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        if (it.key() == "takeType")
            EXPECT_EQ(read.value(it.key()).toStringList(), it.value().toStringList());
        else
            EXPECT_EQ(read.value(it.key()), it.value()) << it.key().toStdString();
    }
    // The native element name and the USER container must not show up as keys of their own beside
    // director.
    EXPECT_FALSE(read.contains("director_name"));
    EXPECT_FALSE(read.contains("user"));
}
