// The scan's policy: what the search path holds, what a scan lists and
// refuses, when the cache answers and when the helper reads again (the
// bundles changed, a refusal that may pass, counted at three starts in a
// row, a library that did not load once the libraries changed), the
// refused reported, and the check of a bundle changed since it
// was listed.

#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/Lv2Description.h"
#include "platform/audiounits/Lv2Internal.h"
#include "platform/audiounits/Lv2Units.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <iterator>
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
        const auto old = before.find(record.path);
        if (failure == passing.end()) {
            const BundleRecord* was = old == before.end() ? nullptr : old->second;
            // Not read at this start (the scan's time ran out before it, or
            // its folder did not answer): neither a strike nor a reset, for
            // the same files (an unanswered one's as last read).
            const bool notRead = record.plugins.empty() && !record.skipped.isEmpty()
                && std::all_of(record.skipped.begin(), record.skipped.end(),
                               [](const Skipped& s) { return s.retry == lv2description::Retry::NextStart; });
            if (notRead && was && (record.key.isEmpty() || record.key == was->key)) {
                record.failure = was->failure;
                record.strikes = was->strikes;
                record.key = was->key;
            } else if (!record.failure.isEmpty() && !(was && was->key == record.key && was->failure == record.failure)) {
                // A refusal for good holds for the same files only.
                record.failure.clear();
                record.strikes = 0;
            }
            continue;
        }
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

// ---- what the session keeps

// This session's last scan (newer than the cache, and all there is of it
// where the cache cannot be written), and why the cache could not be
// written, if it could not.
std::mutex g_sessionLock;
std::optional<ScanResult> g_sessionScan;
QString g_cacheFailure;

QString cacheFailure()
{
    std::lock_guard lock(g_sessionLock);
    return g_cacheFailure;
}

// The scan this session made, else the cache's.
std::optional<ScanResult> lastScan()
{
    {
        std::lock_guard lock(g_sessionLock);
        if (g_sessionScan)
            return g_sessionScan;
    }
    return readCache();
}

// Keeps the scan for the session and writes the cache: a cache that cannot
// be written is said once, with its folder and the error, and shown with
// the refused plug-ins. Under the session's lock.
void keepScan(const ScanResult& result)
{
    g_sessionScan = result;
    const QString error = writeCache(result);
    if (error.isEmpty()) {
        g_cacheFailure.clear();
        return;
    }
    const QString why = QStringLiteral("cannot be written in %1 (%2); every start scans the plug-ins again")
                            .arg(QDir::toNativeSeparators(cacheFolder()), error);
    if (g_cacheFailure.isEmpty())
        qCWarning(lv2Log).noquote() << "LV2: the plug-in scan's cache" << why;
    g_cacheFailure = QStringLiteral("it ") + why;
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
            extensions.push_back({record.extension, record.path, record.key, record.outsideFiles()});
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
    if (const QString failure = cacheFailure(); !failure.isEmpty())
        refused.append({QStringLiteral("LV2: the plug-in scan's cache"), failure});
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
    const QStringList files = record.outsideFiles();
    for (auto& info : record.plugins) {
        auto& own = const_cast<PluginInfo&>(*info);
        own.bundleKey = key;
        own.bundleFiles = files;
    }
}

// A plug-in installed twice is chosen between in the helper's run that
// checks both copies: a record read again takes along every record that
// declares a URI it declares (and theirs in turn), so that the choice is
// made again with both at hand. `paths` and what they take along.
std::set<QString> withTwins(std::set<QString> paths, const std::vector<BundleRecord>& records)
{
    std::map<QByteArray, std::vector<const QString*>> declaring;
    for (const BundleRecord& record : records) {
        for (const auto& info : record.plugins)
            declaring[info->uri].push_back(&record.path);
        for (const Skipped& s : record.skipped)
            declaring[s.uri].push_back(&record.path);
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [uri, holders] : declaring) {
            if (holders.size() < 2
                || std::none_of(holders.begin(), holders.end(), [&paths](const QString* p) { return paths.count(*p); }))
                continue;
            for (const QString* holder : holders)
                grew = paths.insert(*holder).second || grew;
        }
    }
    return paths;
}

