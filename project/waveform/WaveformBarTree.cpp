// The waveform bar's layer tree: the fixed layers, the layers made for the
// current workspace's model objects, their stacking, and the observation of
// the document that makes, destroys and restacks them.

#include "project/waveform/WaveformBar.h"

#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Shape.h"
#include "project/document/Workspace.h"
#include "project/timeline/TimelineLayerTree.h"
#include "project/timeline/TimelineWaveform.h"
#include "project/waveform/WaveformAutomationLayers.h"
#include "project/waveform/WaveformBarLayers.h"
#include "project/waveform/WaveformEditLayers.h"
#include "project/waveform/WaveformLabel.h"
#include "project/waveform/WaveformPlaybackBar.h"
#include "project/waveform/WaveformSelectionLayers.h"
#include "project/waveform/WaveformCrosshairs.h"
#include "project/waveform/WaveformLocationTexts.h"
#include "project/waveform/WaveformRulers.h"
#include "project/waveform/WaveformViews.h"
#include "project/waveform/WaveformWaveform.h"
#include "project/window/NamedImages.h"

#include <algorithm>
#include <unordered_set>

namespace {

using namespace timelinetree;

// Layers looked up by identity, filled then sealed: a restack with thousands
// of layers spent more on a hash set's nodes than on the restack.
class LayerSet {
public:
    void reserve(std::size_t n) { m_layers.reserve(n); }
    void insert(const GraphicsLayer* layer) { m_layers.push_back(layer); }
    // count() is a binary search, so it gives right answers only after this call and only while
    // nothing more is inserted. Dropping duplicates also makes a walk over the set meet a layer
    // once.
    void seal()
    {
        std::sort(m_layers.begin(), m_layers.end());
        m_layers.erase(std::unique(m_layers.begin(), m_layers.end()), m_layers.end());
    }
    bool count(const GraphicsLayer* layer) const { return std::binary_search(m_layers.begin(), m_layers.end(), layer); }
    auto begin() const { return m_layers.begin(); }
    auto end() const { return m_layers.end(); }

private:
    std::vector<const GraphicsLayer*> m_layers;
};

// With y growing upwards, the width follows the view and the flexible lower margin takes up a
// change of height, so a layer with this mask stays at the top.
constexpr unsigned WidthAtTop = kCALayerWidthSizable | kCALayerMinYMargin;
constexpr unsigned Height = kCALayerHeightSizable;

QList<std::shared_ptr<Channel>> channelsOf(const Layer& layer)
{
    // A layer without an arrangement counts as one without channels, so callers need no null
    // check.
    const auto arrangement = layer.arrangement();
    return arrangement ? arrangement->documentChannels() : QList<std::shared_ptr<Channel>>();
}

QList<std::shared_ptr<QBLAudioAutomation>> automationsOf(const Effect& effect)
{
    QList<std::shared_ptr<QBLAudioAutomation>> list;
    for (qsizetype i = 0; i < effect.countOfAutomations(); ++i)
        list.append(effect.objectInAutomationsAtIndex(i));
    return list;
}

// Every layer of a workspace, the master layer first or last.
QList<std::shared_ptr<Layer>> allLayers(const Workspace& workspace, bool masterFirst)
{
    // The master layer is joined to the list here because layers() is treated as being without it.
    // Its place matters to whoever makes waveforms from this list: of the background ones, the
    // first made lies highest.
    QList<std::shared_ptr<Layer>> layers = workspace.layers();
    if (const auto master = workspace.masterLayer())
        masterFirst ? layers.prepend(master) : layers.append(master);
    return layers;
}

// Waveform layers come in two types with their own layer(), hence the two casts. A layer of
// neither type gives null, which the callers take as not current.
const Layer* modelLayerOf(const GraphicsLayer& layer)
{
    if (const auto* w = dynamic_cast<const WaveformWaveform*>(&layer))
        return w->layer().get();
    if (const auto* m = dynamic_cast<const WaveformModelLayer*>(&layer))
        return m->layer().get();
    return nullptr;
}

// The current layer's edit boxes, the selected ones in front.
std::vector<std::shared_ptr<WaveformEdit>> currentEditsBySelection(const std::vector<std::shared_ptr<WaveformEdit>>& boxes,
                                                                   const GraphicsLayer& container)
{
    // Two passes over the list keep the order within both halves: boxes 1 (selected), 2, 3
    // (selected), 4 come out as 2, 4, 1, 3. Boxes without an edit, or of a layer that is not
    // current, are left out.
    std::vector<std::shared_ptr<WaveformEdit>> edits;
    for (const bool selected : {false, true})
        for (const auto& l : boxes)
            if (l->layer() && l->layer()->isCurrent() && l->edit() && l->edit()->isSelected() == selected) {
                // Their handle images follow the screen's scale.
                if (container.hasOwnContentsScale())
                    l->setContentsScale(container.contentsScale());
                edits.push_back(l);
                l->setNeedsLayout();
            }
    return edits;
}

}  // namespace

// ---- A. the fixed tree

QRectF WaveformBar::innerWaveformArea() const { return waveformArea(m_waveformView->rootLayer()->bounds()); }

const std::shared_ptr<GraphicsLayer>& WaveformBar::foregroundRangesLayer() const { return m_foregroundRangesLayer; }
const std::shared_ptr<GraphicsLayer>& WaveformBar::editsLayer() const { return m_editsLayer; }

// Layers are added from back to front, so the order of these statements is the order of stacking.
// updateLayerOrder and the place functions later use the ruler, edits, foreground ranges, playback
// bar and drop bar layers as anchors between which the model layers go; moving one of these lines
// moves the model layers too.
void WaveformBar::buildLayerTree()
{
    GraphicsLayer& v = *m_waveformView->rootLayer();
    const QRectF b = v.bounds();
    const double w = b.width(), h = b.height();
    const QRectF inner = innerWaveformArea();

    m_waveformBackgroundLayer = addGround(v);
    connect(m_waveformView, &WaveformWaveformView::paletteChanged, this, [this] { updateColors(); });
    std::shared_ptr<WaveformHorizontalRuler> time;
    std::shared_ptr<WaveformVerticalRuler> level;
    addRulers(v, time, level);
    m_horizontalRulerLayer = time;
    m_verticalRulerLayer = level;
    m_verticalRulerLayer->setNeedsDisplayOnBoundsChange(true);
    m_backgroundRangesLayer = fixed<WaveformBackgroundRangesLayer>(v, inner, Both);
    m_backgroundRangesLayer->setCornerRadius(3);
    m_backgroundRangesLayer->setMasksToBounds(true);
    m_playbackHeadAreaLayer = fixed<GraphicsLayer>(v, QRectF(15, h - 24, w - 30, 24), WidthAtTop);
    m_editsLayer = fixed<WaveformEditsLayer>(v, inner, Both);
    m_editsLayer->setCornerRadius(3);
    m_editsLayer->setMasksToBounds(true);
    m_foregroundRangesLayer = fixed<WaveformForegroundRangesLayer>(v, inner, Both);
    m_foregroundRangesLayer->setCornerRadius(3);
    m_foregroundRangesLayer->setMasksToBounds(true);
    m_crosshairsLayer = fixed<WaveformCrosshairs>(v, inner, Both);
    m_crosshairsLayer->setHidden(true);
    m_waveformInnerShadowLayer = addInnerShadow<WaveformInnerShadow>(v);
    // In a view 200 high the two selection bars span 6 to 175 and end under the 24 high strip at
    // the top, while the playback bar spans 25 to 195 and reaches into that strip.
    m_selectionStartBarLayer = fixed<WaveformSelectionStartBar>(v, QRectF(0, 6, 29, h - 31), Height);
    m_selectionEndBarLayer = fixed<WaveformSelectionEndBar>(v, QRectF(0, 6, 29, h - 31), Height);
    m_playbackBarLayer = fixed<WaveformPlaybackBar>(v, QRectF(0, 25, 17, h - 30), Height);
    // The playhead rests at the start with its grip over the ruler's first
    // label: labels begin past the grip's right half.
    timeRuler()->setLabelInset(17.0 / 2 + 2.5);
    for (GraphicsLayer* bar : {static_cast<GraphicsLayer*>(m_selectionStartBarLayer.get()),
                               static_cast<GraphicsLayer*>(m_selectionEndBarLayer.get()),
                               static_cast<GraphicsLayer*>(m_playbackBarLayer.get())}) {
        // The frame first, then the anchor at the bottom middle.
        bar->setAnchorPoint(QPointF(0.5, 0));
        bar->setNeedsDisplayOnBoundsChange(true);
    }
    m_dropBarLayer = std::make_shared<WaveformDropBar>();
    m_dropBarLayer->setAnchorPoint(QPointF(0.5, 0));
    m_dropBarLayer->setFrame(QRectF(0, 25, 5, h - 50));
    m_dropBarLayer->setAutoresizingMask(Height);
    m_dropBarLayer->setNeedsDisplayOnBoundsChange(true);
    m_dropBarLayer->setHidden(true);
    v.addSublayer(m_dropBarLayer);

    // The selection range is a child of the foreground ranges layer, so its height comes from that
    // layer's bounds and not from the view's, which are larger.
    const double rangesHeight = m_foregroundRangesLayer->bounds().height();
    m_selectionRangeLayer = fixed<WaveformSelectionRange>(*m_foregroundRangesLayer, QRectF(0, 0, 100, rangesHeight), Height);
    m_zoomRangeLayer = GraphicsLayer::layer();
    m_zoomRangeLayer->setOpacity(0);
    m_zoomRangeLayer->setBackgroundColor(white(0.5, 0.5));
    m_foregroundRangesLayer->addSublayer(m_zoomRangeLayer);

    // Label descriptions, shapes and arrangements drop onto the waveform.
    m_waveformView->registerForDraggedTypes({QStringLiteral("com.kestrelle.sonavel.labelDescription"),
                                             QString::fromLatin1(Shape::pasteboardType),
                                             QString::fromLatin1(Arrangement::pasteboardType)});

    // The footer's read-outs, placed by layoutLocationTexts.
    GraphicsLayer& footer = *m_footerView->rootLayer();
    auto divider = GraphicsLayer::layer();
    const QImage image = namedImage(QStringLiteral("WaveformBar_footerTextDivider"), m_footerView->contentsScale());
    // The layer takes the image's own pixel ratio, which need not be the scale that was asked for.
    divider->setContentsScale(image.devicePixelRatio());
    divider->setContents(image);
    divider->setAnchorPoint(QPointF(0, 0));
    divider->setBounds(QRectF(0, 0, 1, 21));
    // One list holds the read-outs, the divider and the padlocks, so that adding and tinting can
    // walk them together. attachFixedLayers picks the read-outs out of it by a cast.
    m_footerLayers = {std::make_shared<XLocationText>(),
                      std::make_shared<YLocationText>(),
                      divider,
                      std::make_shared<SelectionLockLayer>(),
                      std::make_shared<WaveformSelectionStartText>(),
                      std::make_shared<SelectionLockLayer>(),
                      std::make_shared<WaveformSelectionEndText>(),
                      std::make_shared<WaveformSelectionLengthText>()};
    for (const auto& layer : m_footerLayers)
        footer.addSublayer(layer);
    m_footerFrameChange = connect(m_footerView, &LayerHostWidget::frameChanged, this, [this] { layoutLocationTexts(); });
    // Last, because it colours the rulers and the footer's layers and so needs them made. Later
    // calls come from the palette connection above.
    updateColors();
}

