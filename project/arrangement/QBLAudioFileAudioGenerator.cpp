/*
 * Plays an audio file into an output bus. Realtime blocks are served from playback windows that a
 * shared disk queue fills through fillWindow, while offline blocks read the file directly under
 * its lock. setAudioFile chooses the window length from the kind of volume, and
 * initializeForRender turns it into frames at the connection's rate, so the file has to be set
 * first. The frame count and the conductor's address are mirrored in atomics, which render reads
 * without a lock.
 */
#include "project/arrangement/QBLAudioFileAudioGenerator.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/arrangement/QBLAudioGeneratorFillQueue.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLAudioFileReader.h"

#include <QFile>

#include <cmath>

#include <sys/vfs.h>

QBL_REGISTER_CLASS(QBLAudioFileAudioGenerator, QBLAudioGenerator);

std::shared_ptr<QBLAudioGeneratorFillQueue> QBLAudioFileAudioGeneratorDiskThread::shared()
{
    return QBLAudioGeneratorFillQueue::sharedDiskQueue();
}

bool QBLAudioFileAudioGenerator::isLocalFileSystemType(int64_t type)
{
    // The cast keeps the low 32 bits, so a value with its top bit set, such as 0x9123683E, matches
    // even if it arrived sign-extended as a negative number. Types not listed count as remote.
    switch (uint32_t(type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x2FC12FC1:  // ZFS
    case 0xF2F52010:  // F2FS
    case 0xCA451A4E:  // bcachefs
    case 0x3153464A:  // JFS
    case 0x52654973:  // ReiserFS
    case 0x3434:      // NILFS
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x794C7630:  // overlayfs
    case 0x73717368:  // SquashFS
    case 0xE0F5E1E2:  // EROFS
    case 0x4D44:      // FAT
    case 0x2011BAB0:  // exFAT
    case 0x5346544E:  // NTFS
    case 0x7366746E:  // NTFS3
    case 0x482B:      // HFS+
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
        return true;
    default:
        return false;
    }
}

namespace {

bool statfsType(const QByteArray& path, int64_t* type)
{
    struct statfs info{};
    if (statfs(path.constData(), &info) != 0)
        return false;
    *type = int64_t(info.f_type);
    return true;
}

std::atomic<QBLAudioFileAudioGenerator::FileSystemTypeProbe> fileSystemTypeProbe{statfsType};

}  // namespace

void QBLAudioFileAudioGenerator::setFileSystemTypeProbe(FileSystemTypeProbe probe)
{
    // A null probe restores statfsType, so isOnLocalVolume has a function to call in either case.
    fileSystemTypeProbe.store(probe ? probe : statfsType);
}

bool QBLAudioFileAudioGenerator::isOnLocalVolume(const QUrl& url)
{
    int64_t type = 0;
    // The order matters: a URL that is no local file is not probed, and a failed probe counts as
    // remote before the type is looked at.
    return url.isLocalFile() && fileSystemTypeProbe.load()(QFile::encodeName(url.toLocalFile()), &type) &&
           isLocalFileSystemType(type);
}

QBLAudioFileAudioGenerator::QBLAudioFileAudioGenerator() : m_windows(*this, false) {}

QBLAudioFileAudioGenerator::~QBLAudioFileAudioGenerator()
{
    // The windows go before the file because their fills read m_audioFile.
    m_windows.release();
    setAudioFile(nullptr);
}

bool QBLAudioFileAudioGenerator::init(QBLErrorRef* error)
{
    if (!QBLAudioGenerator::init(error))
        return false;
    m_windows.setFiller(QBLAudioFileAudioGeneratorDiskThread::shared());
    return true;
}

std::shared_ptr<QBLAudioFileReader> QBLAudioFileAudioGenerator::audioFile() const
{
    std::lock_guard lock(m_audioFileLock);
    return m_audioFile;
}

void QBLAudioFileAudioGenerator::setAudioFile(const std::shared_ptr<QBLAudioFileReader>& file)
{
    // Declared outside the locked block so that, if this is the last reference, the old reader is
    // destroyed after the lock is released and no fill or offline render waits for that.
    std::shared_ptr<QBLAudioFileReader> old;
    {
        std::lock_guard lock(m_audioFileLock);
        if (file == m_audioFile)
            return;
        old = std::move(m_audioFile);
        m_audioFile = file;
        // Stored under the lock together with the file, and clamped because frames() is unsigned
        // while render compares signed sample times. No file gives 0 frames, which makes render
        // skip every position.
        m_fileFrames.store(file ? int64_t(std::min<uint64_t>(file->frames(), INT64_MAX)) : 0, std::memory_order_release);
    }
    // Takes effect at the next initializeForRender; windows already allocated keep their size.
    // Without a file the previous length stays.
    if (file)
        m_playbackBufferLength = isOnLocalVolume(file->URL()) ? localPlaybackBufferLength : remotePlaybackBufferLength;
}

std::shared_ptr<QBLConductorAudioProcessor> QBLAudioFileAudioGenerator::conductor() const
{
    std::lock_guard lock(m_conductorLock);
    return m_conductor.lock();
}

void QBLAudioFileAudioGenerator::setConductor(const std::shared_ptr<QBLConductorAudioProcessor>& conductor)
{
    std::lock_guard lock(m_conductorLock);
    m_conductor = conductor;
    // The bare address is for render, which hands it on without locking or touching a reference
    // count.
    m_rawConductor.store(conductor.get(), std::memory_order_release);
}

std::shared_ptr<QBLConductorAudioProcessor> QBLAudioFileAudioGenerator::lookaheadConductor(QBLConductorAudioProcessor* seen)
{
    auto conductor = this->conductor();
    // `seen` is only compared, not dereferenced, so it may belong to a conductor that is already
    // gone. The caller gets an owning pointer when it is still the current one, otherwise null.
    return conductor.get() == seen ? conductor : nullptr;
}

bool QBLAudioFileAudioGenerator::initializeForRender(QBLErrorRef* error)
{
    const auto file = audioFile();
    const auto connection = outputConnection();
    // Having nothing to play is a success: the windows are released and render leaves its buffer
    // silent.
    if (!file || file->numberOfChannels() == 0) {
        m_windows.release();
        return true;
    }
    const QString action =
        cocoaFormat(QBLLocalizedString(QStringLiteral("QBLAudioProcessor_action_initializeForRender")), identifier());
    // A missing connection counts as 0 channels. The file has at least one by now, so that case
    // fails the comparison below, and the later use of connection needs no null check.
    const uint64_t channels = connection ? connection->numberOfChannels() : 0;
    if (file->numberOfChannels() != channels)
        return QBLFail<QBLAudioFileAudioGeneratorError>(error, 1, action);
    const double rate = connection->sampleRate();
    m_rate.store(rate, std::memory_order_release);
    const double frames = std::trunc(rate * m_playbackBufferLength);
    // The range test comes first, as it rejects NaN, zero and negative counts before the cast to
    // an unsigned integer. The ceiling of 2^26 is 67108864 frames, about 1398 seconds at 48000 Hz.
    // A failed allocation reports the same error 2.
    if (!(frames > 0 && frames <= double(uint64_t(1) << 26)) || !m_windows.allocate(channels, uint64_t(frames), rate)) {
        m_windows.release();
        return QBLFail<QBLAudioFileAudioGeneratorError>(error, 2, action);
    }
    return true;
}

bool QBLAudioFileAudioGenerator::reset(QBLErrorRef*)
{
    m_windows.reset();
    return true;
}

bool QBLAudioFileAudioGenerator::uninitialize(QBLErrorRef* error)
{
    m_windows.release();
    return QBLAudioGenerator::uninitialize(error);
}

std::shared_ptr<QBLAudioGeneratorPlaybackBuffer> QBLAudioFileAudioGenerator::newBuffer(uint64_t channels, uint64_t frames)
{
    return PlaybackBuffer::withChannels(channels, frames);
}

// Under the file lock (sourceLock) and the buffer's lock. A read error
// leaves the rest of the window silent.
void QBLAudioFileAudioGenerator::fillWindow(QBLAudioGeneratorPlaybackBuffer& buffer, int64_t first)
{
    // The file can be replaced after the windows were allocated; with a different channel count
    // the buffer is left as it is.
    if (m_audioFile && m_audioFile->numberOfChannels() == buffer.numberOfChannels())
        m_audioFile->getAudio(buffer, first);
}

void QBLAudioFileAudioGenerator::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    const uint64_t n = buffer.frames();
    // Cleared first, so that each path below which supplies no samples gives silence.
    buffer.clearRange({0, n});
    // A stopped block still goes through while the last running state is set, which lets
    // finishBlock apply the anti-click at the stop.
    if (!info.isRunning() && !m_windows.lastRunningState())
        return;
    const int64_t a = info.sampleTime();
    const int64_t end = m_fileFrames.load(std::memory_order_acquire);
    // Only the block's first frame is tested: in a file of 1000 frames a block at 999 is rendered,
    // one at 1000 or at -1 stays silent. finishBlock runs in either case.
    if (a >= 0 && a < end) {
        if (info.isRealtime()) {
            // This branch takes no file lock, since a disk read may be holding it.
            if (m_windows.hasBuffers())
                m_windows.renderRealtime(buffer, a, end, info.isReverse(), m_rawConductor.load(std::memory_order_acquire));
        } else if (m_windows.hasShape()) {
            // Offline pulls (the import's thread) may wait for the file.
            std::lock_guard lock(m_audioFileLock);
            if (m_audioFile && m_audioFile->numberOfChannels() == buffer.numberOfChannels())
                m_audioFile->getAudio(buffer, a);
        }
    }
    m_windows.finishBlock(buffer, info, antiClickOnStart(), antiClickOnStop());
}

