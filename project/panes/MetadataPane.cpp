/*
 * Shows the current workspace's metadata items as table rows and keeps them in step with the
 * model. A chosen format, typed search text, a changed item value and a workspace switch all end
 * in updateWithAnimation, which asks result() for the filtered, sorted items and then reloads or
 * diffs the table. m_displayed is the row model behind the table callbacks and clear(), so it has
 * to change together with the table. m_format is the part of the state that travels through
 * layout() and setLayout(). The controls are built in loadView, and several methods check them for
 * null because they can run earlier.
 */
#include "project/panes/MetadataPane.h"

#include "platform/foundation/UndoManager.h"
#include "platform/ui/FirstWindow.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Popover.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/MetadataItem.h"
#include "project/document/Workspace.h"
#include "project/panes/MetadataPaneTableCells.h"
#include "project/window/DetailsArea.h"
#include "project/window/LayoutValues.h"
#include "project/window/WindowController.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// The bool only gives the registration a place to run during static initialisation; its value is
// not read.
const bool s_metadataPaneRegistered = [] {
    ClassRegistration<MetadataPane, DetailsPane>([](ClassDescriptor& d) {
        d.hooks.insert(QStringLiteral("defaultLayout"), std::function<QVariantMap()>(&MetadataPane::defaultLayout));
    });
    return true;
}();

const QString kFormatKey = QStringLiteral("metadataPaneFormat");

// Every native format name the key table spells, sorted.
QStringList tableFormats()
{
    // A format may stand under several keys, so it is added only once. The sort is by format name,
    // not by the localised title the pop-up shows.
    QStringList formats;
    for (const QVariant& descriptor : QBLMetadataItem::metadataKeyTable())
        for (const QString& format : descriptor.toMap().value(QStringLiteral("formats")).toMap().keys())
            if (!formats.contains(format))
                formats.append(format);
    formats.sort();
    return formats;
}

}  // namespace

MetadataPane::MetadataPane()
    : RecordListPane(m_follower), RowList(QStringLiteral("MetadataPaneTableCellView"), RowHeight, &MetadataPaneTableCellView::setItem)
{
}

MetadataPane::~MetadataPane()
{
    // Done in the destructor body, while m_displayed and m_follower still exist for anything the
    // rows do as they are let go.
    detachRows(m_table);
}

QVariantMap MetadataPane::defaultLayout()
{
    return {{kFormatKey, QString("")}};
}

QVariantMap MetadataPane::layout() const
{
    // A format that was never set is a null string; it is replaced so that the saved entry is not
    // null.
    return {{kFormatKey, m_format.isNull() ? QString("") : m_format}};
}

void MetadataPane::setLayout(const QVariantMap& layout)
{
    // A layout without a string under the key keeps the present format. Only m_format changes
    // here; the pop-up and rows follow at the next updateWithAnimation.
    if (const auto format = LayoutValues::string(layout, kFormatKey))
        m_format = *format;
}

QWidget* MetadataPane::loadView()
{
    QVBoxLayout* column = nullptr;
    QWidget* view = RowLists::paneColumn(&column);

    const RowLists::BarLines controls = RowLists::controlBar(view);

    m_formatPopup = new PopUpButton(controls.bar);
    m_formatPopup->setFont(controls.small);
    // The item data carries the format and the text is only its localised title. updateFormatPopup
    // and formatChanged work on the data, so titles can be translated freely.
    m_formatPopup->addItem(QBLLocalizedString(QStringLiteral("MetadataPane_format_all")), QString(""));
    m_formatPopup->addItem(QBLLocalizedString(QStringLiteral("MetadataPane_format_utilized")), QStringLiteral("utilized"));
    for (const QString& format : tableFormats())
        m_formatPopup->addItem(QBLLocalizedString(QStringLiteral("MetadataPopoverContent_format_%1").arg(format)), format);
    m_clearButton = new QPushButton(QBLLocalizedString(QStringLiteral("MetadataPane_clear")), controls.bar);
    m_clearButton->setFont(controls.small);
    m_clearButton->setEnabled(false);
    m_searchField = RowLists::searchField(controls.bar, QBLLocalizedString(QStringLiteral("MetadataPane_search_placeholder")), controls.small);
    controls.row->addWidget(m_formatPopup);
    controls.row->addStretch(1);
    controls.row->addWidget(m_clearButton);
    controls.finish(m_searchField);
    column->addWidget(controls.bar);

    m_table = new RowTableView(view);
    m_table->setAllowsMultipleSelection(true);
    m_table->setRowHeight(RowHeight);
    // A value type needs an entry here, in identifierForRow's list and in the cells' factories().
    // One that factories() lacks gets the plain cell. The lambda captures its own copy of the
    // string because it runs long after the loop has ended.
    for (const char* type : {"text", "integer", "real", "boolean", "midiNote", "date", "time", "image", "umid",
                             "musicalKey", "musicalScale", "playbackType", "instrument", "descriptors", "genreCode",
                             "fileSet", "history", "speed", "trackList"}) {
        const QString valueType = QString::fromLatin1(type);
        m_table->registerRowFactory(MetadataPaneTableCellView::classNameForValueType(valueType),
                                    [valueType] { return MetadataPaneTableCellView::cellForValueType(valueType); });
    }
    m_table->registerRowFactory(QStringLiteral("MetadataPaneTableCellView"), [] { return new MetadataPaneTableCellView; });
    m_table->setDelegate(this);
    column->addWidget(m_table, 1);

    // activated is emitted for a user's choice only, so the setCurrentIndex in updateFormatPopup
    // does not come back here and mark the document changed.
    connect(m_formatPopup, &QComboBox::activated, this, [this] { formatChanged(); });
    connect(m_clearButton, &QPushButton::clicked, this, [this] { clear(); });
    connect(m_searchField, &QLineEdit::textChanged, this, [this] { searchTextChanged(); });
    return view;
}

