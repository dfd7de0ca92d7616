/*
 * Connects an audio stream to a hardware device: the device's IO callback either pulls blocks from
 * the input bus and mixes them into the output streams, or splits captured streams into mono
 * channels for the output bus. Preparing a direction creates the block buffer, registers the
 * callback and the rate listener, and passes the device's format to the neighbouring connection;
 * start and stop then only switch that callback on and off. The callbacks hold a bare pointer to
 * this object, so releaseDevice has to run before the object goes.
 */
#include "project/core/QBLOSXHardwareAudioProcessor.h"

#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "project/core/QBLAudioBus.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLLocalizedString.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

QBL_REGISTER_CLASS(QBLOSXHardwareAudioProcessor, QBLHeadAudioProcessor);

namespace {

// Below -120 dBFS: nothing anyone hears, and where decaying filters dwell.
constexpr float kSilence = 1e-6f;

const AudioObjectPropertyAddress kRateAddress{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeWildcard,
                                              kAudioObjectPropertyElementWildcard};

// Frames of a cycle: the least that every stream with channels can carry.
uint64_t framesOf(const AudioBufferList* list)
{
    // UINT64_MAX marks that no stream has counted yet, and becomes 0 frames at the end. A stereo
    // stream of 4096 bytes gives 4096 / (4 * 2) = 512 frames; if another stream holds only 256,
    // the cycle is 256, so no stream is overrun.
    uint64_t frames = UINT64_MAX;
    for (uint32_t i = 0; i < list->mNumberBuffers; ++i) {
        const AudioBuffer& b = list->mBuffers[i];
        if (b.mNumberChannels && b.mData)
            frames = std::min<uint64_t>(frames, b.mDataByteSize / (sizeof(float) * b.mNumberChannels));
    }
    return frames == UINT64_MAX ? 0 : frames;
}

}  // namespace

QBLOSXHardwareAudioProcessor::QBLOSXHardwareAudioProcessor() = default;

QBLOSXHardwareAudioProcessor::~QBLOSXHardwareAudioProcessor()
{
    // Stopping comes first because it needs m_procID, which releaseDevice clears.
    stop();
    releaseDevice();
}

// Swaps the device only while nothing is registered on the old one: releaseDevice finds the IO
// procedure and listener through m_device's ID, so a change in between would leave them behind. An
// equal device succeeds even while initialized, without a notification. Null is accepted and makes
// the next initialization look up the default device.
bool QBLOSXHardwareAudioProcessor::setDevice(const std::shared_ptr<QBLAudioDevice>& device, QBLErrorRef* error)
{
    if (device && device->isEqual(m_device.get()))
        return true;
    if (isInitialized() || m_procID)
        return QBLFail<QBLAudioProcessorError>(error, 1,
                                               QBLLocalizedString(QStringLiteral("QBLOSXHardwareAudioProcessor_action_setDevice")));
    m_device = device;
    NotificationCenter::defaultCenter().post(QStringLiteral("QBLOSXHardwareAudioProcessorAudioDeviceDidChange"), nullptr);
    return true;
}

bool QBLOSXHardwareAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    return initializeForDirection(true, error);
}

bool QBLOSXHardwareAudioProcessor::initializeForInput(QBLErrorRef* error)
{
    return initializeForDirection(false, error);
}

