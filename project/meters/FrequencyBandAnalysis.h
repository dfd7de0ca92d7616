#pragma once
// The analysis the spectrogram and the spectrograph share: the channels are
// summed into frames of N samples (not overlapping), each full frame is
// windowed (full Blackman), transformed and its bin magnitudes folded into
// fractional-octave bands.
//
// Both objects are built on the main thread whenever a speed, a resolution
// or the sample rate changes, and are then used by the render thread alone
// (they are handed over whole, see RenderStateHandover).

#include "platform/vector/FFT.h"

#include <QString>

#include <cstdint>
#include <vector>

class QBLAudioBufferList;

// Bands per octave of "1/3oct" ... "1/48oct"; 0 for any other word.
unsigned bandsPerOctaveForResolution(const QString& resolution);

// What the speed sizes: the transform, the window and the frame being filled.
class SpectralFrame {
public:
    explicit SpectralFrame(unsigned exponent);

    uint64_t size() const { return m_size; }
    uint64_t cursor() const { return m_cursor; }

    // Adds the buffer's frames, every channel in turn, at the cursor; after
    // each frame that fills, `full(magnitudes)` gets the N/2 + 1 bin
    // magnitudes (the last one the Nyquist term) and the frame starts again.
    template <class Full>
    void accumulate(const QBLAudioBufferList& buffer, Full&& full);

private:
    void addFrames(const QBLAudioBufferList& buffer, uint64_t offset, uint64_t count);
    const float* analyse();

    uint64_t m_size;
    uint64_t m_cursor = 0;
    Vector::RealFFT m_fft;
    std::vector<float> m_window;
    std::vector<float> m_frame;
    std::vector<float> m_re;
    std::vector<float> m_im;
    std::vector<float> m_magnitudes;
};

// What the resolution sizes: band i spans f0 * 2^(i/R) to f0 * 2^((i+1)/R),
// the top band cut at the Nyquist frequency; a band's value is the weighted
// sum of the magnitudes of the bins it covers, divided by the square root
// of its width in bins and by N. Edges and weights in single precision.
class SpectralBands {
public:
    SpectralBands(double sampleRate, uint64_t frameSize, unsigned bandsPerOctave, float baseFrequency);

    // round(R * log2(nyquist / f0)).
    static uint64_t countFor(double nyquist, double baseFrequency, unsigned bandsPerOctave);

    uint64_t count() const { return m_bands.size(); }
    unsigned bandsPerOctave() const { return m_bandsPerOctave; }
    float lowerEdge(uint64_t band) const { return m_bands[band].lower; }
    float upperEdge(uint64_t band) const { return m_bands[band].upper; }
    // The highest bin a band reads, up to N/2 (the Nyquist term).
    uint32_t highestBin(uint64_t band) const { return m_bands[band].highBin; }
    // `magnitudes` has frameSize / 2 + 1 values; `out` count() values.
    void fold(const float* magnitudes, float* out) const;

private:
    struct Band {
        float lower, upper;
        uint32_t lowBin, highBin;
        float lowWeight, highWeight, norm;
    };
    std::vector<Band> m_bands;
    unsigned m_bandsPerOctave;
    float m_frameSize;
};

#include "project/core/QBLBufferList.h"

template <class Full>
void SpectralFrame::accumulate(const QBLAudioBufferList& buffer, Full&& full)
{
    uint64_t offset = 0;
    uint64_t remaining = buffer.frames();
    while (remaining > 0) {
        const uint64_t count = remaining < m_size - m_cursor ? remaining : m_size - m_cursor;
        addFrames(buffer, offset, count);
        m_cursor += count;
        offset += count;
        remaining -= count;
        if (m_cursor == m_size) {
            full(analyse());
            std::fill(m_frame.begin(), m_frame.end(), 0.0f);
            m_cursor = 0;
        }
    }
}
