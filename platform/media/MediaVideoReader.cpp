/*
 * Decodes the video stream of one movie and hands out BGRA pictures by time. open() sets up custom
 * input, demuxer, stream and decoder in one State, and openFile() feeds it from a QFile. frameAt()
 * turns seconds into a tick target and asks canDecodeOn() whether to continue or seek; decodeTo()
 * then pulls frames through nextFrame(), and convert() writes the pixels. Between calls the State
 * keeps the frame last given and one read past it, so these frames, the end flags and the
 * decoder's position have to change together. The accessors need the State that a successful
 * open() leaves.
 */
#include "platform/media/MediaVideoReader.h"

#include "platform/media/MediaDecoder.h"
#include "platform/media/MediaInput.h"

#include "platform/media/FFmpeg.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

using namespace mediainput;

namespace {

// Callers may pass a null error when they only care about the result.
void fail(PlatformError* error, int code, const char* action)
{
    if (error)
        *error = mediaError(code, QString::fromLatin1(action));
}

// Seeks that land after the time asked for step back this far, doubling.
constexpr double SeekBackoff = 1.0;
// Counts the tries after the first seek, so one request makes at most five seeks.
constexpr int SeekRetries = 4;
// A request this close ahead always decodes on (playback asks frame after
// frame); without a keyframe index, this is the limit for any request.
constexpr double DecodeOnAhead = 0.25;
constexpr double DecodeOnWithoutIndex = 1.0;

// An enum field as the integer it is stored as, without loading it as the
// enum (a value outside the enum's range is undefined to load).
template <class E>
int storedValue(const E& field)
{
    // The memcpy reads exactly one int, so an enum of another size has to stop the build.
    static_assert(sizeof(E) == sizeof(int));
    int value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

}  // namespace

// The pointers start out null and are filled in step by step, so the destructor can release
// whatever open() had made when it gave up half way.
struct MediaVideoReader::State {
    // FFmpeg gets this by address as the callbacks' opaque pointer, so it has to outlive avio; the
    // State lives on the heap and does not move.
    IOState io;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    AVStream* stream = nullptr;
    int index = -1;
    AVRational timeBase{1, 1};
    int64_t startPts = 0;
    // In ticks of timeBase, used for frames that carry no duration. It is at least 1, so that a
    // frame's span is not empty.
    int64_t defaultDuration = 1;

    // The frame last given (or about to be) and one decoded past it.
    AVFrame* current = nullptr;
    // The span of current in ticks, end excluded: with 3600 and 7200, tick 7199 is covered and
    // 7200 belongs to the next frame.
    int64_t currentPts = AV_NOPTS_VALUE;
    int64_t currentEnd = AV_NOPTS_VALUE;
    AVFrame* pending = nullptr;
    // Set when a read fails; from then on nextFrame() gives out just the frames still held inside
    // the decoder.
    bool demuxerEnded = false;
    // Set when the decoder has nothing left. The current frame is then the last one and answers
    // later times too, without a seek.
    bool decoderEnded = false;
    qint64 seeks = 0;
    // The converted picture of `current`, and the buffer of the one before:
    // once callers let go of a picture its pixels are written again rather
    // than a fresh buffer faulted in for every frame.
    MediaVideoFrame picture;
    // False whenever current has changed since the last conversion; the pixels in picture may
    // still be kept for their buffer.
    bool pictureValid = false;
    QByteArray sparePixels;
    // The scaler and frame colours the scaler's matrix was last set for.
    SwsContext* matrixScaler = nullptr;
    // No accepted frame has a negative colour space, so -1 makes the first conversion set the
    // matrix.
    int matrixSpace = -1;
    bool matrixFullRange = false;

    // The format is closed before avio because the demuxer works through it, and with custom I/O
    // FFmpeg leaves pb to its owner. The buffer is freed through avio since FFmpeg may have
    // replaced the one that open() allocated.
    ~State()
    {
        av_frame_free(&current);
        av_frame_free(&pending);
        sws_freeContext(scaler);
        avcodec_free_context(&codec);
        av_packet_free(&packet);
        avformat_close_input(&format);
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
    }

