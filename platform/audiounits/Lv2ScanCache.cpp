// The scan's cache: the bundles' keys (what a scan is good for) and the
// listing's file ("lv2-plugins" in the cache folder), bundle by bundle,
// each with the key of its files, the refused included.

#include "platform/audiounits/Lv2Description.h"
#include "platform/audiounits/Lv2Internal.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <limits>
#include <set>

namespace lv2host {

QString cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/')
         + QCoreApplication::applicationName();
}

QByteArray bundleKey(const QString& bundlePath, qint64* newest)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const auto add = [&hash, newest](const QString& path) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return;
        if (newest)
            *newest = std::max(*newest, qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
        hash.addData(QStringLiteral("%1 %2 %3 %4.%5\n")
                         .arg(path)
                         .arg(qint64(st.st_size))
                         .arg(quint64(st.st_ino))
                         .arg(qint64(st.st_mtim.tv_sec))
                         .arg(qint64(st.st_mtim.tv_nsec))
                         .toUtf8());
    };
    add(bundlePath);
    QStringList files;
    QDirIterator it(bundlePath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    for (const QString& file : files)
        add(file);
    return hash.result();
}

// Wider than any Linux file system's timestamp resolution (FAT's 2 s).
constexpr qint64 kTimestampResolutionNs = 2'000'000'000;

Bundles installedBundles(const QStringList& folders)
{
    Bundles bundles;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const qint64 readAt = qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    qint64 newest = std::numeric_limits<qint64>::min();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // A folder or bundle reached twice (named twice in the path, or through
    // a link) is read once: its plug-ins are one set.
    std::set<std::pair<dev_t, ino_t>> seen;
    const auto firstTime = [&seen](const QString& path, struct stat& st) {
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second;
    };
    for (const QString& folder : folders) {
        struct stat st {};
        if (!firstTime(folder, st))
            continue;
        newest = std::max(newest, qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
        hash.addData(QStringLiteral("%1 %2 %3.%4\n")
                         .arg(folder)
                         .arg(quint64(st.st_ino))
                         .arg(qint64(st.st_mtim.tv_sec))
                         .arg(qint64(st.st_mtim.tv_nsec))
                         .toUtf8());
        const QDir dir(folder);
        for (const QString& bundle : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString bundlePath = dir.filePath(bundle);
            if (!firstTime(bundlePath, st))
                continue;
            const QByteArray key = bundleKey(bundlePath, &newest);
            hash.addData(bundlePath.toUtf8() + ' ' + key.toHex() + '\n');
            bundles.paths.append(bundlePath);
            bundles.keys.append(key);
        }
    }
    bundles.key = hash.result().toHex();
    bundles.settled = newest < readAt - kTimestampResolutionNs;
    return bundles;
}

constexpr quint32 kCacheMagic = 0x4c563243;  // "LV2C"
constexpr quint32 kCacheVersion = 5;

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
}

void writeCache(const ScanResult& result)
{
    QDir().mkpath(cacheFolder());
    QSaveFile file(cachePath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    QDataStream out(&file);
    writeScan(out, result);
    file.commit();
}

}  // namespace lv2host
