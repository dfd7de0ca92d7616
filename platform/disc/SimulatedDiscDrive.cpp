/*
 * Plays the part of a disc recorder by writing the audio sectors to an image file and the layout
 * to a property list. write() checks its input and saves the layout on the caller's thread, then
 * starts a worker that steps through the drive states, copies the sectors, drops the sources and
 * publishes the result. The worker and its callers share the status under a mutex, and an atomic
 * flag that is read before each sector carries a cancel. The device backend separately keeps a
 * list of such drives and their reservations under its own mutex.
 */
#include "platform/disc/SimulatedDiscDrive.h"

#include "platform/foundation/PropertyList.h"

#include <QFile>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

struct SimulatedDiscDrive::Private {
    Settings settings;
    mutable std::mutex mutex;
    DiscDriveStatus status;
    std::atomic<bool> cancelled{false};
    // write(), wait() and the destructor use this object without the mutex, so they belong to one
    // owning thread.
    std::thread thread;
    std::vector<std::unique_ptr<DiscTrackSource>> sources;
    DiscLayout layout;

    // Publishes a state from the worker. The callback gets a copy after the mutex is released, so
    // it may call status(), which takes the same mutex. It must not call wait(), which would make
    // the worker join itself.
    void set(DiscDriveState state, int track)
    {
        DiscDriveStatus now;
        {
            std::lock_guard lock(mutex);
            status.state = state;
            status.track = track;
            now = status;
        }
        if (settings.stateChanged)
            settings.stateChanged(now);
        // Each state lasts as long as a sector, so a polling test sees it.
        pause();
    }
    void pause() const
    {
        if (settings.delayPerSector.count() > 0)
            std::this_thread::sleep_for(settings.delayPerSector);
    }
    void run();
    QString writeSectors(QFile& image);
};

QString SimulatedDiscDrive::Private::writeSectors(QFile& image)
{
    // Sectors reach the image in runs of whole pages (256 sectors are 147
    // pages), as a burner's buffer would take them: a write per sector costs
    // more than the audio it carries.
    constexpr qsizetype batchSectors = 256;
    std::vector<char> batch(size_t(batchSectors) * DiscLayout::sectorBytes);
    qsizetype batched = 0;
    // An empty string means success, here and in put().
    auto flush = [&]() -> QString {
        const qint64 bytes = qint64(batched) * DiscLayout::sectorBytes;
        // Reset before the write, so that after a failed write the flush in failed() finds nothing
        // left and does not write the same sectors again.
        batched = 0;
        if (bytes && image.write(batch.data(), bytes) != bytes)
            return QStringLiteral("The image could not be written: %1").arg(image.errorString());
        return {};
    };
    quint64 written = 0;
    auto put = [&](const char* bytes) -> QString {
        if (cancelled.load())
            return QStringLiteral("The write was cancelled.");
        // Counts from zero and includes the pregap: 5 leaves five sectors in the image and fails
        // on the sixth. A negative value turns the failure off.
        if (settings.failAtSector >= 0 && written == quint64(settings.failAtSector))
            return settings.failureMessage;
        pause();
        std::memcpy(batch.data() + batched * DiscLayout::sectorBytes, bytes, DiscLayout::sectorBytes);
        if (++batched == batchSectors)
            if (QString failure = flush(); !failure.isEmpty())
                return failure;
        ++written;
        std::lock_guard lock(mutex);
        // Counts sectors still waiting in the batch, so progress can run up to 255 sectors ahead
        // of the image.
        status.sectorsDone = written;
        return {};
    };
    // What was written before a failure stays in the image.
    auto failed = [&](const QString& failure) {
        flush();
        return failure;
    };
    char sector[DiscLayout::sectorBytes];
    set(DiscDriveState::Pregap, 1);
    std::fill(std::begin(sector), std::end(sector), 0);
    for (int i = 0; i < DiscLayout::firstPregapSectors; ++i)
        if (QString failure = put(sector); !failure.isEmpty())
            return failed(failure);
    for (qsizetype t = 0; t < layout.tracks.size(); ++t) {
        set(DiscDriveState::Writing, int(t + 1));
        for (quint64 s = 0; s < layout.tracks[t].sectors; ++s) {
            if (!sources[size_t(t)]->readSector(sector))
                return failed(QStringLiteral("The audio of track %1 could not be read.").arg(t + 1));
            if (QString failure = put(sector); !failure.isEmpty())
                return failed(failure);
        }
    }
    // Writes the last, partly filled batch. With 600 sectors in all, put() flushes after 256 and
    // 512, and the remaining 88 are written here.
    return flush();
}