// White under the waveforms; on a dark palette the palette's own ground.
void WaveformBar::updateColors()
{
    const QPalette palette = m_waveformView->palette();
    const bool dark = isDark(palette);
    // The rulers' strips and read-outs' backings are light greys; a dark
    // palette gets dark ones.
    timeRuler()->setStripColor(dark ? white(0.2) : white(0.96));
    amplitudeRuler()->setStripColors(dark ? white(0.17) : white(0.83), dark ? white(0.22) : white(0.96));
    colorGroundAndRulers(palette, *m_waveformBackgroundLayer, *timeRuler(), *amplitudeRuler());
    colorReadOuts(palette, {xLocationText(), yLocationText(), selectionStartText(), selectionEndText(), selectionLengthText()});
    // The footer's images (divider, padlocks) are drawn for a light palette.
    for (const auto& layer : m_footerLayers)
        if (!layer->contents().isNull())
            layer->setFalseColor(templateTint(palette));
}

// The fixed layers that know the bar, with the zoom orientation button.
void WaveformBar::attachFixedLayers(WaveformBar* bar)
{
    // Called with null before the bar leaves its content area and with the bar once it has a new
    // one, so between the two the fixed layers hold no bar. Layers that do not derive from
    // WaveformBarLayer are passed over by the cast; the rulers get the bar through their accessors
    // as well.
    for (const auto& layer : {m_horizontalRulerLayer, m_verticalRulerLayer,
                              std::static_pointer_cast<GraphicsLayer>(m_selectionRangeLayer),
                              std::static_pointer_cast<GraphicsLayer>(m_selectionStartBarLayer),
                              std::static_pointer_cast<GraphicsLayer>(m_selectionEndBarLayer),
                              std::static_pointer_cast<GraphicsLayer>(m_playbackBarLayer)})
        if (auto* barLayer = dynamic_cast<WaveformBarLayer*>(layer.get()))
            barLayer->setBar(bar);
    timeRuler()->setBar(bar);
    amplitudeRuler()->setBar(bar);
    for (const auto& layer : m_footerLayers)
        if (auto* text = dynamic_cast<WaveformLocationText*>(layer.get()))
            text->setBar(bar);
    if (m_footerView)
        m_footerView->zoomOrientationButton()->setBar(bar);
}

void WaveformBar::registerFrameChange(GraphicsLayer* layer, std::function<void()> changed)
{
    // One callback for a layer: registering again replaces the earlier one. The key is a bare
    // address that keeps nothing alive, so whoever destroys a registered layer must unregister it
    // first, or the entry would outlive it. The function is held by a shared pointer so that
    // waveformFrameChanged can keep it while it runs, even if the call erases its own entry.
    m_frameChanges[layer] = std::make_shared<const std::function<void()>>(std::move(changed));
}

void WaveformBar::unregisterFrameChange(const GraphicsLayer* layer) { m_frameChanges.erase(layer); }

void WaveformBar::waveformFrameChanged()
{
    // Edit boxes by the thousand lay themselves out again: told from their
    // list, which a layout leaves as it is, not one registration each.
    for (const auto& l : m_editLayers)
        l->setNeedsLayout();
    // A call may register or unregister layers (its own too): each next one
    // is looked up past the last called, and each held while it runs.
    for (auto it = m_frameChanges.begin(); it != m_frameChanges.end();) {
        const GraphicsLayer* layer = it->first;
        const auto changed = it->second;
        (*changed)();
        // The iterator may be gone after the call, so the walk goes on from the key. With keys A <
        // B < C, a call for A that unregisters B continues at C. A layer registered meanwhile is
        // reached in this walk only if its address lies past the one just called.
        it = m_frameChanges.upper_bound(layer);
    }
}

// ---- B. stacking

void WaveformBar::updateLayerOrder()
{
    // The complete restack: it collects the model layers, fits their frames to the view, sorts
    // them into groups and splices the groups into the four containers. placeLabelLayer,
    // placeEditLayer and restackModelLayer do the same for a few layers and must arrive at the
    // same order, since their binary searches count on lists stacked by either way.
    if (!m_waveformView)
        return;
    GraphicsLayer& v = *m_waveformView->rootLayer();
    const GraphicsLayer* ruler = m_verticalRulerLayer.get();
    const auto isCurrent = [](const Layer* layer) { return layer && layer->isCurrent(); };
    // The model layers, on show or not. The splicing below drops them from a container's old list,
    // so that a layer comes back only through its group and is never listed twice.
    LayerSet dynamic;
    dynamic.reserve(m_waveformLayers.size() + m_editLayers.size() + m_labelLayers.size() + m_automationLayers.size());
    for (const auto& l : m_waveformLayers)
        dynamic.insert(l.get());
    for (const auto& l : m_editLayers)
        dynamic.insert(l.get());
    for (const auto& l : m_labelLayers)
        dynamic.insert(l.get());
    for (const auto& l : m_automationLayers)
        dynamic.insert(l.get());
    dynamic.seal();

    // Layers out of the tree missed the view's size changes.
    const QRectF b = v.bounds();
    const QRectF inner = innerWaveformArea();
    for (const auto& l : m_waveformLayers)
        l->setFrame(inner);
    for (const auto& l : m_labelLayers)
        l->setFrame(QRectF(l->frame().x(), 25, l->frame().width(), b.height() - 33));
    // Only the vertical extent is fitted; x and width stay as they are. A range fills the
    // foreground ranges layer, while a bar in a view 200 high spans 6 to 175 like the selection
    // bars.
    for (const auto& l : m_automationLayers) {
        const QRectF f = l->frame();
        l->setFrame(dynamic_cast<WaveformAutomationRange*>(l.get())
                        ? QRectF(f.x(), 0, f.width(), m_foregroundRangesLayer->bounds().height())
                        : QRectF(f.x(), 6, f.width(), b.height() - 31));
    }

    // Each container's new list: its own layers where they are, the model
    // layers around their anchors. Built whole and set at once, so that a
    // long list is restacked in one pass.
    using List = std::vector<std::shared_ptr<GraphicsLayer>>;
    // From the bottom, the root's list becomes: the vertical ruler, aboveRuler, the background
    // ranges layer, the current waveform (belowEdits), the edits layer, the current layer's
    // automation bars (belowForeground), the foreground ranges layer, the playback bar, the
    // current layer's labels (aboveGrip) and the drop bar. The last three lists go inside the
    // containers they are named for.
    List aboveRuler, belowEdits, belowForeground, aboveGrip, backgroundRanges, edits, foregroundRanges;
    std::shared_ptr<GraphicsLayer> current;
    List backgroundWaveforms;
    // With background layers switched off, a waveform that is not current gets into no list and is
    // taken out of the tree further down.
    for (const auto& l : m_waveformLayers) {
        if (isCurrent(modelLayerOf(*l)))
            current = l;
        else if (showBackgroundLayers())
            backgroundWaveforms.push_back(l);
    }
    const auto labels = labelLayersByTime();
    if (showBackgroundLayers()) {
        // Above the ruler, from the bottom: automation bars last to first,
        // labels by time, waveforms last to first.
        for (auto it = m_automationLayers.rbegin(); it != m_automationLayers.rend(); ++it)
            if (!isCurrent((*it)->layer().get()) && !dynamic_cast<WaveformAutomationRange*>(it->get()))
                aboveRuler.push_back(*it);
        for (const auto& l : labels)
            if (!isCurrent(l->layer().get()))
                aboveRuler.push_back(l);
        aboveRuler.insert(aboveRuler.end(), backgroundWaveforms.rbegin(), backgroundWaveforms.rend());
        for (const auto& l : m_editLayers)
            if (!isCurrent(l->layer().get())) {
                // Thousands of boxes each reaching its bars and handles cost
                // a restack more than the restack: only a box whose scale differs.
                if (m_editsLayer->hasOwnContentsScale()
                    && !(l->hasOwnContentsScale() && l->contentsScale() == m_editsLayer->contentsScale()))
                    l->setContentsScale(m_editsLayer->contentsScale());
                backgroundRanges.push_back(l);
            }
        for (const auto& l : m_automationLayers)
            if (!isCurrent(l->layer().get()) && dynamic_cast<WaveformAutomationRange*>(l.get()))
                backgroundRanges.push_back(l);
    }
    if (current)
        belowEdits.push_back(current);
    for (const auto& l : currentEditsBySelection(m_editLayers, *m_editsLayer))
        edits.push_back(l);
    // The current layer's labels stand over the playhead's grip: a flag at
    // the start, where the playhead rests, stays readable and takes clicks.
    for (const auto& l : labels)
        if (isCurrent(l->layer().get())) {
            if (m_foregroundRangesLayer->hasOwnContentsScale())
                l->setContentsScale(m_foregroundRangesLayer->contentsScale());
            aboveGrip.push_back(l);
        }
    // The current layer's automation splits in two: ranges go inside the foreground ranges layer,
    // bars into the root just under it.
    for (const auto& l : m_automationLayers)
        if (isCurrent(l->layer().get())) {
            if (dynamic_cast<WaveformAutomationRange*>(l.get()))
                foregroundRanges.push_back(l);
            else
                belowForeground.push_back(l);
        }

    // Splices `group` into `container`'s own layers before (or after) the
    // anchor; without the anchor, at the end (or the start).
    const auto spliced = [&](const GraphicsLayer& container, std::vector<std::pair<const GraphicsLayer*, List*>> before,
                             const GraphicsLayer* after, List* afterGroup, List* atEnd) {
        List out;
        out.reserve(container.sublayers().size() + (afterGroup ? afterGroup->size() : 0) + (atEnd ? atEnd->size() : 0));
        bool afterPlaced = !afterGroup;
        std::vector<bool> beforePlaced(before.size(), false);
        // Walks the container's old list and leaves the model layers out. With own layers R, E, F,
        // a group a after R and a group c before E, the result is R, a, c, E, F.
        for (const auto& c : container.sublayers()) {
            if (dynamic.count(c.get()))
                continue;
            for (std::size_t i = 0; i < before.size(); ++i)
                if (c.get() == before[i].first) {
                    out.insert(out.end(), before[i].second->begin(), before[i].second->end());
                    beforePlaced[i] = true;
                }
            out.push_back(c);
            if (c.get() == after && afterGroup) {
                out.insert(out.end(), afterGroup->begin(), afterGroup->end());
                afterPlaced = true;
            }
        }
        // A group whose anchor is not in the container still has to go somewhere, or its layers
        // would be lost from the tree although they count as placed.
        for (std::size_t i = 0; i < before.size(); ++i)
            if (!beforePlaced[i])
                out.insert(out.begin(), before[i].second->begin(), before[i].second->end());
        if (!afterPlaced)
            out.insert(out.end(), afterGroup->begin(), afterGroup->end());
        if (atEnd)
            out.insert(out.end(), atEnd->begin(), atEnd->end());
        return out;
    };
    LayerSet placed;
    for (const List* group : {&aboveRuler, &belowEdits, &belowForeground, &aboveGrip, &backgroundRanges, &edits, &foregroundRanges})
        for (const auto& l : *group)
            placed.insert(l.get());
    placed.seal();
    // Model layers placed nowhere leave first, wherever they are.
    std::vector<GraphicsLayer*> unplaced;
    // Here are, for example, the pieces of the other layers while background layers are switched
    // off. One without a superlayer is out of the tree already.
    for (const GraphicsLayer* l : dynamic)
        if (!placed.count(l) && l->superlayer())
            unplaced.push_back(const_cast<GraphicsLayer*>(l));
    GraphicsLayer::removeFromSuperlayers(unplaced);

    v.setSublayers(spliced(v,
                           {{m_editsLayer.get(), &belowEdits},
                            {m_foregroundRangesLayer.get(), &belowForeground},
                            {m_dropBarLayer.get(), &aboveGrip}},
                           ruler, &aboveRuler, nullptr));
    // These two containers have no anchor: the model layers follow whatever the container holds of
    // its own. placeEditLayer and restackEditLayerBySelection rely on this when they search for
    // the first box.
    m_backgroundRangesLayer->setSublayers(spliced(*m_backgroundRangesLayer, {}, nullptr, nullptr, &backgroundRanges));
    m_editsLayer->setSublayers(spliced(*m_editsLayer, {}, nullptr, nullptr, &edits));
    // The automation ranges go before the selection range and so are drawn under it.
    m_foregroundRangesLayer->setSublayers(
        spliced(*m_foregroundRangesLayer, {{m_selectionRangeLayer.get(), &foregroundRanges}}, nullptr, nullptr, nullptr));

    const auto ws = currentWorkspace();
    // Remembers whose pieces now stand in the current layer's places. When another layer becomes
    // current, beginObservingLayer's slot uses this to move only the pieces of these two layers.
    m_placedCurrent = ws ? ws->currentLayer() : nullptr;
    // Must follow the stacking, because the runs are told by the waveforms' indexes in the root.
    shareBackgroundWaveforms();
}

