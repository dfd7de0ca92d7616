/*
 * Reads, writes and retags FLAC files through libFLAC. parse() opens a stream decoder whose
 * callbacks pull bytes from the owner's file reader and fill in the format and tags, and
 * getAudio() then seeks and decodes into the caller's list through the same decoder, both under
 * the read lock. Writing runs beginWrite(), writeAudio() as often as needed, then endWrite(), with
 * the encoder's output going through callbacks into a stdio file. modifyWithMetadata() uses
 * neither stream: it edits the metadata blocks of the file on disk.
 */
#include "project/files/QBLAudioFileFLACContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/media/MediaReader.h"
#include "platform/vector/SampleConversion.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLFileWriter.h"
#include "project/files/QBLMetadataItem.h"

#include "project/files/FileCodecs.h"

#include <cstdio>
#include <limits>
#include <new>

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstring>
#include <vector>

QBL_REGISTER_CLASS(QBLAudioFileFLACContent, QBLAudioFileContent, QBLAudioFileContent::hooks<QBLAudioFileFLACContent>());

namespace {

QString flacAction(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

QString flacActionFor(const char* key, const QUrl& url)
{
    return cocoaFormat(QBLLocalizedString(QString::fromLatin1(key)), QFileInfo(url.toLocalFile()).fileName());
}

// An entry with an empty vorbis name and one with no vorbis name both give an empty string, so the
// flag is what tells them apart. commentBlock() replaces an empty name with the entry's key and
// skips an entry that has none.
QString vorbisName(const QVariantMap& entry, bool* present)
{
    const QVariantMap formats = entry.value(QStringLiteral("formats")).toMap();
    *present = formats.contains(QStringLiteral("vorbis"));
    return formats.value(QStringLiteral("vorbis")).toString();
}

// One comment per table entry with a vorbis name whose value is a string, in
// the table's order.
FLAC__StreamMetadata* commentBlock(const QVariantMap& metadata)
{
    // The caller owns the block that comes back and must delete it or hand it on. Null means that
    // an allocation failed or that libFLAC refused a name or value; a partly filled block is not
    // returned.
    FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (!block)
        return nullptr;
    for (const QVariant& item : QBLMetadataItem::metadataKeyTable()) {
        const QVariantMap entry = item.toMap();
        bool present = false;
        QString name = vorbisName(entry, &present);
        const QString key = entry.value(QStringLiteral("key")).toString();
        const QVariant value = metadata.value(key);
        if (!present || value.typeId() != QMetaType::QString)
            continue;
        if (name.isEmpty())
            name = key;
        // libFLAC allocates the text of this entry. Appending with the copy flag false passes that
        // memory to the block, so it must not be freed here after a successful append.
        FLAC__StreamMetadata_VorbisComment_Entry comment{};
        if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&comment, name.toLatin1().constData(),
                                                                            value.toString().toUtf8().constData()) ||
            !FLAC__metadata_object_vorbiscomment_append_comment(block, comment, false)) {
            FLAC__metadata_object_delete(block);
            return nullptr;
        }
    }
    return block;
}

}  // namespace

// The libFLAC state, and the client pointer handed to the callbacks. Those are static functions
// that cast the pointer back and reach the file reader and the properties through owner, so this
// object has to stay at one address while a decoder or encoder is set up.
struct QBLAudioFileFLACContent::Private {
    QBLAudioFileFLACContent* owner = nullptr;
    FLAC__StreamDecoder* decoder = nullptr;
    FLAC__StreamEncoder* encoder = nullptr;
    std::vector<FLAC__StreamMetadata*> blocks;   // live until the encoder finishes
    static constexpr size_t kChunk = 4096;  // frames quantized at a time
    // Built by writeAudio() and kept between calls. The pointers below lead into these vectors, so
    // whenever they are reallocated the pointers must be set again.
    std::vector<std::vector<FLAC__int32>> samples;  // kChunk per channel
    std::vector<const FLAC__int32*> pointers;  // one per channel, into samples
    // The file being written, through a buffer of our size (the encoder's
    // own file writes in stdio's 4 KB), and where the encoder stands in it.
    std::FILE* output = nullptr;
    uint64_t outputAt = 0;
    static constexpr size_t kOutputBuffer = size_t(1) << 18;
    std::unique_ptr<char[]> outputBuffer;  // stdio takes a size only with the memory

    // Set only while getAudio() runs. bufferCursor counts the frames already stored in the list
    // and framesToRead those still wanted; didDecode() moves both by the same amount, so their sum
    // stays at the length asked for.
    QBLAudioBufferList* buffer = nullptr;
    uint64_t bufferCursor = 0;
    uint64_t framesToRead = 0;
    bool streamInfo = false;
    bool channelsMissing = false;

