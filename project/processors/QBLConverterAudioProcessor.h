#pragma once
// What a layer's converter slot needs of a sample-rate converter processor:
// the rate it pulls its input at. Latency and reset are the processor's own.

#include "project/core/QBLError.h"

class QBLConverterAudioProcessor {
public:
    virtual ~QBLConverterAudioProcessor() = default;
    // 0 means the output rate. Refused while initialized.
    virtual double inSampleRate() const = 0;
    virtual bool setInSampleRate(double rate, QBLErrorRef* error = nullptr) = 0;
};
