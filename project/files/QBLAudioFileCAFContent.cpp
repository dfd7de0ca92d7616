/*
 * Reads and writes Core Audio Format files, which are lists of typed chunks. Parsing takes the
 * format from the description chunk, then labels and metadata from optional chunks; PCM, u-law and
 * A-law samples are converted straight from the file, while other encodings go through a media
 * reader guarded by the read lock. Writing runs begin, append, end: the data chunk opens with an
 * unknown size, the end patches it and then adds the packet table of coded audio and the label and
 * metadata chunks. A held encoder is what sends appending and ending down the coded path.
 */
#include "project/files/QBLAudioFileCAFContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/media/MediaReader.h"
#include "project/core/QBLAudioConverter.h"
#include "project/core/QBLBufferList.h"
#include "project/files/QBLAudioCodecEngine.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLAudioFileChunk.h"
#include "project/files/QBLAudioFileChunkList.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLFileWriter.h"
#include "project/files/QBLMetadataItem.h"
#include "project/files/QBLWAVEChunkCodecs.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

QBL_REGISTER_CLASS(QBLAudioFileCAFContent, QBLAudioFileContent, QBLAudioFileContent::hooks<QBLAudioFileCAFContent>());

namespace {

// The array reference takes exactly four characters and their terminator, so a code of another
// length does not compile.
constexpr uint32_t cafCode(const char (&c)[5])
{
    return QBLFourCharCode(c);
}

// Format flags of the file's description (not those of a stream description).
constexpr uint32_t cafFloat = 1;
// When this bit is clear the samples are big-endian.
constexpr uint32_t cafLittleEndian = 2;

// Label types that parse creates and appendChunkTail stores; labels of other types are passed over
// when writing.
const QString kCafMarker = QStringLiteral("marker");
const QString kCafRegion = QStringLiteral("region");
const QString kCafLoop = QStringLiteral("loop");
const QString kCafSlice = QStringLiteral("slice");
const QString kCafName = QStringLiteral("name");

QString action(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

QString cafActionFor(const char* key, const QUrl& url)
{
    return cocoaFormat(QBLLocalizedString(QString::fromLatin1(key)), QFileInfo(url.toLocalFile()).fileName());
}

// The chunk returns a signed value. Casting it back keeps large counts positive, so 0xFFFFFFFF
// becomes 4294967295 and not -1.
uint32_t u32(const QBLAudioFileChunk& chunk, uint64_t position)
{
    return uint32_t(chunk.intValueAtPosition(position));
}

uint64_t u64(const QBLAudioFileChunk& chunk, uint64_t position)
{
    return uint64_t(chunk.longLongValueAtPosition(position));
}

// Up to `count` NUL-terminated key and value pairs from `position`; a pair
// that does not end inside the data ends the list, so a stored count cannot
// make the walk outrun the chunk.
QList<std::pair<QString, QString>> stringPairs(const QByteArray& data, qsizetype position, uint64_t count)
{
    QList<std::pair<QString, QString>> pairs;
    // Takes the bytes up to the next zero and steps past it. Two zeros in a row give an empty
    // string, which counts as an item; a missing terminator ends the walk.
    auto next = [&](QString* out) {
        if (position >= data.size())
            return false;
        const qsizetype zero = data.indexOf('\0', position);
        if (zero < 0)
            return false;
        *out = QBLWAVEChunkCodecs::fieldText(data.mid(position, zero - position));
        position = zero + 1;
        return true;
    };
    for (uint64_t i = 0; i < count; ++i) {
        QString key, value;
        // A key whose value is missing is dropped with it: the strings a, b, c with a count of 5
        // give the single pair a and b.
        if (!next(&key) || !next(&value))
            break;
        pairs.append({key, value});
    }
    return pairs;
}

// Cuts the text at an embedded zero before adding the terminator. Otherwise one string would read
// back as two and shift every key and value behind it in stringPairs.
void appendText(QBLAudioFileChunk& chunk, const QString& text)
{
    QByteArray bytes = text.toUtf8();
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    bytes.append('\0');
    chunk.appendData(bytes);
}

// Accepts both forms the descriptors may have: one comma-separated string, or a list such as
// readLoopMetadata stores.
QStringList cafTextList(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        return value.toString().split(QLatin1Char(','));
    QStringList out;
    for (const QVariant& v : value.toList())
        out.append(v.toString());
    return out;
}

// Times are in seconds. An end before the start gives length 0, and a null name leaves the label
// without one, whereas an empty name that is not null is set.
QBLAudioLabelRef cafSpanLabel(const QString& type, double start, double end, const QString& name)
{
    auto label = QBLAudioLabel::labelOfType(type);
    label->setLocation(start);
    label->setLength(std::max(0.0, end - start));
    if (!name.isNull())
        label->setValueForKey(kCafName, name);
    return label;
}

// The byte is signed, so stored values from 128 up arrive negative and become 0: 200 is read as
// -56.
int clampedNote(int8_t value)
{
    return std::clamp<int>(value, 0, 127);
}

// One of these keys in the metadata is enough for appendChunkTail to write the loop metadata
// chunk.
const QStringList& loopMetadataKeys()
{
    static const QStringList keys = {"musicalKey", "beats", "meterNumerator", "musicalScale",
                                     "instrument", "meterDenominator", "descriptors", "genre"};
    return keys;
}

// One of these keys is enough for the instrument chunk to be written; afterwards they are all
// removed from the metadata.
const QStringList& instrumentKeys()
{
    static const QStringList keys = {"baseNote", "lowNote", "highNote", "lowVelocity", "highVelocity", "gain"};
    return keys;
}

// Each callback holds its own reference to the reader, so the reader lives as long as the
// callbacks do.
MediaIO mediaIO(std::shared_ptr<QBLFileReader> reader)
{
    MediaIO io;
    io.read = [reader](char* data, qint64 length) -> qint64 {
        uint64_t n = uint64_t(length);
        // A read cut short by the end of the file still returns its count, possibly 0; a failure
        // elsewhere returns -1, so the decoder can tell the two apart.
        if (reader->getBuffer(data, &n) || reader->isPositionAtEnd())
            return qint64(n);
        return -1;
    };
    // A negative position is refused before the cast would make it a huge unsigned one.
    io.seek = [reader](qint64 position) { return position >= 0 && reader->setPosition(uint64_t(position)); };
    io.size = [reader] { return qint64(reader->length()); };
    return io;
}

// The frames an Apple Lossless packet table leaves out of its last packet.
// Some writers (FFmpeg) record no remainder and end the stream with a
// partial packet whose header gives its own length, so that header is read.
qint64 appleLosslessRemainder(QBLFileReader& reader, const QBLAudioFileChunk& pakt, const QBLAudioFileChunk& data,
                              uint32_t framesPerPacket)
{
    // The packet count comes from the file. The walk below is bounded by the table length, and
    // tables over 2^28 bytes are not walked at all.
    const uint64_t packets = u64(pakt, 0);
    const uint64_t length = pakt.dataLength();
    if (packets == 0 || framesPerPacket == 0 || length > (uint64_t(1) << 28))
        return 0;
    // The packet sizes start after the 24 fixed bytes of the table: two 64-bit and two 32-bit
    // fields.
    uint64_t position = 24, offset = 0, last = 0;
    for (uint64_t i = 0; i < packets; ++i) {
        uint64_t size = 0;
        // A size is stored in groups of 7 bits, highest first, with the top bit of a byte meaning
        // that another follows: 0x8F 0x20 is 15 * 128 + 32 = 1952. Nine bytes carry 63 bits, so
        // the limit keeps the value inside 64 bits.
        for (int bytes = 0;; ++bytes) {
            if (position >= length || bytes == 9)
                return 0;
            const uint8_t b = uint8_t(pakt.charValueAtPosition(position++));
            size = size << 7 | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        // Adding the previous size, not the current one, leaves offset at the start of the last
        // packet: sizes 100, 120 and 80 end with offset 220 and last 80.
        offset += last;
        last = size;
    }
    unsigned char h[7];
    uint64_t n = 7;
    // The 4 bytes skipped are the edit count at the head of the data chunk.
    const uint64_t at = data.dataLocation() + 4 + offset;
    if (last < 7 || offset > data.dataLength() || !reader.setPosition(at) || !reader.getBuffer(h, &n) || n != 7)
        return 0;
    // Element tag (3 bits), instance (4), unused (12), then the partial-frame
    // flag, the shift (2), the escape flag and a 32-bit frame count.
    const uint64_t bits = uint64_t(h[0]) << 48 | uint64_t(h[1]) << 40 | uint64_t(h[2]) << 32 | uint64_t(h[3]) << 24
                          | uint64_t(h[4]) << 16 | uint64_t(h[5]) << 8 | h[6];
    // The seven bytes form a 56-bit number. The 19 bits of tag, instance and unused space fill
    // bits 55 to 37, which puts the partial-frame flag at bit 36. A clear flag means a full packet
    // and no remainder.
    if (!(bits >> 36 & 1))
        return 0;
    // Below the flag lie three bits for shift and escape, then the count in bits 32 to 1; the
    // lowest bit belongs to the next field.
    const uint64_t frames = bits >> 1 & 0xFFFFFFFF;
    // With 4096 frames a packet and a count of 1000, the remainder is 3096. A count that is not
    // smaller than the packet gives 0.
    return frames < framesPerPacket ? qint64(framesPerPacket - frames) : 0;
}

}  // namespace

// Holds the decoder of a parsed coded file and the state of a coded write. The decoder is set,
// used and destroyed under m_readLock; the writing fields are used without it.
struct QBLAudioFileCAFContent::Private {
    std::unique_ptr<MediaReader> media;

    // Writing coded audio: the encoder, its output and the packet sizes.
    std::shared_ptr<QBLAudioConverter> encoder;
    std::vector<char> packetBuffer;
    std::vector<AudioStreamPacketDescription> descriptions;
    // One entry for each packet written, in file order; endWrite turns them into the packet table.
    std::vector<uint32_t> packetSizes;
    // Sum of the packet sizes, without the edit count that endWrite adds.
    uint64_t dataBytes = 0;

    // The block an encoder pulls from; once it is used up the pull pauses
    // (the frames stay with the encoder) until the next block.
    struct Feed {
        // Null means that no more input will come, which makes the encoder finish its stream.
        const QBLAudioBufferList* block = nullptr;
        uint64_t next = 0;
    };
    // A status other than 0 stops the fill without passing for the end of the input, which is 0
    // packets with status 0.
    static constexpr int32_t paused = 1;

    // Input callback of the encoder. It passes pointers into the block without copying, so the
    // block has to stay alive and unchanged during the fill.
    static int32_t feed(AudioConverterRef, uint32_t* ioPackets, AudioBufferList* ioData, AudioStreamPacketDescription**,
                        void* user)
    {
        auto* f = static_cast<Feed*>(user);
        if (!f->block) {  // the end of the input
            *ioPackets = 0;
            return 0;
        }
        // Hands out no more than is left: a block of 5000 frames asked for 1024 at a time gives
        // four full portions, then 904, then the pause.
        const uint64_t n = std::min<uint64_t>(*ioPackets, f->block->frames() - f->next);
        if (n == 0) {
            *ioPackets = 0;
            return paused;
        }
        // Planar input: each buffer is a single channel of floats, starting at the first frame not
        // yet handed out.
        for (uint32_t c = 0; c < ioData->mNumberBuffers; ++c)
            ioData->mBuffers[c] = {1, uint32_t(n * sizeof(float)), f->block->channel(c) + f->next};
        f->next += n;
        *ioPackets = uint32_t(n);
        return 0;
    }
};

// Marks the loop metadata chunk both when reading and when writing, so a changed value would no
// longer find the metadata of existing files.
const QUuid& QBLAudioFileCAFContent::loopMetadataUUID()
{
    static const QUuid uuid(QStringLiteral("29819273-b5bf-4aef-b78d-62d1ef90bb2c"));
    return uuid;
}

// Marks the slice chunk; parse and appendChunkTail have to agree on it.
const QUuid& QBLAudioFileCAFContent::sliceUUID()
{
    static const QUuid uuid(QStringLiteral("0352811b-9d5d-42e1-882d-6af61a6b330c"));
    return uuid;
}

QBLAudioFileCAFContent::QBLAudioFileCAFContent() : d(std::make_unique<Private>())
{
    setEncoding(kAudioFormatLinearPCM);
}

// Taking the lock lets a decoding getAudio on another thread leave the media reader before it is
// destroyed.
QBLAudioFileCAFContent::~QBLAudioFileCAFContent()
{
    std::lock_guard lock(m_readLock);
    d.reset();
}

// Needs both the extension, in either case, and the leading code. The name is tested first, so
// files with another extension are not opened; a name that is only ".caf" has its dot at 0 and is
// refused.
bool QBLAudioFileCAFContent::supportsURL(const QUrl& url)
{
    const QString name = url.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || name.mid(dot + 1).toLower() != QLatin1String("caf"))
        return false;
    return leadingBytes(url, 4) == QByteArrayLiteral("caff");
}

// Handles the one key this class adds and leaves the others to the base class.
bool QBLAudioFileCAFContent::setValueForKey(const QString& key, const QVariant& value, QBLErrorRef* error)
{
    if (key != QLatin1String("useVariableBitrate"))
        return QBLAudioFileContent::setValueForKey(key, value, error);
    m_useVariableBitrate = value.toBool();
    return true;
}

QVariant QBLAudioFileCAFContent::valueForKey(const QString& key) const
{
    if (key == QLatin1String("useVariableBitrate"))
        return m_useVariableBitrate;
    return QBLAudioFileContent::valueForKey(key);
}

// True for encodings stored one frame a packet, which the base class can convert without a
// decoder. parse, getAudio and beginWrite all branch on it, so the encoding has to be set before
// they ask.
bool QBLAudioFileCAFContent::isNativeEncoding() const
{
    return encoding() == kAudioFormatLinearPCM || encoding() == kAudioFormatULaw || encoding() == kAudioFormatALaw;
}

// Returns false and leaves both results untouched when there is no usable packet table. Otherwise
// priming comes from byte 16 and the remainder from byte 20, read as unsigned so that neither is
// negative.
bool QBLAudioFileCAFContent::codedTrimming(QBLFileReader& reader, const QBLCAFChunkList& chunks, int64_t* priming,
                                           int64_t* remainder)
{
    const QBLAudioFileChunkRef pakt = chunks.chunkOfType(cafCode("pakt"));
    if (!pakt || pakt->dataLength() < 24)
        return false;
    *priming = int64_t(uint32_t(pakt->intValueAtPosition(16)));
    *remainder = int64_t(uint32_t(pakt->intValueAtPosition(20)));
    const QBLAudioFileChunkRef desc = chunks.chunkOfType(cafCode("desc"));
    const QBLAudioFileChunkRef data = chunks.chunkOfType(cafCode("data"));
    // For Apple Lossless a remainder of 0 may only mean that none was recorded, so the last packet
    // is looked at. The description must have its full 32 bytes for the fields used here.
    if (*remainder == 0 && desc && data && desc->dataLength() >= 32 && u32(*desc, 8) == kAudioFormatAppleLossless)
        *remainder = appleLosslessRemainder(reader, *pakt, *data, u32(*desc, 20));
    return true;
}

// Flags are given for linear PCM only. Byte order 1 means little-endian, and any other value is
// taken as big-endian.
QBLAudioStreamDescription QBLAudioFileCAFContent::storedFormat() const
{
    uint32_t flags = 0;
    if (encoding() == kAudioFormatLinearPCM)
        flags = (isFloatingPoint() ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger)
                | (audioDataByteOrder() == 1 ? 0 : kAudioFormatFlagIsBigEndian);
    return storedDescription(sampleRate(), encoding(), flags, numberOfChannels(), bitDepth());
}

bool QBLAudioFileCAFContent::parse(QBLErrorRef* error)
{
    if (!openReader(error))
        return false;
    const QString parsing = cafActionFor("QBLAudioFileContent_action_parsing", URL());
    QBLCAFChunkList chunks(m_fileReader);
    const QBLAudioFileChunkRef desc = chunks.chunkOfType(cafCode("desc"));
    if (!desc)
        return QBLFail<QBLAudioFileCAFContentError>(error, 1, parsing);
    const QBLAudioFileChunkRef data = chunks.chunkOfType(cafCode("data"));
    if (!data)
        return QBLFail<QBLAudioFileCAFContentError>(error, 2, parsing);

    // The fields are only held in locals here; nothing is stored in the object until the length
    // and range checks below have passed.
    const double rate = desc->doubleValueAtPosition(0);
    const uint32_t formatID = u32(*desc, 8);
    const uint32_t flags = u32(*desc, 12);
    const uint32_t bytesPerPacket = u32(*desc, 16);
    const uint32_t framesPerPacket = u32(*desc, 20);
    const uint32_t channels = u32(*desc, 24);
    const uint32_t bits = u32(*desc, 28);
    // Eight bytes of rate and six 32-bit fields make the 32 bytes required. The negated comparison
    // turns down a rate that is not a number as well as zero and negative ones.
    if (desc->dataLength() < 32 || !(rate > 0) || !std::isfinite(rate) || channels == 0 || channels > maximumChannels)
        return QBLFail<QBLAudioFileCAFContentError>(error, 3, parsing);
    setSampleRate(rate);
    setEncoding(formatID);
    setAudioDataByteOrder(flags & cafLittleEndian ? 1 : 2);
    // The float bit counts for linear PCM only, because Apple Lossless uses the same field for its
    // depth code, where 1 means 16 bits.
    setFloatingPoint(formatID == kAudioFormatLinearPCM && (flags & cafFloat));
    setNumberOfChannels(channels);
    setBitDepth(bits);

    if (isNativeEncoding()) {
        // Samples come packed, one frame a packet, in whole bytes.
        const bool law = formatID != kAudioFormatLinearPCM;
        const bool sizeOK = law ? bits == 8
                                : isFloatingPoint() ? bits == 32 || bits == 64 : bits >= 8 && bits <= 32 && bits % 8 == 0;
        // The packet size must match the depth and channels exactly, as 6 does for 24-bit stereo.
        // It also follows that the size is not zero, which the frame division below needs.
        if (!sizeOK || framesPerPacket != 1 || bytesPerPacket != bits / 8 * channels)
            return QBLFail<QBLAudioFileCAFContentError>(error, 3, parsing);
        // The data begins with the edit count.
        m_audioDataPosition = data->dataLocation() + 4;
        // A chunk too short for its edit count holds no audio; without the test the subtraction
        // would wrap to a huge length.
        const uint64_t bytes = data->dataLength() >= 4 ? data->dataLength() - 4 : 0;
        setFrames(bytes / bytesPerPacket);
        // The cap keeps the argument of llround within its range for absurdly high but finite
        // rates.
        setBitrate(uint64_t(bits) * channels * uint64_t(std::llround(std::min(rate, 1e12))));
    } else {
        // FFmpeg's demuxer counts the packet table's priming and remainder
        // without trimming them: ours are passed on.
        MediaReader::Options options{{QStringLiteral("caf")}, {}, {}};
        if (int64_t priming = 0, remainder = 0; codedTrimming(*m_fileReader, chunks, &priming, &remainder)) {
            options.priming = priming;
            options.remainder = remainder;
        }
        // The decoder gets its reader from the URL, with caching off, while m_fileReader goes on
        // serving the chunk list.
        auto reader = QBLFileReader::withURL(URL(), error);
        if (!reader)
            return false;
        reader->setCached(false);
        PlatformError platformError;
        auto media = MediaReader::open(mediaIO(reader), options, &platformError);
        if (!media)
            return QBLFail<QBLAudioFileCAFContentError>(error, platformError.code, parsing);
        // getAudio passes one plane for each channel of the description, so a stream with another
        // count would not fit them.
        if (media->channels() != int(channels))
            return QBLFail<QBLAudioFileCAFContentError>(error, 3, parsing);
        setFrames(uint64_t(std::max<qint64>(0, media->frames())));
        if (formatID == kAudioFormatAppleLossless) {
            // The flags of Apple Lossless index its depths: 3 gives 24 bits. Values outside 1 to 4
            // give 0, an unknown depth.
            static const uint64_t depths[] = {0, 16, 20, 24, 32};
            setBitDepth(flags >= 1 && flags <= 4 ? depths[flags] : 0);
        }
        const double seconds = double(frames()) / rate;
        // Without a rate from the decoder, the size of the data gives an average: 1000000 bytes
        // over 40 seconds make 200000 bits a second. With no duration either, the rate is 0.
        setBitrate(media->bitRate() > 0 ? uint64_t(media->bitRate())
                   : seconds > 0     ? uint64_t(double(data->dataLength()) * 8 / seconds)
                                     : 0);
        // The file is opened and examined before the lock is taken, so a reader on another thread
        // waits only for the exchange.
        std::lock_guard lock(m_readLock);
        d->media = std::move(media);
    }

    // The optional chunks go through loadForMetadata, as a null pointer when the file has none,
    // and are used only if it succeeds.
    QBLAudioFileChunkRef inst = chunks.chunkOfType(cafCode("inst"));
    if (QBLWAVEChunkCodecs::loadForMetadata(inst.get()))
        readInstrument(*inst);
    QBLAudioFileChunkRef strings = chunks.chunkOfType(cafCode("strg"));
    QBLAudioFileChunkRef markers = chunks.chunkOfType(cafCode("mark"));
    QBLAudioFileChunkRef regions = chunks.chunkOfType(cafCode("regn"));
    // Markers and regions are read together because both look up their names in the same strings
    // chunk.
    readLabels(QBLWAVEChunkCodecs::loadForMetadata(markers.get()) ? markers.get() : nullptr,
               QBLWAVEChunkCodecs::loadForMetadata(regions.get()) ? regions.get() : nullptr,
               QBLWAVEChunkCodecs::loadForMetadata(strings.get()) ? strings.get() : nullptr);
    QBLAudioFileChunkRef loop = chunks.chunkWithUUID(loopMetadataUUID());
    if (QBLWAVEChunkCodecs::loadForMetadata(loop.get()))
        readLoopMetadata(*loop);
    QBLAudioFileChunkRef slices = chunks.chunkWithUUID(sliceUUID());
    if (QBLWAVEChunkCodecs::loadForMetadata(slices.get()))
        readSlices(*slices);
    QBLAudioFileChunkRef info = chunks.chunkOfType(cafCode("info"));
    if (QBLWAVEChunkCodecs::loadForMetadata(info.get()))
        readInformation(*info);
    return true;
}

// Splits the fractional base note into the nearest note and a detune in hundredths: 60.25 gives 60
// and 25, 60.75 gives 61 and -25. A value that is not finite gives 0 for both.
void QBLAudioFileCAFContent::readInstrument(QBLAudioFileChunk& chunk)
{
    const float base = chunk.floatValueAtPosition(0);
    const double note = std::isfinite(base) ? std::round(double(base)) : 0.0;
    metadata().insert(QStringLiteral("baseNote"), int(std::clamp(note, 0.0, 127.0)));
    metadata().insert(QStringLiteral("detune"), std::isfinite(base) ? int((double(base) - note) * 100) : 0);
    metadata().insert(QStringLiteral("lowNote"), clampedNote(chunk.charValueAtPosition(4)));
    metadata().insert(QStringLiteral("highNote"), clampedNote(chunk.charValueAtPosition(5)));
    metadata().insert(QStringLiteral("lowVelocity"), clampedNote(chunk.charValueAtPosition(6)));
    metadata().insert(QStringLiteral("highVelocity"), clampedNote(chunk.charValueAtPosition(7)));
    metadata().insert(QStringLiteral("gain"), double(chunk.floatValueAtPosition(8)));
}

void QBLAudioFileCAFContent::readLabels(QBLAudioFileChunk* markers, QBLAudioFileChunk* regions,
                                        QBLAudioFileChunk* strings)
{
    // One table of names, so many labels name themselves in linear time.
    QHash<uint32_t, QString> names;
    if (strings) {
        const uint64_t length = strings->dataLength();
        // The stored count is limited to the 12-byte entries that fit, so a wrong one cannot lead
        // the loop past the chunk.
        const uint64_t count = std::min<uint64_t>(u32(*strings, 0), length >= 4 ? (length - 4) / 12 : 0);
        // Text offsets count from the end of the entries: with two entries the text starts at byte
        // 28, and offset 5 means byte 33.
        const uint64_t table = 4 + 12 * count;
        const QByteArray& bytes = strings->data();
        for (uint64_t i = 0; i < count; ++i) {
            const uint32_t id = u32(*strings, 4 + 12 * i);
            const uint64_t offset = u64(*strings, 8 + 12 * i);
            // The first entry of an ID wins. The offset is compared with the space left, because
            // adding it to the table position first could overflow.
            if (names.contains(id) || offset >= length - table)
                continue;
            const qsizetype start = qsizetype(table + offset);
            const qsizetype zero = bytes.indexOf('\0', start);
            // A last string without a terminator runs to the end of the chunk.
            names.insert(id, QBLWAVEChunkCodecs::fieldText(bytes.mid(start, zero < 0 ? -1 : zero - start)));
        }
    }
    const double rate = sampleRate();
    if (markers) {
        const uint64_t length = markers->dataLength();
        // A marker record takes 28 bytes: type, position as a double, ID, an 8-byte time code and
        // a channel. As with the names, only whole records count.
        const uint64_t count = std::min<uint64_t>(u32(*markers, 4), length >= 8 ? (length - 8) / 28 : 0);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t record = 8 + 28 * i;
            // Markers of a special type are skipped; type 0 is also the one appendChunkTail
            // writes.
            if (u32(*markers, record) != 0)
                continue;
            auto label = QBLAudioLabel::labelOfType(kCafMarker);
            // Positions are stored in frames and labels use seconds: frame 88200 at 44100 Hz
            // becomes 2.
            label->setLocation(markers->doubleValueAtPosition(record + 4) / rate);
            // An ID without an entry gives a null string, and the label then stays unnamed.
            const QString name = names.value(u32(*markers, record + 12));
            if (!name.isNull())
                label->setValueForKey(kCafName, name);
            labels().append(label);
        }
    }
    if (regions) {
        const uint64_t length = regions->dataLength();
        const uint64_t count = u32(*regions, 4);
        uint64_t position = 8;
        // The count needs no limit of its own: each round moves at least 12 bytes on, so the
        // length ends the loop.
        for (uint64_t i = 0; i < count && position + 12 <= length; ++i) {
            const uint32_t id = u32(*regions, position);
            const uint32_t flags = u32(*regions, position + 4);
            const uint64_t markerCount = u32(*regions, position + 8);
            const uint64_t first = position + 12;
            // Each region holds as many markers as it says: step over them all.
            if (markerCount > (length - first) / 28)
                break;
            // Set before the region is judged, so that skipping it still leads to the next one.
            position = first + 28 * markerCount;
            if (markerCount < 2)
                continue;
            // The type of the first marker decides what the region becomes. The second marker
            // gives the end by its position alone; further ones are not used.
            const uint32_t type = u32(*regions, first);
            const double start = regions->doubleValueAtPosition(first + 4) / rate;
            const double end = regions->doubleValueAtPosition(first + 28 + 4) / rate;
            const QString name = names.value(id);
            if (type == cafCode("rbeg")) {
                labels().append(cafSpanLabel(kCafRegion, start, end, name));
            } else if (type == cafCode("slbg") || type == cafCode("rlbg")) {
                auto label = cafSpanLabel(kCafLoop, start, end, name);
                // Only the exact values 3, 5 and 7 name a loop type, the same three that
                // appendChunkTail writes; others give "none".
                const char* loopType = flags == 7 ? "forwardBackward" : flags == 5 ? "backward" : flags == 3 ? "forward" : "none";
                label->setValueForKey(QStringLiteral("loopType"), QString::fromLatin1(loopType));
                label->setValueForKey(QStringLiteral("loopPhase"),
                                      type == cafCode("slbg") ? QStringLiteral("sustain") : QStringLiteral("release"));
                labels().append(label);
            }
        }
    }
}

