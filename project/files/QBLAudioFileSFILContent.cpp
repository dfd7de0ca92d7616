/*
 * Reads and writes mono big-endian integer samples behind a fixed-length header with rate, bit
 * depth, marker slots and two loops. parse reads fields at absolute positions while beginWrite
 * appends them in sequence, so changing a pad or record size there moves fields away from where
 * parse looks. Label positions are stored as byte offsets into the samples. Writing goes
 * beginWrite, writeAudio, endWrite, and the last fills in the data size.
 */
#include "project/files/QBLAudioFileSFILContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLAudioFileChunk.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLFileWriter.h"

#include <QFileInfo>
#include <QtEndian>

#include <cmath>

QBL_REGISTER_CLASS(QBLAudioFileSFILContent, QBLAudioFileContent, QBLAudioFileContent::hooks<QBLAudioFileSFILContent>());

namespace {

constexpr uint64_t dataSizeOffset = 184;
constexpr uint64_t markerOffset = 348;
// A record is a state byte, one more byte, a 4-byte offset, a length byte and the name: 1 + 1 + 4
// + 1 + 33 = 40.
constexpr uint64_t markerLength = 40;
constexpr uint64_t nameLength = 33;

QString sfilActionFor(const char* key, const QUrl& url)
{
    return cocoaFormat(QBLLocalizedString(QString::fromLatin1(key)), QFileInfo(url.toLocalFile()).fileName());
}

// A frame as a byte offset into the samples, held to the signed 32-bit field.
int32_t byteOffset(double seconds, double rate, uint64_t sampleBytes)
{
    // Rounding to a whole frame before scaling keeps the offset on a sample boundary: 0.5 s at
    // 44100 Hz with 2-byte samples is 22050 * 2 = 44100.
    const double offset = std::round(seconds * rate) * double(sampleBytes);
    if (!(offset > 0))
        return 0;
    return offset >= double(INT32_MAX) ? INT32_MAX : int32_t(offset);
}

}  // namespace

bool QBLAudioFileSFILContent::supportsURL(const QUrl& url)
{
    return leadingBytes(url, 2) == QByteArray("\x05\x38", 2);
}

bool QBLAudioFileSFILContent::parse(QBLErrorRef* error)
{
    if (!openReader(error))
        return false;
    QByteArray bytes;
    if (!m_fileReader->setPosition(0, error) || !m_fileReader->getData(&bytes, headerLength, error))
        return false;
    QBLAudioFileChunk header;
    header.setByteOrder(QBLAudioFileChunk::bigEndian);
    header.appendData(bytes);

    const int32_t rate = header.intValueAtPosition(1020);
    const int bits = header.shortValueAtPosition(1028);
    // Only whole-byte samples have a width to count frames and offsets by.
    if (rate <= 0 || bits < 8 || bits > 32 || bits % 8)
        return QBLFail<QBLAudioFileSFILContentError>(error, 2, sfilActionFor("QBLAudioFileContent_action_parsing", URL()));
    const uint64_t sampleBytes = uint64_t(bits) / 8;
    setNumberOfChannels(1);
    setSampleRate(rate);
    setBitDepth(uint64_t(bits));
    setBitrate(uint64_t(bits) * uint64_t(rate));
    // A size that runs past the file reads to its end.
    const uint64_t dataSize = std::min<uint64_t>(uint32_t(header.intValueAtPosition(dataSizeOffset)), fileSize() - headerLength);
    setFrames(dataSize / sampleBytes);

    // Dividing an offset by this gives seconds: at 44100 Hz and 16 bits it is 88200, so 176400
    // means 2 s.
    const double bytesPerSecond = double(sampleBytes) * rate;
    for (int i = 0; i < markerSlots; ++i) {
        const uint64_t record = markerOffset + markerLength * uint64_t(i);
        // Zero marks a slot in use; beginWrite puts 1 in the empty ones.
        if (header.charValueAtPosition(record) != 0)
            continue;
        auto label = QBLAudioLabel::labelOfType(QStringLiteral("marker"));
        label->setLocation(double(header.intValueAtPosition(record + 2)) / bytesPerSecond);
        // The limit keeps an oversized length byte from pulling the next record into the name.
        const uint64_t n = std::min<uint64_t>(uint8_t(header.charValueAtPosition(record + 6)), nameLength);
        if (n > 0)
            label->setValueForKey(QStringLiteral("name"), QString::fromLatin1(header.dataAtPosition(record + 7, n)));
        labels().append(label);
    }
    for (const auto& [startAt, endAt, typeAt] : {std::tuple{752, 756, 1332}, std::tuple{1324, 1328, 1333}}) {
        const int32_t start = header.intValueAtPosition(uint64_t(startAt));
        // beginWrite stores -1 for a loop that is not there.
        if (start == -1)
            continue;
        const int32_t end = header.intValueAtPosition(uint64_t(endAt));
        auto label = QBLAudioLabel::labelOfType(QStringLiteral("loop"));
        label->setLocation(double(start) / bytesPerSecond);
        // Subtracting in 64 bits cannot overflow even for extreme offsets, and an end before the
        // start gives length 0.
        label->setLength(std::max<double>(0, double(end - int64_t(start))) / bytesPerSecond);
        const int type = header.charValueAtPosition(uint64_t(typeAt));
        if (type == 1)
            label->setValueForKey(QStringLiteral("loopType"), QStringLiteral("forward"));
        else if (type == 2)
            label->setValueForKey(QStringLiteral("loopType"), QStringLiteral("forwardBackward"));
        labels().append(label);
    }
    return true;
}

bool QBLAudioFileSFILContent::getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error)
{
    const uint32_t flags = kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsNonInterleaved;
    return getPCMAudio(list, frame, headerLength, storedDescription(sampleRate(), kAudioFormatLinearPCM, flags, 1, bitDepth()),
                       error);
}

