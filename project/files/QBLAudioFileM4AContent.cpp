/*
 * Decodes AAC and Apple Lossless packets to float lists at any frame position, and encodes float
 * lists into a new file of either codec. For reading, parse opens the demuxer, fills in the
 * properties and tags and sets up a converter; each getAudio then chooses a span of packets, which
 * the converter pulls in through supplyPackets. For writing, the order is beginWrite, writeAudio
 * as often as needed, then endWrite; the last two share drainEncoder, whose encoder pulls its
 * input through supplyBlock. The state of both directions lives in Private. m_readLock guards the
 * decoding half, while the write methods do not take it.
 */
#include "project/files/QBLAudioFileM4AContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/media/MediaCodec.h"
#include "platform/media/MediaPackets.h"
#include "platform/media/MediaWriter.h"
#include "project/core/QBLAudioConverter.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLAudioCodecEngine.h"
#include "project/files/QBLAudioFileCAFContent.h"
#include "project/files/QBLAudioFileChunkList.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLFileWriter.h"
#include "project/files/QBLMetadataItem.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

QBL_REGISTER_CLASS(QBLAudioFileM4AContent, QBLAudioFileContent, QBLAudioFileContent::hooks<QBLAudioFileM4AContent>());

namespace {

QString m4aAction(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// The file name without its directories fills the placeholder in the localized text.
QString m4aActionFor(const char* key, const QUrl& url)
{
    return cocoaFormat(QBLLocalizedString(QString::fromLatin1(key)), QFileInfo(url.toLocalFile()).fileName());
}

// The demuxers that may parse the input: MPEG-4 and its relatives, ADTS and CAF.
const QStringList demuxers{QStringLiteral("mov"), QStringLiteral("aac"), QStringLiteral("caf")};

// A status the input procedures return when the block in hand is used up:
// the encoder keeps what it holds and waits for the next block.
constexpr int32_t kNeedsMoreInput = int32_t(QBLFourCharCode("more"));

// The closures share ownership of the reader, so it stays open as long as the demuxer holds the
// MediaIO. A short read at the end of the file returns its count; -1 means a failure before the
// end.
MediaIO m4aMediaIO(std::shared_ptr<QBLFileReader> reader)
{
    MediaIO io;
    io.read = [reader](char* data, qint64 length) -> qint64 {
        uint64_t n = uint64_t(length);
        if (reader->getBuffer(data, &n) || reader->isPositionAtEnd())
            return qint64(n);
        return -1;
    };
    io.seek = [reader](qint64 position) { return position >= 0 && reader->setPosition(uint64_t(position)); };
    io.size = [reader] { return qint64(reader->length()); };
    return io;
}

// Asked of every file opened, so most refuse: quietly.
std::unique_ptr<MediaPackets> probePackets(std::shared_ptr<QBLFileReader> reader)
{
    MediaReader::Options options{demuxers, {}, {}};
    options.probe = true;
    return MediaPackets::open(m4aMediaIO(std::move(reader)), options, nullptr);
}

// Returning 0 is what both supportsURL and parse take as a refusal, so this list alone decides
// which codecs the class accepts.
uint32_t formatOfCodec(const QString& codec)
{
    if (codec == QLatin1String("aac"))
        return kAudioFormatMPEG4AAC;
    if (codec == QLatin1String("alac"))
        return kAudioFormatAppleLossless;
    return 0;
}

// Any other depth gives 0: parse hands that on as an unspecified source depth, and beginWrite
// replaces it with the 16-bit flag.
uint32_t alacFlagForBits(uint64_t bits)
{
    switch (bits) {
    case 16: return kAppleLosslessFormatFlag_16BitSourceData;
    case 20: return kAppleLosslessFormatFlag_20BitSourceData;
    case 24: return kAppleLosslessFormatFlag_24BitSourceData;
    case 32: return kAppleLosslessFormatFlag_32BitSourceData;
    default: return 0;
    }
}

}  // namespace

// The input procedures are plain functions that get this struct as their user data, so all they
// need has to be in here.
struct QBLAudioFileM4AContent::Private {
    // Reading.
    std::unique_ptr<MediaPackets> packets;
    // It is given this struct's address for its callback, so it must not run once the struct is
    // gone.
    std::shared_ptr<QBLAudioConverter> converter;
    // Decides whether getAudio decodes an extra packet ahead of the wanted ones.
    bool aac = false;
    qsizetype cursor = 0;      // next packet the converter's input procedure hands over
    qsizetype lastPacket = 0;  // the last packet of the read in progress
    // The packets of one callback, back to back. The converter reads from it after the callback
    // returns, so it stays untouched until the next call or the end of the conversion.
    QByteArray packetBuffer;
    QByteArray packetData;
    // Each entry gives a packet's offset and size within packetBuffer.
    std::vector<AudioStreamPacketDescription> descriptions;
    PlatformError readError;
    std::shared_ptr<QBLAudioBufferList> decoded;

