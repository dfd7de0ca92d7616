#pragma once
// One audio-unit instance: properties by ID, scope and element; parameters;
// initialize, uninitialize, reset; rendering that pulls input through the
// installed callback. This base holds what every unit shares (formats,
// maximum frames, callback, host identity, quality, offline flag, class info,
// presets, parameter storage); a unit supplies its parameters and its DSP.
//
// Threads: properties, initialization and presets are set from one
// configuring thread (main or a job's). render() runs on the render thread.
// A parameter set from any thread is an atomic store, copied into the values
// the DSP reads at the start of the next render; the latency is an atomic.

#include "platform/audiounits/AudioUnitTypes.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class AudioUnitEffect;
class AudioUnitParameterListener;

// The latency property carries seconds, which hosts turn back into frames.
// Published as the smallest seconds whose product with the rate is not
// below the frames, so a host that truncates gets the frames back too.
double AudioUnitLatencySecondsForFrames(double frames, double rate);
// Whole frames of a published latency: the nearest frame (a few ulps of
// rounding never cost a frame); 0 for anything not positive and finite.
uint64_t AudioUnitLatencyFramesForSeconds(double seconds, double rate);

class AudioUnitInstance {
public:
    struct Identity {
        AudioComponentDescription description;
        QString name;  // "Maker: Name"
        uint32_t version = 0;
    };
    struct ParameterDefinition {
        AudioUnitParameterID id = 0;
        QString name;
        uint32_t unit = kAudioUnitParameterUnit_Generic;
        float minimum = 0;
        float maximum = 1;
        float defaultValue = 0;
        bool writable = true;
        // Display flags (integer, logarithmic, named values) added to the
        // parameter info's own.
        uint32_t flags = 0;
        AudioUnitParameterValueNames valueNames = {};  // with ..._ValuesHaveStrings or ..._ValuesHaveLabels
        QString identifier = {};  // see AudioUnitParameterInfo
    };
    struct FactoryPreset {
        QString name;
        QMap<AudioUnitParameterID, float> values;
    };

    explicit AudioUnitInstance(Identity identity);
    virtual ~AudioUnitInstance();
    AudioUnitInstance(const AudioUnitInstance&) = delete;
    AudioUnitInstance& operator=(const AudioUnitInstance&) = delete;

    const AudioComponentDescription& componentDescription() const { return m_identity.description; }
    const QString& componentName() const { return m_identity.name; }

    // Properties. `size` is the payload's size as AudioUnitTypes.h lists it;
    // a wrong size is refused with kAudio_ParamError.
    OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, uint32_t* size,
                             bool* writable);
    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                         uint32_t* size);
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         uint32_t size);

    // Parameters (global scope, element 0). Values are held to the range;
    // setting does not notify (AUParameterSet does).
    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue* value) const;
    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue value, uint32_t bufferOffset);

    OSStatus initialize();
    OSStatus uninitialize();
    OSStatus reset(AudioUnitScope scope, AudioUnitElement element);
    bool isInitialized() const { return m_initialized; }

    // Renders `frames` into `data` (the caller's buffers, one per output
    // channel, each at least frames x 4 bytes). Inline, as every block of
    // every hosted unit passes here.
    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, uint32_t bus,
                    uint32_t frames, AudioBufferList* data)
    {
        Q_UNUSED(flags);
        if (!m_initialized)
            return kAudioUnitErr_Uninitialized;
        if (bus != 0)
            return kAudioUnitErr_InvalidElement;
        if (frames > m_maximumFrames)
            return kAudioUnitErr_TooManyFramesToProcess;
        if (!data || !timeStamp || data->mNumberBuffers != m_outputFormat.mChannelsPerFrame)
            return kAudio_ParamError;
        const uint32_t bytes = frames * uint32_t(sizeof(float));
        for (uint32_t c = 0; c < data->mNumberBuffers; ++c) {
            if (!data->mBuffers[c].mData || data->mBuffers[c].mDataByteSize < bytes)
                return kAudio_ParamError;
        }
        takeParameterValues();
        return doRender(*timeStamp, frames, data);
    }

    // The effect's side of this unit, for hosts that fill its input
    // themselves; null for a unit that is no effect.
    virtual AudioUnitEffect* effect() { return nullptr; }

    // Change notification for listeners: at once on the main thread; from any
    // other thread (automation on the render thread) a counter bump that
    // listeners poll on the main thread, so nothing locks or allocates there.
    void parameterChanged(AudioUnitParameterID id, const AudioUnitParameterListener* sender = nullptr);
    // The render-side form whatever the thread: listeners hear of it at their
    // next poll. No lock, no allocation.
    void parameterChangedLater(AudioUnitParameterID id);

    // The latency in seconds; read without a lock.
    double latencySeconds() const { return m_latencySeconds.load(std::memory_order_relaxed); }

    // Why the last initialization failed, in words a user can act on; empty
    // when the status says all there is.
    const QString& failureReason() const { return m_failureReason; }
    // Whether the unit has replaced output that was not finite (NaN or
    // infinite) by silence since it was made. Listeners hear of the first
    // such block as a change of every parameter.
    bool silencedNonFiniteOutput() const { return m_silencedNonFinite.load(std::memory_order_relaxed); }

