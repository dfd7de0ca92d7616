/*
 * Lists the database's effect collections in a table that can be searched, filtered, sorted,
 * renamed and dragged from, and that accepts drops. Database notifications, the two pop-ups and
 * the search field all end in updateTableWithAnimation, which picks and sorts the collections,
 * adds manufacturer headers and hands the rows to the table. The filter pop-up's items hold
 * indexes into m_filters, so its contents are rebuilt before its selection is updated, and the
 * selection before the table, since it may reset the filter. Until the view is loaded, changes
 * only update the observations; setView then fills the widgets.
 */
#include "project/panes/EffectLibrary.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/DragBridge.h"
#include "platform/ui/PopUpButton.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Effect.h"
#include "project/shell/EffectsDatabase.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

QBL_REGISTER_CLASS(EffectLibrary, LibraryController);

namespace {

constexpr char channelConfigurationsType[] = "com.kestrelle.sonavel.effects.channelConfigurations";

QString text(const QString& key)
{
    return QBLLocalizedString(key);
}

}  // namespace

// ---- EffectLibraryFilter

bool EffectLibraryFilter::matches(const EffectsCollection& collection) const
{
    switch (kind) {
    case Kind::All:
        return true;
    case Kind::Favorite:
        return collection.isFavorite();
    case Kind::Used:
        // A valid date is what marks a collection as used.
        return collection.lastUsed().isValid();
    case Kind::Custom:
        return collection.isCustom();
    case Kind::BuiltIn:
        return collection.isBuiltIn();
    case Kind::ThirdParty:
        // Stricter than NonVendor below, which also lets through built-in collections that do not
        // list the vendor.
        return !collection.isBuiltIn() && !collection.manufacturers().contains(vendor);
    case Kind::NonVendor:
        return !collection.manufacturers().contains(vendor);
    case Kind::Category:
        return collection.category() == value;
    case Kind::Manufacturer:
        return collection.manufacturers().contains(value);
    }
    return false;
}

// ---- EffectLibraryTableView

QPixmap EffectLibraryTableView::dragImageForRows(const IndexSet& rows)
{
    const QPixmap standard = RowTableView::dragImageForRows(rows);
    const double ratio = standard.devicePixelRatio();
    // Pixmap widths are in device pixels, so the 26 points cut from the right are scaled first: a
    // 400 point image at ratio 2 is 800 pixels wide and becomes 748. A null or too narrow image
    // ends up at 0 and yields an empty pixmap.
    const int width = std::max(0, int(std::lround(standard.width() - 26 * ratio)));
    if (width == 0 || standard.isNull())
        return {};
    QPixmap image(width, standard.height());
    // Set before painting starts, so that the painter works in the same scaled coordinates as the
    // source; what lies past the new width is clipped.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawPixmap(QPointF(0, 0), standard);
    return image;
}

// ---- EffectLibrary

EffectLibrary::EffectLibrary()
{
    // No table exists yet, so this only starts the observations.
    setDatabase(EffectsDatabase::shared());
}

EffectLibrary::~EffectLibrary()
{
    // The connections and the table both refer to this object, so they are cut before its members
    // go.
    m_observations.clear();
    if (m_table)
        m_table->setDelegate(nullptr);
}

void EffectLibrary::setDatabase(EffectsDatabase* database)
{
    // A null database is still processed while m_observed lists collections, so that their
    // observations are ended.
    if (database == m_database && (database || m_observed.isEmpty()))
        return;
    m_observations.clear();
    m_observed.clear();
    m_database = database;
    if (database) {
        m_observations.connect(database, &EffectsDatabase::effectsCollectionsChanged, [this](const ToManyChange& change) {
            collectionsChanged(change);
        });
        // The collections in this list are not observed one by one; only a change of the list
        // itself refreshes the rows.
        m_observations.connect(database, &EffectsDatabase::unavailableCollectionsChanged, [this] {
            updateFilterPopupContents();
            updateFilterPopupSelection();
            updateTableWithAnimation(true);
        });
        observeCollections();
    }
    if (m_table) {
        updateFilterPopupContents();
        updateFilterPopupSelection();
        updateTableWithAnimation(false);
    }
}

