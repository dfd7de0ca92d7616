/*
 * Moves audio from a real-time thread to disk through a ring of slots tracked by two growing
 * counters: m_handedOver advances as slots are given to the disk thread, m_written as they are
 * saved. startWriting builds the whole recording before it raises m_writing. stopWriting hands
 * over the last partial slot, waits until the counters meet or a write fails, then finishes and
 * moves the file. The accumulate lock keeps the ring from being replaced or cleared under a block
 * being copied.
 */
#include "project/arrangement/QBLStreamWriterAudioProcessor.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/FileManager.h"
#include "project/arrangement/QBLWaveform.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLAudioFileContent.h"
#include "project/files/QBLFileWriter.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <semaphore>
#include <thread>

QBL_REGISTER_CLASS(QBLStreamWriterAudioProcessor, QBLAudioProcessor);

namespace {

// The name is joined to the folder to form paths, so a slash or a dot name would lead elsewhere,
// and a null character would cut the path short in system calls.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Compares whole path components, so "/a/b..c" passes while "/a/../b" is refused.
bool isPlainFolder(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    if (!QDir::isAbsolutePath(path) || path.contains(QChar(0)))
        return false;
    return !path.split(QLatin1Char('/'), Qt::SkipEmptyParts).contains(QStringLiteral(".."));
}

constexpr uint64_t MaximumChannels = 1024;
// Candidates run from the plain name to the suffix "-99999"; after that startWriting fails with
// EEXIST.
constexpr int MaximumNameTries = 100000;

}  // namespace

// Disk thread

struct QBLStreamWriterAudioProcessorDiskThread::Private {
    std::mutex writersLock;  // held while the writers are served
    std::vector<QBLStreamWriterAudioProcessor*> writers;
    // Counts wakes, so one that arrives while the thread is busy is kept and leads to another
    // pass.
    std::counting_semaphore<> pending{0};
};

QBLStreamWriterAudioProcessorDiskThread& QBLStreamWriterAudioProcessorDiskThread::shared()
{
    // Never destroyed: the thread runs until the process ends.
    static auto* thread = new QBLStreamWriterAudioProcessorDiskThread;
    return *thread;
}

QBLStreamWriterAudioProcessorDiskThread::QBLStreamWriterAudioProcessorDiskThread() : d(new Private)
{
    std::thread([this] { run(); }).detach();
}

void QBLStreamWriterAudioProcessorDiskThread::wake()
{
    d->pending.release();
}

// Adding a writer twice has no effect. The call waits while a pass over the writers is running.
void QBLStreamWriterAudioProcessorDiskThread::addWriter(QBLStreamWriterAudioProcessor* writer)
{
    std::lock_guard lock(d->writersLock);
    if (std::find(d->writers.begin(), d->writers.end(), writer) == d->writers.end())
        d->writers.push_back(writer);
}

// run() holds this lock for a whole pass, so once it is taken here no write for this writer is
// under way. Called from a delegate on the disk thread, it would lock the same mutex twice.
void QBLStreamWriterAudioProcessorDiskThread::removeWriter(QBLStreamWriterAudioProcessor* writer)
{
    std::lock_guard lock(d->writersLock);
    d->writers.erase(std::remove(d->writers.begin(), d->writers.end(), writer), d->writers.end());
}

// A wake does not say which writer has work, so each pass asks them all. A writer drains
// everything it has, so a surplus wake just finds nothing to do.
void QBLStreamWriterAudioProcessorDiskThread::run()
{
    for (;;) {
        d->pending.acquire();
        std::lock_guard lock(d->writersLock);
        for (QBLStreamWriterAudioProcessor* writer : d->writers)
            writer->writeHandedOverBuffers();
    }
}

// Writer

QBLStreamWriterAudioProcessor::QBLStreamWriterAudioProcessor() = default;

QBLStreamWriterAudioProcessor::~QBLStreamWriterAudioProcessor()
{
    // A recording still running is finished, not lost.
    if (m_recording)
        stopWriting();
}

