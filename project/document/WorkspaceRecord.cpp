#include "project/document/WorkspaceRecord.h"

#include <mutex>

QBL_REGISTER_CLASS(WorkspaceRecord, ScriptableObject);

namespace {

std::mutex s_makersLock;
WorkspaceRecord::JobMaker s_makers[3];

}  // namespace

WorkspaceRecord::JobMaker WorkspaceRecord::setJobMaker(Kind kind, JobMaker maker)
{
    std::lock_guard lock(s_makersLock);
    std::swap(s_makers[int(kind)], maker);
    return maker;
}

WorkspaceRecord::JobMaker WorkspaceRecord::jobMaker(Kind kind)
{
    std::lock_guard lock(s_makersLock);
    return s_makers[int(kind)];
}

std::shared_ptr<WorkspaceRecord> WorkspaceRecord::record(Kind kind)
{
    const QString name = kind == Kind::Analysis ? QStringLiteral("Analysis")
        : kind == Kind::Render                  ? QStringLiteral("Render")
                                                : QStringLiteral("Burn");
    if (auto record = ClassRegistry::shared().create<WorkspaceRecord>(name))
        return record;
    return std::make_shared<WorkspaceRecord>();
}
