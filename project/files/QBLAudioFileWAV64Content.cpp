/*
 * Reads and writes Wave64 files, whose chunks are named by GUIDs and carry 64-bit sizes. parse()
 * needs a format and a data chunk and then takes metadata from whichever optional chunks are
 * present. beginWrite() writes the complete head with all metadata ahead of the data chunk,
 * writeAudio() appends samples, and endWrite() goes back to fill in the two sizes that were
 * unknown until then. Both parse() and beginWrite() set m_audioDataPosition, from which getAudio()
 * reads.
 */
#include "project/files/QBLAudioFileWAV64Content.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLAudioFileChunk.h"
#include "project/files/QBLAudioFileChunkList.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLFileWriter.h"
#include "project/files/QBLIXMLDocument.h"
#include "project/files/QBLWAVEChunkCodecs.h"

#include <QFileInfo>

#include <cmath>

QBL_REGISTER_CLASS(QBLAudioFileWAV64Content, QBLAudioFileContent, QBLAudioFileContent::hooks<QBLAudioFileWAV64Content>());

namespace Codecs = QBLWAVEChunkCodecs;

namespace {

// A chunk GUID: the type (its first four bytes) and the twelve that follow.
struct GUID {
    uint32_t type;
    const char* tail;
};

const char* const kAudioTail = "\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a";
const GUID kRiff = {0x72696666, "\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00"};
const GUID kWave = {0x77617665, kAudioTail};
const GUID kFormat = {0x666d7420, kAudioTail};
const GUID kData = {0x64617461, kAudioTail};
const GUID kBext = {0x62657874, kAudioTail};
const GUID kIXML = {0x69584d4c, kAudioTail};
const GUID kWav64Marker = {0x5662f7ab, "\x2d\x39\xd2\x11\x86\xc7\x00\xc0\x4f\x8e\xdb\x8a"};
const GUID kSummary = {0xbc945f92, "\x5a\x52\xd2\x11\x86\xdc\x00\xc0\x4f\x8e\xdb\x8a"};
const GUID kSampler = {0x982aa207, "\x9a\xf2\xa4\x4f\xb7\xb5\x57\xc9\xd3\x71\xdb\x38"};
const GUID kAcid = {0x5287535c, "\x45\xe3\x78\x4f\x83\xb8\x55\x19\x35\xb4\xc6\xf7"};
const GUID kSlices = {0x5ce04b6a, "\xcb\x08\xee\x40\xaf\x32\x4e\x53\xbb\x5e\xba\x5d"};

// Writes type with its high byte first, so 0x72696666 becomes 72 69 66 66, the "riff" that
// supportsURL() looks for. The length of 12 is given because some tails contain null bytes, which
// would end a C string early.
QByteArray guidBytes(const GUID& guid)
{
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((guid.type >> shift) & 0xFF));
    return out + QByteArray(guid.tail, 12);
}

QString wav64ActionFor(const char* key, const QUrl& url)
{
    return cocoaFormat(QBLLocalizedString(QString::fromLatin1(key)), QFileInfo(url.toLocalFile()).fileName());
}

// Turns each record into a label. A record has 32 fixed bytes, with the id at 0, the position in
// frames at 8, the length at 16 and the name's byte count at 24, followed by the name. A length of
// -1 makes a marker, any other a region. Positions are divided by the rate, so nothing is read
// unless it is positive.
void readMarkers(const QBLAudioFileChunk& c, QBLAudioFileContent& content)
{
    const double rate = content.sampleRate();
    const int32_t count = c.intValueAtPosition(0);
    if (count == 0 || !(rate > 0))
        return;
    const uint64_t length = c.dataLength();
    uint64_t record = 4;
    // A count larger than the chunk can hold ends where no full 32-byte head is left.
    for (uint32_t i = 0; i < uint32_t(count) && record + 32 <= length; ++i) {
        const uint32_t id = uint32_t(c.intValueAtPosition(record));
        const int64_t position = c.longLongValueAtPosition(record + 8);
        const int64_t frames = c.longLongValueAtPosition(record + 16);
        const uint64_t nameSize = uint32_t(c.intValueAtPosition(record + 24));
        auto label = QBLAudioLabel::labelOfType(frames != -1 ? QStringLiteral("region") : QStringLiteral("marker"));
        label->setLocation(double(position) / rate);
        if (frames != -1)
            label->setLength(double(frames) / rate);
        label->setValueForKey(QStringLiteral("id"), qint64(id));
        // The loop condition ensures record + 32 <= length, so the difference cannot wrap, and the
        // name is cut to the bytes that remain.
        const QString name = c.unicharStringAtPosition(record + 32, std::min(nameSize, length - record - 32));
        if (!name.isEmpty())
            label->setValueForKey(QStringLiteral("name"), name);
        content.labels().append(label);
        // A name of 10 bytes moves the next record from 4 to 46. The sum is 64-bit, so a huge size
        // ends the loop instead of wrapping.
        record += 32 + nameSize;
    }
}