// The background waveforms lie one on another: each run of them next to
// each other in the list keeps one drawing; the rest draw their own.
void WaveformBar::shareBackgroundWaveforms()
{
    std::vector<std::shared_ptr<TimelineWaveform>> run;
    const auto share = [&] {
        TimelineWaveform::shareCache(run);
        run.clear();
    };
    const bool background = showBackgroundLayers();
    run.reserve(m_waveformLayers.size());
    // Walking the list backwards goes up the stack. Of waveforms made in the order 1, 2, 3 with 2
    // current, 3 and 1 lie next to each other in the background and form one run.
    for (auto it = m_waveformLayers.rbegin(); it != m_waveformLayers.rend(); ++it) {
        auto* w = dynamic_cast<TimelineWaveform*>(it->get());
        const Layer* layer = w ? w->layer().get() : modelLayerOf(**it);
        // A waveform that is current, or not on show, is handed over as a run of its own, so it
        // stops sharing a drawing it may have shared before.
        if (!background || (layer && layer->isCurrent())) {
            if (w)
                TimelineWaveform::shareCache({std::static_pointer_cast<TimelineWaveform>(*it)});
            continue;
        }
        // A gap in the indexes, or a layer that is no TimelineWaveform, ends the run: waveforms at
        // indexes 5, 6 and 8 give the runs 5, 6 and 8 alone.
        if (!w || (!run.empty() && run.back()->indexInSuperlayer() + 1 != w->indexInSuperlayer()))
            share();
        if (w)
            run.push_back(std::static_pointer_cast<TimelineWaveform>(*it));
    }
    // The last run has no successor to end it.
    share();
}

// Later labels stack above earlier ones, so of two heads that overlap the
// later one reads whole.
std::vector<std::shared_ptr<WaveformLabel>> WaveformBar::labelLayersByTime() const
{
    std::vector<std::pair<std::pair<double, std::uint64_t>, std::shared_ptr<WaveformLabel>>> timed;
    timed.reserve(m_labelLayers.size());
    // Sorted by time and then by stacking order: (2.0, 1), (1.0, 3), (1.0, 2) become (1.0, 2),
    // (1.0, 3), (2.0, 1). A box without a label counts as time 0.
    for (const auto& l : m_labelLayers)
        timed.emplace_back(std::pair(l->label() ? l->value() : 0.0, l->stackingOrder()), l);
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::shared_ptr<WaveformLabel>> sorted;
    sorted.reserve(timed.size());
    for (auto& [time, l] : timed)
        sorted.push_back(std::move(l));
    return sorted;
}

