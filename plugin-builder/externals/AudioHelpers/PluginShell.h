/*
 * Drives a DSP block by block on behalf of a host. TNZPublicDSP copies the input into its own
 * buffer, works out which parameters changed, lets the DSP write the output and has TNZOnOff mix
 * the dry signal back in. setParameter() only stores a value; the DSP is told of the change at the
 * start of the next block. init() must come before processing, and the DSP must know its maximum
 * latency by the end of its own init(), because the dry delay line is sized from it.
 */
#pragma once

// The plug-in shell shared by the loudness and dither libraries: the abstract
// DSP with its parameter table, the click-free master on/off and the host-side
// wrapper that owns one DSP with its buffers. Header-only templates, so each
// library instantiates its own copy with its own DSP and results record.

#include "plugin-builder/externals/AudioHelpers/TNZAudioBuffer.h"
#include "plugin-builder/externals/AudioHelpers/TNZAudioCircBuffer.h"
#include "plugin-builder/externals/AudioHelpers/TNZCoreAudioTypes.h"
#include "plugin-builder/externals/AudioHelpers/TNZEasingFloat.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

// One row of the parameter table. previousValue is the value at the end of the last block, changed
// is worked out anew for each block, and forceChange requests one report even if the two values
// are equal.
struct TNZParameterValue {
    float value;
    float previousValue;
    bool changed;
    bool forceChange;
};

// How a DSP tells its host that a property changed; only the latency is reported.
using TNZPropertyChangeCallback = void (*)(void* context, unsigned property);
constexpr unsigned kTNZPropertyLatency = 12;

template <typename Results>
class TNZAbstractDSP {
public:
    // Only the pointer is kept: the array must outlive init() and hold at least parameterCount()
    // values.
    explicit TNZAbstractDSP(const float* defaults) : m_defaults(defaults) {}

    virtual void init(unsigned maxFrames, double sampleRate, unsigned inChannels, unsigned outChannels,
                      unsigned sidechainChannels, unsigned oversampling)
    {
        m_maxFrames = maxFrames;
        m_oversampling = oversampling;
        m_isOversampled = oversampling != 0;
        // With an oversampling of 0 the internal figures equal the outer ones. Otherwise both are
        // divided: 512 frames at 96000 Hz with a factor of 2 become 256 frames at 48000 Hz. The
        // frame division drops any remainder.
        m_internalMaxFrames = oversampling ? maxFrames / oversampling : maxFrames;
        m_sampleRate = sampleRate;
        m_internalSampleRate = oversampling ? sampleRate / oversampling : sampleRate;
        m_inChannels = inChannels;
        m_outChannels = outChannels;
        m_sidechainChannels = sidechainChannels;
        // Zeroed here, so a derived init() that calls this one must set its latency afterwards.
        m_maxLatency = 0;
        m_parameterCount = parameterCount();
        // At least one entry is allocated, so the table pointer is not null even for a DSP without
        // parameters.
        m_parameters.reset(new TNZParameterValue[m_parameterCount > 0 ? m_parameterCount : 1]());
        // Every parameter reports a change in the first block.
        for (int i = 0; i < m_parameterCount; ++i)
            m_parameters[i] = TNZParameterValue{m_defaults[i], m_defaults[i], true, true};
    }
    virtual ~TNZAbstractDSP() = default;
    virtual void process(TNZAudioBuffer<float>* in, TNZAudioBuffer<float>* out, TNZAudioBuffer<float>* sidechain,
                         unsigned frames, const AudioTimeStamp* ts, bool flag) = 0;
    virtual void postProcess(TNZAudioBuffer<float>*, unsigned, const AudioTimeStamp*) {}
    virtual void addAudioBuffer(unsigned, TNZAudioBuffer<float>*) {}
    virtual void reset() {}
    virtual void resetNumericMeter() {}
    virtual void cleanup()
    {
        m_parameters.reset();
        m_parameterCount = 0;
    }
    // The shell sizes its dry delay from this maximum and follows getLatencyInSamps() for the
    // current value. A DSP whose latency varies must keep the current value within the maximum.
    virtual unsigned getMaxLatencyInSamps() { return m_maxLatency; }
    virtual unsigned getLatencyInSamps() { return m_maxLatency; }
    virtual float coerceParameterValue(int index, float value) = 0;
    virtual int parameterCount() = 0;
    virtual void setParameter(int index, float value, bool force)
    {
        if (index < 0 || index >= m_parameterCount)
            return;
        TNZParameterValue& p = m_parameters[index];
        // Compared before coercion, and before force is looked at: setting the stored value again
        // reports no change, even when forced.
        if (value == p.value)
            return;
        p.value = coerceParameterValue(index, value);
        // An unforced change is found later by comparing value with previousValue, so a value
        // moved and moved back between two blocks goes unnoticed. Forcing keeps the report.
        if (force)
            p.changed = p.forceChange = true;
    }
    virtual float getParameter(int index)
    {
        if (index < 0 || index >= m_parameterCount)
            return 0.0f;
        return coerceParameterValue(index, m_parameters[index].value);
    }
    virtual void setBeatAndTempo(double beat, double tempo)
    {
        m_beat = beat;
        m_tempo = tempo;
    }
    virtual void setIsPlaying(bool playing) { m_isPlaying = playing; }
    virtual void getInternalState(float*) {}
    virtual unsigned getInternalStateSize() { return 0; }
    virtual Results getResults() { return m_results; }

