/*
 * Gives a workspace's job records their place in scripting and undo, and keeps the table of makers
 * through which jobs are started. A record holds its workspace weakly, so its container, specifier
 * and undo manager are looked up at each call and are null once the workspace is gone. Records
 * without a scripted kind fall back to the base class for scripting.
 */
#include "project/document/WorkspaceRecord.h"

#include "platform/scripting/ScriptSpecifier.h"
#include "platform/foundation/UndoManager.h"
#include "project/document/DocumentPackage.h"
#include "project/document/Workspace.h"

#include <mutex>

QBL_REGISTER_CLASS(WorkspaceRecord, ScriptableObject);

namespace {

std::mutex s_makersLock;
// Indexed by Kind, so the size must follow the enum. A slot is an empty function until a maker is
// installed.
WorkspaceRecord::JobMaker s_makers[3];

}  // namespace

WorkspaceRecord::JobMaker WorkspaceRecord::setJobMaker(Kind kind, JobMaker maker)
{
    std::lock_guard lock(s_makersLock);
    // The swap leaves the old maker in the parameter, which carries it out to the caller.
    std::swap(s_makers[int(kind)], maker);
    return maker;
}

QSet<QString> WorkspaceRecord::renderStems() const
{
    // A record kept as read names its files as it was saved.
    QSet<QString> stems;
    // Values that aren't text, or that give no stem, are skipped; a stem named under both keys is
    // kept once.
    const auto add = [&](const QVariant& name) {
        if (name.typeId() == QMetaType::QString)
            if (const QString stem = DocumentPackage::renderStem(name.toString()); !stem.isEmpty())
                stems.insert(stem);
    };
    add(m_properties.value(QStringLiteral("filename")));
    for (const QVariant& name : m_properties.value(QStringLiteral("renderFilenames")).toList())
        add(name);
    return stems;
}

WorkspaceRecord::JobMaker WorkspaceRecord::jobMaker(Kind kind)
{
    std::lock_guard lock(s_makersLock);
    // Returns a copy, so the caller runs the maker without holding the lock.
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

std::shared_ptr<ScriptableObject> WorkspaceRecord::scriptingContainer() const
{
    if (!m_scriptedKind)
        return ScriptableObject::scriptingContainer();
    return workspace();
}

QString WorkspaceRecord::scriptingContainerKey() const
{
    if (!m_scriptedKind)
        return ScriptableObject::scriptingContainerKey();
    switch (*m_scriptedKind) {
    case Kind::Analysis: return QStringLiteral("analyses");
    case Kind::Render: return QStringLiteral("renders");
    case Kind::Burn: return QStringLiteral("burns");
    }
    return {};
}

ScriptSpecifierRef WorkspaceRecord::objectSpecifier() const
{
    if (!m_scriptedKind)
        return ScriptableObject::objectSpecifier();
    const auto workspace = this->workspace();
    const ScriptSpecifierRef container = workspace ? workspace->objectSpecifier() : nullptr;
    if (!container)
        return nullptr;
    const auto records = workspace->records(*m_scriptedKind);
    // Script indexes count from one: the first record gets 1. A record its workspace no longer
    // lists gets no specifier.
    for (qsizetype i = 0; i < records.size(); ++i)
        if (records[i].get() == this)
            return ScriptSpecifier::index(container, scriptingContainerKey(), {}, i + 1);
    return nullptr;
}

UndoManager* WorkspaceRecord::undoManager() const
{
    const auto workspace = m_workspace.lock();
    return workspace ? workspace->undoManager() : nullptr;
}
