// The destination bar following its document: every workspace and layer is
// observed (the destination may move anywhere), the waveform and label
// layers of the destination workspace are made, destroyed and stacked, and
// the pull-down lists every layer of every workspace.

#include "project/bars/DestinationBar.h"

#include "project/bars/DestinationLayers.h"
#include "project/bars/DestinationRulers.h"
#include "project/bars/DestinationViews.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMenu>
#include <QToolButton>

#include <cmath>

// Keeps the bar's drawn layers and its pull-down in step with the bound document. setContentArea
// takes the old wiring down, binds the new document and builds the first waveform and label
// layers; from then on signals of the observed workspaces and layers drive the same create and
// destroy methods. A created layer sits in m_waveformLayers or m_labelLayers but shows only once
// updateLayerOrder has put it in the layer tree. m_labels holds the labels last seen per layer and
// m_frameChanges one connection per registered layer; both are keyed by bare address, so entries
// have to go before what they point at does.
void DestinationBar::attachSatellites(DestinationBar* bar)
{
    if (!m_waveformView)
        return;
    m_horizontalRulerLayer->setBar(bar);
    m_verticalRulerLayer->setBar(bar);
    m_selectionRangeLayer->setBar(bar);
    m_selectionStartBarLayer->setBar(bar);
    m_selectionEndBarLayer->setBar(bar);
    m_selectionStartText->setBar(bar);
    m_selectionEndText->setBar(bar);
    m_selectionLengthText->setBar(bar);
    if (DestinationZoomOrientation* button = zoomOrientationButton())
        button->setBar(bar);
}

// The layer serves only as the key: the signal is the waveform view's, so each registered layer
// hears every frame change of that view. An earlier connection for the same layer is dropped
// first, which keeps a repeated call from running the handler twice. Without a view nothing is
// registered.
void DestinationBar::registerFrameChange(GraphicsLayer* layer, std::function<void()> changed)
{
    unregisterFrameChange(layer);
    if (m_waveformView)
        m_frameChanges[layer] = connect(m_waveformView, &LayerHostWidget::frameChanged, this, std::move(changed));
}

// A layer that was never registered is passed over, so teardown can call this without checking
// first.
void DestinationBar::unregisterFrameChange(const GraphicsLayer* layer)
{
    const auto it = m_frameChanges.find(layer);
    if (it == m_frameChanges.end())
        return;
    // Disconnected before the erase, because the map entry holds the only handle to the
    // connection.
    disconnect(it->second);
    m_frameChanges.erase(it);
}

void DestinationBar::setContentArea(ContentArea* area)
{
    // Setting the same area again does nothing, with one exception: a null area while a document
    // is still bound goes on, so that the document gets unbound.
    if (area == contentArea() && (area || !boundDocument()))
        return;
    for (const GraphicsLayer* layer : {static_cast<GraphicsLayer*>(m_selectionRangeLayer.get()),
                                       static_cast<GraphicsLayer*>(m_selectionStartBarLayer.get()),
                                       static_cast<GraphicsLayer*>(m_selectionEndBarLayer.get())})
        unregisterFrameChange(layer);
    // Everything that belongs to the old document goes before the base class changes the area, and
    // the new state is built after it. Detaching the satellites last in this half means they still
    // have their bar while the waveform and label layers are destroyed.
    bindDocument(nullptr);
    m_labels.clear();
    destroyWaveformLayers();
    destroyLabelLayers();
    attachSatellites(nullptr);

    Bar::setContentArea(area);

    if (area)
        attachSatellites(this);
    bindDocument(area ? document() : nullptr);
    // Binding alone is not relied on for the first layers: destinationChanged builds them when the
    // destination moves, and a document that arrives with its destination already set has not
    // moved it.
    if (const auto ws = destinationWorkspace()) {
        createWaveformLayersForWorkspace(ws);
        createLabelLayersForWorkspace(ws);
    }
    updateLayerOrder();
    layoutLocationTexts();
    updateZoomSlider();
    if (area && m_waveformView) {
        // Only the selection layers are registered here; each label layer registers itself when it
        // is made. The handlers capture the bar without owning it, which is sound because the bar
        // is also the connection's context object and its end cuts the connection.
        registerFrameChange(m_selectionRangeLayer.get(), [this] { m_selectionRangeLayer->update(); });
        registerFrameChange(m_selectionStartBarLayer.get(), [this] { m_selectionStartBarLayer->updateDisplay(); });
        registerFrameChange(m_selectionEndBarLayer.get(), [this] { m_selectionEndBarLayer->updateDisplay(); });
    }
    updateDestinationPulldown();
}

