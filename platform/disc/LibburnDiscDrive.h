#pragma once
// A recorder driven through libburn. libburn is started once for the
// process and never takes over its signals; its messages are queued, never
// printed, and a failed write reports the most severe of them.

#include "platform/disc/DiscDrive.h"

namespace burn {
struct burn_disc;
}

class LibburnDiscDrive : public DiscDrive {
public:
    // Only an address that burn_drive_scan lists, given directly or as a
    // path that leads to it, opens; pseudo-drives ("stdio:") never do.
    static std::unique_ptr<DiscDrive> open(const QString& address, QString* error);

    // The libburn disc of a layout: one audio session in which every track
    // reads its source through a fifo. The sources must outlive the disc.
    // Null with the reason when libburn refuses a part of the layout. Free
    // it with burn_disc_free.
    static burn::burn_disc* discForLayout(const DiscLayout& layout, const std::vector<DiscTrackSource*>& sources,
                                    QString* error = nullptr);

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
