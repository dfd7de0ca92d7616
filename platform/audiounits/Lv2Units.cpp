// LV2 plug-ins as effect units, through lilv. The first search of the
// component list scans LV2_PATH (lilv's default path when unset) and lists
// every plug-in with equal audio input and output counts and only control
// ports besides them; the rest are refused with their reasons. A plug-in is
// listed as 'aufx' with a fixed maker code and the 32-bit FNV-1a hash of its
// URI as subtype (a second URI with the same hash is refused). The port
// index is the parameter ID; the latency port gives the latency; the
// free-wheeling port follows offline rendering. Presets (pset) are the
// factory presets; the class info adds "ports" (values by symbol) and, for
// plug-ins with state, "state" (lilv's text of it).
//
// The scan runs in a helper process (sonavel-lv2-scan, beside this
// library), because reading a bundle runs its code: a dynamic manifest, a
// library's constructors, its lv2_descriptor. The helper describes each
// plug-in and checks that its library loads and names it; a bundle that
// crashes or stalls the helper is refused whole, with the signal or the
// time limit as its reason, and the helper starts again for the bundles
// left. Every refused plug-in goes to the component list's refused ones,
// where the effect library shows it greyed.
//
// The scan's listing is cached ("lv2-plugins" in the cache folder) bundle
// by bundle, each with the key of its files, the refused included: while
// they stay, a start lists the cache without the helper or lilv. When they
// change, the program (scanning in the background) lists the old cache at
// once and the new scan when it is done. A refusal that may pass (a
// time-out, a signal from outside, a library that does not load) is tried
// again at the next start, that bundle alone. The program itself never
// reads a bundle it does not run, nor one the helper did not check as it
// is: to instantiate a plug-in it compares its bundle's key (a changed
// bundle is checked in the helper first), then loads the LV2 core and
// extension bundles and that plug-in's own bundle.
// Every initialization makes a new instance; the plug-in's state is carried
// from the old one into it, so a re-initialized graph keeps what the user set.
//
// The lilv world is not thread-safe: everything that touches it holds one
// lock. Rendering touches only the instance.
//
// A plug-in's worker (worker:schedule) runs on a thread of its unit, started
// after activation and joined before deactivation: live blocks hand it their
// requests and take its answers through lock-free rings, the answers at the
// start of the next run. Offline renders (and work asked outside a run, as
// a state restore does) do the work at once and answer at the end of the
// run, so that a render's output never depends on the worker's timing.
//
// lilv is opened when a plug-in is first instantiated (LilvLibrary.h).

#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/AudioUnitEffect.h"
#include "platform/audiounits/LilvLibrary.h"
#include "platform/audiounits/Lv2Description.h"
#include "platform/audiounits/Lv2Units.h"
#include "platform/foundation/HelperThread.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

// "sonavel.lv2.debug=true" in QT_LOGGING_RULES shows the debug lines: the
// refused plug-ins one by one, and what plug-ins log.
Q_LOGGING_CATEGORY(lv2Log, "sonavel.lv2", QtInfoMsg)

std::mutex& worldLock()
{
    static std::mutex lock;
    return lock;
}

// URIDs shared by every instance; map and unmap may be called from any
// thread the plug-in likes.
class UridMap {
public:
    static UridMap& shared()
    {
        static UridMap map;
        return map;
    }
    LV2_URID map(const char* uri)
    {
        std::lock_guard lock(m_lock);
        const QByteArray key(uri);
        auto it = m_ids.constFind(key);
        if (it != m_ids.cend())
            return *it;
        m_uris.push_back(key);
        const LV2_URID id = LV2_URID(m_uris.size());
        m_ids.insert(key, id);
        return id;
    }
    const char* unmap(LV2_URID id)
    {
        std::lock_guard lock(m_lock);
        return id > 0 && id <= m_uris.size() ? m_uris[id - 1].constData() : nullptr;
    }
    LV2_URID_Map* mapFeature() { return &m_map; }
    LV2_URID_Unmap* unmapFeature() { return &m_unmap; }

private:
    UridMap()
    {
        m_map = {this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); }};
        m_unmap = {this, [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*>(h)->unmap(id); }};
    }
    std::mutex m_lock;
    QHash<QByteArray, LV2_URID> m_ids;
    std::vector<QByteArray> m_uris;  // stable: QByteArray data does not move with the vector
    LV2_URID_Map m_map;
    LV2_URID_Unmap m_unmap;
};

using lv2description::ControlPort;
using lv2description::PluginInfo;
using lv2description::Skipped;
using lv2description::fitsLayers;

// The world instances are made from, made when the first one is; lives for
// the program. It holds the extension bundles and the bundles of the plug-ins
// run so far, nothing else: a bundle runs its code as it loads (a dynamic
// manifest), and only the scan helper reads bundles no one asked for.
LilvWorld* g_world = nullptr;
// The bundles that define LV2 extensions, as the last scan found them;
// under the world's lock. One changed since is left out: the program loads
// no bundle the helper did not check as it is.
struct ExtensionBundle {
    QByteArray uri;
    QString path;
    QByteArray key;
};
QList<ExtensionBundle> g_extensionBundles;
QByteArray bundleKey(const QString& bundlePath, qint64* newest = nullptr);
std::set<QByteArray> g_loadedBundles;

void loadBundle(const QByteArray& uri)
{
    if (!g_loadedBundles.insert(uri).second)
        return;
    LilvNode* node = lilv_new_uri(g_world, uri.constData());
    lilv_world_load_bundle(g_world, node);
    lilv_node_free(node);
}

// The plug-in in g_world, making the world and loading its bundle first if
// no one has; null when it is gone or no longer has the ports the listing
// gave it (the listing is then a stale cache's, which the scan under way
// will mend). Under the world's lock; never on a render thread, as the load
// takes a while.
const LilvPlugin* installedPlugin(const PluginInfo& info)
{
    if (!g_world) {
        if (!lilvlibrary::available())
            return nullptr;
        g_world = lilv_world_new();
        for (const ExtensionBundle& extension : std::as_const(g_extensionBundles))
            if (bundleKey(extension.path) == extension.key)
                loadBundle(extension.uri);
        lilv_world_load_specifications(g_world);
    }
    loadBundle(info.bundle);
    LilvNode* uri = lilv_new_uri(g_world, info.uri.constData());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(g_world), uri);
    lilv_node_free(uri);
    return plugin && lilv_plugin_get_num_ports(plugin) == info.portCount ? plugin : nullptr;
}

uint32_t uriHash(const QByteArray& uri)
{
    uint32_t hash = 2166136261u;
    for (char c : uri) {
        hash ^= uint8_t(c);
        hash *= 16777619u;
    }
    return hash;
}

using Lv2Units::isFiniteBlock;

QString changedBundleFailure(const PluginInfo& info);

// Messages a plug-in logs go to the program's log.
int logVPrintf(LV2_Log_Handle, LV2_URID, const char* format, va_list args)
{
    char text[512];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    qCDebug(lv2Log).noquote() << "LV2 plug-in:" << QString::fromLocal8Bit(text).trimmed();
    return n;
}

int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = logVPrintf(handle, type, format, args);
    va_end(args);
    return n;
}

// Messages between one writing and one reading thread, without a lock: a
// message (a copy's index, its size and its bytes) goes in whole or not at
// all. The capacity is a power of two; positions run on modulo 2^32.
class MessageRing {
public:
    explicit MessageRing(uint32_t capacity) : m_bytes(capacity), m_mask(capacity - 1) {}
    uint32_t capacity() const { return uint32_t(m_bytes.size()); }
    bool write(uint32_t copy, uint32_t size, const void* data)
    {
        const uint32_t at = m_write.load(std::memory_order_relaxed);
        const uint32_t used = at - m_read.load(std::memory_order_acquire);
        if (size > capacity() || sizeof(Header) + size > capacity() - used)
            return false;
        const Header header{copy, size};
        put(at, &header, sizeof header);
        put(at + uint32_t(sizeof header), data, size);
        m_write.store(at + uint32_t(sizeof header) + size, std::memory_order_release);
        return true;
    }
    // The next message into `bytes` (room for the capacity); false when
    // there is none.
    bool read(uint32_t& copy, uint32_t& size, uint8_t* bytes)
    {
        const uint32_t at = m_read.load(std::memory_order_relaxed);
        if (m_write.load(std::memory_order_acquire) - at < sizeof(Header))
            return false;
        Header header{};
        get(at, &header, sizeof header);
        get(at + uint32_t(sizeof header), bytes, header.size);
        m_read.store(at + uint32_t(sizeof header) + header.size, std::memory_order_release);
        copy = header.copy;
        size = header.size;
        return true;
    }
    // Only while neither side uses it.
    void clear() { m_read.store(m_write.load()); }

private:
    struct Header {
        uint32_t copy;
        uint32_t size;
    };
    void put(uint32_t at, const void* data, uint32_t size)
    {
        const uint32_t start = at & m_mask;
        const uint32_t first = std::min(size, capacity() - start);
        std::memcpy(m_bytes.data() + start, data, first);
        std::memcpy(m_bytes.data(), static_cast<const uint8_t*>(data) + first, size - first);
    }
    void get(uint32_t at, void* data, uint32_t size) const
    {
        const uint32_t start = at & m_mask;
        const uint32_t first = std::min(size, capacity() - start);
        std::memcpy(data, m_bytes.data() + start, first);
        std::memcpy(static_cast<uint8_t*>(data) + first, m_bytes.data(), size - first);
    }
    std::vector<uint8_t> m_bytes;
    uint32_t m_mask;
    std::atomic<uint32_t> m_write{0};
    std::atomic<uint32_t> m_read{0};
};

// Bytes each way between a unit's runs and its worker thread.
constexpr uint32_t kWorkRing = 1u << 16;

// The unit a thread is running now, if any: work it asks for goes to the
// worker thread (see scheduleWork).
thread_local const void* t_running = nullptr;

// The rate parameter ranges are given in before the first initialization.
constexpr double kNominalRate = 48000;

// Bytes of room an event output gets each run.
constexpr uint32_t kEventCapacity = 32768;