protected:
    // Set once, from the subclass's constructor.
    void setParameterDefinitions(std::vector<ParameterDefinition> definitions);
    const std::vector<ParameterDefinition>& parameterDefinitions() const { return m_definitions; }
    // The value the DSP reads during a render (copied in at its start).
    float parameterAt(size_t index) const { return m_current[index]; }
    // During a render: whether the values were copied in at its start (a set
    // since the last render, or the first render after initialization).
    bool parametersChanged() const { return m_parametersChanged; }
    int indexOfParameter(AudioUnitParameterID id) const;
    // The range of parameter `index` changed (it depends on the sample
    // rate): a value still at the old default moves to the new one, any
    // other is held to the new range. Configuring thread, uninitialized or
    // initializing.
    void setParameterRange(size_t index, float minimum, float maximum, float defaultValue);
    void setFailureReason(const QString& reason) { m_failureReason = reason; }
    // Render thread: the block's output was silenced; no lock, no allocation.
    void reportNonFiniteOutput()
    {
        if (!m_silencedNonFinite.exchange(true, std::memory_order_relaxed)) [[unlikely]]
            parameterChangedLater(kAUParameterListener_AnyParameter);
    }
    // A value the unit itself reports (a meter), stored without notifying.
    void publishParameter(size_t index, float value) { m_values[index].store(value, std::memory_order_relaxed); }
    void setLatencySeconds(double seconds) { m_latencySeconds.store(seconds, std::memory_order_relaxed); }
    void setLatencyFrames(double frames, double rate) { setLatencySeconds(AudioUnitLatencySecondsForFrames(frames, rate)); }

    // At a render's start: the values set since the last render into the
    // DSP's copy (the first render after initialization sees them changed).
    void takeParameterValues()
    {
        const uint32_t sequence = m_valuesSequence.load(std::memory_order_acquire);
        m_parametersChanged = m_copiedSequence != sequence || m_copyPending;
        if (m_parametersChanged) [[unlikely]]
            copyChangedParameterValues(sequence);
    }

    // Pulls `frames` of input (bus 0) into `into`; kAudioUnitErr_NoConnection
    // without a callback. Inline: every block of every unit passes here.
    OSStatus pullInput(const AudioTimeStamp& timeStamp, uint32_t frames, AudioBufferList* into)
    {
        if (!m_callback.inputProc)
            return kAudioUnitErr_NoConnection;
        for (uint32_t c = 0; c < into->mNumberBuffers; ++c)
            into->mBuffers[c].mDataByteSize = frames * uint32_t(sizeof(float));
        return pullSizedInput(timeStamp, frames, into);
    }
    // The same for a list whose buffer sizes the caller has set to frames x 4.
    OSStatus pullSizedInput(const AudioTimeStamp& timeStamp, uint32_t frames, AudioBufferList* into)
    {
        if (!m_callback.inputProc)
            return kAudioUnitErr_NoConnection;
        AudioUnitRenderActionFlags flags = 0;
        return m_callback.inputProc(m_callback.inputProcRefCon, &flags, &timeStamp, 0, frames, into);
    }
    bool hasInputCallback() const { return m_callback.inputProc != nullptr; }

    uint32_t maximumFramesPerSlice() const { return m_maximumFrames; }
    const AudioStreamBasicDescription& inputFormat() const { return m_inputFormat; }
    const AudioStreamBasicDescription& outputFormat() const { return m_outputFormat; }
    uint32_t renderQuality() const { return m_renderQuality; }
    bool isOfflineRender() const { return m_offlineRender.load(std::memory_order_relaxed) != 0; }

    // Hooks.
    virtual bool supportsRenderQuality() const { return false; }
    // A unit that converts formats accepts different input and output rates;
    // an effect needs equal rates and channel counts.
    virtual bool convertsFormats() const { return false; }
    virtual OSStatus doInitialize() = 0;
    virtual void doUninitialize() {}
    virtual void doReset() {}
    virtual OSStatus doRender(const AudioTimeStamp& timeStamp, uint32_t frames, AudioBufferList* data) = 0;
    virtual void offlineRenderChanged() {}
    // Properties a unit adds (complexity, ...): kAudioUnitErr_InvalidProperty
    // when it has none of that ID.
    virtual OSStatus getExtraPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, uint32_t* size, bool* writable);
    virtual OSStatus getExtraProperty(AudioUnitPropertyID id, AudioUnitScope scope, void* data, uint32_t size);
    virtual OSStatus setExtraProperty(AudioUnitPropertyID id, AudioUnitScope scope, const void* data, uint32_t size);
    // Class-info keys a unit adds, and their restoring (after the parameters).
    virtual void addClassInfo(QVariantMap& info) const { Q_UNUSED(info); }
    virtual OSStatus restoreClassInfo(const QVariantMap& info) { Q_UNUSED(info); return noErr; }
    virtual QList<FactoryPreset> factoryPresets() const { return {}; }
    // A parameter set from outside (any thread).
    virtual void parameterWasSet(size_t index) { Q_UNUSED(index); }

