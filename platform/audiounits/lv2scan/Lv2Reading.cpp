// Reading an LV2 plug-in's description from a lilv world: what the scan
// helper sends the program for each plug-in (Lv2ScanMain.cpp), and what
// the scan benchmark's in-process anchor reads the same way.

#include "platform/audiounits/lv2scan/Lv2Reading.h"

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
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace lv2reading {

using namespace lv2description;

namespace {

// URIDs for reading presets' port values.
class Urids {
public:
    // Gives the same URI the same number for as long as the object lives.
    LV2_URID map(const char* uri)
    {
        auto it = m_ids.constFind(QByteArray(uri));
        if (it != m_ids.cend())
            return *it;
        // Stored before the size is taken, so the first id is 1; LV2 keeps 0 for a URI that could
        // not be mapped.
        m_uris.push_back(QByteArray(uri));
        const LV2_URID id = LV2_URID(m_uris.size());
        m_ids.insert(m_uris.back(), id);
        return id;
    }
    LV2_URID_Map* feature() { return &m_map; }

private:
    QHash<QByteArray, LV2_URID> m_ids;
    std::vector<QByteArray> m_uris;
    // The feature carries this object's address, so the object must stay where it is while lilv
    // may call the map.
    LV2_URID_Map m_map{this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<Urids*>(h)->map(uri); }};
};

// One map serves both loadPresets() and collectPortValue(), so the type ids lilv hands over match
// the ones compared there. It has no lock, so calls must not overlap.
Urids g_urids;

uint32_t unitCode(const LilvNode* unit)
{
    if (!unit || !lilv_node_is_uri(unit))
        return kAudioUnitParameterUnit_Generic;
    // Kilohertz goes to generic on purpose of its scale: the port's value 2 means 2000 Hz and
    // would read as 2 Hz under the Hertz unit.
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

// Takes over the node and frees it, so it is meant for nodes the caller owns. The fallback stands
// in for a missing node and for one that is not a number.
float nodeFloat(LilvNode* node, float fallback)
{
    const float value = node && (lilv_node_is_float(node) || lilv_node_is_int(node)) ? lilv_node_as_float(node)
                                                                                       : fallback;
    lilv_node_free(node);
    return value;
}

}  // namespace

// Frees the node it is given, like nodeFloat(). Nodes that lilv merely lends, such as a port's
// symbol, must not come here; they are read with lilv_node_as_string instead. A null node gives a
// null string.
QString nodeText(LilvNode* node)
{
    QString text = node ? QString::fromUtf8(lilv_node_as_string(node)) : QString();
    lilv_node_free(node);
    return text;
}

namespace {

// Port values of a preset, by symbol.
void collectPortValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type)
{
    // Called by lilv for each port value in the state; data is the map that loadPresets() passes
    // along.
    auto* values = static_cast<std::map<QByteArray, float>*>(data);
    float v = 0;
    // The size must agree with the type before the bytes are read. A value of another type, a
    // string for instance, is left out of the map, and the preset then says nothing about that
    // port.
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
        // A point without a number has no place on the control's range.
        if (!value || !(lilv_node_is_float(value) || lilv_node_is_int(value)))
            continue;
        // A point without a label is shown as its number. The text is copied, so the list can be
        // freed below.
        names.push_back({lilv_node_as_float(value),
                         label ? QString::fromUtf8(lilv_node_as_string(label)) : QString::number(lilv_node_as_float(value))});
    }
    lilv_scale_points_free(points);
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
    return names;
}

}  // namespace

// Lists the binary and data files the plug-in uses from outside its own bundle.
QStringList outsideFiles(const LilvPlugin* plugin)
{
    // Gives null for a bundle that is not at a file URI. The folder name then stays empty, and
    // add() counts each file as outside.
    char* folder = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)), nullptr);
    const QString bundleFolder = folder ? QString::fromLocal8Bit(folder) : QString();
    lilv_free(folder);
    QStringList files;
    const auto add = [&files, &bundleFolder](const LilvNode* node) {
        char* path = node && lilv_node_is_uri(node) ? lilv_file_uri_parse(lilv_node_as_uri(node), nullptr) : nullptr;
        const QString file = path ? QString::fromLocal8Bit(path) : QString();
        lilv_free(path);
        // With the bundle in /lv2/a.lv2/, the file /lv2/a.lv2/a.ttl is skipped and
        // /lv2/b.lv2/b.ttl is kept. The slash at the end of the folder keeps /lv2/a.lv2x/ from
        // passing as part of it.
        if (!file.isEmpty() && (bundleFolder.isEmpty() || !file.startsWith(bundleFolder)))
            files.append(file);
    };
    add(lilv_plugin_get_library_uri(plugin));
    const LilvNodes* data = lilv_plugin_get_data_uris(plugin);
    LILV_FOREACH (nodes, i, data)
        add(lilv_nodes_get(data, i));
    // lilv promises no order for the data files; sorting makes the list the same at each reading.
    files.sort();
    files.removeDuplicates();
    return files;
}

