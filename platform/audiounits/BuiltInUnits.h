#pragma once
// The built-in units' component codes and the maker name they list under.

#include "platform/audiounits/AudioUnitTypes.h"

#include <QString>

namespace BuiltInUnits {
constexpr uint32_t kConverter = QBLFourCharCode("conv");
constexpr uint32_t kVarispeed = QBLFourCharCode("vari");
constexpr uint32_t kTimePitch = QBLFourCharCode("tmpt");
constexpr uint32_t kNewTimePitch = QBLFourCharCode("nutp");
constexpr uint32_t kParametricEQ = QBLFourCharCode("pmeq");
constexpr uint32_t kPeakLimiter = QBLFourCharCode("lmtr");
constexpr uint32_t kDynamics = QBLFourCharCode("dcmp");
inline QString makerName()
{
    return QStringLiteral("Sonavel");
}
}  // namespace BuiltInUnits
