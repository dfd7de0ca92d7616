/*
 * Maps asset keys to audio files, in-memory samples and waveform summaries, keeps the folder's
 * index file in step with that map, and turns time ranges of an asset into waveform points. The
 * map is a table that is not changed once published: a change copies it under m_assetsLock and
 * swaps a pointer under m_snapshotLock, while a lookup works on a snapshot. Where the locks nest,
 * m_indexLock comes first, then m_assetsLock, then m_snapshotLock. setAssetDirectory has to come
 * before files are registered, since addAssetAtURL and writeIndex need its folder. While a
 * RememberedLookups lives, its thread keeps lookups and reduced points.
 */
#include "project/arrangement/QBLAudioArrangementAssetController.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "project/arrangement/QBLWaveform.h"
#include "project/core/QBLExtension.h"
#include "project/files/QBLFileReader.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// writeIndexIn spells this name out again in its rename and in the temporary's name, so a change
// here has to be made there too.
const QString kIndexName = QStringLiteral("assets.plist");

// A display point reduces at most this many summary entries (2^24 frames,
// over six minutes at 44.1 kHz); wider points reduce their first part, so an
// odd range cannot ask for giant buffers or endless work.
constexpr int64_t kMaximumEntriesPerPoint = int64_t(1) << 16;

void logWarning(const QString& text)
{
    // Without noquote, QDebug would put the text in quotes and escape characters in it.
    qWarning().noquote() << text;
}

QString extensionOf(const QString& name)
{
    // The last dot counts: "kick.wav.X" gives "X". A name without a dot gives a null string, and
    // one ending in a dot an empty one.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QUrl childURL(const QUrl& folder, const QString& name)
{
    return QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(name));
}

// Formats the folder can hold: whole bytes up to 64 bits, floats of 32 or
// 64, a positive finite rate.
bool isReadableFormat(double rate, uint64_t bits, bool isFloat)
{
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused along with zero and negative rates.
    if (!(rate > 0 && std::isfinite(rate)))
        return false;
    if (bits < 8 || bits > 64 || bits % 8)
        return false;
    return !isFloat || bits == 32 || bits == 64;
}

// Returns false whatever it is given, so that a caller can fill the optional error and leave in
// one statement.
bool failed(QBLErrorRef* error, const PlatformError& platformError)
{
    if (error)
        *error = QBLError::errorFromPlatformError(platformError);
    return false;
}

// Loops because write may take fewer bytes than offered. On false, errno holds the reason, which
// writeIndexIn reads straight afterwards.
bool writeAll(int fd, const char* p, qsizetype left)
{
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so one is set here; otherwise the caller could
            // read a stale 0 and take the failure for success.
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Writes the index through a temporary in the folder, by the folder's
// descriptor: the two steps cannot land in different folders when the
// package is swapped between them. Then the folder's path must still lead
// to that folder, or it is written again where the path leads now.
int writeIndexIn(const QString& folder, const QByteArray& bytes)
{
    const QByteArray path = QFile::encodeName(folder);
    // One name serves each attempt: before the loop goes round again, the temporary has been
    // renamed, unlinked or not created, so O_EXCL does not trip over an earlier attempt's file.
    const QByteArray temporary = ".assets.plist." + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    int err = ESTALE;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return errno;
        struct stat before;
        if (::fstat(dir, &before) != 0) {
            err = errno;
            ::close(dir);
            return err;
        }
        const int fd = ::openat(dir, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            err = errno;
            ::close(dir);
            if (err == ENOENT)   // the old tree's folder, removed meanwhile
                continue;
            return err;
        }
        const bool written = writeAll(fd, bytes.constData(), bytes.size());
        // errno is taken before close, which may overwrite it. An error from close counts as well,
        // since a file system may report a failed write only then, but it does not replace an
        // earlier error.
        err = written ? 0 : errno;
        if (::close(fd) != 0 && !err)
            err = errno;
        // A rename within one directory replaces the old index in one step, so a reader opening
        // assets.plist finds either the old contents or the new.
        if (!err && ::renameat(dir, temporary.constData(), dir, "assets.plist") != 0)
            err = errno;
        if (err) {
            ::unlinkat(dir, temporary.constData(), 0);
            ::close(dir);
            if (err == ENOENT)
                continue;
            return err;
        }
        struct stat now;
        // Device and inode together identify a directory, so a match means that the path still
        // names the folder just written. On a mismatch the next attempt opens the path afresh; if
        // the last of the 100 attempts ends this way, the caller gets ESTALE.
        const bool same = ::stat(path.constData(), &now) == 0 && now.st_dev == before.st_dev && now.st_ino == before.st_ino;
        ::close(dir);
        if (same)
            return 0;
        err = ESTALE;
    }
    return err;
}

// Converting a double outside the integer's range is undefined, so such values are replaced first.
// They become a quarter of the range, not its end, which leaves room for the additions made on the
// results: 1e19 gives 2^61 - 1. NaN gives 0, and other values are truncated toward 0.
int64_t saturatedInt64(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 9.2e18)
        return INT64_MAX / 4;
    if (v <= -9.2e18)
        return INT64_MIN / 4;
    return int64_t(v);
}

}  // namespace

// A registered summary: its table is read from its file the first time it is
// asked for, under the summary's own lock, and then shared read-only.
struct QBLAudioArrangementAssetController::Summary {
    QString className;
    QUrl url;
    std::mutex lock;
    std::shared_ptr<const QBLWaveform> loaded;

    std::shared_ptr<const QBLWaveform> waveform()
    {
        // Held across the file read, so threads asking for the same summary at once wait for one
        // load instead of each reading the file. Other summaries have their own locks and are not
        // held up.
        std::lock_guard guard(lock);
        if (loaded)
            return loaded;
        auto w = QBLWaveform::waveformWithClassName(className);
        if (!w)
            return nullptr;
        PlatformError error;
        const auto table = FileManager::readRegularFile(url.toLocalFile(), &error);
        if (!table) {
            logWarning(cocoaFormat(QStringLiteral("could not load contents of waveform asset %@: %@"),
                                   url.toString(), error.localizedDescription()));
            return w;  // empty this time; the next request tries again
        }
        w->setTable(*table);
        // Done before the summary is stored in `loaded`, because from then on threads share it as
        // const and read it without this lock.
        w->prepareLevels();
        loaded = std::move(w);
        return loaded;
    }
};