// After a count of 4 bytes come entries of a four-character id, a byte size and the text. Ids that
// infoTable() does not list are passed over by their size.
void readSummary(const QBLAudioFileChunk& c, QBLAudioFileContent& content)
{
    const uint32_t count = uint32_t(c.intValueAtPosition(0));
    const uint64_t length = c.dataLength();
    uint64_t p = 4;
    for (uint32_t i = 0; i < count && p + 8 <= length; ++i) {
        const uint32_t id = c.fourCharCodeAtPosition(p);
        const uint64_t size = uint32_t(c.intValueAtPosition(p + 4));
        for (const auto& [type, key] : Codecs::infoTable()) {
            if (type != id)
                continue;
            // An empty text removes the key, so it also clears a value that a chunk read earlier
            // had set.
            const QString text = c.unicharStringAtPosition(p + 8, std::min(size, length - p - 8));
            if (text.isEmpty())
                content.metadata().remove(key);
            else
                content.metadata().insert(key, text);
        }
        p += 8 + size;
    }
}

// Wave64 chunks: little-endian 64-bit sizes that count the GUID and the size
// field, padded to 8 bytes.
void setUpChunk(QBLAudioFileChunk& chunk, const std::shared_ptr<QBLFileWriter>& writer)
{
    chunk.setByteOrder(QBLAudioFileChunk::littleEndian);
    chunk.setByteCountMultiple(8);
    chunk.setUsesLongLongSizes(true);
    chunk.setSizeIncludesNameAndSize(true);
    chunk.setFile(writer);
}

}  // namespace

bool QBLAudioFileWAV64Content::supportsURL(const QUrl& url)
{
    // The extension counts in any case, but the leading bytes must be lower case, which tells
    // these files from RIFF files with their upper-case "RIFF".
    return QFileInfo(url.toLocalFile()).suffix().toLower() == QLatin1String("w64") && leadingBytes(url, 4) == "riff";
}

QBLAudioStreamDescription QBLAudioFileWAV64Content::fileDescription() const
{
    // Integer samples of 8 bits stay unsigned, as in WAVE files; other integer depths are signed.
    uint32_t flags = isFloatingPoint() ? kAudioFormatFlagIsFloat : 0;
    if (bitDepth() != 8 && !isFloatingPoint())
        flags |= kAudioFormatFlagIsSignedInteger;
    return storedDescription(sampleRate(), encoding(), flags, numberOfChannels(), bitDepth());
}

bool QBLAudioFileWAV64Content::parse(QBLErrorRef* error)
{
    if (!openReader(error))
        return false;
    const QString parsing = wav64ActionFor("QBLAudioFileContent_action_parsing", URL());
    QBLWAV64ChunkList chunks(m_fileReader);
    const QBLAudioFileChunkRef format = chunks.chunkOfType(kFormat.type);
    if (!format)
        return QBLFail<QBLAudioFileWAV64ContentError>(error, 1, parsing);
    format->loadFromFile();
    // Comes before all else because the frame count and the label times below depend on the
    // format.
    if (const int failure = Codecs::readFormat(*format, *this))
        return QBLFail<QBLAudioFileWAV64ContentError>(error, failure, parsing);
    const QBLAudioFileChunkRef data = chunks.chunkOfType(kData.type);
    if (!data)
        return QBLFail<QBLAudioFileWAV64ContentError>(error, 3, parsing);
    // Only the place and length are kept; the samples stay in the file until getAudio() reads
    // them.
    m_audioDataPosition = data->dataLocation();
    m_audioDataLength = data->dataLength();
    // Counts whole frames only: 1003 bytes of 16-bit stereo give 501 samples and 250 frames.
    setFrames(m_audioDataLength / (bitDepth() / 8) / numberOfChannels());

    if (auto c = chunks.chunkOfType(kWav64Marker.type); Codecs::loadForMetadata(c.get()))
        readMarkers(*c, *this);
    if (auto c = chunks.chunkOfType(kSampler.type); Codecs::loadForMetadata(c.get()))
        Codecs::readSampler(*c, *this);
    if (auto c = chunks.chunkOfType(kAcid.type); Codecs::loadForMetadata(c.get()))
        Codecs::readAcid(*c, *this, false);
    if (auto c = chunks.chunkOfType(kSlices.type); Codecs::loadForMetadata(c.get()))
        Codecs::readSlices(*c, *this);
    if (auto c = chunks.chunkOfType(kIXML.type); Codecs::loadForMetadata(c.get()))
        QBLIXMLDocument::parseIXMLChunk(*this, *c);
    if (auto c = chunks.chunkOfType(kBext.type); Codecs::loadForMetadata(c.get()))
        Codecs::readBroadcast(*c, *this, true);
    // Read last, so its texts replace or remove what the chunks before it have set for the same
    // keys.
    if (auto c = chunks.chunkOfType(kSummary.type); Codecs::loadForMetadata(c.get()))
        readSummary(*c, *this);
    return true;
}

