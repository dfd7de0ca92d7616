/*
 * Demuxes one audio stream with FFmpeg, walks all its packets once to build an index of places and
 * frame numbers, and then serves reads at arbitrary frames from that index. The work after opening
 * runs in three layers: read() maps a trimmed frame to a packet, seekToPacket() moves the demuxer
 * and clears the decoder, and decodeNext() decodes one packet into a buffer that read() copies
 * from. All three share the position kept in State, where the buffer, `next` and `decodedEnd` must
 * change together. Frame numbers inside State are raw, counted before trimming, and only read()
 * converts from the caller's numbering. Since calls move this shared position, reads change the
 * object even when they fail.
 */
#include "platform/media/MediaReader.h"

#include "platform/media/MediaDecoder.h"
#include "platform/media/MediaInput.h"
#include "platform/media/PacketDates.h"

#include "platform/media/FFmpeg.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace mediainput;

// Returns false so that a bool method can report and return in one statement; open() ignores the
// result and returns null itself. A null `error` just drops the report.
bool fail(PlatformError* error, int code, const char* action)
{
    if (error)
        *error = mediaError(code, QString::fromLatin1(action));
    return false;
}

// The "quicktime" atoms of the key table and FFmpeg's names for them.
struct AtomKey {
    const char* atom;
    const char* key;
};
// Atoms and keys each occur once, so the table can be searched in both directions. A literal is
// split after \xA9 where the next letter is a hex digit, as in "ART" or "cmt", because the escape
// would otherwise swallow that letter.
constexpr AtomKey atomKeys[] = {
    {"\xC2\xA9nam", "title"},        {"\xC2\xA9" "ART", "artist"},     {"aART", "album_artist"},
    {"\xC2\xA9" "alb", "album"},     {"\xC2\xA9" "day", "date"},       {"\xC2\xA9" "gen", "genre"},
    {"\xC2\xA9wrt", "composer"},     {"\xC2\xA9" "cmt", "comment"},    {"\xC2\xA9grp", "grouping"},
    {"\xC2\xA9lyr", "lyrics"},       {"\xC2\xA9too", "encoder"},       {"cprt", "copyright"},
    {"trkn", "track"},               {"disk", "disc"},                 {"desc", "description"},
    {"ldes", "synopsis"},            {"tvsh", "show"},                 {"tven", "episode_id"},
    {"tvnn", "network"},             {"soal", "sort_album"},           {"soar", "sort_artist"},
    {"soaa", "sort_album_artist"},   {"sonm", "sort_name"},            {"soco", "sort_composer"},
    {"cpil", "compilation"},         {"pgap", "gapless_playback"},     {"tmpo", "tmpo"},
    {"covr", "attached_pic"},
};

}  // namespace

// Owns the FFmpeg objects and the read position. It lives on the heap and must not move once
// opened, because the AVIOContext keeps a pointer to `io`.
struct MediaReader::State {
    IOState io;
    // Owned here rather than by `format`: with custom I/O, closing the format context leaves its
    // pb alone.
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    AVPacket* packet = nullptr;
    int stream = -1;
    std::unique_ptr<MediaDecoder> decoder;
    QList<MediaPacketInfo> packets;
    // Runs parallel to `packets`: entry i of both describes the same packet, so they must grow
    // together.
    QList<int64_t> timestamps;   // per packet, in the stream's time base
    // After opening, priming + frames + remainder equals the raw length of the stream.
    qint64 priming = 0;
    qint64 remainder = 0;
    qint64 frames = 0;
    // Packets decoded before the one wanted, to rebuild the decoder's
    // history: `preroll` of them, each decoded whole, so before them enough
    // packets to refill a bit reservoir reaching `reservoir` bytes back.
    int preroll = 0;
    qint64 reservoir = 0;

    // The decoder's position: frames [bufferStart, bufferStart + buffer size)
    // are decoded and held; `next` is the packet the demuxer gives next.
    bool positioned = false;
    qsizetype next = 0;
    // The raw frame after the last one decoded, where the next decoded frames will be placed.
    // After a successful decodeNext() it equals bufferStart plus the buffered count.
    qint64 decodedEnd = 0;
    qint64 bufferStart = 0;
    // One plane per channel, all taken to be as long as the first, which is the one buffered()
    // measures.
    std::vector<std::vector<float>> buffer;
    // Set once the demuxer has reached its end and the decoder has been asked for its last frames;
    // only a seek clears it.
    bool ended = false;

