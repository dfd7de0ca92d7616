/*
 * Turns a file's header into one filled info object. withURL is the way in: it stats the file,
 * opens a single reader, lets the first bytes, the suffix or the resources choose one probe, and
 * falls back to the media layer when that probe declines or none fits. A probe returns false to
 * decline; true means the format is known, even if an error of code 1 was left as a warning about
 * missing audio. The length is worked out last, from the frames and rate the probe stored. Ogg
 * Vorbis, and FLAC without a recorded total, get their frame count from the full content classes
 * instead of the header.
 */
#include "project/files/QBLAudioFileInfo.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/media/MediaReader.h"
#include "project/core/QBLAudioStreamDescription.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLRanges.h"
#include "project/files/QBLAudioFileChunk.h"
#include "project/files/QBLAudioFileCAFContent.h"
#include "project/files/QBLAudioFileChunkList.h"
#include "project/files/QBLAudioFileFLACContent.h"
#include "project/files/QBLAudioFileVorbisContent.h"
#include "project/files/QBLFileReader.h"

#include "project/files/FileCodecs.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace {

// The parameter is an array of five characters, so a literal that is not four letters plus its
// terminator does not compile.
constexpr uint32_t infoCode(const char (&c)[5])
{
    return QBLFourCharCode(c);
}

QString infoAction(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// Delivers exactly length bytes or fails. n goes in as the wanted count and comes back as the
// delivered one, so a 20-byte file asked for a 24-byte header is an EIO naming the file even when
// getBuffer itself reports success. After a failure out may be partly filled.
bool infoReadAt(QBLFileReader& reader, uint64_t position, void* out, uint64_t length, QBLErrorRef* error)
{
    uint64_t n = length;
    if (!reader.setPosition(position, error) || !reader.getBuffer(out, &n, error))
        return false;
    return n == length
        || QBLFail<QBLFileError>(error, EIO,
                                 cocoaFormat(infoAction("QBLFile_action_reading"), QFileInfo(reader.URL().toLocalFile()).fileName()));
}

// The first byte is the most significant: 00 00 AC 44 gives 44100. b must hold width bytes, and a
// width above 8 would shift the leading ones out.
uint64_t infoBigEndian(const unsigned char* b, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = v << 8 | b[i];
    return v;
}

// Frames in `bytes` of packed samples; samples that are not whole bytes
// (12, 20 bits) take the next whole byte. Below 8 bits, or without
// channels, there is no frame size and no frames.
uint64_t framesIn(uint64_t bytes, uint64_t bits, uint64_t channels)
{
    // Stereo at 20 bits takes 3 bytes a sample and 6 a frame, so 1000 bytes hold 166 frames and
    // the last 4 bytes are dropped. Zero channels make the product 0, which the next line tests
    // before it divides.
    const uint64_t frameBytes = bits < 8 ? 0 : (bits + 7) / 8 * channels;
    return frameBytes ? bytes / frameBytes : 0;
}

}  // namespace

