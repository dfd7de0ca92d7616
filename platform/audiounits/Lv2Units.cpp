// LV2 plug-ins as effect units, through lilv. The first search of the
// component list scans LV2_PATH (lilv's default path when unset) and lists
// every plug-in with equal audio input and output counts and only control
// ports besides them; the rest are skipped with a log line. A plug-in is
// listed as 'aufx' with a fixed maker code and the 32-bit FNV-1a hash of its
// URI as subtype (a second URI with the same hash is skipped). The port
// index is the parameter ID; the latency port gives the latency; the
// free-wheeling port follows offline rendering. Presets (pset) are the
// factory presets; the class info adds "ports" (values by symbol) and, for
// plug-ins with state, "state" (lilv's text of it).
//
// Plug-ins that need a feature this host does not offer, or whose binary is
// missing, are skipped by the scan too (they could never be initialized).
// Every skipped plug-in goes to the component list's refused ones with its
// reason, where the effect library shows it greyed.
//
// The scan's listing is cached ("lv2-plugins" in the cache folder) with the
// bundles' paths and modification times: while they stay, a start lists the
// cache without lilv, and the world is loaded when a plug-in is first
// instantiated. When they change, the program (scanning in the background)
// lists the old cache at once and the new scan when it is done.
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
// lilv is opened when plug-ins are first scanned (LilvLibrary.h); when it
// cannot be, the scan finds no plug-ins.

#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/AudioUnitEffect.h"
#include "platform/audiounits/LilvLibrary.h"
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
#include <QStandardPaths>
#include <QThreadPool>

#include <dlfcn.h>
#include <malloc.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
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
#include <vector>

namespace {

// "sonavel.lv2.debug=true" in QT_LOGGING_RULES shows the debug lines: the
// skipped plug-ins once reported, and what plug-ins log.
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

// Range and default as the description gives them: for a port marked
// lv2:sampleRate, fractions of the rate (its value, and the parameter, are
// in Hz).
struct ControlPort {
    uint32_t index;
    QByteArray symbol;
    QString name;
    float minimum;
    float maximum;
    float defaultValue;
    uint32_t unit;
    uint32_t flags = 0;  // integer, logarithmic, named values
    AudioUnitParameterValueNames valueNames;
    bool sampleRate = false;
};

// What the scan learns of a plug-in: all a listing and a unit need until it
// is instantiated, kept in the cache between starts.
struct PluginInfo {
    QByteArray uri;
    QString name;  // "Maker: Name"
    std::vector<uint32_t> audioIn;
    std::vector<uint32_t> audioOut;
    std::vector<uint32_t> sideChainIn;  // audio inputs fed silence
    std::vector<uint32_t> eventIn;  // atom sequences: each run gets an empty one
    std::vector<uint32_t> eventOut;  // atom sequences, given room each run
    std::vector<ControlPort> controls;  // inputs: the parameters
    std::vector<uint32_t> outputControls;
    int latencyPort = -1;
    int freeWheelPort = -1;
    uint32_t portCount = 0;
    bool hasState = false;
    QList<AudioUnitInstance::FactoryPreset> presets;
};

// The world instances are made from: loaded when the first one is; lives
// for the program.
LilvWorld* g_world = nullptr;

uint32_t unitCode(const LilvNode* unit)
{
    if (!unit || !lilv_node_is_uri(unit))
        return kAudioUnitParameterUnit_Generic;
    static const std::pair<const char*, uint32_t> table[] = {
        {LV2_UNITS__db, kAudioUnitParameterUnit_Decibels},
        {LV2_UNITS__hz, kAudioUnitParameterUnit_Hertz},
        {LV2_UNITS__khz, kAudioUnitParameterUnit_Generic},
        {LV2_UNITS__ms, kAudioUnitParameterUnit_Milliseconds},
        {LV2_UNITS__s, kAudioUnitParameterUnit_Seconds},
        {LV2_UNITS__pc, kAudioUnitParameterUnit_Percent},
        {LV2_UNITS__cent, kAudioUnitParameterUnit_Cents},
        {LV2_UNITS__oct, kAudioUnitParameterUnit_Octaves},
        {LV2_UNITS__bpm, kAudioUnitParameterUnit_BPM},
        {LV2_UNITS__beat, kAudioUnitParameterUnit_Beats},
        {LV2_UNITS__degree, kAudioUnitParameterUnit_Degrees},
        {LV2_UNITS__m, kAudioUnitParameterUnit_Meters},
        {LV2_UNITS__semitone12TET, kAudioUnitParameterUnit_RelativeSemiTones},
        {LV2_UNITS__midiNote, kAudioUnitParameterUnit_MIDINoteNumber},
        {LV2_UNITS__frame, kAudioUnitParameterUnit_SampleFrames},
    };
    const char* uri = lilv_node_as_uri(unit);
    for (const auto& [u, code] : table)
        if (std::strcmp(uri, u) == 0)
            return code;
    return kAudioUnitParameterUnit_Generic;
}

float nodeFloat(LilvNode* node, float fallback)
{
    const float value = node && (lilv_node_is_float(node) || lilv_node_is_int(node)) ? lilv_node_as_float(node)
                                                                                       : fallback;
    lilv_node_free(node);
    return value;
}

QString nodeText(LilvNode* node)
{
    QString text = node ? QString::fromUtf8(lilv_node_as_string(node)) : QString();
    lilv_node_free(node);
    return text;
}

// Port values of a preset or state, by symbol.
void collectPortValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type)
{
    auto* values = static_cast<std::map<QByteArray, float>*>(data);
    const LV2_URID floatType = UridMap::shared().map(LV2_ATOM__Float);
    const LV2_URID doubleType = UridMap::shared().map(LV2_ATOM__Double);
    const LV2_URID intType = UridMap::shared().map(LV2_ATOM__Int);
    float v = 0;
    if (type == floatType && size == sizeof(float))
        std::memcpy(&v, value, sizeof v);
    else if (type == doubleType && size == sizeof(double))
        v = float(*static_cast<const double*>(value));
    else if (type == intType && size == sizeof(int32_t))
        v = float(*static_cast<const int32_t*>(value));
    else
        return;
    (*values)[QByteArray(symbol)] = v;
}