// The bundles `paths` in the helper, after the `loadFirst` ones (see
// scanInHelper), a record for each in their order. Those whose last scan
// failed in a way that may pass (a stall, a signal from outside) are read
// in a run after the others', with the bundles the first run read loaded
// for their data, in what is left of the scan's time: a bundle that stalls the loading of its files
// would otherwise hold up every plug-in of the run, as the helper loads all
// its bundles before it reads any plug-in. Those the time does not reach
// count no strike.
bool scanInTurn(const QStringList& paths, const QStringList& loadFirst, const std::optional<ScanResult>& last,
                std::vector<BundleRecord>& records, std::map<QString, PassingFailure>& passing)
{
    const double bundleSeconds = bundleSecondsLimit();
    const double scanSeconds = scanSecondsLimit();
    std::set<QString> failing;
    if (last) {
        for (const BundleRecord& record : last->bundles)
            if (!record.failure.isEmpty())
                failing.insert(record.path);
        // The copies of a plug-in are read in one run.
        failing = withTwins(std::move(failing), last->bundles);
    }
    QStringList first, after;
    for (const QString& path : paths)
        (failing.count(path) ? after : first).append(path);
    const std::set<QString> early(first.begin(), first.end()), later(after.begin(), after.end());
    const auto started = std::chrono::steady_clock::now();
    std::vector<BundleRecord> found;
    // The first run leaves those read later alone, even for their data.
    QStringList loadNow;
    for (const QString& path : loadFirst)
        if (!later.count(path))
            loadNow.append(path);
    if (!first.isEmpty() && !scanInHelper(first, loadNow, bundleSeconds, scanSeconds, found, passing))
        return false;
    if (!after.isEmpty()) {
        const double left =
            scanSeconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::vector<BundleRecord> late;
        if (left > 0) {
            // The bundles the first run read are loaded for their data (the
            // presets they add to the later ones' plug-ins), in the bundles'
            // order: those that list a plug-in, define extensions or hold
            // none, not those refused whole or that failed.
            std::set<QString> forData;
            for (const BundleRecord& record : found)
                if (record.failure.isEmpty()
                    && (!record.extension.isEmpty() || !record.plugins.empty() || record.skipped.isEmpty()))
                    forData.insert(record.path);
            QStringList loadThen;
            std::set<QString> named;
            for (const QString& path : loadFirst) {
                named.insert(path);
                if (later.count(path) || forData.count(path) || !early.count(path))
                    loadThen.append(path);
            }
            for (const QString& path : paths)
                if (!named.count(path) && (later.count(path) || forData.count(path)))
                    loadThen.append(path);
            if (!scanInHelper(after, loadThen, bundleSeconds, left, late, passing))
                return false;
        } else {
            for (const QString& path : after) {
                BundleRecord record;
                record.path = path;
                record.skipped = {{QFile::encodeName(path), QStringLiteral("LV2: ") + QFileInfo(path).fileName(),
                                   QStringLiteral("the plug-in scan ran past its limit of %1 s before this bundle; it "
                                                  "is tried again at the next start")
                                       .arg(scanSeconds, 0, 'g', 3),
                                   lv2description::Retry::NextStart}};
                late.push_back(std::move(record));
            }
        }
        std::move(late.begin(), late.end(), std::back_inserter(found));
    }
    std::map<QString, BundleRecord*> byPath;
    for (BundleRecord& record : found)
        byPath[record.path] = &record;
    records.clear();
    for (const QString& path : paths)
        records.push_back(std::move(*byPath.at(path)));
    return true;
}

QString unansweredReason()
{
    return QStringLiteral("its folder did not answer within %1 s").arg(keySecondsLimit(), 0, 'g', 3);
}

// A bundle, or a search folder, whose files did not answer: not read by
// the helper (which would stall on it too) and not counted against it, as
// its plug-ins' doing it is not.
BundleRecord unansweredRecord(const QString& path)
{
    BundleRecord record;
    record.path = path;
    record.skipped = {{QFile::encodeName(path), QStringLiteral("LV2: ") + QFileInfo(path).fileName(),
                       unansweredReason() + QStringLiteral("; it is read again at the next start"),
                       lv2description::Retry::NextStart}};
    return record;
}

