/*
 * Reads MP3 files through the media layer and writes them through LAME. On the reading side
 * supportsURL makes a cheap check of the first frames, parse opens the decoder and fills in the
 * properties and labels, and getAudio then decodes from that same decoder into the caller's
 * buffers. On the writing side the calls must come in the order beginWrite, writeAudio, endWrite:
 * the ID3v2 tag goes into a temporary file first, encoded audio follows, and the LAME tag is
 * completed last. Both sides keep their state in Private, and m_readLock covers the decoder.
 */
#include "project/files/QBLAudioFileMP3Content.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/media/MediaReader.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLID3Tag.h"
#include "project/files/QBLMetadataItem.h"

#include "project/files/QBLFileWriter.h"

#include "project/files/FileCodecs.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QStringEncoder>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

QBL_REGISTER_CLASS(QBLAudioFileMP3Content, QBLAudioFileContent, QBLAudioFileContent::hooks<QBLAudioFileMP3Content>());

namespace {

QString mp3ActionFor(const char* key, const QUrl& url)
{
    // The key selects a localized format string, and only the last part of the path goes into it,
    // so messages name the file without its folder.
    return cocoaFormat(QBLLocalizedString(QString::fromLatin1(key)), QFileInfo(url.toLocalFile()).fileName());
}

// The media layer reads through a reader of its own: FFmpeg keeps its own
// idea of the position, which the tag parser must not move.
MediaIO mp3MediaIO(std::shared_ptr<QBLFileReader> reader)
{
    // The three lambdas each hold a copy of the shared pointer, so the reader lives as long as the
    // MediaIO that uses it.
    MediaIO io;
    io.read = [reader](char* data, qint64 length) -> qint64 {
        uint64_t n = uint64_t(length);
        // getBuffer may fail because fewer bytes were left than asked for. At the end of the file
        // that is an ordinary short read, reported by its count; elsewhere it is an error, -1.
        if (reader->getBuffer(data, &n) || reader->isPositionAtEnd())
            return qint64(n);
        return -1;
    };
    io.seek = [reader](qint64 position) { return position >= 0 && reader->setPosition(uint64_t(position)); };
    io.size = [reader] { return qint64(reader->length()); };
    return io;
}

// Two sources of failure: if the file cannot be opened, withURL has been given the error to fill
// in; if the media layer refuses the content, its code is reported here with the caller's
// "failing" text.
std::unique_ptr<MediaReader> openMedia(const QUrl& url, QBLErrorRef* error, const QString& failing)
{
    auto reader = QBLFileReader::withURL(url, error);
    if (!reader)
        return nullptr;
    reader->setCached(false);
    PlatformError platformError;
    auto media = MediaReader::open(mp3MediaIO(reader), {{QStringLiteral("mp3")}, {}, {}}, &platformError);
    if (!media)
        QBLFail<QBLAudioFileMP3ContentError>(error, platformError.code, failing);
    return media;
}

// The length in bytes of the Layer III frame whose header starts at h; 0
// when h is no such header (free-format frames, whose length the header
// does not give, included).
size_t layer3FrameLength(const unsigned char* h)
{
    // Kilobits per second, by the four bitrate bits of the header. Row 0 serves MPEG-1, row 1
    // MPEG-2 and 2.5. The zeros at both ends stand for free format and for the forbidden index 15,
    // which are both rejected below.
    static constexpr int bitrates[2][16] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
                                            {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
    static constexpr int rates[3] = {44100, 48000, 32000};
    // A header begins with eleven set bits: the whole first byte and the top three of the second.
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return 0;
    const int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int bitrate = bitrates[version == 3 ? 0 : 1][h[2] >> 4];
    const int rateIndex = (h[2] >> 2) & 3;
    // Version 1 is reserved, and layer bits of 1 mean Layer III. Rate index 3 has to be turned
    // away before the lookup below, since rates has only three entries.
    if (version == 1 || ((h[1] >> 1) & 3) != 1 || bitrate == 0 || rateIndex == 3)
        return 0;
    // The lower versions halve or quarter the MPEG-1 rate: 44100 becomes 22050 for MPEG-2 and
    // 11025 for MPEG-2.5.
    const int rate = rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    // The division rounds down and the padding bit adds one byte. The bytes ff fb 90 mean MPEG-1,
    // 128 kbit/s, 44100 Hz: 144 * 128 * 1000 / 44100 gives 417, and with 92 as the third byte 418.
    // The longest result is 1441, for example at 320 kbit/s and 32000 Hz with padding.
    return size_t((version == 3 ? 144 : 72) * bitrate * 1000 / rate + ((h[2] >> 1) & 1));
}

// A quick look at the start of the file: past any ID3v2 tags, within the
// first 64 KiB, a Layer III frame header followed by another of the same
// version, layer and rate (or by the end of the file). The Xing or LAME
// tag sits inside such a first frame.
bool startsWithLayer3Frames(const QUrl& url)
{
    auto file = QBLFileReader::withURL(url);
    if (!file)
        return false;
    file->setCached(false);
    const uint64_t end = file->length();
    uint64_t start = 0;
    // Tags may follow one another, so the loop goes on until ten bytes without "ID3", or a failed
    // or short read, end it. Each turn moves start on by at least the ten header bytes.
    for (;;) {
        char tag[10];
        uint64_t n = sizeof tag;
        if (!file->setPosition(start) || !file->getBuffer(tag, &n) || n != sizeof tag || std::memcmp(tag, "ID3", 3) != 0)
            break;
        const auto* s = reinterpret_cast<const unsigned char*>(tag + 6);
        // The tag size is stored with seven bits to a byte. A set high bit means this is no valid
        // tag length, and there is no telling where the audio would start.
        if ((s[0] | s[1] | s[2] | s[3]) & 0x80)
            return false;
        // Size bytes 00 00 02 01 mean 2 * 128 + 1 = 257, so start moves on by 267 with the header;
        // flag 0x10 announces a footer of ten more bytes.
        start += 10 + (uint64_t(s[0]) << 21 | uint64_t(s[1]) << 14 | uint64_t(s[2]) << 7 | uint64_t(s[3])) + (tag[5] & 0x10 ? 10 : 0);
    }
    if (start >= end || !file->setPosition(start))
        return false;
    // Room for a frame that starts at the very end of the 64 KiB search and for the header after
    // it: a frame takes up to 1441 bytes and a header four. A shorter file limits the window to
    // what it has left.
    std::vector<unsigned char> window(size_t(std::min<uint64_t>(64 * 1024 + 2 * 1441 + 4, end - start)));
    uint64_t size = window.size();
    // The result is not tested, because a short read is still worth searching; size bounds the
    // loop. The window starts out zeroed, and zeros never pass for a header.
    file->getBuffer(window.data(), &size);
    const unsigned char* bytes = window.data();
    for (size_t i = 0; i + 4 <= size && i < 64 * 1024; ++i) {
        const size_t length = layer3FrameLength(bytes + i);
        if (length == 0)
            continue;
        const size_t next = i + length;
        // A frame that ends exactly with the file has no successor to confirm it, so a file of a
        // single frame is accepted.
        if (start + next == end)
            return true;
        // Four bytes that look like a header turn up by chance in other data, so a second one must
        // stand exactly where the first frame ends. The mask 0xfe leaves out the checksum bit and
        // 0x0c picks the sample rate bits; the bitrate may differ, as it does in variable bitrate
        // files.
        if (next + 4 <= size && layer3FrameLength(bytes + next) != 0 && (bytes[next + 1] & 0xfe) == (bytes[i + 1] & 0xfe)
            && (bytes[next + 2] & 0x0c) == (bytes[i + 2] & 0x0c))
            return true;
    }
    return false;
}

}  // namespace

struct QBLAudioFileMP3Content::Private {
    // Set by a successful parse and empty before it. It is replaced, read from and destroyed under
    // m_readLock.
    std::unique_ptr<MediaReader> media;
    // Non-null from a successful beginWrite until endWrite completes; writeAudio and endWrite
    // refuse to work without it.
    lame_global_flags* encoder = nullptr;
    // Output space for LAME, resized before each encoding call. Only the byte count LAME returns
    // is valid in it.
    std::vector<unsigned char> encoded;

