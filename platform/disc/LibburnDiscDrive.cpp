/*
 * Burns an audio CD through libburn. open() matches the address against a drive scan and grabs the
 * drive; write() turns the layout into a libburn disc, then starts the burn and a thread running
 * monitor(). Audio flows from a DiscTrackSource through readSource() and a fifo into libburn,
 * while monitor() copies progress into a status that callers poll, then frees the disc and ejects.
 * libburnMutex serialises opening, preparing, cancelling and releasing across drives; each drive's
 * own mutex covers its status. An object writes one disc, since the grab is gone afterwards.
 */
#include "platform/disc/LibburnDiscDrive.h"
#include "platform/disc/LibburnLibrary.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

using namespace burn;

namespace {

std::mutex libburnMutex;

// The library once per process, opened on first use. Its signal handling
// is never installed, so the program's own handlers stay; messages go to
// the queue only.
bool startLibburn()
{
    // The initialiser runs once, so a failed start is remembered too and not tried again in this
    // process.
    static const bool started = [] {
        if (!libburnlibrary::available() || !burn_initialize())
            return false;
        burn_msgs_set_severities(const_cast<char*>("SORRY"), const_cast<char*>("NEVER"),
                                 const_cast<char*>("libburn: "));
        return true;
    }();
    return started;
}

QString startFailure()
{
    QString message = QStringLiteral("The disc recording library could not start.");
    if (!libburnlibrary::available())
        message += QLatin1Char(' ') + QString::fromLocal8Bit(libburnlibrary::failure());
    return message;
}

// libburn's texts run over lines and end in separators.
QString tidied(const char* text)
{
    QString message = QString::fromLocal8Bit(text).simplified();
    while (message.endsWith(QLatin1Char(',')) || message.endsWith(QLatin1Char(':')))
        message.chop(1);
    return message;
}

// libburn drops queued messages that rank below the severity asked for, so asking for NEVER
// empties the queue. Called before a step whose own failure text is wanted.
void discardMessages()
{
    int code = 0, osErrno = 0;
    char text[BURN_MSGS_MESSAGE_LEN];
    char severity[80];
    burn_msgs_obtain(const_cast<char*>("NEVER"), &code, text, &osErrno, severity);
}

// The most severe queued message, the first of its rank.
QString mostSevereMessage()
{
    QString message;
    int rank = -1;
    int code = 0, osErrno = 0;
    char text[BURN_MSGS_MESSAGE_LEN];
    char severity[80];
    while (burn_msgs_obtain(const_cast<char*>("SORRY"), &code, text, &osErrno, severity) == 1) {
        int number = 0;
        if (burn_text_to_sev(severity, &number, 0) <= 0)
            number = 0;
        // Only a higher rank replaces the text, so the first of equals stays. Starting from -1
        // lets a message of unknown severity, ranked 0, still be kept. The loop runs until the
        // queue has nothing left of SORRY or worse.
        if (number > rank) {
            rank = number;
            message = tidied(text);
        }
    }
    return message;
}

// A track's source as libburn reads it: one sector per call.
struct SourceData {
    // Borrowed: its owner must keep it alive until the libburn disc is freed.
    DiscTrackSource* source;
    off_t size;
    std::atomic<bool>* cancelled;
    quint64 left;
};

// Fills the buffer with whole sectors and returns the bytes written, 0 once the track is used up
// and -1 on cancellation or a failed sector. A request for 5000 bytes with enough audio left
// yields two sectors, 4704 bytes; the last 296 stay untouched.
int readSource(burn_source* source, unsigned char* buffer, int size)
{
    auto* data = static_cast<SourceData*>(source->data);
    int done = 0;
    while (size - done >= DiscLayout::sectorBytes && data->left > 0) {
        if (data->cancelled && data->cancelled->load())
            return -1;
        if (!data->source->readSector(reinterpret_cast<char*>(buffer + done)))
            return -1;
        done += DiscLayout::sectorBytes;
        --data->left;
    }
    return done;
}

off_t sourceSize(burn_source* source)
{
    return static_cast<SourceData*>(source->data)->size;
}

int setSourceSize(burn_source* source, off_t size)
{
    static_cast<SourceData*>(source->data)->size = size;
    return 1;
}

void freeSource(burn_source* source)
{
    delete static_cast<SourceData*>(source->data);
}

int cancelSource(burn_source*)
{
    return 1;
}

burn_source* makeSource(DiscTrackSource* track, quint64 sectors, std::atomic<bool>* cancelled)
{
    // burn_source_free() ends with free(), so the memory has to come from calloc rather than new;
    // zeroing also leaves unset fields null.
    auto* source = static_cast<burn_source*>(calloc(1, sizeof(burn_source)));
    if (!source)
        return nullptr;
    source->refcount = 1;
    source->version = 1;
    source->read = nullptr;
    source->read_xt = readSource;
    source->get_size = sourceSize;
    source->set_size = setSourceSize;
    source->free_data = freeSource;
    source->cancel = cancelSource;
    source->data = new SourceData{track, off_t(sectors * DiscLayout::sectorBytes), cancelled, sectors};
    return source;
}

// About a second of audio per track, buffered ahead of the writer.
constexpr int fifoChunks = 75;

// Returns a disc the caller must free with burn_disc_free(), or null with the reason in error. The
// layout is checked first, so the code below can rely on twelve-character ISRCs and ordered
// indexes. The sources and the cancelled flag are kept as plain pointers and must outlive the
// disc. Both callers hold libburnMutex.
burn_disc* makeDisc(const DiscLayout& layout, const std::vector<DiscTrackSource*>& sources,
                    std::atomic<bool>* cancelled, QString* error)
{
    auto fail = [error](burn_disc* disc, const QString& text) -> burn_disc* {
        if (error)
            *error = text;
        if (disc)
            burn_disc_free(disc);
        return nullptr;
    };
    if (const QString problem = layout.problem(); !problem.isEmpty())
        return fail(nullptr, problem);
    if (sources.size() != size_t(layout.tracks.size()))
        return fail(nullptr, QStringLiteral("Each track needs one source."));
    burn_disc* disc = burn_disc_create();
    burn_session* session = burn_session_create();
    const bool added = burn_disc_add_session(disc, session, BURN_POS_END) == 1;
    // The disc keeps its own reference to the session, so dropping this one leaves the pointer
    // usable for adding tracks, and freeing the disc later frees the session too.
    burn_session_free(session);
    if (!added)
        return fail(disc, QStringLiteral("The session could not be made."));
    for (qsizetype i = 0; i < layout.tracks.size(); ++i) {
        const DiscTrack& t = layout.tracks[i];
        const QString prefix = QStringLiteral("Track %1: ").arg(i + 1);
        burn_track* track = burn_track_create();
        int mode = BURN_AUDIO | (t.scms ? BURN_SCMS : BURN_COPY);
        if (t.preEmphasis)
            mode |= BURN_PREEMPHASIS;
        burn_track_define_data(track, 0, 0, 1, mode);
        bool ok = true;
        if (!t.isrc.isEmpty()) {
            char isrc[13] = {};
            std::memcpy(isrc, t.isrc.constData(), 12);
            ok = burn_track_set_isrc_string(track, isrc, 0) > 0;
        }
        // A gap from the source is index 0; track 1's silence is libburn's.
        if (ok && t.gapSectors > 0)
            ok = burn_track_set_index(track, 0, 0, 0) > 0 && burn_track_set_index(track, 1, unsigned(t.gapSectors), 0) > 0;
        else if (ok)
            ok = burn_track_set_index(track, 1, 0, 0) > 0;
        // Entry 0 is index 2. With a gap of 150 and indexes 400 and 900, the track gets index 0 at
        // 0, index 1 at 150, index 2 at 400 and index 3 at 900.
        for (qsizetype k = 0; ok && k < t.indexes.size(); ++k)
            ok = burn_track_set_index(track, int(k + 2), unsigned(t.indexes[k]), 0) > 0;
        if (!ok) {
            burn_track_free(track);
            return fail(disc, prefix + QStringLiteral("libburn refuses its ISRC or indexes."));
        }
        burn_source* source = makeSource(sources[size_t(i)], t.sectors, cancelled);
        burn_source* fifo = source ? burn_fifo_source_new(source, DiscLayout::sectorBytes, fifoChunks, 0) : nullptr;
        // The fifo and then the track take references of their own, so each local one is dropped
        // whether or not the step worked. After a failure that frees the chain; after success
        // burn_disc_free() does it later.
        if (source)
            burn_source_free(source);
        ok = fifo && burn_track_set_source(track, fifo) == BURN_SOURCE_OK;
        if (fifo)
            burn_source_free(fifo);
        ok = ok && burn_session_add_track(session, track, BURN_POS_END) == 1;
        burn_track_free(track);
        if (!ok)
            return fail(disc, prefix + QStringLiteral("libburn refuses its audio."));
    }
    return disc;
}

DiscDriveState stateOf(burn_drive_status status)
{
    switch (status) {
    case BURN_DRIVE_IDLE:
        return DiscDriveState::Idle;
    case BURN_DRIVE_SPAWNING:
        return DiscDriveState::Spawning;
    case BURN_DRIVE_GRABBING:
        return DiscDriveState::Grabbing;
    case BURN_DRIVE_WRITING_LEADIN:
        return DiscDriveState::LeadIn;
    case BURN_DRIVE_WRITING_PREGAP:
        return DiscDriveState::Pregap;
    case BURN_DRIVE_CLOSING_TRACK:
    case BURN_DRIVE_CLOSING_SESSION:
        return DiscDriveState::Closing;
    case BURN_DRIVE_WRITING_LEADOUT:
        return DiscDriveState::LeadOut;
    default:
        return DiscDriveState::Writing;
    }
}

}  // namespace

