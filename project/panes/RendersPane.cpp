/*
 * Lists the current workspace's renders, filtered by format and search words and sorted by a
 * chosen key, and runs commands on them. Changes in the workspace or the controls end in
 * updateWithAnimation, which brings m_displayed and the table to what result() gives. result()
 * reads through a cache of names, formats and folded keywords and sorts again only when the cache
 * or the key has changed. Menus, keys and drags look their row numbers up in m_displayed. The
 * layout keeps the sort key and the formats, but not the search text.
 */
#include "project/panes/RendersPane.h"

#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FirstWindow.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Popover.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/jobs/Render.h"
#include "project/jobs/RenderSharing.h"
#include "project/panes/RendersPaneTableCellView.h"
#include "project/popovers/RenderCommands.h"
#include "project/shell/ApplicationDefaults.h"
#include "project/window/DetailsArea.h"
#include "project/window/LayoutValues.h"
#include "project/window/WindowController.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaProperty>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kRendersPaneRowIdentifier = QStringLiteral("renderCell");

QString rendersPaneText(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

QSet<QString> setOf(const QStringList& names)
{
    return QSet<QString>(names.cbegin(), names.cend());
}

// The formats pop-up: a title key and the comma-separated formats it lists.
struct FormatsItem {
    const char* titleKey;
    const char* formats;
};

// The first item doubles as the full list of formats: allFormats() reads it, and updateControls
// falls back to it. The names are compared whole with a render's format(), so they must match it
// to the letter.
const FormatsItem kFormatsItems[] = {
    {"RendersPane_formats_all",
     "AIFF File,WAVE File,Sound Designer II File,Sound Designer I File,CAF File,AU File,Wave64 File,MP3 Audio File,"
     "AAC Audio File,M4A Audio File,Apple Lossless File,Ogg Vorbis Audio File,FLAC Audio File,DDP"},
    {"RendersPane_formats_uncompressed",
     "AIFF File,WAVE File,Sound Designer II File,Sound Designer I File,CAF File,AU File,Wave64 File"},
    {"RendersPane_formats_compressed",
     "MP3 Audio File,AAC Audio File,M4A Audio File,Apple Lossless File,Ogg Vorbis Audio File,FLAC Audio File"},
    {"RendersPane_formats_ddp", "DDP"},
};

// The second string is both the key saved in the layout and the name of the Render property that
// sortAll reads; "name" alone has a comparison of its own.
const std::pair<const char*, const char*> kRendersPaneSortItems[] = {
    {"RendersPane_sort_name", "name"},
    {"RendersPane_sort_creationDate", "creationDate"},
    {"RendersPane_sort_format", "format"},
    {"RendersPane_sort_length", "length"},
    {"RendersPane_sort_sampleRate", "sampleRate"},
};

// Runs while the program's statics are set up, so the pane's class and its default layout are
// known without anyone naming RendersPane. The constant only gives the lambda a place to run.
const bool s_rendersPaneRegistered = [] {
    ClassRegistration<RendersPane, DetailsPane>([](ClassDescriptor& d) {
        d.hooks.insert(QStringLiteral("defaultLayout"), std::function<QVariantMap()>(&RendersPane::defaultLayout));
    });
    RenderSharing::setMusicFolderProvider(&ApplicationDefaults::musicFolder);
    return true;
}();

}  // namespace

QPixmap RendersTable::dragImageForRows(const IndexSet& rows)
{
    return RowLists::narrowedDragImage(RowTableView::dragImageForRows(rows), 20);
}

RendersPane::RendersPane()
    : RecordListPane(m_follower), RowList(kRendersPaneRowIdentifier, RowHeight, &RendersPaneTableCellView::setRender)
{
}

RendersPane::~RendersPane()
{
    // A base destructor could no longer reach this class's detachAll, so the rows let go here.
    detachRows(m_table);
}

QStringList RendersPane::allFormats()
{
    return QString::fromLatin1(kFormatsItems[0].formats).split(u',');
}

QVariantMap RendersPane::defaultLayout()
{
    return {{QStringLiteral("rendersPaneSortKey"), QStringLiteral("name")},
            {QStringLiteral("rendersPaneFormats"), LayoutValues::sortedSet(allFormats())}};
}

QVariantMap RendersPane::layout() const
{
    QVariantMap layout;
    // A key never set is left out, and setLayout then keeps whatever key it has.
    if (!m_sortKey.isNull())
        layout.insert(QStringLiteral("rendersPaneSortKey"), m_sortKey);
    // A QSet has no fixed order, so the names go through sortedSet before they are saved.
    layout.insert(QStringLiteral("rendersPaneFormats"), LayoutValues::sortedSet(QStringList(m_formats.cbegin(), m_formats.cend())));
    return layout;
}

