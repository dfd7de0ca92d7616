/*
 * Lists a document's assets with a filter, a sort order and a search, mirrors the list's selection
 * into the assets, and turns deletions and file drops into scripts. attach observes the document
 * and its assets, and their changes drop the caches they make stale. updateWithAnimation asks
 * result() for the wanted rows, which come from an order cached per sort key, and then reads the
 * selection back from the assets. m_readingSelection and m_writingSelection keep list and assets
 * from answering each other. Dropped arrangements need no script and become assets directly.
 */
#include "project/panes/AssetLibrary.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptQuoting.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/DragBridge.h"
#include "platform/ui/FirstWindow.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Popover.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Arrangement.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/JobScripts.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/panes/AssetLibraryCellView.h"
#include "project/panes/LibraryPane.h"
#include "project/window/WindowController.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QSet>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kAssetLibraryRowIdentifier = QStringLiteral("assetCell");
const QString kAll = QStringLiteral("all");

QString assetLibraryText(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// Each pair is a localization key and the value stored as the item's data. The values are the ones
// matchesFilter compares with, so both have to change together.
const std::pair<const char*, const char*> kFilterItems[] = {
    {"AssetLibrary_filter_all", "all"},
    {"AssetLibrary_filter_available", "available"},
    {"AssetLibrary_filter_inProgress", "inProgress"},
    {"AssetLibrary_filter_failed", "failed"},
};

// The data values are the sort keys: "name" is handled in result(), the others in sortValue. A new
// key needs a branch in one of them.
const std::pair<const char*, const char*> kSortItems[] = {
    {"AssetLibrary_sort_name", "name"},
    {"AssetLibrary_sort_length", "length"},
    {"AssetLibrary_sort_sampleRate", "sampleRate"},
    {"AssetLibrary_sort_countOfChannels", "countOfChannels"},
};

// Returns the text to show to the user, or an empty string when there is no error to report.
QString defaultRun(const QString& source, bool asynchronous)
{
    Script::Options options;
    // An import waits for its jobs.
    options.defaultTimeout = JobScripts::Timeout;
    const auto script = Script::scriptWithSource(source, options);
    if (!script)
        return {};
    // Returns as soon as the script has been started, so an empty answer here says nothing about
    // how it ends.
    if (asynchronous) {
        script->executeAsynchronously();
        return {};
    }
    PlatformError error;
    script->executeSynchronously(&error);
    if (error.isNull())
        return {};
    const QString description = error.localizedDescription();
    // An error without a description is still reported, as its domain and code, because an empty
    // string would read as no error.
    return description.isEmpty() ? QStringLiteral("%1 %2").arg(error.domain).arg(error.code) : description;
}

// One runner shared by all libraries. As a local static it is created on first use, so it does not
// depend on the order of static initialization.
AssetLibrary::ScriptRunner& scriptRunner()
{
    static AssetLibrary::ScriptRunner runner = &defaultRun;
    return runner;
}

const bool s_assetLibraryRegistered = [] {
    ClassRegistration<AssetLibrary, LibraryController>();
    return true;
}();

}  // namespace

// ---- table

QPixmap AssetLibraryTableView::dragImageForRows(const IndexSet& rows)
{
    return RowLists::narrowedDragImage(RowTableView::dragImageForRows(rows), 26);
}

// ---- AssetLibrary

AssetLibrary::AssetLibrary()
    : RowList(kAssetLibraryRowIdentifier, RowHeight, &AssetLibraryCellView::setAsset)
{
}

AssetLibrary::~AssetLibrary()
{
    detach();
}

bool AssetLibrary::isOwnRow(QObject* delegate) const
{
    return qobject_cast<AssetLibraryCellView*>(delegate) != nullptr;
}

