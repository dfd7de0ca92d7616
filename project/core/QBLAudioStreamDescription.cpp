/*
 * Keeps one audio format record consistent. The setters for format, channels, bit depth and flags
 * store their field and then run refresh(), which rederives the byte counts of linear PCM and
 * leaves other formats alone. complete() serves a partly filled record instead: it supplies the
 * packet sizes that the format implies, taking those of compressed formats from codedLayout().
 * formatName() is a separate lookup that touches no record.
 */
#include "project/core/QBLAudioStreamDescription.h"

#include "project/core/QBLLocalizedString.h"

#include <QHash>

QBLAudioStreamDescription::QBLAudioStreamDescription()
{
    m_description.mSampleRate = 44100.0;
    m_description.mFormatID = kAudioFormatLinearPCM;
    m_description.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    // 32 bits / 8 = 4 bytes. The layout is non-interleaved, so the count covers one channel and
    // stays 4 however many channels are set later.
    m_description.mBytesPerPacket = 4;
    m_description.mFramesPerPacket = 1;
    m_description.mBytesPerFrame = 4;
    m_description.mChannelsPerFrame = 1;
    m_description.mBitsPerChannel = 32;
    m_description.mReserved = 0;
}

// Delegates first, so that the setters work on a full PCM record.
QBLAudioStreamDescription::QBLAudioStreamDescription(double sampleRate, uint64_t numberOfChannels)
    : QBLAudioStreamDescription()
{
    setSampleRate(sampleRate);
    setNumberOfChannels(numberOfChannels);
}

// Takes the record as it is, without refresh(): a container wider than the bit depth survives
// until one of the refreshing setters is called.
QBLAudioStreamDescription::QBLAudioStreamDescription(const AudioStreamBasicDescription& record)
    : m_description(record)
{
}

// The format ID becomes 0 too, which is not linear PCM, so refresh() does nothing until
// setFormat() selects PCM again.
void QBLAudioStreamDescription::clear()
{
    m_description = AudioStreamBasicDescription{};
}

// Overwrites both byte counts, so a wider container chosen by the caller is lost here, while
// complete() keeps it.
void QBLAudioStreamDescription::refresh()
{
    if (m_description.mFormatID != kAudioFormatLinearPCM)
        return;
    uint32_t bytes = m_description.mBitsPerChannel / 8;
    // An interleaved frame holds a sample of every channel: 16-bit stereo takes 2 * 2 = 4 bytes,
    // but 2 when non-interleaved.
    if (!(m_description.mFormatFlags & kAudioFormatFlagIsNonInterleaved))
        bytes *= m_description.mChannelsPerFrame;
    m_description.mBytesPerPacket = bytes;
    m_description.mBytesPerFrame = bytes;
}

// Compares field by field, so mReserved does not count. A NaN sample rate makes a description
// unequal even to itself.
bool QBLAudioStreamDescription::isEqualToDescription(const QBLAudioStreamDescription& other) const
{
    const AudioStreamBasicDescription& a = m_description;
    const AudioStreamBasicDescription& b = other.m_description;
    return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags
        && a.mBytesPerPacket == b.mBytesPerPacket && a.mFramesPerPacket == b.mFramesPerPacket
        && a.mBytesPerFrame == b.mBytesPerFrame && a.mChannelsPerFrame == b.mChannelsPerFrame
        && a.mBitsPerChannel == b.mBitsPerChannel;
}

// After a change to a coded format the PCM byte counts remain in the record, since refresh()
// returns early; complete() replaces them.
void QBLAudioStreamDescription::setFormat(uint32_t format)
{
    m_description.mFormatID = format;
    refresh();
}

void QBLAudioStreamDescription::setNumberOfChannels(uint64_t count)
{
    m_description.mChannelsPerFrame = uint32_t(count);
    refresh();
}

void QBLAudioStreamDescription::setBitDepth(uint64_t bits)
{
    m_description.mBitsPerChannel = uint32_t(bits);
    refresh();
}

// Clearing the non-interleaved bit on 32-bit stereo raises the bytes per frame from 4 to 8.
void QBLAudioStreamDescription::setFlags(uint32_t flags)
{
    m_description.mFormatFlags = flags;
    refresh();
}

