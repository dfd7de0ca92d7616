#pragma once
// Types, property IDs, scopes and statuses of the audio-unit layer, under the
// names the host processors were written against. Property payloads keep the
// platform's sizes where they are plain numbers (4 or 8 bytes), so a caller
// that asks with the wrong size is refused; records that carry strings or
// property lists are our own value types passed by pointer.

#include "platform/audiodevice/AudioHardwareTypes.h"
#include "platform/foundation/FourCharCode.h"
#include "platform/vector/AudioBufferList.h"
#include "platform/vector/AudioStreamBasicDescription.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>

using AudioUnitPropertyID = uint32_t;
using AudioUnitScope = uint32_t;
using AudioUnitElement = uint32_t;
using AudioUnitParameterID = uint32_t;
using AudioUnitParameterValue = float;
using AudioUnitRenderActionFlags = uint32_t;

struct AudioComponentDescription {
    uint32_t componentType = 0;
    uint32_t componentSubType = 0;
    uint32_t componentManufacturer = 0;
    uint32_t componentFlags = 0;
    uint32_t componentFlagsMask = 0;
};

constexpr uint32_t kAudioUnitType_Effect = QBLFourCharCode("aufx");
constexpr uint32_t kAudioUnitType_FormatConverter = QBLFourCharCode("aufc");
constexpr uint32_t kAudioUnitManufacturer_Apple = QBLFourCharCode("appl");

// Scopes.
constexpr AudioUnitScope kAudioUnitScope_Global = 0;
constexpr AudioUnitScope kAudioUnitScope_Input = 1;
constexpr AudioUnitScope kAudioUnitScope_Output = 2;

// Properties, with their payloads.
constexpr AudioUnitPropertyID kAudioUnitProperty_ClassInfo = 0;              // QVariantMap
constexpr AudioUnitPropertyID kAudioUnitProperty_ParameterList = 3;          // AudioUnitParameterID[]
constexpr AudioUnitPropertyID kAudioUnitProperty_ParameterInfo = 4;          // AudioUnitParameterInfo (element = ID)
constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;           // AudioStreamBasicDescription
constexpr AudioUnitPropertyID kAudioUnitProperty_ParameterValueStrings = 16; // AudioUnitParameterValueNames (element = ID)
constexpr AudioUnitPropertyID kAudioUnitProperty_Latency = 12;               // double, seconds
constexpr AudioUnitPropertyID kAudioUnitProperty_MaximumFramesPerSlice = 14; // uint32_t
constexpr AudioUnitPropertyID kAudioUnitProperty_TailTime = 20;              // double, seconds
constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;     // AURenderCallbackStruct
constexpr AudioUnitPropertyID kAudioUnitProperty_FactoryPresets = 24;        // AUPresetList
constexpr AudioUnitPropertyID kAudioUnitProperty_RenderQuality = 26;         // uint32_t, 0...127
constexpr AudioUnitPropertyID kAudioUnitProperty_PresentPreset = 36;         // AUPreset
constexpr AudioUnitPropertyID kAudioUnitProperty_OfflineRender = 37;         // uint32_t
constexpr AudioUnitPropertyID kAudioUnitProperty_AUHostIdentifier = 46;      // AUHostVersionIdentifier
constexpr AudioUnitPropertyID kAudioUnitProperty_SampleRateConverterComplexity = 3014;  // uint32_t code

constexpr uint32_t kAudioUnitSampleRateConverterComplexity_Linear = QBLFourCharCode("line");
constexpr uint32_t kAudioUnitSampleRateConverterComplexity_Normal = QBLFourCharCode("norm");
constexpr uint32_t kAudioUnitSampleRateConverterComplexity_Mastering = QBLFourCharCode("bats");

// Render action flags.
constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PreRender = 1u << 2;
constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PostRender = 1u << 3;

// Linear PCM format flags.
constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;
constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