class Lv2Unit final : public AudioUnitEffect {
public:
    Lv2Unit(Identity identity, std::shared_ptr<const PluginInfo> info)
        : AudioUnitEffect(std::move(identity)), m_info(std::move(info))
    {
        std::vector<ParameterDefinition> definitions;
        for (const ControlPort& port : m_info->controls) {
            const float scale = port.sampleRate ? float(kNominalRate) : 1.0f;
            definitions.push_back({port.index, port.name, port.unit, port.minimum * scale, port.maximum * scale,
                                   port.defaultValue * scale, true, port.flags, port.valueNames,
                                   QString::fromUtf8(port.symbol)});
        }
        setParameterDefinitions(std::move(definitions));
        m_controls.assign(m_info->portCount, 0.0f);
        for (const ControlPort& port : m_info->controls)
            m_controls[port.index] = port.defaultValue;
    }
    ~Lv2Unit() override { release(); }

protected:
    OSStatus initializeEffect() override
    {
        const size_t ins = m_info->audioIn.size();
        const size_t outs = m_info->audioOut.size();
        const size_t n = channels();
        // A plug-in narrower than the layer runs once per group of its
        // width (a mono one once per channel), as hosts commonly do; one
        // with one side mono and the other stereo is mixed or copied to a
        // mono or stereo layer.
        const bool fits = ins == outs ? n > 0 && n % ins == 0 : n == 1 || n == 2;
        if (!fits) {
            setFailureReason(QStringLiteral("it has %1 and %2, and the layer has %3")
                                 .arg(channelCount(ins, "audio input", "audio inputs"),
                                      channelCount(outs, "output", "outputs"),
                                      channelCount(n, "channel", "channels")));
            return kAudioUnitErr_FormatNotSupported;
        }
        m_mapped = ins != outs;
        const size_t copies = m_mapped ? 1 : n / ins;
        // The old instance's state goes into the new one.
        if (!m_copies.empty())
            m_pendingState = stateText().toUtf8();
        release();
        rescaleForRate();
        UridMap& urids = UridMap::shared();
        m_maxBlock = int32_t(maximumFramesPerSlice());
        m_minBlock = 0;
        m_rate = float(sampleRate());
        const LV2_URID intType = urids.map(LV2_ATOM__Int);
        m_options[0] = {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType,
                        &m_maxBlock};
        m_options[1] = {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType,
                        &m_minBlock};
        m_options[2] = {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE_PREFIX "nominalBlockLength"), sizeof(int32_t),
                        intType, &m_maxBlock};
        m_options[3] = {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_CORE__sampleRate), sizeof(float),
                        urids.map(LV2_ATOM__Float), &m_rate};
        m_options[4] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        m_sequenceType = urids.map(LV2_ATOM__Sequence);
        m_chunkType = urids.map(LV2_ATOM__Chunk);
        m_silence.assign(maximumFramesPerSlice(), 0.0f);
        // The values set so far, so the latency read at activation is the
        // one they give.
        for (const ControlPort& port : m_info->controls)
            getParameter(port.index, 0, 0, &m_controls[port.index]);
        // Its bundle is loaded only as the scan checked it.
        QString failure = changedBundleFailure(*m_info);
        if (failure.isEmpty()) {
            std::lock_guard lock(worldLock());
            if (!m_plugin)
                m_plugin = installedPlugin(*m_info);
            if (!m_plugin)
                failure = QStringLiteral("it is no longer installed as it was listed");
            for (size_t k = 0; m_plugin && k < copies; ++k) {
                std::unique_ptr<Copy> copy = makeCopy(m_controls.data());
                if (!copy)
                    break;
                m_copies.push_back(std::move(copy));
            }
            if (m_plugin && m_copies.size() != copies)
                failure = instantiationFailure();
            if (failure.isEmpty() && m_info->hasState)
                loadDefaultState();
        }
        if (!failure.isEmpty()) {
            // Never activated: freed without deactivating.
            {
                std::lock_guard lock(worldLock());
                for (auto& copy : m_copies)
                    lilv_instance_free(copy->instance);
            }
            m_copies.clear();
            setFailureReason(failure);
            qWarning().noquote() << "LV2:" << componentName() << "(" + QString::fromUtf8(m_info->uri) + "):" << failure;
            return kAudioUnitErr_FailedInitialization;
        }
        // The plug-in's own run and handle: each block calls it without
        // going through lilv's instance.
        m_run = lilv_instance_get_descriptor(m_copies.front()->instance)->run;
        m_handles.clear();
        m_hasWorkers = false;
        for (auto& copy : m_copies) {
            m_handles.push_back(lilv_instance_get_handle(copy->instance));
            m_hasWorkers = m_hasWorkers || copy->worker;
        }
        m_hasEvents = !m_info->eventIn.empty() || !m_info->eventOut.empty();
        m_freeWheel = m_info->freeWheelPort >= 0 ? &m_controls[size_t(m_info->freeWheelPort)] : nullptr;
        m_latencyPort = m_info->latencyPort >= 0 ? &m_controls[size_t(m_info->latencyPort)] : nullptr;
        m_audioChannels = uint32_t(n);
        m_ports.clear();
        m_connected.clear();
        if (m_mapped) {
            m_mixIn.assign(maximumFramesPerSlice(), 0.0f);
            m_mixOut.assign(size_t(2) * maximumFramesPerSlice(), 0.0f);
            m_inPointers.assign(n, nullptr);
            m_outPointers.assign(n, nullptr);
        } else {
            m_ports.assign(2 * n, {});
            m_connected.assign(2 * n, nullptr);
            for (size_t c = 0; c < n; ++c) {
                LilvInstance* instance = m_copies[c / ins]->instance;
                m_ports[c] = {m_info->audioIn[c % ins], instance};
                m_ports[n + c] = {m_info->audioOut[c % ins], instance};
            }
        }
        m_firstHandle = m_handles.front();
        m_moreHandles = m_handles.data() + 1;
        m_moreHandlesEnd = m_handles.data() + m_handles.size();
        if (!m_pendingState.isEmpty()) {
            restoreState(m_pendingState);
            m_pendingState.clear();
        }
        activate();
        startWorker();
        return noErr;
    }
    void doReset() override
    {
        if (!m_copies.empty()) {
            stopWorker();
            for (auto& copy : m_copies)
                lilv_instance_deactivate(copy->instance);
            activate();
            startWorker();
        }
    }
    void offlineRenderChanged() override {}

    friend class AudioUnitEffect;  // its render calls process directly
    OSStatus doRender(const AudioTimeStamp& timeStamp, uint32_t frames, AudioBufferList* data) override
    {
        return renderEffect(*this, timeStamp, frames, data);
    }
    [[gnu::always_inline]] void process(const float* const* in, float* const* out, uint32_t channelCount,
                                        uint32_t frames) override
    {
        if (m_mapped) [[unlikely]] {
            runMapped(in, out, frames);
            return;
        }
        const float* const* connected = m_connected.data();
        for (uint32_t c = 0; c < channelCount; ++c) {
            if (connected[c] != in[c]) [[unlikely]]
                connectChannel(c, const_cast<float*>(in[c]));
            if (connected[channelCount + c] != out[c]) [[unlikely]]
                connectChannel(channelCount + c, out[c]);
        }
        run(frames);
        bool finite = true;
        for (uint32_t c = 0; c < channelCount; ++c)
            finite &= isFiniteBlock(out[c], frames);
        if (!finite) [[unlikely]]
            silence(out, channelCount, frames);
    }
    // The ports straight on the host's lists: no arrays in between.
    OSStatus renderFilledInput(uint32_t frames, AudioBufferList* data) override
    {
        const uint32_t n = m_audioChannels;
        if (!data || data->mNumberBuffers != n) [[unlikely]]
            return kAudio_ParamError;
        const AudioBufferList* in = filledInput();
        if (m_mapped) [[unlikely]] {
            for (uint32_t c = 0; c < n; ++c) {
                m_inPointers[c] = static_cast<const float*>(in->mBuffers[c].mData);
                m_outPointers[c] = static_cast<float*>(data->mBuffers[c].mData);
                inputMovedAway(c);
            }
            takeParameterValues();
            runMapped(m_inPointers.data(), m_outPointers.data(), frames);
            return noErr;
        }
        // One test for every port: on most blocks no buffer moved.
        const float* const* connected = m_connected.data();
        bool moved = false;
        if (n == 2) {  // stereo, the common layer, without a loop
            moved = (connected[0] != in->mBuffers[0].mData) | (connected[1] != in->mBuffers[1].mData)
                | (connected[2] != data->mBuffers[0].mData) | (connected[3] != data->mBuffers[1].mData);
        } else {
            for (uint32_t c = 0; c < n; ++c)
                moved |= (connected[c] != in->mBuffers[c].mData) | (connected[n + c] != data->mBuffers[c].mData);
        }
        if (moved) [[unlikely]]
            reconnect(in, data);
        takeParameterValues();
        run(frames);
        bool finite = true;
        for (uint32_t c = 0; c < n; ++c)
            finite &= isFiniteBlock(static_cast<const float*>(data->mBuffers[c].mData), frames);
        if (!finite) [[unlikely]] {
            for (uint32_t c = 0; c < n; ++c)
                std::memset(data->mBuffers[c].mData, 0, frames * sizeof(float));
            reportNonFiniteOutput();
        }
        return noErr;
    }

    void addClassInfo(QVariantMap& info) const override
    {
        QVariantMap ports;
        for (size_t i = 0; i < m_info->controls.size(); ++i) {
            float value = 0;
            getParameter(m_info->controls[i].index, 0, 0, &value);
            ports.insert(QString::fromUtf8(m_info->controls[i].symbol), double(value));
        }
        info.insert(QStringLiteral("ports"), ports);
        const QString state = stateText();
        if (!state.isEmpty())
            info.insert(QStringLiteral("state"), state);
    }
    OSStatus restoreClassInfo(const QVariantMap& info) override
    {
        const QVariantMap ports = info.value(QStringLiteral("ports")).toMap();
        for (const ControlPort& port : m_info->controls) {
            const auto it = ports.constFind(QString::fromUtf8(port.symbol));
            if (it != ports.cend())
                setParameter(port.index, 0, 0, it->toFloat(), 0);
        }
        const QString state = info.value(QStringLiteral("state")).toString();
        if (!state.isEmpty() && m_info->hasState) {
            if (!m_copies.empty())
                restoreState(state.toUtf8());
            else
                m_pendingState = state.toUtf8();
        }
        return noErr;
    }
    QList<FactoryPreset> factoryPresets() const override { return m_info->presets; }