// An entry that is missing leaves the present value alone. Only the state changes here: the
// pop-ups and the list follow at the next listAfresh. A new sort key needs no mark, as result()
// compares it with the key last sorted by, while new formats must raise the generation for
// isFormatShown to notice.
void RendersPane::setLayout(const QVariantMap& layout)
{
    if (const auto key = LayoutValues::string(layout, QStringLiteral("rendersPaneSortKey")))
        m_sortKey = *key;
    if (const auto formats = LayoutValues::stringSet(layout, QStringLiteral("rendersPaneFormats"))) {
        m_formats = setOf(*formats);
        ++m_formatsGeneration;
    }
}

// The order matters: contextMenuRequested pairs these by position with its own array of title
// keys.
QStringList RendersPane::commandActions()
{
    return {QStringLiteral("saveTo:"), QStringLiteral("sendToSoundCloud:"), QStringLiteral("sendToDropbox:"),
            QStringLiteral("addToITunesLibrary:"), QStringLiteral("email:"), QStringLiteral("delete:")};
}

// ---- view

QWidget* RendersPane::loadView()
{
    QVBoxLayout* column = nullptr;
    QWidget* view = RowLists::paneColumn(&column);

    // The pop-ups on one line, the search field across the pane below them.
    const RowLists::BarLines controls = RowLists::controlBar(view);

    m_formatsPopup = new PopUpButton(controls.bar);
    m_formatsPopup->setFont(controls.small);
    for (const FormatsItem& item : kFormatsItems) {
        // The item's formats start as their comma-separated text.
        m_formatsPopup->addItem(rendersPaneText(item.titleKey), QString::fromLatin1(item.formats));
    }
    m_sortPopup = new PopUpButton(controls.bar);
    m_sortPopup->setFont(controls.small);
    for (const auto& [key, property] : kRendersPaneSortItems)
        m_sortPopup->addItem(rendersPaneText(key), QString::fromLatin1(property));
    RowLists::narrowSortPopup(*m_sortPopup);
    m_searchField = RowLists::searchField(controls.bar, rendersPaneText("RendersPane_search_placeholder"), controls.small);
    controls.row->addWidget(m_formatsPopup);
    controls.row->addWidget(m_sortPopup, 1);
    controls.finish(m_searchField);
    column->addWidget(controls.bar);

    m_table = makeTable<RendersTable>(view);
    column->addWidget(m_table, 1);

    // QComboBox::activated comes from the user's choice alone, so the setCurrentIndex calls in
    // updateControls do not come back here and mark the document edited.
    QObject::connect(m_formatsPopup, &QComboBox::activated, this, [this] { formatsPopupChanged(); });
    QObject::connect(m_sortPopup, &QComboBox::activated, this, [this] { sortPopupChanged(); });
    QObject::connect(m_searchField, &QLineEdit::textChanged, this, [this] { searchTextChanged(); });
    return view;
}

// Needs the pop-up that loadView makes. The sets stand in the pop-up's order, so an index is good
// for both; until they are filled, updateControls does nothing.
void RendersPane::awakeFromNib()
{
    // Each item's comma-separated text becomes its set of names, once.
    m_formatSets.clear();
    for (int i = 0; i < m_formatsPopup->count(); ++i)
        m_formatSets.append(setOf(m_formatsPopup->itemData(i).toString().split(u',', Qt::SkipEmptyParts)));
}

// ---- attaching and observing

void RendersPane::detachAll()
{
    detachRows(m_table);
    // The cache is keyed by the renders' addresses, which another render may take over later.
    // m_sortedEntries points into it, so the sorted list loses its validity in the same step.
    m_searchEntries.clear();
    m_sortedValid = false;
}

void RendersPane::workspaceSwitched()
{
    m_searchEntries.clear();
    m_sortedValid = false;
    updateWithAnimation(false);
}

// searchEntry checks only the name of a render it knows, so the cache is emptied here to have
// formats and keywords read again. The pane then comes to the front with the new list.
void RendersPane::rendersChanged()
{
    m_searchEntries.clear();
    m_sortedValid = false;
    comeForward(QStringLiteral("renders"));
}

void RendersPane::listAfresh()
{
    // The controls come first because updateControls may replace m_formats, which the listing
    // filters by.
    updateControls();
    updateWithAnimation(false);
}