namespace {

// The first index in [lo, hi) where `pred`, false before it and true after,
// holds; hi when it holds nowhere.
template <class Pred>
std::size_t firstWhere(std::size_t lo, std::size_t hi, Pred pred)
{
    // A binary search, so the range has to be split already into a false part and a true part;
    // otherwise the result means nothing. Over [4, 8) with `pred` true from 6 on, it probes 6,
    // then 5, and returns 6. An empty range returns `lo` without a probe.
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (pred(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// By time, then in the order made (a layer made again keeps its end's order).
std::pair<double, std::uint64_t> stackingTime(const WaveformLabel& l)
{
    // The same key as in labelLayersByTime. If the two differed, a box placed alone would land
    // elsewhere than in a full restack, and the next search would run over an unsorted list.
    return {l.label() ? l.value() : 0.0, l.stackingOrder()};
}

}  // namespace

// Labels of one group lie in one run of the root's list, by time, a new box
// (the latest made) after those of its time.
void WaveformBar::placeLabelLayer(const std::shared_ptr<WaveformLabel>& box)
{
    // Puts one box into a root list that is otherwise in order, by search and without touching the
    // rest. The box must not be in the list yet, as its own entry would take part in the searches.
    if (!m_waveformView)
        return;
    GraphicsLayer& v = *m_waveformView->rootLayer();
    const bool current = box->layer() && box->layer()->isCurrent();
    // While background layers are switched off, a box of another layer stays out of the tree; a
    // later updateLayerOrder brings it in.
    if (!current && !showBackgroundLayers())
        return;
    const auto& list = v.sublayers();
    const auto labelAt = [&](std::size_t i) { return dynamic_cast<const WaveformLabel*>(list[i].get()); };
    std::size_t lo, hi;
    if (current) {
        if (m_foregroundRangesLayer->hasOwnContentsScale())
            box->setContentsScale(m_foregroundRangesLayer->contentsScale());
        // Over the playhead's grip, under the drop bar.
        lo = m_playbackBarLayer->indexInSuperlayer() + 1;
        hi = m_dropBarLayer->indexInSuperlayer();
    } else {
        // Above the ruler: automation bars, labels, then waveforms.
        lo = m_verticalRulerLayer->indexInSuperlayer() + 1;
        hi = m_backgroundRangesLayer->indexInSuperlayer();
        lo = firstWhere(lo, hi, [&](std::size_t i) { return !dynamic_cast<const WaveformAutomationLayer*>(list[i].get()); });
    }
    // The anchors do not stand in the expected order, so there is no range to search. The full
    // restack places this box as well, since it takes its labels from m_labelLayers.
    if (lo > hi || hi > list.size()) {
        updateLayerOrder();
        return;
    }
    // The run of labels ends at the first layer that is none; in the background group that is the
    // first waveform.
    const std::size_t runEnd = firstWhere(lo, hi, [&](std::size_t i) { return !labelAt(i); });
    const auto time = stackingTime(*box);
    // The box goes before the first label with a strictly greater key. Between (1.0, 4), (2.0, 1)
    // and (3.0, 2), a box of (2.0, 5) lands after (2.0, 1).
    v.insertSublayer(box, firstWhere(lo, runEnd, [&](std::size_t i) { return stackingTime(*labelAt(i)) > time; }));
}

// The current layer's boxes in the edits container: unselected, then
// selected, each in the order made; the others' in the background ranges
// before the automation ranges.
void WaveformBar::placeEditLayer(const std::shared_ptr<WaveformEdit>& box)
{
    if (!m_waveformView)
        return;
    const bool current = box->layer() && box->layer()->isCurrent();
    // A current box is sorted by its edit's selection and so needs an edit; a background box needs
    // only that background layers are on show.
    if (current ? !box->edit() : !showBackgroundLayers())
        return;
    if (m_editsLayer->hasOwnContentsScale())
        box->setContentsScale(m_editsLayer->contentsScale());
    GraphicsLayer& container = current ? *m_editsLayer : *m_backgroundRangesLayer;
    const auto& list = container.sublayers();
    const auto boxAt = [&](std::size_t i) { return dynamic_cast<const WaveformEdit*>(list[i].get()); };
    const std::size_t order = box->stackingOrder();
    // Anything that is no box counts as coming after. In the background ranges this stops the
    // search before the automation ranges, which follow the boxes there.
    const auto after = [&](std::size_t i) {
        const WaveformEdit* other = boxAt(i);
        return !other || other->stackingOrder() > order;
    };
    std::size_t lo, hi = list.size();
    if (current) {
        box->setNeedsLayout();
        // The container's own layers come first, then the boxes, unselected before selected; the
        // two searches find where these parts begin. With orders 1, 4 unselected and 2, 6
        // selected, an unselected box of order 3 goes between 1 and 4, a selected one of order 3
        // between 2 and 6.
        lo = firstWhere(0, hi, [&](std::size_t i) { return boxAt(i) != nullptr; });
        const std::size_t selected = firstWhere(lo, hi, [&](std::size_t i) { return boxAt(i)->edit()->isSelected(); });
        (box->edit()->isSelected() ? lo : hi) = selected;
    } else {
        // With no box in the container yet, the automation ranges mark where the boxes belong;
        // with neither, the box goes to the end.
        lo = firstWhere(0, hi, [&](std::size_t i) {
            return boxAt(i) || dynamic_cast<const WaveformAutomationRange*>(list[i].get());
        });
    }
    container.insertSublayer(box, firstWhere(lo, hi, after));
}

// Moves the waveform, edit boxes and labels of one model layer to where they now belong and leaves
// the other layers alone. Returns false, with nothing changed yet, when only updateLayerOrder will
// do: for a layer with automation, or one with more than 64 boxes and labels. Before the view
// exists there is nothing to stack, which counts as done.
bool WaveformBar::restackModelLayer(const Layer& layer)
{
    if (!m_waveformView)
        return true;
    for (const auto& l : m_automationLayers)
        if (l->layer().get() == &layer)
            return false;
    std::vector<std::shared_ptr<WaveformEdit>> boxes;
    for (const auto& l : m_editLayers)
        if (l->layer().get() == &layer)
            boxes.push_back(l);
    std::vector<std::shared_ptr<WaveformLabel>> labels;
    for (const auto& l : m_labelLayers)
        if (l->layer().get() == &layer)
            labels.push_back(l);
    // Each is placed by a search of its list: many cost more than a restack.
    if (boxes.size() + labels.size() > 64)
        return false;
    const auto waveform = std::find_if(m_waveformLayers.begin(), m_waveformLayers.end(),
                                       [&](const auto& l) { return modelLayerOf(*l) == &layer; });

    GraphicsLayer& v = *m_waveformView->rootLayer();
    std::vector<GraphicsLayer*> raw;
    if (waveform != m_waveformLayers.end())
        raw.push_back(waveform->get());
    for (const auto& l : boxes)
        raw.push_back(l.get());
    for (const auto& l : labels)
        raw.push_back(l.get());
    // The pieces leave together before any is placed again. One still standing at its old place
    // would break the order that the searches below count on.
    GraphicsLayer::removeFromSuperlayers(raw);

    if (waveform != m_waveformLayers.end()) {
        const std::shared_ptr<GraphicsLayer> w = *waveform;
        // A waveform that was out of the tree missed the view's changes of size, so it is fitted
        // again before it goes in.
        w->setFrame(innerWaveformArea());
        if (layer.isCurrent()) {
            // Taking the edits layer's index puts the waveform directly under that layer, where
            // updateLayerOrder puts belowEdits.
            v.insertSublayer(w, m_editsLayer->indexInSuperlayer());
        } else if (showBackgroundLayers()) {
            // Above the ruler's automation bars and labels, the latest made
            // lowest.
            const auto& list = v.sublayers();
            std::size_t lo = m_verticalRulerLayer->indexInSuperlayer() + 1;
            const std::size_t hi = m_backgroundRangesLayer->indexInSuperlayer();
            lo = firstWhere(lo, hi, [&](std::size_t i) {
                return !dynamic_cast<const WaveformAutomationLayer*>(list[i].get())
                       && !dynamic_cast<const WaveformLabel*>(list[i].get());
            });
            // The number given when the waveform was made. at() relies on
            // createWaveformLayerForLayer having entered it, and on the entry staying until the
            // waveform is destroyed.
            const std::uint64_t order = m_waveformOrder.at(w.get());
            // The numbers fall from the bottom up: among 5, 3, 1 a waveform numbered 4 goes
            // between 5 and 3. A layer without a number ends the search too.
            v.insertSublayer(w, firstWhere(lo, hi, [&](std::size_t i) {
                const auto it = m_waveformOrder.find(list[i].get());
                return it == m_waveformOrder.end() || it->second < order;
            }));
        }
    }
    for (const auto& l : boxes)
        placeEditLayer(l);
    // The same frame as updateLayerOrder and createLabelLayerForLabel give a label: from 25 up to
    // 8 under the view's top. The three places have to agree, or a label would change height with
    // the way it was stacked.
    const double height = v.bounds().height() - 33;
    for (const auto& l : labels) {
        l->setFrame(QRectF(l->frame().x(), 25, l->frame().width(), height));
        placeLabelLayer(l);
    }
    return true;
}

// Restacks the pieces of the listed layers only, as long as they are few. If one of them cannot be
// moved alone, the full restack also covers those already moved. An empty list moves nothing but
// still renews the placed current layer and the sharing of waveforms, which is what a plain
// removal needs.
void WaveformBar::restackLayers(const std::vector<const Layer*>& layers)
{
    // A handful move on their own; the waveforms' runs share again.
    if (layers.size() > 4) {
        updateLayerOrder();
        return;
    }
    for (const Layer* layer : layers)
        if (!restackModelLayer(*layer)) {
            updateLayerOrder();
            return;
        }
    // The same two closing steps as in updateLayerOrder, which was not run on this path.
    const auto ws = currentWorkspace();
    m_placedCurrent = ws ? ws->currentLayer() : nullptr;
    shareBackgroundWaveforms();
}

// Moves a current layer's box between the unselected and the selected part of the edits container
// after its edit's selection changed. Only this box can be out of order, so the searches run over
// the list as if the box were not in it.
void WaveformBar::restackEditLayerBySelection(WaveformEdit& box)
{
    if (!box.layer() || !box.layer()->isCurrent() || !box.edit())
        return;
    // A box that is not in the edits container yet has no place to move from, so the whole tree is
    // put in order instead.
    if (box.superlayer() != m_editsLayer.get()) {
        updateLayerOrder();
        return;
    }
    if (m_editsLayer->hasOwnContentsScale())
        box.setContentsScale(m_editsLayer->contentsScale());
    box.setNeedsLayout();
    // The list as it is without the box.
    const auto& list = m_editsLayer->sublayers();
    // The indexes skip the box itself: with `from` 2 in a list of five, 0, 1, 2, 3 stand for the
    // entries 0, 1, 3, 4. Left in, the box would show its new selection at its old place and
    // mislead the search.
    const std::size_t from = box.indexInSuperlayer(), n = list.size() - 1;
    const auto layerAt = [&](std::size_t i) { return list[i < from ? i : i + 1].get(); };
    std::size_t lo = firstWhere(0, n, [&](std::size_t i) { return dynamic_cast<const WaveformEdit*>(layerAt(i)) != nullptr; }),
                hi = n;
    // From `lo` on every layer is a box: no cast to check at each probe.
    const auto boxAt = [&](std::size_t i) { return static_cast<const WaveformEdit*>(layerAt(i)); };
    const std::size_t selected = firstWhere(lo, hi, [&](std::size_t i) { return boxAt(i)->edit()->isSelected(); });
    (box.edit()->isSelected() ? lo : hi) = selected;
    const std::size_t order = box.stackingOrder();
    // The index found counts the list without the box, in keeping with the searches above.
    box.moveInSuperlayer(firstWhere(lo, hi, [&](std::size_t i) { return boxAt(i)->stackingOrder() > order; }));
}

// ---- making and removing model layers

void WaveformBar::createWaveformLayerForLayer(const std::shared_ptr<Layer>& layer)
{
    // The waveform is made and listed here but not put into the tree; the caller restacks once it
    // has made all it needs.
    std::shared_ptr<GraphicsLayer> made;
    const auto ws = layer->workspace();
    if (std::dynamic_pointer_cast<MasterLayer>(layer)) {
        auto master = std::make_shared<WaveformMasterLayerWaveform>();
        master->setBar(this);
        master->setWorkspace(ws);
        master->setLayer(layer);
        made = master;
    } else {
        auto waveform = std::make_shared<WaveformWaveform>();
        waveform->setBar(this);
        waveform->setWorkspace(ws);
        waveform->setLayer(layer);
        made = waveform;
    }
    made->setFrame(innerWaveformArea());
    made->setAutoresizingMask(Both);
    made->setNeedsDisplayOnBoundsChange(true);
    made->setCornerRadius(3);
    made->setMasksToBounds(true);
    m_waveformLayers.push_back(made);
    // The numbers only grow and are not given out again, so they tell the order made even after
    // some waveforms are gone. The key is the layer's address, so the entry has to go when the
    // waveform does.
    m_waveformOrder[made.get()] = ++m_waveformLayersMade;
}

void WaveformBar::destroyWaveformLayerForLayer(const Layer* layer)
{
    // The waveform is found by its model layer, so it has to be still bound when this runs. The
    // list lets go of it once the lambda returns true.
    std::erase_if(m_waveformLayers, [&](const std::shared_ptr<GraphicsLayer>& l) {
        if (modelLayerOf(*l) != layer)
            return false;
        m_waveformOrder.erase(l.get());
        if (auto* w = dynamic_cast<WaveformWaveform*>(l.get())) {
            // Unbound in the reverse of the order it was bound in, the bar last. Whoever still
            // holds the layer is then left with one that refers to no model object.
            w->setLayer(nullptr);
            w->setWorkspace(nullptr);
            w->setBar(nullptr);
        } else if (auto* m = dynamic_cast<WaveformModelLayer*>(l.get())) {
            m->setLayer(nullptr);
            m->setWorkspace(nullptr);
            m->setBar(nullptr);
        }
        l->removeFromSuperlayer();
        return true;
    });
}

void WaveformBar::createWaveformLayersForWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    // The master comes first and so gets the lowest number, which puts it above the other
    // waveforms in the background.
    for (const auto& layer : allLayers(*workspace, true))
        createWaveformLayerForLayer(layer);
}

void WaveformBar::destroyWaveformLayersForWorkspace(const Workspace& workspace)
{
    for (const auto& layer : allLayers(workspace, false))
        destroyWaveformLayerForLayer(layer.get());
}

namespace {

// The test a box's layout makes: outside it the box has no extent.
bool editInView(const Edit& edit, double from, double length)
{
    // Touching counts as in view: with the view from 10 and a length of 5, an edit ending at 10 or
    // starting at 15 is in, one starting at 15.1 is out.
    return !(edit.start() > from + length || from > edit.end());
}

bool editInView(const Edit& edit)
{
    // The edit's workspace is reached through its channel and layer; if one of these is missing,
    // the edit counts as out of view and gets no box.
    const auto channel = edit.documentChannel();
    const auto layer = channel ? channel->layer() : nullptr;
    const auto ws = layer ? layer->workspace() : nullptr;
    return ws && editInView(edit, ws->waveformDisplayLocation(), ws->waveformDisplayLength());
}

}  // namespace

// Enters the edit and makes its box only if it is in view. Null means there is nothing to place:
// the edit is out of view or has its box already. The entry stays either way, and updateEditLayers
// or editMoved makes the box from it later.
std::shared_ptr<WaveformEdit> WaveformBar::createEditLayerForEdit(const std::shared_ptr<Edit>& edit)
{
    EditEntry& entry = m_editEntries[edit.get()];
    if (!entry.edit) {
        entry.edit = edit;
        // Given once for an edit and kept in its entry, so that a box unmade by scrolling and made
        // again returns to the same depth.
        entry.order = ++m_editLayersMade;
    }
    if (m_editLayersByEdit.count(edit.get()) || !editInView(*edit))
        return nullptr;
    return makeEditLayer(entry);
}

std::shared_ptr<WaveformEdit> WaveformBar::makeEditLayer(const EditEntry& entry)
{
    // The box is bound and listed but not yet in the tree; the caller has to place it or restack.
    const auto& edit = entry.edit;
    auto made = std::make_shared<WaveformEdit>();
    const auto channel = edit->documentChannel();
    const auto layer = channel ? channel->layer() : nullptr;
    made->setBar(this);
    made->setWorkspace(layer ? layer->workspace() : nullptr);
    made->setLayer(layer);
    made->setEdit(edit);
    // Later insertions search the list by this number, so it has to be set before the box is
    // listed. Into orders 1, 4, 7 a box of order 5 goes before 7.
    made->setStackingOrder(entry.order);
    // In stacking order, as the restack takes them.
    m_editLayers.insert(std::upper_bound(m_editLayers.begin(), m_editLayers.end(), entry.order,
                                         [](std::uint64_t order, const auto& l) { return order < l->stackingOrder(); }),
                        made);
    m_editLayersByEdit[edit.get()] = made;
    return made;
}

void WaveformBar::placeEditLayers(const std::vector<std::shared_ptr<WaveformEdit>>& boxes)
{
    if (boxes.empty())
        return;
    // A few are placed one by one, many in one restack.
    if (boxes.size() <= 16) {
        for (const auto& box : boxes)
            placeEditLayer(box);
    } else {
        // The restack takes its boxes from m_editLayers, where makeEditLayer has put these
        // already.
        updateLayerOrder();
    }
}

void WaveformBar::updateEditLayers()
{
    // Boxes exist only for edits in view, so a change of the view's location or length ends up
    // here. Boxes that left the view are unmade, missing ones are made from the entries, and the
    // entries themselves are not touched.
    const auto ws = currentWorkspace();
    if (!ws)
        return;
    const double from = ws->waveformDisplayLocation(), length = ws->waveformDisplayLength();
    std::vector<std::shared_ptr<WaveformEdit>> gone;
    // A box in use is kept even out of view, so that what is going on with it is not cut off. The
    // rest are gathered first, because unbindEditLayers changes the list being walked.
    for (const auto& box : m_editLayers)
        if (box->edit() && !editInView(*box->edit(), from, length) && !box->isInUse())
            gone.push_back(box);
    // Has to come before the unbinding, which clears the boxes' edits and with them the keys
    // needed here.
    for (const auto& box : gone)
        m_editLayersByEdit.erase(box->edit().get());
    unbindEditLayers(gone);
    std::vector<std::shared_ptr<WaveformEdit>> made;
    // The order of this walk does not matter: makeEditLayer sorts the boxes by the number in their
    // entry.
    for (const auto& [edit, entry] : m_editEntries)
        if (editInView(*edit, from, length) && !m_editLayersByEdit.count(edit))
            made.push_back(makeEditLayer(entry));
    placeEditLayers(made);
}

void WaveformBar::editLayersViewMoved()
{
    for (const auto& box : m_editLayers)
        box->viewMoved();
}

// An edit moved into view gets its box; one moved out keeps it until the
// next update (its own drag may still run).
void WaveformBar::editMoved(const Edit* edit)
{
    // An edit that was never entered is not this bar's to show, and one that has its box needs no
    // second.
    const auto it = m_editEntries.find(edit);
    if (it == m_editEntries.end() || m_editLayersByEdit.count(edit))
        return;
    if (editInView(*edit))
        placeEditLayers({makeEditLayer(it->second)});
}

namespace {

// Takes the listed layers out of `layers` in one pass, keeping the order.
template <class T>
void eraseLayers(std::vector<std::shared_ptr<T>>& layers, const std::vector<GraphicsLayer*>& gone)
{
    // Every insertion passes its (empty) removals here: no walk for none.
    if (gone.empty())
        return;
    // One layer is the common small case and needs no set; a missing one leaves the list as it is.
    if (gone.size() == 1) {
        const auto it = std::find_if(layers.begin(), layers.end(), [&](const auto& l) { return l.get() == gone.front(); });
        if (it != layers.end())
            layers.erase(it);
        return;
    }
    // For several layers the set keeps the cost to a single walk over the list, whatever their
    // number.
    const std::unordered_set<const GraphicsLayer*> set(gone.begin(), gone.end());
    std::erase_if(layers, [&](const auto& l) { return set.count(l.get()) != 0; });
}

}  // namespace

void WaveformBar::destroyEditLayerForEdit(const Edit* edit)
{
    // Goes through the entry because destroyEditLayers wants owning pointers. The list made here
    // also keeps the edit alive while its entry is erased.
    if (const auto it = m_editEntries.find(edit); it != m_editEntries.end())
        destroyEditLayers({it->second.edit});
}

void WaveformBar::destroyEditLayers(const QList<std::shared_ptr<Edit>>& edits)
{
    std::vector<std::shared_ptr<WaveformEdit>> gone;
    for (const auto& edit : edits) {
        if (!edit)
            continue;
        // The entry goes even when the edit has no box. If it stayed, updateEditLayers would make
        // a box for a removed edit as soon as its place scrolled into view.
        m_editEntries.erase(edit.get());
        const auto it = m_editLayersByEdit.find(edit.get());
        if (it == m_editLayersByEdit.end())
            continue;
        gone.push_back(it->second);
        m_editLayersByEdit.erase(it);
    }
    unbindEditLayers(gone);
}

// Cuts the boxes off from the model and takes them out of the tree and out of m_editLayers. The
// callers have already removed them from m_editLayersByEdit, whose keys can no longer be read from
// the boxes afterwards. `boxes` owns them until the end, so the bare pointers gathered here stay
// valid.
void WaveformBar::unbindEditLayers(const std::vector<std::shared_ptr<WaveformEdit>>& boxes)
{
    if (boxes.empty())
        return;
    std::vector<GraphicsLayer*> raw;
    for (const auto& l : boxes) {
        l->setEdit(nullptr);
        l->setLayer(nullptr);
        l->setWorkspace(nullptr);
        l->setBar(nullptr);
        raw.push_back(l.get());
    }
    GraphicsLayer::removeFromSuperlayers(raw);
    eraseLayers(m_editLayers, raw);
}

// The boxes returned for edits in view are not placed here. The callers at every level above
// restack once when they are done, which is cheaper than placing them one at a time.
void WaveformBar::createEditLayersForChannel(const std::shared_ptr<Channel>& channel)
{
    for (const auto& edit : channel->documentEdits())
        createEditLayerForEdit(edit);
}

namespace {

// Prefers the list last seen to the channel's own: when a change is told, the model's list may
// already lack edits whose boxes still exist. The channel is asked only when it was never
// observed.
QList<std::shared_ptr<Edit>> editsOf(const std::map<const Channel*, ToManyMirror<Edit>>& seen, const Channel& channel)
{
    const auto it = seen.find(&channel);
    return it != seen.end() ? it->second.objects() : channel.documentEdits();
}

// The same rule for a layer's channels: the ones seen are those that boxes were made for.
QList<std::shared_ptr<Channel>> channelsOf(const std::map<const Layer*, ToManyMirror<Channel>>& seen, const Layer& layer)
{
    const auto it = seen.find(&layer);
    return it != seen.end() ? it->second.objects() : channelsOf(layer);
}

}  // namespace

void WaveformBar::destroyEditLayersForChannel(const Channel& channel) { destroyEditLayers(editsOf(m_edits, channel)); }

void WaveformBar::createEditLayersForLayer(const std::shared_ptr<Layer>& layer)
{
    for (const auto& channel : channelsOf(*layer))
        createEditLayersForChannel(channel);
}

// Gathers the edits of the layer's channels first, so that m_editLayers is walked once and not
// once for each channel.
void WaveformBar::destroyEditLayersForLayer(const Layer& layer)
{
    QList<std::shared_ptr<Edit>> edits;
    for (const auto& channel : channelsOf(m_channels, layer))
        edits.append(editsOf(m_edits, *channel));
    destroyEditLayers(edits);
}

void WaveformBar::createEditLayersForWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    for (const auto& layer : workspace->layers())
        createEditLayersForLayer(layer);
}

void WaveformBar::destroyEditLayersForWorkspace(const Workspace& workspace)
{
    // Reads the mirrors m_channels and m_edits, which must still be filled.
    // endObservingCurrentWorkspace leaves them in place for this, so it may run first. The master
    // layer is left out, as it is when the boxes are made.
    QList<std::shared_ptr<Edit>> edits;
    for (const auto& layer : workspace.layers())
        for (const auto& channel : channelsOf(m_channels, *layer))
            edits.append(editsOf(m_edits, *channel));
    destroyEditLayers(edits);
}

// Makes the box for one end of a label, which `valueKey` tells from the label's other end. A box
// dropped earlier for the same end is taken back if somebody still holds it, so the holder and the
// view go on with the same object.
std::shared_ptr<WaveformLabel> WaveformBar::createLabelLayerForLabel(const std::shared_ptr<Label>& label,
                                                                   const QString& valueKey)
{
    std::shared_ptr<WaveformLabel> made;
    if (const auto it = m_droppedLabelLayers.find({label.get(), valueKey}); it != m_droppedLabelLayers.end()) {
        // The entry is weak, so the box may have gone meanwhile; then a new one is made. The entry
        // is used up in both cases.
        made = it->second.lock();
        m_droppedLabelLayers.erase(it);
    }
    if (!made)
        made = std::make_shared<WaveformLabel>();
    // The lane remembers the number for the label and key, so a box made again keeps its place
    // among labels of the same time.
    made->setStackingOrder(labelLane()->stackingOrder(label.get(), valueKey));
    const auto layer = label->layer();
    const QRectF b = m_waveformView->rootLayer()->bounds();
    made->setFrame(QRectF(0, 25, b.width(), b.height() - 33));
    made->setNeedsDisplayOnBoundsChange(true);
    made->setBar(this);
    made->setWorkspace(layer ? layer->workspace() : nullptr);
    made->setLayer(layer);
    made->setLabel(label, valueKey);
    // Appended in no particular order; labelLayersByTime sorts when a restack needs it. Putting
    // the box into the tree is left to the caller.
    m_labelLayers.push_back(made);
    m_labelLayersByLabel[label.get()].push_back(made);
    return made;
}

// The lane makes the layers of the ends on show.
void WaveformBar::createLabelLayerForLabel(const std::shared_ptr<Label>& label) { labelLane()->add(label); }

void WaveformBar::forgetDroppedLabelLayers(const Label* label)
{
    if (m_droppedLabelLayers.empty())
        return;
    // The map is ordered by label first, so one label's entries lie side by side and go in one
    // erase. They are keyed by address: an entry left behind could hand its box to a later label
    // at the same address.
    const auto from = m_droppedLabelLayers.lower_bound({label, QString()});
    auto to = from;
    while (to != m_droppedLabelLayers.end() && to->first.first == label)
        ++to;
    m_droppedLabelLayers.erase(from, to);
}

WaveformLabel* WaveformBar::labelLayerFor(const Label* label, const QString& valueKey) const
{
    const auto it = m_labelLayersByLabel.find(label);
    if (it == m_labelLayersByLabel.end())
        return nullptr;
    for (const auto& l : it->second)
        if (l->valueKey() == valueKey)
            return l.get();
    return nullptr;
}

// Takes boxes out of the view while their labels live on, unlike the destroy functions, which also
// make the lane forget the label. The lane keeps its record, and a box still in use elsewhere can
// be taken back by createLabelLayerForLabel.
void WaveformBar::dropLabelLayers(const std::vector<WaveformLabel*>& layers)
{
    if (layers.empty())
        return;
    std::vector<GraphicsLayer*> raw;
    std::vector<std::shared_ptr<WaveformLabel>> kept;
    for (WaveformLabel* l : layers) {
        // Holds the boxes to the end of the function, since the map and m_labelLayers let go of
        // them on the way.
        kept.push_back(std::static_pointer_cast<WaveformLabel>(l->shared_from_this()));
        // The box is looked up by its label, which is why the unbinding waits for the last loop.
        const auto it = m_labelLayersByLabel.find(l->label().get());
        if (it != m_labelLayersByLabel.end()) {
            std::erase_if(it->second, [l](const auto& each) { return each.get() == l; });
            if (it->second.empty())
                m_labelLayersByLabel.erase(it);
        }
        raw.push_back(l);
    }
    GraphicsLayer::removeFromSuperlayers(raw);
    eraseLayers(m_labelLayers, raw);
    // Entries whose box has gone since are swept out here, so the map does not grow with every
    // scroll.
    std::erase_if(m_droppedLabelLayers, [](const auto& entry) { return entry.second.expired(); });
    for (auto& l : kept) {
        // The end has to be read before setLabel clears it.
        const std::pair<const Label*, QString> end{l->label().get(), l->valueKey()};
        l->setLabel(nullptr, {});
        l->setLayer(nullptr);
        l->setWorkspace(nullptr);
        l->setBar(nullptr);
        // `kept` accounts for one owner; a second means that somebody else still uses the box, and
        // only then is it worth remembering.
        if (l.use_count() > 1)
            m_droppedLabelLayers[end] = l;
    }
}

void WaveformBar::destroyLabelLayerForLabel(const Label* label)
{
    // The lane and the dropped boxes forget the label before the early return, because a label out
    // of view has no box here but may still have a record with them.
    labelLane()->remove(label);
    forgetDroppedLabelLayers(label);
    const auto it = m_labelLayersByLabel.find(label);
    if (it == m_labelLayersByLabel.end())
        return;
    // Moved out before the entry is erased, so that the boxes can still be walked and unbound.
    const auto layers = std::move(it->second);
    m_labelLayersByLabel.erase(it);
    std::vector<GraphicsLayer*> raw;
    for (const auto& l : layers) {
        unregisterFrameChange(l.get());
        l->setLabel(nullptr, {});
        l->setLayer(nullptr);
        l->setWorkspace(nullptr);
        l->setBar(nullptr);
        l->removeFromSuperlayer();
        raw.push_back(l.get());
    }
    eraseLayers(m_labelLayers, raw);
}

void WaveformBar::destroyLabelLayers(const QList<std::shared_ptr<Label>>& labels)
{
    // Does for many labels what destroyLabelLayerForLabel does for one, but gathers the boxes
    // first, so that the tree and m_labelLayers are gone through once.
    std::vector<std::shared_ptr<WaveformLabel>> gone;
    for (const auto& label : labels) {
        labelLane()->remove(label.get());
        forgetDroppedLabelLayers(label.get());
        const auto it = m_labelLayersByLabel.find(label.get());
        if (it == m_labelLayersByLabel.end())
            continue;
        gone.insert(gone.end(), it->second.begin(), it->second.end());
        m_labelLayersByLabel.erase(it);
    }
    std::vector<GraphicsLayer*> raw;
    for (const auto& l : gone) {
        unregisterFrameChange(l.get());
        l->setLabel(nullptr, {});
        l->setLayer(nullptr);
        l->setWorkspace(nullptr);
        l->setBar(nullptr);
        raw.push_back(l.get());
    }
    GraphicsLayer::removeFromSuperlayers(raw);
    eraseLayers(m_labelLayers, raw);
}

void WaveformBar::createLabelLayersForLayer(const std::shared_ptr<Layer>& layer)
{
    for (const auto& label : layer->labels())
        createLabelLayerForLabel(label);
}

namespace {

QList<std::shared_ptr<Label>> labelsOf(const std::map<const Layer*, ToManyBlockMirror<Label>>& seen, const Layer& layer)
{
    // As with the edits, the list last seen wins over the layer's own, which may have lost labels
    // whose boxes still stand.
    const auto it = seen.find(&layer);
    return it != seen.end() ? it->second.objects().toList() : layer.labels();
}

}  // namespace

void WaveformBar::destroyLabelLayersForLayer(const Layer& layer) { destroyLabelLayers(labelsOf(m_labels, layer)); }

void WaveformBar::createLabelLayersForWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    // Unlike the edits, labels are made for the master layer too.
    for (const auto& layer : allLayers(*workspace, false))
        createLabelLayersForLayer(layer);
}

