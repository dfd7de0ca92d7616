/*
 * Holds a workspace's layers, metadata, records, selection and waveform view, and keeps its length
 * and selected range in step with the edits inside the layers. Undoable setters check their input,
 * record an inverse, then store and signal; changes without an inverse are counted in m_changes or
 * passed to noteChange(). Observation runs from layer to channel to edit, with mirrors of the
 * lists and of the edit spans, because a change signal carries indexes and not the objects taken
 * out. An object must come from workspace(), since its links and inverses need a shared pointer to
 * it.
 */
#include "project/document/Workspace.h"

#include "project/document/Asset.h"
#include "project/document/Label.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLTimeLine.h"
#include "project/document/Effect.h"
#include "project/document/ModelValues.h"
#include "project/document/ReadDamage.h"

#include <QDir>
#include <QMetaProperty>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace {

// Limits of the visible span in seconds: about 5.2 microseconds up to 100 hours.
constexpr double MinimumDisplayLength = 1.0 / 192000;
constexpr double MaximumDisplayLength = 360000;

std::function<QVariantMap()>& defaultLayoutProvider()
{
    // A static inside the function is built at its first use, so a provider may be set during
    // static initialisation, whatever the order of the source files.
    static std::function<QVariantMap()> provider;
    return provider;
}

double clampedDisplayLength(double d)
{
    // Without this test NaN would come out as the minimum length, because std::max keeps its first
    // argument when the comparison fails.
    if (std::isnan(d))
        return 3.0;
    return std::min(MaximumDisplayLength, std::max(MinimumDisplayLength, d));
}

}  // namespace

// The factory goes through workspace() and not the bare constructor, so that an object made by
// class name also has its links and its observer.
QBL_REGISTER_CLASS(Workspace, ScriptableObject, [](ClassDescriptor& d) {
    d.factory = [] { return std::static_pointer_cast<RegisteredObject>(Workspace::workspace()); };
});

// Runs at static initialisation and gives scripting its access to the "layers" list: count, get,
// insert and remove. The bool exists only to have the call made.
static const bool s_workspaceBound = [] {
    ScriptableObject::registerToMany(
        Workspace::staticClassName(), QStringLiteral("layers"),
        {[](const ScriptableObject& o) { return static_cast<const Workspace&>(o).countOfLayers(); },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             return static_cast<const Workspace&>(o).objectInLayersAtIndex(i);
         },
         [](ScriptableObject& o, const std::shared_ptr<ScriptableObject>& object, qsizetype i) {
             auto layer = std::dynamic_pointer_cast<Layer>(object);
             auto& workspace = static_cast<Workspace&>(o);
             // An index equal to the count appends. The master layer is refused, as it is kept
             // apart from the list and is not to be found in it.
             if (!layer || std::dynamic_pointer_cast<MasterLayer>(layer) || i < 0 || i > workspace.countOfLayers())
                 return false;
             workspace.insertLayers({layer}, IndexSet(i));
             return true;
         },
         [](ScriptableObject& o, qsizetype i) {
             auto& workspace = static_cast<Workspace&>(o);
             if (i < 0 || i >= workspace.countOfLayers())
                 return false;
             workspace.removeLayersAtIndexes(IndexSet(i));
             return true;
         }});
    return true;
}();

// Sets up what needs no shared pointer to the workspace. Links back to it wait for workspace(),
// because shared_from_this() does not work before a shared pointer owns the object.
Workspace::Workspace()
    : m_name(QBLLocalizedString(QStringLiteral("Workspace_newWorkspace")))
    , m_masterLayer(MasterLayer::masterLayer())
{
    // Comes before the reads of the user defaults below, so that they find the registered values.
    DocumentModel::registerDefaults();
    m_masterLayer->setCurrent(true);
    for (const QVariant& descriptor : QBLMetadataItem::metadataKeyTable())
        if (descriptor.typeId() == QMetaType::QVariantMap)
            m_metadata.append(MetadataItem::metadataItemWithDescriptor(descriptor.toMap()));
    // The registered default is read as it is; a missing or odd one must
    // still give a usable span.
    m_displayLength = clampedDisplayLength(UserDefaults::standard().doubleForKey(QStringLiteral("workspaceDisplayLength")));
    m_displayScalar = 1;
    m_layout = initialLayout();
    m_undoManager = std::make_unique<UndoManager>();
    updateUndoLevels();
}

// Finishes what the constructor cannot do: the master layer and the metadata items get their link
// to the workspace, and the signals and the defaults observer are connected.
std::shared_ptr<Workspace> Workspace::workspace()
{
    auto workspace = std::make_shared<Workspace>();
    workspace->m_masterLayer->setWorkspace(workspace);
    connect(workspace->m_masterLayer.get(), &Layer::currentChanged, workspace.get(), &Workspace::noteChange);
    connect(workspace->m_masterLayer.get(), &Layer::expandedChanged, workspace.get(), &Workspace::noteChange);
    workspace->beginObservingEffects(workspace->m_masterLayer.get());
    for (const auto& item : workspace->m_metadata)
        item->setWorkspace(workspace);
    // The observer holds the workspace weakly. A strong pointer in the defaults' list would keep
    // the workspace alive, and its destructor, which removes the observer, would not run.
    std::weak_ptr<Workspace> weak = workspace;
    workspace->m_levelsObserver = UserDefaults::standard().addObserver(
        QStringLiteral("levelsOfUndo"), [weak](const QString&, const QVariant&) {
            auto update = [weak] {
                if (auto w = weak.lock())
                    w->updateUndoLevels();
            };
            // A defaults change may be told on another thread, while the undo manager is used on
            // the main one. The weak pointer is locked only when the update runs, so a workspace
            // closed in the meantime is passed over.
            if (isMainThread())
                update();
            else
                dispatchToMainThread(update);
        });
    return workspace;
}

Workspace::~Workspace()
{
    // Tear-down records nothing and cannot reach this object through a
    // shared pointer any more.
    m_tearingDown = true;
    // The value is negative as long as no observer was added, as for an object made without
    // workspace().
    if (m_levelsObserver >= 0)
        UserDefaults::standard().removeObserver(m_levelsObserver);
    for (Kind kind : {Kind::Burn, Kind::Render, Kind::Analysis}) {
        for (const auto& record : list(kind)) {
            // An analysis is parted from its operation before it loses its workspace, the same
            // order as in removeRecordsAtIndexes().
            if (kind == Kind::Analysis)
                record->detachOperation();
            record->setWorkspace(nullptr);
        }
        list(kind).clear();
    }
    // Emptied at once, not an edit at a time as observation ends.
    m_editSpans.clear();
    for (const auto& layer : m_layers) {
        // Observation ends first, so that the flags cleared below do not come back as signals to
        // an object that is half gone.
        endObservingLayer(layer.get());
        layer->setCurrent(false);
        layer->setDestination(false);
        layer->setWorkspace(nullptr);
    }
    m_layers.clear();
    m_masterLayer->setWorkspace(nullptr);
}

void Workspace::setDefaultLayoutProvider(std::function<QVariantMap()> provider)
{
    defaultLayoutProvider() = std::move(provider);
}

// Picks the layout of a new workspace. A saved default file wins; a file that is absent or does
// not hold a map falls through to the provider, and without a provider the layout is empty.
QVariantMap Workspace::initialLayout() const
{
    const QUrl support = QBLExtension::supportDirectory();
    if (support.isLocalFile()) {
        const QString path = QDir(support.toLocalFile()).filePath(QStringLiteral("Default Layout/Workspace.plist"));
        if (QFileInfo::exists(path)) {
            const QVariant layout = KeyedArchive::unarchiveFile(path);
            if (layout.typeId() == QMetaType::QVariantMap)
                return layout.toMap();
        }
    }
    return defaultLayoutProvider() ? defaultLayoutProvider()() : QVariantMap();
}