// A port's scale points ordered by value.
AudioUnitParameterValueNames scalePoints(const LilvPlugin* plugin, const LilvPort* port)
{
    AudioUnitParameterValueNames names;
    LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
    LILV_FOREACH (scale_points, i, points) {
        const LilvScalePoint* point = lilv_scale_points_get(points, i);
        const LilvNode* value = lilv_scale_point_get_value(point);
        const LilvNode* label = lilv_scale_point_get_label(point);
        if (!value || !(lilv_node_is_float(value) || lilv_node_is_int(value)))
            continue;
        names.push_back({lilv_node_as_float(value),
                         label ? QString::fromUtf8(lilv_node_as_string(label)) : QString::number(lilv_node_as_float(value))});
    }
    lilv_scale_points_free(points);
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return a.value < b.value; });
    return names;
}

// Whether the plug-in's main audio ports fit a layer: equal counts (run
// once per group of channels of that width), or one to two and two to one
// (mixed or copied to the layer's one or two channels).
bool fitsLayers(size_t ins, size_t outs)
{
    return (ins > 0 && ins == outs) || (ins == 1 && outs == 2) || (ins == 2 && outs == 1);
}

// Reads the plug-in's ports; false (with the reason) when it cannot be hosted.
bool describe(LilvWorld* world, const LilvPlugin* plugin, PluginInfo& info, QString& reason)
{
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* atomPort = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* bufferType = lilv_new_uri(world, LV2_ATOM__bufferType);
    LilvNode* sequence = lilv_new_uri(world, LV2_ATOM__Sequence);
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* output = lilv_new_uri(world, LV2_CORE__OutputPort);
    LilvNode* freeWheeling = lilv_new_uri(world, LV2_CORE__freeWheeling);
    LilvNode* designation = lilv_new_uri(world, LV2_CORE__designation);
    LilvNode* unitPredicate = lilv_new_uri(world, LV2_UNITS__unit);
    LilvNode* stateInterface = lilv_new_uri(world, LV2_STATE__interface);
    LilvNode* toggled = lilv_new_uri(world, LV2_CORE__toggled);
    LilvNode* integer = lilv_new_uri(world, LV2_CORE__integer);
    LilvNode* enumeration = lilv_new_uri(world, LV2_CORE__enumeration);
    LilvNode* logarithmic = lilv_new_uri(world, LV2_PORT_PROPS__logarithmic);
    LilvNode* sampleRate = lilv_new_uri(world, LV2_CORE__sampleRate);
    LilvNode* optional = lilv_new_uri(world, LV2_CORE__connectionOptional);
    LilvNode* sideChain = lilv_new_uri(world, LV2_CORE_PREFIX "isSideChain");
    info.uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
    info.portCount = lilv_plugin_get_num_ports(plugin);
    if (lilv_plugin_has_latency(plugin))
        info.latencyPort = int(lilv_plugin_get_latency_port_index(plugin));
    bool ok = true;
    for (uint32_t i = 0; i < info.portCount && ok; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool isInput = lilv_port_is_a(plugin, port, input);
        const bool isOptional = lilv_port_has_property(plugin, port, optional);
        if (lilv_port_is_a(plugin, port, audio)) {
            if (isInput && lilv_port_has_property(plugin, port, sideChain))
                info.sideChainIn.push_back(i);
            else
                (isInput ? info.audioIn : info.audioOut).push_back(i);
        } else if (lilv_port_is_a(plugin, port, control)) {
            if (!isInput) {
                if (int(i) != info.latencyPort)
                    info.outputControls.push_back(i);
                continue;
            }
            LilvNode* designated = lilv_port_get(plugin, port, designation);
            const bool isFreeWheel = designated && lilv_node_equals(designated, freeWheeling);
            lilv_node_free(designated);
            if (isFreeWheel) {
                info.freeWheelPort = int(i);
                continue;
            }
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range(plugin, port, &def, &min, &max);
            const float minimum = nodeFloat(min, 0);
            const float maximum = nodeFloat(max, 1);
            const float defaultValue = nodeFloat(def, minimum);
            LilvNode* unit = lilv_port_get(plugin, port, unitPredicate);
            uint32_t code = unitCode(unit);
            lilv_node_free(unit);
            // The port's properties choose its control: a toggle, whole
            // steps, a choice among its scale points, logarithmic travel.
            // Scale points of a port that takes other values too label those
            // values only.
            uint32_t flags = 0;
            AudioUnitParameterValueNames names;
            const bool isSampleRate = lilv_port_has_property(plugin, port, sampleRate);
            if (lilv_port_has_property(plugin, port, toggled)) {
                code = kAudioUnitParameterUnit_Boolean;
            } else {
                if (lilv_port_has_property(plugin, port, integer))
                    flags |= kAudioUnitParameterFlag_IsInteger;
                if (lilv_port_has_property(plugin, port, logarithmic) && minimum > 0)
                    flags |= kAudioUnitParameterFlag_DisplayLogarithmic;
                names = scalePoints(plugin, port);
                if (!names.isEmpty())
                    flags |= lilv_port_has_property(plugin, port, enumeration) && !isSampleRate
                        ? kAudioUnitParameterFlag_ValuesHaveStrings
                        : kAudioUnitParameterFlag_ValuesHaveLabels;
                if (isSampleRate)
                    code = kAudioUnitParameterUnit_Hertz;
            }
            ControlPort described{i, lilv_node_as_string(lilv_port_get_symbol(plugin, port)),
                                  nodeText(lilv_port_get_name(plugin, port)), minimum, maximum, defaultValue,
                                  code, flags, names};
            described.sampleRate = isSampleRate && code != kAudioUnitParameterUnit_Boolean;
            info.controls.push_back(std::move(described));
        } else if (lilv_port_is_a(plugin, port, atomPort)) {
            // Event ports: sequences (the kind nearly every plug-in takes)
            // get an empty one in and room out, so that a plug-in that reads
            // them unconditionally still runs; others only if optional.
            LilvNodes* types = lilv_port_get_value(plugin, port, bufferType);
            const bool isSequence = !types || lilv_nodes_size(types) == 0 || lilv_nodes_contains(types, sequence);
            lilv_nodes_free(types);
            if (isSequence)
                (isInput ? info.eventIn : info.eventOut).push_back(i);
            else if (!isOptional) {
                reason = QStringLiteral("its event port “%1” carries a kind of data this host does not send")
                             .arg(QString::fromUtf8(lilv_node_as_string(lilv_port_get_symbol(plugin, port))));
                ok = false;
            }
        } else if (!isOptional) {
            reason = QStringLiteral("its port “%1” is of a kind this host does not connect")
                         .arg(QString::fromUtf8(lilv_node_as_string(lilv_port_get_symbol(plugin, port))));
            ok = false;
        }
        // Optional ports of other kinds stay unconnected.
    }
    if (ok && !fitsLayers(info.audioIn.size(), info.audioOut.size())) {
        reason = QStringLiteral("it has %1 audio inputs and %2 outputs; layers take plug-ins with as many outputs "
                                "as inputs, or one and two")
                     .arg(info.audioIn.size())
                     .arg(info.audioOut.size());
        ok = false;
    }
    info.hasState = lilv_plugin_has_extension_data(plugin, stateInterface);
    for (LilvNode* n : {audio, control, atomPort, bufferType, sequence, input, output, freeWheeling, designation,
                        unitPredicate, stateInterface, toggled, integer, enumeration, logarithmic, sampleRate,
                        optional, sideChain})
        lilv_node_free(n);
    return ok;
}

