/*
 * Turns multichannel audio into band levels in two stages. The first sums the channels into one
 * frame and, once it is full, windows and transforms it; the second weights the magnitudes into
 * bands whose bins and weights were worked out at construction. Both must be built for the same
 * frame size, since the band table indexes the magnitudes directly.
 */
#include "project/meters/FrequencyBandAnalysis.h"

#include "platform/vector/Vector.h"
#include "project/meters/MeterSamples.h"

#include <algorithm>
#include <cmath>

unsigned bandsPerOctaveForResolution(const QString& resolution)
{
    if (resolution == QLatin1String("1/3oct"))
        return 3;
    if (resolution == QLatin1String("1/6oct"))
        return 6;
    if (resolution == QLatin1String("1/12oct"))
        return 12;
    if (resolution == QLatin1String("1/24oct"))
        return 24;
    if (resolution == QLatin1String("1/48oct"))
        return 48;
    return 0;
}

SpectralFrame::SpectralFrame(unsigned exponent)
    : m_size(uint64_t(1) << exponent),
      m_fft(m_size),
      m_window(m_size),
      m_frame(m_size, 0.0f),
      m_re(m_size / 2),
      m_im(m_size / 2),
      m_magnitudes(m_size / 2 + 1)
{
    const double n = double(m_size);
    for (uint64_t i = 0; i < m_size; ++i) {
        const double x = double(i) / n;
        // Divided by N rather than N - 1: the window is 0 at the first sample and reaches 1 at
        // sample N/2.
        m_window[i] = float(0.42 - 0.5 * std::cos(2 * M_PI * x) + 0.08 * std::cos(4 * M_PI * x));
    }
}

// Adds to what the frame already holds, so the frame must have been zeroed since the last
// analysis, and `count` must not pass its end; accumulate() sees to both.
void SpectralFrame::addFrames(const QBLAudioBufferList& buffer, uint64_t offset, uint64_t count)
{
    float* at = m_frame.data() + m_cursor;
    for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c)
        MeterSamples::addFinite(buffer.channel(c) + offset, at, count);
}

const float* SpectralFrame::analyse()
{
    // A sample that is not finite would spread over every bin of the frame
    // and stick in the ballistics that follow: it counts as silence (the
    // channels' finite samples may still add up to an infinity).
    MeterSamples::silenceNonFinite(m_frame.data(), m_size);
    Vector::multiply(m_frame.data(), m_window.data(), m_frame.data(), m_size);
    m_fft.forward(m_frame.data(), m_re.data(), m_im.data());
    const uint64_t half = m_size / 2;
    for (uint64_t k = 0; k < half; ++k)
        m_magnitudes[k] = std::sqrt(m_re[k] * m_re[k] + m_im[k] * m_im[k]);
    // Bin 0 holds DC and Nyquist together; a band reaching the Nyquist bin
    // reads the Nyquist term alone, at the same scale.
    m_magnitudes[half] = std::fabs(m_im[0]);
    return m_magnitudes.data();
}

uint64_t SpectralBands::countFor(double nyquist, double baseFrequency, unsigned bandsPerOctave)
{
    // The negated test also turns away a rate that is not a number. With 24000 Hz, 20 Hz and 3
    // bands per octave, 3 * log2(1200) = 30.69 rounds to 31.
    if (!(nyquist > baseFrequency) || bandsPerOctave == 0)
        return 0;
    return uint64_t(std::llround(std::log(nyquist / baseFrequency) / std::log(std::pow(2.0, 1.0 / bandsPerOctave))));
}

SpectralBands::SpectralBands(double sampleRate, uint64_t frameSize, unsigned bandsPerOctave, float baseFrequency)
    : m_bandsPerOctave(bandsPerOctave), m_frameSize(float(frameSize))
{
    const double nyquistRate = sampleRate / 2;
    const uint64_t count = countFor(nyquistRate, baseFrequency, bandsPerOctave);
    m_bands.resize(count);
    const float nyquist = float(nyquistRate);
    const float binWidth = float(sampleRate) / float(frameSize);
    const float half = binWidth / 2;
    const uint32_t lastBin = uint32_t(frameSize / 2);
    // 1.0072464 is 2^(1/96) in single precision.
    const int step = int(48 / bandsPerOctave);
    // Half a band as a factor: for 3 bands per octave the step is 16, so this is 2^(16/96) =
    // 2^(1/6). Band 0 is centred at f0 * 2^(1/6) and runs from f0 to f0 * 2^(1/3).
    const float ratio = std::pow(1.0072464f, float(step));
    for (uint64_t i = 0; i < count; ++i) {
        Band& b = m_bands[i];
        const float centre = std::pow(1.0072464f, float(step * int(2 * i + 1))) * baseFrequency;
        b.lower = centre / ratio;
        b.upper = std::min(centre * ratio, nyquist);
        // Bin k covers half a bin width to either side of k * binWidth. With bins 10 Hz wide, a
        // band from 34 to 62 Hz reads bins 3 to 6 with end weights 0.1 and 0.7, and its norm is
        // sqrt(0.1 + 2 + 0.7), the root of its width of 2.8 bins.
        b.lowBin = std::min(uint32_t((b.lower + half) / binWidth), lastBin);
        b.highBin = std::min(uint32_t((b.upper + half) / binWidth), lastBin);
        if (b.lowBin == b.highBin) {
            b.lowWeight = (b.upper - b.lower) / binWidth;
            b.highWeight = 0;
            b.norm = std::sqrt(b.lowWeight);
        } else {
            b.lowWeight = (float(b.lowBin) * binWidth + half - b.lower) / binWidth;
            b.highWeight = (b.upper - (float(b.highBin) * binWidth - half)) / binWidth;
            b.norm = std::sqrt(b.lowWeight + float(b.highBin - b.lowBin - 1) + b.highWeight);
        }
    }
}

void SpectralBands::fold(const float* magnitudes, float* out) const
{
    for (size_t i = 0; i < m_bands.size(); ++i) {
        const Band& b = m_bands[i];
        float v;
        if (b.lowBin == b.highBin) {
            // The same as weight * magnitude / sqrt(weight), without dividing by a width that may
            // be 0.
            v = magnitudes[b.lowBin] * b.norm;
        } else {
            float sum = magnitudes[b.lowBin] * b.lowWeight + magnitudes[b.highBin] * b.highWeight;
            for (uint32_t k = b.lowBin + 1; k < b.highBin; ++k)
                sum += magnitudes[k];
            v = sum / b.norm;
        }
        // With 0 as the first argument, std::max also yields 0 for a value that is not a number.
        out[i] = std::max(0.0f, v / m_frameSize);
    }
}
