#pragma once
// The details area's list of the current workspace's metadata items: one
// row per item, sorted by title, narrowed by a file format (or to the items
// that are set) and by search words; the selected rows' values can be
// cleared, read-only items excepted. Rows edit simple values in place and
// open the metadata popover.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/RowTableView.h"
#include "project/panes/MetadataPaneTableCells.h"
#include "project/panes/RecordListPane.h"
#include "project/panes/RowList.h"
#include "project/panes/CurrentWorkspaceFollower.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>

class Document;
class MetadataItem;
class Workspace;

class MetadataPane : public RecordListPane, public RowList<MetadataPaneTableCellView, MetadataItem> {
    Q_OBJECT
public:
    QBL_CLASS(MetadataPane)
    static constexpr double RowHeight = 35;
    static constexpr double ImageRowHeight = 84;
    static constexpr int MaximumFormatPopupWidth = 142;

    MetadataPane();
    ~MetadataPane() override;

    static QVariantMap defaultLayout();
    QVariantMap layout() const override;
    void setLayout(const QVariantMap& layout) override;
    QString format() const { return m_format; }
    void setFormat(const QString& format) { m_format = format; }

    void updateWithAnimation(bool animated) override;
    const QList<std::shared_ptr<MetadataItem>>& displayedItems() const { return m_displayed; }

    QComboBox* formatPopup() { view(); return m_formatPopup; }
    QPushButton* clearButton() { view(); return m_clearButton; }
    QLineEdit* searchField() { view(); return m_searchField; }
    RowTableView* table() { view(); return m_table; }

    void formatChanged();
    void clear();
    void searchTextChanged();
    void updateClearButton();

    // RowTableDelegate
    QString identifierForRow(RowTableView& table, int row) override;
    double heightOfRow(RowTableView& table, int row) override;
    void selectionDidChange(RowTableView& table) override;

protected:
    QWidget* loadView() override;
    void detachAll() override;
    void closeRowPopover() override;

private:
    std::shared_ptr<Workspace> currentWorkspace() const { return m_follower.currentWorkspace(); }
    QList<std::shared_ptr<MetadataItem>> result() const;
    void observeItems(const std::shared_ptr<Workspace>& workspace);
    void endObservingItems(const std::shared_ptr<Workspace>& workspace);
    void updateFormatPopup();

    QString m_format;
    QPointer<QComboBox> m_formatPopup;
    QPointer<QPushButton> m_clearButton;
    QPointer<QLineEdit> m_searchField;
    QPointer<RowTableView> m_table;
    // The document and its workspaces.
    CurrentWorkspaceFollower m_follower{[this](const std::shared_ptr<Workspace>& w) { observeItems(w); },
                                        [this](const std::shared_ptr<Workspace>& w) { endObservingItems(w); },
                                        [this] { updateWithAnimation(false); }};
    ObservationSet m_itemObservations;  // the current workspace's items
};
