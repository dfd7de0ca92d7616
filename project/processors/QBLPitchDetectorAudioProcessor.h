#pragma once
// Passes its signal on unchanged and, every analysisFrames samples,
// publishes the pitch of its first channel as a fractional semitone (69 is
// the reference frequency) and a level, both atomics for observers. The
// semitone is smoothed over the last ten results, the level optionally.
// The render thread only try-locks the module: a block that meets a
// re-creation in progress is not analysed.

#include "project/core/QBLAudioProcessor.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace ptm {
struct ptm_t;
}

class QBLPitchDetectorAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLPitchDetectorAudioProcessor)

    QBLPitchDetectorAudioProcessor();
    ~QBLPitchDetectorAudioProcessor() override;

    bool init(QBLErrorRef* error = nullptr) override;

    double referenceFrequency() const { return m_referenceFrequency.load(std::memory_order_relaxed); }
    // Both re-create the module (collection starts over).
    void setReferenceFrequency(double hz);
    uint64_t analysisFrames() const { return m_analysisFrames.load(std::memory_order_relaxed); }
    void setAnalysisFrames(uint64_t frames);
    bool isSemitoneSmoothingEnabled() const { return m_semitoneSmoothing.load(std::memory_order_relaxed); }
    void setSemitoneSmoothingEnabled(bool enabled) { m_semitoneSmoothing.store(enabled, std::memory_order_relaxed); }
    bool isPowerSmoothingEnabled() const { return m_powerSmoothing.load(std::memory_order_relaxed); }
    void setPowerSmoothingEnabled(bool enabled) { m_powerSmoothing.store(enabled, std::memory_order_relaxed); }

    // Published results; 0 = no pitch.
    float semitone() const { return m_semitone.load(std::memory_order_relaxed); }
    float power() const { return m_power.load(std::memory_order_relaxed); }
    // Results published since initialization (render thread writes it).
    uint64_t resultCount() const { return m_results.load(std::memory_order_relaxed); }
    // The module's correlation size (0 without a module); off the render thread.
    int fftSize() const;

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool initializeForInput(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;

    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;
    void input(QBLAudioBufferList& buffer, QBLAudioInputBus& bus, QBLAudioStreamRenderInfo& info) override;

    // The smoothing steps, on the render thread inside the module call.
    void didDetectSemitone(float semitone);
    void didDetectPower(float power);

private:
    static int didDetect(void* context, int64_t index, int noteCount, float semitone, float level);
    // With the lock held.
    void makeModule(double sampleRate);
    void destroyModule();
    void analyse(QBLAudioBufferList& buffer);

    std::mutex m_lock;
    ptm::ptm_t* m_module = nullptr;
    double m_sampleRate = 0;  // for the level smoothing
    bool m_initialized = false;  // a module is made only for an initialized graph
    std::atomic<double> m_referenceFrequency{440};
    std::atomic<uint64_t> m_analysisFrames{1024};
    std::atomic<bool> m_semitoneSmoothing{true};
    std::atomic<bool> m_powerSmoothing{false};
    float m_previous[10] = {};
    uint64_t m_cursor = 0;
    std::atomic<float> m_semitone{0};
    std::atomic<float> m_power{0};
    std::atomic<uint64_t> m_results{0};
    bool m_reported[2] = {};
};
