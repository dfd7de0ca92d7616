/*
 * Builds a table of one audio stream's packets, each with its place in the input and its range of
 * frames, and hands out their bytes undecoded. open() copies the table from the demuxer's index if
 * that is whole, or else reads the stream through once, then takes priming and remainder off the
 * total to get the frame count. After that readPacket goes past the demuxer and reads the caller's
 * input through a window, while packetForFrame searches the table. They share one State, whose
 * window and input position change as packets are read.
 */
#include "platform/media/MediaPackets.h"

#include "platform/media/MediaDecoder.h"
#include "platform/media/MediaInput.h"
#include "platform/media/PacketDates.h"

#include "platform/media/FFmpeg.h"

#include <algorithm>
#include <cstring>

namespace {

// The least number of bytes a refill asks for, unless the input ends sooner; a larger packet
// raises it to its own size.
constexpr qint64 WindowSize = 262144;

// The result is false in every case, so a bool method can return the call itself; open() calls it
// for the error and then returns nullptr.
bool fail(PlatformError* error, int code, const char* action)
{
    if (error)
        *error = mediaError(code, QString::fromLatin1(action));
    return false;
}

}  // namespace

// firstFrame must not fall from one packet to the next, because packetForFrame uses a binary
// search. priming, frames and remainder add up to the total length of the table.
struct MediaPackets::State {
    mediainput::IOState io;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    AVPacket* packet = nullptr;
    int stream = -1;
    QList<Packet> packets;
    // Packets the demuxer gives without a place in the input stay here.
    QList<QByteArray> kept;
    qint64 priming = 0;
    qint64 remainder = 0;
    qint64 frames = 0;
    qsizetype largest = 0;
    qint64 indexPriming = -1;   // set when the packets came from the demuxer's index
    QByteArray window;          // input bytes from windowStart on
    // The window covers the bytes from windowStart up to windowStart + window.size(). An empty
    // window covers none, so clearing it forces the next read to refill.
    qint64 windowStart = 0;

    ~State()
    {
        av_packet_free(&packet);
        // Closed before `avio`, through which it reads. Custom IO leaves freeing the AVIOContext
        // and its buffer to this destructor.
        avformat_close_input(&format);
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
    }
};


namespace {

// The MPEG-4 demuxer knows every sample's place from the file's tables:
// taken from there, the packets need not all be read at open. Only for a
// whole table (the sample count of the header, no fragments) with times
// that only grow; anything else is indexed by reading.
bool indexFromDemuxer(MediaPackets::State& s, AVStream* stream)
{
    const int count = avformat_index_get_entries_count(stream);
    // The time base has to be 1/sample_rate because the timestamps are used below as frame
    // numbers, without rescaling.
    if (strncmp(s.format->iformat->name, "mov", 3) != 0 || count <= 0 || stream->nb_frames != count
        || stream->duration <= 0 || stream->time_base.num != 1 || stream->time_base.den != stream->codecpar->sample_rate)
        return false;
    const AVIndexEntry* first = avformat_index_get_entry(stream, 0);
    // A first time below zero is kept as priming, so -1024 becomes 1024 frames. A first time above
    // zero would make the priming negative, so it is refused.
    if (!first || first->timestamp > 0)
        return false;
    QList<MediaPackets::Packet> packets;
    packets.reserve(count);
    qsizetype largest = 0;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(stream, i);
        const AVIndexEntry* next = i + 1 < count ? avformat_index_get_entry(stream, i + 1) : nullptr;
        // An entry has no length of its own: it lasts until the next entry's time, and the last
        // one until the stream's duration. Times of -1024, 0 and 1024 with a duration of 2048 give
        // three packets of 1024 frames that start at 0, 1024 and 2048.
        const int64_t end = next ? next->timestamp : stream->duration;
        if (!e || e->pos < 0 || e->size <= 0 || end <= e->timestamp)
            return false;
        MediaPackets::Packet packet;
        packet.position = e->pos;
        packet.size = e->size;
        packet.firstFrame = e->timestamp - first->timestamp;
        packet.frames = end - e->timestamp;
        largest = std::max<qsizetype>(largest, e->size);
        packets.append(packet);
    }
    // The state is written only after every entry has passed, so a refusal leaves it untouched for
    // the indexing by reading.
    s.packets = std::move(packets);
    s.largest = largest;
    s.indexPriming = -first->timestamp;
    return true;
}

}  // namespace

