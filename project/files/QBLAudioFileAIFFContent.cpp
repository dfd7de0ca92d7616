/*
 * Reads and writes AIFF and AIFF-C audio, together with its markers, regions, loops, slices and
 * descriptive metadata. Parsing takes the format from COMM first, because the label readers turn
 * frame numbers into seconds with its sample rate, and then finds the audio in SSND. Markers are
 * read before the chunks that refer to them by ID, and a marker that ends up as the edge of a
 * region or loop is taken out of the label list. Writing runs as beginWrite, writeAudio, endWrite:
 * beginWrite emits the other chunks and leaves SSND open at the end, writeAudio appends samples to
 * it, and endWrite fills in the sizes that were unknown until then.
 */
#include "project/files/QBLAudioFileAIFFContent.h"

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
#include "project/files/QBLMetadataItem.h"
#include "project/files/QBLWAVEChunkCodecs.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <ctime>

QBL_REGISTER_CLASS(QBLAudioFileAIFFContent, QBLAudioFileContent, QBLAudioFileContent::hooks<QBLAudioFileAIFFContent>());

namespace {

// The array reference accepts exactly four characters plus the terminator, so a code of the wrong
// length fails to compile. Trailing spaces count, as in "ID3 ".
constexpr uint32_t aiffCode(const char (&c)[5])
{
    return QBLFourCharCode(c);
}

// FORM's size is a 32-bit field, so endWrite refuses a length that reaches this.
constexpr uint64_t fourGiB = uint64_t(1) << 32;
constexpr uint32_t aiffcVersion1 = 0xA2805140;
// The highest ID a signed 16-bit marker field can hold.
constexpr int maximumMarkerID = 32767;

// Builds the localized action text for an error; just the file name of the URL goes into it.
QString aiffActionFor(const char* key, const QUrl& url)
{
    return cocoaFormat(QBLLocalizedString(QString::fromLatin1(key)), QFileInfo(url.toLocalFile()).fileName());
}

const QString kMarker = QStringLiteral("marker");
const QString kRegion = QStringLiteral("region");
const QString kLoop = QStringLiteral("loop");
const QString kSlice = QStringLiteral("slice");
const QString kName = QStringLiteral("name");
const QString kID = QStringLiteral("id");

// Takes the signed 16-bit reading as unsigned: the bytes FF FF come back as -1 and become 65535,
// so large counts don't turn negative.
uint16_t unsignedShort(const QBLAudioFileChunk& chunk, uint64_t position)
{
    return uint16_t(chunk.shortValueAtPosition(position));
}

uint32_t unsignedInt(const QBLAudioFileChunk& chunk, uint64_t position)
{
    return uint32_t(chunk.intValueAtPosition(position));
}

// Frames from seconds, held to the unsigned 32-bit fields.
uint32_t framePosition(double seconds, double rate)
{
    // For example, 0.5 s at 44100 Hz gives frame 22050.
    const double frames = std::round(seconds * rate);
    // Written as a negated test so that NaN ends up at 0 along with negative positions.
    if (!(frames > 0))
        return 0;
    // Converting a double beyond the integer's range is undefined, so large positions stop at the
    // maximum before the cast.
    return frames >= double(UINT32_MAX) ? UINT32_MAX : uint32_t(frames);
}

// Markers by ID; a region or loop takes a marker only when its ID is unique.
class MarkerIndex {
public:
    // Takes a snapshot of the labels: markers appended later are not seen, and markers without an
    // ID are left out.
    explicit MarkerIndex(const QList<QBLAudioLabelRef>& labels)
    {
        for (const auto& label : labels) {
            if (!label || label->type() != kMarker)
                continue;
            const QVariant id = label->valueForKey(kID);
            if (id.isValid())
                m_byID[id.toInt()].append(label);
        }
    }
    // Gives null for an unknown ID and for one that several markers share, since the reference
    // would then be ambiguous.
    QBLAudioLabelRef unique(int id) const
    {
        const auto it = m_byID.constFind(id);
        return it != m_byID.constEnd() && it->size() == 1 ? it->first() : nullptr;
    }
    // Dropping the ID keeps a later region or loop from using the same marker. The label itself
    // stays in the caller's list until removeConsumed.
    void consume(int id, const QBLAudioLabelRef& label)
    {
        m_byID.remove(id);
        m_consumed.insert(label.get());
    }
    bool isEmpty() const { return m_byID.isEmpty(); }
    // Matches by object identity, not by ID or position, so a marker that merely looks like a
    // consumed one is kept.
    void removeConsumed(QList<QBLAudioLabelRef>& labels) const
    {
        if (m_consumed.isEmpty())
            return;
        labels.removeIf([&](const QBLAudioLabelRef& l) { return m_consumed.contains(l.get()); });
    }

private:
    QHash<int, QList<QBLAudioLabelRef>> m_byID;
    // Plain pointers that own nothing. The label list must keep these labels alive until
    // removeConsumed has run.
    QSet<const QBLAudioLabel*> m_consumed;
};

// Makes a region or loop from two times in seconds. An end before the start gives length 0 at the
// start, and an invalid or null name leaves the name key unset.
QBLAudioLabelRef spanLabel(const QString& type, double start, double end, const QVariant& name)
{
    auto label = QBLAudioLabel::labelOfType(type);
    label->setLocation(start);
    label->setLength(std::max(0.0, end - start));
    if (name.isValid() && !name.isNull())
        label->setValueForKey(kName, name);
    return label;
}

// Lets a metadata value be either one string or a list: a lone string becomes a list of one.
QStringList textList(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        return {value.toString()};
    QStringList out;
    for (const QVariant& v : value.toList())
        out.append(v.toString());
    return out;
}

// The texts of the classic chunks (name, author, copyright, annotation,
// comment) are Mac OS Roman both ways, up to the first zero byte.
QString classicText(const QBLAudioFileChunk& chunk, uint64_t position, uint64_t length)
{
    // A null string means there was no text before the first zero byte. Callers test for it and
    // then leave the metadata entry alone.
    QByteArray bytes = chunk.dataAtPosition(position, length);
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
        bytes.truncate(zero);
    return bytes.isEmpty() ? QString() : QBLExtension::stringFromMacOSRoman(bytes);
}

}  // namespace

