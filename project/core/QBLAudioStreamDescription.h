#pragma once
// One audio stream format: linear PCM in any layout, or a coded format, as the
// platform's basic stream description record with our own flag constants.

#include "platform/foundation/FourCharCode.h"
#include "platform/vector/AudioStreamBasicDescription.h"
#include "project/core/QBLError.h"

#include <QString>

#include <cstdint>


// Format IDs.
constexpr uint32_t kAudioFormatLinearPCM = QBLFourCharCode("lpcm");
constexpr uint32_t kAudioFormatAC3 = QBLFourCharCode("ac-3");
constexpr uint32_t kAudioFormat60958AC3 = QBLFourCharCode("cac3");
constexpr uint32_t kAudioFormatAppleIMA4 = QBLFourCharCode("ima4");
constexpr uint32_t kAudioFormatMPEG4AAC = QBLFourCharCode("aac ");
constexpr uint32_t kAudioFormatMPEG4CELP = QBLFourCharCode("celp");
constexpr uint32_t kAudioFormatMPEG4HVXC = QBLFourCharCode("hvxc");
constexpr uint32_t kAudioFormatMPEG4TwinVQ = QBLFourCharCode("twvq");
constexpr uint32_t kAudioFormatMACE3 = QBLFourCharCode("MAC3");
constexpr uint32_t kAudioFormatMACE6 = QBLFourCharCode("MAC6");
constexpr uint32_t kAudioFormatULaw = QBLFourCharCode("ulaw");
constexpr uint32_t kAudioFormatALaw = QBLFourCharCode("alaw");
constexpr uint32_t kAudioFormatQDesign = QBLFourCharCode("QDMC");
constexpr uint32_t kAudioFormatQDesign2 = QBLFourCharCode("QDM2");
constexpr uint32_t kAudioFormatQUALCOMM = QBLFourCharCode("Qclp");
constexpr uint32_t kAudioFormatMPEGLayer1 = QBLFourCharCode(".mp1");
constexpr uint32_t kAudioFormatMPEGLayer2 = QBLFourCharCode(".mp2");
constexpr uint32_t kAudioFormatMPEGLayer3 = QBLFourCharCode(".mp3");
constexpr uint32_t kAudioFormatAppleLossless = QBLFourCharCode("alac");
constexpr uint32_t kAudioFormatMPEG4AAC_HE = QBLFourCharCode("aach");
constexpr uint32_t kAudioFormatMPEG4AAC_LD = QBLFourCharCode("aacl");
constexpr uint32_t kAudioFormatMPEG4AAC_HE_V2 = QBLFourCharCode("aacp");
constexpr uint32_t kAudioFormatMPEG4AAC_Spatial = QBLFourCharCode("aacs");
constexpr uint32_t kAudioFormatAMR = QBLFourCharCode("samr");
constexpr uint32_t kAudioFormatAudible = QBLFourCharCode("AUDB");
constexpr uint32_t kAudioFormatiLBC = QBLFourCharCode("ilbc");
constexpr uint32_t kAudioFormatDVIIntelIMA = 0x6D730011;
constexpr uint32_t kAudioFormatMicrosoftGSM = 0x6D730031;
constexpr uint32_t kAudioFormatAES3 = QBLFourCharCode("aes3");