    // Counting the frames of a stream whose length is not recorded: the end
    // of the last whole frame seen, and whether the frame at hand failed
    // its check (its numbers may be noise).
    bool counting = false;
    bool frameDamaged = false;
    uint64_t countedEnd = 0;

    // The frames of a stream that records none (a FLAC written to a pipe):
    // the end of its last frame, found by decoding from a little before the
    // file's end, further back until a frame turns up.
    uint64_t countFrames()
    {
        QBLFileReader& reader = *owner->m_fileReader;
        // Correct only right after the metadata has been read, when the decoder stands at the
        // first audio frame. This is the lowest position the search may go back to.
        FLAC__uint64 audioStart = 0;
        if (!FLAC__stream_decoder_get_decode_position(decoder, &audioStart))
            return 0;
        const uint64_t size = owner->fileSize();
        counting = true;
        countedEnd = 0;
        // The window starts at 256 KiB and doubles. With 1,000,000 bytes and audio from byte
        // 8,192, the search starts at 737,856, then at 475,712, and then at 8,192, because a
        // window of 1,048,576 would reach past the start of the audio.
        for (uint64_t window = uint64_t(1) << 18;; window *= 2) {
            const uint64_t from = size > audioStart + window ? size - window : audioStart;
            frameDamaged = false;
            // The decoder holds input it has read ahead. Flushing drops that and makes it look for
            // a new frame start, which it must do because the reader is moved underneath it
            // without its knowledge.
            FLAC__stream_decoder_flush(decoder);
            if (!reader.setPosition(from))
                break;
            while (FLAC__stream_decoder_process_single(decoder)
                   && FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_END_OF_STREAM) {
            }
            // One good frame is enough, since the loop above has run on to the end of the file.
            // Having started at the first audio byte also ends the search, even with nothing
            // found; the result is then 0.
            if (countedEnd > 0 || from == audioStart)
                break;
        }
        counting = false;
        // Takes the decoder out of its end-of-stream state and discards what is left of the scan,
        // so that later reads start afresh.
        FLAC__stream_decoder_flush(decoder);
        return countedEnd;
    }

    // The encoder holds pointers to the metadata blocks and writes through the open file, so it
    // goes before both. The file is closed here in the body, before the members are destroyed,
    // because stdio uses outputBuffer until fclose().
    ~Private()
    {
        if (decoder) {
            FLAC__stream_decoder_finish(decoder);
            FLAC__stream_decoder_delete(decoder);
        }
        if (encoder)
            FLAC__stream_encoder_delete(encoder);
        closeOutput();
        freeBlocks();
    }
    // False when what was buffered could not be written.
    bool closeOutput()
    {
        // fclose() writes out what is still buffered, so its result is the last word on whether
        // the data got there. With no file open this succeeds, and clearing the pointer makes a
        // repeated call harmless.
        const bool ok = !output || std::fclose(output) == 0;
        output = nullptr;
        return ok;
    }

