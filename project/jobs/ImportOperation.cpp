/*
 * Turns a file or another asset into sample files in an asset folder, plus an arrangement that
 * refers to them by key. main() picks one path for the source, and the general file path falls
 * back to the media path. Both graph paths here build a stream from a resource description, find
 * its processors by identifier, run it and register what the writer made with the asset
 * controller. setSource() has to come first, as it stores what main() works from. The running
 * writer is shared with progress() under a lock.
 */
#include "project/jobs/ImportOperation.h"

#include "platform/foundation/PropertyList.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioFileAudioGenerator.h"
#include "project/arrangement/QBLAudioGenerator.h"
#include "project/arrangement/QBLAudioWriterAudioProcessor.h"
#include "project/core/QBLAudioStream.h"
#include "project/document/Asset.h"
#include "project/document/Label.h"
#include "project/files/QBLAudioFileReader.h"
#include "project/files/QBLAudioLabel.h"
#include "project/jobs/AssetSampleFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <unistd.h>

QBL_REGISTER_CLASS(ImportOperation, AssetJob);

namespace {

QVariantMap importOperationResourceDescription(const QString& name)
{
    // Qt resources are read through QFile.
    QFile file(QStringLiteral(":/resources/") + name);
    // A resource that cannot be opened gives an empty map and no error here; the callers find out
    // by checking that the stream and both processors exist.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return PropertyList::read(file.readAll()).toMap();
}

QString newBaseName()
{
    // Each written range gets a fresh name, so the edits of one re-import never overwrite each
    // other's files in the shared folder.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Stops and uninitializes the graph whatever happened.
struct GraphGuard {
    std::shared_ptr<QBLAudioStream> stream;
    ~GraphGuard()
    {
        // Null when no stream could be made. importAsset() has already uninitialized the stream
        // when it returns from its loop, so both calls must bear being repeated.
        if (stream) {
            stream->stop();
            stream->uninitialize();
        }
    }
};

void deleteFiles(const QMap<QString, QUrl>& urls)
{
    // The result of unlink is ignored: a file that was never made or is already gone does not stop
    // the others from being deleted.
    for (const QUrl& url : urls)
        ::unlink(QFile::encodeName(url.toLocalFile()).constData());
}

}  // namespace

void ImportOperation::setSource(const QUrl& url)
{
    // main() looks at m_asset before the URL, so an asset left from an earlier call would win over
    // this file.
    m_asset.reset();
    setSourceURL(url);
}

void ImportOperation::setSource(const Asset& asset)
{
    // Property dictionaries are copied here so that the job need not touch the asset. The shared
    // controller keeps the source's sample files reachable while the job runs.
    auto source = std::make_unique<AssetSource>();
    source->name = asset.name();
    source->arrangement = asset.arrangement()->properties();
    for (const auto& label : asset.labels())
        source->labels.append(label->properties());
    source->metadata = asset.metadata();
    source->sampleRate = asset.sampleRate();
    source->controller = asset.arrangement()->assetController();
    setSourceAssetName(asset.name());
    setSourceURL({});
    m_asset = std::move(source);
}

float ImportOperation::progress() const
{
    std::lock_guard lock(m_writerLock);
    // The lock is held across the call, so the job cannot drop the writer while its progress is
    // being read.
    return m_writer ? m_writer->progress() : m_progress.load(std::memory_order_relaxed);
}

void ImportOperation::setWriter(const std::shared_ptr<QBLAudioWriterAudioProcessor>& writer)
{
    std::lock_guard lock(m_writerLock);
    m_writer = writer;
}

void ImportOperation::main()
{
    const QUrl url = sourceURL();
    // Raw data is recognised by its instructions alone and goes first, whatever the file's
    // extension.
    if (instructions().contains(QStringLiteral("sampleRate")))
        return importRaw();
    // Has to come before the URL check: an asset source has an empty URL and would be refused with
    // NoSource.
    if (m_asset)
        return importAsset();
    if (!url.isValid() || !url.isLocalFile())
        return setError(ImportOperationError::errorWithCode(NoSource));
    // Exact comparison: "AC3" or "Cue" take the general path.
    const QString extension = QFileInfo(url.toLocalFile()).suffix();
    if (extension == QLatin1String("ac3"))
        return importAC3();
    if (extension == QLatin1String("rex") || extension == QLatin1String("rx2") || extension == QLatin1String("rcy"))
        return importRecycle();
    if (extension == QLatin1String("voicepkg"))
        return importVoicePackage();
    if (extension == QLatin1String("cue"))
        return importCueSheet();
    if (importWithStream(url) || isCancelled())
        return;
    const QBLErrorRef failure = error();
    qInfo("importWithStream failed, attempting with AVFoundation: %s",
          qUtf8Printable(failure ? failure->localizedDescription() : QStringLiteral("(null)")));
    // The first attempt's error is only logged; from here on the media path's outcome is the
    // job's.
    setError(nullptr);
    importWithAVFoundation(url);
}

bool ImportOperation::stopped() const
{
    if (isCancelled())
        return true;
    // An outer job that was never set or no longer exists counts as not cancelled.
    const auto source = m_cancellationSource.lock();
    return source && source->isCancelled();
}

std::weak_ptr<Operation> ImportOperation::cancellationSource()
{
    // The writer takes a single operation to poll, so an outer job goes before this one; without
    // one, this job is polled itself.
    if (!m_cancellationSource.expired())
        return m_cancellationSource;
    return weak_from_this();
}

bool ImportOperation::importWithStream(const QUrl& url, const QString& description)
{
    QBLErrorRef failure;
    GraphGuard graph;
    graph.stream = QBLAudioStream::withDescription(importOperationResourceDescription(description), &failure);
    auto reader = graph.stream ? std::dynamic_pointer_cast<QBLAudioFileAudioGenerator>(
                                     graph.stream->processorWithIdentifier(QStringLiteral("reader")))
                               : nullptr;
    auto writer = graph.stream ? std::dynamic_pointer_cast<QBLAudioWriterAudioProcessor>(
                                     graph.stream->processorWithIdentifier(QStringLiteral("writer")))
                               : nullptr;
    if (!reader || !writer) {
        // failure is null when the stream was built but lacks one of the two processors, hence the
        // substitute error.
        setError(failure ? failure : ImportOperationError::errorWithCode(UnsupportedSource));
        return false;
    }
    const auto file = QBLAudioFileReader::withURL(url, &failure);
    if (!file) {
        setError(failure);
        return false;
    }
    reader->setAudioFile(file);
    const double rate = file->sampleRate();
    setSampleRate(rate);
    for (const auto& label : file->labels()) {
        // Replaces any class entry the file's label brought along, so the dictionary describes a
        // document Label.
        QVariantMap properties = label->properties();
        properties.insert(QStringLiteral("class"), Label::staticClassName());
        appendLabel(properties);
    }
    mergeMetadata(file->metadata());

    const auto controller = assetController();
    writer->setOperation(cancellationSource());
    writer->setWaveformClasses(AssetSampleFiles::summaryClasses());
    writer->setBaseDirectory(controller ? controller->assetDirectory() : QUrl());
    AssetSampleFiles::recordFilesOf(*writer);
    writer->setBaseFilename(newBaseName());
    writer->setSampleRate(rate);
    writer->setNumberOfChannels(file->numberOfChannels());
    const double length = file->length();
    writer->setRange({0, length});
    setWriter(writer);
    // start() is reached only after a successful initialize(), and failure holds the error of
    // whichever failed. The results are read right after, so the writing has to be over when
    // start() returns.
    const bool written = graph.stream->initialize(&failure) && graph.stream->start(&failure);
    setWriter(nullptr);
    // progress() falls back to m_progress once the writer is cleared, so the writer's last value
    // is carried over.
    m_progress.store(writer->progress(), std::memory_order_relaxed);
    if (!written) {
        // A cancellation ends without an error.
        setError(stopped() ? nullptr : failure);
        return false;
    }

    QStringList keys;
    const uint64_t channels = file->numberOfChannels();
    for (uint64_t c = 0; c < channels; ++c) {
        // The writer's results are keyed by two-digit channel number: a stereo file gives "00" and
        // "01". A missing key yields an empty URL.
        const QUrl sample = writer->resultURLs().value(QString::asprintf("%02llu", static_cast<unsigned long long>(c)));
        QString key;
        // Clears what an earlier step may have left, so a refusal below reports its own error or
        // the substitute.
        failure.reset();
        if (!controller || !controller->addAssetAtURL(sample, rate, 32, true, 1, &key, &failure) || key.isEmpty()) {
            // An asset that plays nothing is no success: nothing stays.
            if (controller && !keys.isEmpty())
                controller->deleteAssets(keys);
            // Covers every channel's file, registered or not. If "01" of a stereo file is refused,
            // "00" has just been unregistered and both files go.
            deleteFiles(writer->resultURLs());
            setError(failure ? failure : AssetSampleFilesError::errorWithCode(4));
            return false;
        }
        keys.append(key);
    }
    setArrangement(AssetSampleFiles::arrangementProperties(keys, length));
    setError(nullptr);
    return true;
}

// Copies only the stretch of audio each edit plays, into a file of its own. An edit with
// assetStart 10 and length 4 becomes a file of length 4, and the edit then has assetStart 0 and
// the new key; its other entries stay as they were.
void ImportOperation::importAsset()
{
    const AssetSource& source = *m_asset;
    setSampleRate(source.sampleRate);
    QVariantMap arrangement = source.arrangement;
    for (const QVariantMap& label : source.labels)
        appendLabel(label);
    if (!source.metadata.isEmpty())
        mergeMetadata(source.metadata);

    QBLErrorRef failure;
    GraphGuard graph;
    graph.stream =
        QBLAudioStream::withDescription(importOperationResourceDescription(QStringLiteral("ImportAssetStream.plist")), &failure);
    auto generator = graph.stream ? std::dynamic_pointer_cast<QBLAudioArrangementAssetControllerAudioGenerator>(
                                        graph.stream->processorWithIdentifier(QStringLiteral("generator")))
                                  : nullptr;
    auto writer = graph.stream ? std::dynamic_pointer_cast<QBLAudioWriterAudioProcessor>(
                                     graph.stream->processorWithIdentifier(QStringLiteral("writer")))
                               : nullptr;
    if (!generator || !writer)
        return setError(failure ? failure : ImportOperationError::errorWithCode(UnsupportedSource));
    const auto controller = assetController();
    // Reading goes through the source's controller, while the writer's folder and the new keys
    // belong to this document's controller.
    generator->setAssetController(source.controller);
    writer->setOperation(weak_from_this());
    writer->setWaveformClasses(AssetSampleFiles::summaryClasses());
    writer->setBaseDirectory(controller ? controller->assetDirectory() : QUrl());
    AssetSampleFiles::recordFilesOf(*writer);
    writer->setSampleRate(source.sampleRate);
    // Each edit names one asset key and is written as one channel, which is why only result "00"
    // is picked up below.
    writer->setNumberOfChannels(1);

    QStringList registered;
    // A failed or cancelled re-import keeps none of the files it made.
    auto fail = [&](const QBLErrorRef& error) {
        // Takes back the edits finished so far; the file of the edit in hand is not in this list
        // and is handled where the failure occurs.
        if (controller && !registered.isEmpty())
            controller->deleteAssets(registered);
        setError(isCancelled() ? nullptr : error);
    };
    QVariantList channels = arrangement.value(QStringLiteral("channels")).toList();
    for (QVariant& channelValue : channels) {
        QVariantMap channel = channelValue.toMap();
        QVariantList edits = channel.value(QStringLiteral("edits")).toList();
        for (QVariant& editValue : edits) {
            QVariantMap edit = editValue.toMap();
            writer->setBaseFilename(newBaseName());
            writer->setRange({edit.value(QStringLiteral("assetStart")).toDouble(),
                              edit.value(QStringLiteral("length")).toDouble()});
            generator->setAssetKey(edit.value(QStringLiteral("assetKey")).toString());
            setWriter(writer);
            const bool written = graph.stream->initialize(&failure) && graph.stream->start(&failure);
            setWriter(nullptr);
            if (!written || isCancelled()) {
                // A cancellation can arrive after the file was completed. It has no key yet, so
                // fail() would not remove it.
                if (written)
                    deleteFiles(writer->resultURLs());
                graph.stream->uninitialize();
                return fail(failure);
            }
            QString key;
            failure.reset();
            const QUrl sample = writer->resultURLs().value(QStringLiteral("00"));
            if (!controller || !controller->addAssetAtURL(sample, source.sampleRate, 32, true, 1, &key, &failure) ||
                key.isEmpty()) {
                deleteFiles(writer->resultURLs());
                graph.stream->uninitialize();
                return fail(failure ? failure : AssetSampleFilesError::errorWithCode(4));
            }
            registered.append(key);
            edit.insert(QStringLiteral("assetStart"), 0.0);
            edit.insert(QStringLiteral("assetKey"), key);
            // toMap() and toList() return copies, so each changed level must be stored back: edit
            // into edits, edits into channel, channel into channels, and those into the
            // arrangement.
            editValue = edit;
            // The same graph serves every edit, so it is taken down here before the next round
            // initializes it with a new range, key and file name.
            graph.stream->uninitialize();
        }
        channel.insert(QStringLiteral("edits"), edits);
        channelValue = channel;
    }
    arrangement.insert(QStringLiteral("channels"), channels);
    setArrangement(arrangement);
    setError(nullptr);
}
