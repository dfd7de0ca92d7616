#pragma once
// Small movies made by ffmpeg from its "testsrc2" pattern, and the pictures
// ffmpeg itself decodes from them as BGRA rows, for the video tests.

#include "tests/support/TestProcess.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <cmath>

namespace TestMovies {

enum class Kind {
    H264InMP4,        // B-frames, a keyframe every 15 frames
    MPEG4InAVISar2,   // pixels twice as wide as high
    H264WithAudio,    // an AAC track beside the picture
};

// Writes the movie into `folder` under `name`; the path, empty on failure.
inline QString make(const QString& folder, const QString& name, Kind kind, double seconds = 3, int width = 160,
                    int height = 120)
{
    const QString path = QDir(folder).filePath(name);
    const QString source = QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=%3").arg(width).arg(height).arg(seconds);
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                          QStringLiteral("lavfi"), QStringLiteral("-i"), source};
    switch (kind) {
    case Kind::H264InMP4:
        arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-pix_fmt")
                  << QStringLiteral("yuv420p") << QStringLiteral("-g") << QStringLiteral("15");
        break;
    case Kind::MPEG4InAVISar2:
        arguments << QStringLiteral("-vf") << QStringLiteral("setsar=2") << QStringLiteral("-c:v") << QStringLiteral("mpeg4")
                  << QStringLiteral("-q:v") << QStringLiteral("3");
        break;
    case Kind::H264WithAudio:
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds)
                  << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-pix_fmt")
                  << QStringLiteral("yuv420p") << QStringLiteral("-c:a") << QStringLiteral("aac");
        break;
    }
    arguments << path;
    int code = -1;
    runToolForOutput(QStringLiteral("ffmpeg"), arguments, &code);
    return code == 0 ? path : QString();
}

// ffmpeg's picture at `seconds` (`ffmpeg -ss`, which counts in microseconds
// and gives the first frame starting at or after the time).
inline QByteArray ffmpegFrame(const QString& movie, double seconds)
{
    const QString time = QString::number(std::floor(seconds * 1e6) / 1e6, 'f', 6);
    return runToolForOutput(QStringLiteral("ffmpeg"),
                                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"), time,
                                          QStringLiteral("-i"), movie, QStringLiteral("-frames:v"), QStringLiteral("1"),
                                          QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                          QStringLiteral("bgra"), QStringLiteral("-")});
}

// Every picture of the movie, one after the other.
inline QByteArray ffmpegFrames(const QString& movie)
{
    return runToolForOutput(QStringLiteral("ffmpeg"),
                                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie,
                                          QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                          QStringLiteral("bgra"), QStringLiteral("-")});
}

// The largest difference of any colour channel (alpha left out); -1 when
// the sizes differ.
inline int largestDifference(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size() || a.isEmpty())
        return -1;
    int largest = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (i % 4 != 3)
            largest = std::max(largest, std::abs(int(quint8(a[i])) - int(quint8(b[i]))));
    return largest;
}

}  // namespace TestMovies
