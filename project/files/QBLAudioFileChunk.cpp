/*
 * Reads typed fields out of a chunk's data and builds the data of chunks to be written, in either
 * byte order. Reads end in readBytes, which checks the range against dataLength and takes the
 * bytes from the buffer if there is one, else from the file. Appended fields collect in the
 * buffer, and buffer() marks it as the chunk's data, so later reads see it and no longer the file.
 * appendToFile then puts header, buffer and padding at the end of the writer's file. Setting a
 * writer drops the reader, so data to be copied between files has to be loaded first.
 */
#include "project/files/QBLAudioFileChunk.h"

#include "project/core/QBLExtension.h"
#include "project/core/QBLRanges.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLFileWriter.h"

#include <QDateTime>

#include <cstring>

namespace {

QString stringValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return value.toString();
}

}  // namespace

void QBLAudioFileChunk::setGUID(const QByteArray& guid)
{
    // Cutting to 12 first keeps the pad count below from going negative; 8 bytes given, for
    // example, get 4 zeros. With the flag set, appendToFile writes these bytes right after the
    // four of the type, which makes up a full 16-byte GUID.
    m_guid = guid.left(12);
    m_guid.append(QByteArray(12 - m_guid.size(), '\0'));
    m_usesGUID = true;
}

void QBLAudioFileChunk::reset()
{
    // Byte order, padding multiple, size settings and the file are kept, so the next contents are
    // laid out the same way.
    m_data.clear();
    m_type = 0;
    m_guid = QByteArray(12, '\0');
    m_usesGUID = false;
    m_chunkID = 0;
    m_name = QString();
}

QByteArray& QBLAudioFileChunk::buffer()
{
    // From here on dataLength and readBytes use the buffer. On a chunk that is still only in the
    // file this starts an empty buffer that hides the file's data, so call loadFromFile before
    // appending to such a chunk.
    m_hasData = true;
    return m_data;
}

void QBLAudioFileChunk::loadFromFile()
{
    if (m_hasData)
        return;
    // A failed read gives empty data, so the size check below keeps the chunk unloaded and a later
    // call can try again. A chunk of length 0 passes the check and counts as loaded.
    const QByteArray bytes = dataAtPosition(0, m_dataLength);
    if (bytes.size() == qsizetype(m_dataLength)) {
        m_data = bytes;
        m_hasData = true;
    }
}

QString QBLAudioFileChunk::description() const
{
    const QString code = QBLExtension::stringWithFourCharCode(m_type);
    return QStringLiteral("QBLAudioFileChunk '%1' %2 bytes %3")
        .arg(code)
        .arg(dataLength())
        .arg(m_hasData ? QString() : QStringLiteral("(not loaded)"));
}

bool QBLAudioFileChunk::appendToFile(QBLErrorRef* error)
{
    if (!m_writer)
        return QBLFail<QBLFileError>(error, EBADF);
    if (!m_writer->setPositionToEnd(error))
        return false;
    // Only the buffer is written, never data still in a file. The length is taken before padding,
    // so the size field does not count the pad bytes.
    const uint64_t length = uint64_t(m_data.size());
    // A chunk of type 0 gets no header: its buffer goes out as raw bytes.
    if (m_type != 0) {
        QByteArray header;
        auto put = [&](uint64_t value, int width) {
            for (int i = 0; i < width; ++i) {
                const int shift = m_byteOrder == littleEndian ? 8 * i : 8 * (width - 1 - i);
                header.append(char(value >> shift));
            }
        };
        // The type is written first character first in both byte orders; only the size field
        // follows m_byteOrder.
        for (int i = 3; i >= 0; --i)
            header.append(char(m_type >> (8 * i)));
        if (m_usesGUID)
            header.append(m_guid);
        const bool isUUID = m_type == QBLExtension::fourCharCode(QStringLiteral("uuid"));
        // Wave64 sizes count the 24 header bytes (16 of GUID, 8 of size), so 10 bytes of data are
        // stored as 34. In CAF the header is not counted, but the UUID belongs to the data: a uuid
        // chunk with 10 bytes behind its UUID is stored as 26.
        if (m_usesLongLongSizes)
            put(length + (m_sizeIncludesNameAndSize ? 24 : 0) + (isUUID ? 16 : 0), 8);
        else
            put(length, 4);
        if (isUUID)
            header.append(m_uuid.toRfc4122());
        if (!m_writer->writeData(header, error))
            return false;
    }
    if (!m_writer->writeData(m_data, error))
        return false;
    // Testing the multiple first avoids a division by zero when no padding is set. With a multiple
    // of 8, 13 bytes of data leave a remainder of 5 and get 3 zeros.
    if (m_byteCountMultiple && length % m_byteCountMultiple)
        return m_writer->writeData(QByteArray(qsizetype(m_byteCountMultiple - length % m_byteCountMultiple), '\0'), error);
    return true;
}