// Gives a shared pointer that can be changed through, even from a const method. It throws when no
// shared pointer owns the object, so neither the constructor nor the destructor may call it.
std::shared_ptr<Workspace> Workspace::self() const
{
    return std::static_pointer_cast<Workspace>(std::const_pointer_cast<ScriptableObject>(shared_from_this()));
}

// For edits that leave no undo step: the count moves on and the document is told. setCurrent() and
// setLayout() raise the count alone, so the document hears nothing from them.
void Workspace::markChanged()
{
    ++m_changes;
    if (const auto document = m_document.lock())
        document->workspaceDidChange(*this);
}

quint64 Workspace::changeGeneration() const
{
    // The sum covers both sorts of change: those counted here and those the undo manager counts.
    return m_changes + m_undoManager->changeCount();
}

// Copies by way of the saved form, so the new workspace gets layers and records of its own and
// shares none with this one.
std::shared_ptr<Workspace> Workspace::copy() const
{
    auto result = workspace();
    result->setProperties(properties());
    if (const auto document = m_document.lock()) {
        // The window's layout may be newer than the stored one, so it takes its place in the copy
        // unless it is empty.
        const QVariantMap live = document->windowLayout();
        if (!live.isEmpty())
            result->setLayout(live);
    }
    // The saved form carries the current flag along; cleared here, the copy does not compete with
    // its source.
    result->setCurrent(false);
    return result;
}

// ---- plain and undoable settings

void Workspace::setName(const QString& name)
{
    // Null and empty compare equal in Qt, yet properties() leaves a null name out and writes an
    // empty one, so nullness counts as a difference.
    if (name == m_name && name.isNull() == m_name.isNull())
        return;
    // Inverses hold the workspace weakly throughout. The workspace owns its undo manager, which
    // owns the inverses: a strong pointer in one would close a circle and neither would be freed.
    record([w = std::weak_ptr<Workspace>(self()), old = m_name] { if (const auto s = w.lock()) s->setName(old); });
    m_name = name;
    emit nameChanged();
}

void Workspace::setNumberOfChannels(quint64 count)
{
    if (count == m_numberOfChannels)
        return;
    record([w = std::weak_ptr<Workspace>(self()), old = m_numberOfChannels] { if (const auto s = w.lock()) s->setNumberOfChannels(old); });
    m_numberOfChannels = count;
    emit numberOfChannelsChanged();
}

void Workspace::setRulerGridOffset(double offset)
{
    // NaN is unequal to everything, itself included, so the first test alone would let it in.
    if (offset == m_rulerGridOffset || !std::isfinite(offset))
        return;
    record([w = std::weak_ptr<Workspace>(self()), old = m_rulerGridOffset] { if (const auto s = w.lock()) s->setRulerGridOffset(old); });
    m_rulerGridOffset = offset;
    emit rulerGridOffsetChanged();
}

void Workspace::setCurrent(bool current)
{
    if (current == m_current)
        return;
    ++m_changes;
    m_current = current;
    emit currentChanged();
}

void Workspace::setLayout(const QVariantMap& layout)
{
    ++m_changes;
    m_layout = layout;
}

// Nothing is recorded: the length follows from the layers, and undoing an edit brings it back
// through observation.
void Workspace::setLength(double length)
{
    m_length = length;
    emit lengthChanged();
}

// The full walk: the latest end among the layers' arrangements, or 0 when there is none. Ends at 4
// and 9.5 give 9.5. The master layer is not in the list and so does not count.
void Workspace::updateLength()
{
    double length = 0;
    for (const auto& layer : m_layers)
        if (const auto arrangement = layer->arrangement())
            length = std::max(length, arrangement->range().end());
    if (length != m_length)
        setLength(length);
}

// Reads the setting as text. A value that is missing or not listed leaves the levels at 0 with
// registration on; only "disabled" turns it off.
void Workspace::updateUndoLevels()
{
    const QString value = UserDefaults::standard().stringForKey(QStringLiteral("levelsOfUndo"));
    int levels = 0;
    bool enabled = true;
    if (value == QLatin1String("10"))
        levels = 10;
    else if (value == QLatin1String("50"))
        levels = 50;
    else if (value == QLatin1String("100"))
        levels = 100;
    else if (value == QLatin1String("500"))
        levels = 500;
    else if (value == QLatin1String("disabled"))
        enabled = false;
    m_undoManager->setLevelsOfUndo(levels);
    if (enabled)
        while (!m_undoManager->isUndoRegistrationEnabled())
            m_undoManager->enableUndoRegistration();
    else if (m_undoManager->isUndoRegistrationEnabled())
        m_undoManager->disableUndoRegistration();
}

// ---- layers

LayerPtr Workspace::objectInLayersAtIndex(qsizetype index) const
{
    return index >= 0 && index < m_layers.size() ? m_layers[index] : nullptr;
}

qsizetype Workspace::indexOfObjectInLayers(const Layer* layer) const
{
    for (qsizetype i = 0; i < m_layers.size(); ++i)
        if (m_layers[i].get() == layer)
            return i;
    return -1;
}

// Makes a layer out of each asset, with the asset's name, channels and, where asked for, labels,
// then hands them to insertLayers(). Metadata is gathered over all the assets and set once per
// key.
void Workspace::insertAssets(const QList<std::shared_ptr<Asset>>& assets, const IndexSet& indexes)
{
    // Checked first: indexes that do not fit change nothing, metadata included.
    if (assets.isEmpty() || assets.size() != indexes.count() || assets.contains(nullptr)
        || indexes.lastIndex() >= m_layers.size() + assets.size())
        return;
    QList<LayerPtr> layers;
    QVariantMap metadata;
    for (const auto& asset : assets) {
        auto layer = Layer::layer();
        layer->setName(asset->name());
        QList<ChannelPtr> channels;
        // The channels are copied and the labels rebuilt from their properties, so that the asset
        // keeps its own and can be inserted again.
        for (const auto& channel : asset->arrangement()->documentChannels())
            channels.append(channel->copy());
        if (!channels.isEmpty())
            layer->insertChannels(channels, IndexSet(IndexSet::Range{0, channels.size()}));
        if (asset->includeLabels() && !asset->labels().isEmpty()) {
            QList<std::shared_ptr<Label>> labels;
            for (const auto& label : asset->labels())
                labels.append(Label::labelWithProperties(label->properties()));
            layer->insertLabels(labels, IndexSet(IndexSet::Range{0, labels.size()}));
        }
        // A later asset's value wins.
        if (asset->includeMetadata())
            metadata.insert(asset->metadata());
        layers.append(layer);
    }
    // Empty values are passed over, so an asset without a title, say, does not wipe the one the
    // workspace has.
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
        if (it.value().isValid() && !it.value().isNull())
            setMetadataValue(it.value(), it.key());
    insertLayers(layers, indexes);
}

// Inserts layers so that each ends up at its index in the finished list. The call is all or
// nothing: a bad index, a null or a layer already here leaves the workspace as it was.
void Workspace::insertLayers(const QList<LayerPtr>& layers, const IndexSet& indexes)
{
    // With 2 layers present and 2 new ones, the last index may be 3 but not 4.
    if (layers.isEmpty() || indexes.count() != layers.size() || layers.contains(nullptr)
        || indexes.lastIndex() >= m_layers.size() + layers.size())
        return;
    // A second entry for the same layer would break the search by pointer that the rest of the
    // class relies on, and the master layer has a place of its own.
    for (const auto& layer : layers)
        if (layer.get() == m_masterLayer.get() || indexOfObjectInLayers(layer.get()) >= 0)
            return;
    // A layer that cannot play (memory or threads ran out) is not added.
    if (const auto document = m_document.lock(); document && !document->prepareLayersForPlayback(*this, layers))
        return;
    // The indexes are final positions, so the same set names exactly the layers to take out again.
    record([w = std::weak_ptr<Workspace>(self()), indexes] { if (const auto s = w.lock()) s->removeLayersAtIndexes(indexes); });
    const auto me = self();
    for (const auto& layer : layers) {
        beginObservingLayer(layer.get());
        layer->setWorkspace(me);
    }
    // Indexes run upward, so if the lowest is 0 the first layer given becomes the bottom of the
    // list, which must be of type "add".
    if (indexes.firstIndex() == 0)
        layers.first()->setLayeringType(QStringLiteral("add"));
    const ToManyChange change{ToManyChange::Kind::Insertion, indexes};
    emit layersWillChange(change);
    qsizetype k = 0;
    // Going upward makes each index right at once: X and Y put into A B at 0 and 2 give X A B,
    // then X A Y B.
    for (const auto i : indexes)
        m_layers.insert(i, layers[k++]);
    emit layersChanged(change);
    updateLength();
}

