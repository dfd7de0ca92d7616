#pragma once
// The loudness measurement both loudness meters run (ITU-R BS.1770 with the
// EBU R128 gates): K-weighting, a sliding window of five channel roles, one
// measurement per 100 ms of input, and in integrated mode the gated blocks
// since the last reset. T is the precision of the filter coefficients and
// arithmetic; the filter history is single precision in both meters.
//
// Everything is sized by prepare() on the main thread while the graph is not
// rendering; process() (render thread) allocates nothing. A mode change is
// only requested from other threads: the render thread takes it at the start
// of a block, so the window is never resized under a render.
//
// Integrated loudness keeps a running power sum and a histogram of 0.01 LU
// bins with each bin's power sum, so it covers every gated block since the
// reset in fixed memory.

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class QBLAudioBufferList;

enum class LoudnessMode : int { None, Momentary, ShortTerm, Integrated };

LoudnessMode loudnessModeForName(const QString& name);

template <class T>
class LoudnessMeasurement {
public:
    static constexpr int Roles = 5;  // left, right, centre, left surround, right surround
    static constexpr float Silence = -96.0f;
    static constexpr double HistogramFloor = -70.0;  // LUFS, the absolute gate
    static constexpr double HistogramCeiling = 30.0;
    static constexpr int HistogramBins = 10000;      // 0.01 LU each

    // b0, b1, b2, a1, a2 normalised by a0.
    using Section = std::array<T, 5>;
    struct Design {
        Section shelf;
        Section highPass;
    };
    // BS.1770's two K-weighting stages for `sampleRate`: the analogue
    // prototypes behind its 48 kHz coefficients, mapped by the bilinear
    // transform with their corner frequencies prewarped, so every rate has
    // the same response (at 48 kHz the published coefficients).
    static Design kWeighting(double sampleRate);

    // Sizes every buffer; `maxFrames` 0 leaves the measurement off.
    void prepare(const Design& design, uint64_t channels, uint64_t maxFrames, double sampleRate);
    void release();
    // Clears histories, window and gated blocks; the level reads silence.
    void reset();

    // Any thread; taken at the next block start (at once while unprepared).
    void requestMode(LoudnessMode mode);

    // Render thread: measures one block; role r reads input channel
    // roles[r] (none when it names no input channel).
    void process(const QBLAudioBufferList& buffer, const std::array<int64_t, Roles>& roles);

    // LU relative to -23 LUFS; -96 before anything was measured.
    float level() const { return m_level.load(std::memory_order_relaxed); }
    void setLevel(float level) { m_level.store(level, std::memory_order_relaxed); }

    bool isPrepared() const { return m_prepared; }
    uint64_t windowFrames() const { return m_windowFrames; }
    uint64_t analysisFrames() const { return m_analysisFrames; }

private:
    void applyMode(LoudnessMode mode);
    void measure();
    void addGatedBlock(double power, float loudness);

    Design m_design{};
    bool m_prepared = false;
    double m_sampleRate = 0;
    uint64_t m_channels = 0;
    uint64_t m_maxFrames = 0;

    std::atomic<int> m_requestedMode{int(LoudnessMode::None)};
    LoudnessMode m_mode = LoudnessMode::None;  // render thread's

    // Per channel: x[n-1], x[n-2], y[n-1], y[n-2] of each section.
    std::vector<std::array<float, 4>> m_shelfHistory;
    std::vector<std::array<float, 4>> m_highPassHistory;
    std::vector<float> m_filtered;  // channels x maxFrames
    std::vector<float> m_window;    // Roles x capacity
    uint64_t m_windowCapacity = 0;
    uint64_t m_windowFrames = 0;
    uint64_t m_windowCursor = 0;
    bool m_windowFull = false;  // the window has filled since the reset or mode change
    uint64_t m_analysisFrames = 0;
    uint64_t m_analysisCursor = 0;
    std::array<bool, Roles> m_roleUsed{};

    // Gated blocks since the reset.
    std::vector<double> m_binPower;
    std::vector<uint64_t> m_binCount;
    double m_gatedPower = 0;
    uint64_t m_gatedCount = 0;
    int m_lowestBin = HistogramBins;
    int m_highestBin = -1;

    float m_actualLevel = Silence;
    std::atomic<float> m_level{Silence};
};

extern template class LoudnessMeasurement<float>;
extern template class LoudnessMeasurement<double>;
