/*
 * Declares an exported class that implements the TNZABCDSP interface and reaches its DSP only
 * through a pointer to a forward-declared template, so code that includes this header doesn't pull
 * in the DSP's own headers.
 */
#pragma once

// The exported interface of the dither library.

#include "plugin-builder/externals/AudioHelpers/TNZABCDSP.h"

#include <cstdint>

// Forward declarations are enough because the class below only stores a pointer. Code that
// dereferences it or deletes it needs the full definitions.
template <typename DSP>
class TNZPublicDSP;
class TNZGDitherDSP;

class TNZ_EXPORT TNZGDitherPub : public TNZABCDSP {
public:
    void init(unsigned maxFrames, double sampleRate, unsigned inChannels, unsigned outChannels) override;
    void process(const AudioBufferList* in, AudioBufferList* out, unsigned frames, const AudioTimeStamp* ts) override;
    void process(void* in, void* out, unsigned frames, const AudioTimeStamp* ts) override;
    void addAudioBuffer(unsigned index, const AudioBufferList* list, unsigned frames) override;
    void setAllDefaults() override;
    void reset() override;
    void cleanup() override;
    unsigned getLatencyInSamps() override;
    double getLatencyInSecs() override;
    void setParameter(unsigned index, float value) override;
    float getParameter(unsigned index) override;
    void setAllValuesForPreset(unsigned preset) override;
    void setAllValuesForPreset(unsigned preset, float amount) override;
    ~TNZGDitherPub() override;
    const char* getPluginName() override;
    const char* getCatalog() override;

    bool checkChannelConfig(unsigned in, unsigned out);
    void handleDspPropertyChange(unsigned property);
    // True once initialised.
    bool getResults();
    // The dither noise repeats for equal seeds; by default instances differ.
    void setSeed(uint64_t seed);

private:
    // Null after construction, since no constructor is declared: an object has no shell until a
    // method assigns one.
    TNZPublicDSP<TNZGDitherDSP>* m_shell = nullptr;
};
