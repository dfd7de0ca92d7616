#pragma once
// Helpers of the audio-file tests: scratch files and external tools.

#include "tests/support/TestFiles.h"
#include "tests/support/TestProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdint>
#include <vector>

namespace FilesTest {

// Tools run through fork and exec; the whole-file helpers are the shared ones.
inline QByteArray run(const QString& program, const QStringList& arguments, int* exitCode = nullptr,
                      const QByteArray& input = {})
{
    return runToolForOutput(program, arguments, exitCode, input);
}

using ::readFile;
using ::writeFile;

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
