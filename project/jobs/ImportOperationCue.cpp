// Cue sheets: the audio file the sheet names through the general path (then
// the media path), with the sheet's tracks and indexes as labels.

#include "project/jobs/ImportOperation.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLFileReader.h"
#include "project/jobs/CueSheet.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>

void ImportOperation::importCueSheet()
{
    QBLErrorRef failure;
    const auto reader = QBLFileReader::withURL(sourceURL(), &failure);
    if (!reader)
        return setError(failure);
    const uint64_t length = reader->length();
    if (length > uint64_t(CueSheet::maximumLength))
        return setError(QBLFileError::errorWithCode(EFBIG));
    QByteArray bytes;
    if (length && !reader->getData(&bytes, length, &failure))
        return setError(failure);
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)QString(decoder(bytes));
    if (decoder.hasError())
        return setError(QBLCocoaError::errorWithCode(261));   // not UTF-8 text

    CueSheet sheet = CueSheet::parse(bytes, QFileInfo(sourceURL().toLocalFile()).absolutePath());
    // Tracks are made from consecutive indexes: one before its predecessor
    // or past the audio would make a track of negative length, or one that
    // runs from inside the audio to a time far beyond it.
    const auto refuse = [&](const CueSheet::Index& index, qint64 code) {
        setError(ImportOperationError::errorWithCode(
            code, cocoaFormat(QBLLocalizedString(QStringLiteral("ImportOperation_readingCueIndex")),
                              QString::asprintf("%02lld", static_cast<long long>(index.number)),
                              QString::number(index.track), QString::number(index.line),
                              QFileInfo(sourceURL().toLocalFile()).fileName())));
    };
    if (const qsizetype backwards = sheet.firstBackwardsIndex(); backwards >= 0)
        return refuse(sheet.indexes[backwards], CueIndexBackwards);
    if (!sheet.metadata.isEmpty())
        mergeMetadata(sheet.metadata);
    setLabels(sheet.labels);
    // A FIFO or a device would never end: regular files only.
    if (sheet.audioURL.isEmpty() || !QBLFileReader::isRegularFile(sheet.audioURL))
        return setError(ImportOperationError::errorWithCode(
            CueSheetWithoutAudio, cocoaFormat(QBLLocalizedString(QStringLiteral("ImportOperation_importingCueSheet")),
                                              QFileInfo(sourceURL().toLocalFile()).fileName())));
    if (!importWithStream(sheet.audioURL)) {
        if (isCancelled())
            return;
        setError(nullptr);
        importWithAVFoundation(sheet.audioURL);
    }
    if (error() || isCancelled())
        return;
    double end = 0;
    QStringList keys;
    for (const QVariant& channel : arrangement().value(QStringLiteral("channels")).toList()) {
        for (const QVariant& edit : channel.toMap().value(QStringLiteral("edits")).toList()) {
            const QVariantMap e = edit.toMap();
            end = std::max(end, e.value(QStringLiteral("location")).toDouble() + e.value(QStringLiteral("length")).toDouble());
            keys.append(e.value(QStringLiteral("assetKey")).toString());
        }
    }
    for (const CueSheet::Index& index : std::as_const(sheet.indexes))
        if (!(index.time < end)) {
            // The audio is in already: none of it stays.
            if (const auto controller = assetController())
                controller->deleteAssets(keys);
            setArrangement({});
            return refuse(index, CueIndexPastFile);
        }
    if (sheet.currentTrack < 0)
        return;
    QList<QVariantMap> labels = this->labels();
    CueSheet::setEnd(labels[sheet.currentTrack], end);
    setLabels(labels);
}
