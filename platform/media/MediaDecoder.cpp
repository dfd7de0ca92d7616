/*
 * Wraps one FFmpeg audio decoder and returns its output as one vector of floats a channel,
 * whichever of the handled sample formats the codec produces. create() opens the codec and fixes
 * the channel count; decode() then sends a packet, and receive() takes out each frame that is
 * ready and appends it to the caller's planes. At the end of the stream drain() brings out what is
 * still held, after which reset() is needed before decoding can go on. FFmpeg's error codes get
 * their text in mediaError().
 */
#include "platform/media/MediaDecoder.h"

#include <cstring>
#include <type_traits>

#include "platform/media/FFmpeg.h"

const char* const MediaErrorDomain = "MediaErrorDomain";

// Usable even when the libraries failed to load: the code is kept and the description is then an
// empty string.
PlatformError mediaError(int code, const QString& action)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // An error reported before FFmpeg could be loaded has no text of its own.
    if (ffmpeg::available())
        av_strerror(code, text, sizeof text);
    PlatformError error;
    error.domain = QString::fromLatin1(MediaErrorDomain);
    error.code = code;
    error.userInfo.insert(QString::fromLatin1(PlatformErrorDescriptionKey), QString::fromUtf8(text));
    if (!action.isEmpty())
        error.userInfo.insert(QStringLiteral("action"), action);
    return error;
}

static bool fail(PlatformError* error, int code, const char* action)
{
    if (error)
        *error = mediaError(code, QString::fromLatin1(action));
    return false;
}

