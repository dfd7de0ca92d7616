#pragma once
// A group of commands: a menu, a sub-menu, or a set of key commands with no
// menu. Items are commands, sub-groups or null for a separator; the items
// are a to-many relation ("items"). Sub-groups keep no link to their parent.

#include "platform/foundation/Observation.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class QBLCommand;

class QBLCommandGroup : public QObject {
    Q_OBJECT
public:
    // A command, a group, or null (a separator).
    using Item = std::shared_ptr<QObject>;
    using Predicate = std::function<bool(const QBLCommand&)>;

    QBLCommandGroup();
    ~QBLCommandGroup() override;
    static std::shared_ptr<QBLCommandGroup> group() { return std::make_shared<QBLCommandGroup>(); }
    static std::shared_ptr<QBLCommandGroup> groupWithProperties(const QVariantMap& properties);

    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    bool isMenu() const { return m_isMenu; }
    void setIsMenu(bool isMenu) { m_isMenu = isMenu; }
    // Filters what the keyboard commands pane lists; none lists all.
    const Predicate& predicate() const { return m_predicate; }
    void setPredicate(Predicate predicate) { m_predicate = std::move(predicate); }

    const QList<Item>& items() const { return m_items; }
    qsizetype countOfItems() const { return m_items.size(); }
    Item objectInItemsAtIndex(qsizetype index) const { return m_items.value(index); }
    qsizetype indexOfObjectInItems(const QObject* item) const;
    // A command inserted gets this group; one removed loses it.
    void insertObjectInItemsAtIndex(const Item& item, qsizetype index);
    void removeObjectFromItemsAtIndex(qsizetype index);
    void addItem(const Item& item) { insertObjectInItemsAtIndex(item, m_items.size()); }

    // Without separators; sub-groups only when they list something, commands
    // only when the predicate takes them.
    QList<Item> localCommandsAndGroups() const;
    // Depth first, in item order.
    QList<std::shared_ptr<QBLCommand>> deepCommands() const;
    QList<std::shared_ptr<QBLCommandGroup>> deepGroups() const;
    // 1 all enabled, 0 all disabled, -1 mixed or no command at all.
    int enabled() const;
    void setEnabled(bool enabled);

signals:
    void itemsChanged(const ToManyChange& change);

private:
    void collectCommands(QList<std::shared_ptr<QBLCommand>>& into) const;

    QString m_title;
    bool m_isMenu = false;
    QList<Item> m_items;
    Predicate m_predicate;
};

using QBLCommandGroupPtr = std::shared_ptr<QBLCommandGroup>;
