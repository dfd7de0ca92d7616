/*
 * Finds the optical drives of a Linux system, reports what disc lies in them and reserves them for
 * burning. DiscDevices polls a backend's scan, keeps one DiscDevice per address and signals the
 * ones that come and go, with its timer running only while a Watch exists. A DiscDevice passes its
 * calls to the backend through a weak pointer and polls its own status while reserved. The backend
 * answers from the kernel alone until a drive is reserved; from then on libburn holds the drive
 * and adds the disc's kind, free space and speeds. Tray commands need the grab given back first,
 * so they release, act and reserve again.
 */
#include "platform/disc/DiscDevices.h"

#include "platform/disc/LibburnLibrary.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace burn;

namespace {

// Speeds and sizes no CD drive gives are garbage.
constexpr int kMaximumSpeed = 1000000;
// 100 minutes of 60 seconds at 75 sectors a second, 450000 sectors; DiscDevice::status cuts larger
// answers down to this.
constexpr quint64 kMaximumSectors = 100 * 60 * 75;

QString readLine(const QString& path)
{
    // Takes at most 256 bytes and squeezes the white space, so the padding and line end of a sysfs
    // value go: "ATAPI   " with a newline becomes "ATAPI". A file that cannot be opened gives an
    // empty string.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.read(256)).simplified();
}

// A descriptor that never waits for a disc to spin up.
class NodeDescriptor {
public:
    explicit NodeDescriptor(const QString& address)
    {
        // An address outside /dev/ is not opened at all and leaves m_fd at -1, as a failed open
        // does, so callers have one test for both.
        if (address.startsWith(QLatin1String("/dev/")))
            m_fd = ::open(QFile::encodeName(address).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~NodeDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// The drives of the running system: listed by the kernel's block devices,
// described by the cdrom driver's table, examined and grabbed through libburn.
class SystemBackend final : public DiscDeviceBackend {
public:
    explicit SystemBackend(QString root) : m_root(std::move(root)) {}
    ~SystemBackend() override
    {
        // The keys are copied first because release() erases from m_grabs, which would upset a
        // loop over the hash itself.
        const auto addresses = m_grabs.keys();
        for (const QString& address : addresses)
            release(address, false);
    }

    QList<DiscDeviceInfo> scan() override
    {
        // Polled every two seconds while the sheet is open: one pass over
        // the folder, nothing else read unless a drive is there.
        const QByteArray folder = QFile::encodeName(m_root) + "/sys/class/block";
        // The number is kept beside the name so that the sort is numeric: sr2 comes before sr10,
        // which sorting by text would turn round.
        QList<std::pair<int, QString>> names;
        if (DIR* dir = ::opendir(folder.constData())) {
            while (const dirent* entry = ::readdir(dir)) {
                const char* name = entry->d_name;
                // The tests run left to right and stop at the first mismatch, so a name shorter
                // than three characters is not read past its terminating zero.
                if (name[0] != 's' || name[1] != 'r' || name[2] < '0' || name[2] > '9')
                    continue;
                bool ok = false;
                // The whole rest of the name must be a number: "sr0" passes, "sr0x" does not.
                const int number = QByteArray(name + 2).toInt(&ok);
                if (ok && number >= 0)
                    names.append({number, QString::fromLatin1(name)});
            }
            ::closedir(dir);
        }
        if (names.isEmpty())
            return {};
        std::sort(names.begin(), names.end());
        const QDir block(QFile::decodeName(folder));
        const QHash<QString, QHash<QString, bool>> table = cdromTable();
        QList<DiscDeviceInfo> infos;
        for (const auto& [number, name] : names) {
            DiscDeviceInfo info;
            // Only the sysfs and proc paths follow m_root; the address names the real device node
            // under whatever root is set.
            info.address = QStringLiteral("/dev/") + name;
            const QString device = block.filePath(name + QStringLiteral("/device/"));
            info.vendor = readLine(device + QStringLiteral("vendor"));
            info.product = readLine(device + QStringLiteral("model"));
            const auto row = table.value(name);
            // A drive missing from the table counts as unable to write, while the line below takes
            // it as able to open its tray.
            info.writesCD = row.value(QStringLiteral("Can write CD-R")) || row.value(QStringLiteral("Can write CD-RW"));
            info.canOpenTray = row.value(QStringLiteral("Can open tray"), true);
            // CD-TEXT support is learned by grabbing, so it can be filled in only for drives held
            // now.
            if (const auto grab = m_grabs.constFind(info.address); grab != m_grabs.cend())
                info.cdText = grab->cdText;
            infos.append(info);
        }
        return infos;
    }

    DiscMediaStatus status(const QString& address) override
    {
        DiscMediaStatus status;
        int state = CDS_NO_INFO;
        {
            // The inner scope closes the node again before libburn is asked anything below.
            NodeDescriptor node(address);
            if (node.fd() < 0)
                return status;
            state = ::ioctl(node.fd(), CDROM_DRIVE_STATUS, CDSL_CURRENT);
        }
        auto grab = m_grabs.find(address);
        // Must be worked out before lastState is overwritten. With the tray open at the last call
        // and a disc now, it is true once; the next call finds CDS_DISC_OK in both and does not
        // grab again.
        const bool arrived = grab != m_grabs.end() && state == CDS_DISC_OK && grab->lastState != CDS_DISC_OK;
        if (grab != m_grabs.end())
            grab->lastState = state;
        switch (state) {
        case CDS_TRAY_OPEN:
            status.trayOpen = true;
            return status;
        case CDS_DRIVE_NOT_READY:
            status.media = DiscMediaStatus::Media::InTransition;
            return status;
        case CDS_DISC_OK:
            break;
        default:
            return status;
        }
        status.media = DiscMediaStatus::Media::Present;
        // Without a grab the answer ends here: a disc is present, but its kind, space and speeds
        // keep their defaults.
        if (grab == m_grabs.end())
            return status;
        std::lock_guard lock(libburnlibrary::lock());
        // libburn reads the disc when it grabs: a disc that came since is
        // read by grabbing again.
        if (arrived && !regrab(address, *grab))
            return status;
        burn_drive* drive = grab->infos[0].drive;
        const burn_disc_status disc = burn_disc_get_status(drive);
        if (disc == BURN_DISC_EMPTY || disc == BURN_DISC_UNREADY) {
            status.media = DiscMediaStatus::Media::InTransition;
            // The kernel sees a disc that libburn could not read yet. Storing "not ready" makes
            // the next call that gets CDS_DISC_OK count as an arrival, so the drive is grabbed
            // again and the disc read afresh.
            grab->lastState = CDS_DRIVE_NOT_READY;
            return status;
        }
        int profile = 0;
        char name[80] = {};
        if (burn_disc_get_profile(drive, &profile, name) == 1)
            status.kind = profile == 0x09 ? DiscMediaStatus::Kind::CDR
                          : profile == 0x0a ? DiscMediaStatus::Kind::CDRW
                                            : DiscMediaStatus::Kind::Other;
        status.blank = disc == BURN_DISC_BLANK;
        const off_t bytes = burn_disc_available_space(drive, nullptr);
        // From bytes to sectors of 2048 bytes: 737280000 bytes give 360000 sectors, or 80 minutes.
        // Zero and negative answers become 0, since a negative one would turn into a huge unsigned
        // number.
        status.freeSectors = bytes > 0 ? quint64(bytes) / 2048 : 0;
        burn_speed_descriptor* speeds = nullptr;
        if (burn_drive_get_speedlist(drive, &speeds) > 0) {
            // The list may name a speed more than once, so each value is taken once; the sort then
            // puts the fastest first. The list belongs to the caller and is freed after the copy.
            for (burn_speed_descriptor* s = speeds; s; s = s->next)
                if (s->write_speed > 0 && !status.speeds.contains(s->write_speed))
                    status.speeds.append(s->write_speed);
            std::sort(status.speeds.begin(), status.speeds.end(), std::greater<>());
            burn_drive_free_speedlist(&speeds);
        }
        return status;
    }

    bool reserve(const QString& address, DiscDriveCapabilities* capabilities) override
    {
        // A drive already held succeeds at once, and capabilities is left as it was passed.
        if (m_grabs.contains(address))
            return true;
        if (!address.startsWith(QLatin1String("/dev/")) || address.size() >= BURN_DRIVE_ADR_LEN)
            return false;
        std::lock_guard lock(libburnlibrary::lock());
        // libburn is started here, on the first reservation, so listing drives does not need it.
        if (!libburnlibrary::start())
            return false;
        Grab grab;
        if (!grabDrive(address, grab))
            return false;
        if (capabilities)
            capabilities->cdText = grab.cdText;
        m_grabs.insert(address, grab);
        return true;
    }

    void release(const QString& address, bool eject) override
    {
        // An address that is not held is ignored, so releasing twice does no harm.
        const auto grab = m_grabs.find(address);
        if (grab == m_grabs.end())
            return;
        std::lock_guard lock(libburnlibrary::lock());
        burn_drive_release(grab->infos[0].drive, eject ? 1 : 0);
        burn_drive_info_free(grab->infos);
        m_grabs.erase(grab);
    }

    bool setTrayOpen(const QString& address, bool open) override
    {
        // A grabbed drive is refused; DiscDevice::withoutGrab gives the grab back before it calls
        // this.
        if (m_grabs.contains(address))
            return false;
        NodeDescriptor node(address);
        return node.fd() >= 0 && ::ioctl(node.fd(), open ? CDROMEJECT : CDROMCLOSETRAY, 0) == 0;
    }

private:
    struct Grab {
        // Allocated by libburn and owned by the entry in m_grabs; release() and regrab() free it
        // after releasing the drive. Copying a Grab copies only the pointer.
        burn_drive_info* infos = nullptr;
        bool cdText = false;
        int lastState = CDS_NO_INFO;
    };

    static bool grabDrive(const QString& address, Grab& grab)
    {
        // grabDrive and regrab do not take the libburn lock themselves: reserve() and status()
        // hold it around them.
        QByteArray requested = QFile::encodeName(address);
        // A grab by address leaves a whitelist behind that would hide the
        // other drives from the burn's own scan.
        burn_drive_clear_whitelist();
        const bool grabbed = burn_drive_scan_and_grab(&grab.infos, requested.data(), 1) == 1 && grab.infos;
        burn_drive_clear_whitelist();
        if (!grabbed)
            return false;
        // The drive's ability to write session-at-once blocks is taken as the sign that it can
        // write CD-TEXT.
        grab.cdText = (grab.infos[0].sao_block_types & BURN_BLOCK_SAO) != 0;
        // The grab has just read what was in the drive, so a disc seen next is not a new one. If
        // the drive is empty, the next status() call stores the real state, and a later disc
        // counts as arrived.
        grab.lastState = CDS_DISC_OK;
        return true;
    }

    static bool regrab(const QString& address, Grab& grab)
    {
        // The old drive and its infos go first, because grabDrive overwrites the pointer to them.
        burn_drive_release(grab.infos[0].drive, 0);
        burn_drive_info_free(grab.infos);
        grab.infos = nullptr;
        return grabDrive(address, grab);
    }

    // The cdrom driver's table: one column per drive under "drive name".
    QHash<QString, QHash<QString, bool>> cdromTable() const
    {
        QHash<QString, QHash<QString, bool>> table;
        QFile file(QDir(m_root).filePath(QStringLiteral("proc/sys/dev/cdrom/info")));
        if (!file.open(QIODevice::ReadOnly))
            return table;
        QStringList drives;
        const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
        for (const QByteArray& raw : lines) {
            const QString line = QString::fromLatin1(raw);
            const int colon = line.indexOf(QLatin1Char(':'));
            if (colon <= 0)
                continue;
            const QString key = line.left(colon).trimmed();
            // Values stand in the order of the "drive name" row. With drives "sr1, sr0", a row
            // "Can write CD-R" of "1, 0" sets the key true for sr1 and false for sr0.
            const QStringList values = line.mid(colon + 1).split(QLatin1Char('\t'), Qt::SkipEmptyParts);
            if (key == QLatin1String("drive name")) {
                drives.clear();
                for (const QString& v : values)
                    drives.append(v.trimmed());
                continue;
            }
            // Stops at the shorter of the two lists; rows that come before "drive name" find no
            // drives and add nothing.
            for (qsizetype i = 0; i < values.size() && i < drives.size(); ++i)
                table[drives[i]].insert(key, values[i].trimmed() == QLatin1String("1"));
        }
        return table;
    }

    QString m_root;
    // Keyed by device address; an entry means that libburn holds the drive.
    QHash<QString, Grab> m_grabs;
};

}  // namespace

// ---- device

DiscDevice::DiscDevice(const DiscDeviceInfo& info, std::shared_ptr<DiscDeviceBackend> backend)
    : m_info(info), m_backend(backend)
{
}

DiscDevice::~DiscDevice()
{
    release();
}

QString DiscDevice::displayName() const
{
    const QString name = (m_info.vendor + QLatin1Char(' ') + m_info.product).simplified();
    return name.isEmpty() ? m_info.address : name;
}

DiscMediaStatus DiscDevice::status()
{
    const auto backend = m_backend.lock();
    // The backend may be gone, or the drive no longer listed; both give a default status.
    if (!backend || !m_attached)
        return {};
    DiscMediaStatus status = backend->status(m_info.address);
    status.freeSectors = std::min(status.freeSectors, kMaximumSectors);
    status.speeds.removeIf([](int speed) { return speed <= 0 || speed > kMaximumSpeed; });
    // Without a readable disc the details are reset, so two such answers differ only in what is
    // really known and poll() reports no false change.
    if (status.media != DiscMediaStatus::Media::Present) {
        status.kind = DiscMediaStatus::Kind::Other;
        status.blank = false;
        status.freeSectors = 0;
        status.speeds.clear();
    }
    return status;
}

bool DiscDevice::reserve()
{
    if (m_reserved)
        return true;
    const auto backend = m_backend.lock();
    DiscDriveCapabilities capabilities;
    if (!backend || !m_attached || !backend->reserve(m_info.address, &capabilities))
        return false;
    m_info.cdText = capabilities.cdText;
    m_reserved = true;
    // Taken before the timer starts, so the first poll signals only what changed since the
    // reservation.
    m_last = status();
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(StatusPollMilliseconds);
        connect(m_timer, &QTimer::timeout, this, &DiscDevice::poll);
    }
    m_timer->start();
    return true;
}

void DiscDevice::release()
{
    if (!m_reserved)
        return;
    // Cleared even when the backend no longer exists and there is nothing left to hand back.
    m_reserved = false;
    if (m_timer)
        m_timer->stop();
    if (const auto backend = m_backend.lock())
        backend->release(m_info.address, false);
}

void DiscDevice::poll()
{
    const DiscMediaStatus now = status();
    if (now == m_last)
        return;
    m_last = now;
    emit statusChanged();
}

bool DiscDevice::withoutGrab(const std::function<bool(DiscDeviceBackend&)>& action)
{
    const auto backend = m_backend.lock();
    if (!backend || !m_attached)
        return false;
    // Remembered up front, so that a drive nobody had reserved is not grabbed afterwards.
    const bool reserved = m_reserved;
    if (reserved)
        backend->release(m_info.address, false);
    const bool done = action(*backend);
    // m_reserved now tells whether the drive was got back. No capabilities are asked for, as the
    // first reservation stored them.
    if (reserved)
        m_reserved = backend->reserve(m_info.address, nullptr);
    // Listeners hear of the change at once instead of at the next timer tick.
    poll();
    return done;
}

bool DiscDevice::openTray()
{
    return withoutGrab([this](DiscDeviceBackend& backend) { return backend.setTrayOpen(m_info.address, true); });
}

bool DiscDevice::closeTray()
{
    return withoutGrab([this](DiscDeviceBackend& backend) { return backend.setTrayOpen(m_info.address, false); });
}

bool DiscDevice::eject()
{
    const auto backend = m_backend.lock();
    if (!backend || !m_attached)
        return false;
    // With no grab there is nothing for libburn to eject, so the kernel's tray command does it; a
    // reserved drive is ejected by libburn as part of its release.
    if (!m_reserved)
        return openTray();
    backend->release(m_info.address, true);
    m_reserved = backend->reserve(m_info.address, nullptr);
    poll();
    return true;
}

// ---- list

DiscDevices::DiscDevices()
{
    m_timer = new QTimer(this);
    m_timer->setInterval(PollMilliseconds);
    connect(m_timer, &QTimer::timeout, this, &DiscDevices::poll);
}

DiscDevices& DiscDevices::shared()
{
    // Allocated once and not deleted, so no destructor of it runs at program exit.
    static DiscDevices* devices = new DiscDevices;
    return *devices;
}

std::shared_ptr<DiscDeviceBackend> DiscDevices::systemBackend(const QString& root)
{
    return std::make_shared<SystemBackend>(root);
}

std::shared_ptr<DiscDeviceBackend> DiscDevices::backend()
{
    // Made on first use, so passing a null backend to setBackend() brings the system's own back at
    // the next poll.
    if (!m_backend)
        m_backend = systemBackend(m_root);
    return m_backend;
}

std::shared_ptr<DiscDeviceBackend> DiscDevices::setBackend(std::shared_ptr<DiscDeviceBackend> backend)
{
    DiscDevices& devices = shared();
    // Holding the old backend through the poll keeps the devices' weak pointers valid, so their
    // reservations can still be released through it.
    auto old = std::exchange(devices.m_backend, std::move(backend));
    // Devices of the old backend are gone.
    devices.poll();
    return old;
}

QString DiscDevices::setRoot(const QString& root)
{
    DiscDevices& devices = shared();
    const QString old = std::exchange(devices.m_root, root.isEmpty() ? QStringLiteral("/") : root);
    // A system backend took its root when it was made, so it is dropped and poll() builds one with
    // the new root. A backend of another type stays in place.
    if (std::dynamic_pointer_cast<SystemBackend>(devices.m_backend))
        devices.m_backend.reset();
    devices.poll();
    return old;
}

std::shared_ptr<DiscDevice> DiscDevices::device(const QString& address) const
{
    for (const auto& device : m_devices)
        if (device->address() == address)
            return device;
    return nullptr;
}

void DiscDevices::poll()
{
    const auto backend = this->backend();
    QList<DiscDeviceInfo> infos = backend->scan();
    // Garbage: a drive without an address, or one listed twice.
    QStringList seen;
    infos.removeIf([&](const DiscDeviceInfo& info) {
        if (info.address.isEmpty() || seen.contains(info.address))
            return true;
        seen.append(info.address);
        return false;
    });
    QList<std::shared_ptr<DiscDevice>> gone;
    QList<std::shared_ptr<DiscDevice>> kept;
    for (const auto& device : m_devices) {
        // The address alone is not enough: a device made by an earlier backend is replaced even if
        // the new one lists the same drive.
        const bool listed = seen.contains(device->address()) && device->m_backend.lock() == backend;
        (listed ? kept : gone).append(device);
    }
    QList<std::shared_ptr<DiscDevice>> devices;
    QList<std::shared_ptr<DiscDevice>> appeared;
    for (const DiscDeviceInfo& info : infos) {
        // A known drive keeps its object, and with it its reservation and whoever holds it. If sr1
        // is known and the scan gives sr0 and sr1, the list becomes a new sr0 and the old sr1, and
        // only sr0 is announced.
        auto it = std::find_if(kept.cbegin(), kept.cend(), [&](const auto& d) { return d->address() == info.address; });
        if (it != kept.cend()) {
            devices.append(*it);
            continue;
        }
        auto device = std::shared_ptr<DiscDevice>(new DiscDevice(info, backend));
        devices.append(device);
        appeared.append(device);
    }
    // Replaced before the signals go out, so a slot that calls device() sees the new list.
    m_devices = devices;
    for (const auto& device : gone) {
        // The grab goes back before the device is detached; from then on its status is empty and
        // reserving or moving the tray fails. The local list keeps the object alive while the
        // signal is handled.
        device->release();
        device->m_attached = false;
        emit deviceDisappeared(device);
    }
    for (const auto& device : appeared)
        emit deviceAppeared(device);
}

DiscDevices::Watch::Watch()
{
    DiscDevices& devices = shared();
    // Only the first watch polls at once, so the list is current when its constructor returns;
    // further watches share the running timer.
    if (devices.m_watches++ == 0) {
        devices.poll();
        devices.m_timer->start();
    }
}

DiscDevices::Watch::~Watch()
{
    DiscDevices& devices = shared();
    // The last watch stops the polling; the devices found so far stay in the list.
    if (--devices.m_watches == 0)
        devices.m_timer->stop();
}