// ---- observing

void MetadataPane::detachAll()
{
    detachRows(m_table);
    m_itemObservations.clear();
}

void MetadataPane::observeItems(const std::shared_ptr<Workspace>& workspace)
{
    // A new value can move an item in or out of the list, through the "utilized" filter or a
    // search that matches its text, so the whole list is worked out again. The row showing the
    // item refreshes itself through its own observation.
    for (const auto& item : workspace->metadata())
        m_itemObservations.connect(item.get(), &MetadataItem::valueChanged, [this] { updateWithAnimation(true); });
}

void MetadataPane::endObservingItems(const std::shared_ptr<Workspace>& workspace)
{
    for (const auto& item : workspace->metadata())
        m_itemObservations.removeAll(item.get());
}

void MetadataPane::closeRowPopover()
{
    if (Popover* popover = RowLists::popoverOfRows<MetadataPaneTableCellView>(detailsArea()))
        popover->close();
}

// ---- the list

void MetadataPane::updateFormatPopup()
{
    // A format the pop-up does not list gives -1, which leaves the pop-up without a title;
    // filtering still goes by m_format.
    const int index = m_formatPopup->findData(m_format);
    m_formatPopup->setCurrentIndex(index);
    // As wide as the title needs beside the style's arrow and frame (a
    // fixed allowance cut the title at larger fonts and scales).
    const QFontMetrics metrics(m_formatPopup->font());
    QStyleOptionComboBox option;
    // initFrom also sets the rectangle to the widget's present one, so the measuring rectangle has
    // to be assigned after it.
    option.initFrom(m_formatPopup);
    option.rect = QRect(0, 0, 1000, std::max(m_formatPopup->height(), metrics.height()));
    const QRect field = m_formatPopup->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                                               m_formatPopup);
    // The title stands a point in from each side of the field; its advance
    // rounded up, and a point more for the eliding's own rounding.
    const int title = int(std::ceil(QFontMetricsF(m_formatPopup->font()).horizontalAdvance(m_formatPopup->currentText())));
    // What the style takes is the measuring rectangle less its edit field. With a field of 970 in
    // 1000 that is 30, so a title of 80 gives 113, while a title of 130 gives 163 and is held to
    // 142.
    const int width = title + 3 + (option.rect.width() - field.width());
    m_formatPopup->setFixedWidth(std::min(std::max(width, 60), MaximumFormatPopupWidth));
}