    ~Private()
    {
        // Reached with an encoder when a write was begun but never completed.
        if (encoder)
            lame_close(encoder);
    }
};

QBLAudioFileMP3Content::QBLAudioFileMP3Content() : d(std::make_unique<Private>())
{
    // These defaults reach LAME through beginWrite: 0.8 becomes quality 2, raised to 3 at a
    // constant rate, and 160000 becomes 160 kbit/s.
    setQuality(0.8f);
    setBitrate(160000);
}

QBLAudioFileMP3Content::~QBLAudioFileMP3Content()
{
    // Waits for a getAudio that is inside the decoder before the decoder is destroyed.
    std::lock_guard lock(m_readLock);
    d.reset();
}

bool QBLAudioFileMP3Content::supportsURL(const QUrl& url)
{
    const QString name = url.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The cheap tests come first, so the file is opened only if its name fits. Requiring a dot
    // beyond position 0 turns away both "mp3" and ".mp3", names with no base name; "A.MP3" passes.
    if (dot <= 0 || name.mid(dot + 1).toLower() != QLatin1String("mp3") || !QBLExtension::existsAsFile(url))
        return false;
    // Opening the media would index every packet of the file.
    return startsWithLayer3Frames(url);
}

bool QBLAudioFileMP3Content::parse(QBLErrorRef* error)
{
    if (!openReader(error))
        return false;
    const QString parsing = mp3ActionFor("QBLAudioFileContent_action_parsing", URL());
    auto media = openMedia(URL(), error, parsing);
    if (!media)
        return false;
    // The mp3 demuxer alone does not prove the codec, so the stream itself must be Layer III. The
    // channel count is checked before it is stored, as getAudio builds its list of planes from it.
    if (media->codecName() != QLatin1String("mp3") || media->channels() <= 0 || uint64_t(media->channels()) > maximumChannels)
        return QBLFail<QBLAudioFileMP3ContentError>(error, MediaReader::InvalidDataError, parsing);
    setSampleRate(media->sampleRate());
    setNumberOfChannels(uint64_t(media->channels()));
    setFrames(uint64_t(media->frames()));
    const double seconds = media->frames() / media->sampleRate();
    // Without a bitrate from the media layer, the average over the whole file, tags included,
    // stands in: 4,800,000 bytes lasting 240 seconds give 160000. A file without duration gets 0
    // instead of a division by zero.
    setBitrate(media->bitRate() > 0 ? uint64_t(media->bitRate()) : seconds > 0 ? uint64_t(double(fileSize()) * 8 / seconds) : 0);

    // Tags of the container by their "quicktime" atoms, then the leading
    // ID3v2 tag, whose values are already plain.
    const QVariantList table = QBLMetadataItem::metadataKeyTable();
    const QMap<QString, QString> tags = media->metadata();
    const QList<MediaPicture> pictures = media->pictures();
    // The table decides which labels are taken over: its atom leads to the name the media layer
    // uses, and the value is stored under the table's own key. Entries without such a name are
    // passed over, as are types other than image and text.
    for (const QVariant& item : table) {
        const QVariantMap entry = item.toMap();
        const QString atom = entry.value(QStringLiteral("formats")).toMap().value(QStringLiteral("quicktime")).toString();
        const QString mediaKey = MediaReader::keyForAtom(atom);
        const QString key = entry.value(QStringLiteral("key")).toString();
        const QString type = entry.value(QStringLiteral("valueType")).toString();
        if (mediaKey.isEmpty())
            continue;
        // Only the first picture is used, even if the file carries several.
        if (type == QLatin1String("image") && mediaKey == QLatin1String("attached_pic") && !pictures.isEmpty())
            metadata().insert(key, pictures.first().data);
        else if (type == QLatin1String("text") && tags.contains(mediaKey))
            metadata().insert(key, tags.value(mediaKey));
    }
    {
        // The lock covers both the moves of the shared m_fileReader and the exchange of the
        // decoder, so getAudio sees either the old decoder or the new one.
        std::lock_guard lock(m_readLock);
        QByteArray header(10, '\0');
        uint64_t n = 10;
        // A file too short for ten bytes, or one without a leading tag, just skips this step. The
        // outcome of the tag parser does not affect the result of parse.
        if (m_fileReader->setPosition(0) && m_fileReader->getBuffer(header.data(), &n) && QBLID3Tag::tagLength(header) > 0)
            QBLID3Tag::parseID3TagInFile(*this, *m_fileReader, 0);
        d->media = std::move(media);
    }
    return true;
}

bool QBLAudioFileMP3Content::getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error)
{
    // A value means that the read is already settled, as success or failure, and is passed
    // straight on; an empty optional means there are frames to decode.
    if (const std::optional<bool> finished = startDecodedRead(list, frame, error))
        return *finished;
    const uint64_t n = list.frames();
    std::vector<float*> planes;
    // The decoder writes directly into the channels of the list, one pointer for each channel of
    // the file.
    for (uint64_t c = 0; c < numberOfChannels(); ++c)
        planes.push_back(list.channel(c));
    std::lock_guard lock(m_readLock);
    PlatformError platformError;
    // Without a successful parse there is no decoder; that takes the same error path as a failed
    // read, with code -1.
    const qint64 read = d->media ? d->media->read(qint64(frame), qint64(n), planes.data(), &platformError) : -1;
    if (read < 0) {
        list.clear();
        return QBLFail<QBLAudioFileMP3ContentError>(error, d->media ? platformError.code : -1,
                                                    mp3ActionFor("QBLAudioFileContent_action_reading", URL()));
    }
    // Fewer frames: the stream ended early or a packet failed, which the
    // next read, from there, reports.
    return list.setFrames(uint64_t(read), error);
}