    static FLAC__StreamEncoderWriteStatus encoderWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                uint32_t, uint32_t, void* context)
    {
        auto* self = static_cast<Private*>(context);
        // A short write, as on a full disk, stops the encoder. outputAt moves only after a
        // complete write, so encoderTell() agrees with the file as long as the encoder is running.
        if (std::fwrite(buffer, 1, bytes, self->output) != bytes)
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        self->outputAt += bytes;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    static FLAC__StreamEncoderSeekStatus encoderSeek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* context)
    {
        auto* self = static_cast<Private*>(context);
        // The range check comes before the cast, since an offset too large for off_t would not
        // survive the conversion. libFLAC seeks back when it finishes, to fill in the stream
        // information at the head of the file.
        if (offset > uint64_t(std::numeric_limits<off_t>::max()) || fseeko(self->output, off_t(offset), SEEK_SET) != 0)
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        self->outputAt = offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    // Counted rather than asked of the file: a call per frame, each a
    // system call through stdio.
    static FLAC__StreamEncoderTellStatus encoderTell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* context)
    {
        *offset = static_cast<Private*>(context)->outputAt;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }
    void freeBlocks()
    {
        for (FLAC__StreamMetadata* block : blocks)
            FLAC__metadata_object_delete(block);
        blocks.clear();
    }

    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        QBLFileReader& reader = *static_cast<Private*>(client)->owner->m_fileReader;
        if (reader.isPositionAtEnd()) {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        // Goes in as the room in libFLAC's buffer and comes back as the number of bytes read.
        uint64_t length = *bytes;
        const bool ok = reader.getBuffer(buffer, &length);
        *bytes = size_t(length);
        // A read that fails with the reader at the end of the file is taken as a short last read:
        // its bytes are passed on, and the next call reports the end of the stream. A failure
        // anywhere else aborts decoding.
        if (ok || reader.isPositionAtEnd())
            return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    static FLAC__StreamDecoderSeekStatus seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        return static_cast<Private*>(client)->owner->m_fileReader->setPosition(offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                                        : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        uint64_t position = 0;
        if (!static_cast<Private*>(client)->owner->m_fileReader->getPosition(&position))
            return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
        *offset = position;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* client)
    {
        *length = static_cast<Private*>(client)->owner->fileSize();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool eof(const FLAC__StreamDecoder*, void* client)
    {
        return static_cast<Private*>(client)->owner->m_fileReader->isPositionAtEnd();
    }
    // A refusal from didDecode() leaves the decoder in its aborted state, which getAudio() clears
    // before its next seek.
    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const samples[], void* client)
    {
        return static_cast<Private*>(client)->didDecode(frame, samples) ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                                                                       : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client)
    {
        static_cast<Private*>(client)->readFlacMetadata(block);
    }
    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client)
    {
        auto* self = static_cast<Private*>(client);
        // Counting starts inside frames: lost sync is expected there.
        if (self->counting)
            self->frameDamaged = self->frameDamaged || status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH;
        else
            qWarning("FLAC decoder error");
    }

    bool didDecode(const FLAC__Frame* frame, const FLAC__int32* const samples[])
    {
        if (counting) {
            // The end of a frame is its first sample number plus its length: a last frame at
            // 90,112 with 1,000 samples gives 91,112. A header that still carries a frame number
            // is skipped, since that number does not count samples. The maximum keeps an earlier
            // position from lowering the result.
            if (!frameDamaged && frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER)
                countedEnd = std::max<uint64_t>(countedEnd, frame->header.number.sample_number + frame->header.blocksize);
            // The damage mark belongs to one frame, so it is cleared as soon as that frame has
            // been judged.
            frameDamaged = false;
            return true;
        }
        // Nobody is waiting for samples: refusing stops the decoder instead of writing through a
        // null list or past its end.
        if (framesToRead == 0 || !buffer)
            return false;
        const uint64_t channels = owner->numberOfChannels();
        // A frame with fewer channels than the stream has nothing to give the
        // others: fail the read rather than read past its arrays.
        if (frame->header.channels < channels) {
            channelsMissing = true;
            return false;
        }
        // The last block is usually longer than what is still wanted; with 1,000 frames left, a
        // block of 4,096 gives its first 1,000. The rest can be dropped because getAudio() seeks
        // anew for each decoded read.
        const uint64_t n = std::min<uint64_t>(framesToRead, frame->header.blocksize);
        // Maps the integers to the range from -1 to just under 1 by dividing by 2^(bits-1). At 16
        // bits the factor is 1/32768, so -32768 becomes -1.0 and 16384 becomes 0.5. The depth
        // comes from the frame's own header, not from the owner.
        const float scale = float(std::ldexp(1.0, -int(frame->header.bits_per_sample) + 1));
        for (uint64_t c = 0; c < channels; ++c) {
            float* out = buffer->channel(c) + bufferCursor;
            const FLAC__int32* in = samples[c];
            for (uint64_t i = 0; i < n; ++i)
                out[i] = float(in[i]) * scale;
        }
        bufferCursor += n;
        framesToRead -= n;
        return true;
    }

    void readFlacMetadata(const FLAC__StreamMetadata* block)
    {
        QVariantMap& tags = owner->metadata();
        switch (block->type) {
        case FLAC__METADATA_TYPE_STREAMINFO: {
            const auto& info = block->data.stream_info;
            owner->setNumberOfChannels(info.channels);
            owner->setSampleRate(info.sample_rate);
            owner->setBitDepth(info.bits_per_sample);
            owner->setFrames(info.total_samples);
            // parse() refuses a file that never got here, and getAudio() will not touch the
            // decoder without it.
            streamInfo = true;
            break;
        }
        case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
            const QVariantList table = QBLMetadataItem::metadataKeyTable();
            const auto& comments = block->data.vorbis_comment;
            for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
                const QByteArray entry(reinterpret_cast<const char*>(comments.comments[i].entry), qsizetype(comments.comments[i].length));
                // Split at the first equals sign, so the value may contain more of them:
                // "TITLE=A=B" gives the name "title" and the value "A=B". An entry without one is
                // ignored.
                const qsizetype equals = entry.indexOf('=');
                if (equals < 0)
                    continue;
                const QString name = QString::fromLatin1(entry.left(equals)).toLower();
                const QString value = QString::fromUtf8(entry.mid(equals + 1));
                for (const QVariant& item : table) {
                    const QVariantMap tableEntry = item.toMap();
                    bool present = false;
                    const QString vorbis = vorbisName(tableEntry, &present);
                    const QString key = tableEntry.value(QStringLiteral("key")).toString();
                    // Either the vorbis name or our own key matches, mirroring the fallback in
                    // commentBlock(). The loop goes on after a match, so one comment can fill
                    // several keys, and a repeated comment replaces the earlier value.
                    if (present && (name == vorbis || name == key))
                        tags.insert(key, value);
                }
            }
            break;
        }
        case FLAC__METADATA_TYPE_PICTURE:
            // The first picture in the file wins, unlike text comments, where the last one does.
            if (!tags.contains(QStringLiteral("imageData"))) {
                const auto& picture = block->data.picture;
                tags.insert(QStringLiteral("imageData"),
                            QByteArray(reinterpret_cast<const char*>(picture.data), qsizetype(picture.data_length)));
            }
            break;
        default:
            break;
        }
    }
};

