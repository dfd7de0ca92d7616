/*
 * Converts between the payloads of WAVE and Wave64 chunks and the metadata dictionary and label
 * list of a content object. The binary readers find fields by byte offset and the append functions
 * write them in sequence, so the order and width of the append calls are the file layout.
 * readFormat has to come before the readers that turn frames into seconds or need the bit depth;
 * the label readers add nothing while the sample rate is 0. Texts come in through fieldText, and
 * positions go out through framesForSeconds, which limits them to the field's range.
 */
#include "project/files/QBLWAVEChunkCodecs.h"

#include "project/core/QBLAudioStreamDescription.h"
#include "project/core/QBLExtension.h"
#include "project/files/QBLAudioFileChunk.h"
#include "project/files/QBLAudioFileContent.h"
#include "project/files/QBLIXMLDocument.h"
#include "project/files/QBLMetadataText.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace QBLWAVEChunkCodecs {

namespace {

constexpr uint32_t code(const char (&c)[5])
{
    return QBLFourCharCode(c);
}

const QStringList& noteNames()
{
    static const QStringList names = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    return names;
}

// The unsigned step matters when the result is widened: 0xFFFFFFFF must become 4294967295, not -1,
// in sizes and frame positions.
uint32_t u32(const QBLAudioFileChunk& c, uint64_t p)
{
    return uint32_t(c.intValueAtPosition(p));
}

// Cuts the range at the end of the chunk, so callers may pass a length taken from the file or a
// mere upper limit. The early return keeps the subtraction from wrapping: with 610 bytes, position
// 602 yields at most 8.
QByteArray bytesAt(const QBLAudioFileChunk& c, uint64_t p, uint64_t length)
{
    const uint64_t available = c.dataLength();
    if (p >= available)
        return {};
    return c.dataAtPosition(p, std::min(length, available - p));
}

// An invalid value deletes what an earlier chunk stored under the key. setText differs: a null
// text leaves the earlier value in place.
void setOrRemove(QBLAudioFileContent& content, const char* key, const QVariant& value)
{
    if (value.isValid())
        content.metadata().insert(QLatin1String(key), value);
    else
        content.metadata().remove(QLatin1String(key));
}

void setText(QBLAudioFileContent& content, const char* key, const QString& text)
{
    if (!text.isNull())
        content.metadata().insert(QLatin1String(key), text);
}

// Broadcast and cart dates allow any separator ("2026:12:12", "2026/12/12").
QVariant parseDate(QString text)
{
    static const QRegularExpression separators(QStringLiteral("[-_:/. ]"));
    text.replace(separators, QStringLiteral("-"));
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    // A date is stored as local midnight. Text that is no real date, such as month 13, gives an
    // invalid value, which setOrRemove turns into a removal.
    return date.isValid() ? QVariant(QDateTime(date, QTime(0, 0))) : QVariant();
}

QVariant parseTime(QString text)
{
    static const QRegularExpression separators(QStringLiteral("[-_:/. ]"));
    text.replace(separators, QStringLiteral(":"));
    const QTime time = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
    // The fixed day only carries the time; appendBroadcast formats the hours, minutes and seconds
    // and drops the day.
    return time.isValid() ? QVariant(QDateTime(QDate(2000, 1, 1), time)) : QVariant();
}

// Accepts the form infoText writes, a date and time with a UTC offset, and otherwise tries a plain
// date.
QVariant parseCreationDate(const QString& text)
{
    static const QRegularExpression full(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) ([+-])(\\d{2})(\\d{2})$"));
    const QRegularExpressionMatch m = full.match(text.trimmed());
    if (m.hasMatch()) {
        QDateTime dt = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!dt.isValid())
            return {};
        // The offset in seconds: "+0130" gives 1 * 3600 + 30 * 60 = 5400, and "-0130" gives -5400.
        const int offset = (m.captured(3).toInt() * 3600 + m.captured(4).toInt() * 60) * (m.captured(2) == "-" ? -1 : 1);
        // This attaches the offset without moving the clock reading; the conversion to local time
        // afterwards does the shifting.
        dt.setOffsetFromUtc(offset);
        return dt.toLocalTime();
    }
    return parseDate(text.trimmed());
}

// A fixed-width ASCII field: a text as long as the field fills it without a
// terminator, as readers of fixed fields expect.
void appendFixedASCII(QBLAudioFileChunk& chunk, const QString& text, qsizetype size)
{
    QByteArray bytes = text.isEmpty() ? QByteArray() : QBLExtension::lossyASCIICString(text);
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    // Truncating before padding keeps the pad length from going negative. "abc" in a field of 32
    // becomes 3 bytes and 29 zeros, and empty text becomes 32 zeros.
    bytes.truncate(size);
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    chunk.appendData(bytes);
}

// INFO texts have no declared encoding; tools read them as Latin-1, so text
// that Latin-1 holds is written so, and anything else as UTF-8 (which the
// reader recognizes).
QByteArray infoBytes(const QString& text)
{
    // One character above 0xFF switches the whole text to UTF-8, since an entry cannot mix
    // encodings.
    for (QChar c : text)
        if (c.unicode() > 0xFF)
            return text.toUtf8();
    return text.toLatin1();
}

QByteArray escapeXML(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

// Null entries are skipped and the list order is kept, so callers can use the labels without a
// further check.
QList<QBLAudioLabelRef> labelsOfType(const QBLAudioFileContent& content, const char* type)
{
    QList<QBLAudioLabelRef> out;
    for (const auto& label : content.labels())
        if (label && label->type() == QLatin1String(type))
            out.append(label);
    return out;
}

QBLAudioLabelRef newLabel(const char* type, double location, double length = 0)
{
    auto label = QBLAudioLabel::labelOfType(QLatin1String(type));
    label->setLocation(location);
    label->setLength(length);
    return label;
}

}  // namespace