QString QBLAudioFileMP3Content::method() const
{
    std::lock_guard lock(m_methodLock);
    return m_method;
}

void QBLAudioFileMP3Content::setMethod(const QString& method)
{
    // The name is stored unchecked. beginWrite reads it once, so a change during a write takes
    // effect with the next one, and a name other than "vbr" or "abr" selects a constant bitrate.
    std::lock_guard lock(m_methodLock);
    m_method = method;
}

bool QBLAudioFileMP3Content::setValueForKey(const QString& key, const QVariant& value, QBLErrorRef* error)
{
    if (key == QLatin1String("useJointStereo"))
        m_useJointStereo = value.toBool();
    else if (key == QLatin1String("method"))
        setMethod(value.toString());
    else
        return QBLAudioFileContent::setValueForKey(key, value, error);
    // Reached for the two keys handled here, which leave error untouched; other keys return the
    // answer of the base class.
    return true;
}

QVariant QBLAudioFileMP3Content::valueForKey(const QString& key) const
{
    if (key == QLatin1String("useJointStereo"))
        return m_useJointStereo;
    if (key == QLatin1String("method"))
        return method();
    return QBLAudioFileContent::valueForKey(key);
}

QByteArray QBLAudioFileMP3Content::albumArt(const QByteArray& image)
{
    // Small images pass through byte for byte, in whatever format they have. That includes an
    // empty one, so a missing cover needs no test in the caller.
    if (image.size() < maximumAlbumArtSize)
        return image;
    QImage picture = QImage::fromData(image);
    if (picture.isNull()) {
        qWarning("Album art dropped: the image cannot be decoded");
        return {};
    }
    // Lower the quality first, then halve the size; give up after a fixed
    // number of tries rather than loop on an image that never fits.
    int quality = 100;
    // Quality runs 100, 90, 81, 72, 64, 57, 51, 45, 40 at full size, which takes nine tries. It
    // then stays at 40 while the other fifteen each halve the width and height of the one before.
    for (int attempt = 0; attempt < 24; ++attempt) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "JPEG", quality))
            break;
        if (jpeg.size() < maximumAlbumArtSize)
            return jpeg;
        if (quality > 40)
            quality = int(quality * 0.9);
        else {
            // Halving a side of one pixel would give zero.
            if (picture.width() < 2 || picture.height() < 2)
                break;
            picture = picture.scaled(picture.width() / 2, picture.height() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
    }
    qWarning("Album art dropped: no JPEG form under %lld bytes", qlonglong(maximumAlbumArtSize));
    return {};
}

