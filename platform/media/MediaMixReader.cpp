/*
 * Opens the input once as a probe to choose the container and its audio streams, then once more
 * per audio stream, so that each Track has its own demuxer, decoder and read position. read()
 * fills the first track's queue, has addTrack add each later track into that same queue, converted
 * where its format differs, then interleaves and removes the summed frames. The first track thus
 * sets the rate, channel count and length of the result. Frames decoded or converted beyond a
 * call's need wait in their track for the next one.
 */
#include "platform/media/MediaMixReader.h"

#include "platform/media/MediaDecoder.h"
#include "platform/media/MediaInput.h"

#include "platform/media/FFmpeg.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace mediainput;

// A demuxer over one of the caller's inputs.
struct Demuxer {
    // The AVIOContext keeps a pointer to this member, so a Demuxer must stay at one address once
    // it is open. Tracks are held by unique_ptr, which keeps that true while the list of tracks
    // grows.
    IOState io;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    ~Demuxer()
    {
        // The format is closed first because it reads through `avio`. With custom IO the library
        // leaves `avio` to its owner, and the buffer is freed through avio->buffer because the
        // library may have replaced the one allocated in open().
        avformat_close_input(&format);
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
    }
    // Opens with the named demuxers (probing among several); the status.
    int open(MediaIO input, const QStringList& formats)
    {
        io.io = std::move(input);
        if (!io.io.read)
            return AVERROR(EINVAL);
        auto* buffer = static_cast<unsigned char*>(av_malloc(IOBufferSize));
        avio = buffer ? avio_alloc_context(buffer, IOBufferSize, 0, &io, readPacket, nullptr, seek) : nullptr;
        format = avformat_alloc_context();
        if (!avio || !format) {
            // A buffer that no AVIOContext took over has no other owner. Whichever of the two
            // contexts was made is left to the destructor.
            if (!avio)
                av_free(buffer);
            return AVERROR(ENOMEM);
        }
        // The seek callback is passed in either case, which marks the context as seekable; this
        // takes the mark back for an input that cannot seek.
        if (!io.io.seek)
            avio->seekable = 0;
        format->pb = avio;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->io_open = refuseOpen;
        // The format context frees both whitelists itself, so it must be given av_strdup copies.
        format->format_whitelist = av_strdup(formats.join(QLatin1Char(',')).toLatin1().constData());
        format->protocol_whitelist = av_strdup("none");
        // A single name forces that demuxer and skips the probing, so a track opens as the same
        // container the probe found. With several names the whitelist limits the choice.
        const AVInputFormat* forced =
            formats.size() == 1 ? av_find_input_format(formats.first().toLatin1().constData()) : nullptr;
        int status = 0;
        {
            const QuietOpen quiet(format, true);
            status = avformat_open_input(&format, nullptr, forced, nullptr);
        }
        if (status < 0)
            format = nullptr;   // freed by the failed open
        return status;
    }
};

// The audio streams in the order the mix takes them: FFmpeg's choice first.
QList<int> audioStreams(const AVFormatContext* format)
{
    QList<int> streams;
    const int best = av_find_best_stream(const_cast<AVFormatContext*>(format), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (best >= 0)
        streams.append(best);
    // The rest follow in file order: with audio at 1, 2 and 3 and stream 2 as the best, the list
    // is 2, 1, 3.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (int(i) != best && format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            streams.append(int(i));
    }
    return streams;
}

}  // namespace

// One audio stream being decoded. `queue` holds frames at the track's own rate and channel count,
// and `ended` says that the demuxer has no more packets, though frames may still wait in the queue
// or the resampler.
struct MediaMixReader::Track {
    Demuxer demuxer;
    int stream = -1;
    std::unique_ptr<MediaDecoder> decoder;
    AVPacket* packet = nullptr;
    bool ended = false;
    // Decoded frames not taken yet, in the track's own format.
    std::vector<std::vector<float>> queue;
    // Set when the track differs from the first in rate or channels; its
    // output waits in `converted`.
    SwrContext* resampler = nullptr;
    std::vector<std::vector<float>> converted;
    ~Track()
    {
        av_packet_free(&packet);
        swr_free(&resampler);
    }
    // Looks at the first plane alone, so all planes must be kept at the same length.
    qint64 queued() const { return queue.empty() ? 0 : qint64(queue.front().size()); }