QWidget* AssetLibrary::loadView()
{
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const RowLists::BarLines controls = RowLists::barLines(new QWidget(view));
    m_filterPopup = new PopUpButton(controls.bar);
    m_filterPopup->setFont(controls.small);
    for (const auto& [key, filter] : kFilterItems)
        m_filterPopup->addItem(assetLibraryText(key), QString::fromLatin1(filter));
    m_sortPopup = new PopUpButton(controls.bar);
    m_sortPopup->setFont(controls.small);
    for (const auto& [key, property] : kSortItems)
        m_sortPopup->addItem(assetLibraryText(key), QString::fromLatin1(property));
    RowLists::narrowSortPopup(*m_sortPopup);
    m_searchField = RowLists::searchField(controls.bar, assetLibraryText("AssetLibrary_search_placeholder"), controls.small);
    controls.row->addWidget(m_filterPopup);
    controls.row->addWidget(m_sortPopup, 1);
    controls.finish(m_searchField);
    column->addWidget(controls.bar);

    m_table = makeTable<AssetLibraryTableView>(view);
    // The viewport takes the drops: the whole list is the target.
    new DragBridge::DropTarget(
        m_table->viewport(), [this](DropInfo& info) { return validateDrop(info); },
        [this](DropInfo& info) { return acceptDrop(info); });
    column->addWidget(m_table, 1);

    // activated is sent for a choice by the user, not when updateControls selects an item, so
    // setting the controls from code does not come back as a change.
    QObject::connect(m_filterPopup, &QComboBox::activated, this, [this] { filterPopupChanged(); });
    QObject::connect(m_sortPopup, &QComboBox::activated, this, [this] { sortPopupChanged(); });
    QObject::connect(m_searchField, &QLineEdit::textChanged, this, [this] { searchTextChanged(); });
    return view;
}

// ---- attaching and observing

void AssetLibrary::setLibraryPane(LibraryPane* pane)
{
    // Setting the same pane again keeps the observations and caches as they are.
    if (pane == libraryPane())
        return;
    // The old document is let go before the pane changes, so none of its reports can reach the
    // library while it is between panes.
    detach();
    LibraryController::setLibraryPane(pane);
    // Without a pane the library shows nothing, whatever window holds it.
    if (pane)
        attach(document());
    // Makes sure the controls and table exist, since the two calls below return without doing
    // anything when they do not.
    view();
    updateControls();
    updateWithAnimation(false);
}

// Undoes attach and empties both caches. Search entries are keyed by the asset's address, so they
// must not outlive the assets they describe.
void AssetLibrary::detach()
{
    detachRows(m_table);
    m_observations.clear();
    m_assets.clear();
    m_document.reset();
    m_searchEntries.clear();
    m_sorted.clear();
}

void AssetLibrary::attach(const std::shared_ptr<Document>& document)
{
    if (!document)
        return;
    m_document = document;
    // The tracked list has to start equal to the document's, because assetsChanged works out what
    // came and went by comparing against it.
    m_assets.reset(document->assets());
    for (const auto& asset : document->assets())
        beginObservingAsset(asset);
    m_observations.connect(document.get(), &Document::assetsChanged,
                           [this](const ToManyChange& change) { assetsChanged(change); });
}

void AssetLibrary::beginObservingAsset(const std::shared_ptr<Asset>& asset)
{
    // Used only as a key to look up the asset's entry and never dereferenced, so the callbacks
    // hold no ownership of the asset.
    const Asset* key = asset.get();
    m_observations.connect(asset.get(), &Asset::selectedChanged, [this] {
        // An asset selected from elsewhere brings this library forward and updates the rows. While
        // selectionDidChange is writing, the update returns at once.
        showThisLibrary();
        updateWithAnimation(true);
    });
    // A job's end moves the asset between the filters and changes its
    // length and rate.
    m_observations.connect(asset.get(), &Asset::operationChanged, [this, key] {
        contentChanged(key);
        // Under the "all" filter and the name order, a job's start or end can neither hide nor
        // move a row, so the list is left alone.
        if (m_filter != kAll || m_sortKey != QLatin1String("name"))
            updateWithAnimation(true);
    });
    m_observations.connect(asset->arrangement().get(), &QBLAudioArrangement::channelsChanged,
                           [this, key](const ToManyChange&) { contentChanged(key); });
    // The name order and the search words are kept per name.
    m_observations.connect(asset.get(), &Asset::nameChanged, [this, key] {
        // The entry holds the old name and its folded form, so it is removed whole. Every cached
        // order goes too, not just the one by name, because each carries a copy of the folded name
        // for searching.
        m_searchEntries.remove(key);
        m_sorted.clear();
    });
}