namespace {

// Latin-1 through LAME's plain setters; text with no Latin-1 form as UTF-16.
void setTag(lame_global_flags* encoder, const char* frame, void (*latin1)(lame_global_flags*, const char*), const QString& text)
{
    // Two tests, since an encoder may put a substitute in place of a character it cannot express:
    // the text counts as Latin-1 only if it also comes back unchanged.
    QStringEncoder encoder1(QStringConverter::Latin1);
    const QByteArray bytes = encoder1(text);
    if (!encoder1.hasError() && QString::fromLatin1(bytes) == text) {
        latin1(encoder, bytes.constData());
        return;
    }
    // LAME expects a byte order mark in front and a zero at the end. The code units of the string
    // are copied as they are, surrogate pairs included.
    std::vector<unsigned short> utf16{0xFEFF};
    for (QChar c : text)
        utf16.push_back(c.unicode());
    utf16.push_back(0);
    id3tag_set_textinfo_utf16(encoder, frame, utf16.data());
}

// LAME files its cover under picture type 0 ("other"), which players do not
// show as the cover; it is the front cover (3). The tag is ID3v2.3 or 2.4
// without unsynchronisation, so each frame is found by its size.
void markCoverAsFront(std::vector<unsigned char>& tag)
{
    if (tag.size() < 10 || tag[0] != 'I' || tag[1] != 'D' || tag[2] != '3')
        return;
    // Frame sizes changed with ID3v2.4: the bytes 00 00 02 01 mean 257 there, with seven bits to a
    // byte, but 513 in version 2.3.
    const bool synchsafe = tag[3] >= 4;
    size_t at = 10;
    // A zero where a frame name should start is padding, which ends the list of frames.
    while (at + 10 <= tag.size() && tag[at] != 0) {
        uint32_t size = 0;
        for (size_t i = 0; i < 4; ++i)
            size = synchsafe ? (size << 7) | (tag[at + 4 + i] & 0x7F) : (size << 8) | tag[at + 4 + i];
        const size_t body = at + 10;
        // Compared by subtraction, which cannot wrap because the loop condition keeps body within
        // the tag. A frame that claims more than is left ends the walk with the tag as it stands.
        if (size > tag.size() - body)
            return;
        if (std::memcmp(&tag[at], "APIC", 4) == 0) {
            // Encoding, the MIME type up to its NUL, then the picture type.
            const auto end = tag.begin() + ptrdiff_t(body + size);
            const auto nul = std::find(tag.begin() + ptrdiff_t(body + 1), end, '\0');
            if (nul != end && nul + 1 != end)
                *(nul + 1) = 3;
        }
        at = body + size;
    }
}

}  // namespace