struct LibburnDiscDrive::Private {
    QString address;
    burn_drive_info* infos = nullptr;
    burn_drive* drive = nullptr;
    bool grabbed = false;
    DiscDriveCapabilities capabilities;

    // Guards status alone. write() takes it while holding libburnMutex, so code holding this one
    // must not go on to wait for libburnMutex.
    mutable std::mutex mutex;
    DiscDriveStatus status;
    std::atomic<bool> cancelled{false};
    std::thread thread;
    std::vector<std::unique_ptr<DiscTrackSource>> sources;
    burn_disc* disc = nullptr;
    burn_write_opts* options = nullptr;

    void monitor();
    void release(bool ejecting)
    {
        std::lock_guard lock(libburnMutex);
        if (grabbed)
            burn_drive_release(drive, ejecting ? 1 : 0);
        grabbed = false;
    }
};

// Runs on the drive's thread from the start of a write until libburn reports the drive idle, then
// gathers the outcome, frees what the write used and publishes the result. finished is set only
// after the release, so whoever sees it finds the grab already gone.
void LibburnDiscDrive::Private::monitor()
{
    burn_progress progress{};
    for (;;) {
        const burn_drive_status state = burn_drive_get_status(drive, &progress);
        if (state == BURN_DRIVE_IDLE)
            break;
        {
            std::lock_guard lock(mutex);
            status.state = stateOf(state);
            // libburn counts tracks from 0. Bytes become whole sectors, so 235200 give 100, and
            // the count is held at the total so that a display cannot run past its end.
            status.track = progress.track + 1;
            const quint64 sent = quint64(progress.buffered_bytes) / DiscLayout::sectorBytes;
            status.sectorsDone = std::min(sent, status.sectorsTotal);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Asked before release(), while the drive is still ours. A cancelled write counts as failed
    // even if the drive reports success.
    const bool wroteWell = burn_drive_wrote_well(drive) == 1 && !cancelled.load();
    QString message;
    if (!wroteWell) {
        std::lock_guard lock(libburnMutex);
        message = mostSevereMessage();
        if (cancelled.load())
            message = QStringLiteral("The write was cancelled.");
        else if (message.isEmpty())
            message = QStringLiteral("The drive could not write the disc.");
    }
    burn_disc_free(disc);
    disc = nullptr;
    burn_write_opts_free(options);
    options = nullptr;
    // The sources point into their owner's graph, which is taken down once
    // this thread has ended.
    sources.clear();
    release(true);
    std::lock_guard lock(mutex);
    status.state = DiscDriveState::Idle;
    status.finished = true;
    status.wroteWell = wroteWell;
    status.message = message;
    if (wroteWell)
        status.sectorsDone = status.sectorsTotal;
}

std::unique_ptr<DiscDrive> LibburnDiscDrive::open(const QString& address, QString* error)
{
    auto fail = [&](const QString& text) -> std::unique_ptr<DiscDrive> {
        if (error)
            *error = text;
        return nullptr;
    };
    const QString unknown = QStringLiteral("No drive at “%1”.").arg(address);
    // A pseudo-drive would write a file wherever a document or script points.
    if (address.isEmpty() || address.startsWith(QLatin1String("stdio:")) || address.size() >= BURN_DRIVE_ADR_LEN)
        return fail(unknown);
    std::lock_guard lock(libburnMutex);
    if (!startLibburn())
        return fail(startFailure());
    QByteArray requested = address.toLocal8Bit();
    char converted[BURN_DRIVE_ADR_LEN] = {};
    // A path such as a symbolic link may stand for a drive; libburn's own address replaces it. The
    // prefix is tested again because the conversion may have changed the text.
    if (burn_drive_convert_fs_adr(requested.data(), converted) == 1)
        requested = converted;
    if (requested.startsWith("stdio:") || burn_drive_is_enumerable_adr(requested.data()) != 1)
        return fail(unknown);

    // A grab by address leaves its whitelist behind, which would hide every
    // other drive from this scan.
    burn_drive_clear_whitelist();
    burn_drive_info* scanned = nullptr;
    unsigned int count = 0;
    int scan = 0;
    // 0 means the scan is still running. A negative result is a failure, which the loop below
    // skips, leaving listed false.
    while ((scan = burn_drive_scan(&scanned, &count)) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool listed = false;
    for (unsigned int i = 0; scan > 0 && i < count; ++i) {
        char listedAddress[BURN_DRIVE_ADR_LEN] = {};
        if (burn_drive_d_get_adr(scanned[i].drive, listedAddress) > 0 && requested == listedAddress)
            listed = true;
    }
    if (scanned)
        burn_drive_info_free(scanned);
    discardMessages();
    if (!listed)
        return fail(unknown);

    std::unique_ptr<LibburnDiscDrive> drive(new LibburnDiscDrive);
    if (burn_drive_scan_and_grab(&drive->d->infos, requested.data(), 1) != 1 || !drive->d->infos) {
        const QString message = mostSevereMessage();
        return fail(message.isEmpty() ? unknown : message);
    }
    drive->d->drive = drive->d->infos[0].drive;
    drive->d->grabbed = true;
    drive->d->address = QString::fromLocal8Bit(requested);
    // Session-at-once carries the cue sheet, and with it ISRCs, indexes
    // and the CD-TEXT of the lead-in.
    const bool sao = (drive->d->infos[0].sao_block_types & BURN_BLOCK_SAO) != 0;
    drive->d->capabilities.isrc = sao;
    drive->d->capabilities.indexPoints = sao;
    drive->d->capabilities.cdText = sao;
    burn_speed_descriptor* speeds = nullptr;
    // Repeats and speeds of 0 or less are left out: 3528, 7056, 3528 becomes 7056, 3528, fastest
    // first as DiscDriveCapabilities promises.
    if (burn_drive_get_speedlist(drive->d->drive, &speeds) > 0) {
        for (burn_speed_descriptor* s = speeds; s; s = s->next)
            if (s->write_speed > 0 && !drive->d->capabilities.writeSpeeds.contains(s->write_speed))
                drive->d->capabilities.writeSpeeds.append(s->write_speed);
        std::sort(drive->d->capabilities.writeSpeeds.begin(), drive->d->capabilities.writeSpeeds.end(),
                  std::greater<>());
        burn_drive_free_speedlist(&speeds);
    }
    return drive;
}

// Builds the disc without a drive or a cancel flag. The caller frees the result and keeps the
// sources alive until then.
burn_disc* LibburnDiscDrive::discForLayout(const DiscLayout& layout, const std::vector<DiscTrackSource*>& sources,
                                           QString* error)
{
    std::lock_guard lock(libburnMutex);
    if (!startLibburn()) {
        if (error)
            *error = startFailure();
        return nullptr;
    }
    return makeDisc(layout, sources, nullptr, error);
}

LibburnDiscDrive::LibburnDiscDrive()
    : d(std::make_unique<Private>())
{
}

// cancel() and wait() come first so that monitor() has finished with the drive and the Private
// before they go. release() takes libburnMutex itself, hence the lock only after it; infos is
// freed last because the drive pointer came from it.
LibburnDiscDrive::~LibburnDiscDrive()
{
    cancel();
    wait();
    d->release(false);
    std::lock_guard lock(libburnMutex);
    if (d->infos)
        burn_drive_info_free(d->infos);
}

QString LibburnDiscDrive::address() const
{
    return d->address;
}

DiscDriveCapabilities LibburnDiscDrive::capabilities() const
{
    return d->capabilities;
}

bool LibburnDiscDrive::write(const DiscLayout& layout, std::vector<std::unique_ptr<DiscTrackSource>> sources,
                             QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // A finished thread stays joinable until wait() joins it, and by then monitor() has cleared
    // grabbed, so the two tests together refuse a second write.
    if (d->thread.joinable())
        return fail(QStringLiteral("The drive has written its disc."));
    if (!d->grabbed)
        return fail(QStringLiteral("The drive has been released."));
    std::vector<DiscTrackSource*> plain;
    for (const auto& source : sources) {
        if (!source)
            return fail(QStringLiteral("Each track needs one source."));
        plain.push_back(source.get());
    }

    std::lock_guard lock(libburnMutex);
    // Emptied so that refuse() appends only messages that came up since.
    discardMessages();
    if (burn_disc_get_status(d->drive) != BURN_DISC_BLANK)
        return fail(QStringLiteral("The disc in the drive is not a blank CD."));
    QString problem;
    burn_disc* disc = makeDisc(layout, plain, &d->cancelled, &problem);
    if (!disc)
        return fail(problem);
    burn_write_opts* options = burn_write_opts_new(d->drive);
    auto refuse = [&](const QString& text) {
        burn_write_opts_free(options);
        burn_disc_free(disc);
        const QString message = mostSevereMessage();
        return fail(message.isEmpty() ? text : text + QLatin1Char(' ') + message);
    };
    if (!options)
        return refuse(QStringLiteral("The drive takes no write options."));
    if (burn_write_opts_set_write_type(options, BURN_WRITE_SAO, BURN_BLOCK_SAO) != 1)
        return refuse(QStringLiteral("The drive cannot write a disc at once."));
    burn_write_opts_set_simulate(options, 0);
    burn_write_opts_set_underrun_proof(options, 1);
    burn_write_opts_set_multi(options, 0);
    if (!layout.mcn.isEmpty()) {
        unsigned char mcn[13];
        std::memcpy(mcn, layout.mcn.constData(), 13);
        burn_write_opts_set_mediacatalog(options, mcn);
        burn_write_opts_set_has_mediacatalog(options, 1);
    }
    if (!layout.cdTextPacks.isEmpty()) {
        QByteArray packs = layout.cdTextPacks;
        if (burn_write_opts_set_leadin_text(options, reinterpret_cast<unsigned char*>(packs.data()),
                                            int(packs.size() / DiscLayout::cdTextPackBytes), 0) != 1)
            return refuse(QStringLiteral("The drive refuses the CD-TEXT."));
    }
    burn_drive_set_speed(d->drive, 0, layout.speed);
    char reasons[BURN_REASONS_LEN] = {};
    if (burn_precheck_write(options, disc, reasons, 1) != 1)
        return refuse(tidied(reasons));

    // Ownership moves to the Private only now, past the last refusal. Before this, refuse() frees
    // the disc and the options, and the sources end with the argument.
    d->disc = disc;
    d->options = options;
    d->sources = std::move(sources);
    d->cancelled = false;
    {
        std::lock_guard statusLock(d->mutex);
        d->status = {};
        d->status.state = DiscDriveState::Spawning;
        d->status.sectorsTotal = layout.totalSectors();
    }
    // Started before the thread, because monitor() takes an idle drive as the end of the write.
    burn_disc_write(options, disc);
    d->thread = std::thread([this] { d->monitor(); });
    return true;
}

DiscDriveStatus LibburnDiscDrive::status() const
{
    // Takes the status mutex alone, so polling does not wait while another drive scans under
    // libburnMutex.
    std::lock_guard lock(d->mutex);
    return d->status;
}

void LibburnDiscDrive::cancel()
{
    if (!d->thread.joinable())
        return;
    // Set before waiting for the lock, so readSource() stops at its next sector even while another
    // thread holds libburnMutex.
    d->cancelled = true;
    // The sources refuse from now on; the drive itself only while it is
    // still ours.
    std::lock_guard lock(libburnMutex);
    if (d->grabbed)
        burn_drive_cancel(d->drive);
}

void LibburnDiscDrive::wait()
{
    if (d->thread.joinable())
        d->thread.join();
}

// Refuses while a write runs. After one it returns false as well, since monitor() has ejected the
// disc and given up the grab.
bool LibburnDiscDrive::eject()
{
    if (d->thread.joinable()) {
        std::lock_guard lock(d->mutex);
        if (!d->status.finished)
            return false;
    }
    if (!d->grabbed)
        return false;
    d->release(true);
    return true;
}

std::mutex& libburnlibrary::lock()
{
    return libburnMutex;
}

// Takes no lock itself; open() and discForLayout() make the same call with libburnMutex held.
bool libburnlibrary::start()
{
    return startLibburn();
}
