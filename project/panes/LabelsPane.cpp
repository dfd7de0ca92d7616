/*
 * Lists the labels of a document's current workspace in a table, narrowed by layer, type and
 * search text and sorted by a chosen key. Attaching to a document starts observation of its
 * workspaces, then of the current one's layers and labels. Their signals lead to a full rebuild in
 * updateWithAnimation() or, for small changes under an observed sort key, to edits of single rows.
 * Both paths share m_displayedLabels, which must match the table row for row, and must agree on
 * the order: sort value, then layer, then place in the layer.
 */
#include "project/panes/LabelsPane.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/FirstWindow.h"
#include "platform/ui/PopUpButton.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/window/DetailsArea.h"
#include "project/window/LayoutValues.h"
#include "project/window/WindowController.h"

#include <QCursor>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

// Runs while the program's static objects are set up, before a pane exists. The hook lets the
// default layout be asked for through the class descriptor, without a LabelsPane instance.
const bool s_labelsPaneRegistered = [] {
    ClassRegistration<LabelsPane, DetailsPane>([](ClassDescriptor& d) {
        d.hooks.insert(QStringLiteral("defaultLayout"), std::function<QVariantMap()>([] { return LabelsPane::defaultLayout(); }));
    });
    return true;
}();

// The layout's keys, written by layout() and defaultLayout() and read back by setLayout(). A
// layout stored under a different spelling would be passed over and leave the current value in
// place.
const QString LayerIndexKey = QStringLiteral("labelsPaneLayerIndex");
const QString SortKeyKey = QStringLiteral("labelsPaneSortKey");
const QString TypesKey = QStringLiteral("labelsPaneTypes");
const QString CellIdentifier = QStringLiteral("labelCell");

QString labelsPaneText(const QString& key)
{
    return QBLLocalizedString(key);
}

// The layers pop-up's rows: each layer row's data is its index, read from
// where the row stands, so a layer added or removed rewrites no later row.
class LayersPopupModel : public QStandardItemModel {
public:
    using QStandardItemModel::QStandardItemModel;
    // Set once the fixed rows are in. Until then the maximum keeps data() from treating a fixed
    // row as a layer, so the values stored with those rows show through.
    int firstLayerRow = std::numeric_limits<int>::max();
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Only the user data of top-level rows in the first column is computed; titles still come
        // from the stored items. With firstLayerRow at 4, row 6 answers 2, the index that
        // m_layerIndex takes.
        if (role == Qt::UserRole && index.isValid() && !index.parent().isValid() && index.column() == 0
            && index.row() >= firstLayerRow)
            return qint64(index.row() - firstLayerRow);
        return QStandardItemModel::data(index, role);
    }
};

// A label's value for the sort key, read once per refresh: numbers for
// the positions, text for the rest; none (sorted first) when absent.
struct SortValue {
    // False for a label that has no value under the key; the other fields then mean nothing and
    // are not compared.
    bool valid = false;
    bool numeric = false;
    double number = 0;
    QString text;
};

// Positions and type come from the label's own accessors, other keys such as "name" and "locked"
// through valueForUndefinedKey(). An invalid variant becomes the absent value.
SortValue sortValue(const Label& label, const QString& key)
{
    auto number = [](double v) { return SortValue{true, true, v, {}}; };
    if (key == QLatin1String("location"))
        return number(label.location());
    if (key == QLatin1String("end"))
        return number(label.end());
    if (key == QLatin1String("length"))
        return number(label.length());
    if (key == QLatin1String("start"))
        return number(label.start());
    const QVariant value = key == QLatin1String("type") ? QVariant(label.type()) : label.valueForUndefinedKey(key);
    if (!value.isValid())
        return {};
    // Booleans count as numbers, so false (0) sorts before true (1). A value of a type not named
    // here is compared as its text.
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return number(value.toDouble());
    default:
        return SortValue{true, false, 0, value.toString()};
    }
}

// A strict weak ordering, which std::stable_sort and the binary searches in equalRows() need:
// absent values first, then numbers, then text. So absent comes before 3, and 3 before "a".
bool lessThan(const SortValue& a, const SortValue& b, bool natural)
{
    // Two absent values are equal, neither less than the other, so such labels keep the order in
    // which they were collected.
    if (!a.valid || !b.valid)
        return !a.valid && b.valid;
    if (a.numeric != b.numeric)
        return a.numeric;
    if (a.numeric)
        return a.number < b.number;
    return natural ? QBLExtension::naturalCompare(a.text, b.text) < 0 : a.text < b.text;
}

// The order of the list: names naturally and folded once here, so the
// comparison's own folding finds nothing to do.
struct LabelOrder {
    // Values passed to the comparison must come from valueOf() of an order with the same key,
    // since only there is the text folded for the natural comparison.
    QString key;
    bool natural = false;
    explicit LabelOrder(const QString& sortKey) : key(sortKey), natural(sortKey == QLatin1String("name")) {}
    SortValue valueOf(const Label& label) const
    {
        SortValue value = sortValue(label, key);
        if (natural)
            value.text = value.text.toCaseFolded();
        return value;
    }
    bool operator()(const SortValue& a, const SortValue& b) const { return lessThan(a, b, natural); }
};

// The types and search words a label must match to be listed. Words and
// texts are folded once each, not once per comparison.
class LabelFilter {
public:
    // Keeps a reference to the set of types, so the set must outlive the filter. An empty search
    // leaves no words, and then the type alone decides.
    LabelFilter(const QSet<QString>& types, const QString& search) : m_types(types)
    {
        if (!search.isEmpty())
            m_words = QBLExtension::searchWords(search);
        for (QString& word : m_words)
            word = QBLExtension::foldedForSearch(word);
        m_emptyWord = std::any_of(m_words.begin(), m_words.end(), [](const QString& w) { return w.isEmpty(); });
    }
    // The words must all be found in the type or all in the name. With two words, one found only
    // in the type and the other only in the name, the label is left out.
    bool accepts(const Label& label)
    {
        const QString type = label.type();
        if (!m_types.contains(type))
            return false;
        if (m_words.isEmpty())
            return true;
        // An empty word (a leading, trailing or doubled blank) occurs in no text.
        if (m_emptyWord)
            return false;
        // The type's answer is the same for every label of that type, so it is worked out once and
        // kept for the filter's life. The name is folded only when the type has not matched
        // already.
        auto it = m_typeMatches.find(type);
        if (it == m_typeMatches.end())
            it = m_typeMatches.insert(type, allIn(QBLExtension::foldedForSearch(type)));
        return *it || allIn(QBLExtension::foldedForSearch(label.valueForUndefinedKey(QStringLiteral("name")).toString()));
    }

private:
    bool allIn(const QString& folded) const
    {
        return std::all_of(m_words.begin(), m_words.end(), [&folded](const QString& w) { return folded.contains(w); });
    }
    // A reference, not a copy: a filter is made for one refresh or one change and dropped at its
    // end.
    const QSet<QString>& m_types;
    QStringList m_words;
    bool m_emptyWord = false;
    // Whether the words are all found in a type's text, by type. It holds for this filter's words
    // only, which do not change after construction.
    QHash<QString, bool> m_typeMatches;
};

}  // namespace

