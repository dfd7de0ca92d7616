#pragma once
// The label library: the label types of "LabelLibrary.plist" under their
// group headers, narrowed to the types the user default
// "LabelLibrary_types" shows, or, while a search is typed, every entry whose
// type or keywords hold all its words. A double-click adds a label of the
// row's type to the current layer at the selection; a drag carries the
// type and the part of it the drop places.

#include "platform/ui/Popover.h"
#include "platform/ui/RowTableView.h"
#include "project/panes/LibraryController.h"
#include "project/panes/LibraryRows.h"

#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

class Pasteboard;

// Its drag picture is the first dragged row's icon.
class LabelLibraryTableView : public RowTableView {
    Q_OBJECT
public:
    using RowTableView::RowTableView;
    QPixmap dragImageForRows(const IndexSet& rows) override;
};

class LabelLibrary : public LibraryController, public RowTableDelegate, public PopoverDelegate {
    Q_OBJECT
public:
    QBL_CLASS(LabelLibrary)
    static inline const QString cellIdentifier = QStringLiteral("labelCell");
    static inline const QString cellClass = QStringLiteral("LabelLibraryCellView");
    static inline const QString typesKey = QStringLiteral("LabelLibrary_types");
    static constexpr const char* labelDescriptionType = "com.kestrelle.sonavel.labelDescription";
    // The rows' designed heights; a larger system font makes them taller.
    static constexpr double headerHeight = 19;
    static constexpr double entryHeight = 21;

    LabelLibrary();
    ~LabelLibrary() override;

    // The twelve types in the order the lists show them.
    static QStringList allTypes();
    // Registers the default of "LabelLibrary_types" (once).
    static void registerDefaults();
    // The entries of the resource in file order.
    static const QList<QVariantMap>& descriptions();
    // The stored types; the default when the value is not a list of strings.
    static QStringList shownTypes();

    const QList<LibraryItemPtr>& displayedRows() const { return m_displayedRows; }
    RowTableView* table();
    QLineEdit* searchField();
    QToolButton* displayOptionsButton();

    void updateWithAnimation(bool animated);
    void searchTextChanged() { updateWithAnimation(true); }
    void openDisplayOptionsPopover();
    void popoverWillClose(Popover& popover) override;
    // Adds the label of the row's entry; a header or no row adds nothing.
    void doubleClick(int row);
    // The first row's description as a drop reads it; false for a header.
    bool writeRows(const IndexSet& rows, Pasteboard& pasteboard, Qt::KeyboardModifiers modifiers) const;
    bool isOwnRow(QObject* delegate) const override;

    // RowTableDelegate
    int numberOfRows(RowTableView& table) override;
    QString identifierForRow(RowTableView& table, int row) override;
    double heightOfRow(RowTableView& table, int row) override;
    bool isGroupRow(RowTableView& table, int row) override;
    void didAddRow(RowTableView& table, QWidget* view, int row) override;
    void didRemoveRow(RowTableView& table, QWidget* view, int row) override;
    void doubleClicked(RowTableView& table, int row) override;
    bool beginDrag(RowTableView& table, const IndexSet& rows) override;

protected:
    QWidget* loadView() override;
    void setView(QWidget* view) override;

private:
    QList<LibraryItemPtr> m_entries;
    QList<LibraryItemPtr> m_displayedRows;
    int m_typesObserver = -1;
    QPointer<LabelLibraryTableView> m_table;
    int m_headerHeight = int(headerHeight);
    int m_entryHeight = int(entryHeight);
    QPointer<QLineEdit> m_searchField;
    QPointer<QToolButton> m_optionsButton;
};
