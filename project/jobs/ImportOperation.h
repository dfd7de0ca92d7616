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

class ImportOperation : public AssetJob, public DocumentImportJob {
public:
    enum Code {
        // The cue sheet names no existing audio file.
        CueSheetWithoutAudio = 1,
        // A kind of source this build cannot read.
        UnsupportedSource = 2,
        // Neither a file nor an asset.
        NoSource = 3,
    };

    ImportOperation() : AssetJob(Kind::Import) {}

    void setSource(const QUrl& url);
    // Main thread: takes what re-import needs of the asset (its
    // dictionaries, metadata, rate and asset controller).
    void setSource(const Asset& asset);

    // The writer's while the import graph runs, else the job's own.
    float progress() const override;

    // The general path for one file; true when the file was copied and the
    // arrangement built. Labels and metadata read before a failure stay.
    bool importWithStream(const QUrl& url);
    void importAsset();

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

    std::unique_ptr<AssetSource> m_asset;
    std::atomic<float> m_progress{0};
    mutable std::mutex m_writerLock;
    std::shared_ptr<QBLAudioWriterAudioProcessor> m_writer;
};
