// The LV2 unit: a plug-in's instances (one per group of channels), their
// ports, runs, worker and state, and the lilv world they are made from.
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

#include "platform/audiounits/AudioUnitEffect.h"
#include "platform/audiounits/LilvLibrary.h"
#include "platform/audiounits/Lv2Description.h"
#include "platform/audiounits/Lv2Internal.h"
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

#include <QDebug>
#include <QHash>

#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <vector>

namespace lv2host {

std::mutex& worldLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace lv2host

namespace {

using namespace lv2host;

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
using lv2description::fitsLayers;

// The world instances are made from, made when the first one is; lives for
// the program. It holds the extension bundles and the bundles of the plug-ins
// run so far, nothing else: a bundle runs its code as it loads (a dynamic
// manifest), and only the scan helper reads bundles no one asked for.
LilvWorld* g_world = nullptr;
QList<ExtensionBundle> g_extensionBundles;  // under the world's lock
std::set<QByteArray> g_loadedBundles;
// A bundle that declares a plug-in URI another bundle g_world holds declares
// too would have lilv set one of them aside: it gets a world of its own, as
// the scan read it. Under the world's lock.
std::map<QByteArray, std::set<QByteArray>> g_declared;  // by bundle URI, as the scan found them
std::set<QByteArray> g_worldDeclares;  // those of the bundles g_world holds
std::map<QByteArray, LilvWorld*> g_ownWorlds;  // by bundle URI

// A world with the extension bundles, as they were checked.
LilvWorld* newWorld()
{
    LilvWorld* world = lilv_world_new();
    for (const ExtensionBundle& extension : std::as_const(g_extensionBundles)) {
        if (bundleKey(extension.path, extension.files) != extension.key)
            continue;
        LilvNode* node = lilv_new_uri(world, extension.uri.constData());
        lilv_world_load_bundle(world, node);
        lilv_node_free(node);
        if (world == g_world || !g_world) {
            g_loadedBundles.insert(extension.uri);
            const auto declared = g_declared.find(extension.uri);
            if (declared != g_declared.end())
                g_worldDeclares.insert(declared->second.begin(), declared->second.end());
        }
    }
    lilv_world_load_specifications(world);
    return world;
}

// Why the plug-in's ports are not those its description gives them (a stale
// or damaged description that still reads), or nothing. Each port the unit
// connects is checked against lilv's classes for its role before anything
// is connected to it; a port the description leaves out must be optional,
// as it is connected to nothing. Under the world's lock; `world` holds
// the plug-in.
QString portMismatch(LilvWorld* world, const LilvPlugin* plugin, const PluginInfo& info)
{
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    if (count != info.portCount)
        return QStringLiteral("it has %1 ports, and its description %2").arg(count).arg(info.portCount);
    enum Kind : uint8_t { None, AudioIn, AudioOut, ControlIn, ControlOut, AtomIn, AtomOut };
    std::vector<Kind> roles(count, None);
    bool twice = false;
    const auto give = [&roles, &twice](uint32_t port, Kind kind) {
        twice = twice || roles[port] != None;
        roles[port] = kind;
    };
    const std::pair<const std::vector<uint32_t>*, Kind> lists[] = {
        {&info.audioIn, AudioIn},           {&info.sideChainIn, AudioIn}, {&info.audioOut, AudioOut},
        {&info.outputControls, ControlOut}, {&info.eventIn, AtomIn},      {&info.eventOut, AtomOut},
    };
    for (const auto& [ports, kind] : lists)
        for (uint32_t i : *ports)
            give(i, kind);
    for (const ControlPort& port : info.controls)
        give(port.index, ControlIn);
    if (info.freeWheelPort >= 0)
        give(uint32_t(info.freeWheelPort), ControlIn);
    // lilv takes a port that reports latency for the latency port whatever
    // its direction: an input one is also a parameter, and only read.
    if (info.latencyPort >= 0 && roles[size_t(info.latencyPort)] != ControlIn)
        give(uint32_t(info.latencyPort), ControlOut);
    if (twice)
        return QStringLiteral("its description gives a port two roles");
    const auto node = [world](const char* uri) { return lilv_new_uri(world, uri); };
    LilvNode* audio = node(LV2_CORE__AudioPort);
    LilvNode* control = node(LV2_CORE__ControlPort);
    LilvNode* atom = node(LV2_ATOM__AtomPort);
    LilvNode* cv = node(LV2_CORE__CVPort);
    LilvNode* input = node(LV2_CORE__InputPort);
    LilvNode* optional = node(LV2_CORE__connectionOptional);
    LilvNode* bufferType = node(LV2_ATOM__bufferType);
    LilvNode* sequence = node(LV2_ATOM__Sequence);
    QString mismatch;
    for (uint32_t i = 0; i < count && mismatch.isEmpty(); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (!port) {
            mismatch = QStringLiteral("its port %1 is missing").arg(i);
            break;
        }
        // The class the scan reads first, as the scan does.
        const bool in = lilv_port_is_a(plugin, port, input);
        Kind kind = None;
        if (lilv_port_is_a(plugin, port, audio))
            kind = in ? AudioIn : AudioOut;
        else if (lilv_port_is_a(plugin, port, control))
            kind = in ? ControlIn : ControlOut;
        else if (lilv_port_is_a(plugin, port, atom) && !lilv_port_is_a(plugin, port, cv)) {
            LilvNodes* types = lilv_port_get_value(plugin, port, bufferType);
            const bool isSequence = !types || lilv_nodes_size(types) == 0 || lilv_nodes_contains(types, sequence);
            lilv_nodes_free(types);
            if (isSequence)
                kind = in ? AtomIn : AtomOut;
        }
        if (roles[i] == None ? !lilv_port_has_property(plugin, port, optional) : roles[i] != kind)
            mismatch = QStringLiteral("its port %1 is not what its description says").arg(i);
    }
    for (LilvNode* n : {audio, control, atom, cv, input, optional, bufferType, sequence})
        lilv_node_free(n);
    return mismatch;
}

// The world that holds the bundle, loading it first if no one has.
LilvWorld* worldOf(const QByteArray& bundle)
{
    if (g_loadedBundles.count(bundle))
        return g_world;
    if (const auto own = g_ownWorlds.find(bundle); own != g_ownWorlds.end())
        return own->second;
    const auto declared = g_declared.find(bundle);
    const bool twin = declared != g_declared.end()
        && std::any_of(declared->second.begin(), declared->second.end(),
                       [](const QByteArray& uri) { return g_worldDeclares.count(uri) > 0; });
    LilvWorld* world = twin ? newWorld() : g_world;
    if (twin)
        g_ownWorlds[bundle] = world;
    else {
        g_loadedBundles.insert(bundle);
        if (declared != g_declared.end())
            g_worldDeclares.insert(declared->second.begin(), declared->second.end());
    }
    LilvNode* node = lilv_new_uri(world, bundle.constData());
    lilv_world_load_bundle(world, node);
    lilv_node_free(node);
    return world;
}

// The plug-in and the world it is in, making the shared world and loading
// its bundle first if no one has; null when it is gone (`failure` then says
// why) or no longer has the ports the listing gave it (`mismatch`: the
// listing is then a stale or damaged cache's, which a scan of its bundle
// mends). Under the world's lock; never on a render thread, as the load
// takes a while.
const LilvPlugin* installedPlugin(const PluginInfo& info, LilvWorld*& world, QString& failure, QString& mismatch)
{
    if (!g_world) {
        if (!lilvlibrary::available()) {
            failure = QStringLiteral("it is no longer installed as it was listed");
            return nullptr;
        }
        g_world = newWorld();
    }
    world = worldOf(info.bundle);
    LilvNode* uri = lilv_new_uri(world, info.uri.constData());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    // The copy of its own bundle: another the world holds is not the one listed.
    if (!plugin || QByteArray(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin))) != info.bundle) {
        failure = QStringLiteral("it is no longer installed as it was listed");
        return nullptr;
    }
    mismatch = portMismatch(world, plugin, info);
    if (!mismatch.isEmpty()) {
        failure = mismatch + QStringLiteral("; its bundle is scanned again at the next start");
        return nullptr;
    }
    return plugin;
}

