#include "project/document/OfflineJobs.h"

QBL_REGISTER_CLASS(RenderJob, RegisteredObject);
QBL_REGISTER_CLASS(PreparedAssetJob, RegisteredObject);

std::shared_ptr<RenderJob> RenderJob::make()
{
    return ClassRegistry::shared().create<RenderJob>(QString::fromLatin1(ClassName));
}

std::shared_ptr<PreparedAssetJob> PreparedAssetJob::make(const QString& className)
{
    return ClassRegistry::shared().create<PreparedAssetJob>(className);
}