bool QBLAudioFileMP3Content::beginWrite(QBLErrorRef* error)
{
    const QString creating = mp3ActionFor("QBLAudioFileContent_action_creating", URL());
    // LAME takes one or two channels; more would be refused after the file exists.
    if (numberOfChannels() < 1 || numberOfChannels() > 2)
        return QBLFail<QBLAudioFileMP3ContentError>(error, 2, creating);
    m_fileWriter = createTemporaryFile(error);
    if (!m_fileWriter)
        return false;
    setFrames(0);
    // An encoder left over from a write that never completed is closed before its pointer is
    // overwritten.
    if (d->encoder)
        lame_close(d->encoder);
    d->encoder = filecodecs::available() ? lame_init() : nullptr;
    if (!d->encoder) {
        m_fileWriter.reset();
        return QBLFail<QBLAudioFileMP3ContentError>(error, 1, creating);
    }
    lame_global_flags* gf = d->encoder;
    lame_set_num_channels(gf, int(numberOfChannels()));
    // LAME takes the rate as an int, so the value is brought into that range before the cast.
    lame_set_in_samplerate(gf, int(std::clamp(sampleRate(), 0.0, double(INT32_MAX))));
    lame_set_mode(gf, numberOfChannels() == 2 ? (m_useJointStereo ? JOINT_STEREO : STEREO) : MONO);
    // LAME counts in whole kilobits: 160000 gives 160, and 128500 gives 128.
    const int kbits = int32_t(uint32_t(bitrate())) / 1000;
    // LAME's scale runs the other way, from 0 for best to 9 for fastest: quality 1.0 gives 0, 0.0
    // gives 9, and 0.8 gives 9 - 7 = 2.
    const int lameQuality = 9 - int(std::lround(quality() * 9.0f));
    const QString mode = method();
    if (mode == QLatin1String("vbr")) {
        lame_set_VBR(gf, vbr_mtrh);
        lame_set_VBR_q(gf, lameQuality);
        lame_set_quality(gf, lameQuality);
        // With a variable rate the bitrate setting is a floor, not a target, and the hard minimum
        // holds LAME to it for silence too.
        lame_set_VBR_min_bitrate_kbps(gf, kbits);
        lame_set_VBR_hard_min(gf, 1);
    } else if (mode == QLatin1String("abr")) {
        lame_set_VBR(gf, vbr_abr);
        // Here the bitrate is the average to aim for; the quality setting is not passed on in this
        // mode.
        lame_set_VBR_mean_bitrate_kbps(gf, kbits);
    } else {
        lame_set_brate(gf, kbits);
        lame_set_VBR(gf, vbr_off);
        // At a constant rate LAME's slower searches (0-2) spend the same bits
        // with more noise than its own default, 3: no setting goes past it.
        lame_set_quality(gf, std::max(lameQuality, 3));
    }
    // Must precede the setters below, because it clears the tag. The next call keeps LAME from
    // adding an ID3v1 block at the end.
    id3tag_init(gf);
    id3tag_v2_only(gf);
    // Ties a metadata key to the setter for Latin-1 text and to the frame name that setTag needs
    // for UTF-16. Two setters are wrapped in lambdas because they return a value, which does not
    // fit the pointer type.
    struct Field {
        const char* key;
        const char* frame;
        void (*set)(lame_global_flags*, const char*);
    };
    const Field fields[] = {{"title", "TIT2", id3tag_set_title},   {"artist", "TPE1", id3tag_set_artist},
                            {"album", "TALB", id3tag_set_album},   {"year", "TYER", id3tag_set_year},
                            {"trackNumber", "TRCK", [](lame_global_flags* g, const char* v) { id3tag_set_track(g, v); }},
                            {"genre", "TCON", [](lame_global_flags* g, const char* v) { id3tag_set_genre(g, v); }}};
    for (const Field& field : fields) {
        const QVariant value = metadata().value(QString::fromLatin1(field.key));
        if (value.typeId() == QMetaType::QString)
            setTag(gf, field.frame, field.set, value.toString());
    }
    const QVariant comments = metadata().value(QStringLiteral("comments"));
    QString comment;
    // The default text is used only if the key is absent. A key with an empty string, or with
    // something other than a string, yields no comment at all.
    if (!metadata().contains(QStringLiteral("comments")))
        comment = QStringLiteral("Encoded with ") + QCoreApplication::applicationName();
    else if (comments.typeId() == QMetaType::QString)
        comment = comments.toString();
    if (!comment.isEmpty()) {
        QStringEncoder latin1(QStringConverter::Latin1);
        const QByteArray bytes = latin1(comment);
        if (QString::fromLatin1(bytes) == comment)
            id3tag_set_comment(gf, bytes.constData());
        else {
            // The description is just a byte order mark and a terminator, in other words empty.
            std::vector<unsigned short> text{0xFEFF}, description{0xFEFF, 0};
            for (QChar c : comment)
                text.push_back(c.unicode());
            text.push_back(0);
            id3tag_set_comment_utf16(gf, "eng", description.data(), text.data());
        }
    }
    const QByteArray art = albumArt(metadata().value(QStringLiteral("imageData")).toByteArray());
    if (!art.isEmpty())
        id3tag_set_albumart(gf, art.constData(), size_t(art.size()));
    // The tag, cover included, goes into the file here rather than into the
    // first block's output, which is sized for audio alone.
    lame_set_write_id3tag_automatic(gf, 0);
    // Comes after the settings above, which it checks and puts into effect; encoding and fetching
    // the tag both depend on it.
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        d->encoder = nullptr;
        m_fileWriter.reset();
        return QBLFail<QBLAudioFileMP3ContentError>(error, 1, creating);
    }
    // The first call, without a buffer, only asks for the size; the second must fill exactly that
    // many bytes.
    std::vector<unsigned char> tag(lame_get_id3v2_tag(gf, nullptr, 0));
    const bool made = tag.empty() || lame_get_id3v2_tag(gf, tag.data(), tag.size()) == tag.size();
    if (made)
        markCoverAsFront(tag);
    if (!made || !m_fileWriter->writeBuffer(tag.data(), tag.size(), error)) {
        lame_close(gf);
        d->encoder = nullptr;
        m_fileWriter.reset();
        // A failed write was given error to fill in, so only a failure to build the tag is
        // reported here.
        return made ? false : QBLFail<QBLAudioFileMP3ContentError>(error, 1, creating);
    }
    return true;
}