// Byte order 2 is big-endian and 1 is little-endian, as fileDescription maps them.
QBLAudioFileAIFFContent::QBLAudioFileAIFFContent()
{
    setEncoding(kAudioFormatLinearPCM);
    setAudioDataByteOrder(2);
}

// Looks at the outer tag alone; whether the contents are usable is settled in parse.
bool QBLAudioFileAIFFContent::supportsURL(const QUrl& url)
{
    return leadingBytes(url, 4) == "FORM";
}

// The index is the number of semitones above C, which readBasics and beginWrite both rely on, so
// the order must not change. Spellings matter as well: "Eb" is found, "D#" is not.
const QStringList& QBLAudioFileAIFFContent::keyNames()
{
    static const QStringList names = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    return names;
}

// Bit depths round up to whole bytes: 12 bits take 2 bytes and 20 bits take 3. The G.711 encodings
// take one byte.
uint64_t QBLAudioFileAIFFContent::storedSampleBytes() const
{
    if (encoding() == kAudioFormatULaw || encoding() == kAudioFormatALaw)
        return 1;
    return (bitDepth() + 7) / 8;
}

// Describes the samples as they lie in the file, for both reading and writing. It depends on
// encoding, depth, float flag and byte order, so those must be settled before it is called.
QBLAudioStreamDescription QBLAudioFileAIFFContent::fileDescription() const
{
    uint32_t flags = kAudioFormatFlagIsSignedInteger;
    if (isFloatingPoint())
        flags = kAudioFormatFlagIsFloat;
    if (audioDataByteOrder() != 1)
        flags |= kAudioFormatFlagIsBigEndian;
    // Short samples are read at their whole-byte width: the low bits are zero.
    return storedDescription(sampleRate(), encoding(), flags, numberOfChannels(), storedSampleBytes() * 8);
}

