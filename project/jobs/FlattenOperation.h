#pragma once
// Renders part of a workspace into new sample files: the whole mix, one
// layer after its effects (before its fader and routing), or the signal
// after one effect of a layer or of the master layer. The main thread
// resolves the source, copies the workspace's layers into the job's graph
// ("FlattenStream") and taps it at the chosen point; the job's thread
// renders the range, registers the files and hands back the arrangement,
// the source's labels shifted by "start" and the rate as plain data.

#include "project/jobs/GraphAssetJob.h"

QBL_DECLARE_ERROR(FlattenOperationError);

class FlattenOperation : public GraphAssetJob {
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

    FlattenOperation() : GraphAssetJob(Kind::Flatten) {}

protected:
    bool prepareGraph(QBLErrorRef* error) override;
    QBLErrorRef refusedWithoutError() const override;
    QBLErrorRef notPrepared() const override;
};