    ~State()
    {
        // The format context goes before the I/O context it reads through. The buffer is freed
        // through avio->buffer, not the pointer first allocated, because FFmpeg may have replaced
        // it meanwhile. Each step copes with a null pointer, so a half-opened State can be
        // destroyed too.
        av_packet_free(&packet);
        avformat_close_input(&format);
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
    }
    qint64 buffered() const { return buffer.empty() ? 0 : qint64(buffer[0].size()); }
};

MediaReader::~MediaReader() = default;

// Each failure returns null with the error filled in. The partly built reader owns what has been
// allocated so far, so the early returns need no cleanup beyond the cases handled on the spot.
std::unique_ptr<MediaReader> MediaReader::open(MediaIO io, const Options& options, PlatformError* error)
{
    if (!ffmpeg::available(error))
        return nullptr;
    if (options.formats.isEmpty() || !io.read) {
        fail(error, AVERROR(EINVAL), "opening the media");
        return nullptr;
    }
    std::unique_ptr<MediaReader> reader(new MediaReader);
    reader->m = std::make_unique<State>();
    State& s = *reader->m;
    s.io.io = std::move(io);
    auto* buffer = static_cast<unsigned char*>(av_malloc(IOBufferSize));
    s.avio = buffer ? avio_alloc_context(buffer, IOBufferSize, 0, &s.io, readPacket, nullptr, mediainput::seek) : nullptr;
    s.format = avformat_alloc_context();
    s.packet = av_packet_alloc();
    if (!s.avio || !s.format || !s.packet) {
        // Until avio_alloc_context succeeds nothing else owns the buffer; afterwards State's
        // destructor frees it.
        if (!s.avio)
            av_free(buffer);
        fail(error, AVERROR(ENOMEM), "opening the media");
        return nullptr;
    }
    // Tells FFmpeg to treat the input as a forward-only stream when the caller gave no seek
    // callback.
    if (!s.io.io.seek)
        s.avio->seekable = 0;
    s.format->pb = s.avio;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s.format->io_open = refuseOpen;
    // Both whitelists are duplicated with av_strdup because the format context frees them itself.
    s.format->format_whitelist = av_strdup(options.formats.join(QLatin1Char(',')).toLatin1().constData());
    s.format->protocol_whitelist = av_strdup("none");
    // One named demuxer is used as it is; several are chosen among by probing.
    const AVInputFormat* forced = nullptr;
    if (options.formats.size() == 1) {
        forced = av_find_input_format(options.formats.first().toLatin1().constData());
        if (!forced) {
            fail(error, AVERROR_DEMUXER_NOT_FOUND, "opening the media");
            return nullptr;
        }
    }
    int status = 0;
    {
        // The inner block ends the guard's life with the open call, before the status is looked
        // at.
        const QuietOpen quiet(s.format, options.probe);
        status = avformat_open_input(&s.format, nullptr, forced, nullptr);
    }
    if (status < 0) {
        s.format = nullptr;   // freed by the failed open
        fail(error, status, "opening the media");
        return nullptr;
    }
    // Some demuxers leave the channels and rate to the stream information pass.
    bool complete = true;
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        const AVCodecParameters* p = s.format->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_AUDIO && (p->ch_layout.nb_channels <= 0 || p->sample_rate <= 0))
            complete = false;
    }
    // This pass reads ahead and may decode, so it runs only when an audio stream lacks its
    // channels or rate. FFmpeg queues the packets it reads and hands them out again, so the index
    // below still starts at the first one.
    if (!complete) {
        status = avformat_find_stream_info(s.format, nullptr);
        if (status < 0) {
            fail(error, status, "reading the stream information");
            return nullptr;
        }
    }
    s.stream = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // The order of the tests matters: `ordinal` may advance only on audio streams other than the
    // best one. With audio at 0, 2 and 3, video at 1 and 0 the best, audioStream 2 counts stream 2
    // as 1 and stream 3 as 2, and picks stream 3. Asking for more than there are leaves the
    // not-found code in place.
    if (s.stream >= 0 && options.audioStream > 0) {
        const int best = s.stream;
        int ordinal = 0;
        s.stream = AVERROR_STREAM_NOT_FOUND;
        for (unsigned i = 0; i < s.format->nb_streams; ++i) {
            if (int(i) != best && s.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                ++ordinal == options.audioStream) {
                s.stream = int(i);
                break;
            }
        }
    }
    if (s.stream < 0) {
        fail(error, s.stream == AVERROR_DECODER_NOT_FOUND ? s.stream : AVERROR_STREAM_NOT_FOUND, "finding the audio");
        return nullptr;
    }
    // A hint that lets the demuxer skip the other streams. Packet loops still check stream_index,
    // since this alone is not relied on.
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        if (int(i) != s.stream)
            s.format->streams[i]->discard = AVDISCARD_ALL;
    }
    AVStream* stream = s.format->streams[s.stream];
    s.decoder = MediaDecoder::create(stream->codecpar, error);
    if (!s.decoder)
        return nullptr;
    const AVRational frameBase{1, s.decoder->sampleRate()};
    // MP3 and AAC overlap each block with the one before, so decoding from the middle needs
    // earlier packets first. An MP3 frame may also begin its data up to 511 bytes back, in the
    // frames before it. Other codecs start directly at the packet wanted.
    switch (stream->codecpar->codec_id) {
    case AV_CODEC_ID_MP3: s.preroll = 2; s.reservoir = 511; break;
    case AV_CODEC_ID_AAC: s.preroll = 1; break;
    default: s.preroll = 0; break;
    }

    // One pass over the packets gives their places and the trimming.
    qint64 frame = 0, skip = 0, discard = 0;
    for (;;) {
        status = av_read_frame(s.format, s.packet);
        if (status == AVERROR_EOF)
            break;
        if (status < 0) {
            fail(error, status, "indexing the media");
            return nullptr;
        }
        if (s.packet->stream_index == s.stream) {
            size_t size = 0;
            // The side data begins with two little-endian 32-bit counts: samples to skip at the
            // start and samples to discard at the end. They are summed over all packets.
            if (const uint8_t* side = av_packet_get_side_data(s.packet, AV_PKT_DATA_SKIP_SAMPLES, &size); side && size >= 10) {
                skip += AV_RL32(side);
                discard += AV_RL32(side + 4);
            }
            MediaPacketInfo info;
            info.position = s.packet->pos;
            info.firstFrame = frame;
            // Converts from the stream's time base to frames: a duration of 368640 in units of
            // 1/14112000 s at 44100 Hz gives 1152. A packet without a duration gets 0 here, which
            // triggers the dating step after the loop.
            info.frames = s.packet->duration > 0 ? av_rescale_q(s.packet->duration, stream->time_base, frameBase) : 0;
            info.keyframe = s.packet->flags & AV_PKT_FLAG_KEY;
            frame += std::max<qint64>(0, info.frames);
            s.packets.append(info);
            s.timestamps.append(s.packet->pts);
        }
        av_packet_unref(s.packet);
    }
    if (s.packets.isEmpty()) {
        fail(error, AVERROR_INVALIDDATA, "indexing the media");
        return nullptr;
    }
    // One packet without a length makes every later firstFrame wrong, so the whole index is dated
    // again from its time stamps. The result replaces the running total, a negative one meaning
    // failure.
    if (std::any_of(s.packets.cbegin(), s.packets.cend(), [](const MediaPacketInfo& p) { return p.frames <= 0; })) {
        frame = datePackets(s.packets, s.timestamps, stream, frameBase);
        if (frame < 0) {
            fail(error, AVERROR_INVALIDDATA, "indexing the media");
            return nullptr;
        }
    }
    // The codec parameters' padding is only a fallback; adding it to a skip already found would
    // trim the same samples twice.
    if (skip == 0 && stream->codecpar->initial_padding > 0)
        skip = stream->codecpar->initial_padding;
    // The caller's values win when set, even when zero. Priming is clamped to the total and the
    // remainder to what is left, so `frames` cannot go negative. Ten packets of 1152 frames with
    // 1105 skipped and 500 discarded leave 11520 - 1105 - 500 = 9915.
    s.priming = std::clamp<qint64>(options.priming.value_or(skip), 0, frame);
    s.remainder = std::clamp<qint64>(options.remainder.value_or(discard), 0, frame - s.priming);
    s.frames = frame - s.priming - s.remainder;
    // The demuxer now stands at the end of the input, and `positioned` is still false, so the
    // first read that needs frames has to seek.
    return reader;
}