// ---- observation

void DestinationBar::observeWorkspaceKeys(Workspace& workspace)
{
    // The signals of every workspace are connected, not just the destination's. The handlers need
    // no check of the sender, since they work out the destination again and redraw from that.
    Workspace* ws = &workspace;
    auto& o = observations();
    o.connect(ws, &Workspace::nameChanged, [this] { updateDestinationPulldown(); });
    for (auto signal : {&Workspace::waveformDisplayLengthChanged, &Workspace::waveformDisplayScalarChanged})
        o.connect(ws, signal, [this] {
            updateZoomSlider();
            updateCursor();
        });
    // These two affect the slider alone, while the pair above refreshes the cursor as well.
    for (auto signal : {&Workspace::lengthChanged, &Workspace::waveformDisplayHoldChanged})
        o.connect(ws, signal, [this] { updateZoomSlider(); });
}

void DestinationBar::observeLayerKeys(Layer& layer)
{
    Layer* l = &layer;
    auto& o = observations();
    // The mirror is filled before the signal is connected, so the first change is compared with
    // the labels present when observation began. Without it labelsChanged could not tell which
    // labels were added or removed.
    m_labels[l].reset(l->labelList());
    o.connect(l, &Layer::labelsChanged, [this, l](const ToManyChange& change) { labelsChanged(*l, change); });
    o.connect(l, &Layer::destinationChanged, [this, l] { destinationChanged(*l); });
    o.connect(l, &Layer::nameChanged, [this] { updateDestinationPulldown(); });
}

void DestinationBar::layerReleased(const Layer& layer)
{
    // A layer that left the destination workspace draws no more.
    destroyWaveformLayerForLayer(&layer);
    // Has to run before the erase below: it takes the list of labels from m_labels and would
    // otherwise fall back to the layer's current list, which may already lack some of them.
    destroyLabelLayersForLayer(layer);
    m_labels.erase(&layer);
}

void DestinationBar::workspacesChanged() { updateDestinationPulldown(); }

void DestinationBar::layersChanged(Workspace&, bool inserted)
{
    // Layers inserted into the destination workspace get their layers at
    // the next change of destination; only the stacking is redone here.
    if (inserted)
        updateLayerOrder();
    updateDestinationPulldown();
}

// Runs for the layer losing the flag as well as for the one gaining it. Each case handles the
// whole workspace, because the other layers there are drawn as background. When the destination
// moves within one workspace, the loss therefore has to be signalled before the gain, or the new
// layers would be dropped again.
void DestinationBar::destinationChanged(Layer& layer)
{
    updateDestinationPulldown();
    // A layer outside any workspace has nothing to build or destroy here; the pull-down, stacking
    // and slider are still refreshed.
    if (const auto ws = layer.workspace()) {
        if (layer.isDestination()) {
            createWaveformLayersForWorkspace(ws);
            createLabelLayersForWorkspace(ws);
        } else {
            destroyWaveformLayersForWorkspace(*ws);
            destroyLabelLayersForWorkspace(*ws);
        }
    }
    updateLayerOrder();
    updateZoomSlider();
}

