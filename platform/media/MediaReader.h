#pragma once
// Reads coded audio through the caller's own read, seek and size callbacks:
// FFmpeg never opens a file or URL itself, and only the demuxers the caller
// names may parse the input. Frames are exact: the encoder's priming and end
// padding are trimmed, and a read at any frame gives what a linear decode
// gives there.

#include "platform/foundation/PlatformError.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

struct MediaIO {
    // Up to `length` bytes into `data`; 0 at the end, -1 on failure.
    std::function<qint64(char* data, qint64 length)> read;
    // To an absolute position; false on failure.
    std::function<bool(qint64 position)> seek;
    // The whole size; -1 when unknown.
    std::function<qint64()> size;
};

struct MediaPicture {
    QByteArray data;
    QString mimeType;   // from the data's signature: "image/jpeg", "image/png", or empty
};

struct MediaPacketInfo {
    qint64 position = 0;     // byte offset in the input
    qint64 firstFrame = 0;   // in decoded frames from the stream's start, before trimming
    qint64 frames = 0;
    bool keyframe = false;
};

class MediaReader {
public:
    struct Options {
        QStringList formats;   // the demuxers allowed ("mp3", "flac", "mov", ...)
        // Priming and end padding the container keeps elsewhere (CAF); when
        // set they replace what the stream says.
        std::optional<qint64> priming;
        std::optional<qint64> remainder;
        // A probe expected to refuse most files: FFmpeg logs nothing while
        // opening (the failure still comes back).
        bool probe = false;
        // Which audio stream: 0 the one FFmpeg picks (normally the first);
        // k > 0 the k-th of the other audio streams, in stream order.
        int audioStream = 0;
    };

    // FFmpeg's "invalid data" code, for callers that refuse what it read.
    static constexpr int InvalidDataError = -0x41444E49;

    ~MediaReader();
    MediaReader(const MediaReader&) = delete;
    MediaReader& operator=(const MediaReader&) = delete;

    // Opens the audio stream the options name and indexes its packets once.
    static std::unique_ptr<MediaReader> open(MediaIO io, const Options& options, PlatformError* error = nullptr);

    QString formatName() const;
    QString codecName() const;
    int channels() const;
    double sampleRate() const;
    qint64 bitRate() const;       // bits per second; 0 when unknown
    int bitsPerSample() const;    // as MediaPackets gives it: ALAC's from its config; 0 when unknown
    qint64 frames() const;        // what the encoder was given
    qint64 priming() const;
    qint64 remainder() const;
    const QList<MediaPacketInfo>& packets() const;

    // Container and stream tags by FFmpeg's keys ("title", "artist", "track").
    QMap<QString, QString> metadata() const;
    QList<MediaPicture> pictures() const;

    // Reads `count` frames from `frame` into one float plane per channel.
    // Past the end, or before a packet that fails to decode, reads fewer;
    // the number read, or -1 with the error when nothing could be read.
    qint64 read(qint64 frame, qint64 count, float* const* planes, PlatformError* error = nullptr);

    // The FFmpeg metadata key of a "quicktime" atom ("©nam" -> "title"); the
    // picture atom "covr" gives "attached_pic". Empty when there is none.
    static QString keyForAtom(const QString& atom);
    static QString atomForKey(const QString& key);

    // A picture's MIME type by its signature: JPEG, PNG, GIF, else empty.
    static QString pictureMimeType(const QByteArray& data);

private:
    MediaReader() = default;
    bool seekToPacket(qsizetype index, PlatformError* error);
    bool decodeNext(PlatformError* error);

    struct State;
    std::unique_ptr<State> m;
};
