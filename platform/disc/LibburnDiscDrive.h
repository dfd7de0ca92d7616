#pragma once
// A recorder driven through libburn. libburn is started once for the
// process and never takes over its signals.

#include "platform/disc/DiscDrive.h"

class LibburnDiscDrive : public DiscDrive {
public:
    // Only addresses that burn_drive_scan lists (directly or as the device
    // file a path leads to) open.
    static std::unique_ptr<DiscDrive> open(const QString& address, QString* error);

    ~LibburnDiscDrive() override;

    QString address() const override;
    DiscDriveCapabilities capabilities() const override;
    bool write(const DiscLayout& layout, std::vector<std::unique_ptr<DiscTrackSource>> sources,
               QString* error = nullptr) override;
    DiscDriveStatus status() const override;
    void cancel() override;
    void wait() override;
    bool eject() override;

private:
    LibburnDiscDrive();
    struct Private;
    std::unique_ptr<Private> d;
};
