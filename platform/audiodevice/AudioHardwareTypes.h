#pragma once
// Types and codes of the device layer, under the names the audio classes use
// for the hardware abstraction layer they were written against.

#include "platform/foundation/FourCharCode.h"
#include "platform/vector/AudioBufferList.h"

#include <cstdint>

using AudioObjectID = uint32_t;
using OSStatus = int32_t;

constexpr AudioObjectID kAudioObjectUnknown = 0;
constexpr AudioObjectID kAudioObjectSystemObject = 1;

// Scopes and elements.
constexpr uint32_t kAudioObjectPropertyScopeGlobal = QBLFourCharCode("glob");
constexpr uint32_t kAudioObjectPropertyScopeInput = QBLFourCharCode("inpt");
constexpr uint32_t kAudioObjectPropertyScopeOutput = QBLFourCharCode("outp");
constexpr uint32_t kAudioObjectPropertyScopeWildcard = QBLFourCharCode("****");
constexpr uint32_t kAudioObjectPropertySelectorWildcard = QBLFourCharCode("****");
constexpr uint32_t kAudioObjectPropertyElementMain = 0;
constexpr uint32_t kAudioObjectPropertyElementWildcard = 0xFFFFFFFF;

// Property selectors the layer announces to listeners.
constexpr uint32_t kAudioHardwarePropertyDevices = QBLFourCharCode("dev#");
constexpr uint32_t kAudioHardwarePropertyDefaultInputDevice = QBLFourCharCode("dIn ");
constexpr uint32_t kAudioHardwarePropertyDefaultOutputDevice = QBLFourCharCode("dOut");
constexpr uint32_t kAudioDevicePropertyNominalSampleRate = QBLFourCharCode("nsrt");
constexpr uint32_t kAudioDevicePropertyBufferFrameSize = QBLFourCharCode("fsiz");
constexpr uint32_t kAudioDevicePropertyDeviceIsAlive = QBLFourCharCode("livn");

// Statuses.
constexpr OSStatus kAudioHardwareNoError = 0;
constexpr OSStatus kAudioHardwareNotRunningError = OSStatus(QBLFourCharCode("stop"));
constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus(QBLFourCharCode("what"));
constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(QBLFourCharCode("who?"));
constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus(QBLFourCharCode("!siz"));
constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(QBLFourCharCode("nope"));
constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(QBLFourCharCode("!obj"));
constexpr OSStatus kAudioHardwareBadDeviceError = OSStatus(QBLFourCharCode("!dev"));
constexpr OSStatus kAudioHardwareUnsupportedOperationError = OSStatus(QBLFourCharCode("unop"));
constexpr OSStatus kAudioDeviceUnsupportedFormatError = OSStatus(QBLFourCharCode("!dat"));
constexpr OSStatus kAudioDevicePermissionsError = OSStatus(QBLFourCharCode("!hog"));

struct AudioObjectPropertyAddress {
    uint32_t mSelector = 0;
    uint32_t mScope = kAudioObjectPropertyScopeGlobal;
    uint32_t mElement = kAudioObjectPropertyElementMain;
};

constexpr uint32_t kAudioTimeStampSampleTimeValid = 1u << 0;
constexpr uint32_t kAudioTimeStampHostTimeValid = 1u << 1;

struct AudioTimeStamp {
    double mSampleTime = 0;
    uint64_t mHostTime = 0;  // nanoseconds of the steady clock
    double mRateScalar = 1;
    uint32_t mFlags = 0;
};

// One IO cycle of a device: the input streams (null for an output-only
// device) and the output streams, zeroed by the layer before the first client
// is called; each client adds into them. Returns 0.
using AudioDeviceIOProc = OSStatus (*)(AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* inputData,
                                       const AudioTimeStamp* inputTime, AudioBufferList* outputData,
                                       const AudioTimeStamp* outputTime, void* clientData);
struct AudioDeviceIOProcRecord;
using AudioDeviceIOProcID = AudioDeviceIOProcRecord*;

// Called on the layer's control thread with the addresses that changed.
using AudioObjectPropertyListenerProc = OSStatus (*)(AudioObjectID object, uint32_t numberAddresses,
                                                     const AudioObjectPropertyAddress* addresses, void* clientData);
