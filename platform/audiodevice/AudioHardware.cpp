/*
 * Answers device queries, changes device settings and runs client callbacks on top of PortAudio
 * devices and timer-driven null devices. The public calls look a device up in one shared table,
 * which is filled on first use, then work on that device under its own controlLock. A device's
 * backend is opened when its first callback starts and closed when its last one stops; changing a
 * setting stops the backend and opens a new one. Changes are queued for a control thread, which
 * calls the matching listeners and reads PortAudio's list again after a watcher thread has seen
 * the sound device nodes change.
 */
#include "platform/audiodevice/AudioHardware.h"

#include "platform/audiodevice/AudioHardwarePrivate.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ObserverSet.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Both bounds are allowed values, for null and PortAudio devices alike. The callback pattern of a
// null device keeps only to the upper one, so single cycles may be shorter than 16 frames.
constexpr uint32_t kMinimumBufferFrames = 16;
constexpr uint32_t kMaximumBufferFrames = 8192;
// A null device takes any rate between these two, ends included. For other devices PortAudio is
// asked about each rate instead.
constexpr double kNullMinimumRate = 8000;
constexpr double kNullMaximumRate = 192000;
// A hot-plugged card makes several device nodes one after the other: the
// list is read again once they have stopped coming for this long.
const auto kSettleInterval = std::chrono::milliseconds(500);
// A change seen while a PortAudio stream is open (reading the list again
// would close it) is tried again this often until the streams close.
const auto kRetryInterval = std::chrono::seconds(5);

const QString kNullHostApi = QStringLiteral("Null");

AudioObjectID hashUID(const QString& uid)
{
    // FNV-1a over the UTF-8 text; 0 is no device and 1 the system object.
    uint32_t h = 2166136261u;
    for (const char c : uid.toUtf8()) {
        h ^= uint8_t(c);
        h *= 16777619u;
    }
    // Moves the two reserved values out of the way: 0 becomes 2 and 1 becomes 3. Another UID may
    // hash to the same number, so the table also compares the UID text.
    return h <= kAudioObjectSystemObject ? h + 2 : h;
}

// A wildcard on either side matches. Otherwise the values must be equal: a listener for the global
// scope is not told of a change announced for the output scope.
bool scopeMatches(uint32_t a, uint32_t b)
{
    return a == b || a == kAudioObjectPropertyScopeWildcard || b == kAudioObjectPropertyScopeWildcard;
}

bool elementMatches(uint32_t a, uint32_t b)
{
    return a == b || a == kAudioObjectPropertyElementWildcard || b == kAudioObjectPropertyElementWildcard;
}

// ---- null backend ------------------------------------------------------

class NullBackend final : public AudioBackend {
public:
    // Copies the rate, the callback pattern, the hooks and the stream layout, so a running backend
    // never sees a setting change halfway through a cycle. New settings take effect only when
    // restartBackendLocked() builds another backend.
    NullBackend(HardwareDevice& device, bool output)
        : m_device(device)
        , m_output(output)
        , m_rate(device.currentRate())
        , m_pattern(device.callbackFrames)
        , m_before(device.before)
        , m_after(device.after)
    {
        // With no pattern set, each cycle has the device's buffer size.
        if (m_pattern.empty())
            m_pattern.push_back(device.bufferFrames);
        // The buffers are sized once for the longest cycle of the pattern. With {256, 512} and a
        // stereo stream that is 512 * 2 = 1024 floats, and the IO thread never has to allocate.
        uint32_t maxFrames = 0;
        for (uint32_t f : m_pattern)
            maxFrames = std::max(maxFrames, f);
        const auto& streams = output ? device.outputStreams : device.inputStreams;
        m_streams = streams;
        // The list ends in a variable number of buffers, so it lives in raw storage. Units of
        // uint64_t keep it aligned, and the + 1 makes up for the remainder that the division
        // drops.
        m_list.resize(AudioBufferListSize(uint32_t(streams.size())) / sizeof(uint64_t) + 1);
        list()->mNumberBuffers = uint32_t(streams.size());
        m_data.resize(streams.size());
        for (size_t i = 0; i < streams.size(); ++i) {
            m_data[i].assign(size_t(maxFrames) * streams[i], 0.0f);
            list()->mBuffers[i].mNumberChannels = streams[i];
            // The pointer stays good because m_data is not resized after this. A stream without
            // channels gets a null pointer.
            list()->mBuffers[i].mData = m_data[i].empty() ? nullptr : m_data[i].data();
            list()->mBuffers[i].mDataByteSize = 0;
        }
    }
    // The thread uses this object's members, so it has to be joined before they are destroyed.
    ~NullBackend() override { stop(); }

    OSStatus start() override
    {
        m_quit = false;
        m_thread = std::thread([this] { run(); });
        return kAudioHardwareNoError;
    }

    void stop() override
    {
        // Makes a second stop(), such as the one from the destructor after an explicit call, do
        // nothing.
        if (!m_thread.joinable())
            return;
        {
            // The flag is set under the lock that the IO thread tests it with; otherwise the
            // wake-up could fall between its test and its sleep, and the join would last until the
            // end of the cycle.
            std::lock_guard lock(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    uint32_t latencyFrames(uint32_t) const override { return 0; }

private:
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(m_list.data()); }

    // Plays the part of a sound card: fills the buffers, hands them to the device, then sleeps
    // until the next cycle is due. Sample time begins at 0 on each start, so reopening the backend
    // sets it back.
    void run()
    {
        m_ioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
        using Clock = std::chrono::steady_clock;
        auto next = Clock::now();
        double sampleTime = 0;
        size_t cycle = 0;
        for (;;) {
            // Walks the pattern in a circle: {256, 512} gives cycles of 256, 512, 256 and so on.
            const uint32_t frames = m_pattern[cycle++ % m_pattern.size()];
            AudioBufferList* l = list();
            for (size_t i = 0; i < m_streams.size(); ++i) {
                // Set anew in each cycle since the frame count may differ: 512 frames of a stereo
                // stream are 512 * 2 * 4 = 4096 bytes.
                l->mBuffers[i].mDataByteSize = uint32_t(size_t(frames) * m_streams[i] * sizeof(float));
                // What a driver leaves in its buffers: the output is stale
                // until the layer clears it, the input is silence.
                std::fill_n(m_data[i].begin(), size_t(frames) * m_streams[i],
                            m_output ? std::numeric_limits<float>::quiet_NaN() : 0.0f);
            }
            AudioTimeStamp time;
            time.mSampleTime = sampleTime;
            time.mHostTime = audioHostTimeNow();
            time.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
            // The input hook runs before the clients, so it can put samples in the buffers for
            // them to read.
            if (!m_output && m_before)
                m_before(l, nullptr, time);
            m_device.dispatch(m_output ? nullptr : l, m_output ? l : nullptr, time);
            // The output hook runs after the clients, so it sees what they wrote.
            if (m_output && m_after)
                m_after(nullptr, l, time);
            sampleTime += frames;
            // The deadline moves on from the previous deadline, not from the present time, so late
            // wake-ups don't add up. 480 frames at 48000 Hz move it by 10 ms; after a slow cycle
            // the next wait ends at once until the loop has caught up.
            next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frames / m_rate));
            std::unique_lock lock(m_lock);
            // True only when stop() asked for the end; a timeout returns false and the next cycle
            // begins.
            if (m_wake.wait_until(lock, next, [this] { return m_quit; }))
                break;
        }
        // The system may give a finished thread's ID to a new thread, so it must not stay on
        // record.
        m_ioThread.store(std::thread::id(), std::memory_order_relaxed);
    }