// Takes layers out, remembers how they stood for the undo, and picks another current layer if the
// current one goes.
void Workspace::removeLayersAtIndexes(const IndexSet& indexes)
{
    if (indexes.isEmpty() || indexes.lastIndex() >= m_layers.size())
        return;
    const LayerPtr current = currentLayer();
    const qsizetype currentIndex = current ? indexOfObjectInLayers(current.get()) : -1;
    const bool removesCurrent = currentIndex >= 0 && indexes.containsIndex(currentIndex);
    // Recorded ahead of the re-insertion because undo runs the newest step first. The layer is
    // then back in the list before it is made current; setCurrentLayer() refuses a layer it cannot
    // find there.
    if (removesCurrent)
        record([w = std::weak_ptr<Workspace>(self()), current] { if (const auto s = w.lock()) s->setCurrentLayer(current); });
    QList<LayerPtr> removed;
    QStringList layeringTypes;
    QList<bool> destinations;
    // Layering type and destination are read before the loop further down clears the flags. The
    // three lists share one order, so entry k of each belongs to the same layer.
    for (const auto i : indexes) {
        removed.append(m_layers[i]);
        layeringTypes.append(m_layers[i]->layeringType());
        destinations.append(m_layers[i]->isDestination());
    }
    // The re-insertion makes a layer at index 0 "add" and the removal
    // cleared the destination flag: both are put back as they were.
    record([w = std::weak_ptr<Workspace>(self()), removed, indexes, layeringTypes, destinations] {
        const auto s = w.lock();
        if (!s)
            return;
        s->insertLayers(removed, indexes);
        for (qsizetype k = 0; k < removed.size(); ++k) {
            removed[k]->setLayeringType(layeringTypes[k]);
            removed[k]->setDestination(destinations[k]);
        }
    });
    // The flags are cleared only where they are set, and while the layer is still observed, so the
    // change is noted.
    for (const auto& layer : removed) {
        if (layer->isCurrent())
            layer->setCurrent(false);
        if (layer->isDestination())
            layer->setDestination(false);
        layer->setWorkspace(nullptr);
        endObservingLayer(layer.get());
    }
    const ToManyChange change{ToManyChange::Kind::Removal, indexes};
    emit layersWillChange(change);
    const QList<IndexSet::Index> list = indexes.toList();
    // From the highest index down, so that a removal does not shift those still to come.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        m_layers.removeAt(*it);
    emit layersChanged(change);
    // The layer that moved into the old place becomes current, or the last one, or the master
    // layer when the list is empty. With A B C and C current, removing C leaves index 2 past the
    // end, so B is chosen.
    if (removesCurrent) {
        if (currentIndex < m_layers.size())
            setCurrentLayer(m_layers[currentIndex]);
        else if (!m_layers.isEmpty())
            setCurrentLayer(m_layers.last());
        else
            setCurrentLayer(m_masterLayer);
    }
    updateLength();
}

// Moves layers to the given final positions and tells it as a removal followed by an insertion;
// between the two signals the list is without them. The layers stay observed and keep their
// workspace, and the length is not worked out again, as the same layers remain.
void Workspace::moveLayers(const QList<LayerPtr>& layers, const IndexSet& indexes)
{
    if (layers.isEmpty() || indexes.count() != layers.size())
        return;
    IndexSet present;
    for (qsizetype i = 0; i < m_layers.size(); ++i)
        if (layers.contains(m_layers[i]))
            present.addIndex(i);
    // A layer that is not here, or one given twice, makes the count of places found differ from
    // the count given, and nothing moves. The total stays the same, so the last index must lie
    // below the present size.
    if (present.count() != layers.size() || indexes.lastIndex() >= m_layers.size())
        return;
    // The layers in their present order, so the inverse puts each one back.
    QList<LayerPtr> ordered;
    for (const auto i : present)
        ordered.append(m_layers[i]);
    // In A B C D, moving D to 0 records D with place 3. The list becomes D A B C, and the inverse
    // takes D out and puts it back at 3.
    record([w = std::weak_ptr<Workspace>(self()), ordered, present] { if (const auto s = w.lock()) s->moveLayers(ordered, present); });
    const ToManyChange removal{ToManyChange::Kind::Removal, present};
    emit layersWillChange(removal);
    const QList<IndexSet::Index> list = present.toList();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        m_layers.removeAt(*it);
    emit layersChanged(removal);
    if (indexes.firstIndex() == 0)
        layers.first()->setLayeringType(QStringLiteral("add"));
    const ToManyChange insertion{ToManyChange::Kind::Insertion, indexes};
    emit layersWillChange(insertion);
    qsizetype k = 0;
    for (const auto i : indexes)
        m_layers.insert(i, layers[k++]);
    emit layersChanged(insertion);
}

LayerPtr Workspace::layerWithName(const QString& name) const
{
    for (const auto& layer : m_layers)
        if (layer->name() == name)
            return layer;
    return nullptr;
}

// Proposes the prefix and the next number: with 3 layers it ends in 4. After removals that name
// may be in use, and then the general name is given, which is not checked for being unique.
QString Workspace::nameForNewLayer() const
{
    const QString candidate = QStringLiteral("%1 %2")
                                  .arg(QBLLocalizedString(QStringLiteral("Workspace_newLayerPrefix")))
                                  .arg(m_layers.size() + 1);
    return layerWithName(candidate) ? QBLLocalizedString(QStringLiteral("Layer_newLayer")) : candidate;
}

// Builds a free name from the part before the suffix, so that a copy of a copy does not pile up
// suffixes. If the suffix were "copy", "Drums copy 1" would give the base "Drums", then "Drums
// copy", and if that is taken "Drums copy 1", "Drums copy 2" and so on.
QString Workspace::nameForDuplicateOfLayer(const Layer& layer) const
{
    const QString suffix = QBLLocalizedString(QStringLiteral("Workspace_duplicateSuffix"));
    QString base = layer.name();
    const qsizetype at = base.indexOf(suffix);
    // A name that starts with the suffix has no separator to drop: it is
    // the base as it stands.
    if (at > 0)
        base = base.left(at - 1);
    QString candidate = QStringLiteral("%1 %2").arg(base, suffix);
    for (qint64 n = 1; layerWithName(candidate); ++n)
        candidate = QStringLiteral("%1 %2 %3").arg(base, suffix).arg(n);
    return candidate;
}

// The flag on the layers is the only record of which one is current; there is no stored pointer.
// The master layer is asked first, and null is returned if none has the flag.
LayerPtr Workspace::currentLayer() const
{
    if (m_masterLayer->isCurrent())
        return m_masterLayer;
    for (const auto& layer : m_layers)
        if (layer->isCurrent())
            return layer;
    return nullptr;
}

void Workspace::setCurrentLayer(const LayerPtr& layer)
{
    if (!layer || layer->isCurrent())
        return;
    // Keeps the current layer one that belongs to this workspace.
    if (layer != m_masterLayer && indexOfObjectInLayers(layer.get()) < 0)
        return;
    // The old layer is found through its flag, so it must be cleared before the new one is set;
    // otherwise two layers would claim to be current.
    if (const auto previous = currentLayer())
        previous->setCurrent(false);
    layer->setCurrent(true);
    // The new layer's selected edits are gathered with the switch, not by
    // the first selection after it: a walk of every edit of the layer
    // within one click.
    collectSelectedEdits();
    markChanged();
}

