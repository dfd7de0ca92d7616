#pragma once
// Internals shared by the device table and its two backends.

#include "platform/audiodevice/AudioHardware.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct AudioDeviceIOProcRecord {
    AudioDeviceIOProc proc = nullptr;
    void* clientData = nullptr;
    bool running = false;  // guarded by the device's ioLock
};

// One open stream of a device: a thread of its own (null device) or a
// PortAudio stream. start() begins the cycles, stop() returns after the last.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual OSStatus start() = 0;
    virtual void stop() = 0;
    virtual uint32_t latencyFrames(uint32_t scope) const = 0;
    bool isIOThread() const { return m_ioThread.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

protected:
    std::atomic<std::thread::id> m_ioThread{};
};

struct HardwareDevice {
    AudioObjectID id = 0;
    QString uid;
    QString name;
    QString hostApi;
    bool isNull = false;
    bool nullOutput = false;

    // Description; guarded by the table lock (re-enumeration rewrites it).
    bool present = true;
    int paIndex = -1;
    std::vector<uint32_t> inputStreams;
    std::vector<uint32_t> outputStreams;
    double defaultRate = 48000;
    double lowLatency[2] = {0, 0};  // seconds: input, output

    // Settings; guarded by controlLock, which also serializes the backend's
    // life. The IO thread reads none of them (the backend copies them).
    std::mutex controlLock;
    double rate = 0;  // 0: the default rate
    bool rateSetHere = false;
    uint32_t bufferFrames = 512;
    std::vector<uint32_t> callbackFrames;
    uint32_t nullSafetyOffset = 0;
    AudioHardware::NullDeviceHook before;
    AudioHardware::NullDeviceHook after;
    std::unique_ptr<AudioBackend> backend;

    // The clients; changed under controlLock and ioLock, walked by the IO
    // thread under ioLock, which it only tries to take.
    std::mutex ioLock;
    std::vector<std::unique_ptr<AudioDeviceIOProcRecord>> procs;

    double currentRate() const { return rate > 0 ? rate : defaultRate; }

    // One cycle: zero the output, then every running client adds into it. A
    // cycle that finds the clients being changed stays silent.
    void dispatch(const AudioBufferList* input, AudioBufferList* output, const AudioTimeStamp& time)
    {
        if (output) {
            for (uint32_t i = 0; i < output->mNumberBuffers; ++i)
                if (output->mBuffers[i].mData)
                    std::fill_n(static_cast<char*>(output->mBuffers[i].mData), output->mBuffers[i].mDataByteSize, 0);
        }
        std::unique_lock lock(ioLock, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        for (const auto& p : procs)
            if (p->running)
                p->proc(id, &time, input, &time, output, &time, p->clientData);
    }
};

// PortAudio, reached only through these functions (all under one lock).
namespace PortAudioLayer {
struct DeviceDescription {
    QString hostApi;
    QString name;
    int index = -1;
    int inputChannels = 0;
    int outputChannels = 0;
    double defaultRate = 0;
    double lowInputLatency = 0;
    double lowOutputLatency = 0;
};
// Initialises PortAudio on first call; `refresh` terminates and initialises
// it again to see new devices, which is done only while no stream is open.
// False when PortAudio cannot be used.
bool enumerate(bool refresh, std::vector<DeviceDescription>& devices, int& defaultInput, int& defaultOutput);
bool isRateSupported(int index, int inputChannels, int outputChannels, double rate);
std::unique_ptr<AudioBackend> makeBackend(HardwareDevice& device);
void terminate();
}

uint64_t audioHostTimeNow();
