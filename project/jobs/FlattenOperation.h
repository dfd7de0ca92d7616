#pragma once
// Renders part of a workspace into new sample files: the whole mix, one
// layer after its effects (before its fader and routing), or the signal
// after one effect of a layer or of the master layer. The main thread
// resolves the source, copies the workspace's layers into the job's graph
// ("FlattenStream") and taps it at the chosen point; the job's thread
// renders the range, registers the files and hands back the arrangement,
// the source's labels shifted by "start" and the rate as plain data.

#include "project/document/Document.h"
#include "project/document/OfflineJobs.h"

#include <QStringList>

#include <memory>
#include <mutex>

class JobGraph;
class QBLAudioWriterAudioProcessor;

QBL_DECLARE_ERROR(FlattenOperationError);

// A save waits for it: it adds files to the asset folder.
class FlattenOperation : public PreparedAssetJob, public DocumentImportJob {
public:
    QBL_CLASS(FlattenOperation)
    enum Code {
        UnknownSource = 1,
        NoSampleRate = 2,
        BadRange = 3,
        NoAssetFolder = 4,
        BadChannelCount = 5,
        NotPrepared = 6,
    };

    FlattenOperation() : PreparedAssetJob(Kind::Flatten) {}
    ~FlattenOperation() override;

    void prepare() override;
    float progress() const override;
    std::shared_ptr<JobGraph> graph() const;

protected:
    void main() override;

private:
    bool prepareGraph(QBLErrorRef* error);
    void releaseGraph();

    mutable std::mutex m_graphLock;
    std::shared_ptr<JobGraph> m_graph;
    std::shared_ptr<QBLAudioWriterAudioProcessor> m_writer;
    QBLErrorRef m_prepareError;
    bool m_prepared = false;
    // Per written channel: name, abbreviation, output channel indexes.
    QList<QVariantList> m_channels;
    double m_rate = 0;
    double m_length = 0;
};