// The size is checked before loading, so an oversized chunk is not brought into memory. False
// means that nothing was loaded and the chunk should not be read; a chunk of exactly the maximum
// length is accepted.
bool loadForMetadata(QBLAudioFileChunk* chunk)
{
    if (!chunk || chunk->dataLength() > maximumMetadataChunkLength)
        return false;
    chunk->loadFromFile();
    return true;
}

// The depth rule applies to integer PCM, which passes with 8, 16, 24 or 32 bits; float and µ-law
// pass without it. The upper limits are those of the signed 16-bit channel field and 32-bit rate
// field that appendFormat writes. A rate that is not a number fails the comparisons.
bool isWritableFormat(const QBLAudioFileContent& content)
{
    const uint64_t bits = content.bitDepth();
    const bool depthOK = content.encoding() == kAudioFormatULaw || content.isFloatingPoint()
                         || (content.encoding() == kAudioFormatLinearPCM && bits >= 8 && bits <= 32 && bits % 8 == 0);
    return depthOK && content.numberOfChannels() != 0 && content.numberOfChannels() <= 32767
           && content.sampleRate() >= 1 && content.sampleRate() <= double(INT32_MAX);
}

// Pairs the four-character id of an INFO entry with its metadata key. readInfo looks up each entry
// here and passes over ids that are not listed.
const QList<std::pair<uint32_t, QString>>& infoTable()
{
    static const QList<std::pair<uint32_t, QString>> table = {
        {code("INAM"), "name"},           {code("IGNR"), "genre"},              {code("IKEY"), "keywords"},
        {code("IAUT"), "author"},         {code("IART"), "originalArtist"},     {code("IMED"), "originalMedium"},
        {code("IDIM"), "originalDimensions"}, {code("ISRF"), "digitizationSource"}, {code("ICMS"), "commissionedBy"},
        {code("ISRC"), "sourceSupplier"}, {code("IENG"), "engineers"},          {code("ITCH"), "digitizer"},
        {code("ICRP"), "cropped"},        {code("IARL"), "archivalLocation"},   {code("IPRD"), "product"},
        {code("ICOP"), "copyright"},      {code("ISFT"), "softwarePackage"},    {code("ICRD"), "creationDate"},
        {code("ICMT"), "comments"},       {code("IANN"), "annotation"},         {code("ISBJ"), "subject"},
    };
    return table;
}

// The order is the byte order of the instrument chunk: appendInstrument writes one byte per key,
// and readInstrument expects baseNote at byte 0 through highVelocity at byte 6. Moving a key here
// would make the two disagree.
const QStringList& instrumentKeys()
{
    static const QStringList keys = {"baseNote", "detune", "gain", "lowNote", "highNote", "lowVelocity", "highVelocity"};
    return keys;
}

// Used by hasAcidMetadata to test for presence; the field order of the chunk is set in appendAcid,
// not here.
const QStringList& acidKeys()
{
    static const QStringList keys = {"playbackType", "musicalKey", "beats", "meterNumerator", "meterDenominator", "tempo"};
    return keys;
}

// Takes the bytes up to the first zero, so 41 00 42 gives "A". An empty field gives a null string,
// which the readers take to mean that the field is absent.
QString fieldText(const QByteArray& bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    const QByteArray text = zero < 0 ? bytes : bytes.left(zero);
    if (text.isEmpty())
        return {};
    // Stateless decoding also reports a sequence cut off at the end of the text as an error. A
    // lone byte E9 is therefore not valid UTF-8 and is read as the Latin-1 letter é.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(text);
    return utf8.hasError() ? QString::fromLatin1(text) : decoded;
}

QString infoText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QDateTime:
        // Written in UTC with a fixed offset, the form parseCreationDate matches: 10:00 in a zone
        // two hours ahead of UTC becomes "08:00:00 +0000".
        return value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QByteArray:
        // Binary data is written as hexadecimal digits: the bytes 01 AB become "01ab".
        return QString::fromLatin1(value.toByteArray().toHex());
    default:
        return value.toString();
    }
}

uint64_t framesForSeconds(double seconds, double rate, uint64_t max)
{
    const double frames = std::round(seconds * rate);
    // The negated comparison catches not-a-number along with zero and negative values. Both range
    // tests must precede the cast, because converting an out-of-range double to an integer is
    // undefined. In range, 1.5 seconds at 44100 gives 66150.
    if (!(frames > 0))
        return 0;
    if (frames >= double(max))
        return max;
    return uint64_t(frames);
}

// Returns 0 on success, 2 for an unsupported format tag and 5 for unusable numbers. Byte order and
// encoding are already set when a check fails, so after a nonzero result the content must not be
// used as a described format.
int readFormat(const QBLAudioFileChunk& chunk, QBLAudioFileContent& content)
{
    uint16_t tag = uint16_t(chunk.shortValueAtPosition(0));
    const int16_t channels = chunk.shortValueAtPosition(2);
    const int32_t rate = chunk.intValueAtPosition(4);
    int16_t bits = chunk.shortValueAtPosition(14);
    // The extensible format names its real format in the sub-format GUID,
    // whose first two bytes are the plain format tag.
    if (tag == 0xFFFE)
        tag = chunk.dataLength() >= 40 ? uint16_t(chunk.shortValueAtPosition(24)) : 1;
    content.setAudioDataByteOrder(1);
    content.setEncoding(kAudioFormatLinearPCM);
    switch (tag) {
    case 1:
        content.setFloatingPoint(false);
        break;
    case 3:
        content.setFloatingPoint(true);
        break;
    case 7:
        content.setFloatingPoint(false);
        content.setEncoding(kAudioFormatULaw);
        break;
    default:
        return 2;
    }
    // This comes before the rounding below, which would otherwise raise a depth of 4 bits to an
    // accepted 8. The channel count is also known to be positive before it is converted to
    // unsigned.
    if (channels <= 0 || uint64_t(channels) > QBLAudioFileContent::maximumChannels || rate <= 0 || bits < 8)
        return 5;
    // Rounds up to the next multiple of 8: 12 bits give 19 / 8 = 2 bytes, so 16, and 20 bits give
    // 24.
    bits = int16_t((bits + 7) / 8 * 8);  // samples lie in whole bytes
    if ((tag == 3 && bits != 32 && bits != 64) || (tag == 7 && bits != 8))
        return 5;
    content.setNumberOfChannels(uint64_t(channels));
    content.setSampleRate(rate);
    content.setBitDepth(uint64_t(bits));
    // In bits per second: 16 bits, 2 channels and a rate of 44100 give 1411200.
    content.setBitrate(uint64_t(bits) * uint64_t(channels) * uint64_t(rate));
    return 0;
}