void QBLAudioFileCAFContent::readLoopMetadata(QBLAudioFileChunk& chunk)
{
    // The pairs are gathered first because they may come in any order and some results need two of
    // them. A repeated key keeps its last value that is not empty.
    QHash<QString, QString> values;
    for (const auto& [key, value] : stringPairs(chunk.data(), 4, u32(chunk, 0)))
        if (!value.isEmpty())
            values.insert(key, value);
    auto& m = metadata();
    // "6/8" gives 6 and 8. Text without exactly one slash sets no meter, and a part that is not a
    // number becomes 0.
    const QStringList meter = values.value(QStringLiteral("time signature")).split(QLatin1Char('/'));
    if (meter.size() == 2) {
        m.insert(QStringLiteral("meterNumerator"), meter.at(0).toInt());
        m.insert(QStringLiteral("meterDenominator"), meter.at(1).toInt());
    }
    if (values.contains(QStringLiteral("beat count")))
        m.insert(QStringLiteral("beats"), values.value(QStringLiteral("beat count")).toInt());
    if (values.contains(QStringLiteral("key signature")))
        m.insert(QStringLiteral("musicalKey"), values.value(QStringLiteral("key signature")));
    if (values.contains(QStringLiteral("key type")))
        m.insert(QStringLiteral("musicalScale"), values.value(QStringLiteral("key type")));
    const QString category = values.value(QStringLiteral("category"));
    const QString subcategory = values.value(QStringLiteral("subcategory"));
    // The two levels are joined as in "Drums>Kick", which appendChunkTail splits again when
    // writing. A lone category is used as it is.
    if (!subcategory.isEmpty())
        m.insert(QStringLiteral("instrument"), category + QLatin1Char('>') + subcategory);
    else if (!category.isEmpty())
        m.insert(QStringLiteral("instrument"), category);
    if (values.contains(QStringLiteral("genre")))
        m.insert(QStringLiteral("genre"), values.value(QStringLiteral("genre")));
    if (values.contains(QStringLiteral("descriptors"))) {
        QVariantList list;
        for (const QString& part : values.value(QStringLiteral("descriptors")).split(QLatin1Char(',')))
            list.append(part);
        m.insert(QStringLiteral("descriptors"), list);
    }
}

