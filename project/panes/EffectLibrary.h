#pragma once
// The effect library: the effects database's usable collections (none
// missing an effect, at least one effect), narrowed by a filter and a name
// search and sorted by one of four keys; by manufacturer with a header per
// run of the first manufacturer. Collections drag out as their effects'
// settings; effects dragged from the layers pane drop in as a new custom
// collection; custom collections are renamed in place and deleted. Plug-ins
// found that cannot be used are listed greyed with their reason and do not
// drag. The
// database reaches it through EffectsDatabase::shared(); the filter and the
// sort are not saved.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/RowTableView.h"
#include "project/panes/LibraryController.h"
#include "project/panes/LibraryRows.h"

#include <QComboBox>
#include <QHash>
#include <QLineEdit>
#include <QPointer>

#include "project/shell/EffectsDatabase.h"

struct DropInfo;
class Pasteboard;
class QHBoxLayout;

// A filter of the pop-up, compared by value.
struct EffectLibraryFilter {
    enum class Kind { All, Favorite, Used, Custom, BuiltIn, ThirdParty, NonVendor, Category, Manufacturer };
    Kind kind = Kind::All;
    // The category or manufacturer.
    QString value;

    // The maker name the program's own units carry.
    static inline const QString vendor = QStringLiteral("Sonavel");
    bool matches(const EffectsCollection& collection) const;
    friend bool operator==(const EffectLibraryFilter&, const EffectLibraryFilter&) = default;
};

// Its drag picture leaves out the rows' rightmost 26 points.
class EffectLibraryTableView : public RowTableView {
    Q_OBJECT
public:
    using RowTableView::RowTableView;
    QPixmap dragImageForRows(const IndexSet& rows) override;
};

class EffectLibrary : public LibraryController, public RowTableDelegate {
    Q_OBJECT
public:
    QBL_CLASS(EffectLibrary)
    static inline const QString cellIdentifier = QStringLiteral("effectCell");
    static inline const QString cellClass = QStringLiteral("EffectLibraryCellView");
    static constexpr int filterPopupMaximumWidth = 142;

    EffectLibrary();
    ~EffectLibrary() override;

    // The database shown; EffectsDatabase::shared() until one is set.
    EffectsDatabase* database() const { return m_database; }
    void setDatabase(EffectsDatabase* database);

    const QList<LibraryItemPtr>& displayedRows() const { return m_displayedRows; }
    RowTableView* table();
    QComboBox* filterPopup();
    QComboBox* sortPopup();
    QLineEdit* searchField();
    // The filter of each item of the pop-up; separators have none.
    const QList<EffectLibraryFilter>& filters() const { return m_filters; }

    EffectLibraryFilter filter() const { return m_filter; }
    void setFilter(const EffectLibraryFilter& filter);
    QString sortKey() const { return m_sortKey; }
    void setSortKey(const QString& key);
    static QStringList sortKeys();

    void updateFilterPopupContents();
    void updateFilterPopupSelection();
    void updateSortPopupSelection();
    void filterPopupChanged();
    void sortPopupChanged();
    void searchTextChanged() { updateTableWithAnimation(true); }
    void updateTableWithAnimation(bool animated);

    // The dragged collections' effects, one item each, and their channel
    // configurations; marks the collections used. False (nothing written)
    // when a header or an unavailable plug-in is among the rows.
    bool writeRows(const IndexSet& rows, Pasteboard& pasteboard);
    quint64 validateDrop(const DropInfo& info) const;
    bool acceptDrop(const DropInfo& info);
    // The name field of the row's cell ended an edit.
    void titleChanged(QWidget* row);
    // Asks, then removes the selected custom collections.
    void deleteSelected();
    bool canDeleteSelected() const;
    bool isOwnRow(QObject* delegate) const override;
    void setLibraryPane(LibraryPane* pane) override;

    // Responder: "delete:".
    bool respondsToAction(const QString& action) const override;
    ActionValidation validateAction(const QString& action, const ActionSender& sender) override;
    void performAction(const QString& action, const ActionSender& sender) override;

    // RowTableDelegate
    int numberOfRows(RowTableView& table) override;
    QString identifierForRow(RowTableView& table, int row) override;
    bool isGroupRow(RowTableView& table, int row) override;
    void didAddRow(RowTableView& table, QWidget* view, int row) override;
    void didRemoveRow(RowTableView& table, QWidget* view, int row) override;
    bool keyPressed(RowTableView& table, QKeyEvent* event) override;
    bool beginDrag(RowTableView& table, const IndexSet& rows) override;

protected:
    QWidget* loadView() override;
    void setView(QWidget* view) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void observeCollections();
    void collectionsChanged(const ToManyChange& change);
    void selectCollection(const EffectsCollection* collection);
    QList<std::shared_ptr<EffectsCollection>> selectedCollections() const;

    QPointer<EffectsDatabase> m_database;
    ObservationSet m_observations;
    QList<const void*> m_observed;
    QList<EffectLibraryFilter> m_filters;
    EffectLibraryFilter m_filter;
    QString m_sortKey = QStringLiteral("nameAscending");
    QList<LibraryItemPtr> m_displayedRows;
    LibraryItemCache m_items;
    // Names as the search compares them, by collection.
    QHash<const EffectsCollection*, std::pair<QString, QString>> m_foldedNames;
    QPointer<EffectLibraryTableView> m_table;
    QPointer<QComboBox> m_filterPopup;
    QPointer<QComboBox> m_sortPopup;
    QHBoxLayout* m_popupsRow = nullptr;
    QPointer<QLineEdit> m_searchField;
};
