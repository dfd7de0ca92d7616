#pragma once
// A decoder from one stream's packets to planar float. Integer samples are
// scaled by value / 2^(n-1), so integer audio stays exact. Shaped so a codec
// engine can wrap it: parameters in, packets in, frames out.

#include "platform/foundation/PlatformError.h"

#include <QByteArray>
#include <QMap>
#include <memory>
#include <vector>

struct AVCodecParameters;
struct AVPacket;

// Errors of the media layer: domain "MediaErrorDomain", code the library's
// (negative) error number, its text as the description.
extern const char* const MediaErrorDomain;
PlatformError mediaError(int code, const QString& action = {});

class MediaDecoder {
public:
    ~MediaDecoder();
    MediaDecoder(const MediaDecoder&) = delete;
    MediaDecoder& operator=(const MediaDecoder&) = delete;

    // `options` are the codec's own settings by FFmpeg's names ("drc_scale").
    static std::unique_ptr<MediaDecoder> create(const AVCodecParameters* parameters, PlatformError* error = nullptr,
                                                const QMap<QByteArray, QByteArray>& options = {});

    int channels() const { return m_channels; }
    int sampleRate() const { return m_sampleRate; }

    // Sends one packet and appends every frame it yields to `planes` (one
    // vector per channel). False with the library's error when the packet
    // fails to decode.
    bool decode(AVPacket* packet, std::vector<std::vector<float>>& planes, PlatformError* error = nullptr);
    // Drains what the decoder still holds (end of stream).
    bool drain(std::vector<std::vector<float>>& planes, PlatformError* error = nullptr);
    // Forgets the decoder's history (after a seek).
    void reset();

private:
    MediaDecoder() = default;
    bool receive(std::vector<std::vector<float>>& planes, PlatformError* error);

    struct State;
    std::unique_ptr<State> m;
    int m_channels = 0;
    int m_sampleRate = 0;
};
