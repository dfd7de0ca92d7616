/*
 * Decodes and encodes Ogg Vorbis streams, with the library state kept in Private. parse() opens a
 * decoder whose callbacks read through m_fileReader, and getAudio() seeks in it and decodes float
 * samples; both use the decoder under m_readLock. Encoding runs beginWrite(), then writeAudio() as
 * often as needed, then endWrite(). On that path writeOggFrames() takes samples from the analysis
 * buffer through blocks and packets to Ogg pages in the file writer. Decoder and encoder are
 * separate states, each with its own flag that tells whether it must be freed.
 */
#include "project/files/QBLAudioFileVorbisContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLFileWriter.h"
#include "project/files/QBLMetadataItem.h"

#include "project/files/FileCodecs.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

QBL_REGISTER_CLASS(QBLAudioFileVorbisContent, QBLAudioFileContent, QBLAudioFileContent::hooks<QBLAudioFileVorbisContent>());

namespace {

QString vorbisAction(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

QString vorbisActionFor(const char* key, const QUrl& url)
{
    return cocoaFormat(QBLLocalizedString(QString::fromLatin1(key)), QFileInfo(url.toLocalFile()).fileName());
}

}  // namespace

// Holds the libvorbis and libogg state. The decoder callbacks receive this object as their source
// and reach the reader through owner, so owner must be set before parse() opens a file.
struct QBLAudioFileVorbisContent::Private {
    QBLAudioFileVorbisContent* owner = nullptr;
    OggVorbis_File file{};
    // True while file holds an opened decoder; ov_clear is called only then.
    bool fileOpen = false;
    // Where decoding found the stream's end, when that came before the
    // length: reads from there on have nothing to decode.
    uint64_t end = UINT64_MAX;

