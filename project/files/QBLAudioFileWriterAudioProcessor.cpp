/*
 * Renders a time range from the input bus into an audio file, faster or slower than real time as
 * the input allows. initializeForRender checks the settings, sets up the file content and opens a
 * temporary file; start then pulls and writes block by block until the range and any tail are
 * done, and moves the file to its final name. m_writing is true while an unfinished file exists,
 * and discardUnfinishedFile relies on it to decide what to delete. uninitialize releases the
 * buffer and the content, so start needs a new initializeForRender after it.
 */
#include "project/files/QBLAudioFileWriterAudioProcessor.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Operation.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"

#include <QDir>

#include <cmath>

QBL_REGISTER_CLASS(QBLAudioFileWriterAudioProcessor, QBLHeadAudioProcessor);

namespace {

// A name from a render script: one path component, nothing that walks.
bool isPlainName(const QString& name)
{
    // Without a slash, dots inside a longer name are harmless, so "a..b" passes. A null character
    // would cut the path short in C string calls.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The folder must be local and absolute, with no ".." as a whole part: "/a/../b" is refused,
// "/a/b..c" passes. Empty parts from doubled or trailing slashes are ignored.
bool isPlainFolder(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    if (!QDir::isAbsolutePath(path) || path.contains(QChar(0)))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return !parts.contains(QStringLiteral(".."));
}

int64_t framesOf(double seconds, double rate)
{
    // Rounds to the nearest frame: 0.5 seconds at 44100 is 22050. The test below is written so
    // that NaN fails it as well and gives 0. Values too large for 64 bits become INT64_MAX / 4, so
    // that start can add two such results without overflow.
    const double frames = std::round(seconds * rate);
    if (!(frames > -9.2e18 && frames < 9.2e18))
        return frames > 0 ? INT64_MAX / 4 : 0;
    return int64_t(frames);
}

}  // namespace

QBLAudioFileWriterAudioProcessor::QBLAudioFileWriterAudioProcessor() = default;
QBLAudioFileWriterAudioProcessor::~QBLAudioFileWriterAudioProcessor() = default;

bool QBLAudioFileWriterAudioProcessor::init(QBLErrorRef* error)
{
    if (!QBLHeadAudioProcessor::init(error))
        return false;
    // Reached only when the base class succeeds; a failed init leaves labels and metadata as they
    // were.
    m_labels.clear();
    m_metadata.clear();
    return true;
}

QBLAudioLabelRef QBLAudioFileWriterAudioProcessor::objectInLabelsAtIndex(qsizetype index) const
{
    // An index outside the list gives null instead of an error.
    return index >= 0 && index < m_labels.size() ? m_labels[index] : nullptr;
}

void QBLAudioFileWriterAudioProcessor::insertObjectInLabelsAtIndex(const QBLAudioLabelRef& label, qsizetype index)
{
    // Null labels are ignored and the index is pulled into range: in a list of three, 10 appends
    // and -1 inserts at the front.
    if (label)
        m_labels.insert(std::clamp<qsizetype>(index, 0, m_labels.size()), label);
}

void QBLAudioFileWriterAudioProcessor::removeObjectFromLabelsAtIndex(qsizetype index)
{
    if (index >= 0 && index < m_labels.size())
        m_labels.removeAt(index);
}

// The range, format, name and folder are checked before an earlier unfinished file is discarded,
// so refused settings leave that file alone. Until the content is stored in the member near the
// end, each failure path has to clean up its own file.
bool QBLAudioFileWriterAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    const QString action = cocoaFormat(QBLLocalizedString(QStringLiteral("QBLAudioProcessor_action_initializeForRender")),
                                       className());
    if (!(m_range.length != 0))
        return QBLFail<QBLAudioFileWriterAudioProcessorError>(error, 2, action);
    // This local hides the className() method for the rest of the function, so the action text has
    // to be built above it.
    const QString className = QBLAudioFileContent::fileContentClassForFormat(m_format);
    auto content = className.isNull() ? nullptr : QBLAudioFileContent::fileContentWithClass(className);
    if (!content)
        return QBLFail<QBLAudioFileWriterAudioProcessorError>(error, 1, action);
    if (!isPlainName(m_baseFilename) || !isPlainFolder(m_baseDirectory))
        return QBLFail<QBLAudioFileWriterAudioProcessorError>(error, 3, action);
    // Covers a second initialization without uninitialize in between; the old file would otherwise
    // be left behind.
    discardUnfinishedFile();
    m_extension = QBLAudioFileContent::extensionOfClass(className);
    m_resultURL = QUrl();
    m_progress.store(0);

