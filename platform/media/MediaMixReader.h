#pragma once
// Every audio track of a media file summed into one signal: the first
// track's rate and channel count, later tracks converted to them and cut or
// padded with silence to the first track's length. Only audio and movie
// containers are parsed (no playlists, no concatenation). Each track is
// demuxed from its own input and decoded from start to end, its priming and
// padding trimmed by the decoder as the container describes them.

#include "platform/media/MediaReader.h"

#include <functional>
#include <memory>
#include <vector>

class MediaMixReader {
public:
    // Why a file cannot be read, in the order the checks run.
    enum Failure {
        NoFailure = 0,
        NoDemuxer = 1,      // no container parser takes the file
        Unreadable = 2,     // its streams cannot be read
        NoAudio = 3,
        DecoderFailed = 4,  // a track's decoder cannot be opened
        ZeroDuration = 5,
        Unrepresentable = 6,  // its length in frames exceeds 64 bits
    };

    // The containers the mix reads.
    static const QStringList& formats();

    ~MediaMixReader();
    MediaMixReader(const MediaMixReader&) = delete;
    MediaMixReader& operator=(const MediaMixReader&) = delete;

    // `input` gives a fresh input over the file each time it is called.
    static std::unique_ptr<MediaMixReader> open(const std::function<MediaIO()>& input, Failure* failure,
                                                PlatformError* error = nullptr);

    double sampleRate() const;
    int channels() const;
    int tracks() const;
    // The container's duration in frames, an estimate for progress.
    qint64 estimatedFrames() const { return m_estimatedFrames; }
    QString formatName() const;
    QMap<QString, QString> metadata() const;
    QList<MediaPicture> pictures() const;

    // Up to `count` interleaved frames into `interleaved`; 0 at the end of
    // the first track, -1 with the error when a track fails to read or decode.
    qint64 read(float* interleaved, qint64 count, PlatformError* error = nullptr);

private:
    MediaMixReader() = default;
    struct Track;
    bool addTrack(Track& track, qint64 count, PlatformError* error);

    std::vector<std::unique_ptr<Track>> m_tracks;
    qint64 m_estimatedFrames = 0;
};