LabelsPane::LabelsPane()
{
    registerDefaults();
}

LabelsPane::~LabelsPane()
{
    detach();
}

// Also the measure of "nothing hidden" in labelChanged(), which compares the size of m_types with
// this list's. A type left out here would be hidden under the default layout, as the filter lists
// only types in m_types.
QStringList LabelsPane::allTypes()
{
    return {QStringLiteral("marker"), QStringLiteral("region"), QStringLiteral("slice"), QStringLiteral("loop"),
            QStringLiteral("track"),  QStringLiteral("index"),  QStringLiteral("cue"),   QStringLiteral("chapter"),
            QStringLiteral("take"),   QStringLiteral("note"),   QStringLiteral("sync"),  QStringLiteral("event")};
}

QVariantMap LabelsPane::defaultLayout()
{
    return {{LayerIndexKey, qint64(AllLayers)},
            {SortKeyKey, QStringLiteral("location")},
            {TypesKey, LayoutValues::sortedSet(allTypes())}};
}

void LabelsPane::registerDefaults()
{
    // The static's initializer runs once per process, at the first pane made; later panes find the
    // defaults registered.
    static const bool registered = [] {
        UserDefaults::standard().registerDefaults({{QStringLiteral("LabelsPane_revealOnSingleClick"), false},
                                                   {QStringLiteral("LabelsPane_setSelectionOnSingleClick"), false},
                                                   {QStringLiteral("LabelsPane_revealOnDoubleClick"), false},
                                                   {QStringLiteral("LabelsPane_setSelectionOnDoubleClick"), true},
                                                   {QStringLiteral("LabelsPane_playOnDoubleClick"), false}});
        return true;
    }();
    (void)registered;
}

// The types are written through sortedSet(), as a QSet has no fixed order of its own.
QVariantMap LabelsPane::layout() const
{
    QVariantMap layout{{LayerIndexKey, m_layerIndex}, {TypesKey, LayoutValues::sortedSet(QStringList(m_types.begin(), m_types.end()))}};
    // A null key is left out, and setLayout() then leaves the receiver's sort key as it is.
    if (!m_sortKey.isNull())
        layout.insert(SortKeyKey, m_sortKey);
    return layout;
}

// Takes each entry on its own: one that is absent or unusable leaves its setting alone. Unlike the
// pop-ups' handlers, it does not mark the document as changed.
void LabelsPane::setLayout(const QVariantMap& layout)
{
    // The state before is kept so that applying an equal layout costs no rebuild of the list.
    const QVariantMap before = this->layout();
    // Numbers arrive as floating point, so only whole ones from AllLayers up are taken: 2 is, 2.5
    // is not. The number of layers is not checked; an index past the last one lists nothing and
    // leaves the pop-up without a choice until the layers change.
    if (const auto index = LayoutValues::number(layout, LayerIndexKey); index && *index >= AllLayers && *index == std::floor(*index))
        m_layerIndex = qint64(*index);
    if (const auto key = LayoutValues::string(layout, SortKeyKey))
        m_sortKey = *key;
    if (const auto types = LayoutValues::stringSet(layout, TypesKey)) {
        const QSet<QString> set(types->begin(), types->end());
        if (set != m_types) {
            m_types = set;
            emit typesChanged();
        }
    }
    // The window may apply a workspace's layout after that workspace became
    // current: the list follows at once rather than at the next change.
    if (m_currentWorkspace && this->layout() != before)
        updateWithAnimation(false);
    // Outside the comparison above, so the pop-ups are brought in line with the settings even
    // without a current workspace. Before the view is loaded there is nothing to update.
    if (m_layersPopup)
        updateControls();
}

// ---- observation

std::shared_ptr<Document> LabelsPane::document() const
{
    return m_document.lock();
}

std::shared_ptr<Workspace> LabelsPane::currentWorkspace() const
{
    return m_currentWorkspace;
}

// The old document is let go before the base class takes the new area, and the new document is
// looked up through that area. A null area, or one without a controller, ends with no document
// attached.
void LabelsPane::setDetailsArea(DetailsArea* area)
{
    if (area == detailsArea())
        return;
    detach();
    DetailsPane::setDetailsArea(area);
    WindowController* controller = area ? area->windowController() : nullptr;
    attach(controller ? controller->document() : nullptr);
}

void LabelsPane::setHidden(bool hidden)
{
    DetailsPane::setHidden(hidden);
    // The popover belongs to the window controller and may be showing something else, so it is
    // closed only when its delegate is one of this pane's label cells.
    WindowController* controller = detailsArea() ? detailsArea()->windowController() : nullptr;
    Popover* popover = controller ? controller->popover() : nullptr;
    if (popover && popover->isShown() && dynamic_cast<LabelsPaneTableCellView*>(popover->delegate()))
        popover->performClose(this);
}

// Undoes attach(), and may be called with nothing attached. The workspace's observations end
// first, while the layers they refer to are still held through m_currentWorkspace.
void LabelsPane::detach()
{
    endObservingCurrentWorkspace();
    m_observations.clear();
    m_document.reset();
    // Emptied before the reload, so the table, whose delegate is this pane, finds no rows of the
    // old document.
    m_displayedLabels.clear();
    if (m_table)
        m_table->reloadData();
}

