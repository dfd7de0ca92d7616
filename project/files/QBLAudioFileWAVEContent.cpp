/*
 * Reads and writes RIFF WAVE files on top of the shared audio file class. Parsing needs the fmt
 * and data chunks, takes the metadata chunks it can load, and leaves the samples in the file for
 * getAudio. Writing has a fixed order: beginWrite puts out the header and the chunks that precede
 * the samples, writeAudio appends audio, and endWrite goes back to fill in the sizes left at zero.
 * m_dataChunkSizePosition and m_factPosition carry the offsets to be patched from the first step
 * to the last. Several steps remove the metadata keys they have stored, so metadata does not
 * survive a write intact.
 */
#include "project/files/QBLAudioFileWAVEContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLAudioStreamDescription.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLAudioFileChunk.h"
#include "project/files/QBLAudioFileChunkList.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLFileWriter.h"
#include "project/files/QBLID3Tag.h"
#include "project/files/QBLIXMLDocument.h"
#include "project/files/QBLWAVEChunkCodecs.h"

#include <QFileInfo>

#include <algorithm>

QBL_REGISTER_CLASS(QBLAudioFileWAVEContent, QBLAudioFileContent, QBLAudioFileContent::hooks<QBLAudioFileWAVEContent>());

namespace Codecs = QBLWAVEChunkCodecs;

namespace {

// The array of five holds four characters and the terminator, so a code of the wrong length does
// not compile. Short codes need their trailing space, as in "fmt ".
constexpr uint32_t waveCode(const char (&c)[5])
{
    return QBLFourCharCode(c);
}

// 4294967296, the first value that a 32-bit chunk size cannot hold.
constexpr uint64_t waveFourGiB = uint64_t(1) << 32;

// Only the file name goes into the message, not its folder.
QString waveActionFor(const char* key, const QUrl& url)
{
    return cocoaFormat(QBLLocalizedString(QString::fromLatin1(key)), QFileInfo(url.toLocalFile()).fileName());
}

}  // namespace

// Linear PCM is the default until a caller or a parsed fmt chunk says otherwise. The byte order is
// set again in beginWrite, so a value set in between has no effect on the written file.
QBLAudioFileWAVEContent::QBLAudioFileWAVEContent()
{
    setEncoding(kAudioFormatLinearPCM);
    setAudioDataByteOrder(1);
}

bool QBLAudioFileWAVEContent::supportsURL(const QUrl& url)
{
    // The decision rests on the content, not on the file extension. An RF64 file starts with a
    // different code and is refused here.
    return leadingBytes(url, 4) == "RIFF";
}

QBLAudioStreamDescription QBLAudioFileWAVEContent::fileDescription() const
{
    // WAVE stores 8-bit integers unsigned and wider ones signed. So 16 bits gets the signed flag,
    // 8 bits gets no flag, and floats get the float flag alone. µ-law is 8 bits wide and also ends
    // up without flags.
    uint32_t flags = isFloatingPoint() ? kAudioFormatFlagIsFloat : 0;
    if (bitDepth() != 8 && !isFloatingPoint())
        flags |= kAudioFormatFlagIsSignedInteger;
    return storedDescription(sampleRate(), encoding(), flags, numberOfChannels(), bitDepth());
}

