/*
 * Muxes packets that are already encoded, with tags and an optional cover, into a file opened
 * through Qt. create() opens the file, describes the streams and writes the header and cover;
 * writePacket() then adds audio in order, and finish() writes the trailer and closes the file.
 * FFmpeg's output reaches the QFile through writeOutput() and seekOutput(). The running frame
 * count in State is what dates each packet, so packets have to arrive in playing order. Without
 * finish() the trailer is not written.
 */
#include "platform/media/MediaWriter.h"

#include "platform/media/MediaDecoder.h"

#include "platform/media/FFmpeg.h"

#include <QFile>

#include <cstring>

namespace {

constexpr int IOBufferSize = 65536;

// Returns false in each case, so that a caller can report and leave in one statement.
bool fail(PlatformError* error, int code, const char* action)
{
    if (error)
        *error = mediaError(code, QString::fromLatin1(action));
    return false;
}

// A short write counts as an error, since the muxer takes the whole block as stored.
int writeOutput(void* opaque, uint8_t* buffer, int size)
{
    auto* file = static_cast<QFile*>(opaque);
    return file->write(reinterpret_cast<const char*>(buffer), size) == size ? size : AVERROR(EIO);
}

// Muxers go back to fill in sizes that they know only later. AVSEEK_SIZE asks for the length and
// must not move the position; AVSEEK_FORCE is a mere hint and is masked off before the switch.
int64_t seekOutput(void* opaque, int64_t offset, int whence)
{
    auto* file = static_cast<QFile*>(opaque);
    if (whence & AVSEEK_SIZE)
        return file->size();
    qint64 target = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = file->pos() + offset; break;
    case SEEK_END: target = file->size() + offset; break;
    default: return AVERROR(EINVAL);
    }
    // A position before the start of the file is refused before QFile sees it.
    return target >= 0 && file->seek(target) ? target : AVERROR(EIO);
}

