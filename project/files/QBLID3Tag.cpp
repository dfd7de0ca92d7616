/*
 * Turns the frames of an ID3v2 tag into keyed values and keyed values back into a tag. Reading
 * goes through parse, which picks a Version for the frame layout, undoes unsynchronisation, walks
 * the frames and hands each decoded text or picture to store, where the key table decides which
 * metadata keys receive it. Writing goes the other way in tag, which walks the key table and emits
 * one frame for each value it can express. The functions taking a content object add file access
 * and the shared key table. Sizes pass through the synchsafe helpers, and the only lasting state
 * is constant tables.
 */
#include "project/files/QBLID3Tag.h"

#include "project/core/QBLNumberText.h"
#include "project/files/QBLAudioFileChunk.h"
#include "project/files/QBLAudioFileContent.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLMetadataItem.h"
#include "project/files/QBLMetadataText.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QStringDecoder>

namespace {

// Bits of the flag byte at offset 5 of the tag header. The footer bit is consulted for version 4
// only.
constexpr uint8_t kTagUnsynchronised = 0x80;
constexpr uint8_t kTagExtendedHeader = 0x40;
constexpr uint8_t kTagFooter = 0x10;

// What differs between the major versions when walking frames. The member headerLength is the
// length of a frame header, not of the tag header: 3 bytes of ID and 3 of size in 2.2, or 4 of ID,
// 4 of size and 2 of flags later. The member tableName is the name under "formats" in a key table
// entry.
struct Version {
    int major;
    int headerLength;
    const char* tableName;
    // Frames with a language and a description before the text.
    bool isComment(const QByteArray& id) const
    {
        return major == 2 ? (id == "COM" || id == "ULT") : (id == "COMM" || id == "USLT");
    }
    bool isUserText(const QByteArray& id) const { return id == (major == 2 ? "TXX" : "TXXX"); }
    bool isPicture(const QByteArray& id) const { return id == (major == 2 ? "PIC" : "APIC"); }
};

// The cast to uint8_t stops bytes from 0x80 up from being sign-extended into the higher bits. The
// caller guarantees count readable bytes, at most 4; the bytes 00 02 01 give 513.
uint32_t bigEndian(const char* p, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | uint8_t(p[i]);
    return value;
}

// Four bytes carry seven bits each, so the result stays within 28 bits. The bytes 00 00 02 01 give
// 2 * 128 + 1 = 257. Top bits that should be clear are masked off rather than rejected.
uint32_t synchsafe(const char* p)
{
    return (uint32_t(uint8_t(p[0]) & 0x7F) << 21) | (uint32_t(uint8_t(p[1]) & 0x7F) << 14)
           | (uint32_t(uint8_t(p[2]) & 0x7F) << 7) | (uint32_t(uint8_t(p[3]) & 0x7F));
}

// Undoes the scheme that hides false MPEG syncs: every FF 00 becomes FF.
QByteArray withoutUnsynchronisation(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out.append(bytes[i]);
        // Only the one zero right after an FF is dropped, so FF 00 00 becomes FF 00. An FF as the
        // last byte is kept as it is.
        if (uint8_t(bytes[i]) == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0)
            ++i;
    }
    return out;
}

bool isUTF16(uint8_t encoding)
{
    return encoding == 1 || encoding == 2;
}

// The end of a string that starts at `from` and ends at its terminator (one
// zero byte, or two aligned ones in UTF-16); -1 when there is none.
qsizetype terminatorAt(const QByteArray& bytes, qsizetype from, uint8_t encoding)
{
    if (!isUTF16(encoding))
        return bytes.indexOf('\0', from);
    // Stepping by two from the start of the string keeps to character boundaries. In the
    // little-endian bytes 41 00 00 00 the terminator is at 2; a bytewise search would stop at 1
    // and cut the letter in half.
    for (qsizetype i = from; i + 1 < bytes.size(); i += 2) {
        if (bytes[i] == 0 && bytes[i + 1] == 0)
            return i;
    }
    return -1;
}