// Fails with status 1 when COMM can't be loaded, 5 for unusable format values, 2 for an
// unsupported compression type and 3 when SSND is absent. The chunks after SSND are optional and
// don't make it fail.
bool QBLAudioFileAIFFContent::parse(QBLErrorRef* error)
{
    if (!openReader(error))
        return false;
    const QString parsing = aiffActionFor("QBLAudioFileContent_action_parsing", URL());
    QBLAIFFChunkList chunks(m_fileReader);

    const QBLAudioFileChunkRef comm = chunks.chunkOfType(aiffCode("COMM"));
    if (!QBLWAVEChunkCodecs::loadForMetadata(comm.get()))
        return QBLFail<QBLAudioFileAIFFContentError>(error, 1, parsing);
    // The compression type below changes just what differs from big-endian integer PCM, so these
    // defaults must be put back first or earlier values would survive.
    setAudioDataByteOrder(2);
    setEncoding(kAudioFormatLinearPCM);
    setFloatingPoint(false);
    const int channels = comm->shortValueAtPosition(0);
    const int bits = comm->shortValueAtPosition(6);
    const double rate = comm->float80ValueAtPosition(8);
    // The negated comparison also rejects a rate that is NaN.
    if (channels <= 0 || uint64_t(channels) > maximumChannels || bits <= 0 || !(rate > 0) || !std::isfinite(rate))
        return QBLFail<QBLAudioFileAIFFContentError>(error, 5, parsing);
    setNumberOfChannels(uint64_t(channels));
    setBitDepth(uint64_t(bits));
    setSampleRate(rate);
    // Plain AIFF ends COMM after 18 bytes: channels 2, frame count 4, bits 2 and rate 10. AIFF-C
    // goes on with a compression type at byte 18.
    if (comm->dataLength() > 18) {
        const uint32_t type = comm->fourCharCodeAtPosition(18);
        // These types are big-endian integers, which the defaults already describe, so the branch
        // is empty. It still has to be here, or they would fall through to the unsupported case.
        if (type == aiffCode("NONE") || type == aiffCode("in24") || type == aiffCode("IN24") || type == aiffCode("in32")
            || type == aiffCode("IN32") || type == aiffCode("twos")) {
        } else if (type == aiffCode("sowt")) {
            // 'sowt' holds the same integer samples with the bytes in little-endian order.
            setAudioDataByteOrder(1);
        } else if (type == aiffCode("fl32") || type == aiffCode("FL32")) {
            // The type fixes the sample size, so the depth recorded in COMM is overridden.
            setFloatingPoint(true);
            setBitDepth(32);
        } else if (type == aiffCode("fl64") || type == aiffCode("FL64")) {
            setFloatingPoint(true);
            setBitDepth(64);
        } else if (type == aiffCode("ulaw") || type == aiffCode("ULAW") || type == aiffCode("alaw") || type == aiffCode("ALAW")) {
            // G.711 is one byte a sample whatever size the writer recorded
            // (some store the decoded 16).
            setEncoding(type == aiffCode("ulaw") || type == aiffCode("ULAW") ? kAudioFormatULaw : kAudioFormatALaw);
            setBitDepth(8);
        } else {
            return QBLFail<QBLAudioFileAIFFContentError>(error, 2, parsing);
        }
    }
    // Integer sizes beyond 32 bits have no reading.
    if (!isFloatingPoint() && bitDepth() > 32)
        return QBLFail<QBLAudioFileAIFFContentError>(error, 5, parsing);
    // Rates far beyond any real one still give a representable figure.
    setBitrate(uint64_t(std::min(double(bitDepth()) * double(channels) * rate, 0x1p63)));

    const QBLAudioFileChunkRef ssnd = chunks.chunkOfType(aiffCode("SSND"));
    if (!ssnd)
        return QBLFail<QBLAudioFileAIFFContentError>(error, 3, parsing);
    // The samples follow two 32-bit fields, offset and block size, which beginWrite writes as
    // zeros.
    m_audioDataPosition = ssnd->dataLocation() + 8;
    // Without the test, a chunk shorter than 8 bytes would wrap around to a huge unsigned length.
    m_audioDataLength = ssnd->dataLength() >= 8 ? ssnd->dataLength() - 8 : 0;
    // Frames come from the stored bytes, not from COMM's count. 1000 bytes of 24-bit stereo give
    // 1000 / (3 * 2) = 166 frames, and the incomplete last frame is dropped.
    setFrames(m_audioDataLength / (storedSampleBytes() * uint64_t(channels)));

    using QBLWAVEChunkCodecs::loadForMetadata;
    // Markers must be loaded before the region list and INST, which look them up by ID. The region
    // list goes first, so a marker it consumes is no longer there for a loop.
    if (auto c = chunks.chunkOfType(aiffCode("MARK")); loadForMetadata(c.get()))
        readMarkers(*c);
    // A file may hold several APPL chunks, told apart by the signature in their first four bytes.
    // The first one with our signature is used.
    for (const auto& c : chunks.list()) {
        if (c->type() == aiffCode("APPL") && loadForMetadata(c.get()) && c->fourCharCodeAtPosition(0) == aiffCode("qbRL")) {
            readRegionList(*c);
            break;
        }
    }
    if (auto c = chunks.chunkOfType(aiffCode("regn")); loadForMetadata(c.get()))
        readRegions(*c);
    if (auto c = chunks.chunkOfType(aiffCode("INST")); loadForMetadata(c.get()))
        readInstrument(*c);
    if (auto c = chunks.chunkOfType(aiffCode("basc")); loadForMetadata(c.get()))
        readBasics(*c);
    if (auto c = chunks.chunkOfType(aiffCode("trns")); loadForMetadata(c.get()))
        readTransients(*c);
    if (auto c = chunks.chunkOfType(aiffCode("cate")); loadForMetadata(c.get()))
        readCategory(*c);
    if (auto c = chunks.chunkOfType(aiffCode("coll")); loadForMetadata(c.get()))
        readCollection(*c);
    // The key table links a chunk type to a metadata key. COMT is left out because its text sits
    // behind a header and is read separately below.
    for (const QVariant& entry : QBLMetadataItem::metadataKeyTable()) {
        const QVariantMap d = entry.toMap();
        const QString name = d.value(QStringLiteral("formats")).toMap().value(QStringLiteral("aiff")).toString();
        if (name.size() == 4 && name != QLatin1String("COMT"))
            parseMetadataChunk(QBLExtension::fourCharCode(name), d.value(QStringLiteral("key")).toString(), chunks);
    }
    // Reads the first comment: the entry count (2 bytes), time stamp (4) and marker ID (2) put the
    // text length at byte 8 and the text at byte 10. The length is cut to what the chunk holds.
    if (auto c = chunks.chunkOfType(aiffCode("COMT")); loadForMetadata(c.get())) {
        const int count = unsignedShort(*c, 8);
        if (count > 0 && c->dataLength() > 10) {
            const QString text = classicText(*c, 10, std::min<uint64_t>(uint64_t(count), c->dataLength() - 10));
            if (!text.isNull())
                metadata().insert(QStringLiteral("comments"), text);
        }
    }
    if (auto c = chunks.chunkOfType(aiffCode("iXML")); loadForMetadata(c.get()))
        QBLIXMLDocument::parseIXMLChunk(*this, *c);
    // The tag is passed on as a range of the file, so the chunk isn't loaded here.
    if (auto c = chunks.chunkOfType(aiffCode("ID3 ")))
        QBLID3Tag::parseID3TagInFile(*this, *m_fileReader, c->dataLocation(), c->dataLength());

    // Runs after the metadata readers above, so that text they stored is converted. "2024-03-05"
    // becomes midnight of that day; text in another form stays a string.
    const QVariant date = metadata().value(QStringLiteral("originationDate"));
    if (date.typeId() == QMetaType::QString) {
        const QDate d = QDate::fromString(date.toString(), QStringLiteral("yyyy-MM-dd"));
        if (d.isValid())
            metadata().insert(QStringLiteral("originationDate"), QDateTime(d, QTime(0, 0)));
    }
    // A time needs some date to be stored as a QDateTime, so it is put on 1 January 2000 and just
    // the time part has meaning.
    const QVariant time = metadata().value(QStringLiteral("originationTime"));
    if (time.typeId() == QMetaType::QString) {
        const QTime t = QTime::fromString(time.toString(), QStringLiteral("HH:mm:ss"));
        if (t.isValid())
            metadata().insert(QStringLiteral("originationTime"), QDateTime(QDate(2000, 1, 1), t));
    }
    return true;
}

// Stores the text of one classic chunk under the key, replacing an earlier value. An absent, empty
// or textless chunk leaves the metadata as it was.
void QBLAudioFileAIFFContent::parseMetadataChunk(uint32_t type, const QString& key, const QBLAudioFileChunkList& chunks)
{
    const QBLAudioFileChunkRef chunk = chunks.chunkOfType(type);
    if (key.isEmpty() || !QBLWAVEChunkCodecs::loadForMetadata(chunk.get()) || chunk->dataLength() == 0)
        return;
    const QString text = classicText(*chunk, 0, chunk->dataLength());
    if (!text.isNull())
        metadata().insert(key, text);
}