namespace {

uint16_t formatTag(const QBLAudioFileContent& content)
{
    // The reverse of the tag switch in readFormat. µ-law is tested first and so wins over the
    // floating-point flag.
    return content.encoding() == kAudioFormatULaw ? 7 : content.isFloatingPoint() ? 3 : 1;
}

// The speakers of the usual layouts by channel count; none named beyond
// 7.1, which readers take as "unassigned".
uint32_t channelMask(uint64_t channels)
{
    // Indexed by channel count, and each mask has as many bits set as there are channels: 6
    // channels give 0x3F. A changed entry has to keep that.
    static constexpr uint32_t masks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels < std::size(masks) ? masks[channels] : 0;
}

// Integer PCM only: sox warns on extensible float or µ-law, which every
// reader takes in their plain forms at any channel count.
bool isExtensible(const QBLAudioFileContent& content)
{
    // Stereo at 16 bits stays plain, while stereo at 24 bits or three channels at 16 bits use the
    // extensible form.
    return formatTag(content) == 1 && (content.numberOfChannels() > 2 || content.bitDepth() > 16);
}

}  // namespace

// The answer does not depend on the `extended` argument of appendFormat: 16-bit stereo PCM needs
// no such chunk, 24-bit PCM, float and µ-law do.
bool needsFactChunk(const QBLAudioFileContent& content)
{
    // libsndfile asks it of the extensible format too.
    return formatTag(content) != 1 || isExtensible(content);
}

// Writes 16 bytes in the basic form, 18 for extended float or µ-law and 40 for the extensible
// form. The narrowing casts rely on the channel and rate limits that isWritableFormat checks.
void appendFormat(const QBLAudioFileContent& content, QBLAudioFileChunk& chunk, bool extended)
{
    const uint16_t tag = formatTag(content);
    const uint64_t bytes = content.bitDepth() / 8;
    const bool extensible = extended && isExtensible(content);
    chunk.appendShort(int16_t(extensible ? 0xFFFE : tag));
    chunk.appendShort(int16_t(content.numberOfChannels()));
    chunk.appendInt(int32_t(content.sampleRate()));
    // Bytes per second, multiplied as doubles so that the product does not overflow an integer on
    // the way: 3 bytes, 2 channels and a rate of 96000 give 576000.
    chunk.appendInt(int32_t(uint32_t(double(bytes) * double(content.numberOfChannels()) * content.sampleRate())));
    chunk.appendShort(int16_t(bytes * content.numberOfChannels()));
    chunk.appendShort(int16_t(content.bitDepth()));
    if (extensible) {
        // The size of what follows: 2 bytes of valid bits, 4 of channel mask and 16 of GUID.
        chunk.appendShort(22);
        chunk.appendShort(int16_t(content.bitDepth()));
        chunk.appendInt(int32_t(channelMask(content.numberOfChannels())));
        // The sub-format GUID: the plain tag in the base GUID
        // XXXXXXXX-0000-0010-8000-00AA00389B71, stored little-endian.
        static constexpr unsigned char tail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        // This lands at offset 24, where readFormat looks for the real tag, and the tail completes
        // the 40 bytes that readFormat requires.
        chunk.appendShort(int16_t(tag));
        chunk.appendBytes(tail, sizeof tail);
    } else if (extended && tag != 1) {
        // An extension size of 0, stating that no further format fields follow.
        chunk.appendShort(0);
    }
}

// The offsets are running sums of the widths appendBroadcast writes: 256 + 32 + 32 + 10 + 8 = 338
// for the time reference, then 346 for the version, 348 for the UMID and 602 for the coding
// history. With datesAsText the dates stay as the strings in the file.
void readBroadcast(const QBLAudioFileChunk& c, QBLAudioFileContent& content, bool datesAsText)
{
    setText(content, "description", fieldText(bytesAt(c, 0, 256)));
    // Fixed-width fields: a full field has no terminator.
    setText(content, "originator", fieldText(bytesAt(c, 256, 32)));
    setText(content, "originatorReference", fieldText(bytesAt(c, 288, 32)));
    const QString date = fieldText(bytesAt(c, 320, 10));
    const QString time = fieldText(bytesAt(c, 330, 8));
    if (datesAsText) {
        setText(content, "originationDate", date);
        setText(content, "originationTime", time);
    } else {
        // An absent date leaves an earlier value alone, whereas one that cannot be parsed removes
        // it.
        if (!date.isNull())
            setOrRemove(content, "originationDate", parseDate(date));
        if (!time.isNull())
            setOrRemove(content, "originationTime", parseTime(time));
    }
    const uint64_t reference = uint64_t(c.longLongValueAtPosition(338));
    // The reference counts frames and is stored in seconds: 158760000 at 44100 is 3600. Zero
    // counts as not set, and the rate test prevents a division by zero.
    if (reference != 0 && content.sampleRate() > 0)
        content.metadata().insert(QStringLiteral("timeReference"), double(reference) / content.sampleRate());
    // The UMID is taken when the version is 1 and the chunk reaches 348 + 64 = 412 bytes, so a
    // short chunk gives no partial identifier.
    if (c.shortValueAtPosition(346) == 1 && c.dataLength() >= 412)
        content.metadata().insert(QStringLiteral("smpteUMID"), c.dataAtPosition(348, 64));
    // The history has no length field and runs to the end of the chunk; bytesAt shortens the limit
    // passed here.
    if (c.dataLength() > 602)
        setText(content, "codingHistory", fieldText(bytesAt(c, 602, maximumMetadataChunkLength)));
}

