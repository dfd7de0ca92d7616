/*
 * Walks the chunk headers of AIFF, WAVE, Wave64 and CAF files and lists the chunks without loading
 * their data. Each list's constructor steps from header to header; makeChunk records type, place
 * and length and applies the byte order and size rules from configure. The chunks share the reader
 * and fetch their contents through it when asked. A walk stops without an error at a header it
 * cannot use, so a damaged file yields the chunks found up to there. Lookups go through the list
 * in file order and return the first match, or null.
 */
#include "project/files/QBLAudioFileChunkList.h"

#include "project/core/QBLAudioStreamDescription.h"
#include "project/core/QBLExtension.h"
#include "project/files/QBLFileReader.h"

#include <QStringList>

#include <functional>

namespace {

constexpr uint32_t code(const char (&c)[5])
{
    return QBLFourCharCode(c);
}

// Reads `width` bytes at an absolute position; false when they are not all there.
bool readAt(QBLFileReader& reader, uint64_t position, unsigned char* out, uint64_t width)
{
    uint64_t n = width;
    return reader.setPosition(position) && reader.getBuffer(out, &n);
}

// Puts together a header field of up to 8 bytes, most significant byte first; `little` takes them
// from the last one back.
uint64_t number(const unsigned char* b, int width, bool little)
{
    uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | b[little ? width - 1 - i : i];
    return value;
}

// Filler chunks are stepped over but not listed.
bool isSkipped(uint32_t type)
{
    return type == 0 || type == code("JUNK") || type == code("free");
}

// IFF and RIFF: the next header is looked for right behind the data and,
// after an odd size, once more one byte later (the pad byte).
void walkIFF(QBLAudioFileChunkList& list, QList<QBLAudioFileChunkRef>& out, const std::shared_ptr<QBLFileReader>& reader,
             bool little, const std::function<QBLAudioFileChunkRef(uint32_t, uint64_t, uint64_t, uint64_t)>& make)
{
    const uint64_t fileLength = reader->length();
    unsigned char b[8];
    // The minimum of 12 bytes also keeps fileLength - 8 below from wrapping.
    if (fileLength < 12 || !readAt(*reader, 4, b, 4))
        return;
    // A RIFF size of 0 was never patched (a recording that did not finish):
    // the chunks run to the end of the file, and so does a 'data' chunk of
    // size 0.
    const uint64_t declared = number(b, 4, little);
    const bool unpatched = little && declared == 0;
    // The declared size counts from byte 8, so a size of 100 ends the chunks at 108. A header of 8
    // bytes must therefore start before 100 to have data behind it, which is why the size itself
    // serves as the limit for p.
    const uint64_t limit = unpatched ? fileLength - 8 : std::min<uint64_t>(fileLength - 8, declared);
    const uint32_t dataType = little ? code("data") : code("SSND");
    uint64_t p = 12;
    bool retry = false;
    uint64_t lastSize = 0;
    do {
        // After a chunk at 12 with 5 bytes of data, the next header is tried at 25. If that is a
        // pad byte, the type is not valid and the second try starts at 26.
        if (retry)
            p += 1;
        uint32_t type = 0;
        uint64_t size = 0;
        // If the read fails, the type stays 0, which is not valid, so the walk takes the same way
        // out as for a bad header.
        if (readAt(*reader, p, b, 8)) {
            type = uint32_t(number(b, 4, false));
            size = number(b + 4, 4, little);
        }
        const bool valid = QBLAudioFileChunkList::isChunkTypeValid(type);
        if (valid && type == dataType && (p + 8 + size > fileLength || (unpatched && size == 0)) && p + 8 <= fileLength) {
            // A recording cut short: its sample data is read up to the end.
            out.append(make(type, p, p + 8, fileLength - p - 8));
            return;
        }
        // Only one retry is made, and only after an odd size. `continue` still tests the loop
        // condition, so the retry also has to start below the limit.
        if (!valid || p + size >= fileLength) {
            if (lastSize % 2 && !retry) {
                retry = true;
                continue;
            }
            return;
        }
        // APPL and LIST data begin with a four-character code, so chunks of 3 bytes or less cannot
        // hold one. Empty RIFF chunks are left out too, so a lookup does not find them.
        const bool skip = isSkipped(type) || (!little && type == code("APPL") && size <= 3) ||
                          (little && type == code("LIST") && size <= 3) || (little && size == 0);
        if (!skip)
            out.append(make(type, p, p + 8, size));
        // Set for skipped chunks as well, since the pad byte follows any chunk of odd size.
        lastSize = size;
        retry = false;
        p += size + 8;
    } while (p < limit);
    (void)list;
}

}  // namespace