// Scans in the helper what the last scan does not answer for, writes the
// cache, reports the refused and lists the result: every bundle when they
// changed, else only those whose refusals are tried again and those that
// hold other copies of their plug-ins (among the others, only loaded for
// their data). Nothing changes when the helper could
// not run (or the program is quitting).
Refreshed refresh(AudioComponentRegistry& registry, Bundles bundles, const std::optional<ScanResult>& last)
{
    std::map<QString, qsizetype> at;
    std::set<QString> unanswered;
    for (qsizetype i = 0; i < bundles.paths.size(); ++i) {
        at[bundles.paths[i]] = i;
        if (bundles.keys[i].isEmpty())
            unanswered.insert(bundles.paths[i]);
    }
    ScanResult result;
    result.libraries = bundles.libraries;
    // A key read twice the same is settled, whatever its files' dates say
    // (one dated in the future would otherwise never be).
    result.settled = bundles.settled || (last && last->key == bundles.key);
    std::map<QString, PassingFailure> passing;
    const bool sameBundles = last && last->key == bundles.key && last->settled;
    if (sameBundles) {
        // The bundles done are loaded for their data (presets they add to
        // the retried ones' plug-ins), in the bundles' order with those
        // retried: those that list a plug-in, define extensions or hold
        // none, not those refused whole.
        const bool librariesChanged = last->libraries != bundles.libraries;
        std::set<QString> retried;
        for (const BundleRecord& record : last->bundles)
            if (!unanswered.count(record.path) && record.retried(librariesChanged))
                retried.insert(record.path);
        retried = withTwins(std::move(retried), last->bundles);
        QStringList again;
        QStringList done;
        for (const BundleRecord& record : last->bundles) {
            if (unanswered.count(record.path))
                continue;
            const bool readAgain = retried.count(record.path) > 0;
            if (readAgain)
                again.append(record.path);
            if (readAgain || !record.extension.isEmpty() || !record.plugins.empty() || record.skipped.isEmpty())
                done.append(record.path);
        }
        std::vector<BundleRecord> fresh;
        if (!scanInTurn(again, done, last, fresh, passing))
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
    } else {
        QStringList answered;
        for (const QString& path : bundles.paths)
            if (!unanswered.count(path))
                answered.append(path);
        std::vector<BundleRecord> found;
        // No bundles, no need of the helper.
        if (!answered.isEmpty()
            && !scanInTurn(answered, {}, last, found, passing))
            return Refreshed::NotScanned;
        std::map<QString, BundleRecord*> byPath;
        for (BundleRecord& record : found)
            byPath[record.path] = &record;
        for (qsizetype i = 0; i < bundles.paths.size(); ++i) {
            const QString& path = bundles.paths[i];
            const auto it = byPath.find(path);
            result.bundles.push_back(unanswered.count(path) || it == byPath.end() ? unansweredRecord(path)
                                                                                    : std::move(*it->second));
            keyRecord(result.bundles.back(), bundles.keys[i]);
        }
    }
    // The files outside a bundle its descriptions name now are in its key
    // from now on, as the next start reads it.
    bool rekeyed = false;
    for (BundleRecord& record : result.bundles) {
        const auto i = at.find(record.path);
        if (i == at.end() || unanswered.count(record.path))
            continue;
        const QStringList files = record.outsideFiles();
        if (files == bundles.files[i->second])
            continue;
        bundles.files[i->second] = files;
        bundles.keys[i->second] = bundleKey(record.path, files);
        keyRecord(record, bundles.keys[i->second]);
        rekeyed = true;
    }
    if (rekeyed)
        bundles.rekey();
    // Keys a quit cut short are no finding.
    if (quitting())
        return Refreshed::NotScanned;
    result.key = bundles.key;
    countStrikes(result.bundles, passing, last);
    {
        std::lock_guard lock(g_sessionLock);
        keepScan(result);
    }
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
    std::optional<ScanResult> cached = lastScan();
    const auto current = [](const ScanResult& cache, const Bundles& bundles) {
        if (cache.key != bundles.key || !cache.settled || cache.retried(bundles.libraries))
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
                const Bundles bundles = installedBundles(searchPath(), cached);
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
    const Bundles bundles = installedBundles(searchPath(), cached);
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
    if (info.bundlePath.isEmpty())
        return {};
    const QByteArray key = bundleKey(info.bundlePath, info.bundleFiles);
    if (key == info.bundleKey)
        return {};
    if (key.isEmpty())
        return unansweredReason();
    std::lock_guard lock(g_recheckLock);
    const QByteArray now = bundleKey(info.bundlePath, info.bundleFiles);
    if (now == info.bundleKey)
        return {};
    if (now.isEmpty())
        return unansweredReason();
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

void scanAgainAtNextStart(const PluginInfo& info, const QString& why)
{
    std::lock_guard lock(g_sessionLock);
    std::optional<ScanResult> scan = g_sessionScan ? g_sessionScan : readCache();
    if (!scan)
        return;
    for (BundleRecord& record : scan->bundles) {
        if (record.path != info.bundlePath)
            continue;
        const auto it = std::find_if(record.plugins.begin(), record.plugins.end(),
                                     [&info](const auto& plugin) { return plugin->uri == info.uri; });
        if (it == record.plugins.end())
            return;
        record.plugins.erase(it);
        record.skipped.append({info.uri, info.name, why + QStringLiteral("; it is scanned again at the next start"),
                               lv2description::Retry::NextStart});
        keepScan(*scan);
        return;
    }
}

}  // namespace lv2host