void AssetLibrary::endObservingAsset(const std::shared_ptr<Asset>& asset)
{
    m_observations.removeAll(asset.get());
    // A later asset could be allocated at the same address and would then find this one's name and
    // values.
    m_searchEntries.remove(asset.get());
}

void AssetLibrary::assetsChanged(const ToManyChange& change)
{
    const auto document = m_document.lock();
    if (!document)
        return;
    showThisLibrary();
    // Compares the tracked list with the document's present one, so observing starts and stops for
    // just the assets that really came or went.
    const auto delta = m_assets.apply(change, document->assets());
    for (const auto& asset : delta.removed)
        endObservingAsset(asset);
    for (const auto& asset : delta.inserted)
        beginObservingAsset(asset);
    // Every cached order still lists the old set of assets, whichever key it was sorted by.
    m_sorted.clear();
    updateWithAnimation(true);
}

void AssetLibrary::showThisLibrary()
{
    if (LibraryPane* pane = libraryPane())
        pane->setCurrentLibraryIdentifier(QStringLiteral("asset"));
}

// ---- the list

void AssetLibrary::updateControls()
{
    if (!m_filterPopup)
        return;
    QBLExtension::selectItemWithData(*m_filterPopup, m_filter);
    const QString title = m_filterPopup->currentIndex() >= 0 ? m_filterPopup->currentText() : QString();
    // The title in the small font plus 24 points, or the style's frame and
    // arrow around it where they take more, never above the cap.
    const QFontMetrics metrics(m_filterPopup->font());
    QStyleOptionComboBox option;
    option.initFrom(m_filterPopup);
    option.currentText = title;
    const int styled = m_filterPopup->style()
                           ->sizeFromContents(QStyle::CT_ComboBox, &option,
                                              QSize(metrics.horizontalAdvance(title), metrics.height()), m_filterPopup)
                           .width();
    // A title 50 wide asks for 74; if the style needs 80, the result is 80. The cap is applied
    // last and wins over both.
    m_filterPopup->setFixedWidth(std::min(std::max(styled, metrics.horizontalAdvance(title) + 24), MaximumFilterPopupWidth));
    QBLExtension::selectItemWithData(*m_sortPopup, m_sortKey);
}

void AssetLibrary::setFilterPredicate(const QString& filter)
{
    // An unchanged filter costs no update, which also covers picking the current item again in the
    // popup.
    if (filter == m_filter)
        return;
    m_filter = filter;
    updateControls();
    updateWithAnimation(true);
}

void AssetLibrary::setSortKey(const QString& key)
{
    if (key == m_sortKey)
        return;
    m_sortKey = key;
    updateControls();
    updateWithAnimation(true);
}

void AssetLibrary::filterPopupChanged()
{
    setFilterPredicate(m_filterPopup->currentData().toString());
}

void AssetLibrary::sortPopupChanged()
{
    setSortKey(m_sortPopup->currentData().toString());
}

void AssetLibrary::searchTextChanged()
{
    updateWithAnimation(true);
}

// An asset with a job is in progress whatever its channels. Without one, having channels means
// available and having none means failed, so each asset falls under exactly one of the three. An
// unknown filter matches nothing.
bool AssetLibrary::matchesFilter(const Asset& asset, const QString& filter)
{
    if (filter.isEmpty() || filter == kAll)
        return true;
    const bool busy = asset.operation() != nullptr;
    if (filter == QLatin1String("available"))
        return !busy && asset.countOfChannels() > 0;
    if (filter == QLatin1String("inProgress"))
        return busy;
    if (filter == QLatin1String("failed"))
        return !busy && asset.countOfChannels() == 0;
    return false;
}

