#pragma once
// The details area's list of the current workspace's audio-CD burns, each
// row with its status line and, while the burn writes, a progress bar. A
// burn added to the current workspace brings the pane to the front. Delete
// removes finished burns at once; a burn still writing stays, since taking
// it from its workspace would stop it halfway through the disc.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/Responder.h"
#include "platform/ui/RowTableView.h"
#include "project/panes/CurrentWorkspaceFollower.h"
#include "project/window/Panes.h"

#include <QLineEdit>
#include <QPointer>

#include <memory>

class Burn;
class Document;
class Workspace;

class BurnsPane : public DetailsPane, public RowTableDelegate, public Responder {
    Q_OBJECT
public:
    QBL_CLASS(BurnsPane)
    static constexpr double RowHeight = 36;

    BurnsPane();
    ~BurnsPane() override;

    void setDetailsArea(DetailsArea* area) override;
    void setHidden(bool hidden) override;

    void updateWithAnimation(bool animated);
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
    int numberOfRows(RowTableView& table) override;
    QString identifierForRow(RowTableView& table, int row) override;
    double heightOfRow(RowTableView& table, int row) override;
    void didAddRow(RowTableView& table, QWidget* view, int row) override;
    void didRemoveRow(RowTableView& table, QWidget* view, int row) override;
    bool keyPressed(RowTableView& table, QKeyEvent* event) override;

protected:
    QWidget* loadView() override;

private:
    std::shared_ptr<Document> document() const { return m_follower.document(); }
    void burnsChanged();
    void detachRows();
    QList<std::shared_ptr<Burn>> deletableBurns() const;

    QList<std::shared_ptr<Burn>> m_displayed;
    QPointer<QLineEdit> m_searchField;
    QPointer<RowTableView> m_table;
    CurrentWorkspaceFollower m_follower{WorkspaceRecord::Kind::Burn, [this] { burnsChanged(); },
                                        [this] { updateWithAnimation(false); }};
};
