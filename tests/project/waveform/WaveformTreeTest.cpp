// The waveform bar's layer tree over a document: what is made for the
// current workspace, in which order, and that detaching or a list replaced
// whole leaves exactly one layer per model object and nothing observed.

#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformAutomationLayers.h"
#include "project/waveform/WaveformBarLayers.h"
#include "project/waveform/WaveformEditLayers.h"
#include "project/waveform/WaveformLabel.h"
#include "project/waveform/WaveformViews.h"
#include "project/waveform/WaveformWaveform.h"
#include "project/window/ContentArea.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/UiTestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <utility>

namespace {

// Two layers of one channel and one edit each, the first current; a marker
// on the first, a region on the second.
struct TreeFixture : WindowFixture {
    // Arrangements hold their asset controller weakly.
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();

    TreeFixture()
    {
        QString key;
        assets->addAssetData(QByteArray(int(sizeof(float)) * 48000, 0), 48000, &key);
        for (int i = 0; i < 2; ++i) {
            auto layer = DocumentTest::makeLayer(1);
            layer->arrangement()->setAssetController(assets);
            auto edit = DocumentTest::makeEdit(0, 1);
            edit->setAssetKey(key);
            layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
            workspace()->insertLayers({layer}, IndexSet(qsizetype(i)));
        }
        workspace()->setCurrentLayer(layers()[0]);
        layers()[0]->insertLabels({Label::labelWithProperties({{"type", "marker"}, {"location", 0.5}})}, IndexSet(0));
        layers()[1]->insertLabels({Label::labelWithProperties({{"type", "region"}, {"location", 0.2}, {"length", 0.3}})},
                                  IndexSet(0));
        // Attached anew so the bar sees the whole document from the start.
        bar().setContentArea(nullptr);
        bar().setContentArea(window->contentArea());
    }
    WaveformBar& bar() { return *dynamic_cast<WaveformBar*>(window->contentArea()->barForClassName("WaveformBar")); }
    std::shared_ptr<Workspace> workspace() { return document->currentWorkspace(); }
    QList<std::shared_ptr<Layer>> layers() { return workspace()->layers(); }

    // The class names of the waveform view's root sublayers, and of each
    // container's, in stacking order (back to front); parts of a layer's
    // drawing (the rulers' lines) are left out.
    QStringList order()
    {
        QStringList names;
        for (const QString& line : dumpLayerTree(*bar().waveformView()->rootLayer()).split('\n'))
            if (line.startsWith("  ") && !line.startsWith("      ")) {
                const QString rest = line.mid(2);
                const qsizetype indent = rest.indexOf(QRegularExpression("\\S"));
                const QString name = rest.mid(indent).section(' ', 0, 0);
                if (name != QLatin1String("DrawingPartLayer"))
                    names.append(QString(indent, ' ') + name);
            }
        return names;
    }
};

}  // namespace

