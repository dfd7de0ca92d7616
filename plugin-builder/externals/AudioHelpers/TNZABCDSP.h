/*
 * Gives an application one set of virtual calls for driving a plug-in without knowing its DSP
 * type. A host calls init() first, then sets parameters and processes blocks; deletion through a
 * base pointer works because the destructor is virtual.
 */
#pragma once

// The abstract interface of the loudness and dither public classes. The slot
// order of the virtual operations is the interface the application calls.

#include "plugin-builder/externals/AudioHelpers/TNZCoreAudioTypes.h"

#define TNZ_EXPORT __attribute__((visibility("default")))

// Append new virtual methods at the end: one inserted earlier shifts the slots after it for
// applications already built.
class TNZ_EXPORT TNZABCDSP {
public:
    virtual void init(unsigned maxFrames, double sampleRate, unsigned inChannels, unsigned outChannels) = 0;
    virtual void process(const AudioBufferList* in, AudioBufferList* out, unsigned frames,
                         const AudioTimeStamp* ts) = 0;
    // The untyped pointers carry no format information; TNZLoudnessPub reads them as
    // TNZAudioBuffer<float>.
    virtual void process(void* in, void* out, unsigned frames, const AudioTimeStamp* ts) = 0;
    virtual void addAudioBuffer(unsigned index, const AudioBufferList* list, unsigned frames) = 0;
    virtual void setAllDefaults() = 0;
    virtual void reset() = 0;
    virtual void cleanup() = 0;
    virtual unsigned getLatencyInSamps() = 0;
    virtual double getLatencyInSecs() = 0;
    virtual void setParameter(unsigned index, float value) = 0;
    virtual float getParameter(unsigned index) = 0;
    virtual void setAllValuesForPreset(unsigned preset) = 0;
    virtual void setAllValuesForPreset(unsigned preset, float amount) = 0;
    virtual ~TNZABCDSP() = default;
    virtual const char* getPluginName() = 0;
    virtual const char* getCatalog() = 0;
};
