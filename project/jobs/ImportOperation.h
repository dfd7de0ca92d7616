#pragma once
// The job that turns one import source into an asset's content: a file
// (the general path through the import graph) or another asset (re-import
// into this document's folder). The source is fixed on the main thread
// before the job is queued; the job never reads the model.

#include "project/document/AssetJob.h"
#include "project/document/Document.h"

#include <atomic>
#include <memory>
#include <mutex>

class Asset;
class QBLAudioStream;
class QBLAudioWriterAudioProcessor;

QBL_DECLARE_ERROR(ImportOperationError);
// The media path's failures, codes as MediaMixReader's.
QBL_DECLARE_ERROR(AVFoundationImportError);
// Codes are the ReCycle library's statuses.
QBL_DECLARE_ERROR(RecycleImportError);

class RecycleLibrary;

class ImportOperation : public AssetJob, public DocumentImportJob {
public:
    enum Code {
        // The cue sheet names no existing audio file.
        CueSheetWithoutAudio = 1,
        // A kind of source this build cannot read.
        UnsupportedSource = 2,
        // Neither a file nor an asset.
        NoSource = 3,
        // Raw data described with no channels, no whole bytes per sample, too
        // many channels or no usable rate.
        BadRawFormat = 4,
        // No whole frame of raw data follows the offset.
        NoRawFrames = 5,
        // No AC-3 frame in the file decoded.
        NoAC3Audio = 6,
        // A raw rate outside the rates the program plays.
        RawRateOutOfRange = 7,
        // A cue sheet's index before the one it follows.
        CueIndexBackwards = 8,
        // A cue sheet's index at or past the end of its audio file.
        CueIndexPastFile = 9,
    };

    // The rates the program plays (its sample-rate converter's range).
    static constexpr double minimumSampleRate = 8000;
    static constexpr double maximumSampleRate = 1536000;
    // The end of a document's time line: positions are counted in 64-bit
    // frames, at up to the highest rate.
    static constexpr double maximumTime = 0x1p63 / maximumSampleRate;

    QBL_CLASS(ImportOperation)
    ImportOperation() : AssetJob(Kind::Import) {}

    void setSource(const QUrl& url) override;
    // Main thread: takes what re-import needs of the asset (its
    // dictionaries, metadata, rate and asset controller).
    void setSource(const Asset& asset) override;

    // The writer's while the import graph runs, else the job's own.
    float progress() const override;

    // The general path for one file through the named import graph; true
    // when the file was copied and the arrangement built. Labels and
    // metadata read before a failure stay.
    bool importWithStream(const QUrl& url, const QString& description = QStringLiteral("ImportStream.plist"));
    void importAsset();
    // The direct paths: each reads its source itself and writes the sample
    // files through AssetSampleFiles, which deletes them on any failure.
    void importWithAVFoundation(const QUrl& url);
    void importRaw();
    void importAC3();
    void importRecycle();
    void importVoicePackage();
    void importCueSheet();

    // A job that runs this one inline: its cancellation stops this one too.
    void setCancellationSource(const std::weak_ptr<Operation>& source) { m_cancellationSource = source; }

    // The ReCycle library the jobs use; gives back the one it replaced.
    static std::shared_ptr<RecycleLibrary> setRecycleLibrary(std::shared_ptr<RecycleLibrary> library);
    static std::shared_ptr<RecycleLibrary> recycleLibrary();

protected:
    void main() override;

private:
    struct AssetSource {
        QString name;
        QVariantMap arrangement;
        QList<QVariantMap> labels;
        QVariantMap metadata;
        double sampleRate = 0;
        std::shared_ptr<QBLAudioArrangementAssetController> controller;
    };
    void setWriter(const std::shared_ptr<QBLAudioWriterAudioProcessor>& writer);
    // Cancelled, or the job running this one inline is.
    bool stopped() const;
    // What the writer polls for cancellation.
    std::weak_ptr<Operation> cancellationSource();
    void setProgress(float progress) { m_progress.store(progress, std::memory_order_relaxed); }
    // Appends the take labels of a voice-over group and its nested groups.
    void parseVoicePackageGroup(const QVariantMap& group, double sampleRate);

    std::unique_ptr<AssetSource> m_asset;
    std::weak_ptr<Operation> m_cancellationSource;
    std::atomic<float> m_progress{0};
    mutable std::mutex m_writerLock;
    std::shared_ptr<QBLAudioWriterAudioProcessor> m_writer;
};