    // Encoder state, to be used only while encoding is true. The library keeps pointers from block
    // to dsp and from dsp to info, so these members must stay in place and be freed in that order.
    vorbis_info info{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    ogg_stream_state stream{};
    bool encoding = false;

    ~Private()
    {
        if (fileOpen)
            ov_clear(&file);
        clearEncoder();
    }
    // Frees the encoder in the reverse order of its set-up. It does nothing when no encoder is set
    // up, so it can be called on a fresh object or twice in a row.
    void clearEncoder()
    {
        if (!encoding)
            return;
        ogg_stream_clear(&stream);
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
        vorbis_info_clear(&info);
        encoding = false;
    }

    // Follows fread: length goes in as the bytes wanted, comes back as the bytes delivered, and
    // the result counts whole items. With items of 4 bytes, 10 delivered bytes give 2.
    static size_t read(void* data, size_t size, size_t count, void* source)
    {
        if (size == 0)
            return 0;
        QBLFileReader& reader = *static_cast<Private*>(source)->owner->m_fileReader;
        uint64_t length = uint64_t(size) * count;
        reader.getBuffer(data, &length);
        return size_t(length / size);
    }
    // Follows fseek: 0 on success, -1 on failure. The signed offset is added to 0, the current
    // position or the file size, so SEEK_END with -100 in a file of 1000 bytes goes to 900. A
    // negative target is refused before the cast to unsigned, which would turn it into a huge
    // position.
    static int seek(void* source, ogg_int64_t offset, int whence)
    {
        QBLAudioFileVorbisContent& owner = *static_cast<Private*>(source)->owner;
        QBLFileReader& reader = *owner.m_fileReader;
        reader.setCached(false);
        uint64_t position = 0;
        switch (whence) {
        case SEEK_SET: break;
        case SEEK_CUR:
            if (!reader.getPosition(&position))
                return -1;
            break;
        case SEEK_END: position = owner.fileSize(); break;
        default: return -1;
        }
        const ogg_int64_t target = ogg_int64_t(position) + offset;
        return target >= 0 && reader.setPosition(uint64_t(target)) ? 0 : -1;
    }
    // The reader stays with the owner, so ov_clear has nothing to close.
    static int close(void*) { return 0; }
    static long tell(void* source)
    {
        uint64_t position = 0;
        return static_cast<Private*>(source)->owner->m_fileReader->getPosition(&position) ? long(position) : -1;
    }
};

QBLAudioFileVorbisContent::QBLAudioFileVorbisContent() : d(std::make_unique<Private>())
{
    d->owner = this;
    // Used by beginWrite() in quality mode; the library's scale runs from -0.1 to 1.0.
    setQuality(0.4f);
}

QBLAudioFileVorbisContent::~QBLAudioFileVorbisContent()
{
    // A decode that already holds the lock finishes before the library state is freed.
    std::lock_guard lock(m_readLock);
    d.reset();
}

bool QBLAudioFileVorbisContent::supportsURL(const QUrl& url)
{
    // The extension counts in any case, but a dot at index 0 starts no extension: "a.OGG" can
    // pass, ".ogg" cannot. The four leading bytes only show an Ogg container; whether it holds
    // Vorbis is found out when parse() opens it.
    const QString name = url.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && name.mid(dot + 1).toLower() == QLatin1String("ogg") && leadingBytes(url, 4) == "OggS";
}

bool QBLAudioFileVorbisContent::setValueForKey(const QString& key, const QVariant& value, QBLErrorRef* error)
{
    // Only the numeric conversions can clear ok. A failed one stores Qt's fallback of 0 in the
    // member and reports error 4.
    bool ok = true;
    if (key == QLatin1String("method"))
        m_method = value.toString();
    else if (key == QLatin1String("targetBitRate"))
        m_targetBitRate = value.toULongLong(&ok);
    else if (key == QLatin1String("lowpassFilter"))
        m_lowpassFilter = value.toDouble(&ok);
    else if (key == QLatin1String("impulseBias"))
        m_impulseBias = value.toDouble(&ok);
    else if (key == QLatin1String("minimumBitRate"))
        m_minimumBitRate = value.toULongLong(&ok);
    else if (key == QLatin1String("maximumBitRate"))
        m_maximumBitRate = value.toULongLong(&ok);
    else
        return QBLAudioFileContent::setValueForKey(key, value, error);
    return ok || QBLFail<QBLAudioFileContentError>(error, 4, vorbisAction("QBLAudioFileContent_action_settingValue"));
}

QVariant QBLAudioFileVorbisContent::valueForKey(const QString& key) const
{
    if (key == QLatin1String("method"))
        return m_method;
    if (key == QLatin1String("targetBitRate"))
        return QVariant::fromValue<qulonglong>(m_targetBitRate);
    if (key == QLatin1String("lowpassFilter"))
        return m_lowpassFilter;
    if (key == QLatin1String("impulseBias"))
        return m_impulseBias;
    if (key == QLatin1String("minimumBitRate"))
        return QVariant::fromValue<qulonglong>(m_minimumBitRate);
    if (key == QLatin1String("maximumBitRate"))
        return QVariant::fromValue<qulonglong>(m_maximumBitRate);
    return QBLAudioFileContent::valueForKey(key);
}

bool QBLAudioFileVorbisContent::parse(QBLErrorRef* error)
{
    if (!openReader(error))
        return false;
    // Keeps getAudio() off the decoder while it is replaced.
    std::lock_guard lock(m_readLock);
    const QString parsing = vorbisActionFor("QBLAudioFileContent_action_parsing", URL());
    if (!filecodecs::available())
        return QBLFail<QBLAudioFileVorbisContentError>(error, OV_EFAULT, parsing);
    // A second parse() reuses the same structure, so the old decoder must be freed first or its
    // memory would leak.
    if (d->fileOpen) {
        ov_clear(&d->file);
        d->fileOpen = false;
    }
    // The callbacks cast their source back to Private, so d.get() must be what is passed along
    // with them.
    const ov_callbacks callbacks{Private::read, Private::seek, Private::close, Private::tell};
    // The library's reason is kept: the user learns why the file is refused.
    const int status = ov_open_callbacks(d.get(), &d->file, nullptr, 0, callbacks);
    // On failure the library has already cleared file, so fileOpen stays false and ov_clear is not
    // called on it.
    if (status != 0)
        return QBLFail<QBLAudioFileVorbisContentError>(error, status, parsing);
    d->fileOpen = true;
    d->end = UINT64_MAX;
    const ogg_int64_t total = ov_pcm_total(&d->file, -1);
    // The first link gives the rate and channel count for the whole object; getAudio() refuses
    // later links with another channel count.
    const vorbis_info* info = ov_info(&d->file, 0);
    if (total < 0 || !info)
        return QBLFail<QBLAudioFileVorbisContentError>(error, total < 0 ? total : OV_EBADHEADER, parsing);
    if (info->channels <= 0 || uint64_t(info->channels) > maximumChannels || info->rate <= 0)
        return QBLFail<QBLAudioFileVorbisContentError>(error, OV_EBADHEADER, parsing);
    // The length comes from the last page's granule position, which may
    // claim anything. Each audio packet takes at least two bytes (one of
    // data, one of lacing) and gives at most half a long block, so a link
    // holds no more frames than its bytes allow at that rate.
    // (The library's byte count of the last link stops where its last page
    // starts: that link has the rest of the file.)
    uint64_t frames = 0, before = 0;
    const long links = ov_streams(&d->file);
    for (long link = 0; link < links; ++link) {
        const ogg_int64_t claimed = ov_pcm_total(&d->file, int(link));
        const ogg_int64_t raw = ov_raw_total(&d->file, int(link));
        // The last link gets what remains after the raw bytes of the links before it: in a file of
        // 5000 bytes with 3000 used, that is 2000. The min keeps the unsigned subtraction from
        // wrapping.
        const uint64_t bytes = link + 1 < links ? uint64_t(std::max<ogg_int64_t>(raw, 0))
                                                : fileSize() - std::min(before, fileSize());
        before += uint64_t(std::max<ogg_int64_t>(raw, 0));
        vorbis_info* linkInfo = ov_info(&d->file, int(link));
        // Index 1 asks for the long block size, index 0 would give the short one.
        const int block = linkInfo ? vorbis_info_blocksize(linkInfo, 1) : 0;
        // Such a link adds no frames, but its bytes are already counted in before, so the share of
        // the last link stays right.
        if (claimed <= 0 || block <= 0)
            continue;
        // 1000 bytes with long blocks of 2048 allow 500 * 1024 = 512000 frames, so a claim of a
        // million is cut to that.
        frames += std::min(uint64_t(claimed), bytes / 2 * uint64_t(block / 2));
    }
    setFrames(frames);
    setSampleRate(double(info->rate));
    setNumberOfChannels(uint64_t(info->channels));
    // The nominal rate is optional in the stream, and a value that is not positive is stored as 0.
    setBitrate(info->bitrate_nominal > 0 ? uint64_t(info->bitrate_nominal) : 0);
    if (const vorbis_comment* comments = ov_comment(&d->file, 0)) {
        QVariantMap& tags = metadata();
        if (comments->vendor)
            tags.insert(QStringLiteral("vendor"), QString::fromLatin1(comments->vendor));
        const QVariantList table = QBLMetadataItem::metadataKeyTable();
        for (int i = 0; i < comments->comments; ++i) {
            // Built from the stored length, because a comment need not end at its first null byte.
            const QByteArray comment(comments->user_comments[i], comments->comment_lengths[i]);
            // Splits at the first equals sign, so the value may contain more of them: TITLE=a=b
            // gives title and a=b. Names are lowered because Vorbis field names ignore case. A
            // comment without the sign is skipped.
            const qsizetype equals = comment.indexOf('=');
            if (equals < 0)
                continue;
            const QString name = QString::fromUtf8(comment.left(equals)).toLower();
            const QString value = QString::fromUtf8(comment.mid(equals + 1));
            for (const QVariant& item : table) {
                const QVariantMap entry = item.toMap();
                const QVariantMap formats = entry.value(QStringLiteral("formats")).toMap();
                const QString key = entry.value(QStringLiteral("key")).toString();
                // A comment matches an entry by its vorbis name or by its key. There is no break,
                // so one comment can fill several entries, and a repeated field leaves its last
                // value.
                if (formats.contains(QStringLiteral("vorbis")) &&
                    (name == formats.value(QStringLiteral("vorbis")).toString() || name == key))
                    tags.insert(key, value);
            }
        }
    }
    return true;
}

// Seeks to the exact frame on each call and decodes until the list is full, so reads may come in
// any order. A list cut short by the end of the stream is a success, while decoding errors clear
// the list.
bool QBLAudioFileVorbisContent::getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error)
{
    // A value here means the read is already settled, and it is the result to return.
    if (const std::optional<bool> finished = startDecodedRead(list, frame, error))
        return *finished;
    const uint64_t wanted = list.frames();
    std::lock_guard lock(m_readLock);
    if (!d->fileOpen)
        return QBLFail<QBLAudioFileVorbisContentError>(error, OV_EINVAL, vorbisActionFor("QBLAudioFileContent_action_seeking", URL()));
    if (frame >= d->end)
        return list.setFrames(0, error);
    const int status = ov_pcm_seek(&d->file, ogg_int64_t(frame));
    if (status != 0) {
        list.clear();
        return QBLFail<QBLAudioFileVorbisContentError>(error, status, vorbisActionFor("QBLAudioFileContent_action_seeking", URL()));
    }
    uint64_t done = 0;
    while (done < wanted) {
        float** pcm = nullptr;
        int link = 0;
        // One call gives at most what the current packet has left, often less than asked, hence
        // the loop. The cap of 65536 keeps the request within int.
        const long n = ov_read_float(&d->file, &pcm, int(std::min<uint64_t>(wanted - done, 65536)), &link);
        if (n == 0) {
            // The stream is shorter than its last page said: the list holds
            // what there is, and later reads end at once.
            d->end = std::min(d->end, frame + done);
            // With frame 900 and 50 frames decoded, end is now 950, and a read from 950 on stops
            // at the check above without seeking.
            return list.setFrames(done, error);
        }
        // A decoding error, or a chained link with another channel count
        // (its arrays do not match our channels), ends the read with an error.
        const vorbis_info* info = n > 0 ? ov_info(&d->file, link) : nullptr;
        if (n < 0 || !info || uint64_t(info->channels) != numberOfChannels() || uint64_t(n) > wanted - done) {
            list.clear();
            return QBLFail<QBLAudioFileVorbisContentError>(error, 0, vorbisActionFor("QBLAudioFileContent_action_reading", URL()));
        }
        // The library returns one float array per channel, and done is the offset within each of
        // the list's channels.
        for (uint64_t c = 0; c < numberOfChannels(); ++c)
            std::memcpy(list.channel(c) + done, pcm[c], size_t(n) * sizeof(float));
        done += uint64_t(n);
    }
    return true;
}

// Configures the encoder, then writes the three header packets to a temporary file. A failure
// during configuration only has info to clear; once d->encoding is set, fail() must also free the
// comments, the rest of the encoder and the writer.
bool QBLAudioFileVorbisContent::beginWrite(QBLErrorRef* error)
{
    const QString creating = vorbisActionFor("QBLAudioFileContent_action_creating", URL());
    // The stream header holds the channel count in one byte.
    if (numberOfChannels() < 1 || numberOfChannels() > 255)
        return QBLFail<QBLAudioFileVorbisContentError>(error, OV_EINVAL, creating);
    if (!filecodecs::available())
        return QBLFail<QBLAudioFileVorbisContentError>(error, OV_EFAULT, creating);
    // Frees the encoder of a write that was never ended, before info is initialised over it.
    d->clearEncoder();
    vorbis_info_init(&d->info);
    const long channels = long(numberOfChannels());
    // The cap keeps the rate within long on platforms where that has 32 bits.
    const long rate = long(std::clamp(sampleRate(), 0.0, double(INT32_MAX)));
    int status = 0;
    // Quality mode needs all six settings to be empty or zero; then quality() alone decides.
    if (m_method.isEmpty() && m_targetBitRate == 0 && m_lowpassFilter == 0 && m_impulseBias == 0 && m_minimumBitRate == 0 &&
        m_maximumBitRate == 0) {
        status = vorbis_encode_init_vbr(&d->info, channels, rate, quality());
    } else {
        // Turns kbit/s into bit/s: 128 gives 128000. Capping at 2147483 before the multiplication
        // keeps the product within a 32-bit long.
        const long target = long(std::min<uint64_t>(m_targetBitRate, INT32_MAX / 1000) * 1000);
        // The rates are passed as maximum, nominal and minimum. Three equal values hold the rate
        // constant, and -1 leaves a bound open.
        if (m_method == QLatin1String("constant"))
            status = vorbis_encode_setup_managed(&d->info, channels, rate, target, target, target);
        else if (m_method == QLatin1String("variable")) {
            // The managed setup picks the encoding mode that suits the target; the null argument
            // then turns rate management off, so the real rate follows the signal.
            status = vorbis_encode_setup_managed(&d->info, channels, rate, -1, target, -1);
            if (status == 0)
                status = vorbis_encode_ctl(&d->info, OV_ECTL_RATEMANAGE2_SET, nullptr);
        } else if (m_method == QLatin1String("average"))
            status = vorbis_encode_setup_managed(&d->info, channels, rate, -1, target, -1);
        // These controls must come before vorbis_encode_setup_init, which fixes the settings. Zero
        // counts as not set and leaves the library's default.
        if (status == 0 && m_lowpassFilter != 0)
            status = vorbis_encode_ctl(&d->info, OV_ECTL_LOWPASS_SET, &m_lowpassFilter);
        if (status == 0 && m_impulseBias != 0)
            status = vorbis_encode_ctl(&d->info, OV_ECTL_IBLOCK_SET, &m_impulseBias);
        if (status == 0)
            status = vorbis_encode_setup_init(&d->info);
    }
    if (status != 0) {
        vorbis_info_clear(&d->info);
        return QBLFail<QBLAudioFileVorbisContentError>(error, status, creating);
    }
    vorbis_comment comments;
    vorbis_comment_init(&comments);
    // Only string values whose entry has a vorbis format become comments. An empty vorbis name
    // falls back to the key, and parse() accepts both forms when it reads them back.
    for (const QVariant& item : QBLMetadataItem::metadataKeyTable()) {
        const QVariantMap entry = item.toMap();
        const QVariantMap formats = entry.value(QStringLiteral("formats")).toMap();
        const QString key = entry.value(QStringLiteral("key")).toString();
        const QVariant value = metadata().value(key);
        if (!formats.contains(QStringLiteral("vorbis")) || value.typeId() != QMetaType::QString)
            continue;
        QString name = formats.value(QStringLiteral("vorbis")).toString();
        if (name.isEmpty())
            name = key;
        // The library copies both strings, so the temporary byte arrays may end with this
        // statement.
        vorbis_comment_add_tag(&comments, name.toUpper().toUtf8().constData(), value.toString().toUtf8().constData());
    }
    vorbis_analysis_init(&d->dsp, &d->info);
    vorbis_block_init(&d->dsp, &d->block);
    // Each logical Ogg stream needs its own serial number, so that chained or multiplexed streams
    // can be told apart. The mask keeps it from being negative.
    ogg_stream_init(&d->stream, int(QRandomGenerator::global()->generate() & 0x7FFFFFFF));
    // From here on clearEncoder() has all four states to free.
    d->encoding = true;
    const auto fail = [&] {
        vorbis_comment_clear(&comments);
        d->clearEncoder();
        m_fileWriter.reset();
        return false;
    };
    m_fileWriter = createTemporaryFile(error);
    if (!m_fileWriter)
        return fail();
    setFrames(0);
    ogg_packet identification, comment, codebooks;
    // Vorbis wants these three packets first and in this order.
    vorbis_analysis_headerout(&d->dsp, &comments, &identification, &comment, &codebooks);
    ogg_stream_packetin(&d->stream, &identification);
    ogg_stream_packetin(&d->stream, &comment);
    ogg_stream_packetin(&d->stream, &codebooks);
    ogg_page page;
    // Flushing, unlike ogg_stream_pageout, forces out pages that are only partly filled. The
    // headers thus end their page and audio begins on a fresh one, as Ogg Vorbis demands.
    while (ogg_stream_flush(&d->stream, &page) != 0) {
        if (!m_fileWriter->writeBuffer(page.header, uint64_t(page.header_len), error) ||
            !m_fileWriter->writeBuffer(page.body, uint64_t(page.body_len), error))
            return fail();
    }
    vorbis_comment_clear(&comments);
    return true;
}

// Takes count frames already copied into the analysis buffer and writes whatever pages become
// full. The encoder holds samples and packets back, so a call may write nothing. A count of 0
// tells the library that the stream ends, so only endWrite() may pass it.
bool QBLAudioFileVorbisContent::writeOggFrames(int count, QBLErrorRef* error)
{
    vorbis_analysis_wrote(&d->dsp, count);
    bool ended = false;
    while (vorbis_analysis_blockout(&d->dsp, &d->block) == 1) {
        // With a null packet the result goes to the bitrate code, which hands packets over through
        // vorbis_bitrate_flushpacket.
        vorbis_analysis(&d->block, nullptr);
        vorbis_bitrate_addblock(&d->block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&d->dsp, &packet)) {
            ogg_stream_packetin(&d->stream, &packet);
            ogg_page page;
            // A page comes out only when it is full enough or the stream ends; the rest waits in
            // the stream state for a later call. The page with the end flag is the last one
            // written.
            while (!ended && ogg_stream_pageout(&d->stream, &page) != 0) {
                if (!m_fileWriter->writeBuffer(page.header, uint64_t(page.header_len), error) ||
                    !m_fileWriter->writeBuffer(page.body, uint64_t(page.body_len), error))
                    return false;
                ended = ogg_page_eos(&page);
            }
        }
    }
    return true;
}

