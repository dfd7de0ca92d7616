#pragma once
// The spectrograph: every N frames of the summed channels are folded into
// fractional-octave bands from 1.02 Hz to the Nyquist frequency, and each
// band's level moves towards its latest value with peak-meter ballistics on
// every render call, timed by the meter clock.
//
// The band arrays are guarded by a mutex that the render thread only
// try-locks; a call that finds it held hands its duration to the next
// call's ballistics. The speed, the resolution and the sample rate size the
// state the render thread works with; it is built on the main thread and
// handed over whole at the start of a block (RenderStateHandover).

#include "project/meters/MeterAudioProcessor.h"
#include "project/meters/RenderStateHandover.h"

#include <atomic>
#include <memory>
#include <vector>

class SpectralBands;
class SpectralFrame;

class SpectrographAudioProcessor : public MeterAudioProcessor {
public:
    QBL_CLASS(SpectrographAudioProcessor)

    // 440 * 2^(-8.75), the C three octaves below MIDI note 0.
    static constexpr double BaseFrequency = 1.0219748644554634;

    SpectrographAudioProcessor();
    ~SpectrographAudioProcessor() override;

    double width() const { return m_width; }
    void setWidth(double width) { m_width = width; }
    double height() const { return m_height; }
    void setHeight(double height) { m_height = height; }
    // "verySlow" (N = 32768) to "veryFast" (2048); an unknown word is kept
    // but the row before it stays in force, as for the other two choices.
    QString speed() const { return m_speed; }
    void setSpeed(const QString& speed);
    QString resolution() const { return m_resolution; }
    void setResolution(const QString& resolution);
    // "digital", "vu", "ppmTypeI" or "ppmTypeII".
    QString ballistics() const { return m_ballistics; }
    void setBallistics(const QString& ballistics);
    unsigned resolutionValue() const { return m_bandsPerOctave; }
    unsigned exponent() const { return m_exponent; }
    double nyquist() const { return m_nyquist; }
    bool isPaused() const { return m_paused.load(std::memory_order_relaxed); }
    void setPaused(bool paused) { m_paused.store(paused, std::memory_order_relaxed); }

    // Main thread: the levels after ballistics, one per band (none until a
    // speed, a resolution and the sample rate are known).
    std::vector<float> magnitudes() const;
    // The latest analysed band values, before ballistics.
    std::vector<float> resultMagnitudes() const;
    // Frames analysed since the state was built (a speed change restarts it).
    uint64_t analysedFrames() const;
    // Zeroes every band at once, also while paused.
    void clear();

protected:
    QStringList meterKeys() const override;
    QVariant meterValue(const QString& key) const override;
    void setMeterValue(const QVariant& value, const QString& key) override;
    bool prepareMeter(const QBLAudioConnection& output, QBLErrorRef* error) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

private:
    struct Bands;
    struct State;
    struct Ballistics {
        double riseTime, fallTime, holdTime;
        float riseAmount, fallAmount;
    };
    void rebuild(bool newFrame);
    void applyBallistics(State& state, double seconds);

    double m_width = 0;
    double m_height = 0;
    QString m_speed;
    QString m_resolution;
    QString m_ballistics;
    unsigned m_exponent = 0;
    unsigned m_bandsPerOctave = 0;
    double m_nyquist = 0;
    double m_rate = 0;
    std::atomic<bool> m_paused{false};
    std::atomic<int> m_ballisticsRow{-1};
    // Render thread: the time of calls that found the bands locked.
    double m_missedSeconds = 0;
    RenderStateHandover<State> m_states;
};