// ---- metadata

MetadataItemPtr Workspace::objectInMetadataAtIndex(qsizetype index) const
{
    return index >= 0 && index < m_metadata.size() ? m_metadata[index] : nullptr;
}

qsizetype Workspace::indexOfObjectInMetadata(const MetadataItem* item) const
{
    for (qsizetype i = 0; i < m_metadata.size(); ++i)
        if (m_metadata[i].get() == item)
            return i;
    return -1;
}

MetadataItemPtr Workspace::objectInMetadataForKey(const QString& key) const
{
    for (const auto& item : m_metadata)
        if (item->key() == key)
            return item;
    return nullptr;
}

QVariant Workspace::metadataValueForKey(const QString& key) const
{
    const auto item = objectInMetadataForKey(key);
    return item ? item->value() : QVariant();
}

void Workspace::setMetadataValue(const QVariant& value, const QString& key)
{
    const auto item = objectInMetadataForKey(key);
    if (!item)
        return;
    const QVariant old = item->value();
    if (!value.isValid() && old.isValid())
        return;
    // The types are compared as well, because QVariant can hold an int 3 and a double 3.0 equal,
    // and replacing one by the other is still a change.
    if (value.isValid() == old.isValid() && (!value.isValid() || (value.typeId() == old.typeId() && value == old)))
        return;
    record([w = std::weak_ptr<Workspace>(self()), old, key] { if (const auto s = w.lock()) s->setMetadataValue(old, key); });
    item->setValue(value);
}

// ---- records

QList<WorkspaceRecordPtr>& Workspace::list(Kind kind)
{
    return kind == Kind::Analysis ? m_analyses : kind == Kind::Render ? m_renders : m_burns;
}

const QList<WorkspaceRecordPtr>& Workspace::list(Kind kind) const
{
    return kind == Kind::Analysis ? m_analyses : kind == Kind::Render ? m_renders : m_burns;
}

// Adds records at their final positions. No inverse is recorded, so markChanged() is what makes
// the document count as edited.
void Workspace::insertRecords(Kind kind, const QList<WorkspaceRecordPtr>& records, const IndexSet& indexes)
{
    auto& target = list(kind);
    if (records.isEmpty() || indexes.count() != records.size() || records.contains(nullptr)
        || indexes.lastIndex() >= target.size() + records.size())
        return;
    const auto me = self();
    for (const auto& record : records)
        record->setWorkspace(me);
    qsizetype k = 0;
    for (const auto i : indexes)
        target.insert(i, records[k++]);
    emit recordsChanged(kind, {ToManyChange::Kind::Insertion, indexes});
    markChanged();
}

void Workspace::removeRecordsAtIndexes(Kind kind, const IndexSet& indexes)
{
    auto& target = list(kind);
    if (indexes.isEmpty() || indexes.lastIndex() >= target.size())
        return;
    // The links are cut while the indexes still name the right records; afterwards the entries go
    // from the last back.
    for (const auto i : indexes) {
        if (kind == Kind::Analysis)
            target[i]->detachOperation();
        target[i]->setWorkspace(nullptr);
    }
    const QList<IndexSet::Index> list = indexes.toList();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        target.removeAt(*it);
    emit recordsChanged(kind, {ToManyChange::Kind::Removal, indexes});
    markChanged();
}

// ---- selection

void Workspace::setSelectionRange(_NSDoubleRange range)
{
    if (std::isnan(range.location) || std::isnan(range.length))
        return;
    // Start and length are limited separately: a start of -2 with length 5 becomes 0 with length
    // 5, not 3.
    const double l = std::max(0.0, range.location);
    const double n = std::max(0.0, range.length);
    if (l == m_selectionRange.location && n == m_selectionRange.length)
        return;
    if (l != m_selectionRange.location && m_startLocked)
        return;
    // With the end locked and a range from 2 to 6, a start of 3 with length 3 is accepted and a
    // start of 3 with length 4 is refused.
    if (m_endLocked && l + n != m_selectionRange.end())
        return;
    // Smart lock settles at the first change: the edge that stayed put is locked. If both edges
    // moved, it is simply given up. Each of the three calls turns smart lock off, so this happens
    // once.
    if (m_smartLock) {
        if (l == m_selectionRange.location)
            setSelectionRangeStartLocked(true);
        else if (l + n == m_selectionRange.end())
            setSelectionRangeEndLocked(true);
        else
            setSelectionRangeSmartLockEnabled(false);
    }
    if (const auto layer = currentLayer())
        if (const auto arrangement = layer->arrangement())
            for (const auto& edit : arrangement->documentEdits())
                if (edit->isSelected())
                    edit->setSelected(false);
    // The new range is stored only after the edits are deselected: each of those changes can come
    // back through editSelectionDidChange(), which sets the range to the edits still selected.
    bool changed = false;
    if (m_selectionRange.location != l) {
        m_selectionRange.location = l;
        m_selectionRangeEdge = 0;
        changed = true;
    }
    if (m_selectionRange.length != n) {
        m_selectionRange.length = n;
        m_selectionRangeEdge = 0;
        changed = true;
    }
    if (changed)
        emit selectionRangeChanged();
    setHasSelectedEdits(false);
}

// Changing a lock on one edge ends smart lock first, so that the two ways of locking are not on
// together. setSelectionRangeSmartLockEnabled() does the same from the other side.
void Workspace::setSelectionRangeStartLocked(bool locked)
{
    if (locked == m_startLocked)
        return;
    if (m_smartLock) {
        m_smartLock = false;
        emit selectionRangeSmartLockEnabledChanged();
    }
    m_startLocked = locked;
    emit selectionRangeStartLockedChanged();
}

void Workspace::setSelectionRangeEndLocked(bool locked)
{
    if (locked == m_endLocked)
        return;
    if (m_smartLock) {
        m_smartLock = false;
        emit selectionRangeSmartLockEnabledChanged();
    }
    m_endLocked = locked;
    emit selectionRangeEndLockedChanged();
}

void Workspace::setSelectionRangeSmartLockEnabled(bool enabled)
{
    if (enabled == m_smartLock)
        return;
    if (m_startLocked) {
        m_startLocked = false;
        emit selectionRangeStartLockedChanged();
    }
    if (m_endLocked) {
        m_endLocked = false;
        emit selectionRangeEndLockedChanged();
    }
    m_smartLock = enabled;
    emit selectionRangeSmartLockEnabledChanged();
}

void Workspace::setHasSelectedEdits(bool has)
{
    if (has == m_hasSelectedEdits)
        return;
    m_hasSelectedEdits = has;
    emit hasSelectedEditsChanged();
}

void Workspace::updateSelectedEditSelectionRange()
{
    collectSelectedEdits();
    applySelectedEdits();
}

// Takes the tallies of selected edits afresh: sorted starts, sorted ends and a count per channel.
// Later changes can then be added or taken out singly, without a walk over the whole layer.
void Workspace::collectSelectedEdits()
{
    m_selected = {};
    // Set even if the layer has no arrangement: an empty tally is the right answer for such a
    // layer.
    m_selected.valid = true;
    const auto layer = currentLayer();
    m_selected.layer = layer.get();
    const auto arrangement = layer ? layer->arrangement() : nullptr;
    if (!arrangement)
        return;
    for (qsizetype c = 0; c < arrangement->countOfChannels(); ++c) {
        const auto channel = arrangement->channelAt(c);
        if (!channel)
            continue;
        for (const auto& edit : channel->documentEdits()) {
            if (!edit->isSelected())
                continue;
            m_selected.starts.insert(edit->start());
            m_selected.ends.insert(edit->end());
            ++m_selected.channels[c];
        }
    }
}