private:
    // An audio port by channel (inputs, then outputs) and the buffer it is
    // connected to.
    struct AudioPort {
        uint32_t index = 0;
        LilvInstance* instance = nullptr;  // the copy it belongs to
    };
    // One instance of the plug-in with what it alone is given: its worker's
    // schedule and its event buffers.
    struct Copy {
        Lv2Unit* unit = nullptr;
        uint32_t index = 0;  // in m_copies (the latency probe's is past them)
        LilvInstance* instance = nullptr;
        const LV2_Worker_Interface* worker = nullptr;
        LV2_Worker_Schedule schedule{};
        LV2_Feature scheduleFeature{};
        std::array<const LV2_Feature*, 9> features{};
        std::vector<std::vector<uint64_t>> eventIn;  // 8-byte aligned, as atoms must be
        std::vector<std::vector<uint64_t>> eventOut;
        std::vector<uint8_t> responses;  // answers of work done at once, for the end of the run
    };
    // The worker thread and its rings: requests from the runs, answers to
    // them.
    struct Worker {
        MessageRing requests{kWorkRing};
        MessageRing answers{kWorkRing};
        std::vector<uint8_t> request = std::vector<uint8_t>(kWorkRing);  // the thread's
        std::vector<uint8_t> answer = std::vector<uint8_t>(kWorkRing);  // the runs'
        sem_t wake{};
        std::atomic<bool> stop{false};
        HelperThread thread;
        Worker() { sem_init(&wake, 0, 0); }
        ~Worker() { sem_destroy(&wake); }
    };

    static QString channelCount(size_t count, const char* one, const char* many)
    {
        return QStringLiteral("%1 %2").arg(count).arg(QString::fromLatin1(count == 1 ? one : many));
    }

    // The ranges of rate ports at the rate about to run (the value stays
    // in Hz; one still at the default follows it, as "the full rate").
    void rescaleForRate()
    {
        const double rate = sampleRate();
        if (rate == m_definedRate)
            return;
        const float r = float(rate);
        for (size_t i = 0; i < m_info->controls.size(); ++i) {
            const ControlPort& port = m_info->controls[i];
            if (port.sampleRate)
                setParameterRange(i, port.minimum * r, port.maximum * r, port.defaultValue * r);
        }
        m_definedRate = rate;
    }

    // A new instance with its features and every port but the main audio
    // ones connected: controls to `controls`, side chains to silence, event
    // ports to their buffers. Null when the plug-in refuses. Under the
    // world's lock.
    std::unique_ptr<Copy> makeCopy(float* controls)
    {
        auto copy = std::make_unique<Copy>();
        UridMap& urids = UridMap::shared();
        m_mapFeature = {LV2_URID__map, urids.mapFeature()};
        m_unmapFeature = {LV2_URID__unmap, urids.unmapFeature()};
        m_optionsFeature = {LV2_OPTIONS__options, m_options};
        m_boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        m_log = {nullptr, logPrintf, logVPrintf};
        m_logFeature = {LV2_LOG__log, &m_log};
        m_defaultStateFeature = {LV2_STATE__loadDefaultState, nullptr};
        Copy* raw = copy.get();
        copy->unit = this;
        copy->index = uint32_t(m_copies.size());
        copy->schedule = {raw, &Lv2Unit::scheduleWork};
        copy->scheduleFeature = {LV2_WORKER__schedule, &copy->schedule};
        copy->features = {&m_mapFeature,    &m_unmapFeature, &m_optionsFeature, &m_boundedFeature,
                          &m_logFeature,    &m_defaultStateFeature, &copy->scheduleFeature, nullptr, nullptr};
        copy->instance = lilv_plugin_instantiate(m_plugin, sampleRate(), copy->features.data());
        if (!copy->instance)
            return nullptr;
        copy->worker = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(copy->instance, LV2_WORKER__interface));
        if (copy->worker && !copy->worker->work)
            copy->worker = nullptr;
        copy->responses.reserve(4096);
        for (uint32_t i = 0; i < m_info->portCount; ++i)
            lilv_instance_connect_port(copy->instance, i, &controls[i]);
        // Ports left out of the lists (optional ones of kinds this host
        // does not fill) are connected to nothing.
        std::vector<bool> listed(m_info->portCount, false);
        for (const auto* ports : {&m_info->audioIn, &m_info->audioOut, &m_info->sideChainIn, &m_info->eventIn,
                                  &m_info->eventOut, &m_info->outputControls})
            for (uint32_t i : *ports)
                listed[i] = true;
        for (const ControlPort& port : m_info->controls)
            listed[port.index] = true;
        for (int designated : {m_info->latencyPort, m_info->freeWheelPort})
            if (designated >= 0)
                listed[size_t(designated)] = true;
        for (uint32_t i = 0; i < m_info->portCount; ++i)
            if (!listed[i])
                lilv_instance_connect_port(copy->instance, i, nullptr);
        for (uint32_t i : m_info->sideChainIn)
            lilv_instance_connect_port(copy->instance, i, m_silence.data());
        for (uint32_t i : m_info->eventIn) {
            copy->eventIn.emplace_back(kEventCapacity / sizeof(uint64_t), 0);
            lilv_instance_connect_port(copy->instance, i, copy->eventIn.back().data());
        }
        for (uint32_t i : m_info->eventOut) {
            copy->eventOut.emplace_back(kEventCapacity / sizeof(uint64_t), 0);
            lilv_instance_connect_port(copy->instance, i, copy->eventOut.back().data());
        }
        resetEvents(*copy);
        return copy;
    }
    // Why instantiation failed. The scan loaded the library in its own
    // process; here it is only lilv's load, whose error lilv prints.
    QString instantiationFailure() const
    {
        return QStringLiteral("it refused to start at %1 Hz").arg(sampleRate());
    }
    // The state the plug-in's description gives it, for plug-ins that have
    // one (state:loadDefaultState). Under the world's lock.
    void loadDefaultState()
    {
        LilvState* state =
            lilv_state_new_from_world(g_world, UridMap::shared().mapFeature(), lilv_plugin_get_uri(m_plugin));
        if (!state)
            return;
        for (auto& copy : m_copies)
            lilv_state_restore(state, copy->instance, nullptr, nullptr, 0, copy->features.data());
        lilv_state_free(state);
    }

    // Work asked for by a live run goes to the worker thread; the rest is
    // done at once on the thread that asks (an offline render's, or the
    // configuring one during a state restore), its answers reaching the
    // plug-in when the run ends. One work at a time either way.
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
    {
        auto* copy = static_cast<Copy*>(handle);
        Lv2Unit* unit = copy->unit;
        if (!copy->worker)
            return LV2_WORKER_ERR_UNKNOWN;
        if (t_running == unit && unit->m_workerThreadRuns && !unit->isOfflineRender()) {
            if (!unit->m_worker->requests.write(copy->index, size, data))
                return LV2_WORKER_ERR_NO_SPACE;
            sem_post(&unit->m_worker->wake);
            return LV2_WORKER_SUCCESS;
        }
        std::lock_guard lock(unit->m_workLock);
        return copy->worker->work(lilv_instance_get_handle(copy->instance), &Lv2Unit::respond, copy, size, data);
    }
    // On the worker thread: answers wait in their ring for the next run.
    static LV2_Worker_Status respondLater(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
    {
        auto* copy = static_cast<Copy*>(handle);
        return copy->unit->m_worker->answers.write(copy->index, size, data) ? LV2_WORKER_SUCCESS
                                                                             : LV2_WORKER_ERR_NO_SPACE;
    }
    void workLoop()
    {
        Worker& w = *m_worker;
        for (;;) {
            while (sem_wait(&w.wake) != 0 && errno == EINTR) {
            }
            if (w.stop.load(std::memory_order_acquire))
                return;
            uint32_t index = 0;
            uint32_t size = 0;
            while (w.requests.read(index, size, w.request.data())) {
                Copy& copy = *m_copies[index];
                std::lock_guard lock(m_workLock);
                copy.worker->work(lilv_instance_get_handle(copy.instance), &Lv2Unit::respondLater, &copy, size,
                                  w.request.data());
            }
        }
    }
    // After activation. Without a thread to be had the work is done at once.
    void startWorker()
    {
        if (!m_hasWorkers)
            return;
        if (!m_worker)
            m_worker = std::make_unique<Worker>();
        m_worker->stop.store(false);
        m_workerThreadRuns = m_worker->thread.start([this] { workLoop(); });
    }
    // Before deactivation: the work under way ends, what is still asked is
    // dropped with its answers.
    void stopWorker()
    {
        if (!m_worker)
            return;
        if (m_workerThreadRuns) {
            m_worker->stop.store(true, std::memory_order_release);
            sem_post(&m_worker->wake);
            m_worker->thread.join();
            m_workerThreadRuns = false;
        }
        while (sem_trywait(&m_worker->wake) == 0) {
        }
        m_worker->requests.clear();
        m_worker->answers.clear();
    }
    // At the start of a live run: the worker thread's answers so far.
    [[gnu::noinline]] void deliverAnswers()
    {
        Worker& w = *m_worker;
        uint32_t index = 0;
        uint32_t size = 0;
        while (w.answers.read(index, size, w.answer.data())) {
            if (index >= m_copies.size())
                continue;
            Copy& copy = *m_copies[index];
            if (copy.worker->work_response)
                copy.worker->work_response(lilv_instance_get_handle(copy.instance), size, w.answer.data());
        }
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
    {
        auto* copy = static_cast<Copy*>(handle);
        const size_t at = copy->responses.size();
        copy->responses.resize(at + sizeof(uint32_t) + size);
        std::memcpy(copy->responses.data() + at, &size, sizeof size);
        std::memcpy(copy->responses.data() + at + sizeof size, data, size);
        return LV2_WORKER_SUCCESS;
    }
    static void finishWork(Copy& copy)
    {
        if (!copy.worker)
            return;
        LV2_Handle handle = lilv_instance_get_handle(copy.instance);
        if (!copy.responses.empty() && copy.worker->work_response) {
            // Answers may schedule more work: taken out first.
            std::vector<uint8_t> answers;
            answers.swap(copy.responses);
            copy.responses.reserve(answers.capacity());
            for (size_t at = 0; at + sizeof(uint32_t) <= answers.size();) {
                uint32_t size = 0;
                std::memcpy(&size, answers.data() + at, sizeof size);
                copy.worker->work_response(handle, size, answers.data() + at + sizeof size);
                at += sizeof size + size;
            }
        }
        copy.responses.clear();
        if (copy.worker->end_run)
            copy.worker->end_run(handle);
    }
    // Event inputs empty, outputs with all their room, before each run.
    void resetEvents(Copy& copy) const
    {
        for (auto& buffer : copy.eventIn) {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
            sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
            sequence->atom.type = m_sequenceType;
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        }
        for (auto& buffer : copy.eventOut) {
            auto* atom = reinterpret_cast<LV2_Atom*>(buffer.data());
            atom->size = kEventCapacity - sizeof(LV2_Atom);
            atom->type = m_chunkType;
        }
    }

    void activate()
    {
        // The latency is read from a copy of its own, run once on silence,
        // so that no instance that plays is run on anything but the blocks
        // it plays (some plug-ins sound different after a run of nothing).
        if (m_info->latencyPort >= 0)
            probeLatency();
        for (auto& copy : m_copies)
            lilv_instance_activate(copy->instance);
        m_latencyFrames = kUnread;  // the rate may have changed
        readLatency();
    }
    void probeLatency()
    {
        std::vector<float> controls = m_controls;
        std::unique_ptr<Copy> probe;
        {
            std::lock_guard lock(worldLock());
            probe = makeCopy(controls.data());
        }
        if (!probe)
            return;
        const uint32_t frames = std::max<uint32_t>(1, maximumFramesPerSlice());
        std::vector<float> outputs(size_t(frames) * m_info->audioOut.size());
        for (uint32_t i : m_info->audioIn)
            lilv_instance_connect_port(probe->instance, i, m_silence.data());
        for (size_t k = 0; k < m_info->audioOut.size(); ++k)
            lilv_instance_connect_port(probe->instance, m_info->audioOut[k], outputs.data() + k * frames);
        lilv_instance_activate(probe->instance);
        lilv_instance_run(probe->instance, frames);
        finishWork(*probe);
        lilv_instance_deactivate(probe->instance);
        {
            std::lock_guard lock(worldLock());
            lilv_instance_free(probe->instance);
        }
        m_controls[size_t(m_info->latencyPort)] = controls[size_t(m_info->latencyPort)];
    }
    [[gnu::always_inline]] void run(uint32_t frames)
    {
        if (parametersChanged()) [[unlikely]]
            copyControls();
        if (m_freeWheel)
            *m_freeWheel = isOfflineRender() ? 1.0f : 0.0f;
        if (m_hasEvents) [[unlikely]]
            for (auto& copy : m_copies)
                resetEvents(*copy);
        if (m_hasWorkers) [[unlikely]] {
            t_running = this;
            if (m_workerThreadRuns)
                deliverAnswers();
        }
        m_run(m_firstHandle, frames);
        for (LV2_Handle* handle = m_moreHandles; handle != m_moreHandlesEnd; ++handle)
            m_run(*handle, frames);
        if (m_hasWorkers) [[unlikely]] {
            for (auto& copy : m_copies)
                finishWork(*copy);
            t_running = nullptr;
        }
        if (m_latencyPort && *m_latencyPort != m_latencyFrames) [[unlikely]]
            readLatency();
    }
    // Out of line: a layer whose width differs from one side of the
    // plug-in. Its input is mixed to mono or copied to both inputs; its
    // output is the plug-in's copied to both channels or mixed to mono.
    [[gnu::noinline]] void runMapped(const float* const* in, float* const* out, uint32_t frames)
    {
        const size_t n = m_audioChannels;
        const size_t ins = m_info->audioIn.size();
        const size_t outs = m_info->audioOut.size();
        LilvInstance* instance = m_copies.front()->instance;
        if (ins == n) {
            for (size_t c = 0; c < n; ++c)
                lilv_instance_connect_port(instance, m_info->audioIn[c], const_cast<float*>(in[c]));
        } else if (ins == 1) {
            float* mix = m_mixIn.data();
            for (uint32_t i = 0; i < frames; ++i)
                mix[i] = (in[0][i] + in[1][i]) * 0.5f;
            lilv_instance_connect_port(instance, m_info->audioIn[0], mix);
        } else {
            lilv_instance_connect_port(instance, m_info->audioIn[0], const_cast<float*>(in[0]));
            lilv_instance_connect_port(instance, m_info->audioIn[1], const_cast<float*>(in[0]));
        }
        const size_t stride = maximumFramesPerSlice();
        if (outs == n) {
            for (size_t c = 0; c < n; ++c)
                lilv_instance_connect_port(instance, m_info->audioOut[c], out[c]);
        } else if (outs == 1) {
            lilv_instance_connect_port(instance, m_info->audioOut[0], out[0]);
        } else {
            lilv_instance_connect_port(instance, m_info->audioOut[0], m_mixOut.data());
            lilv_instance_connect_port(instance, m_info->audioOut[1], m_mixOut.data() + stride);
        }
        run(frames);
        if (outs == 1 && n == 2) {
            std::memcpy(out[1], out[0], frames * sizeof(float));
        } else if (outs == 2 && n == 1) {
            const float* a = m_mixOut.data();
            const float* b = m_mixOut.data() + stride;
            for (uint32_t i = 0; i < frames; ++i)
                out[0][i] = (a[i] + b[i]) * 0.5f;
        }
        bool finite = true;
        for (size_t c = 0; c < n; ++c)
            finite &= isFiniteBlock(out[c], frames);
        if (!finite)
            silence(out, uint32_t(n), frames);
    }
    // Out of line: the rare block with a sample that is not finite.
    [[gnu::noinline]] void silence(float* const* out, uint32_t channelCount, uint32_t frames)
    {
        for (uint32_t c = 0; c < channelCount; ++c)
            std::memset(out[c], 0, frames * sizeof(float));
        reportNonFiniteOutput();
    }
    void copyControls()
    {
        for (size_t i = 0; i < m_info->controls.size(); ++i)
            m_controls[m_info->controls[i].index] = parameterAt(i);
    }
    // The host's buffers rarely move between blocks: a port is connected
    // again only when its buffer did.
    void connectChannel(size_t i, float* data)
    {
        lilv_instance_connect_port(m_ports[i].instance, m_ports[i].index, data);
        m_connected[i] = data;
    }
    // Out of line: the block's buffers are those of the last block on
    // nearly every call.
    [[gnu::noinline]] void reconnect(const AudioBufferList* in, const AudioBufferList* out)
    {
        const uint32_t n = m_audioChannels;
        for (uint32_t c = 0; c < n; ++c) {
            if (m_connected[c] != in->mBuffers[c].mData) {
                connectChannel(c, static_cast<float*>(in->mBuffers[c].mData));
                // A buffer the filler lent is connected for this block only.
                if (inputMovedAway(c))
                    m_connected[c] = nullptr;
            }
            if (m_connected[n + c] != out->mBuffers[c].mData)
                connectChannel(n + c, static_cast<float*>(out->mBuffers[c].mData));
        }
    }
    // Published only when the port's value moved.
    void readLatency()
    {
        if (m_info->latencyPort < 0)
            return;
        const float frames = m_controls[size_t(m_info->latencyPort)];
        if (frames != m_latencyFrames) {
            m_latencyFrames = frames;
            setLatencyFrames(double(std::max(0.0f, frames)), sampleRate());
        }
    }
    void release()
    {
        stopWorker();
        if (!m_copies.empty()) {
            for (auto& copy : m_copies)
                lilv_instance_deactivate(copy->instance);
            std::lock_guard lock(worldLock());
            for (auto& copy : m_copies)
                lilv_instance_free(copy->instance);
        }
        m_copies.clear();
        m_handles.clear();
        m_firstHandle = nullptr;
        m_moreHandles = m_moreHandlesEnd = nullptr;
        m_ports.clear();
        m_connected.clear();
        m_run = nullptr;
        m_hasWorkers = false;
        m_hasEvents = false;
    }

    // The instance's state; without an instance, the state it will get.
    QString stateText() const
    {
        if (!m_info->hasState)
            return {};
        if (m_copies.empty())
            return QString::fromUtf8(m_pendingState);
        std::lock_guard lock(worldLock());
        UridMap& urids = UridMap::shared();
        LilvState* state = lilv_state_new_from_instance(
            m_plugin, m_copies.front()->instance, urids.mapFeature(), nullptr, nullptr, nullptr, nullptr,
            [](const char*, void*, uint32_t* size, uint32_t* type) -> const void* {
                *size = 0;
                *type = 0;
                return nullptr;
            },
            nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, m_copies.front()->features.data());
        if (!state)
            return {};
        char* text = lilv_state_to_string(g_world, urids.mapFeature(), urids.unmapFeature(), state,
                                          "urn:sonavel:state", nullptr);
        lilv_state_free(state);
        const QString result = text ? QString::fromUtf8(text) : QString();
        lilv_free(text);
        return result;
    }
    void restoreState(const QByteArray& text)
    {
        std::lock_guard lock(worldLock());
        LilvState* state = lilv_state_new_from_string(g_world, UridMap::shared().mapFeature(), text.constData());
        if (!state)
            return;
        // Port values travel under "ports"; only the plug-in's own state here.
        // The copies share one state.
        for (auto& copy : m_copies) {
            lilv_state_restore(state, copy->instance, nullptr, nullptr, 0, copy->features.data());
            finishWork(*copy);
        }
        lilv_state_free(state);
    }

    // What every block reads, together: the ports' buffers (audio inputs,
    // then outputs), the plug-in's run and its instances' handles.
    uint32_t m_audioChannels = 0;  // audio inputs (and outputs), as the formats'
    void (*m_run)(LV2_Handle, uint32_t) = nullptr;
    LV2_Handle m_firstHandle = nullptr;
    LV2_Handle* m_moreHandles = nullptr;  // the other copies' handles (in m_handles)
    LV2_Handle* m_moreHandlesEnd = nullptr;
    std::vector<const float*> m_connected;  // by audio port, as m_ports
    float* m_freeWheel = nullptr;  // the free-wheeling port's value, if it has one
    const float* m_latencyPort = nullptr;  // the latency port's value, if it has one
    bool m_mapped = false;  // the layer's width differs from one side's
    bool m_hasWorkers = false;
    bool m_workerThreadRuns = false;
    bool m_hasEvents = false;
    // The latency port's value last published; kUnread (unequal to every
    // value) until the first is.
    static constexpr float kUnread = std::numeric_limits<float>::quiet_NaN();
    float m_latencyFrames = kUnread;

    std::shared_ptr<const PluginInfo> m_info;
    const LilvPlugin* m_plugin = nullptr;  // in g_world, from the first initialization
    std::vector<std::unique_ptr<Copy>> m_copies;  // one per group of the plug-in's width
    std::vector<float> m_controls;  // by port index
    double m_definedRate = kNominalRate;  // the rate the rate ports' ranges are at
    std::vector<float> m_silence;  // side-chain inputs, and the latency probe's
    std::vector<float> m_mixIn;  // the mono input of a one-input plug-in on two channels
    std::vector<float> m_mixOut;  // the two outputs of a two-output plug-in on one channel
    std::vector<const float*> m_inPointers;
    std::vector<float*> m_outPointers;
    std::vector<AudioPort> m_ports;
    std::vector<LV2_Handle> m_handles;
    int32_t m_maxBlock = 0;
    int32_t m_minBlock = 0;
    float m_rate = 0;
    LV2_URID m_sequenceType = 0;
    LV2_URID m_chunkType = 0;
    LV2_Options_Option m_options[5] = {};
    LV2_Log_Log m_log{};
    LV2_Feature m_mapFeature{};
    LV2_Feature m_unmapFeature{};
    LV2_Feature m_optionsFeature{};
    LV2_Feature m_boundedFeature{};
    LV2_Feature m_logFeature{};
    LV2_Feature m_defaultStateFeature{};
    QByteArray m_pendingState;
    std::unique_ptr<Worker> m_worker;  // for plug-ins with a worker, from their first initialization
    std::mutex m_workLock;  // one work at a time: the thread's, or one done at once
};

// ---- the scan and its cache

QString cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/')
         + QCoreApplication::applicationName();
}

