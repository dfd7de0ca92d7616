#pragma once
// The pictures of a movie's first video stream, exact to the frame: the
// picture for a time is the frame whose span covers it (past the end, the
// last frame). A request a little ahead of the last one decodes on; any
// other seeks to the keyframe at or before it. Reads only through the
// caller's callbacks, only with the named movie demuxers, and never opens
// another file or URL (playlists, concat lists and manifests are refused).
// One thread at a time.

#include "platform/foundation/PlatformError.h"
#include "platform/media/MediaReader.h"

#include <QByteArray>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>

// Rows of 32-bit pixels 0xffRRGGBB (bytes B, G, R, A: Qt's RGB32).
struct MediaVideoFrame {
    int width = 0;
    int height = 0;
    qsizetype bytesPerLine = 0;
    QByteArray pixels;
    double time = 0;   // the frame's start, seconds from the stream's start
    bool isNull() const { return pixels.isEmpty(); }
};

class MediaVideoReader {
public:
    // The movie containers that may be opened.
    static QStringList allowedFormats();

    ~MediaVideoReader();
    MediaVideoReader(const MediaVideoReader&) = delete;
    MediaVideoReader& operator=(const MediaVideoReader&) = delete;

    // Fails for input without a video stream or a decoder for it.
    static std::unique_ptr<MediaVideoReader> open(MediaIO io, PlatformError* error = nullptr);
    static std::unique_ptr<MediaVideoReader> openFile(const QString& path, PlatformError* error = nullptr);

    QString formatName() const;
    QString codecName() const;
    QSize codedSize() const;
    // The coded size with the sample aspect ratio applied (FFmpeg gives no
    // clean aperture, so none is applied).
    QSizeF presentationSize() const;
    // Seconds; 0 when the container does not say.
    double duration() const;

    // The picture at `seconds`; false with the error when none could be
    // decoded (the caller keeps what it showed).
    bool frameAt(double seconds, MediaVideoFrame* frame, PlatformError* error = nullptr);
    // How many seeks frameAt has made (decoding on makes none).
    qint64 seekCount() const;

private:
    MediaVideoReader();
    struct State;
    std::unique_ptr<State> m;
};