// Folding the name is done once per asset and kept until the name changes. The numeric values are
// not read here but in sortValue, when a sort first needs them.
AssetLibrary::SearchEntry& AssetLibrary::searchEntry(const Asset& asset)
{
    auto it = m_searchEntries.find(&asset);
    if (it == m_searchEntries.end()) {
        const QString name = asset.name();
        it = m_searchEntries.insert(&asset, {name, QBLExtension::foldedForSearch(name)});
    }
    return *it;
}

// Called when an asset's job or channels change. The entry keeps its name and is marked for
// rereading, and the orders by value are dropped.
void AssetLibrary::contentChanged(const Asset* asset)
{
    const auto it = m_searchEntries.find(asset);
    if (it != m_searchEntries.end())
        it->valuesRead = false;
    // The name order stays.
    for (auto it = m_sorted.begin(); it != m_sorted.end();)
        it = it->first == QLatin1String("name") ? std::next(it) : m_sorted.erase(it);
}

double AssetLibrary::sortValue(const Asset& asset)
{
    SearchEntry& entry = searchEntry(asset);
    // Length, rate and channel count are read together, so switching between these sort keys does
    // not ask the assets again.
    if (!entry.valuesRead) {
        entry.length = asset.length();
        entry.sampleRate = asset.sampleRate();
        entry.channels = double(asset.countOfChannels());
        entry.valuesRead = true;
    }
    if (m_sortKey == QLatin1String("length"))
        return entry.length;
    if (m_sortKey == QLatin1String("sampleRate"))
        return entry.sampleRate;
    if (m_sortKey == QLatin1String("countOfChannels"))
        return entry.channels;
    // With an unknown key all values are equal, and the stable sort leaves the document's order.
    return 0;
}

QList<std::shared_ptr<Asset>> AssetLibrary::result()
{
    QList<std::shared_ptr<Asset>> assets;
    const auto document = m_document.lock();
    if (!document)
        return assets;

    // The sorted order is kept per key and holds all assets, without filter or search. Typing in
    // the search field therefore sorts nothing again and only runs the loop further down.
    auto found = m_sorted.find(m_sortKey);
    if (found == m_sorted.end()) {
        std::vector<Ordered> sorted;
        sorted.reserve(std::size_t(document->countOfAssets()));
        if (m_sortKey == QLatin1String("name")) {
            for (const auto& asset : document->assets()) {
                const SearchEntry& entry = searchEntry(*asset);
                sorted.push_back({asset, entry.name, entry.folded, 0});
            }
            // Stable, so assets with equal names keep the order they have in the document.
            std::stable_sort(sorted.begin(), sorted.end(), [](const Ordered& a, const Ordered& b) {
                return QBLExtension::naturalCompare(a.name, b.name) < 0;
            });
        } else {
            for (const auto& asset : document->assets()) {
                const double value = sortValue(*asset);
                const SearchEntry& entry = searchEntry(*asset);
                sorted.push_back({asset, entry.name, entry.folded, value});
            }
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const Ordered& a, const Ordered& b) { return a.value < b.value; });
        }
        found = m_sorted.emplace(m_sortKey, std::move(sorted)).first;
    }
    const std::vector<Ordered>& sorted = found->second;

    const QString search = m_searchField ? m_searchField->text() : QString();
    const QStringList words = RowLists::searchWords(search);
    const bool all = m_filter.isEmpty() || m_filter == kAll;
    assets.reserve(qsizetype(sorted.size()));
    // Filtering never reorders, so the rows keep the cached order. The folded name is taken from
    // the order itself, which saves a lookup for each asset.
    for (const Ordered& ordered : sorted) {
        if (!all && !matchesFilter(*ordered.asset, m_filter))
            continue;
        if (!search.isEmpty()) {
            if (!RowLists::containsEvery(ordered.folded, words))
                continue;
        }
        assets.append(ordered.asset);
    }
    return assets;
}

