/*
 * Moves single audio packets between the containers' conventions and FFmpeg's codecs. The cookie
 * helpers unwrap an ES descriptor or an ALAC atom into extradata, and wrap extradata up again.
 * createDecoder() puts that extradata into codec parameters and leaves the decoding to
 * MediaDecoder. The encoder keeps one context, one reusable frame and one reusable packet in its
 * State: after create(), encode() is called block by block and flush() at the end, and both finish
 * in receive(), which empties the encoder after each send.
 */
#include "platform/media/MediaCodec.h"

#include "platform/media/FFmpeg.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The result is false in each case, so a bool method can report and return in one statement;
// methods that return a pointer ignore it. A null error means that the caller does not want the
// reason.
bool fail(PlatformError* error, int code, const char* action)
{
    if (error)
        *error = mediaError(code, QString::fromLatin1(action));
    return false;
}

// An exact, case-sensitive match; other names give AV_CODEC_ID_NONE, which both create functions
// turn into a not-found error.
AVCodecID codecId(const QString& codec)
{
    if (codec == QLatin1String("aac"))
        return AV_CODEC_ID_AAC;
    if (codec == QLatin1String("alac"))
        return AV_CODEC_ID_ALAC;
    if (codec == QLatin1String("ac3"))
        return AV_CODEC_ID_AC3;
    return AV_CODEC_ID_NONE;
}

uint32_t be32(const char* p)
{
    // Each byte goes through uint8_t first: char may be signed, and 0x80 would otherwise spread
    // its sign over the higher bytes.
    return uint32_t(uint8_t(p[0])) << 24 | uint32_t(uint8_t(p[1])) << 16 | uint32_t(uint8_t(p[2])) << 8 | uint8_t(p[3]);
}

void putBE32(QByteArray& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.append(char(v >> (8 * i)));
}

// An MPEG-4 descriptor: tag, a length of up to four 7-bit groups, content.
void putDescriptor(QByteArray& out, int tag, const QByteArray& content)
{
    // The length takes four bytes even when one would do: 300 is 2 * 128 + 44 and becomes 80 80 82
    // 2C, the top bit meaning that another byte follows. Content has to stay below 2^28 bytes to
    // fit.
    out.append(char(tag));
    const uint32_t n = uint32_t(content.size());
    out.append(char(0x80 | ((n >> 21) & 0x7F)));
    out.append(char(0x80 | ((n >> 14) & 0x7F)));
    out.append(char(0x80 | ((n >> 7) & 0x7F)));
    out.append(char(n & 0x7F));
    out.append(content);
}

// Reads the descriptor at `pos`; false when it does not fit in `end`.
bool readDescriptor(const QByteArray& data, qsizetype pos, qsizetype end, int* tag, qsizetype* contentStart,
                    qsizetype* contentEnd)
{
    if (pos >= end)
        return false;
    *tag = uint8_t(data[pos++]);
    // Short and padded lengths read alike: 2C gives 44, and 80 80 82 2C gives 300. Four bytes at
    // most are taken, so the value stays below 2^28.
    qsizetype length = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= end)
            return false;
        const uint8_t b = uint8_t(data[pos++]);
        length = (length << 7) | (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    if (length > end - pos)
        return false;
    *contentStart = pos;
    *contentEnd = pos + length;
    return true;
}