bool QBLStreamWriterAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLAudioProcessor::init(error))
        return false;
    m_bitDepth = 32;
    m_floatingPoint = true;
    m_audioDataByteOrder = 1;
    return true;
}

// When audio is pushed in, the format is set upstream, so the output follows the input.
// initializeForRender goes the other way, because a pull takes its format from downstream.
bool QBLStreamWriterAudioProcessor::initializeForInput(QBLErrorRef*)
{
    const auto input = inputConnection();
    const auto output = outputConnection();
    if (input && output)
        output->conformToConnection(*input);
    return true;
}

bool QBLStreamWriterAudioProcessor::initializeForRender(QBLErrorRef*)
{
    const auto input = inputConnection();
    const auto output = outputConnection();
    if (input && output)
        input->conformToConnection(*output);
    return true;
}

bool QBLStreamWriterAudioProcessor::uninitialize(QBLErrorRef* error)
{
    return QBLAudioProcessor::uninitialize(error);
}

// The block must be pulled from upstream before it can be recorded. With no input bus, the silence
// is recorded too.
void QBLStreamWriterAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(buffer, info);
    else
        buffer.clear();
    accumulate(buffer);
}

// Records before passing the block on, so nothing downstream can change the samples first.
void QBLStreamWriterAudioProcessor::input(QBLAudioBufferList& buffer, QBLAudioInputBus&, QBLAudioStreamRenderInfo& info)
{
    accumulate(buffer);
    if (QBLAudioOutputBus* bus = outputBus())
        bus->input(buffer, info);
}

// At 48000 Hz, 562.5 blocks round to 563, which makes 144128 frames. The negated test below also
// catches a NaN rate.
uint64_t QBLStreamWriterAudioProcessor::capacityForSampleRate(double rate)
{
    const double blocks = std::round(rate * 3.0 / 256.0);  // halves away from zero
    if (!(blocks >= 1))
        return 256;  // also below 43 Hz, where the buffer would hold nothing
    // The cap keeps the conversion to an integer in range even for an infinite rate.
    return uint64_t(std::min(blocks, 1e9)) * 256;
}

uint64_t QBLStreamWriterAudioProcessor::accumulatedFrames() const
{
    if (m_slots.empty())
        return 0;
    // With every slot waiting for the disk, the slot at this index is a full one and not one being
    // filled, so the answer is 0.
    const uint64_t seq = m_handedOver.load(std::memory_order_acquire);
    if (seq - m_written.load(std::memory_order_acquire) >= NumberOfBuffers)
        return 0;
    return m_slots[seq % NumberOfBuffers].fill;
}

// Copies a block into the current slot, moving on to the next whenever one fills. It allocates
// nothing and only tries the lock, so the render thread is never held up by the disk.
void QBLStreamWriterAudioProcessor::accumulate(const QBLAudioBufferList& buffer)
{
    if (!m_writing.load(std::memory_order_acquire))
        return;
    const uint64_t n = buffer.frames();
    std::unique_lock lock(m_accumulateLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        m_droppedFrames.fetch_add(n, std::memory_order_relaxed);
        return;
    }
    // Checked again under the lock, since a recording may have ended after the first check and its
    // slots been cleared.
    if (!m_writing.load(std::memory_order_acquire))
        return;
    uint64_t offset = 0;
    while (offset < n) {
        const uint64_t seq = m_handedOver.load(std::memory_order_relaxed);
        // The difference is the number of slots still waiting. With 6 handed over and 2 written it
        // is 4, and index 6 mod 4 = 2 is still the slot of unwritten buffer 2.
        if (seq - m_written.load(std::memory_order_acquire) >= NumberOfBuffers) {
            // Every buffer is still waiting for the disk: drop, never overwrite.
            m_droppedFrames.fetch_add(n - offset, std::memory_order_relaxed);
            return;
        }
        Slot& slot = m_slots[seq % NumberOfBuffers];
        // A block may straddle two slots: with capacity 144128 and 144000 filled, a 512-frame
        // block puts 128 frames here and 384 in the next slot.
        const uint64_t k = std::min(n - offset, m_capacity - slot.fill);
        for (uint64_t c = 0; c < m_channels; ++c) {
            float* destination = slot.buffer->channel(c) + slot.fill;
            // The recording keeps the channel count it started with: missing channels are filled
            // with silence, extra ones ignored.
            if (c < buffer.numberOfChannels())
                std::memcpy(destination, buffer.channel(c) + offset, size_t(k) * sizeof(float));
            else
                std::memset(destination, 0, size_t(k) * sizeof(float));
        }
        slot.fill += k;
        offset += k;
        if (slot.fill == m_capacity) {
            // The release store publishes the samples and the fill count to the disk thread, which
            // owns the slot from here on. It must come before the wake, or the thread could look
            // too early and go back to sleep.
            m_handedOver.store(seq + 1, std::memory_order_release);
            QBLStreamWriterAudioProcessorDiskThread::shared().wake();
        }
    }
}

