/*
 * Takes the sample format from three text resources, then turns three further resources into
 * marker, region and loop labels. Positions in the resources are frames and become seconds by
 * division by the rate, so the format is read and checked before a label is made. parse must
 * succeed before getAudio, which builds its stored description from the rate, channel count and
 * bit depth set there.
 */
#include "project/files/QBLAudioFileSDIIContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLDataExtension.h"
#include "project/files/QBLFileReader.h"

#include <QFileInfo>

#include <cmath>

QBL_REGISTER_CLASS(QBLAudioFileSDIIContent, QBLAudioFileContent, QBLAudioFileContent::hooks<QBLAudioFileSDIIContent>());

namespace {

uint32_t sdiiBig32(const QByteArray& data, uint64_t position)
{
    return uint32_t(QBLExtension::bigIntValueAtPosition(data, position));
}

// The array reference takes a four-letter literal with its terminator. The result points into the
// caller's list, so that list must outlive it; null means no such resource.
const QBLFileResource* resourceOf(const QList<QBLFileResource>& resources, const char (&type)[5], int64_t id)
{
    for (const QBLFileResource& r : resources)
        if (r.type == QBLFourCharCode(type) && int64_t(r.ID) == id)
            return &r;
    return nullptr;
}

// A span between two unsigned frame fields; an end before the start gives
// no length.
QBLAudioLabelRef sdiiSpanLabel(const char* type, uint32_t first, uint32_t end, double rate)
{
    auto label = QBLAudioLabel::labelOfType(QString::fromLatin1(type));
    label->setLocation(double(first) / rate);
    label->setLength(end > first ? double(end - first) / rate : 0);
    return label;
}

}  // namespace

bool QBLAudioFileSDIIContent::supportsURL(const QUrl& url)
{
    if (!QBLExtension::existsAsFile(url))
        return false;
    auto reader = QBLFileReader::withURL(url);
    if (!reader)
        return false;
    reader->setCached(false);
    const auto resources = reader->resources();
    // One resource of whatever type is enough here; whether the format strings are usable is
    // decided in parse.
    return resources && !resources->isEmpty();
}

bool QBLAudioFileSDIIContent::parse(QBLErrorRef* error)
{
    if (!openReader(error))
        return false;
    setAudioDataByteOrder(2);
    setEncoding(kAudioFormatLinearPCM);
    setFloatingPoint(false);
    // With no resources the list is empty, the three values below stay zero and the range check
    // fails the parse.
    const QList<QBLFileResource> resources = m_fileReader->resources().value_or(QList<QBLFileResource>());
    int64_t bytesPerSample = 0, channels = 0;
    double rate = 0;
    for (const QBLFileResource& r : resources) {
        if (r.type != QBLFourCharCode("STR "))
            continue;
        // The first byte is the string's length prefix and is skipped. Text that is not a number
        // converts to 0, which the check below refuses.
        const QString text = QString::fromUtf8(r.data.mid(1)).trimmed();
        if (r.ID == 1000)
            bytesPerSample = text.toLongLong();
        else if (r.ID == 1001)
            rate = text.toDouble();
        else if (r.ID == 1002)
            channels = text.toLongLong();
    }
    // Only 8- to 32-bit samples have a reading, and every read makes one
    // buffer per channel.
    if (bytesPerSample < 1 || bytesPerSample > 4 || channels < 1 || uint64_t(channels) > maximumChannels || !(rate > 0)
        || !std::isfinite(rate))
        return QBLFail<QBLAudioFileSDIIContentError>(
            error, 5,
            cocoaFormat(QBLLocalizedString(QStringLiteral("QBLAudioFileContent_action_parsing")),
                        QFileInfo(URL().toLocalFile()).fileName()));
    setBitDepth(uint64_t(bytesPerSample) * 8);
    setSampleRate(rate);
    setNumberOfChannels(uint64_t(channels));
    // Integer division drops an incomplete last frame: 4003 bytes of 16-bit stereo give 4003 / 4 =
    // 1000 frames.
    setFrames(fileSize() / (uint64_t(channels) * uint64_t(bytesPerSample)));
    // Rates far beyond any real one still give a representable figure.
    setBitrate(uint64_t(std::min(double(bitDepth()) * double(channels) * rate, 0x1p63)));

    // Every record and name must lie within its resource; the first that
    // does not ends its list.
    if (const QBLFileResource* r = resourceOf(resources, "sdML", 1000)) {
        const QByteArray& d = r->data;
        const uint64_t length = uint64_t(d.size());
        const int count = QBLExtension::bigShortValueAtPosition(d, 6);
        uint64_t p = 8;
        // A record is 20 fixed bytes and then its name, so the next start depends on the name:
        // from 8, a 5-byte name leads to 33. The bound on p also keeps the subtraction in the name
        // check from wrapping.
        for (int i = 0; i < count && p + 20 <= length; ++i) {
            const uint64_t n = sdiiBig32(d, p + 16);
            if (n > length - p - 20)
                break;
            auto label = QBLAudioLabel::labelOfType(QStringLiteral("marker"));
            label->setLocation(double(sdiiBig32(d, p + 4)) / rate);
            label->setValueForKey(QStringLiteral("name"), QBLExtension::stringFromMacOSRoman(d.mid(qsizetype(p + 20), qsizetype(n))));
            labels().append(label);
            p += 20 + n;
        }
    }
    if (const QBLFileResource* r = resourceOf(resources, "ddRL", 1000); r && r->data.size() >= 19) {
        const QByteArray& d = r->data;
        const uint64_t length = uint64_t(d.size());
        // No count is read; the resource's length ends the list. Regions start at 22, 78, 134 and
        // so on, a fixed stride whatever the name's length.
        for (uint64_t p = 22; p + 21 <= length; p += 56) {
            const uint64_t n = uint8_t(d[qsizetype(p + 20)]);
            if (p + 21 + n > length)
                break;
            auto label = sdiiSpanLabel("region", sdiiBig32(d, p), sdiiBig32(d, p + 4), rate);
            label->setValueForKey(QStringLiteral("name"), QBLExtension::stringFromMacOSRoman(d.mid(qsizetype(p + 21), qsizetype(n))));
            labels().append(label);
            if (length <= p + 52)
                break;
        }
    }
    if (const QBLFileResource* r = resourceOf(resources, "sdLL", 1000)) {
        const QByteArray& d = r->data;
        const uint64_t length = uint64_t(d.size());
        const int count = QBLExtension::bigShortValueAtPosition(d, 6);
        // Records are 14 bytes apart, but the last field read ends at 12, so a final record may
        // lack its last two bytes. Comparing i as signed makes a negative count yield no loops.
        for (uint64_t p = 8, i = 0; int64_t(i) < count && p + 12 <= length; p += 14, ++i) {
            auto label = sdiiSpanLabel("loop", sdiiBig32(d, p), sdiiBig32(d, p + 4), rate);
            // Other type values keep the loop but leave loopType unset.
            const int type = QBLExtension::bigShortValueAtPosition(d, p + 10);
            if (type == 117)
                label->setValueForKey(QStringLiteral("loopType"), QStringLiteral("forward"));
            else if (type == 118)
                label->setValueForKey(QStringLiteral("loopType"), QStringLiteral("forwardBackward"));
            labels().append(label);
        }
    }
    return true;
}

bool QBLAudioFileSDIIContent::getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error)
{
    // Without the non-interleaved flag, the channels' samples alternate within each frame.
    const uint32_t flags = kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger;
    return getPCMAudio(list, frame, 0,
                       storedDescription(sampleRate(), kAudioFormatLinearPCM, flags, numberOfChannels(), bitDepth()), error);
}
