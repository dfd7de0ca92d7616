#pragma once
// Renders a workspace into audio files in the package's "renders" folder.
// The main thread prepares: it checks the instructions, copies the layers
// and the master layer into the job's own graph ("RenderStream": layer
// mixer, master effects, dither dock, router, file writer), sets up the
// writer and takes what the cue sheet reads. The job's thread runs one pass
// per file into a hidden job folder beside the package (a save may swap the
// package meanwhile) and moves each finished file into the "renders" folder
// that is current then. A failed or cancelled job leaves no file; the graph
// is released on the main thread.

#include "project/document/OfflineJobs.h"

#include <QDateTime>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

class JobGraph;
class QBLAudioArrangementAssetController;
class QBLAudioFileWriterAudioProcessor;
class QBLAudioLabel;
class QBLRouterAudioProcessor;

QBL_DECLARE_ERROR(RenderOperationError);

class RenderOperation : public RenderJob {
public:
    QBL_CLASS(RenderOperation)
    enum Code {
        BadSampleRate = 1,
        BadChannelCount = 2,
        BadRange = 3,
        // The scheme would name a path, not a file.
        BadScheme = 4,
        UnknownConverter = 5,
        // The document has no package folder to render into.
        NoPackage = 6,
        NoWorkspace = 7,
        // Neither the folder beside the package nor the temporary folder
        // takes the job's files.
        NoJobFolder = 8,
    };

    // What the cue sheet is written from, taken on the main thread.
    struct CueLabel {
        bool track = true;
        double start = 0;
        double end = 0;
        QString title, performer, songwriter;
        QString isrc;  // as given: the sheet takes only a valid one
        bool scms = false, preEmphasis = false;
    };
    struct CueSheet {
        QString catalog, title, performer, songwriter;
        QString fileType;
        // Seconds of the workspace at the file's start; labels outside
        // [start, end] are left out.
        double start = 0;
        double end = 0;
        QList<CueLabel> labels;
    };

    RenderOperation();
    ~RenderOperation() override;

    void prepare(const std::shared_ptr<Workspace>& workspace, const QVariantMap& instructions) override;
    QString filename() const override;
    QList<QUrl> resultURLs() const override;
    QBLErrorRef error() const override;
    QBLErrorRef cueSheetError() const override;
    // The effects the render leaves out (JobGraph::leftOutEffects), taken
    // as it was prepared; the render still succeeds.
    QStringList leftOutEffects() const;
    // The writer's progress during a pass; 0 without a graph.
    float progress() const override;

    // Tests look at the prepared graph: its stream and the layer copies.
    std::shared_ptr<JobGraph> graph() const;

    // "mm:ss:ff" of whole CD frames, truncated; minutes do not wrap.
    static QString timeCode(double seconds);
    // The sheet's text; `fileName` is the FILE line's name.
    // Empty, with a `QBLAudioFileDDPContentError` 6 naming the track, when an
    // ISRC of the sheet is not one.
    static QByteArray cueSheetText(const CueSheet& sheet, const QString& fileName, const QDateTime& now,
                                   QBLErrorRef* error = nullptr);

protected:
    void main() override;

private:
    bool prepareGraph(const Workspace& workspace, const QVariantMap& instructions, QBLErrorRef* error);
    // The folder the finished files go to; empty when there is none.
    QString rendersFolder() const;
    bool place(const QString& from, const QString& base, const QString& extension, QUrl* placed, QBLErrorRef* error);
    void writeCueSheet(const QString& jobFolder);
    void releaseGraph();
    // The error of pass `pass` as one that names the file the user knows.
    QBLErrorRef namingFile(const QBLErrorRef& error, uint64_t pass) const;
    // The router's channels for pass `pass`: one channel of a scheme, or all.
    void setUpPass(QBLRouterAudioProcessor& router, uint64_t pass) const;

    mutable std::mutex m_lock;
    QString m_filename;
    QList<QUrl> m_resultURLs;
    QBLErrorRef m_error;
    QBLErrorRef m_cueSheetError;
    QStringList m_leftOutEffects;
    std::shared_ptr<JobGraph> m_graph;
    std::shared_ptr<QBLAudioFileWriterAudioProcessor> m_writer;
    bool m_running = false;

    // Set while preparing, read by the job's thread only after that.
    std::shared_ptr<QBLAudioArrangementAssetController> m_controller;
    uint64_t m_numberOfChannels = 0;
    QString m_schemeExpression;
    QStringList m_channelAbbreviations;
    bool m_includeCueSheet = false;
    QString m_name;
    QString m_extension;
    CueSheet m_cueSheet;
};