// No value means an encoding that is not handled, which differs from a text that is merely empty.
std::optional<QString> decodeText(const QByteArray& bytes, uint8_t encoding)
{
    QString text;
    switch (encoding) {
    case 0:
        text = QString::fromLatin1(bytes);
        break;
    case 1: {
        // UTF-16 after its byte-order mark (2.2's UCS-2 as well); big-endian
        // when the mark is missing.
        QStringDecoder::Encoding order = QStringDecoder::Utf16BE;
        QByteArray data = bytes;
        if (data.size() >= 2 && uint8_t(data[0]) == 0xFF && uint8_t(data[1]) == 0xFE) {
            order = QStringDecoder::Utf16LE;
            data.remove(0, 2);
        } else if (data.size() >= 2 && uint8_t(data[0]) == 0xFE && uint8_t(data[1]) == 0xFF) {
            data.remove(0, 2);
        }
        QStringDecoder decoder(order);
        text = decoder(data);
        break;
    }
    case 3:
        text = QString::fromUtf8(bytes);
        break;
    default:
        return std::nullopt;
    }
    // Terminators at the end are padding and go, while zeros between several values in one frame
    // stay in the text.
    while (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

// The text written for a value. Types other than strings, dates and numbers give an empty string,
// which makes tag leave the frame out.
QString textOf(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    default:
        return QBLMetadataText::isNumber(value) ? value.toString() : QString();
    }
}

// Empty when the entry has no name for that format, since missing map values come back as
// defaults.
QString formatName(const QVariantMap& entry, const char* name)
{
    return entry.value(QStringLiteral("formats")).toMap().value(QLatin1String(name)).toString();
}

// Walks the whole table instead of stopping at the first match, so one frame can fill several
// keys. The description matters for user-defined texts only; for a comment frame it is ignored,
// and the last comment read wins.
void store(const QVariantList& keyTable, const Version& version, const QString& frameID,
           const QString& description, QVariant value, QVariantMap& metadata)
{
    const bool userText = version.isUserText(frameID.toLatin1());
    for (const QVariant& item : keyTable) {
        const QVariantMap entry = item.toMap();
        const QString id = formatName(entry, version.tableName);
        if (id.isEmpty())
            continue;
        const QString key = entry.value(QStringLiteral("key")).toString();
        // An entry also matches when its key is itself the frame ID, but the check above still
        // requires it to have some ID for this version.
        bool matches = id == frameID || frameID == key;
        // User-defined texts are told apart by their description, which the
        // writer sets to the key.
        if (matches && userText)
            matches = description.compare(key, Qt::CaseInsensitive) == 0;
        if (!matches || key.isEmpty())
            continue;
        if (key == QLatin1String("genre") && value.typeId() == QMetaType::QString)
            value = QBLID3Tag::genreStringForID3GenreNumber(value.toString());
        if (entry.value(QStringLiteral("valueType")).toString() == QLatin1String("real")
            && value.typeId() == QMetaType::QString) {
            // Text that does not read as a decimal is stored as 0, so a text for a "real" key ends
            // up as a double either way.
            double number = 0;
            if (!QBLReadDecimal(value.toString(), &number))
                number = 0;
            value = number;
        }
        metadata.insert(key, value);
    }
}

}  // namespace

uint32_t QBLID3Tag::decodedSynchsafeValue(uint32_t stored)
{
    // The first byte of the file lies lowest in the argument yet carries the most significant
    // seven bits. File bytes 00 00 02 01 arrive as 0x01020000 and give 257.
    const uint32_t b0 = stored & 0x7F, b1 = (stored >> 8) & 0x7F, b2 = (stored >> 16) & 0x7F, b3 = (stored >> 24) & 0x7F;
    return (b0 << 21) | (b1 << 14) | (b2 << 7) | b3;
}

uint32_t QBLID3Tag::encodedSynchsafeValue(uint32_t value)
{
    // Each group of seven bits moves up by one more place to leave the top bit of its byte clear:
    // 257 (0x101) becomes 0x201. Bits above the 28th are lost, so callers keep to
    // maximumSynchsafeValue.
    return (value & 0x7F) | ((value & 0x3F80) << 1) | ((value & 0x1FC000) << 2) | ((value & 0xFE00000) << 3);
}

const QStringList& QBLID3Tag::genres()
{
    // The position in the list is the genre number (Blues is 0, Rock is 17), so entries must not
    // be reordered or removed.
    static const QStringList names = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "Alt. Rock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta Rap",
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychedelic",
    "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast-Fusion", "Bebop",
    "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock",
    "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic",
    "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad",
    "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A Cappella", "Euro-House", "Dance Hall",
    "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie", "BritPop", "Afro-Punk", "Polsk Punk",
    "Beat", "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian",
    "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime", "JPop", "Synthpop", "Abstract",
    "Art Rock", "Baroque", "Bhangra", "Big Beat", "Breakbeat", "Chillout", "Downtempo", "Dub", "EBM",
    "Eclectic", "Electro", "Electroclash", "Emo", "Experimental", "Garage", "Global", "IDM", "Illbient",
    "Industro-Goth", "Jam Band", "Krautrock", "Leftfield", "Lounge", "Math Rock", "New Romantic",
    "Nu-Breakz", "Post-Punk", "Post-Rock", "Psytrance", "Shoegaze", "Space Rock", "Trop Rock", "World Music",
    "Neoclassical", "Audiobook", "Audio Theatre", "Neue Deutsche Welle", "Podcast", "Indie Rock", "G-Funk",
    "Dubstep", "Garage Rock", "Psybient",
    };
    return names;
}

