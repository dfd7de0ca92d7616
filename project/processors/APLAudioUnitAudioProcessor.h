#pragma once
// Hosts one audio unit in a processing graph: binds a component by its three
// codes, lets the unit pull the input bus through its input callback,
// publishes the unit's parameters, keeps its class info in the settings,
// reports (and can compensate) its latency and applies automations at block
// starts. Changes of the unit's parameters post the parameter-change
// notification on the main thread.

#include "platform/audiounits/AudioUnitTypes.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/core/QBLRanges.h"

#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

QBL_DECLARE_ERROR(APLAudioUnitAudioProcessorError);

class AudioUnitEffect;
class AudioUnitInstance;
class AudioUnitParameterListener;
class QBLAudioBufferList;

class APLAudioUnitAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(APLAudioUnitAudioProcessor)

    APLAudioUnitAudioProcessor();
    ~APLAudioUnitAudioProcessor() override;

    // Binds the first component matching the codes (replacing any earlier
    // binding). Codes: 1 none matches; otherwise the unit's status.
    bool setComponent(uint32_t type, uint32_t subType, uint32_t manufacturer, QBLErrorRef* error = nullptr);
    AudioUnitInstance* audioUnit() const { return m_audioUnit.get(); }

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    QString manufacturer() const { return m_manufacturer; }
    void setManufacturer(const QString& manufacturer) { m_manufacturer = manufacturer; }
    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }
    bool isLatencyCompensationEnabled() const { return m_latencyCompensation.load(std::memory_order_relaxed); }
    void setLatencyCompensationEnabled(bool enabled) { m_latencyCompensation.store(enabled, std::memory_order_relaxed); }
    QVariantMap parameterValues() const;
    void setParameterValues(const QVariantMap& values);

    QString description() const;
    // "EffectAudioUnitEditor" once the application registers it, else
    // "APLAudioUnitEditor".
    QString editorClass() const override;
    // The provider's reason when it refused the component, else that it is
    // not installed, or that a scan under way may still list it; empty while
    // a component is bound or none is named.
    QString unavailableReason() const override { return m_unavailableReason; }

    // Settings naming a component no provider listed while a background
    // scan was under way: the scan may still list it.
    bool isWaitingForScan() const { return m_waitingForScan; }
    // Whether the component the kept settings name is listed now.
    bool isNamedComponentListed() const;
    // Binds the component the kept settings name and applies what they
    // kept (class info, the enabled flag, automations keyed by parameter).
    // Main thread, while nothing renders the processor; one already
    // initialized (a graph owner keeps it set up) initializes the unit as
    // that initialization found the graph. False, the failure becoming the
    // reason, when the unit cannot be made or set up; the processor then
    // passes its input on as before.
    bool bindNamedComponent(QBLErrorRef* error = nullptr);
    // For one that a graph renders: the next initialization binds it first,
    // so that the graph owner's rebuild brings it in.
    void bindNamedComponentAtInitialization() { m_bindsAtInitialization.store(true); }
    // The scan ended without listing it: the reason becomes the provider's
    // (or that it is not installed).
    void stopWaitingForScan();
    // Posted (object: the processor) on the thread that bound the unit or
    // ended the wait.
    static inline const QString availabilityDidChangeNotification =
        QStringLiteral("APLAudioUnitAudioProcessorAvailabilityDidChange");

    // Adds "componentType", "componentSubType", "componentManufacturer",
    // "name", "manufacturer", "enabled" and "parameters" (the class info).
    // Settings naming a component that is not listed (not installed, or
    // refused by its provider) are taken and kept as they are, so that a
    // document keeps the effect; the processor then passes its input on.
    QVariantMap settings() const override;
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;
    // Applies pending class info; kept for the next initialization when the
    // unit refuses it.
    void assignParameterValues();
    void buildParameters();

    // Property access on the unit; a size other than 4 (or 8) fails with 99.
    bool getUnsignedIntValue(uint32_t& value, AudioUnitPropertyID property, AudioUnitScope scope,
                             AudioUnitElement element, QBLErrorRef* error = nullptr) const;
    bool getDoubleValue(double& value, AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                        QBLErrorRef* error = nullptr) const;
    bool setUnsignedIntValue(uint32_t value, AudioUnitPropertyID property, AudioUnitScope scope,
                             AudioUnitElement element, QBLErrorRef* error = nullptr);

    // Parameters: the value-and-ID forms address the unit; the key forms go
    // through the descriptions (scope 0, element 0).
    // The short text of a parameter unit ("Hz", "dB"; empty for none).
    static QString unitsText(uint32_t unit);
    float valueForParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element) const;
    void setValue(float value, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element);
    QVariant valueForParameterKey(const QString& key) const override;
    // A parameter's name (as documents made when parameters were keyed by
    // name have it) reaches the last parameter of that name.
    QString parameterKeyFor(const QString& key) const override;
    void setValue(const QVariant& value, const QString& key) override;
    using QBLAudioProcessor::setValue;
    // Posts "QBLAudioProcessorParameterDidChange" for the parameter's key.
    void parameterDidChange(AudioUnitParameterID id);

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool initializeForInput(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    uint64_t latency() const override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;
    void input(QBLAudioBufferList& buffer, QBLAudioInputBus& bus, QBLAudioStreamRenderInfo& info) override;

    // The unit's input request (render thread).
    virtual void renderCallback(QBLAudioBufferList& buffer);
    void renderAutomationsForRange(int64_t start, uint64_t frames);

    // The unit's render time line (frames since binding or the last reset).
    double audioUnitSampleTime() const { return m_timeStamp.mSampleTime; }

protected:
    // Typed properties that subclasses offer by key (key-value coding):
    // a key here names a unit parameter ID, ahead of the descriptions.
    struct KeyedParameter {
        const char* key;
        AudioUnitParameterID id;
    };
    virtual std::vector<KeyedParameter> keyedParameters() const { return {}; }
    QBLAudioStreamRenderInfo* renderCallbackInfo() const { return m_renderCallbackInfo; }
    // The unit's status as this processor's error with `action`.
    bool fail(QBLErrorRef* error, OSStatus status, const QString& action) const;
    // Makes the scratch buffer for priming: channels x the output's maximum.
    bool makeLatencyBuffer(uint64_t channels, uint64_t frames, QBLErrorRef* error);
    double outputSampleRate() const { return m_outputSampleRate.load(std::memory_order_relaxed); }
    void setOutputSampleRate(double rate) { m_outputSampleRate.store(rate, std::memory_order_relaxed); }
    // Sets formats (float, non-interleaved; `packed` adds the packed flag) on
    // output then input, and the maximum frames; then initializes the unit.
    bool configureUnit(double outputRate, double inputRate, uint32_t channels, uint64_t maxFrames, bool packed,
                       QBLErrorRef* error);
    // The next running block primes the unit, wherever it starts: for a
    // subclass that has just cleared the unit's state (render thread).
    void primeAtNextRunningBlock() { m_nextSampleTime = INT64_MAX; }
    // Runs the unit over `frames` output frames ahead of the block and
    // throws them away (render thread; the scratch buffer of priming).
    void discardOutput(uint64_t frames, QBLAudioStreamRenderInfo& info);

private:
    static OSStatus inputProc(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                              uint32_t bus, uint32_t frames, AudioBufferList* data);
    void disposeUnit();
    void pullInputBus(QBLAudioBufferList& buffer);  // renderCallback's work
    void renderCompensating(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info);
    // An effect unit hosted by this very class: the input bus is pulled
    // straight into the unit's input buffers (no callback, no copy).
    void bindEffectInput(uint64_t maxFrames);
    void prepareAutomationSlots();
    // The parameter a key names: its description's key, or (as documents
    // made when parameters were keyed by name have it) a parameter's name.
    bool parameterIDForKey(const QString& key, AudioUnitParameterID* id) const;
    // Automations saved under the name of a parameter that alone has that
    // name take that parameter's key.
    void keyAutomationsByParameter();
    void reportSilencedOutput();
    bool bindNamed(bool initializeAsBefore, QBLErrorRef* error);

    QString m_name;
    QString m_manufacturer;
    // The component's codes and class info as the settings named them,
    // while it is unavailable.
    QVariantMap m_unavailableSettings;
    QString m_unavailableReason;
    bool m_waitingForScan = false;
    std::atomic<bool> m_bindsAtInitialization{false};
    // What every block reads, kept together (two cache lines with the
    // sample time).
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_latencyCompensation{false};
    std::unique_ptr<AudioUnitInstance> m_audioUnit;
    QBLAudioStreamRenderInfo* m_renderCallbackInfo = nullptr;  // only during a render call
    // Set by bindEffectInput: the unit's effect side and a list over its
    // input buffers (valid while the unit hands out the same input list).
    AudioUnitEffect* m_effect = nullptr;
    QBLAudioBufferList* m_effectInputBuffer = nullptr;  // m_effectInput's
    const AudioBufferList* m_effectInputList = nullptr;
    QBLAudioInputBus* m_plainInputBus = nullptr;  // the input bus when of the base class
    AudioTimeStamp m_timeStamp;
    std::shared_ptr<QBLAudioBufferList> m_effectInput;
    std::unique_ptr<AudioUnitParameterListener> m_listener;
    std::shared_ptr<QBLAudioBufferList> m_latencyBuffer;
    std::shared_ptr<QBLAudioBufferList> m_callbackBuffer;  // wraps the unit's buffers, no copy
    QBLAudioBufferList* m_inputRenderBufferList = nullptr;
    // Set by the initializations: the object is of this very class, so the
    // input callback is this class's (the render thread reads it).
    bool m_ownRenderCallback = false;
    int64_t m_nextSampleTime = INT64_MAX;
    uint64_t m_lastLatency = 0;
    bool m_reportedSilencedOutput = false;
    std::atomic<double> m_outputSampleRate{0};
    mutable std::mutex m_parameterValuesLock;
    QVariantMap m_parameterValues;

    // One slot per parameter key, made when the descriptions are built, so
    // the render thread applies automations without copying or sorting.
    struct AutomationSlot {
        QString key;
        AudioUnitParameterID id = 0;
        bool active = false;
        double firstLocation = 0;
        float value = 0;
        double candidateLocation = 0;
        bool hasCandidate = false;
    };
    std::vector<AutomationSlot> m_automationSlots;
};
