/*
 * Shows one workspace's analyses as a searchable table and carries out deletion and report export
 * on them. result() builds the wanted list from the workspace's records, and updateWithAnimation
 * brings m_displayed and the table to it, by a reload or by a diff. Row numbers refer to
 * m_displayed, so commands first turn rows into analyses through analysesForAction. From then on
 * they work on analyses, not rows, which stays correct when the list changes underneath.
 * m_follower supplies the document and workspace and calls back when the pane has to react.
 */
#include "project/panes/AnalysisPane.h"

#include "platform/ui/FirstWindow.h"
#include "platform/ui/Popover.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/jobs/Analysis.h"
#include "project/panes/AnalysisPaneTableCellView.h"
#include "project/popovers/AnalysisReport.h"
#include "project/window/DetailsArea.h"
#include "project/window/WindowController.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kAnalysisPaneRowIdentifier = QStringLiteral("analysisCell");

QString analysisPaneText(const char* key)
{
    return QBLLocalizedString(QStringLiteral("AnalysisPane_") + QLatin1String(key));
}

// Runs during static initialization, so the class is registered without a call from elsewhere. The
// bool exists only to give the lambda a place to run.
const bool s_analysisPaneRegistered = [] {
    ClassRegistration<AnalysisPane, DetailsPane>([](ClassDescriptor& d) {
        d.hooks.insert(QStringLiteral("defaultLayout"), std::function<QVariantMap()>([] { return QVariantMap(); }));
    });
    return true;
}();

}  // namespace

// m_follower is a member and is constructed after the bases, so during its own construction
// RecordListPane may only keep the reference, not use it.
AnalysisPane::AnalysisPane()
    : RecordListPane(m_follower), RowList(kAnalysisPaneRowIdentifier, RowHeight,
              [this](AnalysisPaneTableCellView& cell, const std::shared_ptr<Analysis>& analysis) {
                  // A row being emptied loses its analysis first, so its observations and progress
                  // have ended before the workspace and document go.
                  if (!analysis) {
                      cell.setAnalysis(nullptr);
                      cell.setWorkspace(nullptr);
                      cell.setDocument(nullptr);
                      return;
                  }
                  // The analysis comes last because setAnalysis formats the time range at once,
                  // with a formatter that depends on the document and workspace set before it.
                  const auto document = this->document();
                  cell.setDocument(document);
                  cell.setWorkspace(document ? document->currentWorkspace() : nullptr);
                  cell.setAnalysis(analysis);
              })
{
}

AnalysisPane::~AnalysisPane()
{
    // Done in the destructor's body, while m_table and the members used by the row callback still
    // exist.
    detachRows(m_table);
}

QWidget* AnalysisPane::loadView()
{
    QVBoxLayout* column = nullptr;
    QWidget* view = RowLists::paneColumn(&column);
    auto* bar = new DetailsAreaControlBarView(view);
    bar->setFixedHeight(26);
    auto* line = new QVBoxLayout(bar);
    line->setContentsMargins(4, 2, 4, 2);
    m_searchField = RowLists::searchField(bar, analysisPaneText("search_placeholder"));
    line->addWidget(m_searchField);
    column->addWidget(bar);
    m_table = makeTable(view);
    column->addWidget(m_table, 1);
    // textChanged also fires when the text is set by code, so the list follows the field however
    // it changes.
    QObject::connect(m_searchField, &QLineEdit::textChanged, this, [this] { searchTextChanged(); });
    return view;
}

// ---- attaching and observing

void AnalysisPane::detachAll()
{
    detachRows(m_table);
}

void AnalysisPane::analysesChanged()
{
    comeForward(QStringLiteral("analysis"));
}

void AnalysisPane::closeRowPopover()
{
    if (Popover* popover = RowLists::popoverOfRows<AnalysisPaneTableCellView>(detailsArea()))
        popover->performClose(nullptr);
}

// ---- the list

