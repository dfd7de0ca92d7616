#pragma once
// The head that joins a graph to an audio device of the device layer. As a
// render head the device's IO thread calls it every cycle: it pulls the graph
// in blocks of at most its buffer's capacity (the device may hand over any
// number of frames) and adds each block into the device's interleaved output
// streams, which the layer has cleared for this cycle. As an input head it
// spreads the device's input onto mono channels and pushes them downstream.
//
// A change of the device's nominal rate restarts the whole stream (stop,
// uninitialize, initialize, start if it ran) on the main thread, the thread
// that owns the stream, and then posts "QBLAudioDeviceSampleRateChanged";
// without an application object it happens on the layer's control thread.

#include "platform/audiodevice/AudioHardwareTypes.h"
#include "project/core/QBLAudioDevice.h"
#include "project/core/QBLHeadAudioProcessor.h"

#include <atomic>
#include <memory>

QBL_DECLARE_ERROR(QBLOSXHardwareAudioProcessorError);

class QBLAudioBufferList;

class QBLOSXHardwareAudioProcessor : public QBLHeadAudioProcessor {
public:
    QBL_CLASS(QBLOSXHardwareAudioProcessor)

    QBLOSXHardwareAudioProcessor();
    ~QBLOSXHardwareAudioProcessor() override;

    std::shared_ptr<QBLAudioDevice> device() const { return m_device; }
    bool setDevice(const std::shared_ptr<QBLAudioDevice>& device, QBLErrorRef* error = nullptr);

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool initializeForInput(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    bool start(QBLErrorRef* error = nullptr) override;
    bool stop(QBLErrorRef* error = nullptr) override;

    // One cycle on the device's IO thread.
    void renderAudioToBuffer(AudioBufferList* output, const AudioTimeStamp& time);
    void inputWithBuffer(const AudioBufferList* input, const AudioTimeStamp& time);
    // Restarts the head's stream at the device's new rate.
    void deviceSampleRateChanged();
    // Blocks the graph rendered with a non-finite sample: the device got
    // silence for them instead.
    uint64_t nonFiniteBlocks() const { return m_nonFiniteBlocks.load(std::memory_order_relaxed); }
    // Frames handed to the device since the head was made, and of those the
    // trailing run in which the graph gave nothing but silence: what lets
    // the stream stop the device once a stop's tails have died away.
    uint64_t framesRendered() const { return m_framesRendered.load(std::memory_order_relaxed); }
    // The frame count after the last block that was not silent.
    uint64_t soundEnd() const { return m_soundEnd.load(std::memory_order_relaxed); }
    uint64_t silentFrames() const
    {
        // The count first: its block's sound mark was stored before it.
        const uint64_t rendered = m_framesRendered.load(std::memory_order_acquire);
        const uint64_t sound = m_soundEnd.load(std::memory_order_relaxed);
        return rendered > sound ? rendered - sound : 0;
    }

private:
    bool initializeForDirection(bool render, QBLErrorRef* error);
    static OSStatus renderProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                               AudioBufferList*, const AudioTimeStamp*, void*);
    static OSStatus inputProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                              AudioBufferList*, const AudioTimeStamp*, void*);
    static OSStatus rateListener(AudioObjectID, uint32_t, const AudioObjectPropertyAddress*, void*);
    void releaseDevice();

    std::shared_ptr<QBLAudioDevice> m_device;
    AudioDeviceIOProcID m_procID = nullptr;
    std::shared_ptr<QBLAudioBufferList> m_buffer;
    bool m_listening = false;
    std::atomic<uint64_t> m_nonFiniteBlocks{0};
    std::atomic<uint64_t> m_framesRendered{0};
    std::atomic<uint64_t> m_soundEnd{0};  // m_framesRendered after the last block that was not silent
    std::weak_ptr<QBLAudioProcessor> m_self;  // for the rate listener's hop
};
