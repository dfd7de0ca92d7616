#pragma once
// Writes packets that a codec engine made into a container through FFmpeg's
// muxers ("ipod" for M4A): the stream's cookie and priming (an edit list),
// tags by FFmpeg's keys and a cover picture. The file is opened by us, never
// by FFmpeg.

#include "platform/foundation/PlatformError.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <memory>

class MediaWriter {
public:
    struct Settings {
        QString format = QStringLiteral("ipod");
        QString codec;            // "aac" or "alac"
        int sampleRate = 0;
        int channels = 0;
        int bitsPerSample = 0;    // ALAC
        QByteArray extradata;     // FFmpeg's form
        qint64 priming = 0;       // frames the decoded stream starts with
        QMap<QString, QString> tags;
        QByteArray picture;       // JPEG or PNG; other data is left out
        int pictureWidth = 0;
        int pictureHeight = 0;
    };

    ~MediaWriter();
    MediaWriter(const MediaWriter&) = delete;
    MediaWriter& operator=(const MediaWriter&) = delete;

    static std::unique_ptr<MediaWriter> create(const QString& path, const Settings& settings,
                                               PlatformError* error = nullptr);

    // One packet carrying `frames` frames of the decoded stream (priming
    // included; the last packet only the frames that are audio).
    bool writePacket(const char* data, int size, qint64 frames, PlatformError* error = nullptr);
    // Writes the index and closes the file.
    bool finish(PlatformError* error = nullptr);

private:
    MediaWriter() = default;
    struct State;
    std::unique_ptr<State> m;
};
