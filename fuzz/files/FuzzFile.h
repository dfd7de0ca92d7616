#pragma once
// The readers work on files: each input is written to one scratch file of
// this process.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <unistd.h>

inline QString fuzzFile(const uint8_t* data, size_t size, const QByteArray& prefix, const QString& extension)
{
    const QString path = QDir::temp().filePath(QStringLiteral("sonavel-fuzz-%1.%2").arg(getpid()).arg(extension));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(prefix);
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    return path;
}
