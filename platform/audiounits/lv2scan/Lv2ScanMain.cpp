// sonavel-lv2-scan: reads the LV2 bundles it is given and describes their
// plug-ins for the program (Lv2Units.cpp), in a process of its own, since
// reading a bundle runs its code: a dynamic manifest as the bundle loads
// and as its plug-ins' data is read, a library's constructors and its
// lv2_descriptor as it is checked. A bundle that crashes or stalls ends
// this process, not the program, which refuses the bundle and starts the
// helper again for the rest.
//
//   sonavel-lv2-scan < LIST      (the program's way: see bundleList)
//   sonavel-lv2-scan [-l BUNDLE]... BUNDLE... 3>messages   (by hand)
//
// Every bundle is loaded first, each announced with the plug-ins its
// manifest declares, and every file it points to read in its own turn
// (extension bundles and bundles done by an earlier run are only loaded,
// for what their data adds to the others, and never run again: one with a
// dynamic manifest is left out). A bundle that declares a
// plug-in URI loaded before gets a world of its own, so lilv sets no
// bundle aside. Then each bundle to check is announced before anything of
// it runs or is read further: its dynamic manifest's data, their names,
// their libraries, their presets.
// Messages (Lv2Description.h) go to descriptor 3; stdout and stderr stay
// the program's, for what plug-ins print.

#include "platform/audiounits/Lv2Description.h"
#include "platform/audiounits/lv2scan/Lv2Manifest.h"
#include "platform/audiounits/lv2scan/Lv2Reading.h"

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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

using namespace lv2description;
using namespace lv2reading;

