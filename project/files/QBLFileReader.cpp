/*
 * Reads a file through a stdio stream until loadIntoMemory swaps that stream for a heap copy. A
 * null m_file is the mark of memory mode, and the positioning and reading methods branch on it,
 * using m_contentsPosition in place of the stream's own position. The fixed-size readers and
 * getData go through getBuffer, which moves the position, while getBufferAt leaves it alone.
 * Resource forks take a separate path: resourceForkData finds the bytes by file name and
 * parseResourceFork turns them into a list, whatever mode the reader is in.
 */
#include "project/files/QBLFileReader.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLDataExtension.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The action names the file.
bool fileFail(QBLErrorRef* error, int code, const char* action, const QUrl& url)
{
    return QBLFail<QBLFileError>(
        error, code, cocoaFormat(QBLLocalizedString(QString::fromLatin1(action)), QFileInfo(url.toLocalFile()).fileName()));
}

int currentErrno()
{
    // A stdio failure need not set errno, and a code of 0 would look like success, so EIO stands
    // in.
    return errno ? errno : EIO;
}

uint32_t bigU32(const QByteArray& d, uint64_t p)
{
    // The cast keeps offsets with the top bit set positive once they are widened to 64 bits:
    // 0x80000000 becomes 2147483648.
    return uint32_t(QBLExtension::bigIntValueAtPosition(d, p));
}

}  // namespace

std::shared_ptr<QBLFileReader> QBLFileReader::withURL(const QUrl& url, QBLErrorRef* error)
{
    if (url.isEmpty())
        return nullptr;
    std::shared_ptr<QBLFileReader> reader(new QBLFileReader);
    reader->m_url = url;
    errno = 0;
    reader->m_file = openRegularFile(url.toLocalFile(), false);
    if (!reader->m_file) {
        fileFail(error, currentErrno(), "QBLFile_action_opening", url);
        return nullptr;
    }
    reader->setCached(true);
    return reader;
}