void WaveformBar::destroyLabelLayersForWorkspace(const Workspace& workspace)
{
    QList<std::shared_ptr<Label>> labels;
    for (const auto& layer : allLayers(workspace, true))
        labels.append(labelsOf(m_labels, *layer));
    destroyLabelLayers(labels);
}

// An automation gets three layers: a range, which goes inside a ranges container, and a start and
// an end bar, which go into the root. They are only listed here; the callers restack.
void WaveformBar::createAutomationLayersForAutomation(const std::shared_ptr<QBLAudioAutomation>& automation,
                                                      const std::shared_ptr<Effect>& effect)
{
    const auto layer = effect ? effect->layer() : nullptr;
    const QRectF b = m_waveformView->rootLayer()->bounds();
    const double rangesHeight = m_foregroundRangesLayer->bounds().height();
    const std::shared_ptr<WaveformAutomationLayer> made[] = {std::make_shared<WaveformAutomationRange>(),
                                                             std::make_shared<WaveformAutomationStartBar>(),
                                                             std::make_shared<WaveformAutomationEndBar>()};
    for (const auto& l : made) {
        if (dynamic_cast<WaveformAutomationRange*>(l.get())) {
            // Starts without width. Only the vertical extent is set here and in updateLayerOrder;
            // the horizontal one is left to the layer itself.
            l->setFrame(QRectF(0, 0, 0, rangesHeight));
        } else {
            l->setFrame(QRectF(0, 6, 29, b.height() - 31));
            l->setAnchorPoint(QPointF(0.5, 0));
            l->setNeedsDisplayOnBoundsChange(true);
        }
        l->setAutoresizingMask(Height);
        l->setBar(this);
        l->setWorkspace(layer ? layer->workspace() : nullptr);
        l->setLayer(layer);
        l->setEffect(effect);
        l->setAutomation(automation);
        // The callback holds the layer weakly. A strong pointer in m_frameChanges would keep the
        // layer alive until it was unregistered.
        registerFrameChange(l.get(), [w = std::weak_ptr<WaveformAutomationLayer>(l)] {
            if (const auto locked = w.lock())
                locked->update();
        });
        m_automationLayers.push_back(l);
    }
}

