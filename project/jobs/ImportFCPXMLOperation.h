#pragma once
// Imports an FCPXML file from a video editor into a document. The job's
// thread reads the file into a small element tree (hostile input bounded:
// size, nesting, no entity declarations), imports every referenced audio
// file into the document's asset folder and hands each result to the main
// thread, where the asset is made and appended. The placed audio elements
// become layer plans; layers() builds the layers from them on the main
// thread once the job has finished.

#include "project/document/ExchangeJob.h"

#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class ImportOperation;
class QBLAudioArrangementAssetController;

QBL_DECLARE_ERROR(ImportFCPXMLOperationError);

namespace fcpxml {
struct Element;
}

class ImportFCPXMLOperation : public ExchangeJob {
public:
    QBL_CLASS(ImportFCPXMLOperation)
    enum Code {
        // A referenced media file found neither by its bookmark nor its src.
        Unlocated = 1,
        NoMediaAsset = 2,
        Unreadable = 3,
        NoAudioTrack = 4,
        NoMixOutput = 5,
        ZeroDuration = 6,
        NoResources = 8,
        // Times read from the file: each names the file and the element.
        TimeNotFinite = 9,
        TimeNegative = 10,
        TimePastTimeLine = 11,
        TimeOutsideMedia = 12,
        FadeLongerThanClip = 13,
    };
    static constexpr qint64 maximumFileSize = qint64(64) << 20;
    static constexpr int maximumElementDepth = 256;
    // Nested clips and ref-clips deeper than this are skipped.
    static constexpr int maximumClipDepth = 32;

    ImportFCPXMLOperation();
    ~ImportFCPXMLOperation() override;

    // Main thread: takes the document's asset controller.
    void setDocument(const std::shared_ptr<Document>& document) override;
    // (the current media file's part + assets done) / assets.
    float progress() const override;
    // Main thread, after the job: new layers, each playing the last asset of
    // the document whose "id" detail is the audio element's ref.
    QList<std::shared_ptr<Layer>> layers() const override;

    // "1001/30000s" as seconds; a missing or empty string is 0.
    static double secondsForTimeDescription(const QString& text);
    // What was skipped while walking (too deep, self-referencing, malformed).
    QStringList warnings() const;

    struct EffectPlan {
        enum Kind { FadeIn, FadeOut, Volume } kind = FadeIn;
        double duration = 0;
        QString type;
        // Volume: gains (linear) at seconds.
        QList<std::pair<double, double>> keyframes;
    };
    struct LayerPlan {
        QString name;
        QString ref;
        double location = 0;
        double length = 0;
        double assetStart = 0;
        // Linear; none when no adjust-volume sets one.
        double gain = 1;
        bool hasGain = false;
        QList<EffectPlan> effects;
        // The element the plan was made from, as refusals name it.
        QString element;
    };
    QList<LayerPlan> layerPlans() const;

protected:
    void main() override;

private:
    // `plans`: those placing this asset, in the file's order.
    bool importAsset(const fcpxml::Element& asset, const QString& folder, const QList<const LayerPlan*>& plans,
                     QBLErrorRef* error);
    // Unregisters and deletes the sample files an asset's arrangement names.
    void discardAssetFiles(const QVariantMap& arrangement);
    void importSequence(const fcpxml::Element& sequence, double location, int depth, QStringList& mediaPath);
    void importClip(const fcpxml::Element& clip, double location, int depth, QStringList& mediaPath);
    void importVideo(const fcpxml::Element& video, const QString& name, double location, double length,
                     double assetStart);
    void importAudio(const fcpxml::Element& audio, const fcpxml::Element& parent, const QString& name,
                     double location, double length, double assetStart);
    void warn(const QString& text);
    // A time attribute of an element (0 when absent): finite, not negative
    // and inside the time line, else the import is refused naming the file,
    // the element and the attribute.
    bool time(const fcpxml::Element& element, const char* key, double* seconds);
    bool timeFromText(const fcpxml::Element& element, const char* key, const QString& text, double* seconds);
    void refuse(qint64 code, const QString& action);
    // The first refusal while walking the sequence.
    QBLErrorRef refusal() const;
    QString sourceName() const;

    std::weak_ptr<Document> m_target;
    std::shared_ptr<QBLAudioArrangementAssetController> m_controller;
    const fcpxml::Element* m_root = nullptr;
    std::atomic<uint64_t> m_countOfAssets{0};
    std::atomic<uint64_t> m_assetCursor{0};
    mutable std::mutex m_lock;
    std::shared_ptr<ImportOperation> m_media;
    QList<LayerPlan> m_plans;
    QStringList m_warnings;
    QBLErrorRef m_refusal;
};