// Format flags (the platform's published bits).
constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;
constexpr uint32_t kAudioFormatFlagIsAlignedHigh = 1u << 4;
constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;
constexpr uint32_t kAudioFormatFlagIsNonMixable = 1u << 6;
constexpr uint32_t kAudioFormatFlagsAreAllClear = 0x80000000u;
constexpr uint32_t kLinearPCMFormatFlagIsFloat = kAudioFormatFlagIsFloat;
constexpr uint32_t kLinearPCMFormatFlagIsBigEndian = kAudioFormatFlagIsBigEndian;
constexpr uint32_t kLinearPCMFormatFlagIsSignedInteger = kAudioFormatFlagIsSignedInteger;
constexpr uint32_t kLinearPCMFormatFlagIsPacked = kAudioFormatFlagIsPacked;
constexpr uint32_t kLinearPCMFormatFlagIsAlignedHigh = kAudioFormatFlagIsAlignedHigh;
constexpr uint32_t kLinearPCMFormatFlagIsNonInterleaved = kAudioFormatFlagIsNonInterleaved;
constexpr uint32_t kLinearPCMFormatFlagIsNonMixable = kAudioFormatFlagIsNonMixable;
constexpr uint32_t kLinearPCMFormatFlagsSampleFractionShift = 7;
constexpr uint32_t kLinearPCMFormatFlagsSampleFractionMask = 0x3Fu << kLinearPCMFormatFlagsSampleFractionShift;
constexpr uint32_t kAudioFormatFlagsNativeEndian = 0;  // little-endian hosts
constexpr uint32_t kAudioFormatFlagsNativeFloatPacked =
    kAudioFormatFlagIsFloat | kAudioFormatFlagsNativeEndian | kAudioFormatFlagIsPacked;
// Apple Lossless: the bit depth of the source samples.
constexpr uint32_t kAppleLosslessFormatFlag_16BitSourceData = 1;
constexpr uint32_t kAppleLosslessFormatFlag_20BitSourceData = 2;
constexpr uint32_t kAppleLosslessFormatFlag_24BitSourceData = 3;
constexpr uint32_t kAppleLosslessFormatFlag_32BitSourceData = 4;

// Status of a format the platform does not know ('fmt?').
constexpr int32_t kAudioFormatUnsupportedDataFormatError = int32_t(QBLFourCharCode("fmt?"));

QBL_DECLARE_ERROR(QBLAudioStreamDescriptionError);

class QBLAudioStreamDescription {
public:
    // The default: mono, 44100 Hz, 32-bit float, packed, non-interleaved
    // linear PCM (the format of every buffer-list channel).
    QBLAudioStreamDescription();
    QBLAudioStreamDescription(double sampleRate, uint64_t numberOfChannels);
    explicit QBLAudioStreamDescription(const AudioStreamBasicDescription& record);

    static QBLAudioStreamDescription descriptionWithSampleRate(double sampleRate, uint64_t numberOfChannels)
    {
        return QBLAudioStreamDescription(sampleRate, numberOfChannels);
    }
    static QBLAudioStreamDescription descriptionWithBasicDescription(const AudioStreamBasicDescription& record)
    {
        return QBLAudioStreamDescription(record);
    }

    // Zeroes the whole record, sample rate included.
    void clear();
    // Recomputes the byte counts of linear PCM from bits, channels and layout.
    void refresh();

    bool isEqualToDescription(const QBLAudioStreamDescription& other) const;
    friend bool operator==(const QBLAudioStreamDescription& a, const QBLAudioStreamDescription& b)
    {
        return a.isEqualToDescription(b);
    }

    // The wrapped record, read and write.
    AudioStreamBasicDescription& description() { return m_description; }
    const AudioStreamBasicDescription& description() const { return m_description; }

    double sampleRate() const { return m_description.mSampleRate; }
    void setSampleRate(double rate) { m_description.mSampleRate = rate; }
    uint32_t format() const { return m_description.mFormatID; }
    void setFormat(uint32_t format);
    uint64_t numberOfChannels() const { return m_description.mChannelsPerFrame; }
    void setNumberOfChannels(uint64_t count);
    uint64_t bitDepth() const { return m_description.mBitsPerChannel; }
    void setBitDepth(uint64_t bits);
    uint32_t flags() const { return m_description.mFormatFlags; }
    void setFlags(uint32_t flags);
    uint32_t framesPerPacket() const { return m_description.mFramesPerPacket; }
    uint32_t bytesPerPacket() const { return m_description.mBytesPerPacket; }

    // Fills in what the format implies (frames per packet and byte counts of
    // coded formats, the derived counts of linear PCM). A format we cannot
    // complete is refused with the status as the error's code; the record is
    // then left unchanged.
    bool complete(QBLErrorRef* error = nullptr);

    // Display name of the format ID; not localized.
    QString formatName() const;
    static QString formatName(uint32_t formatID);

private:
    AudioStreamBasicDescription m_description;
};