void RendersPane::closeRowPopover()
{
    if (Popover* popover = RowLists::popoverOfRows<RendersPaneTableCellView>(detailsArea()))
        popover->close();
}

// ---- the list

void RendersPane::updateControls()
{
    if (!m_formatsPopup || m_formatSets.isEmpty())
        return;
    int index = m_formatSets.indexOf(m_formats);
    // A set that matches none of the items, such as an empty one or a mix of AIFF and DDP from a
    // layout, becomes the first item's full set. Sets compare without regard to order.
    if (index < 0) {
        index = 0;
        m_formats = m_formatSets.first();
        ++m_formatsGeneration;
    }
    m_formatsPopup->setCurrentIndex(index);
    // The title's width in the pop-up's small font plus the style's frame
    // and arrow (24 points on the original platform), never above the cap.
    const QString title = m_formatsPopup->itemText(index);
    const QFontMetrics metrics(m_formatsPopup->font());
    QStyleOptionComboBox option;
    option.initFrom(m_formatsPopup);
    option.currentText = title;
    const int width = m_formatsPopup->style()
                          ->sizeFromContents(QStyle::CT_ComboBox, &option,
                                             QSize(metrics.horizontalAdvance(title), metrics.height()), m_formatsPopup)
                          .width();
    // For a title 80 wide and a style asking for 96, the text's 80 + 24 = 104 wins; the cap has
    // the last word. The width is fixed, so it must be set again whenever the title changes.
    m_formatsPopup->setFixedWidth(std::min(std::max(width, metrics.horizontalAdvance(title) + 24), MaximumFormatsPopupWidth));
    // A key that is not among the items gives -1, which leaves the pop-up with nothing chosen.
    m_sortPopup->setCurrentIndex(m_sortPopup->findData(m_sortKey));
}

// Sorts the renders into m_sorted, with m_sortedEntries holding each one's cache entry at the same
// index. Both sorts are stable, so renders that compare equal keep the workspace's order.
void RendersPane::sortAll(const QList<std::shared_ptr<Render>>& renders) const
{
    struct Named {
        std::shared_ptr<Render> render;
        QString name;
    };
    std::vector<Named> all;
    all.reserve(std::size_t(renders.size()));
    // Names are fetched once here rather than in every comparison. This loop also puts every
    // render into the cache, which the pointers taken below depend on.
    for (const auto& render : renders)
        all.push_back({render, searchEntry(*render).name});
    if (m_sortKey == QLatin1String("name")) {
        std::stable_sort(all.begin(), all.end(),
                         [](const Named& a, const Named& b) { return QBLExtension::naturalCompare(a.name, b.name) < 0; });
    } else {
        const QByteArray key = m_sortKey.toLatin1();
        const int property = Render::staticMetaObject.indexOfProperty(key.constData());
        // A key naming no property of a render keeps the workspace's order.
        if (property >= 0) {
            const QMetaProperty meta = Render::staticMetaObject.property(property);
            std::stable_sort(all.begin(), all.end(), [&](const Named& a, const Named& b) {
                // Values that QVariant cannot order are not Less either way, so they count as
                // equal and stay where they are.
                return QVariant::compare(meta.read(a.render.get()), meta.read(b.render.get())) == QPartialOrdering::Less;
            });
        }
    }
    m_sorted.clear();
    m_sorted.reserve(qsizetype(all.size()));
    m_sortedEntries.clear();
    m_sortedEntries.reserve(all.size());
    for (Named& n : all) {
        // The entries were all made above, so these calls only look them up, and no insertion
        // moves an entry whose address has just been taken.
        m_sortedEntries.push_back(&searchEntry(*n.render));
        m_sorted.append(std::move(n.render));
    }
    // Remembers how many insertions the pointers have seen; with any later one, result() sorts
    // again before it follows them.
    m_sortedEntriesAdded = m_entriesAdded;
    m_sortedKey = m_sortKey;
    m_sortedValid = true;
}