namespace {

// Messages to the program; a write that fails (the program is gone, or a
// plug-in closed the pipe) ends the scan.
void send(Message kind, const QByteArray& payload)
{
    QByteArray frame(8, Qt::Uninitialized);
    const uint32_t head[2] = {uint32_t(kind), uint32_t(payload.size())};
    std::memcpy(frame.data(), head, sizeof head);
    frame += payload;
    if (!writeAll(kMessageDescriptor, frame))
        _exit(errno == EBADF ? kPipeClosedStatus : 2);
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

// A plug-in library as the check found it: why it cannot serve (empty when
// it can), and the URIs its lv2_descriptor enumerates. Each library once
// (many plug-ins share one); it stays loaded until the helper ends, as an
// unload runs more of its code for nothing.
struct Library {
    QString failure;
    bool retry = false;  // it may load once what it needs is installed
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
        library.failure = QStringLiteral("its library cannot be loaded: %1; it is tried again once a library is installed").arg(failure);
        library.retry = true;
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
bool canRun(const LilvPlugin* plugin, QString& reason, Retry& retry)
{
    const QString file = runnableLibrary(plugin, reason);
    if (file.isEmpty())
        return false;
    // A library that does not load, or does not describe the plug-in, could
    // never be instantiated.
    const Library& library = checkedLibrary(file);
    if (!library.failure.isEmpty()) {
        reason = library.failure;
        if (library.retry)
            retry = Retry::LibrariesChange;
        return false;
    }
    if (!library.uris.contains(QByteArray(lilv_node_as_uri(lilv_plugin_get_uri(plugin))))) {
        reason = QStringLiteral("its library %1 does not provide it").arg(file);
        return false;
    }
    return true;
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

// What the check found of one plug-in: listed (its description), or
// refused (why).
struct Checked {
    bool listed = false;
    PluginInfo info;
    Skipped skipped;
};

Checked check(LilvWorld* world, const LilvPlugin* plugin)
{
    Checked checked;
    const QByteArray uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
    // An incomplete description may have no name to ask for.
    const bool complete = lilv_plugin_verify(plugin);
    checked.skipped = {uri, displayName(plugin, complete), {}, Retry::UntilChanged, outsideFiles(plugin)};
    if (!complete) {
        checked.skipped.reason = QStringLiteral("its description is incomplete");
        return checked;
    }
    if (!canRun(plugin, checked.skipped.reason, checked.skipped.retry)
        || !describe(world, plugin, checked.info, checked.skipped.reason))
        return checked;
    loadPresets(world, plugin, checked.info);
    checked.info.name = checked.skipped.name;
    checked.listed = true;
    return checked;
}

void sendChecked(const Checked& checked)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    if (checked.listed)
        write(out, checked.info);
    else
        write(out, checked.skipped);
    send(checked.listed ? Message::Plugin : Message::Skipped, payload);
}

// lv2:minorVersion and lv2:microVersion, as lilv compares copies.
std::pair<int, int> version(LilvWorld* world, const LilvPlugin* plugin)
{
    const auto number = [&](const char* predicate) {
        LilvNode* what = lilv_new_uri(world, predicate);
        LilvNodes* values = lilv_plugin_get_value(plugin, what);
        const LilvNode* value = values ? lilv_nodes_get_first(values) : nullptr;
        const int n = value && lilv_node_is_int(value) ? lilv_node_as_int(value) : 0;
        lilv_nodes_free(values);
        lilv_node_free(what);
        return n;
    };
    return {number(LV2_CORE__minorVersion), number(LV2_CORE__microVersion)};
}

// A plug-in URI checked in an earlier bundle of this run: the copy that
// serves, or the last refused.
struct Copy {
    Checked checked;
    QString folder;
    std::pair<int, int> version;
};

// A plug-in installed twice: lilv would keep one copy (the newer, else the
// first found) and set the other's whole bundle aside. Here each bundle
// keeps its other plug-ins (the later one was read in a world of its own),
// and of the two copies the one lilv prefers serves where it can be used,
// else the other. A later copy that takes the place of an earlier one is
// sent with the earlier's refusal, which the program takes as the earlier
// copy's last word; a refusal names the copy that serves.
void sendCopy(const Checked& checked, const QString& folder, std::pair<int, int> version, QHash<QByteArray, Copy>& copies)
{
    const QByteArray uri = checked.listed ? checked.info.uri : checked.skipped.uri;
    const auto earlier = copies.find(uri);
    if (earlier == copies.end() || (!earlier->checked.listed && !checked.listed)) {
        sendChecked(checked);
        copies[uri] = {checked, folder, version};
        return;
    }
    const bool replaces = checked.listed && (!earlier->checked.listed || version > earlier->version);
    if (replaces) {
        Skipped aside = earlier->checked.skipped;
        aside.reason = earlier->checked.listed
            ? QStringLiteral("set aside: the newer copy in %1 serves in its place").arg(folder)
            : QStringLiteral("%1; the copy in %2 serves in its place").arg(aside.reason, folder);
        // Tried again with its own bundle, not this one.
        aside.retry = Retry::UntilChanged;
        sendChecked(checked);
        sendChecked({false, {}, aside});
        copies[uri] = {checked, folder, version};
        return;
    }
    Skipped aside = checked.skipped;
    const QString serves = QStringLiteral("the copy in %1 serves in its place").arg(earlier->folder);
    aside.reason = checked.listed ? QStringLiteral("set aside: ") + serves : aside.reason + QStringLiteral("; ") + serves;
    aside.retry = checked.listed ? Retry::UntilChanged : aside.retry;
    sendChecked({false, {}, aside});
}

struct Bundle {
    QByteArray path;
    BundleUse use = BundleUse::Check;
    QByteArray uri;  // lilv's file URI of its folder
    LilvWorld* world = nullptr;  // the world it was loaded into; null when it was not
};

std::vector<Bundle> bundlesFromInput()
{
    QByteArray list;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        list.append(buffer, n);
    }
    std::vector<Bundle> bundles;
    for (const QByteArray& entry : list.split('\0')) {
        if (entry.size() < 2)
            continue;
        const auto use = BundleUse(entry[0]);
        if (use == BundleUse::Check || use == BundleUse::Data)
            bundles.push_back({entry.mid(1), use, {}, nullptr});
    }
    return bundles;
}

void loadInto(LilvWorld* world, const QByteArray& uri)
{
    LilvNode* node = lilv_new_uri(world, uri.constData());
    lilv_world_load_bundle(world, node);
    lilv_node_free(node);
    // lilv reads the data of what a bundle declares an extension or an
    // ontology only when asked: here, while the bundle is the one under way.
    lilv_world_load_specifications(world);
}

// Every file the bundle's manifest points to (its plug-ins', presets' and
// others' rdfs:seeAlso, for subjects of other bundles too), read now, so
// that lilv never reads it later for another bundle (files read once are
// not read again).
void readOwnData(LilvWorld* world, const QList<QByteArray>& described)
{
    for (const QByteArray& subject : described) {
        LilvNode* node = lilv_new_uri(world, subject.constData());
        lilv_world_load_resource(world, node);
        lilv_node_free(node);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // What a plug-in writes to a closed output must not end the scan; the
    // message pipe reaches no child a plug-in starts, and no descriptor the
    // program held is left open here.
    ::signal(SIGPIPE, SIG_IGN);
    // A program killed outright takes its scan along: a helper stalled in
    // a bundle's file (a FIFO no one writes) would never write again to
    // learn that its pipe is closed. Gone already, the pipe says so.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (pollfd out{kMessageDescriptor, 0, 0}; ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)))
        _exit(kPipeClosedStatus);
    ::fcntl(kMessageDescriptor, F_SETFD, FD_CLOEXEC);
    ::close_range(kMessageDescriptor + 1, ~0u, 0);
    std::vector<Bundle> bundles;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            const bool loadOnly = std::strcmp(argv[i], "-l") == 0 && i + 1 < argc;
            if (loadOnly)
                ++i;
            bundles.push_back({QByteArray(argv[i]), loadOnly ? BundleUse::Data : BundleUse::Check, {}, nullptr});
        }
    } else {
        bundles = bundlesFromInput();
    }
    sendFields(Message::Hello, kProtocolVersion);
    LilvWorld* world = lilv_world_new();
    LilvNode* type = lilv_new_uri(world, LILV_NS_RDF "type");
    LilvNode* extensionClass = lilv_new_uri(world, LV2_CORE__Specification);
    const auto extensionCount = [&] {
        LilvNodes* found = lilv_world_find_nodes(world, nullptr, type, extensionClass);
        const unsigned n = found ? lilv_nodes_size(found) : 0;
        lilv_nodes_free(found);
        return n;
    };
    unsigned known = extensionCount();
    // The plug-in URIs the main world holds, and the extension bundles
    // loaded, for the worlds of bundles that declare one of those again.
    QSet<QByteArray> declared;
    QList<QByteArray> extensions;
    std::vector<LilvWorld*> ownWorlds;
    for (Bundle& bundle : bundles) {
        sendFields(Message::Loading, bundle.path);
        QByteArray folder = bundle.path;
        if (!folder.endsWith('/'))
            folder += '/';
        LilvNode* uri = lilv_new_file_uri(world, nullptr, folder.constData());
        bundle.uri = lilv_node_as_uri(uri);
        lilv_node_free(uri);
        const lv2manifest::Declared manifest = lv2manifest::read(bundle.uri);
        sendFields(Message::Holds, manifest.plugins);
        if (bundle.use == BundleUse::Data && manifest.dynamic)
            continue;
        const bool twin = std::any_of(manifest.plugins.begin(), manifest.plugins.end(),
                                      [&](const QByteArray& plugin) { return declared.contains(plugin); });
        // Loaded only for its data, it is left out rather than have lilv
        // set a bundle aside.
        if (twin && bundle.use != BundleUse::Check)
            continue;
        bundle.world = world;
        if (twin) {
            bundle.world = lilv_world_new();
            ownWorlds.push_back(bundle.world);
            for (const QByteArray& extension : std::as_const(extensions))
                loadInto(bundle.world, extension);
        }
        loadInto(bundle.world, bundle.uri);
        readOwnData(bundle.world, manifest.described);
        if (twin)
            continue;
        for (const QByteArray& plugin : manifest.plugins)
            declared.insert(plugin);
        const unsigned now = extensionCount();
        if (now > known) {
            extensions.append(bundle.uri);
            sendFields(Message::Extension, bundle.uri);
        }
        known = now;
    }
    lilv_world_load_plugin_classes(world);
    for (LilvWorld* own : ownWorlds)
        lilv_world_load_plugin_classes(own);
    sendFields(Message::Loaded, QByteArray());

    // A bundle of a world of its own has its plug-ins from there alone.
    std::map<QByteArray, std::vector<const LilvPlugin*>> byBundle;
    const auto collect = [&byBundle](LilvWorld* from, const QByteArray& only) {
        const LilvPlugins* plugins = lilv_world_get_all_plugins(from);
        LILV_FOREACH (plugins, i, plugins) {
            const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
            const QByteArray bundle = lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin));
            if (only.isEmpty() || bundle == only)
                byBundle[bundle].push_back(plugin);
        }
    };
    collect(world, {});
    for (const Bundle& bundle : bundles)
        if (bundle.world && bundle.world != world)
            collect(bundle.world, bundle.uri);
    QHash<QByteArray, Copy> copies;
    for (const Bundle& bundle : bundles) {
        if (bundle.use != BundleUse::Check)
            continue;
        const auto found = byBundle.find(bundle.uri);
        const std::vector<const LilvPlugin*> inBundle =
            found == byBundle.end() || !bundle.world ? std::vector<const LilvPlugin*>() : found->second;
        // Its plug-ins' URIs come from its manifest alone; their names need
        // their data (a dynamic manifest's included), read from here on
        // under this bundle's watch, so a refusal can still name them.
        QList<QByteArray> uris;
        for (const LilvPlugin* plugin : inBundle)
            uris.append(QByteArray(lilv_node_as_uri(lilv_plugin_get_uri(plugin))));
        sendFields(Message::Checking, bundle.path, uris);
        QStringList names;
        for (const LilvPlugin* plugin : inBundle)
            names.append(displayName(plugin, lilv_plugin_verify(plugin)));
        sendFields(Message::Named, names);
        const QString folder = QFile::decodeName(bundle.path);
        for (const LilvPlugin* plugin : inBundle) {
            const Checked checked = check(bundle.world, plugin);
            sendCopy(checked, folder, version(bundle.world, plugin), copies);
        }
        sendFields(Message::Done, bundle.path);
    }
    sendFields(Message::Finished, QByteArray());
    // Nothing of the plug-ins' libraries runs again: no unloading, no
    // destructors of theirs at exit.
    _exit(0);
}