bool QBLOSXHardwareAudioProcessor::initializeForDirection(bool render, QBLErrorRef* error)
{
    if (m_procID)
        return true;  // reached again in the same initialization
    // The default device found here is stored through setDevice, so later initializations keep
    // using it even if the system default changes.
    if (!m_device) {
        QBLErrorRef lookup;
        auto device = render ? QBLAudioDevice::defaultOutputDevice(error ? &lookup : nullptr)
                             : QBLAudioDevice::defaultInputDevice(error ? &lookup : nullptr);
        if (!device)
            return lookup ? QBLFail(error, lookup) : false;
        if (!setDevice(device, error))
            return false;
    }
    if (!m_device->isValid())
        return QBLFail<QBLOSXHardwareAudioProcessorError>(
            error, 1,
            cocoaFormat(QBLLocalizedString(render ? QStringLiteral("QBLAudioProcessor_action_initializeForRender")
                                                  : QStringLiteral("QBLAudioProcessor_action_initializeForInput")),
                        className()));
    const uint64_t channels = render ? m_device->numberOfOutputChannels() : m_device->numberOfInputChannels();
    const uint64_t frames = render ? m_device->outputBufferFrames() : m_device->inputBufferFrames();
    m_buffer = QBLAudioBufferList::withChannels(channels == QBLAudioDevice::NotFound ? 0 : channels,
                                                frames == QBLAudioDevice::NotFound ? 0 : frames, error);
    if (!m_buffer)
        return false;
    const AudioObjectID id = m_device->deviceID();
    if (const OSStatus status = AudioHardware::createIOProcID(id, render ? &renderProc : &inputProc, this, m_procID)) {
        m_buffer.reset();
        return QBLFail<QBLAudioDeviceError>(error, status, QBLLocalizedString(QStringLiteral("QBLAudioDevice_action_assigningCallback")));
    }
    // Set before the listener is added, because rateListener copies m_self and may be called from
    // then on.
    m_self = weak_from_this();
    if (const OSStatus status = AudioHardware::addPropertyListener(id, kRateAddress, &rateListener, this)) {
        // Undone at once: a half-prepared head would pass for prepared.
        releaseDevice();
        return QBLFail<QBLAudioDeviceError>(error, status,
                                            QBLLocalizedString(QStringLiteral("QBLAudioDevice_action_assigningPropertyListener")));
    }
    // Raised only once the listener is in place, so the releaseDevice call above does not remove
    // one that was never added.
    m_listening = true;
    const auto connection = render ? inputConnection() : outputConnection();
    if (connection) {
        connection->setSampleRate(m_device->sampleRate());
        connection->setNumberOfChannels(m_buffer->numberOfChannels());
        connection->setMaxFrames(m_buffer->frameCapacity());
    }
    return true;
}

// Can be called repeatedly and on a half-finished set-up: each registration is undone only if its
// mark is set, and the marks are cleared afterwards. m_device itself stays, so the next
// initialization uses the same device.
void QBLOSXHardwareAudioProcessor::releaseDevice()
{
    if (!m_device)
        return;
    const AudioObjectID id = m_device->deviceID();
    // The IO procedure goes first: once it is destroyed no cycle uses the buffer.
    if (m_procID)
        AudioHardware::destroyIOProcID(id, m_procID);
    m_procID = nullptr;
    if (m_listening)
        AudioHardware::removePropertyListener(id, kRateAddress, &rateListener, this);
    m_listening = false;
    m_buffer.reset();
}

bool QBLOSXHardwareAudioProcessor::uninitialize(QBLErrorRef*)
{
    releaseDevice();
    return true;
}

bool QBLOSXHardwareAudioProcessor::reset(QBLErrorRef*)
{
    return true;
}

bool QBLOSXHardwareAudioProcessor::start(QBLErrorRef* error)
{
    if (isRunning())
        return true;
    if (!m_device || !m_procID)
        return QBLFail<QBLAudioDeviceError>(error, kAudioHardwareNotRunningError,
                                            QBLLocalizedString(QStringLiteral("QBLAudioDevice_action_starting")));
    if (const OSStatus status = AudioHardware::deviceStart(m_device->deviceID(), m_procID))
        return QBLFail<QBLAudioDeviceError>(error, status, QBLLocalizedString(QStringLiteral("QBLAudioDevice_action_starting")));
    setRunning(true);
    return true;
}

bool QBLOSXHardwareAudioProcessor::stop(QBLErrorRef*)
{
    if (!isRunning())
        return true;
    if (m_device && m_procID)
        AudioHardware::deviceStop(m_device->deviceID(), m_procID);
    setRunning(false);
    return true;
}