QBLAudioFileFLACContent::QBLAudioFileFLACContent() : d(std::make_unique<Private>())
{
    d->owner = this;
    // Without the library parse() fails as for a decoder that could not be made.
    d->decoder = filecodecs::available() ? FLAC__stream_decoder_new() : nullptr;
    // Multiplied by 8 in beginWrite(), this gives compression level 5.
    setQuality(0.625f);
}

QBLAudioFileFLACContent::~QBLAudioFileFLACContent()
{
    // Waits for a parse or read in progress to leave the decoder. Releasing the private part here,
    // in the body, also means that the base class and its file reader still exist while the
    // decoder is taken down.
    std::lock_guard lock(m_readLock);
    d.reset();
}

bool QBLAudioFileFLACContent::supportsURL(const QUrl& url)
{
    const QString name = url.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 does not count, so a file called just ".flac" is refused, as is a name
    // without a dot.
    if (dot <= 0 || name.mid(dot + 1).toLower() != QLatin1String("flac"))
        return false;
    const QByteArray head = leadingBytes(url, 10);
    if (!head.startsWith("ID3") || head.size() < 10)
        return head.startsWith("fLaC");
    // Past an ID3v2 tag: only the four bytes after it are read, whatever
    // size the tag claims.
    const auto* b = reinterpret_cast<const unsigned char*>(head.constData()) + 6;
    // The tag size is stored in four bytes of seven bits each and leaves out the 10-byte header,
    // which is added here. The bytes 00 00 02 01 mean 2 x 128 + 1 = 257, so the stream marker is
    // expected at 267.
    const uint64_t offset = (uint64_t(b[0] & 0x7F) << 21 | uint64_t(b[1] & 0x7F) << 14 | uint64_t(b[2] & 0x7F) << 7 | (b[3] & 0x7F)) + 10;
    auto reader = QBLFileReader::withURL(url);
    if (reader)
        reader->setCached(false);
    char magic[4];
    uint64_t n = sizeof magic;
    return reader && reader->setPosition(offset) && reader->getBuffer(magic, &n) && n == sizeof magic
           && std::memcmp(magic, "fLaC", 4) == 0;
}

// The encoder settings are only stored here and take effect in the next beginWrite(). The three
// text settings are taken as they come, while a maxOrder that is not a number fails and leaves the
// old value. Other keys go to the base class.
bool QBLAudioFileFLACContent::setValueForKey(const QString& key, const QVariant& value, QBLErrorRef* error)
{
    if (key == QLatin1String("midSideEncoding"))
        m_midSideEncoding = value.toString();
    else if (key == QLatin1String("qlpPrecision"))
        m_qlpPrecision = value.toString();
    else if (key == QLatin1String("orderModels"))
        m_orderModels = value.toString();
    else if (key == QLatin1String("maxOrder")) {
        bool ok = false;
        const uint64_t order = value.toULongLong(&ok);
        if (!ok)
            return QBLFail<QBLAudioFileContentError>(error, 4, flacAction("QBLAudioFileContent_action_settingValue"));
        m_maxOrder = order;
    } else
        return QBLAudioFileContent::setValueForKey(key, value, error);
    return true;
}