bool QBLAudioFileWAV64Content::getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error)
{
    return getPCMAudio(list, frame, m_audioDataPosition, fileDescription(), error);
}

// Appends one summary entry and returns whether there was one. The size counts two bytes per
// character and one character more for the end: "Take" gives (4 + 1) * 2 = 10. The key is then
// removed, so the later steps of beginWrite() no longer see it.
bool QBLAudioFileWAV64Content::appendMetadataForKey(const QString& key, uint32_t type, QBLAudioFileChunk& chunk)
{
    if (!metadata().contains(key))
        return false;
    const QString text = Codecs::infoText(metadata().value(key));
    chunk.appendFourCharCode(type);
    chunk.appendInt(int32_t((text.size() + 1) * 2));
    chunk.appendAsUnicodeString(text);
    metadata().remove(key);
    return true;
}

bool QBLAudioFileWAV64Content::beginWrite(QBLErrorRef* error)
{
    // µ-law is 8 bits and floats are 32 or 64 bits whatever was asked, so the
    // header never describes samples that are not there.
    if (encoding() == kAudioFormatULaw) {
        setBitDepth(8);
        setFloatingPoint(false);
    } else if (isFloatingPoint() && bitDepth() != 64) {
        setBitDepth(32);
    }
    if (encoding() == 0)
        setEncoding(kAudioFormatLinearPCM);
    setAudioDataByteOrder(1);
    const QString creating = wav64ActionFor("QBLAudioFileContent_action_creating", URL());
    // Comes after the adjustments above, so it judges the format that will be written, and before
    // openWrite(), so a refused format opens no writer.
    if (!Codecs::isWritableFormat(*this))
        return QBLFail<QBLAudioFileWAV64ContentError>(error, 5, creating);
    if (!openWrite(fileDescription(), error))
        return false;

    QBLAudioFileChunk chunk;
    setUpChunk(chunk, m_fileWriter);
    // Reuses the one chunk: reset() must come first or the previous content would be written
    // again. A null guid sets no type, which suits the file head, whose GUIDs are part of the raw
    // data.
    auto append = [&](const GUID* guid, const std::function<void()>& fill) {
        chunk.reset();
        if (guid) {
            chunk.setType(guid->type);
            chunk.setGUID(QByteArray(guid->tail, 12));
        }
        fill();
        return chunk.appendToFile(error);
    };
    // The head is a 16-byte GUID, an 8-byte size and another GUID. The size thus lies at offset 16
    // and stays 0 until endWrite().
    if (!append(nullptr, [&] {
            chunk.appendData(guidBytes(kRiff));
            chunk.appendLongLong(0);
            chunk.appendData(guidBytes(kWave));
        }))
        return false;
    if (!append(&kFormat, [&] { Codecs::appendFormat(*this, chunk); }))
        return false;
    // Set by appendSampler(), which must run before the markers are written, because their ids go
    // on from here: after two loops the first marker gets id 3.
    int loops = 0;
    bool hasLoops = false;
    for (const auto& label : labels()) {
        const QString type = label ? label->valueForKey(QStringLiteral("loopType")).toString() : QString();
        hasLoops = hasLoops || type == "forward" || type == "forwardBackward" || type == "backward";
    }
    if (hasLoops && !append(&kSampler, [&] { loops = Codecs::appendSampler(*this, true, chunk); }))
        return false;

    // Sorted into two lists so that markers are written before regions, whatever their order among
    // the labels. Null labels and other types are left out.
    QList<QBLAudioLabelRef> markers, regions;
    for (const auto& label : labels()) {
        if (label && label->type() == QLatin1String("marker"))
            markers.append(label);
        else if (label && label->type() == QLatin1String("region"))
            regions.append(label);
    }
    if (!markers.isEmpty() || !regions.isEmpty()) {
        const auto fill = [&] {
            chunk.appendInt(int32_t(markers.size() + regions.size()));
            uint32_t id = uint32_t(loops + 1);
            // Writes the layout that readMarkers() reads: 4 + 4 + 8 + 8 + 4 + 4 = 32 bytes, then
            // the name. The two zeros fill fields which that reader skips.
            auto record = [&](const QBLAudioLabelRef& label, bool region) {
                const QString name = label->valueForKey(QStringLiteral("name")).toString();
                chunk.appendInt(int32_t(id++));
                chunk.appendInt(0);
                chunk.appendLongLong(int64_t(Codecs::framesForSeconds(label->location(), sampleRate(), INT64_MAX)));
                // Only a marker gets -1, so a region of length 0 still comes back as a region.
                chunk.appendLongLong(region ? int64_t(Codecs::framesForSeconds(label->length(), sampleRate(), INT64_MAX)) : -1);
                chunk.appendInt(int32_t(2 * name.size() + 2));
                chunk.appendInt(0);
                chunk.appendAsUnicodeString(name);
            };
            for (const auto& marker : markers)
                record(marker, false);
            for (const auto& region : regions)
                record(region, true);
        };
        if (!append(&kWav64Marker, fill))
            return false;
    }
    {
        // Filled without append(), because the chunk is dropped when no entry was added. The count
        // goes in as 0 and is replaced once the entries are known.
        chunk.reset();
        chunk.setType(kSummary.type);
        chunk.setGUID(QByteArray(kSummary.tail, 12));
        chunk.appendInt(0);
        int32_t count = 0;
        for (const auto& [type, key] : Codecs::infoTable())
            count += appendMetadataForKey(key, type, chunk) ? 1 : 0;
        chunk.replaceIntAtPosition(0, count);
        if (count > 0 && !chunk.appendToFile(error))
            return false;
    }
    if (Codecs::hasBroadcastMetadata(*this)) {
        if (!append(&kBext, [&] { Codecs::appendBroadcast(*this, chunk); }))
            return false;
        // Must follow the chunk that needs these keys, and comes before the iXML check, which
        // looks at the metadata that is left.
        Codecs::removeBroadcastKeysUnlessInIXML(*this);
    }
    if (QBLIXMLDocument::hasIXMLMetadata(*this)
        && !append(&kIXML, [&] { QBLIXMLDocument::appendIXMLToChunk(*this, chunk); }))
        return false;
    // ACID and slices come before the data, which then ends the file without
    // padding: readers that round the data size up to 8 bytes (libsndfile,
    // sox) would take padding or a following chunk for samples.
    const bool slices = Codecs::hasSlices(*this);
    // Slices call for the acid chunk too, even when there is no ACID metadata.
    if ((Codecs::hasAcidMetadata(*this) || slices) && !append(&kAcid, [&] { Codecs::appendAcid(*this, chunk); }))
        return false;
    if (slices && !append(&kSlices, [&] { Codecs::appendSlices(*this, true, chunk); }))
        return false;
    // An empty fill writes just the GUID and the size, so the position taken next is that of the
    // first sample.
    if (!append(&kData, [] {}))
        return false;
    if (!m_fileWriter->getPosition(&m_audioDataPosition, error))
        return false;
    // The 8-byte size is the last field before the samples; endWrite() returns here.
    m_dataChunkSizePosition = m_audioDataPosition - 8;
    return true;
}