bool QBLAudioFileChunk::readBytes(uint64_t position, void* out, uint64_t length) const
{
    // The position is compared first so that the subtraction cannot wrap. With 10 bytes available,
    // 4 bytes at position 8 are refused because only 2 are left.
    const uint64_t available = dataLength();
    if (position > available || length > available - position)
        return false;
    if (m_hasData) {
        std::memcpy(out, m_data.constData() + position, size_t(length));
        return true;
    }
    if (!m_reader || m_dataLocation > UINT64_MAX - position)
        return false;
    // The reader is shared, so even this const method moves its position. Code that uses the same
    // reader has to set its own position again after reading a chunk field.
    if (!m_reader->setPosition(m_dataLocation + position))
        return false;
    uint64_t n = length;
    return m_reader->getBuffer(out, &n);
}

uint64_t QBLAudioFileChunk::readUnsigned(uint64_t position, int width) const
{
    // The width must be at most 8. A failed read returns 0, which callers cannot tell from a
    // stored 0.
    unsigned char b[8];
    if (!readBytes(position, b, uint64_t(width)))
        return 0;
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        // Bytes are taken from the most significant down, which for little endian means from the
        // last one back. The bytes 01 02 give 0x0102 in big endian and 0x0201 in little endian.
        const int index = m_byteOrder == littleEndian ? width - 1 - i : i;
        value = value << 8 | b[index];
    }
    return value;
}

int8_t QBLAudioFileChunk::charValueAtPosition(uint64_t position) const
{
    return int8_t(readUnsigned(position, 1));
}

int16_t QBLAudioFileChunk::shortValueAtPosition(uint64_t position) const
{
    return int16_t(readUnsigned(position, 2));
}

int32_t QBLAudioFileChunk::intValueAtPosition(uint64_t position) const
{
    return int32_t(readUnsigned(position, 4));
}

int64_t QBLAudioFileChunk::longLongValueAtPosition(uint64_t position) const
{
    return int64_t(readUnsigned(position, 8));
}

float QBLAudioFileChunk::floatValueAtPosition(uint64_t position) const
{
    // Going through an integer applies the chunk's byte order; memcpy then moves the bits without
    // breaking the aliasing rules. The double version below works the same way.
    const uint32_t bits = uint32_t(readUnsigned(position, 4));
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

double QBLAudioFileChunk::doubleValueAtPosition(uint64_t position) const
{
    const uint64_t bits = readUnsigned(position, 8);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

double QBLAudioFileChunk::float80ValueAtPosition(uint64_t position) const
{
    // The ten bytes are handed on as they lie in the data; the chunk's byte order is not applied.
    unsigned char b[10];
    if (!readBytes(position, b, 10))
        return 0;
    return QBLDoubleFromExtended80(b);
}

uint32_t QBLAudioFileChunk::fourCharCodeAtPosition(uint64_t position) const
{
    unsigned char b[4];
    if (!readBytes(position, b, 4))
        return 0;
    // The first character always lands in the top byte, whatever the byte order, so 'data'
    // compares equal in RIFF and in IFF files.
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

QString QBLAudioFileChunk::pascalStringAtPosition(uint64_t position) const
{
    // The first byte holds the length. If the text it announces runs past the chunk, the result is
    // a null string, not a shortened one.
    unsigned char n = 0;
    if (!readBytes(position, &n, 1) || n == 0)
        return {};
    QByteArray bytes(n, '\0');
    if (!readBytes(position + 1, bytes.data(), n))
        return {};
    return QString::fromLatin1(bytes);
}

QString QBLAudioFileChunk::cStringAtPosition(uint64_t position) const
{
    const uint64_t available = dataLength();
    if (position >= available)
        return {};
    // Looks at no more than 256 bytes, fewer near the end of the data. If there is no zero among
    // them, all of them become the string.
    const uint64_t n = std::min<uint64_t>(256, available - position);
    QByteArray bytes(qsizetype(n), '\0');
    if (!readBytes(position, bytes.data(), n) || bytes[0] == '\0')
        return {};
    const qsizetype zero = bytes.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? bytes : bytes.left(zero));
}

QString QBLAudioFileChunk::stringAtPosition(uint64_t position, uint64_t length) const
{
    // For text fields of fixed width: the whole field must lie in the chunk, and the text ends at
    // its first zero or, without one, at the field's end.
    QByteArray bytes = dataAtPosition(position, length);
    if (bytes.isEmpty() || bytes[0] == '\0')
        return {};
    const qsizetype zero = bytes.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? bytes : bytes.left(zero));
}

QString QBLAudioFileChunk::unicharStringAtPosition(uint64_t position, uint64_t length) const
{
    // An odd length is rounded down to whole units, 7 to 6. The units are read low byte first
    // whatever the chunk's byte order, which matches appendAsUnicodeString.
    const QByteArray bytes = dataAtPosition(position, length & ~uint64_t(1));
    QString s;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
        if (unit == 0)
            break;
        s.append(QChar(unit));
    }
    return s.isEmpty() ? QString() : s;
}