QString MediaReader::pictureMimeType(const QByteArray& data)
{
    if (data.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("image/jpeg");
    if (data.startsWith("\x89PNG\r\n\x1A\n"))
        return QStringLiteral("image/png");
    // Matches the four bytes shared by both GIF versions, 87a and 89a.
    if (data.startsWith("GIF8"))
        return QStringLiteral("image/gif");
    return {};
}

QString MediaReader::formatName() const { return QString::fromLatin1(m->format->iformat->name); }
QString MediaReader::codecName() const { return QString::fromLatin1(avcodec_get_name(m->format->streams[m->stream]->codecpar->codec_id)); }
int MediaReader::channels() const { return m->decoder->channels(); }
double MediaReader::sampleRate() const { return m->decoder->sampleRate(); }
// Falls back to the container's overall rate, which can include other streams, when the audio
// stream states none.
qint64 MediaReader::bitRate() const
{
    const qint64 rate = m->format->streams[m->stream]->codecpar->bit_rate;
    return rate > 0 ? rate : qMax<qint64>(0, m->format->bit_rate);
}
int MediaReader::bitsPerSample() const
{
    const AVCodecParameters* p = m->format->streams[m->stream]->codecpar;
    // FFmpeg keeps ALAC's config with its 12-byte atom header, 36 bytes in all. The frame length
    // takes bytes 12 to 15 and the compatible version byte 16, so the bit depth is byte 17.
    if (p->codec_id == AV_CODEC_ID_ALAC && p->extradata_size >= 36)
        return p->extradata[17];
    return p->bits_per_raw_sample > 0 ? p->bits_per_raw_sample : 0;
}
qint64 MediaReader::frames() const { return m->frames; }
qint64 MediaReader::priming() const { return m->priming; }
qint64 MediaReader::remainder() const { return m->remainder; }
const QList<MediaPacketInfo>& MediaReader::packets() const { return m->packets; }

QMap<QString, QString> MediaReader::metadata() const
{
    QMap<QString, QString> tags;
    // The container's tags go in first, so a stream tag with the same key replaces them.
    // Lower-casing also merges keys that differ only in case, the last one seen winning.
    for (const AVDictionary* dictionary : {m->format->metadata, m->format->streams[m->stream]->metadata}) {
        const AVDictionaryEntry* entry = nullptr;
        while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)))
            tags.insert(QString::fromUtf8(entry->key).toLower(), QString::fromUtf8(entry->value));
    }
    return tags;
}

