#include "project/panes/LayersPane.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/MouseEvent.h"
#include "project/document/Automation.h"
#include "project/document/Document.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/panes/LayersTableCells.h"
#include "platform/ui/Panel.h"
#include "project/window/SourcesArea.h"
#include "project/window/WindowController.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

namespace {

const bool s_layersPaneRegistered = [] {
    ClassRegistration<LayersPane, SourcesPane>([](ClassDescriptor& d) {
        d.hooks.insert(QStringLiteral("defaultLayout"), std::function<QVariantMap()>([] { return QVariantMap(); }));
    });
    return true;
}();

template <class T>
std::shared_ptr<T> layersPaneSharedOf(QObject* object)
{
    auto* scriptable = dynamic_cast<ScriptableObject*>(object);
    return scriptable ? std::dynamic_pointer_cast<T>(scriptable->shared_from_this()) : nullptr;
}

QObject* objectOf(const std::shared_ptr<QBLAudioAutomation>& automation)
{
    return dynamic_cast<QObject*>(automation.get());
}

}  // namespace

// ---- LayersPaneView

QColor LayersPaneView::gradientColor(bool active, bool top)
{
    return QColor::fromHsvF(0.577f, active ? 0.08f : 0.0f, top ? 0.93f : 0.88f);
}

void LayersPaneView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool active = isActiveWindow();
    if (palette().color(QPalette::Window).lightness() < 128) {
        // A dark palette keeps its own ground, a touch lighter while active.
        painter.fillRect(rect(), palette().color(QPalette::Base).lighter(active ? 110 : 100));
        return;
    }
    // From the bottom (brightness 0.88) to the top (0.93).
    QLinearGradient gradient(0, height(), 0, 0);
    gradient.setColorAt(0, gradientColor(active, false));
    gradient.setColorAt(1, gradientColor(active, true));
    painter.fillRect(rect(), gradient);
}

void LayersPaneView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

// ---- LayersTable

QPixmap LayersTable::dragImageForRows(const IndexSet& rows)
{
    const QPixmap whole = OutlineView::dragImageForRows(rows);
    const qreal ratio = whole.devicePixelRatio();
    const int cut = int(std::round(20 * ratio));
    if (whole.width() <= cut)
        return whole;
    QPixmap image(whole.width() - cut, whole.height());
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawPixmap(QPointF(0, 0), whole);
    return image;
}

// ---- LayersPane

LayersPane::LayersPane() = default;

LayersPane::~LayersPane()
{
    detach();
}

QWidget* LayersPane::loadView()
{
    auto* view = new LayersPaneView;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table = new LayersTable(view);
    m_table->viewport()->setAutoFillBackground(false);
    m_table->setAutoFillBackground(false);
    // A name line and a point above and below, never less than the row's
    // designed height.
    m_table->setRowHeight(std::max(20, QFontMetrics(view->font()).height() + 2));
    m_table->setAllowsMultipleSelection(true);
    m_table->setColumns({{QStringLiteral("enabled"), 24, false}, {QStringLiteral("column"), 0, false}},
                        QStringLiteral("column"));
    m_table->setDataSource(this);
    layout->addWidget(m_table);
    return view;
}

LayersTable* LayersPane::table()
{
    view();
    return m_table;
}

void LayersPane::windowDidLoad()
{
    // The drag types are those the outline's drop target reads (dragTypes);
    // the pane reaches the routing as its view's controller.
    table();
    m_loadedInWindow = true;
}

const QStringList& LayersPane::dragTypes()
{
    static const QStringList types{QString::fromLatin1(Layer::indexPathType), QString::fromLatin1(Effect::indexPathType),
                                   QString::fromLatin1(Effect::settingsType), QString::fromLatin1(Shape::pasteboardType),
                                   QString::fromLatin1(Automation::indexPathType), QStringLiteral("com.kestrelle.sonavel.asset")};
    return types;
}

std::shared_ptr<Document> LayersPane::document() const
{
    return m_document.lock();
}