// Features a plug-in may require: the ones every instance is given, and
// the host properties this host has (buffers never alias, so in-place
// processing is never asked of a plug-in).
bool isOfferedFeature(const char* uri)
{
    static const char* const offered[] = {LV2_URID__map,
                                          LV2_URID__unmap,
                                          LV2_OPTIONS__options,
                                          LV2_BUF_SIZE__boundedBlockLength,
                                          LV2_WORKER__schedule,
                                          LV2_STATE__loadDefaultState,
                                          LV2_LOG__log,
                                          LV2_CORE__isLive,
                                          LV2_CORE__hardRTCapable,
                                          LV2_CORE__inPlaceBroken};
    for (const char* feature : offered)
        if (std::strcmp(uri, feature) == 0)
            return true;
    return false;
}

// Plug-in libraries that allocate as they load and free nothing as they
// unload leave those blocks unreachable once closed; under the address
// sanitizer they stay mapped, so that its leak check reports only ours.
#if defined(__SANITIZE_ADDRESS__)
constexpr int KeepCheckedLibrariesMapped = RTLD_NODELETE;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int KeepCheckedLibrariesMapped = RTLD_NODELETE;
#else
constexpr int KeepCheckedLibrariesMapped = 0;
#endif
#else
constexpr int KeepCheckedLibrariesMapped = 0;
#endif