QVariant QBLAudioFileFLACContent::valueForKey(const QString& key) const
{
    if (key == QLatin1String("midSideEncoding"))
        return m_midSideEncoding;
    if (key == QLatin1String("qlpPrecision"))
        return m_qlpPrecision;
    if (key == QLatin1String("orderModels"))
        return m_orderModels;
    if (key == QLatin1String("maxOrder"))
        return QVariant::fromValue<qulonglong>(m_maxOrder);
    return QBLAudioFileContent::valueForKey(key);
}

bool QBLAudioFileFLACContent::parse(QBLErrorRef* error)
{
    if (!openReader(error))
        return false;
    const QString parsing = flacActionFor("QBLAudioFileContent_action_parsing", URL());
    if (!d->decoder)
        return QBLFail<QBLAudioFileFLACContentError>(error, FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR, parsing);
    std::lock_guard lock(m_readLock);
    // Must come before the decoder is initialised. By default libFLAC reports only the stream
    // information, and comments and pictures would not reach readFlacMetadata().
    FLAC__stream_decoder_set_metadata_respond_all(d->decoder);
    const FLAC__StreamDecoderInitStatus status =
        FLAC__stream_decoder_init_stream(d->decoder, Private::read, Private::seek, Private::tell, Private::length, Private::eof,
                                         Private::write, Private::metadata, Private::error, d.get());
    // libFLAC's verdict counts: a file it rejects, or one without stream
    // information, is no FLAC file.
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return QBLFail<QBLAudioFileFLACContentError>(error, status, parsing);
    // Runs the metadata callback for the blocks and stops before the first audio frame, the
    // position countFrames() starts from.
    if (!FLAC__stream_decoder_process_until_end_of_metadata(d->decoder) || !d->streamInfo)
        return QBLFail<QBLAudioFileFLACContentError>(error, FLAC__stream_decoder_get_state(d->decoder), parsing);
    if (numberOfChannels() == 0 || numberOfChannels() > maximumChannels || sampleRate() <= 0)
        return QBLFail<QBLAudioFileFLACContentError>(error, FLAC__STREAM_DECODER_ABORTED, parsing);
    // A total of 0 means the writer did not know it.
    if (frames() == 0)
        setFrames(d->countFrames());
    // An average over the whole file, tags and pictures included: 5,000,000 bytes with 1,764,000
    // frames at 44,100 Hz last 40 seconds and give 1,000,000 bits per second. Without frames it is
    // 0, which avoids dividing by zero.
    setBitrate(frames() == 0 ? 0 : uint64_t(double(fileSize()) * 8 / (double(frames()) / sampleRate())));
    return true;
}

bool QBLAudioFileFLACContent::getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error)
{
    // A value here means that the read is already settled, well or badly, and is passed on. Only
    // an empty optional goes on to the decoder.
    if (const std::optional<bool> finished = startDecodedRead(list, frame, error))
        return *finished;
    std::lock_guard lock(m_readLock);
    if (!d->streamInfo)
        return QBLFail<QBLAudioFileFLACContentError>(error, FLAC__STREAM_DECODER_UNINITIALIZED,
                                                     flacActionFor("QBLAudioFileContent_action_seeking", URL()));
    // libFLAC refuses to seek from either of these states until it is flushed, so without this one
    // failed read would make the later ones fail too.
    const FLAC__StreamDecoderState before = FLAC__stream_decoder_get_state(d->decoder);
    if (before == FLAC__STREAM_DECODER_SEEK_ERROR || before == FLAC__STREAM_DECODER_ABORTED)
        FLAC__stream_decoder_flush(d->decoder);
    // The list has to be in place before the seek, because libFLAC delivers the rest of the
    // target's block during the seek itself. With blocks of 4,096, a seek to frame 10,000 lands in
    // the block starting at 8,192 and already stores up to 2,288 frames.
    d->buffer = &list;
    d->bufferCursor = 0;
    d->framesToRead = list.frames();
    d->channelsMissing = false;
    bool ok = FLAC__stream_decoder_seek_absolute(d->decoder, frame);
    const char* failing = "QBLAudioFileContent_action_seeking";
    if (ok) {
        failing = "QBLAudioFileContent_action_reading";
        while (ok && d->framesToRead > 0) {
            ok = FLAC__stream_decoder_process_single(d->decoder) && !d->channelsMissing &&
                 FLAC__stream_decoder_get_state(d->decoder) != FLAC__STREAM_DECODER_END_OF_STREAM;
        }
        // Getting every frame asked for is a success, even if the decoder reached the end of the
        // stream in the same step.
        ok = ok || d->framesToRead == 0;
    }
    // The outcome is copied and the shared fields are reset before any return below, so that no
    // later callback can write into a list that belongs to the caller.
    const bool channelsMissing = d->channelsMissing;
    const uint64_t decoded = d->bufferCursor;
    d->buffer = nullptr;
    d->bufferCursor = 0;
    d->framesToRead = 0;
    // A decode that fails after some frames (a file cut short) returns
    // those; the next read, from there, reports the failure.
    if ((!ok || channelsMissing) && decoded > 0)
        return list.setFrames(decoded, error);
    // A failed seek or decode is an error, never silence passed off as audio.
    if (!ok || channelsMissing) {
        const int code = FLAC__stream_decoder_get_state(d->decoder);
        list.clear();
        return QBLFail<QBLAudioFileFLACContentError>(error, code, flacActionFor(failing, URL()));
    }
    return true;
}