// Reads the plug-in's ports; false (with the reason) when it cannot be hosted.
bool describe(LilvWorld* world, const LilvPlugin* plugin, PluginInfo& info, QString& reason)
{
    // These nodes belong to this function and are freed together at its end. That is why a refusal
    // sets ok to false and carries on instead of returning.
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
    // Checked before the loop, which then does not run at all for a plug-in over the limit.
    if (info.portCount > lv2description::kMaxPorts) {
        reason = QStringLiteral("it has %1 ports, more than this host takes").arg(info.portCount);
        ok = false;
    }
    // Stops at the first port that cannot be served, so the reason names that one and is not
    // overwritten.
    for (uint32_t i = 0; i < info.portCount && ok; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool isInput = lilv_port_is_a(plugin, port, input);
        const bool isOptional = lilv_port_has_property(plugin, port, optional);
        if (lilv_port_is_a(plugin, port, audio)) {
            // Side-chain inputs are kept apart so that they do not count in fitsLayers() below: a
            // compressor with two inputs, one side chain and two outputs is taken as two in, two
            // out.
            if (isInput && lilv_port_has_property(plugin, port, sideChain))
                info.sideChainIn.push_back(i);
            else
                (isInput ? info.audioIn : info.audioOut).push_back(i);
        } else if (lilv_port_is_a(plugin, port, control)) {
            if (!isInput) {
                // The latency port is already noted in info.latencyPort and is not listed a second
                // time as an output.
                if (int(i) != info.latencyPort)
                    info.outputControls.push_back(i);
                continue;
            }
            LilvNode* designated = lilv_port_get(plugin, port, designation);
            const bool isFreeWheel = designated && lilv_node_equals(designated, freeWheeling);
            lilv_node_free(designated);
            // The host drives this port to say that it is rendering offline, so it gets an index
            // of its own and does not appear among the user's controls.
            if (isFreeWheel) {
                info.freeWheelPort = int(i);
                continue;
            }
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            // Hands over up to three nodes, null where the port gives no value; nodeFloat() frees
            // them.
            lilv_port_get_range(plugin, port, &def, &min, &max);
            const float minimum = nodeFloat(min, 0);
            const float maximum = nodeFloat(max, 1);
            // Read after the minimum because it falls back on it: a port that gives just a minimum
            // of 0.5 gets the range 0.5 to 1 and starts at 0.5.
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
            // A toggle overrides the port's unit, and its scale points and other properties are
            // not read.
            if (lilv_port_has_property(plugin, port, toggled)) {
                code = kAudioUnitParameterUnit_Boolean;
            } else {
                if (lilv_port_has_property(plugin, port, integer))
                    flags |= kAudioUnitParameterFlag_IsInteger;
                // Logarithmic travel needs a range above zero, since the logarithm of 0 does not
                // exist; a port from 0 to 1 keeps linear travel despite the property.
                if (lilv_port_has_property(plugin, port, logarithmic) && minimum > 0)
                    flags |= kAudioUnitParameterFlag_DisplayLogarithmic;
                names = scalePoints(plugin, port);
                // The conditional covers the whole test before it: strings when the points are the
                // full choice, labels otherwise. A sample-rate port gets labels even if it is an
                // enumeration.
                if (!names.isEmpty())
                    flags |= lilv_port_has_property(plugin, port, enumeration) && !isSampleRate
                        ? kAudioUnitParameterFlag_ValuesHaveStrings
                        : kAudioUnitParameterFlag_ValuesHaveLabels;
                // The bounds of such a port are multiples of the sample rate: 0.5 at 48000 stands
                // for 24000 Hz. Hertz therefore replaces the unit read above.
                if (isSampleRate)
                    code = kAudioUnitParameterUnit_Hertz;
            }
            // The symbol is what loadPresets() later matches preset values by, so it is kept as
            // written in the description; the name is for show.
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
            // A port that states no buffer type is taken as a sequence; one that lists several
            // needs the sequence among them.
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
            // A port that is just a CV port, for example, ends up here unless it is marked
            // connectionOptional.
            reason = QStringLiteral("its port “%1” is of a kind this host does not connect")
                         .arg(QString::fromUtf8(lilv_node_as_string(lilv_port_get_symbol(plugin, port))));
            ok = false;
        }
        // Optional ports of other kinds stay unconnected.
    }
    // Looked at only when the ports passed, so an earlier reason stands.
    if (ok && !fitsLayers(info.audioIn.size(), info.audioOut.size())) {
        reason = QStringLiteral("it has %1 audio inputs and %2 outputs; layers take plug-ins with as many outputs "
                                "as inputs, or one and two")
                     .arg(info.audioIn.size())
                     .arg(info.audioOut.size());
        ok = false;
    }
    // Filled in for refused plug-ins too, as are the files below.
    info.hasState = lilv_plugin_has_extension_data(plugin, stateInterface);
    info.files = outsideFiles(plugin);
    // A node added at the top must be added to this list as well, or it leaks on each call.
    for (LilvNode* n : {audio, control, atomPort, bufferType, sequence, input, output, freeWheeling, designation,
                        unitPredicate, stateInterface, toggled, integer, enumeration, logarithmic, sampleRate,
                        optional, sideChain})
        lilv_node_free(n);
    return ok;
}