MediaPackets::~MediaPackets() = default;

std::unique_ptr<MediaPackets> MediaPackets::open(MediaIO io, const MediaReader::Options& options, PlatformError* error)
{
    if (!ffmpeg::available(error))
        return nullptr;
    // Seeking is required, not optional, because readPacket jumps to packets by their byte
    // position.
    if (options.formats.isEmpty() || !io.read || !io.seek) {
        fail(error, AVERROR(EINVAL), "opening the media");
        return nullptr;
    }
    std::unique_ptr<MediaPackets> result(new MediaPackets);
    result->m = std::make_unique<State>();
    State& s = *result->m;
    s.io.io = std::move(io);
    auto* buffer = static_cast<unsigned char*>(av_malloc(mediainput::IOBufferSize));
    s.avio = buffer ? avio_alloc_context(buffer, mediainput::IOBufferSize, 0, &s.io, mediainput::readPacket, nullptr, mediainput::seek) : nullptr;
    s.format = avformat_alloc_context();
    s.packet = av_packet_alloc();
    if (!s.avio || !s.format || !s.packet) {
        // From here on State frees whatever was made; only a buffer that no AVIOContext took over
        // has to be freed by hand.
        if (!s.avio)
            av_free(buffer);
        fail(error, AVERROR(ENOMEM), "opening the media");
        return nullptr;
    }
    s.format->pb = s.avio;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s.format->io_open = mediainput::refuseOpen;
    s.format->format_whitelist = av_strdup(options.formats.join(QLatin1Char(',')).toLatin1().constData());
    s.format->protocol_whitelist = av_strdup("none");
    int status = 0;
    {
        // Lives for the open call alone, so messages from the later steps are logged again.
        const mediainput::QuietOpen quiet(s.format, options.probe);
        status = avformat_open_input(&s.format, nullptr, nullptr, nullptr);
    }
    if (status < 0) {
        // The failed open has already freed the context, and ~State must not close it again.
        s.format = nullptr;
        fail(error, status, "opening the media");
        return nullptr;
    }
    bool complete = true;
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        const AVCodecParameters* p = s.format->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_AUDIO && (p->ch_layout.nb_channels <= 0 || p->sample_rate <= 0))
            complete = false;
    }
    // The analysis reads ahead in the input, so it is left out when every audio stream already has
    // its rate and channel count.
    if (!complete && (status = avformat_find_stream_info(s.format, nullptr)) < 0) {
        fail(error, status, "reading the stream information");
        return nullptr;
    }
    s.stream = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (s.stream < 0) {
        fail(error, AVERROR_STREAM_NOT_FOUND, "finding the audio");
        return nullptr;
    }
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        if (int(i) != s.stream)
            s.format->streams[i]->discard = AVDISCARD_ALL;
    }
    AVStream* stream = s.format->streams[s.stream];
    const AVCodecParameters* p = stream->codecpar;
    if (p->ch_layout.nb_channels <= 0 || p->sample_rate <= 0) {
        fail(error, AVERROR_INVALIDDATA, "reading the stream information");
        return nullptr;
    }
    const AVRational frameBase{1, p->sample_rate};
    qint64 frame = 0, skip = 0, discard = 0;
    const bool indexed = indexFromDemuxer(s, stream);
    if (indexed) {
        // The table starts at frame 0, so the end of its last packet is the total length.
        frame = s.packets.last().firstFrame + s.packets.last().frames;
        skip = s.indexPriming;
    }
    QList<qint64> timestamps;   // for packets the demuxer leaves without a duration
    while (!indexed) {
        status = av_read_frame(s.format, s.packet);
        if (status == AVERROR_EOF)
            break;
        if (status < 0) {
            fail(error, status, "indexing the media");
            return nullptr;
        }
        if (s.packet->stream_index == s.stream) {
            size_t size = 0;
            // The side data starts with two little-endian 32-bit counts: samples to drop at the
            // front of the packet and at its back. Both are summed over the whole stream.
            if (const uint8_t* side = av_packet_get_side_data(s.packet, AV_PKT_DATA_SKIP_SAMPLES, &size); side && size >= 10) {
                skip += AV_RL32(side);
                discard += AV_RL32(side + 4);
            }
            Packet info;
            info.position = s.packet->pos;
            info.size = s.packet->size;
            info.firstFrame = frame;
            // A duration of 26 in a time base of 1/1000 becomes 1147 frames at 44100 Hz (1146.6
            // rounded). A packet without a duration gets 0 here and is dated after the loop.
            info.frames = s.packet->duration > 0 ? av_rescale_q(s.packet->duration, stream->time_base, frameBase) : 0;
            if (info.frames < 0 || info.size <= 0) {
                av_packet_unref(s.packet);
                fail(error, AVERROR_INVALIDDATA, "indexing the media");
                return nullptr;
            }
            if (info.position < 0) {
                // Negative positions are indexes into `kept`: the first kept packet gets -1, the
                // second -2, and readPacket turns -2 back into 1. The bytes are copied because the
                // unref below releases the packet's data.
                info.position = -1 - s.kept.size();
                s.kept.append(QByteArray(reinterpret_cast<const char*>(s.packet->data), s.packet->size));
            }
            frame += info.frames;
            s.largest = std::max<qsizetype>(s.largest, qsizetype(info.size));
            s.packets.append(info);
            timestamps.append(s.packet->pts);
        }
        av_packet_unref(s.packet);
    }
    if (s.packets.isEmpty()) {
        fail(error, AVERROR_INVALIDDATA, "indexing the media");
        return nullptr;
    }
    // One missing length makes every later firstFrame wrong, so the whole table is dated anew and
    // the total replaced. A table from the index has a length for each packet, so it never gets
    // here with `timestamps` empty.
    if (std::any_of(s.packets.cbegin(), s.packets.cend(), [](const Packet& p) { return p.frames <= 0; })) {
        frame = datePackets(s.packets, timestamps, stream, frameBase);
        if (frame < 0) {
            fail(error, AVERROR_INVALIDDATA, "indexing the media");
            return nullptr;
        }
    }
    // The codec parameters' padding is used only if neither the side data nor the index gave any
    // priming.
    if (skip == 0 && p->initial_padding > 0)
        skip = p->initial_padding;
    // A value in the options, even 0, wins over the file's own. Priming is clamped first and the
    // remainder to what is left, so `frames` cannot fall below zero: with 1000 frames and a
    // priming of 1200, priming becomes 1000 and the other two 0.
    s.priming = std::clamp<qint64>(options.priming.value_or(skip), 0, frame);
    s.remainder = std::clamp<qint64>(options.remainder.value_or(discard), 0, frame - s.priming);
    s.frames = frame - s.priming - s.remainder;
    return result;
}