// Plug-ins the host cannot run are many on a system with the distribution's
// bundles installed, and the same at every start: a scan says how many in
// one line, once for each installed set (its fingerprint kept in the cache
// folder), and names each only at debug level (see lv2Log); the effect
// library shows them with their reasons.
void reportSkipped(const QList<Skipped>& skipped, qsizetype listed)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArray::number(listed) + '\n');
    for (const Skipped& s : skipped)
        hash.addData(s.line().toUtf8() + '\n');
    const QByteArray fingerprint = hash.result().toHex();
    const QString folder = cacheFolder();
    const QString path = folder + QStringLiteral("/lv2-skipped");
    QFile file(path);
    const bool seen = file.open(QIODevice::ReadOnly) && file.read(64).trimmed() == fingerprint;
    file.close();
    for (const Skipped& s : skipped)
        qCDebug(lv2Log).noquote() << s.line();
    if (seen)
        return;
    if (!skipped.isEmpty())
        qCInfo(lv2Log).noquote() << QStringLiteral("LV2: %1 of %2 plug-ins cannot be used here; the effect library "
                                                   "shows why")
                                        .arg(skipped.size())
                                        .arg(skipped.size() + listed);
    QDir().mkpath(folder);
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(fingerprint + '\n');
        out.commit();
    }
}

