/*
 * Fills a table with label types under group headers and turns a row into a new label or a drag.
 * The constructor wraps each entry of a property list resource in an item held in m_entries.
 * updateWithAnimation picks from these by search text or user default, adds headers and passes the
 * new rows to applyRows with m_displayedRows, the list that the delegate methods, double-clicks
 * and drags index by row. Typing, a changed default and a newly set view all lead back to that one
 * method, which needs the table loadView makes.
 */
#include "project/panes/LabelLibrary.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/MouseEvent.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/window/PopoverContent.h"

#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <optional>

QBL_REGISTER_CLASS(LabelLibrary, LibraryController);

// ---- LabelLibraryTableView

QPixmap LabelLibraryTableView::dragImageForRows(const IndexSet& rows)
{
    if (rows.isEmpty())
        return {};
    // The cast gives null both for a missing view and for one that is not a LibraryRow; either way
    // the drag has an empty picture.
    auto* cell = dynamic_cast<LibraryRow*>(viewAtRow(int(rows.firstIndex()), false));
    return cell ? cell->image() : QPixmap();
}

// ---- LabelLibrary

QStringList LabelLibrary::allTypes()
{
    return {QStringLiteral("marker"), QStringLiteral("slice"), QStringLiteral("region"), QStringLiteral("loop"),
            QStringLiteral("track"),  QStringLiteral("index"), QStringLiteral("cue"),    QStringLiteral("chapter"),
            QStringLiteral("take"),   QStringLiteral("note"),  QStringLiteral("sync"),   QStringLiteral("event")};
}

void LabelLibrary::registerDefaults()
{
    // The static's initializer runs on the first call only, so further libraries skip the
    // registration.
    static const bool registered = [] {
        // Built as a QVariantList because shownTypes checks for exactly that type; a QStringList
        // has another type id and would fail the check.
        QVariantList types;
        for (const QString& type : allTypes())
            types.append(type);
        UserDefaults::standard().registerDefaults({{typesKey, types}});
        return true;
    }();
    (void)registered;
}

const QList<QVariantMap>& LabelLibrary::descriptions()
{
    static const QList<QVariantMap> entries = [] {
        QList<QVariantMap> list;
        QFile file(QStringLiteral(":/resources/LabelLibrary.plist"));
        // The empty list returned here is kept in the static like a good one, so a failed read is
        // not tried again in this run.
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning() << "The label library's descriptions are missing";
            return list;
        }
        // Elements that are not maps are dropped, so a position in the result counts only the kept
        // entries.
        for (const QVariant& entry : PropertyList::read(file.readAll()).toList())
            if (entry.typeId() == QMetaType::QVariantMap)
                list.append(entry.toMap());
        return list;
    }();
    return entries;
}

QStringList LabelLibrary::shownTypes()
{
    const QVariant value = UserDefaults::standard().value(typesKey);
    // An empty list passes this check and yields no types, which leaves the table empty while
    // nothing is searched for.
    if (value.typeId() != QMetaType::QVariantList)
        return allTypes();
    QStringList types;
    for (const QVariant& type : value.toList()) {
        // One element that is not a string discards the whole stored list, not just that element.
        if (type.typeId() != QMetaType::QString)
            return allTypes();
        types.append(type.toString());
    }
    return types;
}

LabelLibrary::LabelLibrary()
{
    registerDefaults();
    const QList<QVariantMap>& entries = descriptions();
    for (int i = 0; i < int(entries.size()); ++i) {
        auto item = std::make_shared<LibraryItem>();
        // A position of zero or more marks a real entry; doubleClick and writeRows turn away items
        // whose entry is negative.
        item->entry = i;
        item->description = entries[i];
        m_entries.append(item);
    }
    // Popovers and other threads may change the default; the list is
    // rebuilt on the main thread.
    m_typesObserver = UserDefaults::standard().addObserver(typesKey, [this](const QString&, const QVariant&) {
        // With this as context, the call runs directly on the library's own thread and is queued
        // from another; Qt drops a queued call if the library is gone by then.
        QMetaObject::invokeMethod(this, [this] { updateWithAnimation(true); });
    });
}

LabelLibrary::~LabelLibrary()
{
    // The observer captured this, so it must not outlive the library.
    UserDefaults::standard().removeObserver(m_typesObserver);
    // The table can still exist here, and it must not keep a pointer to a destroyed delegate. The
    // QPointer is null if the table went first.
    if (m_table)
        m_table->setDelegate(nullptr);
}

RowTableView* LabelLibrary::table()
{
    // Called for its effect: m_table is null until loadView has run. The two accessors below do
    // the same.
    view();
    return m_table;
}