// A record is the ID (2 bytes), the frame (4) and a length-prefixed name. The record count comes
// from the file, so the loop also stops once no minimal 7-byte record fits.
void QBLAudioFileAIFFContent::readMarkers(const QBLAudioFileChunk& chunk)
{
    const int count = chunk.shortValueAtPosition(0);
    const uint64_t length = chunk.dataLength();
    uint64_t p = 2;
    for (int i = 0; i < count && p + 7 <= length; ++i) {
        const int id = chunk.shortValueAtPosition(p);
        // The position field is unsigned; files past 2^31 frames use it whole.
        const uint32_t position = unsignedInt(chunk, p + 2);
        // The cast keeps name lengths above 127 from turning negative and moving the position
        // backwards.
        const uint64_t n = uint8_t(chunk.charValueAtPosition(p + 6));
        auto label = QBLAudioLabel::labelOfType(kMarker);
        label->setLocation(double(position) / sampleRate());
        label->setValueForKey(kID, id);
        const QString name = chunk.pascalStringAtPosition(p + 6);
        if (!name.isNull())
            label->setValueForKey(kName, name);
        labels().append(label);
        // The name with its length byte is padded to an even size. With n = 4 it takes 5 bytes
        // plus 1 pad, so the record is 12 bytes; with n = 3 it takes 4 and the record is 10.
        p += 7 + n + (n % 2 == 0 ? 1 : 0);
    }
}

// Turns pairs of markers into regions, the counterpart of the APPL chunk in beginWrite. A region
// whose markers are unknown, ambiguous or already used is skipped, and its remaining markers stay
// markers.
void QBLAudioFileAIFFContent::readRegionList(const QBLAudioFileChunk& chunk)
{
    const int count = chunk.shortValueAtPosition(4);
    // A region uses up two markers, so three regions need at least six labels; a list claiming
    // more than that is ignored as a whole.
    if (count <= 0 || labels().size() / 2 < count)
        return;
    MarkerIndex markers(labels());
    const uint64_t length = chunk.dataLength();
    uint64_t p = 6;
    for (int i = 0; i < count && p + 3 <= length; ++i) {
        const uint64_t n = uint8_t(chunk.charValueAtPosition(p + 2));
        // Checks up to the end ID but not the 8 filler bytes behind it, so a last record without
        // them is still read.
        if (p + 7 + n > length)
            break;
        const QString name = chunk.pascalStringAtPosition(p + 2);
        const int startID = chunk.shortValueAtPosition(p + 3 + n);
        const int endID = chunk.shortValueAtPosition(p + 5 + n);
        const QBLAudioLabelRef start = markers.unique(startID);
        const QBLAudioLabelRef end = markers.unique(endID);
        if (start && end) {
            labels().append(spanLabel(kRegion, start->location(), end->location(), name));
            markers.consume(startID, start);
            markers.consume(endID, end);
        }
        // Index 2, length byte 1, name n, two IDs 4 and filler 8, with no padding of the name. For
        // n = 4 the IDs sit at p + 7 and p + 9, and the next record starts at p + 19.
        p += 15 + n;
    }
    markers.removeConsumed(labels());
}

// These records hold their own 64-bit start and end frames, so no markers are involved. They are
// 88 bytes each after the 8-byte count, so the second starts at byte 96. A chunk that ends early
// keeps the regions read so far.
void QBLAudioFileAIFFContent::readRegions(const QBLAudioFileChunk& chunk)
{
    const int64_t count = chunk.longLongValueAtPosition(0);
    if (count < 1 || count > 65535)
        return;
    for (int64_t i = 0; i < count; ++i) {
        const uint64_t r = 8 + 88 * uint64_t(i);
        if (r + 88 > chunk.dataLength())
            break;
        const double start = double(chunk.longLongValueAtPosition(r + 12)) / sampleRate();
        const double end = double(chunk.longLongValueAtPosition(r + 20)) / sampleRate();
        const QString name = chunk.pascalStringAtPosition(r + 52);
        labels().append(spanLabel(kRegion, start, end, name.isNull() ? QVariant() : QVariant(name)));
    }
}

void QBLAudioFileAIFFContent::readInstrument(const QBLAudioFileChunk& chunk)
{
    // The bytes are signed, so values of 128 and up read as negative and are stored as 0.
    auto nonNegative = [&](uint64_t p) { return std::max(0, int(chunk.charValueAtPosition(p))); };
    metadata().insert(QStringLiteral("baseNote"), nonNegative(0));
    metadata().insert(QStringLiteral("detune"), std::clamp(int(chunk.charValueAtPosition(1)), -50, 50));
    metadata().insert(QStringLiteral("lowNote"), nonNegative(2));
    metadata().insert(QStringLiteral("highNote"), nonNegative(3));
    metadata().insert(QStringLiteral("lowVelocity"), nonNegative(4));
    metadata().insert(QStringLiteral("highVelocity"), nonNegative(5));
    metadata().insert(QStringLiteral("gain"), int(chunk.shortValueAtPosition(6)));

    // Built anew, because readRegionList may have removed markers since. Loops can't be formed
    // without any, so the method can stop here.
    MarkerIndex markers(labels());
    if (markers.isEmpty())
        return;
    // The sustain loop is at byte 8 and the release loop at 14, each with mode, begin ID and end
    // ID. If both name the same markers, sustain consumes them and release is skipped.
    for (const uint64_t at : {uint64_t(8), uint64_t(14)}) {
        const int mode = chunk.shortValueAtPosition(at);
        const int beginID = chunk.shortValueAtPosition(at + 2);
        const int endID = chunk.shortValueAtPosition(at + 4);
        const QBLAudioLabelRef begin = markers.unique(beginID);
        const QBLAudioLabelRef end = markers.unique(endID);
        if (mode == 0 || !begin || !end)
            continue;
        // The loop is named after its begin marker; beginWrite puts the loop's name there.
        auto loop = spanLabel(kLoop, begin->location(), end->location(), begin->valueForKey(kName));
        // A nonzero mode other than 1 or 2 still gives a loop, just without a loop type.
        if (mode == 1)
            loop->setValueForKey(QStringLiteral("loopType"), QStringLiteral("forward"));
        else if (mode == 2)
            loop->setValueForKey(QStringLiteral("loopType"), QStringLiteral("forwardBackward"));
        loop->setValueForKey(QStringLiteral("loopPhase"), at == 8 ? QStringLiteral("sustain") : QStringLiteral("release"));
        labels().append(loop);
        markers.consume(beginID, begin);
        markers.consume(endID, end);
    }
    markers.removeConsumed(labels());
}

