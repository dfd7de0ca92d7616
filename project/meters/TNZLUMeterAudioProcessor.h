#pragma once
// The loudness library's meter in a graph: audio passes through unchanged
// and every block is measured in place. After each block the render thread
// publishes the library's five results in a sequence-locked record, so
// readers on any thread see one block's results whole. Without an engine
// (before initialization, after it, or with no channels) the results read
// as a reset meter's: -inf, -70, -47, -96, 0.

#include "project/core/QBLAudioProcessor.h"

#include <array>
#include <atomic>
#include <memory>

class TNZLoudnessEngine;

class TNZLUMeterAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(TNZLUMeterAudioProcessor)

    TNZLUMeterAudioProcessor();
    ~TNZLUMeterAudioProcessor() override;

    // Read when the engine is set up.
    bool enableTruePeak() const { return m_enableTruePeak; }
    void setEnableTruePeak(bool enable) { m_enableTruePeak = enable; }

    double peak() const { return result(0); }
    double integratedLUFS() const { return result(1); }
    double integratedLU() const { return result(2); }
    double shortTermLUFS() const { return result(3); }
    double loudnessRange() const { return result(4); }
    std::array<double, 5> results() const;

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

private:
    double result(int index) const { return results()[size_t(index)]; }
    void publish(const std::array<double, 5>& values);

    bool m_enableTruePeak = false;
    std::unique_ptr<TNZLoudnessEngine> m_engine;
    std::atomic<uint64_t> m_sequence{0};  // odd while a record is written
    std::array<std::atomic<double>, 5> m_results{};
};