    // Writing.
    std::shared_ptr<QBLAudioConverter> encoder;
    std::unique_ptr<MediaWriter> writer;
    // Borrowed from writeAudio's caller for a single call. Null has a meaning of its own: it tells
    // supplyBlock that the input has ended.
    const QBLAudioBufferList* block = nullptr;
    uint64_t blockOffset = 0;
    // Frames the encoder puts ahead of the input; drainEncoder adds them when it works out how
    // much of a packet counts.
    qint64 priming = 0;
    qint64 frameSize = 0;
    qint64 inputFrames = 0;
    // Counts every packet the encoder made, also those left out of the file, since a packet's
    // position is derived from it.
    qint64 packetsWritten = 0;
    std::vector<char> outBuffer;
    std::vector<AudioStreamPacketDescription> outDescriptions;
    std::vector<char> inputList;
};

QBLAudioFileM4AContent::QBLAudioFileM4AContent() : d(std::make_unique<Private>()) {}

QBLAudioFileM4AContent::~QBLAudioFileM4AContent()
{
    // Waits for a getAudio still running on another thread before the state it uses is destroyed.
    std::lock_guard lock(m_readLock);
    d.reset();
}

bool QBLAudioFileM4AContent::supportsURL(const QUrl& url)
{
    if (!QBLExtension::existsAsFile(url))
        return false;
    auto reader = QBLFileReader::withURL(url);
    if (!reader)
        return false;
    reader->setCached(false);
    auto packets = probePackets(reader);
    // An openable container is not enough: an MPEG-4 file whose audio is MP3 opens, but its codec
    // maps to 0 and it is refused.
    return packets && formatOfCodec(packets->codecName()) != 0;
}

bool QBLAudioFileM4AContent::setValueForKey(const QString& key, const QVariant& value, QBLErrorRef* error)
{
    // The one key kept here; all others go to the base class. toBool also takes text, so "false"
    // and "0" switch it off.
    if (key == QLatin1String("useVariableBitrate")) {
        m_useVariableBitrate = value.toBool();
        return true;
    }
    return QBLAudioFileContent::setValueForKey(key, value, error);
}

QVariant QBLAudioFileM4AContent::valueForKey(const QString& key) const
{
    if (key == QLatin1String("useVariableBitrate"))
        return m_useVariableBitrate;
    return QBLAudioFileContent::valueForKey(key);
}

namespace {

// The converter's input while reading: the packets of the read in progress.
int32_t supplyPackets(AudioConverterRef, uint32_t* ioPackets, AudioBufferList* ioData,
                      AudioStreamPacketDescription** outDescriptions, void* userData)
{
    auto* d = static_cast<QBLAudioFileM4AContent::Private*>(userData);
    // lastPacket is included in the span: with the cursor at 10 and the last packet 12, three are
    // left. Once the cursor has passed it the count is 0, and no packets with status 0 tell the
    // converter that the input is over.
    const qsizetype count = std::min<qsizetype>(*ioPackets, d->lastPacket + 1 - d->cursor);
    *ioPackets = 0;
    d->packetBuffer.clear();
    d->descriptions.clear();
    for (qsizetype i = 0; i < count; ++i) {
        // The packet count was zeroed before the loop, so a failure hands over nothing. A failed
        // read without a code gets InvalidDataError, because returning 0 would look like the end
        // of the input.
        if (!d->packets->readPacket(d->cursor, &d->packetData, &d->readError))
            return int32_t(d->readError.code ? d->readError.code : MediaReader::InvalidDataError);
        // The offset is the buffer's size before the append, so these two steps cannot be swapped:
        // packets of 300 and 250 bytes start at 0 and 300. The middle 0 says that the frames per
        // packet do not vary.
        d->descriptions.push_back({int64_t(d->packetBuffer.size()), 0, uint32_t(d->packetData.size())});
        d->packetBuffer.append(d->packetData);
        ++d->cursor;
    }
    // The addresses are taken after the loop, since appending may move the buffer.
    ioData->mBuffers[0].mData = d->packetBuffer.data();
    ioData->mBuffers[0].mDataByteSize = uint32_t(d->packetBuffer.size());
    if (outDescriptions)
        *outDescriptions = d->descriptions.data();
    *ioPackets = uint32_t(count);
    return 0;
}

}  // namespace

bool QBLAudioFileM4AContent::parse(QBLErrorRef* error)
{
    if (!openReader(error))
        return false;
    const QString parsing = m4aActionFor("QBLAudioFileContent_action_parsing", URL());
    PlatformError platformError;
    // FFmpeg's CAF demuxer counts what the packet table trims as audio.
    MediaReader::Options options{demuxers, {}, {}};
    // A file with fewer than four bytes just fails the test below and is left for the demuxer to
    // refuse.
    char magic[4] = {};
    uint64_t n = 4;
    if (m_fileReader->setPosition(0) && m_fileReader->getBuffer(magic, &n) && n == 4 && std::memcmp(magic, "caff", 4) == 0) {
        const QBLCAFChunkList chunks(m_fileReader);
        if (int64_t priming = 0, remainder = 0; QBLAudioFileCAFContent::codedTrimming(*m_fileReader, chunks, &priming, &remainder)) {
            options.priming = priming;
            options.remainder = remainder;
        }
    }
    // The magic and the chunk walk have moved the reader; the demuxer must start at the beginning.
    if (!m_fileReader->setPosition(0))
        return QBLFail<QBLAudioFileM4AContentError>(error, 1, parsing);
    auto packets = MediaPackets::open(m4aMediaIO(m_fileReader), options, &platformError);
    if (!packets)
        return QBLFail<QBLAudioFileM4AContentError>(error, platformError.code, parsing);
    const uint32_t format = formatOfCodec(packets->codecName());
    // The container may open with a codec this class does not decode, and the channel count must
    // be positive before its cast to unsigned.
    if (format == 0 || packets->channels() <= 0 || uint64_t(packets->channels()) > maximumChannels)
        return QBLFail<QBLAudioFileM4AContentError>(error, 1, parsing);
    setEncoding(format);
    setSampleRate(packets->sampleRate());
    setNumberOfChannels(uint64_t(packets->channels()));
    setFrames(uint64_t(packets->frames()));
    if (format == kAudioFormatAppleLossless && packets->bitsPerSample() > 0)
        setBitDepth(uint64_t(packets->bitsPerSample()));
    // Used when the stream states no bit rate: 480000 bytes over 30 seconds give 128000 bits per
    // second. The whole file is counted, tags and pictures included, so this is an estimate from
    // above.
    const double seconds = double(packets->frames()) / packets->sampleRate();
    setBitrate(packets->bitRate() > 0 ? uint64_t(packets->bitRate())
                                      : seconds > 0 ? uint64_t(double(fileSize()) * 8 / seconds) : 0);

    // The decoder: the file's format to the system's float lists, with the
    // stream's cookie where it has one.
    AudioStreamBasicDescription stored{};
    stored.mSampleRate = packets->sampleRate();
    stored.mFormatID = format;
    stored.mFormatFlags = format == kAudioFormatAppleLossless ? alacFlagForBits(bitDepth()) : 0;
    stored.mChannelsPerFrame = uint32_t(packets->channels());
    // The first packet gives the nominal packet length, as the last may count fewer frames.
    stored.mFramesPerPacket = uint32_t(packets->packets().first().frames);
    // The output has the file's own rate and channel count, so one decoded frame matches one frame
    // of the packet index. The offsets in getAudio depend on that.
    auto converter = QBLAudioConverter::converterWithSourceFormat(
        QBLAudioStreamDescription(stored), QBLAudioStreamDescription(sampleRate(), numberOfChannels()), error);
    if (!converter)
        return false;
    const QByteArray cookie = MediaCodec::cookieFromExtradata(packets->codecName(), packets->extradata());
    if (!converter->setMagicCookie(cookie, error))
        return false;

    // Tags by their "quicktime" atoms; the track number splits into its two parts.
    const QMap<QString, QString> tags = packets->metadata();
    const QList<MediaPicture> pictures = packets->pictures();
    // The key table leads from our key to the atom, from there to the demuxer's key, and by that
    // to the tag. Entries without such a key are skipped.
    for (const QVariant& item : QBLMetadataItem::metadataKeyTable()) {
        const QVariantMap entry = item.toMap();
        const QString atom = entry.value(QStringLiteral("formats")).toMap().value(QStringLiteral("quicktime")).toString();
        const QString mediaKey = MediaReader::keyForAtom(atom);
        const QString key = entry.value(QStringLiteral("key")).toString();
        if (mediaKey.isEmpty())
            continue;
        if (entry.value(QStringLiteral("valueType")).toString() == QLatin1String("image")) {
            // Of several pictures just the first is kept, since the metadata has one place for it.
            if (!pictures.isEmpty())
                metadata().insert(key, pictures.first().data);
            continue;
        }
        if (!tags.contains(mediaKey))
            continue;
        const QString value = tags.value(mediaKey);
        const QStringList parts = value.split(QLatin1Char('/'));
        // "3/12" becomes track "3" and total "12", while a plain "3" takes the ordinary way below.
        if (key == QLatin1String("trackNumber") && parts.size() >= 2) {
            metadata().insert(key, parts[0]);
            metadata().insert(QStringLiteral("numberOfTracks"), parts[1]);
        } else {
            metadata().insert(key, value);
        }
    }

    // Packets and converter were built as locals, so a parse that fails leaves the previous pair
    // in place. They are swapped in under the lock, so that getAudio never meets packets of one
    // parse with the converter of another.
    std::lock_guard lock(m_readLock);
    d->aac = format == kAudioFormatMPEG4AAC;
    d->packets = std::move(packets);
    d->converter = std::move(converter);
    d->converter->setCallback(supplyPackets, d.get());
    return true;
}

int64_t QBLAudioFileM4AContent::packetForFrame(int64_t frame, QBLErrorRef* error) const
{
    // Callers count frames without the priming, the index counts with it. With a priming of 2112
    // and packets of 1024 frames, frame 0 is raw frame 2112 and lies in packet 2. A frame out of
    // range and a lookup that finds nothing both end as -1 with code 3.
    const qsizetype packet = d->packets && frame >= 0 && frame < int64_t(frames())
        ? d->packets->packetForFrame(frame + d->packets->priming())
        : -1;
    if (packet < 0)
        QBLFail<QBLAudioFileM4AContentError>(error, 3, m4aAction("QBLAudioFileM4AContent_action_finding"));
    return packet;
}

int64_t QBLAudioFileM4AContent::frameAtPacket(int64_t packet, QBLErrorRef* error) const
{
    if (!d->packets || packet < 0 || packet >= d->packets->packets().size()) {
        QBLFail<QBLAudioFileM4AContentError>(error, 3, m4aAction("QBLAudioFileM4AContent_action_finding"));
        return -1;
    }
    // The reverse shift. Packets that begin inside the priming have negative frames: packet 0
    // under a priming of 2112 is at -2112.
    return d->packets->packets()[qsizetype(packet)].firstFrame - d->packets->priming();
}

bool QBLAudioFileM4AContent::getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error)
{
    // A value means that the read is already settled, and is its result; an empty optional means
    // that decoding is still to be done. It runs before the lock is taken.
    if (const std::optional<bool> finished = startDecodedRead(list, frame, error))
        return *finished;
    const QString reading = m4aActionFor("QBLAudioFileContent_action_getAudio", URL());
    // Held to the end, since the cursor, the buffers and the converter serve one read at a time.
    std::lock_guard lock(m_readLock);
    if (!d->packets || !d->converter)
        return QBLFail<QBLAudioFileContentError>(error, 3, reading);
    const uint64_t n = list.frames();
    const QList<MediaPackets::Packet>& index = d->packets->packets();
    // Raw frames count the priming; one packet of pre-roll rebuilds the AAC
    // decoder's overlap, and the frames before the wanted one are dropped.
    const qint64 raw = qint64(frame) + d->packets->priming();
    const qsizetype first = d->packets->packetForFrame(raw);
    const qsizetype last = d->packets->packetForFrame(raw + qint64(n) - 1);
    if (first < 0 || last < 0) {
        list.clear();
        return QBLFail<QBLAudioFileM4AContentError>(error, 3, reading);
    }
    // Apple Lossless packets decode on their own and need no pre-roll. The maximum keeps a read in
    // packet 0 from starting at -1.
    const qsizetype start = d->aac ? std::max<qsizetype>(0, first - 1) : first;
    const qint64 startFrame = index[start].firstFrame;
    // AAC packets decode whole even where the index counts fewer frames (the
    // last one), so room for whole packets.
    uint64_t capacity = 0;
    for (qsizetype i = start; i <= last; ++i)
        capacity += uint64_t(std::max(index[i].frames, index[0].frames));
    // One decode list, grown as reads need, kept between reads.
    if (!d->decoded || d->decoded->frameCapacity() < capacity) {
        // If this fails, the pointer is left null and the next read tries to allocate again.
        d->decoded = QBLAudioBufferList::withChannels(numberOfChannels(), capacity);
        if (!d->decoded) {
            list.clear();
            return QBLFail<QBLFileError>(error, ENOMEM, m4aAction("QBLAudioFileM4AContent_action_preparing"));
        }
    }
    QBLAudioBufferList* decoded = d->decoded.get();
    // The list's frame count tells the converter how much to fill, so it is set anew for each
    // read; the list may be larger than this one needs.
    decoded->setFrames(capacity);
    // supplyPackets works from these three, so they must be set before the conversion starts.
    d->cursor = start;
    d->lastPacket = last;
    d->readError = {};
    // The converter still holds the overlap of the previous read, which may have been anywhere in
    // the file. Clearing it makes the result depend on this read's packets alone.
    if (!d->converter->reset(error)) {
        list.clear();
        return false;
    }
    QBLErrorRef converterError;
    const uint64_t got = d->converter->convertToAudioBufferUsingCallback(*decoded, &converterError);
    d->packetBuffer.clear();
    const uint64_t offset = uint64_t(raw - startFrame);
    // The conversion may end short of the full capacity, and that is fine as long as the wanted
    // span is covered. In the example above, 2992 of the 3072 frames are enough.
    if (got < offset + n) {
        list.clear();
        // A failed decode or packet read is the read's failure, never silence.
        if (converterError)
            return QBLFail<QBLAudioFileM4AContentError>(error, converterError->code(), reading);
        // Too few frames without any error from the converter is a failure of its own, code 4.
        return QBLFail<QBLAudioFileM4AContentError>(error, 4, reading);
    }
    // The offset skips the pre-roll and the frames of the first packet that lie before the wanted
    // one.
    for (uint64_t c = 0; c < numberOfChannels(); ++c)
        std::copy_n(decoded->channel(c) + offset, n, list.channel(c));
    return true;
}