QString QBLID3Tag::genreStringForID3GenreNumber(const QString& value)
{
    // A single character outside this set marks the value as a name or a mixed form, so
    // "(4)Eurodisco" is returned whole while "(17)" goes on to become Rock.
    static const QString allowed = QStringLiteral("0123456789()");
    for (QChar c : value) {
        if (!allowed.contains(c))
            return value;
    }
    QString number = value;
    while (number.startsWith(QLatin1Char('(')))
        number.remove(0, 1);
    while (number.endsWith(QLatin1Char(')')))
        number.chop(1);
    int64_t n = 0;
    if (!QBLReadInteger(number, &n))
        n = 0;
    // A number past the end of the list returns the original value with its parentheses, so
    // "(255)" stays "(255)".
    if (n >= 0 && n < genres().size())
        return genres().at(int(n));
    return value;
}

uint64_t QBLID3Tag::tagLength(const QByteArray& header)
{
    if (header.size() < headerLength || !header.startsWith("ID3"))
        return 0;
    // The stored size leaves out the 10-byte header and the footer. A stored size of 257 means 267
    // bytes in the file, or 277 with a footer.
    const uint64_t size = synchsafe(header.constData() + 6);
    const bool footer = uint8_t(header[3]) == 4 && (uint8_t(header[5]) & kTagFooter);
    return headerLength + size + (footer ? headerLength : 0);
}