std::shared_ptr<Workspace> LayersPane::currentWorkspace() const
{
    const auto document = m_document.lock();
    return document ? document->currentWorkspace() : nullptr;
}

void LayersPane::setSourcesArea(SourcesArea* area)
{
    if (area == sourcesArea())
        return;
    detach();
    SourcesPane::setSourcesArea(area);
    WindowController* controller = area ? area->windowController() : nullptr;
    attach(controller ? controller->document() : nullptr);
}

void LayersPane::detach()
{
    endObservingParkedLayers();
    if (m_currentWorkspace)
        endObservingCurrentWorkspace(m_currentWorkspace.get());
    for (const auto& workspace : m_workspaces.objects())
        endObservingWorkspace(workspace.get());
    m_observations.clear();
    m_contentObservations.clear();
    m_workspaces.clear();
    m_watches.clear();
    m_document.reset();
    m_displayedLayers.clear();
    if (m_table)
        m_table->reloadData();
}

void LayersPane::attach(const std::shared_ptr<Document>& document)
{
    m_document = document;
    if (document) {
        m_observations.connect(document.get(), &Document::workspacesChanged, [this](const ToManyChange& change) {
            const auto document = m_document.lock();
            if (!document)
                return;
            const auto delta = m_workspaces.apply(change, document->workspaces());
            for (const auto& gone : delta.removed)
                endObservingWorkspace(gone.get());
            for (const auto& added : delta.inserted)
                beginObservingWorkspace(added);
        });
        m_workspaces.reset(document->workspaces());
        for (const auto& workspace : document->workspaces())
            beginObservingWorkspace(workspace);
        if (const auto current = document->currentWorkspace())
            beginObservingCurrentWorkspace(current);
    }
    reloadOutline();
    if (document && !UserDefaults::standard().boolForKey(QStringLiteral("openEffectsEditorInPopover")))
        reopenEditors();
}

void LayersPane::reloadOutline()
{
    updateLayers();
    if (m_table)
        m_table->reloadData();
    updateExpandedState();
}

void LayersPane::reopenEditors()
{
    QWidget* window = m_table ? m_table->window() : nullptr;
    for (const auto& layer : std::as_const(m_displayedLayers))
        for (const auto& effect : layer->effects())
            if (effect->isEditorWindowOpen() && !editorPanel(*effect))
                if (const auto panel = openEditorInPanel(*effect, window))
                    panel->orderFront();
}

void LayersPane::beginObservingWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    std::weak_ptr<Workspace> weak = workspace;
    m_observations.connect(workspace.get(), &Workspace::currentChanged, [this, weak] {
        if (const auto workspace = weak.lock())
            workspaceCurrentChanged(workspace);
    });
}

void LayersPane::endObservingWorkspace(Workspace* workspace)
{
    if (m_currentWorkspace.get() == workspace)
        endObservingCurrentWorkspace(workspace);
    m_observations.removeAll(workspace);
}

void LayersPane::workspaceCurrentChanged(const std::shared_ptr<Workspace>& workspace)
{
    if (workspace->isCurrent()) {
        if (m_currentWorkspace && m_currentWorkspace != workspace)
            endObservingCurrentWorkspace(m_currentWorkspace.get());
        beginObservingCurrentWorkspace(workspace);
        // The old workspace's rows mean nothing here: kept by number, they
        // would show (or make current) another layer than the current one.
        if (m_table)
            m_table->deselectAll();
        reloadOutline();
        if (const auto layer = workspace->currentLayer())
            layerBecameCurrent(layer.get());
    } else if (m_currentWorkspace == workspace) {
        endObservingCurrentWorkspace(workspace.get());
        reloadOutline();
    }
}

void LayersPane::beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (m_currentWorkspace == workspace)
        return;
    m_currentWorkspace = workspace;
    m_contentObservations.connect(workspace.get(), &Workspace::layersChanged,
                                  [this](const ToManyChange& change) { layersChanged(change); });
    m_layers.reset(workspace->layers());
    for (const auto& layer : workspace->layers())
        beginObservingLayer(layer);
    beginObservingLayer(workspace->masterLayer());
}

