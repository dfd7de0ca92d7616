/*
 * Shows the current workspace's burns in a searchable table and removes those that are not being
 * written. A refresh reads the burns from the workspace, keeps the titles that match the search,
 * sorts them and then either reloads the table or turns the displayed list into the new one step
 * by step. Search edits refresh with animation, while the follower refreshes without it when
 * another workspace becomes current. The menu action and the delete key share one path, which
 * filters the selection through deletableBurns.
 */
#include "project/panes/BurnsPane.h"

#include "platform/ui/FirstWindow.h"
#include "platform/ui/Popover.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/jobs/Burn.h"
#include "project/panes/BurnsPaneTableCellView.h"
#include "project/window/DetailsArea.h"
#include "project/window/WindowController.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kRowIdentifier = QStringLiteral("burnCell");

// The bool exists only so that the registration runs during static initialisation, before main.
const bool s_registered = [] {
    ClassRegistration<BurnsPane, DetailsPane>([](ClassDescriptor& d) {
        d.hooks.insert(QStringLiteral("defaultLayout"), std::function<QVariantMap()>([] { return QVariantMap(); }));
    });
    return true;
}();

}  // namespace

// Base classes are constructed before members, so RecordListPane receives a reference to a
// follower that does not exist yet; its constructor may keep the reference but must not use it.
BurnsPane::BurnsPane()
    : RecordListPane(m_follower), RowList(kRowIdentifier, RowHeight, &BurnsPaneTableCellView::setBurn)
{
}

BurnsPane::~BurnsPane()
{
    detachRows(m_table);
}

QWidget* BurnsPane::loadView()
{
    QVBoxLayout* column = nullptr;
    QWidget* view = RowLists::paneColumn(&column);
    auto* bar = new DetailsAreaControlBarView(view);
    bar->setFixedHeight(28);
    auto* line = new QVBoxLayout(bar);
    line->setContentsMargins(4, 2, 4, 2);
    m_searchField = RowLists::searchField(bar, QBLLocalizedString(QStringLiteral("BurnsPane_search_placeholder")));
    line->addWidget(m_searchField);
    column->addWidget(bar);

    m_table = makeTable<RowTableView>(view);
    column->addWidget(m_table, 1);
    QObject::connect(m_searchField, &QLineEdit::textChanged, this, [this] { searchTextChanged(); });
    return view;
}

void BurnsPane::detachAll()
{
    detachRows(m_table);
}

void BurnsPane::burnsChanged()
{
    comeForward(QStringLiteral("burns"));
}

void BurnsPane::closeRowPopover()
{
    if (Popover* popover = RowLists::popoverOfRows<BurnsPaneTableCellView>(detailsArea()))
        popover->close();
}

void BurnsPane::updateWithAnimation(bool animated)
{
    // The table is null until loadView has run, and a table outside a project window is not
    // refreshed either; in both cases m_displayed stays as it was.
    if (!m_table || !m_table->window() || !qobject_cast<WindowController*>(m_table->window()))
        return;
    QList<std::shared_ptr<Burn>> burns;
    const auto document = this->document();
    const auto workspace = document ? document->currentWorkspace() : nullptr;
    // Without a document or a current workspace the list stays empty, and the steps below then
    // clear the table.
    if (workspace) {
        const QStringList words = RowLists::searchWords(m_searchField->text());
        for (const auto& record : workspace->records(WorkspaceRecord::Kind::Burn)) {
            auto burn = std::dynamic_pointer_cast<Burn>(record);
            if (!burn)
                continue;
            if (!words.isEmpty() && !RowLists::containsEvery(QBLExtension::foldedForSearch(burn->title()), words))
                continue;
            burns.append(std::move(burn));
        }
        // Every burn has the same title: the sort keeps the workspace's order.
        std::stable_sort(burns.begin(), burns.end(), [](const auto& a, const auto& b) {
            return QBLExtension::naturalCompare(a->title(), b->title()) < 0;
        });
    }
    // The model is replaced before reloadData, so the table reads the new rows. The animated path
    // below must still find the old list in m_displayed, because the difference is taken from it.
    if (!animated) {
        m_displayed = burns;
        m_table->reloadData();
        return;
    }
    applyIdentityDiff(m_displayed, burns, *m_table);
}

void BurnsPane::searchTextChanged()
{
    updateWithAnimation(true);
}

QList<std::shared_ptr<Burn>> BurnsPane::deletableBurns() const
{
    QList<std::shared_ptr<Burn>> burns;
    if (!m_table)
        return burns;
    // The size check covers a selected index beyond the displayed list.
    for (auto row : m_table->selectedRowIndexes())
        if (row < m_displayed.size() && !m_displayed[row]->isBurning())
            burns.append(m_displayed[row]);
    return burns;
}

bool BurnsPane::respondsToAction(const QString& action) const
{
    return action == QLatin1String("delete:");
}

ActionValidation BurnsPane::validateAction(const QString& action, const ActionSender&)
{
    ActionValidation result;
    result.enabled = action == QLatin1String("delete:") && !deletableBurns().isEmpty();
    return result;
}

void BurnsPane::performAction(const QString& action, const ActionSender&)
{
    if (action == QLatin1String("delete:"))
        deleteSelected();
}

void BurnsPane::deleteSelected()
{
    // deletableBurns returns its own list of shared pointers, so the loop is not disturbed when a
    // removal changes m_displayed or the selection.
    for (const auto& burn : deletableBurns()) {
        const auto workspace = burn->workspace();
        if (!workspace)
            continue;
        // The index is looked up again for each burn because a removal shifts those after it: with
        // burns at 0 and 2 selected, the second is at 1 once the first has gone.
        const auto records = workspace->records(WorkspaceRecord::Kind::Burn);
        const qsizetype index = records.indexOf(std::static_pointer_cast<WorkspaceRecord>(burn));
        if (index >= 0)
            workspace->removeRecordsAtIndexes(WorkspaceRecord::Kind::Burn, IndexSet(IndexSet::Index(index)));
    }
}

bool BurnsPane::keyPressed(RowTableView&, QKeyEvent* event)
{
    if (!RowLists::isDeleteKey(*event))
        return false;
    // The key counts as handled even when nothing in the selection can be deleted.
    deleteSelected();
    return true;
}
