#pragma once

// Public interface of the sample-rate converter library.

#include "plugin-builder/externals/AudioHelpers/TNZCoreAudioTypes.h"

#include <cstdint>

template <typename T>
class TNZSRC;

#define TNZSRCP_EXPORT __attribute__((visibility("default")))

template <typename T>
class TNZSRCP_EXPORT TNZSRCP {
public:
    enum TNZSRCPQuality : int {
        Quality0 = 0,
        Quality1 = 1,
        Quality2 = 2,
        Quality3 = 3,
        Quality4 = 4,
        Quality5 = 5,
    };
    enum TNZSRCPFilterType : int {
        LinearPhase = 0,
        MinimumPhase = 1,
    };

    TNZSRCP() = default;
    ~TNZSRCP();
    TNZSRCP(const TNZSRCP&) = delete;
    TNZSRCP& operator=(const TNZSRCP&) = delete;

    // Variable output, source block length at most sourceMaxFrames.
    int16_t setup(double sourceRate, unsigned sourceMaxFrames, double destRate, unsigned channels, TNZSRCPQuality quality,
                  TNZSRCPFilterType filterType, bool flag);
    // Fixed output, destination block length at most destMaxFrames.
    int16_t setupPrepared(double sourceRate, double destRate, unsigned destMaxFrames, unsigned channels,
                          TNZSRCPQuality quality, TNZSRCPFilterType filterType, bool flag);
    int16_t clear();
    unsigned getSourceLengthMax();
    unsigned getDestLengthMax();
    double getLatencyInSamps();
    // How far back in the input an output reaches, in destination frames:
    // the kernel's whole span (0 when passing through).
    double getFilterLengthInSamps();
    // Equal rates: the output is the input, frame for frame.
    bool passesThrough() const;
    int16_t process(const AudioBufferList* in, unsigned frames, AudioBufferList* out, unsigned& outFrames);
    int16_t prepare(unsigned destFrames, unsigned& sourceFrames);
    int16_t processPrepared(const AudioBufferList* in, AudioBufferList* out);
    // Offline: after a set-up, converts through an FFT where the filter
    // allows it (quality 4, double precision, rational or down-sampling
    // ratios): outputs equal the direct filter's within a float step, and
    // the latency and the frames asked and delivered do not change. 0 when
    // switched, 1 when the direct filter stays. Allocates.
    int16_t useBlockConvolution();
    // The FFT runs about 1.5x faster with plans FFTW measured, which takes
    // it about a second per conversion: given a file (in the user's cache
    // folder), sizes without a measured plan are measured on a background
    // thread and kept there, for the conversions set up after. Empty (the
    // default): estimated plans, nothing measured. Process-wide; loads
    // nothing.
    static void keepMeasuredPlansIn(const char* file);
    // Waits until the measurements asked for so far are done and written.
    static void waitForMeasuredPlans();
    // As the program ends: measures nothing more (see TNZFftw::stopMeasuring).
    static void stopMeasuringPlans();

private:
    TNZSRC<T>* m_src = nullptr;
};

extern template class TNZSRCP<double>;
extern template class TNZSRCP<float>;