void DestinationBar::labelsChanged(Layer& layer, const ToManyChange& change)
{
    // The mirror is brought up to date for every layer, destination or not, so that later changes
    // are measured against the right list. Drawn layers follow only for the destination.
    const auto delta = m_labels[&layer].apply(change, layer.labelList());
    if (layer.isDestination())
        for (const auto& label : delta.removed)
            destroyLabelLayerForLabel(label.get());
    for (const auto& label : delta.inserted) {
        if (!layer.isDestination())
            continue;
        createLabelLayerForLabel(label);
        // A label of a type that is switched off would be added without being seen, so its type is
        // switched on. This goes through the accessor, which signals the addition.
        if (!m_labelTypes.contains(label->type()))
            addLabelTypesObject(label->type());
    }
    // New label layers are not in the tree yet, so an insertion needs restacking. Removed ones
    // have already left it by themselves.
    if (!delta.inserted.isEmpty())
        updateLayerOrder();
}

// ---- waveform layers

void DestinationBar::createWaveformLayerForLayer(const std::shared_ptr<Layer>& layer)
{
    // No check is made for an existing waveform of the same layer, so a second call would give it
    // two. Callers destroy the old set first and call updateLayerOrder afterwards to make the new
    // one visible.
    if (!m_waveformView)
        return;
    auto made = std::make_shared<DestinationWaveform>();
    made->setFrame(m_foregroundItemsLayer->bounds());
    made->setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
    made->setNeedsDisplayOnBoundsChange(true);
    made->setCornerRadius(3);
    made->setMasksToBounds(true);
    made->setBar(this);
    made->setWorkspace(layer->workspace());
    made->setLayer(layer);
    m_waveformLayers.push_back(made);
}

void DestinationBar::destroyWaveformLayerForLayer(const Layer* layer)
{
    // Searches from the back, so the newest match is taken, and removes one waveform per call.
    const auto it = std::find_if(m_waveformLayers.rbegin(), m_waveformLayers.rend(),
                                 [&](const auto& l) { return l->layer().get() == layer; });
    if (it == m_waveformLayers.rend())
        return;
    // This copy keeps the waveform alive until the function ends, through the steps that unlink it
    // and the erase from the vector.
    const std::shared_ptr<DestinationWaveform> found = *it;
    found->setLayer(nullptr);
    found->setWorkspace(nullptr);
    found->setBar(nullptr);
    found->removeFromSuperlayer();
    // A reverse iterator's base() points one element past the one it refers to; stepping on first
    // makes it name the waveform that was found.
    m_waveformLayers.erase(std::next(it).base());
}

void DestinationBar::createWaveformLayersForWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    for (const auto& layer : workspace->layers())
        createWaveformLayerForLayer(layer);
}

void DestinationBar::destroyWaveformLayersForWorkspace(const Workspace& workspace)
{
    // By the waveforms' own workspace: a layer being removed has left the
    // workspace's list when its destination flag goes off.
    std::vector<const Layer*> layers;
    for (const auto& l : m_waveformLayers)
        if (l->workspace().get() == &workspace)
            layers.push_back(l->layer().get());
    // The layers are gathered first because each destroy call erases from m_waveformLayers, which
    // would invalidate the loop above.
    for (const Layer* layer : layers)
        destroyWaveformLayerForLayer(layer);
}

void DestinationBar::destroyWaveformLayers()
{
    for (const auto& l : m_waveformLayers) {
        l->setLayer(nullptr);
        l->setWorkspace(nullptr);
        l->setBar(nullptr);
        l->removeFromSuperlayer();
    }
    m_waveformLayers.clear();
}

// ---- label layers

void DestinationBar::createLabelLayerForLabel(const std::shared_ptr<Label>& label)
{
    // A range label is drawn as two independent layers, one for each edge, told apart by their
    // value key. Any other label gets a single one.
    if (label->isRangeLabel()) {
        createLabelLayerForLabel(label, QStringLiteral("start"));
        createLabelLayerForLabel(label, QStringLiteral("end"));
    } else {
        createLabelLayerForLabel(label, QStringLiteral("location"));
    }
}