// The folders lilv searches: LV2_PATH, or lilv's default here (the home's,
// /usr/local's, /usr's and the architecture's folders; more than lilv's own
// list costs only a cache that is thrown away more often).
QStringList searchPath()
{
    const QString home = QDir::homePath();
    QStringList folders;
    const QString path = qEnvironmentVariable("LV2_PATH");
    if (!path.isEmpty()) {
        for (QString folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            if (folder.startsWith(QLatin1Char('~')))
                folder.replace(0, 1, home);
            folders.append(folder);
        }
        return folders;
    }
    folders = {home + QStringLiteral("/.lv2"), QStringLiteral("/usr/local/lib/lv2"), QStringLiteral("/usr/lib/lv2"),
               QStringLiteral("/usr/lib64/lv2")};
    for (const QString& arch : QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*-linux-*")}, QDir::Dirs))
        folders.append(QStringLiteral("/usr/lib/") + arch + QStringLiteral("/lv2"));
    return folders;
}

// The key of a bundle's files by path, size, inode and modification time:
// what its scan is good for. `newest` gets the latest modification.
QByteArray bundleKey(const QString& bundlePath, qint64* newest)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const auto add = [&hash, newest](const QString& path) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return;
        if (newest)
            *newest = std::max(*newest, qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
        hash.addData(QStringLiteral("%1 %2 %3 %4.%5\n")
                         .arg(path)
                         .arg(qint64(st.st_size))
                         .arg(quint64(st.st_ino))
                         .arg(qint64(st.st_mtim.tv_sec))
                         .arg(qint64(st.st_mtim.tv_nsec))
                         .toUtf8());
    };
    add(bundlePath);
    QStringList files;
    QDirIterator it(bundlePath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    for (const QString& file : files)
        add(file);
    return hash.result();
}

// The search path's bundles, in the order lilv reads them, each with the
// key of its files, and a key of them all with the folders: what a cached
// scan is good for. `settled` says that no file changed within the file
// system's timestamp resolution of the reading: a file changed again in the
// same tick of its clock, to the same size, would give the same key, so a
// key read too soon after a change is trusted only once read again.
struct Bundles {
    QByteArray key;
    QStringList paths;
    QList<QByteArray> keys;  // by path
    bool settled = true;
};

// Wider than any Linux file system's timestamp resolution (FAT's 2 s).
constexpr qint64 kTimestampResolutionNs = 2'000'000'000;

Bundles installedBundles(const QStringList& folders)
{
    Bundles bundles;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const qint64 readAt = qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    qint64 newest = std::numeric_limits<qint64>::min();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // A folder or bundle reached twice (named twice in the path, or through
    // a link) is read once: its plug-ins are one set.
    std::set<std::pair<dev_t, ino_t>> seen;
    const auto firstTime = [&seen](const QString& path, struct stat& st) {
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second;
    };
    for (const QString& folder : folders) {
        struct stat st {};
        if (!firstTime(folder, st))
            continue;
        newest = std::max(newest, qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
        hash.addData(QStringLiteral("%1 %2 %3.%4\n")
                         .arg(folder)
                         .arg(quint64(st.st_ino))
                         .arg(qint64(st.st_mtim.tv_sec))
                         .arg(qint64(st.st_mtim.tv_nsec))
                         .toUtf8());
        const QDir dir(folder);
        for (const QString& bundle : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString bundlePath = dir.filePath(bundle);
            if (!firstTime(bundlePath, st))
                continue;
            const QByteArray key = bundleKey(bundlePath, &newest);
            hash.addData(bundlePath.toUtf8() + ' ' + key.toHex() + '\n');
            bundles.paths.append(bundlePath);
            bundles.keys.append(key);
        }
    }
    bundles.key = hash.result().toHex();
    bundles.settled = newest < readAt - kTimestampResolutionNs;
    return bundles;
}

// What a scan found in one bundle: the plug-ins it lists, those it refused
// with why (all of them, where the bundle crashed or stalled the helper),
// whether it defines LV2 extensions. A failure that may pass (a time-out, a
// signal from outside, a bundle not reached) is named by `failure` and
// counted: at three starts in a row it is a refusal for good.
struct BundleRecord {
    QString path;
    QByteArray key;  // its files' when it was read
    QByteArray extension;  // its URI, when it defines LV2 extensions
    std::vector<std::shared_ptr<const PluginInfo>> plugins;
    QList<Skipped> skipped;
    QString failure;
    quint32 strikes = 0;
    // Whether a start reads it again: a refusal that may pass.
    bool retried() const
    {
        return std::any_of(skipped.begin(), skipped.end(),
                           [](const Skipped& s) { return s.retry != lv2description::Retry::UntilChanged; });
    }
};

// A scan's listing: every bundle it read, in the bundles' order.
struct ScanResult {
    QByteArray key;
    bool settled = true;  // see Bundles
    std::vector<BundleRecord> bundles;
    bool retried() const
    {
        return std::any_of(bundles.begin(), bundles.end(), [](const BundleRecord& b) { return b.retried(); });
    }
};

constexpr quint32 kCacheMagic = 0x4c563243;  // "LV2C"
constexpr quint32 kCacheVersion = 5;

QByteArray encoded(const PluginInfo& info)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    lv2description::write(out, info);
    return bytes;
}

QString cachePath()
{
    return cacheFolder() + QStringLiteral("/lv2-plugins");
}

// A listing's bytes as the cache holds them; none when they do not read.
std::optional<ScanResult> readScan(QDataStream& in)
{
    using lv2description::canFollow;
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    quint32 version = 0;
    quint32 count = 0;
    ScanResult result;
    in >> magic >> version;
    if (magic != kCacheMagic || version != kCacheVersion)
        return std::nullopt;
    in >> result.key >> result.settled >> count;
    // A bundle is at least its path, key, URI and failure's lengths and
    // three counts.
    if (in.status() != QDataStream::Ok || !canFollow(in, count, 7 * sizeof(quint32)))
        return std::nullopt;
    result.bundles.reserve(count);
    for (quint32 b = 0; b < count; ++b) {
        BundleRecord record;
        quint32 plugins = 0;
        in >> record.path >> record.key >> record.extension >> record.failure >> record.strikes >> plugins;
        if (in.status() != QDataStream::Ok || record.path.isEmpty() || !canFollow(in, plugins, 14 * sizeof(quint32)))
            return std::nullopt;
        for (quint32 i = 0; i < plugins; ++i) {
            auto info = std::make_shared<PluginInfo>();
            if (!lv2description::read(in, *info))
                return std::nullopt;
            info->bundlePath = record.path;
            info->bundleKey = record.key;
            record.plugins.push_back(std::move(info));
        }
        quint32 skipped = 0;
        in >> skipped;
        if (in.status() != QDataStream::Ok || !canFollow(in, skipped, 3 * sizeof(quint32)))
            return std::nullopt;
        for (quint32 i = 0; i < skipped; ++i) {
            Skipped s;
            if (!lv2description::read(in, s))
                return std::nullopt;
            record.skipped.append(s);
        }
        result.bundles.push_back(std::move(record));
    }
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    return result;
}

// The last scan's listing; none when there is no cache or it does not read
// (a damaged cache is dropped: the bundles are scanned again).
std::optional<ScanResult> readCache()
{
    QFile file(cachePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QDataStream in(&file);
    return readScan(in);
}

void writeScan(QDataStream& out, const ScanResult& result)
{
    out.setVersion(QDataStream::Qt_6_0);
    out << kCacheMagic << kCacheVersion << result.key << result.settled << quint32(result.bundles.size());
    for (const BundleRecord& record : result.bundles) {
        out << record.path << record.key << record.extension << record.failure << record.strikes
            << quint32(record.plugins.size());
        for (const auto& info : record.plugins)
            lv2description::write(out, *info);
        out << quint32(record.skipped.size());
        for (const Skipped& s : record.skipped)
            lv2description::write(out, s);
    }
}

void writeCache(const ScanResult& result)
{
    QDir().mkpath(cacheFolder());
    QSaveFile file(cachePath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    QDataStream out(&file);
    writeScan(out, result);
    file.commit();
}

// ---- the scan helper

// The background scan writes the cache and lists into the shared registry:
// the application waits for it as it goes, before the registry and the
// folders the scan writes to may, and ends the helpers still running (one
// stalled by a plug-in would otherwise hold it up to the time limit).
// Never freed, for the same reason.
struct PendingScans {
    std::mutex lock;
    std::condition_variable done;
    int count = 0;
    bool quitting = false;
    std::set<pid_t> helpers;  // running, not yet reaped: their pids are not reused until then
};

PendingScans& pendingScans()
{
    static PendingScans* pending = [] {
        auto* created = new PendingScans;
        qAddPostRoutine([] {
            PendingScans& p = pendingScans();
            std::unique_lock lock(p.lock);
            p.quitting = true;
            for (pid_t helper : p.helpers)
                ::kill(helper, SIGKILL);
            p.done.wait(lock, [&p] { return p.count == 0; });
        });
        return created;
    }();
    return *pending;
}

// The helper's file: SONAVEL_LV2_SCAN_HELPER, or beside this library (the
// build's library folder, or wherever the program's libraries are
// installed).
QByteArray helperPath()
{
    const QByteArray chosen = qgetenv("SONAVEL_LV2_SCAN_HELPER");
    if (!chosen.isEmpty())
        return chosen;
    Dl_info info{};
    static const char anchor = 0;
    if (!dladdr(&anchor, &info) || !info.dli_fname)
        return "sonavel-lv2-scan";
    QByteArray path = info.dli_fname;
    const qsizetype slash = path.lastIndexOf('/');
    return (slash < 0 ? QByteArray() : path.left(slash + 1)) + "sonavel-lv2-scan";
}

// Time limits in seconds from the environment (tests make them small).
double secondsFromEnvironment(const char* name, double fallback)
{
    bool ok = false;
    const double value = qEnvironmentVariable(name).toDouble(&ok);
    return ok && value > 0 ? value : fallback;
}

double bundleSecondsLimit()
{
    return secondsFromEnvironment("SONAVEL_LV2_BUNDLE_SECONDS", 30);
}

using ScanClock = std::chrono::steady_clock;

ScanClock::duration toDuration(double seconds)
{
    return std::chrono::duration_cast<ScanClock::duration>(std::chrono::duration<double>(seconds));
}

QString signalName(int signal)
{
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation ? QStringLiteral("SIG") + QString::fromLatin1(abbreviation)
                        : QStringLiteral("signal %1").arg(signal);
}

QString secondsText(double seconds)
{
    return QStringLiteral("%1 s").arg(seconds, 0, 'g', 3);
}

// Signals a process raises itself when its code is at fault: the bundle
// under way did it, and will do it again.
bool isCrashSignal(int signal)
{
    return signal == SIGSEGV || signal == SIGABRT || signal == SIGBUS || signal == SIGILL || signal == SIGFPE
        || signal == SIGSYS || signal == SIGTRAP;
}

// One run of the helper over the bundles still to check (the rest are
// only loaded, for what their data adds), and what came of it.
class HelperRun {
public:
    enum class Outcome { Finished, Died, TimedOut, OutOfTime, NotStarted, Quit, PipeClosed, Damaged };

    struct Bundle {
        QString path;
        bool loadOnly = false;
    };

    // What the bundle under way had announced when the run ended.
    struct UnderWay {
        QString path;
        QList<QByteArray> uris;
        QStringList names;
    };

    Outcome run(const std::vector<Bundle>& bundles, ScanClock::time_point scanDeadline, double bundleSeconds)
    {
        m_underWay = {};
        for (const Bundle& b : bundles)
            m_expected.insert(b.path);
        // The list goes through a file: a command line holds a few
        // megabytes at most, and a pipe would need a writer beside the run.
        QList<QPair<QByteArray, bool>> list;
        list.reserve(qsizetype(bundles.size()));
        for (const Bundle& b : bundles)
            list.append({QFile::encodeName(b.path), !b.loadOnly});
        const QByteArray listed = lv2description::bundleList(list);
        const int input = ::memfd_create("sonavel-lv2-bundles", MFD_CLOEXEC);
        if (input < 0 || !lv2description::writeAll(input, listed) || ::lseek(input, 0, SEEK_SET) != 0) {
            m_failure = QString::fromLocal8Bit(std::strerror(errno));
            if (input >= 0)
                ::close(input);
            return Outcome::NotStarted;
        }
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            m_failure = QString::fromLocal8Bit(std::strerror(errno));
            ::close(input);
            return Outcome::NotStarted;
        }
        const QByteArray program = helperPath();
        char* argv[] = {const_cast<char*>(program.constData()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], lv2description::kMessageDescriptor);
        // Nothing else the program holds reaches the helper, or the
        // plug-ins it runs.
        posix_spawn_file_actions_addclosefrom_np(&actions, lv2description::kMessageDescriptor + 1);
        // Signals the program blocks or ignores (its own threads' business)
        // are the helper's defaults again.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        PendingScans& pending = pendingScans();
        pid_t pid = 0;
        int spawned = 0;
        {
            std::lock_guard lock(pending.lock);
            if (pending.quitting) {
                spawned = -1;
            } else {
                spawned = posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
                if (spawned == 0)
                    pending.helpers.insert(pid);
            }
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pipe[1]);
        ::close(input);
        if (spawned != 0) {
            ::close(pipe[0]);
            if (spawned < 0)
                return Outcome::Quit;
            m_failure = QStringLiteral("%1: %2").arg(QFile::decodeName(program),
                                                      QString::fromLocal8Bit(std::strerror(spawned)));
            return Outcome::NotStarted;
        }
        // The helper's end is seen through a descriptor of its own: a
        // plug-in's child may hold the pipe open long after it.
        const int exited = int(::syscall(SYS_pidfd_open, pid, 0));
        ::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
        Outcome outcome = Outcome::Died;
        bool alive = true;
        bool finished = false;
        bool killed = false;  // by this run, not from outside
        ScanClock::time_point bundleDeadline = ScanClock::now() + toDuration(bundleSeconds);
        const auto end = [&](Outcome why) {
            outcome = why;
            ::kill(pid, SIGKILL);
            killed = true;
        };
        while (alive && !finished) {
            const auto now = ScanClock::now();
            if (now >= scanDeadline || now >= bundleDeadline) {
                end(now >= scanDeadline ? Outcome::OutOfTime : Outcome::TimedOut);
                break;
            }
            const auto wait = std::min(scanDeadline, bundleDeadline) - now;
            pollfd fds[2] = {{pipe[0], POLLIN, 0}, {exited, POLLIN, 0}};
            const int timeout = int(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
            // Without a descriptor for its end (an old kernel), the pipe's
            // end is the helper's.
            const int ready = ::poll(fds, exited >= 0 ? 2 : 1, std::min(timeout, 1000));
            if (ready < 0 && errno != EINTR) {
                end(Outcome::Died);
                break;
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const bool open = readAvailable(pipe[0]);
                finished = takeMessages(bundleDeadline, bundleSeconds);
                if (m_damagedStream) {
                    end(Outcome::Damaged);
                    break;
                }
                if (!open && !finished) {
                    // The pipe's end with the helper still there: a plug-in
                    // closed it. Waited for briefly, as a helper that died
                    // closes it too.
                    if (exited < 0 || !endsWithin(exited, 200)) {
                        if (exited >= 0)
                            end(Outcome::PipeClosed);
                        alive = false;
                        break;
                    }
                    alive = false;
                }
            }
            if (exited >= 0 && (fds[1].revents & POLLIN))
                alive = false;
            std::lock_guard lock(pending.lock);
            if (pending.quitting) {
                end(Outcome::Quit);
                break;
            }
        }
        if (!finished && outcome != Outcome::Damaged) {
            // What it wrote before it ended.
            readAvailable(pipe[0]);
            finished = takeMessages(bundleDeadline, bundleSeconds);
        }
        if (finished && !m_damagedStream) {
            outcome = Outcome::Finished;
            ::kill(pid, SIGKILL);  // nothing it does after the last message counts
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        {
            std::lock_guard lock(pending.lock);
            pending.helpers.erase(pid);
        }
        if (exited >= 0)
            ::close(exited);
        ::close(pipe[0]);
        if (outcome == Outcome::Died && WIFEXITED(status) && WEXITSTATUS(status) == lv2description::kPipeClosedStatus)
            outcome = Outcome::PipeClosed;
        if (outcome == Outcome::Died) {
            m_failure = WIFSIGNALED(status) ? signalName(WTERMSIG(status))
                                            : QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
            m_fromOutside = WIFSIGNALED(status) && !isCrashSignal(WTERMSIG(status)) && !killed;
        }
        return outcome;
    }

    // The helper's findings, bundle by bundle, in the order it read them.
    struct Found {
        QString path;
        std::vector<std::shared_ptr<PluginInfo>> plugins;
        QList<Skipped> skipped;
        QByteArray extension;  // its URI, when it defines LV2 extensions
        QList<QByteArray> uris;  // as announced
        QStringList names;
        bool damaged = false;  // a message of it did not read
    };
    std::vector<Found> takeDone() { return std::exchange(m_done, {}); }
    const UnderWay& underWay() const { return m_underWay; }
    const QString& failure() const { return m_failure; }
    // Whether the helper died of a signal that was not its own doing.
    bool diedFromOutside() const { return m_fromOutside; }

    // Takes the whole messages in `bytes` (more may follow); true once the
    // helper says it has finished. For the fuzz target: what a run reads.
    bool takeForTest(const QByteArray& bytes)
    {
        m_bytes += bytes;
        ScanClock::time_point deadline = ScanClock::now();
        return takeMessages(deadline, 1);
    }
    bool damagedStream() const { return m_damagedStream; }

private:
    static bool endsWithin(int exited, int milliseconds)
    {
        pollfd fd{exited, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&fd, 1, milliseconds)) < 0 && errno == EINTR) {
        }
        return ready > 0;
    }

    // False at the pipe's end.
    bool readAvailable(int fd)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                m_bytes.append(buffer, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0;  // EAGAIN: open, nothing more now
        }
    }

    // Takes the whole messages received; true once the helper says it has
    // finished. A message that does not read marks the bundle under way
    // damaged; one that cannot be framed (an unknown kind, a length past
    // any message) damages the stream, and the run ends.
    bool takeMessages(ScanClock::time_point& bundleDeadline, double bundleSeconds)
    {
        using lv2description::Message;
        qsizetype at = 0;
        bool finished = false;
        while (!m_damagedStream && m_bytes.size() - at >= 8) {
            uint32_t head[2];
            std::memcpy(head, m_bytes.constData() + at, sizeof head);
            if (head[0] < uint32_t(Message::Loading) || head[0] > uint32_t(Message::Loaded)
                || head[1] > lv2description::kMaxMessage) {
                m_damagedStream = true;
                break;
            }
            if (m_bytes.size() - at - 8 < qsizetype(head[1]))
                break;
            const QByteArray payload = m_bytes.mid(at + 8, head[1]);
            at += 8 + qsizetype(head[1]);
            QDataStream in(payload);
            in.setVersion(QDataStream::Qt_6_0);
            const auto damaged = [this] {
                if (m_current)
                    m_current->damaged = true;
                else
                    m_damagedStream = true;
            };
            switch (Message(head[0])) {
            case Message::Loading:
            case Message::Checking: {
                QByteArray path;
                in >> path;
                // Only the bundles this run was given, so a stray message
                // cannot put another bundle under way.
                if (in.status() != QDataStream::Ok || path.isEmpty()
                    || (!m_expected.isEmpty() && !m_expected.contains(QFile::decodeName(path)))) {
                    m_damagedStream = true;
                    break;
                }
                m_underWay = {QFile::decodeName(path), {}, {}};
                bundleDeadline = ScanClock::now() + toDuration(bundleSeconds);
                m_current.reset();
                if (Message(head[0]) == Message::Checking) {
                    const bool read = lv2description::read(in, m_underWay.uris);
                    const auto defined = m_extensions.find(m_underWay.path);
                    m_current = Found{m_underWay.path, {}, {},
                                      defined == m_extensions.end() ? QByteArray() : defined->second,
                                      m_underWay.uris, {}, false};
                    if (!read)
                        damaged();
                }
                break;
            }
            case Message::Named: {
                QStringList names;
                if (!lv2description::read(in, names) || !m_current)
                    damaged();
                else
                    m_underWay.names = m_current->names = names;
                break;
            }
            case Message::Loaded:
                m_underWay = {};
                m_current.reset();
                break;
            case Message::Extension: {
                QByteArray uri;
                in >> uri;
                if (in.status() != QDataStream::Ok || m_underWay.path.isEmpty())
                    m_damagedStream = true;
                else
                    m_extensions[m_underWay.path] = uri;
                break;
            }
            case Message::Plugin: {
                auto info = std::make_shared<PluginInfo>();
                if (!m_current || !lv2description::read(in, *info) || !in.atEnd())
                    damaged();
                else
                    m_current->plugins.push_back(std::move(info));
                break;
            }
            case Message::Skipped: {
                Skipped s;
                if (!m_current || !lv2description::read(in, s) || !in.atEnd())
                    damaged();
                else
                    m_current->skipped.append(s);
                break;
            }
            case Message::Done:
                if (m_current)
                    m_done.push_back(std::move(*m_current));
                else
                    m_damagedStream = true;
                m_current.reset();
                m_underWay = {};
                break;
            case Message::Finished:
                finished = true;
                break;
            }
        }
        m_bytes.remove(0, at);
        return finished;
    }

    QByteArray m_bytes;
    QSet<QString> m_expected;  // the bundles of the run; empty for the fuzz target's reads
    UnderWay m_underWay;
    std::optional<Found> m_current;
    std::map<QString, QByteArray> m_extensions;  // by path: bundles that define LV2 extensions, their URIs
    std::vector<Found> m_done;
    QString m_failure;
    bool m_fromOutside = false;
    bool m_damagedStream = false;
};

// A bundle refused as a whole: each plug-in it had announced, or the bundle
// by its folder when it failed before naming any.
QList<Skipped> refusedBundle(const QString& path, const QList<QByteArray>& uris, const QStringList& names,
                             const QString& reason)
{
    if (uris.isEmpty()) {
        const QString folder = QFileInfo(path).fileName();
        return {{QFile::encodeName(path), QStringLiteral("LV2: ") + folder, reason}};
    }
    QList<Skipped> skipped;
    for (qsizetype i = 0; i < uris.size(); ++i) {
        const QString name = names.value(i);
        skipped.append({uris[i], name.isEmpty() ? QStringLiteral("LV2: ") + QString::fromUtf8(uris[i]) : name, reason});
    }
    return skipped;
}

// A failure that may pass, as a bundle's record holds it until its strikes
// are counted (see countStrikes): the kind, and the words before the
// strikes' own.
struct PassingFailure {
    QString kind;
    QString text;
};

// Reads `paths` in the helper after the `loadFirst` bundles (only loaded:
// the bundles that define LV2 extensions, for a scan of a few bundles): one
// run for them all, and where a bundle ends it (a crash, a stall past the
// time limit), that bundle refused and another run for those not yet done,
// with the extension bundles done so far. A record for every path, in
// order. False when the helper could not run at all (or failed twice with
// no bundle under way), or the program is quitting: then there is no result.
bool scanInHelper(const QStringList& paths, const QStringList& loadFirst, double bundleSeconds, double scanSeconds,
                  std::vector<BundleRecord>& records, std::map<QString, PassingFailure>& passing)
{
    const auto scanDeadline = ScanClock::now() + toDuration(scanSeconds);
    // Hashed: paths share long prefixes, which an ordered map compares again
    // at every step.
    std::unordered_map<QString, HelperRun::Found> done;
    std::unordered_map<QString, BundleRecord> refused;
    std::set<QString> dropped;  // extension bundles that ended a run as they were loaded again
    std::map<QString, QByteArray> extensions;  // by path: those done that define extensions
    int helperFaults = 0;
    const auto finished = [&](const QString& path) { return done.count(path) || refused.count(path); };
    const auto refuse = [&](const QString& path, const QList<QByteArray>& uris, const QStringList& names,
                            const QString& reason, lv2description::Retry retry, const QString& kind) {
        BundleRecord record;
        record.path = path;
        record.skipped = refusedBundle(path, uris, names, reason);
        for (Skipped& s : record.skipped)
            s.retry = retry;
        refused[path] = std::move(record);
        if (!kind.isEmpty())
            passing[path] = {kind, reason};
    };
    for (;;) {
        std::vector<HelperRun::Bundle> bundles;
        bool remaining = false;
        for (const QString& path : loadFirst)
            if (!dropped.count(path))
                bundles.push_back({path, true});
        for (const QString& path : paths) {
            if (!finished(path)) {
                bundles.push_back({path, false});
                remaining = true;
            } else if (extensions.count(path) && !dropped.count(path)) {
                bundles.push_back({path, true});
            }
        }
        if (!remaining)
            break;
        HelperRun run;
        const HelperRun::Outcome outcome = run.run(bundles, scanDeadline, bundleSeconds);
        for (HelperRun::Found& found : run.takeDone()) {
            if (!found.extension.isEmpty())
                extensions[found.path] = found.extension;
            const QString path = found.path;
            done[path] = std::move(found);
        }
        if (outcome == HelperRun::Outcome::Finished)
            break;
        if (outcome == HelperRun::Outcome::Quit)
            return false;
        const HelperRun::UnderWay& underWay = run.underWay();
        // With no bundle under way the helper itself failed: it starts
        // again once for the rest.
        const bool outOfTime = outcome == HelperRun::Outcome::OutOfTime;
        if (outcome == HelperRun::Outcome::NotStarted || (underWay.path.isEmpty() && !outOfTime && ++helperFaults > 1)) {
            qWarning().noquote() << "LV2: the plug-in scan could not run:"
                                 << (run.failure().isEmpty() ? QStringLiteral("the helper ended before reading a bundle")
                                                             : run.failure());
            return false;
        }
        if (underWay.path.isEmpty() && !outOfTime)
            continue;
        const bool loadedAgain = !underWay.path.isEmpty() && (finished(underWay.path) || loadFirst.contains(underWay.path));
        if (loadedAgain && !outOfTime) {
            dropped.insert(underWay.path);
            continue;
        }
        using lv2description::Retry;
        if (!underWay.path.isEmpty() && !loadedAgain) {
            const auto& [path, uris, names] = underWay;
            switch (outcome) {
            case HelperRun::Outcome::Died:
                if (run.diedFromOutside())
                    refuse(path, uris, names,
                           QStringLiteral("the plug-in scan was ended from outside (%1) in this bundle").arg(run.failure()),
                           Retry::NextStart, QStringLiteral("outside"));
                else
                    refuse(path, uris, names, QStringLiteral("its bundle stopped the plug-in scan (%1)").arg(run.failure()),
                           Retry::UntilChanged, {});
                break;
            case HelperRun::Outcome::PipeClosed:
                refuse(path, uris, names, QStringLiteral("its bundle closed the plug-in scan's pipe"), Retry::NextStart,
                       QStringLiteral("pipe"));
                break;
            case HelperRun::Outcome::Damaged:
                refuse(path, uris, names, QStringLiteral("the scan gave a damaged description"), Retry::UntilChanged, {});
                break;
            case HelperRun::Outcome::TimedOut:
                refuse(path, uris, names,
                       QStringLiteral("its bundle took longer than the plug-in scan's limit of %1")
                           .arg(secondsText(bundleSeconds)),
                       Retry::NextStart, QStringLiteral("time"));
                break;
            default:
                refuse(path, uris, names,
                       QStringLiteral("the plug-in scan ran past its limit of %1 in this bundle").arg(secondsText(scanSeconds)),
                       Retry::NextStart, QStringLiteral("scan-time"));
                break;
            }
        }
        if (outOfTime) {
            for (const QString& path : paths)
                if (!finished(path))
                    refuse(path, {}, {},
                           QStringLiteral("the plug-in scan ran past its limit of %1 before this bundle")
                               .arg(secondsText(scanSeconds)),
                           Retry::NextStart, QStringLiteral("not-reached"));
            break;
        }
    }
    records.clear();
    records.reserve(size_t(paths.size()));
    for (const QString& path : paths) {
        if (auto it = refused.find(path); it != refused.end()) {
            records.push_back(it->second);
            continue;
        }
        BundleRecord record;
        record.path = path;
        if (auto it = done.find(path); it != done.end()) {
            const HelperRun::Found& found = it->second;
            record.extension = found.extension;
            if (found.damaged) {
                record.skipped = refusedBundle(path, found.uris, found.names,
                                               QStringLiteral("the scan gave a damaged description"));
            } else {
                for (const auto& info : found.plugins) {
                    info->bundlePath = path;
                    record.plugins.push_back(info);
                }
                record.skipped = found.skipped;
            }
        }
        records.push_back(std::move(record));
    }
    return true;
}

// Each passing failure counted against the bundle's last record: the same
// failure of the same files at three starts in a row is a refusal for good.
void countStrikes(std::vector<BundleRecord>& records, const std::map<QString, PassingFailure>& passing,
                  const std::optional<ScanResult>& last)
{
    std::map<QString, const BundleRecord*> before;
    if (last)
        for (const BundleRecord& record : last->bundles)
            before[record.path] = &record;
    for (BundleRecord& record : records) {
        const auto failure = passing.find(record.path);
        if (failure == passing.end())
            continue;
        const auto old = before.find(record.path);
        record.failure = failure->second.kind;
        record.strikes = old != before.end() && old->second->key == record.key && old->second->failure == record.failure
            ? old->second->strikes + 1
            : 1;
        const bool forGood = record.strikes >= 3;
        const QString reason = failure->second.text
            + (forGood ? QStringLiteral(" at three starts in a row; it is tried again once it changes")
                       : QStringLiteral("; it is tried again at the next start"));
        for (Skipped& s : record.skipped) {
            s.reason = reason;
            s.retry = forGood ? lv2description::Retry::UntilChanged : lv2description::Retry::NextStart;
        }
    }
}

// ---- the listing

// What a scan lists, in the bundles' order, as a whole scan lists them; a
// code that collides with an earlier plug-in's refused.
struct Listing {
    std::vector<std::shared_ptr<const PluginInfo>> plugins;
    QList<Skipped> skipped;
};

Listing listingOf(const ScanResult& result)
{
    Listing listing;
    std::set<uint32_t> codes;
    for (const BundleRecord& record : result.bundles) {
        for (const auto& info : record.plugins) {
            if (!codes.insert(uriHash(info->uri)).second) {
                listing.skipped.append({info->uri, info->name, QStringLiteral("its code collides with another plug-in's")});
                continue;
            }
            listing.plugins.push_back(info);
        }
        listing.skipped += record.skipped;
    }
    return listing;
}

// What this back end has listed, by subtype: the component and its
// description's bytes with its bundle's key, which tell a changed plug-in
// from the same one.
struct Listed {
    AudioComponent component = nullptr;
    QByteArray bytes;
};
std::mutex g_listingLock;
std::map<uint32_t, Listed> g_listing;

// Brings the component list in line with the result; true when it changed.
bool list(AudioComponentRegistry& registry, const ScanResult& result)
{
    const Listing listing = listingOf(result);
    {
        std::lock_guard world(worldLock());
        g_extensionBundles.clear();
        for (const BundleRecord& record : result.bundles)
            if (!record.extension.isEmpty())
                g_extensionBundles.push_back({record.extension, record.path, record.key});
    }
    std::lock_guard lock(g_listingLock);
    std::map<uint32_t, Listed> next;
    bool changed = false;
    for (const auto& info : listing.plugins) {
        const uint32_t subtype = uriHash(info->uri);
        QByteArray bytes = encoded(*info) + info->bundleKey;
        if (auto it = g_listing.find(subtype); it != g_listing.end()) {
            if (it->second.bytes == bytes) {
                next.insert(g_listing.extract(it));
                continue;
            }
            registry.withdrawComponent(it->second.component);
            g_listing.erase(it);
        }
        AudioUnitInstance::Identity identity{
            {kAudioUnitType_Effect, subtype, Lv2Units::kManufacturer, 0, 0}, info->name, 1};
        if (AudioComponent component =
                registry.registerComponent(identity.description, identity.name, identity.version,
                                           [identity, info] { return std::make_unique<Lv2Unit>(identity, info); })) {
            next[subtype] = {component, std::move(bytes)};
            changed = true;
        }
    }
    for (const auto& [subtype, gone] : g_listing) {
        registry.withdrawComponent(gone.component);
        changed = true;
    }
    g_listing = std::move(next);
    QList<RefusedComponent> refused;
    for (const Skipped& s : listing.skipped)
        refused.append({s.name, s.reason});
    if (registry.setRefusedComponents(QStringLiteral("LV2"), refused))
        changed = true;
    return changed;
}

enum class Refreshed { Unchanged, Changed, NotScanned };

// A record just made by the helper, keyed with its bundle's files: its
// plug-ins are no one else's yet.
void keyRecord(BundleRecord& record, const QByteArray& key)
{
    record.key = key;
    for (auto& info : record.plugins)
        const_cast<PluginInfo&>(*info).bundleKey = key;
}

// Scans in the helper what the last scan does not answer for, writes the
// cache, reports the refused and lists the result: every bundle when they
// changed, else only those whose refusals are tried again (after the
// extension bundles, only loaded). Nothing changes when the helper could
// not run (or the program is quitting).
Refreshed refresh(AudioComponentRegistry& registry, const Bundles& bundles, const std::optional<ScanResult>& last)
{
    const double bundleSeconds = bundleSecondsLimit();
    const double scanSeconds = secondsFromEnvironment("SONAVEL_LV2_SCAN_SECONDS", 600);
    ScanResult result;
    result.key = bundles.key;
    result.settled = bundles.settled;
    std::map<QString, PassingFailure> passing;
    const bool sameBundles = last && last->key == bundles.key && last->settled;
    if (sameBundles) {
        QStringList again;
        QStringList extensions;
        for (const BundleRecord& record : last->bundles) {
            if (record.retried())
                again.append(record.path);
            else if (!record.extension.isEmpty())
                extensions.append(record.path);
        }
        std::vector<BundleRecord> fresh;
        if (!scanInHelper(again, extensions, bundleSeconds, scanSeconds, fresh, passing))
            return Refreshed::NotScanned;
        std::map<QString, BundleRecord*> byPath;
        for (BundleRecord& record : fresh)
            byPath[record.path] = &record;
        result.bundles = last->bundles;
        for (BundleRecord& record : result.bundles) {
            if (const auto it = byPath.find(record.path); it != byPath.end()) {
                const QByteArray key = record.key;
                record = std::move(*it->second);
                keyRecord(record, key);
            }
        }
    } else if (!bundles.paths.isEmpty()
               && !scanInHelper(bundles.paths, {}, bundleSeconds, scanSeconds, result.bundles, passing)) {
        // No bundles, no need of the helper.
        return Refreshed::NotScanned;
    } else {
        for (qsizetype i = 0; i < qsizetype(result.bundles.size()); ++i)
            keyRecord(result.bundles[size_t(i)], bundles.keys.value(i));
    }
    countStrikes(result.bundles, passing, last);
    writeCache(result);
    const Listing listing = listingOf(result);
    reportSkipped(listing.skipped, qsizetype(listing.plugins.size()));
    return list(registry, result) ? Refreshed::Changed : Refreshed::Unchanged;
}

// Lists the cached scan when the bundles are those it read and none of its
// refusals is to be tried again: no helper, no lilv, no world until a
// plug-in is instantiated. Otherwise it scans at once. In the background,
// the cache (if any) is listed at once whatever it was read from, and the
// bundles are compared and scanned afterwards, the list's observers told
// when the scan ends.
void scan(AudioComponentRegistry& registry)
{
    std::optional<ScanResult> cached = readCache();
    const auto current = [](const ScanResult& cache, const Bundles& bundles) {
        if (cache.key != bundles.key || !cache.settled || cache.retried())
            return false;
        for (const BundleRecord& record : cache.bundles)
            for (const Skipped& s : record.skipped)
                qCDebug(lv2Log).noquote() << s.line();
        return true;
    };
    if (registry.scansInBackground()) {
        if (cached)
            list(registry, *cached);
        // Counted when it starts: one the program never started (it quit
        // first) holds nothing up.
        registry.startInBackground([&registry, current, cached = std::move(cached)]() mutable {
            PendingScans& pending = pendingScans();
            {
                std::lock_guard lock(pending.lock);
                if (pending.quitting)
                    return;
                ++pending.count;
            }
            QThreadPool::globalInstance()->start([&registry, &pending, current, cached = std::move(cached)] {
                const Bundles bundles = installedBundles(searchPath());
                if (!(cached && current(*cached, bundles)) && refresh(registry, bundles, cached) == Refreshed::Changed)
                    registry.componentsChanged();
                registry.backgroundScanEnded();
                std::lock_guard lock(pending.lock);
                --pending.count;
                pending.done.notify_all();
            });
        });
        return;
    }
    const Bundles bundles = installedBundles(searchPath());
    if (cached && current(*cached, bundles)) {
        list(registry, *cached);
        return;
    }
    if (refresh(registry, bundles, cached) == Refreshed::NotScanned && cached) {
        for (const BundleRecord& record : cached->bundles)
            for (const Skipped& s : record.skipped)
                qCDebug(lv2Log).noquote() << s.line();
        list(registry, *cached);
    }
}

const bool registered = [] {
    AudioComponentRegistry::shared().addProvider(scan);
    return true;
}();

// The checks of bundles changed since they were listed, this session: by
// bundle path, the key checked and what the check found.
struct Recheck {
    QByteArray key;
    QString failure;  // the scan could not check it
    BundleRecord record;
};
std::mutex g_recheckLock;
std::map<QString, Recheck> g_rechecks;

// Declared before the unit: whether the plug-in's bundle is as the scan
// checked it; a bundle changed since is checked in the helper, that bundle
// alone within its limit, and the plug-in runs only when the check
// describes it as listed. Empty when it may be loaded; else why not.
QString changedBundleFailure(const PluginInfo& info)
{
    if (info.bundlePath.isEmpty() || bundleKey(info.bundlePath) == info.bundleKey)
        return {};
    std::lock_guard lock(g_recheckLock);
    const QByteArray now = bundleKey(info.bundlePath);
    if (now == info.bundleKey)
        return {};
    Recheck& check = g_rechecks[info.bundlePath];
    if (check.key != now || (check.record.path.isEmpty() && check.failure.isEmpty())) {
        check = {now, {}, {}};
        QStringList extensions;
        {
            std::lock_guard world(worldLock());
            for (const ExtensionBundle& extension : std::as_const(g_extensionBundles))
                if (extension.path != info.bundlePath)
                    extensions.append(extension.path);
        }
        const double seconds = bundleSecondsLimit();
        std::vector<BundleRecord> records;
        std::map<QString, PassingFailure> passing;
        if (!scanInHelper({info.bundlePath}, extensions, seconds, 2 * seconds, records, passing) || records.empty())
            check.failure = QStringLiteral("its bundle changed since the plug-in scan, which could not check it again");
        else
            check.record = std::move(records.front());
    }
    if (!check.failure.isEmpty())
        return check.failure;
    // Its ports as listed; presets other bundles add are not read by a
    // check of this bundle alone.
    const auto ports = [](const PluginInfo& plugin) {
        PluginInfo copy = plugin;
        copy.presets.clear();
        return encoded(copy);
    };
    for (const auto& found : check.record.plugins)
        if (found->uri == info.uri)
            return ports(*found) == ports(info)
                ? QString()
                : QStringLiteral("its bundle changed since the plug-in scan listed it; the next scan lists it as it is now");
    for (const Skipped& s : check.record.skipped)
        if (s.uri == info.uri || s.uri == QFile::encodeName(info.bundlePath))
            return s.reason;
    return QStringLiteral("its bundle no longer provides it");
}

}  // namespace

