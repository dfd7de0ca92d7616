#pragma once
// The "action" tab of the library pane: every action of the application in
// titled groups (favourites, the user's own, then each factory group),
// narrowed by a group popup and search words over name, group and
// description. It adds, renames and deletes custom actions (deleting asks
// first, and stops without a word when a factory action is selected), runs
// an action on double-click, and opens the action popover from a row.
// Every change of the actions list brings the tab to the front.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/RowTableView.h"
#include "project/panes/LibraryController.h"
#include "project/popovers/PopoverRowView.h"
#include "project/shell/interface/Action.h"

#include <QPointer>

#include <memory>
#include <unordered_map>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

// A row of the list: a header (a fresh row at every refresh, so headers
// always fade) or an action (one row per action, kept across refreshes).
struct ActionLibraryRow {
    QString header;
    ActionPtr action;
    bool isHeader() const { return !action; }
};
using ActionLibraryRowPtr = std::shared_ptr<ActionLibraryRow>;

class ActionLibraryCellView : public PopoverRowView, public RowTableCell {
    Q_OBJECT
public:
    static constexpr int Gap = 4;
    explicit ActionLibraryCellView(QWidget* parent = nullptr);
    ~ActionLibraryCellView() override;

    ActionPtr action() const { return m_action; }
    // Observes the name and the command's shortcut; the pointer starts out.
    void setAction(const ActionPtr& action);
    // Name, tool tip, editability and shortcut text, laid out at once.
    void update();

    QLineEdit* textField() const { return m_textField; }
    QLabel* keyEquivalentText() const { return m_keyEquivalentText; }
    // The font the shortcut is shown and measured in.
    static QFont smallFont();

    void openPopover() override;
    void setBackgroundStyle(qint64 style) override;

signals:
    void nameEdited(ActionLibraryCellView* cell);

protected:
    void clearPopoverContent(ViewController& content) override;
    std::vector<std::pair<QWidget*, QRect>> framesForLayout() override;

private:
    ActionPtr m_action;
    ObservationScope m_observations;
    QLineEdit* m_textField = nullptr;
    QLabel* m_keyEquivalentText = nullptr;
};

class ActionLibrary : public LibraryController, public RowTableDelegate {
    Q_OBJECT
public:
    QBL_CLASS(ActionLibrary)
    static constexpr double RowHeight = 20;
    static constexpr int PopupMaximumWidth = 142;

    ActionLibrary();
    ~ActionLibrary() override;

    void setLibraryPane(LibraryPane* pane) override;
    void setHidden(bool hidden) override;
    bool isOwnRow(QObject* delegate) const override;

    QString groupKey() const { return m_groupKey; }
    void setGroupKey(const QString& key);
    const QList<ActionLibraryRowPtr>& displayedRows() const { return m_displayed; }
    // The popup shows the group key, as wide as its title needs.
    void updateControls();
    void updateWithAnimation(bool animated);

    void add();
    // The selected actions, when all are custom and the user agrees.
    void deleteSelection();
    void nameChanged(ActionLibraryCellView* cell);

    QComboBox* groupPopup() { view(); return m_groupPopup; }
    QLineEdit* searchField() { view(); return m_searchField; }
    RowTableView* table() { view(); return m_table; }
    QToolButton* addButton() { view(); return m_addButton; }
    // Selects the action's row alone when it is listed.
    void selectAction(const ActionPtr& action);

    // Responder: delete: (enabled when a selected action is custom), add:.
    bool respondsToAction(const QString& action) const override;
    ActionValidation validateAction(const QString& action, const ActionSender& sender) override;
    void performAction(const QString& action, const ActionSender& sender) override;

    // RowTableDelegate
    int numberOfRows(RowTableView& table) override;
    QString identifierForRow(RowTableView& table, int row) override;
    bool isGroupRow(RowTableView& table, int row) override;
    void didAddRow(RowTableView& table, QWidget* view, int row) override;
    void didRemoveRow(RowTableView& table, QWidget* view, int row) override;
    void doubleClicked(RowTableView& table, int row) override;
    bool keyPressed(RowTableView& table, QKeyEvent* event) override;

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    QList<ActionLibraryRowPtr> result();
    ActionLibraryRowPtr rowForAction(const ActionPtr& action);
    void buildGroupPopup();
    void observeActions();
    void actionsChanged(const ToManyChange& change);
    QList<ActionPtr> selectedActions() const;
    void clearRows();

    QString m_groupKey = QStringLiteral("all");
    QList<ActionLibraryRowPtr> m_displayed;
    std::unordered_map<const Action*, ActionLibraryRowPtr> m_actionRows;
    QComboBox* m_groupPopup = nullptr;
    QLineEdit* m_searchField = nullptr;
    RowTableView* m_table = nullptr;
    QToolButton* m_addButton = nullptr;
    ObservationSet m_observations;
    QList<ActionPtr> m_observed;
};
