// PortAudio behind the device layer: enumeration of the ALSA and JACK devices
// and one stream per device that hands each cycle to the layer's dispatch.

#include "platform/audiodevice/Alsa.h"
#include "platform/audiodevice/AudioHardwarePrivate.h"
#include "platform/foundation/LazyLibrary.h"

#include <portaudio.h>

#include <cmath>
#include <cstdlib>

namespace {

// PortAudio brings JACK and Berkeley DB with it; all three are mapped when
// devices are first enumerated or opened, not when a program linking the
// device layer starts (most never touch a sound card).
#define SONAVEL_PORTAUDIO_FUNCTIONS(X) \
    X(Pa_CloseStream) \
    X(Pa_GetDefaultInputDevice) \
    X(Pa_GetDefaultOutputDevice) \
    X(Pa_GetDeviceCount) \
    X(Pa_GetDeviceInfo) \
    X(Pa_GetHostApiInfo) \
    X(Pa_GetStreamInfo) \
    X(Pa_Initialize) \
    X(Pa_IsFormatSupported) \
    X(Pa_OpenStream) \
    X(Pa_StartStream) \
    X(Pa_StopStream) \
    X(Pa_Terminate)

// One pointer for each name in the list above, with its type taken from portaudio.h, so a function
// called through g_pa keeps its declared signature. To use a further PortAudio function, add it to
// the list.
struct PortAudio {
#define SONAVEL_PORTAUDIO_POINTER(name) decltype(&::name) name = nullptr;
    SONAVEL_PORTAUDIO_FUNCTIONS(SONAVEL_PORTAUDIO_POINTER)
#undef SONAVEL_PORTAUDIO_POINTER
};

// Null when the library or one of its functions cannot be found; it stays
// loaded for the life of the process.
const PortAudio* loadPortAudio()
{
    // The static is initialised once, so a failed load is remembered too and later calls get null
    // without searching again.
    static const auto loaded = loadFunctions<PortAudio>(
        {"libportaudio.so.2"},
        [](LazyLibrary& library, PortAudio& functions) { SONAVEL_PORTAUDIO_FUNCTIONS(SONAVEL_LAZY_FIND) });
    return loaded.failure.empty() ? &loaded.functions : nullptr;
}

// Set (under paLock) by the first initialization that found the library.
const PortAudio* g_pa = nullptr;

// Guards g_pa, g_initialized, g_openStreams and each stream's m_stream. It is not recursive, so
// code that holds it must not call a function that takes it.
std::mutex& paLock()
{
    static std::mutex lock;
    return lock;
}
bool g_initialized = false;
// Streams opened and not yet closed. enumerate() restarts PortAudio only at 0, because
// Pa_Terminate would close streams that backends still hold.
int g_openStreams = 0;

// The caller holds paLock. When Pa_Initialize fails, g_initialized stays false and the next call
// tries again.
bool initializeLocked()
{
    if (g_initialized)
        return true;
    // A JACK client must never start a server of its own (it can hang).
    setenv("JACK_NO_START_SERVER", "1", 0);
    // ALSA reports every virtual device it cannot open while PortAudio probes.
    AudioHardware::silenceAlsaErrors();
    if (!g_pa)
        g_pa = loadPortAudio();
    g_initialized = g_pa && g_pa->Pa_Initialize() == paNoError;
    return g_initialized;
}

bool usableHostApi(PaHostApiTypeId type)
{
    return type == paALSA || type == paJACK;
}

// One stream on one PortAudio device. Control calls take paLock; the callback does not, so stop()
// can wait for it while holding the lock.
class PortAudioBackend final : public AudioBackend {
public:
    // Copies the settings, so a later change of rate or buffer size needs a new backend. Only the
    // first stream of each direction is used, and the device must outlive this object because the
    // callback dispatches to it.
    explicit PortAudioBackend(HardwareDevice& device)
        : m_device(device)
        , m_index(device.paIndex)
        , m_inputChannels(device.inputStreams.empty() ? 0 : device.inputStreams[0])
        , m_outputChannels(device.outputStreams.empty() ? 0 : device.outputStreams[0])
        , m_rate(device.currentRate())
        , m_frames(device.bufferFrames)
    {
        m_inputList.mNumberBuffers = 1;
        m_inputList.mBuffers[0] = {m_inputChannels, 0, nullptr};
        m_outputList.mNumberBuffers = 1;
        m_outputList.mBuffers[0] = {m_outputChannels, 0, nullptr};
    }
    ~PortAudioBackend() override { stop(); }