// Why the library at `path` cannot be loaded; empty when it can. Each
// library once per scan (many plug-ins share one).
QString libraryLoadFailure(const QString& path)
{
    static std::mutex lock;
    static QHash<QString, QString> checked;
    std::lock_guard guard(lock);
    if (auto it = checked.constFind(path); it != checked.cend())
        return *it;
    QString failure;
    dlerror();
    if (void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | KeepCheckedLibrariesMapped)) {
        ::dlclose(handle);
    } else {
        const char* text = dlerror();
        failure = text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown failure");
        // dlerror repeats the path; the reason is what follows it.
        const QString prefix = path + QStringLiteral(": ");
        if (failure.startsWith(prefix))
            failure = failure.mid(prefix.size());
    }
    checked.insert(path, failure);
    return failure;
}

// Whether the plug-in could be instantiated here; false with the reason.
bool canRun(const LilvPlugin* plugin, QString& reason)
{
    // lilv lists the features in no fixed order: the first missing one by
    // name is named, so the reason (and the skipped set's fingerprint) is
    // the same at every start.
    QString missing;
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    LILV_FOREACH (nodes, i, required) {
        const LilvNode* feature = lilv_nodes_get(required, i);
        const char* uri = lilv_node_is_uri(feature) ? lilv_node_as_uri(feature) : lilv_node_as_string(feature);
        const QString name = QString::fromUtf8(uri);
        if (!isOfferedFeature(uri) && (missing.isEmpty() || name < missing))
            missing = name;
    }
    lilv_nodes_free(required);
    if (!missing.isEmpty()) {
        reason = QStringLiteral("it requires the feature %1, which this host does not offer").arg(missing);
        return false;
    }
    const LilvNode* library = lilv_plugin_get_library_uri(plugin);
    char* path = library ? lilv_file_uri_parse(lilv_node_as_uri(library), nullptr) : nullptr;
    const QString file = path ? QString::fromLocal8Bit(path) : QString();
    lilv_free(path);
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        reason = file.isEmpty() ? QStringLiteral("it names no binary")
                                : QStringLiteral("its binary %1 is missing").arg(file);
        return false;
    }
    // A library that does not load (a symbol it needs is not there) could
    // never be instantiated; the scan's result is cached with the bundles.
    const QString failure = libraryLoadFailure(file);
    if (!failure.isEmpty()) {
        reason = QStringLiteral("its library cannot be loaded: %1").arg(failure);
        return false;
    }
    return true;
}