void QBLAudioFileCAFContent::readSlices(QBLAudioFileChunk& chunk)
{
    const uint64_t length = chunk.dataLength();
    // The head takes 20 bytes, with the 64-bit count at byte 12, and each slice takes 12.
    const uint64_t count = std::min<uint64_t>(u64(chunk, 12), length >= 20 ? (length - 20) / 12 : 0);
    for (uint64_t i = 0; i < count; ++i) {
        auto label = QBLAudioLabel::labelOfType(kCafSlice);
        // The frame number lies 4 bytes into its record, so the first is at 20 + 4 = 24.
        label->setLocation(double(chunk.longLongValueAtPosition(24 + 12 * i)) / sampleRate());
        labels().append(label);
    }
}

// Matches each pair against the key table by its "coreaudio" name or by the table's own key, which
// is what the writer falls back on when that name is empty. The search does not stop at a match,
// so one pair can fill several keys; pairs without a match are ignored.
void QBLAudioFileCAFContent::readInformation(QBLAudioFileChunk& chunk)
{
    const QVariantList table = QBLMetadataItem::metadataKeyTable();
    for (const auto& [key, value] : stringPairs(chunk.data(), 4, u32(chunk, 0))) {
        for (const QVariant& item : table) {
            const QVariantMap entry = item.toMap();
            const QVariantMap formats = entry.value(QStringLiteral("formats")).toMap();
            if (!formats.contains(QStringLiteral("coreaudio")))
                continue;
            const QString entryKey = entry.value(QStringLiteral("key")).toString();
            // A null string is replaced by an empty one, so the key still holds a string.
            if (key == formats.value(QStringLiteral("coreaudio")).toString() || key == entryKey)
                metadata().insert(entryKey, value.isNull() ? QString(QLatin1String("")) : value);
        }
    }
}