std::shared_ptr<QBLAudioFileInfo> QBLAudioFileInfo::withURL(const QUrl& url, QBLErrorRef* error)
{
    // One look at the file gives its size and date; the size query makes
    // the error when the file cannot be reached.
    const QString path = url.toLocalFile();
    const QFileInfo file(path);
    // The clamp keeps a negative size from wrapping to a huge unsigned one. A file QFileInfo
    // cannot see is not refused by that alone: getSizeOfFile has the last word below.
    quint64 size = quint64(std::max<qint64>(0, file.size()));
    if (!file.exists() && !QBLExtension::getSizeOfFile(url, &size, error))
        return nullptr;
    const QString opening = infoAction("QBLAudioFileInfo_action_opening");
    // The magic takes four bytes, so anything shorter is refused before a reader is opened.
    if (size < 4) {
        QBLFail<QBLAudioFileInfoError>(error, 1, opening);
        return nullptr;
    }
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<QBLAudioFileInfo> info(new QBLAudioFileInfo);
    info->m_fileSize = size;
    info->m_path = path;
    info->m_displayName = file.fileName();
    info->m_modificationDate = file.lastModified();

    auto reader = QBLFileReader::withURL(url, error);
    if (!reader)
        return nullptr;
    unsigned char head[4];
    if (!infoReadAt(*reader, 0, head, 4, error))
        return nullptr;
    // Folded with the first letter in the top byte, the layout the four-letter codes are compared
    // in: "FORM" becomes 0x464F524D.
    const uint32_t magic = uint32_t(infoBigEndian(head, 4));
    // Just one probe runs, so the order of the tests decides. Case counts: "riff" is Wave64 and
    // "RIFF" is WAVE. A .vox file that begins with "RIFF" is probed as WAVE, but one that begins
    // with "OggS" is taken as VOX, because the suffix is tested first. Resources come last, so a
    // FLAC file that happens to carry some is still probed as FLAC.
    bool described = false;
    if (magic == infoCode("FORM"))
        described = info->parseAIFF(*reader, error);
    else if (magic == infoCode("riff"))
        described = info->parseWAV64(*reader, error);
    else if (magic == infoCode("RIFF"))
        described = info->parseWAVE(*reader, error);
    else if (head[0] == 0x05 && head[1] == 0x38)
        described = info->parseSFIL(*reader, error);
    else if (magic == infoCode(".snd"))
        described = info->parseAU(*reader, error);
    else if (file.suffix() == QLatin1String("vox"))
        described = info->parseVOX(*reader, error);
    else if (magic == infoCode("OggS"))
        described = info->parseVorbis(*reader, error);
    else if (magic == infoCode("fLaC"))
        described = info->parseFLAC(*reader, error);
    else if (const auto resources = reader->resources(); resources && !resources->isEmpty())
        described = info->parseSDII(*reader, error);
    // The fallback takes no error argument, so what a declining probe left in error is still there
    // for the test below.
    if (!described && !info->parseFileWithCoreAudio(reader)) {
        // A probe that knew the file but missed a chunk it needs says so.
        const bool chunkMissing = error && *error && (*error)->code() == 1
                                  && (*error)->domain() == QBLError::domainForClass("QBLAudioFileInfoError");
        // Other refusals, such as an unsupported WAVE tag or a failed read, are reported as code 2
        // for the opening as a whole.
        if (!chunkMissing)
            QBLFail<QBLAudioFileInfoError>(error, 2, opening);
        return nullptr;
    }
    // Without a rate there is no length: the header that should give it is
    // missing or damaged.
    if (!(info->m_sampleRate > 0) || !std::isfinite(info->m_sampleRate)) {
        // The condition is written as a negation so that NaN fails it too; a rate of 0 would make
        // the division below infinite or NaN.
        QBLFail<QBLAudioFileInfoError>(error, 1, opening);
        return nullptr;
    }
    // 88200 frames at 44100 Hz give 2 seconds. A file described without audio data has 0 frames
    // and so length 0.
    info->m_length = double(info->m_frames) / info->m_sampleRate;
    return info;
}

namespace {

// The chunk walkers take shared readers; this one lives for the probe only.
std::shared_ptr<QBLFileReader> borrowed(QBLFileReader& reader)
{
    // The deleter does nothing, so this pointer keeps nothing alive: the reader must outlive the
    // chunk list built on it. The probes hold those lists as locals for that reason.
    return std::shared_ptr<QBLFileReader>(&reader, [](QBLFileReader*) {});
}

}  // namespace