void EffectLibrary::observeCollections()
{
    // Ends what is observed of collections gone, begins it for new ones.
    const QList<EffectsCollectionPtr> collections = m_database ? m_database->effectsCollections()
                                                               : QList<EffectsCollectionPtr>();
    QList<const void*> now;
    for (const auto& collection : collections)
        now.append(collection.get());
    // Collections are compared by address alone, because one that has left the database may
    // already be destroyed and must not be dereferenced.
    for (const void* old : std::as_const(m_observed))
        if (!now.contains(old))
            m_observations.removeAll(old);
    for (const auto& collection : collections) {
        EffectsCollection* c = collection.get();
        // Runs again after every list change, so collections already observed are skipped to avoid
        // double connections.
        if (m_observations.isObserving(c))
            continue;
        // A new name can move the row, so the collection is selected again once the table is in
        // its new order.
        m_observations.connect(c, &EffectsCollection::nameChanged, [this, c] {
            updateTableWithAnimation(true);
            selectCollection(c);
        });
        // The category may be a new one or the last of its kind, so the pop-up is rebuilt before
        // the rows are filtered.
        m_observations.connect(c, &EffectsCollection::categoryChanged, [this] {
            updateFilterPopupContents();
            updateFilterPopupSelection();
            updateTableWithAnimation(true);
        });
        m_observations.connect(c, &EffectsCollection::favoriteChanged, [this] { updateTableWithAnimation(true); });
        // The date affects both the used filter and the last-used order.
        m_observations.connect(c, &EffectsCollection::lastUsedChanged, [this] { updateTableWithAnimation(true); });
    }
    m_observed = now;
}

void EffectLibrary::collectionsChanged(const ToManyChange& change)
{
    observeCollections();
    updateFilterPopupContents();
    updateFilterPopupSelection();
    updateTableWithAnimation(true);
    // A single new collection gets selected; a larger insertion leaves the selection alone. This
    // comes after the refresh because selectCollection searches m_displayedRows, and it finds
    // nothing if the filter or search hides the collection.
    if (change.kind == ToManyChange::Kind::Insertion && change.indexes.count() == 1 && m_database)
        if (const auto collection = m_database->objectInEffectsCollectionsAtIndex(qsizetype(change.indexes.firstIndex())))
            selectCollection(collection.get());
}

void EffectLibrary::selectCollection(const EffectsCollection* collection)
{
    if (!m_table)
        return;
    for (qsizetype row = 0; row < m_displayedRows.size(); ++row)
        if (m_displayedRows[row]->collection.get() == collection) {
            m_table->selectRowIndexes(IndexSet(IndexSet::Index(row)), false);
            return;
        }
}

void EffectLibrary::setLibraryPane(LibraryPane* pane)
{
    // The visible rows let go of their collections before the pane they belong to changes.
    if (pane != libraryPane() && m_table)
        m_table->enumerateAvailableRowViews([](QWidget* view, int) {
            if (auto* row = dynamic_cast<LibraryRow*>(view))
                row->setCollection(nullptr);
        });
    // Compared before the base class takes the new pane, since afterwards the two would be equal.
    const bool changed = pane != libraryPane();
    LibraryController::setLibraryPane(pane);
    if (changed)
        updateTableWithAnimation(false);
}

RowTableView* EffectLibrary::table()
{
    // Asking for the view first loads it if needed; without that the widget pointer could still be
    // null. The three accessors below do the same.
    view();
    return m_table;
}

QComboBox* EffectLibrary::filterPopup()
{
    view();
    return m_filterPopup;
}

QComboBox* EffectLibrary::sortPopup()
{
    view();
    return m_sortPopup;
}

QLineEdit* EffectLibrary::searchField()
{
    view();
    return m_searchField;
}

QStringList EffectLibrary::sortKeys()
{
    // These keys fill the sort pop-up in this order, end the names of its localized titles and are
    // the only values setSortKey accepts. A key added here sorts by name until
    // updateTableWithAnimation has a case for it.
    return {QStringLiteral("nameAscending"), QStringLiteral("nameDescending"), QStringLiteral("manufacturer"),
            QStringLiteral("lastUsed")};
}