void WaveformBar::destroyAutomationLayersForAutomation(const QBLAudioAutomation* automation)
{
    // Three layers share the automation, so the walk goes through the whole list and does not stop
    // at the first match.
    std::erase_if(m_automationLayers, [&](const std::shared_ptr<WaveformAutomationLayer>& l) {
        if (l->automation().get() != automation)
            return false;
        // While the address still belongs to this layer; afterwards the entry would point to
        // nothing.
        unregisterFrameChange(l.get());
        l->setAutomation(nullptr);
        l->setEffect(nullptr);
        l->setLayer(nullptr);
        l->setWorkspace(nullptr);
        l->setBar(nullptr);
        l->removeFromSuperlayer();
        return true;
    });
}

void WaveformBar::createAutomationLayersForEffect(const std::shared_ptr<Effect>& effect)
{
    for (const auto& automation : automationsOf(*effect))
        createAutomationLayersForAutomation(automation, effect);
}

void WaveformBar::destroyAutomationLayersForEffect(const Effect& effect)
{
    // The automations last seen are the ones layers were made for. The effect's own list, already
    // changed when a removal is told, would miss those that have just gone.
    const auto it = m_automations.find(&effect);
    for (const auto& automation : it != m_automations.end() ? it->second.objects() : automationsOf(effect))
        destroyAutomationLayersForAutomation(automation.get());
}