void QBLAudioFileAIFFContent::readBasics(const QBLAudioFileChunk& chunk)
{
    // The last field read is the 2-byte playback type at byte 16, hence 18.
    if (chunk.dataLength() < 18)
        return;
    metadata().insert(QStringLiteral("beats"), unsignedInt(chunk, 4));
    const int root = chunk.shortValueAtPosition(8);
    // The octave is dropped: 60 gives 0, "C", and 51 gives 3, "Eb". Zero and negative roots mean
    // no key, and beginWrite stores -1 for that.
    if (root > 0)
        metadata().insert(QStringLiteral("musicalKey"), keyNames().at(root % 12));
    static const QStringList scales = {"minor", "major", "neither", "both"};
    const int scale = chunk.shortValueAtPosition(10);
    if (scale >= 1 && scale <= 4)
        metadata().insert(QStringLiteral("musicalScale"), scales.at(scale - 1));
    else
        metadata().remove(QStringLiteral("musicalScale"));
    metadata().insert(QStringLiteral("meterNumerator"), int(chunk.shortValueAtPosition(12)));
    metadata().insert(QStringLiteral("meterDenominator"), int(chunk.shortValueAtPosition(14)));
    const int type = chunk.shortValueAtPosition(16);
    if (type == 1)
        metadata().insert(QStringLiteral("playbackType"), QStringLiteral("loop"));
    else if (type == 2)
        metadata().insert(QStringLiteral("playbackType"), QStringLiteral("oneShot"));
    else
        metadata().remove(QStringLiteral("playbackType"));
}

void QBLAudioFileAIFFContent::readTransients(const QBLAudioFileChunk& chunk)
{
    // The slice records start after a 76-byte header whose last four bytes are the count.
    if (chunk.dataLength() < 76)
        return;
    // The count is bounded by the records the chunk holds.
    const uint64_t count = std::min<uint64_t>(unsignedInt(chunk, 72), (chunk.dataLength() - 76) / 24);
    for (uint64_t i = 0; i < count; ++i) {
        auto label = QBLAudioLabel::labelOfType(kSlice);
        // A record is 24 bytes with its frame at offset 4, so the first frame is at byte 80 and
        // the second at 104.
        label->setLocation(double(chunk.intValueAtPosition(76 + 24 * i + 4)) / sampleRate());
        labels().append(label);
    }
}

// Text lies in 50-byte fields at bytes 4, 54 and 104. Category and subcategory are joined as
// "Drums>Kick", which beginWrite splits again at the first '>'.
void QBLAudioFileAIFFContent::readCategory(const QBLAudioFileChunk& chunk)
{
    const QString category = chunk.stringAtPosition(4, 50);
    const QString subcategory = chunk.stringAtPosition(54, 50);
    const QString genre = chunk.stringAtPosition(104, 50);
    if (!subcategory.isEmpty())
        metadata().insert(QStringLiteral("instrument"), category + QStringLiteral(">") + subcategory);
    else if (!category.isEmpty())
        metadata().insert(QStringLiteral("instrument"), category);
    if (!genre.isEmpty())
        metadata().insert(QStringLiteral("genre"), genre);
    else
        metadata().remove(QStringLiteral("genre"));
    // Bounds the stored count by the fields that fit: a 322-byte chunk has room for (322 - 222) /
    // 50 = 2 descriptors.
    const uint64_t available = chunk.dataLength() > 222 ? (chunk.dataLength() - 222) / 50 : 0;
    const uint64_t count = std::min<uint64_t>(unsignedShort(chunk, 220), available);
    QVariantList descriptors;
    for (uint64_t i = 0; i < count; ++i)
        descriptors.append(chunk.stringAtPosition(222 + 50 * i, 50));
    metadata().insert(QStringLiteral("descriptors"), descriptors);
}

void QBLAudioFileAIFFContent::readCollection(const QBLAudioFileChunk& chunk)
{
    const QString collection = chunk.stringAtPosition(4, 50);
    const QString theme = chunk.stringAtPosition(54, 50);
    if (!collection.isEmpty())
        metadata().insert(QStringLiteral("collection"), collection);
    if (!theme.isEmpty())
        metadata().insert(QStringLiteral("theme"), theme);
}

// Uses the audio position found by parse, which therefore has to succeed first.
bool QBLAudioFileAIFFContent::getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error)
{
    return getPCMAudio(list, frame, m_audioDataPosition, fileDescription(), error);
}