// The chunk probes walk as the readers do (QBLAudioFileChunkList), so sizes
// past the end of the file, unpatched headers and the chunks' order count
// the same way here and there.
bool QBLAudioFileInfo::parseAIFF(QBLFileReader& reader, QBLErrorRef* error)
{
    m_format = infoAction("QBLAudioFileInfo_format_aiff");
    m_encoding = kAudioFormatLinearPCM;
    const QBLAIFFChunkList chunks(borrowed(reader));
    const QBLAudioFileChunkRef comm = chunks.chunkOfType(infoCode("COMM"));
    // Without COMM there is no rate to give a length by.
    if (!comm || comm->dataLength() < 18)
        return QBLFail<QBLAudioFileInfoError>(error, 1, infoAction("QBLAudioFileInfo_action_parsingAIFF"));
    // COMM holds the channels at 0, a frame count at 2, the bits at 6 and the 80-bit rate from 8
    // to 17, hence the minimum of 18 bytes. The stored frame count is passed over; frames are
    // counted from the size of SSND. The casts keep the 16-bit fields unsigned when they widen.
    m_numberOfChannels = uint16_t(comm->shortValueAtPosition(0));
    m_bitDepth = uint16_t(comm->shortValueAtPosition(6));
    m_sampleRate = comm->float80ValueAtPosition(8);
    // Plain AIFF ends at 18 bytes; AIFF-C adds a compression code after the rate. A code not
    // listed here leaves the encoding and depth as they were set above.
    if (comm->dataLength() >= 22) {
        const uint32_t compression = comm->fourCharCodeAtPosition(18);
        if (compression == infoCode("fl32") || compression == infoCode("FL32") || compression == infoCode("fl64")
            || compression == infoCode("FL64")) {
            // The code decides the depth over COMM's own field, since framesIn divides by it.
            m_bitDepth = compression == infoCode("fl32") || compression == infoCode("FL32") ? 32 : 64;
            m_floatingPoint = true;
        } else if (compression == infoCode("ulaw") || compression == infoCode("ULAW")) {
            m_encoding = kAudioFormatULaw;
            // COMM may state the 16 bits of the decoded sample, while one byte is stored: 1000
            // mono bytes are then 1000 frames, where 16 bits would give 500.
            m_bitDepth = 8;
        } else if (compression == infoCode("alaw") || compression == infoCode("ALAW")) {
            m_encoding = kAudioFormatALaw;
            m_bitDepth = 8;
        }
    }
    // SSND begins with two 4-byte fields, offset and block size, which are no audio and come off
    // the length. A missing SSND is just the warning: format and rate are known, so the probe
    // still succeeds with 0 frames.
    const QBLAudioFileChunkRef ssnd = chunks.chunkOfType(infoCode("SSND"));
    if (!ssnd)
        QBLFail<QBLAudioFileInfoError>(error, 1, infoAction("QBLAudioFileInfo_action_parsingAIFF"));
    else if (ssnd->dataLength() >= 8)
        m_frames = framesIn(ssnd->dataLength() - 8, m_bitDepth, m_numberOfChannels);
    return true;
}

// Serves both WAVE and Wave64, whose format chunks have the same fields. It accepts PCM (1), float
// (3) and mu-law (7); another tag is refused with code 2, which withURL does not take for a
// missing chunk.
bool QBLAudioFileInfo::parseWAVEFormat(const QBLAudioFileChunk& format, QBLErrorRef* error)
{
    // In the extensible form the GUID starts at 24 and its first two bytes are the plain tag; the
    // full chunk has 40 bytes. A shorter chunk marked extensible is read as PCM.
    uint64_t tag = uint16_t(format.shortValueAtPosition(0));
    // The extensible format names the plain tag in its sub-format GUID.
    if (tag == 0xFFFE)
        tag = format.dataLength() >= 40 ? uint16_t(format.shortValueAtPosition(24)) : 1;
    if (tag != 1 && tag != 3 && tag != 7)
        return QBLFail<QBLAudioFileInfoError>(error, 2, infoAction("QBLAudioFileInfo_action_parsingWAVE"));
    m_numberOfChannels = uint16_t(format.shortValueAtPosition(2));
    // Going through uint32_t keeps a stored rate of 2^31 or more from turning negative.
    m_sampleRate = double(uint32_t(format.intValueAtPosition(4)));
    m_bitDepth = uint16_t(format.shortValueAtPosition(14));
    m_encoding = tag == 7 ? kAudioFormatULaw : kAudioFormatLinearPCM;
    m_floatingPoint = tag == 3;
    return true;
}

bool QBLAudioFileInfo::parseWAVE(QBLFileReader& reader, QBLErrorRef* error)
{
    m_format = infoAction("QBLAudioFileInfo_format_wave");
    const QBLWAVEChunkList chunks(borrowed(reader));
    const QBLAudioFileChunkRef format = chunks.chunkOfType(infoCode("fmt "));
    if (!format)
        return QBLFail<QBLAudioFileInfoError>(error, 1, infoAction("QBLAudioFileInfo_action_parsingWAVE"));
    if (!parseWAVEFormat(*format, error))
        return false;
    // 600 data bytes of 24-bit stereo are 100 frames. Unlike a missing format chunk, which ends
    // the probe, missing data is a warning beside a true result.
    if (const QBLAudioFileChunkRef data = chunks.chunkOfType(infoCode("data")))
        m_frames = framesIn(data->dataLength(), m_bitDepth, m_numberOfChannels);
    else
        QBLFail<QBLAudioFileInfoError>(error, 1, infoAction("QBLAudioFileInfo_action_parsingWAVE"));
    return true;
}

