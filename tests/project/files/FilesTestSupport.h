/*
 * Produces test signals, lays out binary fields byte by byte, and carries audio through a format
 * object's full write and parse. Samples from signal can go through the fixture's write and
 * parsed, and decoded then turns what was read into integers that compare directly with those
 * integers takes from raw bytes. The be and le functions give a fixed byte order whatever the
 * machine's own.
 */
#pragma once
// Helpers of the audio-file tests: scratch files and external tools.

#include "project/core/QBLBufferList.h"
#include "project/files/QBLAudioFileContent.h"
#include "project/core/QBLExtension.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <cstdint>
#include <memory>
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

// The shift picks the byte and the cast keeps its low 8 bits, so 0x01020304 becomes 01 02 03 04.
inline QByteArray be32(uint32_t v)
{
    QByteArray b;
    for (int i = 3; i >= 0; --i)
        b.append(char(v >> (8 * i)));
    return b;
}

// The shift counts upwards here, so 0x01020304 becomes 04 03 02 01.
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
    // A trailing piece shorter than one sample is dropped. The width must be 1 to 4: with 0 the
    // loop would not advance, and above 4 the shift below turns negative.
    for (qsizetype i = 0; i + bytes <= raw.size(); i += bytes) {
        uint32_t v = 0;
        for (int b = 0; b < bytes; ++b)
            v |= uint32_t(uint8_t(raw[i + b])) << (8 * b);
        // Moves the sample's sign bit up to bit 31 so that shifting back fills with it: the 16-bit
        // bytes FF FF give 0xFFFF, then 0xFFFF0000, then -1.
        const int shift = 32 - 8 * bytes;
        out.push_back(int32_t(v << shift) >> shift);
    }
    return out;
}

// Values that every integer width of at least `bits` holds exactly.
inline std::shared_ptr<QBLAudioBufferList> signal(uint64_t channels, uint64_t frames, int bits, uint32_t seed)
{
    auto list = QBLAudioBufferList::withChannels(channels, frames);
    QRandomGenerator random(seed);
    // At 16 bits the scale is 32768 and the draws run from -32768 to 32767, so samples lie from -1
    // to just below 1. The seed fixes the sequence, which is drawn one channel after another.
    const double scale = std::ldexp(1.0, bits - 1);
    for (uint64_t c = 0; c < channels; ++c)
        for (uint64_t f = 0; f < frames; ++f)
            list->setValue(float(double(int64_t(random.generate64() % (uint64_t(1) << bits)) - int64_t(scale)) / scale), f, c);
    return list;
}

// Our reader's samples, interleaved, as integers of `bits`.
inline std::vector<int32_t> decoded(QBLAudioFileContent& content, int bits)
{
    auto list = QBLAudioBufferList::withChannels(content.numberOfChannels(), content.frames());
    // A failed read is recorded but does not stop the function, which still returns the buffer's
    // samples.
    EXPECT_TRUE(content.getAudio(*list, 0));
    std::vector<int32_t> out;
    // Undoes the scale used in signal for the same bits: -0.5 at 16 bits becomes -16384.
    const double scale = std::ldexp(1.0, bits - 1);
    for (uint64_t f = 0; f < list->frames(); ++f)
        for (uint64_t c = 0; c < content.numberOfChannels(); ++c)
            out.push_back(int32_t(std::lround(double(list->valueAtFrame(f, c)) * scale)));
    return out;
}

// A scratch folder with a whole write through a format object (moved to its
// name afterwards) and a parse of a named file.
class FormatFiles : public ::testing::Test {
protected:
    // The folder is deleted with the fixture, and GoogleTest makes a new fixture for each test.
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(path(name)); }

    // The folder must be set before beginWrite, and the move waits until endWrite has succeeded.
    // The first failing step returns false and the later ones are not run.
    bool write(QBLAudioFileContent& content, const QList<std::shared_ptr<QBLAudioBufferList>>& blocks,
               const QString& name, QBLErrorRef* error = nullptr)
    {
        content.setWritingDirectory(QUrl::fromLocalFile(dir.path()));
        if (!content.beginWrite(error))
            return false;
        for (const auto& block : blocks)
            if (!content.writeAudio(*block, error))
                return false;
        return content.endWrite(error) && QBLExtension::moveTo(content.URL(), url(name), error);
    }
    bool write(QBLAudioFileContent& content, const QBLAudioBufferList& list, const QString& name,
               QBLErrorRef* error = nullptr)
    {
        content.setWritingDirectory(QUrl::fromLocalFile(dir.path()));
        return content.beginWrite(error) && content.writeAudio(list, error) && content.endWrite(error)
               && QBLExtension::moveTo(content.URL(), url(name), error);
    }

    // T needs a default constructor, setURL and parse. A null result means that the parse failed.
    template <class T>
    std::shared_ptr<T> parsed(const QString& name, QBLErrorRef* error = nullptr)
    {
        auto content = std::make_shared<T>();
        content->setURL(url(name));
        return content->parse(error) ? content : nullptr;
    }
};

}  // namespace FilesTest