bool QBLAudioFileMP3Content::writeAudio(const QBLAudioBufferList& list, QBLErrorRef* error)
{
    const QString writing = mp3ActionFor("QBLAudioFileContent_action_writing", URL());
    if (!d->encoder || !m_fileWriter)
        return QBLFail<QBLAudioFileContentError>(error, 5, writing);
    if (list.numberOfChannels() != numberOfChannels())
        return QBLFail<QBLAudioFileContentError>(error, 1, writing);
    for (uint64_t done = 0; done < list.frames();) {
        // LAME takes its frame count as an int, and blocks keep the output buffer bounded.
        // 2,500,000 frames go in as 1,048,576 twice and then 402,848.
        const int n = int(std::min<uint64_t>(list.frames() - done, 1 << 20));
        // LAME's worst case for one call: 1.25 x frames + 7200 bytes.
        d->encoded.resize(size_t(n) * 5 / 4 + 7200);
        const float* left = list.channel(0) + done;
        // For mono both arguments point at the same samples.
        const float* right = numberOfChannels() > 1 ? list.channel(1) + done : left;
        // LAME holds back samples until it can complete a frame, so 0 bytes is a normal result.
        // The samples are floats with full scale at 1.0.
        const int bytes = lame_encode_buffer_ieee_float(d->encoder, left, right, n, d->encoded.data(), int(d->encoded.size()));
        if (bytes < 0)
            return QBLFail<QBLAudioFileMP3ContentError>(error, bytes, writing);
        if (!m_fileWriter->writeBuffer(d->encoded.data(), uint64_t(bytes), error))
            return false;
        done += uint64_t(n);
        // Counted block by block after the write, so frames() excludes a block that failed.
        setFrames(frames() + uint64_t(n));
    }
    return true;
}