uint32_t Lv2Units::subtypeForURI(const QByteArray& uri)
{
    return uriHash(uri);
}

bool Lv2Units::scanWithoutCache(const QStringList& folders, ScanCounts& counts)
{
    const Bundles bundles = installedBundles(folders);
    ScanResult result;
    std::map<QString, PassingFailure> passing;
    if (!scanInHelper(bundles.paths, {}, bundleSecondsLimit(), secondsFromEnvironment("SONAVEL_LV2_SCAN_SECONDS", 600),
                      result.bundles, passing))
        return false;
    const Listing listing = listingOf(result);
    counts = {int(listing.plugins.size()), int(listing.skipped.size())};
    return true;
}

int Lv2Units::fuzzing::readCache(const QByteArray& bytes, QByteArray* written)
{
    QDataStream in(bytes);
    const std::optional<ScanResult> result = readScan(in);
    if (!result)
        return -1;
    // What a start does with a cache that reads: list it, and write it.
    const Listing listing = listingOf(*result);
    if (written) {
        written->clear();
        QDataStream out(written, QIODevice::WriteOnly);
        writeScan(out, *result);
    }
    return int(listing.plugins.size() + size_t(listing.skipped.size()));
}

int Lv2Units::fuzzing::readMessages(const QByteArray& bytes)
{
    HelperRun run;
    // In pieces, as a pipe gives them.
    for (qsizetype at = 0; at < bytes.size(); at += 4096)
        run.takeForTest(bytes.mid(at, 4096));
    int plugins = 0;
    for (const auto& found : run.takeDone())
        plugins += int(found.plugins.size() + size_t(found.skipped.size()));
    return run.damagedStream() ? -1 : plugins;
}
