/*
 * Presents the command hierarchy to a tree view as a snapshot that is rebuilt whole.
 * setSearchText() folds the text and calls updateContents(), which puts the search on the groups
 * as a predicate, reads back what they still list and has collect() record the children, parent
 * and row of each item. The index methods answer from those tables alone, so a change in the
 * hierarchy shows after the next updateContents(). Indexes carry raw object pointers, which
 * m_retained keeps valid until the next rebuild.
 */
#include "project/shell/preferences/QBLCommandsOutlineModel.h"

#include "project/core/QBLLocalizedString.h"

#include <QApplication>
#include <QPalette>

QBLCommandsOutlineModel::QBLCommandsOutlineModel(QBLCommandHierarchy& hierarchy, QObject* parent)
    : QAbstractItemModel(parent), m_hierarchy(hierarchy)
{
}

QBLCommandsOutlineModel::~QBLCommandsOutlineModel()
{
    // The predicates point here.
    if (!m_searchText.isEmpty())
        for (const auto& group : m_hierarchy.commandGroups())
            group->setPredicate({});
}

QString QBLCommandsOutlineModel::foldedForSearch(const QString& text)
{
    // Decomposing splits an accented letter into its base and a mark: "É" becomes "E" and U+0301,
    // the mark is skipped below, and case folding leaves "e". A search for "edition" thus finds
    // "Édition".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing)
            continue;
        folded.append(c);
    }
    return folded.toCaseFolded();
}

bool QBLCommandsOutlineModel::matches(const QBLCommand& command) const
{
    const QString title = command.title();
    // Folded once per title and kept. The title is the key, so a title that changes gets an entry
    // of its own.
    auto it = m_foldedTitles.constFind(title);
    if (it == m_foldedTitles.constEnd())
        it = m_foldedTitles.insert(title, foldedForSearch(title));
    // A search that folds to nothing, such as a lone combining mark, matches all titles.
    return it->contains(m_folded);
}

void QBLCommandsOutlineModel::setSearchText(const QString& text)
{
    m_searchText = text;
    // Must be set before the rebuild, because matches() compares with it while the groups are
    // filtered.
    m_folded = foldedForSearch(text);
    updateContents();
}

void QBLCommandsOutlineModel::updateContents()
{
    // Sends modelAboutToBeReset while the old tables are still whole; the pane uses that moment to
    // note which groups are open. Clearing a table before this line would lose them.
    beginResetModel();
    QBLCommandGroup::Predicate predicate;
    // An empty search leaves the predicate null, which takes the filter off the groups.
    if (!m_searchText.isEmpty())
        predicate = [this](const QBLCommand& command) { return matches(command); };
    for (const auto& group : m_hierarchy.commandGroups())
        group->setPredicate(predicate);
    m_contents.clear();
    m_children.clear();
    m_parents.clear();
    m_rows.clear();
    // Released together with the tables that hold the raw pointers; the reset tells views to drop
    // their old indexes.
    m_retained.clear();
    QList<QBLCommandGroup::Item> top;
    for (const auto& group : m_hierarchy.commandHierarchy()) {
        if (group->localCommandsAndGroups().isEmpty())
            continue;
        m_contents.append(group);
        top.append(group);
    }
    // nullptr is the key of the invisible root, the same value that itemForIndex() gives for an
    // invalid index.
    collect(nullptr, top);
    endResetModel();
}

void QBLCommandsOutlineModel::collect(QObject* parent, const QList<QBLCommandGroup::Item>& children)
{
    // One parent and one row are kept per object, so an item can stand at a single place in the
    // outline. The third child gets row 2, the size of the list before it is appended.
    QList<QObject*>& list = m_children[parent];
    for (const auto& child : children) {
        // Kept alive while the outline shows it.
        m_retained.append(child);
        m_parents.insert(child.get(), parent);
        m_rows.insert(child.get(), int(list.size()));
        list.append(child.get());
    }
    // A second loop, because the recursion inserts into m_children and can move its entries; the
    // reference to this list must not be used after that.
    for (const auto& child : children)
        if (auto* group = qobject_cast<QBLCommandGroup*>(child.get()))
            collect(group, group->localCommandsAndGroups());
}