void QBLAudioFileAudioGenerator::prepareForPlaybackFromLocation(double seconds)
{
    // Uses the rate stored by initializeForRender, so that has to run first. At 44100 Hz, 1.5
    // seconds becomes frame 66150. Negative and NaN positions become 0, and values from 9.0e18 up
    // become INT64_MAX because casting them could overflow.
    const double frame = std::round(seconds * m_rate.load(std::memory_order_acquire));
    prepareForPlaybackFromFrame(frame > 0 ? (frame < 9.0e18 ? int64_t(frame) : INT64_MAX) : 0);
}

void QBLAudioFileAudioGenerator::prepareForPlaybackFromFrame(int64_t frame)
{
    m_windows.prepare(frame);
}

std::shared_ptr<QBLAudioFileAudioGeneratorPlaybackBuffer> QBLAudioFileAudioGenerator::playbackBufferForRole(
    const QString& role) const
{
    // The downcast is unchecked and relies on newBuffer creating PlaybackBuffer objects; changing
    // the type there breaks both lookups.
    return std::static_pointer_cast<PlaybackBuffer>(m_windows.bufferForRole(role));
}

std::shared_ptr<QBLAudioFileAudioGeneratorPlaybackBuffer> QBLAudioFileAudioGenerator::playbackBufferForFrame(
    uint64_t frame) const
{
    return std::static_pointer_cast<PlaybackBuffer>(m_windows.bufferForFrame(frame));
}

void QBLAudioFileAudioGenerator::asynchronouslyLoadPlaybackBuffer(const std::shared_ptr<PlaybackBuffer>& buffer)
{
    m_windows.loadBufferAsynchronously(buffer.get());
}

void QBLAudioFileAudioGenerator::loadPlaybackBuffer(const std::shared_ptr<PlaybackBuffer>& buffer)
{
    m_windows.loadBuffer(buffer.get());
}
