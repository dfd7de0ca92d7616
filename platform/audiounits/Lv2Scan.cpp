// The scan's policy: what the search path holds, what a scan lists and
// refuses, when the cache answers and when the helper reads again (the
// bundles changed, a refusal that may pass, counted at three starts in a
// row), the refused reported, and the check of a bundle changed since it
// was listed.

#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/Lv2Description.h"
#include "platform/audiounits/Lv2Internal.h"
#include "platform/audiounits/Lv2Units.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QThreadPool>

#include <map>
#include <mutex>
#include <set>

namespace {

using namespace lv2host;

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
    QList<ExtensionBundle> extensions;
    std::map<QByteArray, std::set<QByteArray>> declared;
    for (const BundleRecord& record : result.bundles) {
        if (!record.extension.isEmpty())
            extensions.push_back({record.extension, record.path, record.key});
        if (record.plugins.empty())
            continue;
        std::set<QByteArray>& uris = declared[record.plugins.front()->bundle];
        for (const auto& info : record.plugins)
            uris.insert(info->uri);
        for (const Skipped& s : record.skipped)
            uris.insert(s.uri);
    }
    setExtensionBundles(std::move(extensions));
    setDeclaredPlugins(std::move(declared));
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
                                           [identity, info] { return makeUnit(identity, info); })) {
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
// changed, else only those whose refusals are tried again (among the
// others, only loaded for their data). Nothing changes when the helper could
// not run (or the program is quitting).
Refreshed refresh(AudioComponentRegistry& registry, const Bundles& bundles, const std::optional<ScanResult>& last)
{
    const double bundleSeconds = bundleSecondsLimit();
    const double scanSeconds = scanSecondsLimit();
    ScanResult result;
    result.key = bundles.key;
    result.settled = bundles.settled;
    std::map<QString, PassingFailure> passing;
    const bool sameBundles = last && last->key == bundles.key && last->settled;
    if (sameBundles) {
        // The bundles done are loaded for their data (presets they add to
        // the retried ones' plug-ins), in the bundles' order with those
        // retried: those that list a plug-in, define extensions or hold
        // none, not those refused whole.
        QStringList again;
        QStringList done;
        for (const BundleRecord& record : last->bundles) {
            if (record.retried())
                again.append(record.path);
            if (record.retried() || !record.extension.isEmpty() || !record.plugins.empty() || record.skipped.isEmpty())
                done.append(record.path);
        }
        std::vector<BundleRecord> fresh;
        if (!scanInHelper(again, done, bundleSeconds, scanSeconds, fresh, passing))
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


// The checks of bundles changed since they were listed, this session: by
// bundle path, the key checked and what the check found.
struct Recheck {
    QByteArray key;
    QString failure;  // the scan could not check it
    BundleRecord record;
};
std::mutex g_recheckLock;
std::map<QString, Recheck> g_rechecks;

}  // namespace

namespace lv2host {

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

Listing listingOf(const ScanResult& result)
{
    // A plug-in installed twice: a record that lists a copy and also refuses
    // that URI took the place of an earlier bundle's copy (the refusal is
    // that copy's last word, naming the one that serves): the earlier
    // records' entries for it are left out.
    std::map<QByteArray, const BundleRecord*> replacedBy;
    for (const BundleRecord& record : result.bundles)
        for (const Skipped& s : record.skipped)
            if (std::any_of(record.plugins.begin(), record.plugins.end(),
                            [&s](const auto& info) { return info->uri == s.uri; }))
                replacedBy[s.uri] = &record;
    const auto replaced = [&replacedBy](const QByteArray& uri, const BundleRecord& record) {
        const auto it = replacedBy.find(uri);
        return it != replacedBy.end() && it->second != &record && it->second > &record;
    };
    Listing listing;
    std::set<uint32_t> codes;
    for (const BundleRecord& record : result.bundles) {
        for (const auto& info : record.plugins) {
            if (replaced(info->uri, record))
                continue;
            if (!codes.insert(uriHash(info->uri)).second) {
                listing.skipped.append({info->uri, info->name, QStringLiteral("its code collides with another plug-in's")});
                continue;
            }
            listing.plugins.push_back(info);
        }
        for (const Skipped& s : record.skipped)
            if (!replaced(s.uri, record))
                listing.skipped.append(s);
    }
    return listing;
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
        for (const ExtensionBundle& extension : extensionBundles())
            if (extension.path != info.bundlePath)
                extensions.append(extension.path);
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

}  // namespace lv2host
