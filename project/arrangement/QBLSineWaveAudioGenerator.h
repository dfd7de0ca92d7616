#pragma once
// Sine sources: a plain oscillator, and a voice whose pitch and level follow
// the notes it is given. Channel 0 is computed and copied to every other
// channel.

#include "project/arrangement/QBLAudioGenerator.h"
#include "project/arrangement/QBLMusicalNote.h"

#include <atomic>
#include <limits>

class QBLSineWaveAudioGenerator : public QBLAudioGenerator {
public:
    QBL_CLASS(QBLSineWaveAudioGenerator)

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    float frequency() const { return m_frequency.load(std::memory_order_relaxed); }
    void setFrequency(float hz) { m_frequency.store(hz, std::memory_order_relaxed); }
    // Radians at the start of the next block, within [0, 2 pi).
    float lastPhase() const { return float(m_lastPhase); }

protected:
    // Writes channel 0 (n frames at rate r) and advances the phase; false
    // when there is nothing to render into.
    bool renderSine(QBLAudioBufferList& buffer);

    std::atomic<float> m_frequency{1000.0f};
    // Kept in double and wrapped each block, so a long run keeps its pitch.
    double m_lastPhase = 0;
};

class QBLSineWaveSynthAudioGenerator : public QBLSineWaveAudioGenerator, public QBLMusicalNotePerformer {
public:
    QBL_CLASS(QBLSineWaveSynthAudioGenerator)
    static constexpr float Silent = std::numeric_limits<float>::lowest();

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    void notesBegan(const QBLMusicalNoteSet& notes) override { notesChanged(notes); }
    void notesChanged(const QBLMusicalNoteSet& notes) override;
    void notesEnded(const QBLMusicalNoteSet& notes) override;

    float level() const { return m_level.load(std::memory_order_relaxed); }
    void setLevel(float dB) { m_level.store(dB, std::memory_order_relaxed); }

private:
    std::atomic<float> m_level{Silent};
    float m_lastLevel = Silent;
};