    // Converts seconds from the stream's start to stream ticks. With a time base of 1/100, 0.29 s
    // gives 28.999999999999996 ticks; the small addition lifts this over 29, so floor yields 29
    // and not the frame before. NaN and minus infinity give startPts, while plus infinity gives a
    // tick far past the end with room left for further arithmetic.
    int64_t toPts(double seconds) const
    {
        const double ticks = seconds * timeBase.den / timeBase.num;
        if (!std::isfinite(ticks))
            return ticks > 0 ? std::numeric_limits<int64_t>::max() / 2 : startPts;
        // A time on a frame boundary must not fall just before it.
        const double clamped = std::clamp(ticks + 1e-6, -9.0e15, 9.0e15);
        // The clamp above keeps this cast within int64_t for huge requests.
        return startPts + int64_t(std::floor(clamped));
    }
    double toSeconds(int64_t pts) const { return double(pts - startPts) * timeBase.num / timeBase.den; }

    int64_t frameDuration(const AVFrame* f) const { return f->pkt_duration > 0 ? f->pkt_duration : defaultDuration; }

    // Forgets the frames but leaves the pixels of picture in place, so that convert() can use
    // their buffer again.
    void dropDecoded()
    {
        av_frame_free(&current);
        av_frame_free(&pending);
        currentPts = currentEnd = AV_NOPTS_VALUE;
        pictureValid = false;
    }

    // The decoder is flushed because it still holds references from the old position, and because
    // a drained decoder takes no packets until it is flushed. Clearing both end flags lets
    // nextFrame() read again. The count goes up whether or not the seek succeeds.
    bool seekTo(int64_t pts)
    {
        ++seeks;
        dropDecoded();
        demuxerEnded = decoderEnded = false;
        avcodec_flush_buffers(codec);
        const int status = av_seek_frame(format, index, pts, AVSEEK_FLAG_BACKWARD);
        return status >= 0;
    }

