// The scan's cache: the bundles' keys (what a scan is good for) and the
// listing's file ("lv2-plugins" in the cache folder), bundle by bundle,
// each with the key of its files, the refused included.

#include "platform/audiounits/Lv2Description.h"
#include "platform/audiounits/Lv2Internal.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace lv2host {

QString cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/')
         + QCoreApplication::applicationName();
}

namespace {

qint64 nanoseconds(const timespec& t)
{
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// For the tests: a folder whose every read, its own stat included, never
// returns, as one on a dead mount does.
void stallIfAsked(const QString& path)
{
    static const QString stalled = qEnvironmentVariable("SONAVEL_LV2_TEST_STALLED_FOLDER");
    if (!stalled.isEmpty() && path == stalled)
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
}

struct Key {
    QByteArray key;
    qint64 newest = std::numeric_limits<qint64>::min();
};

Key readBundleKey(const QString& bundlePath, const QStringList& outside)
{
    stallIfAsked(bundlePath);
    Key key;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const auto add = [&hash, &key](const QString& path, const struct stat& st) {
        // The change time is the system's own, not a file's to set: in
        // the key, but not the reading's age, which is the files' dates.
        key.newest = std::max(key.newest, nanoseconds(st.st_mtim));
        hash.addData(QStringLiteral("%1 %2 %3 %4 %5\n")
                         .arg(path)
                         .arg(qint64(st.st_size))
                         .arg(quint64(st.st_ino))
                         .arg(nanoseconds(st.st_mtim))
                         .arg(nanoseconds(st.st_ctim))
                         .toUtf8());
    };
    // Through links, each folder once by its device and inode: a link
    // back up the tree ends there.
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<std::pair<QString, struct stat>> found;
    std::vector<QString> folders{bundlePath};
    struct stat st {};
    if (::stat(QFile::encodeName(bundlePath).constData(), &st) != 0)
        return {hash.result(), key.newest};
    add(bundlePath, st);
    visited.insert({st.st_dev, st.st_ino});
    // A link to a large tree (the root, a home) is read only so far: the
    // key then stands for that much of it.
    constexpr size_t kMostEntries = 20'000;
    while (!folders.empty() && found.size() < kMostEntries) {
        const QString folder = folders.back();
        folders.pop_back();
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
                continue;
            const QString path = folder + QLatin1Char('/') + QFile::decodeName(entry->d_name);
            // A dangling link still counts, by itself.
            if (::stat(QFile::encodeName(path).constData(), &st) != 0
                && ::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            found.push_back({path, st});
            if (S_ISDIR(st.st_mode) && visited.insert({st.st_dev, st.st_ino}).second)
                folders.push_back(path);
        }
        ::closedir(dir);
    }
    std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [path, entry] : found)
        add(path, entry);
    for (const QString& file : outside) {
        if (::stat(QFile::encodeName(file).constData(), &st) == 0)
            add(file, st);
        else
            hash.addData(file.toUtf8() + " missing\n");
    }
    key.key = hash.result();
    return key;
}

// A search folder: its own line of the key, and what may be its bundles,
// by name and entry type alone (a folder, or a link or an entry of a type
// not given, which may be one), in lilv's order. Nothing under an entry is
// touched here: one on a mount that never answers (a dead share) would
// hold up the whole folder; each is read within a limit of its own.
struct Folder {
    bool exists = false;
    struct stat st {};
    QStringList entries;
};

Folder readFolder(const QString& folder)
{
    stallIfAsked(folder);
    Folder read;
    if (::stat(QFile::encodeName(folder).constData(), &read.st) != 0 || !S_ISDIR(read.st.st_mode))
        return read;
    read.exists = true;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return read;
    while (const dirent* entry = ::readdir(dir)) {
        // Hidden entries are no bundles.
        if (entry->d_name[0] == '.')
            continue;
        if (entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
            read.entries.append(folder + QLatin1Char('/') + QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    read.entries.sort();
    return read;
}

// An entry of a search folder as a bundle: whether it is a folder (through
// a link), its device and inode, and its key.
struct BundleRead {
    bool folder = false;
    dev_t device = 0;
    ino_t inode = 0;
    Key key;
};

BundleRead readBundle(const QString& path, const QStringList& outside)
{
    stallIfAsked(path);
    BundleRead read;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return read;
    read.folder = true;
    read.device = st.st_dev;
    read.inode = st.st_ino;
    read.key = readBundleKey(path, outside);
    return read;
}

// The files LD_LIBRARY_PATH's folders hold, and the linker's cache: see
// librariesKey. SONAVEL_LV2_TEST_LINKER_CACHE names another cache file, for
// the tests.
QByteArray readLibrariesKey(const QByteArray& cacheFile, const QByteArray& libraryPath)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const auto add = [&hash](const QByteArray& path) {
        struct stat st {};
        if (::stat(path.constData(), &st) != 0 && ::lstat(path.constData(), &st) != 0) {
            hash.addData(path + " missing\n");
            return false;
        }
        hash.addData(path + ' ' + QByteArray::number(quint64(st.st_ino)) + ' ' + QByteArray::number(qint64(st.st_size))
                     + ' ' + QByteArray::number(nanoseconds(st.st_mtim)) + ' '
                     + QByteArray::number(nanoseconds(st.st_ctim)) + '\n');
        return S_ISDIR(st.st_mode);
    };
    add(cacheFile);
    hash.addData("LD_LIBRARY_PATH=" + libraryPath + '\n');
    constexpr int kMostEntries = 20'000;
    int entries = 0;
    // The dynamic linker splits it at both; an empty element is the
    // working folder, but an empty or unset variable names no folder.
    const QList<QByteArray> folders = libraryPath.isEmpty() ? QList<QByteArray>() : libraryPath.split(':');
    for (const QByteArray& folder : folders) {
        for (QByteArray part : folder.split(';')) {
            if (part.isEmpty())
                part = ".";
            stallIfAsked(QFile::decodeName(part));
            if (!add(part))
                continue;
            DIR* dir = ::opendir(part.constData());
            if (!dir)
                continue;
            std::vector<QByteArray> names;
            while (const dirent* entry = ::readdir(dir))
                if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
                    names.emplace_back(entry->d_name);
            ::closedir(dir);
            std::sort(names.begin(), names.end());
            for (const QByteArray& name : names) {
                if (++entries > kMostEntries)
                    break;
                add(part + '/' + name);
            }
        }
    }
    return hash.result().toHex();
}

}  // namespace

double keySecondsLimit()
{
    return secondsFromEnvironment("SONAVEL_LV2_KEY_SECONDS", 10);
}

QByteArray librariesKey()
{
    const QByteArray cacheFile = qEnvironmentVariableIsSet("SONAVEL_LV2_TEST_LINKER_CACHE")
        ? qgetenv("SONAVEL_LV2_TEST_LINKER_CACHE")
        : QByteArray("/etc/ld.so.cache");
    const QByteArray libraryPath = qgetenv("LD_LIBRARY_PATH");
    // A folder there that never answers reads as unread, the same at every
    // start: it holds up nothing more.
    const std::optional<QByteArray> key = readWithin<QByteArray>(
        keySecondsLimit(), [cacheFile, libraryPath] { return readLibrariesKey(cacheFile, libraryPath); });
    return key ? *key : QByteArray("unread");
}

QByteArray bundleKey(const QString& bundlePath, const QStringList& outside, qint64* newest)
{
    const std::optional<Key> key =
        readWithin<Key>(keySecondsLimit(), [bundlePath, outside] { return readBundleKey(bundlePath, outside); });
    if (!key)
        return {};
    if (newest)
        *newest = std::max(*newest, key->newest);
    return key->key;
}

QStringList BundleRecord::outsideFiles() const
{
    QStringList files;
    for (const auto& info : plugins)
        files += info->files;
    // A refused plug-in's library may be installed or mended there.
    for (const Skipped& s : skipped)
        files += s.files;
    files.sort();
    files.removeDuplicates();
    return files;
}

void Bundles::rekey()
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(folders);
    for (qsizetype i = 0; i < paths.size(); ++i)
        hash.addData(paths[i].toUtf8() + ' ' + (keys[i].isEmpty() ? QByteArray("unread") : keys[i].toHex()) + '\n');
    key = hash.result().toHex();
}

// Wider than any Linux file system's timestamp resolution (FAT's 2 s).
constexpr qint64 kTimestampResolutionNs = 2'000'000'000;

Bundles installedBundles(const QStringList& folders, const std::optional<ScanResult>& last)
{
    std::map<QString, QStringList> outside;
    if (last)
        for (const BundleRecord& record : last->bundles)
            outside[record.path] = record.outsideFiles();
    Bundles bundles;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const qint64 readAt = nanoseconds(now);
    qint64 newest = std::numeric_limits<qint64>::min();
    // A folder or bundle reached twice (named twice in the path, or through
    // a link) is read once: its plug-ins are one set.
    std::set<std::pair<dev_t, ino_t>> seen;
    const double seconds = keySecondsLimit();
    for (const QString& folder : folders) {
        const std::optional<Folder> read = readWithin<Folder>(seconds, [folder] { return readFolder(folder); });
        if (!read) {
            // Its bundles are not known: the folder stands for them.
            bundles.paths.append(folder);
            bundles.keys.append(QByteArray());
            bundles.files.append(QStringList());
            continue;
        }
        if (!read->exists || !seen.insert({read->st.st_dev, read->st.st_ino}).second)
            continue;
        newest = std::max(newest, nanoseconds(read->st.st_mtim));
        bundles.folders += QStringLiteral("%1 %2 %3\n")
                               .arg(folder)
                               .arg(quint64(read->st.st_ino))
                               .arg(nanoseconds(read->st.st_mtim))
                               .toUtf8();
        for (const QString& bundlePath : read->entries) {
            const auto files = outside.find(bundlePath);
            const QStringList named = files == outside.end() ? QStringList() : files->second;
            const std::optional<BundleRead> bundle =
                readWithin<BundleRead>(seconds, [bundlePath, named] { return readBundle(bundlePath, named); });
            // One that does not answer is refused for now, the others read.
            if (bundle && (!bundle->folder || !seen.insert({bundle->device, bundle->inode}).second))
                continue;
            bundles.paths.append(bundlePath);
            bundles.files.append(named);
            if (bundle) {
                newest = std::max(newest, bundle->key.newest);
                bundles.keys.append(bundle->key.key);
            } else {
                bundles.keys.append(QByteArray());
            }
        }
    }
    bundles.libraries = librariesKey();
    bundles.rekey();
    bundles.settled = newest < readAt - kTimestampResolutionNs;
    return bundles;
}

constexpr quint32 kCacheMagic = 0x4c563243;  // "LV2C"
constexpr quint32 kCacheVersion = 7;

QByteArray encoded(const PluginInfo& info)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    lv2description::write(out, info);
    return bytes;
}

