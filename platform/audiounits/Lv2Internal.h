#pragma once
// What the LV2 host's files share, in one internal namespace (see
// Lv2Units.cpp for the whole): the unit and its world (Lv2Unit.cpp), the
// scan's cache (Lv2ScanCache.cpp), the helper's runs (Lv2ScanRun.cpp) and
// the scan's policy (Lv2Scan.cpp).

#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/Lv2Description.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

class AudioComponentRegistry;
class QDataStream;

namespace lv2host {

// "sonavel.lv2.debug=true" in QT_LOGGING_RULES shows the debug lines: the
// refused plug-ins one by one, and what plug-ins log.
Q_DECLARE_LOGGING_CATEGORY(lv2Log)

using lv2description::PluginInfo;
using lv2description::Skipped;

// The code a plug-in's URI is listed under (FNV-1a).
uint32_t uriHash(const QByteArray& uri);

// ---- the unit and the world it is made from (Lv2Unit.cpp)

// The lilv world is not thread-safe: everything that touches it holds this.
std::mutex& worldLock();

// A bundle that defines LV2 extensions, as the last scan found it.
struct ExtensionBundle {
    QByteArray uri;
    QString path;
    QByteArray key;
    QStringList files;  // outside its folder, in its key
};
// The extension bundles a world loads (one changed since is left out: the
// program loads no bundle the helper did not check as it is).
void setExtensionBundles(QList<ExtensionBundle> bundles);
QList<ExtensionBundle> extensionBundles();
// The plug-in URIs each bundle declares (listed and refused), by bundle URI,
// as the last scan found them: a bundle that declares one a loaded bundle
// declares too runs in a world of its own.
void setDeclaredPlugins(std::map<QByteArray, std::set<QByteArray>> byBundle);

std::unique_ptr<AudioUnitInstance> makeUnit(AudioUnitInstance::Identity identity,
                                            std::shared_ptr<const PluginInfo> info);

// ---- the scan's cache (Lv2ScanCache.cpp)

QString cacheFolder();

// The key of a bundle: every file under its folder, links followed (a
// folder reached again is read once), and the `outside` files its
// descriptions name, each by path, size, inode and modification and change
// times: what its scan is good for. `newest` gets the latest
// modification. Read on a thread of its own within the key reading's limit, so a
// folder that never answers (a dead mount) costs that wait alone: empty
// when it did not answer.
QByteArray bundleKey(const QString& bundlePath, const QStringList& outside, qint64* newest = nullptr);

// The search path's bundles, in the order lilv reads them, each with the
// key of its files, and a key of them all with the folders: what a cached
// scan is good for. `settled` says that no file changed within the file
// system's timestamp resolution of the reading: a file changed again in the
// same tick of its clock, to the same size, would give the same key, so a
// key read too soon after a change is trusted only once read again (the
// scan counts a key read twice the same as settled, whatever its dates).
// A bundle, or a search folder, that did not answer within the limit has
// an empty key: it is not scanned this start.
struct Bundles {
    QByteArray key;
    QByteArray libraries;  // see librariesKey
    QStringList paths;
    QList<QByteArray> keys;  // by path
    QList<QStringList> files;  // by path: the files outside it its key covers
    bool settled = true;
    QByteArray folders;  // the search folders' part of the key
    // The key of them all again, after `keys` changed.
    void rekey();
};

// Reading a bundle's key stops waiting after this many seconds.
double keySecondsLimit();

// The key of what a plug-in's library may load its own libraries from
// beside its bundle: the dynamic linker's cache (which installing a library
// package rewrites) and LD_LIBRARY_PATH, its value and its folders'
// entries. A library that did not load is tried again once it changes.
QByteArray librariesKey();

// What a scan found in one bundle: the plug-ins it lists, those it refused
// with why (all of them, where the bundle crashed or stalled the helper),
// whether it defines LV2 extensions. A failure that may pass (a time-out, a
// signal from outside) is named by `failure` and counted: at three starts
// in a row it is a refusal for good. A bundle not reached, or whose folder
// did not answer, is read again at the next start without a strike.
struct BundleRecord {
    QString path;
    QByteArray key;  // its files' when it was read
    QByteArray extension;  // its URI, when it defines LV2 extensions
    std::vector<std::shared_ptr<const PluginInfo>> plugins;
    QList<Skipped> skipped;
    QString failure;
    quint32 strikes = 0;
    // The files outside its folder its plug-ins' descriptions name.
    QStringList outsideFiles() const;
    // Whether a start reads it again: a refusal that may pass, or a library
    // that did not load once what it loads from changed.
    bool retried(bool librariesChanged) const
    {
        return std::any_of(skipped.begin(), skipped.end(), [librariesChanged](const Skipped& s) {
            return s.retry == lv2description::Retry::NextStart
                || (s.retry == lv2description::Retry::LibrariesChange && librariesChanged);
        });
    }
};

// A scan's listing: every bundle it read, in the bundles' order.
struct ScanResult {
    QByteArray key;
    QByteArray libraries;  // librariesKey when it was read
    bool settled = true;  // see Bundles
    std::vector<BundleRecord> bundles;
    bool retried(const QByteArray& librariesNow) const
    {
        const bool changed = librariesNow != libraries;
        return std::any_of(bundles.begin(), bundles.end(), [changed](const BundleRecord& b) { return b.retried(changed); });
    }
};

// The files outside its folder each key covers are the last scan's.
Bundles installedBundles(const QStringList& folders, const std::optional<ScanResult>& last);

// A description's bytes as the cache holds them.
QByteArray encoded(const PluginInfo& info);
// A listing's bytes as the cache holds them; none when they do not read.
std::optional<ScanResult> readScan(QDataStream& in);
// The last scan's listing; none when there is no cache or it does not read
// (a damaged cache is dropped: the bundles are scanned again).
std::optional<ScanResult> readCache();
void writeScan(QDataStream& out, const ScanResult& result);
// Empty when written; else why not.
QString writeCache(const ScanResult& result);

// ---- the helper's runs (Lv2ScanRun.cpp)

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

PendingScans& pendingScans();
// Whether the application is ending its background scans.
bool quitting();

// Runs `read` on a thread of its own and waits for it up to `seconds`, or
// until the program quits; none when it did not answer. A read that never
// returns (a folder on a dead mount, whose calls the kernel does not
// interrupt) is left behind with its thread, holding only what it was
// given: the wait is all it costs.
template<typename T>
std::optional<T> readWithin(double seconds, std::function<T()> read)
{
    struct State {
        std::mutex lock;
        std::condition_variable done;
        std::optional<T> value;
    };
    if (quitting())
        return std::nullopt;
    auto state = std::make_shared<State>();
    try {
        std::thread([state, read = std::move(read)] {
            T value = read();
            std::lock_guard lock(state->lock);
            state->value = std::move(value);
            state->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    std::unique_lock lock(state->lock);
    while (!state->value) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || quitting())
            return std::nullopt;
        // Woken to see whether the program quits.
        state->done.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
    }
    return std::move(state->value);
}

// Time limits in seconds from the environment (tests make them small).
double secondsFromEnvironment(const char* name, double fallback);
double bundleSecondsLimit();
double scanSecondsLimit();

// A failure that may pass, as a bundle's record holds it until its strikes
// are counted (see countStrikes): the kind, and the words before the
// strikes' own.
struct PassingFailure {
    QString kind;
    QString text;
};

// Reads `paths` in the helper after the `loadFirst` bundles (only loaded,
// for their data, never their code: the bundles that define LV2 extensions,
// or those a scan of a few bundles does not read again; a path of `paths`
// that `loadFirst` names is read at its place there, in the order of all): one
// run for them all, and where a bundle ends it (a crash, a stall past the
// time limit), that bundle refused and another run for those not yet done,
// with those done loaded for their data. A record for every path, in
// order. False when the helper could not run at all (or failed twice with
// no bundle under way), or the program is quitting: then there is no result.
bool scanInHelper(const QStringList& paths, const QStringList& loadFirst, double bundleSeconds, double scanSeconds,
                  std::vector<BundleRecord>& records, std::map<QString, PassingFailure>& passing);

// ---- the scan's policy (Lv2Scan.cpp)

// What a scan lists, in the bundles' order, as a whole scan lists them; a
// code that collides with an earlier plug-in's refused.
struct Listing {
    std::vector<std::shared_ptr<const PluginInfo>> plugins;
    QList<Skipped> skipped;
};
Listing listingOf(const ScanResult& result);

// The component list's provider: lists the cache or scans.
void scan(AudioComponentRegistry& registry);

// Whether the plug-in's bundle is as the scan checked it; a bundle changed
// since is checked in the helper, that bundle alone within its limit, and
// the plug-in runs only when the check describes it as listed. Empty when
// it may be loaded; else why not.
QString changedBundleFailure(const PluginInfo& info);

// A plug-in whose ports are not what its description says: refused in the
// cache (and this session's scan) for `why`, its bundle scanned again at
// the next start.
void scanAgainAtNextStart(const PluginInfo& info, const QString& why);

}  // namespace lv2host