// Gives the renders to show, in order. A first pass over the records brings the cache up to date
// and finds out whether the last sorting still holds; a second filters the sorted list. Without a
// current workspace the result is empty.
QList<std::shared_ptr<Render>> RendersPane::result() const
{
    QList<std::shared_ptr<Render>> renders;
    const auto workspace = currentWorkspace();
    if (!workspace)
        return renders;
    const QString search = m_searchField ? m_searchField->text() : QString();
    const QStringList words = RowLists::searchWords(search);

    // Read through a const list: a loop over the returned copy itself
    // would detach it, copying every record.
    const auto records = workspace->records(WorkspaceRecord::Kind::Render);
    bool renamed = false;
    qsizetype count = 0;
    for (const auto& record : records)
        if (const auto* render = dynamic_cast<const Render*>(record.get())) {
            bool changed = false;
            searchEntry(*render, &changed);
            renamed = renamed || changed;
            ++count;
        }
    // Each test catches its own change. With five renders sorted, removing one makes the count 4;
    // swapping one for a newcomer keeps it at 5, but the newcomer's entry raises m_entriesAdded. A
    // pick in the sort pop-up shows as a different key.
    if (renamed || !m_sortedValid || m_sortedKey != m_sortKey || m_sorted.size() != count
        || m_sortedEntriesAdded != m_entriesAdded) {
        QList<std::shared_ptr<Render>> all;
        all.reserve(count);
        for (const auto& record : records)
            if (auto render = std::dynamic_pointer_cast<Render>(record))
                all.append(std::move(render));
        sortAll(all);
    }

    renders.reserve(m_sorted.size());
    for (qsizetype i = 0; i < m_sorted.size(); ++i) {
        const auto& render = m_sorted[i];
        const SearchEntry& entry = *m_sortedEntries[std::size_t(i)];
        if (!isFormatShown(entry.formatId))
            continue;
        if (!words.isEmpty()) {
            const QString& keywords = entry.keywords;
            // Every word has to occur somewhere in the folded keywords: "mix 48" split into two
            // words needs both, in any order. An empty word matches nothing.
            const bool every = std::all_of(words.cbegin(), words.cend(),
                                           [&](const QString& word) { return !word.isEmpty() && keywords.contains(word); });
            if (!every)
                continue;
        }
        renders.append(render);
    }
    return renders;
}

// Returns the render's cache entry, making it when it is new or its name has changed. The
// reference holds only until the next insertion. `renamed` is set to true only for a render that
// was already known under another name, and is left untouched when the entry is still good.
const RendersPane::SearchEntry& RendersPane::searchEntry(const Render& render, bool* renamed) const
{
    auto it = m_searchEntries.find(&render);
    const QString name = render.name();
    // Two strings sharing their data are equal without a comparison, which is the usual case when
    // a render has not been renamed.
    if (it == m_searchEntries.end() || (!it->name.isSharedWith(name) && it->name != name)) {
        if (renamed)
            *renamed = it != m_searchEntries.end();
        it = m_searchEntries.insert(&render, {name, render.format(), QBLExtension::foldedForSearch(render.keywords())});
        ++m_entriesAdded;
    }
    if (it->formatId < 0) {
        const auto id = m_formatIds.constFind(it->format);
        // Formats are numbered as they first turn up, 0, 1, 2 and so on, and keep their numbers
        // when the cache is emptied, so a render's filter test is an array lookup instead of a
        // string search.
        it->formatId = id != m_formatIds.cend() ? *id : int(m_formatIds.size());
        if (id == m_formatIds.cend()) {
            m_formatIds.insert(it->format, it->formatId);
            // The table in isFormatShown has no place for the new number yet. 0 differs from a
            // generation that has been raised, so the table is made again.
            m_shownGeneration = 0;
        }
    }
    return *it;
}

bool RendersPane::isFormatShown(int formatId) const
{
    // The table is rebuilt only after the chosen formats change or a new one is numbered. With
    // WAVE as 0, MP3 as 1 and the uncompressed set chosen it holds 1, 0. An empty set shows every
    // format.
    if (m_shownGeneration != m_formatsGeneration) {
        m_formatShown.assign(std::size_t(m_formatIds.size()), 0);
        for (auto it = m_formatIds.cbegin(); it != m_formatIds.cend(); ++it)
            m_formatShown[std::size_t(*it)] = m_formats.isEmpty() || m_formats.contains(it.key());
        m_shownGeneration = m_formatsGeneration;
    }
    return formatId >= 0 && std::size_t(formatId) < m_formatShown.size() && m_formatShown[std::size_t(formatId)];
}

void RendersPane::updateWithAnimation(bool animated)
{
    // Outside a project window nothing is listed, and m_displayed stays as it was.
    if (!m_table || !m_table->window() || !qobject_cast<WindowController*>(m_table->window()))
        return;
    const auto renders = result();
    if (!animated) {
        // Row numbers are looked up in m_displayed, so it is replaced together with the table's
        // rows and before they are reloaded.
        m_displayed = renders;
        m_table->reloadData();
        return;
    }
    applyIdentityDiff(m_displayed, renders, *m_table);
}