QList<MediaPicture> MediaReader::pictures() const
{
    QList<MediaPicture> pictures;
    for (unsigned i = 0; i < m->format->nb_streams; ++i) {
        const AVStream* stream = m->format->streams[i];
        // Cover art appears as a stream of its own whose single packet FFmpeg keeps in
        // attached_pic, so no reading is needed here.
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->attached_pic.size <= 0)
            continue;
        MediaPicture picture;
        // Copies the bytes, so the picture outlives the reader.
        picture.data = QByteArray(reinterpret_cast<const char*>(stream->attached_pic.data), stream->attached_pic.size);
        picture.mimeType = pictureMimeType(picture.data);
        pictures.append(picture);
    }
    return pictures;
}

QString MediaReader::keyForAtom(const QString& atom)
{
    const QByteArray utf8 = atom.toUtf8();
    for (const AtomKey& entry : atomKeys) {
        if (utf8 == entry.atom)
            return QString::fromLatin1(entry.key);
    }
    return {};
}

// The match is exact and case-sensitive; the table's keys are lower case, like those metadata()
// returns.
QString MediaReader::atomForKey(const QString& key)
{
    for (const AtomKey& entry : atomKeys) {
        if (key == QLatin1String(entry.key))
            return QString::fromUtf8(entry.atom);
    }
    return {};
}

