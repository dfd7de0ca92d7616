#pragma once
// The kit of the panes' record lists (analyses, burns, renders, metadata,
// assets): the list's rows described once (the row class, its identifier
// and height, and how a row takes its item), and the pieces every such pane
// builds the same way: its column, the search field, the search words, the
// delete key, the drag image and closing a row's popover with the pane.

#include "platform/ui/Popover.h"
#include "platform/ui/RowTableView.h"

#include <QFont>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

class DetailsArea;
class QComboBox;
class QHBoxLayout;
class QKeyEvent;
class QLineEdit;
class QVBoxLayout;
class QWidget;

template <class Cell, class Item>
class RowList : public RowTableDelegate {
public:
    using ItemPtr = std::shared_ptr<Item>;
    // Hands a row its item (a setter of the row's, or more); none lets the
    // item go.
    using Show = std::function<void(Cell&, const ItemPtr&)>;

    RowList(QString identifier, double rowHeight, Show show)
        : m_identifier(std::move(identifier)), m_rowHeight(rowHeight), m_show(std::move(show))
    {
    }

    int numberOfRows(RowTableView&) override { return int(m_displayed.size()); }
    QString identifierForRow(RowTableView&, int) override { return m_identifier; }
    double heightOfRow(RowTableView&, int) override { return m_rowHeight; }
    void didAddRow(RowTableView&, QWidget* view, int row) override
    {
        if (auto* cell = dynamic_cast<Cell*>(view))
            m_show(*cell, row >= 0 && row < m_displayed.size() ? m_displayed[row] : nullptr);
    }
    void didRemoveRow(RowTableView&, QWidget* view, int) override
    {
        if (auto* cell = dynamic_cast<Cell*>(view))
            m_show(*cell, nullptr);
    }

protected:
    void registerRows(RowTableView& table) const
    {
        table.registerRowFactory(m_identifier, [] { return new Cell; });
    }
    // The list's table: these rows, several selectable, told to this list.
    template <class Table = RowTableView>
    Table* makeTable(QWidget* parent)
    {
        auto* table = new Table(parent);
        // As designed, or as high as the rows' fonts need.
        if constexpr (requires(const Cell& cell) { cell.fittingHeight(); })
            m_rowHeight = std::max(m_rowHeight, double(Cell().fittingHeight()));
        table->setAllowsMultipleSelection(true);
        table->setRowHeight(m_rowHeight);
        registerRows(*table);
        table->setDelegate(this);
        return table;
    }
    // Every row on screen lets its item go.
    void detachRows(RowTableView* table) const
    {
        if (!table)
            return;
        table->enumerateAvailableRowViews([this](QWidget* view, int) {
            if (auto* cell = dynamic_cast<Cell*>(view))
                m_show(*cell, nullptr);
        });
    }

    QList<ItemPtr> m_displayed;

private:
    QString m_identifier;
    double m_rowHeight;
    Show m_show;
};

namespace RowLists {

// The pane's view (the base colour) and its column, no margins or spacing.
QWidget* paneColumn(QVBoxLayout** column);
// The list's search field in the pane's control bar: clearable, in `font`
// (by default its own at 11 points).
QLineEdit* searchField(QWidget* bar, const QString& placeholder, std::optional<QFont> font = {});
// A control bar's two lines: the pop-ups' line (`row`) over the search
// field across the bar; `small` is the bar's font at 11 points.
struct BarLines {
    QWidget* bar;
    QVBoxLayout* lines;
    QHBoxLayout* row;
    QFont small;
    // The pop-ups' line, then the field below it.
    void finish(QLineEdit* searchField) const;
};
BarLines barLines(QWidget* bar);
// The pane's control bar of two lines, 48 high, in the details area's look.
BarLines controlBar(QWidget* view);
// A sort pop-up kept narrow: a `PopUpButton` too narrow for its title
// shows six characters of it and an ellipsis.
void narrowSortPopup(QComboBox& popup);
// The folded words of a search; none for empty text.
QStringList searchWords(const QString& text);
// Every word occurs in the folded text; an empty word occurs nowhere.
bool containsEvery(const QString& folded, const QStringList& words);
// Delete, Backspace or the delete character.
bool isDeleteKey(const QKeyEvent& event);
// The rows' drag image with `points` cut off at its right.
QPixmap narrowedDragImage(const QPixmap& whole, int points);
// The popover of the area's window while it shows.
Popover* shownPopover(DetailsArea* area);

// The shown popover when a row of class Cell opened it: the pane closes it
// as it hides.
template <class Cell>
Popover* popoverOfRows(DetailsArea* area)
{
    Popover* popover = shownPopover(area);
    return popover && dynamic_cast<Cell*>(popover->delegate()) ? popover : nullptr;
}

}  // namespace RowLists
