#include "project/document/WorkspaceRecord.h"

QBL_REGISTER_CLASS(WorkspaceRecord, ScriptableObject);

std::shared_ptr<WorkspaceRecord> WorkspaceRecord::record(Kind kind)
{
    const QString name = kind == Kind::Analysis ? QStringLiteral("Analysis")
        : kind == Kind::Render                  ? QStringLiteral("Render")
                                                : QStringLiteral("Burn");
    if (auto record = ClassRegistry::shared().create<WorkspaceRecord>(name))
        return record;
    return std::make_shared<WorkspaceRecord>();
}