bool Workspace::selectedEditsAreCurrent()
{
    // The tallies belong to one layer. After a switch they are dropped here, whoever made the
    // switch.
    if (m_selected.valid && m_selected.layer != currentLayer().get())
        m_selected.valid = false;
    return m_selected.valid;
}

// The channel's index in the current layer, or -1 if the edit lies elsewhere, so that changes in
// other layers leave the tallies alone.
qsizetype Workspace::currentChannelIndexOf(const QBLAudioArrangementEdit* edit) const
{
    const auto layer = currentLayer();
    const auto arrangement = layer ? layer->arrangement() : nullptr;
    const auto channel = edit->channel();
    if (!arrangement || !channel || channel->arrangement() != arrangement)
        return -1;
    for (qsizetype c = 0; c < arrangement->countOfChannels(); ++c)
        if (arrangement->objectInChannelsAtIndex(c) == channel)
            return c;
    return -1;
}

void Workspace::applySelectedEdits()
{
    const auto layer = currentLayer();
    // With no edit selected the range stays where it is.
    if (!m_selected.valid || m_selected.starts.empty() || !layer)
        return;
    // The sets are sorted, so the first start and the last end bound the selection: edits at 1 to
    // 3 and 5 to 8 give a start of 1 and a length of 7.
    const double s = *m_selected.starts.begin(), e = *m_selected.ends.rbegin();
    // The range now follows the edits, so locks that held the former range are released.
    setSelectionRangeStartLocked(false);
    setSelectionRangeEndLocked(false);
    bool changed = false;
    if (m_selectionRange.location != s) {
        m_selectionRange.location = s;
        m_selectionRangeEdge = 0;
        changed = true;
    }
    if (e != m_selectionRange.location + m_selectionRange.length) {
        m_selectionRange.length = e - s;
        m_selectionRangeEdge = 0;
        changed = true;
    }
    if (changed)
        emit selectionRangeChanged();
    IndexSet channels;
    // A channel whose last selected edit went keeps an entry with the count 0 and must not be
    // listed.
    for (auto it = m_selected.channels.constBegin(); it != m_selected.channels.constEnd(); ++it)
        if (it.value() > 0)
            channels.addIndex(it.key());
    layer->setSelectionRangeChannelIndexes(channels);
    setHasSelectedEdits(true);
}

namespace {

// Takes out a single entry. Erasing by value would remove every equal one, and edits that start
// together in several channels have equal starts.
void eraseOne(std::multiset<double>& set, double value)
{
    const auto it = set.find(value);
    if (it != set.end())
        set.erase(it);
}

}  // namespace

void Workspace::editSelectionDidChange(Edit* edit)
{
    if (!selectedEditsAreCurrent()) {
        // The edit already has its new state, so a fresh collection includes this change and
        // nothing more is to be added.
        collectSelectedEdits();
    } else if (const qsizetype c = currentChannelIndexOf(edit); c >= 0) {
        // Uses the span as last noted, so that the value taken out is the same number that went
        // in; a multiset finds only an exact match.
        const auto span = m_editSpans.value(edit, {edit->start(), edit->end()});
        if (edit->isSelected()) {
            m_selected.starts.insert(span.first);
            m_selected.ends.insert(span.second);
            ++m_selected.channels[c];
        } else {
            eraseOne(m_selected.starts, span.first);
            eraseOne(m_selected.ends, span.second);
            --m_selected.channels[c];
        }
    }
    applySelectedEdits();
}

// ---- waveform display

namespace {

// A location rounded down to a whole point of a view `width` points wide
// showing `length` seconds.
double quantizedLocation(double location, double length, double width)
{
    // A view without width (headless) has no points to snap to.
    const double step = length / width;
    // With 100 s shown on 500 points a step is 0.2 s, so 10.3 becomes 10.2.
    return std::isfinite(step) && step > 0 ? location - std::fmod(location, step) : location;
}

}  // namespace

void Workspace::setWaveformDisplayLocation(double location)
{
    if (m_displayHold || std::isnan(location))
        return;
    double t = QBLTimeLine::bounded(location);
    if (!m_suspendQuantizing)
        t = quantizedLocation(t, m_displayLength, m_displayViewWidth);
    // Compared after rounding, so that scrolling by less than a point neither signals nor marks
    // the document as edited.
    if (!std::isfinite(t) || t == m_displayLocation)
        return;
    m_displayLocation = t;
    emit waveformDisplayLocationChanged();
    markChanged();
}

void Workspace::setWaveformDisplayLength(double length)
{
    if (m_displayHold || std::isnan(length))
        return;
    const double d = std::min(MaximumDisplayLength, std::max(MinimumDisplayLength, length));
    if (d == m_displayLength)
        return;
    m_displayLength = d;
    emit waveformDisplayLengthChanged();
    markChanged();
    // The size of a point depends on the length, so the location is rounded again for the new
    // step.
    setWaveformDisplayLocation(m_displayLocation);
}

void Workspace::setWaveformDisplayViewWidth(double width)
{
    if (width == m_displayViewWidth || std::isnan(width))
        return;
    m_displayViewWidth = width;
    emit waveformDisplayViewWidthChanged();
    // Re-rounding to the new width's points is the window's doing, not an
    // edit: opening or resizing a window leaves the document unedited.
    if (m_displayHold || m_suspendQuantizing)
        return;
    const double t = quantizedLocation(m_displayLocation, m_displayLength, m_displayViewWidth);
    if (!std::isfinite(t) || t == m_displayLocation)
        return;
    m_displayLocation = t;
    emit waveformDisplayLocationChanged();
    noteChange();  // a saved copy is stale all the same
}

// Limits the vertical zoom to between 1 and 128: 0.5 becomes 1 and 300 becomes 128.
void Workspace::setWaveformDisplayScalar(float scalar)
{
    if (m_displayHold || std::isnan(scalar))
        return;
    const float s = float(std::min(128.0, double(float(std::max(1.0, double(scalar))))));
    if (s == m_displayScalar)
        return;
    m_displayScalar = s;
    emit waveformDisplayScalarChanged();
    // At scale 1 the zero line has nowhere to go, so the offset returns to 0.
    // setWaveformDisplayZeroOffset() keeps it there for as long as the scale is 1.
    if (m_displayScalar == 1 && m_displayZeroOffset != 0) {
        m_displayZeroOffset = 0;
        emit waveformDisplayZeroOffsetChanged();
    }
    markChanged();
}

void Workspace::setWaveformDisplayZeroOffset(float offset)
{
    if (m_displayHold || std::isnan(offset))
        return;
    const float z = m_displayScalar == 1 ? 0.0f : float(std::min(1.0, std::max(-1.0, double(offset))));
    if (z == m_displayZeroOffset)
        return;
    m_displayZeroOffset = z;
    emit waveformDisplayZeroOffsetChanged();
    markChanged();
}

// While on, location, length, scale and zero offset ignore their setters. The view width is still
// stored, but the location is not rounded to it.
void Workspace::setWaveformDisplayHold(bool hold)
{
    if (hold == m_displayHold)
        return;
    m_displayHold = hold;
    emit waveformDisplayHoldChanged();
}

// ---- observation

// Flags and effect state a layer saves without recording undo. Once per
// layer while it is observed (endObservingLayer ends it); the changed layer
// comes with the connection, since QObject::sender() searches every
// connection made to the workspace, a few per edit.
void Workspace::beginObservingEffects(Layer* layer)
{
    connect(layer, &Layer::effectsChanged, this, [this, layer] {
        noteChange();
        observeEffects(layer);
    });
    observeEffects(layer);
}

// Runs again for the whole list at every change of the effects. Qt::UniqueConnection keeps those
// already connected from being connected twice; it works only with member functions, not with
// lambdas.
void Workspace::observeEffects(Layer* layer)
{
    for (const auto& effect : layer->effects()) {
        Effect* e = effect.get();
        connect(e, &Effect::expandedChanged, this, &Workspace::noteChange, Qt::UniqueConnection);
        connect(e, &Effect::editorWindowOpenChanged, this, &Workspace::noteChange, Qt::UniqueConnection);
    }
}

