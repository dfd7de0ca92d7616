#pragma once
// The offline jobs the document starts by class name: the render job
// ("RenderOperation") and the asset jobs that render part of a workspace or
// a layer (AssetJob::FlattenClassName, ProcessClassName). project/jobs
// implements and registers them. Each is made and prepared on the main thread, which
// takes what the job reads of the model; the job's own thread never touches
// the model. A failure while preparing is the job's error when it runs.

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Operation.h"
#include "project/core/QBLError.h"
#include "project/document/AssetJob.h"

#include <QList>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class Workspace;

class RenderJob : public Operation, public RegisteredObject {
public:
    QBL_CLASS(RenderJob)
    static constexpr char ClassName[] = "RenderOperation";
    // None when no implementation is registered.
    static std::shared_ptr<RenderJob> make();

    // Main thread, before the job is queued.
    virtual void prepare(const std::shared_ptr<Workspace>& workspace, const QVariantMap& instructions) = 0;

    // The base name of every file of the render (an upper-case UUID).
    virtual QString filename() const = 0;
    // The files in the package's "renders" folder, in the order made; the
    // cue sheet last. Empty when the job failed.
    virtual QList<QUrl> resultURLs() const = 0;
    // None on success.
    virtual QBLErrorRef error() const = 0;
    // A cue sheet that could not be written; the render still succeeded.
    virtual QBLErrorRef cueSheetError() const = 0;
};

// An asset job that reads the model: it takes what it needs on the main
// thread, once set up (instructions, asset controller) and before it is
// queued. JobStarting::startAssetJob prepares it.
class PreparedAssetJob : public AssetJob {
public:
    using AssetJob::AssetJob;
    // Main thread. A failure is the job's error when it runs.
    virtual void prepare() = 0;
};