QObject* QBLCommandsOutlineModel::itemForIndex(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<QObject*>(index.internalPointer()) : nullptr;
}

QModelIndex QBLCommandsOutlineModel::indexForItem(const QObject* item, int column) const
{
    const auto row = m_rows.constFind(item);
    // Null or an item that is not in the present outline gives an invalid index. The pane relies
    // on this when it reopens groups after a rebuild.
    if (!item || row == m_rows.constEnd())
        return {};
    return createIndex(*row, column, const_cast<QObject*>(item));
}

QModelIndex QBLCommandsOutlineModel::index(int row, int column, const QModelIndex& parent) const
{
    const auto children = m_children.constFind(itemForIndex(parent));
    if (children == m_children.constEnd() || row < 0 || row >= children->size() || column < 0 || column > 2)
        return {};
    return createIndex(row, column, children->at(row));
}

QModelIndex QBLCommandsOutlineModel::parent(const QModelIndex& index) const
{
    // Top-level groups have the parent nullptr, which is not in m_rows, so they get the invalid
    // index that Qt expects for the root. Parents are given in column 0.
    return indexForItem(m_parents.value(itemForIndex(index)));
}

int QBLCommandsOutlineModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention only the first column has children.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(m_children.value(itemForIndex(parent)).size());
}

int QBLCommandsOutlineModel::columnCount(const QModelIndex&) const
{
    return 3;
}

bool QBLCommandsOutlineModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return !m_contents.isEmpty();
    // Decided by the item's type, without counting rows.
    return parent.column() == 0 && qobject_cast<QBLCommandGroup*>(itemForIndex(parent));
}

QVariant QBLCommandsOutlineModel::data(const QModelIndex& index, int role) const
{
    QObject* item = itemForIndex(index);
    auto* group = qobject_cast<QBLCommandGroup*>(item);
    auto* command = qobject_cast<QBLCommand*>(item);
    if (!group && !command)
        return {};
    switch (index.column()) {
    case DescriptionColumn:
        if (role != Qt::DisplayRole)
            return {};
        if (group)
            return QStringLiteral("%1 %2").arg(group->title(), group->isMenu() ? QBLLocalizedString(QStringLiteral("QBLCommandsPreferencesPane_menu"))
                                                                               : QString());
        return command->title();
    case EnabledColumn:
        if (role != Qt::CheckStateRole)
            return {};
        if (group) {
            const int enabled = group->enabled();
            // enabled() is 1 for on and 0 for off; another value shows as mixed.
            return enabled == 1 ? Qt::Checked : enabled == 0 ? Qt::Unchecked : Qt::PartiallyChecked;
        }
        return command->isEnabled() ? Qt::Checked : Qt::Unchecked;
    case ShortcutColumn:
        if (!command)
            return {};
        if (role == Qt::DisplayRole)
            return command->displayString();
        if (role == Qt::ForegroundRole && !command->isEnabled())
            return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        return {};
    }
    return {};
}

bool QBLCommandsOutlineModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (index.column() != EnabledColumn || role != Qt::CheckStateRole)
        return false;
    // Lasts until the program quits: nothing saves it.
    const bool enabled = value.toInt() != Qt::Unchecked;
    QObject* item = itemForIndex(index);
    if (auto* group = qobject_cast<QBLCommandGroup*>(item))
        group->setEnabled(enabled);
    else if (auto* command = qobject_cast<QBLCommand*>(item))
        command->setEnabled(enabled);
    else
        return false;
    // A whole rebuild, since one change can alter the boxes of the groups above and the items
    // below as well. The index passed in is stale afterwards.
    updateContents();
    return true;
}

Qt::ItemFlags QBLCommandsOutlineModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == EnabledColumn)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant QBLCommandsOutlineModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const keys[] = {"QBLCommandsPreferencesPane_description", "QBLCommandsPreferencesPane_enabled",
                                       "QBLCommandsPreferencesPane_shortcut"};
    return section >= 0 && section < 3 ? QBLLocalizedString(QString::fromLatin1(keys[section])) : QVariant();
}