    // The device owns its backend, so this reference stays valid as long as the backend lives.
    HardwareDevice& m_device;
    const bool m_output;
    const double m_rate;
    std::vector<uint32_t> m_pattern;
    AudioHardware::NullDeviceHook m_before;
    AudioHardware::NullDeviceHook m_after;
    std::vector<uint32_t> m_streams;
    std::vector<uint64_t> m_list;  // aligned storage of the buffer list
    std::vector<std::vector<float>> m_data;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_quit = false;
};

// ---- the device table and the control thread -------------------------------

struct ListenerFilter {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    AudioObjectPropertyListenerProc proc;
    void* clientData;
};

// The process-wide state behind the AudioHardware calls. m_tableLock guards which devices exist
// and what PortAudio said about them, a device's controlLock its settings and its backend,
// m_controlLock the queue of the control thread, and m_listenerLock the list of registrations.
// Code that needs both takes a device's controlLock before m_tableLock.
class State {
public:
    static State& shared()
    {
        static State state;
        return state;
    }

    // Takes things down in the order of their use: the control thread first, so that no list is
    // read and no listener called any more, then the watcher, then the open backends, and
    // PortAudio last, when its streams are gone.
    ~State()
    {
        {
            std::lock_guard lock(m_controlLock);
            m_quit = true;
        }
        m_controlWake.notify_all();
        if (m_controlThread.joinable())
            m_controlThread.join();
        stopWatching();
        // The devices are copied out so that no controlLock is awaited while m_tableLock is held.
        // Other calls take the two the other way round, and the two orders together could
        // deadlock.
        std::vector<std::shared_ptr<HardwareDevice>> devices;
        {
            std::lock_guard lock(m_tableLock);
            for (const auto& [id, d] : m_devices)
                devices.push_back(d);
        }
        for (const auto& d : devices) {
            std::lock_guard lock(d->controlLock);
            d->backend.reset();
        }
        if (m_portAudioStarted)
            PortAudioLayer::terminate();
    }

    std::atomic<int> portAudioSetting{-1};  // -1: not decided yet

    bool portAudioEnabled() const
    {
        // A choice made by setPortAudioEnabled() wins over the environment. Without either,
        // PortAudio is used; the value "null" in any letter case turns it off.
        const int setting = portAudioSetting.load();
        if (setting >= 0)
            return setting == 1;
        return qEnvironmentVariable("SONAVEL_AUDIO_BACKEND").compare(QLatin1String("null"), Qt::CaseInsensitive) != 0;
    }

    // Returns null for an unknown device and for one that has left. The shared pointer keeps the
    // device alive after the lock is released, even if it is unplugged meanwhile.
    std::shared_ptr<HardwareDevice> device(AudioObjectID id)
    {
        ensureEnumerated();
        std::lock_guard lock(m_tableLock);
        auto it = m_devices.find(id);
        if (it == m_devices.end() || !it->second->present)
            return nullptr;
        return it->second;
    }

    template <class F>
    OSStatus withDescription(AudioObjectID id, F f)
    {
        // Comes before the lock because the first enumeration takes m_tableLock itself.
        ensureEnumerated();
        std::lock_guard lock(m_tableLock);
        auto it = m_devices.find(id);
        if (it == m_devices.end() || !it->second->present)
            return kAudioHardwareBadDeviceError;
        // Runs f with m_tableLock held, which can't be taken twice by one thread: f must not call
        // back into methods that look up the table.
        return f(*it->second);
    }

    template <class F>
    void withTable(F f)
    {
        std::lock_guard lock(m_tableLock);
        f();
    }

    std::vector<AudioObjectID> deviceList()
    {
        ensureEnumerated();
        std::lock_guard lock(m_tableLock);
        std::vector<AudioObjectID> ids;
        // m_order gives the order clients see: PortAudio's devices as it lists them, then the two
        // fixed null devices, then the testing ones.
        for (AudioObjectID id : m_order)
            if (m_devices.at(id)->present)
                ids.push_back(id);
        return ids;
    }

    AudioObjectID defaultDevice(bool input)
    {
        ensureEnumerated();
        std::lock_guard lock(m_tableLock);
        const AudioObjectID id = input ? m_defaultInput : m_defaultOutput;
        auto it = m_devices.find(id);
        // The ID is 0 when PortAudio named no default device, and a default may have left. Either
        // way the null device of that direction is returned, so callers get a usable ID.
        if (id && it != m_devices.end() && it->second->present)
            return id;
        return input ? m_nullInput : m_nullOutput;
    }

    AudioObjectID nullDevice(bool input)
    {
        ensureEnumerated();
        // Read without the lock because both IDs are written only during the first enumeration,
        // which ensureEnumerated() has waited for.
        return input ? m_nullInput : m_nullOutput;
    }