TEST(WaveformTree, StackingFollowsTheCurrentLayerWithBackgroundOnAndOff)
{
    TreeFixture f;
    WaveformBar& bar = f.bar();
    EXPECT_EQ(bar.waveformLayers().size(), 3u);
    EXPECT_TRUE(dynamic_cast<WaveformMasterLayerWaveform*>(bar.waveformLayers().front().get()));
    EXPECT_EQ(bar.editLayers().size(), 2u);
    EXPECT_EQ(bar.labelLayers().size(), 3u);  // the region has two ends

    const QStringList withBackground{
        "GraphicsLayer", "WaveformHorizontalRuler", "WaveformVerticalRuler",
        // The region's ends, background: line and head (a lock dot only
        // once locked).
        "WaveformLabel", "  GraphicsLayer", "  GraphicsLayer",
        "WaveformLabel", "  GraphicsLayer", "  GraphicsLayer",
        "WaveformWaveform", "WaveformMasterLayerWaveform",  // background waveforms, reversed
        "WaveformBackgroundRangesLayer", "  WaveformEdit",  // with the other layer's edit
        "GraphicsLayer",  // playback head area
        "WaveformWaveform",  // the current layer's
        "WaveformEditsLayer", "  WaveformEdit",
        "WaveformForegroundRangesLayer", "  WaveformSelectionRange", "  GraphicsLayer",
        "WaveformCrosshairs", "  GraphicsLayer", "  GraphicsLayer", "  GraphicsLayer",  // its three strips
        "WaveformInnerShadow", "WaveformSelectionStartBar", "  GraphicsLayer", "  ShapeLayer",
        "WaveformSelectionEndBar", "  GraphicsLayer", "  ShapeLayer", "WaveformPlaybackBar", "  GraphicsLayer",
        "WaveformLabel", "  GraphicsLayer", "  GraphicsLayer",  // the current marker, over the playhead's grip
        "WaveformDropBar"};
    EXPECT_EQ(f.order(), withBackground);

    const auto waveforms = bar.waveformLayers();
    const auto edits = bar.editLayers();
    const auto labels = bar.labelLayers();
    bar.setShowBackgroundLayers(false);
    const QStringList without{"GraphicsLayer", "WaveformHorizontalRuler", "WaveformVerticalRuler",
                              "WaveformBackgroundRangesLayer", "GraphicsLayer", "WaveformWaveform",
                              "WaveformEditsLayer", "  WaveformEdit",
                              "WaveformForegroundRangesLayer", "  WaveformSelectionRange", "  GraphicsLayer",
                              "WaveformCrosshairs", "  GraphicsLayer", "  GraphicsLayer", "  GraphicsLayer",
                              "WaveformInnerShadow", "WaveformSelectionStartBar", "  GraphicsLayer",
                              "  ShapeLayer", "WaveformSelectionEndBar", "  GraphicsLayer", "  ShapeLayer",
                              "WaveformPlaybackBar", "  GraphicsLayer", "WaveformLabel", "  GraphicsLayer",
                              "  GraphicsLayer", "WaveformDropBar"};
    EXPECT_EQ(f.order(), without);
    bar.setShowBackgroundLayers(true);
    EXPECT_EQ(f.order(), withBackground);
    // The same layers came back.
    EXPECT_EQ(bar.waveformLayers(), waveforms);
    EXPECT_EQ(bar.editLayers(), edits);
    EXPECT_EQ(bar.labelLayers(), labels);

    // Making the other layer current puts its waveform in front.
    f.workspace()->setCurrentLayer(f.layers()[1]);
    const auto current = std::find_if(bar.waveformLayers().begin(), bar.waveformLayers().end(), [&](const auto& l) {
        auto* w = dynamic_cast<WaveformWaveform*>(l.get());
        return w && w->layer() == f.layers()[1];
    });
    ASSERT_NE(current, bar.waveformLayers().end());
    const auto& siblings = bar.waveformView()->rootLayer()->sublayers();
    const auto at = [&](const GraphicsLayer* l) {
        return std::find_if(siblings.begin(), siblings.end(), [&](const auto& s) { return s.get() == l; }) - siblings.begin();
    };
    EXPECT_EQ(at(current->get()) + 1, at(bar.editsLayer().get()));
}