QWidget* EffectLibrary::loadView()
{
    // Its rows are the database's collections: a start put off happens now.
    if (m_database)
        m_database->ensureStarted();
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    m_filterPopup = new PopUpButton(view);
    QFont small = m_filterPopup->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_filterPopup->setFont(small);
    m_sortPopup = new PopUpButton(view);
    m_sortPopup->setFont(small);
    for (const QString& key : sortKeys())
        m_sortPopup->addItem(text(QStringLiteral("EffectLibrary_sort_") + key), key);
    auto* popups = new QHBoxLayout;
    m_popupsRow = popups;
    popups->setContentsMargins(6, 0, 6, 0);
    popups->addWidget(m_filterPopup);
    popups->addStretch();
    popups->addWidget(m_sortPopup);
    column->addLayout(popups);
    m_searchField = LibraryRows::addSearchField(view, QStringLiteral("EffectLibrary_search"));
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(6, 0, 6, 0);
    searchRow->addWidget(m_searchField);
    column->addLayout(searchRow);
    m_table = new EffectLibraryTableView(view);
    m_table->setRowHeight(LibraryRows::rowHeight(view->font(), 22));
    m_table->setAllowsMultipleSelection(true);
    m_table->registerRowFactory(LibraryRows::groupIdentifier, [] { return new LibraryGroupRow; });
    // The two identifiers registered here are the ones identifierForRow returns.
    m_table->registerRowFactory(cellIdentifier, LibraryRows::factory(cellClass));
    m_table->setDelegate(this);
    column->addWidget(m_table, 1);
    new DragBridge::DropTarget(
        m_table->viewport(), [this](DropInfo& info) { return validateDrop(info); },
        [this](DropInfo& info) { return acceptDrop(info); });
    // activated is emitted only for the user's choice, not for setCurrentIndex, so updating a
    // pop-up from code does not come back through these handlers.
    connect(m_filterPopup, &QComboBox::activated, this, [this] { filterPopupChanged(); });
    connect(m_sortPopup, &QComboBox::activated, this, [this] { sortPopupChanged(); });
    connect(m_searchField, &QLineEdit::textChanged, this, [this] { searchTextChanged(); });
    // The view is the filter pop-up's parent; eventFilter watches its resizes to fit the pop-up's
    // width again.
    view->installEventFilter(this);
    return view;
}

void EffectLibrary::setView(QWidget* view)
{
    LibraryController::setView(view);
    if (!view)
        return;
    // Contents come before selections, because a selection can only be found among existing items.
    // The first fill of the table is not animated.
    updateFilterPopupContents();
    updateFilterPopupSelection();
    updateSortPopupSelection();
    updateTableWithAnimation(false);
}

// ---- filter and sort

void EffectLibrary::updateFilterPopupContents()
{
    if (!m_filterPopup)
        return;
    // Both are emptied together, since old item data would point into the wrong list.
    m_filterPopup->clear();
    m_filters.clear();
    using Kind = EffectLibraryFilter::Kind;
    // The item's data is the index its filter is about to get, so it must be read before the
    // append. Item and filter positions differ because of separators: the first separator is item
    // 1, so the favourites are item 2 but filter 1.
    const auto add = [this](const QString& title, EffectLibraryFilter filter) {
        m_filterPopup->addItem(title, int(m_filters.size()));
        m_filters.append(std::move(filter));
    };
    const auto separator = [this] { m_filterPopup->insertSeparator(m_filterPopup->count()); };
    add(text(QStringLiteral("EffectLibrary_filter_all")), {Kind::All, {}});
    separator();
    add(text(QStringLiteral("EffectLibrary_filter_favorite")), {Kind::Favorite, {}});
    add(text(QStringLiteral("EffectLibrary_filter_used")), {Kind::Used, {}});
    add(text(QStringLiteral("EffectLibrary_filter_custom")), {Kind::Custom, {}});
    add(text(QStringLiteral("EffectLibrary_filter_builtIn")), {Kind::BuiltIn, {}});
    add(text(QStringLiteral("EffectLibrary_filter_thirdParty")), {Kind::ThirdParty, {}});
    add(text(QStringLiteral("EffectLibrary_filter_nonApple")), {Kind::NonVendor, {}});
    QStringList categories;
    QStringList manufacturers;
    if (m_database) {
        // Unavailable collections count too, since the table lists them and they can be filtered
        // like the others.
        for (const auto& collection : m_database->effectsCollections() + m_database->unavailableCollections()) {
            if (!collection->category().isEmpty() && !categories.contains(collection->category()))
                categories.append(collection->category());
            for (const QString& manufacturer : collection->manufacturers())
                if (!manufacturers.contains(manufacturer))
                    manufacturers.append(manufacturer);
        }
    }
    const auto caseless = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; };
    // Sorted by the category's key, not by the localized title shown for it. Entries that differ
    // only in case both stay, in the order they were met.
    std::stable_sort(categories.begin(), categories.end(), caseless);
    std::stable_sort(manufacturers.begin(), manufacturers.end(), caseless);
    separator();
    for (const QString& category : std::as_const(categories))
        add(text(QStringLiteral("EffectLibrary_category_") + category), {Kind::Category, category});
    separator();
    for (const QString& manufacturer : std::as_const(manufacturers))
        add(manufacturer, {Kind::Manufacturer, manufacturer});
}

