#pragma once
// An FM voice: one modulator at the note's pitch and two carriers, each with
// an LFO and an envelope that shape its modulation depth (the timbre), then
// soft distortion and a feedback delay. LFOs and envelopes run at 1/32 of the
// sample rate. Note calls may come from any thread: what they set is atomic.

#include "project/arrangement/QBLAudioGenerator.h"
#include "project/arrangement/QBLMusicalNote.h"

#include <QVariantMap>

#include <atomic>
#include <vector>

class QBLFMSynthCarrier {
public:
    float modulationIndex() const { return m_modulationIndex; }
    void setModulationIndex(float v) { m_modulationIndex = v; }
    float tuning() const { return m_tuning; }
    void setTuning(float semitones) { m_tuning = semitones; }
    float lfoFrequency() const { return m_lfoFrequency; }
    void setLfoFrequency(float hz) { m_lfoFrequency = hz; }
    float lfoDepth() const { return m_lfoDepth; }
    void setLfoDepth(float v) { m_lfoDepth = v; }
    float attackLength() const { return m_attackLength; }
    void setAttackLength(float seconds) { m_attackLength = seconds; }
    float decayLength() const { return m_decayLength; }
    void setDecayLength(float seconds) { m_decayLength = seconds; }
    // The sustain level of the envelope.
    float sustainLength() const { return m_sustainLength; }
    void setSustainLength(float v) { m_sustainLength = v; }
    float releaseLength() const { return m_releaseLength; }
    // Never below 0.000001 s.
    void setReleaseLength(float seconds);
    float mix() const { return m_mix; }
    void setMix(float v) { m_mix = v; }
    float frequency() const { return m_frequency.load(std::memory_order_relaxed); }
    void setFrequency(float hz) { m_frequency.store(hz, std::memory_order_relaxed); }
    float phase() const { return m_phase; }
    void setPhase(float radians) { m_phase = radians; }
    float lfoPhase() const { return m_lfoPhase; }
    void setLfoPhase(float radians) { m_lfoPhase = radians; }
    float lfoValue() const { return m_lfoValue; }
    void setLfoValue(float v) { m_lfoValue = v; }
    float envelopeValue() const { return m_envelopeValue; }
    void setEnvelopeValue(float v) { m_envelopeValue = v; }

    // "tuning", "modulationIndex", "mix", "attack", "decay", "sustain",
    // "release", "lfoFrequency", "lfoDepth"; a missing key reads 0.
    void setProperties(const QVariantMap& properties);

private:
    float m_modulationIndex = 1.0f;
    float m_tuning = 0;
    float m_lfoFrequency = 0;
    float m_lfoDepth = 0;
    float m_attackLength = 0;
    float m_decayLength = 0;
    float m_sustainLength = 0;
    float m_releaseLength = 0.000001f;
    float m_mix = 0;
    std::atomic<float> m_frequency{0};
    float m_phase = 0;
    float m_lfoPhase = 0;
    float m_lfoValue = 0;
    float m_envelopeValue = 0;
};

class QBLFMSynthAudioGenerator : public QBLAudioGenerator, public QBLMusicalNotePerformer {
public:
    QBL_CLASS(QBLFMSynthAudioGenerator)
    static constexpr size_t NumberOfCarriers = 2;

    // Allocates the delay line (2 s at the output rate).
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;
    // "carriers" (the first two dictionaries), "distortion", "delayTime",
    // "delayFeedback", "transpose"; missing numbers read 0.
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;

    void notesBegan(const QBLMusicalNoteSet& notes) override;
    void notesChanged(const QBLMusicalNoteSet& notes) override;
    void notesEnded(const QBLMusicalNoteSet& notes) override;

    // None when the index is not below the count.
    QBLFMSynthCarrier* carrierAtIndex(uint64_t index);

    float transpose() const { return m_transpose.load(std::memory_order_relaxed); }
    void setTranspose(float semitones) { m_transpose.store(semitones, std::memory_order_relaxed); }
    float distortion() const { return m_distortion; }
    // Not below 0.
    void setDistortion(float value);
    double delayTime() const { return m_delayTime; }
    // Within 0 ... 2 s.
    void setDelayTime(double seconds);
    float delayFeedback() const { return m_delayFeedback; }
    // At most 1.
    void setDelayFeedback(float value);
    float modFreq() const { return m_modFreq.load(std::memory_order_relaxed); }
    float nextAmp() const { return m_nextAmp.load(std::memory_order_relaxed); }
    uint64_t controlIndex() const { return m_controlIndex.load(std::memory_order_relaxed); }
    bool isReleasing() const { return m_releasing.load(std::memory_order_relaxed); }

private:
    std::atomic<float> m_transpose{0};
    std::atomic<float> m_modFreq{0};
    float m_modPhase = 0;
    QBLFMSynthCarrier m_carriers[NumberOfCarriers];
    float m_distortion = 0;
    float m_amp = 0;
    std::atomic<float> m_nextAmp{0};
    std::vector<float> m_delayBuffer;
    uint64_t m_delayIndex = 0;
    double m_delayTime = 0;
    float m_delayFeedback = 0;
    std::atomic<uint64_t> m_controlIndex{0};
    std::atomic<bool> m_releasing{false};
};