bool QBLAudioFileCAFContent::getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error)
{
    if (isNativeEncoding())
        return getPCMAudio(list, frame, m_audioDataPosition, storedFormat(), error);
    // A value here means the read is already settled, as success or failure; without one the list
    // is ready to be filled by the decoder.
    if (const std::optional<bool> finished = startDecodedRead(list, frame, error))
        return *finished;
    std::vector<float*> planes;
    for (uint64_t c = 0; c < numberOfChannels(); ++c)
        planes.push_back(list.channel(c));
    // Held over both the test and the read, so the decoder cannot be exchanged or destroyed in
    // between, and reads from several threads take turns.
    std::lock_guard lock(m_readLock);
    PlatformError platformError;
    // Without a decoder the result is the same -1 as for a failed read; the code chosen below
    // tells the two apart.
    const qint64 read = d->media ? d->media->read(qint64(frame), qint64(list.frames()), planes.data(), &platformError) : -1;
    if (read < 0) {
        list.clear();
        return QBLFail<QBLAudioFileCAFContentError>(error, d->media ? platformError.code : 4,
                                                    cafActionFor("QBLAudioFileContent_action_getAudio", URL()));
    }
    // Fewer frames: the stream ended early or a packet failed, which the
    // next read, from there, reports.
    return list.setFrames(uint64_t(read), error);
}