void WaveformBar::createAutomationLayersForLayer(const std::shared_ptr<Layer>& layer)
{
    for (const auto& effect : layer->effects())
        createAutomationLayersForEffect(effect);
}

void WaveformBar::destroyAutomationLayersForLayer(const Layer& layer)
{
    // The effects last seen, for the same reason. Each in turn looks up its automations in
    // m_automations, so both mirrors must outlast this call.
    const auto it = m_effects.find(&layer);
    for (const auto& effect : it != m_effects.end() ? it->second.objects() : layer.effects())
        destroyAutomationLayersForEffect(*effect);
}

void WaveformBar::createAutomationLayersForWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    for (const auto& layer : allLayers(*workspace, false))
        createAutomationLayersForLayer(layer);
}

void WaveformBar::destroyAutomationLayersForWorkspace(const Workspace& workspace)
{
    for (const auto& layer : allLayers(workspace, true))
        destroyAutomationLayersForLayer(*layer);
}

// ---- C. attaching and detaching

void WaveformBar::setContentArea(ContentArea* area)
{
    // Takes down everything made for the old area, lets the base switch over, then builds for the
    // new one. The old document is reached through m_observedDocument, because document() answers
    // for the new area once the base has switched. Setting the same area again does nothing, and
    // null leaves only the fixed layers.
    if (area == contentArea())
        return;
    view();  // the tree exists from here on
    // Registered again at the very end, so that no change of frame updates these layers while they
    // have no bar or only half a tree.
    for (const GraphicsLayer* fixedLayer :
         {static_cast<GraphicsLayer*>(m_playbackBarLayer.get()), static_cast<GraphicsLayer*>(m_selectionRangeLayer.get()),
          static_cast<GraphicsLayer*>(m_selectionStartBarLayer.get()),
          static_cast<GraphicsLayer*>(m_selectionEndBarLayer.get())})
        unregisterFrameChange(fixedLayer);
    if (const auto old = m_observedDocument.lock()) {
        if (const auto ws = old->currentWorkspace()) {
            // Observation ends before the layers are destroyed, so no signal of the model arrives
            // while they are going. The mirrors of labels, effects, channels and edits stay
            // filled, because the destroy calls read them.
            endObservingCurrentWorkspace(*ws);
            destroyWaveformLayersForWorkspace(*ws);
            destroyEditLayersForWorkspace(*ws);
            destroyLabelLayersForWorkspace(*ws);
            destroyAutomationLayersForWorkspace(*ws);
        }
    }
    // Whatever is left (a document gone already) goes too.
    for (const auto& l : m_waveformLayers)
        l->removeFromSuperlayer();
    m_waveformLayers.clear();
    m_waveformOrder.clear();
    for (const auto& l : m_editLayers)
        l->removeFromSuperlayer();
    m_editLayers.clear();
    for (const auto& l : m_labelLayers)
        unregisterFrameChange(l.get()), l->removeFromSuperlayer();
    m_labelLayers.clear();
    m_labelLayersByLabel.clear();
    m_droppedLabelLayers.clear();
    labelLane()->clear();
    m_editLayersByEdit.clear();
    m_editEntries.clear();
    for (const auto& l : m_automationLayers)
        unregisterFrameChange(l.get()), l->removeFromSuperlayer();
    m_automationLayers.clear();
    // The slots write to the mirrors, so the connections go first and the mirrors after them.
    m_workspaceObservations.clear();
    m_modelObservations.clear();
    m_workspaces.clear();
    m_layers.clear();
    m_labels.clear();
    m_effects.clear();
    m_channels.clear();
    m_automations.clear();
    m_edits.clear();
    m_observedDocument.reset();
    // Before the base switches, so that the fixed layers do not draw from the new area until the
    // tree is ready for it.
    attachFixedLayers(nullptr);

    Bar::setContentArea(area);

    if (area)
        attachFixedLayers(this);
    if (const auto doc = area ? document() : nullptr) {
        m_observedDocument = doc;
        // The mirror is filled before the connection is made: apply() tells what was removed and
        // inserted by setting a change against the list known so far.
        m_workspaces.reset(doc->workspaces());
        // A bare pointer for the slot, which would otherwise keep the document alive through its
        // own connection.
        Document* d = doc.get();
        m_workspaceObservations.connect(d, &Document::workspacesChanged, [this, d](const ToManyChange& change) {
            const auto delta = m_workspaces.apply(change, d->workspaces());
            for (const auto& ws : delta.removed)
                endObservingWorkspace(ws.get());
            for (const auto& ws : delta.inserted)
                beginObservingWorkspace(ws);
        });
        // A save stores the drawing, never edits naming unsaved samples.
        m_workspaceObservations.connect(d, &DocumentBase::willSave, [this] {
            if (m_cursorMode == QLatin1String("pencil"))
                setCursorMode(QStringLiteral("normal"));
        });
        // Every workspace is watched for becoming current, but only the current one gets layers
        // and has its contents observed.
        for (const auto& ws : doc->workspaces())
            beginObservingWorkspace(ws);
        if (const auto ws = doc->currentWorkspace()) {
            beginObservingCurrentWorkspace(ws);
            createWaveformLayersForWorkspace(ws);
            createEditLayersForWorkspace(ws);
            createLabelLayersForWorkspace(ws);
            createAutomationLayersForWorkspace(ws);
        }
    }
    // Also for a null area, where it leaves the containers with only their own layers.
    updateLayerOrder();
    layoutLocationTexts();
    updateCursorLocationTexts();
    updateZoomSlider();
    if (area) {
        registerFrameChange(m_selectionRangeLayer.get(), [this] { m_selectionRangeLayer->update(); });
        registerFrameChange(m_playbackBarLayer.get(), [this] { m_playbackBarLayer->update(); });
        registerFrameChange(m_selectionStartBarLayer.get(), [this] { m_selectionStartBarLayer->updateDisplay(); });
        registerFrameChange(m_selectionEndBarLayer.get(), [this] { m_selectionEndBarLayer->updateDisplay(); });
    }
}

std::size_t WaveformBar::observationCount() const
{
    // Counts the bar's own connections and those of its WaveformWaveform layers; other layers are
    // not asked.
    std::size_t n = m_workspaceObservations.count() + m_modelObservations.count();
    for (const auto& l : m_waveformLayers)
        if (const auto* w = dynamic_cast<const WaveformWaveform*>(l.get()))
            n += w->observationCount();
    return n;
}

// ---- D. observation

void WaveformBar::beginObservingWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    // Weak, so that the connection does not keep the workspace alive.
    std::weak_ptr<Workspace> weak = workspace;
    m_workspaceObservations.connect(workspace.get(), &Workspace::currentChanged, [this, weak] {
        if (const auto ws = weak.lock())
            workspaceCurrentChanged(ws);
    });
}

void WaveformBar::endObservingWorkspace(const Workspace* workspace) { m_workspaceObservations.removeAll(workspace); }

// Only the current workspace has layers. One that becomes current gets them made, observed and
// then stacked in a single pass; one that stops being current has them taken down. A switch
// between two workspaces runs this once for each of them.
void WaveformBar::workspaceCurrentChanged(const std::shared_ptr<Workspace>& ws)
{
    if (ws->isCurrent()) {
        createWaveformLayersForWorkspace(ws);
        createEditLayersForWorkspace(ws);
        createLabelLayersForWorkspace(ws);
        createAutomationLayersForWorkspace(ws);
        beginObservingCurrentWorkspace(ws);
        updateLayerOrder();
        return;
    }
    // The pencil is left while the old workspace's layers still exist, before the take-down below.
    if (m_cursorMode == QLatin1String("pencil")) {
        m_cursorMode = QStringLiteral("normal");
        emit cursorModeChanged();
        exitPencilCursorMode();
        releasePencilEditing();
    }
    // First, so that the destruction below sets off no slots. It leaves the mirrors that the four
    // destroy calls go by.
    endObservingCurrentWorkspace(*ws);
    destroyAutomationLayersForWorkspace(*ws);
    destroyLabelLayersForWorkspace(*ws);
    destroyEditLayersForWorkspace(*ws);
    destroyWaveformLayersForWorkspace(*ws);
}

void WaveformBar::beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    for (const auto& layer : allLayers(*workspace, false))
        beginObservingLayer(layer);
    // The slots capture the bare pointer; endObservingCurrentWorkspace removes their connections
    // by the same address.
    Workspace* ws = workspace.get();
    m_layers.reset(workspace->layers());
    m_modelObservations.connect(ws, &Workspace::layersChanged,
                                [this, ws](const ToManyChange& change) { layersChanged(ws, change); });
    auto& o = m_modelObservations;
    // updateEditLayers runs first, so that boxes made for edits just scrolled into view are told
    // of the move together with the old ones.
    o.connect(ws, &Workspace::waveformDisplayLocationChanged,
              [this] { updateEditLayers(), editLayersViewMoved(), updateCursorLocationTexts(), updateCursor(); });
    o.connect(ws, &Workspace::waveformDisplayZeroOffsetChanged, [this] { updateCursorLocationTexts(), updateCursor(); });
    o.connect(ws, &Workspace::waveformDisplayLengthChanged, [this] { updateEditLayers(), editLayersViewMoved(); });
    for (auto signal : {&Workspace::waveformDisplayLengthChanged, &Workspace::waveformDisplayScalarChanged})
        o.connect(ws, signal, [this] { updateZoomSlider(), updateCursorLocationTexts(), updateCursor(); });
    for (auto signal : {&Workspace::waveformDisplayHoldChanged, &Workspace::lengthChanged})
        o.connect(ws, signal, [this] { updateZoomSlider(); });
    for (auto signal : {&Workspace::selectionRangeStartLockedChanged, &Workspace::selectionRangeEndLockedChanged,
                        &Workspace::selectionRangeSmartLockEnabledChanged})
        o.connect(ws, signal, [this] { layoutLocationTexts(); });
}

void WaveformBar::endObservingCurrentWorkspace(const Workspace& workspace)
{
    m_modelObservations.removeAll(&workspace);
    // Goes by the layers that were observed, not by the workspace's list of this moment. The
    // master is never in m_layers and is asked for separately.
    for (const auto& layer : m_layers.objects())
        endObservingLayer(*layer);
    if (const auto master = workspace.masterLayer())
        endObservingLayer(*master);
    m_layers.clear();
}

