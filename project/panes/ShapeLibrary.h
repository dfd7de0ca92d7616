#pragma once
// The shape library: the application's shapes in their order, a header
// wherever the group changes (a group in two runs has two), narrowed by a
// search whose words must all occur in the title or all in the group.
// Shapes drag out as Shape objects. The shapes do not change while the
// program runs, so nothing is observed: the list is built when the view is
// set and on each search.

#include "platform/ui/RowTableView.h"
#include "project/panes/LibraryController.h"
#include "project/panes/LibraryRows.h"

#include <QLineEdit>
#include <QPointer>

class Pasteboard;
class ShapeLibrary;

// Its drag picture ends where the longest dragged name ends.
class ShapeLibraryTableView : public RowTableView {
    Q_OBJECT
public:
    using RowTableView::RowTableView;
    QPixmap dragImageForRows(const IndexSet& rows) override;
};

class ShapeLibrary : public LibraryController, public RowTableDelegate {
    Q_OBJECT
public:
    QBL_CLASS(ShapeLibrary)
    static inline const QString cellIdentifier = QStringLiteral("shapeCell");
    static inline const QString cellClass = QStringLiteral("ShapeLibraryCellView");

    ShapeLibrary();
    ~ShapeLibrary() override;

    const QList<LibraryItemPtr>& displayedRows() const { return m_displayedRows; }
    RowTableView* table();
    QLineEdit* searchField();

    void updateWithAnimation(bool animated);
    void searchTextChanged() { updateWithAnimation(true); }
    // The dragged rows' shapes in row order; false (nothing written) when
    // one of them is a header.
    bool writeRows(const IndexSet& rows, Pasteboard& pasteboard) const;
    bool isOwnRow(QObject* delegate) const override;

    // RowTableDelegate
    int numberOfRows(RowTableView& table) override;
    QString identifierForRow(RowTableView& table, int row) override;
    bool isGroupRow(RowTableView& table, int row) override;
    void didAddRow(RowTableView& table, QWidget* view, int row) override;
    void didRemoveRow(RowTableView& table, QWidget* view, int row) override;
    bool beginDrag(RowTableView& table, const IndexSet& rows) override;

protected:
    QWidget* loadView() override;
    void setView(QWidget* view) override;

private:
    QList<LibraryItemPtr> m_displayedRows;
    LibraryItemCache m_items;
    QPointer<ShapeLibraryTableView> m_table;
    QPointer<QLineEdit> m_searchField;
};