void LayersPane::endObservingCurrentWorkspace(Workspace* workspace)
{
    if (m_currentWorkspace.get() != workspace)
        return;
    endObservingParkedLayers();
    if (const auto master = workspace->masterLayer())
        endObservingLayer(master.get());
    for (const auto& layer : m_layers.objects())
        endObservingLayer(layer.get());
    m_contentObservations.removeAll(workspace);
    m_layers.clear();
    m_currentWorkspace.reset();
}

void LayersPane::beginObservingLayer(const std::shared_ptr<Layer>& layer)
{
    if (!layer)
        return;
    Layer* raw = layer.get();
    m_contentObservations.connect(raw, &Layer::currentChanged, [this, raw] {
        if (raw->isCurrent())
            layerBecameCurrent(raw);
    });
    m_contentObservations.connect(raw, &Layer::effectsChanged, [this, raw](const ToManyChange& change) { effectsChanged(raw, change); });
    // Rows are drawn from their objects: a change shows at the next paint.
    m_contentObservations.connect(raw, &Layer::nameChanged, [this, raw] { itemLookChanged(raw); });
    m_contentObservations.connect(raw, &Layer::colorIndexChanged, [this, raw] { itemLookChanged(raw); });
    m_contentObservations.observeKey(raw, "enabled", [this, raw] { itemLookChanged(raw); });
    m_watches[raw];
    observeEffects(raw);
}

void LayersPane::endObservingLayer(Layer* layer)
{
    if (auto it = m_watches.find(layer); it != m_watches.end()) {
        m_contentObservations.removeAll(&it->second.effects);
        m_contentObservations.removeAll(&it->second.automations);
        m_watches.erase(it);
    }
    m_contentObservations.removeAll(layer);
}

void LayersPane::endObservingParkedLayers()
{
    m_parkedEndQueued = false;
    const auto parked = std::exchange(m_parkedLayers, {});
    for (const auto& layer : parked)
        endObservingLayer(layer.get());
}

void LayersPane::observeEffects(Layer* layer)
{
    LayerWatch& watch = m_watches[layer];
    m_contentObservations.removeAll(&watch.effects);
    if (layer->countOfEffects() > 0) {
        ObservationScope& scope = m_contentObservations.scope(&watch.effects);
        for (const auto& effect : layer->effects()) {
            Effect* raw = effect.get();
            scope.connect(raw, &Effect::automationsChanged,
                          [this, layer, raw](const ToManyChange& change) { automationsChanged(layer, raw, change); });
            scope.connect(raw, &Effect::nameChanged, [this, raw] { itemLookChanged(raw); });
            scope.connect(raw, &Effect::tapChanged, [this, raw] { itemLookChanged(raw); });
            scope.connect(raw, &Effect::enabledChanged, [this, raw] { itemLookChanged(raw); });
        }
    }
    observeAutomations(layer);
}

void LayersPane::observeAutomations(Layer* layer)
{
    LayerWatch& watch = m_watches[layer];
    m_contentObservations.removeAll(&watch.automations);
    ObservationScope* scope = nullptr;
    for (const auto& effect : layer->effects()) {
        for (qsizetype i = 0; i < effect->countOfAutomations(); ++i) {
            QObject* automation = objectOf(effect->objectInAutomationsAtIndex(i));
            if (!automation)
                continue;
            if (!scope)
                scope = &m_contentObservations.scope(&watch.automations);
            scope->observeKey(automation, "enabled", [this, automation] { itemLookChanged(automation); });
        }
    }
}

void LayersPane::itemLookChanged(QObject* item)
{
    if (m_table)
        m_table->updateItem(item);
}