// Writes the audio first, then one waveform table per summary from the same samples. Any failure
// ends the recording in writeHandedOverBuffers.
bool QBLStreamWriterAudioProcessor::writeSlot(Slot& slot, QBLErrorRef* error)
{
    QBLAudioBufferList& buffer = *slot.buffer;
    // Shortens the list to the frames collected, which matters for the partial slot that
    // stopWriting hands over.
    if (!buffer.setFrames(slot.fill, error) || !m_fileContent->writeAudio(buffer, error))
        return false;
    m_framesWritten.fetch_add(slot.fill, std::memory_order_acq_rel);
    for (Summary& summary : m_summaries) {
        summary.waveform->computeTableForSamples(buffer.channel(summary.channel), slot.fill);
        if (!summary.writer->writeData(summary.waveform->table(), error) || !summary.writer->flush(error))
            return false;
    }
    // Back to full length, because accumulate fills the slot up to m_capacity when it is reused.
    return buffer.setFrames(m_capacity, error);
}

void QBLStreamWriterAudioProcessor::writeHandedOverBuffers()
{
    if (m_failed.load(std::memory_order_acquire))
        return;
    for (;;) {
        // Relaxed is enough, as only this thread advances the counter during a recording.
        const uint64_t w = m_written.load(std::memory_order_relaxed);
        if (w >= m_handedOver.load(std::memory_order_acquire))
            return;
        Slot& slot = m_slots[w % NumberOfBuffers];
        QBLErrorRef failure;
        bool ok = !m_diskWriteHook || m_diskWriteHook(&failure);
        ok = ok && writeSlot(slot, &failure);
        if (!ok) {
            qWarning().noquote() << QStringLiteral("QBLStreamWriterAudioProcessor stopped writing due to error: %1")
                                        .arg(failure ? failure->description() : QString());
            {
                // Stored before m_failed is raised, because stopWriting reads the error once it
                // sees that flag.
                std::lock_guard failureLock(m_failureLock);
                m_failure = failure;
            }
            // The buffers stay until the main thread drops them: the render
            // side may still be copying into one, and stopWriting may be
            // waiting while it holds the accumulate lock.
            m_writing.store(false, std::memory_order_release);
            {
                // Changing the flag under the lock that the waiter holds while testing it keeps
                // the notification from falling between its test and its sleep. The counter below
                // is advanced the same way.
                std::lock_guard writtenLock(m_writtenLock);
                m_failed.store(true, std::memory_order_release);
            }
            m_writtenChanged.notify_all();
            return;
        }
        // Must be reset before m_written advances, since that store gives the slot back to the
        // render side.
        slot.fill = 0;
        {
            std::lock_guard writtenLock(m_writtenLock);
            m_written.store(w + 1, std::memory_order_release);
        }
        m_writtenChanged.notify_all();
        if (m_delegate)
            m_delegate->streamWriterDidWrite(*this);
    }
}