bool QBLAudioFileInfo::parseWAV64(QBLFileReader& reader, QBLErrorRef* error)
{
    m_format = infoAction("QBLAudioFileInfo_format_wav64");
    m_encoding = kAudioFormatLinearPCM;
    // Chunks are asked for by the same four-letter codes as in WAVE; just the walker differs, and
    // the rules for missing chunks are the same.
    const QBLWAV64ChunkList chunks(borrowed(reader));
    const QBLAudioFileChunkRef format = chunks.chunkOfType(infoCode("fmt "));
    if (!format)
        return QBLFail<QBLAudioFileInfoError>(error, 1, infoAction("QBLAudioFileInfo_action_parsingWAV64"));
    if (!parseWAVEFormat(*format, error))
        return false;
    if (const QBLAudioFileChunkRef data = chunks.chunkOfType(infoCode("data")))
        m_frames = framesIn(data->dataLength(), m_bitDepth, m_numberOfChannels);
    else
        QBLFail<QBLAudioFileInfoError>(error, 1, infoAction("QBLAudioFileInfo_action_parsingWAV64"));
    return true;
}

bool QBLAudioFileInfo::parseSFIL(QBLFileReader& reader, QBLErrorRef* error)
{
    m_format = infoAction("QBLAudioFileInfo_format_sd1");
    m_encoding = kAudioFormatLinearPCM;
    m_numberOfChannels = 1;
    unsigned char b[4];
    // The header has fixed positions instead of chunks. The buffer is reused, so each value must
    // be taken out before the next read overwrites it.
    if (!infoReadAt(reader, 1020, b, 4, error))
        return false;
    m_sampleRate = double(infoBigEndian(b, 4));
    if (!infoReadAt(reader, 1028, b, 2, error))
        return false;
    m_bitDepth = infoBigEndian(b, 2);
    if (!infoReadAt(reader, 184, b, 4, error))
        return false;
    // A size past the file reads to its end, after the 1336-byte header.
    const uint64_t bytes = std::min<uint64_t>(infoBigEndian(b, 4), m_fileSize > 1336 ? m_fileSize - 1336 : 0);
    // There is one channel, so a frame is a sample: 88200 bytes at 16 bits are 44100 frames. Below
    // 8 bits the divisor would be 0, and the frames stay 0.
    if (m_bitDepth >= 8)
        m_frames = bytes / (m_bitDepth / 8);
    return true;
}

bool QBLAudioFileInfo::parseAU(QBLFileReader& reader, QBLErrorRef* error)
{
    m_format = infoAction("QBLAudioFileInfo_format_AU");
    m_encoding = kAudioFormatLinearPCM;
    // Six big-endian words: magic, data offset, data size, encoding, rate and channels. One read
    // fetches them all, so a file too short for the header fails here.
    unsigned char h[24];
    if (!infoReadAt(reader, 0, h, 24, error))
        return false;
    // The encoding number alone gives the sample width. One outside this list leaves nothing to
    // count frames by and is refused with code 2.
    switch (infoBigEndian(h + 12, 4)) {
    case 1: m_bitDepth = 8; m_encoding = kAudioFormatULaw; break;
    case 2: m_bitDepth = 8; break;
    case 3: m_bitDepth = 16; break;
    case 4: m_bitDepth = 24; break;
    case 5: m_bitDepth = 32; break;
    case 6: m_bitDepth = 32; m_floatingPoint = true; break;
    case 27: m_bitDepth = 8; m_encoding = kAudioFormatALaw; break;
    default:
        return QBLFail<QBLAudioFileInfoError>(error, 2, infoAction("QBLAudioFileInfo_action_parsingAU"));
    }
    m_sampleRate = double(infoBigEndian(h + 16, 4));
    m_numberOfChannels = infoBigEndian(h + 20, 4);
    const uint64_t offset = infoBigEndian(h + 4, 4);
    // As the reader: the size field counts when it is a real size within the
    // file, so a pad byte after odd data is no frame.
    uint64_t bytes = offset <= m_fileSize ? m_fileSize - offset : 0;
    // 0xFFFFFFFF is the format's mark for an unknown size. With 1000 bytes in the file and an
    // offset of 24, 976 are available: a size field of 975 is used, one of 5000 is not. An offset
    // past the end has already given 0 instead of wrapping.
    const uint64_t size = infoBigEndian(h + 8, 4);
    if (size != 0 && size != 0xFFFFFFFF && size < bytes)
        bytes = size;
    m_frames = framesIn(bytes, m_bitDepth, m_numberOfChannels);
    return true;
}