    AudioObjectID addTestingNullOutput(const QString& name)
    {
        ensureEnumerated();
        AudioObjectID id = 0;
        {
            std::lock_guard lock(m_tableLock);
            id = makeNullLocked(name, false);
            // A testing device removed earlier is still in the table with its settings; adding one
            // of the same name brings it back under the same ID.
            m_devices[id]->present = true;
            // The device is already listed, so nothing changed and nobody is told. This is also
            // the case for the name of the fixed null output, which does not become a testing
            // device and so can't be removed.
            if (std::find(m_order.begin(), m_order.end(), id) != m_order.end())
                return id;
            m_order.push_back(id);
            m_testingNulls.push_back(id);
        }
        announce(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0});
        return id;
    }

    // False for a device that is not a present testing null output.
    bool removeTestingNullOutput(AudioObjectID id)
    {
        ensureEnumerated();
        std::shared_ptr<HardwareDevice> d;
        {
            std::lock_guard lock(m_tableLock);
            if (std::find(m_testingNulls.begin(), m_testingNulls.end(), id) == m_testingNulls.end())
                return false;
            d = m_devices.at(id);
        }
        {
            std::lock_guard control(d->controlLock);
            {
                // ioLock is released before stop() joins the IO thread, so a cycle that waits for
                // this lock could still finish.
                std::lock_guard io(d->ioLock);
                for (const auto& p : d->procs)
                    p->running = false;
            }
            if (d->backend) {
                d->backend->stop();
                d->backend.reset();
            }
        }
        {
            // The backend is closed before the device leaves the table. The entry itself stays in
            // m_devices, marked as not present.
            std::lock_guard lock(m_tableLock);
            d->present = false;
            m_order.erase(std::remove(m_order.begin(), m_order.end(), id), m_order.end());
            m_testingNulls.erase(std::remove(m_testingNulls.begin(), m_testingNulls.end(), id), m_testingNulls.end());
        }
        // Announced with no lock held and after the table has changed, so a listener that asks for
        // the list gets the new one.
        announce(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0});
        return true;
    }

    // Times PortAudio's list was read again after the start.
    uint64_t refreshes() const { return m_refreshes.load(std::memory_order_relaxed); }

    // Queues a change for the listeners on the control thread.
    void announce(AudioObjectID object, AudioObjectPropertyAddress address)
    {
        {
            // Only queues the change: the caller goes on at once and the listener call comes later
            // from the control thread, which is started here if this is the first need for it.
            std::lock_guard lock(m_controlLock);
            m_events.push_back({object, address});
        }
        startControlThread();
        m_controlWake.notify_all();
    }

    OSStatus addListener(const ListenerFilter& filter)
    {
        {
            std::lock_guard lock(m_listenerLock);
            // Adding the same listener twice succeeds but keeps one registration, so one removal
            // is enough.
            for (const auto& [f, token] : m_listenerTokens)
                if (sameListener(f, filter))
                    return kAudioHardwareNoError;
        }
        // The procedure gets a count of 1 and a pointer to the lambda's own copy of the address,
        // which is valid only during the call.
        const quint64 token = m_listeners.add(filter, [filter](AudioObjectID object, AudioObjectPropertyAddress address) {
            filter.proc(object, 1, &address, filter.clientData);
        });
        {
            std::lock_guard lock(m_listenerLock);
            m_listenerTokens.emplace_back(filter, token);
        }
        startControlThread();
        return kAudioHardwareNoError;
    }

    OSStatus removeListener(const ListenerFilter& filter)
    {
        quint64 token = 0;
        {
            std::lock_guard lock(m_listenerLock);
            for (auto it = m_listenerTokens.begin(); it != m_listenerTokens.end(); ++it)
                if (sameListener(it->first, filter)) {
                    token = it->second;
                    m_listenerTokens.erase(it);
                    break;
                }
        }
        // No registration has token 0 here; removing a listener that was never added also reports
        // success.
        if (token)
            m_listeners.remove(token);
        return kAudioHardwareNoError;
    }