// Puts the demuxer at or before packet `index`, which must be a valid index, and leaves the
// decoder empty. A landing that comes early is put right by decodeNext(), which drops packets
// before `next`.
bool MediaReader::seekToPacket(qsizetype index, PlatformError* error)
{
    State& s = *m;
    const MediaPacketInfo& packet = s.packets[index];
    // The CAF demuxer counts its packets itself: a byte seek would leave
    // that count behind, so it seeks by time.
    // A position several packets share (an Ogg page) names only the first of them.
    const bool sharedPosition = index > 0 && s.packets[index - 1].position == packet.position;
    const bool byBytes = packet.position >= 0 && !sharedPosition && !(s.format->iformat->flags & AVFMT_NO_BYTE_SEEK)
                         && std::strcmp(s.format->iformat->name, "caf") != 0;
    const int status = byBytes ? av_seek_frame(s.format, s.stream, packet.position, AVSEEK_FLAG_BYTE)
                               : av_seek_frame(s.format, s.stream, s.timestamps[index], AVSEEK_FLAG_BACKWARD);
    // Cleared before the status is checked: after a failed seek the demuxer's place is unknown,
    // and read() must not decode on from it.
    s.positioned = false;
    if (status < 0)
        return fail(error, status, "seeking");
    s.decoder->reset();
    s.next = index;
    // An empty buffer starting and ending at the packet's first frame; decodeNext() places its
    // output from here.
    s.decodedEnd = packet.firstFrame;
    s.bufferStart = packet.firstFrame;
    for (auto& plane : s.buffer)
        plane.clear();
    s.ended = false;
    s.positioned = true;
    return true;
}

// Decodes the next packet of the stream into the buffer (replacing it).
bool MediaReader::decodeNext(PlatformError* error)
{
    State& s = *m;
    for (auto& plane : s.buffer)
        plane.clear();
    // The new frames follow directly on the last ones decoded, unless a gap found below moves both
    // marks.
    s.bufferStart = s.decodedEnd;
    for (;;) {
        const int status = av_read_frame(s.format, s.packet);
        if (status == AVERROR_EOF) {
            // At the end the decoder may still hold frames; draining puts them in the buffer as
            // the last piece of the stream.
            s.ended = true;
            if (!s.decoder->drain(s.buffer, error))
                return s.positioned = false;
            s.decodedEnd += s.buffered();
            return true;
        }
        if (status < 0) {
            s.positioned = false;
            return fail(error, status, "reading");
        }
        if (s.packet->stream_index != s.stream) {
            av_packet_unref(s.packet);
            continue;
        }
        // Which packet this is: by its place in the file, else by its time.
        qsizetype index = s.next;
        const auto byPosition = [](const MediaPacketInfo& info, qint64 position) { return info.position < position; };
        // The binary search needs the index's positions in ascending order. A packet without a
        // position gets end(), hence no match, and is looked up by time instead.
        const auto first = s.packet->pos >= 0
                               ? std::lower_bound(s.packets.begin(), s.packets.end(), s.packet->pos, byPosition)
                               : s.packets.end();
        qsizetype shared = 0;   // packets at this position (an Ogg page holds several)
        while (first + shared != s.packets.end() && (first + shared)->position == s.packet->pos)
            ++shared;
        const qsizetype at = first - s.packets.begin();
        if (shared == 1) {
            index = at;
        } else if (shared > 1) {
            // Within a page: by time stamp where the packet has one, else in order.
            const auto byTime = std::find(s.timestamps.begin() + at, s.timestamps.begin() + at + shared, s.packet->pts);
            if (s.packet->pts != AV_NOPTS_VALUE && byTime != s.timestamps.begin() + at + shared)
                index = byTime - s.timestamps.begin();
            else if (s.next < at || s.next >= at + shared)
                index = at;
        } else if (s.packet->pts != AV_NOPTS_VALUE) {
            // Only an exact time stamp counts. Without one the packet is taken to be the expected
            // `next`.
            const auto it = std::lower_bound(s.timestamps.begin(), s.timestamps.end(), s.packet->pts);
            if (it != s.timestamps.end() && *it == s.packet->pts)
                index = it - s.timestamps.begin();
        }
        if (index < s.next) {   // a time seek landed early: skip up to the packet asked for
            av_packet_unref(s.packet);
            continue;
        }
        // The demuxer came out further on than expected. The decoder's history no longer fits, and
        // the marks must move to the packet's real place, or its frames would be stored under the
        // wrong numbers.
        if (index != s.next) {
            s.decoder->reset();
            s.decodedEnd = s.bufferStart = s.packets[index].firstFrame;
        }
        s.next = index + 1;
        // Trimming is ours, so the decoder must not drop samples itself.
        av_packet_free_side_data(s.packet);
        const bool ok = s.decoder->decode(s.packet, s.buffer, error);
        av_packet_unref(s.packet);
        if (!ok) {
            s.positioned = false;
            return false;
        }
        // Counts what came out, not what the index promised, so a decoder that holds frames back
        // does not shift the numbering of later ones.
        s.decodedEnd += s.buffered();
        return true;
    }
}

