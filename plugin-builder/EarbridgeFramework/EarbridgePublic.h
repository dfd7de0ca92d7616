#pragma once

#include "plugin-builder/EarbridgeFramework/Earbridge.h"

#include <cstdint>

// The exported crossfeed object. The client writes the public fields
// directly between blocks; their order and types are the interface.
class EarbridgePublic {
public:
    EarbridgePublic();

    void Initialize();
    void Reset();
    void ProcessStereo(const float* inL, const float* inR, float* outL, float* outR, unsigned frames);

    Earbridge engine;

    float sampleRate = 44100.0f;
    float speakerAngle = 0.0f;
    float crossfeedAmount = 0.0f;
    int32_t crossfeedType = 1;
    float trebleGain = 0.0f;
    float bassGain = 0.0f;
    float trebleFrequency = 5000.0f;
    float bassFrequency = 200.0f;
    bool crossfeedClipProtection = false;
    bool eqClipProtection = false;
    bool channelOperationsFirst = false;
    bool mono = false;
    bool outOfPhase = false;
    float balance = 0.0f;
    bool swapped = false;
    bool bypass = false;
    bool eqOff = false;
    bool crossfeedOff = false;
};