void LabelsPane::attach(const std::shared_ptr<Document>& document)
{
    m_document = document;
    if (!document)
        return;
    // Has the view made first: updateLayersPopup() and updateWithAnimation() return without doing
    // anything while the widgets are missing.
    view();
    m_observations.connect(document.get(), &Document::workspacesChanged, [this](const ToManyChange&) { observeWorkspaces(); });
    observeWorkspaces();
    beginObservingCurrentWorkspace(document->currentWorkspace());
    updateLayersPopup();
    updateWithAnimation(false);
}

// Starts over at each change of the document's workspaces: the old "current" observations are
// dropped and one is made per workspace, so none is connected twice. The contents of the current
// workspace are observed apart from this, in m_contentObservations.
void LabelsPane::observeWorkspaces()
{
    const auto document = m_document.lock();
    if (!document)
        return;
    // The document's own scope holds the workspaces' "current" observations.
    m_observations.scope(nullptr).clear();
    for (const auto& workspace : document->workspaces()) {
        // A weak pointer, so the connection does not keep alive a workspace that the document has
        // dropped.
        std::weak_ptr<Workspace> weak = workspace;
        m_observations.scope(nullptr).connect(workspace.get(), &Workspace::currentChanged, [this, weak] {
            const auto workspace = weak.lock();
            if (!workspace)
                return;
            // The two signals of a switch may come in either order. If the new workspace speaks
            // first, it replaces the old one, whose own signal then no longer matches
            // m_currentWorkspace; if the old one speaks first, observation ends and then begins
            // again.
            if (workspace->isCurrent()) {
                beginObservingCurrentWorkspace(workspace);
                updateWithAnimation(false);
                updateLayersPopup();
            } else if (workspace == m_currentWorkspace) {
                endObservingCurrentWorkspace();
            }
        });
    }
}

void LabelsPane::beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    // Observing the same workspace again would only tear down and rebuild the same connections.
    // attach() and the currentChanged handler can both come here with the workspace already
    // observed.
    if (workspace == m_currentWorkspace)
        return;
    endObservingCurrentWorkspace();
    m_currentWorkspace = workspace;
    if (!workspace)
        return;
    m_contentObservations.connect(workspace.get(), &Workspace::layersWillChange, [this](const ToManyChange&) { layersWillChange(); });
    m_contentObservations.connect(workspace.get(), &Workspace::layersChanged,
                                  [this](const ToManyChange& change) { layersChanged(change); });
    // The mirror must hold the layers as they stand now, because layersChanged() applies later
    // changes to it to learn which layers came and went.
    m_layersMirror.reset(workspace->layers());
    for (const auto& layer : workspace->layers())
        observeLayer(layer);
    // The master layer is not among layers(), so it is observed by itself; its labels are listed
    // after those of the others.
    observeLayer(workspace->masterLayer());
}

void LabelsPane::endObservingCurrentWorkspace()
{
    if (!m_currentWorkspace)
        return;
    // Goes over a copy, as forgetLayer() takes each layer out of m_observedLayers and would upset
    // an iteration over the set itself.
    for (Layer* layer : QList<Layer*>(m_observedLayers.begin(), m_observedLayers.end()))
        forgetLayer(layer);
    m_contentObservations.clear();
    m_observedLayers.clear();
    m_layersMirror.clear();
    m_observedLabels.clear();
    m_observedNameItems.clear();
    // Let go last: until here it holds the workspace whose layers are being forgotten through raw
    // pointers.
    m_currentWorkspace.reset();
}

// A layer already observed is skipped, so a second call adds no second set of connections. The
// lambdas hold a raw pointer, which is sound only as long as forgetLayer() runs before the layer
// goes.
void LabelsPane::observeLayer(const std::shared_ptr<Layer>& layer)
{
    if (!layer || m_observedLayers.contains(layer.get()))
        return;
    Layer* raw = layer.get();
    m_observedLayers.insert(raw);
    m_contentObservations.connect(raw, &Layer::nameChanged, [this, raw] { layerNameChanged(raw); });
    m_contentObservations.connect(raw, &Layer::currentChanged, [this] {
        if (m_layerIndex == CurrentLayer)
            updateWithAnimation(true);
    });
    m_contentObservations.connect(raw, &Layer::labelsChanged, [this, raw](const ToManyChange& change) {
        // observeLabelsOf() runs first, as an argument, so the mirror and the name observations
        // follow the change even when applyLabelsChange() declines it. Only then is the whole list
        // built again.
        if (!applyLabelsChange(raw, change, observeLabelsOf(raw, &change)))
            updateWithAnimation(true);
    });
    // Its labels through the layer: no connection per label, which a layer
    // of a hundred thousand would make and end at every coming and going.
    m_contentObservations.connect(raw, &Layer::labelChanged, [this](Label* label, const char* key) {
        labelChanged(label, key);
    });
    // Called without a change, it fills the layer's mirror from the labels the layer has now.
    observeLabelsOf(raw);
}

// Decides what a label's change can do to the list: change the selection, move the row, or bring
// it in or out. A key that touches none of these is passed over.
void LabelsPane::labelChanged(Label* label, const char* key)
{
    const QLatin1String changed(key);
    if (changed == QLatin1String("selected")) {
        // While m_inSelectionUpdate is set, the change is left to whoever set it. Otherwise a
        // single row's selection is tried first, and the list is rebuilt only when that is
        // declined.
        if (!m_inSelectionUpdate && !applySelectionChange(*label))
            updateWithAnimation(true);
    } else if (changed == QLatin1String("metadata")) {
        // A name or lock given or taken away moves the row as a new value does.
        observeNameItems(label);
        if (m_sortKey == QLatin1String("name") || m_sortKey == QLatin1String("locked"))
            updateWithAnimation(true);
    } else if (changed == m_sortKey
               || (m_sortKey == QLatin1String("end") && (changed == QLatin1String("location") || changed == QLatin1String("length")))
               // A label of a type shown may become one of a type hidden, and back.
               || (changed == QLatin1String("type")
                   && (!m_types.contains(label->type()) || m_types.size() < allTypes().size()))) {
        updateWithAnimation(true);
    }
}