bool QBLAudioFileVorbisContent::writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error)
{
    const QString writing = vorbisActionFor("QBLAudioFileContent_action_writing", URL());
    if (!d->encoding || !m_fileWriter)
        return QBLFail<QBLAudioFileContentError>(error, 5, writing);
    // The copy below indexes the list and the encoder's buffer by the same channel numbers, so the
    // counts must agree.
    if (list.numberOfChannels() != numberOfChannels())
        return QBLFail<QBLAudioFileContentError>(error, 1, writing);
    // Goes in pieces of at most 65536 frames: 150000 become 65536, 65536 and 18928. An empty list
    // skips the loop, which matters because a count of 0 would end the stream.
    for (uint64_t done = 0; done < list.frames();) {
        const int n = int(std::min<uint64_t>(list.frames() - done, 65536));
        // Asked for again for each piece, because the library may move the buffer when it makes
        // room.
        float** buffer = vorbis_analysis_buffer(&d->dsp, n);
        for (uint64_t c = 0; c < numberOfChannels(); ++c)
            std::memcpy(buffer[c], list.channel(c) + done, size_t(n) * sizeof(float));
        if (!writeOggFrames(n, error))
            return false;
        done += uint64_t(n);
        // Grows piece by piece, so after a failure it counts only the pieces that went through.
        setFrames(frames() + uint64_t(n));
    }
    return true;
}

bool QBLAudioFileVorbisContent::endWrite(QBLErrorRef* error)
{
    if (!d->encoding || !m_fileWriter)
        return QBLFail<QBLAudioFileContentError>(error, 5, vorbisActionFor("QBLAudioFileContent_action_finishing", URL()));
    // The 0 ends the stream and brings out what the encoder held back. The flush runs only if that
    // worked.
    bool ok = writeOggFrames(0, error) && m_fileWriter->flush(error);
    // Writer and encoder are released on failure too, so further writing needs a new beginWrite().
    m_fileWriter.reset();
    d->clearEncoder();
    return ok;
}