    OSStatus start() override
    {
        std::lock_guard lock(paLock());
        if (!initializeLocked() || m_index < 0)
            return kAudioHardwareBadDeviceError;
        PaStreamParameters in{}, out{};
        in.device = out.device = m_index;
        in.sampleFormat = out.sampleFormat = paFloat32;
        in.channelCount = int(m_inputChannels);
        out.channelCount = int(m_outputChannels);
        if (const PaDeviceInfo* info = g_pa->Pa_GetDeviceInfo(m_index)) {
            in.suggestedLatency = info->defaultLowInputLatency;
            out.suggestedLatency = info->defaultLowOutputLatency;
        }
        // A direction without channels is passed as null, which opens the stream one way only.
        // `this` comes back to the callback as its user pointer.
        PaError err = g_pa->Pa_OpenStream(&m_stream, m_inputChannels ? &in : nullptr, m_outputChannels ? &out : nullptr,
                                    m_rate, m_frames, paNoFlag, &PortAudioBackend::callback, this);
        if (err != paNoError && m_inputChannels && m_outputChannels) {
            // A device busy in one direction still plays (or records) in the other.
            m_inputChannels = 0;
            // With the channel count at 0 the callback hands clients a null input list, as for an
            // output-only device.
            m_inputList.mBuffers[0].mNumberChannels = 0;
            err = g_pa->Pa_OpenStream(&m_stream, nullptr, &out, m_rate, m_frames, paNoFlag, &PortAudioBackend::callback, this);
        }
        if (err != paNoError) {
            m_stream = nullptr;
            return OSStatus(err);
        }
        // Counted as soon as it is open, so the failure path below has to close the stream and
        // take the count back.
        ++g_openStreams;
        err = g_pa->Pa_StartStream(m_stream);
        if (err != paNoError) {
            g_pa->Pa_CloseStream(m_stream);
            m_stream = nullptr;
            --g_openStreams;
            return OSStatus(err);
        }
        return kAudioHardwareNoError;
    }

    // Does nothing when no stream is open, so the destructor may call it after an explicit stop.
    // Pa_StopStream returns after the last callback, so it must not be called from the callback's
    // own thread.
    void stop() override
    {
        std::lock_guard lock(paLock());
        if (!m_stream)
            return;
        g_pa->Pa_StopStream(m_stream);
        g_pa->Pa_CloseStream(m_stream);
        m_stream = nullptr;
        --g_openStreams;
    }

    uint32_t latencyFrames(uint32_t scope) const override
    {
        std::lock_guard lock(paLock());
        const PaStreamInfo* info = m_stream ? g_pa->Pa_GetStreamInfo(m_stream) : nullptr;
        if (!info)
            return 0;
        // Any scope other than input gets the output latency.
        const double seconds = scope == kAudioObjectPropertyScopeInput ? info->inputLatency : info->outputLatency;
        // For example, 0.01 s at 48000 Hz gives 480 frames.
        return uint32_t(std::lround(seconds * m_rate));
    }

private:
    static int callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user)
    {
        auto* self = static_cast<PortAudioBackend*>(user);
        // The thread belongs to PortAudio and is known only from inside a cycle; isIOThread()
        // compares against this value.
        self->m_ioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
        AudioTimeStamp time;
        time.mSampleTime = self->m_sampleTime;
        time.mHostTime = audioHostTimeNow();
        time.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
        AudioBufferList* in = nullptr;
        AudioBufferList* out = nullptr;
        if (input && self->m_inputChannels) {
            self->m_inputList.mBuffers[0].mData = const_cast<void*>(input);
            // Interleaved samples fill one buffer: 512 frames of 2 channels make 512 * 2 * 4 =
            // 4096 bytes.
            self->m_inputList.mBuffers[0].mDataByteSize = uint32_t(frames * self->m_inputChannels * sizeof(float));
            in = &self->m_inputList;
        }
        if (output && self->m_outputChannels) {
            self->m_outputList.mBuffers[0].mData = output;
            self->m_outputList.mBuffers[0].mDataByteSize = uint32_t(frames * self->m_outputChannels * sizeof(float));
            out = &self->m_outputList;
        }
        self->m_device.dispatch(in, out, time);
        // Advanced after the dispatch, so the first cycle is stamped 0 and, with 512 frames per
        // cycle, the next one 512.
        self->m_sampleTime += double(frames);
        return paContinue;
    }