void EffectLibrary::updateFilterPopupSelection()
{
    if (!m_filterPopup)
        return;
    const qsizetype index = m_filters.indexOf(m_filter);
    // setFilter calls this method again, but the first filter is then found at index 0, so the
    // nesting ends there; that call also refreshes the table.
    if (index < 0) {
        // A category or manufacturer that has gone: back to all.
        if (!m_filters.isEmpty() && !(m_filter == m_filters.first()))
            setFilter(m_filters.first());
        return;
    }
    for (int item = 0; item < m_filterPopup->count(); ++item)
        if (m_filterPopup->itemData(item).isValid() && m_filterPopup->itemData(item).toInt() == index)
            m_filterPopup->setCurrentIndex(item);
    // The style's frame and arrow around the title (a fixed allowance clips
    // it under styles with wider arrows), at most the maximum.
    QStyleOptionComboBox option;
    option.initFrom(m_filterPopup);
    const int titleWidth =
        int(std::ceil(QFontMetricsF(m_filterPopup->font()).horizontalAdvance(m_filterPopup->currentText())));
    const int width = m_filterPopup->style()
                          ->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(titleWidth, m_filterPopup->height()),
                                             m_filterPopup)
                          .width();
    // At most the maximum, or what the sort pop-up leaves of the row where
    // that is more (a larger system font's titles).
    int maximum = filterPopupMaximumWidth;
    if (QWidget* row = m_filterPopup->parentWidget(); row && row->width() > 0) {
        const QMargins margins = m_popupsRow ? m_popupsRow->contentsMargins() : QMargins();
        const int spacing = m_popupsRow ? m_popupsRow->spacing() : 0;
        // With margins of 6 on each side and a spacing of 6, a row 400 wide beside a sort pop-up
        // of 120 leaves 262, which counts only if it exceeds the fixed maximum.
        maximum = std::max(maximum, row->width() - margins.left() - margins.right() - spacing
                                        - m_sortPopup->sizeHint().width());
    }
    m_filterPopup->setFixedWidth(std::min(maximum, width));
}

bool EffectLibrary::eventFilter(QObject* watched, QEvent* event)
{
    // The filter pop-up takes what the row leaves at its new width.
    if (event->type() == QEvent::Resize && m_filterPopup && watched == m_filterPopup->parentWidget())
        updateFilterPopupSelection();
    // The resize is only watched, so it still goes on to the base class.
    return LibraryController::eventFilter(watched, event);
}

void EffectLibrary::updateSortPopupSelection()
{
    if (m_sortPopup)
        m_sortPopup->setCurrentIndex(m_sortPopup->findData(m_sortKey));
}

void EffectLibrary::setFilter(const EffectLibraryFilter& filter)
{
    if (filter == m_filter)
        return;
    // The argument may refer to an entry of m_filters, so it is copied here before anything else
    // happens.
    m_filter = filter;
    updateFilterPopupSelection();
    updateTableWithAnimation(true);
}

void EffectLibrary::setSortKey(const QString& key)
{
    // An unknown key is ignored and the current order stays.
    if (key == m_sortKey || !sortKeys().contains(key))
        return;
    m_sortKey = key;
    updateSortPopupSelection();
    updateTableWithAnimation(true);
}

void EffectLibrary::filterPopupChanged()
{
    const QVariant data = m_filterPopup->currentData();
    // A separator or an index outside m_filters changes nothing.
    if (data.isValid() && data.toInt() >= 0 && data.toInt() < m_filters.size())
        setFilter(m_filters[data.toInt()]);
}

void EffectLibrary::sortPopupChanged()
{
    setSortKey(m_sortPopup->currentData().toString());
}

// ---- the list