namespace {

// More rows would fade or move than a screen shows: a reload is quicker
// than animating each, and looks no different.
bool manyRowsChange(const QList<std::shared_ptr<Asset>>& displayed, const QList<std::shared_ptr<Asset>>& result)
{
    constexpr qsizetype limit = 256;
    // The difference in size is a lower bound for the rows that change, so going from 1000 rows to
    // 700 is decided here without building the sets.
    if (std::abs(displayed.size() - result.size()) > limit)
        return true;
    QSet<const Asset*> before;
    before.reserve(displayed.size());
    for (const auto& asset : displayed)
        before.insert(asset.get());
    QSet<const Asset*> after;
    after.reserve(result.size());
    for (const auto& asset : result)
        after.insert(asset.get());
    qsizetype changed = 0;
    // The assets present in both lists, in their old order. Removed ones are counted on the way,
    // and the count carries on into the loop below.
    QList<const Asset*> keptBefore;
    for (const auto& asset : displayed) {
        if (after.contains(asset.get()))
            keptBefore.append(asset.get());
        else if (++changed > limit)
            return true;
    }
    qsizetype kept = 0;
    for (const auto& asset : result) {
        if (!before.contains(asset.get())) {
            if (++changed > limit)
                return true;
        } else if (keptBefore[kept++] != asset.get() && ++changed > limit) {
            return true;
        }
    }
    return false;
}

}  // namespace

void AssetLibrary::updateWithAnimation(bool animated)
{
    // Writing the list's selection to the assets updates once, at its end.
    if (!m_table || m_writingSelection)
        return;
    const auto assets = result();
    if (animated && !manyRowsChange(m_displayed, assets)) {
        applyIdentityDiff(m_displayed, assets, *m_table);
    } else {
        m_displayed = assets;
        m_table->reloadData();
    }
    // Comes after m_displayed has reached its new state, because it translates selected assets
    // into row numbers of that list.
    selectFromModel();
}

void AssetLibrary::selectFromModel()
{
    IndexSet rows;
    for (int i = 0; i < int(m_displayed.size()); ++i)
        if (m_displayed[i]->isSelected())
            rows.addIndex(IndexSet::Index(i));
    // Leaves the table untouched when nothing differs, which is the usual case after the user's
    // own selection.
    if (rows == m_table->selectedRowIndexes())
        return;
    // Marks the selection as coming from the assets, so selectionDidChange does not write it back
    // to them.
    m_readingSelection = true;
    m_table->selectRowIndexes(rows, false);
    m_readingSelection = false;
}

void AssetLibrary::selectionDidChange(RowTableView& table)
{
    if (m_readingSelection)
        return;
    // Each setSelected below reports back through selectedChanged. Without this flag every one of
    // them would rebuild the list halfway through and reset the table's selection from assets not
    // yet written.
    m_writingSelection = true;
    // Works on a copy, so the rows stay matched to the table while the assets report their
    // changes.
    const auto displayed = m_displayed;
    for (int i = 0; i < int(displayed.size()); ++i) {
        const bool selected = table.isRowSelected(i);
        if (displayed[i]->isSelected() != selected)
            displayed[i]->setSelected(selected);
    }
    m_writingSelection = false;
    // Makes up for the updates held back during the loop, once for all assets.
    updateWithAnimation(true);
}

QList<std::shared_ptr<Asset>> AssetLibrary::selectedAssets() const
{
    QList<std::shared_ptr<Asset>> assets;
    if (!m_table)
        return assets;
    for (auto row : m_table->selectedRowIndexes())
        if (qsizetype(row) < m_displayed.size())
            assets.append(m_displayed[qsizetype(row)]);
    return assets;
}

// ---- scripts

AssetLibrary::ScriptRunner AssetLibrary::setScriptRunner(ScriptRunner runner)
{
    ScriptRunner previous = scriptRunner();
    // An empty runner restores the default one. The previous runner is returned so that the caller
    // can put it back afterwards.
    scriptRunner() = runner ? std::move(runner) : ScriptRunner(&defaultRun);
    return previous;
}