    // Decodes until `wanted` frames wait or the track ends.
    bool fill(qint64 wanted, PlatformError* error)
    {
        // One packet may yield no frame or many, so the queue is measured again after each, and it
        // may end up with more than `wanted`.
        while (queued() < wanted && !ended) {
            const int status = av_read_frame(demuxer.format, packet);
            if (status == AVERROR_EOF) {
                // Set before the drain, so the decoder is drained only once: later calls no longer
                // enter the loop.
                ended = true;
                return decoder->drain(queue, error);
            }
            if (status < 0) {
                if (error)
                    *error = mediaError(status, QStringLiteral("reading"));
                return false;
            }
            const bool ours = packet->stream_index == stream;
            // A packet the file ends inside is a damaged track, not its end.
            const bool cut = ours && (packet->flags & AV_PKT_FLAG_CORRUPT);
            // Packets of other streams and cut ones never reach the decoder. The unref stands
            // before both failure returns, so neither leaves the packet holding data.
            const bool decoded = !ours || cut || decoder->decode(packet, queue, error);
            av_packet_unref(packet);
            if (cut) {
                if (error)
                    *error = mediaError(AVERROR_INVALIDDATA, QStringLiteral("reading"));
                return false;
            }
            if (!decoded)
                return false;
        }
        return true;
    }
    void take(qint64 count)
    {
        // Clamped for each plane, so a count larger than the queue empties it instead of erasing
        // past its end.
        for (auto& plane : queue)
            plane.erase(plane.begin(), plane.begin() + std::min<qint64>(count, qint64(plane.size())));
    }
};

const QStringList& MediaMixReader::formats()
{
    // Audio and movie containers; never playlists, concatenation or
    // anything else that names other files.
    static const QStringList names{
        QStringLiteral("mov"),  QStringLiteral("matroska"), QStringLiteral("avi"),  QStringLiteral("ogg"),
        QStringLiteral("mp3"),  QStringLiteral("aac"),      QStringLiteral("flac"), QStringLiteral("wav"),
        QStringLiteral("w64"),  QStringLiteral("aiff"),     QStringLiteral("caf"),  QStringLiteral("ac3"),
        QStringLiteral("eac3"), QStringLiteral("mpegts"),   QStringLiteral("mpeg"), QStringLiteral("flv"),
        QStringLiteral("asf"),  QStringLiteral("au"),       QStringLiteral("amr"),  QStringLiteral("ape"),
        QStringLiteral("wv"),   QStringLiteral("tta"),      QStringLiteral("mpc"),  QStringLiteral("mpc8"),
        QStringLiteral("dts"),  QStringLiteral("truehd"),   QStringLiteral("mlp"),  QStringLiteral("loas"),
    };
    return names;
}

// Defined here because deleting the tracks needs the complete Track type, which the header only
// declares.
MediaMixReader::~MediaMixReader() = default;