// Pads the channel to at least two digits: base "take" and channel 3 give "take.03." followed by
// the class name, channel 120 gives "take.120.".
QString QBLStreamWriterAudioProcessor::summaryName(const QString& base, uint64_t channel, const QString& className) const
{
    return cocoaFormat(QStringLiteral("%@.%02lu.%@"), base, qulonglong(channel), className);
}

// Checks everything that can be checked before touching the disk, then creates the files, then the
// ring, and publishes the result last. A failure on the way removes the files made so far. Returns
// false without an error if a recording already exists.
bool QBLStreamWriterAudioProcessor::startWriting(QBLErrorRef* error)
{
    if (m_recording)
        return false;
    if (!isPlainName(m_baseFilename) || !isPlainFolder(m_baseDirectory) ||
        !QBLExtension::existsAsDirectory(m_baseDirectory))
        return false;
    const QString action = cocoaFormat(QBLLocalizedString(QStringLiteral("QBLAudioProcessor_action_initializeForRender")),
                                       className());
    const QString contentClass = QBLAudioFileContent::fileContentClassForFormat(m_format);
    auto content = contentClass.isNull() ? nullptr : QBLAudioFileContent::fileContentWithClass(contentClass);
    if (!content)
        return QBLFail<QBLStreamWriterAudioProcessorError>(error, 1, action);
    const auto input = inputConnection();
    const double rate = input ? input->sampleRate() : 0;
    const uint64_t channels = input ? input->numberOfChannels() : 0;
    // Written as a negated range so that a NaN rate fails too. A missing input gives rate 0 and
    // ends here as well.
    if (!(rate >= 1 && rate < 1e7) || channels == 0 || channels > MaximumChannels)
        return QBLFail<QBLStreamWriterAudioProcessorError>(error, 2, action);
    // Checked before any file exists, so an unknown class leaves nothing to clean up.
    for (const QString& name : std::as_const(m_waveformClasses))
        if (!QBLWaveform::isWaveformClassName(name))
            return QBLFail<QBLStreamWriterAudioProcessorError>(error, 3, action);

    // The first base name free for the file and every summary of it.
    const QDir folder(m_baseDirectory.toLocalFile());
    const QString extension = QBLAudioFileContent::extensionOfClass(contentClass);
    QString base;
    for (int n = 0; n < MaximumNameTries && base.isEmpty(); ++n) {
        const QString candidate = n ? QStringLiteral("%1-%2").arg(m_baseFilename).arg(n) : m_baseFilename;
        bool free = !QFile::exists(folder.filePath(extension.isEmpty() ? candidate : candidate + QLatin1Char('.') + extension));
        for (const QString& name : std::as_const(m_waveformClasses))
            for (uint64_t c = 0; c < channels && free; ++c)
                free = !QFile::exists(folder.filePath(summaryName(candidate, c, name)));
        if (free)
            base = candidate;
    }
    if (base.isEmpty())
        return QBLFail<QBLFileError>(error, EEXIST, QBLLocalizedString(QStringLiteral("QBLFile_action_creatingFile")));

    content->setWritingDirectory(m_baseDirectory);
    content->setEncoding(m_encoding);
    content->setSampleRate(rate);
    content->setBitDepth(m_bitDepth);
    content->setNumberOfChannels(channels);
    content->setFloatingPoint(m_floatingPoint);
    content->setAudioDataByteOrder(m_audioDataByteOrder);
    content->setBitrate(m_bitrate);
    content->setQuality(m_quality);
    // A failed start may already have created its file, so that is removed.
    if (!content->beginWrite(error)) {
        if (!content->URL().isEmpty())
            QBLExtension::deleteItem(content->URL());
        return false;
    }

    std::vector<Summary> summaries;
    std::vector<QString> created;
    // Undoes a partial start. The writers are released before their files are removed, and only
    // paths in the created list are deleted, so a file that made O_EXCL fail is left alone.
    const auto abandon = [&] {
        summaries.clear();
        for (const QString& path : created)
            QFile::remove(path);
        content->endWrite();
        QBLExtension::deleteItem(content->URL());
        return false;
    };
    for (const QString& name : std::as_const(m_waveformClasses)) {
        for (uint64_t c = 0; c < channels; ++c) {
            const QString path = folder.filePath(summaryName(base, c, name));
            // New and empty: a summary never continues another recording's.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                // Saved at once, since the calls that build the error message may change errno.
                const int err = errno;
                QBLFail<QBLFileError>(error, err, QBLLocalizedString(QStringLiteral("QBLFile_action_creatingFile")));
                return abandon();
            }
            ::close(fd);
            // Listed before the writer is opened, so the empty file is removed even if opening
            // fails.
            created.push_back(path);
            auto writer = QBLFileWriter::withURL(QUrl::fromLocalFile(path), error);
            if (!writer)
                return abandon();
            summaries.push_back({QBLWaveform::waveformWithClassName(name), std::move(writer), c});
        }
    }

    const uint64_t capacity = capacityForSampleRate(rate);
    // All sample memory is allocated here, which spares the render thread from allocating.
    std::vector<Slot> ring(NumberOfBuffers);
    for (Slot& slot : ring) {
        slot.buffer = QBLAudioBufferList::withChannels(channels, capacity, error);
        if (!slot.buffer)
            return abandon();
    }

    auto& diskThread = QBLStreamWriterAudioProcessorDiskThread::shared();
    {
        // Swapped in under the lock that accumulate tries, so a block sees either the whole
        // recording or none of it.
        std::lock_guard lock(m_accumulateLock);
        m_fileContent = std::move(content);
        m_extension = extension;
        m_recordingBase = base;
        m_channels = channels;
        m_capacity = capacity;
        m_slots = std::move(ring);
        m_summaries = std::move(summaries);
        m_handedOver.store(0);
        m_written.store(0);
        m_framesWritten.store(0);
        m_droppedFrames.store(0);
        m_failed.store(false);
        m_failure.reset();
        m_resultURL = QUrl();
        m_recording = true;
    }
    // The writer is registered before blocks are accepted, so the first wake already finds it.
    // Raising m_writing last lets the render side see the finished setup.
    diskThread.addWriter(this);
    m_writing.store(true, std::memory_order_release);
    return true;
}

