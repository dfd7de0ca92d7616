// The media path: any audio or movie container FFmpeg reads, every audio
// track summed, written block by block with the file's tags.

#include "project/jobs/ImportOperation.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/media/MediaMixReader.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLID3Tag.h"
#include "project/files/QBLMetadataItem.h"
#include "project/jobs/AssetSampleFiles.h"
#include "project/jobs/ImportPaths.h"

#include <QFileInfo>

#include <utility>
#include <vector>

namespace {

// Frames asked for per read. It also sizes the buffers below, so a read can never overrun them.
constexpr qint64 kBlockFrames = 4096;

// An ID3v2 tag at the start of the file, read no further than the file goes.
bool readID3Metadata(QBLFileReader& reader, QVariantMap& metadata)
{
    QByteArray header;
    // The header alone tells how long the tag is; the tag is then read again from position 0,
    // header included.
    if (!reader.setPosition(0) || !reader.getData(&header, QBLID3Tag::headerLength))
        return false;
    // A damaged header may announce more than there is: 5000 bytes claimed in a file of 3000 reads
    // 3000. A length of 0 means there is no tag to read.
    const uint64_t length = std::min<uint64_t>(QBLID3Tag::tagLength(header), reader.length());
    QByteArray tag;
    if (length == 0 || !reader.setPosition(0) || !reader.getData(&tag, length))
        return false;
    if (!QBLID3Tag::parse(tag, QBLMetadataItem::metadataKeyTable(), metadata))
        return false;
    // Comments and pictures are handed over as plain text and plain data.
    for (const auto& [key, inner] : {std::pair{QStringLiteral("comments"), QStringLiteral("text")},
                                     std::pair{QStringLiteral("imageData"), QStringLiteral("data")}}) {
        // Only a value that is itself a map is unwrapped; a plain or absent one stays as it is.
        const QVariant value = metadata.value(key);
        if (value.typeId() == QMetaType::QVariantMap)
            metadata.insert(key, value.toMap().value(inner));
    }
    return true;
}

// Container tags through the key table's "quicktime" names, as the M4A
// format reads them.
QVariantMap containerMetadata(const MediaMixReader& media)
{
    QVariantMap metadata;
    const QMap<QString, QString> tags = media.metadata();
    const QList<MediaPicture> pictures = media.pictures();
    for (const QVariant& item : QBLMetadataItem::metadataKeyTable()) {
        const QVariantMap entry = item.toMap();
        const QString atom = entry.value(QStringLiteral("formats")).toMap().value(QStringLiteral("quicktime")).toString();
        const QString mediaKey = MediaReader::keyForAtom(atom);
        const QString key = entry.value(QStringLiteral("key")).toString();
        // Table entries without a usable container name or without a key of their own have nothing
        // to look up or to store under.
        if (mediaKey.isEmpty() || key.isEmpty())
            continue;
        if (entry.value(QStringLiteral("valueType")).toString() == QLatin1String("image")) {
            // Only the first picture is kept. Image entries never fall through to the text tags,
            // even when the file has no picture.
            if (!pictures.isEmpty())
                metadata.insert(key, pictures.first().data);
            continue;
        }
        if (!tags.contains(mediaKey))
            continue;
        const QString value = tags.value(mediaKey);
        const QStringList parts = value.split(QLatin1Char('/'));
        // "3/12" becomes trackNumber "3" and numberOfTracks "12", while a lone "3" is stored
        // whole. Other keys keep their slashes, so a title such as "A/B" is not split.
        if (key == QLatin1String("trackNumber") && parts.size() >= 2) {
            metadata.insert(key, parts[0]);
            metadata.insert(QStringLiteral("numberOfTracks"), parts[1]);
        } else {
            metadata.insert(key, value);
        }
    }
    return metadata;
}

}  // namespace

