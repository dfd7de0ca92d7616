#pragma once
// A CD recorder. Opened by address, it writes one audio layout on a thread
// of its own, pulling each track's audio from a source one sector at a time,
// and reports its state for the main thread to poll. Without a hook, an
// address opens a libburn drive; tests install a simulated drive
// (SimulatedDiscDrive) through setOpener.

#include "platform/disc/DiscLayout.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The audio of one track, read on the drive's thread in order.
class DiscTrackSource {
public:
    virtual ~DiscTrackSource() = default;
    // Fills one sector: 588 frames of interleaved signed 16-bit
    // little-endian stereo (DiscLayout::sectorBytes bytes). False ends the
    // write as failed.
    virtual bool readSector(char* sector) = 0;
};

struct DiscDriveCapabilities {
    bool isrc = false;
    bool indexPoints = false;
    bool cdText = false;
    // Write speeds the drive offers with its medium, kB/s, fastest first.
    QList<int> writeSpeeds;

    bool operator==(const DiscDriveCapabilities&) const = default;
};

enum class DiscDriveState {
    Idle,
    Spawning,
    Grabbing,
    LeadIn,
    Writing,
    Pregap,
    Closing,
    LeadOut,
};

struct DiscDriveStatus {
    DiscDriveState state = DiscDriveState::Idle;
    // The track being written, from 1; 0 before the first.
    int track = 0;
    // Sectors of the whole disc, track 1's pregap included.
    quint64 sectorsDone = 0;
    quint64 sectorsTotal = 0;
    // Set once a write has ended (state Idle again).
    bool finished = false;
    // The disc was written completely and the drive says it wrote well.
    bool wroteWell = false;
    // The drive's text when the write failed or was cancelled.
    QString message;
};

class DiscDrive {
public:
    using Opener = std::function<std::unique_ptr<DiscDrive>(const QString& address, QString* error)>;

    // Only an address the drive scan lists opens; anything else (a file, a
    // "stdio:" pseudo-drive) fails with the reason in error. Main thread.
    static std::unique_ptr<DiscDrive> open(const QString& address, QString* error = nullptr);
    // Replaces how addresses open; an empty opener restores the libburn
    // backend. Gives back the opener it replaces.
    static Opener setOpener(Opener opener);

    // Cancels a running write and waits for the drive's thread.
    virtual ~DiscDrive() = default;

    virtual QString address() const = 0;
    virtual DiscDriveCapabilities capabilities() const = 0;

    // Starts writing the layout in session-at-once mode and returns; one
    // source per track, kept until the drive's thread ends. The drive ejects
    // the disc when the write ends, whether it wrote well or not. Fails
    // (false, nothing written) on a layout a CD cannot hold, a source count
    // that does not match, or a drive that is already writing.
    virtual bool write(const DiscLayout& layout, std::vector<std::unique_ptr<DiscTrackSource>> sources,
                       QString* error = nullptr) = 0;
    // Any thread.
    virtual DiscDriveStatus status() const = 0;
    // Asks a running write to stop; the status reports it failed.
    virtual void cancel() = 0;
    // Returns once the drive's thread has ended (at once without a write).
    virtual void wait() = 0;
    virtual bool eject() = 0;
};