// Only a missing or unreadable fmt chunk and a missing data chunk make this fail after the file is
// open. The fmt chunk must come first, because the frame count depends on the depth and channels
// it sets.
bool QBLAudioFileWAVEContent::parse(QBLErrorRef* error)
{
    if (!openReader(error))
        return false;
    const QString parsing = waveActionFor("QBLAudioFileContent_action_parsing", URL());
    QBLWAVEChunkList chunks(m_fileReader);

    const QBLAudioFileChunkRef format = chunks.chunkOfType(waveCode("fmt "));
    if (!format)
        return QBLFail<QBLAudioFileWAVEContentError>(error, 1, parsing);
    format->loadFromFile();
    // A non-zero result is itself the error code to report.
    if (const int failure = Codecs::readFormat(*format, *this))
        return QBLFail<QBLAudioFileWAVEContentError>(error, failure, parsing);

    const QBLAudioFileChunkRef data = chunks.chunkOfType(waveCode("data"));
    if (!data)
        return QBLFail<QBLAudioFileWAVEContentError>(error, 3, parsing);
    // The data chunk is never loaded into memory; its location and length are all that getAudio
    // needs.
    m_audioDataPosition = data->dataLocation();
    m_audioDataLength = data->dataLength();
    // Bytes are divided by the size of one frame, and an incomplete last frame is dropped. For
    // 16-bit stereo a frame is 2 * 2 = 4 bytes, so 1003 bytes give 250 frames. The divisor must
    // not be zero, which is why the format has to be accepted before this point.
    setFrames(m_audioDataLength / (bitDepth() / 8 * numberOfChannels()));

    // From here on every chunk is optional: one that is absent or will not load is passed over and
    // parsing still succeeds. The chunk is dereferenced only after loadForMetadata accepts the
    // pointer, so that check must stay first.
    if (auto c = chunks.chunkOfType(waveCode("inst")); Codecs::loadForMetadata(c.get()))
        Codecs::readInstrument(*c, *this);
    if (auto c = chunks.chunkOfType(waveCode("regn")); Codecs::loadForMetadata(c.get()))
        Codecs::readRegions(*c, *this);
    if (auto c = chunks.chunkOfType(waveCode("cue ")); Codecs::loadForMetadata(c.get())) {
        // A file may hold several LIST chunks, so the form code inside picks the right one. Cues
        // are still read without this list; they then get a null pointer in its place.
        auto adtl = chunks.chunkOfType(waveCode("LIST"), waveCode("adtl"));
        Codecs::readCues(*c, Codecs::loadForMetadata(adtl.get()) ? adtl.get() : nullptr, *this);
    }
    if (auto c = chunks.chunkOfType(waveCode("smpl")); Codecs::loadForMetadata(c.get()))
        Codecs::readSampler(*c, *this);
    if (auto c = chunks.chunkOfType(waveCode("acid")); Codecs::loadForMetadata(c.get()))
        Codecs::readAcid(*c, *this, true);
    if (auto c = chunks.chunkOfType(waveCode("strc")); Codecs::loadForMetadata(c.get()))
        Codecs::readSlices(*c, *this);
    if (auto c = chunks.chunkOfType(waveCode("bext")); Codecs::loadForMetadata(c.get()))
        Codecs::readBroadcast(*c, *this, false);
    if (auto c = chunks.chunkOfType(waveCode("cart")); Codecs::loadForMetadata(c.get()))
        Codecs::readCart(*c, *this);
    if (auto c = chunks.chunkOfType(waveCode("iXML")); Codecs::loadForMetadata(c.get()))
        QBLIXMLDocument::parseIXMLChunk(*this, *c);
    if (auto c = chunks.chunkOfType(waveCode("axml")); Codecs::loadForMetadata(c.get()))
        Codecs::readAXML(*c, *this);
    // Several taggers name the chunk in lower case.
    auto id3 = chunks.chunkOfType(waveCode("ID3 "));
    if (!id3)
        id3 = chunks.chunkOfType(waveCode("id3 "));
    // The tag is parsed in place through the reader, so this chunk is not loaded first as the
    // others are.
    if (id3)
        QBLID3Tag::parseID3TagInFile(*this, *m_fileReader, id3->dataLocation(), id3->dataLength());
    if (auto c = chunks.chunkOfType(waveCode("LIST"), waveCode("INFO")); Codecs::loadForMetadata(c.get()))
        Codecs::readInfo(*c, *this);
    return true;
}

bool QBLAudioFileWAVEContent::getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error)
{
    return getPCMAudio(list, frame, m_audioDataPosition, fileDescription(), error);
}

bool QBLAudioFileWAVEContent::appendMetadataOfType(uint32_t type, const QString& key, QBLAudioFileChunk& chunk)
{
    return Codecs::appendInfoEntry(*this, type, key, chunk);
}