using Lv2Units::isFiniteBlock;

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
        QString mismatch;
        if (failure.isEmpty()) {
            std::lock_guard lock(worldLock());
            if (!m_plugin)
                m_plugin = installedPlugin(*m_info, m_world, failure, mismatch);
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
            if (!mismatch.isEmpty())
                scanAgainAtNextStart(*m_info, mismatch);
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
            lilv_state_new_from_world(m_world, UridMap::shared().mapFeature(), lilv_plugin_get_uri(m_plugin));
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
        char* text = lilv_state_to_string(m_world ? m_world : g_world, urids.mapFeature(), urids.unmapFeature(), state,
                                          "urn:sonavel:state", nullptr);
        lilv_state_free(state);
        const QString result = text ? QString::fromUtf8(text) : QString();
        lilv_free(text);
        return result;
    }
    void restoreState(const QByteArray& text)
    {
        std::lock_guard lock(worldLock());
        LilvState* state = lilv_state_new_from_string(m_world ? m_world : g_world, UridMap::shared().mapFeature(), text.constData());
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
    const LilvPlugin* m_plugin = nullptr;  // in m_world, from the first initialization
    LilvWorld* m_world = nullptr;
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

}  // namespace

namespace lv2host {

void setExtensionBundles(QList<ExtensionBundle> bundles)
{
    std::lock_guard world(worldLock());
    g_extensionBundles = std::move(bundles);
}

void setDeclaredPlugins(std::map<QByteArray, std::set<QByteArray>> byBundle)
{
    std::lock_guard world(worldLock());
    g_declared = std::move(byBundle);
}

QList<ExtensionBundle> extensionBundles()
{
    std::lock_guard world(worldLock());
    return g_extensionBundles;
}

std::unique_ptr<AudioUnitInstance> makeUnit(AudioUnitInstance::Identity identity,
                                            std::shared_ptr<const PluginInfo> info)
{
    return std::make_unique<Lv2Unit>(std::move(identity), std::move(info));
}

}  // namespace lv2host
