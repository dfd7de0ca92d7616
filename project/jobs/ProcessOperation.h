#pragma once
// Renders some channels of a layer's arrangement through one speed or pitch
// processor into new sample files. The main thread copies the arrangement
// into the job's graph ("ProcessStream": generator, processor, writer) and
// makes the processor from one of the three speed classes; the job's thread
// renders the range in output time, registers the files and hands back the
// arrangement as plain data.

#include "project/jobs/GraphAssetJob.h"

#include <memory>

class QBLAudioProcessor;

QBL_DECLARE_ERROR(ProcessOperationError);

class ProcessOperation : public GraphAssetJob {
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

    ProcessOperation() : GraphAssetJob(Kind::Process) {}
    ~ProcessOperation() override;

    // The processor made while preparing; none before.
    std::shared_ptr<QBLAudioProcessor> processor() const;

protected:
    bool prepareGraph(QBLErrorRef* error) override;
    QBLErrorRef refusedWithoutError() const override;
    QBLErrorRef notPrepared() const override;

private:
    std::shared_ptr<QBLAudioProcessor> m_processor;
};
