/*
 * Builds the widgets the record panes share and answers their small questions about search, keys,
 * drag images and popovers. A bar is made in steps: controlBar or barLines returns the layouts,
 * the pane fills the row, and finish stacks it over the search field. For filtering, searchWords
 * folds the typed words and containsEvery tests them against text folded beforehand.
 */
#include "project/panes/RowList.h"

#include "platform/ui/FirstWindow.h"
#include "project/core/QBLExtension.h"
#include "project/window/DetailsArea.h"
#include "project/window/Panes.h"
#include "project/window/WindowController.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

QWidget* RowLists::paneColumn(QVBoxLayout** column)
{
    // Made without a parent, so the caller must take ownership.
    auto* view = new QWidget;
    view->setAutoFillBackground(true);
    view->setBackgroundRole(QPalette::Base);
    *column = new QVBoxLayout(view);
    (*column)->setContentsMargins(0, 0, 0, 0);
    (*column)->setSpacing(0);
    return view;
}

QLineEdit* RowLists::searchField(QWidget* bar, const QString& placeholder, std::optional<QFont> font)
{
    auto* field = new QLineEdit(bar);
    if (!font) {
        font = field->font();
        font->setPointSizeF(11);
    }
    field->setFont(*font);
    FirstWindow::enableClearButton(field);
    field->setPlaceholderText(placeholder);
    return field;
}

RowLists::BarLines RowLists::barLines(QWidget* bar)
{
    // The row layout belongs to no parent until finish adds it to the column.
    BarLines result{bar, new QVBoxLayout(bar), new QHBoxLayout, bar->font()};
    result.lines->setContentsMargins(4, 2, 4, 2);
    result.lines->setSpacing(2);
    result.row->setSpacing(4);
    result.small.setPointSizeF(11);
    return result;
}

RowLists::BarLines RowLists::controlBar(QWidget* view)
{
    auto* bar = new DetailsAreaControlBarView(view);
    // Less the margins and the spacing of 2 each, 42 remain for the two lines.
    bar->setFixedHeight(48);
    return barLines(bar);
}

void RowLists::BarLines::finish(QLineEdit* searchField) const
{
    lines->addLayout(row);
    lines->addWidget(searchField);
}

void RowLists::narrowSortPopup(QComboBox& popup)
{
    popup.setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    popup.setMinimumContentsLength(6);
}

QStringList RowLists::searchWords(const QString& text)
{
    QStringList words;
    if (!text.isEmpty())
        for (const QString& word : QBLExtension::searchWords(text))
            words.append(QBLExtension::foldedForSearch(word));
    return words;
}

bool RowLists::containsEvery(const QString& folded, const QStringList& words)
{
    // Words match as substrings in any order, and an empty list passes every text. The isEmpty
    // test is needed because QString::contains finds an empty string everywhere.
    return std::all_of(words.cbegin(), words.cend(),
                       [&](const QString& word) { return !word.isEmpty() && folded.contains(word); });
}

bool RowLists::isDeleteKey(const QKeyEvent& event)
{
    // The text may be empty, as for modifier keys, so it is checked before front() is read.
    const QString characters = event.text();
    return (!characters.isEmpty() && characters.front() == QChar(0x7F)) || event.key() == Qt::Key_Backspace
           || event.key() == Qt::Key_Delete;
}

QPixmap RowLists::narrowedDragImage(const QPixmap& whole, int points)
{
    const qreal ratio = whole.devicePixelRatio();
    // A pixmap's width is in device pixels, so the points are scaled first: 600 pixels at ratio 2
    // less 20 points leaves 560. At least one pixel remains, since a pixmap of no width is null.
    const int narrower = std::max(1, int(whole.width() - points * ratio));
    QPixmap image(narrower, whole.height());
    // Set before painting so that the source, at the same ratio, is drawn unscaled from the left
    // and its right end is clipped.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawPixmap(QPointF(0, 0), whole);
    return image;
}

Popover* RowLists::shownPopover(DetailsArea* area)
{
    // A missing area, controller or popover each leads to null, as does a popover that is not
    // showing.
    WindowController* controller = area ? area->windowController() : nullptr;
    Popover* popover = controller ? controller->popover() : nullptr;
    return popover && popover->isShown() ? popover : nullptr;
}