// Follows a change in the workspace's list of layers. Removed layers are taken down before
// inserted ones are built, and the stacking comes once at the end, or is left to the change of
// current layer that follows.
void WaveformBar::layersChanged(Workspace* ws, const ToManyChange& change)
{
    const auto delta = m_layers.apply(change, ws->layers());
    for (const auto& layer : delta.removed) {
        endObservingLayer(*layer);
        destroyAutomationLayersForLayer(*layer);
        destroyLabelLayersForLayer(*layer);
        destroyEditLayersForLayer(*layer);
        destroyWaveformLayerForLayer(layer.get());
        // The mirrors go after the destroy calls, which read them to find the layer's boxes,
        // labels and automation.
        m_labels.erase(layer.get());
        m_effects.erase(layer.get());
        m_channels.erase(layer.get());
    }
    for (const auto& layer : delta.inserted) {
        createWaveformLayerForLayer(layer);
        createEditLayersForLayer(layer);
        createLabelLayersForLayer(layer);
        createAutomationLayersForLayer(layer);
        beginObservingLayer(layer);
    }
    // The current layer went: the workspace makes another current at once,
    // and that restacks. One restack of thousands of layers, not two.
    const Layer* lost = std::exchange(m_lostCurrent, nullptr);
    // True only for a plain removal that took the layer which has just stopped being current, with
    // no successor chosen yet. Removing the current one of three layers skips the restack here,
    // and the next layer's currentChanged does it; removing another layer restacks at once. `lost`
    // is only compared by address and never followed, and the exchange keeps it from counting for
    // a later change.
    const bool currentFollows = change.kind == ToManyChange::Kind::Removal && delta.inserted.isEmpty() && lost
                                && std::any_of(delta.removed.begin(), delta.removed.end(),
                                               [lost](const auto& layer) { return layer.get() == lost; })
                                && !ws->currentLayer();
    if ((!delta.removed.isEmpty() || !delta.inserted.isEmpty()) && !currentFollows) {
        // What was removed left with its pieces.
        std::vector<const Layer*> inserted;
        for (const auto& layer : delta.inserted)
            inserted.push_back(layer.get());
        // Empty after a plain removal; restackLayers then only renews the sharing of waveforms,
        // whose neighbours may have changed.
        restackLayers(inserted);
    }
}

// Fills the mirrors of the layer's labels, effects and channels and follows each of them. A mirror
// is set before its signal is connected, because the slot's apply() works from the list known so
// far. The slots hold the bare pointer, so endObservingLayer must run before the layer goes.
void WaveformBar::beginObservingLayer(const std::shared_ptr<Layer>& layer)
{
    Layer* l = layer.get();
    auto& o = m_modelObservations;
    o.connect(l, &Layer::currentChanged, [this, l] {
        // Noted for layersChanged: if this layer is about to be removed from the workspace, the
        // restack can wait for its successor.
        m_lostCurrent = l->isCurrent() ? nullptr : l;
        if (l->isCurrent()) {
            // The pieces of the layer placed as current and of this one
            // trade places; no other moves.
            std::vector<const Layer*> moved{l};
            // The earlier layer may be gone or may be this one; then only this layer's pieces
            // move. Two layers stay under the limit up to which restackLayers moves them singly.
            if (const auto before = m_placedCurrent.lock(); before && before.get() != l)
                moved.insert(moved.begin(), before.get());
            restackLayers(moved);
        }
        else if (m_cursorMode == QLatin1String("pencil")) {
            setCursorMode(QStringLiteral("normal"));
            // The layer is no longer drawn on, written or not.
            if (isPencilEditing()) {
                // Still editing although setCursorMode was asked for \"normal\": the pencil is
                // released and the mode set directly, with the signal sent from here.
                releasePencilEditing();
                m_cursorMode = QStringLiteral("normal");
                emit cursorModeChanged();
            }
        }
    });
    m_labels[l].reset(layer->labelList());
    o.connect(l, &Layer::labelsChanged, [this, l](const ToManyChange& change) {
        const auto delta = m_labels[l].apply(change, l->labelList());
        destroyLabelLayers(delta.removed);
        // A few are placed one by one, many in one restack.
        const bool few = delta.inserted.size() <= 16;
        for (const auto& label : delta.inserted) {
            // The lane makes boxes only for the ends on show, so the lookup below may find none.
            createLabelLayerForLabel(label);
            if (few)
                if (const auto boxes = m_labelLayersByLabel.find(label.get()); boxes != m_labelLayersByLabel.end())
                    for (const auto& box : boxes->second)
                        placeLabelLayer(box);
            // A label of a hidden type shows its type again.
            if (!m_labelTypes.contains(label->type()))
                addLabelTypesObject(label->type());
        }
        if (!few)
            updateLayerOrder();
    });
    m_effects[l].reset(layer->effects());
    for (const auto& effect : layer->effects())
        beginObservingEffect(effect);
    o.connect(l, &Layer::effectsChanged, [this, l](const ToManyChange& change) {
        const auto delta = m_effects[l].apply(change, l->effects());
        // The order counts: the destroy call reads the effect's automations from m_automations, so
        // that mirror is erased last.
        for (const auto& effect : delta.removed) {
            endObservingEffect(*effect);
            destroyAutomationLayersForEffect(*effect);
            m_automations.erase(effect.get());
        }
        for (const auto& effect : delta.inserted) {
            createAutomationLayersForEffect(effect);
            beginObservingEffect(effect);
        }
        // A removal leaves the order of the remaining layers intact and needs no restack.
        if (!delta.inserted.isEmpty())
            updateLayerOrder();
    });
    m_channels[l].reset(channelsOf(*layer));
    for (const auto& channel : m_channels[l].objects())
        beginObservingChannel(channel);
    // A layer without an arrangement has no channels to follow. The connection is filed under the
    // layer's scope, because endObservingLayer removes by layer and does not name the arrangement.
    if (const auto arrangement = layer->arrangement())
        o.scope(l).connect(arrangement.get(), &QBLAudioArrangement::channelsChanged, [this, l](const ToManyChange& change) {
            const auto delta = m_channels[l].apply(change, channelsOf(*l));
            // As with effects: destroyEditLayersForChannel finds the edits through m_edits, so the
            // channel's mirror goes after it.
            for (const auto& channel : delta.removed) {
                endObservingChannel(*channel);
                destroyEditLayersForChannel(*channel);
                m_edits.erase(channel.get());
            }
            for (const auto& channel : delta.inserted) {
                createEditLayersForChannel(channel);
                beginObservingChannel(channel);
            }
            // The layer's other boxes keep their lanes until told.
            for (const auto& channel : m_channels[l].objects())
                for (const auto& edit : editsOf(m_edits, *channel))
                    if (const auto box = m_editLayersByEdit.find(edit.get()); box != m_editLayersByEdit.end())
                        box->second->lanesChanged();
            if (!delta.removed.isEmpty() || !delta.inserted.isEmpty())
                updateLayerOrder();
        });
}

// Ends the observation of the channels and effects last seen, then of the layer itself. The
// mirrors are left filled on purpose for the destroy calls that follow; layersChanged and
// setContentArea clear them later.
void WaveformBar::endObservingLayer(const Layer& layer)
{
    if (const auto it = m_channels.find(&layer); it != m_channels.end())
        for (const auto& channel : it->second.objects())
            endObservingChannel(*channel);
    if (const auto it = m_effects.find(&layer); it != m_effects.end())
        for (const auto& effect : it->second.objects())
            endObservingEffect(*effect);
    m_modelObservations.removeAll(&layer);
}

void WaveformBar::beginObservingEffect(const std::shared_ptr<Effect>& effect)
{
    Effect* e = effect.get();
    // The slot needs a shared pointer to hand on to the new layers, and takes it from a weak one
    // so as not to keep the effect alive.
    std::weak_ptr<Effect> weak = effect;
    m_automations[e].reset(automationsOf(*effect));
    m_modelObservations.connect(e, &Effect::automationsChanged, [this, e, weak](const ToManyChange& change) {
        const auto delta = m_automations[e].apply(change, automationsOf(*e));
        for (const auto& automation : delta.removed)
            destroyAutomationLayersForAutomation(automation.get());
        for (const auto& automation : delta.inserted)
            createAutomationLayersForAutomation(automation, weak.lock());
        // As with the effects, only new layers need a place.
        if (!delta.inserted.isEmpty())
            updateLayerOrder();
    });
}

void WaveformBar::endObservingEffect(const Effect& effect) { m_modelObservations.removeAll(&effect); }

void WaveformBar::beginObservingChannel(const std::shared_ptr<Channel>& channel)
{
    Channel* c = channel.get();
    m_edits[c].reset(channel->documentEdits());
    auto& o = m_modelObservations;
    o.connect(c, &QBLAudioArrangementChannel::editsChanged, [this, c](const ToManyChange& change) {
        const auto delta = m_edits[c].apply(change, c->documentEdits());
        destroyEditLayers(delta.removed);
        const bool few = delta.inserted.size() <= 16;
        for (const auto& edit : delta.inserted) {
            // Null for an edit out of view, which is entered but has nothing to place. `few`
            // counts the inserted edits, not the boxes made for them.
            const auto box = createEditLayerForEdit(edit);
            if (few && box)
                placeEditLayer(box);
        }
        if (!few)
            updateLayerOrder();
    });
    // The lane tells of its edits' selections and moves, so no edit is
    // observed on its own. A selection moves one box within the edits
    // container only.
    o.connect(c, &Channel::editSelectionChanged, [this](Edit* e) {
        if (!m_waveformView || !e)
            return;
        // An edit out of view has no box and needs nothing now: placeEditLayer reads the selection
        // when the box is made.
        if (const auto it = m_editLayersByEdit.find(e); it != m_editLayersByEdit.end())
            restackEditLayerBySelection(*it->second);
    });
    // Null: a ripple moved several.
    o.connect(c, &QBLAudioArrangementChannel::editSpanChanged, [this, c](QBLAudioArrangementEdit* moved) {
        if (moved) {
            // The signal names the base type, while the entries are keyed by Edit; an edit of
            // another type has no entry here.
            if (const auto* e = dynamic_cast<const Edit*>(moved))
                editMoved(e);
            return;
        }
        // The signal does not say which edits moved, so the channel's edits last seen are gone
        // through. editMoved returns at once for those that have their box.
        for (const auto& e : m_edits[c].objects())
            editMoved(e.get());
    });
}

void WaveformBar::endObservingChannel(const Channel& channel) { m_modelObservations.removeAll(&channel); }