bool QBLAudioFileCAFContent::beginWrite(QBLErrorRef* error)
{
    // An encoder left from an earlier write would send the samples of a PCM file down the coded
    // path.
    d->encoder.reset();
    const QString creating = cafActionFor("QBLAudioFileContent_action_creating", URL());
    // The channel field has 32 bits. The comparison with 0 is negated so that a rate that is not a
    // number fails too.
    if (numberOfChannels() == 0 || numberOfChannels() > UINT32_MAX || !(sampleRate() > 0) || !std::isfinite(sampleRate()))
        return QBLFail<QBLAudioFileCAFContentError>(error, 5, creating);
    if (!isNativeEncoding())
        return beginCodedWrite(error);
    // The depth is settled before storedFormat and the description chunk use it: u-law and A-law
    // always take 8 bits, and float takes 32 unless 64 was asked for.
    if (encoding() != kAudioFormatLinearPCM) {
        setBitDepth(8);
        setFloatingPoint(false);
    } else if (isFloatingPoint() && bitDepth() != 64) {
        setBitDepth(32);
    }
    if (!isFloatingPoint() && (bitDepth() < 8 || bitDepth() > 32 || bitDepth() % 8))
        return QBLFail<QBLAudioFileCAFContentError>(error, 5, creating);
    // Little-endian is kept when it was chosen; anything else becomes big-endian.
    if (audioDataByteOrder() != 1)
        setAudioDataByteOrder(2);
    if (!openWrite(storedFormat(), error))
        return false;

    QBLAudioFileChunk chunk;
    chunk.setByteOrder(QBLAudioFileChunk::bigEndian);
    chunk.setUsesLongLongSizes(true);
    chunk.setFile(m_fileWriter);
    // The file header is 8 bytes: the code, then 1 and 0 as 16-bit values. Unlike the chunks after
    // it, it is appended without a type.
    chunk.appendFourCharCode(cafCode("caff"));
    chunk.appendShort(1);
    chunk.appendShort(0);
    if (!chunk.appendToFile(error))
        return false;
    chunk.reset();
    chunk.setType(cafCode("desc"));
    chunk.appendDouble(sampleRate());
    chunk.appendFourCharCode(encoding());
    chunk.appendInt(int32_t((isFloatingPoint() ? cafFloat : 0) | (audioDataByteOrder() == 1 ? cafLittleEndian : 0)));
    // Bytes in a packet of one frame: 24-bit stereo gives 3 * 2 = 6, the value parse checks for.
    chunk.appendInt(int32_t(bitDepth() / 8 * numberOfChannels()));
    chunk.appendInt(1);
    chunk.appendInt(int32_t(numberOfChannels()));
    chunk.appendInt(int32_t(bitDepth()));
    if (!chunk.appendToFile(error))
        return false;
    // The data chunk runs to the end of the file (size -1) until the write
    // ends and patches it, so an unfinished file still reads; the edit count
    // starts it.
    const QByteArray data = QByteArrayLiteral("data\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\0\0\0\0");
    if (!m_fileWriter->writeData(data, error) || !m_fileWriter->getPosition(&m_audioDataPosition, error))
        return false;
    // Steps back over the 4-byte edit count and the 8-byte size, to where endWrite will put the
    // real size.
    m_dataSizePosition = m_audioDataPosition - 12;
    return true;
}