    unsigned masterOnOffParameter() const { return 0; }

    // For the shell.
    TNZParameterValue* parameterTable() { return m_parameters.get(); }
    int parameterTableSize() const { return m_parameterCount; }
    void setPropertyChangeCallback(TNZPropertyChangeCallback callback, void* context)
    {
        m_propertyChanged = callback;
        m_propertyContext = context;
    }

protected:
    // Useful only while a block is processed, since the shell sets the flags just before and
    // clears them just after. The index must not be negative; one past the table gives false.
    bool parameterChanged(int index) const { return index < m_parameterCount && m_parameters[index].changed; }
    float parameterValue(int index) const { return index < m_parameterCount ? m_parameters[index].value : 0.0f; }
    void reportPropertyChange(unsigned property)
    {
        if (m_propertyChanged)
            m_propertyChanged(m_propertyContext, property);
    }

    Results m_results{};
    unsigned m_maxFrames = 0;
    unsigned m_internalMaxFrames = 0;
    double m_sampleRate = 44100.0;
    double m_internalSampleRate = 44100.0;
    unsigned m_inChannels = 0, m_outChannels = 0, m_sidechainChannels = 0;
    unsigned m_oversampling = 0;
    double m_beat = 0.0, m_tempo = 0.0;
    bool m_isPlaying = false;
    std::unique_ptr<TNZParameterValue[]> m_parameters;
    int m_parameterCount = 0;
    TNZPropertyChangeCallback m_propertyChanged = nullptr;
    void* m_propertyContext = nullptr;
    bool m_isOversampled = false;
    unsigned m_maxLatency = 0;

private:
    const float* m_defaults;
};

// Master on/off: crossfades between the processed output and the dry input
// (delayed by the DSP's latency) along a 50 ms Hermite ramp.
class TNZOnOff {
public:
    // LeavingOff lasts for one processed block, which still outputs the dry signal without
    // advancing the ramp. The block after it is Active and starts the fade.
    enum State { SettledOff = 0, LeavingOff = 1, Active = 2 };

    TNZOnOff(unsigned channels, unsigned maxFrames, unsigned delay, double sampleRate)
        : m_channels(channels ? channels : 1), m_maxFrames(maxFrames), m_delay(delay),
          m_sampleRate(sampleRate > 0.0 ? sampleRate : 44100.0), m_ramp(maxFrames, 50.0, 1.0, m_sampleRate),
          m_dry(m_channels, maxFrames)
    {
        m_ramp.setJumpOnNextChange(true);
        // The line must hold a full block plus the delay, since process() reads a block that ends
        // up to m_delay frames before the newest sample. With 512 frames and a delay of 100 that
        // makes 612.
        if (m_delay) {
            m_delayLine = std::make_unique<TNZAudioCircBuffer<float>>(int(m_channels), int(maxFrames + m_delay), true);
            m_delayLine->init();
        }
    }

    void setDest(double dest)
    {
        // A dest of 1 means the processed signal and 0 the dry one; values between give a fixed
        // mix once the ramp rests.
        m_ramp.setDestWithMinPerc(dest, 0.25);
        // Counted in processed frames, not wall-clock time, so offline renders repeat exactly.
        m_framesSinceChange = 0;
        if (m_state == SettledOff)
            m_state = LeavingOff;
    }