bool QBLAudioFileWAV64Content::writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error)
{
    return appendConvertedAudio(list, error);
}

bool QBLAudioFileWAV64Content::endWrite(QBLErrorRef* error)
{
    if (!m_fileWriter)
        return QBLFail<QBLAudioFileContentError>(error, 5, wav64ActionFor("QBLAudioFileContent_action_finishing", URL()));
    // Moved to a local, so the member is empty whichever way this returns and a second call
    // reports error 5.
    auto writer = m_fileWriter;
    m_fileWriter.reset();
    // The data is the last chunk and gets no padding (see beginWrite).
    const uint64_t size = bitDepth() / 8 * frames() * numberOfChannels() + 24;
    // The data size includes 24 bytes for its GUID and size field: 1000 frames of 16-bit stereo
    // give 2 * 1000 * 2 + 24 = 4024.
    uint64_t length = 0;
    // The position at the end is taken after the samples are flushed and gives the length of the
    // whole file. The first step that fails stops the chain.
    if (!writer->flush(error) || !writer->setPosition(m_dataChunkSizePosition, error)
        || !writer->writeLongLongValue(int64_t(size), error) || !writer->setPositionToEnd(error)
        || !writer->getPosition(&length, error))
        return false;
    // Unlike a RIFF size, this one counts the whole file, its own head included.
    return writer->setPosition(16, error) && writer->writeLongLongValue(int64_t(length), error) && writer->flush(error);
}
