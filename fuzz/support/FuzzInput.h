#pragma once
// Shared set-up of the fuzz targets: one QCoreApplication for the run, and
// fuzzer bytes as a file for the readers that only open paths.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

// One QCoreApplication for the whole run, made on the first input.
inline void fuzzApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

// The input as a file in memory: an anonymous memory file (no file system
// write per input), reached by the readers through a link in the temporary
// folder whose name has the extension they look for. The link points at
// /proc/self/fd/N, which the kernel resolves to the memory file.
class FuzzMemoryFile {
public:
    explicit FuzzMemoryFile(const char* extension)
    {
        m_fd = memfd_create("sonavel-fuzz", MFD_CLOEXEC);
        if (m_fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        m_path = QDir::temp().filePath(QStringLiteral("sonavel-fuzz-%1-%2.%3").arg(getpid()).arg(m_fd).arg(QLatin1String(extension)));
        const QByteArray link = QFile::encodeName(m_path);
        ::unlink(link.constData());
        if (::symlink(QByteArray("/proc/self/fd/" + QByteArray::number(m_fd)).constData(), link.constData()) != 0) {
            std::perror("symlink");
            std::abort();
        }
        m_url = QUrl::fromLocalFile(m_path);
    }
    ~FuzzMemoryFile()
    {
        ::unlink(QFile::encodeName(m_path).constData());
        ::close(m_fd);
    }
    FuzzMemoryFile(const FuzzMemoryFile&) = delete;
    FuzzMemoryFile& operator=(const FuzzMemoryFile&) = delete;

    // Replaces the contents with prefix + data; the URL stays the same.
    const QUrl& set(const uint8_t* data, size_t size, const QByteArray& prefix = {})
    {
        if (::ftruncate(m_fd, 0) != 0 || !writeAt(0, prefix.constData(), size_t(prefix.size()))
            || !writeAt(off_t(prefix.size()), data, size)) {
            std::perror("memory file");
            std::abort();
        }
        return m_url;
    }

private:
    bool writeAt(off_t position, const void* bytes, size_t size)
    {
        const char* p = static_cast<const char*>(bytes);
        while (size > 0) {
            const ssize_t n = ::pwrite(m_fd, p, size, position);
            if (n <= 0)
                return false;
            p += n;
            size -= size_t(n);
            position += n;
        }
        return true;
    }

    int m_fd = -1;
    QString m_path;
    QUrl m_url;
};