    // Stores the dry input for the process() call that follows with the same frame count. Without
    // a delay the samples wait in m_dry, otherwise they enter the delay line.
    void preProcessFill(const TNZAudioBuffer<float>* in, unsigned frames)
    {
        frames = std::min(frames, m_maxFrames);
        if (!m_delayLine) {
            m_dry.fill(in, frames);
            return;
        }
        // The delay line expects m_channels channel pointers, so an input with another count goes
        // through m_dry, which has exactly that many.
        if (in->mNumCh != m_channels) {
            m_dry.fill(in, frames);
            m_delayLine->fillOffset(m_dry.mData, 0, int(frames));
        } else {
            m_delayLine->fillOffset(in->mData, 0, int(frames));
        }
    }

    void process(TNZAudioBuffer<float>* out, unsigned frames, unsigned latency)
    {
        frames = std::min(frames, m_maxFrames);
        // The ramp advances once per block, ahead of the channel loop, so that all channels share
        // the same gain curve.
        if (m_state == Active)
            m_ramp.vRamp(frames);
        // The line was sized for m_delay frames of history, so a larger latency could reach back
        // before its start.
        latency = std::min(latency, m_delay);
        const unsigned channels = std::min(m_channels, out->mNumCh);
        for (unsigned ch = 0; ch < channels; ++ch) {
            float* o = out->mData[ch];
            if (!o)
                continue;
            // Counts back from the newest end of the line. With a capacity of 612, 128 frames and
            // a latency of 100, the dry block starts at 384 and ends at 512, which is 100 frames
            // before the end.
            const float* dry = m_delayLine
                ? m_delayLine->getTail(int(ch)) + (m_delayLine->capacity() - int(frames) - int(latency))
                : m_dry.mData[ch];
            // Resting at 0, or not Active, gives the dry signal alone. A moving ramp needs a gain
            // per sample, and a ramp resting between 0 and 1 a single gain. At exactly 1.0 no
            // branch runs and the processed output stays untouched.
            if (m_state != Active || (!m_ramp.isMoving() && m_ramp.current() == 0.0))
                std::copy(dry, dry + frames, o);
            else if (m_ramp.isMoving())
                TNZEasingFloat<float>::vTNZ_vCrossfade(o, dry, m_ramp.rampBuffer(), o, frames);
            else if (m_ramp.current() != 1.0)
                m_ramp.vCrossfade(o, dry, o, frames);
        }
        m_framesSinceChange += frames;
        // The count runs from the last setDest(), not from the end of the ramp. At 48000 Hz the
        // state settles after more than 240000 frames at zero.
        if (m_state == Active && !m_ramp.isMoving() && m_ramp.current() == 0.0 &&
            double(m_framesSinceChange) > 5.0 * m_sampleRate)
            m_state = SettledOff;
        else if (m_state == LeavingOff)
            m_state = Active;
    }

    void clearDelay()
    {
        if (m_delayLine)
            m_delayLine->clear();
    }

    int state() const { return m_state; }
    bool isRamping() const { return m_ramp.isMoving(); }

private:
    // Members are initialised in declaration order: m_channels and m_sampleRate must stay above
    // m_dry and m_ramp, whose constructors read them.
    unsigned m_channels;
    unsigned m_maxFrames;
    unsigned m_delay;
    uint64_t m_framesSinceChange = 0;
    int m_state = Active;
    double m_sampleRate;
    std::unique_ptr<TNZAudioCircBuffer<float>> m_delayLine;
    TNZEasingFloat<float> m_ramp;
    TNZAudioBuffer<float> m_dry;
};

// Host-side wrapper: owns the DSP, copies the caller's input into its own
// buffer, lets the DSP write straight into the caller's output buffers and
// applies the master on/off. Blocks longer than the maximum frames are split.
template <typename DSP>
class TNZPublicDSP {
public:
    using Results = decltype(std::declval<DSP&>().getResults());

    TNZPublicDSP() = default;
    ~TNZPublicDSP() { cleanup(); }
    // The DSP keeps this object's address as its callback context, so a copy would share a DSP
    // that reports to the wrong shell.
    TNZPublicDSP(const TNZPublicDSP&) = delete;
    TNZPublicDSP& operator=(const TNZPublicDSP&) = delete;