TEST(WaveformTree, ModelChangesMakeOneLayerPerObjectAndDetachingEndsEveryObservation)
{
    TreeFixture f;
    WaveformBar& bar = f.bar();
    EXPECT_GT(bar.observationCount(), 0u);
    // The same content area again changes nothing.
    const auto waveforms = bar.waveformLayers();
    const std::size_t observations = bar.observationCount();
    bar.setContentArea(f.window->contentArea());
    EXPECT_EQ(bar.waveformLayers(), waveforms);
    EXPECT_EQ(bar.observationCount(), observations);
    // The region's two ends.
    QStringList keys;
    for (const auto& l : bar.labelLayers())
        if (l->label() == f.layers()[1]->labels().first())
            keys << l->valueKey();
    EXPECT_EQ(keys, (QStringList{"start", "end"}));

    // A label list replaced whole (a revert, a script): the layers follow by
    // identity.
    f.layers()[1]->setProperties({{"labels", QVariantList{QVariantMap{{"type", "marker"}, {"location", 0.1}},
                                                          QVariantMap{{"type", "cue"}, {"location", 0.3}}}}});
    EXPECT_EQ(bar.labelLayers().size(), 3u);
    for (const auto& l : bar.labelLayers())
        EXPECT_TRUE(l->label() && l->label()->layer()) << "a layer of a label no longer in the model";
    // A label of a hidden type shows its type again.
    bar.removeLabelTypesObject("take");
    int typeChanges = 0;
    QObject::connect(&bar, &WaveformBar::labelTypesChanged, [&] { ++typeChanges; });
    f.layers()[0]->insertLabels({Label::labelWithProperties({{"type", "take"}, {"location", 0.1}, {"length", 0.1}})},
                                IndexSet(1));
    EXPECT_TRUE(bar.memberOfLabelTypes("take"));
    EXPECT_EQ(typeChanges, 1);
    EXPECT_EQ(bar.labelLayers().size(), 5u);

    // A layer removed takes its waveform, edits and labels along.
    f.workspace()->removeLayersAtIndexes(IndexSet(1));
    EXPECT_EQ(bar.waveformLayers().size(), 2u);
    EXPECT_EQ(bar.editLayers().size(), 1u);
    EXPECT_EQ(bar.labelLayers().size(), 3u);

    // A new edit gets its box; removing its channel's edits removes it.
    auto edit = DocumentTest::makeEdit(2, 1);
    f.layers()[0]->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(1));
    EXPECT_EQ(bar.editLayers().size(), 2u);
    f.layers()[0]->objectInChannelsAtIndex(0)->removeEditsAtIndexes(IndexSet(1));
    EXPECT_EQ(bar.editLayers().size(), 1u);

    bar.setContentArea(nullptr);
    EXPECT_EQ(bar.observationCount(), 0u);
    EXPECT_TRUE(bar.waveformLayers().empty());
    EXPECT_TRUE(bar.labelLayers().empty());
    EXPECT_TRUE(bar.editLayers().empty());
    bar.setContentArea(f.window->contentArea());
    EXPECT_EQ(bar.waveformLayers().size(), 2u);
}

// A waveform hears of its edits through their lane: what it observes does
// not grow with the edits, and each change of an edit's sound or span, or
// of the edit list, still asks for a redraw.
TEST(WaveformTree, AWaveformObservesItsLanesNotEachEdit)
{
    TreeFixture f;
    WaveformWaveform* waveform = nullptr;
    for (const auto& l : f.bar().waveformLayers())
        if (auto* w = dynamic_cast<WaveformWaveform*>(l.get()); w && w->layer() == f.layers()[0])
            waveform = w;
    ASSERT_NE(waveform, nullptr);
    const auto channel = f.layers()[0]->objectInChannelsAtIndex(0);
    const std::size_t observations = waveform->observationCount();
    QList<std::shared_ptr<Edit>> more;
    for (int i = 0; i < 100; ++i)
        more.append(DocumentTest::makeEdit(1 + i, 0.5));
    channel->insertEdits(more, IndexSet(IndexSet::Range{1, 100}));
    EXPECT_EQ(waveform->observationCount(), observations);

    QString other;
    f.assets->addAssetData(QByteArray(int(sizeof(float)) * 4800, 0), 48000, &other);
    const auto edit = channel->documentEdits().at(50);
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"asset", [&] { edit->setAssetKey(other); }},
        {"asset start", [&] { edit->setAssetStart(0.25); }},
        {"location", [&] { edit->setLocation(70); }},
        {"length", [&] { edit->setLength(0.25); }},
        {"start", [&] { edit->setStart(69.9); }},
        {"gain", [&] { edit->setGain(0.5f); }},
        {"phase", [&] { edit->setPhaseInverted(true); }},
        {"reversal", [&] { edit->setReversed(true); }},
        {"enabled", [&] { edit->setEnabled(false); }},
        {"start fade type", [&] { edit->setStartFadeType(QStringLiteral("easeIn")); }},
        {"start fade length", [&] { edit->setStartFadeLength(0.1); }},
        {"end fade type", [&] { edit->setEndFadeType(QStringLiteral("easeOut")); }},
        {"end fade length", [&] { edit->setEndFadeLength(0.1); }},
        {"removal", [&] { channel->removeEditsAtIndexes(IndexSet(3)); }},
        {"insertion", [&] { channel->insertEdits({DocumentTest::makeEdit(200, 1)}, IndexSet(99)); }},
    };
    for (const auto& [name, change] : changes) {
        waveform->displayIfNeeded();
        ASSERT_FALSE(waveform->needsDisplay()) << name;
        change();
        EXPECT_TRUE(waveform->needsDisplay()) << name;
    }
    EXPECT_EQ(waveform->observationCount(), observations);
}