QList<std::shared_ptr<Analysis>> AnalysisPane::result() const
{
    QList<std::shared_ptr<Analysis>> analyses;
    const auto workspace = currentWorkspace();
    if (!workspace)
        return analyses;
    // The cast drops any record that is not an Analysis, so the rest of the pane never meets a
    // null entry.
    for (const auto& record : workspace->records(WorkspaceRecord::Kind::Analysis))
        if (auto analysis = std::dynamic_pointer_cast<Analysis>(record))
            analyses.append(std::move(analysis));
    const QStringList words = RowLists::searchWords(m_searchField ? m_searchField->text() : QString());
    if (!words.isEmpty()) {
        // One of the two texts has to contain all the words by itself. With the words "loud" and
        // "mix", an analysis named "loud take" and described as "final mix" is left out, because
        // neither text has both.
        analyses.removeIf([&](const std::shared_ptr<Analysis>& analysis) {
            return !RowLists::containsEvery(QBLExtension::foldedForSearch(analysis->name()), words)
                   && !RowLists::containsEvery(QBLExtension::foldedForSearch(analysis->analysisDescription()), words);
        });
    }
    // Oldest first; equal dates keep the workspace's order.
    std::stable_sort(analyses.begin(), analyses.end(),
                     [](const auto& a, const auto& b) { return a->date() < b->date(); });
    return analyses;
}

void AnalysisPane::updateWithAnimation(bool animated)
{
    // Until the table sits in a project window nothing is computed and m_displayed keeps its old
    // content.
    if (!m_table || !m_table->window() || !qobject_cast<WindowController*>(m_table->window()))
        return;
    const auto analyses = result();
    if (!animated) {
        // The rows let go of their analyses before m_displayed is replaced and the table asks for
        // its rows anew.
        detachRows(m_table);
        m_displayed = analyses;
        m_table->reloadData();
        return;
    }
    applyIdentityDiff(m_displayed, analyses, *m_table);
}

QList<std::shared_ptr<Analysis>> AnalysisPane::analysesForAction() const
{
    QList<std::shared_ptr<Analysis>> analyses;
    if (!m_table)
        return analyses;
    const int clicked = m_table->clickedRow();
    // With rows 2 and 3 selected, a click on row 5 gives row 5 alone, while a click on row 3 falls
    // through to the selection and gives both. A clicked row of -1 also falls through.
    if (clicked >= 0 && clicked < m_displayed.size() && !m_table->isRowSelected(clicked))
        return {m_displayed[clicked]};
    // Rows past the end of m_displayed are skipped, so a selection that is ahead of the list
    // cannot index outside it.
    for (auto row : m_table->selectedRowIndexes())
        if (qsizetype(row) < m_displayed.size())
            analyses.append(m_displayed[qsizetype(row)]);
    return analyses;
}

void AnalysisPane::searchTextChanged()
{
    updateWithAnimation(true);
}

// ---- commands

bool AnalysisPane::respondsToAction(const QString& action) const
{
    return action == QLatin1String("delete:") || action == QLatin1String("exportAs:");
}

ActionValidation AnalysisPane::validateAction(const QString& action, const ActionSender&)
{
    return validate(action, analysesForAction());
}

ActionValidation AnalysisPane::validate(const QString& action, const QList<std::shared_ptr<Analysis>>& analyses) const
{
    ActionValidation result;
    // Deleting takes any number of analyses. Exporting needs exactly one whose job has ended, and
    // the size is tested first so that first() is not called on an empty list.
    if (action == QLatin1String("delete:"))
        result.enabled = !analyses.isEmpty();
    else if (action == QLatin1String("exportAs:"))
        result.enabled = analyses.size() == 1 && !analyses.first()->operation();
    return result;
}