bool QBLAudioFileInfo::parseVOX(QBLFileReader&, QBLErrorRef*)
{
    // The file has no header to read, so these values are fixed and a byte counts as a frame:
    // 16000 bytes come out as 2 seconds.
    m_format = infoAction("QBLAudioFileInfo_format_vox");
    m_encoding = kAudioFormatULaw;
    m_numberOfChannels = 1;
    m_bitDepth = 8;
    m_sampleRate = 8000;
    m_frames = m_fileSize;
    return true;
}

bool QBLAudioFileInfo::parseVorbis(QBLFileReader&, QBLErrorRef*)
{
    m_format = infoAction("QBLAudioFileInfo_format_vorbis");
    // The reader's own parse: its length is bounded by what the file can hold.
    QBLAudioFileVorbisContent content;
    // The content class opens the file itself by m_path, which withURL must have set before; the
    // reader passed in is not used. Its parse gets no error pointer, so a refusal shows up only as
    // the false result.
    content.setURL(QUrl::fromLocalFile(m_path));
    if (!content.parse())
        return false;
    m_numberOfChannels = content.numberOfChannels();
    m_sampleRate = content.sampleRate();
    m_frames = content.frames();
    return true;
}

bool QBLAudioFileInfo::parseFLAC(QBLFileReader& reader, QBLErrorRef*)
{
    m_format = infoAction("QBLAudioFileInfo_format_flac");
    m_encoding = 0;
    // The library is asked for before any of its functions is called; without it the FLAC probe
    // declines.
    FLAC__StreamDecoder* decoder = filecodecs::available() ? FLAC__stream_decoder_new() : nullptr;
    if (!decoder || !reader.setPosition(0)) {
        if (decoder)
            FLAC__stream_decoder_delete(decoder);
        return false;
    }
    // The callbacks reach this object and the reader through the client data pointer. Found lives
    // on the stack, so the decoder is deleted before the function returns.
    struct Found {
        QBLAudioFileInfo* info;
        QBLFileReader* reader;
        bool streamInfo = false;
    } found{this, &reader};
    FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_STREAMINFO);
    // The decoder reads through the open reader: no second open of the file.
    auto read = [](const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
        auto* f = static_cast<Found*>(data);
        // *bytes is the buffer's room on the way in and must be the count delivered on the way
        // out.
        uint64_t n = *bytes;
        const bool ok = f->reader->getBuffer(buffer, &n);
        *bytes = size_t(n);
        // Bytes in hand are passed on whatever getBuffer returned. With none, the end of the file
        // ends the stream and anything else aborts it.
        if (n > 0)
            return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        return ok || f->reader->isPositionAtEnd() ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                                                  : FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    };
    // libFLAC does not start without a write and an error callback. Metadata processing stops
    // before the first audio frame, so neither has real work here.
    auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*) {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    };
    auto metadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data) {
        auto* f = static_cast<Found*>(data);
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        // total_samples counts per channel, which makes it frames; 0 means the encoder did not
        // know the total.
        const auto& s = block->data.stream_info;
        f->streamInfo = true;
        f->info->m_numberOfChannels = s.channels;
        f->info->m_sampleRate = s.sample_rate;
        f->info->m_bitDepth = s.bits_per_sample;
        f->info->m_frames = s.total_samples;
    };
    auto failed = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    // With no seek, tell, length or end callbacks libFLAC just reads forward, and that is enough
    // for metadata.
    if (FLAC__stream_decoder_init_stream(decoder, read, nullptr, nullptr, nullptr, nullptr, write, metadata, failed, &found)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        FLAC__stream_decoder_process_until_end_of_metadata(decoder);
    FLAC__stream_decoder_delete(decoder);
    // Without STREAMINFO the file is no FLAC stream after all.
    if (!found.streamInfo || !(m_sampleRate > 0))
        return false;
    // No total recorded: the reader counts the frames.
    if (m_frames == 0) {
        // This costs a full parse and is done only for the unknown total. If it fails, the frames
        // stay 0 and the file still counts as described.
        QBLAudioFileFLACContent content;
        content.setURL(QUrl::fromLocalFile(m_path));
        if (content.parse())
            m_frames = content.frames();
    }
    return true;
}

