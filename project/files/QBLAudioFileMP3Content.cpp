#include "project/files/QBLAudioFileMP3Content.h"

#include "platform/media/MediaReader.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLID3Tag.h"
#include "project/files/QBLMetadataItem.h"

#include <vector>

QBL_REGISTER_CLASS(QBLAudioFileMP3Content, QBLAudioFileContent, QBLAudioFileContent::hooks<QBLAudioFileMP3Content>());

namespace {

QString action(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// The media layer reads through a reader of its own: FFmpeg keeps its own
// idea of the position, which the tag parser must not move.
MediaIO mediaIO(std::shared_ptr<QBLFileReader> reader)
{
    MediaIO io;
    io.read = [reader](char* data, qint64 length) -> qint64 {
        uint64_t n = uint64_t(length);
        if (reader->getBuffer(data, &n) || reader->isPositionAtEnd())
            return qint64(n);
        return -1;
    };
    io.seek = [reader](qint64 position) { return position >= 0 && reader->setPosition(uint64_t(position)); };
    io.size = [reader] { return qint64(reader->length()); };
    return io;
}

std::unique_ptr<MediaReader> openMedia(const QUrl& url, QBLErrorRef* error, const QString& failing)
{
    auto reader = QBLFileReader::withURL(url, error);
    if (!reader)
        return nullptr;
    reader->setCached(false);
    PlatformError platformError;
    auto media = MediaReader::open(mediaIO(reader), {{QStringLiteral("mp3")}, {}, {}}, &platformError);
    if (!media)
        QBLFail<QBLAudioFileMP3ContentError>(error, platformError.code, failing);
    return media;
}

}  // namespace

struct QBLAudioFileMP3Content::Private {
    std::unique_ptr<MediaReader> media;
};

QBLAudioFileMP3Content::QBLAudioFileMP3Content() : d(std::make_unique<Private>())
{
    setQuality(0.8f);
    setBitrate(160000);
}

QBLAudioFileMP3Content::~QBLAudioFileMP3Content()
{
    std::lock_guard lock(m_readLock);
    d.reset();
}

bool QBLAudioFileMP3Content::supportsURL(const QUrl& url)
{
    const QString name = url.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || name.mid(dot + 1).toLower() != QLatin1String("mp3") || !QBLExtension::existsAsFile(url))
        return false;
    auto media = openMedia(url, nullptr, {});
    return media && media->codecName() == QLatin1String("mp3");
}

bool QBLAudioFileMP3Content::parse(QBLErrorRef* error)
{
    if (!openReader(error))
        return false;
    const QString parsing = action("QBLAudioFileContent_action_parsing");
    auto media = openMedia(URL(), error, parsing);
    if (!media)
        return false;
    if (media->codecName() != QLatin1String("mp3") || media->channels() <= 0 || uint64_t(media->channels()) > maximumChannels)
        return QBLFail<QBLAudioFileMP3ContentError>(error, MediaReader::InvalidDataError, parsing);
    setSampleRate(media->sampleRate());
    setNumberOfChannels(uint64_t(media->channels()));
    setFrames(uint64_t(media->frames()));
    const double seconds = media->frames() / media->sampleRate();
    setBitrate(media->bitRate() > 0 ? uint64_t(media->bitRate()) : seconds > 0 ? uint64_t(double(fileSize()) * 8 / seconds) : 0);

    // Tags of the container by their "quicktime" atoms, then the leading
    // ID3v2 tag, whose values are already plain.
    const QVariantList table = QBLMetadataItem::metadataKeyTable();
    const QMap<QString, QString> tags = media->metadata();
    const QList<MediaPicture> pictures = media->pictures();
    for (const QVariant& item : table) {
        const QVariantMap entry = item.toMap();
        const QString atom = entry.value(QStringLiteral("formats")).toMap().value(QStringLiteral("quicktime")).toString();
        const QString mediaKey = MediaReader::keyForAtom(atom);
        const QString key = entry.value(QStringLiteral("key")).toString();
        const QString type = entry.value(QStringLiteral("valueType")).toString();
        if (mediaKey.isEmpty())
            continue;
        if (type == QLatin1String("image") && mediaKey == QLatin1String("attached_pic") && !pictures.isEmpty())
            metadata().insert(key, pictures.first().data);
        else if (type == QLatin1String("text") && tags.contains(mediaKey))
            metadata().insert(key, tags.value(mediaKey));
    }
    {
        std::lock_guard lock(m_readLock);
        QByteArray header(10, '\0');
        uint64_t n = 10;
        if (m_fileReader->setPosition(0) && m_fileReader->getBuffer(header.data(), &n) && QBLID3Tag::tagLength(header) > 0)
            QBLID3Tag::parseID3TagInFile(*this, *m_fileReader, 0);
        d->media = std::move(media);
    }
    return true;
}

bool QBLAudioFileMP3Content::getAudio(QBLAudioBufferList& list, uint64_t frame, QBLErrorRef* error)
{
    if (list.numberOfChannels() != numberOfChannels())
        return QBLFail<QBLAudioFileContentError>(error, 1, action("QBLAudioFileContent_action_getAudio"));
    if (list.frames() == 0)
        return true;
    list.clear();
    if (frame >= frames())
        return true;
    const uint64_t n = std::min(list.frameCapacity(), frames() - frame);
    if (!list.setFrames(n, error))
        return false;
    std::vector<float*> planes;
    for (uint64_t c = 0; c < numberOfChannels(); ++c)
        planes.push_back(list.channel(c));
    std::lock_guard lock(m_readLock);
    PlatformError platformError;
    const qint64 read = d->media ? d->media->read(qint64(frame), qint64(n), planes.data(), &platformError) : -1;
    if (read < 0) {
        list.clear();
        return QBLFail<QBLAudioFileMP3ContentError>(error, d->media ? platformError.code : -1,
                                                    action("QBLAudioFileContent_action_reading"));
    }
    return true;
}