void AnalysisPane::performAction(const QString& action, const ActionSender& sender)
{
    QString kind = sender.representedObject.toString();
    // The represented object wins; the menu item's data is the fallback, in the same form
    // contextMenuRequested stores it.
    if (kind.isEmpty() && sender.menuItem)
        kind = sender.menuItem->data().toString();
    perform(action, analysesForAction(), kind);
}

void AnalysisPane::perform(const QString& action, const QList<std::shared_ptr<Analysis>>& analyses, const QString& kind)
{
    // Deleting needs no validation, since an empty list simply does nothing. Exporting is
    // validated again because a job may have started on the analysis since the menu was opened.
    if (action == QLatin1String("delete:"))
        deleteAnalyses(analyses);
    else if (action == QLatin1String("exportAs:") && validate(action, analyses).enabled)
        AnalysisReport::exportAs(kind, analyses.first(), sheetWindow());
}

void AnalysisPane::deleteAnalyses(const QList<std::shared_ptr<Analysis>>& analyses)
{
    // Each by its own index at the moment of its removal; one already gone
    // (no workspace, or no longer listed) is passed over.
    for (const auto& analysis : analyses) {
        // The analysis's own workspace is used rather than the current one, so a list captured
        // earlier still works after the user has switched workspaces.
        const auto workspace = analysis ? analysis->workspace() : nullptr;
        if (!workspace)
            continue;
        // Indexes shift with each removal: when analyses at 1 and 3 are deleted, the second is
        // found at 2 by the time its turn comes.
        const qsizetype index = workspace->records(WorkspaceRecord::Kind::Analysis).indexOf(analysis);
        if (index >= 0)
            workspace->removeRecordsAtIndexes(WorkspaceRecord::Kind::Analysis, IndexSet(IndexSet::Index(index)));
    }
}

QWidget* AnalysisPane::sheetWindow() const
{
    DetailsArea* area = detailsArea();
    return area ? area->windowController() : nullptr;
}

// ---- table

bool AnalysisPane::keyPressed(RowTableView&, QKeyEvent* event)
{
    // False leaves other keys to the table; true marks the key as handled even if there was
    // nothing to delete.
    if (!RowLists::isDeleteKey(*event))
        return false;
    deleteAnalyses(analysesForAction());
    return true;
}

void AnalysisPane::contextMenuRequested(RowTableView& table, int, const QPoint& globalPos)
{
    // Taken now, while the clicked row is known.
    const auto analyses = analysesForAction();
    // popup() returns at once, so the menu has to live on the heap and delete itself when it
    // closes.
    auto* menu = new QMenu(&table);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool exportable = validate(QStringLiteral("exportAs:"), analyses).enabled;
    // Titles and export kinds are matched by position, so a change in the order or number of the
    // kinds has to be made here too.
    const char* const titles[] = {"menu_exportPropertyList", "menu_exportText", "menu_exportRichText", "menu_exportEmail"};
    const QStringList kinds = AnalysisReport::exportKinds();
    for (int i = 0; i < kinds.size(); ++i) {
        // The kind is skipped rather than taken out of the list, which keeps i valid for the
        // titles.
        if (kinds[i] == QLatin1String("email") && !AnalysisReport::isMailAvailable())
            continue;
        QAction* item = menu->addAction(analysisPaneText(titles[i]));
        item->setData(kinds[i]);
        item->setEnabled(exportable);
        const QString kind = kinds[i];
        // The analyses are captured by value, so the command acts on what the menu was opened for,
        // even if the selection or m_displayed changes while it is open. With the pane as context,
        // the connection ends when the pane is destroyed.
        QObject::connect(item, &QAction::triggered, this,
                         [this, analyses, kind] { perform(QStringLiteral("exportAs:"), analyses, kind); });
    }
    menu->addSeparator();
    QAction* remove = menu->addAction(analysisPaneText("menu_delete"));
    remove->setEnabled(!analyses.isEmpty());
    QObject::connect(remove, &QAction::triggered, this, [this, analyses] { deleteAnalyses(analyses); });
    menu->popup(globalPos);
}