private:
    // The centre that listeners post to must outlive the control thread.
    State() { NotificationCenter::defaultCenter(); }

    // Compares the fields exactly. Wildcards count only in notify(), so a listener added with a
    // wildcard scope must be removed with that same wildcard.
    static bool sameListener(const ListenerFilter& a, const ListenerFilter& b)
    {
        return a.object == b.object && a.address.mSelector == b.address.mSelector
            && a.address.mScope == b.address.mScope && a.address.mElement == b.address.mElement && a.proc == b.proc
            && a.clientData == b.clientData;
    }

    // The null device of that name, made on first use (a device that left
    // comes back with its settings).
    AudioObjectID makeNullLocked(const QString& name, bool input)
    {
        const QString uid = kNullHostApi + QLatin1Char(':') + name;
        const AudioObjectID id = hashUID(uid);
        if (const auto it = m_devices.find(id); it != m_devices.end() && it->second->uid == uid)
            return id;
        auto d = std::make_shared<HardwareDevice>();
        d->hostApi = kNullHostApi;
        d->name = name;
        d->uid = uid;
        d->id = id;
        d->isNull = true;
        d->nullOutput = !input;
        (input ? d->inputStreams : d->outputStreams) = {2};
        d->defaultRate = 48000;
        m_devices[d->id] = d;
        return d->id;
    }

    // Reads the devices once, whichever call comes first, while other threads wait in call_once.
    // Must be called without m_tableLock, which it takes itself.
    void ensureEnumerated()
    {
        std::call_once(m_enumerated, [this] {
            std::lock_guard lock(m_tableLock);
            // Passing null for the changes keeps this first read silent: there is no earlier list
            // to compare with. The null devices are added after it, so they end up last in the
            // order.
            if (portAudioEnabled())
                refreshPortAudioLocked(false, nullptr);
            m_nullOutput = makeNullLocked(QStringLiteral("Null Output"), false);
            m_nullInput = makeNullLocked(QStringLiteral("Null Input"), true);
            m_order.push_back(m_nullOutput);
            m_order.push_back(m_nullInput);
        });
    }

    // Reads PortAudio's devices into the table. Devices that went away stay
    // in the table (their IDs must not be reused) but are not present.
    void refreshPortAudioLocked(bool refresh, std::vector<AudioObjectPropertyAddress>* changes)
    {
        std::vector<PortAudioLayer::DeviceDescription> found;
        int defaultIn = -1, defaultOut = -1;
        // When PortAudio can't be read, the table stays as it was.
        if (!PortAudioLayer::enumerate(refresh, found, defaultIn, defaultOut))
            return;
        // Only the first successful read gets here, so a program without PortAudio never starts
        // the watcher.
        if (!m_portAudioStarted) {
            {
                // Under the lock the control thread checks it with: it
                // starts polling now.
                std::lock_guard control(m_controlLock);
                m_portAudioStarted = true;
            }
            m_controlWake.notify_all();
            startWatching();
        }
        std::map<QString, int> seen;
        std::vector<AudioObjectID> order;
        std::vector<AudioObjectID> rateChanged;
        AudioObjectID newDefaultIn = 0, newDefaultOut = 0;
        for (const auto& desc : found) {
            QString uid = desc.hostApi + QLatin1Char(':') + desc.name;
            // Devices with equal names are numbered in the order found: the first keeps the plain
            // UID, the second ends in "#2". This keeps their UIDs, and so their IDs, apart.
            if (const int n = ++seen[uid]; n > 1)
                uid += QStringLiteral("#%1").arg(n);
            AudioObjectID id = hashUID(uid);
            // When another UID already holds this ID, the next number is tried. After the largest
            // 32-bit value the count wraps to 0, and the search goes on at 2 to skip the two
            // reserved IDs.
            while (m_devices.count(id) && m_devices[id]->uid != uid)
                id = id + 1 <= kAudioObjectSystemObject ? 2 : id + 1;
            // Finds the earlier entry of a device that returns, which keeps its ID and the
            // settings made here. Only what PortAudio reports is written again below.
            auto& d = m_devices[id];
            if (!d) {
                d = std::make_shared<HardwareDevice>();
                d->id = id;
                d->uid = uid;
                d->name = desc.name;
                d->hostApi = desc.hostApi;
            } else if (d->defaultRate != desc.defaultRate) {
                rateChanged.push_back(id);
            }
            d->present = true;
            // PortAudio numbers its devices anew each time the list is read, so the index is
            // replaced while the ID stays.
            d->paIndex = desc.index;
            // Virtual ALSA devices offer dozens of channels; nobody routes that many.
            const auto cap = [](int n) { return uint32_t(std::clamp(n, 0, 32)); };
            // All channels of a direction form one stream: 2 channels give {2}, 128 give {32}, and
            // 0 or fewer give no stream at all.
            d->inputStreams = cap(desc.inputChannels) ? std::vector<uint32_t>{cap(desc.inputChannels)} : std::vector<uint32_t>{};
            d->outputStreams = cap(desc.outputChannels) ? std::vector<uint32_t>{cap(desc.outputChannels)} : std::vector<uint32_t>{};
            d->defaultRate = desc.defaultRate > 0 ? desc.defaultRate : 48000;
            d->lowLatency[0] = desc.lowInputLatency;
            d->lowLatency[1] = desc.lowOutputLatency;
            order.push_back(id);
            if (desc.index == defaultIn)
                newDefaultIn = id;
            if (desc.index == defaultOut)
                newDefaultOut = id;
        }
        bool listChanged = false;
        for (auto& [id, d] : m_devices) {
            // Null devices don't come from PortAudio, so their absence from its list means
            // nothing.
            if (d->isNull)
                continue;
            const bool present = std::find(order.begin(), order.end(), id) != order.end();
            if (d->present != present || (!present && d->paIndex >= 0))
                listChanged = true;
            d->present = present;
            // Marks that PortAudio has no device for this entry now; pollPortAudio() passes over
            // such entries.
            if (!present)
                d->paIndex = -1;
        }
        // The null devices are taken out so that the old order can be compared with the new one,
        // which holds only PortAudio's devices at this point.
        std::vector<AudioObjectID> previous(m_order.begin(), m_order.end());
        previous.erase(std::remove(previous.begin(), previous.end(), m_nullOutput), previous.end());
        previous.erase(std::remove(previous.begin(), previous.end(), m_nullInput), previous.end());
        for (const AudioObjectID id : m_testingNulls)
            previous.erase(std::remove(previous.begin(), previous.end(), id), previous.end());
        // The loop above finds devices that left. Arrivals were already marked present, so they
        // show only as a difference in order, as does a mere reordering.
        listChanged = listChanged || previous != order;
        // Still 0 during the first read; ensureEnumerated() then makes the null devices and
        // appends them itself.
        if (m_nullOutput) {
            order.push_back(m_nullOutput);
            order.push_back(m_nullInput);
        }
        order.insert(order.end(), m_testingNulls.begin(), m_testingNulls.end());
        m_order = order;
        if (changes) {
            if (listChanged)
                changes->push_back({kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0});
            // Compared before the new defaults are stored further down; the other way round no
            // change would ever be found.
            if (newDefaultIn != m_defaultInput)
                changes->push_back({kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal, 0});
            if (newDefaultOut != m_defaultOutput)
                changes->push_back({kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0});
            // A device whose rate was set through setNominalSampleRate() is left out: a new
            // default from PortAudio is not announced for it.
            for (AudioObjectID id : rateChanged)
                if (!m_devices[id]->rateSetHere)
                    m_rateChanges.push_back(id);
        }
        m_defaultInput = newDefaultIn;
        m_defaultOutput = newDefaultOut;
    }

    // Several threads can get here at once; call_once lets just one of them create the thread.
    void startControlThread()
    {
        std::call_once(m_controlStarted, [this] { m_controlThread = std::thread([this] { controlLoop(); }); });
    }

    // Sleeps until there are events to deliver, the list is due to be read again, or the program
    // ends. An event that comes before the due time is delivered at once and leaves the pending
    // read as it is.
    void controlLoop()
    {
        pthread_setname_np(pthread_self(), "AudioControl");
        std::unique_lock lock(m_controlLock);
        for (;;) {
            // PortAudio announces nothing: its list is read again only when
            // the system's sound device nodes change (or a change is still
            // owed), so an idle program wakes for nothing.
            if (m_refreshPending)
                m_controlWake.wait_until(lock, m_refreshAt, [this] { return m_quit || !m_events.empty(); });
            else
                m_controlWake.wait(lock, [this] { return m_quit || !m_events.empty() || m_refreshPending; });
            if (m_quit)
                return;
            std::deque<std::pair<AudioObjectID, AudioObjectPropertyAddress>> events;
            events.swap(m_events);
            // The clock is asked again because the wait may have ended for an event, or the
            // watcher may have moved the due time on during the sleep.
            const bool refresh = m_refreshPending && std::chrono::steady_clock::now() >= m_refreshAt;
            // The lock is not held while the list is read and the listeners run, so a listener can
            // cause further announcements without blocking itself.
            lock.unlock();
            // Adds its findings to the same queue, so they go out in this pass, after the changes
            // that were already waiting.
            const bool refreshed = refresh && pollPortAudio(events);
            for (const auto& [object, address] : events)
                notify(object, address);
            lock.lock();
            if (refreshed)
                m_refreshPending = false;
            else if (refresh)
                m_refreshAt = std::chrono::steady_clock::now() + kRetryInterval;
        }
    }

    // The folder of the system's sound device nodes. A thread sleeps in
    // poll() until something in it (or the folder itself) comes or goes.
    static QByteArray soundDeviceFolder()
    {
        const QByteArray folder = qgetenv("SONAVEL_SOUND_DEVICE_FOLDER");
        return folder.isEmpty() ? QByteArrayLiteral("/dev/snd") : folder;
    }

    void startWatching()
    {
        std::call_once(m_watchStarted, [this] {
            // Non-blocking, because watchLoop() reads until nothing is left and must then get an
            // error instead of sleeping in read().
            m_inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            m_watchQuit = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            // Without both descriptors no watcher runs, and the list stays as it was first read.
            // Whichever one did open is closed by stopWatching().
            if (m_inotify < 0 || m_watchQuit < 0)
                return;
            m_watchThread = std::thread([this] { watchLoop(); });
        });
        // The thread that reads the list again when the nodes change.
        startControlThread();
    }

    // Writing to the eventfd ends the poll() in watchLoop(). The thread is joined before the
    // descriptors are closed, since it still uses them until then.
    void stopWatching()
    {
        if (m_watchThread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_watchQuit, &one, sizeof one);
            m_watchThread.join();
        }
        // Runs even if the thread was never started, for the case that only one descriptor could
        // be opened.
        for (int* fd : {&m_inotify, &m_watchQuit})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    void watchLoop()
    {
        pthread_setname_np(pthread_self(), "AudioDevices");
        const QByteArray folder = soundDeviceFolder();
        // Splits the path at its last slash: "/dev/snd" gives the parent "/dev" and the name
        // "snd".
        const int slash = folder.lastIndexOf('/');
        const QByteArray parent = slash > 0 ? folder.left(slash) : QByteArrayLiteral("/");
        const QByteArray name = folder.mid(slash + 1);
        // IN_ATTRIB is included because a node can be created first and get its permissions a
        // moment later; before that the device may not open.
        constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
        // The parent tells when the folder itself comes (the first card) or goes.
        const int parentWatch = inotify_add_watch(m_inotify, parent.constData(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
        // Fails when the folder doesn't exist yet. The watch is then added once the parent reports
        // the folder.
        int folderWatch = inotify_add_watch(m_inotify, folder.constData(), kChanges | IN_ONLYDIR);
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            // Waits without a timeout, so the thread costs nothing while no device comes or goes.
            pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_watchQuit, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                return;
            bool changed = false;
            // Reads all waiting events before acting, so a burst leads to one request and not to
            // one for each node.
            for (;;) {
                const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    // Events vary in length: the name follows the fixed part and len includes its
                    // padding. The position moves on here, before the checks, so that continue
                    // can't loop on the same event.
                    at += ssize_t(sizeof(inotify_event) + event->len);
                    if (event->wd == parentWatch) {
                        // Other entries of the parent folder don't matter, and an event without a
                        // name is about the parent itself.
                        if (event->len == 0 || name != event->name)
                            continue;
                        // A folder made again is a new one to inotify and needs a new watch. Nodes
                        // made before this line are not missed, because the parent's event counts
                        // as a change itself.
                        folderWatch = inotify_add_watch(m_inotify, folder.constData(), kChanges | IN_ONLYDIR);
                    } else if (event->wd != folderWatch || (event->mask & IN_IGNORED)) {
                        // IN_IGNORED only says that a watch has ended, as after the folder was
                        // deleted; the parent reports the deletion separately.
                        continue;
                    }
                    changed = true;
                }
            }
            if (!changed)
                continue;
            {
                std::lock_guard lock(m_controlLock);
                m_refreshPending = true;
                // Each burst starts the interval again: with changes at 0, 200 and 400 ms, the
                // list is read at about 900 ms.
                m_refreshAt = std::chrono::steady_clock::now() + kSettleInterval;
            }
            m_controlWake.notify_all();
        }
    }

    // False when the list could not be read now (a stream is open).
    bool pollPortAudio(std::deque<std::pair<AudioObjectID, AudioObjectPropertyAddress>>& events)
    {
        // There is no list to read again, so the request counts as done and is not retried.
        if (!m_portAudioStarted || !portAudioEnabled())
            return true;
        std::vector<AudioObjectPropertyAddress> changes;
        std::vector<AudioObjectID> rateChanges;
        {
            std::lock_guard lock(m_tableLock);
            // Terminating PortAudio would close the open streams; the devices
            // stay locked so that none opens meanwhile.
            std::vector<std::unique_lock<std::mutex>> controls;
            for (const auto& [id, d] : m_devices)
                if (!d->isNull && d->paIndex >= 0) {
                    // Only tries the lock: m_tableLock is already held here, while other calls
                    // take controlLock first and m_tableLock second. Waiting could deadlock, so a
                    // busy device simply puts the read off.
                    controls.emplace_back(d->controlLock, std::try_to_lock);
                    // Returning releases the locks gathered so far; the control loop tries again
                    // after kRetryInterval.
                    if (!controls.back().owns_lock() || d->backend)
                        return false;
                }
            refreshPortAudioLocked(true, &changes);
            m_refreshes.fetch_add(1, std::memory_order_relaxed);
            // Taken out under m_tableLock, so that each rate change is announced once.
            rateChanges.swap(m_rateChanges);
        }
        for (const auto& a : changes)
            events.push_back({kAudioObjectSystemObject, a});
        for (AudioObjectID id : rateChanges)
            events.push_back({id, {kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0}});
        return true;
    }

    // Calls the listeners whose object is the same and whose selector, scope and element match.
    // The wildcard for the object's selector counts only on the listener's side.
    void notify(AudioObjectID object, const AudioObjectPropertyAddress& address)
    {
        m_listeners.notify(
            [&](const ListenerFilter& f) {
                return f.object == object
                    && (f.address.mSelector == address.mSelector
                        || f.address.mSelector == kAudioObjectPropertySelectorWildcard)
                    && scopeMatches(f.address.mScope, address.mScope)
                    && elementMatches(f.address.mElement, address.mElement);
            },
            object, address);
    }

    std::once_flag m_enumerated;
    std::mutex m_tableLock;
    // Entries are never erased, only marked as not present, so an ID keeps meaning the same device
    // while the program runs.
    std::map<AudioObjectID, std::shared_ptr<HardwareDevice>> m_devices;
    // Present devices in the order given to clients. Unlike m_devices, it loses a device that
    // leaves.
    std::vector<AudioObjectID> m_order;
    AudioObjectID m_defaultInput = 0;
    AudioObjectID m_defaultOutput = 0;
    AudioObjectID m_nullOutput = 0;
    AudioObjectID m_nullInput = 0;
    std::vector<AudioObjectID> m_testingNulls;  // present, in the order added
    // Filled while the list is read and emptied by pollPortAudio(), which turns the entries into
    // events.
    std::vector<AudioObjectID> m_rateChanges;
    std::atomic<bool> m_portAudioStarted{false};  // read by the control thread without the table lock

    std::once_flag m_controlStarted;
    std::thread m_controlThread;
    // Guards m_events, m_quit and the two refresh fields below. It may be taken while m_tableLock
    // is held, so m_tableLock must not be awaited with this one held.
    std::mutex m_controlLock;
    std::condition_variable m_controlWake;
    std::deque<std::pair<AudioObjectID, AudioObjectPropertyAddress>> m_events;
    bool m_quit = false;
    bool m_refreshPending = false;  // the device nodes changed; PortAudio's list is to be read again
    std::chrono::steady_clock::time_point m_refreshAt;

    std::once_flag m_watchStarted;
    std::thread m_watchThread;
    int m_inotify = -1;
    int m_watchQuit = -1;
    std::atomic<uint64_t> m_refreshes{0};

    std::mutex m_listenerLock;
    std::vector<std::pair<ListenerFilter, quint64>> m_listenerTokens;
    ObserverSet<ListenerFilter, AudioObjectID, AudioObjectPropertyAddress> m_listeners;
};

