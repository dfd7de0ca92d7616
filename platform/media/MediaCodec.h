#pragma once
// Single packets in and out of FFmpeg's AAC and Apple Lossless codecs, for the
// converter engines above: a decoder made from a codec name and its cookie,
// and an encoder from planar float to packets. Cookies are the containers'
// form (AAC: an ES descriptor around the AudioSpecificConfig; ALAC: the
// 24-byte config); FFmpeg's extradata is converted at this boundary.

#include "platform/foundation/PlatformError.h"
#include "platform/media/MediaDecoder.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

struct MediaCodecConfig {
    QString codec;          // "aac", "alac" or "ac3"
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;  // ALAC: 16 or 24; 0 elsewhere
    QByteArray cookie;      // container form, may be empty
    bool compression = true; // AC-3: apply the stream's dynamic range compression
};

namespace MediaCodec {
// Extradata as FFmpeg's decoders and muxers want it, from a container cookie
// (also accepts extradata itself and a bare AudioSpecificConfig).
QByteArray extradataFromCookie(const QString& codec, const QByteArray& cookie);
// The container cookie of FFmpeg's extradata.
QByteArray cookieFromExtradata(const QString& codec, const QByteArray& extradata);
// The AudioSpecificConfig inside an ES descriptor; empty when there is none.
QByteArray audioSpecificConfig(const QByteArray& esDescriptor);

std::unique_ptr<MediaDecoder> createDecoder(const MediaCodecConfig& config, PlatformError* error = nullptr);
// One packet of bytes through the decoder, frames appended to `planes`.
bool decodePacket(MediaDecoder& decoder, const char* data, int size, std::vector<std::vector<float>>& planes,
                  PlatformError* error = nullptr);
}

struct MediaEncodedPacket {
    QByteArray data;
    qint64 frames = 0;   // audio the packet carries (the last may be short)
};

class MediaEncoder {
public:
    struct Settings {
        MediaCodecConfig config;
        qint64 bitRate = 0;      // bits per second; 0 = the encoder's default
        double quality = -1;     // AAC variable bit rate: FFmpeg's 0.1 ... 2 scale; < 0 = off
    };

    ~MediaEncoder();
    MediaEncoder(const MediaEncoder&) = delete;
    MediaEncoder& operator=(const MediaEncoder&) = delete;

    static std::unique_ptr<MediaEncoder> create(const Settings& settings, PlatformError* error = nullptr);

    int frameSize() const;        // frames each packet takes in
    int priming() const;          // frames the decoder output starts with
    qint64 bitRate() const;
    QByteArray extradata() const; // FFmpeg's form
    QByteArray cookie() const;    // the containers' form
    int maximumPacketSize() const;

    // Takes up to frameSize() frames (fewer only for the last block) and
    // appends every packet that is ready.
    bool encode(const float* const* planes, int frames, QList<MediaEncodedPacket>& packets, PlatformError* error = nullptr);
    // Ends the stream: the packets still held.
    bool flush(QList<MediaEncodedPacket>& packets, PlatformError* error = nullptr);

private:
    MediaEncoder() = default;
    bool receive(QList<MediaEncodedPacket>& packets, PlatformError* error);

    struct State;
    std::unique_ptr<State> m;
};