// Sets up the encoder completely before the temporary file is created, so a format or setting it
// refuses leaves no file behind. The header then follows from what the encoder reports.
bool QBLAudioFileCAFContent::beginCodedWrite(QBLErrorRef* error)
{
    const QString creating = cafActionFor("QBLAudioFileContent_action_creating", URL());
    // Fields left at zero are for the encoder to decide; the completed description is read back
    // further down.
    AudioStreamBasicDescription coded{};
    coded.mSampleRate = sampleRate();
    coded.mFormatID = encoding();
    coded.mChannelsPerFrame = uint32_t(numberOfChannels());
    if (encoding() == kAudioFormatAppleLossless) {
        // The encoder stores 16 or 24 bits: 20-bit sources go into 24 bits.
        switch (bitDepth()) {
        case 16: coded.mFormatFlags = 1; break;
        case 20: coded.mFormatFlags = 2; break;
        case 24: coded.mFormatFlags = 3; break;
        default: return QBLFail<QBLAudioFileCAFContentError>(error, 5, creating);
        }
    }
    d->encoder = QBLAudioConverter::converterWithSourceFormat(QBLAudioStreamDescription(sampleRate(), numberOfChannels()),
                                                              QBLAudioStreamDescription(coded), error);
    if (!d->encoder)
        return false;
    OpaqueAudioConverter* engine = d->encoder->converter();
    // Sets one encoder property. A failure carries the encoder's status and the action text of the
    // given key.
    auto setting = [&](uint32_t property, uint32_t value, const char* key) {
        const int32_t status = engine->setProperty(property, sizeof value, &value);
        return status == 0 || QBLFail<QBLAudioFileCAFContentError>(error, status, action(key));
    };
    if (encoding() == kAudioFormatMPEG4AAC) {
        if (bitrate() > 0) {
            uint32_t size = 0;
            std::vector<AudioValueRange> ranges(16);
            // The size goes in as the room for 16 ranges and comes back as the bytes filled, which
            // gives the number of ranges.
            size = uint32_t(ranges.size() * sizeof(AudioValueRange));
            if (const int32_t status = engine->getProperty(kAudioConverterApplicableEncodeBitRates, &size, ranges.data()))
                return QBLFail<QBLAudioFileCAFContentError>(error, status,
                                                            action("QBLAudioFileCAFContent_action_gettingAvailableBitRates"));
            ranges.resize(size / sizeof(AudioValueRange));
            double low = std::numeric_limits<double>::max(), high = 0;
            for (const AudioValueRange& range : ranges) {
                low = std::min(low, range.mMinimum);
                high = std::max(high, range.mMaximum);
            }
            // Limits the wish to the span of all ranges: if they reach from 64000 to 320000, a
            // request for 500000 becomes 320000. A value in a gap between two ranges is passed on
            // as it is.
            const double clamped = std::min(std::max(double(bitrate()), low), high);
            if (!setting(kAudioConverterEncodeBitRate, uint32_t(clamped), "QBLAudioFileCAFContent_action_settingBitrate"))
                return false;
            // With a bit rate given, variable mode is the constrained kind that stays near that
            // rate. Without one, the branch below lets quality alone steer it.
            if (m_useVariableBitrate
                && !setting(kAudioCodecPropertyBitRateControlMode, kAudioCodecBitRateControlMode_VariableConstrained,
                            "QBLAudioFileCAFContent_action_enablingVariableBitrate"))
                return false;
        } else if (m_useVariableBitrate) {
            if (!setting(kAudioCodecPropertyBitRateControlMode, kAudioCodecBitRateControlMode_Variable,
                         "QBLAudioFileCAFContent_action_enablingVariableBitrate")
                || !setting(kAudioCodecPropertySoundQualityForVBR, uint32_t(std::clamp(quality(), 0.0f, 1.0f) * 127),
                            "QBLAudioFileCAFContent_action_enablingVariableBitrate"))
                return false;
        }
    }
    // Fetched after the settings above, since the cookie describes the encoder as configured. Only
    // a null result is a failure; an empty cookie passes.
    const QByteArray cookie = d->encoder->magicCookie(error);
    if (cookie.isNull())
        return false;
    const AudioStreamBasicDescription stored = d->encoder->outputDescription().description();
    const uint32_t maximumPacket = d->encoder->maximumOutputPacketSize();
    if (maximumPacket == 0 || stored.mFramesPerPacket == 0)
        return QBLFail<QBLAudioFileCAFContentError>(error, 5, creating);
    // Room for 16 packets of the largest size, matching the 16 descriptions, so a fill that
    // returns that many always fits.
    d->packetBuffer.assign(size_t(maximumPacket) * 16, 0);
    d->descriptions.assign(16, {});
    d->packetSizes.clear();
    d->dataBytes = 0;

    m_fileWriter = createTemporaryFile(error);
    if (!m_fileWriter)
        return false;
    // writeAudio adds to this count, and the packet table stores it.
    setFrames(0);
    QBLAudioFileChunk chunk;
    chunk.setByteOrder(QBLAudioFileChunk::bigEndian);
    chunk.setUsesLongLongSizes(true);
    chunk.setFile(m_fileWriter);
    chunk.appendFourCharCode(cafCode("caff"));
    chunk.appendShort(1);
    chunk.appendShort(0);
    if (!chunk.appendToFile(error))
        return false;
    chunk.reset();
    chunk.setType(cafCode("desc"));
    chunk.appendDouble(sampleRate());
    chunk.appendFourCharCode(encoding());
    chunk.appendInt(int32_t(stored.mFormatFlags));
    // Zero here and for the depth marks packets of varying size; the real sizes follow in the
    // packet table.
    chunk.appendInt(0);
    chunk.appendInt(int32_t(stored.mFramesPerPacket));
    chunk.appendInt(int32_t(numberOfChannels()));
    chunk.appendInt(0);
    if (!chunk.appendToFile(error))
        return false;
    chunk.reset();
    // The cookie has to come before the data chunk, which claims the rest of the file until its
    // size is patched.
    chunk.setType(cafCode("kuki"));
    chunk.appendData(cookie);
    if (!chunk.appendToFile(error))
        return false;
    const QByteArray data = QByteArrayLiteral("data\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\0\0\0\0");
    if (!m_fileWriter->writeData(data, error) || !m_fileWriter->getPosition(&m_audioDataPosition, error))
        return false;
    m_dataSizePosition = m_audioDataPosition - 12;
    return true;
}

