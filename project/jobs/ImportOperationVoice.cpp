// Voice-over packages: a folder of headerless float files, one per channel,
// and "meta.xml" describing the script, whose takes become labels.

#include "project/jobs/ImportOperation.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/PropertyList.h"
#include "project/document/Label.h"
#include "project/files/QBLFileReader.h"
#include "project/jobs/AssetSampleFiles.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <cmath>
#include <vector>

namespace {

// Frames per read of one channel. A frame is a single float here, so the buffer takes 65536 * 4 =
// 262144 bytes.
constexpr uint64_t kChunkFrames = 65536;
// Far more than any script's description.
constexpr uint64_t kMaximumMetaLength = uint64_t(64) << 20;

}  // namespace

// Walks the script tree depth first and appends one label per take. An entry without "lines"
// counts as a nested group; if it has no "items" either, it adds nothing. Locations are divided by
// sampleRate, so the caller must have made sure it is above zero.
void ImportOperation::parseVoicePackageGroup(const QVariantMap& group, double sampleRate)
{
    // The property list reader bounds the nesting, and so this recursion.
    for (const QVariant& entryValue : group.value(QStringLiteral("items")).toList()) {
        const QVariantMap entry = entryValue.toMap();
        if (!entry.contains(QStringLiteral("lines"))) {
            parseVoicePackageGroup(entry, sampleRate);
            continue;
        }
        for (const QVariant& line : entry.value(QStringLiteral("lines")).toList()) {
            for (const QVariant& takeValue : line.toMap().value(QStringLiteral("takes")).toList()) {
                const QVariantMap take = takeValue.toMap();
                // Only the first audio entry places the take. value(0) on an empty list yields an
                // invalid QVariant, so a take without audio gets a label at 0.
                const QVariant start =
                    take.value(QStringLiteral("audio")).toList().value(0).toMap().value(QStringLiteral("start"));
                const auto label = Label::labelOfType(QStringLiteral("take"));
                // The start is counted in frames and turned into seconds: 96000 at 48000 Hz
                // becomes 2.0. The length is stored as given, without such a division.
                label->setLocation(double(start.toULongLong()) / sampleRate);
                label->setLength(take.value(QStringLiteral("length")).toDouble());
                label->setValueForUndefinedKey(take.value(QStringLiteral("name")), QStringLiteral("name"));
                appendLabel(label->properties());
            }
        }
    }
}

// Reads the script and turns its takes into labels, then copies the channel files one after
// another. The rate from meta.xml serves both halves, which is why it is checked before either
// begins.
void ImportOperation::importVoicePackage()
{
    const QDir package(sourceURL().toLocalFile());
    QBLErrorRef failure;
    // Through the file reader: a FIFO named meta.xml fails instead of blocking.
    const auto meta = QBLFileReader::withURL(QUrl::fromLocalFile(package.filePath(QStringLiteral("meta.xml"))), &failure);
    if (!meta)
        return setError(failure);
    QByteArray bytes;
    // The size is tested before getData() because the whole description is loaded into memory at
    // once.
    const uint64_t metaLength = meta->length();
    if (metaLength > kMaximumMetaLength)
        return setError(QBLFileError::errorWithCode(EFBIG));
    if (metaLength && !meta->getData(&bytes, metaLength, &failure))
        return setError(failure);
    const QVariant root = PropertyList::read(bytes);
    // A missing or non-numeric rate converts to 0 and is refused below.
    const double rate = root.toMap().value(QStringLiteral("sampleRate")).toDouble();
    // Without a rate no take or length can be placed.
    if (root.typeId() != QMetaType::QVariantMap || !std::isfinite(rate) || !(rate > 0))
        return setError(QBLCocoaError::errorWithCode(3840));
    setSampleRate(rate);
    parseVoicePackageGroup(root.toMap().value(QStringLiteral("rootGroup")).toMap(), rate);

    AssetSampleFiles files(assetController());
    std::vector<float> buffer(kChunkFrames);
    QVariantList channels;
    // Channel files are numbered from 0 with at least two digits: 00.audio, 01.audio, and so on.
    // The first missing number ends the search, so with 00, 01 and 03 present only two channels
    // are imported.
    for (uint64_t c = 0;; ++c) {
        const QString name = cocoaFormat(QStringLiteral("%.2ld.audio"), qint64(c));
        if (!QFileInfo::exists(package.filePath(name)))
            break;
        // One channel is added per pass, which keeps the index used by appendChannel() and
        // registerChannel() equal to c.
        if (!files.addChannel(&failure))
            return setError(failure);
        const auto reader = QBLFileReader::withURL(QUrl::fromLocalFile(package.filePath(name)), &failure);
        if (!reader)
            return setError(failure);
        reader->setCached(false);
        // Rounds down, so bytes after the last whole float are ignored: 10 bytes give 2 frames.
        const uint64_t frames = reader->length() / sizeof(float);
        setProgress(0);
        for (uint64_t done = 0; done < frames;) {
            // The count goes in and comes back in bytes and is turned into frames again for
            // appending. 100000 frames take two reads, 262144 bytes and then 137856.
            uint64_t n = std::min(kChunkFrames, frames - done) * sizeof(float);
            if (!reader->getBuffer(buffer.data(), &n, &failure))
                return setError(failure);
            if (!files.appendChannel(c, buffer.data(), n / sizeof(float), &failure))
                return setError(failure);
            done += n / sizeof(float);
            setProgress(float(double(done) / double(frames)));
            if (isCancelled())
                return setError(nullptr);
        }
        QString key;
        // Each channel is registered as soon as its samples are complete, because its key is
        // needed for the properties below.
        if (!files.registerChannel(c, rate, &key, &failure))
            return setError(failure);
        // Every channel carries its own duration, since the files may differ in length. The
        // visible numbers count from 1 and the channel index from 0: 01.audio is "Channel 2" with
        // index 1.
        channels.append(AssetSampleFiles::channelProperties(
            key, double(frames) / rate, cocoaFormat(QStringLiteral("Channel %ld"), qint64(c + 1)),
            cocoaFormat(QStringLiteral("%ld"), qint64(c + 1)), QVariantList{qulonglong(c)}));
    }
    setArrangement({{QStringLiteral("channels"), channels}});
    files.commit();
    setError(nullptr);
}
