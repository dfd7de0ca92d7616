#pragma once
// Converter engines for coded audio: AAC ('aac ', and 'aach'/'aacp' to
// decode) and Apple Lossless ('alac') through the media layer's FFmpeg
// codecs, installed as the converter's codec factory when the files library
// loads. A decoder turns packets pulled through the input procedure into
// 32-bit float (either layout); an encoder turns float pulled the same way
// into packets with their descriptions.

#include "project/core/QBLAudioConverter.h"

#include <cstdint>
#include <memory>

// Further properties of the coded engines (the platform's IDs).
constexpr uint32_t kAudioConverterApplicableEncodeBitRates = QBLFourCharCode("aebr");  // AudioValueRange[]
constexpr uint32_t kAudioConverterPrimeInfo = QBLFourCharCode("prim");                 // AudioConverterPrimeInfo
constexpr uint32_t kAudioCodecPropertyBitRateControlMode = QBLFourCharCode("acbf");    // uint32
constexpr uint32_t kAudioCodecPropertySoundQualityForVBR = QBLFourCharCode("vbrq");    // uint32, 0 ... 127

constexpr uint32_t kAudioCodecBitRateControlMode_Constant = 0;
constexpr uint32_t kAudioCodecBitRateControlMode_LongTermAverage = 1;
constexpr uint32_t kAudioCodecBitRateControlMode_VariableConstrained = 2;
constexpr uint32_t kAudioCodecBitRateControlMode_Variable = 3;

// Engines refuse a setting once encoding has begun with this status.
constexpr int32_t kAudioCodecStateError = int32_t(QBLFourCharCode("!stt"));

struct AudioValueRange {
    double mMinimum;
    double mMaximum;
};

struct AudioConverterPrimeInfo {
    uint32_t leadingFrames;    // encoder priming at the stream's start
    uint32_t trailingFrames;   // padding in the last packet (known once the input ended)
};

namespace QBLAudioCodecEngine {
// The factory installed at load; exposed for tests.
std::unique_ptr<OpaqueAudioConverter> create(const AudioStreamBasicDescription& source,
                                             const AudioStreamBasicDescription& destination, int32_t* status);
// The AAC bit rates offered for a rate and channel count (one range).
AudioValueRange aacBitRateRange(double sampleRate, uint32_t channels);
// The native AAC encoder's quality for a 0 ... 127 sound quality.
double aacQualityForSoundQuality(uint32_t soundQuality);
}
