#pragma once
// One chunk of a chunked audio file (IFF, RIFF, Wave64, CAF): a view of a
// stretch of a file being read, fetched on demand, or a growing buffer for a
// chunk being written. Readers never fail: a field that does not lie wholly
// within the chunk's data reads as 0 or as a null string or data.

#include "project/core/QBLError.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <cstdint>
#include <memory>

class QBLFileReader;
class QBLFileWriter;

class QBLAudioFileChunk {
public:
    static constexpr int64_t littleEndian = 1;
    static constexpr int64_t bigEndian = 2;

    QBLAudioFileChunk() = default;

    int64_t byteOrder() const { return m_byteOrder; }
    void setByteOrder(int64_t order) { m_byteOrder = order; }
    uint64_t byteCountMultiple() const { return m_byteCountMultiple; }
    void setByteCountMultiple(uint64_t multiple) { m_byteCountMultiple = std::min<uint64_t>(multiple, 8); }
    bool usesGUID() const { return m_usesGUID; }
    bool usesLongLongSizes() const { return m_usesLongLongSizes; }
    void setUsesLongLongSizes(bool uses) { m_usesLongLongSizes = uses; }
    bool sizeIncludesNameAndSize() const { return m_sizeIncludesNameAndSize; }
    void setSizeIncludesNameAndSize(bool includes) { m_sizeIncludesNameAndSize = includes; }
    uint32_t type() const { return m_type; }
    void setType(uint32_t type) { m_type = type; }
    QUuid uuid() const { return m_uuid; }
    void setUuid(const QUuid& uuid) { m_uuid = uuid; }
    QByteArray guid() const { return m_guid; }
    // The last 12 bytes of the GUID; shorter data is padded with zeros.
    void setGUID(const QByteArray& guid);
    int16_t chunkID() const { return m_chunkID; }
    void setChunkID(int16_t id) { m_chunkID = id; }
    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }

    // The file the chunk is read from or written to.
    std::shared_ptr<QBLFileReader> fileReader() const { return m_reader; }
    std::shared_ptr<QBLFileWriter> fileWriter() const { return m_writer; }
    void setFile(std::shared_ptr<QBLFileReader> reader) { m_reader = std::move(reader); m_writer.reset(); }
    void setFile(std::shared_ptr<QBLFileWriter> writer) { m_writer = std::move(writer); m_reader.reset(); }

    bool hasData() const { return m_hasData; }
    const QByteArray& data() const { return m_data; }
    uint64_t location() const { return m_location; }
    void setLocation(uint64_t location) { m_location = location; }
    uint64_t dataLocation() const { return m_dataLocation; }
    void setDataLocation(uint64_t location) { m_dataLocation = location; }
    // The buffer's length once a buffer exists, else the length in the file.
    uint64_t dataLength() const { return m_hasData ? uint64_t(m_data.size()) : m_dataLength; }
    void setDataLength(uint64_t length) { m_dataLength = length; }

    void reset();
    // Reads the whole data into the buffer when there is none yet.
    void loadFromFile();
    QString description() const;
    // Header, data and padding at the end of the writer's file.
    bool appendToFile(QBLErrorRef* error = nullptr);

    int8_t charValueAtPosition(uint64_t position) const;
    int16_t shortValueAtPosition(uint64_t position) const;
    int32_t intValueAtPosition(uint64_t position) const;
    int64_t longLongValueAtPosition(uint64_t position) const;
    float floatValueAtPosition(uint64_t position) const;
    double doubleValueAtPosition(uint64_t position) const;
    double float80ValueAtPosition(uint64_t position) const;
    uint32_t fourCharCodeAtPosition(uint64_t position) const;
    QString pascalStringAtPosition(uint64_t position) const;
    QString cStringAtPosition(uint64_t position) const;
    QString stringAtPosition(uint64_t position, uint64_t length) const;
    QString unicharStringAtPosition(uint64_t position, uint64_t length) const;
    QByteArray dataAtPosition(uint64_t position, uint64_t length) const;
    QString stringForID(uint64_t id) const;

    void appendByte(int8_t value);
    void appendShort(int16_t value);
    void appendInt(int32_t value);
    void appendLongLong(int64_t value);
    void appendFloat(float value);
    void appendDouble(double value);
    void appendAsFloat80(double value);
    void appendFourCharCode(uint32_t code);
    void appendGUID(const QByteArray& guid);
    // Text of 256 ASCII bytes or more is cut to 255, so later fields stay
    // where readers expect them.
    void appendAsPascalString(const QVariant& value, bool pad);
    void appendAsCString(const QVariant& value, bool pad);
    void appendAsCString(const QString& string, uint64_t size);
    void appendAsUnicodeString(const QString& string);
    void appendString(const QString& string);
    void appendString(const QString& string, uint64_t size);
    void appendData(const QByteArray& data);
    void appendBytes(const void* bytes, uint64_t length);
    void appendPadByte();
    void appendPadOfLength(uint64_t length);
    void replaceIntAtPosition(uint64_t position, int32_t value);
    void replaceBytesInRange(uint64_t location, uint64_t length, const void* bytes);

private:
    bool readBytes(uint64_t position, void* out, uint64_t length) const;
    uint64_t readUnsigned(uint64_t position, int width) const;
    void appendUnsigned(uint64_t value, int width);
    QByteArray& buffer();

    int64_t m_byteOrder = bigEndian;
    uint64_t m_byteCountMultiple = 0;
    bool m_usesGUID = false;
    bool m_usesLongLongSizes = false;
    bool m_sizeIncludesNameAndSize = false;
    uint32_t m_type = 0;
    QUuid m_uuid;
    QByteArray m_guid = QByteArray(12, '\0');
    int16_t m_chunkID = 0;
    QString m_name;
    std::shared_ptr<QBLFileReader> m_reader;
    std::shared_ptr<QBLFileWriter> m_writer;
    QByteArray m_data;
    bool m_hasData = false;
    uint64_t m_location = 0;
    uint64_t m_dataLocation = 0;
    uint64_t m_dataLength = 0;
};

using QBLAudioFileChunkRef = std::shared_ptr<QBLAudioFileChunk>;