bool QBLAudioFileInfo::parseSDII(QBLFileReader& reader, QBLErrorRef*)
{
    m_format = QStringLiteral("Sound Designer II File");
    m_encoding = kAudioFormatLinearPCM;
    m_floatingPoint = false;
    const auto resources = reader.resources();
    if (!resources)
        return false;
    double bytes = 0, rate = 0, channels = 0;
    for (const QBLFileResource& resource : *resources) {
        if (resource.type != infoCode("STR ") || resource.data.isEmpty())
            continue;
        // The resource is a Pascal string: its first byte is the length and is skipped, the rest
        // is the number as text. Text that is no number gives 0, which the range check below
        // refuses.
        const double value = QString::fromUtf8(resource.data.mid(1)).trimmed().toDouble();
        if (resource.ID == 1000)
            bytes = value;
        else if (resource.ID == 1001)
            rate = value;
        else if (resource.ID == 1002)
            channels = value;
    }
    // The limits are tested on the doubles, before the casts, because converting a double out of
    // range to an integer is undefined. The negated comparisons also refuse NaN.
    if (!(bytes >= 1) || !(rate > 0) || !(channels >= 1) || bytes > 8 || channels > 1e9 || !std::isfinite(rate))
        return false;
    m_bitDepth = uint64_t(bytes) * 8;
    m_sampleRate = rate;
    m_numberOfChannels = uint64_t(channels);
    // The whole data fork is samples, so the file size is the audio size. At 16 bits, 44100 Hz and
    // two channels the bit rate below is 1411200.
    m_frames = framesIn(m_fileSize, m_bitDepth, m_numberOfChannels);
    m_bitrate = uint64_t(double(m_bitDepth) * rate * double(m_numberOfChannels));
    return true;
}

bool QBLAudioFileInfo::parseFileWithCoreAudio(const QUrl& url)
{
    // This form opens its own reader and does not touch the path, the file size or the length;
    // withURL sets those.
    auto reader = QBLFileReader::withURL(url);
    return reader && parseFileWithCoreAudio(reader);
}