// The copy comes from FFmpeg's allocator because the codec parameters free it themselves. It
// carries the zeroed padding that FFmpeg's parsers may read past the end; the reported size leaves
// that padding out.
bool copyInto(uint8_t** data, int* size, const QByteArray& bytes)
{
    *data = static_cast<uint8_t*>(av_mallocz(size_t(bytes.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!*data)
        return false;
    std::memcpy(*data, bytes.constData(), size_t(bytes.size()));
    *size = int(bytes.size());
    return true;
}

}  // namespace

struct MediaWriter::State {
    // The I/O callbacks get this object's address. As a member it is destroyed after the
    // destructor's body, hence after avio.
    QFile file;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    // One packet used for each write and unreferenced after it.
    AVPacket* packet = nullptr;
    int sampleRate = 0;
    qint64 written = 0;    // frames, priming included
    qint64 priming = 0;
    bool headerWritten = false;
    bool finished = false;

    // Freeing the format leaves pb alone, so avio and its current buffer are released here. This
    // does not flush: bytes still buffered reach the file through finish().
    ~State()
    {
        av_packet_free(&packet);
        if (format)
            avformat_free_context(format);
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
    }
};

MediaWriter::~MediaWriter() = default;

std::unique_ptr<MediaWriter> MediaWriter::create(const QString& path, const Settings& settings, PlatformError* error)
{
    if (!ffmpeg::available(error))
        return nullptr;
    // Any other name maps to NONE and is refused below, before the file is touched.
    const AVCodecID codec = settings.codec == QLatin1String("aac")    ? AV_CODEC_ID_AAC
                          : settings.codec == QLatin1String("alac") ? AV_CODEC_ID_ALAC
                                                                     : AV_CODEC_ID_NONE;
    const AVOutputFormat* output = av_guess_format(settings.format.toLatin1().constData(), nullptr, nullptr);
    if (codec == AV_CODEC_ID_NONE || !output || settings.sampleRate <= 0 || settings.channels <= 0) {
        fail(error, AVERROR(EINVAL), "creating the media");
        return nullptr;
    }
    std::unique_ptr<MediaWriter> writer(new MediaWriter);
    writer->m = std::make_unique<State>();
    State& s = *writer->m;
    s.sampleRate = settings.sampleRate;
    s.priming = settings.priming;
    s.file.setFileName(path);
    // An existing file at this path is emptied at this point, even if a later step fails.
    if (!s.file.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        if (error)
            *error = PlatformError::fromErrno(EACCES, path);
        return nullptr;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(IOBufferSize));
    s.avio = buffer ? avio_alloc_context(buffer, IOBufferSize, 1, &s.file, nullptr, writeOutput, seekOutput) : nullptr;
    s.packet = av_packet_alloc();
    int status = s.avio && s.packet ? avformat_alloc_output_context2(&s.format, output, nullptr, nullptr) : AVERROR(ENOMEM);
    // The buffer has no owner if avio could not be made; av_free() accepts null.
    if (!s.avio)
        av_free(buffer);
    if (status < 0 || !s.format) {
        fail(error, status < 0 ? status : AVERROR(ENOMEM), "creating the media");
        return nullptr;
    }
    s.format->pb = s.avio;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Only named for the muxer's checks; the file is ours.
    s.format->url = av_strdup("audio.m4a");

    // The audio stream is made first because writePacket() relies on it being stream 0.
    AVStream* audio = avformat_new_stream(s.format, nullptr);
    if (!audio) {
        fail(error, AVERROR(ENOMEM), "creating the media");
        return nullptr;
    }
    AVCodecParameters* p = audio->codecpar;
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->codec_id = codec;
    p->sample_rate = settings.sampleRate;
    av_channel_layout_default(&p->ch_layout, settings.channels);
    // Tells the muxer how many leading frames to skip on playback; writePacket() starts its time
    // stamps the same distance below zero.
    p->initial_padding = int(settings.priming);
    // The number of frames a full packet holds for each codec.
    p->frame_size = codec == AV_CODEC_ID_AAC ? 1024 : 4096;
    if (codec == AV_CODEC_ID_ALAC)
        p->bits_per_raw_sample = settings.bitsPerSample;
    if (!settings.extradata.isEmpty() && !copyInto(&p->extradata, &p->extradata_size, settings.extradata)) {
        fail(error, AVERROR(ENOMEM), "creating the media");
        return nullptr;
    }
    // Only a wish: the muxer may choose another time base when the header is written, which is why
    // writePacket() converts its times.
    audio->time_base = AVRational{1, settings.sampleRate};

    AVStream* cover = nullptr;
    // The kind of picture is told by its leading bytes, not by anything the caller states.
    const bool jpeg = settings.picture.startsWith("\xFF\xD8\xFF");
    const bool png = settings.picture.startsWith("\x89PNG\r\n\x1A\n");
    if (jpeg || png) {
        cover = avformat_new_stream(s.format, nullptr);
        if (!cover) {
            fail(error, AVERROR(ENOMEM), "creating the media");
            return nullptr;
        }
        cover->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        cover->codecpar->codec_id = jpeg ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_PNG;
        cover->codecpar->width = settings.pictureWidth;
        cover->codecpar->height = settings.pictureHeight;
        cover->disposition = AV_DISPOSITION_ATTACHED_PIC;
        cover->time_base = AVRational{1, 90000};
    }
    // The dictionary copies keys and values, so the temporary UTF-8 arrays may go at once.
    for (auto it = settings.tags.begin(); it != settings.tags.end(); ++it)
        av_dict_set(&s.format->metadata, it.key().toUtf8().constData(), it.value().toUtf8().constData(), 0);

    // At 44100 Hz, 44101 frames last 1.00002 s: in milliseconds that is 1000 and a frame is lost,
    // while in units of the sample rate it stays 44101.
    AVDictionary* options = nullptr;
    // With the default of 1000 the edit list would round the length to milliseconds.
    av_dict_set_int(&options, "movie_timescale", settings.sampleRate, 0);
    status = avformat_write_header(s.format, &options);
    // Options the muxer did not use are left in the dictionary, so it is freed whether or not the
    // header was written.
    av_dict_free(&options);
    if (status < 0) {
        fail(error, status, "creating the media");
        return nullptr;
    }
    s.headerWritten = true;
    // The picture is a single packet at time 0, written before any audio.
    if (cover) {
        AVPacket* packet = s.packet;
        if (av_new_packet(packet, int(settings.picture.size())) < 0) {
            fail(error, AVERROR(ENOMEM), "creating the media");
            return nullptr;
        }
        std::memcpy(packet->data, settings.picture.constData(), size_t(settings.picture.size()));
        packet->stream_index = cover->index;
        packet->flags |= AV_PKT_FLAG_KEY;
        packet->pts = packet->dts = 0;
        status = av_write_frame(s.format, packet);
        av_packet_unref(packet);
        if (status < 0) {
            fail(error, status, "creating the media");
            return nullptr;
        }
    }
    return writer;
}

// With a priming of 2112 and packets of 1024 frames, the time stamps run -2112, -1088, -64, 960,
// so that the first real frame lies at 0. A last packet with fewer frames gets a shorter duration,
// which trims the end.
bool MediaWriter::writePacket(const char* data, int size, qint64 frames, PlatformError* error)
{
    State& s = *m;
    if (s.finished || size <= 0 || frames <= 0)
        return fail(error, AVERROR(EINVAL), "writing");
    AVPacket* packet = s.packet;
    if (av_new_packet(packet, size) < 0)
        return fail(error, AVERROR(ENOMEM), "writing");
    std::memcpy(packet->data, data, size_t(size));
    AVStream* audio = s.format->streams[0];
    const AVRational frameBase{1, s.sampleRate};
    packet->stream_index = 0;
    packet->flags |= AV_PKT_FLAG_KEY;
    // Computed from the total count and not by adding up converted durations, so rounding does not
    // pile up.
    packet->pts = packet->dts = av_rescale_q(s.written - s.priming, frameBase, audio->time_base);
    packet->duration = av_rescale_q(frames, frameBase, audio->time_base);
    s.written += frames;
    const int status = av_write_frame(s.format, packet);
    av_packet_unref(packet);
    return status < 0 ? fail(error, status, "writing") : true;
}

bool MediaWriter::finish(PlatformError* error)
{
    State& s = *m;
    if (s.finished)
        return true;
    // Set before the trailer is tried, so it is written at most once and writePacket() refuses
    // from here on.
    s.finished = true;
    int status = av_write_trailer(s.format);
    // The last bytes may still sit in the buffer, and a failed write shows up only in avio's error
    // field. So the flush comes first, then the check, and then the file is closed.
    avio_flush(s.avio);
    if (status >= 0 && s.avio->error < 0)
        status = s.avio->error;
    s.file.close();
    return status < 0 ? fail(error, status, "finishing the media") : true;
}