void readCart(const QBLAudioFileChunk& c, QBLAudioFileContent& content)
{
    // A chunk with another version text is ignored entirely, leaving the metadata as it was.
    if (fieldText(bytesAt(c, 0, 4)) != QLatin1String("0101"))
        return;
    const struct {
        uint64_t offset, size;
        const char* key;
    } texts[] = {{4, 64, "title"},    {68, 64, "artist"},        {132, 64, "cut"},     {196, 64, "client"},
                 {260, 64, "category"}, {324, 64, "classification"}, {388, 64, "outCue"}, {616, 64, "user"},
                 {1024, 1024, "url"}};
    for (const auto& t : texts)
        setText(content, t.key, fieldText(bytesAt(c, t.offset, t.size)));
    const struct {
        uint64_t offset, size;
        const char* key;
        bool isDate;
    } dates[] = {{452, 10, "startDate", true}, {462, 8, "startTime", false}, {470, 10, "endDate", true},
                 {480, 8, "endTime", false}};
    for (const auto& d : dates) {
        const QString text = fieldText(bytesAt(c, d.offset, d.size));
        // As with the broadcast dates, an empty field keeps the earlier value and an unreadable
        // one removes it.
        if (!text.isNull())
            setOrRemove(content, d.key, d.isDate ? parseDate(text) : parseTime(text));
    }
    // The clamp keeps the exponent between 0 and 31, also when no bit depth is set.
    const uint64_t bits = std::clamp<uint64_t>(content.bitDepth(), 1, 32);
    // The level is stored in decibels relative to full scale. At 16 bits full scale is 32768, so a
    // field value of 32768 gives 0 and 16384 gives about -6.02.
    const double fullScale = std::ldexp(1.0, int(bits) - 1);
    content.metadata().insert(QStringLiteral("levelReference"),
                              float(20.0 * std::log10(double(c.intValueAtPosition(680)) / fullScale)));
    if (c.dataLength() > 2048)
        setText(content, "tags", fieldText(bytesAt(c, 2048, maximumMetadataChunkLength)));
}

// Walks entries made of a 4-byte id, a 4-byte size and the text. An empty entry removes its key,
// and when an id occurs twice the later entry wins. The walk ends when fewer than 8 bytes remain
// for an entry header.
void readInfo(const QBLAudioFileChunk& c, QBLAudioFileContent& content)
{
    const uint64_t length = c.dataLength();
    // Starts behind the four-character list type.
    uint64_t p = 4;
    while (p + 8 <= length) {
        const uint32_t id = c.fourCharCodeAtPosition(p);
        const uint64_t size = u32(c, p + 4);
        for (const auto& [type, key] : infoTable()) {
            if (type != id)
                continue;
            // The entry's own bytes only, never the next entry's.
            const QString text = fieldText(bytesAt(c, p + 8, size));
            if (text.isNull())
                content.metadata().remove(key);
            else if (key == QLatin1String("creationDate"))
                setOrRemove(content, "creationDate", parseCreationDate(text));
            else
                content.metadata().insert(key, text);
        }
        p += 8 + size;
        // Entries begin at even positions, and the pad byte is not part of the size. An entry at 4
        // with size 5 ends at 17, so the next one starts at 18. The 64-bit position cannot wrap
        // when a 32-bit size is added.
        p += p % 2;
    }
}

void readInstrument(const QBLAudioFileChunk& c, QBLAudioFileContent& content)
{
    // Notes and velocities are read as signed bytes, and negative ones become 0.
    auto note = [&](uint64_t p) { return qint64(std::max<int8_t>(c.charValueAtPosition(p), 0)); };
    auto& m = content.metadata();
    m.insert(QStringLiteral("baseNote"), note(0));
    // Detune is limited to 50 cents either way, the range appendSampler also applies; gain below
    // keeps its signed value.
    m.insert(QStringLiteral("detune"), qint64(std::clamp<int8_t>(c.charValueAtPosition(1), -50, 50)));
    m.insert(QStringLiteral("gain"), qint64(c.charValueAtPosition(2)));
    m.insert(QStringLiteral("lowNote"), note(3));
    m.insert(QStringLiteral("highNote"), note(4));
    m.insert(QStringLiteral("lowVelocity"), note(5));
    m.insert(QStringLiteral("highVelocity"), note(6));
}

// Adds a loop label for each complete record. The count is at offset 28 and records of 24 bytes
// start at 36, so the second one is at 60.
void readSampler(const QBLAudioFileChunk& c, QBLAudioFileContent& content)
{
    const double rate = content.sampleRate();
    const int32_t count = c.intValueAtPosition(28);
    if (count <= 0 || !(rate > 0))
        return;
    for (uint64_t i = 0; i < uint64_t(count); ++i) {
        const uint64_t record = 36 + 24 * i;
        // The count comes from the file and is just an upper limit; a record that does not fit
        // ends the loop.
        if (record + 24 > c.dataLength())
            break;
        const int32_t type = c.intValueAtPosition(record + 4);
        const double start = u32(c, record + 8) / rate;
        const double end = u32(c, record + 12) / rate;
        // A label stores a start and a length, so the end position is turned into a difference in
        // seconds.
        auto label = newLabel("loop", start, end - start);
        static const QMap<int32_t, QString> types = {{-1, "none"}, {0, "forward"}, {1, "forwardBackward"}, {2, "backward"}};
        // A loop with an unlisted type is still added, but without a loopType value.
        if (types.contains(type))
            label->setValueForKey(QStringLiteral("loopType"), types.value(type));
        label->setValueForKey(QStringLiteral("loopPhase"), QStringLiteral("sustain"));
        content.labels().append(label);
    }
}