// Adjusts the format to what can be written, then emits the chunks with SSND last. The adjustments
// change this object's own encoding, depth and byte order.
bool QBLAudioFileAIFFContent::beginWrite(QBLErrorRef* error)
{
    // Only linear PCM is written, so a G.711 encoding taken over from a parsed file is dropped
    // here.
    setEncoding(kAudioFormatLinearPCM);
    if (isFloatingPoint() && bitDepth() != 64)
        setBitDepth(32);
    // Little-endian is kept for 16-bit integers alone, as 'sowt'. Other depths and floats go back
    // to big-endian, which also decides the form type below.
    if (bitDepth() != 16 || isFloatingPoint())
        setAudioDataByteOrder(2);
    const QString creating = aiffActionFor("QBLAudioFileContent_action_creating", URL());
    // COMM's signed 16-bit fields bound the channels; integers come in whole bytes.
    if (!isFloatingPoint() && (bitDepth() < 8 || bitDepth() > 32 || bitDepth() % 8))
        return QBLFail<QBLAudioFileAIFFContentError>(error, 2, creating);
    if (numberOfChannels() == 0 || numberOfChannels() > 32767 || !(sampleRate() > 0) || !std::isfinite(sampleRate()))
        return QBLFail<QBLAudioFileAIFFContentError>(error, 5, creating);
    // fileDescription reflects the adjustments above, so this can't move before them.
    if (!openWrite(fileDescription(), error))
        return false;
    // Plain AIFF has no field for a sample type, so little-endian and float samples need AIFF-C.
    const bool aifc = audioDataByteOrder() == 1 || isFloatingPoint();

    QBLAudioFileChunk chunk;
    chunk.setByteOrder(QBLAudioFileChunk::bigEndian);
    chunk.setByteCountMultiple(2);
    chunk.setFile(m_fileWriter);
    // One chunk object serves all chunks, so reset must come first or the previous contents would
    // be written again.
    auto append = [&](uint32_t type, const std::function<void()>& fill) {
        chunk.reset();
        chunk.setType(type);
        fill();
        return chunk.appendToFile(error);
    };

    // FORM encloses the whole file, so its size isn't known yet. The zero is at byte 4, where
    // endWrite puts the real value.
    if (!append(0, [&] {
            chunk.appendFourCharCode(aiffCode("FORM"));
            chunk.appendInt(0);
            chunk.appendFourCharCode(aifc ? aiffCode("AIFC") : aiffCode("AIFF"));
        }))
        return false;
    // AIFF-C readers expect the version chunk.
    if (aifc && !append(aiffCode("FVER"), [&] { chunk.appendInt(int32_t(aiffcVersion1)); }))
        return false;
    // The zero after the channel count stands in for the number of frames until endWrite. The two
    // zero bytes behind the compression type are an empty name, padded to an even size.
    if (!append(aiffCode("COMM"), [&] {
            chunk.appendShort(int16_t(numberOfChannels()));
            chunk.appendInt(0);
            chunk.appendShort(int16_t(bitDepth()));
            chunk.appendAsFloat80(sampleRate());
            if (aifc) {
                chunk.appendFourCharCode(audioDataByteOrder() == 1 ? aiffCode("sowt")
                                                                   : bitDepth() == 64 ? aiffCode("fl64") : aiffCode("fl32"));
                chunk.appendByte(0);
                chunk.appendByte(0);
            }
        }))
        return false;
    uint64_t position = 0;
    if (!m_fileWriter->getPosition(&position, error))
        return false;
    // The frame count lies 2 bytes into COMM's data. That is 16 bytes before the end of the
    // 18-byte plain form, or 22 with the 6 bytes AIFF-C adds.
    m_sampleCountPosition = position - (aifc ? 22 : 16);

    // Marker IDs: loops, then regions (two each), then markers. IDs are
    // signed 16-bit: labels beyond the last ID are not written.
    QList<std::pair<QBLAudioLabelRef, int>> loops, regions, markers;
    // IDs start at 1. One loop, one region and one marker get 1 and 2, 3 and 4, and 5.
    int nextID = 1;
    for (const auto& [type, out, ids] : {std::tuple{kLoop, &loops, 2}, std::tuple{kRegion, &regions, 2},
                                         std::tuple{kMarker, &markers, 1}}) {
        for (const auto& label : labels()) {
            // Checks the last ID the label needs: when 32767 is next, a region no longer fits but
            // a marker does.
            if (label && label->type() == type && nextID + ids - 1 <= maximumMarkerID) {
                out->append({label, nextID});
                nextID += ids;
            }
        }
    }
    const double rate = sampleRate();

    static const QStringList instrumentKeys = {"baseNote", "detune", "lowNote", "highNote",
                                               "lowVelocity", "highVelocity", "gain"};
    // A loop alone is enough for an INST chunk; instrument values that are not set are then
    // written as 0.
    bool hasInstrument = !loops.isEmpty();
    for (const QString& key : instrumentKeys)
        hasInstrument = hasInstrument || metadata().contains(key);
    if (hasInstrument && !append(aiffCode("INST"), [&] {
            // The first six keys are single bytes in the chunk's order and gain is a 16-bit field,
            // so the key list must keep its order.
            for (int i = 0; i < 6; ++i)
                chunk.appendByte(int8_t(metadata().value(instrumentKeys.at(i)).toInt()));
            chunk.appendShort(int16_t(metadata().value(QStringLiteral("gain")).toInt()));
            // The sustain slot comes first, and a loop without a phase counts as sustain. Just the
            // first loop of each phase gets a slot; others are left with their markers in MARK.
            for (const bool release : {false, true}) {
                const auto it = std::find_if(loops.begin(), loops.end(), [&](const auto& loop) {
                    return (loop.first->valueForKey(QStringLiteral("loopPhase")).toString() == QLatin1String("release")) == release;
                });
                // Mode 0 marks an unused slot, which readInstrument skips.
                if (it == loops.end()) {
                    chunk.appendShort(0);
                    chunk.appendShort(0);
                    chunk.appendShort(0);
                    continue;
                }
                const bool pingPong = it->first->valueForKey(QStringLiteral("loopType")).toString() == QLatin1String("forwardBackward");
                chunk.appendShort(pingPong ? 2 : 1);
                chunk.appendShort(int16_t(it->second));
                chunk.appendShort(int16_t(it->second + 1));
            }
        }))
        return false;

    if (!loops.isEmpty() || !regions.isEmpty() || !markers.isEmpty()) {
        if (!append(aiffCode("MARK"), [&] {
                // IDs are handed out without gaps from 1, so this count equals the last ID and
                // stays within 16 bits.
                chunk.appendShort(int16_t(markers.size() + 2 * regions.size() + 2 * loops.size()));
                for (const auto* spans : {&loops, &regions}) {
                    // A span becomes two markers with consecutive IDs, both with its name. INST
                    // and the region list refer to these same IDs.
                    for (const auto& [label, id] : *spans) {
                        const QVariant name = label->valueForKey(kName);
                        chunk.appendShort(int16_t(id));
                        chunk.appendInt(int32_t(framePosition(label->start(), rate)));
                        chunk.appendAsPascalString(name, true);
                        chunk.appendShort(int16_t(id + 1));
                        chunk.appendInt(int32_t(framePosition(label->end(), rate)));
                        chunk.appendAsPascalString(name, true);
                    }
                }
                for (const auto& [label, id] : markers) {
                    chunk.appendShort(int16_t(id));
                    chunk.appendInt(int32_t(framePosition(label->location(), rate)));
                    chunk.appendAsPascalString(label->valueForKey(kName), true);
                }
            }))
            return false;
    }
    // The region list says which marker pairs are regions. Its names are unpadded, unlike those in
    // MARK, and readRegionList steps through the records on that basis.
    if (!regions.isEmpty() && !append(aiffCode("APPL"), [&] {
            chunk.appendFourCharCode(aiffCode("qbRL"));
            chunk.appendShort(int16_t(regions.size()));
            int index = 1;
            for (const auto& [label, id] : regions) {
                chunk.appendShort(int16_t(index++));
                chunk.appendAsPascalString(label->valueForKey(kName), false);
                chunk.appendShort(int16_t(id));
                chunk.appendShort(int16_t(id + 1));
                chunk.appendPadOfLength(8);
            }
        }))
        return false;

    static const QStringList basicKeys = {"beats", "musicalKey", "meterNumerator", "musicalScale", "playbackType",
                                          "meterDenominator"};
    bool hasBasics = false;
    for (const QString& key : basicKeys)
        hasBasics = hasBasics || metadata().contains(key);
    if (hasBasics && !append(aiffCode("basc"), [&] {
            const QVariantMap& m = metadata();
            chunk.appendInt(1);
            chunk.appendInt(int32_t(m.contains("beats") ? m.value("beats").toUInt() : 8u));
            // The position is -1 for a name not in the list. "Eb" is at 3 and is stored as 48 + 3
            // = 51, which readBasics takes back to 3 modulo 12.
            const qsizetype key = keyNames().indexOf(m.value("musicalKey").toString());
            chunk.appendShort(int16_t(m.contains("musicalKey") && key >= 0 ? 48 + key : -1));
            static const QStringList scales = {"minor", "major", "neither", "both"};
            // An unknown or absent scale gives -1 + 1 = 0, which readBasics treats as no scale;
            // "major" gives 2.
            chunk.appendShort(int16_t(scales.indexOf(m.value("musicalScale").toString()) + 1));
            chunk.appendShort(int16_t(m.contains("meterNumerator") ? m.value("meterNumerator").toInt() : 4));
            chunk.appendShort(int16_t(m.contains("meterDenominator") ? m.value("meterDenominator").toInt() : 4));
            chunk.appendShort(m.value("playbackType").toString() == QLatin1String("oneShot") ? 2 : 1);
            chunk.appendPadOfLength(66);
        }))
        return false;

    QList<uint32_t> slices;
    for (const auto& label : labels())
        if (label && label->type() == kSlice)
            slices.append(framePosition(label->location(), rate));
    // Labels may be in any order, while the slices are written by rising frame.
    std::sort(slices.begin(), slices.end());
    if (!slices.isEmpty() && !append(aiffCode("trns"), [&] {
            // The four shorts (8 bytes), the time (4) and the filler (60) put the count at byte
            // 72, where readTransients expects it.
            chunk.appendShort(1);
            chunk.appendShort(50);
            chunk.appendShort(16);
            chunk.appendShort(0);
            // The time goes in as raw bytes, so its little-endian order is set here and not by the
            // chunk's big-endian setting.
            const uint32_t now = qToLittleEndian(uint32_t(std::time(nullptr)));
            chunk.appendBytes(&now, 4);
            chunk.appendPadOfLength(60);
            chunk.appendInt(int32_t(slices.size()));
            // Two shorts, the frame and 16 filler bytes make the 24-byte record that
            // readTransients steps by.
            for (const uint32_t frame : slices) {
                chunk.appendShort(1);
                chunk.appendShort(0);
                chunk.appendInt(int32_t(frame));
                chunk.appendPadOfLength(16);
            }
        }))
        return false;

    // Writes one 50-byte text field. An invalid value still fills its field, so the offsets of
    // those behind it hold.
    auto field = [&](const QVariant& value) { chunk.appendAsCString(value.isValid() ? value.toString() : QString(), 50); };
    if ((metadata().contains("genre") || metadata().contains("instrument") || metadata().contains("descriptors"))
        && !append(aiffCode("cate"), [&] {
               chunk.appendInt(1);
               const QString instrument = metadata().value("instrument").toString();
               // Without a '>' the split is -1, so the whole text goes into the category and the
               // subcategory stays empty.
               const qsizetype split = instrument.indexOf(QLatin1Char('>'));
               field(instrument.isEmpty() ? QVariant() : QVariant(split < 0 ? instrument : instrument.left(split)));
               field(split < 0 ? QVariant() : QVariant(instrument.mid(split + 1)));
               field(metadata().value("genre"));
               // The version (4 bytes), three fields (150) and this filler put the descriptor
               // count at byte 220.
               chunk.appendPadOfLength(66);
               const QStringList descriptors = textList(metadata().value("descriptors"));
               // The same limit bounds the count and the loop, so the number stored matches the
               // fields that follow.
               chunk.appendShort(int16_t(std::min<qsizetype>(descriptors.size(), 32767)));
               for (qsizetype i = 0; i < std::min<qsizetype>(descriptors.size(), 32767); ++i)
                   field(descriptors.at(i));
           }))
        return false;
    if ((metadata().contains("collection") || metadata().contains("theme")) && !append(aiffCode("coll"), [&] {
            chunk.appendInt(1);
            field(metadata().value("collection"));
            field(metadata().value("theme"));
        }))
        return false;

    for (const auto& [type, key] : {std::pair{aiffCode("NAME"), "name"}, std::pair{aiffCode("(c) "), "copyright"},
                                    std::pair{aiffCode("AUTH"), "author"}, std::pair{aiffCode("ANNO"), "annotation"}}) {
        const QVariant value = metadata().value(QString::fromLatin1(key));
        if (value.isValid() && !value.toString().isEmpty()
            && !append(type, [&] { chunk.appendData(QBLExtension::lossyMacOSRoman(value.toString())); }))
            return false;
    }
    const QString comments = metadata().value(QStringLiteral("comments")).toString();
    if (!comments.isEmpty() && !append(aiffCode("COMT"), [&] {
            // The length field is an unsigned 16-bit number, so longer text is cut at 65535 bytes.
            const QByteArray text = QBLExtension::lossyMacOSRoman(comments).left(65535);
            chunk.appendShort(1);
            chunk.appendInt(0);
            chunk.appendShort(0);
            chunk.appendShort(int16_t(uint16_t(text.size())));
            chunk.appendData(text);
        }))
        return false;
    if (QBLID3Tag::hasID3Metadata(*this) && !append(aiffCode("ID3 "), [&] { QBLID3Tag::appendID3ToChunk(*this, chunk); }))
        return false;
    if (QBLIXMLDocument::hasIXMLMetadata(*this)
        && !append(aiffCode("iXML"), [&] { QBLIXMLDocument::appendIXMLToChunk(*this, chunk); }))
        return false;
    // SSND must be the last chunk, because writeAudio goes on from the end of the file. Its size
    // covers just these two fields until endWrite corrects it.
    if (!append(aiffCode("SSND"), [&] {
            chunk.appendInt(0);
            chunk.appendInt(0);
        }))
        return false;
    if (!m_fileWriter->getPosition(&m_audioDataPosition, error))
        return false;
    // Steps back over block size (4), offset (4) and the size field itself (4).
    m_dataChunkSizePosition = m_audioDataPosition - 12;
    return true;
}