// The disk thread must have let go of this writer first, as the slots and files it uses are
// released here. m_recordingBase is kept, so waveformURLForClassName still names the last
// recording's summaries.
void QBLStreamWriterAudioProcessor::dropRecording()
{
    m_writing.store(false, std::memory_order_release);
    m_slots.clear();
    m_summaries.clear();
    m_fileContent.reset();
    m_recording = false;
}

// Does nothing and succeeds when no recording exists. Otherwise it blocks until the disk has
// caught up or failed, and the recording is dropped whatever the outcome.
bool QBLStreamWriterAudioProcessor::stopWriting(QBLErrorRef* error)
{
    if (!m_recording)
        return true;
    auto& diskThread = QBLStreamWriterAudioProcessorDiskThread::shared();
    // Blocks arriving from here on are dropped; the disk thread never takes
    // this lock, so waiting for it below cannot deadlock.
    std::lock_guard lock(m_accumulateLock);
    if (!m_failed.load(std::memory_order_acquire)) {
        const uint64_t seq = m_handedOver.load(std::memory_order_relaxed);
        // Hands over a partly filled slot, for example the last 1000 frames of a take. If all
        // slots are already waiting, there is no partial one.
        if (seq - m_written.load(std::memory_order_acquire) < NumberOfBuffers && m_slots[seq % NumberOfBuffers].fill > 0) {
            m_handedOver.store(seq + 1, std::memory_order_release);
            diskThread.wake();
        }
        std::unique_lock writtenLock(m_writtenLock);
        // A failure must also end the wait, because m_written then stops advancing and would never
        // catch up.
        m_writtenChanged.wait(writtenLock, [this] {
            return m_failed.load(std::memory_order_acquire) ||
                   m_written.load(std::memory_order_acquire) >= m_handedOver.load(std::memory_order_acquire);
        });
    }
    // Lowered only now, so blocks turned away by the held lock during the wait were still counted
    // as dropped.
    m_writing.store(false, std::memory_order_release);
    // Has to come before the file is finished and the slots are cleared, since the disk thread
    // could otherwise still be using them.
    diskThread.removeWriter(this);

    QBLErrorRef failure;
    bool ok = !m_failed.load(std::memory_order_acquire);
    if (!ok) {
        std::lock_guard failureLock(m_failureLock);
        failure = m_failure;
    }
    // Skipped after a failed write, so a broken recording is neither finished nor moved, and
    // m_resultURL stays empty.
    ok = ok && m_fileContent->endWrite(&failure);
    if (ok) {
        QString finalPath;
        PlatformError platformError;
        ok = FileManager::moveToFirstFreeName(m_fileContent->URL().toLocalFile(), m_baseDirectory.toLocalFile(),
                                              m_recordingBase, m_extension, &finalPath, &platformError);
        if (ok)
            m_resultURL = QUrl::fromLocalFile(finalPath);
        else
            failure = QBLError::errorWithNSError(
                platformError, cocoaFormat(QBLLocalizedString(QStringLiteral("QBLFile_action_moving")),
                                           QBLExtension::filename(m_fileContent->URL())));
    }
    dropRecording();
    return ok || QBLFail(error, failure);
}