// Bit 0 of the flags marks a one-shot and bit 1 says that the root note counts. The caller can
// have the root note ignored through readRootNote.
void readAcid(const QBLAudioFileChunk& c, QBLAudioFileContent& content, bool readRootNote)
{
    const uint32_t flags = u32(c, 0);
    auto& m = content.metadata();
    m.insert(QStringLiteral("playbackType"), (flags & 1) ? QStringLiteral("oneShot") : QStringLiteral("loop"));
    // The note is reduced to its name within the octave: 57 % 12 = 9 gives "A". Converting to
    // unsigned first keeps the index from being negative.
    if (readRootNote && (flags & 2))
        m.insert(QStringLiteral("musicalKey"), noteNames().at(uint16_t(c.shortValueAtPosition(4)) % 12));
    // The beat count is stored for loops alone; a one-shot leaves the key untouched.
    if (!(flags & 1))
        m.insert(QStringLiteral("beats"), qint64(u32(c, 12)));
    m.insert(QStringLiteral("meterNumerator"), qint64(uint16_t(c.shortValueAtPosition(16))));
    m.insert(QStringLiteral("meterDenominator"), qint64(uint16_t(c.shortValueAtPosition(18))));
    m.insert(QStringLiteral("tempo"), double(c.floatValueAtPosition(20)));
}

// The header takes 28 bytes with the count at offset 4, and each record takes 32 bytes.
void readSlices(const QBLAudioFileChunk& c, QBLAudioFileContent& content)
{
    const double rate = content.sampleRate();
    const uint32_t count = u32(c, 4);
    if (count == 0 || !(rate > 0))
        return;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t record = 28 + 32 * i;
        if (record + 32 > c.dataLength())
            break;
        const uint32_t a = u32(c, record), p = u32(c, record + 8), b = u32(c, record + 16);
        // Passes over records whose first word is 2 and whose second position field is 0, unless
        // the slice lies at frame 0. Records from appendSlices get through, since it writes the
        // position into both fields.
        if (p != 0 && a == 2 && b == 0)
            continue;
        content.labels().append(newLabel("slice", p / rate));
    }
}

// Works in three steps: each cue point becomes a marker, the adtl list then supplies names and
// lengths, and finally markers with a length are replaced by region labels. Without an adtl chunk
// the markers stay unnamed.
void readCues(const QBLAudioFileChunk& cue, const QBLAudioFileChunk* adtl, QBLAudioFileContent& content)
{
    const double rate = content.sampleRate();
    const int32_t count = cue.intValueAtPosition(0);
    if (count <= 0 || !(rate > 0))
        return;
    QList<QBLAudioLabelRef> markers;
    for (uint64_t i = 0; i < uint64_t(count); ++i) {
        const uint64_t record = 4 + 24 * i;
        if (record + 24 > cue.dataLength())
            break;
        uint32_t frames = u32(cue, record + 4);
        // A zero in the first position field falls back to the one at offset 20. appendCues writes
        // the same frame number to both.
        if (frames == 0)
            frames = u32(cue, record + 20);
        auto label = newLabel("marker", frames / rate);
        label->setValueForKey(QStringLiteral("id"), qint64(u32(cue, record)));
        markers.append(label);
        content.labels().append(label);
    }
    if (!adtl)
        return;
    // Labels by id, looked up once: an id that two labels share names none.
    QHash<qint64, QBLAudioLabelRef> byID;
    // The lookup covers the whole label list, so a label that was there before and has an id takes
    // part, and can make an id ambiguous.
    for (const auto& label : std::as_const(content.labels())) {
        const QVariant value = label->valueForKey(QStringLiteral("id"));
        if (!value.isValid())
            continue;
        const auto it = byID.find(value.toLongLong());
        if (it == byID.end())
            byID.insert(value.toLongLong(), label);
        else
            it.value() = nullptr;
    }
    // Gives null both for an unknown id and for a shared one, so the code below handles the two
    // alike.
    auto only = [&](uint32_t id) { return byID.value(qint64(id)); };
    QSet<const QBLAudioLabel*> replaced;
    QList<QBLAudioLabelRef> regions;
    const uint64_t length = adtl->dataLength();
    // Names are assigned in the first pass and regions built in the second, because a region
    // copies the name of its marker and the list may hold the ltxt entry before the labl entry.
    for (int pass = 0; pass < 2; ++pass) {
        uint64_t q = 4;
        while (q + 8 <= length) {
            const uint32_t type = adtl->fourCharCodeAtPosition(q);
            const uint64_t size = u32(*adtl, q + 4);
            // The size includes the 4-byte cue id; requiring at least 4 keeps size - 4 from
            // wrapping to a huge length.
            if (pass == 0 && type == code("labl") && size >= 4) {
                if (auto label = only(u32(*adtl, q + 8))) {
                    const QString text = fieldText(bytesAt(*adtl, q + 12, size - 4));
                    if (!text.isNull())
                        label->setValueForKey(QStringLiteral("name"), text);
                }
            } else if (pass == 1 && type == code("ltxt") && size >= 8) {
                const uint32_t frames = u32(*adtl, q + 12);
                const qint64 id = qint64(u32(*adtl, q + 8));
                // A length of 0 describes no range, so that point remains a marker.
                auto marker = frames > 0 ? only(uint32_t(id)) : nullptr;
                // The id may belong to another kind of label, as the lookup is not limited to
                // markers; those are not converted.
                if (marker && marker->type() == QLatin1String("marker")) {
                    auto region = newLabel("region", marker->location(), frames / rate);
                    const QVariant name = marker->valueForKey(QStringLiteral("name"));
                    if (name.isValid())
                        region->setValueForKey(QStringLiteral("name"), name);
                    // The region carries no id: a later entry for it finds nothing.
                    byID.remove(id);
                    // The set holds plain pointers. They stay valid because the label list keeps
                    // its references until it is replaced at the end.
                    replaced.insert(marker.get());
                    regions.append(region);
                }
            }
            // The same stepping as in readInfo: header, data, then a pad byte after an odd size.
            q += 8 + size;
            q += q % 2;
        }
    }
    if (replaced.isEmpty())
        return;
    // The replaced markers leave the list, the regions follow at its end.
    QList<QBLAudioLabelRef> labels;
    labels.reserve(content.labels().size());
    for (const auto& label : std::as_const(content.labels()))
        if (!replaced.contains(label.get()))
            labels.append(label);
    content.labels() = labels + regions;
}