// Parameter units (the codes the host's unit table reads).
enum AudioUnitParameterUnit : uint32_t {
    kAudioUnitParameterUnit_Generic = 0,
    kAudioUnitParameterUnit_Indexed = 1,
    kAudioUnitParameterUnit_Boolean = 2,
    kAudioUnitParameterUnit_Percent = 3,
    kAudioUnitParameterUnit_Seconds = 4,
    kAudioUnitParameterUnit_SampleFrames = 5,
    kAudioUnitParameterUnit_Phase = 6,
    kAudioUnitParameterUnit_Rate = 7,
    kAudioUnitParameterUnit_Hertz = 8,
    kAudioUnitParameterUnit_Cents = 9,
    kAudioUnitParameterUnit_RelativeSemiTones = 10,
    kAudioUnitParameterUnit_MIDINoteNumber = 11,
    kAudioUnitParameterUnit_MIDIController = 12,
    kAudioUnitParameterUnit_Decibels = 13,
    kAudioUnitParameterUnit_LinearGain = 14,
    kAudioUnitParameterUnit_Degrees = 15,
    kAudioUnitParameterUnit_EqualPowerCrossfade = 16,
    kAudioUnitParameterUnit_MixerFaderCurve1 = 17,
    kAudioUnitParameterUnit_Pan = 18,
    kAudioUnitParameterUnit_Meters = 19,
    kAudioUnitParameterUnit_AbsoluteCents = 20,
    kAudioUnitParameterUnit_Octaves = 21,
    kAudioUnitParameterUnit_BPM = 22,
    kAudioUnitParameterUnit_Beats = 23,
    kAudioUnitParameterUnit_Milliseconds = 24,
    kAudioUnitParameterUnit_Ratio = 25,
};

// Not one of the platform's flags: the value moves in whole steps (an
// integer port) whatever its unit.
constexpr uint32_t kAudioUnitParameterFlag_IsInteger = 1u << 8;
// Not one of the platform's flags either: the value names label some values
// of a parameter that takes others too (shown beside the value, not as a
// choice).
constexpr uint32_t kAudioUnitParameterFlag_ValuesHaveLabels = 1u << 9;
constexpr uint32_t kAudioUnitParameterFlag_CFNameRelease = 1u << 4;
constexpr uint32_t kAudioUnitParameterFlag_ValuesHaveStrings = 1u << 21;  // a fixed set of named values
constexpr uint32_t kAudioUnitParameterFlag_DisplayLogarithmic = 1u << 22;
constexpr uint32_t kAudioUnitParameterFlag_HasCFNameString = 1u << 27;
constexpr uint32_t kAudioUnitParameterFlag_IsReadable = 1u << 30;
constexpr uint32_t kAudioUnitParameterFlag_IsWritable = 1u << 31;

struct AudioUnitParameterInfo {
    char name[52] = {};
    QString cfNameString;  // set with kAudioUnitParameterFlag_HasCFNameString
    // A key unique within the unit that stays when names repeat (a plug-in
    // port's symbol); empty where the name serves.
    QString identifier;
    uint32_t unit = kAudioUnitParameterUnit_Generic;
    float minValue = 0;
    float maxValue = 1;
    float defaultValue = 0;
    uint32_t flags = 0;
};

// The named values of a parameter that takes only those (an enumeration),
// in the unit's order.
struct AudioUnitParameterNamedValue {
    float value = 0;
    QString name;
};
using AudioUnitParameterValueNames = QList<AudioUnitParameterNamedValue>;

// Called by a unit for its input (bus 0), on the render thread.
using AURenderCallback = OSStatus (*)(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                      uint32_t bus, uint32_t frames, AudioBufferList* data);
struct AURenderCallbackStruct {
    AURenderCallback inputProc = nullptr;
    void* inputProcRefCon = nullptr;
};

struct AUHostVersionIdentifier {
    QString hostName;
    uint32_t hostVersion = 0;
};

// A preset: factory presets have numbers >= 0; a user preset is -1.
struct AUPreset {
    int32_t presetNumber = -1;
    QString presetName;
};
using AUPresetList = QList<AUPreset>;

// The parameter ID that stands for "every parameter of the unit" in change
// notifications (after a preset or class info is loaded).
constexpr AudioUnitParameterID kAUParameterListener_AnyParameter = 0xFFFFFFFF;

// Statuses (the platform's values; texts in AudioUnitStatus.h).
constexpr OSStatus noErr = 0;
constexpr OSStatus kAudio_ParamError = -50;
constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
constexpr OSStatus kAudioUnitErr_FailedInitialization = -10875;
constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
constexpr OSStatus kAudioUnitErr_InvalidFile = -10871;
constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
constexpr OSStatus kAudioUnitErr_PropertyNotWritable = -10865;
constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
constexpr OSStatus kAudioUnitErr_PropertyNotInUse = -10850;
constexpr OSStatus kAudioUnitErr_Initialized = -10849;
constexpr OSStatus kAudioUnitErr_InvalidOfflineRender = -10848;
constexpr OSStatus kAudioComponentErr_InstanceInvalidated = -66749;