// Treats each scope other than input as output, so callers check validScope() first.
const std::vector<uint32_t>& streamsOf(const HardwareDevice& d, uint32_t scope)
{
    return scope == kAudioObjectPropertyScopeInput ? d.inputStreams : d.outputStreams;
}

// Global is refused because streams and latency belong to one direction. Calls about the buffer
// size accept it separately, as the size is one for the whole device.
bool validScope(uint32_t scope)
{
    return scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeOutput;
}

// Reads the device's settings while building the backend, so it must be called with controlLock
// held.
std::unique_ptr<AudioBackend> makeBackend(HardwareDevice& d)
{
    if (d.isNull)
        return std::make_unique<NullBackend>(d, d.nullOutput);
    return PortAudioLayer::makeBackend(d);
}

// Reopens the backend with the current settings; the clients stay. Called
// with controlLock held.
OSStatus restartBackendLocked(HardwareDevice& d)
{
    // Nothing is open, so the stored settings simply apply at the next deviceStart().
    if (!d.backend)
        return kAudioHardwareNoError;
    // Comes before the new backend is built, so the two never run callbacks for one device at the
    // same time.
    d.backend->stop();
    d.backend = makeBackend(d);
    if (!d.backend)
        return kAudioHardwareUnspecifiedError;
    const OSStatus status = d.backend->start();
    // A backend that didn't start is not kept, since a backend that exists is what isRunning()
    // reports as running.
    if (status != kAudioHardwareNoError)
        d.backend.reset();
    return status;
}

}  // namespace

