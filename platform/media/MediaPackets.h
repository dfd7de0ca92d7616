#pragma once
// The packets of one audio stream, indexed once and read back by number, for
// readers that decode through a codec engine of their own: the stream's
// codec, cookie, priming and end padding, and the container's tags. Opens
// through the caller's callbacks with only the named demuxers, as
// MediaReader does.

#include "platform/media/MediaReader.h"

class MediaPackets {
public:
    struct Packet {
        qint64 position = -1;   // byte offset in the input
        qint64 size = 0;
        qint64 firstFrame = 0;  // in decoded frames from the stream's start, before trimming
        qint64 frames = 0;
    };

    ~MediaPackets();
    MediaPackets(const MediaPackets&) = delete;
    MediaPackets& operator=(const MediaPackets&) = delete;

    static std::unique_ptr<MediaPackets> open(MediaIO io, const MediaReader::Options& options,
                                              PlatformError* error = nullptr);

    QString formatName() const;
    QString codecName() const;     // FFmpeg's ("aac", "alac", ...)
    int channels() const;
    int sampleRate() const;
    int bitsPerSample() const;     // ALAC's from its config; 0 when unknown
    qint64 bitRate() const;
    QByteArray extradata() const;  // FFmpeg's form
    qint64 frames() const;         // what the encoder was given
    qint64 priming() const;
    qint64 remainder() const;
    const QList<Packet>& packets() const;
    qsizetype maximumPacketSize() const;

    QMap<QString, QString> metadata() const;
    QList<MediaPicture> pictures() const;

    // The bytes of packet `index`, read through the callbacks.
    bool readPacket(qsizetype index, QByteArray* data, PlatformError* error = nullptr);
    // The packet holding raw (untrimmed) frame `frame`; -1 outside the stream.
    qsizetype packetForFrame(qint64 frame) const;

    struct State;

private:
    MediaPackets() = default;
    std::unique_ptr<State> m;
};