bool QBLAudioFileFLACContent::beginWrite(QBLErrorRef* error)
{
    const QString creating = flacActionFor("QBLAudioFileContent_action_creating", URL());
    m_fileWriter = createTemporaryFile(error);
    if (!m_fileWriter)
        return false;
    m_fileWriter.reset();   // libFLAC writes the file itself
    setFrames(0);
    d->encoder = filecodecs::available() ? FLAC__stream_encoder_new() : nullptr;
    if (!d->encoder)
        return QBLFail<QBLAudioFileFLACContentError>(error, FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR, creating);
    FLAC__StreamEncoder* encoder = d->encoder;
    FLAC__stream_encoder_set_channels(encoder, uint32_t(std::min<uint64_t>(numberOfChannels(), UINT32_MAX)));
    FLAC__stream_encoder_set_bits_per_sample(encoder, uint32_t(std::min<uint64_t>(bitDepth(), UINT32_MAX)));
    FLAC__stream_encoder_set_sample_rate(encoder, uint32_t(std::clamp(sampleRate(), 0.0, double(UINT32_MAX))));
    // Goes before the settings below, since choosing a level also sets stereo coding, the searches
    // and the partition order, and would overwrite them. The product is cut to a whole number:
    // quality 0.625 gives 5 and 1.0 gives 8.
    FLAC__stream_encoder_set_compression_level(encoder, uint32_t(std::clamp(int(quality() * 8), 0, 8)));
    // An empty or unknown value keeps the stereo coding that came with the level. The loose mode
    // has an effect only with mid-side coding switched on, so the adaptive case sets both.
    if (m_midSideEncoding == QLatin1String("none")) {
        FLAC__stream_encoder_set_do_mid_side_stereo(encoder, false);
        FLAC__stream_encoder_set_loose_mid_side_stereo(encoder, false);
    } else if (m_midSideEncoding == QLatin1String("enabled")) {
        FLAC__stream_encoder_set_do_mid_side_stereo(encoder, true);
        FLAC__stream_encoder_set_loose_mid_side_stereo(encoder, false);
    } else if (m_midSideEncoding == QLatin1String("adaptive")) {
        FLAC__stream_encoder_set_do_mid_side_stereo(encoder, true);
        FLAC__stream_encoder_set_loose_mid_side_stereo(encoder, true);
    }
    // An empty text leaves the level's choice alone; other texts switch the search on or off. The
    // same goes for orderModels, and a maxOrder of 0 likewise means no override.
    if (!m_qlpPrecision.isEmpty())
        FLAC__stream_encoder_set_do_qlp_coeff_prec_search(encoder, m_qlpPrecision == QLatin1String("evaluateNeighbors"));
    if (!m_orderModels.isEmpty())
        FLAC__stream_encoder_set_do_exhaustive_model_search(encoder, m_orderModels == QLatin1String("evaluateAll"));
    if (m_maxOrder != 0)
        FLAC__stream_encoder_set_max_residual_partition_order(encoder, uint32_t(std::min<uint64_t>(m_maxOrder, UINT32_MAX)));

    d->freeBlocks();
    // If the comment block cannot be made, the file is written without it rather than failing. The
    // picture below is treated the same way.
    if (FLAC__StreamMetadata* comments = commentBlock(metadata()))
        d->blocks.push_back(comments);
    const QByteArray image = metadata().value(QStringLiteral("imageData")).toByteArray();
    if (!image.isEmpty()) {
        // Players find a cover by its type and MIME type; without a MIME
        // type FFmpeg drops the picture.
        FLAC__StreamMetadata* picture = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
        QByteArray mimeType = MediaReader::pictureMimeType(image).toLatin1();
        if (picture)
            picture->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
        // The true flags make libFLAC copy the MIME type and the image, so the local byte arrays
        // may go out of scope and the cast does not lead to writes into the image.
        if (picture && FLAC__metadata_object_picture_set_mime_type(picture, mimeType.data(), true)
            && FLAC__metadata_object_picture_set_data(picture, reinterpret_cast<FLAC__byte*>(const_cast<char*>(image.constData())),
                                                      FLAC__uint32(image.size()), true))
            d->blocks.push_back(picture);
        else if (picture)
            FLAC__metadata_object_delete(picture);
    }
    // The encoder keeps these pointers rather than copies of the blocks, which is why the blocks
    // are freed only after it is finished or deleted.
    if (!d->blocks.empty())
        FLAC__stream_encoder_set_metadata(encoder, d->blocks.data(), uint32_t(d->blocks.size()));
    d->closeOutput();
    d->outputAt = 0;
    d->output = std::fopen(QFile::encodeName(URL().toLocalFile()).constData(), "w+b");
    if (d->output) {
        if (!d->outputBuffer)
            d->outputBuffer.reset(new (std::nothrow) char[Private::kOutputBuffer]);
        // Has to happen before the first write to the file. If the memory could not be had,
        // stdio's own buffer is used and writing still works.
        if (d->outputBuffer)
            std::setvbuf(d->output, d->outputBuffer.get(), _IOFBF, Private::kOutputBuffer);
    }
    const FLAC__StreamEncoderInitStatus status =
        d->output ? FLAC__stream_encoder_init_stream(encoder, &Private::encoderWrite, &Private::encoderSeek,
                                                       &Private::encoderTell, nullptr, d.get())
                  : FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR;
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        // As the encoder's own file opening reports it.
        const int code = d->output ? FLAC__stream_encoder_get_state(encoder) : FLAC__STREAM_ENCODER_IO_ERROR;
        // The state was read above because it is gone with the encoder. Clearing the pointer makes
        // a later writeAudio() or endWrite() fail cleanly instead of using a deleted encoder.
        FLAC__stream_encoder_delete(encoder);
        d->encoder = nullptr;
        d->closeOutput();
        d->freeBlocks();
        return QBLFail<QBLAudioFileFLACContentError>(error, code, creating);
    }
    return true;
}