void loadPresets(LilvWorld* world, const LilvPlugin* plugin, PluginInfo& info)
{
    LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri(world, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    LILV_FOREACH (nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(world, preset);
        LilvState* state = lilv_state_new_from_world(world, UridMap::shared().mapFeature(), preset);
        if (!state)
            continue;
        std::map<QByteArray, float> values;
        lilv_state_emit_port_values(state, collectPortValue, &values);
        lilv_state_free(state);
        AudioUnitInstance::FactoryPreset factory;
        LilvNode* name = lilv_world_get(world, preset, label, nullptr);
        factory.name = name ? nodeText(name) : QString::fromUtf8(lilv_node_as_uri(preset));
        for (const ControlPort& port : info.controls) {
            if (auto it = values.find(port.symbol); it != values.end())
                factory.values.insert(port.index, it->second);
        }
        info.presets.push_back(factory);
    }
    lilv_nodes_free(presets);
    lilv_node_free(presetClass);
    lilv_node_free(label);
}

// The plug-in in g_world, loading the world first if no one has; null when
// it is gone or no longer has the ports the listing gave it (the listing is
// then a stale cache's, which the scan under way will mend). Under the
// world's lock; never on a render thread, as the load takes a while.
const LilvPlugin* installedPlugin(const PluginInfo& info)
{
    if (!g_world) {
        if (!lilvlibrary::available())
            return nullptr;
        g_world = lilv_world_new();
        lilv_world_load_all(g_world);
    }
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
        QString failure;
        {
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
    // Why instantiation failed: the library's own error when it is the
    // library that does not load.
    QString instantiationFailure() const
    {
        const LilvNode* library = lilv_plugin_get_library_uri(m_plugin);
        char* path = library ? lilv_file_uri_parse(lilv_node_as_uri(library), nullptr) : nullptr;
        const QString file = path ? QString::fromLocal8Bit(path) : QString();
        lilv_free(path);
        const QString load = file.isEmpty() ? QString() : libraryLoadFailure(file);
        if (!load.isEmpty())
            return QStringLiteral("its library cannot be loaded: %1").arg(load);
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

// Plug-ins the host cannot run are many on a system with the distribution's
// bundles installed, and the same at every start: they are reported once
// for each installed set (its fingerprint kept in the cache folder), at
// debug level otherwise (see lv2Log).

QString cacheFolder();

// A plug-in the scan skipped: its name as it would be listed, and why.
struct Skipped {
    QByteArray uri;
    QString name;
    QString reason;
    QString line() const { return QStringLiteral("LV2: skipping %1 (%2)").arg(QString::fromUtf8(uri), reason); }
};

QStringList skippedLines(const QList<Skipped>& skipped)
{
    QStringList lines;
    for (const Skipped& s : skipped)
        lines.append(s.line());
    return lines;
}

void reportSkipped(const QStringList& skipped, const QList<QByteArray>& installed)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QByteArray& uri : installed)
        hash.addData(uri + '\n');
    for (const QString& line : skipped)
        hash.addData(line.toUtf8() + '\n');
    const QByteArray fingerprint = hash.result().toHex();
    const QString folder = cacheFolder();
    const QString path = folder + QStringLiteral("/lv2-skipped");
    QFile file(path);
    const bool seen = file.open(QIODevice::ReadOnly) && file.read(64).trimmed() == fingerprint;
    file.close();
    for (const QString& line : skipped) {
        if (seen)
            qCDebug(lv2Log).noquote() << line;
        else
            qCInfo(lv2Log).noquote() << line;
    }
    if (seen)
        return;
    QDir().mkpath(folder);
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(fingerprint + '\n');
        out.commit();
    }
}

// ---- the scan and its cache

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

// The search path with every bundle's files by path, size, inode and
// modification time: what a cached scan is good for.
struct Bundles {
    QByteArray key;
    int count = 0;
};

Bundles installedBundles(const QStringList& folders)
{
    int count = 0;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const auto add = [&hash](const QString& path) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return;
        hash.addData(QStringLiteral("%1 %2 %3 %4.%5\n")
                         .arg(path)
                         .arg(qint64(st.st_size))
                         .arg(quint64(st.st_ino))
                         .arg(qint64(st.st_mtim.tv_sec))
                         .arg(qint64(st.st_mtim.tv_nsec))
                         .toUtf8());
    };
    for (const QString& folder : folders) {
        add(folder);
        const QDir dir(folder);
        for (const QString& bundle : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString bundlePath = dir.filePath(bundle);
            add(bundlePath);
            ++count;
            QStringList files;
            QDirIterator it(bundlePath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                files.append(it.next());
            files.sort();
            for (const QString& file : files)
                add(file);
        }
    }
    return {hash.result().toHex(), count};
}

QString cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/')
         + QCoreApplication::applicationName();
}