namespace {

int32_t supplyBlock(AudioConverterRef, uint32_t* ioPackets, AudioBufferList* ioData, AudioStreamPacketDescription**,
                    void* userData)
{
    auto* d = static_cast<QBLAudioFileM4AContent::Private*>(userData);
    // Two answers carry no packets and must not be mixed up. Status 0 ends the input and makes the
    // encoder give up all it holds; kNeedsMoreInput just pauses it until the next block.
    if (!d->block) {   // the end of the input
        *ioPackets = 0;
        return 0;
    }
    const uint64_t left = d->block->frames() - d->blockOffset;
    if (left == 0) {
        *ioPackets = 0;
        return kNeedsMoreInput;
    }
    // For PCM a packet is one frame, so the requested packets compare directly with the frames
    // left.
    const uint32_t n = uint32_t(std::min<uint64_t>(*ioPackets, left));
    // The buffers point straight into the caller's list, one channel each, with no copy. The list
    // must therefore stay valid until the encoder's call returns, which writeAudio sees to.
    for (uint32_t c = 0; c < ioData->mNumberBuffers; ++c)
        ioData->mBuffers[c] = {1, uint32_t(n * sizeof(float)), d->block->channel(c) + d->blockOffset};
    d->blockOffset += n;
    // drainEncoder needs this running total to tell audio from padding.
    d->inputFrames += n;
    *ioPackets = n;
    return 0;
}

}  // namespace

