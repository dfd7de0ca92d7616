// sonavel-lv2-scan: reads the LV2 bundles it is given and describes their
// plug-ins for the program (Lv2Units.cpp), in a process of its own, since
// reading a bundle runs its code: a dynamic manifest as the bundle loads,
// a library's constructors and its lv2_descriptor as it is checked. A
// bundle that crashes or stalls ends this process, not the program, which
// refuses the bundle and starts the helper again for the rest.
//
//   sonavel-lv2-scan [-l BUNDLE]... BUNDLE...
//
// Every bundle is loaded first (those after -l were checked by an earlier
// run and are only loaded, for what their data adds to the others), then
// the specifications and plug-in classes, then each plug-in of the bundles
// not after -l is checked and described. Messages (Lv2Description.h) go to
// descriptor 3; stdout and stderr stay the program's, for what plug-ins
// print.

#include "platform/audiounits/Lv2Description.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QString>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

using namespace lv2description;

namespace {

// Messages to the program; a write that fails (the program is gone) ends
// the scan.
void send(Message kind, const QByteArray& payload)
{
    QByteArray frame(8, Qt::Uninitialized);
    const uint32_t head[2] = {uint32_t(kind), uint32_t(payload.size())};
    std::memcpy(frame.data(), head, sizeof head);
    frame += payload;
    const char* at = frame.constData();
    qsizetype left = frame.size();
    while (left > 0) {
        const ssize_t n = ::write(kMessageDescriptor, at, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(2);
        at += n;
        left -= n;
    }
}

template <class... Fields>
void sendFields(Message kind, const Fields&... fields)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    (out << ... << fields);
    send(kind, payload);
}

// URIDs for reading presets' port values.
class Urids {
public:
    LV2_URID map(const char* uri)
    {
        auto it = m_ids.constFind(QByteArray(uri));
        if (it != m_ids.cend())
            return *it;
        m_uris.push_back(QByteArray(uri));
        const LV2_URID id = LV2_URID(m_uris.size());
        m_ids.insert(m_uris.back(), id);
        return id;
    }
    LV2_URID_Map* feature() { return &m_map; }

private:
    QHash<QByteArray, LV2_URID> m_ids;
    std::vector<QByteArray> m_uris;
    LV2_URID_Map m_map{this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<Urids*>(h)->map(uri); }};
};

Urids g_urids;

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

// Port values of a preset, by symbol.
void collectPortValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type)
{
    auto* values = static_cast<std::map<QByteArray, float>*>(data);
    float v = 0;
    if (type == g_urids.map(LV2_ATOM__Float) && size == sizeof(float))
        std::memcpy(&v, value, sizeof v);
    else if (type == g_urids.map(LV2_ATOM__Double) && size == sizeof(double))
        v = float(*static_cast<const double*>(value));
    else if (type == g_urids.map(LV2_ATOM__Int) && size == sizeof(int32_t))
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
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
    return names;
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
    info.bundle = lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin));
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

// A plug-in library as the check found it: why it cannot serve (empty when
// it can), and the URIs its lv2_descriptor enumerates. Each library once
// (many plug-ins share one); it stays loaded until the helper ends, as an
// unload runs more of its code for nothing.
struct Library {
    QString failure;
    QSet<QByteArray> uris;
};

// Descriptors a library may enumerate before it is taken to run on forever.
constexpr uint32_t kMaxDescriptors = 100000;

const Library& checkedLibrary(const QString& path)
{
    static QHash<QString, Library> checked;
    if (auto it = checked.constFind(path); it != checked.cend())
        return *it;
    Library library;
    dlerror();
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        QString failure = text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown failure");
        // dlerror repeats the path; the reason is what follows it.
        const QString prefix = path + QStringLiteral(": ");
        if (failure.startsWith(prefix))
            failure = failure.mid(prefix.size());
        library.failure = QStringLiteral("its library cannot be loaded: %1").arg(failure);
    } else if (const auto descriptor = reinterpret_cast<LV2_Descriptor_Function>(::dlsym(handle, "lv2_descriptor"))) {
        for (uint32_t i = 0; i < kMaxDescriptors; ++i) {
            const LV2_Descriptor* d = descriptor(i);
            if (!d)
                break;
            if (d->URI)
                library.uris.insert(QByteArray(d->URI));
        }
    } else {
        library.failure = QStringLiteral("its library has no lv2_descriptor");
    }
    return *checked.insert(path, library);
}