void SimulatedDiscDrive::Private::run()
{
    set(DiscDriveState::Spawning, 0);
    set(DiscDriveState::Grabbing, 0);
    set(DiscDriveState::LeadIn, 0);
    QFile image(settings.imagePath);
    QString failure;
    // Unbuffered, because the batch already is the buffer: a write error then shows in the result
    // of write() instead of at close(), which reports nothing here.
    if (!image.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        failure = QStringLiteral("The image could not be created: %1").arg(image.errorString());
    else
        failure = writeSectors(image);
    image.close();
    // A failed or cancelled write skips these states and goes straight to Idle.
    if (failure.isEmpty()) {
        set(DiscDriveState::Closing, int(layout.tracks.size()));
        set(DiscDriveState::LeadOut, int(layout.tracks.size()));
    }
    // The sources point into their owner's graph, which is taken down once
    // this thread has ended.
    sources.clear();
    DiscDriveStatus now;
    {
        // The outcome changes in one step under the lock, so a poll never sees a finished write
        // without its result. It comes after the image is closed and the sources are gone, so both
        // hold for whoever sees finished.
        std::lock_guard lock(mutex);
        status.state = DiscDriveState::Idle;
        status.finished = true;
        status.wroteWell = failure.isEmpty();
        status.message = failure;
        now = status;
    }
    if (settings.stateChanged)
        settings.stateChanged(now);
}

DiscDrive::Opener SimulatedDiscDrive::opener(const Settings& settings)
{
    return [settings](const QString& address, QString* error) -> std::unique_ptr<DiscDrive> {
        if (address != settings.address) {
            if (error)
                *error = QStringLiteral("No drive at “%1”.").arg(address);
            return nullptr;
        }
        return std::make_unique<SimulatedDiscDrive>(settings);
    };
}

SimulatedDiscDrive::SimulatedDiscDrive(const Settings& settings)
    : d(std::make_unique<Private>())
{
    d->settings = settings;
}

SimulatedDiscDrive::~SimulatedDiscDrive()
{
    // Cancelling first ends a running write at its next sector instead of after the whole layout.
    // The join must follow, because the worker uses the private data and destroying a joinable
    // std::thread ends the process.
    cancel();
    wait();
}

QString SimulatedDiscDrive::address() const
{
    return d->settings.address;
}

DiscDriveCapabilities SimulatedDiscDrive::capabilities() const
{
    return d->settings.capabilities;
}

bool SimulatedDiscDrive::write(const DiscLayout& layout, std::vector<std::unique_ptr<DiscTrackSource>> sources,
                               QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // A thread stays joinable after its function has returned, so only the finished flag tells a
    // running write from one that is merely not joined yet.
    if (d->thread.joinable()) {
        std::lock_guard lock(d->mutex);
        if (!d->status.finished)
            return fail(QStringLiteral("The drive is already writing."));
    }
    if (const QString problem = layout.problem(); !problem.isEmpty())
        return fail(problem);
    if (sources.size() != size_t(layout.tracks.size()))
        return fail(QStringLiteral("Each track needs one source."));
    for (const auto& source : sources)
        if (!source)
            return fail(QStringLiteral("Each track needs one source."));
    // Joins the previous worker, which may still be in its last callback. It comes after the lock
    // above is released, since that callback may ask for status(), and before the thread object is
    // assigned again, which must not happen while it is joinable.
    wait();
    PlatformError plistError;
    if (!PropertyList::writeFile(layout.properties(), d->settings.layoutPath, &plistError))
        return fail(QStringLiteral("The layout could not be written."));
    d->layout = layout;
    d->sources = std::move(sources);
    // Cleared before the thread starts, so a cancel() from an earlier write has no effect and one
    // that follows this write() is not lost.
    d->cancelled = false;
    {
        std::lock_guard lock(d->mutex);
        // Replaces the previous outcome before the worker exists, so a poll right after write()
        // cannot take the old result for the new one.
        d->status = {};
        d->status.state = DiscDriveState::Spawning;
        d->status.sectorsTotal = layout.totalSectors();
    }
    d->thread = std::thread([this] { d->run(); });
    return true;
}

DiscDriveStatus SimulatedDiscDrive::status() const
{
    std::lock_guard lock(d->mutex);
    return d->status;
}

void SimulatedDiscDrive::cancel()
{
    // Only put() looks at the flag. A cancel that arrives after the last sector therefore changes
    // nothing, and the write still ends well.
    d->cancelled = true;
}

void SimulatedDiscDrive::wait()
{
    if (d->thread.joinable())
        d->thread.join();
}

bool SimulatedDiscDrive::eject()
{
    return true;
}

// ---- device list

SimulatedDiscDrive::DeviceBackend::DeviceBackend(QList<Settings> drives) : m_drives(std::move(drives)) {}

QList<SimulatedDiscDrive::Settings> SimulatedDiscDrive::DeviceBackend::drives() const
{
    std::lock_guard lock(m_mutex);
    return m_drives;
}

void SimulatedDiscDrive::DeviceBackend::setDrives(const QList<Settings>& drives)
{
    // Reservations are kept by address and stay as they are, so a drive that is removed and listed
    // again is still reserved.
    std::lock_guard lock(m_mutex);
    m_drives = drives;
}

// Call it with the mutex held and drop the pointer before releasing it, since setDrives() replaces
// the list it points into. The first drive with the address wins.
SimulatedDiscDrive::Settings* SimulatedDiscDrive::DeviceBackend::find(const QString& address)
{
    for (Settings& drive : m_drives)
        if (drive.address == address)
            return &drive;
    return nullptr;
}

void SimulatedDiscDrive::DeviceBackend::update(const QString& address, const std::function<void(Settings&)>& change)
{
    // The change runs under the lock, so it must not call back into this backend. An unknown
    // address is ignored.
    std::lock_guard lock(m_mutex);
    if (Settings* drive = find(address))
        change(*drive);
}

bool SimulatedDiscDrive::DeviceBackend::isReserved(const QString& address) const
{
    std::lock_guard lock(m_mutex);
    return m_reserved.contains(address);
}

QList<DiscDeviceInfo> SimulatedDiscDrive::DeviceBackend::scan()
{
    std::lock_guard lock(m_mutex);
    QList<DiscDeviceInfo> infos;
    // Detached drives are left out. CD-Text support is reported only while the drive is reserved;
    // before that it reads as false even if the drive has it.
    for (const Settings& drive : m_drives)
        if (drive.attached)
            infos.append({drive.address, drive.vendor, drive.product, drive.writesCD, drive.canOpenTray,
                          m_reserved.contains(drive.address) && drive.capabilities.cdText});
    return infos;
}

DiscMediaStatus SimulatedDiscDrive::DeviceBackend::status(const QString& address)
{
    std::lock_guard lock(m_mutex);
    const Settings* drive = find(address);
    if (!drive || !drive->attached)
        return {};
    DiscMediaStatus status = drive->media;
    // A disc without speeds of its own takes the drive's write speeds.
    if (status.media == DiscMediaStatus::Media::Present && status.speeds.isEmpty())
        status.speeds = drive->capabilities.writeSpeeds;
    return status;
}

bool SimulatedDiscDrive::DeviceBackend::reserve(const QString& address, DiscDriveCapabilities* capabilities)
{
    std::lock_guard lock(m_mutex);
    const Settings* drive = find(address);
    if (!drive || !drive->attached)
        return false;
    // Reserving twice succeeds and keeps one entry, so a single release() frees the drive.
    if (!m_reserved.contains(address))
        m_reserved.append(address);
    if (capabilities)
        *capabilities = drive->capabilities;
    return true;
}

void SimulatedDiscDrive::DeviceBackend::release(const QString& address, bool eject)
{
    std::lock_guard lock(m_mutex);
    // The reservation goes even if the drive has since left the list.
    m_reserved.removeAll(address);
    if (Settings* drive = find(address); drive && eject) {
        drive->media = {};
        drive->media.trayOpen = true;
    }
}

bool SimulatedDiscDrive::DeviceBackend::setTrayOpen(const QString& address, bool open)
{
    std::lock_guard lock(m_mutex);
    Settings* drive = find(address);
    if (!drive || !drive->attached || !drive->canOpenTray || m_reserved.contains(address))
        return false;
    // The tray comes back empty: tests put a disc in as they need.
    drive->media = {};
    drive->media.trayOpen = open;
    return true;
}