private:
    friend class AudioUnitParameterListener;
    QVariantMap classInfo() const;
    OSStatus setClassInfo(const QVariantMap& info);
    OSStatus setFormat(AudioUnitScope scope, const AudioStreamBasicDescription& format);
    // The set values into the DSP's copy; the first form (initialization)
    // also marks them changed for the next render.
    void copyParameterValues();
    void copyParameterValues(uint32_t sequence);
    // The render's copy, out of line: most blocks have nothing to copy.
    void copyChangedParameterValues(uint32_t sequence);

    Identity m_identity;
    std::vector<ParameterDefinition> m_definitions;
    std::unique_ptr<std::atomic<float>[]> m_values;
    std::unique_ptr<float[]> m_current;
    // Bumped by every set; a render copies the values in only when it moved.
    std::atomic<uint32_t> m_valuesSequence{0};
    uint32_t m_copiedSequence = 0;  // render side
    bool m_copyPending = true;
    bool m_parametersChanged = false;
    std::unique_ptr<std::atomic<uint32_t>[]> m_changeCounts;
    std::atomic<uint32_t> m_anyChangeCount{0};

    bool m_initialized = false;
    uint32_t m_maximumFrames = 1156;
    AudioStreamBasicDescription m_inputFormat;
    AudioStreamBasicDescription m_outputFormat;
    AURenderCallbackStruct m_callback;
    AUHostVersionIdentifier m_host;
    uint32_t m_renderQuality = 127;
    std::atomic<uint32_t> m_offlineRender{0};
    AUPreset m_presentPreset{0, {}};
    std::atomic<double> m_latencySeconds{0};
    std::atomic<bool> m_silencedNonFinite{false};
    QString m_failureReason;

    std::mutex m_listenersLock;  // main side only
    std::vector<AudioUnitParameterListener*> m_listeners;
};

// Sets a parameter and tells every listener of it but `sender`.
OSStatus AUParameterSet(AudioUnitParameterListener* sender, void* sendingObject, AudioUnitInstance* unit,
                        AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                        AudioUnitParameterValue value, uint32_t bufferOffset);
// Tells the unit's listeners that `id` (or every parameter) changed.
void AUParameterListenerNotify(AudioUnitParameterListener* sender, AudioUnitInstance* unit, AudioUnitParameterID id);