QList<std::shared_ptr<MetadataItem>> MetadataPane::result() const
{
    QList<std::shared_ptr<MetadataItem>> items;
    const auto workspace = currentWorkspace();
    if (!workspace)
        return items;
    const QStringList words = RowLists::searchWords(m_searchField ? m_searchField->text() : QString());
    const QString format = QBLExtension::foldedForSearch(m_format);

    for (const auto& item : workspace->metadata()) {
        // "utilized" is a filter of its own, not a file format: it keeps the items that have a
        // value.
        if (m_format == QLatin1String("utilized")) {
            if (!item->value().isValid() || item->value().isNull())
                continue;
        } else if (!m_format.isEmpty() && !QBLExtension::foldedForSearch(item->formats()).contains(format)) {
            continue;
        }
        if (!words.isEmpty()) {
            const QVariant value = item->value();
            // All the words must be found in the same field. With "tempo" in the title and "live"
            // in the description, a search for both does not match. Only string values are
            // searched.
            const bool found = RowLists::containsEvery(QBLExtension::foldedForSearch(item->title()), words)
                               || RowLists::containsEvery(QBLExtension::foldedForSearch(item->formats()), words)
                               || RowLists::containsEvery(QBLExtension::foldedForSearch(item->description()), words)
                               || (value.typeId() == QMetaType::QString
                                   && RowLists::containsEvery(QBLExtension::foldedForSearch(value.toString()), words));
            if (!found)
                continue;
        }
        items.append(item);
    }
    // Each title once: it is a formatted key looked up in the strings table.
    std::vector<std::pair<QString, std::shared_ptr<MetadataItem>>> titled;
    titled.reserve(std::size_t(items.size()));
    // title() is evaluated before the pair is built, so moving the item in the same call is fine.
    // The moves leave null pointers in items, and the last loop refills every slot in sorted
    // order.
    for (auto& item : items)
        titled.emplace_back(item->title(), std::move(item));
    // Stable, so items with equal titles keep the workspace's order and do not swap places between
    // refreshes.
    std::stable_sort(titled.begin(), titled.end(), [](const auto& a, const auto& b) {
        return QString::localeAwareCompare(a.first, b.first) < 0;
    });
    for (qsizetype i = 0; i < items.size(); ++i)
        items[i] = std::move(titled[std::size_t(i)].second);
    return items;
}

void MetadataPane::updateWithAnimation(bool animated)
{
    // Outside a WindowController's window nothing is refreshed, and m_displayed keeps matching the
    // rows already there.
    if (!m_table || !qobject_cast<WindowController*>(m_table->window()))
        return;
    updateFormatPopup();
    const auto items = result();
    if (!animated) {
        // The old rows are detached first, and m_displayed is replaced before reloadData because
        // identifierForRow and heightOfRow read it.
        detachRows(m_table);
        m_displayed = items;
        m_table->reloadData();
    } else {
        applyIdentityDiff(m_displayed, items, *m_table);
    }
    // Rows that went may have been selected ones.
    updateClearButton();
}

void MetadataPane::formatChanged()
{
    m_format = m_formatPopup->currentData().toString();
    // The format is part of layout(), so choosing another one counts as a change to the document.
    if (DetailsArea* area = detailsArea())
        if (WindowController* controller = area->windowController())
            controller->markDocumentChanged();
    updateWithAnimation(true);
}

void MetadataPane::searchTextChanged()
{
    updateWithAnimation(true);
}

void MetadataPane::clear()
{
    // The items are collected before any value is touched. Each setValue can signal and bring
    // updateWithAnimation, which may shorten m_displayed, so row numbers read during the clearing
    // could point at other items.
    QList<std::shared_ptr<MetadataItem>> items;
    for (auto row : m_table->selectedRowIndexes())
        if (row < m_displayed.size())
            items.append(m_displayed[row]);
    const auto workspace = currentWorkspace();
    UndoManager* undo = workspace ? workspace->undoManager() : nullptr;
    // One undo step for the whole clear.
    if (undo)
        undo->beginUndoGrouping();
    // Read-only values came from files and cannot be typed again.
    for (const auto& item : items)
        if (!item->isReadOnly())
            item->setValue({});
    // Runs even if every selected item was read-only, so that the group opened above is closed
    // again.
    if (undo)
        undo->endUndoGrouping();
}

void MetadataPane::updateClearButton()
{
    if (m_clearButton)
        m_clearButton->setEnabled(m_table && !m_table->selectedRowIndexes().isEmpty());
}

// ---- table

QString MetadataPane::identifierForRow(RowTableView&, int row)
{
    if (row < 0 || row >= m_displayed.size())
        return QStringLiteral("MetadataPaneTableCellView");
    // Must name only identifiers registered in loadView. A type outside the list gets the plain
    // cell, as does a row number out of range.
    const QString valueType = m_displayed[row]->valueType();
    static const QStringList known = {"text", "integer", "real", "boolean", "midiNote", "date", "time", "image",
                                      "umid", "musicalKey", "musicalScale", "playbackType", "instrument",
                                      "descriptors", "genreCode", "fileSet", "history", "speed", "trackList"};
    return known.contains(valueType) ? MetadataPaneTableCellView::classNameForValueType(valueType)
                                     : QStringLiteral("MetadataPaneTableCellView");
}

double MetadataPane::heightOfRow(RowTableView&, int row)
{
    // Only image rows are taller, to give the picture room; a row out of range gets the normal
    // height.
    return row >= 0 && row < m_displayed.size() && m_displayed[row]->valueType() == QLatin1String("image")
               ? ImageRowHeight
               : RowHeight;
}

void MetadataPane::selectionDidChange(RowTableView&)
{
    updateClearButton();
}