// A click outside the selection acts on the clicked row alone; otherwise the whole selection
// counts. With rows 1 and 2 selected, a click on 4 gives only 4, and a click on 2 gives both 1 and
// 2.
QList<std::shared_ptr<Render>> RendersPane::rendersForAction() const
{
    QList<std::shared_ptr<Render>> renders;
    if (!m_table)
        return renders;
    const int clicked = m_table->clickedRow();
    if (clicked >= 0 && clicked < m_displayed.size() && !m_table->isRowSelected(clicked))
        return {m_displayed[clicked]};
    for (auto row : m_table->selectedRowIndexes())
        if (row < m_displayed.size())
            renders.append(m_displayed[row]);
    return renders;
}

void RendersPane::formatsPopupChanged()
{
    const int index = m_formatsPopup->currentIndex();
    if (index < 0 || index >= m_formatSets.size())
        return;
    m_formats = m_formatSets[index];
    ++m_formatsGeneration;
    markDocumentEdited();
    updateWithAnimation(true);
    // Comes last to fit the pop-up's width to the title just chosen.
    updateControls();
}

void RendersPane::sortPopupChanged()
{
    // Nothing is invalidated by hand: result() sees that the key differs from m_sortedKey.
    m_sortKey = m_sortPopup->currentData().toString();
    markDocumentEdited();
    updateWithAnimation(true);
}

void RendersPane::searchTextChanged()
{
    // The search is no part of the layout, so the document is not marked as edited.
    updateWithAnimation(true);
}

void RendersPane::markDocumentEdited()
{
    if (DetailsArea* area = detailsArea())
        if (WindowController* controller = area->windowController())
            controller->markDocumentChanged();
}

// ---- commands

namespace {

bool allSucceeded(const QList<std::shared_ptr<Render>>& renders)
{
    return std::all_of(renders.cbegin(), renders.cend(), [](const auto& r) { return r->success(); });
}

}  // namespace

bool RendersPane::respondsToAction(const QString& action) const
{
    return commandActions().contains(action);
}

ActionValidation RendersPane::validateAction(const QString& action, const ActionSender&)
{
    return validate(action, rendersForAction());
}

// Takes the renders as an argument so that the context menu can check the very list it will later
// act on. Deleting is the one command that accepts renders that did not succeed; SoundCloud takes
// exactly one, in a format it lists.
ActionValidation RendersPane::validate(const QString& action, const QList<std::shared_ptr<Render>>& renders) const
{
    ActionValidation result;
    if (action == QLatin1String("delete:")) {
        result.enabled = !renders.isEmpty();
    } else if (action == QLatin1String("sendToSoundCloud:")) {
        result.enabled = renders.size() == 1 && renders[0]->success()
                         && RenderCommands::paneSoundCloudFormats().contains(renders[0]->format());
    } else if (action == QLatin1String("addToITunesLibrary:")) {
        const QStringList formats = RenderCommands::paneMusicLibraryFormats();
        result.enabled = std::all_of(renders.cbegin(), renders.cend(),
                                     [&](const auto& r) { return r->success() && formats.contains(r->format()); });
    } else {
        result.enabled = allSucceeded(renders);
    }
    return result;
}

void RendersPane::performAction(const QString& action, const ActionSender&)
{
    perform(action, rendersForAction());
}

// Does not validate again: callers are expected to have asked validate for the same renders. An
// unknown action does nothing.
void RendersPane::perform(const QString& action, const QList<std::shared_ptr<Render>>& renders)
{
    if (action == QLatin1String("saveTo:"))
        RenderCommands::saveTo(renders, sheetWindow(), rendersPaneText("RendersPane_saveTo_title"));
    else if (action == QLatin1String("sendToSoundCloud:")) {
        if (!renders.isEmpty())
            RenderCommands::sendToSoundCloud(renders.first(), sheetWindow());
    } else if (action == QLatin1String("sendToDropbox:")) {
        if (!renders.isEmpty())
            renders.first()->sendToDropbox();
    } else if (action == QLatin1String("addToITunesLibrary:")) {
        RenderCommands::runScript(addToITunesLibraryText(renders));
    } else if (action == QLatin1String("email:")) {
        const QString folder = RenderSharing::newPrivateFolder();
        // An empty path means there is no folder for the attachments, and the command ends without
        // running the script.
        if (!folder.isEmpty())
            RenderCommands::runScript(emailText(renders, folder));
    } else if (action == QLatin1String("delete:")) {
        deleteRenders(renders);
    }
}