void EffectLibrary::updateTableWithAnimation(bool animated)
{
    if (!m_table)
        return;
    // Each value is read once per refresh, each name folded once per name.
    struct Entry {
        EffectsCollectionPtr collection;
        QString name;
        QString firstManufacturer;
        QDateTime lastUsed;
    };
    // The search text and the names go through the same folding, so they can be compared directly.
    const QString search = QBLExtension::foldedForSearch(m_searchField->text());
    std::vector<Entry> kept;
    QHash<const EffectsCollection*, std::pair<QString, QString>> folded;
    if (m_database) {
        // Plug-ins that cannot be used are listed too, greyed with why
        // (their rows say), rather than left out without a word.
        const QList<EffectsCollectionPtr> unavailable = m_database->unavailableCollections();
        const QList<EffectsCollectionPtr> collections = m_database->effectsCollections() + unavailable;
        // The unavailable collections sit at the end of the joined list: with 5 in all and 2
        // unavailable, indexes 0 to 2 are the database's usual ones.
        const qsizetype stored = collections.size() - unavailable.size();
        kept.reserve(std::size_t(collections.size()));
        folded.reserve(collections.size());
        for (qsizetype i = 0; i < collections.size(); ++i) {
            const EffectsCollectionPtr& collection = collections[i];
            // Collections from the usual list are dropped when they lack effects or are not
            // available; the test does not apply to the unavailable ones, which are meant to be
            // shown.
            if (i < stored && (collection->hasMissingEffects() || !collection->isAvailable()))
                continue;
            if (!m_filter.matches(*collection))
                continue;
            const QString name = collection->name();
            if (!search.isEmpty()) {
                // A cached folding counts only if the name it was made from is still the
                // collection's name, so a rename folds again.
                auto cached = m_foldedNames.constFind(collection.get());
                const QString foldedName = cached != m_foldedNames.constEnd() && cached->first == name
                                               ? cached->second
                                               : QBLExtension::foldedForSearch(name);
                // Stored before the match is tested, because a name that fails this search may
                // match the next one.
                folded.insert(collection.get(), {name, foldedName});
                if (!foldedName.contains(search))
                    continue;
            }
            kept.push_back({collection, name, collection->firstManufacturer(), collection->lastUsed()});
        }
    }
    // Replacing the whole cache drops the collections that were not looked at this time. An empty
    // search folds nothing and leaves the earlier cache in place.
    if (!search.isEmpty())
        m_foldedNames = std::move(folded);
    const auto& key = m_sortKey;
    // The key read once, not at each of the sort's comparisons.
    enum class Order { Name, NameDescending, Manufacturer, LastUsed };
    const Order order = key == QLatin1String("nameDescending") ? Order::NameDescending
                        : key == QLatin1String("manufacturer") ? Order::Manufacturer
                        : key == QLatin1String("lastUsed")     ? Order::LastUsed
                                                               : Order::Name;
    // The sort is stable, so collections that compare equal keep the database's order.
    std::stable_sort(kept.begin(), kept.end(), [order](const Entry& a, const Entry& b) {
        switch (order) {
        case Order::NameDescending:
            return QBLExtension::naturalCompare(a.name, b.name) > 0;
        case Order::Manufacturer: {
            // This exact comparison must agree with the one that starts a header below. Equal
            // manufacturers then stand together and get one header; a comparison ignoring case
            // could mix two spellings and repeat their headers.
            const int first = a.firstManufacturer.compare(b.firstManufacturer);
            return first != 0 ? first < 0 : a.name.compare(b.name) < 0;
        }
        case Order::LastUsed:
            // Most recent first, never used last.
            if (a.lastUsed.isValid() != b.lastUsed.isValid())
                return a.lastUsed.isValid();
            // Here both dates are valid or neither is, as the mixed case was decided above.
            return a.lastUsed > b.lastUsed;
        case Order::Name:
            break;
        }
        return QBLExtension::naturalCompare(a.name, b.name) < 0;
    });
    QList<LibraryItemPtr> rows;
    rows.reserve(qsizetype(kept.size()));
    // Headers appear only in the manufacturer order: collections by A, A and B give the rows
    // header, item, item, header, item, five in all.
    const bool groups = key == QLatin1String("manufacturer");
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const Entry& entry = kept[i];
        // A header is tied to the collection that opens its run.
        if (groups && (i == 0 || entry.firstManufacturer != kept[i - 1].firstManufacturer))
            rows.append(m_items.header(entry.collection.get(), entry.firstManufacturer));
        rows.append(m_items.item(entry.collection.get(),
                                 [&entry](LibraryItem& item) { item.collection = entry.collection; }));
    }
    m_items.sweep();
    applyRows(m_displayedRows, rows, *m_table, animated);
}

