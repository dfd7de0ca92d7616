#pragma once
// The sample-rate converter of every layer's chain: the built-in converter
// unit, its output at the output connection's rate, its input pulled at
// inSampleRate on the input's own time line. Render initialization only.

#include "project/processors/QBLConverterAudioProcessor.h"
#include "project/processors/APLAudioUnitAudioProcessor.h"

class APLConverterAudioProcessor : public APLAudioUnitAudioProcessor, public QBLConverterAudioProcessor {
public:
    QBL_CLASS(APLConverterAudioProcessor)

    bool init(QBLErrorRef* error = nullptr) override;

    // 0 means the output rate, filled in at initialization. Refused (false,
    // no error) while initialized.
    double inSampleRate() const override { return m_inSampleRate; }
    bool setInSampleRate(double rate, QBLErrorRef* error = nullptr) override;
    // 0...1 as the unit's render quality 0...127 (truncated).
    float quality() const;
    void setQuality(float quality);
    // "line", "norm" or "bats".
    uint32_t complexity() const;
    void setComplexity(uint32_t complexity);

    QVariant valueForParameterKey(const QString& key) const override;
    void setValue(const QVariant& value, const QString& key) override;
    using APLAudioUnitAudioProcessor::setValue;

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    // Always fails with 6: the converter only pulls.
    bool initializeForInput(QBLErrorRef* error = nullptr) override;
    // A start, and any block that does not follow on from the last running
    // one, clears the unit and pulls the input from the mapped position:
    // what plays from a location does not depend on what played before.
    // Stopped blocks are silent: the unit still holds input it pulled ahead
    // of the stop, which must not sound. With fadesOutOnStop the first
    // stopped block fades out instead (the generator's anti-click on stop),
    // when resampling; at one rate the generator's own fade passes through.
    // At one rate the unit stays uninitialized (no engine, no buffers: a
    // workspace of many layers at the device's rate touches none of them)
    // and the input is pulled straight into the block.
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;
    void renderCallback(QBLAudioBufferList& buffer) override;
    bool fadesOutOnStop() const { return m_fadesOutOnStop.load(std::memory_order_relaxed); }
    void setFadesOutOnStop(bool fades) { m_fadesOutOnStop.store(fades, std::memory_order_relaxed); }

private:
    void renderPassingThrough(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info);

    double m_inSampleRate = 0;
    std::atomic<bool> m_fadesOutOnStop{false};
    int64_t m_nextConvertedSampleTime = INT64_MAX;
    // Render thread and initialization only.
    bool m_passesThrough = false;
    bool m_wasRunning = false;
    int64_t m_nextOutputSampleTime = INT64_MAX;
    // The filter's reach into the past, in output frames.
    double m_historyFrames = 0;
};

// The render quality of the converter and speed units as 0...1.
float APLRenderQuality(const APLAudioUnitAudioProcessor& processor);
void APLSetRenderQuality(APLAudioUnitAudioProcessor& processor, float quality);