QWidget* RendersPane::sheetWindow() const
{
    DetailsArea* area = detailsArea();
    return area ? area->windowController() : nullptr;
}

QString RendersPane::documentReference() const
{
    return WindowController::referenceForDocument(document().get());
}

QString RendersPane::addToITunesLibraryText(const QList<std::shared_ptr<Render>>& renders) const
{
    return RenderSharing::addToMusicLibraryText(renders, documentReference(), RenderSharing::musicFolder());
}

QString RendersPane::emailText(const QList<std::shared_ptr<Render>>& renders, const QString& folder) const
{
    return RenderSharing::mailText(renders, documentReference(), folder, RenderSharing::SubjectPlace::AfterAttachments);
}

void RendersPane::deleteRenders(const QList<std::shared_ptr<Render>>& renders)
{
    Alert alert;
    alert.messageText = rendersPaneText("RendersPane_deleteRender_title");
    alert.informativeText = rendersPaneText("RendersPane_deleteRender_message");
    // The delete button must stay first, since the answer is compared with the first button's
    // code.
    alert.buttons = {rendersPaneText("RendersPane_deleteRender_delete"), rendersPaneText("RendersPane_deleteRender_cancel")};
    // The alert's callback holds its own copy of the list, which keeps the renders alive until the
    // answer comes, and it does not touch the pane. Any answer but the first button leaves them
    // all in place.
    AlertPresenter::shared().present(alert, sheetWindow(), [renders](int answer) {
        if (answer != NSAlertFirstButtonReturn)
            return;
        for (const auto& render : renders)
            render->deleteRender();
    });
}

// ---- table

void RendersPane::doubleClicked(RowTableView& table, int row)
{
    // A row with no view, or a view of another class, gives null here and the double click is
    // ignored.
    if (auto* cell = dynamic_cast<RendersPaneTableCellView*>(table.viewAtRow(row)))
        cell->beginEditingName();
}

bool RendersPane::keyPressed(RowTableView&, QKeyEvent* event)
{
    if (!RowLists::isDeleteKey(*event))
        return false;
    deleteRenders(rendersForAction());
    return true;
}

// Gives the files' URLs for a drag, or null when there is nothing to drag. One busy render refuses
// the whole drag rather than dropping out of it. Rows past the end of m_displayed are passed over.
QMimeData* RendersPane::mimeDataForRows(const IndexSet& rows) const
{
    QList<std::shared_ptr<Render>> renders;
    for (auto row : rows) {
        if (row >= m_displayed.size())
            continue;
        if (m_displayed[row]->isBusy())
            return nullptr;
        renders.append(m_displayed[row]);
    }
    const QList<QUrl> urls = RenderSharing::stageForDrag(renders);
    if (urls.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

bool RendersPane::beginDrag(RowTableView& table, const IndexSet& rows)
{
    QMimeData* data = mimeDataForRows(rows);
    if (!data)
        return false;
    table.startDrag(data, rows, Qt::CopyAction);
    return true;
}

void RendersPane::contextMenuRequested(RowTableView& table, int, const QPoint& globalPos)
{
    // The renders are taken now, while the clicked row is known.
    const auto renders = rendersForAction();
    // popup() returns at once, so the menu has to outlive this method; it lives on the heap and
    // deletes itself when closed.
    auto* menu = new QMenu(&table);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const char* const titles[] = {"RendersPane_menu_saveTo",  "RendersPane_menu_sendToSoundCloud",
                                  "RendersPane_menu_sendToDropbox", "RendersPane_menu_addToITunesLibrary",
                                  "RendersPane_menu_email",   "RendersPane_menu_delete"};
    const QStringList actions = commandActions();
    for (int i = 0; i < actions.size(); ++i) {
        // Title and action share the index: i = 3 pairs the music library's title with
        // "addToITunesLibrary:". A new command needs an entry at the same place in both lists.
        QAction* item = menu->addAction(rendersPaneText(titles[i]));
        const QString action = actions[i];
        item->setEnabled(validate(action, renders).enabled);
        // Each item carries its own copy of the renders, so a selection that changes while the
        // menu is open does not alter what the command acts on. With `this` as context, the
        // connection ends with the pane.
        QObject::connect(item, &QAction::triggered, this, [this, action, renders] { perform(action, renders); });
    }
    menu->popup(globalPos);
}