void QBLOSXHardwareAudioProcessor::renderAudioToBuffer(AudioBufferList* output, const AudioTimeStamp& time)
{
    QBLAudioInputBus* bus = inputBus();
    if (!output || !m_buffer || !bus)
        return;
    QBLAudioStreamRenderInfo& renderInfo = info();
    const int64_t sampleTime = int64_t(time.mSampleTime);
    const uint64_t total = framesOf(output);
    const uint64_t capacity = m_buffer->frameCapacity();
    const uint64_t channels = m_buffer->numberOfChannels();
    bool sound = false;
    // The device may hand over more (or fewer) frames than the buffer holds.
    for (uint64_t offset = 0; offset < total;) {
        // With a capacity of 512, a cycle of 1200 frames runs as blocks of 512, 512 and 176.
        const uint64_t n = std::min(capacity, total - offset);
        m_buffer->setFrames(n);
        renderInfo.setHostTime(time.mHostTime);
        renderInfo.setSampleTime(sampleTime + int64_t(offset));
        bus->render(*m_buffer, renderInfo);
        // A non-finite sample (a level gone wild somewhere upstream) would
        // reach the speakers as full scale or worse: the block goes silent.
        // x - x is 0 for every finite x and NaN otherwise, and vectorizes.
        float probe = 0;
        // One NaN makes the whole sum NaN, and NaN != 0 is true, so a single test after the loops
        // covers every channel. This relies on strict floating-point rules: under fast-math
        // options the compiler may fold x - x to 0.
        for (uint64_t c = 0; c < channels; ++c) {
            const float* source = m_buffer->channel(c);
            for (uint64_t k = 0; k < n; ++k)
                probe += source[k] - source[k];
        }
        if (probe != 0) {
            // Something upstream is wrong, not quiet.
            sound = true;
            m_nonFiniteBlocks.fetch_add(1, std::memory_order_relaxed);
            offset += n;
            continue;
        }
        // g counts graph channels across all streams while j restarts in each. With 3 graph
        // channels and two stereo streams, the first stream takes channels 0 and 1, the second
        // takes channel 2, and its other slot gets nothing.
        uint64_t g = 0;
        for (uint32_t s = 0; s < output->mNumberBuffers; ++s) {
            const AudioBuffer& b = output->mBuffers[s];
            const uint32_t width = b.mNumberChannels;
            if (!width || !b.mData)
                continue;
            float* data = static_cast<float*>(b.mData) + offset * width;
            for (uint32_t j = 0; j < width && g < channels; ++j, ++g) {
                const float* source = m_buffer->channel(g);
                float magnitude = 0;
                // Samples are interleaved: in a stereo stream, frame 3 of slot 1 lies at 3 * 2 + 1
                // = 7. Channels that reach no stream are not measured for sound.
                for (uint64_t k = 0; k < n; ++k) {
                    data[k * width + j] += source[k];
                    magnitude = std::max(magnitude, std::abs(source[k]));
                }
                sound = sound || magnitude > kSilence;
            }
        }
        offset += n;
    }
    // Only this method writes the counters, so a load and a store do instead of an atomic add. The
    // mark covers whole cycles: if 1024 frames were done and a 512-frame cycle has sound anywhere,
    // m_soundEnd becomes 1536; a silent cycle after it brings the total to 2048 and silentFrames
    // to 512.
    const uint64_t rendered = m_framesRendered.load(std::memory_order_relaxed) + total;
    if (sound)
        m_soundEnd.store(rendered, std::memory_order_relaxed);
    // Release pairs with the acquire load in silentFrames: a reader that sees this total also sees
    // the sound mark stored before it, and so does not count this cycle's sound as silence.
    m_framesRendered.store(rendered, std::memory_order_release);
}