// The labels' name items are let go before the mirror entry, since that entry is what tells which
// labels the layer had.
void LabelsPane::forgetLayer(Layer* layer)
{
    if (auto it = m_observedLabels.find(layer); it != m_observedLabels.end()) {
        for (const auto& label : it->second.objects())
            forgetLabel(label.get());
        m_observedLabels.erase(it);
    }
    m_contentObservations.removeAll(layer);
    m_observedLayers.remove(layer);
}

// Brings the mirror of a layer's labels up to date and returns what came and went. A given change
// is applied by its indexes; without one, or for a layer seen for the first time, the mirror is
// compared with the whole list, since there is no earlier state to apply the change to.
LabelsPane::LabelsDelta LabelsPane::observeLabelsOf(Layer* layer, const ToManyChange* change)
{
    const auto [it, first] = m_observedLabels.try_emplace(layer);
    auto delta = change && !first ? it->second.apply(*change, layer->labelList()) : it->second.resync(layer->labelList());
    for (const auto& label : delta.removed)
        forgetLabel(label.get());
    for (const auto& label : delta.inserted)
        observeLabel(label.get());
    return delta;
}

void LabelsPane::observeLabel(Label* label)
{
    observeNameItems(label);
}

void LabelsPane::forgetLabel(Label* label)
{
    if (auto it = m_observedNameItems.find(label); it != m_observedNameItems.end()) {
        for (const void* item : std::as_const(it->second))
            m_contentObservations.removeAll(item);
        m_observedNameItems.erase(it);
    }
}

// Begins by dropping the label's earlier items, so it can be called again after each change of
// metadata without doubling connections or leaving one to an item the label no longer has.
void LabelsPane::observeNameItems(Label* label)
{
    // Only labels with a name item have an entry: most have none.
    forgetLabel(label);
    for (const auto& item : label->metadata()) {
        const auto labelItem = std::dynamic_pointer_cast<LabelMetadataItem>(item);
        if (!labelItem || labelItem->key() != QLatin1String("name"))
            continue;
        // The address serves as the key by which forgetLabel() ends the connections later.
        m_observedNameItems[label].append(labelItem.get());
        m_contentObservations.connect(labelItem.get(), &LabelMetadataItem::valueChanged, [this] {
            if (m_sortKey == QLatin1String("name") || m_sortKey == QLatin1String("locked"))
                updateWithAnimation(true);
        });
    }
}

// Remembers the chosen layer itself while m_layerIndex still points at it; after the change the
// same index may stand for another layer. layersChanged() then looks up where that layer has gone.
void LabelsPane::layersWillChange()
{
    m_chosenLayer.reset();
    if (m_currentWorkspace && m_layerIndex >= 0 && m_layerIndex < m_currentWorkspace->layers().size())
        m_chosenLayer = m_currentWorkspace->layers().at(m_layerIndex);
}

// Relies on layersWillChange() having run just before. With layers A, B, C and B chosen (index 1),
// removing A gives B index 0, and the choice stays on B.
void LabelsPane::layersChanged(const ToManyChange& change)
{
    if (!m_currentWorkspace)
        return;
    const QList<std::shared_ptr<Layer>> layers = m_currentWorkspace->layers();
    // The layers that came and went, from the change's indexes: none of
    // the others is looked at.
    const auto delta = m_layersMirror.apply(change, layers);
    // A list set whole may have put the layers that stay in a new order.
    bool labelsCameOrWent
        = change.kind != ToManyChange::Kind::Insertion && change.kind != ToManyChange::Kind::Removal;
    // The count of labels is read before the layer is forgotten. A layer that came or went without
    // labels cannot change the list, so it alone causes no rebuild.
    for (const auto& layer : delta.removed) {
        labelsCameOrWent = labelsCameOrWent || layer->countOfLabels() > 0;
        forgetLayer(layer.get());
    }
    for (const auto& layer : delta.inserted) {
        labelsCameOrWent = labelsCameOrWent || layer->countOfLabels() > 0;
        observeLayer(layer);
    }
    const qint64 choiceBefore = m_layerIndex;
    auto chosen = m_chosenLayer.lock();
    m_chosenLayer.reset();
    // A move takes the layer out and puts it back in the same turn: the
    // choice follows it rather than falling back to every layer.
    if (!chosen && m_layerIndex == AllLayers)
        chosen = m_movingChoice.lock();
    m_movingChoice.reset();
    const qsizetype index = chosen ? layers.indexOf(chosen) : -1;
    m_layerIndex = index >= 0 ? index : AllLayers;
    // The chosen layer is gone for now. It is remembered until control returns to the event loop:
    // an insertion before then finds it again, a later one does not.
    if (chosen && index < 0) {
        m_movingChoice = chosen;
        QTimer::singleShot(0, this, [this] { m_movingChoice.reset(); });
    }
    // The same choice over layers without labels lists the same labels in
    // the same order (ties between layers keep their layers' order).
    if (labelsCameOrWent || m_layerIndex != choiceBefore)
        updateWithAnimation(true);
    // It ends with updateControls().
    updateLayersPopup(false);
}

// Called where the layer choice, the sort or the types are changed through the pane. It does
// nothing once the document is gone.
void LabelsPane::markDocumentChanged()
{
    if (const auto document = m_document.lock())
        document->updateChangeCount(DocumentBase::ChangeKind::Done);
}

// ---- types

void LabelsPane::addTypesObject(const QString& type)
{
    addTypes({type});
}

// Adding can only make the set grow, so comparing sizes is enough to tell whether anything was
// new. The signal depends on that; the refresh and the mark on the document do not.
void LabelsPane::addTypes(const QSet<QString>& types)
{
    const qsizetype before = m_types.size();
    m_types.unite(types);
    if (m_types.size() != before)
        emit typesChanged();
    updateWithAnimation(true);
    markDocumentChanged();
}

void LabelsPane::removeTypesObject(const QString& type)
{
    removeTypes({type});
}

// As in addTypes(), the size tells whether anything was taken away: removing a type that was not
// shown sends no signal.
void LabelsPane::removeTypes(const QSet<QString>& types)
{
    const qsizetype before = m_types.size();
    m_types.subtract(types);
    if (m_types.size() != before)
        emit typesChanged();
    updateWithAnimation(true);
    markDocumentChanged();
}

