#pragma once
// Effect units registered by the processor tests: a gain (parameter 0,
// "Gain") behind a pure delay of `delay` frames reported as latency.

#include "platform/audiounits/AudioUnitTypes.h"

namespace TestAudioUnits {
constexpr uint32_t kManufacturer = QBLFourCharCode("tEst");
constexpr uint32_t kDelayGain = QBLFourCharCode("dGan");  // 64-frame delay
constexpr uint32_t kGain = 0x80000001;                     // no delay; a code stored negative
constexpr uint32_t kHighManufacturer = 0xF0000002;
constexpr uint32_t kDelayFrames = 64;
void registerAll();
}  // namespace TestAudioUnits
