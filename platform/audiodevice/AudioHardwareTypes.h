#pragma once
// Types and codes of the device layer, under the names the audio classes use
// for the hardware abstraction layer they were written against.

#include "platform/vector/AudioBufferList.h"

#include <cstdint>

using AudioObjectID = uint32_t;
using OSStatus = int32_t;

constexpr uint32_t QBLHardwareFourCC(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8
        | uint32_t(uint8_t(code[3]));
}

constexpr AudioObjectID kAudioObjectUnknown = 0;
constexpr AudioObjectID kAudioObjectSystemObject = 1;

// Scopes and elements.
constexpr uint32_t kAudioObjectPropertyScopeGlobal = QBLHardwareFourCC("glob");
constexpr uint32_t kAudioObjectPropertyScopeInput = QBLHardwareFourCC("inpt");
constexpr uint32_t kAudioObjectPropertyScopeOutput = QBLHardwareFourCC("outp");
constexpr uint32_t kAudioObjectPropertyScopeWildcard = QBLHardwareFourCC("****");
constexpr uint32_t kAudioObjectPropertySelectorWildcard = QBLHardwareFourCC("****");
constexpr uint32_t kAudioObjectPropertyElementMain = 0;
constexpr uint32_t kAudioObjectPropertyElementWildcard = 0xFFFFFFFF;

// Property selectors the layer announces to listeners.
constexpr uint32_t kAudioHardwarePropertyDevices = QBLHardwareFourCC("dev#");
constexpr uint32_t kAudioHardwarePropertyDefaultInputDevice = QBLHardwareFourCC("dIn ");
constexpr uint32_t kAudioHardwarePropertyDefaultOutputDevice = QBLHardwareFourCC("dOut");
constexpr uint32_t kAudioDevicePropertyNominalSampleRate = QBLHardwareFourCC("nsrt");
constexpr uint32_t kAudioDevicePropertyBufferFrameSize = QBLHardwareFourCC("fsiz");
constexpr uint32_t kAudioDevicePropertyDeviceIsAlive = QBLHardwareFourCC("livn");

// Statuses.
constexpr OSStatus kAudioHardwareNoError = 0;
constexpr OSStatus kAudioHardwareNotRunningError = OSStatus(QBLHardwareFourCC("stop"));
constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus(QBLHardwareFourCC("what"));
constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(QBLHardwareFourCC("who?"));
constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus(QBLHardwareFourCC("!siz"));
constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(QBLHardwareFourCC("nope"));
constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(QBLHardwareFourCC("!obj"));
constexpr OSStatus kAudioHardwareBadDeviceError = OSStatus(QBLHardwareFourCC("!dev"));
constexpr OSStatus kAudioHardwareUnsupportedOperationError = OSStatus(QBLHardwareFourCC("unop"));
constexpr OSStatus kAudioDeviceUnsupportedFormatError = OSStatus(QBLHardwareFourCC("!dat"));
constexpr OSStatus kAudioDevicePermissionsError = OSStatus(QBLHardwareFourCC("!hog"));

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