void DestinationBar::createLabelLayerForLabel(const std::shared_ptr<Label>& label, const QString& valueKey)
{
    if (!m_waveformView)
        return;
    auto made = std::make_shared<DestinationLabel>();
    const QRectF items = m_foregroundItemsLayer->bounds();
    // The x here is a placeholder for the label's real place; height and width are what count.
    // updateLayerOrder later keeps x and width and renews only the vertical extent.
    made->setFrame(QRectF(items.x(), items.y(), 3, items.height()));
    made->setAutoresizingMask(kCALayerHeightSizable);
    // The handler holds the label layer weakly: a shared pointer in the connection would keep the
    // layer alive for as long as it stayed registered.
    registerFrameChange(made.get(), [l = std::weak_ptr<DestinationLabel>(made)] {
        if (const auto locked = l.lock())
            locked->updateDisplay();
    });
    made->setNeedsDisplayOnBoundsChange(true);
    const auto layer = label->layer();
    made->setBar(this);
    made->setWorkspace(layer ? layer->workspace() : nullptr);
    made->setLayer(layer);
    made->setLabel(label, valueKey);
    m_labelLayers.push_back(made);
}

void DestinationBar::destroyLabelLayerForLabel(const Label* label)
{
    // Goes through the whole vector instead of stopping at the first match, since a range label
    // has a start and an end layer. The links are cleared before the layer is dropped, as others
    // may still hold it, and the frame connection goes while its address is still at hand.
    std::erase_if(m_labelLayers, [&](const std::shared_ptr<DestinationLabel>& l) {
        if (l->label().get() != label)
            return false;
        l->setLabel(nullptr, {});
        l->setLayer(nullptr);
        l->setWorkspace(nullptr);
        l->setBar(nullptr);
        unregisterFrameChange(l.get());
        l->removeFromSuperlayer();
        return true;
    });
}

void DestinationBar::createLabelLayersForLayer(const std::shared_ptr<Layer>& layer)
{
    for (const auto& label : layer->labels())
        createLabelLayerForLabel(label);
}

void DestinationBar::destroyLabelLayersForLayer(const Layer& layer)
{
    // The labels as last seen: one removed already has its layers too.
    const auto it = m_labels.find(&layer);
    for (const auto& label : it != m_labels.end() ? it->second.objects() : layer.labelList())
        destroyLabelLayerForLabel(label.get());
}

void DestinationBar::createLabelLayersForWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    for (const auto& layer : workspace->layers())
        createLabelLayersForLayer(layer);
}

void DestinationBar::destroyLabelLayersForWorkspace(const Workspace& workspace)
{
    std::vector<const Label*> labels;
    for (const auto& l : m_labelLayers)
        if (l->workspace().get() == &workspace)
            labels.push_back(l->label().get());
    // A range label is in this list twice. The first call removes both its layers and the second
    // finds none, which is harmless because the pointer is only compared.
    for (const Label* label : labels)
        destroyLabelLayerForLabel(label);
}

void DestinationBar::destroyLabelLayers()
{
    for (const auto& l : m_labelLayers) {
        l->setLabel(nullptr, {});
        l->setLayer(nullptr);
        l->setWorkspace(nullptr);
        l->setBar(nullptr);
        unregisterFrameChange(l.get());
        l->removeFromSuperlayer();
    }
    m_labelLayers.clear();
}

// ---- stacking

