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

const bool s_registered = [] {
    ClassRegistration<BurnsPane, DetailsPane>([](ClassDescriptor& d) {
        d.hooks.insert(QStringLiteral("defaultLayout"), std::function<QVariantMap()>([] { return QVariantMap(); }));
    });
    return true;
}();

}  // namespace

BurnsPane::BurnsPane() = default;

BurnsPane::~BurnsPane()
{
    detachRows();
}

QWidget* BurnsPane::loadView()
{
    auto* view = new QWidget;
    view->setAutoFillBackground(true);
    view->setBackgroundRole(QPalette::Base);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new DetailsAreaControlBarView(view);
    bar->setFixedHeight(28);
    auto* line = new QVBoxLayout(bar);
    line->setContentsMargins(4, 2, 4, 2);
    m_searchField = new QLineEdit(bar);
    QFont small = m_searchField->font();
    small.setPointSizeF(11);
    m_searchField->setFont(small);
    FirstWindow::enableClearButton(m_searchField);
    m_searchField->setPlaceholderText(QBLLocalizedString(QStringLiteral("BurnsPane_search_placeholder")));
    line->addWidget(m_searchField);
    column->addWidget(bar);

    m_table = new RowTableView(view);
    m_table->setAllowsMultipleSelection(true);
    m_table->setRowHeight(RowHeight);
    m_table->registerRowFactory(kRowIdentifier, [] { return new BurnsPaneTableCellView; });
    m_table->setDelegate(this);
    column->addWidget(m_table, 1);
    QObject::connect(m_searchField, &QLineEdit::textChanged, this, [this] { searchTextChanged(); });
    return view;
}

void BurnsPane::detachRows()
{
    if (!m_table)
        return;
    m_table->enumerateAvailableRowViews([](QWidget* view, int) {
        if (auto* cell = dynamic_cast<BurnsPaneTableCellView*>(view))
            cell->setBurn(nullptr);
    });
}

void BurnsPane::setDetailsArea(DetailsArea* area)
{
    if (area == detailsArea())
        return;
    detachRows();
    DetailsPane::setDetailsArea(area);
    WindowController* controller = area ? area->windowController() : nullptr;
    m_follower.setDocument(controller ? controller->document() : nullptr);
    view();
    updateWithAnimation(false);
}

void BurnsPane::burnsChanged()
{
    if (DetailsArea* area = detailsArea())
        area->setCurrentPaneIdentifier(QStringLiteral("burns"));
    updateWithAnimation(true);
}

void BurnsPane::setHidden(bool hidden)
{
    DetailsPane::setHidden(hidden);
    WindowController* controller = detailsArea() ? detailsArea()->windowController() : nullptr;
    Popover* popover = controller ? controller->popover() : nullptr;
    if (popover && popover->isShown() && dynamic_cast<BurnsPaneTableCellView*>(popover->delegate()))
        popover->close();
}

void BurnsPane::updateWithAnimation(bool animated)
{
    if (!m_table || !m_table->window() || !qobject_cast<WindowController*>(m_table->window()))
        return;
    QList<std::shared_ptr<Burn>> burns;
    const auto document = this->document();
    const auto workspace = document ? document->currentWorkspace() : nullptr;
    if (workspace) {
        QStringList words;
        const QString search = m_searchField->text();
        if (!search.isEmpty())
            for (const QString& word : QBLExtension::searchWords(search))
                words.append(QBLExtension::foldedForSearch(word));
        for (const auto& record : workspace->records(WorkspaceRecord::Kind::Burn)) {
            auto burn = std::dynamic_pointer_cast<Burn>(record);
            if (!burn)
                continue;
            if (!words.isEmpty()) {
                const QString title = QBLExtension::foldedForSearch(burn->title());
                if (!std::all_of(words.cbegin(), words.cend(),
                                 [&](const QString& word) { return !word.isEmpty() && title.contains(word); }))
                    continue;
            }
            burns.append(std::move(burn));
        }
        // Every burn has the same title: the sort keeps the workspace's order.
        std::stable_sort(burns.begin(), burns.end(), [](const auto& a, const auto& b) {
            return QBLExtension::naturalCompare(a->title(), b->title()) < 0;
        });
    }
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
    for (const auto& burn : deletableBurns()) {
        const auto workspace = burn->workspace();
        if (!workspace)
            continue;
        const auto records = workspace->records(WorkspaceRecord::Kind::Burn);
        const qsizetype index = records.indexOf(std::static_pointer_cast<WorkspaceRecord>(burn));
        if (index >= 0)
            workspace->removeRecordsAtIndexes(WorkspaceRecord::Kind::Burn, IndexSet(IndexSet::Index(index)));
    }
}

int BurnsPane::numberOfRows(RowTableView&)
{
    return int(m_displayed.size());
}

QString BurnsPane::identifierForRow(RowTableView&, int)
{
    return kRowIdentifier;
}

double BurnsPane::heightOfRow(RowTableView&, int)
{
    return RowHeight;
}

void BurnsPane::didAddRow(RowTableView&, QWidget* view, int row)
{
    if (auto* cell = dynamic_cast<BurnsPaneTableCellView*>(view))
        cell->setBurn(row >= 0 && row < m_displayed.size() ? m_displayed[row] : nullptr);
}

void BurnsPane::didRemoveRow(RowTableView&, QWidget* view, int)
{
    if (auto* cell = dynamic_cast<BurnsPaneTableCellView*>(view))
        cell->setBurn(nullptr);
}

bool BurnsPane::keyPressed(RowTableView&, QKeyEvent* event)
{
    const QString characters = event->text();
    const bool deleteKey = (!characters.isEmpty() && characters.front() == QChar(0x7F))
                           || event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    if (!deleteKey)
        return false;
    deleteSelected();
    return true;
}