// Loops over three cases: copy what the buffer holds, decode on if the frame lies just ahead, or
// seek back far enough to rebuild the decoder's history. Each pass works out the raw frame again
// from `done`, so a packet that yields nothing merely causes another pass.
qint64 MediaReader::read(qint64 frame, qint64 count, float* const* planes, PlatformError* error)
{
    State& s = *m;
    if (frame < 0 || count < 0) {
        fail(error, AVERROR(EINVAL), "reading");
        return -1;
    }
    if (frame >= s.frames)
        return 0;
    count = std::min(count, s.frames - frame);
    const int channels = s.decoder->channels();
    qint64 done = 0;
    qint64 seekedFor = -1;
    while (done < count) {
        // Adds back the trimmed start. With 1105 frames of priming, frame 0 is raw frame 1105; if
        // packet 0 decoded to 1152 frames, the copy starts at offset 1105 and takes at most 47.
        const qint64 raw = frame + done + s.priming;
        if (raw >= s.bufferStart && raw < s.bufferStart + s.buffered()) {
            const qint64 offset = raw - s.bufferStart;
            const qint64 n = std::min(count - done, s.buffered() - offset);
            for (int c = 0; c < channels; ++c)
                std::memcpy(planes[c] + done, s.buffer[size_t(c)].data() + offset, size_t(n) * sizeof(float));
            done += n;
            continue;
        }
        // The packet holding the frame; decoding on from where the last read
        // stopped is cheaper than seeking when it lies just ahead.
        const auto it = std::upper_bound(s.packets.begin(), s.packets.end(), raw,
                                         [](qint64 f, const MediaPacketInfo& info) { return f < info.firstFrame; });
        const qsizetype holding = std::max<qsizetype>(0, (it - s.packets.begin()) - 1);
        const qsizetype first = std::max<qsizetype>(0, holding - s.preroll);
        qsizetype start = first;
        // A packet's header and side information (at most 36 bytes) hold no
        // reservoir data.
        for (qint64 bytes = 0; start > 0 && bytes < s.reservoir; --start)
            bytes += s.packets[start].position - s.packets[start - 1].position - 36;
        // Decoding on is right only if the frame is not yet decoded, its packet is still to come
        // or was the last one given (its frames may be delayed in the decoder), and the demuxer is
        // no further back than a seek would put it.
        const bool ahead = s.positioned && raw >= s.decodedEnd && holding + 1 >= s.next && s.next >= start;
        if (!ahead) {
            // Packets that decode to fewer frames than the index says would
            // send us back to the same seek for ever.
            if (seekedFor == raw) {
                fail(error, MediaReader::InvalidDataError, "reading");
                return -1;
            }
            seekedFor = raw;
            if (!seekToPacket(start, error))
                return -1;
            // Pre-roll packets only rebuild the decoder's history; one that
            // fails to decode (its own history missing) is passed over.
            while (s.next < holding && !s.ended) {
                const qsizetype index = s.next;
                if (!decodeNext(nullptr)) {
                    // decodeNext() gave up the position, but the demuxer has already passed this
                    // packet. Restoring the marks from the index lets pre-roll go on with the
                    // following one, which exists because index is below `holding`.
                    s.positioned = true;
                    s.next = index + 1;
                    s.decodedEnd = s.bufferStart = s.packets[index + 1].firstFrame;
                    for (auto& plane : s.buffer)
                        plane.clear();
                }
            }
        }
        if (s.ended) {
            if (raw >= s.bufferStart + s.buffered())
                break;   // the stream ended before the index said
            // Back to the top, which copies from the drained frames, or seeks if the frame lies
            // before them.
            continue;
        }
        // A packet that fails ends the read with what came before it; the
        // next read, starting at that packet, reports the failure.
        if (!decodeNext(done > 0 ? nullptr : error))
            return done > 0 ? done : -1;
        if (s.buffered() == 0 && s.ended)
            break;
    }
    return done;
}