// An 8-byte count is followed by records of 88 bytes, so the second one starts at 96. Start and
// end are 64-bit frame numbers at offsets 12 and 20 of a record, and the name is at 52.
void readRegions(const QBLAudioFileChunk& c, QBLAudioFileContent& content)
{
    const double rate = content.sampleRate();
    if (c.dataLength() < 8 || !(rate > 0))
        return;
    const int64_t count = c.longLongValueAtPosition(0);
    if (count == 0)
        return;
    for (uint64_t i = 0; i < uint64_t(count); ++i) {
        const uint64_t record = 8 + 88 * i;
        // Ends the loop at the first incomplete record, whatever the count claims.
        if (record + 88 > c.dataLength())
            break;
        const double start = double(c.longLongValueAtPosition(record + 12)) / rate;
        const double end = double(c.longLongValueAtPosition(record + 20)) / rate;
        auto label = newLabel("region", start, end - start);
        const QString name = c.pascalStringAtPosition(record + 52);
        if (!name.isNull())
            label->setValueForKey(QStringLiteral("name"), name);
        content.labels().append(label);
    }
}

// Reads the document as a stream and stores the identifier when the full path is found. Each
// earlier way out leaves the metadata unchanged.
void readAXML(const QBLAudioFileChunk& c, QBLAudioFileContent& content)
{
    QByteArray data = bytesAt(c, 0, maximumMetadataChunkLength);
    const qsizetype zero = data.indexOf('\0');
    // Cuts off zero padding behind the document, which the XML reader would report as an error.
    if (zero >= 0)
        data.truncate(zero);
    QXmlStreamReader xml(data);
    // With namespace processing off, the prefixes are compared literally and need no declaration;
    // a document that uses other prefixes is not matched.
    xml.setNamespaceProcessing(false);
    // The path root > ebucore:coreMetadata > ebucore:identifier > dc:identifier,
    // each the first child of its name.
    static const char* const path[] = {nullptr, "ebucore:coreMetadata", "ebucore:identifier", "dc:identifier"};
    int matched = 0;  // levels of the path entered
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        // Stops at a document type declaration or an unresolved entity instead of interpreting it.
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference || depth > 64)
            return;
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            // The root is accepted under any name; below it the name must equal the next path
            // entry. The index stays within the array because the function returns as soon as the
            // fourth level matches.
            if (depth == matched + 1 && (matched == 0 || xml.qualifiedName() == QLatin1String(path[matched]))) {
                ++matched;
                if (matched == 4) {
                    const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements);
                    if (xml.hasError())
                        return;
                    // Drops the first five characters, the length of the "ISRC:" that appendAXML
                    // puts in front. A text of five characters or fewer holds no code and is
                    // ignored.
                    if (text.size() > 5)
                        content.metadata().insert(QStringLiteral("isrc"), text.mid(5));
                    return;
                }
            } else {
                // Skipping consumes the element up to its end tag, so the depth is taken back here
                // and equals the matched level again.
                xml.skipCurrentElement();
                --depth;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // Leaving a matched element without finding the rest ends the search.
            if (depth == matched)
                return;
            --depth;
        }
    }
}

// Presence of a key is enough, even if its value is empty.
bool hasBroadcastMetadata(const QBLAudioFileContent& content)
{
    for (const char* key : {"description", "originator", "originatorReference", "originationDate", "originationTime",
                            "timeReference", "smpteUMID", "codingHistory"})
        if (content.metadata().contains(QLatin1String(key)))
            return true;
    return false;
}

// Writes the fixed fields in the order and widths that readBroadcast addresses by offset, and then
// the coding history if there is one. Inserting or resizing a field would shift those behind it.
void appendBroadcast(const QBLAudioFileContent& content, QBLAudioFileChunk& chunk)
{
    const QVariantMap& m = content.metadata();
    appendFixedASCII(chunk, m.value(QStringLiteral("description")).toString(), 256);
    appendFixedASCII(chunk, m.value(QStringLiteral("originator")).toString(), 32);
    appendFixedASCII(chunk, m.value(QStringLiteral("originatorReference")).toString(), 32);
    chunk.appendString(QBLMetadataText::dateText(m.value(QStringLiteral("originationDate")), QStringLiteral("yyyy-MM-dd")), 10);
    chunk.appendString(QBLMetadataText::dateText(m.value(QStringLiteral("originationTime")), QStringLiteral("HH:mm:ss")), 8);
    // Turns seconds back into whole frames, dropping a fraction: 3600 seconds at 44100 give
    // 158760000.
    const double reference = std::trunc(m.value(QStringLiteral("timeReference")).toDouble() * content.sampleRate());
    // The upper limit lies just below the largest signed 64-bit value, so the cast is defined.
    // Negative or non-numeric results are written as 0.
    chunk.appendLongLong(reference > 0 && reference < 9.2e18 ? int64_t(reference) : 0);
    const bool hasUMID = m.contains(QStringLiteral("smpteUMID"));
    // Version 1 announces the UMID, which readBroadcast ignores under another version.
    chunk.appendShort(hasUMID ? 1 : 0);
    // Exactly 64 bytes, so the fields behind stay in place.
    QByteArray umid = m.value(QStringLiteral("smpteUMID")).toByteArray().left(64);
    umid.append(QByteArray(64 - umid.size(), '\0'));
    chunk.appendData(umid);
    // Fills the space from 412 to 602, where the coding history begins.
    chunk.appendPadOfLength(190);
    if (m.contains(QStringLiteral("codingHistory")))
        chunk.appendAsCString(m.value(QStringLiteral("codingHistory")), true);
}

// When there is iXML metadata the keys are kept, because the document still has to read them. Call
// this after appendBroadcast, which takes its fields from the same keys.
void removeBroadcastKeysUnlessInIXML(QBLAudioFileContent& content)
{
    if (QBLIXMLDocument::hasIXMLMetadata(content))
        return;
    for (const QString& key : QBLIXMLDocument::broadcastKeys())
        content.metadata().remove(key);
}