QBLAudioFileChunkRef QBLAudioFileChunkList::chunkOfType(uint32_t type) const
{
    for (const auto& chunk : m_list)
        if (chunk->type() == type)
            return chunk;
    return nullptr;
}

QBLAudioFileChunkRef QBLAudioFileChunkList::chunkOfType(uint32_t type, int16_t chunkID) const
{
    // The walks in this file do not set chunk IDs, so chunks have ID 0 until a caller assigns one.
    for (const auto& chunk : m_list)
        if (chunk->type() == type && chunk->chunkID() == chunkID)
            return chunk;
    return nullptr;
}

QBLAudioFileChunkRef QBLAudioFileChunkList::chunkOfType(uint32_t type, const QString& name) const
{
    // In Qt a null string equals an empty one; without the null test, a search for an empty name
    // would find unnamed chunks.
    for (const auto& chunk : m_list)
        if (chunk->type() == type && !chunk->name().isNull() && chunk->name() == name)
            return chunk;
    return nullptr;
}

QString QBLAudioFileChunkList::description() const
{
    QStringList lines;
    for (const auto& chunk : m_list)
        lines.append(chunk->description());
    return QStringLiteral("(\n    ") + lines.join(QStringLiteral(",\n    ")) + QStringLiteral("\n)");
}

