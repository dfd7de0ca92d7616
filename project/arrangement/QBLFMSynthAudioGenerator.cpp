/*
 * Renders one FM note at a time. Note calls store pitch, level and envelope stage in atomics, and
 * render() reads them: every 32 frames it steps the LFOs and envelopes, and for each frame it
 * bends both carriers with the modulator, sums and distorts them and mixes in the delay. Phases,
 * amplitude and delay position carry over between blocks. initializeForRender() sizes the delay
 * line, and without it the delay is skipped.
 */
#include "project/arrangement/QBLFMSynthAudioGenerator.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"

#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <cstring>

QBL_REGISTER_CLASS(QBLFMSynthAudioGenerator, QBLAudioGenerator);

namespace {

constexpr float TwoPi = 6.2831855f;
constexpr uint64_t ControlPeriod = 32;
constexpr double ReleaseTicks = 200;

}  // namespace

void QBLFMSynthCarrier::setReleaseLength(float seconds)
{
    // std::max returns its first argument when the second is NaN, so NaN lands on the floor too.
    m_releaseLength = std::max(0.000001f, seconds);
}

void QBLFMSynthCarrier::setProperties(const QVariantMap& properties)
{
    const auto value = [&](const char* key) { return properties.value(QLatin1String(key)).toFloat(); };
    // The new tuning reaches the pitch only at the next notesBegan() or notesChanged(), where the
    // carrier frequency is computed.
    setTuning(value("tuning"));
    setModulationIndex(value("modulationIndex"));
    setMix(value("mix"));
    setAttackLength(value("attack"));
    setDecayLength(value("decay"));
    setSustainLength(value("sustain"));
    setReleaseLength(value("release"));
    setLfoFrequency(value("lfoFrequency"));
    setLfoDepth(value("lfoDepth"));
}

bool QBLFMSynthAudioGenerator::initializeForRender(QBLErrorRef*)
{
    const auto connection = outputConnection();
    const double r = connection ? connection->sampleRate() : 0;
    if (!(r > 0 && r < 1e7))
        return false;
    m_modPhase = 0;
    m_amp = nextAmp();
    // Reached once per output path: the line is kept when its length holds.
    m_delayBuffer.assign(size_t(std::llround(2 * r)), 0.0f);
    m_delayIndex = 0;
    return true;
}

bool QBLFMSynthAudioGenerator::uninitialize(QBLErrorRef* error)
{
    m_delayBuffer = {};
    m_delayIndex = 0;
    return QBLAudioGenerator::uninitialize(error);
}

bool QBLFMSynthAudioGenerator::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    // The base goes first: if it refuses the settings, carriers and effects keep their values.
    if (!QBLAudioGenerator::setSettings(settings, error))
        return false;
    const QVariantList carriers = settings.value(QStringLiteral("carriers")).toList();
    for (qsizetype i = 0; i < carriers.size() && i < qsizetype(NumberOfCarriers); ++i)
        m_carriers[i].setProperties(carriers[i].toMap());
    setDistortion(settings.value(QStringLiteral("distortion")).toFloat());
    setDelayTime(settings.value(QStringLiteral("delayTime")).toFloat());
    setDelayFeedback(settings.value(QStringLiteral("delayFeedback")).toFloat());
    setTranspose(settings.value(QStringLiteral("transpose")).toFloat());
    return true;
}

QBLFMSynthCarrier* QBLFMSynthAudioGenerator::carrierAtIndex(uint64_t index)
{
    return index < NumberOfCarriers ? &m_carriers[index] : nullptr;
}

void QBLFMSynthAudioGenerator::setDistortion(float value)
{
    m_distortion = value > 0 ? value : 0;  // NaN too
}

void QBLFMSynthAudioGenerator::setDelayTime(double seconds)
{
    // A negative time would make the line length wrap to a huge count.
    m_delayTime = seconds > 0 ? std::min(seconds, 2.0) : 0;
}

void QBLFMSynthAudioGenerator::setDelayFeedback(float value)
{
    m_delayFeedback = std::isnan(value) ? 0 : std::min(value, 1.0f);
}

void QBLFMSynthAudioGenerator::notesBegan(const QBLMusicalNoteSet& notes)
{
    // An empty set leaves pitch and level alone, yet the envelopes below still restart.
    notesChanged(notes);
    m_controlIndex.store(0, std::memory_order_relaxed);
    m_releasing.store(false, std::memory_order_relaxed);
}

void QBLFMSynthAudioGenerator::notesChanged(const QBLMusicalNoteSet& notes)
{
    if (notes.isEmpty())
        return;
    const QBLMusicalNote& note = notes.first();
    // Modulator and carriers share this base. Note 60 with transpose 12 gives 72, or 523.25 Hz; a
    // carrier tuned to 7 then plays 79, or 783.99 Hz.
    const double s = double(note.semitone()) + double(transpose());
    m_modFreq.store(QBLMusicalNote::frequencyForSemitone(s), std::memory_order_relaxed);
    for (auto& carrier : m_carriers)
        carrier.setFrequency(QBLMusicalNote::frequencyForSemitone(s + double(carrier.tuning())));
    m_nextAmp.store(float(std::pow(10.0, double(note.level()) * 0.05)), std::memory_order_relaxed);
}