    void init(unsigned maxFrames, double sampleRate, unsigned inChannels, unsigned outChannels,
              unsigned sidechainChannels)
    {
        // Releases the DSP and buffers of an earlier init(). The host's property callback is kept.
        cleanup();
        // The process loops advance by m_maxFrames, so a value of 0 would never let them end.
        m_maxFrames = maxFrames ? maxFrames : 1;
        m_sampleRate = sampleRate;
        m_inChannels = inChannels;
        m_outChannels = outChannels;
        m_sidechainChannels = sidechainChannels;
        m_dsp = std::make_unique<DSP>();
        m_dsp->init(m_maxFrames, sampleRate, inChannels, outChannels, sidechainChannels, 0);
        // Installed after the DSP's init(), so a property change reported during that call does
        // not reach the host.
        m_dsp->setPropertyChangeCallback(&TNZPublicDSP::dspPropertyChanged, this);
        m_latency = m_dsp->getMaxLatencyInSamps();

        // m_input holds the samples, main channels first and sidechain channels after them;
        // m_mainInput and m_sidechain only point into it. With 2 inputs and 1 sidechain channel,
        // m_sidechain's channel 0 is m_input's channel 2.
        m_input = std::make_unique<TNZAudioBuffer<float>>(std::max(1u, inChannels + sidechainChannels), m_maxFrames);
        m_mainInput = std::make_unique<TNZAudioBuffer<float>>(std::max(1u, inChannels));
        for (unsigned c = 0; c < inChannels; ++c)
            m_mainInput->mData[c] = m_input->mData[c];
        // With no input channels the view still has one channel, which needs a valid pointer.
        if (!inChannels)
            m_mainInput->mData[0] = m_input->mData[0];
        m_sidechain = std::make_unique<TNZAudioBuffer<float>>(std::max(1u, sidechainChannels));
        for (unsigned c = 0; c < sidechainChannels; ++c)
            m_sidechain->mData[c] = m_input->mData[inChannels + c];
        // Gets no storage of its own here: the process() methods point its channels at the
        // caller's memory for each block.
        m_output = std::make_unique<TNZAudioBuffer<float>>(std::max(1u, outChannels));
        // Output channels the caller gives no buffer for land here.
        m_spareOutput = std::make_unique<TNZAudioBuffer<float>>(std::max(1u, outChannels), m_maxFrames);
        m_onOff = std::make_unique<TNZOnOff>(outChannels, m_maxFrames, m_latency, sampleRate);
    }

    void process(const AudioBufferList* in, AudioBufferList* out, unsigned frames, const AudioTimeStamp* ts,
                 bool flag)
    {
        if (!m_dsp || !in || !out)
            return;
        // 1000 frames with a maximum of 512 run as blocks of 512 and 488, at positions 0 and 512.
        for (unsigned pos = 0; pos < frames; pos += m_maxFrames) {
            const unsigned n = std::min(m_maxFrames, frames - pos);
            copyList(in, pos, n);
            for (unsigned c = 0; c < m_output->mNumCh; ++c) {
                float* dst = nullptr;
                // Each output buffer is taken as one channel of consecutive floats. Adding pos
                // keeps later blocks in their place, while the spare buffer is reused from its
                // start.
                if (c < out->mNumberBuffers)
                    dst = static_cast<float*>(audioBufferAt(out, c)->mData);
                m_output->mData[c] = dst ? dst + pos : m_spareOutput->mData[c];
            }
            processWithBuffersDefined(n, ts, flag);
        }
    }

    void process(TNZAudioBuffer<float>* in, TNZAudioBuffer<float>* out, unsigned frames, const AudioTimeStamp* ts,
                 bool flag)
    {
        if (!m_dsp || !in || !out)
            return;
        for (unsigned pos = 0; pos < frames; pos += m_maxFrames) {
            const unsigned n = std::min(m_maxFrames, frames - pos);
            // With a sidechain and flag false, only the main channels are copied and the sidechain
            // part of m_input keeps its contents.
            const unsigned copied = (m_sidechainChannels == 0 || flag) ? m_input->mNumCh : m_inChannels;
            for (unsigned c = 0; c < copied; ++c) {
                // A mono input feeds every copied channel. Otherwise the loop stops after the last
                // channel of in; std::min keeps the index within a non-empty buffer until the test
                // below is reached.
                const float* src = in->mData[in->mNumCh == 1 ? 0 : std::min(c, in->mNumCh - 1)];
                if (c >= in->mNumCh && in->mNumCh != 1)
                    break;
                if (src)
                    std::copy(src + pos, src + pos + n, m_input->mData[c]);
            }
            for (unsigned c = 0; c < m_output->mNumCh; ++c) {
                float* dst = c < out->mNumCh ? out->mData[c] : nullptr;
                m_output->mData[c] = dst ? dst + pos : m_spareOutput->mData[c];
            }
            processWithBuffersDefined(n, ts, flag);
        }
    }