void Workspace::beginObservingLayer(Layer* layer)
{
    connect(layer, &Layer::currentChanged, this, &Workspace::noteChange, Qt::UniqueConnection);
    connect(layer, &Layer::destinationChanged, this, &Workspace::noteChange, Qt::UniqueConnection);
    connect(layer, &Layer::expandedChanged, this, &Workspace::noteChange, Qt::UniqueConnection);
    beginObservingEffects(layer);
    const auto arrangement = layer->arrangement();
    if (!arrangement)
        return;
    // A copy of the channel list as last seen. When a removal is told the arrangement no longer
    // holds the channels, and this list says which ones the indexes meant. The pointers are weak,
    // so a destroyed channel reads as null.
    QList<QPointer<QObject>> channels;
    for (const auto& channel : arrangement->channels()) {
        beginObservingChannel(channel.get());
        channels.append(channel.get());
    }
    QObject* key = arrangement.get();
    m_observedChannels.insert(key, channels);
    QBLAudioArrangement* a = arrangement.get();
    connect(a, &QBLAudioArrangement::channelsChanged, this,
            [this, a](const ToManyChange& change) { channelsDidChange(a, change); });
    // By the time of destroyed() only the QObject part is left, so the address serves as a key and
    // is not followed.
    connect(a, &QObject::destroyed, this, [this, key] { m_observedChannels.remove(key); });
}

// Undoes beginObservingLayer() from the top down. The mirrors say what to let go, so channels are
// released as they were observed, whatever the arrangement holds now.
void Workspace::endObservingLayer(Layer* layer)
{
    disconnect(layer, nullptr, this, nullptr);
    const auto arrangement = layer->arrangement();
    if (!arrangement)
        return;
    disconnect(arrangement.get(), nullptr, this, nullptr);
    for (const auto& channel : m_observedChannels.take(arrangement.get()))
        if (channel)
            endObservingChannel(static_cast<QBLAudioArrangementChannel*>(channel.data()));
}

void Workspace::beginObservingChannel(QBLAudioArrangementChannel* channel)
{
    QList<QPointer<QObject>> edits;
    for (const auto& edit : channel->edits()) {
        beginObservingEdit(edit.get());
        edits.append(edit.get());
    }
    QObject* key = channel;
    m_observedEdits.insert(key, edits);
    connect(channel, &QBLAudioArrangementChannel::editsChanged, this,
            [this, channel](const ToManyChange& change) { editsDidChange(channel, change); });
    // The lane relays its edits' moves and selection: one connection each
    // per lane, not per edit, as a ripple takes thousands out and back in.
    connect(channel, &QBLAudioArrangementChannel::editSpanChanged, this,
            [this, channel](QBLAudioArrangementEdit* edit) { edit ? editDidMove(edit) : editsDidMove(channel); });
    if (auto* lane = qobject_cast<Channel*>(channel))
        connect(lane, &Channel::editSelectionChanged, this, [this](Edit* edit) { editSelectionDidChange(edit); });
    connect(channel, &QObject::destroyed, this, [this, key] { m_observedEdits.remove(key); });
}

void Workspace::endObservingChannel(QBLAudioArrangementChannel* channel)
{
    disconnect(channel, nullptr, this, nullptr);
    for (const auto& edit : m_observedEdits.take(channel))
        if (edit)
            endObservingEdit(static_cast<QBLAudioArrangementEdit*>(edit.data()));
}

void Workspace::beginObservingEdit(QBLAudioArrangementEdit* edit)
{
    // The span is kept because a move is told after the fact: the old start and end are needed to
    // correct the tallies and to see whether the edit held the length.
    m_editSpans.insert(edit, {edit->start(), edit->end()});
}

void Workspace::endObservingEdit(QBLAudioArrangementEdit* edit)
{
    m_editSpans.remove(edit);
}

// Brings the channel mirror in line and starts or ends observation to match. The tallies are keyed
// by channel index, which shifts here, so they are dropped and collected again when next needed.
void Workspace::channelsDidChange(QBLAudioArrangement* arrangement, const ToManyChange& change)
{
    invalidateSelectedEdits();
    auto& mirror = m_observedChannels[arrangement];
    if (change.kind == ToManyChange::Kind::Removal) {
        const QList<IndexSet::Index> list = change.indexes.toList();
        // Backwards, so that the indexes still to come keep their meaning in the mirror.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (*it >= mirror.size())
                continue;
            if (const auto channel = mirror.takeAt(*it))
                endObservingChannel(static_cast<QBLAudioArrangementChannel*>(channel.data()));
        }
    } else if (change.kind == ToManyChange::Kind::Insertion) {
        for (const auto i : change.indexes) {
            const auto channel = arrangement->objectInChannelsAtIndex(i);
            if (!channel)
                continue;
            mirror.insert(std::min<qsizetype>(i, mirror.size()), channel.get());
            beginObservingChannel(channel.get());
        }
    } else {
        // Any other kind of change gives no usable indexes, so the old list is let go and the
        // present one taken up whole.
        for (const auto& channel : mirror)
            if (channel)
                endObservingChannel(static_cast<QBLAudioArrangementChannel*>(channel.data()));
        mirror.clear();
        for (const auto& channel : arrangement->channels()) {
            mirror.append(channel.get());
            beginObservingChannel(channel.get());
        }
    }
    updateLength();
}

// Brings the edit mirror, the noted spans, the tallies and the length in line with a change in one
// lane, touching as little as possible, since a lane may hold thousands of edits.
void Workspace::editsDidChange(QBLAudioArrangementChannel* channel, const ToManyChange& change)
{
    // The selected edits' bounds follow the change of a current lane edit by
    // edit; another layer's lanes do not hold them.
    qsizetype selectedChannel = -1;
    if (selectedEditsAreCurrent()) {
        const auto layer = currentLayer();
        const auto arrangement = layer ? layer->arrangement() : nullptr;
        for (qsizetype c = 0; arrangement && c < arrangement->countOfChannels(); ++c)
            if (arrangement->objectInChannelsAtIndex(c).get() == channel)
                selectedChannel = c;
        // A change that is neither removal nor insertion cannot be followed edit by edit, so the
        // tallies are dropped.
        if (selectedChannel >= 0 && change.kind != ToManyChange::Kind::Removal
            && change.kind != ToManyChange::Kind::Insertion)
            invalidateSelectedEdits();
    }
    auto& mirror = m_observedEdits[channel];
    // The length is the latest end: only taking out an edit that held it
    // needs a walk of every lane.
    bool walk = false;
    if (change.kind == ToManyChange::Kind::Removal) {
        // Takes leave of one removed edit. If the edit is already destroyed its end and selection
        // cannot be asked for, so the length is walked and the tallies are dropped.
        const auto note = [&](const QPointer<QObject>& edit) {
            if (!edit) {
                walk = true;
                if (selectedChannel >= 0)
                    invalidateSelectedEdits();
                return;
            }
            // An edit without a noted span is taken to reach the end, which errs towards a walk.
            // With a length of 10, removing an edit that ended at 4 needs none and one that ended
            // at 10 does.
            const auto span = m_editSpans.value(edit.data(), {0.0, m_length});
            walk = walk || span.second >= m_length;
            if (selectedChannel >= 0 && m_selected.valid)
                if (const auto* document = qobject_cast<Edit*>(edit.data()); document && document->isSelected()) {
                    eraseOne(m_selected.starts, span.first);
                    eraseOne(m_selected.ends, span.second);
                    --m_selected.channels[selectedChannel];
                }
            endObservingEdit(static_cast<QBLAudioArrangementEdit*>(edit.data()));
        };
        const auto& runs = change.indexes.ranges();
        if (runs.size() <= 8) {
            // A few runs, from the last back: the tail moves once per run and
            // nothing before the first is touched.
            for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
                const qsizetype at = qsizetype(run->location);
                const qsizetype n = std::min(qsizetype(run->length), mirror.size() - at);
                if (n <= 0)
                    continue;
                for (qsizetype i = at; i < at + n; ++i)
                    note(mirror[i]);
                mirror.remove(at, n);
            }
        } else {
            // Many: one pass from the first (one at a time would move the
            // rest of the list each time).
            qsizetype kept = qsizetype(change.indexes.firstIndex());
            // Kept entries slide down over the removed ones. With five entries and 1 and 3
            // removed, entry 2 moves to 1 and entry 4 to 2, and the list is cut to 3.
            for (qsizetype i = kept; i < mirror.size(); ++i) {
                if (!change.indexes.containsIndex(i)) {
                    if (kept != i)
                        mirror[kept] = std::move(mirror[i]);
                    ++kept;
                } else {
                    note(mirror[i]);
                }
            }
            mirror.resize(std::min(kept, mirror.size()));
        }
    } else if (change.kind == ToManyChange::Kind::Insertion) {
        // An insertion can only lengthen the workspace, so comparing the new ends with the present
        // length is enough.
        double end = m_length;
        for (const auto i : change.indexes) {
            const auto edit = channel->objectInEditsAtIndex(i);
            if (!edit)
                continue;
            mirror.insert(std::min<qsizetype>(i, mirror.size()), edit.get());
            beginObservingEdit(edit.get());
            end = std::max(end, edit->end());
            if (selectedChannel >= 0 && m_selected.valid)
                if (const auto* document = qobject_cast<Edit*>(edit.get()); document && document->isSelected()) {
                    m_selected.starts.insert(edit->start());
                    m_selected.ends.insert(edit->end());
                    ++m_selected.channels[selectedChannel];
                }
        }
        if (end != m_length)
            setLength(end);
    } else {
        for (const auto& edit : mirror)
            if (edit)
                endObservingEdit(static_cast<QBLAudioArrangementEdit*>(edit.data()));
        mirror.clear();
        for (const auto& edit : channel->edits()) {
            mirror.append(edit.get());
            beginObservingEdit(edit.get());
        }
        walk = true;
    }
    if (walk)
        updateLength();
}