// Counts nanoseconds of the steady clock, which also times the null devices' cycles. Changes to
// the system's date don't affect it; the values are good for differences, not for telling the time
// of day.
uint64_t audioHostTimeNow()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Has to come before the first device query, which decides whether PortAudio is read at all.
// Turning it off later only stops further reading of the list, and turning it on later brings in
// no devices.
void AudioHardware::setPortAudioEnabled(bool enabled)
{
    State::shared().portAudioSetting = enabled ? 1 : 0;
}

bool AudioHardware::isPortAudioEnabled()
{
    return State::shared().portAudioEnabled();
}

OSStatus AudioHardware::devices(std::vector<AudioObjectID>& ids)
{
    ids = State::shared().deviceList();
    return kAudioHardwareNoError;
}

OSStatus AudioHardware::defaultInputDevice(AudioObjectID& id)
{
    id = State::shared().defaultDevice(true);
    return kAudioHardwareNoError;
}

OSStatus AudioHardware::defaultOutputDevice(AudioObjectID& id)
{
    id = State::shared().defaultDevice(false);
    return kAudioHardwareNoError;
}

OSStatus AudioHardware::systemOutputDevice(AudioObjectID& id)
{
    return defaultOutputDevice(id);
}

AudioObjectID AudioHardware::nullOutputDevice()
{
    return State::shared().nullDevice(false);
}

AudioObjectID AudioHardware::nullInputDevice()
{
    return State::shared().nullDevice(true);
}

// Computes the ID from the text alone, without asking whether such a device exists.
AudioObjectID AudioHardware::deviceIDForUID(const QString& uid)
{
    return hashUID(uid);
}

OSStatus AudioHardware::name(AudioObjectID device, QString& name)
{
    return State::shared().withDescription(device, [&](HardwareDevice& d) {
        name = d.name;
        return kAudioHardwareNoError;
    });
}

OSStatus AudioHardware::uid(AudioObjectID device, QString& uid)
{
    return State::shared().withDescription(device, [&](HardwareDevice& d) {
        uid = d.uid;
        return kAudioHardwareNoError;
    });
}

OSStatus AudioHardware::streamConfiguration(AudioObjectID device, uint32_t scope, std::vector<uint32_t>& channels)
{
    // The scope is checked before the device, so a wrong scope on an unknown device reports the
    // unknown property.
    if (!validScope(scope))
        return kAudioHardwareUnknownPropertyError;
    return State::shared().withDescription(device, [&](HardwareDevice& d) {
        channels = streamsOf(d, scope);
        return kAudioHardwareNoError;
    });
}

// Elements have no names here: a present device answers that it doesn't know the property, a
// missing one that the device is bad.
OSStatus AudioHardware::elementName(AudioObjectID device, uint32_t, uint32_t, QString&)
{
    return State::shared().withDescription(device, [](HardwareDevice&) { return kAudioHardwareUnknownPropertyError; });
}