namespace {

// Packet layout of a coded format: frames per packet and, for formats with
// fixed-size packets, bytes per packet per channel (0 = variable).
struct PacketLayout {
    uint32_t framesPerPacket;
    uint32_t bytesPerPacketPerChannel;
};

// On false *layout is not written and must not be read. Some formats that formatName() knows, such
// as AMR, have no layout here.
bool codedLayout(uint32_t format, double sampleRate, PacketLayout* layout)
{
    switch (format) {
    case kAudioFormatMPEG4AAC:
    case kAudioFormatMPEG4AAC_Spatial:
        *layout = {1024, 0};
        return true;
    case kAudioFormatMPEG4AAC_HE:
    case kAudioFormatMPEG4AAC_HE_V2:
        *layout = {2048, 0};
        return true;
    case kAudioFormatMPEG4AAC_LD:
        *layout = {512, 0};
        return true;
    case kAudioFormatAppleLossless:
        *layout = {4096, 0};
        return true;
    case kAudioFormatMPEGLayer1:
        *layout = {384, 0};
        return true;
    case kAudioFormatMPEGLayer2:
        *layout = {1152, 0};
        return true;
    // 22050 Hz gives 576 and 44100 Hz gives 1152; a rate of 0 also takes 1152.
    case kAudioFormatMPEGLayer3:
        // MPEG-2 and 2.5 (rates below 32 kHz) carry half as many frames.
        *layout = {sampleRate > 0 && sampleRate < 32000 ? 576u : 1152u, 0};
        return true;
    case kAudioFormatAC3:
    case kAudioFormat60958AC3:
        *layout = {1536, 0};
        return true;
    case kAudioFormatAppleIMA4:
        *layout = {64, 34};
        return true;
    case kAudioFormatMACE3:
        *layout = {6, 2};
        return true;
    case kAudioFormatMACE6:
        *layout = {6, 1};
        return true;
    default:
        return false;
    }
}

bool fail(QBLErrorRef* error, int32_t status)
{
    return QBLFail<QBLAudioStreamDescriptionError>(
        error, status, QBLLocalizedString(QStringLiteral("QBLAudioStreamDescription_action_completing")));
}

}  // namespace

bool QBLAudioStreamDescription::complete(QBLErrorRef* error)
{
    // This is the live record, not a copy. Both refusals below come before the first write to it,
    // which is what leaves it unchanged on failure.
    AudioStreamBasicDescription& d = m_description;
    const uint32_t format = d.mFormatID;

    if (format == kAudioFormatLinearPCM) {
        if (d.mBitsPerChannel == 0 || d.mChannelsPerFrame == 0)
            return fail(error, kAudioFormatUnsupportedDataFormatError);
        d.mFramesPerPacket = 1;
        // Keep a wider container that the caller chose (24 bits aligned in 4 bytes).
        if (d.mBytesPerFrame == 0) {
            // Rounds up to whole bytes: 20 bits take (20 + 7) / 8 = 3, so an interleaved stereo
            // frame takes 6.
            uint32_t bytes = (d.mBitsPerChannel + 7) / 8;
            if (!(d.mFormatFlags & kAudioFormatFlagIsNonInterleaved))
                bytes *= d.mChannelsPerFrame;
            d.mBytesPerFrame = bytes;
        }
        // A packet is one frame, so its size follows a kept container as well: 24 bits in 4 bytes
        // give 4 here.
        d.mBytesPerPacket = d.mBytesPerFrame;
        return true;
    }

    // Both code a sample in 8 bits, so a frame takes one byte per channel.
    if (format == kAudioFormatULaw || format == kAudioFormatALaw) {
        d.mFramesPerPacket = 1;
        d.mBitsPerChannel = 8;
        d.mBytesPerFrame = d.mChannelsPerFrame;
        d.mBytesPerPacket = d.mChannelsPerFrame;
        return true;
    }

    PacketLayout layout;
    if (!codedLayout(format, d.mSampleRate, &layout))
        return fail(error, kAudioFormatUnsupportedDataFormatError);

    // Must run before mBitsPerChannel is zeroed below. Flags that the caller has set win over the
    // bit depth, and a depth outside the four cases leaves the flags at 0.
    if (format == kAudioFormatAppleLossless && d.mFormatFlags == 0) {
        // The source bit depth travels in the flags.
        switch (d.mBitsPerChannel) {
        case 16: d.mFormatFlags = kAppleLosslessFormatFlag_16BitSourceData; break;
        case 20: d.mFormatFlags = kAppleLosslessFormatFlag_20BitSourceData; break;
        case 24: d.mFormatFlags = kAppleLosslessFormatFlag_24BitSourceData; break;
        case 32: d.mFormatFlags = kAppleLosslessFormatFlag_32BitSourceData; break;
        default: break;
        }
    }
    d.mFramesPerPacket = layout.framesPerPacket;
    // A layout of 0 bytes stays 0 and marks packets of variable size; IMA4 in stereo gives 34 * 2
    // = 68.
    d.mBytesPerPacket = layout.bytesPerPacketPerChannel * d.mChannelsPerFrame;
    // A compressed frame has no fixed size or sample width. A second call still keeps the lossless
    // source depth, because the flags are no longer 0.
    d.mBytesPerFrame = 0;
    d.mBitsPerChannel = 0;
    return true;
}