bool QBLAudioFileSFILContent::beginWrite(QBLErrorRef* error)
{
    const QString creating = sfilActionFor("QBLAudioFileContent_action_creating", URL());
    // The format is mono: a graph that delivers more channels is refused
    // before any file exists.
    if (numberOfChannels() != 1)
        return QBLFail<QBLAudioFileSFILContentError>(error, 1, creating);
    // The rate goes into a signed 32-bit field, which sets the upper bound; the lower one keeps
    // 1000000 / rate within its field too. The negated comparison also refuses NaN.
    if (bitDepth() < 8 || bitDepth() > 32 || bitDepth() % 8 || !(sampleRate() >= 1) || sampleRate() > double(INT32_MAX))
        return QBLFail<QBLAudioFileSFILContentError>(error, 2, creating);
    setEncoding(kAudioFormatLinearPCM);
    setAudioDataByteOrder(2);
    setFloatingPoint(false);
    const uint32_t flags = kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger;
    if (!openWrite(storedDescription(sampleRate(), kAudioFormatLinearPCM, flags, 1, bitDepth()), error))
        return false;

    const uint64_t sampleBytes = bitDepth() / 8;
    const double rate = sampleRate();
    QList<QBLAudioLabelRef> markers, loops;
    // Labels are taken in list order; markers beyond the slots and loops beyond the second are not
    // stored.
    for (const auto& label : labels()) {
        if (label && label->type() == QLatin1String("marker") && markers.size() < markerSlots)
            markers.append(label);
        else if (label && label->type() == QLatin1String("loop") && loops.size() < 2)
            loops.append(label);
    }
    auto loopOffsets = [&](qsizetype i, QBLAudioFileChunk& chunk) {
        if (i < loops.size()) {
            chunk.appendInt(byteOffset(loops[i]->start(), rate, sampleBytes));
            chunk.appendInt(byteOffset(loops[i]->end(), rate, sampleBytes));
        } else {
            chunk.appendInt(-1);
            chunk.appendInt(-1);
        }
    };
    // Everything but forwardBackward is written as 1, so a loop without a type reads back as
    // forward.
    auto loopType = [&](qsizetype i) {
        return int8_t(i < loops.size() && loops[i]->valueForKey(QStringLiteral("loopType")).toString()
                                              == QLatin1String("forwardBackward") ? 2 : 1);
    };

    QBLAudioFileChunk header;
    header.setByteOrder(QBLAudioFileChunk::bigEndian);
    header.setFile(m_fileWriter);
    header.appendShort(int16_t(headerLength));
    header.appendShort(32);
    header.appendPadOfLength(180);
    // A placeholder at 2 + 2 + 180 = 184, which is dataSizeOffset, until endWrite overwrites it.
    // The pad after it leads to the markers at 188 + 160 = 348.
    header.appendInt(0);
    header.appendPadOfLength(160);
    for (int i = 0; i < markerSlots; ++i) {
        if (i >= markers.size()) {
            header.appendByte(1);
            header.appendPadOfLength(markerLength - 1);
            continue;
        }
        header.appendByte(0);
        header.appendByte(0);
        header.appendInt(byteOffset(markers[i]->location(), rate, sampleBytes));
        QByteArray name = QBLExtension::lossyASCIICString(markers[i]->valueForKey(QStringLiteral("name")).toString());
        // Drops the C string's terminator so that the length byte counts characters only.
        name.chop(1);
        name.truncate(qsizetype(nameLength));
        header.appendByte(int8_t(name.size()));
        header.appendData(name);
        header.appendPadOfLength(nameLength - uint64_t(name.size()));
    }
    // parse expects the first loop at 752, which holds with ten marker slots: 348 + 10 * 40 + 4 =
    // 752.
    header.appendInt(0);
    loopOffsets(0, header);
    header.appendPadOfLength(260);
    header.appendInt(int32_t(rate));
    // The sample period in whole microseconds, truncated: 44100 Hz gives 22.
    header.appendInt(int32_t(1000000.0 / rate));
    header.appendShort(int16_t(bitDepth()));
    // The bit depth ends at 1030, and 1030 + 294 = 1324 is where parse finds the second loop; the
    // two loop types follow at 1332 and 1333.
    header.appendPadOfLength(294);
    loopOffsets(1, header);
    header.appendByte(loopType(0));
    header.appendByte(loopType(1));
    header.appendShort(0);
    return header.appendToFile(error);
}

bool QBLAudioFileSFILContent::writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error)
{
    // The header's size field has 32 bits, hence the limit; the callback supplies this format's
    // own error.
    return appendConvertedAudioBelow4GiB(list, error, [this](QBLErrorRef* e) {
        return QBLFail<QBLAudioFileSFILContentError>(e, 3, sfilActionFor("QBLAudioFileContent_action_writing", URL()));
    });
}

bool QBLAudioFileSFILContent::endWrite(QBLErrorRef* error)
{
    if (!m_fileWriter)
        return QBLFail<QBLAudioFileContentError>(error, 5, sfilActionFor("QBLAudioFileContent_action_finishing", URL()));
    auto writer = m_fileWriter;
    // Released before the writes below, so a second call fails even if this one did; the local
    // copy keeps the writer alive.
    m_fileWriter.reset();
    const uint32_t size = qToBigEndian(uint32_t(bitDepth() / 8 * frames()));
    // The samples are flushed before seeking back to the size field, and the first failure stops
    // the rest.
    return writer->flush(error) && writer->setPosition(dataSizeOffset, error) && writer->writeIntValue(int32_t(size), error)
           && writer->flush(error);
}