// The depth is corrected before isWritableFormat and fileDescription look at it, and the format is
// checked before openWrite, so a refused format fails without a file being opened.
bool QBLAudioFileWAVEContent::beginWrite(QBLErrorRef* error)
{
    // µ-law is 8 bits and floats are 32 or 64 bits whatever was asked, so the
    // header never describes samples that are not there.
    if (encoding() == kAudioFormatULaw) {
        setBitDepth(8);
        // Left set, this would put the float flag into the description of µ-law samples.
        setFloatingPoint(false);
    } else if (isFloatingPoint() && bitDepth() != 64) {
        setBitDepth(32);
    }
    setAudioDataByteOrder(1);
    const QString creating = waveActionFor("QBLAudioFileContent_action_creating", URL());
    if (!Codecs::isWritableFormat(*this))
        return QBLFail<QBLAudioFileWAVEContentError>(error, 5, creating);
    if (!openWrite(fileDescription(), error))
        return false;

    // One chunk object is reused for nearly everything below. The helper empties it before each
    // fill, so nothing carries over from the chunk before.
    QBLAudioFileChunk chunk;
    chunk.setByteOrder(QBLAudioFileChunk::littleEndian);
    chunk.setByteCountMultiple(2);
    chunk.setFile(m_fileWriter);
    auto append = [&](uint32_t type, const std::function<void()>& fill) {
        chunk.reset();
        chunk.setType(type);
        fill();
        return chunk.appendToFile(error);
    };

    // The 12-byte file header: code, size and form. The zero size at offset 4 is replaced at the
    // very end of endWrite.
    if (!append(0, [&] {
            chunk.appendFourCharCode(waveCode("RIFF"));
            chunk.appendInt(0);
            chunk.appendFourCharCode(waveCode("WAVE"));
        }))
        return false;
    if (Codecs::hasBroadcastMetadata(*this)) {
        if (!append(waveCode("bext"), [&] { Codecs::appendBroadcast(*this, chunk); }))
            return false;
        // This must run before the later chunks are chosen, so that they do not store the same
        // keys again, while those the iXML chunk needs stay until it is written.
        Codecs::removeBroadcastKeysUnlessInIXML(*this);
    }
    if (!append(waveCode("fmt "), [&] { Codecs::appendFormat(*this, chunk, true); }))
        return false;
    // Zero tells endWrite that there is no count to patch, so a value left from an earlier write
    // must be cleared.
    m_factPosition = 0;
    if (Codecs::needsFactChunk(*this)) {
        // The frame count is known at the end.
        if (!append(waveCode("fact"), [&] { chunk.appendInt(0); }) || !m_fileWriter->getPosition(&m_factPosition, error))
            return false;
        // The position is now just past the four-byte count. A fact chunk starting at 38 has its
        // count at 46 and ends at 50, so stepping back 4 finds it.
        m_factPosition -= 4;
    }
    // The loop count is handed on to the cue chunk, which receives loops + 1: 3 after two loops,
    // and 1 when no smpl chunk was written.
    int loops = 0;
    bool hasLoops = false;
    for (const auto& label : labels())
        hasLoops = hasLoops || (label && label->type() == QLatin1String("loop"));
    if (hasLoops && !append(waveCode("smpl"), [&] { loops = Codecs::appendSampler(*this, false, chunk); }))
        return false;
    bool hasInstrument = false;
    for (const QString& key : Codecs::instrumentKeys())
        hasInstrument = hasInstrument || metadata().contains(key);
    if (hasInstrument) {
        if (!append(waveCode("inst"), [&] { Codecs::appendInstrument(*this, chunk); }))
            return false;
        // Removed only once the chunk is written, so the INFO, ID3 and iXML steps below do not see
        // these keys.
        for (const QString& key : Codecs::instrumentKeys())
            metadata().remove(key);
    }
    bool hasCues = false;
    for (const auto& label : labels())
        hasCues = hasCues || (label && (label->type() == QLatin1String("marker") || label->type() == QLatin1String("region")));
    if (hasCues) {
        // appendCues fills both chunks in one pass, but they follow each other in the file, so the
        // second needs an object of its own.
        QBLAudioFileChunk adtl;
        adtl.setByteOrder(QBLAudioFileChunk::littleEndian);
        adtl.setByteCountMultiple(2);
        adtl.setFile(m_fileWriter);
        adtl.setType(waveCode("LIST"));
        if (!append(waveCode("cue "), [&] { Codecs::appendCues(*this, uint32_t(loops + 1), chunk, adtl); }))
            return false;
        if (adtl.dataLength() > 4 && !adtl.appendToFile(error))
            return false;
    }
    {
        chunk.reset();
        chunk.setType(waveCode("LIST"));
        chunk.appendFourCharCode(waveCode("INFO"));
        // The loop runs over the table, not the metadata, so keys can be removed on the way. What
        // is taken here is no longer offered to the ID3 and iXML steps.
        for (const auto& [type, key] : Codecs::infoTable()) {
            if (appendMetadataOfType(type, key, chunk))
                metadata().remove(key);
        }
        // Four bytes are just the INFO code, so a list without entries is left out of the file.
        if (chunk.dataLength() > 4 && !chunk.appendToFile(error))
            return false;
    }
    if (QBLID3Tag::hasID3Metadata(*this) && !append(waveCode("ID3 "), [&] { QBLID3Tag::appendID3ToChunk(*this, chunk); }))
        return false;
    if (QBLIXMLDocument::hasIXMLMetadata(*this)
        && !append(waveCode("iXML"), [&] { QBLIXMLDocument::appendIXMLToChunk(*this, chunk); }))
        return false;
    if (metadata().contains(QStringLiteral("isrc")) && !append(waveCode("axml"), [&] { Codecs::appendAXML(*this, chunk); }))
        return false;
    // This has to be the last chunk here, because writeAudio adds its samples directly behind the
    // empty header.
    if (!append(waveCode("data"), [] {}))
        return false;
    if (!m_fileWriter->getPosition(&m_audioDataPosition, error))
        return false;
    // The size is the last four bytes of the chunk header: with samples starting at 44 it lies at
    // 40.
    m_dataChunkSizePosition = m_audioDataPosition - 4;
    return true;
}