bool AssetLibrary::runScript(const QString& source, bool asynchronous, QWidget* window)
{
    // For an asynchronous run this covers only what is known at the start; a later failure does
    // not show up here.
    const QString error = scriptRunner()(source, asynchronous);
    if (error.isEmpty())
        return true;
    Alert alert;
    alert.messageText = error;
    AlertPresenter::shared().present(alert, window, [](int) {});
    return false;
}

// ---- deleting

bool AssetLibrary::respondsToAction(const QString& action) const
{
    return action == QLatin1String("delete:");
}

ActionValidation AssetLibrary::validateAction(const QString&, const ActionSender&)
{
    ActionValidation result;
    result.enabled = m_table && !m_table->selectedRowIndexes().isEmpty();
    return result;
}

void AssetLibrary::performAction(const QString& action, const ActionSender&)
{
    if (action == QLatin1String("delete:"))
        deleteSelectedAssets();
}

QString AssetLibrary::deleteScript(const QList<std::shared_ptr<Asset>>& assets) const
{
    const auto document = m_document.lock();
    const QString reference = WindowController::referenceForDocument(document.get());
    if (!document || reference.isEmpty())
        return {};
    QList<qsizetype> positions;
    for (const auto& asset : assets) {
        const qsizetype index = document->indexOfObjectInAssets(asset.get());
        // Scripts count from 1, the document from 0. Assets no longer in the document are left
        // out.
        if (index >= 0)
            positions.append(index + 1);
    }
    // From the highest position down, because each deletion moves the assets behind it. For
    // indexes 1 and 3 the script deletes asset 4, then asset 2; the other way round, asset 4 would
    // already have become asset 3.
    std::sort(positions.begin(), positions.end(), std::greater<>());
    QString text;
    for (qsizetype position : positions)
        text += QStringLiteral("delete asset %1 of %2\n").arg(position).arg(reference);
    return text;
}

void AssetLibrary::deleteSelectedAssets()
{
    const auto assets = selectedAssets();
    if (assets.isEmpty())
        return;
    Alert alert;
    alert.messageText = assetLibraryText("Document_removeAsset_title");
    alert.informativeText = assetLibraryText("Document_removeAsset_message");
    alert.buttons = {assetLibraryText("Document_removeAsset_delete"), assetLibraryText("Document_removeAsset_cancel")};
    // The answer may come after the library is gone, so it is reached through a guarded pointer.
    // The assets are captured by value, which makes the answer apply to what was selected when the
    // question was asked, not to a later selection.
    QPointer<AssetLibrary> self(this);
    AlertPresenter::shared().present(alert, windowController(), [self, assets](int answer) {
        if (answer != NSAlertFirstButtonReturn || !self)
            return;
        // The positions are read now: the list may have changed meanwhile.
        const QString source = self->deleteScript(assets);
        // Run synchronously, so an error from the deletion comes back to runScript and is shown.
        if (!source.isEmpty())
            runScript(source, false, self->windowController());
    });
}

bool AssetLibrary::keyPressed(RowTableView&, QKeyEvent* event)
{
    if (!RowLists::isDeleteKey(*event))
        return false;
    deleteSelectedAssets();
    return true;
}

// ---- drags out

bool AssetLibrary::writeRowsToPasteboard(const IndexSet& rows, Pasteboard& pasteboard) const
{
    std::vector<std::shared_ptr<Asset>> assets;
    double rate = 0;
    qsizetype channels = 0;
    for (auto row : rows) {
        if (qsizetype(row) >= m_displayed.size())
            continue;
        const auto& asset = m_displayed[qsizetype(row)];
        const double assetRate = asset->sampleRate();
        // One unsuitable asset refuses the whole drag: one with a job, one without a rate, or one
        // whose rate differs from the first. Rows at 44100 and 48000 cannot be dragged together.
        if (asset->operation() || assetRate == 0 || (!assets.empty() && assetRate != rate))
            return false;
        rate = assetRate;
        channels = std::max(channels, asset->countOfChannels());
        assets.push_back(asset);
    }
    if (assets.empty() || !pasteboard.writeObjects(assets))
        return false;
    // Describes the drag as a whole, so a target can judge it without reading the assets. Two
    // assets at 48000 with 1 and 6 channels give the rate 48000 and a maximum of 6.
    const QVariantMap info{{QStringLiteral("sampleRate"), rate},
                           {QStringLiteral("maximumNumberOfChannels"), qint64(channels)}};
    pasteboard.addItem({{QString::fromLatin1(assetsInfoType), PropertyList::write(info)}});
    return true;
}