bool QBLAudioFileMP3Content::endWrite(QBLErrorRef* error)
{
    const QString finishing = mp3ActionFor("QBLAudioFileContent_action_finishing", URL());
    if (!d->encoder || !m_fileWriter)
        return QBLFail<QBLAudioFileContentError>(error, 5, finishing);
    // The size LAME asks for to hold its last frames.
    d->encoded.resize(7200);
    const int bytes = lame_encode_flush(d->encoder, d->encoded.data(), int(d->encoded.size()));
    if (bytes < 0)
        return QBLFail<QBLAudioFileMP3ContentError>(error, bytes, finishing);
    // The LAME tag is written through the same stream at the file's start:
    // everything buffered must be in the file first.
    if (!m_fileWriter->writeBuffer(d->encoded.data(), uint64_t(bytes), error) || !m_fileWriter->flush(error))
        return false;
    // Needs the encoder still open, since the tag holds the totals of the finished stream. LAME
    // steps over the ID3v2 tag and fills in the frame it reserved behind it.
    lame_mp3_tags_fid(d->encoder, m_fileWriter->file());
    // The result is kept until the end so that the encoder and the writer are released even if
    // this flush fails.
    const bool flushed = m_fileWriter->flush(error);
    lame_close(d->encoder);
    d->encoder = nullptr;
    d->encoded = {};
    m_fileWriter.reset();
    return flushed;
}