// Damage ends the walk without an error: what store has already put into metadata stays, and the
// major version is still returned. The return value therefore tells which version was recognised,
// not whether any value was found.
int QBLID3Tag::parse(const QByteArray& tag, const QVariantList& keyTable, QVariantMap& metadata)
{
    if (tag.size() < headerLength || !tag.startsWith("ID3"))
        return 0;
    const int major = uint8_t(tag[3]);
    Version version;
    switch (major) {
    case 2:
        version = {2, 6, "id3v22"};
        break;
    case 3:
        version = {3, 10, "id3v23"};
        break;
    case 4:
        version = {4, 10, "id3v24"};
        break;
    default:
        qInfo().noquote() << QStringLiteral("found ID3v2%1 header").arg(QChar(char16_t(major + '0')));
        return 0;
    }
    // Without a key table no frame could be stored, so the call only reports the version.
    if (keyTable.isEmpty())
        return major;
    const uint8_t tagFlags = uint8_t(tag[5]);
    const qsizetype size = qsizetype(synchsafe(tag.constData() + 6));
    // The bytes at hand may be fewer than the header claims, as parseID3TagInFile cuts the tag at
    // the end of the file or at its limit. Taking the smaller length also leaves out a footer.
    QByteArray body = tag.mid(headerLength, std::min<qsizetype>(size, tag.size() - headerLength));
    // Up to 2.3 the scheme covers the whole body, frame headers included, and frame sizes count
    // the bytes after it is undone, so it has to go before the walk. In 2.4 sizes count the stored
    // bytes, and it is undone frame by frame below.
    if (major < 4 && (tagFlags & kTagUnsynchronised))
        body = withoutUnsynchronisation(body);

    qsizetype p = 0;
    if (major >= 3 && (tagFlags & kTagExtendedHeader) && body.size() >= 4) {
        // 2.3 counts the bytes after the size field, 2.4 the whole header.
        const uint64_t extended = major == 3 ? uint64_t(bigEndian(body.constData(), 4)) + 4 : synchsafe(body.constData());
        // The length is held in 64 bits, so adding 4 to a huge 2.3 size cannot wrap round and pass
        // this check.
        if (extended > uint64_t(body.size()))
            return major;
        p = qsizetype(extended);
    }

    // Entering the loop guarantees a complete frame header at p, which the reads below and the
    // size check rely on.
    while (p + version.headerLength <= body.size()) {
        const char* header = body.constData() + p;
        const int idLength = major == 2 ? 3 : 4;
        const QByteArray id(header, idLength);
        if (id.count('\0') == idLength)
            break;  // padding
        uint32_t frameSize = 0;
        uint16_t frameFlags = 0;
        if (major == 2) {
            frameSize = bigEndian(header + 3, 3);
        } else {
            // The same bytes mean different sizes: 00 00 02 01 is 513 in 2.3 but 257 in 2.4.
            frameSize = major == 3 ? bigEndian(header + 4, 4) : synchsafe(header + 4);
            frameFlags = uint16_t(bigEndian(header + 8, 2));
        }
        // A size that would run past the tag (a negative one included) ends the walk.
        if (uint64_t(frameSize) > uint64_t(body.size() - p - version.headerLength))
            break;
        const qsizetype next = p + version.headerLength + qsizetype(frameSize);
        if (frameSize == 0) {
            p = next;
            continue;
        }
        QByteArray frame = body.mid(p + version.headerLength, frameSize);
        // Advancing before the frame is examined lets every continue below move on to the
        // following frame.
        p = next;

        bool skip = false;
        if (major == 3) {
            skip = frameFlags & 0x00C0;  // compressed or encrypted
            if (!skip && (frameFlags & 0x0020))
                frame.remove(0, 1);  // group id
        } else if (major == 4) {
            // The same two conditions as in 2.3, at the bit positions of 2.4.
            skip = frameFlags & 0x000C;
            // The extra fields are removed in the order in which they lie before the data, and
            // unsynchronisation is undone only once they are gone.
            if (!skip && (frameFlags & 0x0040))
                frame.remove(0, 1);
            if (!skip && (frameFlags & 0x0001))
                frame.remove(0, 4);  // data length indicator
            if (!skip && ((frameFlags & 0x0002) || (tagFlags & kTagUnsynchronised)))
                frame = withoutUnsynchronisation(frame);
        }
        // The removals above can leave nothing, and the encoding byte is read next.
        if (skip || frame.isEmpty())
            continue;

        // Taken from every frame, even one whose format has no encoding byte. A link frame
        // starting with "h" thus gets an encoding that decodeText rejects, and it is dropped at
        // the end of the loop.
        const uint8_t encoding = uint8_t(frame[0]);
        const QString frameID = QString::fromLatin1(id);
        // A picture frame holds the encoding, an image type (three characters in 2.2, a
        // zero-terminated MIME type later), the picture type, a description and then the image.
        // Only the image bytes are stored.
        if (version.isPicture(id)) {
            qsizetype q = 1;
            if (major == 2) {
                q += 3;
            } else {
                const qsizetype mimeEnd = frame.indexOf('\0', q);
                if (mimeEnd < 0)
                    continue;
                q = mimeEnd + 1;
            }
            q += 1;  // picture type
            // The fixed-size fields may have carried q past the end of a short frame.
            if (q > frame.size())
                continue;
            const qsizetype descriptionEnd = terminatorAt(frame, q, encoding);
            if (descriptionEnd < 0)
                continue;
            const QByteArray picture = frame.mid(descriptionEnd + (isUTF16(encoding) ? 2 : 1));
            if (!picture.isEmpty())
                store(keyTable, version, frameID, {}, picture, metadata);
            continue;
        }

        qsizetype q = 1;
        QString description;
        if (version.isComment(id))
            q += 3;  // language
        if (version.isComment(id) || version.isUserText(id)) {
            // Skipping the language can pass the end of a short frame. In a comment with encoding
            // 0, "eng", "x", a zero and "Hi", q is 4, the terminator is at 5 and the text starts
            // at 6.
            const qsizetype end = q <= frame.size() ? terminatorAt(frame, q, encoding) : -1;
            if (end < 0)
                continue;
            description = decodeText(frame.mid(q, end - q), encoding).value_or(QString());
            q = end + (isUTF16(encoding) ? 2 : 1);
        }
        const std::optional<QString> text = decodeText(frame.mid(q), encoding);
        if (!text || text->isEmpty())
            continue;
        store(keyTable, version, frameID, description, *text, metadata);
    }
    return major;
}

bool QBLID3Tag::hasMetadata(const QVariantMap& metadata, const QVariantList& keyTable)
{
    for (const QVariant& item : keyTable) {
        const QVariantMap entry = item.toMap();
        // Presence alone counts here; a value that tag cannot turn into a frame still gives true.
        if (!formatName(entry, "id3v24").isEmpty() && metadata.contains(entry.value(QStringLiteral("key")).toString()))
            return true;
    }
    return false;
}

