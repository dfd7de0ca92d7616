#pragma once
// The built-in units' component codes and the maker name they list under.

#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/AudioUnitInstance.h"

#include <QString>

#include <memory>

namespace BuiltInUnits {
constexpr uint32_t kConverter = QBLFourCharCode("conv");
constexpr uint32_t kVarispeed = QBLFourCharCode("vari");
constexpr uint32_t kTimePitch = QBLFourCharCode("tmpt");
constexpr uint32_t kNewTimePitch = QBLFourCharCode("nutp");
constexpr uint32_t kParametricEQ = QBLFourCharCode("pmeq");
constexpr uint32_t kPeakLimiter = QBLFourCharCode("lmtr");
constexpr uint32_t kDynamics = QBLFourCharCode("dcmp");
// The varispeed's resampler (a UInt32 each, global scope). With
// "on demand" set to 1 before initializing, initialization leaves the
// resampler out and setting "make resampler" makes it, never on the render
// thread; until then the unit plays at ratio 1.
constexpr AudioUnitPropertyID kVarispeedProperty_ResamplerOnDemand = 64001;
constexpr AudioUnitPropertyID kVarispeedProperty_MakeResampler = 64002;
inline QString makerName()
{
    return QStringLiteral("Sonavel");
}

// Lists Unit (constructed from its identity) under "Sonavel: <name>".
template <class Unit>
bool registerUnit(uint32_t type, uint32_t subtype, const char* name)
{
    AudioUnitInstance::Identity identity{{type, subtype, kAudioUnitManufacturer_Apple, 0, 0},
                                         makerName() + QStringLiteral(": ") + QLatin1String(name), 0x10000};
    AudioComponentRegistry::shared().registerComponent(identity.description, identity.name, identity.version,
                                                       [identity] { return std::make_unique<Unit>(identity); });
    return true;
}
}  // namespace BuiltInUnits