QUrl QBLStreamWriterAudioProcessor::waveformURLForClassName(const QString& className, uint64_t channel) const
{
    const auto input = inputConnection();
    if (!m_waveformClasses.contains(className) || !input || channel >= input->numberOfChannels())
        return {};
    // The recording may have taken a suffixed name such as "take-1", so its own base is used once
    // there has been one.
    const QString base = m_recordingBase.isEmpty() ? m_baseFilename : m_recordingBase;
    return QUrl::fromLocalFile(QDir(m_baseDirectory.toLocalFile()).filePath(summaryName(base, channel, className)));
}

// Keys that are absent keep their current values, so a partial map changes only what it names. If
// the base class refuses the map, nothing here is changed.
bool QBLStreamWriterAudioProcessor::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    if (!QBLAudioProcessor::setSettings(settings, error))
        return false;
    const auto has = [&](const char* key) { return settings.contains(QLatin1String(key)); };
    const auto value = [&](const char* key) { return settings.value(QLatin1String(key)); };
    if (has("baseDirectory")) {
        const QVariant folder = value("baseDirectory");
        if (folder.userType() == QMetaType::QUrl)
            m_baseDirectory = folder.toUrl();
        else {
            const QString text = folder.toString();
            // Text beginning with "file:" is parsed as a URL, anything else is taken as a plain
            // path.
            m_baseDirectory = text.startsWith(QLatin1String("file:")) ? QUrl(text) : QUrl::fromLocalFile(text);
        }
    }
    if (has("baseFilename"))
        m_baseFilename = value("baseFilename").toString();
    if (has("format"))
        m_format = value("format").toString();
    if (has("encoding"))
        m_encoding = uint32_t(value("encoding").toLongLong());
    if (has("audioDataByteOrder"))
        m_audioDataByteOrder = int32_t(value("audioDataByteOrder").toLongLong());
    if (has("bitDepth"))
        m_bitDepth = value("bitDepth").toULongLong();
    if (has("isFloatingPoint"))
        m_floatingPoint = value("isFloatingPoint").toBool();
    if (has("bitrate"))
        m_bitrate = value("bitrate").toULongLong();
    if (has("quality"))
        m_quality = value("quality").toFloat();
    if (has("waveformClasses"))
        m_waveformClasses = value("waveformClasses").toStringList();
    return true;
}