struct MediaDecoder::State {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    // Both calls accept a pointer that is still null, so a State that create() gave up on halfway
    // is released too.
    ~State()
    {
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

MediaDecoder::~MediaDecoder() = default;

std::unique_ptr<MediaDecoder> MediaDecoder::create(const AVCodecParameters* parameters, PlatformError* error,
                                                   const QMap<QByteArray, QByteArray>& options)
{
    if (!ffmpeg::available(error))
        return nullptr;
    // AC-3 through the float decoder, as ffmpeg's "-c:a ac3" decodes it.
    const AVCodec* codec = parameters->codec_id == AV_CODEC_ID_AC3 ? avcodec_find_decoder_by_name("ac3")
                                                                   : avcodec_find_decoder(parameters->codec_id);
    if (!codec) {
        fail(error, AVERROR_DECODER_NOT_FOUND, "finding the decoder");
        return nullptr;
    }
    std::unique_ptr<MediaDecoder> decoder(new MediaDecoder);
    decoder->m = std::make_unique<State>();
    State& s = *decoder->m;
    s.context = avcodec_alloc_context3(codec);
    s.frame = av_frame_alloc();
    if (!s.context || !s.frame) {
        fail(error, AVERROR(ENOMEM), "opening the decoder");
        return nullptr;
    }
    int status = avcodec_parameters_to_context(s.context, parameters);
    if (status >= 0) {
        // Errors in the data are reported, never concealed as silence.
        s.context->err_recognition |= AV_EF_EXPLODE;
        // Applied by avcodec_open2() on top of the flag set above, so a value with a plus sign,
        // such as the +crccheck from MediaCodec::createDecoder(), adds to AV_EF_EXPLODE and does
        // not replace it.
        AVDictionary* settings = nullptr;
        for (auto it = options.cbegin(); it != options.cend(); ++it)
            av_dict_set(&settings, it.key().constData(), it.value().constData(), 0);
        status = avcodec_open2(s.context, codec, &settings);
        av_dict_free(&settings);
    }
    if (status < 0) {
        fail(error, status, "opening the decoder");
        return nullptr;
    }
    // Read after opening, since the codec may correct what the parameters said.
    decoder->m_channels = s.context->ch_layout.nb_channels;
    decoder->m_sampleRate = s.context->sample_rate;
    if (decoder->m_channels <= 0 || decoder->m_sampleRate <= 0) {
        fail(error, AVERROR_INVALIDDATA, "opening the decoder");
        return nullptr;
    }
    return decoder;
}

// Takes every stride-th sample, counted in samples and not bytes, and maps it by (value - offset)
// * scale. For 8 bits, 0 gives (0 - 128) / 128 = -1 and 255 gives 0.9921875; for 16 bits, 16384
// gives 0.5.
template <typename T>
static void appendPlane(std::vector<float>& plane, const uint8_t* data, int frames, int stride, double scale, double offset)
{
    const T* samples = reinterpret_cast<const T*>(data);
    const size_t at = plane.size();
    plane.resize(at + size_t(frames));
    float* out = plane.data() + at;
    if constexpr (std::is_same_v<T, float>) {
        if (stride == 1) {   // planar float, the AAC decoder's output: as it is
            std::memcpy(out, samples, size_t(frames) * sizeof(float));
            return;
        }
    }
    for (int i = 0; i < frames; ++i)
        out[i] = float((double(samples[qsizetype(i) * stride]) - offset) * scale);
}

bool MediaDecoder::receive(std::vector<std::vector<float>>& planes, PlatformError* error)
{
    State& s = *m;
    // Keeps the samples the planes already hold, so successive calls append.
    planes.resize(size_t(m_channels));
    for (;;) {
        const int status = avcodec_receive_frame(s.context, s.frame);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return true;
        if (status < 0)
            return fail(error, status, "decoding");
        const AVFrame* f = s.frame;
        // A frame whose layout changed mid-stream cannot be placed in our planes.
        if (f->ch_layout.nb_channels != m_channels) {
            av_frame_unref(s.frame);
            return fail(error, AVERROR_INVALIDDATA, "decoding");
        }
        const auto format = AVSampleFormat(f->format);
        const bool planar = av_sample_fmt_is_planar(format);
        for (int c = 0; c < m_channels; ++c) {
            // extended_data also reaches channels beyond the eight that AVFrame's data array has
            // room for. Interleaved sound is all in plane 0: channel 1 of 16-bit stereo starts 2
            // bytes in and takes samples 1, 3, 5.
            const uint8_t* data = planar ? f->extended_data[c] : f->extended_data[0];
            const int stride = planar ? 1 : m_channels;
            const int first = planar ? 0 : c;
            std::vector<float>& plane = planes[size_t(c)];
            plane.reserve(plane.size() + size_t(f->nb_samples));
            switch (av_get_packed_sample_fmt(format)) {
            case AV_SAMPLE_FMT_U8:
                appendPlane<uint8_t>(plane, data + first, f->nb_samples, stride, 1.0 / 128, 128);
                break;
            case AV_SAMPLE_FMT_S16:
                appendPlane<int16_t>(plane, data + first * 2, f->nb_samples, stride, 1.0 / 32768, 0);
                break;
            case AV_SAMPLE_FMT_S32:
                appendPlane<int32_t>(plane, data + first * 4, f->nb_samples, stride, 1.0 / 2147483648.0, 0);
                break;
            case AV_SAMPLE_FMT_S64:
                appendPlane<int64_t>(plane, data + first * 8, f->nb_samples, stride, 1.0 / 9223372036854775808.0, 0);
                break;
            case AV_SAMPLE_FMT_FLT:
                appendPlane<float>(plane, data + first * 4, f->nb_samples, stride, 1.0, 0);
                break;
            case AV_SAMPLE_FMT_DBL:
                appendPlane<double>(plane, data + first * 8, f->nb_samples, stride, 1.0, 0);
                break;
            // The format is the same for each channel, so this is reached at the first one, before
            // anything of the frame was appended, and the planes stay equally long.
            default:
                av_frame_unref(s.frame);
                return fail(error, AVERROR_PATCHWELCOME, "decoding");
            }
        }
        av_frame_unref(s.frame);
    }
}

// Success may append nothing, when the decoder needs more input before it can give a frame. The
// packet stays the caller's to free.
bool MediaDecoder::decode(AVPacket* packet, std::vector<std::vector<float>>& planes, PlatformError* error)
{
    const int status = avcodec_send_packet(m->context, packet);
    if (status < 0 && status != AVERROR(EAGAIN))
        return fail(error, status, "decoding");
    return receive(planes, error);
}

bool MediaDecoder::drain(std::vector<std::vector<float>>& planes, PlatformError* error)
{
    // A null packet starts the draining. A second drain() meets AVERROR_EOF here, which counts as
    // success with nothing to add.
    const int status = avcodec_send_packet(m->context, nullptr);
    if (status < 0 && status != AVERROR_EOF)
        return fail(error, status, "decoding");
    return receive(planes, error);
}

void MediaDecoder::reset()
{
    // Drops buffered data and ends draining, so decoding can start at another packet; the codec
    // stays open with its settings.
    avcodec_flush_buffers(m->context);
}
