#pragma once
// Renders some channels of a layer's arrangement through one speed or pitch
// processor into new sample files. The main thread copies the arrangement
// into the job's graph ("ProcessStream": generator, processor, writer) and
// makes the processor from one of the three speed classes; the job's thread
// renders the range in output time, registers the files and hands back the
// arrangement as plain data.

#include "project/document/Document.h"
#include "project/document/OfflineJobs.h"

#include <memory>
#include <mutex>

class JobGraph;
class QBLAudioProcessor;
class QBLAudioWriterAudioProcessor;

QBL_DECLARE_ERROR(ProcessOperationError);

// A save waits for it: it adds files to the asset folder.
class ProcessOperation : public PreparedAssetJob, public DocumentImportJob {
public:
    QBL_CLASS(ProcessOperation)
    enum Code {
        UnknownProcessor = 1,
        NoLayer = 2,
        BadChannels = 3,
        BadRate = 4,
        BadRange = 5,
        NoAssetFolder = 6,
        NotPrepared = 7,
    };

    ProcessOperation() : PreparedAssetJob(Kind::Process) {}
    ~ProcessOperation() override;

    void prepare() override;
    float progress() const override;
    std::shared_ptr<JobGraph> graph() const;
    // The processor made while preparing; none before.
    std::shared_ptr<QBLAudioProcessor> processor() const;

protected:
    void main() override;

private:
    bool prepareGraph(QBLErrorRef* error);
    void releaseGraph();

    mutable std::mutex m_graphLock;
    std::shared_ptr<JobGraph> m_graph;
    std::shared_ptr<QBLAudioWriterAudioProcessor> m_writer;
    std::shared_ptr<QBLAudioProcessor> m_processor;
    QBLErrorRef m_prepareError;
    bool m_prepared = false;
    QList<QVariantList> m_channels;
    double m_rate = 0;
    double m_length = 0;
};