// Checks from the container inwards: demuxer, stream information, duration, audio, then each
// track's decoder. The probe stays open to the end because its duration gives the frame estimate;
// an early return destroys it together with the tracks made so far.
std::unique_ptr<MediaMixReader> MediaMixReader::open(const std::function<MediaIO()>& input, Failure* failure,
                                                     PlatformError* error)
{
    auto fail = [&](Failure code, int status, const char* action) {
        if (failure)
            *failure = code;
        if (error)
            *error = mediaError(status, QString::fromLatin1(action));
        return nullptr;
    };
    if (failure)
        *failure = NoFailure;
    if (!ffmpeg::available(error)) {
        if (failure)
            *failure = NoDemuxer;
        return nullptr;
    }

    Demuxer probe;
    int status = probe.open(input(), formats());
    if (status < 0)
        return fail(NoDemuxer, status, "opening the media");
    if ((status = avformat_find_stream_info(probe.format, nullptr)) < 0)
        return fail(Unreadable, status, "reading the stream information");
    // A container that states no duration has one unless it holds no packet.
    if (probe.format->duration == AV_NOPTS_VALUE) {
        AVPacket* packet = av_packet_alloc();
        // This uses up a packet of the probe only. The tracks read inputs of their own, so they
        // still start with the first packet.
        const bool empty = !packet || av_read_frame(probe.format, packet) < 0;
        av_packet_free(&packet);
        if (empty)
            return fail(ZeroDuration, AVERROR_INVALIDDATA, "reading the duration");
    } else if (probe.format->duration <= 0) {
        return fail(ZeroDuration, AVERROR_INVALIDDATA, "reading the duration");
    }
    const QList<int> streams = audioStreams(probe.format);
    if (streams.isEmpty())
        return fail(NoAudio, AVERROR_STREAM_NOT_FOUND, "finding the audio");
    // Every track opens with the demuxer the probe chose.
    const QStringList demuxer{QString::fromLatin1(probe.format->iformat->name).section(QLatin1Char(','), 0, 0)};

    std::unique_ptr<MediaMixReader> mix(new MediaMixReader);
    for (const int stream : streams) {
        auto track = std::make_unique<Track>();
        track->stream = stream;
        track->packet = av_packet_alloc();
        if (!track->packet)
            return fail(DecoderFailed, AVERROR(ENOMEM), "opening the track");
        if ((status = track->demuxer.open(input(), demuxer)) < 0)
            return fail(DecoderFailed, status, "opening the track");
        AVFormatContext* format = track->demuxer.format;
        // This demuxer has not analysed the streams as the probe has and may know fewer of them so
        // far, so the index is checked before use.
        if (unsigned(stream) >= format->nb_streams)
            return fail(DecoderFailed, AVERROR_STREAM_NOT_FOUND, "opening the track");
        const AVCodecParameters* p = format->streams[stream]->codecpar;
        // The stream analysis reads ahead in the input, so it runs only when the header left the
        // rate or the channel count open.
        if ((p->ch_layout.nb_channels <= 0 || p->sample_rate <= 0) &&
            (status = avformat_find_stream_info(format, nullptr)) < 0)
            return fail(DecoderFailed, status, "reading the stream information");
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            // The demuxer can then drop the other streams' packets itself, instead of passing each
            // one to fill().
            if (int(i) != stream)
                format->streams[i]->discard = AVDISCARD_ALL;
        }
        PlatformError trackError;
        track->decoder = MediaDecoder::create(format->streams[stream]->codecpar, &trackError);
        if (!track->decoder) {
            if (failure)
                *failure = DecoderFailed;
            if (error)
                *error = trackError;
            return nullptr;
        }
        // decode() appends to one vector per channel, so the planes must exist before the first
        // packet.
        track->queue.resize(size_t(track->decoder->channels()));
        if (!mix->m_tracks.empty()) {
            const MediaDecoder& first = *mix->m_tracks.front()->decoder;
            const MediaDecoder& own = *track->decoder;
            // The first track is the reference and gets no converter. After a 48000 Hz stereo
            // track, a 44100 Hz mono one is converted to 48000 Hz stereo, while another 48000 Hz
            // stereo one is summed as it is.
            if (own.channels() != first.channels() || own.sampleRate() != first.sampleRate()) {
                AVChannelLayout in{}, out{};
                // Only the channel counts are known here, so each side gets the default layout for
                // its count, such as stereo for 2.
                av_channel_layout_default(&in, own.channels());
                av_channel_layout_default(&out, first.channels());
                status = swr_alloc_set_opts2(&track->resampler, &out, AV_SAMPLE_FMT_FLTP, first.sampleRate(), &in,
                                             AV_SAMPLE_FMT_FLTP, own.sampleRate(), 0, nullptr);
                av_channel_layout_uninit(&in);
                av_channel_layout_uninit(&out);
                if (status < 0 || (status = swr_init(track->resampler)) < 0)
                    return fail(DecoderFailed, status, "converting the track");
                track->converted.resize(size_t(first.channels()));
            }
        }
        mix->m_tracks.push_back(std::move(track));
    }
    // A stated duration at a stated rate that no frame count can hold is
    // refused rather than converted (a huge rate once made it -1.77e22).
    if (probe.format->duration != AV_NOPTS_VALUE) {
        // The duration counts units of 1/AV_TIME_BASE second: 2500000 is 2.5 s, which at 48000 Hz
        // makes 120000 frames.
        const double frames = double(probe.format->duration) / AV_TIME_BASE * mix->sampleRate();
        // Written as a negation so that NaN is refused too. 0x1p63 is the first value past the
        // range of qint64, so whatever passes can be converted.
        if (!(frames >= 0 && frames < 0x1p63))
            return fail(Unrepresentable, AVERROR_INVALIDDATA, "reading the duration");
        mix->m_estimatedFrames = qint64(frames);
    }
    // Without a stated duration the estimate stays 0.
    return mix;
}

// front() needs no check in these accessors: open() refuses a file without audio, so a reader it
// returns has at least one track.
double MediaMixReader::sampleRate() const { return m_tracks.front()->decoder->sampleRate(); }
int MediaMixReader::channels() const { return m_tracks.front()->decoder->channels(); }
int MediaMixReader::tracks() const { return int(m_tracks.size()); }
QString MediaMixReader::formatName() const
{
    return QString::fromLatin1(m_tracks.front()->demuxer.format->iformat->name);
}

QMap<QString, QString> MediaMixReader::metadata() const
{
    const Track& first = *m_tracks.front();
    QMap<QString, QString> tags;
    // The container's tags come first and the stream's second. insert() replaces, so where both
    // have a key, compared in lower case, the stream's value wins.
    for (const AVDictionary* dictionary : {first.demuxer.format->metadata, first.demuxer.format->streams[first.stream]->metadata}) {
        const AVDictionaryEntry* entry = nullptr;
        while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)))
            tags.insert(QString::fromUtf8(entry->key).toLower(), QString::fromUtf8(entry->value));
    }
    return tags;
}