    void addAudioBuffer(unsigned index, const AudioBufferList* list, unsigned frames)
    {
        if (!m_dsp || !list)
            return;
        // A single buffer may be interleaved, so its own channel count decides, with 0 treated as
        // 1. Several buffers count as one channel each.
        unsigned channels = list->mNumberBuffers;
        if (channels == 1)
            channels = std::max(1u, audioBufferAt(list, 0)->mNumberChannels);
        auto copy = std::make_unique<TNZAudioBuffer<float>>(channels, frames);
        copyListInto(list, copy.get(), 0, frames);
        // The shell owns the copy and the DSP gets a bare pointer, valid until the next
        // addAudioBuffer() or cleanup(). The previous copy is freed whatever its index was.
        m_added = std::move(copy);
        m_dsp->addAudioBuffer(index, m_added.get());
    }

    void setParameter(int index, float value, bool force)
    {
        if (m_dsp)
            m_dsp->setParameter(index, value, force);
    }
    float getParameter(int index) { return m_dsp ? m_dsp->getParameter(index) : 0.0f; }

    void setAllDefaults()
    {
        if (!m_dsp)
            return;
        // Relies on the DSP type having a static kDefaults with an entry for each parameter.
        for (int i = 0; i < m_dsp->parameterCount(); ++i)
            m_dsp->setParameter(i, DSP::kDefaults[i], true);
    }

    void reset()
    {
        if (!m_dsp)
            return;
        m_started = false;
        // Only the delayed dry history is dropped; the on/off ramp and its state carry on, so a
        // reset does not restart a fade.
        m_onOff->clearDelay();
        m_dsp->reset();
    }

    void resetNumericMeter()
    {
        if (m_dsp)
            m_dsp->resetNumericMeter();
    }
    void setBeatAndTempo(double beat, double tempo)
    {
        if (m_dsp)
            m_dsp->setBeatAndTempo(beat, tempo);
    }
    void setIsPlaying(bool playing)
    {
        if (m_dsp)
            m_dsp->setIsPlaying(playing);
    }
    void getInternalState(float* state)
    {
        if (m_dsp)
            m_dsp->getInternalState(state);
    }
    unsigned getInternalStateSize() { return m_dsp ? m_dsp->getInternalStateSize() : 0; }
    Results getResults() { return m_dsp ? m_dsp->getResults() : Results{}; }

    unsigned getLatencyInSamps()
    {
        if (m_dsp)
            m_latency = m_dsp->getLatencyInSamps();
        return m_latency;
    }
    double getLatencyInSecs() { return m_sampleRate > 0.0 ? getLatencyInSamps() / m_sampleRate : 0.0; }

    void setPropertyChangeCallback(TNZPropertyChangeCallback callback, void* context)
    {
        m_propertyChanged = callback;
        m_propertyContext = context;
    }
    void handleDspPropertyChange(unsigned property)
    {
        // Other properties are dropped here, so the host's callback hears of latency changes only.
        if (property == kTNZPropertyLatency && m_propertyChanged)
            m_propertyChanged(m_propertyContext, kTNZPropertyLatency);
    }

    void cleanup()
    {
        // The DSP goes before the buffers because it may still hold the pointer to m_added. A
        // second call finds nothing left to release, which lets init() and the destructor both use
        // this.
        if (m_dsp) {
            m_dsp->cleanup();
            m_dsp.reset();
        }
        m_input.reset();
        m_mainInput.reset();
        m_sidechain.reset();
        m_output.reset();
        m_spareOutput.reset();
        m_added.reset();
        m_onOff.reset();
    }

    DSP* dsp() { return m_dsp.get(); }
    const TNZOnOff* onOff() const { return m_onOff.get(); }

private:
    // A plain function pointer cannot carry an object, so the shell travels as the context set in
    // init().
    static void dspPropertyChanged(void* context, unsigned property)
    {
        static_cast<TNZPublicDSP*>(context)->handleDspPropertyChange(property);
    }

    void copyList(const AudioBufferList* list, unsigned offset, unsigned frames)
    {
        copyListInto(list, m_input.get(), offset, frames);
    }