// Follows the move of a single edit. Its old span comes from the notes, which are renewed at once
// so that the next move starts from the right values.
void Workspace::editDidMove(QBLAudioArrangementEdit* edit)
{
    const auto old = m_editSpans.value(edit, {0.0, m_length});
    const double start = edit->start(), end = edit->end();
    m_editSpans.insert(edit, {start, end});
    // With a length of 10, an edit moved to end at 12 sets 12 directly. One that ended at 10 and
    // now ends at 8 needs the walk, as another may still end at 10. One that goes from 6 to 8
    // changes nothing.
    if (end >= m_length) {
        if (end != m_length)
            setLength(end);
    } else if (old.second >= m_length) {
        updateLength();  // this edit may have held the length
    }
    const auto* document = qobject_cast<Edit*>(edit);
    if (!selectedEditsAreCurrent()) {
        collectSelectedEdits();
    } else if (document && document->isSelected() && currentChannelIndexOf(edit) >= 0) {
        eraseOne(m_selected.starts, old.first);
        eraseOne(m_selected.ends, old.second);
        m_selected.starts.insert(start);
        m_selected.ends.insert(end);
    }
    applySelectedEdits();
}

void Workspace::editsDidMove(QBLAudioArrangementChannel* channel)
{
    // A ripple's moves, told once: the lane's spans taken again, the
    // length walked only if the lane held it, the selection collected anew.
    const auto found = m_observedEdits.constFind(channel);
    if (found == m_observedEdits.constEnd())
        return;
    // Tells whether an edit of this lane reached the end before the move. If so the length may
    // have shrunk and every layer is asked; if not it can only have grown, and the largest new end
    // is enough.
    bool held = false;
    double end = m_length;
    for (const auto& observed : *found) {
        auto* edit = static_cast<QBLAudioArrangementEdit*>(observed.data());
        if (!edit)
            continue;
        auto span = m_editSpans.find(edit);
        const auto now = edit->span();
        if (span == m_editSpans.end()) {
            m_editSpans.insert(edit, now);
        } else {
            held = held || span->second >= m_length;
            *span = now;
        }
        end = std::max(end, now.second);
    }
    if (held)
        updateLength();
    else if (end != m_length)
        setLength(end);
    // After so many moves the old starts and ends are not taken out singly; dropping the tallies
    // and counting again is simpler and leaves no stale entry.
    invalidateSelectedEdits();
    collectSelectedEdits();
    applySelectedEdits();
}

// ---- key-value coding

bool Workspace::scriptingValue(const QString& key, QVariant* value) const
{
    if (key == QLatin1String("currentLayer") || key == QLatin1String("masterLayer")) {
        const LayerPtr layer = key == QLatin1String("masterLayer") ? m_masterLayer : currentLayer();
        *value = layer ? QVariant::fromValue<ScriptableObjectPtr>(layer) : QVariant();
        return true;
    }
    if (key == QLatin1String("selectionRangeStart") || key == QLatin1String("selectionRangeEnd")) {
        *value = key == QLatin1String("selectionRangeStart") ? m_selectionRange.location : m_selectionRange.end();
        return true;
    }
    if (ScriptableObject::scriptingValue(key, value))
        return true;
    // The name of a list is no metadata key; false is returned for it.
    if (scriptingCount(key) >= 0)
        return false;
    *value = metadataValueForKey(key);
    return true;
}

// Mirrors the order of scriptingValue(): computed keys, then declared properties and lists through
// the base class, then metadata.
bool Workspace::setScriptingValue(const QString& key, const QVariant& value, QString* reason)
{
    if (key == QLatin1String("currentLayer")) {
        const auto layer = std::dynamic_pointer_cast<Layer>(value.value<ScriptableObjectPtr>());
        if (!layer) {
            if (reason)
                *reason = QStringLiteral("not a layer");
            return false;
        }
        setCurrentLayer(layer);
        return true;
    }
    double n = 0;
    if (key == QLatin1String("selectionRangeStart") || key == QLatin1String("selectionRangeEnd")) {
        if (!ModelValues::number(value, &n)) {
            if (reason)
                *reason = QStringLiteral("not a number");
            return false;
        }
        if (key == QLatin1String("selectionRangeStart"))
            setSelectionRangeStart(n);
        else
            setSelectionRangeEnd(n);
        return true;
    }
    // Asked before the metadata, so that a declared property keeps its own setter and its own
    // error text.
    if (metaObject()->indexOfProperty(key.toUtf8().constData()) >= 0 || scriptingCount(key) >= 0)
        return ScriptableObject::setScriptingValue(key, value, reason);
    setMetadataValue(value, key);
    return true;
}

// ---- saved form

QVariantMap Workspace::properties() const
{
    QVariantList layers;
    for (const auto& layer : m_layers)
        layers.append(layer->properties());
    return properties(layers);
}

// Tells whether the saved map still describes this workspace. Layers are compared one at a time
// and the first that differs ends the work, so the full saved form of the layers is not built.
bool Workspace::matchesSavedForm(const QVariantMap& saved) const
{
    const auto layers = saved.constFind(QStringLiteral("layers"));
    if (layers == saved.constEnd() || layers->typeId() != QMetaType::QVariantList)
        return false;
    const QVariantList list = layers->toList();
    if (list.size() != m_layers.size())
        return false;
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].typeId() != QMetaType::QVariantMap || !m_layers[i]->matchesSavedForm(list[i].toMap()))
            return false;
    // The saved layers, already found equal, are put into this side, so the comparison below turns
    // on the other keys.
    QVariantMap mine = properties(list);
    // The ordinal is taken over from the saved map, so a different position alone does not count
    // as a difference.
    if (const auto ordinal = saved.constFind(QStringLiteral("ordinal")); ordinal != saved.constEnd())
        mine.insert(QStringLiteral("ordinal"), *ordinal);
    return mine == saved;
}