    // The next frame in presentation order: 1, 0 at the end, negative on error.
    int nextFrame(AVFrame** out)
    {
        // The frame decoded past an earlier target comes first, as the decoder has already moved
        // beyond it. Ownership passes to the caller here as it does below.
        if (pending) {
            *out = std::exchange(pending, nullptr);
            return 1;
        }
        AVFrame* frame = av_frame_alloc();
        if (!frame)
            return AVERROR(ENOMEM);
        for (;;) {
            // The decoder is asked before a packet is read, since one packet may yield several
            // frames or none. EAGAIN means it wants more input.
            const int received = avcodec_receive_frame(codec, frame);
            if (received >= 0) {
                *out = frame;
                return 1;
            }
            if (received == AVERROR_EOF) {
                decoderEnded = true;
                av_frame_free(&frame);
                return 0;
            }
            if (received != AVERROR(EAGAIN)) {
                av_frame_free(&frame);
                return received;
            }
            if (demuxerEnded) {
                // Drained already and nothing came: the end.
                decoderEnded = true;
                av_frame_free(&frame);
                return 0;
            }
            const int read = av_read_frame(format, packet);
            if (read < 0) {
                // Any read failure counts as the end: what was decoded stands.
                demuxerEnded = true;
                // A null packet starts draining: the decoder then releases the frames it held back
                // for reordering, and after them reports the end.
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            // Packets of other streams may still turn up, though open() marks those streams to be
            // discarded.
            if (packet->stream_index == index)
                avcodec_send_packet(codec, packet);  // a damaged packet is passed over
            av_packet_unref(packet);
        }
    }

    // Decodes forward until `current` covers `target` or the stream ends.
    int decodeTo(int64_t target)
    {
        for (;;) {
            // Once the decoder has ended, the last frame counts as covering whatever comes after
            // it.
            if (current && (decoderEnded || (target >= currentPts && target < currentEnd)))
                return 1;
            AVFrame* frame = nullptr;
            const int status = nextFrame(&frame);
            // An error or the end does not take away a frame already held; it is reported only
            // when there is none to show.
            if (status < 0)
                return current ? 1 : status;
            if (status == 0)
                return current ? 1 : AVERROR_EOF;
            int64_t pts = frame->best_effort_timestamp;
            // A frame without a time stamp is taken to follow straight on from the one before, or
            // to start the stream if it is the first.
            if (pts == AV_NOPTS_VALUE)
                pts = current ? currentEnd : startPts;
            // The target lies in a gap between two frames, so the earlier one stays up. If current
            // spans 0 to 3600 and the next frame starts at 7200, a target of 5000 keeps current
            // and puts the next frame aside. Without a current frame the new one is accepted even
            // if it starts late.
            if (current && pts > target) {
                pending = frame;   // kept for a later request
                return 1;
            }
            av_frame_free(&current);
            current = frame;
            currentPts = pts;
            currentEnd = pts + frameDuration(frame);
            pictureValid = false;
        }
    }

    // Whether decoding on from `current` reaches `target` before any keyframe.
    bool canDecodeOn(int64_t target) const
    {
        // Decoding runs forward only, so an earlier time needs a seek.
        if (!current || target < currentPts)
            return false;
        if (decoderEnded || toSeconds(target) - toSeconds(currentPts) < DecodeOnAhead)
            return true;
        if (avformat_index_get_entries_count(stream) <= 0)
            return toSeconds(target) - toSeconds(currentPts) < DecodeOnWithoutIndex;
        // Looks up the last indexed keyframe at or before the target. With keyframes at 0 s and 10
        // s and the current frame at 4 s, a request for 9 s finds 0 s and decodes on, while one
        // for 11 s finds 10 s and seeks, which skips the frames between.
        const int entry = av_index_search_timestamp(stream, target, AVSEEK_FLAG_BACKWARD);
        if (entry < 0)
            return true;
        const AVIndexEntry* e = avformat_index_get_entry(stream, entry);
        return !e || e->timestamp <= currentPts;
    }

    // Fills picture from current and does nothing if that is already done, so repeated requests
    // for one frame cost no scaling. On failure pictureValid stays false and the next request
    // tries again.
    bool convert(PlatformError* error)
    {
        if (pictureValid)
            return true;
        const int w = current->width, h = current->height;
        // A damaged stream can change these from frame to frame, so they are checked here and not
        // just in open().
        if (w <= 0 || h <= 0 || current->format < 0) {
            fail(error, AVERROR_INVALIDDATA, "converting a picture");
            return false;
        }
        // Gives back the same scaler while size and format stay the same, and replaces it when
        // they change.
        scaler = sws_getCachedContext(scaler, w, h, AVPixelFormat(current->format), w, h, AV_PIX_FMT_BGRA, SWS_BICUBIC,
                                      nullptr, nullptr, nullptr);
        if (!scaler) {
            fail(error, AVERROR(EINVAL), "converting a picture");
            return false;
        }
        // As FFmpeg's scale filter does by default: the frame's own matrix and
        // range. Decoders copy these from the bitstream unchecked, so they are
        // read as the integers they are stored as: a value outside its enum
        // must not be loaded as one, and is refused.
        const int colorspace = storedValue(current->colorspace), colorRange = storedValue(current->color_range);
        if (colorspace < 0 || colorspace >= int(AVCOL_SPC_NB) || colorRange < 0 || colorRange >= int(AVCOL_RANGE_NB)) {
            fail(error, AVERROR_INVALIDDATA, "converting a picture");
            return false;
        }
        // A range left unspecified counts as limited; only the JPEG value selects full range.
        const int space = colorspace == int(AVCOL_SPC_UNSPECIFIED) ? SWS_CS_DEFAULT : colorspace;
        const bool fullRange = colorRange == int(AVCOL_RANGE_JPEG);
        if (scaler != matrixScaler || space != matrixSpace || fullRange != matrixFullRange) {
            const int* table = sws_getCoefficients(space);
            int* inv = nullptr; int* tab = nullptr; int srcRange = 0, dstRange = 0, b = 0, c = 0, s = 0;
            // Brightness, contrast and saturation are read first and handed back unchanged, so
            // that just the matrix and the ranges are set. The 1 asks for full-range output, as
            // RGB needs.
            if (sws_getColorspaceDetails(scaler, &inv, &srcRange, &tab, &dstRange, &b, &c, &s) >= 0)
                sws_setColorspaceDetails(scaler, table, fullRange, table, 1, b, c, s);
            matrixScaler = scaler;
            matrixSpace = space;
            matrixFullRange = fullRange;
        }
        MediaVideoFrame out;
        out.width = w;
        out.height = h;
        out.bytesPerLine = qsizetype(w) * 4;
        const qsizetype bytes = out.bytesPerLine * h;
        // A buffer is written again only if nobody else shares it and its size fits. In playback
        // where the caller holds the latest picture A, the next goes to a new buffer B and A
        // becomes the spare; once the caller takes B and lets go of A, the third picture is
        // written into A.
        if (picture.pixels.isDetached() && picture.pixels.size() == bytes)
            out.pixels = std::move(picture.pixels);
        else if (sparePixels.isDetached() && sparePixels.size() == bytes)
            out.pixels = std::exchange(sparePixels, QByteArray());
        else
            out.pixels = QByteArray(bytes, Qt::Uninitialized);
        // Reached with pixels left only if the old buffer was not taken above, for instance
        // because a caller still holds it.
        if (!picture.pixels.isNull())
            sparePixels = std::move(picture.pixels);
        uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(out.pixels.data()), nullptr, nullptr, nullptr};
        int strides[4] = {int(out.bytesPerLine), 0, 0, 0};
        // The scaler returns the number of rows written, so a smaller count is a failure too.
        if (sws_scale(scaler, current->data, current->linesize, 0, h, planes, strides) != h) {
            fail(error, AVERROR_INVALIDDATA, "converting a picture");
            return false;
        }
        out.time = toSeconds(currentPts);
        picture = std::move(out);
        pictureValid = true;
        return true;
    }
};

// These are demuxer names, not file suffixes. FFmpeg compares them with each demuxer's own list of
// names, so "mov" also admits MP4 files.
QStringList MediaVideoReader::allowedFormats()
{
    return {QStringLiteral("mov"), QStringLiteral("matroska"), QStringLiteral("avi"),
            QStringLiteral("mpeg"), QStringLiteral("mpegts"), QStringLiteral("ogg")};
}

MediaVideoReader::MediaVideoReader() : m(std::make_unique<State>()) {}
MediaVideoReader::~MediaVideoReader() = default;

// Each early return drops the reader, and the State's destructor releases what was made so far.
// The accessors can therefore rely on format, stream and codec being set.
std::unique_ptr<MediaVideoReader> MediaVideoReader::open(MediaIO io, PlatformError* error)
{
    if (!ffmpeg::available(error))
        return nullptr;
    if (!io.read) {
        fail(error, AVERROR(EINVAL), "opening the movie");
        return nullptr;
    }
    std::unique_ptr<MediaVideoReader> reader(new MediaVideoReader);
    State& s = *reader->m;
    s.io.io = std::move(io);
    auto* buffer = static_cast<unsigned char*>(av_malloc(IOBufferSize));
    s.avio = buffer ? avio_alloc_context(buffer, IOBufferSize, 0, &s.io, readPacket, nullptr, mediainput::seek) : nullptr;
    s.format = avformat_alloc_context();
    s.packet = av_packet_alloc();
    if (!s.avio || !s.format || !s.packet) {
        // The buffer belongs to avio only once that exists; until then it has to be freed here.
        if (!s.avio)
            av_free(buffer);
        fail(error, AVERROR(ENOMEM), "opening the movie");
        return nullptr;
    }
    // Without a seek callback the input is marked as a plain stream, so that demuxers do not count
    // on jumping about in it.
    if (!s.io.io.seek)
        s.avio->seekable = 0;
    s.format->pb = s.avio;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s.format->io_open = refuseOpen;
    // The context frees both whitelists itself, so they have to be copies made by FFmpeg's
    // allocator.
    s.format->format_whitelist = av_strdup(allowedFormats().join(QLatin1Char(',')).toLatin1().constData());
    s.format->protocol_whitelist = av_strdup("none");
    int status = avformat_open_input(&s.format, nullptr, nullptr, nullptr);
    if (status < 0) {
        s.format = nullptr;   // freed by the failed open
        fail(error, status, "opening the movie");
        return nullptr;
    }
    status = avformat_find_stream_info(s.format, nullptr);
    if (status < 0) {
        fail(error, status, "opening the movie");
        return nullptr;
    }
    const AVCodec* decoder = nullptr;
    // This choice stands only if the loop below finds no video stream other than cover pictures.
    s.index = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    // The first video stream, not a cover picture.
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        const AVStream* st = s.format->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            s.index = int(i);
            decoder = avcodec_find_decoder(st->codecpar->codec_id);
            break;
        }
    }
    if (s.index < 0 || !decoder) {
        fail(error, s.index < 0 ? AVERROR_STREAM_NOT_FOUND : AVERROR_DECODER_NOT_FOUND, "opening the movie");
        return nullptr;
    }
    // Lets the demuxer drop the other streams' packets early.
    for (unsigned i = 0; i < s.format->nb_streams; ++i)
        if (int(i) != s.index)
            s.format->streams[i]->discard = AVDISCARD_ALL;
    s.stream = s.format->streams[s.index];
    s.timeBase = s.stream->time_base.num > 0 && s.stream->time_base.den > 0 ? s.stream->time_base : AVRational{1, 90000};
    s.startPts = s.stream->start_time != AV_NOPTS_VALUE ? s.stream->start_time : 0;
    AVRational rate = s.stream->avg_frame_rate.num > 0 ? s.stream->avg_frame_rate : s.stream->r_frame_rate;
    // For 25 frames a second and a time base of 1/90000 this gives 3600 ticks. The lower bound
    // matters when a frame is shorter than one tick.
    if (rate.num > 0 && rate.den > 0)
        s.defaultDuration = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), s.timeBase));
    s.codec = avcodec_alloc_context3(decoder);
    if (!s.codec) {
        fail(error, AVERROR(ENOMEM), "opening the movie");
        return nullptr;
    }
    status = avcodec_parameters_to_context(s.codec, s.stream->codecpar);
    if (status >= 0) {
        // Tells the decoder which unit the packets' time stamps are in.
        s.codec->pkt_timebase = s.timeBase;
        status = avcodec_open2(s.codec, decoder, nullptr);
    }
    if (status < 0 || s.codec->width <= 0 || s.codec->height <= 0) {
        fail(error, status < 0 ? status : AVERROR_INVALIDDATA, "opening the movie");
        return nullptr;
    }
    return reader;
}

