/*
 * Registers the render job type and creates it by name.
 */
#include "project/document/OfflineJobs.h"

QBL_REGISTER_CLASS(RenderJob, RegisteredObject);

std::shared_ptr<RenderJob> RenderJob::make()
{
    return ClassRegistry::shared().create<RenderJob>(QString::fromLatin1(ClassName));
}