OSStatus AudioHardware::nominalSampleRate(AudioObjectID device, double& rate)
{
    auto d = State::shared().device(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    std::lock_guard lock(d->controlLock);
    rate = d->currentRate();
    return kAudioHardwareNoError;
}

OSStatus AudioHardware::setNominalSampleRate(AudioObjectID device, double rate)
{
    auto d = State::shared().device(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    if (d->backend && d->backend->isIOThread())
        return kAudioHardwareIllegalOperationError;
    {
        std::lock_guard lock(d->controlLock);
        // Written as a negation so that NaN, for which each comparison is false, is refused as
        // well.
        if (!(rate > 0) || !std::isfinite(rate))
            return kAudioDeviceUnsupportedFormatError;
        // Setting the present rate again neither interrupts the sound nor tells the listeners.
        if (rate == d->currentRate())
            return kAudioHardwareNoError;
        if (d->isNull) {
            if (rate < kNullMinimumRate || rate > kNullMaximumRate)
                return kAudioDeviceUnsupportedFormatError;
        } else {
            int index = -1, in = 0, out = 0;
            // The index and the streams are written under m_tableLock, so they are copied out
            // here. The slower question to PortAudio follows without that lock.
            State::shared().withDescription(device, [&](HardwareDevice& x) {
                index = x.paIndex;
                in = x.inputStreams.empty() ? 0 : int(x.inputStreams[0]);
                out = x.outputStreams.empty() ? 0 : int(x.outputStreams[0]);
                return kAudioHardwareNoError;
            });
            if (!PortAudioLayer::isRateSupported(index, in, out, rate))
                return kAudioDeviceUnsupportedFormatError;
        }
        // Stored before the restart because the new backend reads the rate while it is being
        // built.
        d->rate = rate;
        d->rateSetHere = true;
        if (const OSStatus status = restartBackendLocked(*d))
            return status;
    }
    // Reached only after the restart succeeded, and announced with controlLock released.
    State::shared().announce(device, {kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0});
    return kAudioHardwareNoError;
}

OSStatus AudioHardware::availableSampleRates(AudioObjectID device, std::vector<std::pair<double, double>>& ranges)
{
    auto d = State::shared().device(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    ranges.clear();
    if (d->isNull) {
        ranges.push_back({kNullMinimumRate, kNullMaximumRate});
        return kAudioHardwareNoError;
    }
    int index = -1, in = 0, out = 0;
    State::shared().withDescription(device, [&](HardwareDevice& x) {
        index = x.paIndex;
        in = x.inputStreams.empty() ? 0 : int(x.inputStreams[0]);
        out = x.outputStreams.empty() ? 0 : int(x.outputStreams[0]);
        return kAudioHardwareNoError;
    });
    // Each rate that PortAudio accepts becomes a range with equal ends, such as {44100, 44100}. A
    // null device has one continuous range instead.
    for (double r : {8000.0, 11025.0, 12000.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0,
                     176400.0, 192000.0})
        if (PortAudioLayer::isRateSupported(index, in, out, r))
            ranges.push_back({r, r});
    // Keeps the result from being empty when PortAudio accepts none of the rates.
    if (ranges.empty())
        ranges.push_back({d->defaultRate, d->defaultRate});
    return kAudioHardwareNoError;
}

OSStatus AudioHardware::bufferFrameSize(AudioObjectID device, uint32_t scope, uint32_t& frames)
{
    if (!validScope(scope) && scope != kAudioObjectPropertyScopeGlobal)
        return kAudioHardwareUnknownPropertyError;
    auto d = State::shared().device(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    std::lock_guard lock(d->controlLock);
    frames = d->bufferFrames;
    return kAudioHardwareNoError;
}

OSStatus AudioHardware::setBufferFrameSize(AudioObjectID device, uint32_t scope, uint32_t frames)
{
    if (!validScope(scope) && scope != kAudioObjectPropertyScopeGlobal)
        return kAudioHardwareUnknownPropertyError;
    auto d = State::shared().device(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    if (d->backend && d->backend->isIOThread())
        return kAudioHardwareIllegalOperationError;
    {
        std::lock_guard lock(d->controlLock);
        if (frames < kMinimumBufferFrames || frames > kMaximumBufferFrames)
            return kAudioHardwareIllegalOperationError;
        // An unchanged size doesn't reopen the backend, so running clients hear no gap.
        if (frames == d->bufferFrames)
            return kAudioHardwareNoError;
        d->bufferFrames = frames;
        if (const OSStatus status = restartBackendLocked(*d))
            return status;
    }
    // Announced with the caller's scope although the size holds for the whole device; listeners
    // are matched against that scope.
    State::shared().announce(device, {kAudioDevicePropertyBufferFrameSize, scope, 0});
    return kAudioHardwareNoError;
}

OSStatus AudioHardware::bufferFrameSizeRange(AudioObjectID device, uint32_t scope, double& minimum, double& maximum)
{
    if (!validScope(scope) && scope != kAudioObjectPropertyScopeGlobal)
        return kAudioHardwareUnknownPropertyError;
    return State::shared().withDescription(device, [&](HardwareDevice&) {
        minimum = kMinimumBufferFrames;
        maximum = kMaximumBufferFrames;
        return kAudioHardwareNoError;
    });
}

OSStatus AudioHardware::latency(AudioObjectID device, uint32_t scope, uint32_t& frames)
{
    if (!validScope(scope))
        return kAudioHardwareUnknownPropertyError;
    auto d = State::shared().device(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    std::lock_guard lock(d->controlLock);
    // An open backend knows its real latency. Without one, the low latency that PortAudio gave for
    // the device is used as an estimate.
    if (d->backend) {
        frames = d->backend->latencyFrames(scope);
        return kAudioHardwareNoError;
    }
    double seconds = 0;
    State::shared().withDescription(device, [&](HardwareDevice& x) {
        // Index 0 is for input and 1 for output, as the list reading stores them.
        seconds = x.lowLatency[scope == kAudioObjectPropertyScopeOutput ? 1 : 0];
        return kAudioHardwareNoError;
    });
    // Turns seconds into frames at the present rate: 0.01 s at 48000 Hz give 480 frames.
    frames = uint32_t(std::lround(seconds * d->currentRate()));
    return kAudioHardwareNoError;
}

OSStatus AudioHardware::safetyOffset(AudioObjectID device, uint32_t scope, uint32_t& frames)
{
    if (!validScope(scope))
        return kAudioHardwareUnknownPropertyError;
    auto d = State::shared().device(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    if (d->isNull) {
        std::lock_guard lock(d->controlLock);
        frames = d->nullSafetyOffset;
        return kAudioHardwareNoError;
    }
    // What PortAudio adds beyond one buffer.
    uint32_t total = 0;
    // Called before the lock below is taken, because latency() locks the same controlLock and a
    // thread can't take it twice.
    if (const OSStatus status = latency(device, scope, total))
        return status;
    std::lock_guard lock(d->controlLock);
    // A latency of 1200 frames with a buffer of 512 gives 688. The test keeps the unsigned
    // subtraction from wrapping when the latency is below one buffer.
    frames = total > d->bufferFrames ? total - d->bufferFrames : 0;
    return kAudioHardwareNoError;
}

OSStatus AudioHardware::dataSources(AudioObjectID device, uint32_t, std::vector<uint32_t>&)
{
    return State::shared().withDescription(device, [](HardwareDevice&) { return kAudioHardwareUnknownPropertyError; });
}

OSStatus AudioHardware::dataSourceName(AudioObjectID device, uint32_t, uint32_t, QString&)
{
    return State::shared().withDescription(device, [](HardwareDevice&) { return kAudioHardwareUnknownPropertyError; });
}

OSStatus AudioHardware::currentDataSources(AudioObjectID device, uint32_t, std::vector<uint32_t>&)
{
    return State::shared().withDescription(device, [](HardwareDevice&) { return kAudioHardwareUnknownPropertyError; });
}

OSStatus AudioHardware::setCurrentDataSources(AudioObjectID device, uint32_t, const std::vector<uint32_t>&)
{
    return State::shared().withDescription(device, [](HardwareDevice&) { return kAudioHardwareUnknownPropertyError; });
}

OSStatus AudioHardware::configurationApplication(AudioObjectID device, QString&)
{
    return State::shared().withDescription(device, [](HardwareDevice&) { return kAudioHardwareUnknownPropertyError; });
}

OSStatus AudioHardware::hogModeOwner(AudioObjectID device, int32_t&)
{
    return State::shared().withDescription(device, [](HardwareDevice&) { return kAudioHardwareUnknownPropertyError; });
}

OSStatus AudioHardware::toggleHogMode(AudioObjectID device)
{
    return State::shared().withDescription(device, [](HardwareDevice&) { return kAudioHardwareUnknownPropertyError; });
}

OSStatus AudioHardware::createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                       AudioDeviceIOProcID& procID)
{
    procID = nullptr;
    if (!proc)
        return kAudioHardwareIllegalOperationError;
    auto d = State::shared().device(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    auto record = std::make_unique<AudioDeviceIOProcRecord>();
    record->proc = proc;
    record->clientData = clientData;
    std::lock_guard control(d->controlLock);
    std::lock_guard io(d->ioLock);
    // The record's address serves as the ID. It stays the same when the vector grows, because the
    // vector holds pointers and the records themselves don't move.
    procID = record.get();
    // The callback is only registered here; deviceStart() makes it run.
    d->procs.push_back(std::move(record));
    return kAudioHardwareNoError;
}

OSStatus AudioHardware::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID)
{
    auto d = State::shared().device(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    // Clears the running flag and closes the backend if this was the last client. It takes
    // controlLock itself, so it has to come before the lock below.
    deviceStop(device, procID);
    std::lock_guard control(d->controlLock);
    std::lock_guard io(d->ioLock);
    auto it = std::find_if(d->procs.begin(), d->procs.end(), [&](const auto& p) { return p.get() == procID; });
    if (it == d->procs.end())
        return kAudioHardwareIllegalOperationError;
    // Frees the record, so the ID must not be used after this.
    d->procs.erase(it);
    return kAudioHardwareNoError;
}

OSStatus AudioHardware::deviceStart(AudioObjectID device, AudioDeviceIOProcID procID)
{
    auto d = State::shared().device(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    std::lock_guard control(d->controlLock);
    // Refused on the IO thread, which would have to wait for itself if its own backend were
    // stopped or replaced.
    if (d->backend && d->backend->isIOThread())
        return kAudioHardwareIllegalOperationError;
    {
        // The flag is set before the backend starts, so the callback already counts as running
        // when the first cycle comes.
        std::lock_guard io(d->ioLock);
        auto it = std::find_if(d->procs.begin(), d->procs.end(), [&](const auto& p) { return p.get() == procID; });
        if (it == d->procs.end())
            return kAudioHardwareIllegalOperationError;
        if ((*it)->running)
            return kAudioHardwareNoError;
        (*it)->running = true;
    }
    // Another client has opened the device, and this callback joins the cycles that are already
    // running.
    if (d->backend)
        return kAudioHardwareNoError;
    d->backend = makeBackend(*d);
    const OSStatus status = d->backend ? d->backend->start() : kAudioHardwareUnspecifiedError;
    // Undoes both steps, so a later deviceStart() tries again from the beginning instead of taking
    // the callback for running.
    if (status != kAudioHardwareNoError) {
        d->backend.reset();
        std::lock_guard io(d->ioLock);
        procID->running = false;
    }
    return status;
}

OSStatus AudioHardware::deviceStop(AudioObjectID device, AudioDeviceIOProcID procID)
{
    auto d = State::shared().device(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    std::lock_guard control(d->controlLock);
    // stop() joins the IO thread, and a thread that joined itself would never return.
    if (d->backend && d->backend->isIOThread())
        return kAudioHardwareIllegalOperationError;
    bool anyRunning = false;
    {
        // Clears the flag of this one callback and checks in the same pass whether others still
        // run. An ID that isn't found changes nothing and is not an error.
        std::lock_guard io(d->ioLock);
        for (const auto& p : d->procs) {
            if (p.get() == procID)
                p->running = false;
            anyRunning = anyRunning || p->running;
        }
    }
    // The device stays open as long as one client is left: with two callbacks running, only the
    // second deviceStop() closes it.
    if (!anyRunning && d->backend) {
        d->backend->stop();
        d->backend.reset();
    }
    return kAudioHardwareNoError;
}

uint64_t AudioHardware::deviceListReadsForTesting()
{
    return State::shared().refreshes();
}

// Tells whether a backend is open for any client, not whether a certain callback runs.
bool AudioHardware::isRunning(AudioObjectID device)
{
    auto d = State::shared().device(device);
    if (!d)
        return false;
    std::lock_guard control(d->controlLock);
    return d->backend != nullptr;
}

OSStatus AudioHardware::addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                            AudioObjectPropertyListenerProc proc, void* clientData)
{
    if (!proc)
        return kAudioHardwareIllegalOperationError;
    // Listeners can be added only for the system object or a present device. Removal has no such
    // check, so a listener can still be taken off after its device has left.
    if (object != kAudioObjectSystemObject && !State::shared().device(object))
        return kAudioHardwareBadObjectError;
    return State::shared().addListener({object, address, proc, clientData});
}

OSStatus AudioHardware::removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                               AudioObjectPropertyListenerProc proc, void* clientData)
{
    return State::shared().removeListener({object, address, proc, clientData});
}

OSStatus AudioHardware::configureNullDevice(AudioObjectID device, const NullDeviceConfiguration& c)
{
    auto d = State::shared().device(device);
    if (!d || !d->isNull)
        return kAudioHardwareBadDeviceError;
    // All values are checked before the first one is stored, so a refused configuration leaves the
    // device as it was.
    if (c.sampleRate < kNullMinimumRate || c.sampleRate > kNullMaximumRate || c.bufferFrames < kMinimumBufferFrames
        || c.bufferFrames > kMaximumBufferFrames)
        return kAudioDeviceUnsupportedFormatError;
    // An empty pattern is allowed and means bufferFrames in each cycle. Zero is refused because
    // such a cycle would take no time.
    for (uint32_t f : c.callbackFrames)
        if (f == 0 || f > kMaximumBufferFrames)
            return kAudioDeviceUnsupportedFormatError;
    bool rateChanged = false;
    {
        std::lock_guard lock(d->controlLock);
        // Must be worked out before the new rate is stored, when the old one is still known.
        rateChanged = c.sampleRate != d->currentRate();
        d->rate = c.sampleRate;
        d->bufferFrames = c.bufferFrames;
        d->callbackFrames = c.callbackFrames;
        d->nullSafetyOffset = c.safetyOffset;
        // The streams are changed with both controlLock and m_tableLock held, so code that holds
        // either of them reads a steady list.
        State::shared().withTable([&] { (d->nullOutput ? d->outputStreams : d->inputStreams) = c.streams; });
        if (const OSStatus status = restartBackendLocked(*d))
            return status;
    }
    // Only a new rate is announced; the other settings change without an event.
    if (rateChanged)
        State::shared().announce(device, {kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0});
    return kAudioHardwareNoError;
}

AudioHardware::NullDeviceConfiguration AudioHardware::nullDeviceConfiguration(AudioObjectID device)
{
    NullDeviceConfiguration c;
    auto d = State::shared().device(device);
    // A missing device or one that isn't a null device gives the default configuration, not an
    // error.
    if (!d || !d->isNull)
        return c;
    std::lock_guard lock(d->controlLock);
    c.sampleRate = d->currentRate();
    c.bufferFrames = d->bufferFrames;
    c.callbackFrames = d->callbackFrames;
    c.safetyOffset = d->nullSafetyOffset;
    State::shared().withTable([&] { c.streams = d->nullOutput ? d->outputStreams : d->inputStreams; });
    return c;
}

void AudioHardware::setNullDeviceHooks(AudioObjectID device, NullDeviceHook before, NullDeviceHook after)
{
    auto d = State::shared().device(device);
    if (!d || !d->isNull)
        return;
    std::lock_guard lock(d->controlLock);
    d->before = std::move(before);
    d->after = std::move(after);
    // A running backend holds its own copies of the hooks, so it is reopened to pick up the new
    // ones. An idle device takes them at its next start.
    restartBackendLocked(*d);
}

AudioObjectID AudioHardware::addNullOutputDeviceForTesting(const QString& name)
{
    return State::shared().addTestingNullOutput(name);
}

void AudioHardware::removeNullOutputDeviceForTesting(AudioObjectID device)
{
    // The result is dropped: an ID that isn't a present testing device is silently ignored.
    State::shared().removeTestingNullOutput(device);
}