bool AssetLibrary::beginDrag(RowTableView& table, const IndexSet& rows)
{
    // The pasteboard has to be filled before the drag starts, since the drag's data is made from
    // it.
    if (!writeRowsToPasteboard(rows, *Pasteboard::drag()))
        return false;
    table.startDrag(DragBridge::mimeDataForDragPasteboard(), rows, Qt::CopyAction);
    return true;
}

// ---- drops

namespace {

bool holdsType(const Pasteboard& pasteboard, const QString& type)
{
    for (qsizetype i = 0; i < pasteboard.itemCount(); ++i)
        if (pasteboard.types(i).contains(type))
            return true;
    return false;
}

}  // namespace

QList<QUrl> AssetLibrary::droppedFiles(const Pasteboard& pasteboard)
{
    QList<QUrl> urls;
    for (qsizetype i = 0; i < pasteboard.itemCount(); ++i) {
        const QByteArray data = pasteboard.dataForType(i, DragBridge::fileURLType);
        // Items that carry no file URL are passed over, so a mixed pasteboard still yields its
        // files.
        if (data.isNull())
            continue;
        const QUrl url = QUrl::fromEncoded(data, QUrl::StrictMode);
        // Only a file of this machine becomes an import.
        if (url.isValid() && url.isLocalFile() && !url.toLocalFile().isEmpty())
            urls.append(url);
    }
    return urls;
}

// Changes nothing and only tells whether acceptDrop would find something to use: at least one
// local file, or an arrangement.
quint64 AssetLibrary::validateDrop(const DropInfo& info) const
{
    if (!info.pasteboard || !m_document.lock())
        return DragOperation::None;
    if (!droppedFiles(*info.pasteboard).isEmpty() || holdsType(*info.pasteboard, QString::fromLatin1(Arrangement::pasteboardType)))
        return DragOperation::Copy;
    return DragOperation::None;
}

QString AssetLibrary::importScript(const QList<QUrl>& urls) const
{
    const auto document = m_document.lock();
    return importScript(WindowController::referenceForDocument(document.get()), urls,
                        UserDefaults::standard().boolForKey(QStringLiteral("addNewAssetToNewLayer")));
}

// Builds the text only and runs nothing. Without layers the script ends after the merge; a
// negative layersAt adds the layers without naming a position.
QString AssetLibrary::importScript(const QString& reference, const QList<QUrl>& urls, bool layers, qsizetype layersAt)
{
    if (reference.isEmpty() || urls.isEmpty())
        return {};
    QString source = QStringLiteral("set aDocument to %1\nset theAssets to {}\n").arg(reference);
    for (const QUrl& url : urls)
        source += QStringLiteral("set end of theAssets to import into aDocument file POSIX file ")
                  + appleScriptQuoted(url.toLocalFile()) + QLatin1Char('\n');
    source += QStringLiteral("set theMergedAssets to smart merge theAssets\n");
    if (!layers)
        return source;
    // "add" to a workspace answers the one layer it made.
    if (layersAt >= 0)
        source += QStringLiteral("set aPosition to %1\n"
                                 "repeat with anAsset in theMergedAssets\n"
                                 "set theNewLayer to add anAsset to current workspace of aDocument at aPosition\n"
                                 "set current layer of current workspace of aDocument to theNewLayer\n"
                                 "set aPosition to aPosition + 1\n"
                                 "end repeat\n")
                      .arg(layersAt);
    else
        source += QStringLiteral("repeat with anAsset in theMergedAssets\n"
                                 "set theNewLayer to add anAsset to current workspace of aDocument\n"
                                 "set current layer of current workspace of aDocument to theNewLayer\n"
                                 "end repeat\n");
    return source;
}