bool QBLAudioFileFLACContent::writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error)
{
    const QString writing = flacActionFor("QBLAudioFileContent_action_writing", URL());
    if (!d->encoder)
        return QBLFail<QBLAudioFileContentError>(error, 5, writing);
    const uint64_t n = list.frames();
    if (n == 0)
        return true;
    if (list.numberOfChannels() != numberOfChannels())
        return QBLFail<QBLAudioFileContentError>(error, 1, writing);
    // value x 2^(n-1), rounded, clipped: integer audio comes back exactly.
    // A block at a time, so that the encoder copies the integers while they
    // are in the cache.
    const int bits = int(std::clamp<uint64_t>(bitDepth(), 1, 32));
    const size_t channels = size_t(numberOfChannels());
    // The buffers are reused from call to call and rebuilt only when the number of channels
    // differs, together with the pointers into them.
    if (d->samples.size() != channels) {
        d->samples.assign(channels, std::vector<FLAC__int32>(Private::kChunk));
        d->pointers.resize(channels);
        for (size_t c = 0; c < channels; ++c)
            d->pointers[c] = d->samples[c].data();
    }
    // A list of 10,000 frames goes to the encoder as 4,096, 4,096 and 1,808.
    for (uint64_t at = 0; at < n; at += Private::kChunk) {
        const size_t count = size_t(std::min<uint64_t>(Private::kChunk, n - at));
        for (size_t c = 0; c < channels; ++c)
            Vector::quantize(list.channel(c) + at, d->samples[c].data(), count, bits);
        if (!FLAC__stream_encoder_process(d->encoder, d->pointers.data(), uint32_t(count)))
            return QBLFail<QBLAudioFileFLACContentError>(error, FLAC__stream_encoder_get_state(d->encoder), writing);
    }
    // Counted only once the whole list has been accepted; a failure partway leaves the total as it
    // was.
    setFrames(frames() + n);
    return true;
}