// A waveform silent in view draws nothing and holds no image, the current
// layer's neither (its zero line is a flat part); one that sounds draws.
TEST(WaveformTree, AWaveformSilentInViewHoldsNoPixels)
{
    TreeFixture f;
    const auto waveformOf = [&](int n) -> WaveformWaveform& {
        for (const auto& l : f.bar().waveformLayers())
            if (auto* w = dynamic_cast<WaveformWaveform*>(l.get()); w && w->layer() == f.layers()[n])
                return *w;
        throw std::runtime_error("no waveform");
    };
    f.bar().waveformView()->resize(230, 250);
    f.workspace()->setWaveformDisplayLength(1);
    f.bar().waveformView()->commit();
    EXPECT_FALSE(waveformOf(0).hasDrawnContents());
    EXPECT_EQ(waveformOf(0).zeroLineParts().size(), 1u);
    EXPECT_FALSE(waveformOf(1).hasDrawnContents());

    QByteArray tone(int(sizeof(float)) * 48000, 0);
    auto* samples = reinterpret_cast<float*>(tone.data());
    for (int i = 0; i < 48000; ++i)
        samples[i] = float(0.5 * std::sin(2 * M_PI * 440 * i / 48000.0));
    QString key;
    f.assets->addAssetData(tone, 48000, &key);
    f.layers()[1]->objectInChannelsAtIndex(0)->documentEdits().front()->setAssetKey(key);
    f.bar().waveformView()->commit();
    EXPECT_TRUE(waveformOf(1).hasDrawnContents());
}

// One label or edit added, or an edit selected, moves only its own box: the
// stacks must come out as a whole restack would leave them.
TEST(WaveformTree, OneChangePlacesItsBoxWhereAWholeRestackWould)
{
    TreeFixture f;
    WaveformBar& bar = f.bar();
    GraphicsLayer& root = *bar.waveformView()->rootLayer();
    const auto stacks = [&] {
        std::vector<std::vector<std::shared_ptr<GraphicsLayer>>> lists{root.sublayers()};
        for (const auto& c : root.sublayers())
            lists.push_back(c->sublayers());
        return lists;
    };
    const auto expectAsRestacked = [&](const char* step) {
        const auto placed = stacks();
        bar.updateLayerOrder();
        EXPECT_EQ(placed, stacks()) << step;
    };
    const auto label = [](double at, double length = 0) {
        return Label::labelWithProperties(
            {{"type", length > 0 ? "region" : "marker"}, {"location", at}, {"length", length}});
    };
    const auto current = f.layers()[0], other = f.layers()[1];
    const auto channel = current->objectInChannelsAtIndex(0);

    current->insertLabels({label(0.7)}, IndexSet(1));
    expectAsRestacked("a later label on the current layer");
    current->insertLabels({label(0.1), label(0.5)}, IndexSet(IndexSet::Range{0, 2}));
    expectAsRestacked("an earlier one and one at a time already taken");
    current->insertLabels({label(0.3, 0.6)}, IndexSet(0));
    expectAsRestacked("a region, whose ends fall apart");
    other->insertLabels({label(0.05), label(0.9)}, IndexSet(IndexSet::Range{0, 2}));
    expectAsRestacked("labels of a background layer");
    current->removeLabelsAtIndexes(IndexSet(2));
    expectAsRestacked("a label removed");

    auto unselected = DocumentTest::makeEdit(3, 1), selected = DocumentTest::makeEdit(5, 1);
    selected->setSelected(true);
    channel->insertEdits({selected}, IndexSet(1));
    expectAsRestacked("a selected edit");
    channel->insertEdits({unselected}, IndexSet(1));
    expectAsRestacked("an unselected one after it");
    channel->documentEdits().first()->setSelected(true);
    expectAsRestacked("the first selected");
    selected->setSelected(false);
    expectAsRestacked("a later one unselected");
    other->objectInChannelsAtIndex(0)->insertEdits({DocumentTest::makeEdit(4, 1)}, IndexSet(1));
    expectAsRestacked("an edit of a background layer");

    // The current layer going: restacked as the next one becomes current.
    const auto ws = f.workspace();
    ws->removeLayersAtIndexes(IndexSet(0));
    EXPECT_TRUE(other->isCurrent());
    expectAsRestacked("the current layer removed");
    ws->insertLayers({current}, IndexSet(0));
    expectAsRestacked("back behind the current one");
    ws->setCurrentLayer(current);
    expectAsRestacked("current again");
    ws->removeLayersAtIndexes(IndexSet(IndexSet::Range{0, 2}));
    EXPECT_TRUE(ws->masterLayer()->isCurrent());
    expectAsRestacked("every layer removed");
    ws->insertLayers({current, other}, IndexSet(IndexSet::Range{0, 2}));
    ws->setCurrentLayer(current);
    expectAsRestacked("both back");

    bar.setShowBackgroundLayers(false);
    other->insertLabels({label(0.4)}, IndexSet(0));
    other->objectInChannelsAtIndex(0)->insertEdits({DocumentTest::makeEdit(8, 1)}, IndexSet(2));
    expectAsRestacked("a label and an edit of a hidden background layer");
}

