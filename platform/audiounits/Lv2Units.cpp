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
// lilv is opened when plug-ins are first scanned (LilvLibrary.h); when it
// cannot be, the scan finds no plug-ins.

#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/AudioUnitEffect.h"
#include "platform/audiounits/LilvLibrary.h"
#include "platform/audiounits/Lv2Units.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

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

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace {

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
};

// What the scan learns of a plug-in: all a listing and a unit need until it
// is instantiated, kept in the cache between starts.
struct PluginInfo {
    QByteArray uri;
    QString name;  // "Maker: Name"
    std::vector<uint32_t> audioIn;
    std::vector<uint32_t> audioOut;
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

// Reads the plug-in's ports; false (with the reason) when it cannot be hosted.
bool describe(LilvWorld* world, const LilvPlugin* plugin, PluginInfo& info, QString& reason)
{
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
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
    info.uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
    info.portCount = lilv_plugin_get_num_ports(plugin);
    if (lilv_plugin_has_latency(plugin))
        info.latencyPort = int(lilv_plugin_get_latency_port_index(plugin));
    bool ok = true;
    for (uint32_t i = 0; i < info.portCount && ok; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool isInput = lilv_port_is_a(plugin, port, input);
        if (lilv_port_is_a(plugin, port, audio)) {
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
            uint32_t flags = 0;
            AudioUnitParameterValueNames names;
            if (lilv_port_has_property(plugin, port, toggled)) {
                code = kAudioUnitParameterUnit_Boolean;
            } else {
                if (lilv_port_has_property(plugin, port, integer))
                    flags |= kAudioUnitParameterFlag_IsInteger;
                if (lilv_port_has_property(plugin, port, logarithmic) && minimum > 0)
                    flags |= kAudioUnitParameterFlag_DisplayLogarithmic;
                if (lilv_port_has_property(plugin, port, enumeration)) {
                    names = scalePoints(plugin, port);
                    if (!names.isEmpty())
                        flags |= kAudioUnitParameterFlag_ValuesHaveStrings;
                }
            }
            info.controls.push_back({i, lilv_node_as_string(lilv_port_get_symbol(plugin, port)),
                                     nodeText(lilv_port_get_name(plugin, port)), minimum, maximum, defaultValue,
                                     code, flags, names});
        } else {
            reason = QStringLiteral("port %1 is neither audio nor control").arg(i);
            ok = false;
        }
    }
    if (ok && (info.audioIn.empty() || info.audioIn.size() != info.audioOut.size())) {
        reason = QStringLiteral("%1 audio inputs and %2 outputs").arg(info.audioIn.size()).arg(info.audioOut.size());
        ok = false;
    }
    info.hasState = lilv_plugin_has_extension_data(plugin, stateInterface);
    for (LilvNode* n : {audio, control, input, output, freeWheeling, designation, unitPredicate, stateInterface,
                        toggled, integer, enumeration, logarithmic})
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
                                          LV2_CORE__isLive,
                                          LV2_CORE__hardRTCapable,
                                          LV2_CORE__inPlaceBroken};
    for (const char* feature : offered)
        if (std::strcmp(uri, feature) == 0)
            return true;
    return false;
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

class Lv2Unit final : public AudioUnitEffect {
public:
    Lv2Unit(Identity identity, std::shared_ptr<const PluginInfo> info)
        : AudioUnitEffect(std::move(identity)), m_info(std::move(info))
    {
        std::vector<ParameterDefinition> definitions;
        for (const ControlPort& port : m_info->controls)
            definitions.push_back({port.index, port.name, port.unit, port.minimum, port.maximum, port.defaultValue,
                                   true, port.flags, port.valueNames});
        setParameterDefinitions(std::move(definitions));
        m_controls.assign(m_info->portCount, 0.0f);
        for (const ControlPort& port : m_info->controls)
            m_controls[port.index] = port.defaultValue;
    }
    ~Lv2Unit() override { release(); }

protected:
    OSStatus initializeEffect() override
    {
        // A plug-in narrower than the layer runs once per group of its
        // width (a mono one once per channel), as hosts commonly do.
        const size_t width = m_info->audioIn.size();
        if (channels() == 0 || channels() % width != 0)
            return kAudioUnitErr_FormatNotSupported;
        const size_t copies = channels() / width;
        // The old instance's state goes into the new one.
        if (!m_instances.empty())
            m_pendingState = stateText().toUtf8();
        release();
        UridMap& urids = UridMap::shared();
        m_maxBlock = int32_t(maximumFramesPerSlice());
        m_minBlock = 0;
        const LV2_URID intType = urids.map(LV2_ATOM__Int);
        m_options[0] = {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType,
                        &m_maxBlock};
        m_options[1] = {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType,
                        &m_minBlock};
        m_options[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        m_mapFeature = {LV2_URID__map, urids.mapFeature()};
        m_unmapFeature = {LV2_URID__unmap, urids.unmapFeature()};
        m_optionsFeature = {LV2_OPTIONS__options, m_options};
        m_boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        m_features = {&m_mapFeature, &m_unmapFeature, &m_optionsFeature, &m_boundedFeature, nullptr};
        {
            std::lock_guard lock(worldLock());
            if (!m_plugin)
                m_plugin = installedPlugin(*m_info);
            for (size_t k = 0; m_plugin && k < copies; ++k)
                if (LilvInstance* instance = lilv_plugin_instantiate(m_plugin, sampleRate(), m_features.data()))
                    m_instances.push_back(instance);
        }
        if (m_instances.size() != copies) {
            {
                // Never activated: freed without deactivating.
                std::lock_guard lock(worldLock());
                for (LilvInstance* instance : m_instances)
                    lilv_instance_free(instance);
            }
            m_instances.clear();
            qWarning().noquote() << "LV2:" << componentName() << "(" + QString::fromUtf8(m_info->uri) + ")"
                                 << "could not be instantiated at" << sampleRate() << "Hz";
            return kAudioUnitErr_FailedInitialization;
        }
        // The plug-in's own run and handle: each block calls it without
        // going through lilv's instance.
        m_run = lilv_instance_get_descriptor(m_instances.front())->run;
        m_handles.clear();
        for (LilvInstance* instance : m_instances)
            m_handles.push_back(lilv_instance_get_handle(instance));
        m_scratch.assign(maximumFramesPerSlice(), 0.0f);
        // The values set so far, so the latency read at activation is the
        // one they give.
        for (const ControlPort& port : m_info->controls)
            getParameter(port.index, 0, 0, &m_controls[port.index]);
        // Every copy reads the same controls; outputs they write in turn.
        for (LilvInstance* instance : m_instances)
            for (uint32_t i = 0; i < m_info->portCount; ++i)
                lilv_instance_connect_port(instance, i, &m_controls[i]);
        m_freeWheel = m_info->freeWheelPort >= 0 ? &m_controls[size_t(m_info->freeWheelPort)] : nullptr;
        m_latencyPort = m_info->latencyPort >= 0 ? &m_controls[size_t(m_info->latencyPort)] : nullptr;
        const size_t n = channels();
        m_ports.assign(2 * n, {});
        m_connected.assign(2 * n, nullptr);
        m_audioChannels = uint32_t(n);
        for (size_t c = 0; c < n; ++c) {
            LilvInstance* instance = m_instances[c / width];
            m_ports[c] = {m_info->audioIn[c % width], instance};
            m_ports[n + c] = {m_info->audioOut[c % width], instance};
        }
        m_firstHandle = m_handles.front();
        m_moreHandles = m_handles.data() + 1;
        m_moreHandlesEnd = m_handles.data() + m_handles.size();
        if (!m_pendingState.isEmpty()) {
            restoreState(m_pendingState);
            m_pendingState.clear();
        }
        activate();
        return noErr;
    }
    void doReset() override
    {
        if (!m_instances.empty()) {
            for (LilvInstance* instance : m_instances)
                lilv_instance_deactivate(instance);
            activate();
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
        const float* const* connected = m_connected.data();
        for (uint32_t c = 0; c < channelCount; ++c) {
            if (connected[c] != in[c]) [[unlikely]]
                connectChannel(c, const_cast<float*>(in[c]));
            if (connected[channelCount + c] != out[c]) [[unlikely]]
                connectChannel(channelCount + c, out[c]);
        }
        run(frames);
    }
    // The ports straight on the host's lists: no arrays in between.
    OSStatus renderFilledInput(uint32_t frames, AudioBufferList* data) override
    {
        const uint32_t n = m_audioChannels;
        if (!data || data->mNumberBuffers != n) [[unlikely]]
            return kAudio_ParamError;
        const AudioBufferList* in = filledInput();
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
            if (!m_instances.empty())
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

    void activate()
    {
        for (LilvInstance* instance : m_instances)
            lilv_instance_activate(instance);
        // A silent run of no frames lets the plug-in report its latency.
        for (size_t i = 0; i < m_ports.size(); ++i)
            connectChannel(i, m_scratch.data());
        for (LilvInstance* instance : m_instances)
            lilv_instance_run(instance, 0);
        m_latencyFrames = kUnread;  // the rate may have changed
        readLatency();
    }
    [[gnu::always_inline]] void run(uint32_t frames)
    {
        if (parametersChanged()) [[unlikely]]
            copyControls();
        if (m_freeWheel)
            *m_freeWheel = isOfflineRender() ? 1.0f : 0.0f;
        m_run(m_firstHandle, frames);
        for (LV2_Handle* handle = m_moreHandles; handle != m_moreHandlesEnd; ++handle)
            m_run(*handle, frames);
        if (m_latencyPort && *m_latencyPort != m_latencyFrames) [[unlikely]]
            readLatency();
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
        if (!m_instances.empty()) {
            for (LilvInstance* instance : m_instances)
                lilv_instance_deactivate(instance);
            std::lock_guard lock(worldLock());
            for (LilvInstance* instance : m_instances)
                lilv_instance_free(instance);
        }
        m_instances.clear();
        m_handles.clear();
        m_firstHandle = nullptr;
        m_moreHandles = m_moreHandlesEnd = nullptr;
        m_ports.clear();
        m_connected.clear();
        m_run = nullptr;
    }

    // The instance's state; without an instance, the state it will get.
    QString stateText() const
    {
        if (!m_info->hasState)
            return {};
        if (m_instances.empty())
            return QString::fromUtf8(m_pendingState);
        std::lock_guard lock(worldLock());
        UridMap& urids = UridMap::shared();
        LilvState* state = lilv_state_new_from_instance(
            m_plugin, m_instances.front(), urids.mapFeature(), nullptr, nullptr, nullptr, nullptr,
            [](const char*, void*, uint32_t* size, uint32_t* type) -> const void* {
                *size = 0;
                *type = 0;
                return nullptr;
            },
            nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, m_features.data());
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
        for (LilvInstance* instance : m_instances)
            lilv_state_restore(state, instance, nullptr, nullptr, 0, m_features.data());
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
    // The latency port's value last published; kUnread (unequal to every
    // value) until the first is.
    static constexpr float kUnread = std::numeric_limits<float>::quiet_NaN();
    float m_latencyFrames = kUnread;

    std::shared_ptr<const PluginInfo> m_info;
    const LilvPlugin* m_plugin = nullptr;  // in g_world, from the first initialization
    std::vector<LilvInstance*> m_instances;  // one per group of the plug-in's width
    std::vector<float> m_controls;
    std::vector<float> m_scratch;
    std::vector<AudioPort> m_ports;
    std::vector<LV2_Handle> m_handles;
    int32_t m_maxBlock = 0;
    int32_t m_minBlock = 0;
    LV2_Options_Option m_options[3] = {};
    LV2_Feature m_mapFeature{};
    LV2_Feature m_unmapFeature{};
    LV2_Feature m_optionsFeature{};
    LV2_Feature m_boundedFeature{};
    std::array<const LV2_Feature*, 5> m_features{};
    QByteArray m_pendingState;
};

// Plug-ins the host cannot run are many on a system with the distribution's
// bundles installed, and the same at every start: they are reported once
// for each installed set (its fingerprint kept in the cache folder), at
// debug level otherwise ("sonavel.lv2.debug=true" in QT_LOGGING_RULES
// shows them).
Q_LOGGING_CATEGORY(lv2Log, "sonavel.lv2", QtInfoMsg)

QString cacheFolder();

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

// A scan's listing: the plug-ins it lists, the lines of those it skipped,
// and the bundles it read.
struct ScanResult {
    QByteArray key;
    std::vector<std::shared_ptr<const PluginInfo>> plugins;
    QStringList skipped;
};

constexpr quint32 kCacheMagic = 0x4c563243;  // "LV2C"
constexpr quint32 kCacheVersion = 1;

QDataStream& operator<<(QDataStream& out, const PluginInfo& info)
{
    out << info.uri << info.name << info.portCount << qint32(info.latencyPort) << qint32(info.freeWheelPort)
        << info.hasState << QList<quint32>(info.audioIn.begin(), info.audioIn.end())
        << QList<quint32>(info.audioOut.begin(), info.audioOut.end())
        << QList<quint32>(info.outputControls.begin(), info.outputControls.end()) << quint32(info.controls.size());
    for (const ControlPort& port : info.controls) {
        out << port.index << port.symbol << port.name << port.minimum << port.maximum << port.defaultValue << port.unit
            << port.flags << quint32(port.valueNames.size());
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
    QList<quint32> audioIn, audioOut, outputControls;
    quint32 controls = 0;
    in >> info.uri >> info.name >> info.portCount >> latency >> freeWheel >> info.hasState >> audioIn >> audioOut
        >> outputControls >> controls;
    if (in.status() != QDataStream::Ok || controls > info.portCount)
        return false;
    info.latencyPort = latency;
    info.freeWheelPort = freeWheel;
    info.audioIn.assign(audioIn.begin(), audioIn.end());
    info.audioOut.assign(audioOut.begin(), audioOut.end());
    info.outputControls.assign(outputControls.begin(), outputControls.end());
    for (quint32 i = 0; i < controls && in.status() == QDataStream::Ok; ++i) {
        ControlPort port;
        quint32 names = 0;
        in >> port.index >> port.symbol >> port.name >> port.minimum >> port.maximum >> port.defaultValue >> port.unit
            >> port.flags >> names;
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
    return in.status() == QDataStream::Ok && std::all_of(info.audioIn.begin(), info.audioIn.end(), inRange)
        && std::all_of(info.audioOut.begin(), info.audioOut.end(), inRange)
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
    in >> result.skipped;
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
    out << result.skipped;
    file.commit();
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
        auto skip = [&](const QString& reason) {
            result.skipped.append(QStringLiteral("LV2: skipping %1 (%2)").arg(QString::fromUtf8(uri), reason));
        };
        if (!lilv_plugin_verify(plugin)) {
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
        QString maker = nodeText(lilv_plugin_get_author_name(plugin));
        if (maker.isEmpty())
            maker = QStringLiteral("LV2");
        info->name = maker + QStringLiteral(": ") + nodeText(lilv_plugin_get_name(plugin));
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
    reportSkipped(result.skipped, installed);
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
        for (const QString& line : cache.skipped)
            qCDebug(lv2Log).noquote() << line;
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