    // Everything must be set before beginWrite, which builds the file header from these values.
    content->setWritingDirectory(m_baseDirectory);
    content->setEncoding(m_encoding);
    content->setSampleRate(m_sampleRate);
    content->setBitDepth(m_bitDepth);
    content->setNumberOfChannels(m_numberOfChannels);
    content->setFloatingPoint(m_floatingPoint);
    content->setAudioDataByteOrder(m_audioDataByteOrder);
    content->setBitrate(m_bitrate);
    content->setQuality(m_quality);
    content->labels().append(m_labels);
    // The content gets its own copy, because a content class may remove keys while writing. The
    // processor's metadata stays whole for the next render.
    for (auto it = m_metadata.cbegin(); it != m_metadata.cend(); ++it)
        content->metadata().insert(it.key(), it.value());
    // Applied last, so a property here wins over the setters above. No file is open yet, so a
    // refused property needs no cleanup.
    for (auto it = m_fileContentProperties.cbegin(); it != m_fileContentProperties.cend(); ++it)
        if (!content->setValueForKey(it.key(), it.value(), error))
            return false;
    if (!content->beginWrite(error)) {
        // beginWrite can fail before it has opened a file, and then there is no URL to delete.
        if (!content->URL().isEmpty())
            QBLExtension::deleteItem(content->URL());
        return false;
    }
    if (m_renderFrames == 0)
        m_renderFrames = m_sampleRate >= 1 ? uint64_t(m_sampleRate) : 1;
    m_buffer = QBLAudioBufferList::withChannels(m_numberOfChannels, m_renderFrames, error);
    if (!m_buffer) {
        // The file is ended before it is deleted; the result does not matter, as the file is
        // thrown away.
        content->endWrite();
        QBLExtension::deleteItem(content->URL());
        return false;
    }
    if (auto connection = inputConnection()) {
        connection->setSampleRate(m_sampleRate);
        connection->setNumberOfChannels(m_numberOfChannels);
        connection->setMaxFrames(m_renderFrames);
    }
    info().setRealtime(false);
    info().setRunning(true);
    // start takes its position from here, so rendering begins at the start of the range and not at
    // zero.
    info().setSampleTime(framesOf(m_range.location, m_sampleRate));
    m_fileContent = std::move(content);
    m_writing = true;
    return true;
}

bool QBLAudioFileWriterAudioProcessor::fail(QBLErrorRef* error, QBLErrorRef first)
{
    // Deletes the partial file before passing the error on. start uses this for each failure up to
    // and including endWrite.
    discardUnfinishedFile();
    return QBLFail(error, std::move(first));
}

void QBLAudioFileWriterAudioProcessor::discardUnfinishedFile()
{
    if (m_fileContent && m_writing) {
        // The result is ignored: endWrite may have failed already and fail again, and the file
        // must be deleted either way. Once start has finished a file, m_writing is false and the
        // file is kept.
        m_fileContent->endWrite();
        QBLExtension::deleteItem(m_fileContent->URL());
    }
    m_writing = false;
}

