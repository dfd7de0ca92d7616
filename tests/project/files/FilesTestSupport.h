#pragma once
// Helpers of the audio-file tests: scratch files and external tools.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdint>
#include <vector>

namespace FilesTest {

inline QByteArray run(const QString& program, const QStringList& arguments, int* exitCode = nullptr,
                      const QByteArray& input = {})
{
    QProcess p;
    p.start(program, arguments);
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QByteArray be32(uint32_t v)
{
    QByteArray b;
    for (int i = 3; i >= 0; --i)
        b.append(char(v >> (8 * i)));
    return b;
}

inline QByteArray le32(uint32_t v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char(v >> (8 * i)));
    return b;
}

inline QByteArray le64(uint64_t v)
{
    QByteArray b;
    for (int i = 0; i < 8; ++i)
        b.append(char(v >> (8 * i)));
    return b;
}

inline QByteArray be64(uint64_t v)
{
    QByteArray b;
    for (int i = 7; i >= 0; --i)
        b.append(char(v >> (8 * i)));
    return b;
}

// Interleaved signed integers from raw little-endian bytes of `bytes` width.
inline std::vector<int32_t> integers(const QByteArray& raw, int bytes)
{
    std::vector<int32_t> out;
    for (qsizetype i = 0; i + bytes <= raw.size(); i += bytes) {
        uint32_t v = 0;
        for (int b = 0; b < bytes; ++b)
            v |= uint32_t(uint8_t(raw[i + b])) << (8 * b);
        const int shift = 32 - 8 * bytes;
        out.push_back(int32_t(v << shift) >> shift);
    }
    return out;
}

}  // namespace FilesTest