QByteArray QBLID3Tag::tag(const QVariantMap& metadata, const QVariantList& keyTable)
{
    // The explicit length keeps the zero bytes of revision and flags, at which a plain C string
    // would end. The four size bytes that follow are placeholders until all frames are in.
    QByteArray out("ID3\x04\x00\x00", 6);
    out.append(4, '\0');
    auto appendBigEndian = [](QByteArray& bytes, uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(char((value >> shift) & 0xFF));
    };
    for (const QVariant& item : keyTable) {
        const QVariantMap entry = item.toMap();
        const QByteArray id = formatName(entry, "id3v24").toLatin1();
        const QString key = entry.value(QStringLiteral("key")).toString();
        // Also drops entries without a 2.4 frame ID, whose name is empty. Frames come out in the
        // order of the table.
        if (id.size() != 4 || !metadata.contains(key))
            continue;
        const QVariant value = metadata.value(key);
        QByteArray body;
        if (id == "APIC") {
            if (value.typeId() != QMetaType::QByteArray)
                continue;
            const QByteArray picture = value.toByteArray();
            // The type is told from the first bytes of the image; whatever is neither PNG nor GIF
            // is labelled JPEG.
            QByteArray mime = "image/jpeg";
            if (picture.startsWith("\x89PNG"))
                mime = "image/png";
            else if (picture.startsWith("GIF8"))
                mime = "image/gif";
            // Encoding, MIME type, picture type 3 (the front cover), an empty description.
            body.append('\0').append(mime).append('\0').append('\x03').append('\0').append(picture);
        } else {
            const QString text = textOf(value);
            if (text.isEmpty())
                continue;
            // Encoding 3 is UTF-8. A user-defined text carries its key as the description, which
            // store compares when the tag is read again.
            body.append('\x03');
            const bool comment = id == "COMM" || id == "USLT";
            if (comment)
                body.append("eng", 3).append('\0');  // language, empty description
            else if (id == "TXXX")
                body.append(key.toUtf8()).append('\0');
            body.append(text.toUtf8());
            if (!comment)
                body.append('\0');
        }
        // The first headerLength takes off the tag header and the second adds the header of the
        // new frame. Testing the whole tag bounds the frame size as well, and a later, smaller
        // frame may still fit.
        if (uint64_t(out.size() - headerLength) + headerLength + uint64_t(body.size()) > maximumSynchsafeValue)
            continue;  // a frame the synchsafe sizes cannot hold
        out.append(id);
        appendBigEndian(out, encodedSynchsafeValue(uint32_t(body.size())));
        out.append(2, '\0');
        out.append(body);
    }
    // The size leaves out the tag header. With no frame written it is 0 and the result is a bare
    // 10-byte header, not an empty array, so callers ask hasMetadata first if they want no tag at
    // all.
    const uint32_t size = encodedSynchsafeValue(uint32_t(out.size() - headerLength));
    for (int i = 0; i < 4; ++i)
        out[6 + i] = char((size >> (24 - 8 * i)) & 0xFF);
    return out;
}

void QBLID3Tag::parseID3TagInFile(QBLAudioFileContent& content, QBLFileReader& reader, uint64_t position, uint64_t limit)
{
    QByteArray header;
    if (!reader.setPosition(position) || !reader.getData(&header, headerLength))
        return;
    // Guards the subtraction, which would wrap round to a huge value if position lay beyond the
    // end.
    const uint64_t available = reader.length() > position ? reader.length() - position : 0;
    const uint64_t length = std::min({tagLength(header), available, limit});
    // Covers both a missing tag, for which tagLength gives 0, and a limit too small for a header.
    if (length < uint64_t(headerLength))
        return;
    // Read again from the start, because parse expects the tag header in front of the frames.
    QByteArray tagBytes;
    if (!reader.setPosition(position) || !reader.getData(&tagBytes, length))
        return;
    parse(tagBytes, QBLMetadataItem::metadataKeyTable(), content.metadata());
}

bool QBLID3Tag::hasID3Metadata(const QBLAudioFileContent& content)
{
    return hasMetadata(content.metadata(), QBLMetadataItem::metadataKeyTable());
}

void QBLID3Tag::appendID3ToChunk(const QBLAudioFileContent& content, QBLAudioFileChunk& chunk)
{
    chunk.appendData(tag(content.metadata(), QBLMetadataItem::metadataKeyTable()));
}