// A layer deleted and undone, or made current, moves its own pieces only:
// with several background layers their waveforms keep the order a whole
// restack gives them.
TEST(WaveformTree, LayersComingGoingAndMadeCurrentStackAsAWholeRestackWould)
{
    TreeFixture f;
    WaveformBar& bar = f.bar();
    const auto ws = f.workspace();
    for (int i = 0; i < 3; ++i) {
        auto layer = DocumentTest::makeLayer(1);
        layer->objectInChannelsAtIndex(0)->insertEdits({DocumentTest::makeEdit(i, 1)}, IndexSet(0));
        ws->insertLayers({layer}, IndexSet(qsizetype(2 + i)));
    }
    f.layers()[3]->insertLabels({Label::labelWithProperties({{"type", "marker"}, {"location", 0.4}})}, IndexSet(0));
    GraphicsLayer& root = *bar.waveformView()->rootLayer();
    const auto stacks = [&] {
        std::vector<std::vector<std::shared_ptr<GraphicsLayer>>> lists{root.sublayers()};
        for (const auto& c : root.sublayers())
            lists.push_back(c->sublayers());
        return lists;
    };
    const auto expectAsRestacked = [&](const char* step) {
        const auto placed = stacks();
        bar.updateLayerOrder();
        EXPECT_EQ(placed, stacks()) << step;
    };
    UndoManager& undo = *ws->undoManager();
    undo.removeAllActions();
    undo.setGroupsByEvent(false);
    const auto remove = [&](qsizetype index) {
        undo.beginUndoGrouping();
        ws->removeLayersAtIndexes(IndexSet(index));
        undo.endUndoGrouping();
    };

    for (const bool background : {true, false}) {
        SCOPED_TRACE(background ? "background shown" : "background hidden");
        bar.setShowBackgroundLayers(background);
        const auto layers = f.layers();
        ws->setCurrentLayer(layers[3]);
        expectAsRestacked("a background layer with a label made current");
        remove(3);
        EXPECT_TRUE(layers[4]->isCurrent());
        expectAsRestacked("the current layer deleted");
        undo.undo();
        EXPECT_TRUE(layers[3]->isCurrent());
        expectAsRestacked("the deletion undone");
        remove(1);
        expectAsRestacked("a background layer deleted");
        undo.undo();
        expectAsRestacked("that undone, the layer made last now");
        ws->setCurrentLayer(ws->masterLayer());
        expectAsRestacked("the master layer current");
        ws->setCurrentLayer(f.layers()[1]);
        expectAsRestacked("the layer made last current");
    }
}

