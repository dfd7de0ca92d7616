/*
 * Writes into an existing file through one buffered stdio stream, opened by QBLFileReader's
 * regular-file check and owned until destruction. The position calls and writeBuffer share that
 * stream's position, so a write lands wherever the last seek or write ended. Most methods clear
 * errno before the stdio call, so that the error helper does not report a stale code.
 */
#include "project/files/QBLFileWriter.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLFileReader.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

// The action names the file.
bool fileWriterFileFail(QBLErrorRef* error, const char* action, const QUrl& url)
{
    return QBLFail<QBLFileError>(error, errno ? errno : EIO,
                                 cocoaFormat(QBLLocalizedString(QString::fromLatin1(action)),
                                             QFileInfo(url.toLocalFile()).fileName()));
}

}  // namespace

std::shared_ptr<QBLFileWriter> QBLFileWriter::withURL(const QUrl& url, QBLErrorRef* error)
{
    if (url.isEmpty())
        return nullptr;
    std::shared_ptr<QBLFileWriter> writer(new QBLFileWriter);
    writer->m_url = url;
    errno = 0;
    // The update mode keeps the present contents, so writes replace bytes in place or extend the
    // file at its end.
    writer->m_file = QBLFileReader::openRegularFile(url.toLocalFile(), true);
    if (!writer->m_file) {
        fileWriterFileFail(error, "QBLFile_action_opening", url);
        return nullptr;
    }
    return writer;
}

QBLFileWriter::~QBLFileWriter()
{
    // Closing writes out what is still buffered but reports nothing, so call flush first to learn
    // of a failure.
    if (m_file)
        std::fclose(m_file);
}

bool QBLFileWriter::getPosition(uint64_t* position, QBLErrorRef* error)
{
    errno = 0;
    const off_t p = ftello(m_file);
    if (p < 0)
        return fileWriterFileFail(error, "QBLFile_action_gettingPosition", m_url);
    if (position)
        *position = uint64_t(p);
    return true;
}

bool QBLFileWriter::setPosition(uint64_t position, QBLErrorRef* error)
{
    // errno also serves as the range flag: a non-zero value skips the seek, and the helper then
    // reports EINVAL.
    errno = position > uint64_t(INT64_MAX) ? EINVAL : 0;
    if (errno || fseeko(m_file, off_t(position), SEEK_SET) != 0)
        return fileWriterFileFail(error, "QBLFile_action_movingPosition", m_url);
    return true;
}

bool QBLFileWriter::setPositionToEnd(QBLErrorRef* error)
{
    errno = 0;
    if (fseeko(m_file, 0, SEEK_END) != 0)
        return fileWriterFileFail(error, "QBLFile_action_movingToEnd", m_url);
    return true;
}

bool QBLFileWriter::writeBuffer(const void* bytes, uint64_t length, QBLErrorRef* error)
{
    errno = 0;
    // Success may mean only that the stream's buffer took the bytes; a disk error can surface
    // later, in flush.
    if (length && std::fwrite(bytes, 1, size_t(length), m_file) != length)
        return fileWriterFileFail(error, "QBLFile_action_writing", m_url);
    return true;
}

bool QBLFileWriter::flush(QBLErrorRef* error)
{
    errno = 0;
    // Hands the buffered bytes to the kernel; it does not wait for them to reach the disk.
    if (std::fflush(m_file) != 0)
        return fileWriterFileFail(error, "QBLFile_action_synchronizing", m_url);
    return true;
}

void QBLFileWriter::setBufferSize(size_t bytes)
{
    auto buffer = std::make_unique<char[]>(bytes);
    // The stream uses this memory from here on, so it is kept only if accepted and otherwise freed
    // on return.
    if (std::setvbuf(m_file, buffer.get(), _IOFBF, bytes) == 0)
        m_buffer = std::move(buffer);
}