void DestinationBar::updateLayerOrder()
{
    if (!m_waveformView)
        return;
    // All layers are taken out and added again, because the order of adding is the order of
    // stacking. In the background the waveforms come first and the labels go above them; in the
    // foreground the destination's waveform lies under its labels.
    for (const auto& l : m_waveformLayers)
        l->removeFromSuperlayer();
    for (const auto& l : m_labelLayers)
        l->removeFromSuperlayer();
    // Layers out of the tree missed the view's size changes.
    const QRectF items = m_foregroundItemsLayer->bounds();
    for (const auto& l : m_waveformLayers)
        l->setFrame(items);
    for (const auto& l : m_labelLayers) {
        // A label keeps its own x and width and takes only the vertical extent; updateDisplay then
        // places it for the current view size.
        l->setFrame(QRectF(l->frame().x(), items.y(), l->frame().width(), items.height()));
        l->updateDisplay();
    }
    const auto isDestination = [](const Layer* layer) { return layer && layer->isDestination(); };
    std::shared_ptr<DestinationWaveform> destination;
    for (const auto& l : m_waveformLayers) {
        if (isDestination(l->layer().get()))
            destination = l;
        else if (showBackgroundLayers())
            m_backgroundItemsLayer->addSublayer(l);
    }
    if (showBackgroundLayers())
        for (const auto& l : m_labelLayers)
            if (!isDestination(l->layer().get())) {
                if (m_backgroundItemsLayer->hasOwnContentsScale())
                    l->setContentsScale(m_backgroundItemsLayer->contentsScale());
                m_backgroundItemsLayer->addSublayer(l);
            }
    if (destination)
        m_foregroundItemsLayer->addSublayer(destination);
    for (const auto& l : m_labelLayers)
        if (isDestination(l->layer().get())) {
            if (m_foregroundRangesLayer->hasOwnContentsScale())
                l->setContentsScale(m_foregroundRangesLayer->contentsScale());
            m_foregroundItemsLayer->addSublayer(l);
        }
}

// ---- pull-down

void DestinationBar::updateDestinationPulldown()
{
    QToolButton* pulldown = destinationPulldown();
    if (!pulldown)
        return;
    if (!pulldown->menu()) {
        // Filled as it opens, each workspace's layers as its submenu opens:
        // thousands of layers made thousands of items on every change.
        auto* menu = new QMenu(pulldown);
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillDestinationMenu(*menu); });
        pulldown->setMenu(menu);
    }
    bool items = false;
    if (const auto doc = document())
        for (const auto& ws : doc->workspaces())
            items = items || ws->countOfLayers() > 0;
    // Enabled when at least one workspace has a layer, so an empty document offers no empty menu.
    pulldown->setEnabled(items);
    const auto layer = destinationLayer();
    const auto ws = layer ? layer->workspace() : nullptr;
    const QString title = layer && ws ? QStringLiteral("%1 : %2").arg(ws->name(), layer->name())
                                      : QBLLocalizedString(QStringLiteral("DestinationBar_noDestination"));
    pulldown->setText(title);
    // The button is as wide as its title plus 48 points, rounded up: a title 100.2 wide gives 149.
    // The footer is laid out afterwards because it depends on this width, and the location texts
    // follow the footer.
    pulldown->setFixedWidth(int(std::ceil(QFontMetricsF(QApplication::font()).horizontalAdvance(title) + 48)));
    if (m_footerView)
        m_footerView->layoutControls();
    layoutLocationTexts();
}

void DestinationBar::fillDestinationMenu(QMenu& menu)
{
    // QMenu::clear removes the actions, but submenus are children of the menu and would pile up
    // with each opening. Only direct children are deleted, since deeper ones go with their
    // parents.
    for (QMenu* submenu : menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        delete submenu;
    menu.clear();
    const auto doc = document();
    if (!doc)
        return;
    for (const auto& ws : doc->workspaces()) {
        if (ws->countOfLayers() == 0)
            continue;
        QMenu* submenu = menu.addMenu(ws->name());
        // Workspaces and layers are held weakly, because either may go while the menu is open. A
        // layer that is gone arrives at destinationPulldownChanged as null and is ignored there.
        connect(submenu, &QMenu::aboutToShow, this, [this, submenu, weak = std::weak_ptr<Workspace>(ws)] {
            submenu->clear();
            const auto ws = weak.lock();
            if (!ws)
                return;
            for (const auto& layer : ws->layers()) {
                QAction* item = submenu->addAction(layer->name());
                connect(item, &QAction::triggered, this,
                        [this, weak = std::weak_ptr<Layer>(layer)] { destinationPulldownChanged(weak.lock()); });
            }
        });
    }
}

void DestinationBar::destinationPulldownChanged(const std::shared_ptr<Layer>& layer)
{
    if (const auto doc = document(); doc && layer)
        doc->setDestinationLayer(layer);
}