TEST(WaveformTree, ContainersTakeClicksOnlyThroughTheirSublayers)
{
    WaveformEditsLayer edits;
    edits.setFrame(QRectF(0, 0, 100, 100));
    auto box = GraphicsLayer::layer();
    box->setFrame(QRectF(10, 10, 20, 20));
    edits.addSublayer(box);
    EXPECT_EQ(edits.hitTest(QPointF(50, 50)), nullptr);
    EXPECT_EQ(edits.hitTest(QPointF(15, 15)), box.get());
    edits.setContentsScale(2);
    EXPECT_EQ(box->contentsScale(), 2);
    WaveformForegroundRangesLayer ranges;
    ranges.setFrame(QRectF(0, 0, 100, 100));
    EXPECT_EQ(ranges.hitTest(QPointF(50, 50)), nullptr);
    WaveformInnerShadow shadow;
    shadow.setFrame(QRectF(0, 0, 100, 100));
    EXPECT_EQ(shadow.hitTest(QPointF(50, 50)), nullptr);
}

TEST(WaveformTree, SelectionResizesAndPencilFollowTheModel)
{
    TreeFixture f;
    WaveformBar& bar = f.bar();
    // A selected edit lies above the unselected ones of its layer.
    auto second = DocumentTest::makeEdit(2, 1);
    f.layers()[0]->objectInChannelsAtIndex(0)->insertEdits({second}, IndexSet(1));
    const auto& boxes = bar.editsLayer()->sublayers();
    ASSERT_EQ(boxes.size(), 2u);
    const auto first = f.layers()[0]->objectInChannelsAtIndex(0)->documentEdits().first();
    first->setSelected(true);
    EXPECT_EQ(static_cast<WaveformEdit*>(boxes.back().get())->edit(), first);
    first->setSelected(false);
    second->setSelected(true);
    EXPECT_EQ(static_cast<WaveformEdit*>(boxes.back().get())->edit(), second);

    // Layers out of the tree while the view changed size take the new size.
    bar.setShowBackgroundLayers(false);
    bar.waveformView()->resize(500, 300);
    bar.setShowBackgroundLayers(true);
    for (const auto& l : bar.waveformLayers())
        EXPECT_EQ(l->frame(), QRectF(15, 25, 470, 250));

    // Another layer made current ends the pencil.
    f.workspace()->setWaveformDisplayViewWidth(1000);
    f.workspace()->setWaveformDisplayLength(0.01);
    bar.setCursorMode("pencil");
    ASSERT_EQ(bar.cursorMode(), "pencil");
    f.workspace()->setCurrentLayer(f.layers()[1]);
    EXPECT_EQ(bar.cursorMode(), "normal");

    // Another workspace made current ends the pencil while the old
    // workspace's layers still exist, and shows its own layers.
    bar.setCursorMode("pencil");
    ASSERT_EQ(bar.cursorMode(), "pencil");
    // The pencil's own edits split the boxes it covers.
    const std::size_t editsWhilePencil = bar.editLayers().size();
    ASSERT_GT(editsWhilePencil, 0u);
    std::size_t editsWhenEnded = 0;
    QObject::connect(&bar, &WaveformBar::cursorModeChanged, [&] { editsWhenEnded = bar.editLayers().size(); });
    auto other = Workspace::workspace();
    f.document->insertWorkspaces({other}, IndexSet(1));
    f.document->setCurrentWorkspace(other);
    EXPECT_EQ(bar.cursorMode(), "normal");
    EXPECT_EQ(editsWhenEnded, editsWhilePencil);
    EXPECT_EQ(bar.waveformLayers().size(), 1u);  // the new workspace's master layer
    EXPECT_TRUE(bar.editLayers().empty());
}