std::unique_ptr<MediaVideoReader> MediaVideoReader::openFile(const QString& path, PlatformError* error)
{
    // The three callbacks share ownership, so the file stays open as long as the reader keeps any
    // of them.
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        fail(error, AVERROR(ENOENT), "opening the movie");
        return nullptr;
    }
    MediaIO io;
    io.read = [file](char* data, qint64 length) { return file->read(data, length); };
    io.seek = [file](qint64 position) { return file->seek(position); };
    io.size = [file] { return file->size(); };
    return open(std::move(io), error);
}

QString MediaVideoReader::formatName() const { return QString::fromLatin1(m->format->iformat->name); }
QString MediaVideoReader::codecName() const { return QString::fromLatin1(avcodec_get_name(m->codec->codec_id)); }
QSize MediaVideoReader::codedSize() const { return QSize(m->codec->width, m->codec->height); }

// Only the width is stretched: 720 by 576 with a sample ratio of 16:15 gives 768 by 576. An
// unknown ratio counts as square.
QSizeF MediaVideoReader::presentationSize() const
{
    AVRational sar = av_guess_sample_aspect_ratio(m->format, m->stream, nullptr);
    const double ratio = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
    return QSizeF(m->codec->width * ratio, m->codec->height);
}

// The stream's own length is preferred. The container's, counted in units of AV_TIME_BASE, may
// also cover longer sound tracks.
double MediaVideoReader::duration() const
{
    if (m->stream->duration > 0)
        return double(m->stream->duration) * m->timeBase.num / m->timeBase.den;
    return m->format->duration > 0 ? double(m->format->duration) / AV_TIME_BASE : 0.0;
}

