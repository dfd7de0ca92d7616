#pragma once
// The device layer: PortAudio devices (ALSA and JACK host APIs) plus an
// always-present null output and null input device, addressed by 32-bit
// device IDs that are stable hashes of "<host API>:<device name>".
//
// Each device has one backend stream, opened while at least one client IO
// procedure runs. Every cycle the layer zeroes the output buffers and calls
// each running client, which adds into them. The output and input are lists
// of streams of interleaved 32-bit floats.
//
// PortAudio is initialised on first use, unless SONAVEL_AUDIO_BACKEND=null is
// set in the environment or setPortAudioEnabled(false) was called before;
// then only the null devices exist. PortAudio announces no changes, so the
// layer watches the system's sound device nodes (/dev/snd, or the folder
// SONAVEL_SOUND_DEVICE_FOLDER names) and, once they change, a control thread
// reads PortAudio's list again (when no PortAudio stream is open) and calls
// the property listeners; nothing wakes periodically. Changes made through
// this layer (rate, buffer size) are announced at once on the same thread.
//
// Hog mode, data sources, channel names and the configuration application do
// not exist here: their queries answer kAudioHardwareUnknownPropertyError, as
// a device that lacks them would.

#include "platform/audiodevice/AudioHardwareTypes.h"

#include <QString>

#include <functional>
#include <utility>
#include <vector>

class AudioHardware {
public:
    static void setPortAudioEnabled(bool enabled);
    static bool isPortAudioEnabled();
    // Loads alsa-lib, which routes its error printing (process-wide) to a
    // handler that prints nothing; called before anything opens alsa-lib
    // behind the layers' backs (PortAudio).
    static void silenceAlsaErrors();

    // Device list in the platform's order: PortAudio devices, then the null
    // output and the null input.
    static OSStatus devices(std::vector<AudioObjectID>& ids);
    // kAudioObjectUnknown when there is none of that direction.
    static OSStatus defaultInputDevice(AudioObjectID& id);
    static OSStatus defaultOutputDevice(AudioObjectID& id);
    static OSStatus systemOutputDevice(AudioObjectID& id);
    static AudioObjectID nullOutputDevice();
    static AudioObjectID nullInputDevice();
    // The stable non-zero ID of a UID (also of a device not present now).
    static AudioObjectID deviceIDForUID(const QString& uid);

    static OSStatus name(AudioObjectID device, QString& name);
    static OSStatus uid(AudioObjectID device, QString& uid);
    // Channels of each stream of the scope, in order (empty: none).
    static OSStatus streamConfiguration(AudioObjectID device, uint32_t scope, std::vector<uint32_t>& channelsPerStream);
    static OSStatus elementName(AudioObjectID device, uint32_t scope, uint32_t element, QString& name);
    static OSStatus nominalSampleRate(AudioObjectID device, double& rate);
    static OSStatus setNominalSampleRate(AudioObjectID device, double rate);
    static OSStatus availableSampleRates(AudioObjectID device, std::vector<std::pair<double, double>>& ranges);
    static OSStatus bufferFrameSize(AudioObjectID device, uint32_t scope, uint32_t& frames);
    static OSStatus setBufferFrameSize(AudioObjectID device, uint32_t scope, uint32_t frames);
    static OSStatus bufferFrameSizeRange(AudioObjectID device, uint32_t scope, double& minimum, double& maximum);
    static OSStatus safetyOffset(AudioObjectID device, uint32_t scope, uint32_t& frames);
    // Frames from the buffer to the converter (0 for the null devices).
    static OSStatus latency(AudioObjectID device, uint32_t scope, uint32_t& frames);

    // Not on Linux: kAudioHardwareUnknownPropertyError.
    static OSStatus dataSources(AudioObjectID device, uint32_t scope, std::vector<uint32_t>& ids);
    static OSStatus dataSourceName(AudioObjectID device, uint32_t scope, uint32_t source, QString& name);
    static OSStatus currentDataSources(AudioObjectID device, uint32_t scope, std::vector<uint32_t>& ids);
    static OSStatus setCurrentDataSources(AudioObjectID device, uint32_t scope, const std::vector<uint32_t>& ids);
    static OSStatus configurationApplication(AudioObjectID device, QString& bundleIdentifier);
    static OSStatus hogModeOwner(AudioObjectID device, int32_t& pid);
    static OSStatus toggleHogMode(AudioObjectID device);

    // Client IO procedures. A stopped procedure is not called again once
    // deviceStop returns. Start and stop are refused on the device's own IO
    // thread.
    static OSStatus createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                   AudioDeviceIOProcID& procID);
    static OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID);
    static OSStatus deviceStart(AudioObjectID device, AudioDeviceIOProcID procID);
    static OSStatus deviceStop(AudioObjectID device, AudioDeviceIOProcID procID);
    static bool isRunning(AudioObjectID device);
    // Tests: how often PortAudio's device list was read again since the start.
    static uint64_t deviceListReadsForTesting();

    // Listeners run on the control thread; after removal returns the
    // listener is neither called again nor still running elsewhere. A
    // wildcard scope or element in the address matches every one.
    static OSStatus addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                        AudioObjectPropertyListenerProc proc, void* clientData);
    static OSStatus removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                           AudioObjectPropertyListenerProc proc, void* clientData);

    // The null devices, for tests and machines without sound. Changes apply
    // while the device is stopped; a running device restarts its IO thread.
    struct NullDeviceConfiguration {
        double sampleRate = 48000;
        uint32_t bufferFrames = 512;
        std::vector<uint32_t> streams{2};
        // Frames of successive cycles, repeated; empty: bufferFrames each.
        std::vector<uint32_t> callbackFrames;
        uint32_t safetyOffset = 0;
    };
    static OSStatus configureNullDevice(AudioObjectID device, const NullDeviceConfiguration& configuration);
    static NullDeviceConfiguration nullDeviceConfiguration(AudioObjectID device);
    // Test hooks on a null device's IO thread: `before` may fill the input
    // (silence otherwise); `after` sees the output that the clients made.
    using NullDeviceHook = std::function<void(AudioBufferList* input, const AudioBufferList* output,
                                              const AudioTimeStamp& time)>;
    static void setNullDeviceHooks(AudioObjectID device, NullDeviceHook before, NullDeviceHook after);

    // Tests: a further null output device "Null:<name>" (two channels,
    // 48 kHz) joins the end of the list, or leaves it; each is announced as
    // a change of the device list. A device that leaves stops its stream
    // first (no client is called again), keeps its ID and fails every query,
    // as an unplugged device does. The first null output cannot leave.
    static AudioObjectID addNullOutputDeviceForTesting(const QString& name);
    static void removeNullOutputDeviceForTesting(AudioObjectID device);
};
