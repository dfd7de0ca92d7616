#pragma once
// The outline of the keyboard commands pane: the top-level groups that list
// something under the search, their commands and sub-groups, an enabled
// column (mixed for groups whose commands differ) and the shortcut. A search
// matches titles that contain the text in any case and with or without
// accents.

#include "project/shell/QBLCommandHierarchy.h"

#include <QAbstractItemModel>
#include <QHash>

class QBLCommandsOutlineModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { DescriptionColumn, EnabledColumn, ShortcutColumn };

    explicit QBLCommandsOutlineModel(QBLCommandHierarchy& hierarchy, QObject* parent = nullptr);
    ~QBLCommandsOutlineModel() override;

    // Case folded, decomposed and without combining marks.
    static QString foldedForSearch(const QString& text);

    QString searchText() const { return m_searchText; }
    // Sets every group's predicate, then rebuilds the outline.
    void setSearchText(const QString& text);
    void updateContents();
    const QList<QBLCommandGroupPtr>& contents() const { return m_contents; }

    // A command or a group.
    QObject* itemForIndex(const QModelIndex& index) const;
    QModelIndex indexForItem(const QObject* item, int column = 0) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void collect(QObject* parent, const QList<QBLCommandGroup::Item>& children);
    bool matches(const QBLCommand& command) const;

    QBLCommandHierarchy& m_hierarchy;
    QString m_searchText;
    QString m_folded;
    mutable QHash<QString, QString> m_foldedTitles;
    QList<QBLCommandGroupPtr> m_contents;
    // The outline as last built: children in order, each item's parent and row.
    QHash<const QObject*, QList<QObject*>> m_children;
    QHash<const QObject*, QObject*> m_parents;
    QHash<const QObject*, int> m_rows;
    QList<QBLCommandGroup::Item> m_retained;
};
