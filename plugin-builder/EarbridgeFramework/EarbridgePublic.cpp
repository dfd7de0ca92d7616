/*
 * Passes the client's public fields to the crossfeed engine, copying them at each ProcessStereo
 * call, so a write between blocks takes effect with the next one.
 */
#include "plugin-builder/EarbridgeFramework/EarbridgePublic.h"

EarbridgePublic::EarbridgePublic() = default;

void EarbridgePublic::Initialize()
{
    // A zero, negative or NaN rate fails this comparison and falls back to 44100.
    engine.setSampleRate(sampleRate > 0.0f ? sampleRate : 44100.0);
    engine.clearFilts(true);
}

void EarbridgePublic::Reset()
{
    engine.clearFilts(false);
}

void EarbridgePublic::ProcessStereo(const float* inL, const float* inR, float* outL, float* outR, unsigned frames)
{
    // Filled by position: keep this order equal to BlockSettings, since swapped neighbours of one
    // type would still compile.
    const Earbridge::BlockSettings s{sampleRate,   speakerAngle,     crossfeedAmount, crossfeedType,
                                     trebleGain,   bassGain,         trebleFrequency, bassFrequency,
                                     crossfeedClipProtection,        eqClipProtection,
                                     channelOperationsFirst,         mono,            outOfPhase,
                                     balance,      swapped,          bypass,          eqOff,
                                     crossfeedOff};
    engine.processBlock(s, inL, inR, outL, outR, frames);
}