// The callback supplies the error for audio that would pass the 4 GiB limit.
bool QBLAudioFileAIFFContent::writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error)
{
    return appendConvertedAudioBelow4GiB(list, error, [this](QBLErrorRef* e) {
        return QBLFail<QBLAudioFileAIFFContentError>(e, 4, aiffActionFor("QBLAudioFileContent_action_writing", URL()));
    });
}

// Completes the file: pads the audio, then patches the SSND size, the frame count and finally the
// FORM size.
bool QBLAudioFileAIFFContent::endWrite(QBLErrorRef* error)
{
    if (!m_fileWriter)
        return QBLFail<QBLAudioFileContentError>(error, 5, aiffActionFor("QBLAudioFileContent_action_finishing", URL()));
    // The member is cleared before anything can fail, so a second call reports status 5 even after
    // a failed first one. The local copy keeps the writer alive until the end.
    auto writer = m_fileWriter;
    m_fileWriter.reset();
    // beginWrite has made sure that the depth is a whole number of bytes, so the division is
    // exact.
    const uint64_t dataBytes = bitDepth() / 8 * frames() * numberOfChannels();
    // Chunk fields are big-endian, so the value is swapped before it is written. This also moves
    // the file position.
    auto put32 = [&](uint64_t position, uint32_t value) {
        return writer->setPosition(position, error) && writer->writeIntValue(int32_t(qToBigEndian(value)), error);
    };
    if (!writer->setPositionToEnd(error))
        return false;
    // Chunks take an even number of bytes. 1001 mono frames of 24 bits are 3003 bytes and get one
    // pad byte, which the size below doesn't count.
    if (dataBytes % 2 && !writer->writeBuffer("", 1, error))
        return false;
    if (!writer->flush(error))
        return false;
    // The size includes the 8 bytes of offset and block size: 3003 bytes of audio are stored as
    // 3011.
    if (!put32(m_dataChunkSizePosition, uint32_t(dataBytes + 8)) || !put32(m_sampleCountPosition, uint32_t(frames())))
        return false;
    uint64_t length = 0;
    // The patches above moved the position, so it has to return to the end to measure the file.
    if (!writer->setPositionToEnd(error) || !writer->getPosition(&length, error))
        return false;
    // FORM's size leaves out its own tag and size field: a 1000-byte file stores 992.
    if (length - 8 >= fourGiB)
        return QBLFail<QBLAudioFileAIFFContentError>(error, 4, aiffActionFor("QBLAudioFileContent_action_finishing", URL()));
    return put32(4, uint32_t(length - 8)) && writer->flush(error);
}