bool QBLAudioFileM4AContent::beginWrite(QBLErrorRef* error)
{
    const QString creating = m4aAction("QBLAudioFileM4AContent_action_creating");
    // Drops what an earlier write left behind. If this method then fails, writer and encoder are
    // not both set, so writeAudio and endWrite refuse with code 6.
    d->writer.reset();
    d->encoder.reset();
    const uint32_t format = encoding();
    if (format != kAudioFormatMPEG4AAC && format != kAudioFormatAppleLossless)
        return QBLFail<QBLAudioFileM4AContentError>(error, 5, creating);
    // FFmpeg's encoder stores 16 or 24 bits; 20 go into 24 without loss.
    if (format == kAudioFormatAppleLossless && bitDepth() == 32)
        return QBLFail<QBLAudioFileM4AContentError>(error, 2, creating);
    if (numberOfChannels() < 1 || numberOfChannels() > 8 || !(sampleRate() > 0))
        return QBLFail<QBLAudioFileM4AContentError>(error, kAudioConverterErr_FormatNotSupported, creating);

    AudioStreamBasicDescription stored{};
    stored.mFormatID = format;
    stored.mChannelsPerFrame = uint32_t(numberOfChannels());
    if (format == kAudioFormatAppleLossless) {
        stored.mSampleRate = sampleRate();
        stored.mFormatFlags = alacFlagForBits(bitDepth());
        // A depth that is unset or not listed is encoded as 16 bits.
        if (stored.mFormatFlags == 0)
            stored.mFormatFlags = kAppleLosslessFormatFlag_16BitSourceData;
    }
    // Kept apart from the caller's error, so that its code can be passed on as this class's own
    // error with the step that failed.
    QBLErrorRef converterError;
    auto encoder = QBLAudioConverter::converterWithSourceFormat(QBLAudioStreamDescription(sampleRate(), numberOfChannels()),
                                                                QBLAudioStreamDescription(stored), &converterError);
    if (!encoder)
        return QBLFail<QBLAudioFileM4AContentError>(error, converterError ? converterError->code() : 0,
                                                    m4aAction("QBLAudioFileM4AContent_action_settingFormat"));
    // The encoder owns this pointer, and the properties below act on the encoder itself.
    OpaqueAudioConverter* engine = encoder->converter();
    if (format == kAudioFormatMPEG4AAC) {
        if (bitrate() > 0) {
            AudioValueRange range{};
            uint32_t size = 0;
            int32_t status = engine->getProperty(kAudioConverterApplicableEncodeBitRates, &size, nullptr);
            // The first call passes no buffer and only asks for the size, so the "bad size" status
            // is the expected answer here. Any other status, or room for less than one range, is a
            // failure; this also makes sure that front() below has an element.
            if (status != kAudioConverterErr_BadPropertySizeError || size < sizeof range)
                return QBLFail<QBLAudioFileM4AContentError>(error, status,
                                                            m4aAction("QBLAudioFileM4AContent_action_gettingAvailableBitRatesInfo"));
            std::vector<AudioValueRange> ranges(size / sizeof range);
            size = uint32_t(ranges.size() * sizeof range);
            if ((status = engine->getProperty(kAudioConverterApplicableEncodeBitRates, &size, ranges.data())))
                return QBLFail<QBLAudioFileM4AContentError>(error, status,
                                                            m4aAction("QBLAudioFileM4AContent_action_gettingAvailableBitRates"));
            double low = ranges.front().mMinimum, high = ranges.front().mMaximum;
            for (const AudioValueRange& r : ranges) {
                low = std::min(low, r.mMinimum);
                high = std::max(high, r.mMaximum);
            }
            // Clamped between the lowest and the highest rate of all the ranges: 500000 asked
            // where 320000 is the top gives 320000.
            const uint32_t rate = uint32_t(std::clamp(double(bitrate()), low, high));
            if ((status = engine->setProperty(kAudioConverterEncodeBitRate, sizeof rate, &rate)))
                return QBLFail<QBLAudioFileM4AContentError>(error, status, m4aAction("QBLAudioFileM4AContent_action_settingBitrate"));
            // The constrained mode varies around the bit rate just set, so it follows that
            // setting. The unconstrained mode below is for the case without a bit rate, where
            // quality steers instead.
            const uint32_t mode = kAudioCodecBitRateControlMode_VariableConstrained;
            if (m_useVariableBitrate && (status = engine->setProperty(kAudioCodecPropertyBitRateControlMode, sizeof mode, &mode)))
                return QBLFail<QBLAudioFileM4AContentError>(error, status,
                                                            m4aAction("QBLAudioFileM4AContent_action_enablingVariableBitrate"));
        } else if (m_useVariableBitrate) {
            const uint32_t mode = kAudioCodecBitRateControlMode_Variable;
            // Quality runs from 0 to 1 and the encoder's scale from 0 to 127; 0.5 becomes 63, as
            // the fraction is cut off.
            const uint32_t soundQuality = uint32_t(std::clamp(quality(), 0.0f, 1.0f) * 127);
            int32_t status = engine->setProperty(kAudioCodecPropertyBitRateControlMode, sizeof mode, &mode);
            if (!status)
                status = engine->setProperty(kAudioCodecPropertySoundQualityForVBR, sizeof soundQuality, &soundQuality);
            if (status)
                return QBLFail<QBLAudioFileM4AContentError>(error, status,
                                                            m4aAction("QBLAudioFileM4AContent_action_enablingVariableBitrate"));
        }
    }
    QBLErrorRef cookieError;
    // Cookie and priming are read after the bit rate settings, so that they describe the encoder
    // as it will run. Both go into the file's header, so neither can be missing.
    const QByteArray cookie = encoder->magicCookie(&cookieError);
    AudioConverterPrimeInfo prime{};
    uint32_t size = sizeof prime;
    const int32_t primeStatus = engine->getProperty(kAudioConverterPrimeInfo, &size, &prime);
    if (cookie.isEmpty() || primeStatus)
        return QBLFail<QBLAudioFileM4AContentError>(error, cookieError ? cookieError->code() : primeStatus,
                                                    m4aAction("QBLAudioFileM4AContent_action_gettingConverterInfo"));

    // Tags by FFmpeg's keys: the entries the information dictionary carries.
    QMap<QString, QString> tags;
    for (const QVariant& item : QBLMetadataItem::metadataKeyTable()) {
        const QVariantMap entry = item.toMap();
        const QVariantMap formats = entry.value(QStringLiteral("formats")).toMap();
        const QString key = entry.value(QStringLiteral("key")).toString();
        const QString mediaKey = MediaReader::keyForAtom(formats.value(QStringLiteral("quicktime")).toString());
        // An entry is written only if the table gives it both names and the metadata holds a value
        // for it.
        if (!formats.contains(QStringLiteral("coreaudio")) || mediaKey.isEmpty() || !metadata().contains(key))
            continue;
        const QVariant value = metadata().value(key);
        if (key == QLatin1String("trackNumber")) {
            const QVariant total = metadata().value(QStringLiteral("numberOfTracks"));
            // Track 3 of 12 is joined to "3/12", the form parse splits again; with no total it
            // becomes "3/?".
            tags.insert(mediaKey, value.toString() + QLatin1Char('/') + (total.isValid() ? total.toString() : QStringLiteral("?")));
        } else if (value.canConvert<QString>() && value.typeId() != QMetaType::QByteArray) {
            // Byte arrays also convert to a string, so they are shut out by type; otherwise
            // picture data could end up as text.
            tags.insert(mediaKey, value.toString());
        }
    }

    auto file = createTemporaryFile(error);
    if (!file)
        return false;
    // The handle is released at once, because MediaWriter opens the path in URL() itself.
    file.reset();
    MediaWriter::Settings settings;
    settings.codec = format == kAudioFormatMPEG4AAC ? QStringLiteral("aac") : QStringLiteral("alac");
    settings.sampleRate = int(sampleRate());
    settings.channels = int(numberOfChannels());
    // Taken from the encoder's actual output format instead of the requested depth, so a 20-bit
    // source is stored as 24.
    settings.bitsPerSample = encoder->outputDescription().description().mFormatFlags == kAppleLosslessFormatFlag_16BitSourceData ? 16 : 24;
    settings.extradata = MediaCodec::extradataFromCookie(settings.codec, cookie);
    settings.priming = prime.leadingFrames;
    settings.tags = tags;
    settings.picture = metadata().value(QStringLiteral("imageData")).toByteArray();
    if (!settings.picture.isEmpty()) {
        QBuffer pictureBuffer(&settings.picture);
        // This asks the picture's header for its dimensions without decoding the image. An unknown
        // picture format gives -1 for both.
        const QSize pictureSize = QImageReader(&pictureBuffer).size();
        settings.pictureWidth = pictureSize.width();
        settings.pictureHeight = pictureSize.height();
    }
    PlatformError platformError;
    d->writer = MediaWriter::create(URL().toLocalFile(), settings, &platformError);
    if (!d->writer)
        return QBLFail<QBLAudioFileM4AContentError>(error, platformError.code, creating);
    // The encoder is moved in only after the writer exists, so a failed creation leaves no
    // half-open session.
    d->encoder = std::move(encoder);
    d->priming = prime.leadingFrames;
    d->frameSize = d->encoder->outputDescription().description().mFramesPerPacket;
    d->inputFrames = 0;
    d->packetsWritten = 0;
    const uint32_t maxPacket = d->encoder->maximumOutputPacketSize();
    d->outDescriptions.resize(16);
    // Room for sixteen packets of the largest size, so a full batch fits whatever its packets turn
    // out to be.
    d->outBuffer.resize(size_t(maxPacket) * d->outDescriptions.size());
    // The count starts again from zero; writeAudio adds each block that was accepted.
    setFrames(0);
    return true;
}