namespace {

// Features a plug-in may require: the ones every instance is given, and
// the host properties this host has (buffers never alias, so in-place
// processing is never asked of a plug-in).
bool isOfferedFeature(const char* uri)
{
    // Names are compared whole. A feature listed here lets a plug-in that requires it through
    // runnableLibrary(), so the list has to agree with what instances are given.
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

}  // namespace

// Returns the binary's path, or an empty string with the reason set. On success the reason is left
// as it was.
QString runnableLibrary(const LilvPlugin* plugin, QString& reason)
{
    // lilv lists the features in no fixed order: the first missing one by
    // name is named, so the reason is the same at every scan.
    QString missing;
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    LILV_FOREACH (nodes, i, required) {
        const LilvNode* feature = lilv_nodes_get(required, i);
        const char* uri = lilv_node_is_uri(feature) ? lilv_node_as_uri(feature) : lilv_node_as_string(feature);
        const QString name = QString::fromUtf8(uri);
        // Keeps the smallest missing name so far: after b, a replaces it and c does not.
        if (!isOfferedFeature(uri) && (missing.isEmpty() || name < missing))
            missing = name;
    }
    lilv_nodes_free(required);
    if (!missing.isEmpty()) {
        reason = QStringLiteral("it requires the feature %1, which this host does not offer").arg(missing);
        return {};
    }
    const LilvNode* binary = lilv_plugin_get_library_uri(plugin);
    // A URI that does not point to a local file gives null here, and the reason then says that no
    // binary is named.
    char* path = binary ? lilv_file_uri_parse(lilv_node_as_uri(binary), nullptr) : nullptr;
    const QString file = path ? QString::fromLocal8Bit(path) : QString();
    lilv_free(path);
    // A folder at that path does not count as a binary either and is reported as missing.
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        reason = file.isEmpty() ? QStringLiteral("it names no binary")
                                : QStringLiteral("its binary %1 is missing").arg(file);
        return {};
    }
    return file;
}

// Goes through info.controls, so describe() has to fill it first; without it each preset would
// come out with a name and no values.
void loadPresets(LilvWorld* world, const LilvPlugin* plugin, PluginInfo& info)
{
    LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri(world, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    LILV_FOREACH (nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        // A bundle's manifest often does no more than point to the file that holds the preset.
        // Loading it first lets the state and the label below be found.
        lilv_world_load_resource(world, preset);
        LilvState* state = lilv_state_new_from_world(world, g_urids.feature(), preset);
        // A preset that lilv cannot turn into a state is left out of the list.
        if (!state)
            continue;
        std::map<QByteArray, float> values;
        lilv_state_emit_port_values(state, collectPortValue, &values);
        lilv_state_free(state);
        AudioUnitInstance::FactoryPreset factory;
        // The label is a node of ours, which nodeText() frees. A preset without one goes by its
        // URI.
        LilvNode* name = lilv_world_get(world, preset, label, nullptr);
        factory.name = name ? nodeText(name) : QString::fromUtf8(lilv_node_as_uri(preset));
        // Values for symbols that are not among the controls, such as the free-wheeling port or an
        // output, are dropped. Controls the preset does not mention get no entry, so the preset
        // makes no claim about them.
        for (const ControlPort& port : info.controls) {
            if (auto it = values.find(port.symbol); it != values.end())
                factory.values.insert(port.index, it->second);
        }
        info.presets.push_back(factory);
    }
    lilv_nodes_free(presets);
    // lilv's order follows when the presets' nodes were made: by name, the
    // same whichever bundle's files were read first.
    std::stable_sort(info.presets.begin(), info.presets.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    lilv_node_free(presetClass);
    lilv_node_free(label);
}

}  // namespace lv2reading