bool QBLAudioFileFLACContent::endWrite(QBLErrorRef* error)
{
    if (!d->encoder)
        return QBLFail<QBLAudioFileContentError>(error, 5, flacActionFor("QBLAudioFileContent_action_finishing", URL()));
    // Encodes the frames still held back, then seeks to the start to complete the stream
    // information, so the output file must still be open.
    const bool ok = FLAC__stream_encoder_finish(d->encoder);
    const int code = FLAC__stream_encoder_get_state(d->encoder);
    if (!ok) {
        d->closeOutput();
        return QBLFail<QBLAudioFileFLACContentError>(error, code, flacActionFor("QBLAudioFileContent_action_finishing", URL()));
    }
    // Up to 256 KiB may still sit in the stdio buffer, so a full disk can show up only at this
    // close, after the encoder has reported success.
    if (!d->closeOutput())
        return QBLFail<QBLAudioFileFLACContentError>(error, FLAC__STREAM_ENCODER_IO_ERROR,
                                                     flacActionFor("QBLAudioFileContent_action_finishing", URL()));
    FLAC__stream_encoder_delete(d->encoder);
    d->encoder = nullptr;
    d->freeBlocks();
    return true;
}

// A key is supported if its table entry has a vorbis name, even an empty one. A key missing from
// the table is not.
bool QBLAudioFileFLACContent::supportsMetadataKey(const QString& key) const
{
    bool supported = false;
    for (const QVariant& item : QBLMetadataItem::metadataKeyTable()) {
        const QVariantMap entry = item.toMap();
        if (entry.value(QStringLiteral("key")).toString() == key)
            vorbisName(entry, &supported);   // the last entry with the key decides
    }
    return supported;
}

bool QBLAudioFileFLACContent::modifyWithMetadata(const QVariantMap& values, QBLErrorRef* error)
{
    // The new values are merged into those already held, and the comment block is built from the
    // result, so keys not passed in keep their values. A key whose value is not a string gets no
    // comment.
    for (auto it = values.begin(); it != values.end(); ++it)
        metadata().insert(it.key(), it.value());
    const QString setting = flacAction("QBLAudioFileFLACContent_action_settingMetadata");
    FLAC__StreamMetadata* comments = filecodecs::available() ? commentBlock(metadata()) : nullptr;
    FLAC__Metadata_Chain* chain = filecodecs::available() ? FLAC__metadata_chain_new() : nullptr;
    if (!comments || !chain) {
        if (comments)
            FLAC__metadata_object_delete(comments);
        if (chain)
            FLAC__metadata_chain_delete(chain);
        return QBLFail<QBLAudioFileFLACContentError>(error, FLAC__METADATA_CHAIN_STATUS_MEMORY_ALLOCATION_ERROR, setting);
    }
    // The one way out from here on: it reads the status before deleting the chain it belongs to,
    // and frees our comment block as well.
    const auto done = [&](bool ok, const char* failing) {
        const int code = FLAC__metadata_chain_status(chain);
        FLAC__metadata_chain_delete(chain);
        FLAC__metadata_object_delete(comments);
        return ok || QBLFail<QBLAudioFileFLACContentError>(error, code, flacAction(failing));
    };
    if (!FLAC__metadata_chain_read(chain, QFile::encodeName(URL().toLocalFile()).constData()))
        return done(false, "QBLAudioFileFLACContent_action_readingMetadata");
    // Joins neighbouring padding blocks, which gives a longer comment block a better chance of
    // fitting without moving the audio.
    FLAC__metadata_chain_merge_padding(chain);
    FLAC__Metadata_Iterator* iterator = FLAC__metadata_iterator_new();
    if (!iterator)
        return done(false, "QBLAudioFileFLACContent_action_settingMetadata");
    FLAC__metadata_iterator_init(iterator, chain);
    bool ok = true;
    do {
        if (FLAC__metadata_iterator_get_block_type(iterator) == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            // A successful set_block passes the block to the chain, so the chain gets a clone and
            // the original stays ours for done() to delete. If it fails, the clone is still ours
            // and is freed here.
            FLAC__StreamMetadata* copy = FLAC__metadata_object_clone(comments);
            ok = copy && FLAC__metadata_iterator_set_block(iterator, copy);
            if (!ok && copy)
                FLAC__metadata_object_delete(copy);
        }
    } while (ok && FLAC__metadata_iterator_next(iterator));
    FLAC__metadata_iterator_delete(iterator);
    // The first flag lets libFLAC take up a change in size with the padding, so that the file need
    // not be rewritten where there is room. The second keeps the file's attributes, such as its
    // times and permissions.
    ok = ok && FLAC__metadata_chain_write(chain, true, true);
    return done(ok, "QBLAudioFileFLACContent_action_settingMetadata");
}
