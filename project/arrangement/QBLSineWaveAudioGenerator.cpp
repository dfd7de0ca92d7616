/*
 * Generates a sine block by block, carrying the phase across so the wave has no jump where two
 * blocks meet. The note-driven voice reuses that wave and slides its gain from the previous
 * block's level to the current one. Note callbacks only store pitch and level in atomics, and
 * rendering reads each once per block.
 */
#include "project/arrangement/QBLSineWaveAudioGenerator.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"

#include <cmath>
#include <cstring>
#include <numbers>

QBL_REGISTER_CLASS(QBLSineWaveAudioGenerator, QBLAudioGenerator);
QBL_REGISTER_CLASS(QBLSineWaveSynthAudioGenerator, QBLSineWaveAudioGenerator);

namespace {

void copyChannelZeroToOthers(QBLAudioBufferList& buffer)
{
    const size_t bytes = size_t(buffer.frames()) * sizeof(float);
    for (uint64_t c = 1; c < buffer.numberOfChannels(); ++c)
        std::memcpy(buffer.channel(c), buffer.channel(0), bytes);
}

}  // namespace

bool QBLSineWaveAudioGenerator::initializeForRender(QBLErrorRef*)
{
    m_lastPhase = 0;
    return true;
}

bool QBLSineWaveAudioGenerator::reset(QBLErrorRef*)
{
    m_lastPhase = 0;
    return true;
}

bool QBLSineWaveAudioGenerator::renderSine(QBLAudioBufferList& buffer)
{
    const auto connection = outputConnection();
    const double r = connection ? connection->sampleRate() : 0;
    // The negated test also turns away a NaN rate. The phase is left as it was.
    if (!(r > 0) || buffer.numberOfChannels() == 0) {
        buffer.clear();
        return false;
    }
    const double twoPi = 2 * std::numbers::pi;
    const double f = frequency();
    const uint64_t n = buffer.frames();
    const double increment = f * twoPi / r;
    float* out = buffer.channel(0);
    for (uint64_t i = 0; i < n; ++i)
        out[i] = float(std::sin(double(i) * increment + m_lastPhase));
    // Only the fraction of a cycle moves the phase: 512 frames of 1000 Hz at 48000 Hz are 10.667
    // cycles, so it advances by 0.667 of a turn, about 4.19 radians.
    double cycles = double(n) / r * f;
    cycles -= std::floor(cycles);
    const double phase = std::fmod(m_lastPhase + twoPi * cycles, twoPi);
    // A non-finite frequency would otherwise stay in the phase and spoil every later block.
    m_lastPhase = std::isfinite(phase) ? phase : 0;
    return true;
}

void QBLSineWaveAudioGenerator::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo&)
{
    if (renderSine(buffer))
        copyChannelZeroToOthers(buffer);
}

bool QBLSineWaveSynthAudioGenerator::initializeForRender(QBLErrorRef* error)
{
    // Starting from silence makes the first block fade in.
    m_lastLevel = Silent;
    return QBLSineWaveAudioGenerator::initializeForRender(error);
}

bool QBLSineWaveSynthAudioGenerator::reset(QBLErrorRef* error)
{
    m_lastLevel = Silent;
    return QBLSineWaveAudioGenerator::reset(error);
}

void QBLSineWaveSynthAudioGenerator::notesChanged(const QBLMusicalNoteSet& notes)
{
    // An empty set keeps the current pitch and level; of several notes only the first sounds.
    if (notes.isEmpty())
        return;
    const QBLMusicalNote& note = notes.first();
    setFrequency(QBLMusicalNote::frequencyForSemitone(note.semitone()));
    setLevel(note.level());
}

void QBLSineWaveSynthAudioGenerator::notesEnded(const QBLMusicalNoteSet&)
{
    setLevel(Silent);
}

void QBLSineWaveSynthAudioGenerator::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo&)
{
    const float level = this->level();
    if (!renderSine(buffer))
        return;
    // Decibels become linear gain: -20 dB gives 0.1, and Silent underflows to 0.
    const float g0 = std::pow(10.0f, m_lastLevel / 20.0f);
    const float g1 = std::pow(10.0f, level / 20.0f);
    const uint64_t n = buffer.frames();
    float* out = buffer.channel(0);
    // The ramp stops one step short of g1, which is where the next block starts: 4 frames sit at
    // 0, 1/4, 1/2 and 3/4 of the way.
    for (uint64_t i = 0; i < n; ++i)
        out[i] *= g0 + (float(i) / float(n)) * (g1 - g0);
    m_lastLevel = level;
    copyChannelZeroToOthers(buffer);
}
