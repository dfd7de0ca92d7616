#pragma once
// The CD drives attached to the machine, for choosing one to burn with.
// The list is read again every 2 s while someone watches it (DiscDevices::
// Watch) and reports drives appearing and disappearing on the main thread.
// A DiscDevice tells what its drive is and, once reserved (an exclusive
// grab), what disc it holds, polled once a second. Opening and closing the
// tray and ejecting let go of the grab for the moment they take. Without a
// backend installed the drives are those /sys/class/block/sr* lists,
// described by /proc/sys/dev/cdrom/info and examined through libburn;
// tests install SimulatedDiscDrive::DeviceBackend. Main thread.

#include "platform/disc/DiscDrive.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// What a drive holds.
struct DiscMediaStatus {
    enum class Media { None, InTransition, Present };
    enum class Kind { CDR, CDRW, Other };
    Media media = Media::None;
    bool trayOpen = false;
    Kind kind = Kind::Other;
    bool blank = false;
    // Sectors of 1/75 s still free on the disc.
    quint64 freeSectors = 0;
    // Write speeds the disc allows, kB/s as libburn counts them.
    QList<int> speeds;

    bool operator==(const DiscMediaStatus&) const = default;
};

struct DiscDeviceInfo {
    // The address DiscDrive::open takes.
    QString address;
    QString vendor;
    QString product;
    bool writesCD = false;
    bool canOpenTray = false;
    bool cdText = false;

    bool operator==(const DiscDeviceInfo&) const = default;
};

// How the list and the drives are reached. Main thread.
class DiscDeviceBackend {
public:
    virtual ~DiscDeviceBackend() = default;
    // Every drive, in the order the system lists them.
    virtual QList<DiscDeviceInfo> scan() = 0;
    virtual DiscMediaStatus status(const QString& address) = 0;
    // An exclusive grab; the drive's capabilities once grabbed.
    virtual bool reserve(const QString& address, DiscDriveCapabilities* capabilities) = 0;
    virtual void release(const QString& address, bool eject) = 0;
    // Only while not grabbed.
    virtual bool setTrayOpen(const QString& address, bool open) = 0;
};

class DiscDevices;

class DiscDevice : public QObject {
    Q_OBJECT
public:
    static constexpr int StatusPollMilliseconds = 1000;
    // libburn's speed of a 1× audio CD, kB/s.
    static constexpr double SpeedCD1x = 176.4;

    ~DiscDevice() override;

    const DiscDeviceInfo& info() const { return m_info; }
    QString address() const { return m_info.address; }
    // Vendor and product.
    QString displayName() const;
    bool writesCD() const { return m_info.writesCD; }
    bool canOpenTray() const { return m_info.canOpenTray; }
    // Known once reserved.
    bool cdText() const { return m_info.cdText; }
    // Still listed.
    bool isAttached() const { return m_attached; }

    // Read now, made sane: a drive gone or garbled reads as holding nothing.
    DiscMediaStatus status();
    bool reserve();
    void release();
    bool isReserved() const { return m_reserved; }
    bool openTray();
    bool closeTray();
    bool eject();

signals:
    // The disc or the tray changed (polled while reserved).
    void statusChanged();

private:
    friend class DiscDevices;
    DiscDevice(const DiscDeviceInfo& info, std::shared_ptr<DiscDeviceBackend> backend);
    void poll();
    bool withoutGrab(const std::function<bool(DiscDeviceBackend&)>& action);

    DiscDeviceInfo m_info;
    std::weak_ptr<DiscDeviceBackend> m_backend;
    DiscMediaStatus m_last;
    class QTimer* m_timer = nullptr;
    bool m_reserved = false;
    bool m_attached = true;
};

class DiscDevices : public QObject {
    Q_OBJECT
public:
    static constexpr int PollMilliseconds = 2000;

    static DiscDevices& shared();
    // Replaces the backend (none: the system's); gives back the one replaced.
    // The list is read again at once.
    static std::shared_ptr<DiscDeviceBackend> setBackend(std::shared_ptr<DiscDeviceBackend> backend);
    // The folder the system's backend reads sys/ and proc/ under ("/" by
    // default); gives back the one replaced.
    static QString setRoot(const QString& root);
    // The system's backend, reading under `root`.
    static std::shared_ptr<DiscDeviceBackend> systemBackend(const QString& root);

    QList<std::shared_ptr<DiscDevice>> devices() const { return m_devices; }
    std::shared_ptr<DiscDevice> device(const QString& address) const;
    // Reads the list and reports what changed.
    void poll();

    // Keeps the list polled while it lives.
    class Watch {
    public:
        Watch();
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
    };

signals:
    void deviceAppeared(const std::shared_ptr<DiscDevice>& device);
    void deviceDisappeared(const std::shared_ptr<DiscDevice>& device);

private:
    DiscDevices();
    std::shared_ptr<DiscDeviceBackend> backend();

    std::shared_ptr<DiscDeviceBackend> m_backend;
    QString m_root = QStringLiteral("/");
    QList<std::shared_ptr<DiscDevice>> m_devices;
    class QTimer* m_timer = nullptr;
    int m_watches = 0;
};