FILE* QBLFileReader::openRegularFile(const QString& path, bool forWriting)
{
    // Opened without blocking and checked before use: opening a FIFO for
    // reading waits for a writer, and a device may never end.
    const int fd = ::open(QFile::encodeName(path).constData(), (forWriting ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    int failure = 0;
    // The check uses the open descriptor rather than the path, so the file examined is the one
    // that will be read. The last branch removes O_NONBLOCK again, which was wanted only for the
    // open.
    if (fstat(fd, &st) != 0)
        failure = currentErrno();
    else if (S_ISDIR(st.st_mode))
        failure = EISDIR;
    else if (!S_ISREG(st.st_mode))
        failure = EINVAL;
    else if (const int flags = fcntl(fd, F_GETFL); flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        failure = currentErrno();
    // On success the stream owns the descriptor and fclose releases both. On failure the
    // descriptor still belongs to this function and has to be closed here.
    FILE* file = failure ? nullptr : fdopen(fd, forWriting ? "r+" : "r");
    if (!file) {
        if (!failure)
            failure = currentErrno();
        ::close(fd);
        // Set after close, which may change errno itself; withURL reads the code from there.
        errno = failure;
    }
    return file;
}

bool QBLFileReader::isRegularFile(const QUrl& url)
{
    struct stat st;
    return url.isLocalFile() && stat(QFile::encodeName(url.toLocalFile()).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QBLFileReader::~QBLFileReader()
{
    if (m_file)
        std::fclose(m_file);
}

void QBLFileReader::setCached(bool cached)
{
    if (!m_file) {
        m_cached = false;
        return;
    }
    // Linux has no per-descriptor no-cache flag; the hint keeps streamed
    // audio from crowding the page cache.
    posix_fadvise(fileno(m_file), 0, 0, cached ? POSIX_FADV_NORMAL : POSIX_FADV_NOREUSE);
    m_cached = cached;
}

bool QBLFileReader::loadIntoMemory(QBLErrorRef* error)
{
    if (!m_file)
        return true;
    struct stat st;
    if (fstat(fileno(m_file), &st) != 0)
        return fileFail(error, currentErrno(), "QBLFile_action_gettingSize", m_url);
    const uint64_t size = uint64_t(st.st_size);
    // A bounded heap copy: no locked pages, and a huge file stays streamed.
    if (size > maximumMemoryLength)
        return fileFail(error, EFBIG, "QBLFileReader_action_allocatingMemory", m_url);
    QByteArray contents;
    try {
        contents.resize(qsizetype(size));
    } catch (const std::bad_alloc&) {
        return fileFail(error, ENOMEM, "QBLFileReader_action_allocatingMemory", m_url);
    }
    // The error flag is sticky, and the ferror test below must reflect this read alone.
    clearerr(m_file);
    if (fseeko(m_file, 0, SEEK_SET) != 0)
        return fileFail(error, currentErrno(), "QBLFileReader_action_reading", m_url);
    const size_t got = size ? std::fread(contents.data(), 1, size_t(size), m_file) : 0;
    if (got != size) {
        // A short read without a stream error means the file ended before the size fstat gave,
        // which is reported as 999, the class's own code for meeting the end.
        const int code = std::ferror(m_file) ? currentErrno() : 999;
        clearerr(m_file);
        return fileFail(error, code, "QBLFileReader_action_reading", m_url);
    }
    // The stream is given up only once every byte has arrived, so a failure above leaves the
    // reader in stream mode, though its position may have moved. After success the position
    // restarts at 0, wherever the stream stood.
    std::fclose(m_file);
    m_file = nullptr;
    m_contents = std::move(contents);
    m_contentsPosition = 0;
    m_cached = false;
    return true;
}

bool QBLFileReader::getPosition(uint64_t* position, QBLErrorRef* error)
{
    if (!m_file) {
        if (position)
            *position = m_contentsPosition;
        return true;
    }
    const off_t p = ftello(m_file);
    if (p < 0)
        return fileFail(error, currentErrno(), "QBLFile_action_gettingPosition", m_url);
    if (position)
        *position = uint64_t(p);
    return true;
}

bool QBLFileReader::setPosition(uint64_t position, QBLErrorRef* error)
{
    if (!m_file) {
        // A position past the end is accepted here, as a stream seek would accept it; the next
        // non-empty read then delivers nothing and fails with 999.
        m_contentsPosition = position;
        return true;
    }
    // The range test comes first because off_t is signed and a larger value would turn negative in
    // the cast.
    if (position > uint64_t(INT64_MAX) || fseeko(m_file, off_t(position), SEEK_SET) != 0)
        return fileFail(error, position > uint64_t(INT64_MAX) ? EINVAL : currentErrno(), "QBLFile_action_movingPosition", m_url);
    return true;
}

bool QBLFileReader::setPositionToEnd(QBLErrorRef* error)
{
    if (!m_file) {
        m_contentsPosition = uint64_t(m_contents.size());
        return true;
    }
    if (fseeko(m_file, 0, SEEK_END) != 0)
        return fileFail(error, currentErrno(), "QBLFile_action_movingToEnd", m_url);
    return true;
}

bool QBLFileReader::isPositionAtEnd() const
{
    if (!m_file)
        return m_contentsPosition == uint64_t(m_contents.size());
    // The stream's end flag is raised only when a read tries to go past the end. Reading exactly
    // the last byte does not raise it, and a successful seek clears it.
    return std::feof(m_file) != 0;
}

bool QBLFileReader::getBuffer(void* buffer, uint64_t* length, QBLErrorRef* error)
{
    if (!length)
        return true;
    const uint64_t wanted = *length;
    if (!m_file) {
        const uint64_t size = uint64_t(m_contents.size());
        // A position beyond the end counts as nothing left instead of wrapping. With 10 bytes,
        // position 8 and 4 wanted, 2 are copied, the position becomes 10, *length becomes 2 and
        // the call fails with 999.
        const uint64_t left = m_contentsPosition < size ? size - m_contentsPosition : 0;
        const uint64_t n = std::min(wanted, left);
        if (n)
            std::memcpy(buffer, m_contents.constData() + m_contentsPosition, size_t(n));
        m_contentsPosition += n;
        if (n == wanted)
            return true;
        *length = n;
        return fileFail(error, 999, "QBLFile_action_reading", m_url);
    }
    // Clears an end or error flag left by an earlier read, so that ferror below speaks for this
    // one.
    clearerr(m_file);
    errno = 0;
    const size_t got = wanted ? std::fread(buffer, 1, size_t(wanted), m_file) : 0;
    if (std::ferror(m_file)) {
        *length = 0;
        return fileFail(error, currentErrno(), "QBLFile_action_reading", m_url);
    }
    if (got < wanted) {
        *length = got;
        return fileFail(error, 999, "QBLFile_action_reading", m_url);
    }
    return true;
}

bool QBLFileReader::getBufferAt(uint64_t offset, void* buffer, uint64_t* length, QBLErrorRef* error) const
{
    if (!length)
        return true;
    const uint64_t wanted = *length;
    uint64_t got = 0;
    if (!m_file) {
        const uint64_t size = uint64_t(m_contents.size());
        got = offset < size ? std::min(wanted, size - offset) : 0;
        if (got)
            std::memcpy(buffer, m_contents.constData() + offset, size_t(got));
    } else {
        // Checks the whole range up front, so that offset + got in the loop stays representable as
        // off_t.
        if (wanted > uint64_t(INT64_MAX) || offset > uint64_t(INT64_MAX) - wanted) {
            *length = 0;
            return fileFail(error, EINVAL, "QBLFile_action_movingPosition", m_url);
        }
        const int fd = fileno(m_file);
        while (got < wanted) {
            // pread carries its own offset and bypasses the stdio buffer, which is why the stream
            // position stays put. It may return fewer bytes than asked, so the loop goes on until
            // the request is met, the file ends or a real error occurs; an interrupted call is
            // simply repeated.
            const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + got, size_t(wanted - got), off_t(offset + got));
            if (n > 0)
                got += uint64_t(n);
            else if (n == 0)
                break;
            else if (errno != EINTR) {
                const int code = currentErrno();
                *length = 0;
                return fileFail(error, code, "QBLFile_action_reading", m_url);
            }
        }
    }
    if (got == wanted)
        return true;
    *length = got;
    return fileFail(error, 999, "QBLFile_action_reading", m_url);
}

bool QBLFileReader::getFourCharCode(uint32_t* code, QBLErrorRef* error)
{
    unsigned char b[4];
    uint64_t n = 4;
    if (!getBuffer(b, &n, error))
        return false;
    // The first byte in the file becomes the most significant: the bytes of "RIFF" give 0x52494646
    // on any machine.
    if (code)
        *code = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return true;
}

bool QBLFileReader::getUUID(QUuid* uuid, QBLErrorRef* error)
{
    char b[16];
    uint64_t n = 16;
    if (!getBuffer(b, &n, error))
        return false;
    if (uuid)
        *uuid = QUuid::fromRfc4122(QByteArrayView(b, 16));
    return true;
}

bool QBLFileReader::getData(QByteArray* data, uint64_t length, QBLErrorRef* error)
{
    uint64_t position = 0;
    if (!getPosition(&position, error))
        return false;
    const uint64_t size = this->length();
    // Subtraction avoids overflow: at position 90 of 100, a length of 20 fails against the 10
    // bytes left. The last test caps a single request just below 32 GiB.
    if (position > size || length > size - position || length > uint64_t(INT32_MAX) * 16) {
        // Leaves the position where a read that ran out of data would leave it. Its own error is
        // not collected, since 999 is what gets reported.
        setPositionToEnd();
        return fileFail(error, 999, "QBLFile_action_reading", m_url);
    }
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    uint64_t n = length;
    if (!getBuffer(bytes.data(), &n, error))
        return false;
    if (data)
        *data = std::move(bytes);
    return true;
}

bool QBLFileReader::ungetCharValue(char character, QBLErrorRef* error)
{
    if (!m_file) {
        // The character is ignored in memory mode, because the copy still holds the byte being
        // stepped back over.
        if (m_contentsPosition == 0)
            return fileFail(error, 998, "QBLFile_action_unget", m_url);
        --m_contentsPosition;
        return true;
    }
    // Without the unsigned cast, a char of 0xFF could be taken for EOF and refused.
    if (std::ungetc(static_cast<unsigned char>(character), m_file) == EOF)
        return fileFail(error, 998, "QBLFile_action_unget", m_url);
    return true;
}

uint64_t QBLFileReader::length()
{
    // Zero doubles as "not measured yet". A non-zero length is kept even if the file grows later,
    // and getData checks its requests against it.
    if (m_length)
        return m_length;
    if (!m_file) {
        m_length = uint64_t(m_contents.size());
        return m_length;
    }
    struct stat st;
    if (fstat(fileno(m_file), &st) == 0 && S_ISREG(st.st_mode)) {
        m_length = uint64_t(st.st_size);
        return m_length;
    }
    // The fallback measures by seeking to the end, so the current position is noted first and
    // restored afterwards.
    const off_t here = ftello(m_file);
    if (fseeko(m_file, 0, SEEK_END) == 0) {
        const off_t end = ftello(m_file);
        if (end > 0)
            m_length = uint64_t(end);
    }
    if (here >= 0)
        fseeko(m_file, here, SEEK_SET);
    return m_length;
}

std::optional<QList<QBLFileResource>> QBLFileReader::resources()
{
    if (!m_resources)
        loadResources();
    return m_resources;
}

void QBLFileReader::loadResources()
{
    const QByteArray fork = resourceForkData(m_url.toLocalFile());
    if (fork.isEmpty()) {
        m_resources = QList<QBLFileResource>();
        return;
    }
    m_resources = parseResourceFork(fork);
}

QByteArray QBLFileReader::resourceForkData(const QString& path)
{
    const QFileInfo info(path);
    // For "take.wav" the sidecar is "._take.wav" in the same folder.
    if (FILE* sidecar = openRegularFile(info.dir().filePath(QStringLiteral("._") + info.fileName()), false)) {
        struct stat st;
        QByteArray d;
        if (fstat(fileno(sidecar), &st) == 0 && uint64_t(st.st_size) <= maximumMemoryLength) {
            d.resize(qsizetype(st.st_size));
            // The second resize trims the array to what was really read, so the parsing below sees
            // no padding.
            d.resize(qsizetype(std::fread(d.data(), 1, size_t(d.size()), sidecar)));
        }
        std::fclose(sidecar);
        // AppleDouble: magic, version, 16 filler bytes, entry count, then
        // entries of id, offset and length; entry 2 is the resource fork.
        if (bigU32(d, 0) == 0x00051607u) {
            const uint16_t count = uint16_t(QBLExtension::bigShortValueAtPosition(d, 24));
            for (uint64_t i = 0; i < count; ++i) {
                // The fixed header takes 4 + 4 + 16 + 2 = 26 bytes and an entry takes 12, so the
                // second entry starts at 38.
                const uint64_t e = 26 + 12 * i;
                if (e + 12 > uint64_t(d.size()))
                    break;
                if (bigU32(d, e) != 2)
                    continue;
                const uint64_t offset = bigU32(d, e + 4), length = bigU32(d, e + 8);
                // An entry that points outside the sidecar ends the search with an empty result;
                // the extended attribute is not tried.
                if (offset > uint64_t(d.size()) || length > uint64_t(d.size()) - offset)
                    return {};
                return d.mid(qsizetype(offset), qsizetype(length));
            }
        } else if (parseResourceFork(d)) {
            // libsndfile on Linux writes the bare fork under the sidecar's name.
            return d;
        }
    }
    const QByteArray native = QFile::encodeName(path);
    const char* name = "user.com.apple.ResourceFork";
    // A null buffer of size 0 asks only for the attribute's size; a missing attribute gives a
    // negative result.
    const ssize_t size = getxattr(native.constData(), name, nullptr, 0);
    if (size <= 0)
        return {};
    QByteArray fork(qsizetype(size), Qt::Uninitialized);
    const ssize_t got = getxattr(native.constData(), name, fork.data(), size_t(size));
    if (got <= 0)
        return {};
    // The attribute can shrink between the two calls, so only the bytes returned by the second are
    // kept.
    fork.resize(qsizetype(std::min(got, size)));
    return fork;
}

std::optional<QList<QBLFileResource>> QBLFileReader::parseResourceFork(const QByteArray& fork)
{
    using namespace QBLExtension;
    const uint64_t size = uint64_t(fork.size());
    if (size < 16)
        return std::nullopt;
    const uint64_t D = bigU32(fork, 0), M = bigU32(fork, 4), dataLength = bigU32(fork, 8), mapLength = bigU32(fork, 12);
    // The map has to follow the data directly and end with the fork. Data at 256 with length 100
    // needs the map at 356, and a map length of 50 needs a fork of 406 bytes. The sums are 64-bit,
    // so 32-bit fields cannot wrap them.
    if (D + dataLength != M || M + mapLength != size || M + 28 > size)
        return std::nullopt;
    // Both offsets are signed 16-bit values counted from the start of the map, hence the signed
    // arithmetic and the tests for negative results.
    const int64_t T = bigShortValueAtPosition(fork, M + 24), N = bigShortValueAtPosition(fork, M + 26);
    const int64_t typeList = int64_t(M) + T, nameList = int64_t(M) + N;
    if (typeList < 0 || nameList < 0 || uint64_t(typeList) + 2 > size || uint64_t(nameList) > size)
        return std::nullopt;
    QList<QBLFileResource> list;
    // Counts are stored less one, so a stored 0xFFFF reads as -1 and gives no types at all. The
    // reference count below works the same way.
    const int64_t types = int64_t(bigShortValueAtPosition(fork, uint64_t(typeList))) + 1;
    for (int64_t i = 0; i < types; ++i) {
        const uint64_t entry = uint64_t(typeList) + 2 + 8 * uint64_t(i);
        if (entry + 8 > size)
            break;  // entries past the fork are skipped
        const uint32_t type = bigU32(fork, entry);
        const int64_t count = int64_t(bigShortValueAtPosition(fork, entry + 4)) + 1;
        // Reference lists are located from the start of the type list, not from the map.
        const int64_t refs = typeList + bigShortValueAtPosition(fork, entry + 6);
        for (int64_t j = 0; j < count; ++j) {
            const int64_t ref = refs + 12 * j;
            if (ref < 0 || uint64_t(ref) + 12 > size)
                break;
            QBLFileResource resource;
            resource.type = type;
            resource.ID = uint64_t(int64_t(bigShortValueAtPosition(fork, uint64_t(ref))));
            const int16_t nameOffset = bigShortValueAtPosition(fork, uint64_t(ref) + 2);
            // The top byte of this field holds attributes; only the low 24 bits are the offset.
            const uint64_t dataOffset = bigU32(fork, uint64_t(ref) + 4) & 0xFFFFFFu;
            // An offset of -1 marks a resource without a name, which leaves the name null.
            if (nameOffset != -1) {
                const int64_t at = nameList + nameOffset;
                if (at >= 0 && uint64_t(at) < size) {
                    // Names are stored as a length byte followed by that many characters. One that
                    // runs past the fork drops this resource only, and the loop goes on.
                    const uint64_t n = uint8_t(fork[qsizetype(at)]);
                    if (uint64_t(at) + 1 + n > size)
                        continue;
                    resource.name = QBLExtension::stringFromMacOSRoman(fork.mid(qsizetype(at + 1), qsizetype(n)));
                } else {
                    continue;
                }
            }
            const uint64_t at = D + dataOffset;
            // Each data block begins with its own 4-byte length. With the data area at 256 and an
            // offset of 16, the length is at 272 and the contents start at 276.
            if (at + 4 > size)
                continue;
            const int32_t length = bigIntValueAtPosition(fork, at);
            if (length < 0 || at + 4 + uint64_t(length) > size)
                continue;
            resource.data = fork.mid(qsizetype(at + 4), length);
            list.append(std::move(resource));
        }
    }
    return list;
}