qint64 MediaVideoReader::seekCount() const { return m->seeks; }

// A null frame still decodes and converts. When one is given, its pixels share the buffer of
// picture, and convert() does not write to that buffer while the caller holds it.
bool MediaVideoReader::frameAt(double seconds, MediaVideoFrame* frame, PlatformError* error)
{
    State& s = *m;
    const int64_t target = s.toPts(seconds);
    if (!s.canDecodeOn(target)) {
        // The keyframe at or before may still land after the time: step back.
        double back = 0;
        // The step back goes 0, 1, 2, 4, 8 seconds: a request for 20 s tries 20, 19, 18, 16 and
        // 12. It ends early when the first frame decoded starts at or before the target, or when
        // the seek has reached the start.
        for (int attempt = 0;; ++attempt) {
            s.seekTo(s.toPts(std::max(0.0, seconds - back)));
            AVFrame* first = nullptr;
            const int status = s.nextFrame(&first);
            if (status > 0) {
                int64_t pts = first->best_effort_timestamp;
                if (pts == AV_NOPTS_VALUE)
                    pts = s.startPts;
                // Handed back as pending so that decodeTo() begins with it; another seek frees it.
                s.pending = first;
                if (pts <= target || attempt >= SeekRetries || seconds - back <= 0)
                    break;
            } else if (attempt >= SeekRetries || seconds - back <= 0) {
                break;
            }
            back = back == 0 ? SeekBackoff : back * 2;
        }
    }
    const int status = s.decodeTo(target);
    if (status < 0 || !s.current) {
        fail(error, status < 0 ? status : AVERROR_INVALIDDATA, "decoding a picture");
        return false;
    }
    if (!s.convert(error))
        return false;
    if (frame)
        *frame = s.picture;
    return true;
}