QList<MediaPicture> MediaMixReader::pictures() const
{
    const AVFormatContext* format = m_tracks.front()->demuxer.format;
    QList<MediaPicture> pictures;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->attached_pic.size <= 0)
            continue;
        MediaPicture picture;
        // This constructor copies the bytes, so a picture stays valid after the reader is gone.
        picture.data = QByteArray(reinterpret_cast<const char*>(stream->attached_pic.data), stream->attached_pic.size);
        picture.mimeType = MediaReader::pictureMimeType(picture.data);
        pictures.append(picture);
    }
    return pictures;
}

// Adds the track's next `count` frames (fewer at its end) to the block.
bool MediaMixReader::addTrack(Track& track, qint64 count, PlatformError* error)
{
    // For a track with a converter, `count` at its own rate is only a start; the loop below
    // decodes more as it needs it.
    if (!track.fill(count, error))
        return false;
    const int channels = this->channels();
    std::vector<std::vector<float>>* source = &track.queue;
    if (track.resampler) {
        // Converts what was decoded; at the end, what the converter still holds.
        auto converted = [&] { return qint64(track.converted.front().size()); };
        // Each round converts at most 8192 queued frames and appends the result, so a surplus
        // stays in `converted` for the next call.
        while (converted() < count) {
            const qint64 n = std::min<qint64>(track.queued(), 8192);
            // An empty queue would turn the convert call into a flush, which may only happen after
            // the track's end, so more is decoded first.
            if (n == 0 && !track.ended) {
                if (!track.fill(8192, error))
                    return false;
                continue;
            }
            std::vector<const uint8_t*> in;
            for (auto& plane : track.queue)
                in.push_back(reinterpret_cast<const uint8_t*>(plane.data()));
            // An upper bound for these n frames plus what the converter has buffered. The extra
            // frame keeps the planes from being empty when the bound is 0.
            const int capacity = swr_get_out_samples(track.resampler, int(n)) + 1;
            std::vector<std::vector<float>> out(static_cast<size_t>(channels), std::vector<float>(size_t(std::max(capacity, 1))));
            std::vector<uint8_t*> outPointers;
            for (auto& plane : out)
                outPointers.push_back(reinterpret_cast<uint8_t*>(plane.data()));
            // With n at 0 the null input makes the converter give out the frames its filter still
            // holds back.
            const int made = swr_convert(track.resampler, outPointers.data(), capacity, n ? in.data() : nullptr, int(n));
            if (made < 0) {
                if (error)
                    *error = mediaError(made, QStringLiteral("converting the track"));
                return false;
            }
            track.take(n);
            for (int c = 0; c < channels; ++c)
                track.converted[size_t(c)].insert(track.converted[size_t(c)].end(), out[size_t(c)].begin(),
                                                  out[size_t(c)].begin() + made);
            if (n == 0 && made == 0)
                break;   // ended and flushed
        }
        source = &track.converted;
    }
    // A track that has ended gives fewer frames, or none. The sum beyond `take` is left as it is,
    // which equals adding silence.
    const qint64 take = std::min<qint64>(count, source->empty() ? 0 : qint64(source->front().size()));
    for (int c = 0; c < channels; ++c) {
        auto& own = (*source)[size_t(c)];
        // Stays inside the first queue, because read() passes a count that the first track already
        // holds. The sum is not clipped, so samples may go beyond 1.0.
        for (qint64 i = 0; i < take; ++i)
            m_tracks.front()->queue[size_t(c)][size_t(i)] += own[size_t(i)];
        own.erase(own.begin(), own.begin() + take);
    }
    return true;
}

qint64 MediaMixReader::read(float* interleaved, qint64 count, PlatformError* error)
{
    Track& first = *m_tracks.front();
    if (count <= 0 || !first.fill(count, error))
        return count <= 0 ? 0 : -1;
    // fill() falls short without an error only when the first track has ended, so an n of 0 is the
    // end of the mix even if later tracks have frames left.
    const qint64 n = std::min(count, first.queued());
    if (n == 0)
        return 0;
    // The later tracks are added into the first track's queue in place.
    for (size_t t = 1; t < m_tracks.size(); ++t) {
        // Gets n and not `count`, so that each track advances by the length of this block and a
        // longer one is cut at the first track's end.
        if (!addTrack(*m_tracks[t], n, error))
            return -1;
    }
    const int channels = this->channels();
    for (int c = 0; c < channels; ++c) {
        const float* plane = first.queue[size_t(c)].data();
        // Frame i of channel c lands at i * channels + c: in stereo, frame 3 of channel 1 goes to
        // index 7.
        for (qint64 i = 0; i < n; ++i)
            interleaved[i * channels + c] = plane[i];
    }
    // Removed only now, as the front of this queue held the running sum. Frames past n have
    // nothing added yet and wait for the next call.
    first.take(n);
    return n;
}