void LayersPane::layersChanged(const ToManyChange& change)
{
    if (!m_currentWorkspace)
        return;
    const auto delta = m_layers.apply(change, m_currentWorkspace->layers());
    for (const auto& added : delta.inserted) {
        if (const qsizetype parked = m_parkedLayers.indexOf(added); parked >= 0)
            m_parkedLayers.removeAt(parked);
        else
            beginObservingLayer(added);
    }
    if (!delta.removed.isEmpty()) {
        m_parkedLayers.append(delta.removed);
        if (!std::exchange(m_parkedEndQueued, true))
            QMetaObject::invokeMethod(this, [this] { endObservingParkedLayers(); }, Qt::QueuedConnection);
    }
    // The shown list follows at the change's indexes (root row 0 is the
    // master layer) rather than being copied again whole.
    const qsizetype count = m_currentWorkspace->countOfLayers();
    if (change.kind == ToManyChange::Kind::Insertion && m_displayedLayers.size() + qsizetype(change.indexes.count()) == count + 1) {
        for (const IndexSet::Index index : change.indexes)
            m_displayedLayers.insert(qsizetype(index) + 1, m_currentWorkspace->objectInLayersAtIndex(qsizetype(index)));
    } else if (change.kind == ToManyChange::Kind::Removal
               && m_displayedLayers.size() - qsizetype(change.indexes.count()) == count + 1) {
        const auto list = change.indexes.toList();
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            m_displayedLayers.removeAt(qsizetype(*it) + 1);
    } else {
        updateLayers();
    }
    if (!m_table)
        return;
    if (change.kind == ToManyChange::Kind::Insertion || change.kind == ToManyChange::Kind::Removal) {
        // Root row 0 is the master layer.
        IndexSet shifted;
        for (const IndexSet::Index index : change.indexes)
            shifted.addIndex(index + 1);
        if (change.kind == ToManyChange::Kind::Insertion)
            m_table->insertItems(shifted, nullptr, true);
        else
            m_table->removeItems(shifted, nullptr, true);
        // The rows that stay keep their state: only those that came get it.
        for (const auto& added : delta.inserted)
            updateExpandedState(*added);
    } else {
        m_table->reloadData();
        updateExpandedState();
    }
}

void LayersPane::effectsChanged(Layer* layer, const ToManyChange& change)
{
    observeEffects(layer);
    if (!m_table)
        return;
    switch (change.kind) {
    case ToManyChange::Kind::Removal:
        m_table->removeItems(change.indexes, layer, true);
        break;
    case ToManyChange::Kind::Insertion:
        m_table->insertItems(change.indexes, layer, true);
        m_table->expandItem(layer);
        break;
    default:
        m_table->reloadItem(layer);
        break;
    }
}

void LayersPane::automationsChanged(Layer* layer, Effect* effect, const ToManyChange& change)
{
    observeAutomations(layer);
    if (!m_table)
        return;
    switch (change.kind) {
    case ToManyChange::Kind::Removal:
        m_table->removeItems(change.indexes, effect, true);
        break;
    case ToManyChange::Kind::Insertion:
        m_table->insertItems(change.indexes, effect, true);
        m_table->expandItem(effect);
        break;
    default:
        m_table->reloadItem(effect);
        break;
    }
}

void LayersPane::layerBecameCurrent(Layer* layer)
{
    if (!m_table)
        return;
    const QList<QObject*> selected = m_table->selectedItems();
    bool belongs = !selected.isEmpty();
    for (QObject* item : selected)
        if (layerOfItem(item).get() != layer)
            belongs = false;
    if (belongs)
        return;
    const int row = m_table->rowForItem(layer);
    if (row >= 0)
        m_table->selectRowIndexes(IndexSet(row), false);
}

void LayersPane::updateLayers()
{
    m_displayedLayers.clear();
    if (const auto workspace = currentWorkspace()) {
        m_displayedLayers.append(workspace->masterLayer());
        m_displayedLayers.append(workspace->layers());
    }
}

void LayersPane::updateExpandedState()
{
    if (!m_table)
        return;
    for (const auto& layer : std::as_const(m_displayedLayers))
        updateExpandedState(*layer);
}