QVariantMap Workspace::properties(const QVariantList& layers) const
{
    QVariantMap p;
    if (!m_name.isNull())
        p.insert(QStringLiteral("name"), m_name);
    p.insert(QStringLiteral("numberOfChannels"), m_numberOfChannels);
    p.insert(QStringLiteral("ordinal"), m_ordinal);
    p.insert(QStringLiteral("current"), m_current);
    p.insert(QStringLiteral("masterLayer"), m_masterLayer->properties());
    p.insert(QStringLiteral("layout"), m_layout);
    p.insert(QStringLiteral("layers"), layers);
    QVariantMap metadata;
    for (const auto& item : m_metadata)
        if (item->value().isValid())
            metadata.insert(item->key(), item->value());
    p.insert(QStringLiteral("metadata"), metadata);
    auto records = [&](Kind kind) {
        QVariantList out;
        for (const auto& record : list(kind))
            out.append(record->properties());
        return out;
    };
    p.insert(QStringLiteral("analyses"), records(Kind::Analysis));
    p.insert(QStringLiteral("renders"), records(Kind::Render));
    p.insert(QStringLiteral("burns"), records(Kind::Burn));
    p.insert(QStringLiteral("waveformDisplayLocation"), m_displayLocation);
    p.insert(QStringLiteral("waveformDisplayLength"), m_displayLength);
    p.insert(QStringLiteral("waveformDisplayScalar"), m_displayScalar);
    p.insert(QStringLiteral("waveformDisplayZeroOffset"), m_displayZeroOffset);
    p.insert(QStringLiteral("rulerGridOffset"), m_rulerGridOffset);
    return p;
}

// Reads a saved form. A key that is absent or of the wrong type leaves the present value as it is.
// The order matters: layers fix the length that the display location is checked against, and the
// scale comes before the zero offset.
void Workspace::setProperties(const QVariantMap& p)
{
    ++m_changes;
    using namespace ModelValues;
    QString s;
    double n;
    bool b;
    auto find = [&](const char* key) { return p.constFind(QString::fromLatin1(key)); };
    if (auto it = find("name"); it != p.constEnd() && string(*it, &s))
        setName(s);
    // The range is tested before the cast, because turning a negative or too large double into an
    // unsigned integer is undefined.
    if (auto it = find("numberOfChannels"); it != p.constEnd() && number(*it, &n) && n >= 0 && n < 1e15)
        setNumberOfChannels(quint64(n));
    if (auto it = find("current"); it != p.constEnd() && flag(*it, &b))
        setCurrent(b);
    if (auto it = find("masterLayer"); it != p.constEnd() && it->typeId() == QMetaType::QVariantMap) {
        const ReadDamage::Item item("ReadDamage_masterLayer", 0);
        m_masterLayer->setProperties(it->toMap());
    }
    if (auto it = find("layers"); it != p.constEnd() && it->typeId() == QMetaType::QVariantList) {
        // The old layers are released before the list is cleared, or their signals would still
        // reach this workspace if something else kept them alive.
        for (const auto& layer : m_layers) {
            layer->setWorkspace(nullptr);
            endObservingLayer(layer.get());
        }
        m_layers.clear();
        const auto me = self();
        const QVariantList saved = it->toList();
        for (qsizetype i = 0; i < saved.size(); ++i) {
            const QVariant& value = saved[i];
            if (value.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap map = value.toMap();
            QString name;
            ModelValues::string(map.value(QStringLiteral("name")), &name);
            const ReadDamage::Item item("ReadDamage_layer", i, name);
            auto layer = Layer::layer();
            layer->setProperties(map);
            // Observation starts once the layer is filled, so its channels and edits are taken up
            // in one go and not signal by signal.
            beginObservingLayer(layer.get());
            layer->setWorkspace(me);
            m_layers.append(layer);
        }
        // The location further down is measured against this length, so it has to be right by
        // then.
        updateLength();
    }
    if (auto it = find("metadata"); it != p.constEnd() && it->typeId() == QMetaType::QVariantMap) {
        const QVariantMap values = it->toMap();
        // Written straight to the items, with no inverse. An item whose key is not in the saved
        // map is given an invalid value.
        for (const auto& item : m_metadata)
            item->setValue(values.value(item->key()));
    }
    const std::pair<const char*, Kind> recordKeys[] = {
        {"analyses", Kind::Analysis}, {"renders", Kind::Render}, {"burns", Kind::Burn}};
    for (const auto& [key, kind] : recordKeys) {
        auto it = find(key);
        if (it == p.constEnd() || it->typeId() != QMetaType::QVariantList)
            continue;
        auto& target = list(kind);
        for (const auto& record : target)
            record->setWorkspace(nullptr);
        target.clear();
        const auto me = self();
        for (const QVariant& value : it->toList()) {
            if (value.typeId() != QMetaType::QVariantMap)
                continue;
            auto record = WorkspaceRecord::record(kind);
            record->setProperties(value.toMap());
            record->setWorkspace(me);
            target.append(record);
        }
    }
    if (auto it = find("layout"); it != p.constEnd() && it->typeId() == QMetaType::QVariantMap)
        setLayout(it->toMap());
    // A view that starts past the end (all content deleted after scrolling)
    // shows nothing to scroll back from: it shows the end. Only a start
    // that no time line holds is damage.
    if (auto it = find("waveformDisplayLocation"); it != p.constEnd() && number(*it, &n)) {
        // A start within the content is used as it is, with negative ones raised to 0. With a
        // length of 60, a saved start of 100 and 20 s shown, the view starts at 40 and so shows
        // the last 20 s.
        if (n <= m_length) {
            setWaveformDisplayLocation(std::max(0.0, n));
        } else {
            double shown = m_displayLength;
            if (auto length = find("waveformDisplayLength"); length != p.constEnd() && number(*length, &shown))
                shown = std::isnan(shown) ? m_displayLength : std::clamp(shown, MinimumDisplayLength, MaximumDisplayLength);
            setWaveformDisplayLocation(std::max(0.0, m_length - shown));
        }
        if (!(n >= 0 && n <= QBLTimeLine::end))
            ReadDamage::noteTime("waveformDisplayLocation", n, m_displayLocation);
    }
    // Comes after the location. The setter rounds the location again for the new length, so the
    // two agree at the end.
    if (auto it = find("waveformDisplayLength"); it != p.constEnd() && number(*it, &n))
        setWaveformDisplayLength(n);
    // Must come before the zero offset: as long as the scale is 1 that setter turns any offset
    // into 0, and the saved one would be lost.
    if (auto it = find("waveformDisplayScalar"); it != p.constEnd() && number(*it, &n))
        setWaveformDisplayScalar(float(n));
    if (auto it = find("waveformDisplayZeroOffset"); it != p.constEnd() && number(*it, &n))
        setWaveformDisplayZeroOffset(float(n));
    if (auto it = find("rulerGridOffset"); it != p.constEnd() && number(*it, &n))
        setRulerGridOffset(ReadDamage::signedTime("rulerGridOffset", n, m_rulerGridOffset));
}

// Names the workspace by its place in the document. The result is null if there is no document, if
// the document cannot be scripted or has no specifier, or if it does not list this workspace.
ScriptSpecifierRef Workspace::objectSpecifier() const
{
    const auto document = m_document.lock();
    const auto* scriptable = dynamic_cast<const ScriptableObject*>(document.get());
    if (!scriptable)
        return nullptr;
    const ScriptSpecifierRef container = scriptable->objectSpecifier();
    const qsizetype index = document->indexOfObjectInWorkspaces(this);
    if (!container || index < 0)
        return nullptr;
    // Specifiers count from 1, so the workspace at index 0 is given as 1.
    return ScriptSpecifier::index(container, QStringLiteral("workspaces"), {}, index + 1);
}