// Pushes one block through the encoder and writes the packets that come out; a null block drains
// what the encoder still holds. Frames that do not fill a packet stay inside it for the next call.
bool QBLAudioFileCAFContent::encode(const QBLAudioBufferList* block, QBLErrorRef* error)
{
    Private::Feed feed{block, 0};
    for (;;) {
        // Goes in as the room available and comes back as the packets produced, so it is set anew
        // each round, as is the output buffer.
        uint32_t packets = uint32_t(d->descriptions.size());
        AudioBufferList out{1, {{0, uint32_t(d->packetBuffer.size()), d->packetBuffer.data()}}};
        const int32_t status = d->encoder->converter()->fillComplexBuffer(Private::feed, &feed, &packets, &out,
                                                                           d->descriptions.data());
        // A pause is the normal end of a block. Packets finished in the same call are still valid
        // and are written below before returning.
        if (status != 0 && status != Private::paused)
            return QBLFail<QBLAudioFileCAFContentError>(error, status, cafActionFor("QBLAudioFileContent_action_writing", URL()));
        for (uint32_t i = 0; i < packets; ++i) {
            const AudioStreamPacketDescription& packet = d->descriptions[i];
            if (!m_fileWriter->writeBuffer(d->packetBuffer.data() + packet.mStartOffset, packet.mDataByteSize, error))
                return false;
            d->packetSizes.push_back(packet.mDataByteSize);
            d->dataBytes += packet.mDataByteSize;
        }
        // A pause means the block is used up; no packets with status 0 means the stream has ended.
        if (status == Private::paused || packets == 0)
            return true;
    }
}

bool QBLAudioFileCAFContent::writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error)
{
    if (!d->encoder)
        return appendConvertedAudio(list, error);
    if (!m_fileWriter)
        return QBLFail<QBLAudioFileContentError>(error, 5, cafActionFor("QBLAudioFileContent_action_writing", URL()));
    // The feed takes a channel of the list for each buffer of the encoder, so the counts must
    // agree.
    if (list.numberOfChannels() != numberOfChannels())
        return QBLFail<QBLAudioFileContentError>(error, 1, cafActionFor("QBLAudioFileContent_action_writing", URL()));
    if (!encode(&list, error))
        return false;
    // Counts the frames given, not the packets written, as some may still wait in the encoder.
    setFrames(frames() + list.frames());
    return true;
}

bool QBLAudioFileCAFContent::endWrite(QBLErrorRef* error)
{
    if (!m_fileWriter)
        return QBLFail<QBLAudioFileContentError>(error, 5, cafActionFor("QBLAudioFileContent_action_finishing", URL()));
    // Drains the encoder first, because the data size and the packet table are complete only after
    // its last packets.
    if (d->encoder && !encode(nullptr, error)) {
        m_fileWriter.reset();
        return false;
    }
    auto writer = m_fileWriter;
    // Released before the remaining steps, so whichever way they end, the object no longer counts
    // as writing; the local reference keeps the file open until the return.
    m_fileWriter.reset();
    // The edit count belongs to the data chunk: 1000 frames of 16-bit stereo give 4000 + 4 bytes.
    const uint64_t dataBytes = (d->encoder ? d->dataBytes : bitDepth() / 8 * numberOfChannels() * frames()) + 4;
    QByteArray size;
    for (int i = 7; i >= 0; --i)
        size.append(char(dataBytes >> (8 * i)));
    if (!writer->flush(error) || !writer->setPosition(m_dataSizePosition, error) || !writer->writeData(size, error)
        || !writer->flush(error))
        return false;
    if (d->encoder) {
        // The packet table: sizes, the frames given, the encoder's priming
        // and the padding of the last packet.
        AudioConverterPrimeInfo prime{};
        uint32_t primeSize = sizeof prime;
        // Asked for after the drain, when the padding of the last packet is settled, and before
        // the encoder is released below.
        if (const int32_t status = d->encoder->converter()->getProperty(kAudioConverterPrimeInfo, &primeSize, &prime))
            return QBLFail<QBLAudioFileCAFContentError>(error, status, cafActionFor("QBLAudioFileContent_action_finishing", URL()));
        QBLAudioFileChunk pakt;
        pakt.setByteOrder(QBLAudioFileChunk::bigEndian);
        pakt.setUsesLongLongSizes(true);
        pakt.setFile(writer);
        pakt.setType(cafCode("pakt"));
        // Two 64-bit and two 32-bit fields make the 24 bytes after which the sizes begin;
        // codedTrimming reads the last two at bytes 16 and 20.
        pakt.appendLongLong(int64_t(d->packetSizes.size()));
        pakt.appendLongLong(int64_t(frames()));
        pakt.appendInt(int32_t(prime.leadingFrames));
        pakt.appendInt(int32_t(prime.trailingFrames));
        QByteArray table;
        table.reserve(qsizetype(d->packetSizes.size() * 2));
        for (const uint32_t packetSize : d->packetSizes) {
            char digits[5];
            int n = 0;
            uint32_t v = packetSize;
            // Splits the size into groups of 7 bits, lowest first, and the loop below writes them
            // highest first with the top bit set on all but the last: 1952 becomes 0x8F 0x20.
            // Testing at the end gives a size of 0 its one byte, and five digits cover 32 bits.
            do {
                digits[n++] = char(v & 0x7F);
                v >>= 7;
            } while (v);
            while (n > 1)
                table.append(char(digits[--n] | 0x80));
            table.append(digits[0]);
        }
        pakt.appendData(table);
        d->encoder.reset();
        if (!pakt.appendToFile(error))
            return false;
    }
    return appendChunkTail(writer, error) && writer->flush(error);
}