QLineEdit* LabelLibrary::searchField()
{
    view();
    return m_searchField;
}

QToolButton* LabelLibrary::displayOptionsButton()
{
    view();
    return m_optionsButton;
}

QWidget* LabelLibrary::loadView()
{
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    m_searchField = LibraryRows::addSearchField(view, QStringLiteral("LabelLibrary_search"));
    m_optionsButton = new QToolButton(view);
    m_optionsButton->setText(QStringLiteral("⋯"));
    m_optionsButton->setAutoRaise(true);
    m_optionsButton->setToolTip(QBLLocalizedString(QStringLiteral("LabelLibraryDisplayOptions_types")));
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(6, 0, 6, 0);
    searchRow->addWidget(m_searchField, 1);
    searchRow->addWidget(m_optionsButton);
    column->addLayout(searchRow);
    m_table = new LabelLibraryTableView(view);
    m_entryHeight = LibraryRows::rowHeight(view->font(), int(entryHeight));
    m_headerHeight = LibraryRows::rowHeight(LibraryGroupRow::textFont(view->font()), int(headerHeight));
    m_table->setRowHeight(m_entryHeight);
    m_table->setAllowsMultipleSelection(true);
    // The two identifiers registered here are the ones identifierForRow returns; a new kind of row
    // needs a change in both places.
    m_table->registerRowFactory(LibraryRows::groupIdentifier, [] { return new LibraryGroupRow; });
    m_table->registerRowFactory(cellIdentifier, LibraryRows::factory(cellClass));
    m_table->setDelegate(this);
    column->addWidget(m_table, 1);
    connect(m_searchField, &QLineEdit::textChanged, this, [this] { searchTextChanged(); });
    connect(m_optionsButton, &QToolButton::clicked, this, [this] { openDisplayOptionsPopover(); });
    return view;
}

void LabelLibrary::setView(QWidget* view)
{
    // The base class takes the view first, then the rows are filled in without animation. A null
    // view skips the fill.
    LibraryController::setView(view);
    if (view)
        updateWithAnimation(false);
}

void LabelLibrary::updateWithAnimation(bool animated)
{
    // The observer is set up in the constructor and can fire before there is a table; setView
    // fills the rows later.
    if (!m_table)
        return;
    const QString text = m_searchField->text();
    QList<LibraryItemPtr> kept;
    if (!text.isEmpty()) {
        // A search looks at every entry, shown or not.
        const QStringList words = QBLExtension::searchWords(text);
        // All words must occur in the same field. With "beat" only in the type and "grid" only in
        // the keywords, a search for both does not match. No words at all match everything.
        const auto all = [&words](const QString& field) {
            for (const QString& word : words)
                if (!QBLExtension::containsCaseDiacriticInsensitive(field, word))
                    return false;
            return true;
        };
        for (const auto& item : std::as_const(m_entries))
            if (all(item->description.value(QStringLiteral("type")).toString())
                || all(item->description.value(QStringLiteral("keywords")).toString()))
                kept.append(item);
    } else {
        // The stored list only selects; the order of the rows comes from m_entries, and a stored
        // type without an entry has no effect.
        const QStringList types = shownTypes();
        for (const auto& item : std::as_const(m_entries))
            if (types.contains(item->description.value(QStringLiteral("type")).toString()))
                kept.append(item);
    }
    // Headers are made afresh, so they always fade out and in again.
    QList<LibraryItemPtr> rows;
    // Starts unset rather than empty, so that even a first entry with an empty group name gets a
    // header.
    std::optional<QString> group;
    for (const auto& item : std::as_const(kept)) {
        const QString itemGroup = item->description.value(QStringLiteral("group")).toString();
        // A header starts each run of equal groups, not each distinct group: entries in groups A,
        // A, B, A give headers A, B, A. Entries of one group must therefore be adjacent in the
        // resource.
        if (!group || *group != itemGroup) {
            group = itemGroup;
            auto header = std::make_shared<LibraryItem>();
            header->header = QBLLocalizedString(QStringLiteral("LabelLibrary_group_") + itemGroup);
            rows.append(header);
        }
        rows.append(item);
    }
    applyRows(m_displayedRows, rows, *m_table, animated);
}

void LabelLibrary::openDisplayOptionsPopover()
{
    if (!m_optionsButton)
        return;
    PopoverRequest request;
    request.popover = sharedPopover();
    if (!request.popover)
        return;
    request.opener = this;
    request.className = QStringLiteral("LabelLibraryDisplayOptionsPopoverContent");
    request.view = m_optionsButton;
    request.edge = Popover::RightEdge;
    togglePopover(request);
}