bool QBLAudioFileWAVEContent::writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error)
{
    // The callback supplies this class's own error for audio that would pass the size limit;
    // endWrite uses the same code for the whole file.
    return appendConvertedAudioBelow4GiB(list, error, [this](QBLErrorRef* e) {
        return QBLFail<QBLAudioFileWAVEContentError>(e, 4, waveActionFor("QBLAudioFileContent_action_writing", URL()));
    });
}

bool QBLAudioFileWAVEContent::endWrite(QBLErrorRef* error)
{
    if (!m_fileWriter)
        return QBLFail<QBLAudioFileContentError>(error, 5, waveActionFor("QBLAudioFileContent_action_finishing", URL()));
    auto writer = m_fileWriter;
    // The member is cleared before any file work, so even after a failure below a second call ends
    // with error 5 instead of patching again.
    m_fileWriter.reset();
    const uint64_t dataBytes = bitDepth() / 8 * frames() * numberOfChannels();
    if (!writer->setPositionToEnd(error))
        return false;
    // Chunks start at even offsets. Three mono frames of 24 bits make 9 bytes and need one pad
    // byte, which is not counted in the chunk size.
    if (dataBytes % 2 && !writer->writeBuffer("", 1, error))
        return false;
    if (!writer->flush(error))
        return false;
    // The double cast keeps the 32-bit pattern for sizes above 2 GiB: 3000000000 is passed as
    // -1294967296, which has the same bits.
    if (!writer->setPosition(m_dataChunkSizePosition, error) || !writer->writeIntValue(int32_t(uint32_t(dataBytes)), error))
        return false;
    if (m_factPosition
        && (!writer->setPosition(m_factPosition, error)
            || !writer->writeIntValue(int32_t(uint32_t(std::min<uint64_t>(frames(), UINT32_MAX))), error)))
        return false;

    QBLAudioFileChunk chunk;
    chunk.setByteOrder(QBLAudioFileChunk::littleEndian);
    chunk.setByteCountMultiple(2);
    chunk.setFile(writer);
    const bool slices = Codecs::hasSlices(*this);
    // Slices call for an acid chunk even when no acid metadata is set. The answer is kept in a
    // variable, since the acid keys are removed before the strc chunk is written.
    if (Codecs::hasAcidMetadata(*this) || slices) {
        chunk.reset();
        chunk.setType(waveCode("acid"));
        Codecs::appendAcid(*this, chunk);
        if (!chunk.appendToFile(error))
            return false;
        for (const QString& key : Codecs::acidKeys())
            metadata().remove(key);
    }
    if (slices) {
        chunk.reset();
        chunk.setType(waveCode("strc"));
        Codecs::appendSlices(*this, false, chunk);
        if (!chunk.appendToFile(error))
            return false;
    }
    uint64_t length = 0;
    if (!writer->setPositionToEnd(error) || !writer->getPosition(&length, error))
        return false;
    // Checked again here because header, metadata and the chunks after the audio count too, so a
    // file can pass the limit although its samples did not.
    if (length - 8 >= waveFourGiB)
        return QBLFail<QBLAudioFileWAVEContentError>(error, 4, waveActionFor("QBLAudioFileContent_action_finishing", URL()));
    // The RIFF size leaves out its own code and size field: a file of 1044 bytes stores 1036. It
    // is written last, when the length can no longer change.
    return writer->setPosition(4, error) && writer->writeIntValue(int32_t(uint32_t(length - 8)), error)
           && writer->flush(error);
}