    // One interleaved buffer of several channels is de-interleaved, one mono
    // buffer goes to every channel, otherwise buffer i fills channel i.
    static void copyListInto(const AudioBufferList* list, TNZAudioBuffer<float>* dst, unsigned offset,
                             unsigned frames)
    {
        if (list->mNumberBuffers == 0)
            return;
        const AudioBuffer* first = audioBufferAt(list, 0);
        if (list->mNumberBuffers == 1 && first->mNumberChannels > 1) {
            const unsigned stride = first->mNumberChannels;
            const float* src = static_cast<const float*>(first->mData);
            if (!src)
                return;
            // Surplus source channels are ignored, and surplus destination channels keep their
            // contents.
            const unsigned channels = std::min(stride, dst->mNumCh);
            for (unsigned c = 0; c < channels; ++c) {
                float* d = dst->mData[c];
                // Frame i of channel c lies at (offset + i) * stride + c: with 2 channels and an
                // offset of 512, channel 1 starts at index 1025. The size_t casts keep the product
                // from wrapping at 32 bits.
                const float* s = src + size_t(offset) * stride + c;
                for (unsigned i = 0; i < frames; ++i)
                    d[i] = s[size_t(i) * stride];
            }
            return;
        }
        if (list->mNumberBuffers == 1) {
            const float* src = static_cast<const float*>(first->mData);
            if (!src)
                return;
            for (unsigned c = 0; c < dst->mNumCh; ++c)
                std::copy(src + offset, src + offset + frames, dst->mData[c]);
            return;
        }
        const unsigned channels = std::min(list->mNumberBuffers, dst->mNumCh);
        for (unsigned c = 0; c < channels; ++c) {
            const float* src = static_cast<const float*>(audioBufferAt(list, c)->mData);
            // A null buffer leaves its channel as it was.
            if (src)
                std::copy(src + offset, src + offset + frames, dst->mData[c]);
        }
    }

    void processWithBuffersDefined(unsigned frames, const AudioTimeStamp* ts, bool flag)
    {
        TNZParameterValue* params = m_dsp->parameterTable();
        const int count = m_dsp->parameterTableSize();
        for (int i = 0; i < count; ++i) {
            TNZParameterValue& p = params[i];
            // A forced change is used up here, so it reports in one block even when the value
            // equals previousValue. init() sets it for the whole table, which is why the first
            // block reports every parameter.
            if (p.forceChange) {
                p.changed = true;
                p.forceChange = false;
            } else {
                p.changed = p.value != p.previousValue;
            }
        }
        // Called only on a change, because setDest() restarts the frame count. Calling it for
        // every block would keep TNZOnOff from ever settling.
        if (count > 0 && params[0].changed)
            m_onOff->setDest(params[0].value);
        m_started = true;
        // The dry signal is saved first because the DSP gets a writable pointer to the same input.
        // The crossfade comes last so that it also covers what postProcess() did.
        m_onOff->preProcessFill(m_mainInput.get(), frames);
        m_dsp->process(m_mainInput.get(), m_output.get(), m_sidechain.get(), frames, ts, flag);
        m_dsp->postProcess(m_output.get(), frames, ts);
        m_onOff->process(m_output.get(), frames, m_latency);
        // Makes this block's values the reference for the next comparison and ends the period in
        // which parameterChanged() can be true.
        for (int i = 0; i < count; ++i) {
            params[i].changed = false;
            params[i].previousValue = params[i].value;
        }
    }

    unsigned m_maxFrames = 0;
    double m_sampleRate = 0.0;
    unsigned m_inChannels = 0, m_outChannels = 0, m_sidechainChannels = 0;
    std::unique_ptr<DSP> m_dsp;
    std::unique_ptr<TNZAudioBuffer<float>> m_input;
    std::unique_ptr<TNZAudioBuffer<float>> m_mainInput;
    std::unique_ptr<TNZAudioBuffer<float>> m_sidechain;
    std::unique_ptr<TNZAudioBuffer<float>> m_output;
    std::unique_ptr<TNZAudioBuffer<float>> m_spareOutput;
    std::unique_ptr<TNZAudioBuffer<float>> m_added;
    std::unique_ptr<TNZOnOff> m_onOff;
    // Starts as the DSP's maximum latency and is replaced by the current one when
    // getLatencyInSamps() is called.
    unsigned m_latency = 0;
    bool m_started = false;
    TNZPropertyChangeCallback m_propertyChanged = nullptr;
    void* m_propertyContext = nullptr;
};
