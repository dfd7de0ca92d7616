#pragma once
// APEv2 tags over bytes: the items before the 32-byte footer at the end of a
// file, mapped to metadata keys by the key table's "ape" names.

#include <QByteArray>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>

class QBLAudioFileContent;
class QBLFileReader;

class QBLAPETag {
public:
    static constexpr int footerLength = 32;
    // Tags beyond this are not read (they would be mostly pictures).
    static constexpr uint32_t maximumTagSize = 64u << 20;

    // The tag size of a footer (items plus footer), or 0 when `footer` is not
    // one or its size cannot be right.
    static uint32_t tagSize(const QByteArray& footer);
    // Reads the items of `tag` (items followed by the footer) into `metadata`;
    // a damaged item ends the walk, earlier items stay.
    static void parse(const QByteArray& tag, const QVariantList& keyTable, QVariantMap& metadata);
    // The tag at the end of the content's file (its fileSize), if any.
    static void parseAPETagInFile(QBLAudioFileContent& content, QBLFileReader& reader);
};