TEST(WaveformTree, FrameChangesReachEachModelLayerOnceForAsLongAsItsObjectExists)
{
    TreeFixture f;
    WaveformBar& bar = f.bar();
    // A fader with one automation on the current layer: a range and two bars.
    auto fader = Effect::effect();
    ASSERT_TRUE(fader->setSettings({{"class", "QBLFaderAudioProcessor"}}));
    auto automation = Automation::automation();
    automation->setParameterKey("scalar");
    automation->setLocation(0.2);
    automation->setLength(0.5);
    fader->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
    f.layers()[0]->insertEffects({fader}, IndexSet(0));
    ASSERT_EQ(bar.automationLayers().size(), 3u);
    // Two edits, three automation layers and the four fixed layers that
    // follow the view while attached; the label ends follow it through the
    // bar's lane.
    EXPECT_EQ(bar.frameChangeCount(), 9u);
    EXPECT_EQ(bar.labelLane()->count(), 3u);

    // A wider view: label ends (which keep their width) move with their
    // times, edit boxes (which have no mask) lay themselves out.
    WaveformWaveformView& view = *bar.waveformView();
    view.commit();
    int changes = 0;
    QObject::connect(&view, &LayerHostWidget::frameChanged, [&] { ++changes; });
    view.resize(view.width() + 60, view.height());
    ASSERT_EQ(changes, 1);
    for (const auto& l : bar.editLayers())
        EXPECT_TRUE(l->needsLayout());
    for (const auto& l : bar.labelLayers())
        EXPECT_EQ(l->position().x(), std::floor(bar.positionForLocation(l->value())) + 15.5);
    // A taller one: label ends and automation bars take the new height.
    view.resize(view.width(), view.height() + 40);
    const double h = view.rootLayer()->bounds().height();
    for (const auto& l : bar.labelLayers())
        EXPECT_EQ(l->frame().height(), h - 33);
    for (const auto& l : bar.automationLayers())
        EXPECT_EQ(l->frame().height(), dynamic_cast<WaveformAutomationRange*>(l.get())
                                           ? bar.foregroundRangesLayer()->bounds().height()
                                           : h - 31);

    // Each object gone takes its layers' connections along.
    f.layers()[1]->removeLabelsAtIndexes(IndexSet(0));  // the region's two ends
    EXPECT_EQ(bar.labelLayers().size(), 1u);
    EXPECT_EQ(bar.labelLane()->count(), 1u);
    f.layers()[1]->removeChannelsAtIndexes(IndexSet(0));  // its edit
    EXPECT_EQ(bar.editLayers().size(), 1u);
    EXPECT_EQ(bar.frameChangeCount(), 8u);
    fader->removeAutomationsAtIndexes(IndexSet(0));
    EXPECT_TRUE(bar.automationLayers().empty());
    EXPECT_EQ(bar.frameChangeCount(), 5u);
    fader->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
    EXPECT_EQ(bar.frameChangeCount(), 8u);

    // A whole layer: its waveform, edit, label and automation layers and
    // what the bar observed of it.
    const std::size_t observations = bar.observationCount();
    f.workspace()->removeLayersAtIndexes(IndexSet(0));
    EXPECT_EQ(bar.waveformLayers().size(), 2u);
    EXPECT_TRUE(bar.editLayers().empty());
    EXPECT_TRUE(bar.labelLayers().empty());
    EXPECT_EQ(bar.labelLane()->count(), 0u);
    EXPECT_TRUE(bar.automationLayers().empty());
    EXPECT_EQ(bar.frameChangeCount(), 4u);
    EXPECT_LT(bar.observationCount(), observations);
    bar.setContentArea(nullptr);
    EXPECT_EQ(bar.frameChangeCount(), 0u);
}

