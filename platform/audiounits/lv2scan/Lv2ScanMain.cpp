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
// Every bundle is loaded first (those marked load-only were checked by an
// earlier run and are only loaded, for what their data adds to the others),
// then each bundle to check is announced before anything of it is read
// further: its plug-ins' data, their names, their libraries, their presets.
// Messages (Lv2Description.h) go to descriptor 3; stdout and stderr stay
// the program's, for what plug-ins print.

#include "platform/audiounits/Lv2Description.h"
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
#include <signal.h>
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
        library.failure = QStringLiteral("its library cannot be loaded: %1; it is tried again at every start").arg(failure);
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
            retry = Retry::EveryStart;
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

void check(LilvWorld* world, const LilvPlugin* plugin)
{
    const QByteArray uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
    // An incomplete description may have no name to ask for.
    const bool complete = lilv_plugin_verify(plugin);
    Retry retry = Retry::UntilChanged;
    const auto skip = [&](const QString& reason) {
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        write(out, Skipped{uri, displayName(plugin, complete), reason, retry, outsideFiles(plugin)});
        send(Message::Skipped, payload);
    };
    if (!complete) {
        skip(QStringLiteral("its description is incomplete"));
        return;
    }
    PluginInfo info;
    QString reason;
    if (!canRun(plugin, reason, retry) || !describe(world, plugin, info, reason)) {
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
    for (const QByteArray& entry : list.split('\0'))
        if (entry.size() > 1 && (entry[0] == 'c' || entry[0] == 'l'))
            bundles.push_back({entry.mid(1), entry[0] == 'c'});
    return bundles;
}

}  // namespace

int main(int argc, char** argv)
{
    // What a plug-in writes to a closed output must not end the scan; the
    // message pipe reaches no child a plug-in starts, and no descriptor the
    // program held is left open here.
    ::signal(SIGPIPE, SIG_IGN);
    ::fcntl(kMessageDescriptor, F_SETFD, FD_CLOEXEC);
    ::close_range(kMessageDescriptor + 1, ~0u, 0);
    std::vector<Bundle> bundles;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            const bool loadOnly = std::strcmp(argv[i], "-l") == 0 && i + 1 < argc;
            if (loadOnly)
                ++i;
            bundles.push_back({QByteArray(argv[i]), !loadOnly});
        }
    } else {
        bundles = bundlesFromInput();
    }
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
    for (Bundle& bundle : bundles) {
        sendFields(Message::Loading, bundle.path);
        QByteArray folder = bundle.path;
        if (!folder.endsWith('/'))
            folder += '/';
        bundle.uri = lilv_new_file_uri(world, nullptr, folder.constData());
        lilv_world_load_bundle(world, bundle.uri);
        const unsigned now = extensionCount();
        if (now > known) {
            // The extension's own data files are read while its bundle is
            // the one under way (files read before are not read again).
            lilv_world_load_specifications(world);
            sendFields(Message::Extension, QByteArray(lilv_node_as_uri(bundle.uri)));
        }
        known = now;
    }
    lilv_world_load_plugin_classes(world);
    sendFields(Message::Loaded, QByteArray());

    std::map<QByteArray, std::vector<const LilvPlugin*>> byBundle;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    LILV_FOREACH (plugins, i, plugins) {
        const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
        byBundle[QByteArray(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)))].push_back(plugin);
    }
    for (const Bundle& bundle : bundles) {
        if (!bundle.check)
            continue;
        const auto found = byBundle.find(QByteArray(lilv_node_as_uri(bundle.uri)));
        const std::vector<const LilvPlugin*> inBundle = found == byBundle.end() ? std::vector<const LilvPlugin*>()
                                                                                : found->second;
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
        for (const LilvPlugin* plugin : inBundle)
            check(world, plugin);
        sendFields(Message::Done, bundle.path);
    }
    sendFields(Message::Finished, QByteArray());
    // Nothing of the plug-ins' libraries runs again: no unloading, no
    // destructors of theirs at exit.
    _exit(0);
}