// Writes the chunks behind the audio, each only when there is something for it. Markers and
// regions must come before the strings chunk, because writing them collects the names it stores.
bool QBLAudioFileCAFContent::appendChunkTail(const std::shared_ptr<QBLFileWriter>& writer, QBLErrorRef* error)
{
    QBLAudioFileChunk chunk;
    chunk.setByteOrder(QBLAudioFileChunk::bigEndian);
    chunk.setUsesLongLongSizes(true);
    chunk.setFile(writer);
    // Starts the shared chunk afresh, lets fill add the contents and appends the result. fill runs
    // at once, so it may capture locals by reference.
    auto append = [&](uint32_t type, const std::function<void()>& fill) {
        chunk.reset();
        chunk.setType(type);
        fill();
        return chunk.appendToFile(error);
    };
    // A reference, so the removals below change the object's own metadata.
    auto& m = metadata();
    const double rate = sampleRate();

    bool hasInstrument = false;
    for (const QString& key : instrumentKeys())
        hasInstrument = hasInstrument || m.contains(key);
    if (hasInstrument) {
        if (!append(cafCode("inst"), [&] {
                // Joins what readInstrument splits: note 60 with detune 25 is stored as 60.25.
                chunk.appendFloat(float(m.value("baseNote").toInt() + m.value("detune").toDouble() / 100));
                for (const char* key : {"lowNote", "highNote", "lowVelocity", "highVelocity"})
                    chunk.appendByte(int8_t(std::clamp(m.value(QLatin1String(key)).toInt(), 0, 127)));
                chunk.appendFloat(m.value("gain").toFloat());
                for (int i = 0; i < 4; ++i)
                    chunk.appendInt(0);
            }))
            return false;
        // With these keys gone, metadata that held nothing else no longer leads to an information
        // chunk below.
        for (const QString& key : instrumentKeys())
            m.remove(key);
    }

    // IDs: markers 1, 2, 3 ...; then each region and loop n, with its two
    // markers n + 1 and n + 2. Names are listed under their IDs.
    QList<QBLAudioLabelRef> markers, spans;
    for (const auto& label : labels())
        if (label && label->type() == kCafMarker)
            markers.append(label);
    // The outer loop puts all regions ahead of all loops, whatever their order among the labels.
    for (const QString& type : {kCafRegion, kCafLoop})
        for (const auto& label : labels())
            if (label && label->type() == type)
                spans.append(label);
    QList<std::pair<uint32_t, QVariant>> names;
    uint32_t nextID = 1;
    // Writes one 28-byte marker record, the size by which readLabels steps. Seconds become frames;
    // the time code is filled with -1 and the channel is 0.
    auto record = [&](uint32_t type, double seconds, uint32_t id) {
        chunk.appendFourCharCode(type);
        chunk.appendDouble(seconds * rate);
        chunk.appendInt(int32_t(id));
        chunk.appendLongLong(-1);
        chunk.appendInt(0);
    };
    if (!markers.isEmpty() && !append(cafCode("mark"), [&] {
            chunk.appendInt(0);
            chunk.appendInt(int32_t(markers.size()));
            for (const auto& label : markers) {
                const QVariant name = label->valueForKey(kCafName);
                // Unnamed labels get no entry, and readLabels then finds no name for their ID.
                if (name.isValid() && !name.toString().isEmpty())
                    names.append({nextID, name});
                record(0, label->location(), nextID++);
            }
        }))
        return false;
    if (!spans.isEmpty() && !append(cafCode("regn"), [&] {
            chunk.appendInt(0);
            chunk.appendInt(int32_t(spans.size()));
            for (const auto& label : spans) {
                const bool loop = label->type() == kCafLoop;
                const QString loopType = label->valueForKey(QStringLiteral("loopType")).toString();
                const uint32_t flags = !loop                                         ? 0
                                       : loopType == QLatin1String("forward")         ? 3
                                       : loopType == QLatin1String("backward")        ? 5
                                       : loopType == QLatin1String("forwardBackward") ? 7
                                                                                       : 0;
                const QVariant name = label->valueForKey(kCafName);
                if (name.isValid() && !name.toString().isEmpty())
                    names.append({nextID, name});
                chunk.appendInt(int32_t(nextID));
                chunk.appendInt(int32_t(flags));
                chunk.appendInt(2);
                record(loop ? cafCode("slbg") : cafCode("rbeg"), label->start(), nextID + 1);
                record(loop ? cafCode("slen") : cafCode("rend"), label->end(), nextID + 2);
                // A span uses three IDs, its own and those of its two markers: after two markers,
                // the first region is 3 with markers 4 and 5, and the next span is 6.
                nextID += 3;
            }
        }))
        return false;
    if (!names.isEmpty() && !append(cafCode("strg"), [&] {
            QBLAudioFileChunk text;
            QList<uint64_t> offsets;
            for (const auto& entry : names) {
                // The size of the text so far is where this string begins, counted from the end of
                // the entries as readLabels expects.
                offsets.append(uint64_t(text.data().size()));
                text.appendAsCString(entry.second, false);
            }
            chunk.appendInt(int32_t(names.size()));
            for (qsizetype i = 0; i < names.size(); ++i) {
                chunk.appendInt(int32_t(names.at(i).first));
                chunk.appendLongLong(int64_t(offsets.at(i)));
            }
            chunk.appendData(text.data());
        }))
        return false;

    if (!m.isEmpty()) {
        QList<std::pair<QString, QString>> entries;
        for (const QVariant& item : QBLMetadataItem::metadataKeyTable()) {
            const QVariantMap entry = item.toMap();
            const QVariantMap formats = entry.value(QStringLiteral("formats")).toMap();
            const QString key = entry.value(QStringLiteral("key")).toString();
            // Only string values that have a place in the key table are stored here; numbers and
            // lists are left out.
            if (!formats.contains(QStringLiteral("coreaudio")) || m.value(key).typeId() != QMetaType::QString)
                continue;
            const QString name = formats.value(QStringLiteral("coreaudio")).toString();
            // An empty name in the table means that the key itself is written, which
            // readInformation accepts as well.
            entries.append({name.isEmpty() ? key : name, m.value(key).toString()});
        }
        if (!append(cafCode("info"), [&] {
                chunk.appendInt(int32_t(entries.size()));
                for (const auto& [key, value] : entries) {
                    appendText(chunk, key);
                    appendText(chunk, value);
                }
            }))
            return false;
    }

    bool hasLoopMetadata = false;
    for (const QString& key : loopMetadataKeys())
        hasLoopMetadata = hasLoopMetadata || m.contains(key);
    if (hasLoopMetadata) {
        QList<std::pair<QString, QString>> entries;
        auto text = [](const QVariant& v) { return v.toString(); };
        // The meter is stored as one text such as "6/8", so it needs both numbers.
        if (m.contains("meterNumerator") && m.contains("meterDenominator"))
            entries.append({"time signature", text(m.value("meterNumerator")) + "/" + text(m.value("meterDenominator"))});
        if (m.contains("beats"))
            entries.append({"beat count", text(m.value("beats"))});
        if (m.contains("musicalKey"))
            entries.append({"key signature", text(m.value("musicalKey"))});
        if (m.contains("musicalScale"))
            entries.append({"key type", text(m.value("musicalScale"))});
        if (m.contains("instrument")) {
            // split returns at least one part, so the first is always there. Parts after the
            // second are not stored.
            const QStringList parts = text(m.value("instrument")).split(QLatin1Char('>'));
            entries.append({"category", parts.at(0)});
            if (parts.size() >= 2)
                entries.append({"subcategory", parts.at(1)});
        }
        if (m.contains("genre"))
            entries.append({"genre", text(m.value("genre"))});
        if (m.contains("descriptors"))
            entries.append({"descriptors", cafTextList(m.value("descriptors")).join(QLatin1Char(','))});
        chunk.setUuid(loopMetadataUUID());
        if (!append(cafCode("uuid"), [&] {
                chunk.appendInt(int32_t(entries.size()));
                for (const auto& [key, value] : entries) {
                    appendText(chunk, key);
                    appendText(chunk, value);
                }
            }))
            return false;
    }

    QList<int64_t> slices;
    // Rounding to the nearest frame brings back the number that readSlices divided by the rate;
    // plain truncation could land one frame lower.
    for (const auto& label : labels())
        if (label && label->type() == kCafSlice)
            slices.append(std::llround(label->location() * rate));
    if (!slices.isEmpty()) {
        chunk.setUuid(sliceUUID());
        if (!append(cafCode("uuid"), [&] {
                // These fields add up to the 20 bytes readSlices expects, with the count at byte
                // 12.
                chunk.appendShort(0);
                chunk.appendShort(0);
                chunk.appendShort(1);
                chunk.appendInt(50);
                chunk.appendShort(16);
                chunk.appendLongLong(slices.size());
                for (const int64_t frame : slices) {
                    // Two 16-bit values come before the frame number, which makes the record 12
                    // bytes long.
                    chunk.appendShort(1);
                    chunk.appendShort(0);
                    chunk.appendLongLong(frame);
                }
            }))
            return false;
    }
    return true;
}