int EffectLibrary::numberOfRows(RowTableView&)
{
    return int(m_displayedRows.size());
}

QString EffectLibrary::identifierForRow(RowTableView&, int row)
{
    // value() yields a null item for a row outside the list, which is then treated as an ordinary
    // cell rather than an access out of range.
    const LibraryItemPtr item = m_displayedRows.value(row);
    return item && item->isHeader() ? LibraryRows::groupIdentifier : cellIdentifier;
}

bool EffectLibrary::isGroupRow(RowTableView&, int row)
{
    const LibraryItemPtr item = m_displayedRows.value(row);
    return item && item->isHeader();
}

void EffectLibrary::didAddRow(RowTableView&, QWidget* view, int row)
{
    LibraryRows::show(view, m_displayedRows.value(row).get());
    // A view that already has its callback keeps it. The callback captures the view, not the row,
    // and titleChanged looks the row up when it runs, so it stays right when rows move.
    if (auto* cell = dynamic_cast<LibraryRow*>(view))
        if (!cell->titleChanged)
            cell->titleChanged = [this, view] { titleChanged(view); };
}

void EffectLibrary::didRemoveRow(RowTableView&, QWidget* view, int)
{
    // Showing nothing in the removed view ends its tie to the item.
    LibraryRows::show(view, nullptr);
}

bool EffectLibrary::isOwnRow(QObject* delegate) const
{
    // Matched by the class name in Qt's meta-object data, so renaming that class means changing
    // this string as well.
    return delegate && delegate->inherits("EffectLibraryCellView");
}

// ---- drags

bool EffectLibrary::writeRows(const IndexSet& rows, Pasteboard& pasteboard)
{
    QList<EffectsCollectionPtr> collections;
    for (const IndexSet::Index row : rows) {
        const LibraryItemPtr item = m_displayedRows.value(qsizetype(row));
        // One row without a collection, or with an unavailable one, refuses the whole drag.
        // Nothing has been written by then, so the pasteboard keeps its contents.
        if (!item || !item->collection || !item->collection->unavailableReason().isEmpty())
            return false;
        collections.append(item->collection);
    }
    if (collections.isEmpty())
        return false;
    QList<QByteArray> items;
    QVariantList configurations;
    for (const auto& collection : std::as_const(collections)) {
        // Every effect adds one entry to both lists, so position n in one belongs to position n in
        // the other, across collection borders.
        for (const auto& effect : collection->effects()) {
            const QVariantMap settings = effect->settings();
            items.append(KeyedArchive::archive(settings));
            // Every effect lists one entry; settings without one take any.
            const QVariant configuration = settings.value(QStringLiteral("channelConfigurations"));
            configurations.append(configuration.isValid() ? configuration
                                                          : QVariant(QVariantList{QVariant(QVariantList{-1, -1})}));
        }
    }
    // One time is taken for all, so collections dragged together share the same last use.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Each change notifies and can refresh the table, so the loop runs over the list gathered
    // above and not over m_displayedRows.
    for (const auto& collection : std::as_const(collections))
        collection->setLastUsed(now);
    pasteboard.clearContents();
    for (const QByteArray& data : std::as_const(items))
        pasteboard.addItem({{QString::fromLatin1(Effect::settingsType), data}});
    // The configurations follow as one last item: three effects give three settings items and then
    // this one, four in all.
    pasteboard.addItem({{QString::fromLatin1(channelConfigurationsType),
                         PropertyList::write(QVariantMap{{QStringLiteral("channelConfigurations"), configurations}})}});
    return true;
}

bool EffectLibrary::beginDrag(RowTableView& table, const IndexSet& rows)
{
    // The pasteboard is filled before the drag starts; if the rows cannot be written, no drag
    // begins.
    if (!writeRows(rows, *Pasteboard::drag()))
        return false;
    LibraryRows::runDrag(table, rows);
    return true;
}

quint64 EffectLibrary::validateDrop(const DropInfo& info) const
{
    if (!info.pasteboard || !m_database)
        return DragOperation::None;
    // One item carrying an index path is enough to accept the drop, whatever the other items hold.
    for (qsizetype i = 0; i < info.pasteboard->itemCount(); ++i)
        if (info.pasteboard->types(i).contains(QString::fromLatin1(Effect::indexPathType)))
            return DragOperation::Copy;
    return DragOperation::None;
}