// Whether the plug-in could be instantiated here; false with the reason.
bool canRun(const LilvPlugin* plugin, QString& reason)
{
    // lilv lists the features in no fixed order: the first missing one by
    // name is named, so the reason is the same at every scan.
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
    const LilvNode* binary = lilv_plugin_get_library_uri(plugin);
    char* path = binary ? lilv_file_uri_parse(lilv_node_as_uri(binary), nullptr) : nullptr;
    const QString file = path ? QString::fromLocal8Bit(path) : QString();
    lilv_free(path);
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        reason = file.isEmpty() ? QStringLiteral("it names no binary")
                                : QStringLiteral("its binary %1 is missing").arg(file);
        return false;
    }
    // A library that does not load, or does not describe the plug-in, could
    // never be instantiated.
    const Library& library = checkedLibrary(file);
    if (!library.failure.isEmpty()) {
        reason = library.failure;
        return false;
    }
    if (!library.uris.contains(QByteArray(lilv_node_as_uri(lilv_plugin_get_uri(plugin))))) {
        reason = QStringLiteral("its library %1 does not provide it").arg(file);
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
        LilvState* state = lilv_state_new_from_world(world, g_urids.feature(), preset);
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

// "Maker: Name", as the component list names units; the URI where the
// description is too incomplete to name it.
QString displayName(const LilvPlugin* plugin, bool complete)
{
    QString name = complete ? nodeText(lilv_plugin_get_name(plugin)) : QString();
    if (name.isEmpty())
        name = QString::fromUtf8(lilv_node_as_uri(lilv_plugin_get_uri(plugin)));
    QString maker = nodeText(lilv_plugin_get_author_name(plugin));
    if (maker.isEmpty())
        maker = QStringLiteral("LV2");
    return maker + QStringLiteral(": ") + name;
}

void check(LilvWorld* world, const LilvPlugin* plugin)
{
    const QByteArray uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
    // An incomplete description may have no name to ask for.
    const bool complete = lilv_plugin_verify(plugin);
    const auto skip = [&](const QString& reason) {
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        write(out, Skipped{uri, displayName(plugin, complete), reason});
        send(Message::Skipped, payload);
    };
    if (!complete) {
        skip(QStringLiteral("its description is incomplete"));
        return;
    }
    PluginInfo info;
    QString reason;
    if (!canRun(plugin, reason) || !describe(world, plugin, info, reason)) {
        skip(reason);
        return;
    }
    loadPresets(world, plugin, info);
    info.name = displayName(plugin, true);
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    write(out, info);
    send(Message::Plugin, payload);
}

struct Bundle {
    QByteArray path;
    bool check = true;
    LilvNode* uri = nullptr;
};

}  // namespace

int main(int argc, char** argv)
{
    std::vector<Bundle> bundles;
    for (int i = 1; i < argc; ++i) {
        const bool loadOnly = std::strcmp(argv[i], "-l") == 0 && i + 1 < argc;
        if (loadOnly)
            ++i;
        bundles.push_back({QByteArray(argv[i]), !loadOnly});
    }
    LilvWorld* world = lilv_world_new();
    LilvNode* type = lilv_new_uri(world, LILV_NS_RDF "type");
    LilvNode* specification = lilv_new_uri(world, LV2_CORE__Specification);
    const auto specifications = [&] {
        LilvNodes* found = lilv_world_find_nodes(world, nullptr, type, specification);
        const unsigned n = found ? lilv_nodes_size(found) : 0;
        lilv_nodes_free(found);
        return n;
    };
    unsigned known = specifications();
    for (Bundle& bundle : bundles) {
        sendFields(Message::Loading, bundle.path);
        QByteArray folder = bundle.path;
        if (!folder.endsWith('/'))
            folder += '/';
        bundle.uri = lilv_new_file_uri(world, nullptr, folder.constData());
        lilv_world_load_bundle(world, bundle.uri);
        const unsigned now = specifications();
        if (now > known)
            sendFields(Message::Specification, QByteArray(lilv_node_as_uri(bundle.uri)));
        known = now;
    }
    lilv_world_load_specifications(world);
    lilv_world_load_plugin_classes(world);

    std::map<QByteArray, std::vector<const LilvPlugin*>> byBundle;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    LILV_FOREACH (plugins, i, plugins) {
        const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
        byBundle[QByteArray(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)))].push_back(plugin);
    }
    for (const Bundle& bundle : bundles) {
        if (!bundle.check)
            continue;
        const std::vector<const LilvPlugin*>& inBundle = byBundle[QByteArray(lilv_node_as_uri(bundle.uri))];
        // Its plug-ins by URI and name first, read from its data alone, so
        // that a refusal of the bundle can name them.
        QList<QByteArray> uris;
        QStringList names;
        for (const LilvPlugin* plugin : inBundle) {
            uris.append(QByteArray(lilv_node_as_uri(lilv_plugin_get_uri(plugin))));
            names.append(displayName(plugin, lilv_plugin_verify(plugin)));
        }
        sendFields(Message::Checking, bundle.path, uris, names);
        for (const LilvPlugin* plugin : inBundle)
            check(world, plugin);
        sendFields(Message::Done, bundle.path);
    }
    sendFields(Message::Finished, QByteArray());
    // Nothing of the plug-ins' libraries runs again: no unloading, no
    // destructors of theirs at exit.
    _exit(0);
}