// Walks the descriptors between pos and end and goes down into the two kinds that hold others: the
// wanted 0x05 sits inside 0x04, which sits inside 0x03. The depth limit keeps damaged data from
// recursing without end. A descriptor that does not fit ends the search at its level with an empty
// result.
QByteArray findSpecificInfo(const QByteArray& data, qsizetype pos, qsizetype end, int depth)
{
    while (depth < 4 && pos < end) {
        int tag = 0;
        qsizetype start = 0, stop = 0;
        if (!readDescriptor(data, pos, end, &tag, &start, &stop))
            return {};
        if (tag == 0x05)
            return data.mid(start, stop - start);
        qsizetype inner = -1;
        if (tag == 0x03 && stop - start >= 3) {
            // ES_ID, then flags naming optional fields.
            const uint8_t flags = uint8_t(data[start + 2]);
            // Each flag set moves the first child further on: 0x80 by two bytes, 0x40 by a length
            // byte and as many bytes as it says, 0x20 by two. With flags of 0x60 and a 5-byte
            // string it is at start + 3 + 6 + 2 = start + 11.
            inner = start + 3;
            if (flags & 0x80)
                inner += 2;
            if ((flags & 0x40) && inner < stop)
                inner += 1 + uint8_t(data[inner]);
            if (flags & 0x20)
                inner += 2;
        } else if (tag == 0x04) {
            // 1 + 1 + 3 + 4 + 4 = 13 bytes, the same 13 that cookieFromExtradata() writes.
            inner = start + 13;   // object type, stream type, buffer size, two bit rates
        }
        // An offset that its own fields pushed past the content is dropped here, and the search
        // goes on with the next sibling.
        if (inner >= 0 && inner < stop) {
            QByteArray found = findSpecificInfo(data, inner, stop, depth + 1);
            if (!found.isEmpty())
                return found;
        }
        pos = stop;
    }
    return {};
}

// Builds the 36-byte atom: 4 bytes of size, 4 of type, 4 of zeros and 24 of config. The size is
// fixed, so the config must have at least 24 bytes, which extradataFromCookie() checks first.
QByteArray alacExtradata(const QByteArray& config)
{
    QByteArray out;
    putBE32(out, 36);
    out.append("alac", 4);
    putBE32(out, 0);
    out.append(config.left(24));
    return out;
}

// The codec's own layout of that many channels where it lists some (the
// default of three is 2.1, which ALAC does not take).
void setChannels(AVChannelLayout* layout, int channels, const AVCodec* codec = nullptr)
{
    av_channel_layout_uninit(layout);
    if (codec && codec->ch_layouts) {
        // The list ends with a zeroed layout, whose channel count of 0 stops the loop.
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
            if (l->nb_channels == channels) {
                av_channel_layout_copy(layout, l);
                return;
            }
        }
    }
    av_channel_layout_default(layout, channels);
}

}  // namespace

QByteArray MediaCodec::audioSpecificConfig(const QByteArray& esDescriptor)
{
    return findSpecificInfo(esDescriptor, 0, esDescriptor.size(), 0);
}

QByteArray MediaCodec::extradataFromCookie(const QString& codec, const QByteArray& cookie)
{
    if (codec == QLatin1String("aac")) {
        QByteArray descriptor = cookie;
        // As an atom, the descriptor has 12 bytes before it: size, type, then version and flags.
        if (descriptor.size() >= 12 && descriptor.mid(4, 4) == "esds")
            descriptor = descriptor.mid(12);
        // A bare AAC-LC config cannot be taken for a descriptor: its top five bits hold the object
        // type 2, so it starts with 0x10 to 0x17. A descriptor without a config inside gives an
        // empty result, not the cookie.
        if (!descriptor.isEmpty() && uint8_t(descriptor[0]) == 0x03)
            return audioSpecificConfig(descriptor);
        return cookie;   // a bare AudioSpecificConfig
    }
    if (codec == QLatin1String("alac")) {
        // An 'alac' atom of 36 bytes anywhere (FFmpeg's extradata, or the
        // cookie wrapped in 'frma' and 'alac' atoms), else the bare config.
        for (qsizetype at = cookie.indexOf("alac"); at >= 4; at = cookie.indexOf("alac", at + 1)) {
            // The size before the name tells the atom from a mere mention. In a 12-byte 'frma'
            // atom followed by the config atom, the match at 8 has 'frma' before it and is passed
            // over; the one at 16 has 36 before it, so the 36 bytes from offset 12 are returned.
            if (be32(cookie.constData() + at - 4) == 36 && cookie.size() - (at - 4) >= 36)
                return cookie.mid(at - 4, 36);
        }
        if (cookie.size() >= 24)
            return alacExtradata(cookie);
        return {};
    }
    return cookie;
}