QString MediaPackets::formatName() const { return QString::fromLatin1(m->format->iformat->name); }
QString MediaPackets::codecName() const { return QString::fromLatin1(avcodec_get_name(m->format->streams[m->stream]->codecpar->codec_id)); }
int MediaPackets::channels() const { return m->format->streams[m->stream]->codecpar->ch_layout.nb_channels; }
int MediaPackets::sampleRate() const { return m->format->streams[m->stream]->codecpar->sample_rate; }
qint64 MediaPackets::frames() const { return m->frames; }
qint64 MediaPackets::priming() const { return m->priming; }
qint64 MediaPackets::remainder() const { return m->remainder; }
const QList<MediaPackets::Packet>& MediaPackets::packets() const { return m->packets; }
qsizetype MediaPackets::maximumPacketSize() const { return m->largest; }

int MediaPackets::bitsPerSample() const
{
    const AVCodecParameters* p = m->format->streams[m->stream]->codecpar;
    // ALAC keeps its bit depth in the configuration in its extradata, and the length check keeps
    // the read of byte 17 in bounds. For other codecs 0 means that no depth is known.
    if (p->codec_id == AV_CODEC_ID_ALAC && p->extradata_size >= 36)
        return p->extradata[17];
    return p->bits_per_raw_sample > 0 ? p->bits_per_raw_sample : 0;
}

qint64 MediaPackets::bitRate() const
{
    const qint64 rate = m->format->streams[m->stream]->codecpar->bit_rate;
    // The container's rate is the second choice because it counts the other streams too; 0 means
    // that neither is known.
    return rate > 0 ? rate : qMax<qint64>(0, m->format->bit_rate);
}

QByteArray MediaPackets::extradata() const
{
    const AVCodecParameters* p = m->format->streams[m->stream]->codecpar;
    return p->extradata ? QByteArray(reinterpret_cast<const char*>(p->extradata), p->extradata_size) : QByteArray();
}

