#include "project/shell/QBLCommandHierarchy.h"

#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

quint64 keyOf(char16_t code, quint64 mask)
{
    return (quint64(code) << 32) | (mask & 0xFFFFFFFF);
}

// A property-list integer, refusing other types (a string "12" is garbage).
bool integerValue(const QVariant& value, qint64* out)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
        *out = value.toLongLong();
        return true;
    default:
        return false;
    }
}

}  // namespace

QBLCommandHierarchy::QBLCommandHierarchy() = default;
QBLCommandHierarchy::~QBLCommandHierarchy() = default;

void QBLCommandHierarchy::addCommandGroup(const QBLCommandGroupPtr& group)
{
    insertCommandGroup(group, m_groups.size());
}

void QBLCommandHierarchy::insertCommandGroup(const QBLCommandGroupPtr& group, qsizetype index)
{
    if (!group || index < 0 || index > m_groups.size())
        return;
    m_groups.insert(index, group);
    QBLCommand::bumpGeneration();
}

void QBLCommandHierarchy::removeCommandGroup(const QBLCommandGroup* group)
{
    if (m_groups.removeIf([group](const QBLCommandGroupPtr& g) { return g.get() == group; }))
        QBLCommand::bumpGeneration();
}

void QBLCommandHierarchy::removeAllGroups()
{
    m_groups.clear();
    QBLCommand::bumpGeneration();
}

QList<QBLCommandGroupPtr> QBLCommandHierarchy::commandGroups() const
{
    QList<QBLCommandGroupPtr> groups;
    for (const auto& group : m_groups) {
        groups.append(group);
        groups.append(group->deepGroups());
    }
    return groups;
}

QList<QBLCommandPtr> QBLCommandHierarchy::commands() const
{
    QList<QBLCommandPtr> commands;
    for (const auto& group : m_groups)
        commands.append(group->deepCommands());
    return commands;
}

bool QBLCommandHierarchy::loadDefaultCommands(const QString& path)
{
    QFile file(path);
    PlatformError error;
    // Resources too: read through Qt, then parsed by the one reader.
    const QVariant root = file.open(QIODevice::ReadOnly) ? PropertyList::read(file.readAll(), &error) : QVariant();
    return loadDefaultCommands(root);
}

bool QBLCommandHierarchy::loadDefaultCommands(const QVariant& propertyList)
{
    removeAllGroups();
    if (propertyList.typeId() != QMetaType::QVariantList)
        return false;
    for (const QVariant& entry : propertyList.toList())
        if (entry.typeId() == QMetaType::QVariantMap)
            addCommandGroup(QBLCommandGroup::groupWithProperties(entry.toMap()));
    return true;
}

QString QBLCommandHierarchy::modifiedCommandsPath(const QString& supportFolder)
{
    return supportFolder + QStringLiteral("/Commands/_modified.plist");
}

void QBLCommandHierarchy::loadCommandEquivalents(const QString& supportFolder)
{
    for (const auto& command : commands())
        command->resetKeyEquivalent();
    if (!QFileInfo(supportFolder + QStringLiteral("/Commands")).isDir())
        return;
    PlatformError error;
    applyCommandEquivalents(PropertyList::readFile(modifiedCommandsPath(supportFolder), &error));
}

void QBLCommandHierarchy::applyCommandEquivalents(const QVariant& entries)
{
    if (entries.typeId() != QMetaType::QVariantList)
        return;
    refreshIndex();
    for (const QVariant& entry : entries.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap map = entry.toMap();
        qint64 code = 0;
        qint64 mask = 0;
        if (!integerValue(map.value(QStringLiteral("keyEquivalentCode")), &code)
            || !integerValue(map.value(QStringLiteral("keyEquivalentModifiers")), &mask))
            continue;
        // A copy: setting keys rebuilds the index on the next lookup.
        const auto matching = m_byIdentifier.value(map.value(QStringLiteral("identifier")).toString());
        for (QBLCommand* command : matching) {
            command->setKeyEquivalentCode(char16_t(quint16(code)));
            command->setKeyEquivalentModifiers(quint64(mask) & 0xFFFFFFFF);
        }
    }
}

QVariant QBLCommandHierarchy::readCommandEquivalentsFile(const QString& path)
{
    PlatformError error;
    const QVariant entries = PropertyList::readFile(path, &error);
    if (entries.typeId() != QMetaType::QVariantList)
        return {};
    for (const QVariant& entry : entries.toList())
        if (entry.typeId() != QMetaType::QVariantMap)
            return {};
    return entries;
}

QVariantList QBLCommandHierarchy::modifiedCommands() const
{
    QVariantList entries;
    for (const auto& command : commands()) {
        if (command->keyEquivalentCode() == command->defaultKeyEquivalentCode()
            && command->keyEquivalentModifiers() == command->defaultKeyEquivalentModifiers())
            continue;
        entries.append(QVariantMap{{QStringLiteral("identifier"), command->identifier()},
                                   {QStringLiteral("keyEquivalentCode"), qint64(command->keyEquivalentCode())},
                                   {QStringLiteral("keyEquivalentModifiers"), qint64(command->keyEquivalentModifiers())}});
    }
    return entries;
}

bool QBLCommandHierarchy::saveModifiedCommands(const QString& supportFolder) const
{
    QDir().mkpath(supportFolder + QStringLiteral("/Commands"));
    // Written beside and moved over: a failed write keeps the old shortcuts.
    PlatformError error;
    return PropertyList::writeFile(modifiedCommands(), modifiedCommandsPath(supportFolder), &error);
}

void QBLCommandHierarchy::refreshIndex() const
{
    const quint64 generation = QBLCommand::generation();
    if (generation == m_indexGeneration)
        return;
    m_indexGeneration = generation;
    m_flat.clear();
    m_byKey.clear();
    m_byIdentifier.clear();
    for (const auto& command : commands()) {
        m_flat.push_back(command);
        m_byIdentifier[command->identifier()].push_back(command.get());
        if (command->keyEquivalentCode())
            m_byKey[keyOf(command->keyEquivalentCode(), command->keyEquivalentModifiers())].push_back(command.get());
    }
}

QBLCommand* QBLCommandHierarchy::commandForKey(char16_t code, quint64 mask, bool menuOnly) const
{
    if (!code)
        return nullptr;
    refreshIndex();
    const auto it = m_byKey.constFind(keyOf(code, mask));
    if (it == m_byKey.constEnd())
        return nullptr;
    for (QBLCommand* command : *it) {
        if (!command->isEnabled())
            continue;
        if (menuOnly && !command->menuItem())
            continue;
        return command;
    }
    return nullptr;
}