// A scan's listing: the plug-ins it lists, those it skipped with why,
// and the bundles it read.
struct ScanResult {
    QByteArray key;
    std::vector<std::shared_ptr<const PluginInfo>> plugins;
    QList<Skipped> skipped;
};

constexpr quint32 kCacheMagic = 0x4c563243;  // "LV2C"
constexpr quint32 kCacheVersion = 3;

QDataStream& operator<<(QDataStream& out, const PluginInfo& info)
{
    out << info.uri << info.name << info.portCount << qint32(info.latencyPort) << qint32(info.freeWheelPort)
        << info.hasState << QList<quint32>(info.audioIn.begin(), info.audioIn.end())
        << QList<quint32>(info.audioOut.begin(), info.audioOut.end())
        << QList<quint32>(info.outputControls.begin(), info.outputControls.end())
        << QList<quint32>(info.sideChainIn.begin(), info.sideChainIn.end())
        << QList<quint32>(info.eventIn.begin(), info.eventIn.end())
        << QList<quint32>(info.eventOut.begin(), info.eventOut.end()) << quint32(info.controls.size());
    for (const ControlPort& port : info.controls) {
        out << port.index << port.symbol << port.name << port.minimum << port.maximum << port.defaultValue << port.unit
            << port.flags << port.sampleRate << quint32(port.valueNames.size());
        for (const auto& named : port.valueNames)
            out << named.value << named.name;
    }
    out << quint32(info.presets.size());
    for (const auto& preset : info.presets)
        out << preset.name << preset.values;
    return out;
}

bool readInfo(QDataStream& in, PluginInfo& info)
{
    qint32 latency = -1;
    qint32 freeWheel = -1;
    QList<quint32> audioIn, audioOut, outputControls, sideChainIn, eventIn, eventOut;
    quint32 controls = 0;
    in >> info.uri >> info.name >> info.portCount >> latency >> freeWheel >> info.hasState >> audioIn >> audioOut
        >> outputControls >> sideChainIn >> eventIn >> eventOut >> controls;
    if (in.status() != QDataStream::Ok || controls > info.portCount)
        return false;
    info.latencyPort = latency;
    info.freeWheelPort = freeWheel;
    info.audioIn.assign(audioIn.begin(), audioIn.end());
    info.audioOut.assign(audioOut.begin(), audioOut.end());
    info.outputControls.assign(outputControls.begin(), outputControls.end());
    info.sideChainIn.assign(sideChainIn.begin(), sideChainIn.end());
    info.eventIn.assign(eventIn.begin(), eventIn.end());
    info.eventOut.assign(eventOut.begin(), eventOut.end());
    for (quint32 i = 0; i < controls && in.status() == QDataStream::Ok; ++i) {
        ControlPort port;
        quint32 names = 0;
        in >> port.index >> port.symbol >> port.name >> port.minimum >> port.maximum >> port.defaultValue >> port.unit
            >> port.flags >> port.sampleRate >> names;
        for (quint32 n = 0; n < names && in.status() == QDataStream::Ok; ++n) {
            AudioUnitParameterNamedValue named;
            in >> named.value >> named.name;
            port.valueNames.push_back(named);
        }
        info.controls.push_back(std::move(port));
    }
    quint32 presets = 0;
    in >> presets;
    for (quint32 i = 0; i < presets && in.status() == QDataStream::Ok; ++i) {
        AudioUnitInstance::FactoryPreset preset;
        in >> preset.name >> preset.values;
        info.presets.push_back(preset);
    }
    // Every port a listing names must be one the plug-in has.
    const auto inRange = [&info](uint32_t index) { return index < info.portCount; };
    const auto allInRange = [&inRange](const std::vector<uint32_t>& ports) {
        return std::all_of(ports.begin(), ports.end(), inRange);
    };
    return in.status() == QDataStream::Ok && allInRange(info.audioIn) && allInRange(info.audioOut)
        && allInRange(info.sideChainIn) && allInRange(info.eventIn) && allInRange(info.eventOut)
        && fitsLayers(info.audioIn.size(), info.audioOut.size())
        && std::all_of(info.controls.begin(), info.controls.end(),
                       [&](const ControlPort& port) { return inRange(port.index); })
        && (info.latencyPort < 0 || inRange(uint32_t(info.latencyPort)))
        && (info.freeWheelPort < 0 || inRange(uint32_t(info.freeWheelPort)));
}

