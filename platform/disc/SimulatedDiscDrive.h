#pragma once
// A drive that writes to files: every sector of the disc (track 1's 150
// silent sectors first, then each source in turn) into an image file, and
// the layout into a property list. It reads its sources on its own thread as
// libburn does. Tests install it with DiscDrive::setOpener(
// SimulatedDiscDrive::opener(settings)) and put back what it replaced; the
// device list sees simulated drives through a DeviceBackend installed with
// DiscDevices::setBackend.

#include "platform/disc/DiscDevices.h"
#include "platform/disc/DiscDrive.h"

#include <chrono>
#include <mutex>

class SimulatedDiscDrive : public DiscDrive {
public:
    struct Settings {
        // The only address that opens; others fail as unknown drives.
        QString address = QStringLiteral("simulated:0");
        QString imagePath;
        QString layoutPath;
        DiscDriveCapabilities capabilities{true, true, true, {7056, 3528, 1764, 706}};
        // The write fails before writing this sector of the disc (counted
        // from the start of track 1's pregap); negative for never.
        qint64 failAtSector = -1;
        QString failureMessage = QStringLiteral("Simulated write error");
        // Time taken by each sector, so that tests can act mid-write.
        std::chrono::microseconds delayPerSector{0};
        // Called on the drive's thread with each new state before the drive
        // goes on, so that a test can hold it in that state.
        std::function<void(const DiscDriveStatus&)> stateChanged;

        // The drive as the device list sees it.
        QString vendor = QStringLiteral("Sonavel");
        QString product = QStringLiteral("Simulated Recorder");
        bool writesCD = true;
        bool canOpenTray = true;
        // Listed while attached: clear it to unplug the drive.
        bool attached = true;
        // The disc it holds, a blank 80-minute CD-R unless told otherwise;
        // its speeds are the capabilities' write speeds.
        DiscMediaStatus media{DiscMediaStatus::Media::Present, false, DiscMediaStatus::Kind::CDR, true, 359849, {}};
    };

    // Simulated drives for the device list, changed by tests as they go.
    class DeviceBackend final : public DiscDeviceBackend {
    public:
        explicit DeviceBackend(QList<Settings> drives = {});
        QList<Settings> drives() const;
        void setDrives(const QList<Settings>& drives);
        // Changes the drive at `address`, if any.
        void update(const QString& address, const std::function<void(Settings&)>& change);
        bool isReserved(const QString& address) const;

        QList<DiscDeviceInfo> scan() override;
        DiscMediaStatus status(const QString& address) override;
        bool reserve(const QString& address, DiscDriveCapabilities* capabilities) override;
        void release(const QString& address, bool eject) override;
        bool setTrayOpen(const QString& address, bool open) override;

    private:
        Settings* find(const QString& address);
        mutable std::mutex m_mutex;
        QList<Settings> m_drives;
        QStringList m_reserved;
    };

    static Opener opener(const Settings& settings);

    explicit SimulatedDiscDrive(const Settings& settings);
    ~SimulatedDiscDrive() override;

    QString address() const override;
    DiscDriveCapabilities capabilities() const override;
    bool write(const DiscLayout& layout, std::vector<std::unique_ptr<DiscTrackSource>> sources,
               QString* error = nullptr) override;
    DiscDriveStatus status() const override;
    void cancel() override;
    void wait() override;
    bool eject() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