void QBLOSXHardwareAudioProcessor::inputWithBuffer(const AudioBufferList* input, const AudioTimeStamp& time)
{
    QBLAudioOutputBus* bus = outputBus();
    if (!input || !m_buffer || !bus)
        return;
    QBLAudioStreamRenderInfo& renderInfo = info();
    const int64_t sampleTime = int64_t(time.mSampleTime);
    const uint64_t total = framesOf(input);
    const uint64_t capacity = m_buffer->frameCapacity();
    const uint64_t channels = m_buffer->numberOfChannels();
    for (uint64_t offset = 0; offset < total;) {
        const uint64_t n = std::min(capacity, total - offset);
        m_buffer->setFrames(n);
        // The loop below adds into the buffer, so old samples have to be cleared first; channels
        // beyond those the device delivers stay silent.
        m_buffer->clearRange({0, n});
        renderInfo.setHostTime(time.mHostTime);
        renderInfo.setSampleTime(sampleTime + int64_t(offset));
        uint64_t g = 0;
        for (uint32_t s = 0; s < input->mNumberBuffers; ++s) {
            const AudioBuffer& b = input->mBuffers[s];
            const uint32_t width = b.mNumberChannels;
            if (!width || !b.mData)
                continue;
            const float* data = static_cast<const float*>(b.mData) + offset * width;
            for (uint32_t j = 0; j < width && g < channels; ++j, ++g) {
                float* target = m_buffer->channel(g);
                for (uint64_t k = 0; k < n; ++k)
                    target[k] += data[k * width + j];
            }
        }
        bus->input(*m_buffer, renderInfo);
        offset += n;
    }
}

// client is the this pointer given to createIOProcID; outputTime, the moment these frames are due
// to play, becomes the blocks' time.
OSStatus QBLOSXHardwareAudioProcessor::renderProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                                                  const AudioTimeStamp*, AudioBufferList* output,
                                                  const AudioTimeStamp* outputTime, void* client)
{
    static_cast<QBLOSXHardwareAudioProcessor*>(client)->renderAudioToBuffer(output, *outputTime);
    return 0;
}

OSStatus QBLOSXHardwareAudioProcessor::inputProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input,
                                                 const AudioTimeStamp* inputTime, AudioBufferList*,
                                                 const AudioTimeStamp*, void* client)
{
    static_cast<QBLOSXHardwareAudioProcessor*>(client)->inputWithBuffer(input, *inputTime);
    return 0;
}

// A restart rather than a rate update, because this head passes the device's rate to its
// connection only in initializeForDirection. Does nothing if the head was uninitialized before the
// dispatched call arrived.
void QBLOSXHardwareAudioProcessor::deviceSampleRateChanged()
{
    if (!isInitialized())
        return;
    const auto owner = stream();
    if (!owner)
        return;
    // Read before owner->stop(), since stopping the head clears the flag.
    const bool wasRunning = isRunning();
    owner->stop();
    owner->uninitialize();
    owner->initialize();
    if (wasRunning)
        owner->start();
}

// On the layer's control thread. The restart goes to the thread that owns
// the stream, so it never races the interface's own start and stop.
OSStatus QBLOSXHardwareAudioProcessor::rateListener(AudioObjectID device, uint32_t count,
                                                    const AudioObjectPropertyAddress* addresses, void* client)
{
    bool rate = false;
    for (uint32_t i = 0; i < count; ++i)
        rate = rate || addresses[i].mSelector == kAudioDevicePropertyNominalSampleRate;
    if (!rate)
        return 0;
    // The head may be destroyed before the main thread gets to the restart, so the closure holds a
    // weak reference instead of client.
    std::weak_ptr<QBLAudioProcessor> weak = static_cast<QBLOSXHardwareAudioProcessor*>(client)->m_self;
    auto restart = [weak, device] {
        if (auto self = std::static_pointer_cast<QBLOSXHardwareAudioProcessor>(weak.lock()))
            self->deviceSampleRateChanged();
        // Looked up by ID and posted even when the head is gone, so other observers still learn of
        // the new rate.
        const auto changed = QBLAudioDevice::deviceWithID(device);
        NotificationCenter::defaultCenter().post(QStringLiteral("QBLAudioDeviceSampleRateChanged"), changed.get());
    };
    if (QCoreApplication::instance())
        dispatchToMainThread(restart);
    else
        restart();
    return 0;
}