bool QBLAudioFileInfo::parseFileWithCoreAudio(const std::shared_ptr<QBLFileReader>& reader)
{
    // The closures hold the shared pointer by value, so the reader lives as long as anything keeps
    // the MediaIO.
    MediaIO io;
    io.read = [reader](char* data, qint64 length) -> qint64 {
        uint64_t n = uint64_t(length);
        // A read that stops at the end of the file is a success with the bytes it got; -1 is kept
        // for failures elsewhere.
        if (reader->getBuffer(data, &n) || reader->isPositionAtEnd())
            return qint64(n);
        return -1;
    };
    // Negative positions are refused before the cast, which would turn -1 into an enormous offset.
    io.seek = [reader](qint64 position) { return position >= 0 && reader->setPosition(uint64_t(position)); };
    io.size = [reader] { return qint64(reader->length()); };
    // Only these containers: an ID3-prefixed FLAC or a WAVE file the probes
    // refused is not described by some other demuxer.
    const QStringList formats = {QStringLiteral("mp3"), QStringLiteral("ac3"), QStringLiteral("caf"), QStringLiteral("mov")};
    MediaReader::Options options{formats, {}, {}};
    // Most files are none of these: their refusal is no error to log.
    options.probe = true;
    // FFmpeg counts a CAF packet table's priming and remainder as frames.
    QBLCAFChunkList chunks(reader);
    const QBLAudioFileChunkRef desc = chunks.chunkOfType(infoCode("desc"));
    // A CAF description has 32 bytes; the limit keeps a chunk that claims a huge size from being
    // loaded whole.
    if (desc && desc->dataLength() <= 64)
        desc->loadFromFile();
    if (int64_t priming = 0, remainder = 0; desc && QBLAudioFileCAFContent::codedTrimming(*reader, chunks, &priming, &remainder)) {
        options.priming = priming;
        options.remainder = remainder;
    }
    // Linear PCM and G.711 CAF need no decoder: the description and the
    // data chunk say it all.
    if (desc && desc->dataLength() >= 32) {
        // The description holds the rate at 0, the format at 8, flags at 12, bytes per packet at
        // 16, channels at 24 and bits at 28, so 32 bytes must be there.
        const uint32_t format = uint32_t(desc->intValueAtPosition(8));
        const uint64_t bytesPerPacket = uint32_t(desc->intValueAtPosition(16));
        const QBLAudioFileChunkRef data = chunks.chunkOfType(infoCode("data"));
        if (data && (format == kAudioFormatLinearPCM || format == kAudioFormatULaw || format == kAudioFormatALaw)) {
            const double rate = desc->doubleValueAtPosition(0);
            m_numberOfChannels = uint32_t(desc->intValueAtPosition(24));
            if (!(rate > 0) || !std::isfinite(rate) || m_numberOfChannels == 0)
                return false;
            m_format = infoAction("QBLAudioFileInfo_format_caf");
            m_encoding = format;
            m_sampleRate = rate;
            m_bitDepth = uint32_t(desc->intValueAtPosition(28));
            // Flag bit 0 means floating point for linear PCM alone; other formats use the flags
            // otherwise.
            m_floatingPoint = format == kAudioFormatLinearPCM && (desc->intValueAtPosition(12) & 1);
            // The data chunk opens with a 4-byte edit count that is no audio: 44104 bytes with
            // 4-byte packets are 11025 frames. These formats have one frame in a packet, and a
            // packet size of 0 gives 0 frames.
            m_frames = bytesPerPacket && data->dataLength() >= 4 ? (data->dataLength() - 4) / bytesPerPacket : 0;
            m_bitrate = uint64_t(double(m_bitDepth * m_numberOfChannels) * std::min(rate, 1e12));
            return true;
        }
    }
    // The chunk lookups have moved the reader, and the demuxer has to see the file from its start.
    if (!reader->setPosition(0))
        return false;
    auto media = MediaReader::open(io, options);
    if (!media || media->channels() <= 0 || !(media->sampleRate() > 0))
        return false;
    // FFmpeg names its MPEG-4 demuxer with a comma-separated list beginning with "mov", hence the
    // prefix test. A container without a format name here is refused.
    const QString container = media->formatName();
    if (container == QLatin1String("mp3"))
        m_format = infoAction("QBLAudioFileInfo_format_mp3");
    else if (container == QLatin1String("ac3"))
        m_format = infoAction("QBLAudioFileInfo_format_ac3");
    else if (container == QLatin1String("caf"))
        m_format = infoAction("QBLAudioFileInfo_format_caf");
    else if (container.startsWith(QLatin1String("mov,")))
        m_format = infoAction("QBLAudioFileInfo_format_m4a");
    else
        return false;
    const QString codec = media->codecName();
    // The two G.711 names also begin with "pcm_", so they must be tested before that prefix. An
    // unknown codec gives encoding 0, and the file is still described.
    m_encoding = codec == QLatin1String("mp3")    ? kAudioFormatMPEGLayer3
                 : codec == QLatin1String("ac3")  ? kAudioFormatAC3
                 : codec == QLatin1String("aac")  ? kAudioFormatMPEG4AAC
                 : codec == QLatin1String("alac") ? kAudioFormatAppleLossless
                 : codec == QLatin1String("pcm_mulaw") ? kAudioFormatULaw
                 : codec == QLatin1String("pcm_alaw") ? kAudioFormatALaw
                 : codec.startsWith(QLatin1String("pcm_")) ? kAudioFormatLinearPCM
                                                          : 0;
    m_numberOfChannels = uint64_t(media->channels());
    m_sampleRate = media->sampleRate();
    // A negative count would wrap to a huge unsigned one; it becomes 0.
    m_frames = uint64_t(std::max<qint64>(0, media->frames()));
    m_bitrate = uint64_t(std::max<qint64>(0, media->bitRate()));
    if (m_encoding == kAudioFormatAppleLossless)
        m_bitDepth = uint64_t(std::max(0, media->bitsPerSample()));
    // The CAF description holds the sample size and, for Apple Lossless,
    // the source's bit depth in its flags.
    if (container == QLatin1String("caf")) {
        if (desc) {
            const uint32_t flags = uint32_t(desc->intValueAtPosition(12));
            if (m_encoding == kAudioFormatLinearPCM) {
                m_floatingPoint = flags & 1;
                m_bitDepth = uint32_t(desc->intValueAtPosition(28));
            } else if (m_encoding == kAudioFormatAppleLossless) {
                // The flag is the index: 3 means 24 bits. Entry 0 only fills the place, and a flag
                // outside 1 to 4 sets the depth to 0, replacing the decoder's value.
                static const uint64_t depths[] = {0, 16, 20, 24, 32};
                m_bitDepth = flags >= 1 && flags <= 4 ? depths[flags] : 0;
            }
        }
    }
    return true;
}