// Takes every packet the encoder makes from the input given so far (or, at
// the end, every packet left) into the file.
bool QBLAudioFileM4AContent::drainEncoder(QBLErrorRef* error)
{
    const QString writing = m4aAction("QBLAudioFileM4AContent_action_writing");
    for (;;) {
        // Both the packet count and the buffer list are overwritten by each call, so they are set
        // up anew in every turn.
        uint32_t packets = uint32_t(d->outDescriptions.size());
        AudioBufferList out{1, {{1, uint32_t(d->outBuffer.size()), d->outBuffer.data()}}};
        const int32_t status = d->encoder->converter()->fillComplexBuffer(supplyBlock, d.get(), &packets, &out,
                                                                          d->outDescriptions.data());
        // Running out of input is no error here. Packets may have come with that status, so they
        // are written below before the loop ends.
        if (status && status != kNeedsMoreInput)
            return QBLFail<QBLAudioFileM4AContentError>(error, status, writing);
        for (uint32_t i = 0; i < packets; ++i) {
            const AudioStreamPacketDescription& p = d->outDescriptions[i];
            // Each packet carries its share of the priming and the audio;
            // packets holding nothing but padding are left out.
            const qint64 first = d->packetsWritten * d->frameSize;
            // With a priming of 2112, 5000 input frames and packets of 1024, the stream ends at
            // 7112. Packet 6 starts at 6144 and counts 968 frames; packet 7 starts at 7168, gets a
            // negative count and is left out.
            const qint64 frames = std::min(d->frameSize, d->priming + d->inputFrames - first);
            // Counted before the packet can be skipped, so that later packets keep their true
            // positions.
            ++d->packetsWritten;
            if (frames <= 0)
                continue;
            PlatformError platformError;
            if (!d->writer->writePacket(d->outBuffer.data() + p.mStartOffset, int(p.mDataByteSize), frames, &platformError))
                return QBLFail<QBLAudioFileM4AContentError>(error, platformError.code, writing);
        }
        // No packets without a status means that the input has ended and the encoder is empty.
        if (status == kNeedsMoreInput || packets == 0)
            return true;
    }
}