    HardwareDevice& m_device;
    const int m_index;
    // Not const, unlike the output count: start() sets it to 0 when it falls back to output only.
    uint32_t m_inputChannels;
    const uint32_t m_outputChannels;
    const double m_rate;
    const uint32_t m_frames;
    PaStream* m_stream = nullptr;
    double m_sampleTime = 0;
    // The lists are members, so a cycle only fills in pointers and sizes and allocates nothing.
    AudioBufferList m_inputList{};
    AudioBufferList m_outputList{};
};

}  // namespace

void AudioHardware::silenceAlsaErrors()
{
    // Loading alsa-lib routes its errors to a handler that prints nothing.
    alsa::available();
}

namespace PortAudioLayer {

bool enumerate(bool refresh, std::vector<DeviceDescription>& devices, int& defaultInput, int& defaultOutput)
{
    std::lock_guard lock(paLock());
    // PortAudio fixes its device list when it initialises, so new devices appear only after a
    // restart. While a stream is open the refresh is skipped and the existing list is read again.
    if (refresh && g_initialized && g_openStreams == 0) {
        g_pa->Pa_Terminate();
        g_initialized = false;
    }
    if (!initializeLocked())
        return false;
    devices.clear();
    defaultInput = g_pa->Pa_GetDefaultInputDevice();
    defaultOutput = g_pa->Pa_GetDefaultOutputDevice();
    // An error arrives as a negative count; the loop then does not run and the list stays empty.
    const int count = g_pa->Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = g_pa->Pa_GetDeviceInfo(i);
        const PaHostApiInfo* api = info ? g_pa->Pa_GetHostApiInfo(info->hostApi) : nullptr;
        if (!info || !api || !usableHostApi(api->type))
            continue;
        DeviceDescription d;
        d.hostApi = QString::fromUtf8(api->name);
        d.name = QString::fromUtf8(info->name);
        // PortAudio's own index, not the position in `devices`: if device 0 is filtered out, the
        // first entry carries index 1. The default indices above count the same way.
        d.index = i;
        d.inputChannels = info->maxInputChannels;
        d.outputChannels = info->maxOutputChannels;
        d.defaultRate = info->defaultSampleRate;
        d.lowInputLatency = info->defaultLowInputLatency;
        d.lowOutputLatency = info->defaultLowOutputLatency;
        devices.push_back(d);
    }
    return true;
}

// Does not initialise PortAudio itself, so it answers false until enumerate() or a stream start
// has done so.
bool isRateSupported(int index, int inputChannels, int outputChannels, double rate)
{
    std::lock_guard lock(paLock());
    if (!g_initialized || index < 0)
        return false;
    PaStreamParameters in{}, out{};
    in.device = out.device = index;
    in.sampleFormat = out.sampleFormat = paFloat32;
    in.channelCount = inputChannels;
    out.channelCount = outputChannels;
    return g_pa->Pa_IsFormatSupported(inputChannels ? &in : nullptr, outputChannels ? &out : nullptr, rate)
        == paFormatIsSupported;
}

// Opens nothing yet; the stream is opened by start().
std::unique_ptr<AudioBackend> makeBackend(HardwareDevice& device)
{
    return std::make_unique<PortAudioBackend>(device);
}

// Backends must be stopped first, since Pa_Terminate closes open streams. The library stays
// loaded, and a later enumerate() initialises it again.
void terminate()
{
    std::lock_guard lock(paLock());
    if (g_initialized)
        g_pa->Pa_Terminate();
    g_initialized = false;
}

}  // namespace PortAudioLayer