// ---- the view

RowTableView* LabelsPane::table()
{
    view();
    return m_table;
}

// Builds the control bar, the search field and the table. The layers pop-up is left empty here and
// gets its fixed rows on the first updateLayersPopup(); the sort pop-up carries each key as its
// row's data, which updateControls() searches for.
QWidget* LabelsPane::loadView()
{
    auto* view = new QWidget;
    view->setAutoFillBackground(true);
    view->setBackgroundRole(QPalette::Base);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new DetailsAreaControlBarView(view);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(4);
    m_layersPopup = new PopUpButton(bar);
    m_layersPopup->setModel(new LayersPopupModel(m_layersPopup));
    m_layersPopup->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    QFont small = m_layersPopup->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_layersPopup->setFont(small);
    m_sortPopup = new PopUpButton(bar);
    m_sortPopup->setFont(small);
    for (const QString& key : {QStringLiteral("location"), QStringLiteral("end"), QStringLiteral("length"),
                               QStringLiteral("name"), QStringLiteral("type"), QStringLiteral("locked")})
        m_sortPopup->addItem(labelsPaneText(QStringLiteral("LabelsPane_sort_") + key), key);
    // The sort titles are short and fixed: the pop-up keeps its whole width
    // and the layers pop-up, whose titles are names, gives way.
    m_sortPopup->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_optionsButton = new QToolButton(bar);
    m_optionsButton->setText(QStringLiteral("⋯"));
    m_optionsButton->setAutoRaise(true);
    m_optionsButton->setToolTip(labelsPaneText(QStringLiteral("LabelsPaneDisplayOptions_types")));
    row->addWidget(m_layersPopup);
    row->addWidget(m_sortPopup);
    // The pane watches the bar's resizing, as the width of the layers pop-up is set by hand in
    // updateControls() and no layout would adjust it.
    bar->installEventFilter(this);
    row->addStretch();
    row->addWidget(m_optionsButton);
    column->addWidget(bar);

    m_searchField = new QLineEdit(view);
    m_searchField->setPlaceholderText(labelsPaneText(QStringLiteral("LabelsPane_search")));
    FirstWindow::enableClearButton(m_searchField);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(6, 4, 6, 4);
    searchRow->addWidget(m_searchField);
    column->addLayout(searchRow);

    m_table = new RowTableView(view);
    // Two lines, the name's and the smaller details', never less than the
    // row's designed height.
    m_table->setRowHeight(std::max(36, QFontMetrics(view->font()).height() + QFontMetrics(small).height() + 6));
    m_table->setAllowsMultipleSelection(true);
    m_table->registerRowFactory(CellIdentifier, [] { return new LabelsPaneTableCellView; });
    m_table->setDelegate(this);
    column->addWidget(m_table, 1);

    // activated is sent for a choice by the user, not when setCurrentIndex() is called. So
    // updateControls() can set both pop-ups without marking the document as changed or coming back
    // here.
    connect(m_layersPopup, &QComboBox::activated, this, [this] { layersPopupChanged(); });
    connect(m_sortPopup, &QComboBox::activated, this, [this] { sortPopupChanged(); });
    connect(m_searchField, &QLineEdit::textChanged, this, [this] { searchTextChanged(); });
    connect(m_optionsButton, &QToolButton::clicked, this, [this] { openDisplayOptionsPopover(); });
    return view;
}

void LabelsPane::layerNameChanged(Layer* layer)
{
    // The layers' rows are the last ones of the pop-up. With 4 fixed rows and 3 layers the count
    // is 7, and the layer at 1 has row 7 - 3 + 1 = 5. The master layer is not in m_popupLayers, so
    // its renaming takes the full update.
    const qsizetype i = m_layersPopup ? m_popupLayers.indexOf(layer) : -1;
    if (i < 0) {
        updateLayersPopup();
        return;
    }
    m_layersPopup->setItemText(m_layersPopup->count() - int(m_popupLayers.size()) + int(i), layer->name());
    updateControls();
}

// Makes the layer rows match the workspace by changing only the stretch between an equal beginning
// and an equal end. m_popupLayers mirrors those rows one for one, which the row arithmetic here
// and in updateControls() depends on.
void LabelsPane::updateLayersPopup(bool names)
{
    if (!m_layersPopup)
        return;
    // The first call puts in the fixed rows: every layer, the current one, a separator and the
    // master. firstLayerRow is set only afterwards, so that data() leaves the values stored with
    // them alone.
    if (m_layersPopup->count() == 0) {
        m_layersPopup->addItem(labelsPaneText(QStringLiteral("LabelsPane_layerMenu_all")), qint64(AllLayers));
        m_layersPopup->addItem(labelsPaneText(QStringLiteral("LabelsPane_layerMenu_current")), qint64(CurrentLayer));
        m_layersPopup->insertSeparator(m_layersPopup->count());
        m_layersPopup->addItem(QBLLocalizedString(QStringLiteral("Layer_masterLayer")), qint64(MasterLayer));
        static_cast<LayersPopupModel*>(m_layersPopup->model())->firstLayerRow = m_layersPopup->count();
        m_popupLayers.clear();
    }
    const int first = m_layersPopup->count() - int(m_popupLayers.size());
    // Read only: a detached copy of every layer per change would cost more
    // than the change.
    const QList<std::shared_ptr<Layer>> layers
        = m_currentWorkspace ? m_currentWorkspace->layers() : QList<std::shared_ptr<Layer>>();
    // One layer added, removed or moved changes one stretch of the list:
    // only that stretch is made again, not every row of a long list.
    qsizetype head = 0;
    while (head < layers.size() && head < m_popupLayers.size() && layers[head].get() == m_popupLayers[head])
        ++head;
    qsizetype tail = 0;
    // Compared only over what the head has left, so no row is counted twice. For A B C D becoming
    // A C D, the head is 1 and the tail 2, which leaves just B to take out.
    while (tail < layers.size() - head && tail < m_popupLayers.size() - head
           && layers[layers.size() - 1 - tail].get() == m_popupLayers[m_popupLayers.size() - 1 - tail])
        ++tail;
    // From the last row to the first, so that a removal does not shift the rows still to be
    // removed.
    for (qsizetype i = m_popupLayers.size() - tail; i-- > head;)
        m_layersPopup->removeItem(first + int(i));
    m_popupLayers.remove(head, m_popupLayers.size() - tail - head);
    for (qsizetype i = head; i < layers.size() - tail; ++i) {
        // No data is given for the row: LayersPopupModel works it out from the row's place.
        m_layersPopup->insertItem(first + int(i), layers[i]->name());
        m_popupLayers.insert(i, layers[i].get());
    }
    // Rows kept from before may carry an outdated name, so their titles are compared; setting only
    // those that differ spares the others a model change.
    if (names)
        for (qsizetype i = 0; i < layers.size(); ++i) {
            const int row = first + int(i);
            if (m_layersPopup->itemText(row) != layers[i]->name())
                m_layersPopup->setItemText(row, layers[i]->name());
        }
    updateControls();
}

