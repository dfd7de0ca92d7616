#pragma once
// The details area's list of the current workspace's analyses, oldest
// first, narrowed by search words over each analysis's name and
// description. Any change of the current workspace's analyses brings the
// pane to the front. Delete (menu, contextual menu or the Delete and
// Backspace keys) removes the analyses at once, without a question.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/Responder.h"
#include "platform/ui/RowTableView.h"
#include "project/panes/AnalysisPaneTableCellView.h"
#include "project/panes/RecordListPane.h"
#include "project/panes/RowList.h"
#include "project/panes/CurrentWorkspaceFollower.h"

#include <QLineEdit>
#include <QPointer>

#include <memory>

class Analysis;
class Document;
class Workspace;

class AnalysisPane : public RecordListPane, public RowList<AnalysisPaneTableCellView, Analysis>, public Responder {
    Q_OBJECT
public:
    QBL_CLASS(AnalysisPane)

    AnalysisPane();
    ~AnalysisPane() override;

    void updateWithAnimation(bool animated) override;
    const QList<std::shared_ptr<Analysis>>& displayedAnalyses() const { return m_displayed; }
    // The clicked row alone when it lies outside the selection, else the
    // selected rows.
    QList<std::shared_ptr<Analysis>> analysesForAction() const;

    QLineEdit* searchField() { view(); return m_searchField; }
    RowTableView* table() { view(); return m_table; }
    void searchTextChanged();

    // Responder: delete:, exportAs: (the report's export of one analysis).
    bool respondsToAction(const QString& action) const override;
    ActionValidation validateAction(const QString& action, const ActionSender& sender) override;
    void performAction(const QString& action, const ActionSender& sender) override;
    ActionValidation validate(const QString& action, const QList<std::shared_ptr<Analysis>>& analyses) const;
    // "exportAs:" takes the kind from the sender's represented object.
    void perform(const QString& action, const QList<std::shared_ptr<Analysis>>& analyses, const QString& kind = {});
    void deleteAnalyses(const QList<std::shared_ptr<Analysis>>& analyses);

    // RowTableDelegate
    bool keyPressed(RowTableView& table, QKeyEvent* event) override;
    void contextMenuRequested(RowTableView& table, int row, const QPoint& globalPos) override;

protected:
    QWidget* loadView() override;
    void detachAll() override;
    void closeRowPopover() override;

private:
    std::shared_ptr<Document> document() const { return m_follower.document(); }
    std::shared_ptr<Workspace> currentWorkspace() const { return m_follower.currentWorkspace(); }
    QList<std::shared_ptr<Analysis>> result() const;
    void analysesChanged();
    QWidget* sheetWindow() const;

    QPointer<QLineEdit> m_searchField;
    QPointer<RowTableView> m_table;
    CurrentWorkspaceFollower m_follower{WorkspaceRecord::Kind::Analysis, [this] { analysesChanged(); },
                                        [this] { updateWithAnimation(false); }};
};
