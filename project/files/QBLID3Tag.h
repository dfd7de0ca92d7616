#pragma once
// ID3v2 tags over bytes: reading versions 2.2, 2.3 and 2.4 into a metadata
// dictionary and writing version 2.4, with frame IDs taken from the metadata
// key table (descriptors with "key", "valueType" and "formats").

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>

class QBLAudioFileChunk;
class QBLAudioFileContent;
class QBLFileReader;

class QBLID3Tag {
public:
    static constexpr int headerLength = 10;
    static constexpr uint32_t maximumSynchsafeValue = 0x0FFFFFFF;

    // `stored` holds the four bytes as they lie in the file, the first in the
    // lowest-order byte.
    static uint32_t decodedSynchsafeValue(uint32_t stored);
    // The synchsafe form as a native integer; the caller stores it big-endian.
    static uint32_t encodedSynchsafeValue(uint32_t value);

    // A number, bare or in parentheses, becomes that genre's name; anything
    // else comes back unchanged.
    static QString genreStringForID3GenreNumber(const QString& value);
    static const QStringList& genres();

    // The whole length of the tag that starts with this 10-byte header
    // (header, frames and a footer when flagged), or 0 when it is no ID3v2 header.
    static uint64_t tagLength(const QByteArray& header);

    // Reads the frames of the tag at the start of `tag` into `metadata`;
    // values replace earlier ones. A damaged tag contributes what was read
    // before the damage. Returns the major version read, 0 for none.
    static int parse(const QByteArray& tag, const QVariantList& keyTable, QVariantMap& metadata);

    // Whether some key with an ID3v2.4 frame ID has a value.
    static bool hasMetadata(const QVariantMap& metadata, const QVariantList& keyTable);
    // A complete ID3v2.4.0 tag of every such value, without padding.
    static QByteArray tag(const QVariantMap& metadata, const QVariantList& keyTable);

    // The tag methods of a format object, with the metadata key table.
    // Reads the tag at `position` (at most to the end of the file).
    static void parseID3TagInFile(QBLAudioFileContent& content, QBLFileReader& reader, uint64_t position,
                                  uint64_t limit = UINT64_MAX);
    static bool hasID3Metadata(const QBLAudioFileContent& content);
    static void appendID3ToChunk(const QBLAudioFileContent& content, QBLAudioFileChunk& chunk);
};
