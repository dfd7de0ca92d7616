#pragma once
// The details area's list of the current workspace's audio-CD burns, each
// row with its status line and, while the burn writes, a progress bar. A
// burn added to the current workspace brings the pane to the front. Delete
// removes finished burns at once; a burn still writing stays, since taking
// it from its workspace would stop it halfway through the disc.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/Responder.h"
#include "platform/ui/RowTableView.h"
#include "project/panes/BurnsPaneTableCellView.h"
#include "project/panes/RecordListPane.h"
#include "project/panes/RowList.h"
#include "project/panes/CurrentWorkspaceFollower.h"

#include <QLineEdit>
#include <QPointer>

#include <memory>

class Burn;
class Document;
class Workspace;

class BurnsPane : public RecordListPane, public RowList<BurnsPaneTableCellView, Burn>, public Responder {
    Q_OBJECT
public:
    QBL_CLASS(BurnsPane)

    BurnsPane();
    ~BurnsPane() override;

    void updateWithAnimation(bool animated) override;
    const QList<std::shared_ptr<Burn>>& displayedBurns() const { return m_displayed; }
    void searchTextChanged();
    // The selected rows' burns, those not burning.
    void deleteSelected();

    QLineEdit* searchField() { view(); return m_searchField; }
    RowTableView* table() { view(); return m_table; }

    // Responder: delete:.
    bool respondsToAction(const QString& action) const override;
    ActionValidation validateAction(const QString& action, const ActionSender& sender) override;
    void performAction(const QString& action, const ActionSender& sender) override;

    // RowTableDelegate
    bool keyPressed(RowTableView& table, QKeyEvent* event) override;

protected:
    QWidget* loadView() override;
    void detachAll() override;
    void closeRowPopover() override;

private:
    std::shared_ptr<Document> document() const { return m_follower.document(); }
    void burnsChanged();
    QList<std::shared_ptr<Burn>> deletableBurns() const;

    QPointer<QLineEdit> m_searchField;
    QPointer<RowTableView> m_table;
    CurrentWorkspaceFollower m_follower{WorkspaceRecord::Kind::Burn, [this] { burnsChanged(); },
                                        [this] { updateWithAnimation(false); }};
};