QByteArray encoded(const PluginInfo& info)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << info;
    return bytes;
}

QString cachePath()
{
    return cacheFolder() + QStringLiteral("/lv2-plugins");
}

// The last scan's listing; none when there is no cache or it does not read.
std::optional<ScanResult> readCache()
{
    QFile file(cachePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    quint32 version = 0;
    quint32 count = 0;
    ScanResult result;
    in >> magic >> version;
    if (magic != kCacheMagic || version != kCacheVersion)
        return std::nullopt;
    in >> result.key >> count;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        auto info = std::make_shared<PluginInfo>();
        if (!readInfo(in, *info))
            return std::nullopt;
        result.plugins.push_back(std::move(info));
    }
    quint32 skipped = 0;
    in >> skipped;
    for (quint32 i = 0; i < skipped && in.status() == QDataStream::Ok; ++i) {
        Skipped s;
        in >> s.uri >> s.name >> s.reason;
        result.skipped.append(s);
    }
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    return result;
}

void writeCache(const ScanResult& result)
{
    QDir().mkpath(cacheFolder());
    QSaveFile file(cachePath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_6_0);
    out << kCacheMagic << kCacheVersion << result.key << quint32(result.plugins.size());
    for (const auto& info : result.plugins)
        out << *info;
    out << quint32(result.skipped.size());
    for (const Skipped& s : result.skipped)
        out << s.uri << s.name << s.reason;
    file.commit();
}

// "Maker: Name", as the component list names units.
QString displayName(const LilvPlugin* plugin, const QString& name)
{
    QString maker = nodeText(lilv_plugin_get_author_name(plugin));
    if (maker.isEmpty())
        maker = QStringLiteral("LV2");
    return maker + QStringLiteral(": ") + name;
}

// Every plug-in in the world, each listed or skipped with its reason; the
// URIs of all of them go to `installed`.
void scanWorld(LilvWorld* world, ScanResult& result, QList<QByteArray>& installed)
{
    std::set<uint32_t> codes;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    LILV_FOREACH (plugins, i, plugins) {
        const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
        const QByteArray uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
        installed.append(uri);
        // An incomplete description may have no name to ask for.
        const bool complete = lilv_plugin_verify(plugin);
        auto skip = [&](const QString& reason) {
            const QString name = complete ? nodeText(lilv_plugin_get_name(plugin)) : QString();
            result.skipped.append({uri, displayName(plugin, name.isEmpty() ? QString::fromUtf8(uri) : name), reason});
        };
        if (!complete) {
            skip(QStringLiteral("its description is incomplete"));
            continue;
        }
        auto info = std::make_shared<PluginInfo>();
        QString reason;
        if (!canRun(plugin, reason) || !describe(world, plugin, *info, reason)) {
            skip(reason);
            continue;
        }
        if (!codes.insert(uriHash(uri)).second) {
            skip(QStringLiteral("its code collides with another plug-in's"));
            continue;
        }
        loadPresets(world, plugin, *info);
        info->name = displayName(plugin, nodeText(lilv_plugin_get_name(plugin)));
        result.plugins.push_back(std::move(info));
    }
}