TEST(WaveformTree, LabelEndsShowAndArePlacedWhileTheirTimeIsInTheShownSpan)
{
    TreeFixture f;
    WaveformBar& bar = f.bar();
    const auto ws = f.workspace();
    ws->setWaveformDisplayLength(0.2);
    ws->setWaveformDisplayLocation(0);
    QList<std::shared_ptr<Label>> markers;
    for (int i = 0; i < 40; ++i)
        markers.append(Label::labelWithProperties({{"type", "marker"}, {"location", 0.0125 + i * 0.025}}));
    f.layers()[0]->insertLabels(markers, IndexSet(IndexSet::Range{1, 40}));
    const auto expectShownSpan = [&](double from) {
        ws->setWaveformDisplayLocation(from);
        const double start = ws->waveformDisplayLocation(), end = start + ws->waveformDisplayLength();
        int shown = 0;
        for (const auto& l : bar.labelLayers()) {
            const bool inSpan = l->value() >= start && l->value() <= end;
            EXPECT_EQ(l->isHidden(), !inSpan) << l->value() << " in " << start << "-" << end;
            if (inSpan) {
                ++shown;
                EXPECT_EQ(l->position().x(), std::floor(bar.positionForLocation(l->value())) + 15.5) << l->value();
            }
        }
        return shown;
    };
    EXPECT_GT(expectShownSpan(0), 5);
    EXPECT_GT(expectShownSpan(0.5), 5);
    EXPECT_GT(expectShownSpan(0.3), 5);
    // Ends never in the span hold no head or lock layers.
    for (const auto& l : bar.labelLayers())
        if (l->value() > 0.75) {
            EXPECT_TRUE(l->sublayers().empty()) << l->value();
        }
    // Moved into the shown span, and out of it to where the view then goes.
    markers[35]->setLocation(0.4);
    markers[0]->setLocation(0.9);
    expectShownSpan(0.3);
    expectShownSpan(0.8);
    // A narrower view places the ends in view again.
    WaveformWaveformView& view = *bar.waveformView();
    view.resize(view.width() - 80, view.height());
    expectShownSpan(ws->waveformDisplayLocation());
    // A hidden type hides its ends; shown again, they come back placed.
    bar.removeLabelTypesObject(QStringLiteral("marker"));
    for (const auto& l : bar.labelLayers())
        if (l->label()->type() == QLatin1String("marker")) {
            EXPECT_TRUE(l->isHidden());
        }
    bar.addLabelTypesObject(QStringLiteral("marker"));
    expectShownSpan(0.1);
}

// A document of many labels keeps layers for the ends in view only: a scroll
// makes those coming in and drops those going out, and a label moved into
// view from far off gets its layer where a whole restack would put it.
TEST(WaveformTree, OnlyLabelEndsInViewHaveLayers)
{
    TreeFixture f;
    WaveformBar& bar = f.bar();
    const auto ws = f.workspace();
    ws->setWaveformDisplayLength(0.2);
    ws->setWaveformDisplayLocation(0);
    QList<std::shared_ptr<Label>> markers;
    for (int i = 0; i < 40; ++i)
        markers.append(Label::labelWithProperties({{"type", "marker"}, {"location", 0.0125 + i * 0.025}}));
    f.layers()[0]->insertLabels(markers, IndexSet(IndexSet::Range{1, 40}));
    GraphicsLayer& root = *bar.waveformView()->rootLayer();
    const auto expectLayersForSpan = [&](double from, const char* step) {
        ws->setWaveformDisplayLocation(from);
        const double start = ws->waveformDisplayLocation(), end = start + ws->waveformDisplayLength();
        std::size_t inSpan = 0;
        for (const auto& layer : f.layers())
            for (const auto& label : layer->labels()) {
                inSpan += label->location() >= start && label->location() <= end;
                inSpan += label->isRangeLabel() && label->end() >= start && label->end() <= end;
            }
        EXPECT_EQ(bar.labelLayers().size(), inSpan) << step;
        const auto inTree = std::count_if(root.sublayers().begin(), root.sublayers().end(),
                                          [](const auto& l) { return dynamic_cast<WaveformLabel*>(l.get()) != nullptr; });
        EXPECT_EQ(std::size_t(inTree), inSpan) << step;
        EXPECT_EQ(bar.labelLane()->count(), 43u) << step;  // the marker, the region's two ends, the forty
        const auto placed = root.sublayers();
        bar.updateLayerOrder();
        EXPECT_EQ(placed, root.sublayers()) << step;
    };
    expectLayersForSpan(0, "at the start");
    expectLayersForSpan(0.45, "scrolled over the region's end");
    expectLayersForSpan(0.8, "at the end");
    markers[2]->setLocation(0.9);
    expectLayersForSpan(0.8, "a label moved into view");
    markers[35]->setLocation(0.05);
    expectLayersForSpan(0, "one moved out of view and the view after it");
    // Removed, none is left; undone, those in view come back.
    f.layers()[0]->removeLabelsAtIndexes(IndexSet(IndexSet::Range{1, 40}));
    EXPECT_EQ(bar.labelLane()->count(), 3u);
    f.layers()[0]->insertLabels(markers, IndexSet(IndexSet::Range{1, 40}));
    expectLayersForSpan(0.1, "inserted again");
}
