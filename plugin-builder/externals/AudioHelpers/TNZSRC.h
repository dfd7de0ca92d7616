#pragma once

// Polyphase sample-rate converter: Kaiser-windowed sinc, linear or minimum
// phase, integer up, integer down, rational L/M or pass-through. T is the
// precision of the history, the kernel and the arithmetic; audio enters and
// leaves as 32-bit float.

#include "plugin-builder/externals/AudioHelpers/TNZAudioBuffer.h"
#include "plugin-builder/externals/AudioHelpers/TNZAudioCircBuffer.h"
#include "plugin-builder/externals/AudioHelpers/TNZCoreAudioTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

enum TNZSRCQuality : int {
    kTNZSRCQuality0 = 0,
    kTNZSRCQuality1 = 1,
    kTNZSRCQuality2 = 2,
    kTNZSRCQuality3 = 3,
    kTNZSRCQuality4 = 4,
    kTNZSRCQuality5 = 5,
};

enum TNZSRCFilterType : int {
    kTNZSRCLinearPhase = 0,
    kTNZSRCMinimumPhase = 1,
};

template <typename T>
class TNZSRC {
public:
    enum Mode { PassThrough = 0, Up = 1, Down = 2 };

    TNZSRC();
    ~TNZSRC();
    TNZSRC(const TNZSRC&) = delete;
    TNZSRC& operator=(const TNZSRC&) = delete;

    // Exactly one of sourceMax and destMax is given; the other is derived.
    // 0 on success, 1 on failure (bad rate, lengths, already set up, no memory).
    int16_t setup(double sourceRate, unsigned* sourceMax, double destRate, unsigned* destMax, unsigned channels,
                  TNZSRCQuality quality, TNZSRCFilterType filterType, bool flag);

    // Variable output; `in` and `out` may be the same buffer.
    int16_t processSrc(TNZAudioBuffer<float>* in, unsigned frames, TNZAudioBuffer<float>* out, unsigned& outFrames, bool flag = false);
    int16_t process(const AudioBufferList* in, unsigned frames, AudioBufferList* out, unsigned& outFrames);

    // Fixed output: prepare(n, k) tells how many source frames k the next
    // processPrepared needs to deliver exactly n frames.
    unsigned getSourceLengthNeeded(unsigned destFrames) const;
    int16_t prepare(unsigned destFrames, unsigned& sourceFrames);
    int16_t processPrepared(const AudioBufferList* in, AudioBufferList* out);

    double getLatencyInSamps() const;
    int16_t clear();

    bool isSetUp() const { return m_setUp; }
    bool isFinal() const { return m_final; }
    int mode() const { return m_mode; }
    double ratio() const { return m_ratio; }
    bool isNonInteger() const { return m_nonInteger; }
    double upFactor() const { return double(m_L); }
    double downFactor() const { return double(m_M); }
    double attenuation() const { return m_attenuation; }
    double cutoff() const { return m_cutoff; }
    double beta() const { return m_beta; }
    int kernelLength() const { return m_kernelLength; }
    int filterType() const { return m_filterType; }
    int historyLength() const { return m_historyLength; }
    unsigned sourceMaxFrames() const { return m_srcMax; }
    unsigned destMaxFrames() const { return m_dstMax; }
    unsigned channels() const { return m_numCh; }
    // The designed impulse response (kernel length taps, unit gain at DC, in
    // time order), for analysis; empty when not set up or passing through.
    std::vector<double> kernel() const;

    // Offline conversion: the same kernel applied through an FFT
    // (overlap-save, double precision, FFTW), several times faster for long
    // kernels. Only where the stop edge lies below the lower Nyquist
    // (quality 4): bins beyond it, where the kernel rejects by its full
    // attenuation, are left out. Outputs equal the direct path's within
    // rounding; those too small for the FFT's rounding to stay below their
    // float step are computed directly. Call after setup; false (the direct
    // path stays) for other set-ups, single precision, integer up-sampling,
    // or when FFTW cannot be loaded. Fixed output then converts whole blocks
    // (thousands of frames): prepare asks for their input, the source maximum
    // grows to match, and the surplus waits in the FIFO. Allocates: not for
    // the render thread.
    bool useBlockConvolution();
    bool usesBlockConvolution() const { return m_blocks != nullptr; }

private:
    struct Bank;
    struct Held;
    struct Shifted;
    struct Blocks;
    void reset();
    bool allocateWork();
    bool designKernel(int quality);
    int16_t run(unsigned frames, TNZAudioBuffer<float>* out, unsigned outCapacity, unsigned& outFrames);
    bool prepareHeld();
    bool prepareShifted(int64_t historyCapacity);
    void runHeld(int64_t count, TNZAudioBuffer<float>* out, unsigned outChannels);
    void runBlocks(int64_t count, TNZAudioBuffer<float>* out, unsigned outChannels);
    // Outputs first + index[i] of one channel as the direct path computes
    // them, into y[index[i]].
    void directOutputs(unsigned channel, int64_t first, const int64_t* index, int64_t count, float* y) const;
    void prime();
    bool planarInputs(const AudioBufferList* list, unsigned frames);

    unsigned m_numCh = 0;
    bool m_setUp = false;
    bool m_final = false;
    std::unique_ptr<TNZAudioCircBuffer<T>> m_history;
    std::unique_ptr<TNZAudioCircBuffer<float>> m_fifo;
    unsigned m_srcMax = 0;
    unsigned m_dstMax = 0;
    unsigned m_outCapacity = 0;
    std::unique_ptr<TNZAudioBuffer<float>> m_inF;
    std::unique_ptr<TNZAudioBuffer<float>> m_outF;
    std::unique_ptr<TNZAudioBuffer<T>> m_inT;
    double m_srcRate = 0;
    double m_dstRate = 0;
    int m_mode = PassThrough;
    double m_ratio = 1;
    bool m_nonInteger = false;
    int64_t m_L = 1;
    int64_t m_M = 1;
    double m_attenuation = 0;
    double m_cutoff = 0;
    double m_beta = 0;
    int m_kernelLength = 0;
    int m_filterType = kTNZSRCLinearPhase;
    std::unique_ptr<Bank> m_bank;
    std::unique_ptr<Held> m_held; // integer up-sampling only
    std::unique_ptr<Shifted> m_shifted; // general path, when small enough
    std::unique_ptr<Blocks> m_blocks; // offline block convolution
    double m_stopEdge = 0; // of the quality row, a fraction of the lower Nyquist
    std::vector<const T*> m_tails; // oldest history frame per channel, during a block
    std::vector<float*> m_fifoTails; // oldest FIFO frame per channel
    std::unique_ptr<TNZAudioBuffer<float>> m_fifoView; // its free run, written in place
    std::vector<const float*> m_inputs; // a planar input list's channels
    int m_historyLength = 0;
    int64_t m_srcPos = 0; // absolute index of the oldest history frame
    int64_t m_dstPos = 0; // index of the next output frame
    bool m_prepared = false;
    unsigned m_preparedSrc = 0;
    unsigned m_preparedDst = 0;
};

extern template class TNZSRC<float>;
extern template class TNZSRC<double>;