// Decodes in blocks, splits them into one plane per channel and appends these to the sample files.
// Returning before commit() leaves the files uncommitted, and they are deleted with the local
// AssetSampleFiles.
void ImportOperation::importWithAVFoundation(const QUrl& url)
{
    const QString action = cocoaFormat(QBLLocalizedString(QStringLiteral("ImportOperation_importingWithAVFoundation")),
                                       QFileInfo(url.toLocalFile()).fileName());
    QBLErrorRef failure;
    // One reader for the tags; each track opens its own.
    const auto file = QBLFileReader::withURL(url, &failure);
    if (!file)
        return setError(AVFoundationImportError::errorWithCode(MediaMixReader::NoDemuxer, action));
    file->setCached(false);
    // Lets a file that could not be opened be told apart from one whose content was refused: the
    // lambda clears it, and the error below then becomes NoDemuxer instead of the code from
    // open().
    bool opened = true;
    const auto input = [&]() -> MediaIO {
        auto reader = QBLFileReader::withURL(url);
        if (!reader) {
            opened = false;
            return {};
        }
        reader->setCached(false);
        return importpaths::mediaIO(std::move(reader));
    };
    MediaMixReader::Failure code = MediaMixReader::NoFailure;
    const auto media = MediaMixReader::open(input, &code);
    if (!media)
        return setError(AVFoundationImportError::errorWithCode(opened ? code : MediaMixReader::NoDemuxer, action));

    const double rate = media->sampleRate();
    const int channels = media->channels();
    setSampleRate(rate);
    AssetSampleFiles files(assetController());
    if (!files.addChannels(uint64_t(channels), &failure))
        return setError(failure);
    std::vector<float> interleaved(size_t(kBlockFrames) * size_t(channels));
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels), std::vector<float>(kBlockFrames));
    std::vector<const float*> pointers;
    // These pointers are taken once and reused for every block, so the planes must not be resized
    // after this.
    for (const auto& plane : planes)
        pointers.push_back(plane.data());
    // At least 1, so that the progress division holds when no length is known. It is only an
    // estimate: the loop ends when read() returns 0, not at this count.
    const qint64 total = std::max<qint64>(1, media->estimatedFrames());
    qint64 written = 0;
    for (;;) {
        PlatformError readError;
        const qint64 n = media->read(interleaved.data(), kBlockFrames, &readError);
        if (n < 0)
            return setError(QBLError::errorWithNSError(readError, action));
        if (n == 0)
            break;
        for (int c = 0; c < channels; ++c) {
            float* plane = planes[size_t(c)].data();
            // Samples lie frame by frame: with 2 channels, frame 3 of channel 1 is at 3 * 2 + 1 =
            // 7. Only n frames are valid, as a block may be shorter than asked for.
            for (qint64 i = 0; i < n; ++i)
                plane[i] = interleaved[size_t(i * channels + c)];
        }
        if (!files.append(pointers.data(), uint64_t(n), &failure))
            return setError(failure);
        written += n;
        // Capped because more frames may arrive than estimated: 4096 of an estimated 10000 shows
        // about 0.41, and 12000 would otherwise show 1.2.
        setProgress(std::min(1.0f, float(double(written) / double(total))));
        // Checked once per block, and also true when the job running this one inline was
        // cancelled. The null error marks a cancellation, not a failure.
        if (stopped())
            return setError(nullptr);
    }
    // Nothing decoded is no success: the asset would be 0 s of audio.
    if (written == 0)
        return setError(AVFoundationImportError::errorWithCode(MediaMixReader::ZeroDuration, action));
    if (!files.registerAll(rate, &failure))
        return setError(failure);
    // The length comes from the frames really written, not from the estimate: 96000 frames at
    // 48000 give 2 seconds.
    setArrangement(files.arrangementProperties(double(written) / rate));

    QVariantMap metadata;
    // An ID3 tag takes precedence, and the two sources are not mixed: the container's tags replace
    // whatever a failed parse may have left in the map.
    if (!readID3Metadata(*file, metadata))
        metadata = containerMetadata(*media);
    if (!metadata.isEmpty())
        mergeMetadata(metadata);
    // Comes after the last step that can fail, since committed files are no longer removed on
    // return.
    files.commit();
    setError(nullptr);
}