QString QBLAudioStreamDescription::formatName() const
{
    return formatName(m_description.mFormatID);
}

QString QBLAudioStreamDescription::formatName(uint32_t formatID)
{
    // Built once on the first call, which is thread-safe for a local static, and only read
    // afterwards. Two IDs share the name "AC-3", so a name does not lead back to one ID.
    static const QHash<uint32_t, QString> names = {
        {kAudioFormatLinearPCM, QStringLiteral("Linear PCM")},
        {kAudioFormatAC3, QStringLiteral("AC-3")},
        {kAudioFormat60958AC3, QStringLiteral("AC-3")},
        {kAudioFormatAppleIMA4, QStringLiteral("IMA 4:1 ADPCM")},
        {kAudioFormatMPEG4AAC, QStringLiteral("AAC")},
        {kAudioFormatMACE3, QStringLiteral("MACE 3:1")},
        {kAudioFormatMACE6, QStringLiteral("MACE 6:1")},
        {kAudioFormatULaw, QStringLiteral("\u00B5Law")},
        {kAudioFormatALaw, QStringLiteral("aLaw")},
        {kAudioFormatQDesign, QStringLiteral("QDesign music")},
        {kAudioFormatQDesign2, QStringLiteral("QDesign2 music")},
        {kAudioFormatQUALCOMM, QStringLiteral("QUALCOMM PureVoice")},
        {kAudioFormatMPEGLayer1, QStringLiteral("MPEG-1/2, Layer 1")},
        {kAudioFormatMPEGLayer2, QStringLiteral("MPEG-1/2, Layer 2")},
        {kAudioFormatMPEGLayer3, QStringLiteral("MPEG-1/2, Layer 3")},
        {kAudioFormatAppleLossless, QStringLiteral("Apple Lossless")},
        {kAudioFormatMPEG4AAC_HE, QStringLiteral("MPEG-4 High Efficiency AAC")},
        {kAudioFormatMPEG4AAC_LD, QStringLiteral("MPEG-4 AAC Low Delay")},
        {kAudioFormatMPEG4AAC_HE_V2, QStringLiteral("MPEG-4 High Efficiency AAC Version 2")},
        {kAudioFormatMPEG4AAC_Spatial, QStringLiteral("MPEG-4 Spatial")},
        {kAudioFormatMPEG4CELP, QStringLiteral("MPEG-4 CELP")},
        {kAudioFormatMPEG4HVXC, QStringLiteral("MPEG-4 HVXC")},
        {kAudioFormatMPEG4TwinVQ, QStringLiteral("MPEG-4 TwinVQ")},
        {kAudioFormatAMR, QStringLiteral("AMR Narrow Band")},
        {kAudioFormatAudible, QStringLiteral("Audible Book")},
        {kAudioFormatiLBC, QStringLiteral("iLBC")},
        {kAudioFormatDVIIntelIMA, QStringLiteral("DVI/Intel IMA ADPCM - ACM code 17")},
        {kAudioFormatMicrosoftGSM, QStringLiteral("Microsoft GSM 6.10 - ACM code 49")},
        {kAudioFormatAES3, QStringLiteral("AES3-2003")},
    };
    return names.value(formatID, QStringLiteral("unknown"));
}