bool AssetLibrary::acceptDrop(const DropInfo& info)
{
    if (!info.pasteboard || !m_document.lock())
        return false;
    const QList<QUrl> urls = droppedFiles(*info.pasteboard);
    // Files take precedence: once there is one, arrangements on the same pasteboard are not read.
    if (!urls.isEmpty()) {
        const QString source = importScript(urls);
        // Asynchronous, so the drop can finish while the import is still running.
        if (!source.isEmpty())
            runScript(source, true, windowController());
        return true;
    }
    addAssetsFromArrangements(info.pasteboard->readObjects<Arrangement>());
    return true;
}

// Turns each arrangement into an asset by trimming it, shifting its edits to the start and moving
// its channels over. The arrangements are changed and emptied on the way, so callers must pass
// objects of their own, not ones still in use by a document.
void AssetLibrary::addAssetsFromArrangements(const std::vector<std::shared_ptr<Arrangement>>& arrangements)
{
    const auto document = m_document.lock();
    if (!document || arrangements.empty())
        return;
    QList<std::shared_ptr<Asset>> assets;
    for (const auto& arrangement : arrangements) {
        const QList<ChannelPtr> channels = arrangement->documentChannels();
        // Only empty channels at the outside are dropped; one between used channels stays, to keep
        // the spacing. Edit counts of 0, 2, 0, 1, 0 give first 1 and last 3, so channels 0 and 4
        // go. If all are empty, first reaches the size and every channel is dropped.
        qsizetype first = 0;
        while (first < channels.size() && channels[first]->countOfEdits() == 0)
            ++first;
        qsizetype last = channels.size() - 1;
        while (last >= first && channels[last]->countOfEdits() == 0)
            --last;
        IndexSet outer;
        for (qsizetype i = 0; i < channels.size(); ++i)
            if (i < first || i > last)
                outer.addIndex(IndexSet::Index(i));
        if (!outer.isEmpty())
            arrangement->removeChannelsAtIndexes(outer);
        // The start is read once, before any edit moves. With a start of 5, edits at 5 and 8 go to
        // 0 and 3, so their distance is kept.
        const double start = arrangement->range().location;
        if (start != 0)
            for (const auto& edit : arrangement->edits())
                edit->setLocation(edit->location() - start);

        auto asset = Asset::asset();
        QString name = arrangement->name();
        // An arrangement without a name is called after the current layer; without a workspace or
        // layer the placeholder is replaced by nothing.
        if (name.isEmpty()) {
            const auto workspace = document->currentWorkspace();
            const auto layer = workspace ? workspace->currentLayer() : nullptr;
            name = assetLibraryText("Asset_clipName").replace(QLatin1String("%@"), layer ? layer->name() : QString());
        }
        asset->setName(name);
        const QList<ChannelPtr> remaining = arrangement->documentChannels();
        if (!remaining.isEmpty()) {
            // The channels leave the arrangement before they enter the asset, so they never belong
            // to both. The list was taken beforehand and keeps their order.
            arrangement->removeChannelsAtIndexes(IndexSet(IndexSet::Range{0, IndexSet::Index(remaining.size())}));
            asset->insertChannels(remaining, IndexSet(IndexSet::Range{0, IndexSet::Index(remaining.size())}));
        }
        asset->setDetail(QStringLiteral("date"), QDateTime::currentDateTime());
        assets.append(asset);
    }
    // Inserted in one step at the front, at indexes 0 to n - 1, so the document's existing assets
    // move behind them.
    document->insertAssets(assets, IndexSet(IndexSet::Range{0, IndexSet::Index(assets.size())}));
}
