/*
 * Pulls sound offline from the input bus into one raw sample file per channel, plus one summary
 * file per channel and waveform class. initializeForRender() checks the settings, creates the
 * files and block buffer and seeds the render position; start() then renders, writes and advances
 * block by block until the limit, a quiet tail block, a failure or a cancellation. Writers and
 * result URLs share their keys, and the URL map doubles as the list of files to delete. While
 * m_finished is false, clean-up deletes those files; once start() has succeeded they stay.
 */
#include "project/arrangement/QBLAudioWriterAudioProcessor.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/Operation.h"
#include "project/arrangement/QBLAudioArrangementAsset.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLWaveform.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLFileWriter.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

QBL_REGISTER_CLASS(QBLAudioWriterAudioProcessor, QBLHeadAudioProcessor);

namespace {

// More channels than any source the jobs build.
constexpr uint64_t kMaximumChannels = 1024;

bool isPlainFolder(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    if (!QDir::isAbsolutePath(path) || path.contains(QChar(0)))
        return false;
    // Compares whole path components, so "/a/b..c" passes while "/a/../b" does not.
    return !path.split(QLatin1Char('/'), Qt::SkipEmptyParts).contains(QStringLiteral(".."));
}

QString channelKey(uint64_t channel)
{
    // Pads to at least two digits: channel 3 gives "03", channel 100 gives "100". start() looks
    // its writers up by the same keys.
    return QString::asprintf("%02llu", static_cast<unsigned long long>(channel));
}

}  // namespace

QBLAudioWriterAudioProcessor::QBLAudioWriterAudioProcessor() = default;

QBLAudioWriterAudioProcessor::~QBLAudioWriterAudioProcessor()
{
    if (!m_finished)
        discardFiles();
}

bool QBLAudioWriterAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLHeadAudioProcessor::init(error))
        return false;
    m_resultURLs.clear();
    return true;
}

void QBLAudioWriterAudioProcessor::discardFiles()
{
    // The writers are released before their files are deleted. Clearing the URLs afterwards makes
    // a second call harmless, which matters because a failed start() leaves m_finished false and
    // uninitialize() or the destructor comes here again.
    m_writers.clear();
    for (const QUrl& url : std::as_const(m_resultURLs))
        QBLExtension::deleteItem(url);
    m_resultURLs.clear();
}

bool QBLAudioWriterAudioProcessor::createFile(const QString& key, const QString& name, QBLErrorRef* error)
{
    const QString path = QDir(m_baseDirectory.toLocalFile()).filePath(name);
    // New and empty: an existing file (never ours) is neither emptied nor
    // appended to, and not deleted on clean-up either.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Saved at once, since the calls that build the message could overwrite errno.
        const int err = errno;
        return QBLFail<QBLFileError>(error, err, QBLLocalizedString(QStringLiteral("QBLFile_action_creatingFile")));
    }
    ::close(fd);
    const QUrl url = QUrl::fromLocalFile(path);
    // Recorded only once the file is ours, but before its writer is opened, so that a writer
    // failure still leaves the new file on the list discardFiles() deletes.
    m_resultURLs.insert(key, url);
    auto writer = QBLFileWriter::withURL(url, error);
    if (!writer)
        return false;
    m_writers.insert(key, std::move(writer));
    return true;
}

bool QBLAudioWriterAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    const QString action = cocoaFormat(QBLLocalizedString(QStringLiteral("QBLAudioProcessor_action_initializeForRender")),
                                       className());
    // Written as a negated comparison so that a NaN length is refused too.
    if (!(m_range.length > 0))
        return QBLFail<QBLAudioWriterAudioProcessorError>(error, 2, action);
    bool plain = m_range.location >= 0 && std::isfinite(m_range.location) && std::isfinite(m_range.length) &&
                 m_sampleRate >= 1 && std::isfinite(m_sampleRate) && m_numberOfChannels > 0 &&
                 m_numberOfChannels <= kMaximumChannels && QBLAudioArrangementAssetController::isValidKey(m_baseFilename) &&
                 isPlainFolder(m_baseDirectory);
    for (const QString& name : std::as_const(m_waveformClasses))
        plain = plain && QBLWaveform::isWaveformClassName(name);
    if (!plain)
        return QBLFail<QBLAudioWriterAudioProcessorError>(error, 3, action);

    // Files of an earlier run that never finished are not results.
    if (!m_finished)
        discardFiles();
    // After a finished run only the records are dropped; its files remain on disk.
    m_writers.clear();
    m_resultURLs.clear();
    m_finished = false;
    m_progress.store(0);
    if (m_beforeCreating && !m_beforeCreating(m_baseDirectory, m_baseFilename, error))
        return false;
    for (uint64_t c = 0; c < m_numberOfChannels; ++c) {
        const QString key = channelKey(c);
        if (!createFile(key, m_baseFilename + QLatin1Char('.') + key, error)) {
            discardFiles();
            return false;
        }
    }
    for (const QString& name : std::as_const(m_waveformClasses)) {
        for (uint64_t c = 0; c < m_numberOfChannels; ++c) {
            const QString key = channelKey(c) + QLatin1Char('.') + name;
            if (!createFile(key, m_baseFilename + QLatin1Char('.') + key, error)) {
                discardFiles();
                return false;
            }
        }
    }

    // The rate was checked to be at least 1, so the default is never 0 frames. With summaries the
    // count is then rounded to the nearest multiple of 256: 44100 becomes 172 * 256 = 44032, 48000
    // becomes 188 * 256 = 48128, and 100 is raised to 256.
    if (m_renderFrames == 0)
        m_renderFrames = uint64_t(m_sampleRate);
    // Blocks of whole summary entries, and never none (a block of 0 frames
    // would never advance).
    if (!m_waveformClasses.isEmpty())
        m_renderFrames = std::max<uint64_t>(256, uint64_t(std::llround(double(m_renderFrames) / 256.0)) * 256);
    m_buffer = QBLAudioBufferList::withChannels(m_numberOfChannels, m_renderFrames, error);
    if (!m_buffer) {
        discardFiles();
        return false;
    }
    if (auto connection = inputConnection()) {
        connection->setSampleRate(m_sampleRate);
        connection->setNumberOfChannels(m_numberOfChannels);
        connection->setMaxFrames(m_renderFrames);
    }
    info().setRealtime(false);
    info().setRunning(true);
    // start() takes its first block position from here, so this must be the same conversion as its
    // S.
    info().setSampleTime(QBLAssetFrames(m_range.location, m_sampleRate));
    return true;
}