QString cachePath()
{
    return cacheFolder() + QStringLiteral("/lv2-plugins");
}

std::optional<ScanResult> readScan(QDataStream& in)
{
    using lv2description::canFollow;
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    quint32 version = 0;
    quint32 count = 0;
    ScanResult result;
    in >> magic >> version;
    if (magic != kCacheMagic || version != kCacheVersion)
        return std::nullopt;
    in >> result.key >> result.settled >> count;
    // A bundle is at least its path, key, URI and failure's lengths and
    // three counts.
    if (in.status() != QDataStream::Ok || !canFollow(in, count, 7 * sizeof(quint32)))
        return std::nullopt;
    result.bundles.reserve(count);
    for (quint32 b = 0; b < count; ++b) {
        BundleRecord record;
        quint32 plugins = 0;
        in >> record.path >> record.key >> record.extension >> record.failure >> record.strikes >> plugins;
        if (in.status() != QDataStream::Ok || record.path.isEmpty() || !canFollow(in, plugins, 14 * sizeof(quint32)))
            return std::nullopt;
        for (quint32 i = 0; i < plugins; ++i) {
            auto info = std::make_shared<PluginInfo>();
            if (!lv2description::read(in, *info))
                return std::nullopt;
            info->bundlePath = record.path;
            info->bundleKey = record.key;
            record.plugins.push_back(std::move(info));
        }
        const QStringList files = record.outsideFiles();
        for (const auto& info : record.plugins)
            const_cast<PluginInfo&>(*info).bundleFiles = files;
        quint32 skipped = 0;
        in >> skipped;
        if (in.status() != QDataStream::Ok || !canFollow(in, skipped, 3 * sizeof(quint32)))
            return std::nullopt;
        for (quint32 i = 0; i < skipped; ++i) {
            Skipped s;
            if (!lv2description::read(in, s))
                return std::nullopt;
            record.skipped.append(s);
        }
        result.bundles.push_back(std::move(record));
    }
    in >> result.libraries;
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    return result;
}

std::optional<ScanResult> readCache()
{
    QFile file(cachePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QDataStream in(&file);
    return readScan(in);
}

void writeScan(QDataStream& out, const ScanResult& result)
{
    out.setVersion(QDataStream::Qt_6_0);
    out << kCacheMagic << kCacheVersion << result.key << result.settled << quint32(result.bundles.size());
    for (const BundleRecord& record : result.bundles) {
        out << record.path << record.key << record.extension << record.failure << record.strikes
            << quint32(record.plugins.size());
        for (const auto& info : record.plugins)
            lv2description::write(out, *info);
        out << quint32(record.skipped.size());
        for (const Skipped& s : record.skipped)
            lv2description::write(out, s);
    }
    out << result.libraries;
}

QString writeCache(const ScanResult& result)
{
    const QString folder = cacheFolder();
    QDir().mkpath(folder);
    QSaveFile file(cachePath());
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QDataStream out(&file);
    writeScan(out, result);
    if (!file.commit())
        return file.errorString();
    return {};
}

}  // namespace lv2host