// Writes one entry and returns true, or writes nothing and returns false when the key is absent.
bool appendInfoEntry(const QBLAudioFileContent& content, uint32_t type, const QString& key, QBLAudioFileChunk& chunk)
{
    if (!content.metadata().contains(key))
        return false;
    QByteArray text = infoBytes(infoText(content.metadata().value(key)));
    text.append('\0');
    // The size counts the terminator and the pad byte: "ab" takes 2 + 1 + 1 = 4 bytes and "abc" 3
    // + 1 = 4. With an even size the next entry needs no extra pad, and fieldText drops the zeros
    // on reading.
    if (text.size() % 2)
        text.append('\0');
    chunk.appendFourCharCode(type);
    chunk.appendInt(int32_t(text.size()));
    chunk.appendData(text);
    return true;
}

void appendInstrument(const QBLAudioFileContent& content, QBLAudioFileChunk& chunk)
{
    // A missing key is written as 0. Negative values keep their low 8 bits, so -5 becomes 0xFB and
    // is read back as -5.
    for (const QString& key : instrumentKeys())
        chunk.appendByte(int8_t(uint8_t(content.metadata().value(key).toLongLong() & 0xFF)));
}

// Writes a 36-byte header and one 24-byte record per loop, and returns the number of loops. The
// layout matches the offsets in readSampler.
int appendSampler(const QBLAudioFileContent& content, bool wave64, QBLAudioFileChunk& chunk)
{
    QList<QBLAudioLabelRef> loops;
    for (const auto& label : content.labels()) {
        if (!label)
            continue;
        const QString loopType = label->valueForKey(QStringLiteral("loopType")).toString();
        // For Wave64 the loopType value selects the labels, whatever their label type, and "none"
        // or a missing value leaves one out. Otherwise each label of type "loop" is written.
        if (wave64 ? (loopType == "forward" || loopType == "forwardBackward" || loopType == "backward")
                   : label->type() == QLatin1String("loop"))
            loops.append(label);
    }
    const double rate = content.sampleRate();
    const QVariantMap& m = content.metadata();
    // The pitch is the unity note plus an unsigned fraction of a semitone
    // (0x80000000 is 50 cents), so a detune below 0 lowers the note by one.
    int64_t note = m.value(QStringLiteral("baseNote")).toLongLong();
    const double detune = std::clamp(m.value(QStringLiteral("detune")).toDouble(), -50.0, 50.0);
    double fraction = detune / 100.0;
    // A detune of -25 on note 60 gives a fraction of -0.25, which becomes note 59 and 0.75,
    // written as 0xC0000000.
    if (fraction < 0) {
        note -= 1;
        fraction += 1.0;
    }
    // Lowering note 0 would give a negative note, so the lowest note is written without a
    // fraction.
    if (note < 0) {
        note = 0;
        fraction = 0;
    }
    // A tiny negative detune can round up to a fraction of a full 1.0, which would need 33 bits;
    // the limit holds it at the largest 32-bit value.
    const uint32_t pitch = uint32_t(std::min(std::round(fraction * 4294967296.0), 4294967295.0));
    chunk.appendInt(0);
    chunk.appendInt(0);
    // The length of one sample in nanoseconds, cut to a whole number: 22675 at a rate of 44100.
    chunk.appendInt(rate > 0 ? int32_t(uint32_t(std::min(1.0e9 / rate, 4294967295.0))) : 0);
    chunk.appendInt(int32_t(std::min<int64_t>(note, INT32_MAX)));
    chunk.appendInt(int32_t(pitch));
    chunk.appendInt(0);
    chunk.appendInt(0);
    chunk.appendInt(int32_t(loops.size()));
    chunk.appendInt(0);
    int id = 0;
    for (const auto& loop : loops) {
        const QString loopType = loop->valueForKey(QStringLiteral("loopType")).toString();
        chunk.appendInt(++id);
        // The same numbers as in the type map of readSampler; a loop without a recognized type is
        // written as forward, 0.
        chunk.appendInt(loopType == "forwardBackward" ? 1 : loopType == "backward" ? 2 : 0);
        chunk.appendInt(int32_t(uint32_t(framesForSeconds(loop->start(), rate, UINT32_MAX))));
        chunk.appendInt(int32_t(uint32_t(framesForSeconds(loop->end(), rate, UINT32_MAX))));
        chunk.appendInt(0);
        chunk.appendInt(0);
    }
    return int(loops.size());
}

// Fills two chunks in step: `cue` gets the positions and `adtl` the names and lengths, tied
// together by the cue id. Markers are numbered from firstID and regions continue after them, so 2
// markers and 1 region starting at 1 get 1, 2 and 3.
void appendCues(const QBLAudioFileContent& content, uint32_t firstID, QBLAudioFileChunk& cue, QBLAudioFileChunk& adtl)
{
    const QList<QBLAudioLabelRef> markers = labelsOfType(content, "marker");
    const QList<QBLAudioLabelRef> regions = labelsOfType(content, "region");
    const double rate = content.sampleRate();
    // A region is a cue point too, with its length in an ltxt entry, so the count covers both
    // kinds.
    cue.appendInt(int32_t(markers.size() + regions.size()));
    adtl.appendFourCharCode(code("adtl"));
    uint32_t id = firstID;
    auto appendName = [&](uint32_t cueID, const QVariant& name) {
        QByteArray text = infoBytes(name.toString());
        text.append('\0');
        // The size field covers the 4-byte id, the text, its terminator and the pad: "ab" gives 4
        // + 3 = 7, padded to 8.
        if ((4 + text.size()) % 2)
            text.append('\0');
        adtl.appendFourCharCode(code("labl"));
        adtl.appendInt(int32_t(4 + text.size()));
        adtl.appendInt(int32_t(cueID));
        adtl.appendData(text);
    };
    auto appendPoint = [&](const QBLAudioLabelRef& label) {
        // Positions past 32 bits stop at the largest one instead of wrapping.
        const uint32_t frames = uint32_t(framesForSeconds(label->location(), rate, UINT32_MAX));
        cue.appendInt(int32_t(id));
        cue.appendInt(int32_t(frames));
        cue.appendFourCharCode(code("data"));
        cue.appendInt(0);
        cue.appendInt(0);
        // The position is repeated here, in the field readCues falls back on when the first one is
        // 0.
        cue.appendInt(int32_t(frames));
    };
    for (const auto& marker : markers) {
        appendPoint(marker);
        const QVariant name = marker->valueForKey(QStringLiteral("name"));
        if (name.isValid())
            appendName(id, name);
        // The number advances even when the marker has no name, so each point has its own id.
        ++id;
    }
    for (const auto& region : regions) {
        appendPoint(region);
        const QVariant name = region->valueForKey(QStringLiteral("name"));
        if (name.isValid())
            appendName(id, name);
        adtl.appendFourCharCode(code("ltxt"));
        // The entry size: 4 bytes each for id, length and purpose code, plus the 8 zero bytes at
        // the end.
        adtl.appendInt(20);
        adtl.appendInt(int32_t(id));
        adtl.appendInt(int32_t(uint32_t(framesForSeconds(region->length(), rate, UINT32_MAX))));
        adtl.appendFourCharCode(code("rgn "));
        adtl.appendPadOfLength(8);
        ++id;
    }
}