// Runs the whole render in the calling thread and returns when the file is finished, failed or
// cancelled.
bool QBLAudioFileWriterAudioProcessor::start(QBLErrorRef* error)
{
    if (!m_fileContent || !m_buffer || !m_writing)
        return QBLFail<QBLAudioFileWriterAudioProcessorError>(
            error, 1, cocoaFormat(QBLLocalizedString(QStringLiteral("QBLAudioProcessor_action_initializeForRender")),
                                  className()));
    setRunning(true);
    const double rate = m_sampleRate;
    // Start, end and end with tail, as frames. At 44100, a range of 2 seconds from second 1 with a
    // tail of 0.5 gives 44100, 132300 and 154350. The end is rounded from the summed seconds, so
    // ranges that meet in time also meet in frames.
    const int64_t S = framesOf(m_range.location, rate);
    const int64_t E = framesOf(m_range.location + m_range.length, rate);
    const int64_t T = E + std::max<int64_t>(0, framesOf(m_maximumTailLength, rate));
    // Progress is measured against the frames actually to be written, and a
    // range that rounds to no frames counts as done.
    const int64_t total = std::max<int64_t>(E - S, 0);
    const int64_t capacity = int64_t(m_buffer->frameCapacity());
    QBLErrorRef failure;
    bool ok = true;
    for (;;) {
        const int64_t t = info().sampleTime();
        const int64_t end = m_retainTail ? T : E;
        if (t >= end)
            break;
        // The last block is shortened to fit: 100000 frames with a capacity of 44100 are written
        // as 44100, 44100 and 11800.
        if (!m_buffer->setFrames(uint64_t(std::min(capacity, end - t)), &failure)) {
            ok = false;
            break;
        }
        if (QBLAudioInputBus* bus = inputBus())
            bus->render(*m_buffer, info());
        // The tail ends at the first quiet block that starts after the range, and that block is
        // not written. A block starting at or before the end is kept, however quiet it is.
        if (m_retainTail && t > E && m_buffer->magnitude() <= m_minimumTailLevel)
            break;
        if (!m_fileContent->writeAudio(*m_buffer, &failure)) {
            ok = false;
            break;
        }
        info().setSampleTime(t + int64_t(m_buffer->frames()));
        const double done = total ? double(info().sampleTime() - S) / double(total) : 1.0;
        // The tail is not part of the total, so the value is capped at 1 while the tail is
        // written.
        m_progress.store(float(std::min(1.0, done)), std::memory_order_relaxed);
        if (info().sampleTime() >= end)
            break;
        // Checked only after the end test, so a cancel during the last block does not throw away a
        // complete file.
        const auto job = m_operation.lock();
        if (job && job->isCancelled()) {
            failure = QBLCocoaError::errorWithCode(3072, QStringLiteral("Writing an audio file"));
            ok = false;
            break;
        }
    }
    setRunning(false);
    if (!ok)
        return fail(error, failure);
    if (total == 0)
        m_progress.store(1.0f);
    // m_writing is still true here, so a failing endWrite also gets its file deleted by fail.
    if (!m_fileContent->endWrite(&failure))
        return fail(error, failure);
    m_writing = false;
    if (!replaceResultWithFileAtTemporaryURL(m_fileContent->URL(), &failure)) {
        // discardUnfinishedFile no longer acts once m_writing is false, so a file that could not
        // be moved is deleted here directly.
        QBLExtension::deleteItem(m_fileContent->URL());
        return QBLFail(error, failure);
    }
    return true;
}

// Has nothing to do, since start returns only after its loop has ended. A running render is
// interrupted by cancelling m_operation.
bool QBLAudioFileWriterAudioProcessor::stop(QBLErrorRef*)
{
    return true;
}

bool QBLAudioFileWriterAudioProcessor::uninitialize(QBLErrorRef*)
{
    // Must come before the content is released, because it needs the content to end the file and
    // find its URL.
    discardUnfinishedFile();
    m_buffer.reset();
    m_fileContent.reset();
    return true;
}

QUrl QBLAudioFileWriterAudioProcessor::createResultURLWithExtension(const QString& extension) const
{
    const QDir folder(m_baseDirectory.toLocalFile());
    // Tries the plain name first, then numbered ones: mix.wav, mix-1.wav, mix-2.wav. The name is
    // only looked up, not reserved.
    for (uint64_t n = 0;; ++n) {
        QString name = n ? QStringLiteral("%1-%2").arg(m_baseFilename).arg(n) : m_baseFilename;
        if (!extension.isEmpty())
            name += QLatin1Char('.') + extension;
        const QUrl candidate = QUrl::fromLocalFile(folder.filePath(name));
        if (!QBLExtension::exists(candidate))
            return candidate;
    }
}

bool QBLAudioFileWriterAudioProcessor::replaceResultWithFileAtTemporaryURL(const QUrl& url, QBLErrorRef* error)
{
    const QString action = cocoaFormat(QBLLocalizedString(QStringLiteral("QBLFile_action_moving")),
                                       QBLExtension::filename(url));
    // Checked again because name and folder may have been changed since initializeForRender.
    if (!isPlainName(m_baseFilename) || !isPlainFolder(m_baseDirectory))
        return QBLFail<QBLAudioFileWriterAudioProcessorError>(error, 3, action);
    QString finalPath;
    PlatformError platformError;
    if (!FileManager::moveToFirstFreeName(url.toLocalFile(), m_baseDirectory.toLocalFile(), m_baseFilename,
                                          m_extension, &finalPath, &platformError)) {
        // A failed move leaves no URL, so m_resultURL is set only when this render's file is in
        // place. Removing the temporary file is left to the caller.
        m_resultURL = QUrl();
        if (error)
            *error = QBLError::errorWithNSError(platformError, action);
        return false;
    }
    m_resultURL = QUrl::fromLocalFile(finalPath);
    return true;
}