bool EffectLibrary::acceptDrop(const DropInfo& info)
{
    // Checked again here, which also ensures that the pasteboard and the database used below are
    // not null.
    if (validateDrop(info) == DragOperation::None)
        return false;
    QList<std::shared_ptr<Effect>> effects;
    for (auto& effect : info.pasteboard->readObjects<Effect>())
        effects.append(effect);
    QBLErrorRef error;
    if (!m_database->addCustomEffectsCollectionFromEffects(effects, &error) && error)
        error->alert();
    // The drop counts as taken even when no collection could be added; an error, if one was given,
    // has been shown.
    return true;
}

// ---- editing

void EffectLibrary::titleChanged(QWidget* view)
{
    auto* cell = dynamic_cast<LibraryRow*>(view);
    // Without a table or a row for this view the index is -1, which gives a null item and ends the
    // edit below.
    const int row = m_table ? m_table->rowForView(view) : -1;
    const LibraryItemPtr item = m_displayedRows.value(row);
    if (!cell || !cell->textField() || !item || !item->collection)
        return;
    // Held in a shared pointer of its own, because setName can refresh the table and replace the
    // displayed items.
    const auto collection = item->collection;
    const QString name = cell->textField()->text();
    if (!name.isEmpty() && name != collection->name())
        collection->setName(name);
    // Reading the name back restores the old one after an empty entry and otherwise shows what the
    // collection now holds.
    cell->textField()->setText(collection->name());
}

QList<EffectsCollectionPtr> EffectLibrary::selectedCollections() const
{
    QList<EffectsCollectionPtr> collections;
    if (m_table)
        for (const IndexSet::Index row : m_table->selectedRowIndexes())
            if (const LibraryItemPtr item = m_displayedRows.value(qsizetype(row)); item && item->collection)
                collections.append(item->collection);
    return collections;
}

bool EffectLibrary::canDeleteSelected() const
{
    const auto collections = selectedCollections();
    // Needed because all_of is true for an empty list. In a mixed selection, one collection that
    // is not custom blocks the deletion.
    if (collections.isEmpty())
        return false;
    return std::all_of(collections.begin(), collections.end(), [](const auto& c) { return c->isCustom(); });
}

void EffectLibrary::deleteSelected()
{
    if (!canDeleteSelected())
        return;
    // Fixed before the alert opens, so the answer applies to the collections chosen then, even if
    // the selection changes meanwhile.
    const auto collections = selectedCollections();
    Alert alert;
    alert.messageText = text(QStringLiteral("EffectLibrary_deleteAlert_title"));
    alert.informativeText = text(QStringLiteral("EffectLibrary_deleteAlert_message"));
    alert.buttons = {text(QStringLiteral("EffectLibrary_deleteAlert_delete")),
                     text(QStringLiteral("EffectLibrary_deleteAlert_cancel"))};
    // The answer may arrive after this controller has gone; the guarded pointer is then null and
    // the handler does nothing.
    QPointer<EffectLibrary> self(this);
    AlertPresenter::shared().present(alert, view()->window(), [self, collections](int response) {
        if (!self || response != NSAlertFirstButtonReturn)
            return;
        // Open name fields are aborted before the removal, while their rows still stand for the
        // same collections.
        if (self->m_table)
            self->m_table->enumerateAvailableRowViews([](QWidget* view, int) {
                if (auto* row = dynamic_cast<LibraryRow*>(view))
                    row->abortEditing();
            });
        QBLErrorRef error;
        if (self->m_database && !self->m_database->removeCustomEffectsCollections(collections, &error) && error)
            error->alert();
    });
}

bool EffectLibrary::respondsToAction(const QString& action) const
{
    return action == QLatin1String("delete:");
}

ActionValidation EffectLibrary::validateAction(const QString& action, const ActionSender&)
{
    ActionValidation validation;
    if (action == QLatin1String("delete:"))
        validation.enabled = canDeleteSelected();
    return validation;
}

void EffectLibrary::performAction(const QString& action, const ActionSender&)
{
    if (action == QLatin1String("delete:"))
        deleteSelected();
}

bool EffectLibrary::keyPressed(RowTableView&, QKeyEvent* event)
{
    // Backspace is bound to "delete:" in the command tree; Delete is not.
    if (event->key() == Qt::Key_Delete) {
        // The key is consumed even when the selection cannot be deleted; deleteSelected makes that
        // check itself.
        deleteSelected();
        return true;
    }
    return false;
}
