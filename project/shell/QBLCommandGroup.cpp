#include "project/shell/QBLCommandGroup.h"

#include "project/core/QBLLocalizedString.h"
#include "project/shell/QBLCommand.h"

QBLCommandGroup::QBLCommandGroup() = default;
QBLCommandGroup::~QBLCommandGroup() = default;

std::shared_ptr<QBLCommandGroup> QBLCommandGroup::groupWithProperties(const QVariantMap& properties)
{
    auto group = QBLCommandGroup::group();
    group->m_title = QBLLocalizedString(properties.value(QStringLiteral("title")).toString());
    group->m_isMenu = properties.value(QStringLiteral("isMenu")).toBool();
    for (const QVariant& entry : properties.value(QStringLiteral("items")).toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap item = entry.toMap();
        if (item.contains(QStringLiteral("items")))
            group->addItem(groupWithProperties(item));
        else if (item.value(QStringLiteral("isSeparatorItem")).toBool())
            group->addItem(nullptr);
        else
            group->addItem(QBLCommand::commandWithProperties(item));
    }
    return group;
}

qsizetype QBLCommandGroup::indexOfObjectInItems(const QObject* item) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == item)
            return i;
    return -1;
}

void QBLCommandGroup::insertObjectInItemsAtIndex(const Item& item, qsizetype index)
{
    if (index < 0 || index > m_items.size())
        return;
    m_items.insert(index, item);
    if (auto* command = qobject_cast<QBLCommand*>(item.get()))
        command->setGroup(this);
    QBLCommand::bumpGeneration();
    emit itemsChanged({ToManyChange::Kind::Insertion, IndexSet(index)});
}

void QBLCommandGroup::removeObjectFromItemsAtIndex(qsizetype index)
{
    if (index < 0 || index >= m_items.size())
        return;
    const Item item = m_items.takeAt(index);
    if (auto* command = qobject_cast<QBLCommand*>(item.get()))
        command->setGroup(nullptr);
    QBLCommand::bumpGeneration();
    emit itemsChanged({ToManyChange::Kind::Removal, IndexSet(index)});
}

QList<QBLCommandGroup::Item> QBLCommandGroup::localCommandsAndGroups() const
{
    QList<Item> found;
    for (const Item& item : m_items) {
        if (!item)
            continue;
        if (auto* group = qobject_cast<QBLCommandGroup*>(item.get())) {
            if (!group->localCommandsAndGroups().isEmpty())
                found.append(item);
        } else if (auto* command = qobject_cast<QBLCommand*>(item.get())) {
            if (!m_predicate || m_predicate(*command))
                found.append(item);
        }
    }
    return found;
}

void QBLCommandGroup::collectCommands(QList<std::shared_ptr<QBLCommand>>& into) const
{
    for (const Item& item : m_items) {
        if (auto* group = qobject_cast<QBLCommandGroup*>(item.get()))
            group->collectCommands(into);
        else if (auto command = std::dynamic_pointer_cast<QBLCommand>(item))
            into.append(command);
    }
}

QList<std::shared_ptr<QBLCommand>> QBLCommandGroup::deepCommands() const
{
    QList<std::shared_ptr<QBLCommand>> commands;
    collectCommands(commands);
    return commands;
}

QList<std::shared_ptr<QBLCommandGroup>> QBLCommandGroup::deepGroups() const
{
    QList<std::shared_ptr<QBLCommandGroup>> groups;
    for (const Item& item : m_items)
        if (auto group = std::dynamic_pointer_cast<QBLCommandGroup>(item)) {
            groups.append(group);
            groups.append(group->deepGroups());
        }
    return groups;
}

int QBLCommandGroup::enabled() const
{
    const auto commands = deepCommands();
    if (commands.isEmpty())
        return -1;
    const bool first = commands.first()->isEnabled();
    for (const auto& command : commands)
        if (command->isEnabled() != first)
            return -1;
    return first ? 1 : 0;
}

void QBLCommandGroup::setEnabled(bool enabled)
{
    for (const auto& command : deepCommands())
        command->setEnabled(enabled);
}