void QBLFMSynthAudioGenerator::notesEnded(const QBLMusicalNoteSet&)
{
    m_releasing.store(true, std::memory_order_relaxed);
    m_controlIndex.store(0, std::memory_order_relaxed);
}

void QBLFMSynthAudioGenerator::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo&)
{
    const auto connection = outputConnection();
    const double rate = connection ? connection->sampleRate() : 0;
    if (!(rate > 0) || buffer.numberOfChannels() == 0) {
        buffer.clear();
        return;
    }
    const float r = float(rate);
    const float cr = r / float(ControlPeriod);
    const uint64_t n = buffer.frames();
    float* out = buffer.channel(0);

    // Wrapped once a block: a phase that kept growing would lose float precision and detune the
    // voice.
    m_modPhase = std::fmod(m_modPhase, TwoPi);
    for (auto& carrier : m_carriers) {
        carrier.setPhase(std::fmod(carrier.phase(), TwoPi));
        carrier.setLfoPhase(std::fmod(carrier.lfoPhase(), TwoPi));
    }
    const float targetAmp = nextAmp();
    float A = m_amp;
    // Spreads a level change over the block: 0 to 1 in 512 frames adds 1/512 a frame.
    const float step = n ? (targetAmp - m_amp) / float(n) : 0;
    const float modFreq = this->modFreq();
    const float dm = modFreq * TwoPi / r;
    const float drive = std::min(m_distortion, 1.0f);
    uint64_t L = uint64_t(m_delayTime * rate);
    L = std::min<uint64_t>(L, m_delayBuffer.size());
    // A delay time shortened since the last block can leave the index past the new end.
    if (L && m_delayIndex >= L)
        m_delayIndex %= L;

    for (uint64_t i = 0; i < n; ++i) {
        if (i % ControlPeriod == 0) {
            // c is 1 on the first tick after a note call. The atomic add cannot overwrite a reset
            // that arrives from another thread.
            const uint64_t c = m_controlIndex.fetch_add(1, std::memory_order_relaxed) + 1;
            const bool releasing = isReleasing();
            for (auto& carrier : m_carriers) {
                const float lfoPhase = carrier.lfoPhase() + carrier.lfoFrequency() * TwoPi / cr;
                carrier.setLfoPhase(lfoPhase);
                carrier.setLfoValue(carrier.lfoDepth() * std::sin(lfoPhase));
                const float s = carrier.sustainLength();
                float envelope;
                if (!releasing) {
                    const double a = std::trunc(double(carrier.attackLength()) * cr);
                    const double d = std::trunc(double(carrier.decayLength()) * cr);
                    // At 48000 Hz there are 1500 ticks a second: attack 0.1 s is 150 ticks and
                    // decay 0.2 s is 300, so with sustain 0.5 tick 300 gives 1 - 0.5 x 150 / 300 =
                    // 0.75. As c is at least 1, a zero attack or decay never reaches its division.
                    if (double(c) <= a)
                        envelope = float(double(c) / a);
                    else if (double(c) < a + d)
                        envelope = float(1.0 - (1.0 - s) * (double(c) - a) / d);
                    else
                        envelope = s;
                } else {
                    const double R = std::trunc(std::max(1.0, double(carrier.releaseLength()) * cr));
                    // Falls in a line from the sustain level to 0 at tick R, where the max holds
                    // it: sustain 0.5 and R 300 give 0.25 at tick 150.
                    envelope = float(std::max(0.0, s - (double(c) / R) * s));
                }
                carrier.setEnvelopeValue(envelope);
            }
            // The whole voice also fades over 200 ticks, whatever the carriers' release. m_amp
            // stays the base, and as frame 0 is a tick, A is set before the block's first sample.
            if (releasing)
                A = float(std::max(0.0, double(m_amp) * (1.0 - double(c) / ReleaseTicks)));
        }
        m_modPhase += dm;
        const float m = std::sin(m_modPhase) * modFreq;
        float sum = 0;
        for (auto& carrier : m_carriers) {
            // m is in Hz: with no LFO, index 2 at envelope 0.5 swings a carrier by the modulator's
            // own frequency.
            const float k = (carrier.lfoValue() + carrier.modulationIndex() * carrier.envelopeValue()) * m;
            const float phase = carrier.phase() + (carrier.frequency() + k) * TwoPi / r;
            carrier.setPhase(phase);
            sum += carrier.mix() * std::sin(phase);
        }
        // Distortion 0 leaves the sum as it is; up to 1 it raises both the amount and the drive of
        // the tanh, beyond that only the drive.
        const float y = sum + drive * std::tanh(sum * m_distortion);
        float sample = (A + float(i) * step) * y;
        if (L) {
            // The next slot holds the oldest sample. What is stored already includes the echo, so
            // echoes repeat, each scaled by the feedback.
            const uint64_t j = (m_delayIndex + 1) % L;
            sample += m_delayBuffer[j] * m_delayFeedback;
            m_delayBuffer[m_delayIndex] = sample;
            m_delayIndex = j;
        }
        out[i] = sample;
    }
    m_amp = targetAmp;
    const size_t bytes = size_t(n) * sizeof(float);
    for (uint64_t c = 1; c < buffer.numberOfChannels(); ++c)
        std::memcpy(buffer.channel(c), out, bytes);
}