// Starts with an empty table rather than none, so snapshot() has a table to return before the
// first change and its callers need no null check.
QBLAudioArrangementAssetController::QBLAudioArrangementAssetController()
    : m_table(std::make_shared<const Table>())
{
}

QBLAudioArrangementAssetController::~QBLAudioArrangementAssetController() = default;

bool QBLAudioArrangementAssetController::isValidKey(const QString& key)
{
    // A key doubles as the name of a file directly inside the asset folder. Separators, "." and
    // ".." would lead to another place, and a zero character would cut the name short in system
    // calls.
    return !key.isEmpty() && key != QLatin1String(".") && key != QLatin1String("..") &&
           !key.contains(QLatin1Char('/')) && !key.contains(QChar(0));
}

namespace {

uint64_t nextTableSerial()
{
    // Counts from 1, so the serial 0 of an unused memo slot matches no table. Relaxed order is
    // enough: the numbers need to differ, not to order other memory.
    static std::atomic<uint64_t> serial{0};
    return serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Recent lookups, by where the key's characters lie: a frame looks up the
// same few assets and summaries once a waveform, thousands of times, and
// hashing a key costs more than comparing it with one kept.
template <class Entry>
struct LookupMemo {
    struct Slot {
        uint64_t serial = 0;
        QString key;
        QString className;
        // Null is a remembered result too: the key was looked up and is not in that table. The
        // bare pointer stays good because a match needs the serial of the very table being asked,
        // which is therefore alive.
        const Entry* entry = nullptr;
    };
    static constexpr std::size_t kSlots = 64;
    std::array<Slot, kSlots> kept;

    Slot& slotFor(uint64_t serial, const QString& key, const QString& className)
    {
        // The address only picks a slot; find and findSummary still compare the serial and the
        // strings. Equal keys stored at two addresses therefore cost a second lookup and cannot
        // give a wrong entry.
        const auto at = reinterpret_cast<std::uintptr_t>(key.constData()) >> 4
                        ^ reinterpret_cast<std::uintptr_t>(className.constData()) >> 2;
        return kept[(at ^ serial) % kSlots];
    }
};

}  // namespace

struct QBLAudioArrangementAssetController::RememberedLookups::Memo {
    // `plain` is looked up by the full key with a null class name. `summaries` is looked up by
    // asset key and class name apart, so a hit there avoids joining the two strings.
    LookupMemo<Entry> plain, summaries;
    // The points of one asset at one zoom read from its samples, both
    // sides (NaN: not read yet): thousands of lanes showing one asset read
    // its samples once a frame.
    struct Points {
        // Owning the asset keeps its address from being reused for another one, which the pointer
        // comparison in pointsFor relies on.
        std::shared_ptr<QBLAudioArrangementAsset> asset;
        QString className;
        double first = 0, frames = 0;
        uint64_t count = 0;
        std::vector<float> positive, negative;
    };
    std::array<Points, 4> points;
    std::size_t nextPoints = 0;