bool QBLAudioFileM4AContent::writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error)
{
    const QString writing = m4aAction("QBLAudioFileM4AContent_action_writing");
    if (!d->encoder || !d->writer)
        return QBLFail<QBLAudioFileM4AContentError>(error, 6, writing);
    // supplyBlock takes one list channel for each encoder buffer, so the counts must agree.
    if (list.numberOfChannels() != numberOfChannels())
        return QBLFail<QBLAudioFileContentError>(error, 1, writing);
    if (list.frames() == 0)
        return true;
    // The list belongs to the caller, so the pointer is cleared after the drain whether it worked
    // or not. The encoder may still hold some of the frames afterwards; they come out with a later
    // block or in endWrite.
    d->block = &list;
    d->blockOffset = 0;
    const bool ok = drainEncoder(error);
    d->block = nullptr;
    // Only a block that went through completely counts towards the file's frames.
    if (ok)
        setFrames(frames() + list.frames());
    return ok;
}

bool QBLAudioFileM4AContent::endWrite(QBLErrorRef* error)
{
    const QString finishing = m4aActionFor("QBLAudioFileContent_action_finishing", URL());
    if (!d->encoder || !d->writer)
        return QBLFail<QBLAudioFileM4AContentError>(error, 6, finishing);
    // With no block, supplyBlock reports the end of the input, and the drain brings out the
    // packets the encoder was still holding.
    d->block = nullptr;
    bool ok = drainEncoder(error);
    PlatformError platformError;
    // finish stands first in the condition so that it runs even after a failed drain. Its own
    // failure is reported only if the drain succeeded, which keeps the earlier error.
    if (!d->writer->finish(&platformError) && ok)
        ok = QBLFail<QBLAudioFileM4AContentError>(error, platformError.code, finishing);
    // The session is over on success and failure alike: another writeAudio or endWrite gets code 6
    // until beginWrite is called again.
    d->writer.reset();
    d->encoder.reset();
    return ok;
}