// Carries m_layerIndex and m_sortKey over to the pop-ups and fits the width of the layers pop-up
// to its title. The other direction is layersPopupChanged() and sortPopupChanged().
void LabelsPane::updateControls()
{
    if (!m_layersPopup)
        return;
    int index = -1;
    const int first = m_layersPopup->count() - int(m_popupLayers.size());
    if (m_layerIndex >= 0) {
        // An index beyond the layers leaves -1, which shows no choice rather than a wrong layer.
        if (m_layerIndex < m_popupLayers.size())
            index = first + int(m_layerIndex);
    } else {
        // The special choices are found by their data among the fixed rows. The separator has no
        // valid data, and without the check its conversion would give 0.
        for (int i = 0; i < first; ++i)
            if (const QVariant data = m_layersPopup->itemData(i); data.isValid() && data.toLongLong() == m_layerIndex)
                index = i;
    }
    m_layersPopup->setCurrentIndex(index);
    const QString title = index >= 0 ? m_layersPopup->itemText(index) : QString();
    // The style's frame and arrow around the title: a fixed allowance clips
    // the title under styles with wider arrows.
    QStyleOptionComboBox option;
    option.initFrom(m_layersPopup);
    // Shaping the title is most of this; every layer change comes here,
    // mostly with the title and font as they were.
    if (title != m_measuredTitle || m_layersPopup->font() != m_measuredFont) {
        m_measuredTitle = title;
        m_measuredFont = m_layersPopup->font();
        m_measuredAdvance = QFontMetrics(m_measuredFont).horizontalAdvance(title);
    }
    const QSize text(m_measuredAdvance, m_layersPopup->height());
    const int width = m_layersPopup->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, m_layersPopup).width();
    // What the sort pop-up and the options button leave of the bar.
    int room = LayersPopupMaximumWidth;
    // With margins of 6, a spacing of 4, a bar 300 wide, a sort pop-up of 90 and a button of 24,
    // the room is 300 - 12 - 8 - 90 - 24 = 166. Before the bar has a width, the maximum stands in
    // for the room.
    if (QWidget* bar = m_layersPopup->parentWidget(); bar && bar->width() > 0) {
        const QMargins margins = bar->layout() ? bar->layout()->contentsMargins() : QMargins();
        const int spacing = bar->layout() ? 2 * bar->layout()->spacing() : 0;
        room = bar->width() - margins.left() - margins.right() - spacing - m_sortPopup->sizeHint().width()
               - m_optionsButton->sizeHint().width();
    }
    // The smallest of the title's need, the fixed maximum and the room. On a very narrow bar the
    // room is negative, hence the floor at 0.
    m_layersPopup->setFixedWidth(std::max(0, std::min({width, LayersPopupMaximumWidth, room})));
    // Every layer change comes here too, mostly with the sort as it was.
    if (m_sortPopup->currentIndex() < 0 || m_sortPopup->currentData().toString() != m_sortKey)
        m_sortPopup->setCurrentIndex(m_sortPopup->findData(m_sortKey));
}

bool LabelsPane::eventFilter(QObject* watched, QEvent* event)
{
    // The layers pop-up takes what the bar leaves at its new width.
    if (event->type() == QEvent::Resize && m_layersPopup && watched == m_layersPopup->parentWidget())
        updateControls();
    return DetailsPane::eventFilter(watched, event);
}

void LabelsPane::layersPopupChanged()
{
    // For a layer's row this is the index LayersPopupModel works out from the row, so it is right
    // after layers have come and gone too.
    const QVariant data = m_layersPopup->currentData();
    if (!data.isValid())
        return;
    m_layerIndex = data.toLongLong();
    markDocumentChanged();
    updateWithAnimation(true);
    // The new title may be wider or narrower, so the pop-up's width is worked out again.
    updateControls();
}

void LabelsPane::sortPopupChanged()
{
    m_sortKey = m_sortPopup->currentData().toString();
    markDocumentChanged();
    updateWithAnimation(true);
}

void LabelsPane::searchTextChanged()
{
    updateWithAnimation(true);
}

// Gathers the labels of the chosen layers in the order that decides ties: layer by layer, the
// master's last. comesBefore() repeats this order for single insertions, so the two must be
// changed together.
QList<std::shared_ptr<Label>> LabelsPane::collectLabels() const
{
    QList<std::shared_ptr<Label>> labels;
    if (!m_currentWorkspace)
        return labels;
    const auto layers = m_currentWorkspace->layers();
    for (qsizetype i = 0; i < layers.size(); ++i) {
        const auto& layer = layers[i];
        // Each layer's list is made for the asking: none for a layer without labels.
        if (layer->countOfLabels() == 0)
            continue;
        // The special choices are negative, so comparing m_layerIndex with i cannot mistake one
        // for a layer.
        if (m_layerIndex == AllLayers || (m_layerIndex == CurrentLayer && layer->isCurrent()) || m_layerIndex == i)
            labels += layer->labels();
    }
    if (const auto master = m_currentWorkspace->masterLayer())
        if (m_layerIndex == AllLayers || m_layerIndex == MasterLayer || (m_layerIndex == CurrentLayer && master->isCurrent()))
            labels += master->labels();
    return labels;
}

