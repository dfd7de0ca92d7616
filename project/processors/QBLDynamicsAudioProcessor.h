#pragma once
// A compressor and expander: two thresholds and slopes make a 97-point level
// transfer curve, which the gain-dynamics module follows with look-ahead.
// Setters only store; the curve and the times reach the module in update(),
// which runs at initialization. While the curve is not the identity the
// output is 256 frames late, whatever the block sizes.

#include "project/core/QBLAudioProcessor.h"

#include <atomic>
#include <vector>

QBL_DECLARE_ERROR(QBLDynamicsAudioProcessorError);

namespace gdm {
struct gdm_t;
}

class QBLDynamicsAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLDynamicsAudioProcessor)

    static constexpr int curvePoints = 97;
    static constexpr int lookAhead = 512;

    QBLDynamicsAudioProcessor();
    ~QBLDynamicsAudioProcessor() override;

    bool init(QBLErrorRef* error = nullptr) override;

    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }
    float inputScalar() const { return m_inputScalar.load(std::memory_order_relaxed); }
    void setInputScalar(float scalar) { m_inputScalar.store(scalar, std::memory_order_relaxed); }
    float outputScalar() const { return m_outputScalar.load(std::memory_order_relaxed); }
    void setOutputScalar(float scalar) { m_outputScalar.store(scalar, std::memory_order_relaxed); }
    bool isCompressionEnabled() const { return m_compressionEnabled.load(std::memory_order_relaxed); }
    void setCompressionEnabled(bool enabled) { m_compressionEnabled.store(enabled, std::memory_order_relaxed); }
    bool isExpansionEnabled() const { return m_expansionEnabled.load(std::memory_order_relaxed); }
    void setExpansionEnabled(bool enabled) { m_expansionEnabled.store(enabled, std::memory_order_relaxed); }
    float compressionThreshold() const { return m_compressionThreshold.load(std::memory_order_relaxed); }
    void setCompressionThreshold(float dB) { m_compressionThreshold.store(dB, std::memory_order_relaxed); }
    float expansionThreshold() const { return m_expansionThreshold.load(std::memory_order_relaxed); }
    void setExpansionThreshold(float dB) { m_expansionThreshold.store(dB, std::memory_order_relaxed); }
    float compressionSlope() const { return m_compressionSlope.load(std::memory_order_relaxed); }
    void setCompressionSlope(float slope) { m_compressionSlope.store(slope, std::memory_order_relaxed); }
    float expansionSlope() const { return m_expansionSlope.load(std::memory_order_relaxed); }
    void setExpansionSlope(float slope) { m_expansionSlope.store(slope, std::memory_order_relaxed); }
    double attackTime() const { return m_attackTime.load(std::memory_order_relaxed); }
    void setAttackTime(double seconds) { m_attackTime.store(seconds, std::memory_order_relaxed); }
    double releaseTime() const { return m_releaseTime.load(std::memory_order_relaxed); }
    void setReleaseTime(double seconds) { m_releaseTime.store(seconds, std::memory_order_relaxed); }

    // The output level in dB of each input level i - 96 dB, and whether it
    // differs from the input anywhere.
    std::vector<float> curve(bool* shouldProcess = nullptr) const;
    bool shouldProcess() const { return m_shouldProcess.load(std::memory_order_relaxed); }

    QVariantMap settings() const override;
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;

    // Creating the module can fail (QBLDynamicsAudioProcessorError 1).
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    uint64_t latency() const override { return shouldProcess() ? lookAhead / 2 : 0; }
    // Hands the curve and the times to the module (not while rendering).
    void update();
    // The module's gain of its last frame while it processes; else (and
    // before its first frame) 1.
    float currentScalar() const;

    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    // The module's refusals on the render thread, counted there; printed
    // once per cause by this call (initialization and uninitialization make
    // it too). Off the render thread.
    void reportModuleErrors();
    uint32_t moduleErrorCount() const;

private:
    static int didProcess(void* context, float* const* outputs, int channels, int frames, int64_t first);

    gdm::gdm_t* m_module = nullptr;
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_shouldProcess{false};
    std::atomic<float> m_inputScalar{1};
    std::atomic<float> m_outputScalar{1};
    std::atomic<bool> m_compressionEnabled{false};
    std::atomic<bool> m_expansionEnabled{false};
    std::atomic<float> m_compressionThreshold{-12};
    std::atomic<float> m_expansionThreshold{-36};
    std::atomic<float> m_compressionSlope{1};
    std::atomic<float> m_expansionSlope{1};
    std::atomic<double> m_attackTime{0.01};
    std::atomic<double> m_releaseTime{0.1};
    QBLAudioBufferList* m_processingBuffer = nullptr;
    std::vector<const float*> m_inputs;  // sized at initialization
    std::vector<bool> m_reported;        // per module error cause
};