QByteArray QBLAudioFileChunk::dataAtPosition(uint64_t position, uint64_t length) const
{
    // Checking before the allocation keeps a bad length field from requesting a huge buffer.
    const uint64_t available = dataLength();
    if (position > available || length > available - position)
        return {};
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    if (!readBytes(position, bytes.data(), length))
        return {};
    return bytes;
}

QString QBLAudioFileChunk::stringForID(uint64_t id) const
{
    if (id == 0 || m_type != QBLExtension::fourCharCode(QStringLiteral("strg")))
        return {};
    const uint64_t count = uint32_t(readUnsigned(0, 4));
    // A 4-byte count is followed by entries of 12 bytes, a 4-byte ID and an 8-byte offset, and
    // then by the text. Offsets count from the end of the table: with 2 entries it ends at 28, so
    // offset 5 means position 33.
    const uint64_t table = 4 + count * 12;
    // A count that the data could not hold is refused before the loop would run over it. If an ID
    // occurs twice, the first entry wins.
    if (count == 0 || count > dataLength() / 12)
        return {};
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = 4 + i * 12;
        if (uint32_t(readUnsigned(entry, 4)) != id)
            continue;
        const uint64_t offset = readUnsigned(entry + 4, 8);
        if (offset > UINT64_MAX - table)
            return {};
        return cStringAtPosition(table + offset);
    }
    return {};
}

void QBLAudioFileChunk::appendUnsigned(uint64_t value, int width)
{
    // Mirrors readUnsigned and writes only the low `width` bytes. For a width of 4 the first byte
    // is shifted by 24 in big endian and by 0 in little endian.
    QByteArray& b = buffer();
    for (int i = 0; i < width; ++i) {
        const int shift = m_byteOrder == littleEndian ? 8 * i : 8 * (width - 1 - i);
        b.append(char(value >> shift));
    }
}

void QBLAudioFileChunk::appendByte(int8_t value)
{
    buffer().append(char(value));
}

void QBLAudioFileChunk::appendShort(int16_t value)
{
    appendUnsigned(uint16_t(value), 2);
}

void QBLAudioFileChunk::appendInt(int32_t value)
{
    appendUnsigned(uint32_t(value), 4);
}

void QBLAudioFileChunk::appendLongLong(int64_t value)
{
    appendUnsigned(uint64_t(value), 8);
}

void QBLAudioFileChunk::appendFloat(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    appendUnsigned(bits, 4);
}

void QBLAudioFileChunk::appendDouble(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    appendUnsigned(bits, 8);
}

void QBLAudioFileChunk::appendAsFloat80(double value)
{
    unsigned char b[10];
    QBLExtended80FromDouble(b, value);
    buffer().append(reinterpret_cast<const char*>(b), 10);
}

void QBLAudioFileChunk::appendFourCharCode(uint32_t code)
{
    QByteArray& b = buffer();
    for (int i = 3; i >= 0; --i)
        b.append(char(code >> (8 * i)));
}

void QBLAudioFileChunk::appendGUID(const QByteArray& guid)
{
    // Needs a buffer that already exists; without one nothing is added.
    if (!m_hasData)
        return;
    m_data.append(guid);
}