bool hasAcidMetadata(const QBLAudioFileContent& content)
{
    // A single key is enough to call for the chunk; appendAcid fills in defaults for the others.
    for (const QString& key : acidKeys())
        if (content.metadata().contains(key))
            return true;
    return false;
}

// Writes the fields at the offsets readAcid uses: flags at 0, root note at 4, beats at 12, meter
// at 16 and 18, tempo at 20. A missing playbackType is written as a loop.
void appendAcid(const QBLAudioFileContent& content, QBLAudioFileChunk& chunk)
{
    const QVariantMap& m = content.metadata();
    // A key that is not one of the twelve names is left out, not written as
    // a note below C.
    const qsizetype keyIndex = m.contains(QStringLiteral("musicalKey"))
                                   ? noteNames().indexOf(m.value(QStringLiteral("musicalKey")).toString())
                                   : -1;
    uint32_t flags = m.value(QStringLiteral("playbackType")).toString() == QLatin1String("oneShot") ? 1 : 0;
    // Without this bit readAcid ignores the root note, so a missing or unknown key is not read
    // back as "C".
    if (keyIndex >= 0)
        flags |= 2;
    // The fallback stands in for a missing key alone; a value that is present but not numeric
    // becomes 0.
    auto value = [&](const char* key, double fallback) {
        return m.contains(QLatin1String(key)) ? m.value(QLatin1String(key)).toDouble() : fallback;
    };
    chunk.appendInt(int32_t(flags));
    // 48 is a multiple of 12, so the name survives the round trip: "A" is index 9, written as 57,
    // and 57 % 12 is 9 again.
    chunk.appendShort(int16_t(keyIndex >= 0 ? 48 + keyIndex : 0));
    chunk.appendShort(int16_t(0x8000));
    chunk.appendInt(0);
    chunk.appendInt(int32_t(uint32_t(value("beats", 4))));
    chunk.appendShort(int16_t(uint16_t(value("meterNumerator", 4))));
    chunk.appendShort(int16_t(uint16_t(value("meterDenominator", 4))));
    chunk.appendFloat(float(value("tempo", 120)));
}

bool hasSlices(const QBLAudioFileContent& content)
{
    return !labelsOfType(content, "slice").isEmpty();
}

// Writes a header of seven 32-bit words, 28 bytes, and a record of eight words for each slice, the
// sizes readSlices steps by.
void appendSlices(const QBLAudioFileContent& content, bool everyRecordFlagged, QBLAudioFileChunk& chunk)
{
    QList<QBLAudioLabelRef> slices = labelsOfType(content, "slice");
    // Sorting makes the record marked as first the earliest slice, whatever the label order. The
    // stable sort keeps slices at the same location in list order.
    std::stable_sort(slices.begin(), slices.end(),
                     [](const QBLAudioLabelRef& a, const QBLAudioLabelRef& b) { return a->location() < b->location(); });
    for (int32_t word : {28, int32_t(slices.size()), 65, 5, 1, 0, 0})
        chunk.appendInt(word);
    bool first = true;
    for (const auto& slice : slices) {
        const int32_t position = int32_t(uint32_t(framesForSeconds(slice->location(), content.sampleRate(), UINT32_MAX)));
        // The position goes into the third and the fifth word. readSlices drops a record whose
        // first word is 2 when the fifth is 0 and the third is not, so both have to be filled.
        for (int32_t word : {(first || everyRecordFlagged) ? 2 : 0, 0, position, 0, position, 0, 0, 0})
            chunk.appendInt(word);
        first = false;
    }
}

// Builds the element path that readAXML follows, with the prefixes spelled exactly as it compares
// them.
void appendAXML(const QBLAudioFileContent& content, QBLAudioFileChunk& chunk)
{
    QByteArray xml =
        "<ebucore:ebuCoreMain xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:ebucore=\"urn:ebu:metadata-schema:ebuCore_2012\"><ebucore:coreMetadata>"
        "<ebucore:identifier typeLabel=\"GUID\" typeDefinition=\"Globally Unique Identifier\" formatLabel=\"ISRC\" "
        "formatDefinition=\"International Standard Recording Code\" "
        "formatLink=\"http://www.ebu.ch/metadata/cs/ebu_IdentifierTypeCodeCS.xml#3.7\"><dc:identifier>ISRC:";
    // Escaping keeps characters such as & and < in the value from breaking the document. A missing
    // value leaves just the five-character prefix, which readAXML ignores.
    xml += escapeXML(content.metadata().value(QStringLiteral("isrc")).toString());
    xml += "</dc:identifier></ebucore:identifier></ebucore:coreMetadata></ebucore:ebuCoreMain>";
    chunk.appendData(xml);
}

}  // namespace QBLWAVEChunkCodecs