void LayersPane::updateExpandedState(const Layer& layer)
{
    if (!m_table)
        return;
    auto* item = const_cast<Layer*>(&layer);
    if (layer.isExpanded())
        m_table->expandItem(item);
    else
        m_table->collapseItem(item);
    for (const auto& effect : layer.effects()) {
        if (effect->isExpanded())
            m_table->expandItem(effect.get());
        else
            m_table->collapseItem(effect.get());
    }
}

// ---- outline data source

int LayersPane::numberOfChildrenOfItem(OutlineView&, QObject* item)
{
    if (!item)
        return int(m_displayedLayers.size());
    if (auto* layer = qobject_cast<Layer*>(item))
        return int(layer->countOfEffects());
    if (auto* effect = qobject_cast<Effect*>(item))
        return int(effect->countOfAutomations());
    return 0;
}

QObject* LayersPane::childOfItem(OutlineView&, int index, QObject* item)
{
    if (!item)
        return index >= 0 && index < m_displayedLayers.size() ? m_displayedLayers.at(index).get() : nullptr;
    if (auto* layer = qobject_cast<Layer*>(item))
        return layer->objectInEffectsAtIndex(index).get();
    if (auto* effect = qobject_cast<Effect*>(item))
        return objectOf(effect->objectInAutomationsAtIndex(index));
    return nullptr;
}

bool LayersPane::isItemExpandable(OutlineView&, QObject* item)
{
    if (qobject_cast<Layer*>(item))
        return true;
    if (auto* effect = qobject_cast<Effect*>(item))
        return !effect->isFade() && effect->isAutomatable();
    return false;
}

QWidget* LayersPane::viewForColumn(OutlineView& outline, const QString& column, QObject* item)
{
    // Cells are reused by kind: a row scrolled into sight hands its cells
    // the new item instead of making them again.
    auto reuse = [&outline](const QString& identifier, auto make) {
        QWidget* cell = outline.makeCell(identifier);
        if (!cell) {
            cell = make();
            OutlineView::setCellIdentifier(cell, identifier);
        }
        return cell;
    };
    if (column == QLatin1String("enabled")) {
        auto* cell = static_cast<LayersTableEnabledCellView*>(
            reuse(QStringLiteral("enabled"), [] { return new LayersTableEnabledCellView; }));
        cell->setItem(item);
        return cell;
    }
    if (column != QLatin1String("column"))
        return nullptr;
    LayersTableCellView* cell = nullptr;
    if (qobject_cast<Layer*>(item))
        cell = static_cast<LayersTableCellView*>(reuse(QStringLiteral("layer"), [] { return new LayersTableLayerCellView; }));
    else if (qobject_cast<Effect*>(item))
        cell = static_cast<LayersTableCellView*>(reuse(QStringLiteral("effect"), [] { return new LayersTableEffectCellView; }));
    else
        cell = static_cast<LayersTableCellView*>(reuse(QStringLiteral("AutomationCell"), [] {
            return LayersTableCells::make(QStringLiteral("LayersTableAutomationCellView"));
        }));
    cell->setObjectValue(item);
    return cell;
}

void LayersPane::drawCell(OutlineView& outline, QPainter& painter, const QString& column, QObject* item, const QRect& rect,
                          qint64 style)
{
    if (column == QLatin1String("enabled")) {
        LayersTableEnabledCellView::drawBox(painter, *outline.viewport(), rect, LayersTableEnabledCellView::isOn(item), false);
        return;
    }
    if (column == QLatin1String("column"))
        LayersTableCellView::drawLook(painter, *outline.viewport(), rect, LayersTableCellView::lookOf(item), style,
                                      LayersTableCellView::textRightWithoutButton(rect.width()));
}

void LayersPane::itemDidExpand(OutlineView&, QObject* item)
{
    const auto document = m_document.lock();
    if (auto* layer = qobject_cast<Layer*>(item); layer && !layer->isExpanded()) {
        layer->setExpanded(true);
        if (document)
            document->updateChangeCount(DocumentBase::ChangeKind::Done);
    } else if (auto* effect = qobject_cast<Effect*>(item); effect && !effect->isExpanded()) {
        effect->setExpanded(true);
        if (document)
            document->updateChangeCount(DocumentBase::ChangeKind::Done);
    }
}