void LabelLibrary::popoverWillClose(Popover& popover)
{
    // The popover is shared and may have another delegate by now, so only our own registration is
    // cleared.
    if (popover.delegate() == this)
        popover.setDelegate(nullptr);
}

void LabelLibrary::doubleClick(int row)
{
    // QList::value returns a null item for a row past the end, which the next check catches along
    // with headers.
    const LibraryItemPtr item = row >= 0 ? m_displayedRows.value(row) : nullptr;
    if (!item || item->entry < 0)
        return;
    const QString type = item->description.value(QStringLiteral("type")).toString();
    const auto document = this->document();
    const auto workspace = document ? document->currentWorkspace() : nullptr;
    const auto layer = workspace ? workspace->currentLayer() : nullptr;
    if (!layer || type.isEmpty())
        return;
    const _NSDoubleRange selection = workspace->selectionRange();
    auto label = Label::labelOfType(type);
    if (!label)
        return;
    if (Label::isRangeLabelForType(type)) {
        // A range label needs a selection with length. With a selection at 2 of length 3 it gets
        // location 2 and length 3; with length 0 it is not added, while a point label still lands
        // at 2.
        if (!(selection.length > 0))
            return;
        label->setLocation(selection.location);
        label->setLength(selection.length);
    } else {
        label->setLocation(selection.location);
    }
    label->setValueForUndefinedKey(layer->nameForNewLabelOfType(type), QStringLiteral("name"));
    // The index equals the current count, so the label goes after the existing ones.
    layer->insertLabels({label}, IndexSet(IndexSet::Index(layer->countOfLabels())));
}

bool LabelLibrary::writeRows(const IndexSet& rows, Pasteboard& pasteboard, Qt::KeyboardModifiers modifiers) const
{
    if (rows.isEmpty())
        return false;
    const LibraryItemPtr item = m_displayedRows.value(qsizetype(rows.firstIndex()));
    if (!item || item->entry < 0)
        return false;
    const QString type = item->description.value(QStringLiteral("type")).toString();
    QString part = QStringLiteral("location");
    // A range type drags its start, or its end with Option held; other types keep "location"
    // whatever the modifiers.
    if (Label::isRangeLabelForType(type))
        part = (modifiers & Modifier::Option) ? QStringLiteral("end") : QStringLiteral("start");
    const QByteArray data = PropertyList::write(QVariantMap{{QStringLiteral("type"), type}, {QStringLiteral("part"), part}});
    // Cleared only after the row has been accepted, so a refused drag leaves the pasteboard's
    // contents alone.
    pasteboard.clearContents();
    return pasteboard.addItem({{QString::fromLatin1(labelDescriptionType), data}});
}

bool LabelLibrary::isOwnRow(QObject* delegate) const
{
    // Matched by class name through the meta-object, so subclasses count too.
    return delegate && delegate->inherits("LabelLibraryCellView");
}

int LabelLibrary::numberOfRows(RowTableView&)
{
    return int(m_displayedRows.size());
}

QString LabelLibrary::identifierForRow(RowTableView&, int row)
{
    const LibraryItemPtr item = m_displayedRows.value(row);
    return item && item->isHeader() ? LibraryRows::groupIdentifier : cellIdentifier;
}

double LabelLibrary::heightOfRow(RowTableView&, int row)
{
    const LibraryItemPtr item = m_displayedRows.value(row);
    // Must choose by the same test as identifierForRow, or a header would get an entry's height.
    return item && item->isHeader() ? m_headerHeight : m_entryHeight;
}

bool LabelLibrary::isGroupRow(RowTableView&, int row)
{
    const LibraryItemPtr item = m_displayedRows.value(row);
    return item && item->isHeader();
}

void LabelLibrary::didAddRow(RowTableView&, QWidget* view, int row)
{
    LibraryRows::show(view, m_displayedRows.value(row).get());
}

void LabelLibrary::didRemoveRow(RowTableView&, QWidget* view, int)
{
    LibraryRows::show(view, nullptr);
}

void LabelLibrary::doubleClicked(RowTableView&, int row)
{
    doubleClick(row);
}

bool LabelLibrary::beginDrag(RowTableView& table, const IndexSet& rows)
{
    // The modifiers are read once as the drag begins; pressing Option later does not change the
    // part already written.
    if (!writeRows(rows, *Pasteboard::drag(), QGuiApplication::queryKeyboardModifiers()))
        return false;
    // The table allows multiple selection, but writeRows wrote only the first row, so only that
    // row is dragged.
    LibraryRows::runDrag(table, IndexSet(rows.firstIndex()));
    return true;
}