QByteArray MediaCodec::cookieFromExtradata(const QString& codec, const QByteArray& extradata)
{
    // Drops the 12 bytes that alacExtradata() puts in front; anything shorter than the atom passes
    // unchanged.
    if (codec == QLatin1String("alac"))
        return extradata.size() >= 36 ? extradata.mid(12, 24) : extradata;
    if (codec != QLatin1String("aac") || extradata.isEmpty())
        return extradata;
    // Built from the inside out, since a descriptor's length is written before its content. A
    // two-byte config takes 7 bytes as 0x05, 5 + 13 + 7 = 25 as 0x04 and, with 6 for 0x06, 5 + 3 +
    // 25 + 6 = 39 in all.
    QByteArray config;
    config.append(char(0x40));   // MPEG-4 audio
    config.append(char(0x15));   // audio stream
    config.append(QByteArray(3 + 4 + 4, '\0'));
    putDescriptor(config, 0x05, extradata);
    QByteArray es;
    es.append(QByteArray(3, '\0'));   // ES_ID 0, no flags
    putDescriptor(es, 0x04, config);
    putDescriptor(es, 0x06, QByteArray(1, char(0x02)));
    QByteArray out;
    putDescriptor(out, 0x03, es);
    return out;
}

std::unique_ptr<MediaDecoder> MediaCodec::createDecoder(const MediaCodecConfig& config, PlatformError* error)
{
    // Has to come before the first FFmpeg call, whose pointer would otherwise be null.
    if (!ffmpeg::available(error))
        return nullptr;
    const AVCodecID id = codecId(config.codec);
    if (id == AV_CODEC_ID_NONE || config.channels <= 0 || config.sampleRate <= 0) {
        fail(error, AVERROR_DECODER_NOT_FOUND, "opening the decoder");
        return nullptr;
    }
    AVCodecParameters* p = avcodec_parameters_alloc();
    if (!p) {
        fail(error, AVERROR(ENOMEM), "opening the decoder");
        return nullptr;
    }
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->codec_id = id;
    p->sample_rate = config.sampleRate;
    setChannels(&p->ch_layout, config.channels);
    p->bits_per_coded_sample = config.bitsPerSample;
    const QByteArray extradata = extradataFromCookie(config.codec, config.cookie);
    if (!extradata.isEmpty()) {
        // Taken from FFmpeg's allocator because avcodec_parameters_free() releases it together
        // with p. The zeroed padding is there for FFmpeg's bit readers, which may read past the
        // end of the data.
        p->extradata = static_cast<uint8_t*>(av_mallocz(size_t(extradata.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!p->extradata) {
            avcodec_parameters_free(&p);
            fail(error, AVERROR(ENOMEM), "opening the decoder");
            return nullptr;
        }
        std::memcpy(p->extradata, extradata.constData(), size_t(extradata.size()));
        p->extradata_size = int(extradata.size());
    }
    QMap<QByteArray, QByteArray> options;
    if (id == AV_CODEC_ID_AC3) {
        // A scale of 0 switches the stream's gain changes off; without the entry the decoder
        // applies them.
        if (!config.compression)
            options.insert("drc_scale", "0");
        // A damaged frame fails instead of being concealed.
        options.insert("err_detect", "+crccheck");
    }
    std::unique_ptr<MediaDecoder> decoder = MediaDecoder::create(p, error, options);
    // MediaDecoder::create() has copied what it needs, so this is right after success and failure
    // alike.
    avcodec_parameters_free(&p);
    // The codec's own header can overrule the channel count set above; a decoder that disagrees
    // with the caller is refused and destroyed. If creation failed, its error is left as it is.
    if (decoder && decoder->channels() != config.channels) {
        fail(error, AVERROR_INVALIDDATA, "opening the decoder");
        return nullptr;
    }
    return decoder;
}

bool MediaCodec::decodePacket(MediaDecoder& decoder, const char* data, int size, std::vector<std::vector<float>>& planes,
                              PlatformError* error)
{
    if (size <= 0)
        return fail(error, AVERROR_INVALIDDATA, "decoding");
    AVPacket* packet = av_packet_alloc();
    // The bytes get a packet of their own because FFmpeg wants padding behind them, which the
    // caller's buffer need not have. av_packet_free() accepts null, so both failures share one
    // exit.
    if (!packet || av_new_packet(packet, size) < 0) {
        av_packet_free(&packet);
        return fail(error, AVERROR(ENOMEM), "decoding");
    }
    std::memcpy(packet->data, data, size_t(size));
    const bool ok = decoder.decode(packet, planes, error);
    av_packet_free(&packet);
    return ok;
}

// Owns the FFmpeg objects. The free functions accept null, so a State that create() left half
// filled is released the same way.
struct MediaEncoder::State {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    QString codec;
    int bits = 0;
    // Frames sent so far, and so the timestamp of the next block.
    int64_t pts = 0;
    ~State()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

// Defined here, where State is complete, as unique_ptr needs in order to delete it.
MediaEncoder::~MediaEncoder() = default;

std::unique_ptr<MediaEncoder> MediaEncoder::create(const Settings& settings, PlatformError* error)
{
    if (!ffmpeg::available(error))
        return nullptr;
    const MediaCodecConfig& config = settings.config;
    const AVCodecID id = codecId(config.codec);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
    if (!codec) {
        fail(error, AVERROR_ENCODER_NOT_FOUND, "finding the encoder");
        return nullptr;
    }
    if (config.channels <= 0 || config.sampleRate <= 0
        || (id == AV_CODEC_ID_ALAC && config.bitsPerSample != 16 && config.bitsPerSample != 24)) {
        fail(error, AVERROR(EINVAL), "opening the encoder");
        return nullptr;
    }
    std::unique_ptr<MediaEncoder> encoder(new MediaEncoder);
    encoder->m = std::make_unique<State>();
    State& s = *encoder->m;
    s.codec = config.codec;
    s.bits = config.bitsPerSample;
    s.context = avcodec_alloc_context3(codec);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.context || !s.frame || !s.packet) {
        fail(error, AVERROR(ENOMEM), "opening the encoder");
        return nullptr;
    }
    AVCodecContext* c = s.context;
    c->sample_rate = config.sampleRate;
    setChannels(&c->ch_layout, config.channels, codec);
    // One tick a sample, so timestamps and packet durations count frames directly; receive()
    // relies on it.
    c->time_base = AVRational{1, config.sampleRate};
    // Asks for the codec's header in extradata, where extradata() and cookie() look for it.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (id == AV_CODEC_ID_AAC) {
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        // Quality wins when a bit rate is set too. FF_QP2LAMBDA is 118, so a quality of 0.5
        // becomes 59.
        if (settings.quality >= 0) {
            c->flags |= AV_CODEC_FLAG_QSCALE;
            c->global_quality = int(std::lround(settings.quality * FF_QP2LAMBDA));
            c->bit_rate = 0;
        } else if (settings.bitRate > 0) {
            c->bit_rate = settings.bitRate;
        }
    } else {
        c->sample_fmt = config.bitsPerSample == 16 ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S32P;
        c->bits_per_raw_sample = config.bitsPerSample;
    }
    // Without noise substitution a decode that starts at any packet equals a
    // linear decode bit for bit (the decoder's noise depends on where it began).
    AVDictionary* options = nullptr;
    if (id == AV_CODEC_ID_AAC)
        av_dict_set(&options, "aac_pns", "0", 0);
    const int status = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (status < 0) {
        fail(error, status, "opening the encoder");
        return nullptr;
    }
    // encode() measures each block against this size; with 0 it would refuse them all.
    if (c->frame_size <= 0) {
        fail(error, AVERROR(EINVAL), "opening the encoder");
        return nullptr;
    }
    return encoder;
}

int MediaEncoder::frameSize() const { return m->context->frame_size; }
int MediaEncoder::priming() const { return m->context->initial_padding; }
qint64 MediaEncoder::bitRate() const { return m->context->bit_rate; }

QByteArray MediaEncoder::extradata() const
{
    const AVCodecContext* c = m->context;
    return c->extradata ? QByteArray(reinterpret_cast<const char*>(c->extradata), c->extradata_size) : QByteArray();
}

QByteArray MediaEncoder::cookie() const
{
    return MediaCodec::cookieFromExtradata(m->codec, extradata());
}

int MediaEncoder::maximumPacketSize() const
{
    const AVCodecContext* c = m->context;
    // In stereo, AAC gives 768 * 2 = 1536 bytes; ALAC with frames of 4096 gives 4096 * 2 * 4 + 64
    // = 32832.
    const int channels = c->ch_layout.nb_channels;
    // AAC: FFmpeg's cap of 6144 bits a channel; ALAC: a verbatim frame plus headers.
    if (m->codec == QLatin1String("aac"))
        return 768 * channels;
    return c->frame_size * channels * 4 + 64;
}

bool MediaEncoder::receive(QList<MediaEncodedPacket>& packets, PlatformError* error)
{
    State& s = *m;
    // A block sent does not mean one packet back: the encoder may hold it or release several. The
    // loop ends well when it wants more input or has finished; after a failure, packets already
    // appended stay in the list.
    for (;;) {
        const int status = avcodec_receive_packet(s.context, s.packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return true;
        if (status < 0)
            return fail(error, status, "encoding");
        MediaEncodedPacket out;
        // A deep copy, since av_packet_unref() below gives the buffer back.
        out.data = QByteArray(reinterpret_cast<const char*>(s.packet->data), s.packet->size);
        out.frames = s.packet->duration > 0 ? s.packet->duration : s.context->frame_size;
        packets.append(out);
        av_packet_unref(s.packet);
    }
}

bool MediaEncoder::encode(const float* const* planes, int frames, QList<MediaEncodedPacket>& packets, PlatformError* error)
{
    State& s = *m;
    AVCodecContext* c = s.context;
    // An empty block sends nothing and does not end the stream; flush() does that.
    if (frames <= 0)
        return true;
    if (frames > c->frame_size)
        return fail(error, AVERROR(EINVAL), "encoding");
    AVFrame* f = s.frame;
    av_frame_unref(f);
    // Format, sample count and layout must be set before av_frame_get_buffer(), which sizes the
    // planes by them.
    f->nb_samples = frames;
    f->format = c->sample_fmt;
    f->sample_rate = c->sample_rate;
    int status = av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
    if (status >= 0)
        status = av_frame_get_buffer(f, 0);
    if (status < 0)
        return fail(error, status, "encoding");
    const int channels = c->ch_layout.nb_channels;
    for (int ch = 0; ch < channels; ++ch) {
        const float* in = planes[ch];
        if (c->sample_fmt == AV_SAMPLE_FMT_FLTP) {
            std::memcpy(f->extended_data[ch], in, size_t(frames) * sizeof(float));
        } else if (c->sample_fmt == AV_SAMPLE_FMT_S16P) {
            // 1.0 scales to 32768, one past the top, and is clamped to 32767; -1.0 gives -32768
            // exactly.
            auto* out = reinterpret_cast<int16_t*>(f->extended_data[ch]);
            for (int i = 0; i < frames; ++i)
                out[i] = int16_t(std::clamp(std::lrint(double(in[i]) * 32768.0), -32768L, 32767L));
        } else {
            // 24 bits in the top of 32, as the encoder shifts them down.
            auto* out = reinterpret_cast<int32_t*>(f->extended_data[ch]);
            // 1.0 ends as 8388607 * 256 = 2147483392 and -1.0 as -2147483648, so the clamped
            // product fits int32_t.
            for (int i = 0; i < frames; ++i)
                out[i] = int32_t(std::clamp(std::lrint(double(in[i]) * 8388608.0), -8388608L, 8388607L)) * 256;
        }
    }
    f->pts = s.pts;
    s.pts += frames;
    status = avcodec_send_frame(c, f);
    av_frame_unref(f);
    if (status < 0)
        return fail(error, status, "encoding");
    return receive(packets, error);
}

bool MediaEncoder::flush(QList<MediaEncodedPacket>& packets, PlatformError* error)
{
    // A null frame ends the input, and encode() fails from then on. A second flush() gets
    // AVERROR_EOF here, which is let through and adds nothing.
    const int status = avcodec_send_frame(m->context, nullptr);
    if (status < 0 && status != AVERROR_EOF)
        return fail(error, status, "encoding");
    return receive(packets, error);
}