bool QBLAudioFileChunkList::isChunkTypeValid(uint32_t type)
{
    // Accepts only printable ASCII, space to tilde, in all four bytes. Type 0 fails too, which
    // lets the walks stop at zeroed space.
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = uint8_t(type >> (8 * i));
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

QBLAudioFileChunkRef QBLAudioFileChunkList::makeChunk(const std::shared_ptr<QBLFileReader>& reader, uint32_t type,
                                                      uint64_t location, uint64_t dataLocation, uint64_t dataLength) const
{
    // The data location and length describe the contents only, without the header, because chunk
    // field positions count from the first data byte.
    auto chunk = std::make_shared<QBLAudioFileChunk>();
    configure(*chunk);
    chunk->setFile(reader);
    chunk->setType(type);
    chunk->setLocation(location);
    chunk->setDataLocation(dataLocation);
    chunk->setDataLength(dataLength);
    return chunk;
}

// A null reader leaves the list empty. The same holds for the other lists.
QBLAIFFChunkList::QBLAIFFChunkList(const std::shared_ptr<QBLFileReader>& reader)
{
    if (!reader)
        return;
    walkIFF(*this, m_list, reader, false, [&](uint32_t t, uint64_t l, uint64_t dl, uint64_t n) {
        return makeChunk(reader, t, l, dl, n);
    });
}

void QBLAIFFChunkList::configure(QBLAudioFileChunk& chunk) const
{
    // The byte order governs how fields are read; the multiple takes effect only when a chunk is
    // written.
    chunk.setByteOrder(QBLAudioFileChunk::bigEndian);
    chunk.setByteCountMultiple(2);
}

QBLWAVEChunkList::QBLWAVEChunkList(const std::shared_ptr<QBLFileReader>& reader)
{
    if (!reader)
        return;
    walkIFF(*this, m_list, reader, true, [&](uint32_t t, uint64_t l, uint64_t dl, uint64_t n) {
        return makeChunk(reader, t, l, dl, n);
    });
}

void QBLWAVEChunkList::configure(QBLAudioFileChunk& chunk) const
{
    chunk.setByteOrder(QBLAudioFileChunk::littleEndian);
    chunk.setByteCountMultiple(2);
}

QBLAudioFileChunkRef QBLWAVEChunkList::chunkOfType(uint32_t type, uint32_t subtype) const
{
    // The subtype is the first four bytes of the data, read from the file if the chunk is not
    // loaded, so the search can move the shared reader. A chunk with less than four bytes reads as
    // subtype 0.
    for (const auto& chunk : m_list)
        if (chunk->type() == type && chunk->fourCharCodeAtPosition(0) == subtype)
            return chunk;
    return nullptr;
}

QBLWAV64ChunkList::QBLWAV64ChunkList(const std::shared_ptr<QBLFileReader>& reader)
{
    if (!reader)
        return;
    const uint64_t fileLength = reader->length();
    if (fileLength < 24)
        return;
    // A header takes 24 bytes, a 16-byte GUID and an 8-byte size. Staying below this limit means
    // that p + 24 lies inside the file, so the subtractions in the loop cannot wrap.
    const uint64_t limit = fileLength - 24;
    // The chunks begin behind the file's own GUID (16 bytes), its size (8) and the form GUID (16).
    uint64_t p = 40;
    unsigned char b[24];
    // A file size of 0 was never patched (a recording that did not finish):
    // a 'data' chunk without samples then runs to the end of the file.
    const bool unpatched = readAt(*reader, 16, b, 8) && number(b, 8, true) == 0;
    while (p < limit) {
        if (!readAt(*reader, p, b, 24))
            return;
        // Only the first four bytes of the GUID are used as the type; the other 12 are not
        // compared.
        const uint32_t type = uint32_t(number(b, 4, false));
        const uint64_t size = number(b + 16, 8, true);
        if (unpatched && type == code("data") && size <= 24) {
            m_list.append(makeChunk(reader, type, p, p + 24, fileLength - (p + 24)));
            return;
        }
        // A size below the header would not move the walk forward.
        if (size < 24)
            return;
        // The stored size includes the header. A chunk that claims more than the file holds is cut
        // to what is there and ends the walk.
        const bool truncated = size - 24 > fileLength - (p + 24);
        if (type != 0 && type != code("JUNK"))
            m_list.append(makeChunk(reader, type, p, p + 24, truncated ? fileLength - (p + 24) : size - 24));
        if (truncated || size > UINT64_MAX - p - 8)
            return;
        // Chunks start at multiples of 8. One at 40 with size 30 has 6 data bytes and ends at 70,
        // so the next begins at 72.
        p = (p + size + 7) & ~uint64_t(7);
    }
}

void QBLWAV64ChunkList::configure(QBLAudioFileChunk& chunk) const
{
    chunk.setByteOrder(QBLAudioFileChunk::littleEndian);
    chunk.setByteCountMultiple(8);
    // These two settings make appendToFile write an 8-byte size that includes the 24 header bytes.
    chunk.setUsesLongLongSizes(true);
    chunk.setSizeIncludesNameAndSize(true);
}

QBLCAFChunkList::QBLCAFChunkList(const std::shared_ptr<QBLFileReader>& reader)
{
    if (!reader)
        return;
    const uint64_t fileLength = reader->length();
    if (fileLength < 12)
        return;
    const uint64_t limit = fileLength - 12;
    // Skips the 8-byte file header. Each chunk header then takes 12 bytes, a 4-byte type and an
    // 8-byte size.
    uint64_t p = 8;
    unsigned char b[12];
    while (p < limit) {
        if (!readAt(*reader, p, b, 12))
            return;
        const uint32_t type = uint32_t(number(b, 4, false));
        uint64_t size = number(b + 4, 8, false);
        if (!isChunkTypeValid(type))
            return;
        const uint64_t room = fileLength - p - 12;
        // A size of -1 marks data whose length was not known when the header was written; it runs
        // to the end of the file.
        if (size == UINT64_MAX)
            size = room;
        // Sizes past the end (wrapped ones included) end the walk after the
        // chunk, cut to the file.
        const bool truncated = size > room;
        if (truncated)
            size = room;
        if (type == code("uuid")) {
            // The UUID is part of the stored size, so anything below 16 would make the data length
            // wrap. The chunk's own data begins behind it, at p + 28.
            if (size < 16)
                return;
            if (!isSkipped(type)) {
                auto chunk = makeChunk(reader, type, p, p + 28, size - 16);
                QUuid uuid;
                if (reader->setPosition(p + 12) && reader->getUUID(&uuid))
                    chunk->setUuid(uuid);
                m_list.append(chunk);
            }
        } else if (!isSkipped(type)) {
            m_list.append(makeChunk(reader, type, p, p + 12, size));
        }
        if (truncated)
            return;
        // The size is at most `room` here, so p cannot pass the end of the file or wrap.
        p += size + 12;
    }
}

void QBLCAFChunkList::configure(QBLAudioFileChunk& chunk) const
{
    // No padding multiple is set, since CAF chunks follow each other directly.
    chunk.setByteOrder(QBLAudioFileChunk::bigEndian);
    chunk.setUsesLongLongSizes(true);
}

QBLAudioFileChunkRef QBLCAFChunkList::chunkWithUUID(const QUuid& uuid) const
{
    // The type is tested as well because other chunks carry a null UUID, which a search for a null
    // UUID would match.
    for (const auto& chunk : m_list)
        if (chunk->type() == code("uuid") && chunk->uuid() == uuid)
            return chunk;
    return nullptr;
}