// What this back end has listed, by subtype: the component and its
// description's bytes, which tell a changed plug-in from the same one.
struct Listed {
    AudioComponent component = nullptr;
    QByteArray bytes;
};
std::mutex g_listingLock;
std::map<uint32_t, Listed> g_listing;

// Brings the component list in line with the result; true when it changed.
bool list(AudioComponentRegistry& registry, const ScanResult& result)
{
    std::lock_guard lock(g_listingLock);
    std::map<uint32_t, Listed> next;
    bool changed = false;
    for (const auto& info : result.plugins) {
        const uint32_t subtype = uriHash(info->uri);
        QByteArray bytes = encoded(*info);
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
    for (const Skipped& s : result.skipped)
        refused.append({s.name, s.reason});
    if (registry.setRefusedComponents(QStringLiteral("LV2"), refused))
        changed = true;
    return changed;
}

// Scans the bundles in a world of its own, writes the cache, reports the
// skipped and lists the result; true when the list changed.
bool refresh(AudioComponentRegistry& registry, const Bundles& bundles)
{
    ScanResult result;
    result.key = bundles.key;
    // No bundles, no need of lilv.
    if (bundles.count == 0) {
        writeCache(result);
        return list(registry, result);
    }
    if (!lilvlibrary::available())
        return list(registry, {});
    QList<QByteArray> installed;
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    scanWorld(world, result, installed);
    // Not kept for the instances: it holds every plug-in's description, and
    // theirs, loaded when one is first initialized, only the manifests until
    // a plug-in's data is asked for.
    lilv_world_free(world);
    // The scan's many small blocks go back to the system, not only to the
    // allocator (several megabytes with the distribution's plug-ins).
    malloc_trim(0);
    writeCache(result);
    reportSkipped(skippedLines(result.skipped), installed);
    return list(registry, result);
}

// The background scan writes the cache and lists into the shared registry:
// the application waits for it as it goes, before the registry and the
// folders the scan writes to may. Never freed, for the same reason.
struct PendingScans {
    std::mutex lock;
    std::condition_variable done;
    int count = 0;
};

PendingScans& pendingScans()
{
    static PendingScans* pending = [] {
        auto* created = new PendingScans;
        qAddPostRoutine([] {
            PendingScans& p = pendingScans();
            std::unique_lock lock(p.lock);
            p.done.wait(lock, [&p] { return p.count == 0; });
        });
        return created;
    }();
    return *pending;
}

// Lists the cached scan when the bundles are those it read: no lilv, no
// world until a plug-in is instantiated. Otherwise it scans at once. In the
// background, the cache (if any) is listed at once whatever it was read
// from, and the bundles are compared and scanned afterwards, the list's
// observers told if the scan changed it.
void scan(AudioComponentRegistry& registry)
{
    std::optional<ScanResult> cached = readCache();
    const auto unchanged = [](const ScanResult& cache) {
        for (const Skipped& s : cache.skipped)
            qCDebug(lv2Log).noquote() << s.line();
    };
    if (registry.scansInBackground()) {
        if (cached)
            list(registry, *cached);
        // Counted when it starts: one the program never started (it quit
        // first) holds nothing up.
        registry.startInBackground([&registry, unchanged, cached = std::move(cached)]() mutable {
            PendingScans& pending = pendingScans();
            {
                std::lock_guard lock(pending.lock);
                ++pending.count;
            }
            QThreadPool::globalInstance()->start([&registry, &pending, unchanged, cached = std::move(cached)] {
                const Bundles bundles = installedBundles(searchPath());
                if (cached && cached->key == bundles.key)
                    unchanged(*cached);
                else if (refresh(registry, bundles))
                    registry.componentsChanged();
                std::lock_guard lock(pending.lock);
                --pending.count;
                pending.done.notify_all();
            });
        });
        return;
    }
    const Bundles bundles = installedBundles(searchPath());
    if (cached && cached->key == bundles.key) {
        list(registry, *cached);
        unchanged(*cached);
        return;
    }
    refresh(registry, bundles);
}

const bool registered = [] {
    AudioComponentRegistry::shared().addProvider(scan);
    return true;
}();

}  // namespace

uint32_t Lv2Units::subtypeForURI(const QByteArray& uri)
{
    return uriHash(uri);
}