void QBLAudioFileChunk::appendAsPascalString(const QVariant& value, bool pad)
{
    QByteArray bytes;
    if (value.isValid() && !value.isNull()) {
        QByteArray ascii = QBLExtension::lossyASCIICString(stringValue(value));
        ascii.chop(1);  // the terminating zero
        // The length has to fit into one byte.
        if (ascii.size() > 255)
            ascii.truncate(255);
        bytes.append(char(uint8_t(ascii.size())));
        bytes.append(ascii);
    } else {
        bytes.append('\0');
    }
    // The length byte counts towards the padding: "ab" takes 3 bytes and gets a zero, "abc" takes
    // 4 and gets none.
    if (pad && bytes.size() % 2)
        bytes.append('\0');
    buffer().append(bytes);
}

void QBLAudioFileChunk::appendAsCString(const QVariant& value, bool pad)
{
    if (!value.isValid() || value.isNull()) {
        buffer().append('\0');
        return;
    }
    // The terminating zero is kept here and counts towards the even size.
    QByteArray bytes = QBLExtension::lossyASCIICString(stringValue(value));
    if (pad && bytes.size() % 2)
        bytes.append('\0');
    buffer().append(bytes);
}

void QBLAudioFileChunk::appendAsCString(const QString& string, uint64_t size)
{
    // Returns early because size - 1 below would wrap.
    if (size == 0)
        return;
    QByteArray bytes;
    if (!string.isNull()) {
        bytes = QBLExtension::lossyASCIICString(string);
        bytes.chop(1);
    }
    // One byte is held back so that the field always ends in a zero: "abcdef" in a field of 4
    // becomes "abc" and a zero.
    bytes.truncate(qsizetype(size - 1));
    bytes.append(QByteArray(qsizetype(size) - bytes.size(), '\0'));
    buffer().append(bytes);
}

void QBLAudioFileChunk::appendAsUnicodeString(const QString& string)
{
    QByteArray& b = buffer();
    for (QChar c : string) {
        b.append(char(c.unicode() & 0xFF));
        b.append(char(c.unicode() >> 8));
    }
    b.append(2, '\0');
}

void QBLAudioFileChunk::appendString(const QString& string)
{
    if (string.isNull())
        return;
    buffer().append(string.toUtf8());
}

void QBLAudioFileChunk::appendString(const QString& string, uint64_t size)
{
    // The size counts UTF-8 bytes, not characters, and text that fills the field has no zero
    // behind it.
    QByteArray bytes = string.toUtf8().left(qsizetype(size));
    bytes.append(QByteArray(qsizetype(size) - bytes.size(), '\0'));
    buffer().append(bytes);
}

void QBLAudioFileChunk::appendData(const QByteArray& data)
{
    buffer().append(data);
}

void QBLAudioFileChunk::appendBytes(const void* bytes, uint64_t length)
{
    buffer().append(static_cast<const char*>(bytes), qsizetype(length));
}

void QBLAudioFileChunk::appendPadByte()
{
    // Evens out the length of the whole buffer, so the next field starts at an even position in
    // the chunk's data.
    if (buffer().size() % 2)
        m_data.append('\0');
}

void QBLAudioFileChunk::appendPadOfLength(uint64_t length)
{
    buffer().append(QByteArray(qsizetype(length), '\0'));
}

void QBLAudioFileChunk::replaceIntAtPosition(uint64_t position, int32_t value)
{
    // Overwrites in place and never grows the buffer; a position without 4 bytes behind it is
    // ignored.
    if (!m_hasData || position > uint64_t(m_data.size()) || 4 > uint64_t(m_data.size()) - position)
        return;
    for (int i = 0; i < 4; ++i) {
        const int shift = m_byteOrder == littleEndian ? 8 * i : 8 * (3 - i);
        m_data[qsizetype(position) + i] = char(uint32_t(value) >> shift);
    }
}

void QBLAudioFileChunk::replaceBytesInRange(uint64_t location, uint64_t length, const void* bytes)
{
    // The bytes are copied as they are, without regard to byte order, and must be at least
    // `length` long. A range that does not fit is ignored as a whole.
    if (!m_hasData || location > uint64_t(m_data.size()) || length > uint64_t(m_data.size()) - location)
        return;
    std::memcpy(m_data.data() + location, bytes, size_t(length));
}