// Counts the rows whose label was not at the same row before. One label put in above 300 others
// moves all of them, which makes 301 changed rows and so a reload; one added at the end changes a
// single row.
bool LabelsPane::isLargeChange(const QList<std::shared_ptr<Label>>& result) const
{
    // Rows that would fade or move one by one; beyond a screenful or so an
    // animation shows nothing a reload does not, and costs far more.
    constexpr qsizetype Limit = 256;
    if (std::abs(result.size() - m_displayedLabels.size()) > Limit)
        return true;
    QHash<const Label*, qsizetype> shown;
    shown.reserve(m_displayedLabels.size());
    qsizetype row = 0;
    for (const auto& label : m_displayedLabels)
        shown.insert(label.get(), row++);
    qsizetype changed = 0;
    // A label that was not shown gets -1, which equals no row, so it counts as changed. The count
    // stops as soon as the limit is passed.
    for (qsizetype i = 0; i < result.size(); ++i)
        if (shown.value(result[i].get(), -1) != i && ++changed > Limit)
            return true;
    return false;
}

// Builds the whole list again from the workspace: collect, filter, sort, then hand it to the table
// and restore the selection from the labels. The other ways of updating fall back to this one, so
// it must be right whatever has changed.
void LabelsPane::updateWithAnimation(bool animated)
{
    if (!m_table)
        return;
    QList<std::shared_ptr<Label>> result;
    LabelFilter filter(m_types, m_searchField->text());
    for (const auto& label : collectLabels())
        if (filter.accepts(*label))
            result.append(label);
    const LabelOrder order(m_sortKey);
    // Each label is paired with its sort value, which is therefore read once and not at each
    // comparison.
    std::vector<std::pair<SortValue, std::shared_ptr<Label>>> keyed;
    keyed.reserve(size_t(result.size()));
    for (const auto& label : std::as_const(result))
        keyed.emplace_back(order.valueOf(*label), label);
    // The sort must be stable: labels with equal values stay as collectLabels() gave them, the
    // order that applyLabelsChange() keeps to as well.
    std::stable_sort(keyed.begin(), keyed.end(), [&order](const auto& a, const auto& b) { return order(a.first, b.first); });
    result.clear();
    for (const auto& [key, label] : keyed)
        result.append(label);

    if (animated && !isLargeChange(result)) {
        // Changes m_displayedLabels and the table together, step by step, so the list is not
        // assigned beforehand. The selection below already reads the new rows.
        applyIdentityDiff(m_displayedLabels, result, *m_table);
    } else {
        m_displayedLabels = BlockList<std::shared_ptr<Label>>(result);
        m_table->reloadData();
    }
    // The labels hold the selection and the table follows them. Setting it only when it differs
    // avoids needless selection calls.
    IndexSet selected;
    IndexSet::Index row = 0;
    for (const auto& label : m_displayedLabels) {
        if (label->isSelected())
            selected.addIndex(row);
        ++row;
    }
    if (selected != m_table->selectedRowIndexes())
        m_table->selectRowIndexes(selected, false);
}

// ---- one change at a time

bool LabelsPane::listsLayer(const Layer* layer) const
{
    if (!m_currentWorkspace)
        return false;
    const auto master = m_currentWorkspace->masterLayer();
    switch (m_layerIndex) {
    case AllLayers:
        return true;
    case CurrentLayer:
        return layer->isCurrent();
    case MasterLayer:
        return layer == master.get();
    default:
        // The count is checked before the layer is fetched, as a stored choice may lie past the
        // last layer.
        return layer != master.get() && m_layerIndex < m_currentWorkspace->countOfLayers()
               && m_currentWorkspace->objectInLayersAtIndex(m_layerIndex).get() == layer;
    }
}