QMap<QString, QString> MediaPackets::metadata() const
{
    QMap<QString, QString> tags;
    // The stream's tags come second and insert() replaces, so a stream's TITLE overrides the
    // container's title.
    for (const AVDictionary* dictionary : {m->format->metadata, m->format->streams[m->stream]->metadata}) {
        const AVDictionaryEntry* entry = nullptr;
        while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)))
            tags.insert(QString::fromUtf8(entry->key).toLower(), QString::fromUtf8(entry->value));
    }
    return tags;
}

QList<MediaPicture> MediaPackets::pictures() const
{
    QList<MediaPicture> pictures;
    for (unsigned i = 0; i < m->format->nb_streams; ++i) {
        const AVStream* stream = m->format->streams[i];
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->attached_pic.size <= 0)
            continue;
        MediaPicture picture;
        picture.data = QByteArray(reinterpret_cast<const char*>(stream->attached_pic.data), stream->attached_pic.size);
        // The type is told from the first bytes. A picture that starts like neither JPEG nor PNG
        // is still returned, with no type set.
        if (picture.data.startsWith("\xFF\xD8\xFF"))
            picture.mimeType = QStringLiteral("image/jpeg");
        else if (picture.data.startsWith("\x89PNG\r\n\x1A\n"))
            picture.mimeType = QStringLiteral("image/png");
        pictures.append(picture);
    }
    return pictures;
}

bool MediaPackets::readPacket(qsizetype index, QByteArray* data, PlatformError* error)
{
    State& s = *m;
    if (index < 0 || index >= s.packets.size())
        return fail(error, AVERROR(EINVAL), "reading");
    const Packet& packet = s.packets[index];
    if (packet.position < 0) {
        *data = s.kept.value(-1 - packet.position);
        return true;
    }
    // Packets mostly follow one another: read a window of the input at a
    // time and hand packets out of it.
    const qint64 end = packet.position + packet.size;
    // A packet only partly inside the window counts as a miss. With bytes 0 to 262144 loaded, one
    // of 400 bytes at 262000 ends at 262400, so the window is read again from 262000.
    if (packet.position < s.windowStart || end > s.windowStart + s.window.size()) {
        const qint64 total = s.io.io.size ? s.io.io.size() : -1;
        qint64 length = std::max<qint64>(packet.size, WindowSize);
        // Cut to what the input has left. If the size is unknown or ends before the packet does,
        // the loop below finds the end by reading.
        if (total >= end)
            length = std::min(length, total - packet.position);
        s.window.resize(qsizetype(length));
        s.windowStart = packet.position;
        if (!s.io.io.seek(packet.position)) {
            // windowStart is already the new one, so bytes left here would pass for input at that
            // place on the next call.
            s.window.clear();
            return fail(error, AVERROR(EIO), "reading");
        }
        // The demuxer's own position is no longer where it thinks it is.
        s.io.position = packet.position;
        qint64 done = 0;
        // A read may return less than asked, so it is repeated until the length is reached or 0
        // marks the end.
        while (done < length) {
            const qint64 n = s.io.io.read(s.window.data() + done, length - done);
            if (n < 0) {
                s.window.clear();
                return fail(error, AVERROR(EIO), "reading");
            }
            if (n == 0)
                break;
            done += n;
        }
        s.io.position += done;
        // Drops the part that was never filled, so the test for a hit counts only bytes that were
        // read.
        s.window.truncate(qsizetype(done));
        if (done < packet.size)
            return fail(error, AVERROR_INVALIDDATA, "reading");   // the input ends inside the packet
    }
    *data = s.window.mid(qsizetype(packet.position - s.windowStart), qsizetype(packet.size));
    return true;
}

qsizetype MediaPackets::packetForFrame(qint64 frame) const
{
    const QList<Packet>& list = m->packets;
    // `frame` counts from the start of the table, priming included, and the end is exclusive: a
    // table of 3072 frames takes 0 to 3071.
    if (frame < 0 || list.isEmpty() || frame >= list.last().firstFrame + list.last().frames)
        return -1;
    // Finds the first packet that starts after `frame`; the one before it holds the frame. With
    // starts at 0, 1024 and 2048, frame 1500 stops at index 2 and the result is 1.
    const auto it = std::upper_bound(list.begin(), list.end(), frame,
                                     [](qint64 f, const Packet& p) { return f < p.firstFrame; });
    return (it - list.begin()) - 1;
}