    Points& pointsFor(const std::shared_ptr<QBLAudioArrangementAsset>& asset, const QString& className, double first,
                      double frames, uint64_t count)
    {
        for (Points& p : points)
            if (p.asset == asset && p.className == className && p.first == first && p.frames == frames
                && p.count == count)
                return p;
        // The slots are refilled in turn, so a fifth combination takes the place of the first. The
        // returned reference is good until its own slot is refilled.
        Points& p = points[nextPoints++ % points.size()];
        p = {asset, className, first, frames, count, {}, {}};
        // NaN marks a point not read yet. Both sides are filled together, so readers test
        // `positive` alone.
        p.positive.assign(count, NAN);
        p.negative.assign(count, NAN);
        return p;
    }
};

namespace {
// One pointer per thread, so the memo needs no lock. A RememberedLookups therefore has to be
// destroyed on the thread that made it.
thread_local QBLAudioArrangementAssetController::RememberedLookups::Memo* t_memo = nullptr;
}  // namespace

// The outermost object on a thread owns the memo. Points kept in it are not read again while it
// lives, so samples edited in place meanwhile do not show in them; keep its scope to one pass,
// such as a frame.
QBLAudioArrangementAssetController::RememberedLookups::RememberedLookups()
{
    // Within another, that one's memo serves.
    if (!t_memo) {
        m_memo = std::make_unique<Memo>();
        t_memo = m_memo.get();
    }
}

QBLAudioArrangementAssetController::RememberedLookups::~RememberedLookups()
{
    // Only the owner has m_memo, so the end of an inner object leaves the outer one's memo in use.
    // The pointer is cleared here, before the member itself is freed.
    if (m_memo)
        t_memo = nullptr;
}

QBLAudioArrangementAssetController::Table::Table() : m_serial(nextTableSerial())
{
    // The shards all point at one empty map. That is fine because writable copies a shard before
    // its first change.
    const auto empty = std::make_shared<Entries>();
    m_shards.fill(empty);
}

// Copies the shard pointers, not the maps, so a copy is cheap however many assets there are.
// m_owned is left out on purpose: the new table shares its shards with the old one and must copy
// each before changing it.
QBLAudioArrangementAssetController::Table::Table(const Table& other)
    : m_shards(other.m_shards), m_serial(nextTableSerial())
{
}

const QBLAudioArrangementAssetController::Entry* QBLAudioArrangementAssetController::Table::find(
    const QString& key) const
{
    // A table's serial changes with its contents, so an entry found under
    // one serial stays its entry while the table lives.
    auto* slot = t_memo ? &t_memo->plain.slotFor(m_serial, key, QString()) : nullptr;
    if (slot && slot->serial == m_serial && slot->key == key)
        return slot->entry;
    // The seed is fixed at 0 here and in writable, so both find a key in the same shard. With
    // different seeds, an inserted key would be looked for in the wrong map.
    const Entries& shard = *m_shards[qHash(key, size_t(0)) % shardCount];
    const auto it = shard.constFind(key);
    const Entry* entry = it == shard.cend() ? nullptr : &it.value();
    if (slot)
        *slot = {m_serial, key, QString(), entry};
    return entry;
}

const QBLAudioArrangementAssetController::Entry* QBLAudioArrangementAssetController::Table::findSummary(
    const QString& key, const QString& className) const
{
    auto* slot = t_memo ? &t_memo->summaries.slotFor(m_serial, key, className) : nullptr;
    if (slot && slot->serial == m_serial && slot->key == key && slot->className == className)
        return slot->entry;
    // A summary is stored under the asset's key, a dot and its class name: "kick.wav" and "X" are
    // looked up as "kick.wav.X".
    const Entry* entry = find(key + QLatin1Char('.') + className);
    if (slot)
        *slot = {m_serial, key, className, entry};
    return entry;
}

QBLAudioArrangementAssetController::Entries& QBLAudioArrangementAssetController::Table::writable(const QString& key)
{
    // A table being built is looked up too: what threads remember of it
    // must not outlive a change.
    m_serial = nextTableSerial();
    const size_t i = qHash(key, size_t(0)) % shardCount;
    // The first change to a shard copies its map, because published tables may still share it.
    // Later changes to that shard during the same build go straight into the copy.
    if (!m_owned.test(i)) {
        m_shards[i] = std::make_shared<Entries>(*m_shards[i]);
        m_owned.set(i);
    }
    return *m_shards[i];
}

void QBLAudioArrangementAssetController::Table::insert(const QString& key, const Entry& entry)
{
    writable(key).insert(key, entry);
}

void QBLAudioArrangementAssetController::Table::remove(const QString& key)
{
    // Looking first spares an absent key the copy of a shard and a new serial.
    if (find(key))
        writable(key).remove(key);
}

// The order follows the shards and their hashes, so a caller that needs a stable order has to
// sort, as writeIndex does.
QStringList QBLAudioArrangementAssetController::Table::keys() const
{
    QStringList keys;
    forEach([&](const QString& key, const Entry&) { keys.append(key); });
    return keys;
}

std::shared_ptr<const QBLAudioArrangementAssetController::Table> QBLAudioArrangementAssetController::snapshot() const
{
    // Entry pointers found in the table live as long as it does, so callers keep the returned
    // pointer in a local variable while they use them.
    std::lock_guard lock(m_snapshotLock);
    return m_table;
}

template <class Change>
void QBLAudioArrangementAssetController::change(const Change& change)
{
    // Called with m_assetsLock held: the copy is made and changed outside the
    // snapshot lock, so readers only ever wait for a pointer swap.
    auto table = std::make_shared<Table>(*snapshot());
    change(*table);
    std::shared_ptr<const Table> published = std::move(table);
    // The lock is declared after `published`, so it is released first. The old table, which the
    // swap leaves in `published`, is then let go outside the lock, and readers do not wait while
    // its maps are freed.
    std::lock_guard lock(m_snapshotLock);
    m_table.swap(published);
}

QUrl QBLAudioArrangementAssetController::assetDirectory() const
{
    std::lock_guard lock(m_snapshotLock);
    return m_assetDirectory;
}

std::shared_ptr<QBLAudioArrangementFileAsset> QBLAudioArrangementAssetController::makeFileAsset(
    const QString& key, const QUrl& url, double rate, uint64_t bits, bool isFloat, int64_t endian) const
{
    auto asset = QBLAudioArrangementFileAsset::asset();
    asset->setKey(key);
    asset->setURL(url);
    // The format setters each rebuild the converter when their value changes, so it fits the whole
    // format after the last one. With 44100 and 24 bits, the rate comes while the depth is still 0
    // and gives no converter; the depth then makes the first. This runs before the asset is
    // shared, since the setters take no lock.
    asset->setSampleRate(rate);
    asset->setBitDepth(bits);
    asset->setFloatingPoint(isFloat);
    asset->setEndian(endian);
    return asset;
}

bool QBLAudioArrangementAssetController::setAssetDirectory(const QUrl& url, QBLErrorRef* error)
{
    if (!url.isLocalFile() || !QBLExtension::existsAsDirectory(url)) {
        logWarning(cocoaFormat(QStringLiteral("AssetController error: url is not a directory: %@"), url.toString()));
        return failed(error, PlatformError::fromErrno(ENOENT, url.toLocalFile()));
    }
    const QUrl indexURL = childURL(url, kIndexName);
    if (!QBLExtension::exists(indexURL)) {
        logWarning(cocoaFormat(QStringLiteral("AssetController error: assets.plist does not exist at url: %@"),
                               indexURL.toString()));
        return failed(error, PlatformError::fromErrno(ENOENT, indexURL.toLocalFile()));
    }
    // A FIFO, device or folder in its place fails here at once.
    PlatformError platformError;
    // Read before any lock is taken, so lookups and index writes go on during the file access.
    const QVariant root = KeyedArchive::unarchiveFile(indexURL.toLocalFile(), &platformError);
    {
        // The folder and the flag change together under m_indexLock. writeIndex reads both under
        // it, so it cannot pair the new folder with the old folder's flag. The folder is set even
        // when its index could not be read; the flag then stops writeIndex from replacing that
        // file.
        std::lock_guard indexLock(m_indexLock);
        std::lock_guard lock(m_snapshotLock);
        m_assetDirectory = url;
        m_indexUnreadable = root.typeId() != QMetaType::QVariantList;
    }
    if (root.typeId() != QMetaType::QVariantList) {
        logWarning(cocoaFormat(QStringLiteral("AssetController error: could not read assets.plist at url: %@ (%@)"),
                               indexURL.toString(), platformError.localizedDescription()));
        // The file was decoded but its root is not a list, so there is no error to pass on yet and
        // one is made.
        if (platformError.isNull())
            platformError = PlatformError::cocoa(CocoaErrorCode::coderReadCorrupt);
        platformError.userInfo.insert(PlatformErrorFilePathKey, indexURL.toLocalFile());
        return failed(error, platformError);
    }
    // Entries are gathered without m_assetsLock and published in one change at the end, so a
    // lookup sees none of them or the full set. Entries already in the table stay, and one with
    // the same key is replaced.
    Entries additions;
    for (const QVariant& item : root.toList()) {
        const QVariantMap entry = item.toMap();
        const QVariant keyValue = entry.value(QStringLiteral("key"));
        // The type is checked because toString would also turn a number into a string and so
        // accept it as a key.
        const QString key = keyValue.typeId() == QMetaType::QString ? keyValue.toString() : QString();
        if (!isValidKey(key)) {
            logWarning(cocoaFormat(QStringLiteral("AssetController error: illegal asset key: %@"), keyValue.toString()));
            // A bad entry is skipped and the rest still load. As writeIndex lists what the table
            // holds, the next write leaves the skipped entry out.
            continue;
        }
        const QUrl fileURL = childURL(url, key);
        // The presence of a sample rate tells an audio file from a summary, matching the two
        // shapes writeIndex writes.
        if (entry.contains(QStringLiteral("sampleRate"))) {
            bool rateOK = false, bitsOK = false;
            const double rate = entry.value(QStringLiteral("sampleRate")).toDouble(&rateOK);
            const QVariant bitsValue = entry.value(QStringLiteral("bitDepth"));
            const qint64 bits = bitsValue.toLongLong(&bitsOK);
            const bool isFloat = entry.value(QStringLiteral("isFloatingPoint")).toBool();
            // A missing value reads as 0, which the file asset treats as little-endian.
            const int64_t endian = entry.value(QStringLiteral("endian")).toLongLong();
            if (!rateOK || !bitsOK || bits < 0 || !isReadableFormat(rate, uint64_t(bits), isFloat)) {
                logWarning(cocoaFormat(QStringLiteral("AssetController error: illegal format of audio asset %@"), key));
                continue;
            }
            if (!QFileInfo(fileURL.toLocalFile()).isFile()) {
                logWarning(cocoaFormat(QStringLiteral("could not find audio asset %@ in assetDirectory"), key));
                continue;
            }
            additions.insert(key, Entry{makeFileAsset(key, fileURL, rate, uint64_t(bits), isFloat, endian), {}, {}});
        } else {
            if (!QFileInfo(fileURL.toLocalFile()).isFile()) {
                logWarning(cocoaFormat(QStringLiteral("could not find waveform asset %@ in assetDirectory"), key));
                continue;
            }
            const QString className = extensionOf(key);
            if (!QBLWaveform::isWaveformClassName(className)) {
                logWarning(cocoaFormat(QStringLiteral("illegal waveformClass: %@"), className));
                continue;
            }
            // Just the class and the file's place are noted; the table is read on the first call
            // of waveform(), so opening a folder with many summaries stays quick.
            auto summary = std::make_shared<Summary>();
            summary->className = className;
            summary->url = fileURL;
            additions.insert(key, Entry{{}, {}, std::move(summary)});
        }
    }
    std::lock_guard lock(m_assetsLock);
    change([&](Table& table) {
        for (auto it = additions.cbegin(); it != additions.cend(); ++it)
            table.insert(it.key(), it.value());
    });
    return true;
}

bool QBLAudioArrangementAssetController::update(QBLErrorRef* error)
{
    std::lock_guard indexLock(m_indexLock);
    return writeIndex(error);
}

// While the caller keeps the returned lock, the index is not written, and registrations put off by
// a batch have been tried first. Calling update, addAssetAtURL, endIndexBatch or deleteAssets on
// the same thread meanwhile would deadlock, since the mutex is not recursive.
std::unique_lock<std::mutex> QBLAudioArrangementAssetController::holdIndex()
{
    std::unique_lock lock(m_indexLock);
    if (m_indexPutOff)
        writeIndex(nullptr);
    return lock;
}

void QBLAudioArrangementAssetController::beginIndexBatch()
{
    // A count rather than a flag, so batches may nest or overlap between threads.
    m_indexBatches.fetch_add(1);
}

bool QBLAudioArrangementAssetController::endIndexBatch(QBLErrorRef* error)
{
    std::lock_guard indexLock(m_indexLock);
    // fetch_sub returns the count before the subtraction: with two batches open, the first end
    // sees 2 and leaves, and the second sees 1 and writes if anything was put off. m_indexLock is
    // taken first because addAssetAtURL checks the count under it; a registration is thus either
    // written by this call or finds no batch and writes for itself.
    if (m_indexBatches.fetch_sub(1) != 1 || !m_indexPutOff)
        return true;
    return writeIndex(error);
}

// Under m_indexLock.
bool QBLAudioArrangementAssetController::writeIndex(QBLErrorRef* error)
{
    m_indexPutOff = false;
    QVariantList entries;
    QUrl folder;
    {
        // Taken inside m_indexLock. Code that holds m_assetsLock must not go on to take
        // m_indexLock, or the two could wait for each other; addAssetAtURL releases the one before
        // it takes the other.
        std::lock_guard lock(m_assetsLock);
        const auto table = snapshot();
        folder = assetDirectory();
        QStringList keys = table->keys();
        // Sorted so that the same assets give the same order in the file, whichever shards they
        // lie in.
        keys.sort();
        for (const QString& key : keys) {
            // The key comes from this same snapshot, so find cannot return null here.
            const Entry& entry = *table->find(key);
            // An in-memory asset fits neither branch and is left out: it has no file that a
            // reopened folder could read.
            if (entry.file) {
                entries.append(QVariantMap{{QStringLiteral("key"), key},
                                           {QStringLiteral("sampleRate"), entry.file->sampleRate()},
                                           {QStringLiteral("bitDepth"), qint64(entry.file->bitDepth())},
                                           {QStringLiteral("isFloatingPoint"), entry.file->isFloatingPoint()},
                                           {QStringLiteral("endian"), qint64(entry.file->endian())}});
            } else if (entry.summary) {
                entries.append(QVariantMap{{QStringLiteral("key"), key}});
            }
        }
    }
    if (folder.isEmpty())
        return failed(error, PlatformError::fromErrno(ENOENT));
    const QString indexPath = childURL(folder, kIndexName).toLocalFile();
    PlatformError platformError;
    // Set by setAssetDirectory and cleared when it reads a good index; until then each write fails
    // with EEXIST.
    if (m_indexUnreadable) {
        // What could not be read is kept as it is.
        platformError = PlatformError::fromErrno(EEXIST, indexPath);
    } else {
        const QByteArray bytes = KeyedArchive::archive(entries, &platformError);
        if (platformError.isNull()) {
            if (const int err = writeIndexIn(folder.toLocalFile(), bytes))
                platformError = PlatformError::fromErrno(err, indexPath);
        }
    }
    if (platformError.isNull())
        return true;
    // A batch's registrations stay for the next write.
    m_indexPutOff = m_indexBatches.load() > 0;
    logWarning(cocoaFormat(QStringLiteral("AssetController error: could not write assets.plist: %@"),
                           platformError.localizedDescription()));
    return failed(error, platformError);
}

// Registers the file in the table first and then writes the index from that table, undoing the
// table change if the write fails. Inside a batch it returns true before anything is on disk, and
// a failing write is then reported by endIndexBatch.
bool QBLAudioArrangementAssetController::addAssetAtURL(const QUrl& url, double sampleRate, uint64_t bitDepth,
                                                       bool isFloatingPoint, int64_t endian, QString* assetKey,
                                                       QBLErrorRef* error)
{
    const QUrl folder = assetDirectory();
    if (folder.isEmpty() || !url.isLocalFile())
        return false;
    const QFileInfo info(url.toLocalFile());
    // The file must lie directly in the folder, because its name alone becomes the key. cleanPath
    // removes "." and ".." parts, so "/a/b/../b/kick.wav" matches the folder "/a/b"; symbolic
    // links are not resolved.
    if (QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(QFileInfo(folder.toLocalFile()).absoluteFilePath()))
        return false;
    const QString key = info.fileName();
    // The index lies in the same folder and passes as a key, so it is refused by name.
    if (!isValidKey(key) || key == kIndexName || !isReadableFormat(sampleRate, bitDepth, isFloatingPoint))
        return false;
    if (assetKey)
        *assetKey = key;
    auto asset = makeFileAsset(key, childURL(folder, key), sampleRate, bitDepth, isFloatingPoint, endian);
    // Done before m_assetsLock is taken, so other changes do not wait for these file lookups.
    const Entries summaries = summariesBeside(key, folder);
    const QStringList added = summaries.keys();
    std::optional<Entry> previous;
    {
        // One new table for the file and its summaries: each change copies it.
        std::lock_guard lock(m_assetsLock);
        change([&](Table& table) {
            if (const Entry* existing = table.find(key))
                previous = *existing;
            table.insert(key, Entry{asset, {}, {}});
            for (auto it = summaries.cbegin(); it != summaries.cend(); ++it)
                table.insert(it.key(), it.value());
        });
    }
    {
        std::lock_guard indexLock(m_indexLock);
        // Checked under m_indexLock, in step with endIndexBatch, so the last batch cannot end
        // between this test and setting the flag.
        if (m_indexBatches.load() > 0) {
            m_indexPutOff = true;
            return true;
        }
        if (writeIndex(error))
            return true;
    }
    // Not in the index, so not registered: a reopened package would not have it.
    {
        std::lock_guard lock(m_assetsLock);
        change([&](Table& table) {
            for (const QString& name : std::as_const(added))
                table.remove(name);
            // A key that was registered before gets its old entry back, so a failed second
            // registration does not drop the asset.
            if (previous)
                table.insert(key, *previous);
            else
                table.remove(key);
        });
    }
    return false;
}

QBLAudioArrangementAssetController::Entries QBLAudioArrangementAssetController::summariesBeside(const QString& key,
                                                                                              const QUrl& folder) const
{
    // The names a summary can have, each looked for, rather than listing a
    // folder that holds every file of the document.
    static const QStringList classes = [] {
        // Built on the first call and then kept, so a waveform class registered later is not
        // looked for here.
        QStringList names = ClassRegistry::shared().subclassesOf(QBLWaveform::staticClassName());
        names.removeIf([](const QString& name) { return !QBLWaveform::isWaveformClassName(name); });
        return names;
    }();
    const QString base = folder.toLocalFile() + QLatin1Char('/') + key + QLatin1Char('.');
    Entries additions;
    for (const QString& className : classes) {
        struct stat st {};
        if (::stat(QFile::encodeName(base + className).constData(), &st) != 0)
            continue;
        const QString name = key + QLatin1Char('.') + className;
        auto summary = std::make_shared<Summary>();
        summary->className = className;
        summary->url = childURL(folder, name);
        additions.insert(name, Entry{{}, {}, std::move(summary)});
    }
    return additions;
}

std::shared_ptr<QBLAudioArrangementDataAsset> QBLAudioArrangementAssetController::addAssetData(const QByteArray& data,
                                                                                               double sampleRate,
                                                                                               QString* assetKey)
{
    auto asset = QBLAudioArrangementDataAsset::asset();
    // The key contains no dot, so it cannot equal a summary's name of asset key, dot and class.
    // The asset is filled in completely before the table makes it visible to other threads.
    const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    asset->setKey(key);
    asset->setData(data);
    asset->setSampleRate(sampleRate);
    {
        std::lock_guard lock(m_assetsLock);
        change([&](Table& table) { table.insert(key, Entry{{}, asset, {}}); });
    }
    if (assetKey)
        *assetKey = key;
    return asset;
}

QSet<QString> QBLAudioArrangementAssetController::assetKeys() const
{
    QSet<QString> keys;
    snapshot()->forEach([&](const QString& key, const Entry& entry) {
        if (!entry.summary)
            keys.insert(key);
    });
    return keys;
}

bool QBLAudioArrangementAssetController::deleteAssets(const QStringList& keys, QBLErrorRef* error)
{
    bool result = true;
    QStringList removed;
    // Matches are looked up in this one snapshot, so keys registered after this point are not
    // deleted by this call.
    const auto table = snapshot();
    const QUrl folder = assetDirectory();
    for (const QString& k : keys) {
        // An empty key would match every file of the folder.
        if (!isValidKey(k)) {
            result = false;
            continue;
        }
        // The dot separates a key from longer names: for "kick.wav" the prefix matches
        // "kick.wav.X" but not "kick.wav2".
        const QString prefix = k + QLatin1Char('.');
        QStringList matches;
        table->forEach([&](const QString& key, const Entry& entry) {
            // In-memory assets have no file to delete, so they are passed over and stay
            // registered.
            if (!entry.data && (key == k || key.startsWith(prefix)))
                matches.append(key);
        });
        // Sorting puts the key itself before the longer names that start with it, so the audio
        // file goes before its summaries.
        matches.sort();
        for (const QString& t : matches) {
            if (folder.isEmpty() || !QBLExtension::deleteItem(childURL(folder, t), error)) {
                result = false;
                // Leaves the inner loop: when "kick.wav" cannot be deleted, its summaries stay
                // with it, and the remaining keys are still tried.
                break;
            }
            removed.append(t);
        }
    }
    if (!removed.isEmpty()) {
        // Only names whose files are gone leave the table, so after a partial failure it still
        // matches the folder. The files are deleted before this lock is taken, which keeps slow
        // disk work out of it.
        std::lock_guard lock(m_assetsLock);
        change([&](Table& t) {
            for (const QString& key : removed)
                t.remove(key);
        });
    }
    update();
    return result;
}

std::shared_ptr<QBLAudioArrangementAsset> QBLAudioArrangementAssetController::assetForKey(const QString& key) const
{
    if (key.isNull())
        return nullptr;
    const auto table = snapshot();
    const Entry* entry = table->find(key);
    if (!entry)
        return nullptr;
    if (entry->file)
        return entry->file;
    // Null when the key names a summary, so a caller gets audio or nothing. The shared pointer
    // keeps the asset usable after the table it came from has been replaced.
    return entry->data;
}

std::shared_ptr<const QBLWaveform> QBLAudioArrangementAssetController::waveformForKey(const QString& key) const
{
    const auto table = snapshot();
    const Entry* entry = table->find(key);
    if (!entry || !entry->summary)
        return nullptr;
    // May read the summary's file, under the summary's own lock; `table` keeps the entry alive
    // meanwhile.
    return entry->summary->waveform();
}

std::shared_ptr<const QBLWaveform> QBLAudioArrangementAssetController::waveformForKey(const QString& key,
                                                                                     const QString& className) const
{
    if (className.isNull())
        return nullptr;
    const auto table = snapshot();
    const Entry* entry = table->findSummary(key, className);
    if (!entry || !entry->summary)
        return nullptr;
    return entry->summary->waveform();
}

bool QBLAudioArrangementAssetController::getAudio(float* buffer, _NSDoubleRange range, const QString& key,
                                                  QBLErrorRef* error) const
{
    // A range that ends before 0 counts as read, even for an unknown key, and the buffer is left
    // as it was. Callers that want silence there have to fill it with zeros first.
    if (range.location + range.length < 0)
        return true;
    const auto asset = assetForKey(key);
    return asset && asset->getAudio(buffer, range, error);
}

namespace {

std::optional<QBLAudioArrangementAssetController::PointFrames> framesOfPoints(uint64_t count, _NSDoubleRange range,
                                                                             double r)
{
    const double t0 = range.location, d = range.length;
    // Written as !(d > 0) so that a NaN length is refused too. A range that ends before 0 has
    // nothing to show.
    if (count == 0 || !(d > 0) || !std::isfinite(t0) || !std::isfinite(d) || t0 + d < 0)
        return std::nullopt;
    if (!(r > 0 && std::isfinite(r)))
        return std::nullopt;
    const double F = std::round(r * d);
    // The frames per point decide the source: 256 or more read summary entries (0), more than 1
    // reduce samples (1), fewer pick single samples (2). One second at 44100 Hz gives 441 frames
    // with 100 points, so 0; 44.1 with 1000 points, so 1; and 0.5 with 88200 points, so 2.
    // getWaveform and magnitudeBound compute the same float quotient; a different one could choose
    // another source right at a limit.
    const float f = float(F) / float(count);
    return QBLAudioArrangementAssetController::PointFrames{std::round(t0 * r), F, f >= 256.0f ? 0 : f > 1.0f ? 1 : 2, r};
}

// Calls `visit(i, from, to)` for points fromPoint...toPoint - 1 with the
// frames start + i * frames / points they span (at least one), in whole
// numbers without a division a point: while every product is below 2^52
// these floor exactly as the doubles do, and cost less than their floors.
// Stops when visit returns false, and then returns false.
template <typename Visit>
bool forEachPointFrames(int64_t start, int64_t frames, int64_t points, int64_t fromPoint, int64_t toPoint,
                        Visit&& visit)
{
    // Adds the whole part for each point and carries the rest. With start 10, 10 frames and 4
    // points, step and over are both 2: the points span 10-12, 12-15, 15-17 and 17-20, the extra
    // frame coming whenever the remainder reaches 4.
    const int64_t step = frames / points, over = frames % points;
    // Starts as if the points before fromPoint had been walked, so a part of the range gets the
    // same frames as the whole. The callers keep frames * points below 2^52, so these products
    // cannot overflow.
    int64_t next = start + fromPoint * frames / points;
    int64_t from = next, remainder = fromPoint * over % points;
    for (int64_t i = fromPoint; i < toPoint; ++i) {
        next += step;
        remainder += over;
        if (remainder >= points) {
            remainder -= points;
            ++next;
        }
        if (!visit(i, from, std::max(next, from + 1)))
            return false;
        // Continues from the true boundary, not from the end widened to one frame, so points
        // narrower than a frame do not push later ones along.
        from = next;
    }
    return true;
}

}  // namespace

std::optional<QBLAudioArrangementAssetController::PointFrames>
QBLAudioArrangementAssetController::pointFrames(uint64_t count, _NSDoubleRange range, const QString& key) const
{
    const auto asset = count > 0 ? assetForKey(key) : nullptr;
    return asset ? framesOfPoints(count, range, asset->sampleRate()) : std::nullopt;
}

// Gives one bound for the whole asset, so the range matters for the zoom alone. True with a bound
// of 0 means that getWaveform would draw nothing but zeros or leave the points alone; false means
// that no bound can be given and the caller has to read the points.
bool QBLAudioArrangementAssetController::magnitudeBound(uint64_t count, _NSDoubleRange range, const QString& key,
                                                       const QString& waveformClassName, float& bound) const
{
    // As getWaveform decides what a point reads from.
    bound = 0;
    const auto asset = count > 0 ? assetForKey(key) : nullptr;
    const auto frames = asset ? framesOfPoints(count, range, asset->sampleRate()) : std::nullopt;
    if (!frames)
        return true;
    const float f = float(frames->frames) / float(count);
    // Finer than an entry, points read samples: the entries bound them too.
    const bool samples = f < 256.0f;
    if (!samples && !(f >= 256.0f))
        return true;
    if (waveformClassName.isNull())
        return !samples;
    const auto summary = waveformForKey(key, waveformClassName);
    float maximum, minimum;
    // Coarse points without a summary come out as 0, so 0 bounds them. Finer points read the
    // samples themselves, about which nothing is known here.
    if (!summary)
        return !samples;
    if (!summary->boundsOfAll(maximum, minimum))
        return false;
    if (samples && !summary->boundsOfSamples(0, int64_t(summary->numberOfEntries()), maximum, minimum))
        return false;
    // The larger distance from 0 on either side: a maximum of 0.4 and a minimum of -0.7 give 0.7.
    bound = std::max(maximum, -minimum);
    return true;
}

// Fills one side, positive or negative, of the points fromPoint to toPoint - 1, choosing between
// summary entries and samples by frames per point. A point that gets no value keeps what `output`
// held, so the caller sets the background. With reading->bounds it writes limits instead of
// values, taken from the summary at any zoom, and sets `unbounded` when it cannot.
void QBLAudioArrangementAssetController::getWaveform(float* output, uint64_t count, _NSDoubleRange range,
                                                     const QString& key, const QString& waveformClassName,
                                                     bool positive, uint64_t fromPoint, uint64_t toPoint,
                                                     WaveformReading* reading) const
{
    // toPoint may exceed the count, so a caller can pass a huge value to mean up to the end.
    toPoint = std::min(toPoint, count);
    if (count == 0 || fromPoint >= toPoint)
        return;
    const auto asset = assetForKey(key);
    if (!asset)
        return;
    const double r = asset->sampleRate();
    const auto frames = framesOfPoints(count, range, r);
    if (!frames)
        return;
    const double F = frames->frames;
    const float f = float(F) / float(count);
    // Point i covers frames [b(i), b(i + 1)) at every zoom: counted from one
    // start in whole frames, never by adding up point lengths in seconds,
    // so no frame between two points goes unread.
    const double first = frames->first;
    const double perPoint = F / double(count);
    // i * F / count rather than i * (F / count): exact while i * F is, so a
    // point ends where the next one starts even on a whole frame.
    const auto boundary = [&](uint64_t i) { return first + std::floor(double(i) * F / double(count)); };

    const bool bounds = reading && reading->bounds;
    const char* needed = reading && !bounds ? reading->needed : nullptr;
    // Finer than an entry, points read samples, which the entries holding
    // them bound too: thousands of lanes at a close zoom are bounded
    // without reading their samples.
    const bool samples = f < 256.0f;
    // At this zoom the real points would come from samples, so without a summary there is nothing
    // to bound them by. Leaving `output` unchanged without a word would pass for a bound.
    if (bounds && samples && (waveformClassName.isNull() || !waveformForKey(key, waveformClassName))) {
        reading->unbounded = true;
        return;
    }
    if (f >= 256.0f || bounds) {
        if (waveformClassName.isNull())
            return;
        const auto summary = waveformForKey(key, waveformClassName);
        if (bounds && summary) {
            // Both sides of a point's bounds come from one look: the other
            // side's, asked next with the same points, is kept (unset
            // points as NaN, which no bound is).
            struct Kept {
                std::shared_ptr<const QBLWaveform> summary;
                double first = 0, frames = 0;
                uint64_t count = 0, from = 0, to = 0;
                std::vector<float> maxima, minima;
                // Every point from...to - 1 set: a copy, not a look a point.
                bool whole = false;
            };
            thread_local Kept kept;
            if (kept.summary != summary || kept.first != first || kept.frames != F || kept.count != count
                || kept.from != fromPoint || kept.to != toPoint) {
                // Cleared before the vectors are refilled. If a point turns out unbounded, the
                // function returns halfway, and a null summary then keeps the next call from
                // taking the half-filled vectors for a match.
                kept.summary.reset();
                kept.maxima.assign(count, NAN);
                kept.minima.assign(count, NAN);
                // The entries a point reduces lie within [from / 256,
                // to / 256), found as below.
                const auto bound = [&](uint64_t i, int64_t a, int64_t b) {
                    if (!samples)
                        return summary->boundsOfEntries(a, b - a, kept.maxima[i], kept.minima[i]);
                    // A point of samples never takes a value past 0.
                    if (!summary->boundsOfSamples(a, b - a, kept.maxima[i], kept.minima[i]))
                        return false;
                    kept.maxima[i] = std::max(kept.maxima[i], 0.0f);
                    kept.minima[i] = std::min(kept.minima[i], 0.0f);
                    return true;
                };
                // Below 2^52 the double arithmetic in boundary is exact enough to agree with whole
                // numbers, so the quicker walk gives the same frames. Beyond it, the loop over
                // doubles takes over.
                if (std::abs(first) < 0x1p52 && F * double(count) < 0x1p52) {
                    const bool bounded = forEachPointFrames(
                        int64_t(first), int64_t(F), int64_t(count), int64_t(fromPoint), int64_t(toPoint),
                        [&](int64_t i, int64_t from, int64_t to) {
                            // Rounds down to the first entry and up past the last: frames 300 to
                            // 900 give 300 / 256 = 1 and 1155 / 256 = 4, so entries 1 to 3. A
                            // point wholly before 0 counts as bounded and stays NaN.
                            return to <= 0 || bound(uint64_t(i), std::max<int64_t>(from, 0) / 256, (to + 255) / 256);
                        });
                    if (!bounded) {
                        reading->unbounded = true;
                        return;
                    }
                } else {
                    for (uint64_t i = fromPoint; i < toPoint; ++i) {
                        const double from = boundary(i), to = std::max(boundary(i + 1), from + 1);
                        if (to > 0
                            && !bound(i, saturatedInt64(std::floor(std::max(from, 0.0) / 256.0)),
                                      saturatedInt64(std::ceil(to / 256.0)))) {
                            reading->unbounded = true;
                            return;
                        }
                    }
                }
                // Stored after every point has succeeded, which is what makes the kept vectors
                // count as a match.
                kept.summary = summary;
                kept.whole = std::none_of(kept.maxima.begin() + std::ptrdiff_t(fromPoint),
                                          kept.maxima.begin() + std::ptrdiff_t(toPoint),
                                          [](float v) { return std::isnan(v); });
                kept.first = first;
                kept.frames = F;
                kept.count = count;
                kept.from = fromPoint;
                kept.to = toPoint;
            }
            const std::vector<float>& side = positive ? kept.maxima : kept.minima;
            if (kept.whole) {
                std::copy(side.begin() + std::ptrdiff_t(fromPoint), side.begin() + std::ptrdiff_t(toPoint),
                          output + fromPoint);
                return;
            }
            // Points before 0 have no bound, so their places in `output` are left alone.
            for (uint64_t i = fromPoint; i < toPoint; ++i)
                if (!std::isnan(side[i]))
                    output[i] = side[i];
            return;
        }
        if (bounds)
            return;
        // Each point reduces every summary entry that holds one of its frames.
        const int64_t most = std::clamp<int64_t>(saturatedInt64(std::ceil(std::ceil(perPoint) / 256.0)) + 1, 1,
                                                 kMaximumEntriesPerPoint);
        // Room for the most entries one point can touch. 441 frames need ceil(441 / 256) = 2
        // entries plus one for a start inside an entry: frames 255 to 696 touch entries 0, 1 and
        // 2. `reduce` limits its count to the same number, so it stays within this buffer.
        std::vector<float> scratch(summary ? size_t(most) : 0);
        auto* memo = t_memo && summary ? &t_memo->pointsFor(asset, waveformClassName, first, F, count) : nullptr;
        const auto reduce = [&](uint64_t i, int64_t index, int64_t end) {
            // At least one entry is reduced, even when the end does not lie past the first.
            const int64_t E = std::clamp<int64_t>(end - index, 1, most);
            if (!memo)
                return positive ? summary->positiveValueOfEntries(index, E, scratch.data())
                                : summary->negativeValueOfEntries(index, E, scratch.data());
            // Both sides at once: the other is asked next.
            if (std::isnan(memo->positive[i])) {
                memo->positive[i] = summary->positiveValueOfEntries(index, E, scratch.data());
                memo->negative[i] = summary->negativeValueOfEntries(index, E, scratch.data());
            }
            return positive ? memo->positive[i] : memo->negative[i];
        };
        // Whole numbers are cheaper than the floors and ceilings of
        // doubles, a point of which costs about as much as reading its
        // summaries.
        if (summary && std::abs(first) < 0x1p52 && F * double(count) < 0x1p52) {
            forEachPointFrames(int64_t(first), int64_t(F), int64_t(count), int64_t(fromPoint), int64_t(toPoint),
                               [&](int64_t i, int64_t from, int64_t to) {
                                   if (to > 0 && (!needed || needed[i]))
                                       output[i] = reduce(uint64_t(i), std::max<int64_t>(from, 0) / 256, (to + 255) / 256);
                                   return true;
                               });
            return;
        }
        for (uint64_t i = fromPoint; i < toPoint; ++i) {
            const double from = boundary(i), to = std::max(boundary(i + 1), from + 1);
            if (to <= 0 || (needed && !needed[i]))
                continue;
            // A class name without a loaded summary draws silence, while a null class name has
            // returned above and left the points alone.
            if (!summary) {
                output[i] = 0.0f;
                continue;
            }
            output[i] = reduce(i, saturatedInt64(std::floor(std::max(from, 0.0) / 256.0)),
                               saturatedInt64(std::ceil(to / 256.0)));
        }
    } else if (f > 1.0f) {
        // Made for its reducing functions alone; no table is loaded into it, because the values
        // come from the samples.
        const auto reducer = QBLWaveform::waveformWithClassName(waveformClassName);
        if (!reducer)
            return;
        // Each point reads and reduces exactly its own frames; frames before
        // 0 or past the end read as silence.
        std::vector<float> samples(size_t(std::ceil(perPoint)) + 1, 0.0f);
        auto* memo = t_memo ? &t_memo->pointsFor(asset, waveformClassName, first, F, count) : nullptr;
        for (uint64_t i = fromPoint; i < toPoint; ++i) {
            if (needed && !needed[i])
                continue;
            if (memo && !std::isnan(memo->positive[i])) {
                output[i] = positive ? memo->positive[i] : memo->negative[i];
                continue;
            }
            const double from = boundary(i), to = std::max(boundary(i + 1), from + 1);
            // Points differ by a frame, since their boundaries are floored: 44.1 frames a point
            // gives spans of 44 or 45, within the 46 places of `samples`.
            const auto n = std::min(size_t(to - from), samples.size());
            // getAudio leaves positions outside the asset untouched, so without this the previous
            // point's samples would show up before 0 and past the end.
            std::fill_n(samples.begin(), n, 0.0f);
            const bool ok = getAudio(samples.data(), {from / r, double(n) / r}, key);
            const float high = std::max(0.0f, reducer->positiveValueForBuffer(samples.data(), n));
            const float low = std::min(0.0f, reducer->negativeValueForBuffer(samples.data(), n));
            output[i] = positive ? high : low;
            // Stops at the first failed read instead of trying it again for each remaining point,
            // and comes before the memo is filled, so that a later call reads the point again.
            if (!ok)
                break;
            if (memo) {
                memo->positive[i] = high;
                memo->negative[i] = low;
            }
        }
    } else {
        // A frame per point or fewer: each point shows the frame it starts in.
        const auto s = saturatedInt64(first);
        // One frame more than the range, so there is a sample to show even when the range rounds
        // to 0 frames. All points share this one read.
        const int64_t size = saturatedInt64(F) + 1;
        // At this zoom there is at most about one frame a point. The margin of 16 allows for
        // rounding in the float quotient, and a larger size is refused before memory is asked for.
        if (size <= 0 || uint64_t(size) > count + 16)
            return;
        std::vector<float> samples(size_t(size), 0.0f);
        if (!getAudio(samples.data(), {double(s) / r, double(size) / r}, key))
            return;
        for (uint64_t i = fromPoint; i < toPoint; ++i) {
            const int64_t index = saturatedInt64(boundary(i)) - s;
            // With 5 frames over 10 points, the points show frames 0, 0, 1, 1, 2, 2, 3, 3, 4, 4.
            // The value is the sample itself, so the positive and the negative side come out
            // alike.
            output[i] = samples[size_t(std::clamp<int64_t>(index, 0, size - 1))];
        }
    }
}