namespace {

// The rows [first, last) whose labels sort equal to `value`: found by
// halves, as the list stands sorted by that order.
std::pair<qsizetype, qsizetype> equalRows(const BlockList<std::shared_ptr<Label>>& shown, const LabelOrder& order,
                                          const SortValue& value)
{
    // The first row in [low, high) for which `after` holds, `after` false
    // then true along the rows.
    const auto partition = [&shown](qsizetype low, qsizetype high, const auto& after) {
        while (low < high) {
            const qsizetype middle = low + (high - low) / 2;
            if (after(*shown.at(middle)))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    };
    // For rows at 1, 3, 3, 7 and the value 3 the result is {1, 3}. A value that is absent, such as
    // 5, gives the empty range {3, 3}, which is also where it would be inserted.
    const qsizetype lower = partition(0, shown.size(), [&](const Label& label) {
        return !order(order.valueOf(label), value);
    });
    const qsizetype upper = partition(lower, shown.size(), [&](const Label& label) {
        return order(value, order.valueOf(label));
    });
    return {lower, upper};
}

// Where the collection puts `label` against `other`, both in listed layers:
// by layer (the master last), then by place in the layer. `index` is the
// label's place in its layer.
bool comesBefore(const Workspace& workspace, const Layer& layer, qsizetype index, const Label& other)
{
    // A label that belongs to no layer has no place to compare, so the new label goes before it.
    const auto otherLayer = other.layer();
    if (!otherLayer)
        return true;
    if (otherLayer.get() != &layer) {
        const auto layers = workspace.layers();
        auto rank = [&layers](const Layer* l) {
            const qsizetype i = std::find_if(layers.begin(), layers.end(), [l](const auto& p) { return p.get() == l; })
                                - layers.begin();
            return i;  // the master, in no index, ranks last
        };
        return rank(&layer) < rank(otherLayer.get());
    }
    // The same layer: its neighbours first, the whole list only when far.
    const auto& list = layer.labelList();
    constexpr qsizetype Near = 64;
    // Looks outwards on both sides. With index 10 and the other label at 12, the second step finds
    // it behind, so the answer is true.
    for (qsizetype d = 1; d <= Near; ++d) {
        if (index + d < list.size() && list.at(index + d).get() == &other)
            return true;
        if (index - d >= 0 && list.at(index - d).get() == &other)
            return false;
    }
    qsizetype i = 0;
    for (const auto& label : list) {
        if (label.get() == &other)
            return index < i;
        ++i;
    }
    return true;
}

}  // namespace

namespace {

// The longest run of equal rows that is searched one by one. Beyond it rowOf() passes over the
// whole list, and insertions leave the work to a rebuild.
constexpr qsizetype Ties = 64;

}  // namespace

// The condition for the updates of single rows: equalRows() searches by halves and would miss rows
// if the list were not sorted by the labels' present values. With another sort key, such as
// "name", the callers fall back to updateWithAnimation().
bool LabelsPane::rowsSortedByObservedKey() const
{
    // Orders whose keys the pane observes, so the rows stand sorted by
    // what the labels hold now.
    static const QStringList observedKeys{QStringLiteral("location"), QStringLiteral("end"), QStringLiteral("length"),
                                          QStringLiteral("type")};
    return m_table && m_currentWorkspace && observedKeys.contains(m_sortKey);
}

// Returns the label's row, or -1 if it is not listed. The label is matched by identity; the sort
// value only narrows down where to look.
qsizetype LabelsPane::rowOf(const Label& label) const
{
    const LabelOrder order(m_sortKey);
    const auto [first, last] = equalRows(m_displayedLabels, order, order.valueOf(label));
    if (last - first <= Ties)
        for (qsizetype i = first; i < last; ++i)
            if (m_displayedLabels[i].get() == &label)
                return i;
    // Hidden by the filter, or among many equal keys: a pass.
    const qsizetype row = m_displayedLabels.visit(0, m_displayedLabels.size(),
                                                  [&label](const auto& shown) { return shown.get() != &label; });
    return row < m_displayedLabels.size() ? row : -1;
}

// Returns true when the change is dealt with, which includes a label that is not listed, and false
// when the caller must rebuild the list.
bool LabelsPane::applySelectionChange(const Label& label)
{
    if (!rowsSortedByObservedKey())
        return false;
    const qsizetype row = rowOf(label);
    if (row < 0)
        return true;
    IndexSet rows = m_table->selectedRowIndexes();
    if (label.isSelected())
        rows.addIndex(IndexSet::Index(row));
    else
        rows.removeIndex(IndexSet::Index(row));
    // The table may already have the row as the label wants it, for which no call is made.
    if (rows != m_table->selectedRowIndexes())
        m_table->selectRowIndexes(rows, false);
    return true;
}

// Applies a small insertion or removal of labels row by row. True means the list is right, also
// when nothing listed was touched; false asks for a rebuild and is returned only before the list
// or the table has been changed.
bool LabelsPane::applyLabelsChange(Layer* layer, const ToManyChange& change, const LabelsDelta& delta)
{
    constexpr qsizetype Few = 16;
    if (!rowsSortedByObservedKey())
        return false;
    const qsizetype count = qsizetype(change.indexes.count());
    if (count == 0 || count > Few)
        return false;
    // What came and went must match the change's indexes exactly. If not, the indexes do not tell
    // the whole story, and the rebuild takes over.
    if (change.kind == ToManyChange::Kind::Insertion) {
        if (!delta.removed.isEmpty() || delta.inserted.size() != count)
            return false;
    } else if (change.kind == ToManyChange::Kind::Removal) {
        if (!delta.inserted.isEmpty() || delta.removed.size() != count)
            return false;
    } else {
        return false;
    }
    if (!listsLayer(layer))
        return true;
    const LabelOrder order(m_sortKey);
    LabelFilter filter(m_types, m_searchField->text());

    if (change.kind == ToManyChange::Kind::Removal) {
        IndexSet rows;
        // The rows are all looked up before the first is taken out, so they refer to the list as
        // the table still shows it.
        for (const auto& label : delta.removed)
            if (const qsizetype row = rowOf(*label); row >= 0)
                rows.addIndex(IndexSet::Index(row));
        if (rows.isEmpty())
            return true;
        // The table reads the list as the rows stand: taken out first.
        const auto list = rows.toList();
        // From the last row to the first: with rows 2 and 5, taking out 2 first would move the
        // other label to 4.
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            m_displayedLabels.removeAt(qsizetype(*it));
        m_table->removeRows(rows, true);
        return true;
    }

    // Insertion: each label at its place in its layer, then between the
    // rows that sort before and after it; ties by the collection's order.
    const auto& list = layer->labelList();
    std::vector<std::pair<std::shared_ptr<Label>, qsizetype>> listed;
    qsizetype k = 0;
    for (auto index : change.indexes) {
        const auto& label = delta.inserted[k++];
        // Checks that the delta's order goes with the indexes, since the index later decides the
        // place among ties. A mismatch is left to the rebuild.
        if (qsizetype(index) >= list.size() || list.at(qsizetype(index)) != label)
            return false;
        if (filter.accepts(*label))
            listed.emplace_back(label, qsizetype(index));
    }
    for (const auto& [label, index] : listed) {
        const auto [first, last] = equalRows(m_displayedLabels, order, order.valueOf(*label));
        // Checked for every label before the updates begin. At most 48 equal rows now, plus up to
        // 16 put in by this change, keep each search among ties within 64.
        if (last - first > Ties - Few)
            return false;
    }
    // The rows of the selected ones, moved along by later insertions.
    std::vector<qsizetype> selectedRows;
    m_table->beginUpdates();
    for (const auto& [label, index] : listed) {
        // Looked up again for each label, as the insertions before it have moved the rows.
        const auto [first, last] = equalRows(m_displayedLabels, order, order.valueOf(*label));
        qsizetype row = first;
        // Steps past the equal rows that the collection puts first. If none comes after the label,
        // it lands at the end of the run, just before the next greater value.
        while (row < last && !comesBefore(*m_currentWorkspace, *layer, index, *m_displayedLabels[row]))
            ++row;
        // List and table change together, row by row, so the row given to the table is counted
        // with the earlier insertions in place.
        m_displayedLabels.insert(row, label);
        m_table->insertRows(IndexSet(IndexSet::Index(row)), true);
        for (qsizetype& selectedRow : selectedRows)
            if (selectedRow >= row)
                ++selectedRow;
        if (label->isSelected())
            selectedRows.push_back(row);
    }
    m_table->endUpdates();
    if (!selectedRows.empty()) {
        // Read after the updates have ended and only added to, so rows selected before stay
        // selected.
        IndexSet rows = m_table->selectedRowIndexes();
        for (const qsizetype row : selectedRows)
            rows.addIndex(IndexSet::Index(row));
        m_table->selectRowIndexes(rows, false);
    }
    return true;
}