bool QBLAudioWriterAudioProcessor::start(QBLErrorRef* error)
{
    // Needs a fresh initializeForRender() before each run: success sets m_finished, and both
    // success and failure empty the writers.
    if (!m_buffer || m_writers.isEmpty() || m_finished)
        return QBLFail<QBLAudioWriterAudioProcessorError>(
            error, 1, cocoaFormat(QBLLocalizedString(QStringLiteral("QBLAudioProcessor_action_initializeForRender")),
                                  className()));
    setRunning(true);
    const double rate = m_sampleRate;
    // S and E bound the range in frames and T adds the longest tail. At 48000 Hz, location 1,
    // length 2 and a tail of 0.5 give S = 48000, E = 144000 and T = 168000.
    const int64_t S = QBLAssetFrames(m_range.location, rate);
    const int64_t E = QBLAssetFrames(m_range.location + m_range.length, rate);
    const int64_t T = E + std::max<int64_t>(0, QBLAssetFrames(m_maximumTailLength, rate));
    const int64_t limit = m_retainTail ? T : E;
    // A range shorter than half a frame writes nothing and is done.
    const int64_t total = std::max<int64_t>(E - S, 0);
    const int64_t capacity = int64_t(m_buffer->frameCapacity());
    std::vector<std::shared_ptr<QBLWaveform>> summaries;
    for (const QString& name : std::as_const(m_waveformClasses))
        summaries.push_back(QBLWaveform::waveformWithClassName(name));
    QBLErrorRef failure;
    bool ok = true;
    bool cancelled = false;
    while (ok) {
        const int64_t t = info().sampleTime();
        if (t >= limit)
            break;
        // The last block is shortened to end exactly at the limit; t is below the limit here, so
        // the difference is positive.
        if (!m_buffer->setFrames(uint64_t(std::min(capacity, limit - t)), &failure)) {
            ok = false;
            break;
        }
        if (QBLAudioInputBus* bus = inputBus())
            bus->render(*m_buffer, info());
        else
            m_buffer->clear();
        // Tested before writing, so a quiet tail block is dropped whole and sampleTime stays at
        // the end of what was written. A block starting at or before E is kept whatever its level.
        if (m_retainTail && t > E && m_buffer->magnitude() <= m_minimumTailLevel)
            break;
        const uint64_t frames = m_buffer->frames();
        for (uint64_t c = 0; c < m_numberOfChannels && ok; ++c)
            ok = m_writers.value(channelKey(c))->writeBuffer(m_buffer->channel(c), frames * sizeof(float), &failure);
        if (!ok)
            break;
        for (qsizetype k = 0; k < m_waveformClasses.size(); ++k) {
            for (uint64_t c = 0; c < m_numberOfChannels; ++c) {
                // One summary object serves all channels in turn, so its table is written before
                // the next channel's samples go in.
                summaries[size_t(k)]->computeTableForSamples(m_buffer->channel(c), frames);
                // A summary can be computed again later; its failures do not
                // end the import.
                m_writers.value(channelKey(c) + QLatin1Char('.') + m_waveformClasses[k])
                    ->writeData(summaries[size_t(k)]->table());
            }
        }
        info().setSampleTime(t + int64_t(frames));
        // Tail frames push the fraction past 1, hence the cap below; an empty range would divide
        // by zero.
        const double done = total ? double(info().sampleTime() - S) / double(total) : 1.0;
        m_progress.store(float(std::min(1.0, done)), std::memory_order_relaxed);
        // Checked before the cancellation, so a cancel arriving during the last block does not
        // throw away a complete run.
        if (info().sampleTime() >= limit)
            break;
        const auto job = m_operation.lock();
        if (job && job->isCancelled()) {
            cancelled = true;
            ok = false;
        }
    }
    if (ok) {
        for (auto it = m_writers.cbegin(); it != m_writers.cend() && ok; ++it)
            ok = it.value()->flush(&failure);
    }
    setRunning(false);
    if (!ok) {
        discardFiles();
        // A cancellation returns false with the error left unset, which lets the caller tell it
        // from a failure.
        return cancelled ? false : QBLFail(error, failure);
    }
    // The range now reports what was written, tail included: stopping at frame 168000 after S =
    // 48000 gives 120000 / 48000 = 2.5 seconds.
    if (m_retainTail)
        m_range.length = double(info().sampleTime() - S) / rate;
    if (total == 0)
        m_progress.store(1.0f);
    // Closed, so the files can be registered and read at once.
    m_writers.clear();
    m_finished = true;
    return true;
}

bool QBLAudioWriterAudioProcessor::stop(QBLErrorRef*)
{
    // Nothing to halt: start() returns only once its loop has ended.
    return true;
}

bool QBLAudioWriterAudioProcessor::uninitialize(QBLErrorRef*)
{
    // After a finished run the files and resultURLs() survive, so the results can still be read
    // from here.
    if (!m_finished)
        discardFiles();
    m_buffer.reset();
    m_writers.clear();
    return true;
}