void LayersPane::itemDidCollapse(OutlineView&, QObject* item)
{
    const auto document = m_document.lock();
    if (auto* layer = qobject_cast<Layer*>(item); layer && layer->isExpanded()) {
        layer->setExpanded(false);
        if (document)
            document->updateChangeCount(DocumentBase::ChangeKind::Done);
    } else if (auto* effect = qobject_cast<Effect*>(item); effect && effect->isExpanded()) {
        effect->setExpanded(false);
        if (document)
            document->updateChangeCount(DocumentBase::ChangeKind::Done);
    }
}

void LayersPane::selectionDidChange(OutlineView& outline)
{
    if (outline.selectedRowIndexes().count() != 1 || (QGuiApplication::keyboardModifiers() & Modifier::Option))
        return;
    const auto layer = layerOfItem(outline.itemAtRow(outline.selectedRow()));
    if (!layer)
        return;
    if (const auto workspace = layer->workspace())
        workspace->setCurrentLayer(layer);
}

bool LayersPane::keyPressed(OutlineView&, QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        deleteItems();
        return true;
    }
    return false;
}

void LayersPane::contextMenuRequested(OutlineView&, int, const QPoint&) {}

// ---- helpers

bool LayersPane::isMaster(QObject* item) const
{
    return qobject_cast<MasterLayer*>(item) != nullptr;
}

std::shared_ptr<Layer> LayersPane::layerOfItem(QObject* item) const
{
    if (auto* layer = qobject_cast<Layer*>(item))
        return layersPaneSharedOf<Layer>(layer);
    if (auto* effect = qobject_cast<Effect*>(item))
        return effect->layer();
    if (auto* automation = qobject_cast<Automation*>(item))
        if (auto effect = std::dynamic_pointer_cast<Effect>(automation->effect()))
            return effect->layer();
    return nullptr;
}

std::shared_ptr<Effect> LayersPane::effectOfItem(QObject* item) const
{
    if (auto* effect = qobject_cast<Effect*>(item))
        return layersPaneSharedOf<Effect>(effect);
    if (auto* automation = qobject_cast<Automation*>(item))
        return std::dynamic_pointer_cast<Effect>(automation->effect());
    return nullptr;
}

QObject* LayersPane::parentRowObject(QObject* item) const
{
    if (qobject_cast<Effect*>(item))
        return layerOfItem(item).get();
    if (qobject_cast<Automation*>(item))
        return effectOfItem(item).get();
    return nullptr;
}

QString LayersPane::kindOf(QObject* item) const
{
    if (qobject_cast<Layer*>(item))
        return QStringLiteral("layer");
    if (qobject_cast<Effect*>(item))
        return QStringLiteral("effect");
    if (qobject_cast<Automation*>(item))
        return QStringLiteral("automation");
    return {};
}

std::optional<QList<QObject*>> LayersPane::itemsForAction() const
{
    if (!m_table)
        return QList<QObject*>();
    const int clicked = m_table->clickedRow();
    if (clicked >= 0 && !m_table->isRowSelected(clicked))
        return QList<QObject*>{m_table->itemAtRow(clicked)};
    QList<QObject*> items;
    int level = -1;
    for (const IndexSet::Index row : m_table->selectedRowIndexes()) {
        const int rowLevel = m_table->levelForRow(int(row));
        if (level < 0)
            level = rowLevel;
        else if (rowLevel != level)
            return std::nullopt;
        items.append(m_table->itemAtRow(int(row)));
    }
    return items;
}

QList<QObject*> LayersPane::selectedItems() const
{
    if (!m_table)
        return {};
    const int clicked = m_table->clickedRow();
    if (clicked >= 0 && !m_table->isRowSelected(clicked))
        return {m_table->itemAtRow(clicked)};
    return m_table->selectedItems();
}
