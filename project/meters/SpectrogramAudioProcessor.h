#pragma once
// The scrolling spectrogram: every N frames of the summed channels give one
// column of fractional-octave band levels from 20.6 Hz to the Nyquist
// frequency, coloured and appended at the right of a 64-column picture.
//
// The picture is a ring of 64 columns of 16-bit RGBA pixels, each pixel one
// relaxed atomic, with a published count of columns written: the render
// thread never waits for the editor, which copies the ring and copies again
// when a column landed meanwhile. The speed and the resolution size the
// state the render thread works with; it is built on the main thread and
// handed over whole at the start of a block (RenderStateHandover).

#include "project/meters/MeterAudioProcessor.h"
#include "project/meters/RenderStateHandover.h"

#include <QSize>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class SpectralBands;
class SpectralFrame;

class SpectrogramAudioProcessor : public MeterAudioProcessor {
public:
    QBL_CLASS(SpectrogramAudioProcessor)

    static constexpr int Columns = 64;
    // 440 * 2^(-53/12): band edges fall on equal-tempered pitches.
    static constexpr double BaseFrequency = 20.6017223070495;

    SpectrogramAudioProcessor();
    ~SpectrogramAudioProcessor() override;
    bool init(QBLErrorRef* error = nullptr) override;

    double width() const { return m_width; }
    void setWidth(double width) { m_width = width; }
    double height() const { return m_height; }
    void setHeight(double height) { m_height = height; }
    // "verySlow" (N = 8192) to "veryFast" (512); an unknown word is kept
    // but the frame size before it stays.
    QString speed() const { return m_speed; }
    void setSpeed(const QString& speed);
    // "1/3oct" to "1/48oct"; an unknown word is kept, the bands before it stay.
    QString resolution() const { return m_resolution; }
    void setResolution(const QString& resolution);
    unsigned resolutionValue() const { return m_bandsPerOctave; }
    // dB before colouring; kept as given, a non-finite value colours as 0 dB.
    float gain() const { return m_gain.load(std::memory_order_relaxed); }
    void setGain(float gain) { m_gain.store(gain, std::memory_order_relaxed); }
    bool isPaused() const { return m_paused.load(std::memory_order_relaxed); }
    void setPaused(bool paused) { m_paused.store(paused, std::memory_order_relaxed); }
    double nyquist() const { return m_nyquist; }
    unsigned exponent() const { return m_exponent; }

    // Empties the picture at once.
    void clear();

    // Main thread. {64, bands}; {0, 0} until a speed, a resolution and the
    // sample rate are known.
    QSize bitmapSize() const;
    // The picture: row 0 the lowest band, column 63 the newest; per pixel
    // red, green, blue, alpha as unsigned 16-bit values. Empty with the size.
    std::vector<uint16_t> bitmap() const;
    // Columns written into the present picture.
    uint64_t columnCount() const;
    // The last column's band values.
    std::vector<float> resultMagnitudes() const;

    // The colour of a band value after gain (0 to 1 and beyond).
    static std::array<uint16_t, 4> colorForValue(float value);

protected:
    QStringList meterKeys() const override;
    QVariant meterValue(const QString& key) const override;
    void setMeterValue(const QVariant& value, const QString& key) override;
    bool prepareMeter(const QBLAudioConnection& output, QBLErrorRef* error) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

private:
    struct Picture;
    struct State;
    // newFrame: the frame in progress starts again; newPicture: the picture empties.
    void rebuild(bool newFrame, bool newPicture);
    void addColumn(State& state, const float* magnitudes);

    double m_width = 0;
    double m_height = 0;
    QString m_speed;
    QString m_resolution;
    unsigned m_exponent = 0;
    unsigned m_bandsPerOctave = 0;
    double m_nyquist = 0;
    double m_rate = 0;
    std::atomic<float> m_gain{0};
    std::atomic<bool> m_paused{false};
    RenderStateHandover<State> m_states;
};
