// The overview bar in a real window over a document of sox-made files:
// clicks, drops, layouts, the summed waveform checked against sox, the
// overlays in pixels, and the settings popover.

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/DragBridge.h"
#include "platform/ui/Painter.h"
#include "project/arrangement/QBLWaveformBuffer.h"
#include "project/bars/OverviewBar.h"
#include "project/bars/OverviewBarPopoverContent.h"
#include "project/bars/OverviewLayers.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/MasterLayer.h"
#include "project/document/PlaybackInstructions.h"
#include "project/document/Shape.h"
#include "project/document/Stream.h"
#include "project/window/WindowController.h"
#include "tests/project/bars/BarsTestSupport.h"
#include "tests/support/UiTestSupport.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>

#include <cmath>
#include <functional>
#include <map>
#include <utility>

using namespace BarsTest;

[[maybe_unused]] static auto* const s_files = ::testing::AddGlobalTestEnvironment(new Files);

namespace {

struct OverviewFixture : Fixture {
    OverviewBar& bar() { return Fixture::bar<OverviewBar>("OverviewBar"); }
    OverviewWaveformView& view() { return *bar().waveformView(); }
    // A 60-second workspace: the sine's two seconds end at 60 s.
    std::shared_ptr<Layer> sixtySeconds()
    {
        const auto assets = import({QStringLiteral("sine.wav")});
        EXPECT_EQ(assets.size(), 1);
        auto layer = addLayer(assets.value(0), 58);
        workspace()->setCurrentLayer(layer);
        EXPECT_NEAR(workspace()->length(), 60, 1e-3);
        return layer;
    }
    void setViewWidth(int width)
    {
        view().resize(width, view().height());
        view().commit();
        ASSERT_EQ(view().width(), width);
    }
    void click(double x, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        view().dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, {x, 10}, 1, modifiers));
        view().dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, {x, 10}, 1, modifiers));
    }
};

DropInfo dropOf(const QList<std::pair<QString, QByteArray>>& item, double x)
{
    DropInfo info;
    info.pasteboard = Pasteboard::withUniqueName();
    info.pasteboard->addItem(item);
    info.point = QPointF(x, 10);
    return info;
}

DropInfo labelDrop(const QString& type, const QString& part, double x)
{
    return dropOf({{QStringLiteral("com.kestrelle.sonavel.labelDescription"),
                    PropertyList::write(QVariantMap{{"type", type}, {"part", part}})}},
                  x);
}

}  // namespace

TEST(OverviewBar, ClicksCentreTheVisibleRangeAndCommandClickPlays)
{
    OverviewFixture f;
    f.sixtySeconds();
    f.setViewWidth(600);
    const auto ws = f.workspace();
    ws->setWaveformDisplayLength(10);
    const double point = 10.0 / 600;  // the waveform bar's grid is finer than this

    f.click(600);
    EXPECT_NEAR(ws->waveformDisplayLocation(), 55, point);
    f.click(0);
    EXPECT_EQ(ws->waveformDisplayLocation(), 0);

    // A drag keeps the range centred under the pointer; the release leaves it.
    pressDragRelease(f.view(), {100, 10}, {{200, 10}, {300, 10}});
    EXPECT_NEAR(ws->waveformDisplayLocation(), 25, point);
    EXPECT_NEAR(ws->waveformDisplayLength(), 10, 1e-9);

    // Command-click plays from there without pre-roll and leaves the range.
    f.document->setPlaybackWithPreRoll(true);
    const auto stream = std::dynamic_pointer_cast<Stream>(f.document->stream());
    ASSERT_TRUE(stream);
    f.click(400, Modifier::Command);
    ASSERT_TRUE(waitUntil([&] { return stream->isPlaying(); }));
    EXPECT_GE(stream->location(), 40 - 1e-6);
    EXPECT_LT(stream->location(), 41);
    EXPECT_NEAR(ws->waveformDisplayLocation(), 25, point);
    stream->stopPlayback();

    // Without a width clicks do nothing.
    f.setViewWidth(0);
    f.click(0);
    EXPECT_NEAR(ws->waveformDisplayLocation(), 25, point);
}

TEST(OverviewBar, DropsAddLabelsAndFadesToTheCurrentLayer)
{
    OverviewFixture f;
    const auto layer = f.sixtySeconds();
    f.setViewWidth(800);
    f.workspace()->setWaveformDisplayLength(8);
    OverviewBar& bar = f.bar();
    const double at10 = 10.0 / 60 * 800;

    // The drop bar shows the type's pattern while over the view.
    DropInfo region = labelDrop("region", "end", at10);
    EXPECT_EQ(bar.draggingUpdated(region), DragOperation::Copy);
    EXPECT_FALSE(bar.dropBarLayer()->isHidden());
    EXPECT_EQ(bar.dropBarLayer()->patternType(), QStringLiteral("region"));
    EXPECT_EQ(bar.dropBarLayer()->position().x(), std::floor(at10) + 0.5);
    const QString name = layer->nameForNewLabelOfType("region");
    EXPECT_TRUE(bar.performDragOperation(region));
    bar.draggingExited();
    EXPECT_TRUE(bar.dropBarLayer()->isHidden());
    ASSERT_EQ(layer->countOfLabels(), 1);
    const auto label = layer->objectInLabelsAtIndex(0);
    EXPECT_EQ(label->type(), "region");
    EXPECT_NEAR(label->location(), 9.68, 1e-9);
    EXPECT_NEAR(label->length(), 0.32, 1e-9);
    EXPECT_EQ(label->valueForUndefinedKey("name").toString(), name);

    // A point label lands at t; a type that is none of the twelve adds nothing.
    DropInfo marker = labelDrop("marker", "start", at10);
    EXPECT_TRUE(bar.performDragOperation(marker));
    ASSERT_EQ(layer->countOfLabels(), 2);
    EXPECT_NEAR(layer->objectInLabelsAtIndex(1)->location(), 10, 1e-9);
    DropInfo bogus = labelDrop("bogus", "start", at10);
    EXPECT_FALSE(bar.performDragOperation(bogus));
    EXPECT_EQ(layer->countOfLabels(), 2);

    // A shape becomes a fade at the end of the chain: one automation of 3 s
    // on "scalar" from 0 to 1, named after the shape.
    const auto shapes = Shape::shapesFromResource();
    ASSERT_FALSE(shapes.isEmpty());
    const auto shape = shapes.first();
    const QString type = QString::fromLatin1(Shape::pasteboardType);
    DropInfo fade = dropOf({{type, shape->pasteboardPropertyListForType(type)}}, at10);
    EXPECT_EQ(bar.draggingUpdated(fade), DragOperation::Copy);
    EXPECT_EQ(bar.dropBarLayer()->patternType(), std::nullopt);
    const qsizetype effects = layer->countOfEffects();
    EXPECT_TRUE(bar.performDragOperation(fade));
    ASSERT_EQ(layer->countOfEffects(), effects + 1);
    const auto effect = layer->objectInEffectsAtIndex(effects);
    EXPECT_EQ(effect->name(), shape->title());
    ASSERT_EQ(effect->countOfAutomations(), 1);
    const auto automation = effect->objectInAutomationsAtIndex(0);
    EXPECT_EQ(automation->parameterKey(), "scalar");
    EXPECT_NEAR(automation->location(), 10, 1e-9);
    EXPECT_NEAR(automation->length(), 3, 1e-9);
    const auto* model = dynamic_cast<Automation*>(automation.get());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->minimum(), 0);
    EXPECT_EQ(model->maximum(), 1);

    // Without a width nothing is dropped (no infinite lengths).
    f.setViewWidth(0);
    DropInfo again = labelDrop("region", "start", 0);
    EXPECT_EQ(bar.draggingUpdated(again), DragOperation::None);
    EXPECT_FALSE(bar.performDragOperation(again));
    EXPECT_EQ(layer->countOfLabels(), 2);
}

TEST(OverviewBar, LayoutsMarkTheDocumentExceptLabelTypesAndPassOverBadValues)
{
    OverviewFixture f;
    OverviewBar& bar = f.bar();
    f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    bar.setLayout({{"channelsDisplay", "separate"}});
    EXPECT_EQ(bar.channelsDisplay(), "separate");
    EXPECT_TRUE(f.document->isDocumentEdited());

    f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    bar.setLayout({{"labelTypes", QVariantList{"region", "bogus", "marker"}},
                   {"waveformType", "NoSuchWaveform"},
                   {"contentHeight", std::nan("")}});
    EXPECT_FALSE(f.document->isDocumentEdited());
    EXPECT_EQ(bar.labelTypes(), (QStringList{"marker", "region"}));
    EXPECT_EQ(bar.waveformType(), "QBLMinMaxWaveform");
    EXPECT_EQ(bar.contentHeight(), 120);

    bar.setLayout({{"waveformType", "QBLRMSWaveform"}, {"rectified", true}});
    const QVariantMap layout = bar.layout();
    EXPECT_EQ(layout.value("labelTypes").toList(), (QVariantList{"marker", "region"}));
    EXPECT_EQ(layout.value("waveformType"), "QBLRMSWaveform");
    EXPECT_EQ(layout.value("rectified"), true);
    EXPECT_EQ(OverviewBar::defaultLayout().value("labelTypes").toList().size(), 12);
}

namespace {

struct Columns {
    std::vector<float> positive, negative;
};

Columns row(const QBLWaveformBuffer& buffer, uint64_t row)
{
    Columns c;
    for (uint64_t i = 0; i < buffer.frames(); ++i) {
        c.positive.push_back(buffer.positiveValueAtFrame(i, row));
        c.negative.push_back(buffer.negativeValueAtFrame(i, row));
    }
    return c;
}

void expectEvery(const std::vector<float>& values, float expected, float tolerance, const char* what)
{
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_NEAR(values[i], expected, tolerance) << what << " column " << i;
}

}  // namespace

// A layer giving the waveform of the one before it adds that one's reading
// again; one differing in a single respect (its level, an edit's gain, a
// channel's outputs when shown apart, a second edit) is read. The sum is
// the one of every layer read on its own, in order, to the last bit.
TEST(OverviewWaveform, LayersGivingTheLastOnesWaveformAddItsReading)
{
    OverviewFixture f;
    const auto assets = f.import({"sine.wav", "stereo.wav"});
    ASSERT_EQ(assets.size(), 2);
    const auto ws = f.workspace();
    OverviewWaveform& waveform = *f.bar().waveformLayer();
    const std::vector<std::function<void(Layer&)>> changes{
        nullptr,
        nullptr,
        [](Layer& l) { l.setLevel(0.7f); },
        nullptr,
        [](Layer& l) { l.objectInChannelsAtIndex(0)->editAt(0)->setGain(0.9f); },
        nullptr,
        [](Layer& l) { l.objectInChannelsAtIndex(0)->setOutputChannelIndexes({1}); },
        [](Layer& l) { l.objectInChannelsAtIndex(0)->setOutputChannelIndexes({1}); },
        nullptr,
        [&](Layer& l) { l.addAsset(assets[0], 0.5); },
        nullptr,
    };
    std::vector<std::shared_ptr<Layer>> layers;
    for (const auto& change : changes) {
        layers.push_back(f.addLayer(assets[0]));
        if (change)
            change(*layers.back());
    }
    layers.push_back(f.addLayer(assets[1]));
    ws->setNumberOfChannels(2);
    for (const char* display : {"separate", "combined"}) {
        f.bar().setChannelsDisplay(display);
        // Each layer's part alone, added in the sum's order: in order within
        // each of its blocks, then the blocks in order.
        std::vector<std::vector<float>> sum, block;
        for (std::size_t k = 0; k < layers.size(); ++k) {
            for (std::size_t j = 0; j < layers.size(); ++j)
                layers[j]->setEnabled(j == k);
            waveform.computeBuffers(*ws, 500);
            const auto& b = *waveform.waveformBuffer();
            sum.resize(b.numberOfChannels() * 2, std::vector<float>(500, 0.0f));
            block.resize(sum.size(), std::vector<float>(500, 0.0f));
            for (uint64_t r = 0; r < b.numberOfChannels(); ++r)
                for (uint64_t i = 0; i < 500; ++i) {
                    block[2 * r][i] += b.positiveValueAtFrame(i, r);
                    block[2 * r + 1][i] += b.negativeValueAtFrame(i, r);
                }
            if (k + 1 == layers.size() || OverviewWaveform::endsSumBlock(layers[k].get()))
                for (std::size_t p = 0; p < sum.size(); ++p)
                    for (uint64_t i = 0; i < 500; ++i)
                        sum[p][i] += std::exchange(block[p][i], 0.0f);
        }
        for (const auto& layer : layers)
            layer->setEnabled(true);
        waveform.computeBuffers(*ws, 500);
        const auto& b = *waveform.waveformBuffer();
        ASSERT_EQ(sum.size(), b.numberOfChannels() * 2) << display;
        int differing = 0;
        for (uint64_t r = 0; r < b.numberOfChannels(); ++r)
            for (uint64_t i = 0; i < 500; ++i)
                differing += (b.positiveValueAtFrame(i, r) != sum[2 * r][i]) + (b.negativeValueAtFrame(i, r) != sum[2 * r + 1][i]);
        EXPECT_EQ(differing, 0) << display;
    }
}

// What was found of each layer giving the one before it's waveform is kept
// while layers only come or go, and found again after any other change:
// every sum is to the bit the one a new overview finds.
TEST(OverviewWaveform, SumsAfterLayersComeAndGoAreTheSumsFoundAfresh)
{
    OverviewFixture f;
    const auto assets = f.import({"sine.wav", "stereo.wav"});
    ASSERT_EQ(assets.size(), 2);
    const auto ws = f.workspace();
    ws->setNumberOfChannels(2);
    OverviewWaveform& waveform = *f.bar().waveformLayer();
    // Enough layers for the sum to keep blocks of them (where a block ends
    // follows the layers' identities): one unlike the others changes near
    // the start, round the 64th layer, and after it, where the 64th gives
    // the waveform of the one before.
    std::vector<std::shared_ptr<Layer>> layers;
    for (int i = 0; i < 72; ++i)
        layers.push_back(f.addLayer(assets[i == 5 || i == 69 ? 1 : 0]));
    const auto expectFresh = [&](const char* display, const char* step) {
        waveform.computeBuffers(*ws, 300);
        OverviewWaveform fresh;
        fresh.setBar(&f.bar());
        fresh.computeBuffers(*ws, 300);
        const auto& a = *waveform.waveformBuffer();
        const auto& b = *fresh.waveformBuffer();
        ASSERT_EQ(a.numberOfChannels(), b.numberOfChannels()) << display << " " << step;
        int differing = 0;
        for (uint64_t r = 0; r < a.numberOfChannels(); ++r)
            for (uint64_t i = 0; i < 300; ++i)
                differing += (a.positiveValueAtFrame(i, r) != b.positiveValueAtFrame(i, r))
                             + (a.negativeValueAtFrame(i, r) != b.negativeValueAtFrame(i, r));
        EXPECT_EQ(differing, 0) << display << " " << step;
        fresh.setBar(nullptr);
    };
    const auto at = [&](const std::shared_ptr<Layer>& layer) { return IndexSet::Index(ws->indexOfObjectInLayers(layer.get())); };
    for (const char* display : {"separate", "combined"})
        for (const int k : {3, 63, 66}) {
            SCOPED_TRACE(k);
            f.bar().setChannelsDisplay(display);
            for (const int i : {3, 63, 66})
                layers[i]->setLevel(i == k ? 0.7f : 1.0f);
            const IndexSet place(at(layers[k]));
            ws->removeLayersAtIndexes(place);
            expectFresh(display, "all");
            // One unlike them comes between two alike, and goes again.
            ws->insertLayers({layers[k]}, place);
            expectFresh(display, "between");
            ws->removeLayersAtIndexes(place);
            expectFresh(display, "gone");
            ws->insertLayers({layers[k]}, place);
            expectFresh(display, "back");
            // A level changed in the turn a layer goes: found again.
            layers[k - 1]->setLevel(0.5f);
            ws->removeLayersAtIndexes(IndexSet(at(layers[k + 3])));
            expectFresh(display, "level and removal");
            layers[k - 1]->setLevel(1);
            ws->insertLayers({layers[k + 3]}, IndexSet(at(layers[k + 2]) + 1));
            expectFresh(display, "level back");
            // A layer made new at the end, one alike and one not.
            const auto added = f.addLayer(assets[0]);
            expectFresh(display, "added");
            added->objectInChannelsAtIndex(0)->editAt(0)->setGain(0.9f);
            expectFresh(display, "gain");
            ws->removeLayersAtIndexes(IndexSet(at(added)));
            expectFresh(display, "added gone");
        }
}

// A layer coming or going among many sums again only the block of layers
// it joins or leaves (and what it merges or splits), not every layer after
// it, and the sum is still a fresh one's.
TEST(OverviewWaveform, ALayerComingOrGoingSumsOnlyItsBlockAgain)
{
    OverviewFixture f;
    const auto assets = f.import({"sine.wav", "stereo.wav"});
    ASSERT_EQ(assets.size(), 2);
    const auto ws = f.workspace();
    OverviewWaveform& waveform = *f.bar().waveformLayer();
    constexpr int Layers = 250;
    for (int i = 0; i < Layers; ++i)
        f.addLayer(assets[i % 7 == 0 ? 1 : 0]);
    // The blocks as (layer before, layers), by which a kept one is known.
    using Blocks = std::vector<std::pair<const Layer*, std::vector<const Layer*>>>;
    const auto blocksOf = [&] {
        Blocks blocks;
        const Layer* before = nullptr;
        bool open = false;
        for (const auto& layer : ws->layers()) {
            if (!open)
                blocks.push_back({before, {}});
            blocks.back().second.push_back(layer.get());
            open = !OverviewWaveform::endsSumBlock(layer.get());
            before = layer.get();
        }
        return blocks;
    };
    const auto expectFresh = [&](const char* step) {
        OverviewWaveform fresh;
        fresh.setBar(&f.bar());
        fresh.computeBuffers(*ws, 300);
        const auto& a = *waveform.waveformBuffer();
        const auto& b = *fresh.waveformBuffer();
        int differing = 0;
        for (uint64_t r = 0; r < a.numberOfChannels(); ++r)
            for (uint64_t i = 0; i < 300; ++i)
                differing += (a.positiveValueAtFrame(i, r) != b.positiveValueAtFrame(i, r))
                             + (a.negativeValueAtFrame(i, r) != b.negativeValueAtFrame(i, r));
        EXPECT_EQ(differing, 0) << step;
        fresh.setBar(nullptr);
    };
    waveform.computeBuffers(*ws, 300);
    EXPECT_EQ(waveform.layersSummed(), std::size_t(Layers));
    std::size_t fewer = 0;
    std::shared_ptr<Layer> gone;
    for (const qsizetype at : {0, 1, 120, Layers - 2, Layers - 1}) {
        SCOPED_TRACE(at);
        for (const bool back : {false, true}) {
            const Blocks before = blocksOf();
            if (back) {
                ws->insertLayers({gone}, IndexSet(at));
            } else {
                gone = ws->layers()[at];
                ws->removeLayersAtIndexes(IndexSet(at));
            }
            waveform.computeBuffers(*ws, 300);
            std::size_t changed = 0;
            for (const auto& block : blocksOf())
                if (std::find(before.begin(), before.end(), block) == before.end())
                    changed += block.second.size();
            EXPECT_EQ(waveform.layersSummed(), changed) << (back ? "back" : "gone");
            fewer += changed < std::size_t(Layers) / 2 ? 1 : 0;
            expectFresh(back ? "back" : "gone");
        }
    }
    // Blocks end about every 64 layers (where the layers' identities say):
    // with a few of them, a change at either end sums one or two.
    if (blocksOf().size() >= 4)
        EXPECT_GE(fewer, 4u);
}

TEST(OverviewWaveform, SumsTheEnabledLayersAsSoxReadsThem)
{
    OverviewFixture f;
    const auto assets = f.import({"sine.wav", "stereo.wav", "six.wav"});
    ASSERT_EQ(assets.size(), 3);
    const auto ws = f.workspace();
    OverviewWaveform& waveform = *f.bar().waveformLayer();
    const auto buffer = [&] { return waveform.waveformBuffer(); };

    // -6 dBFS peaks at 0.5 in every column; two such layers add, a level of
    // 0.5 counts half.
    const auto first = f.addLayer(assets[0]);
    waveform.computeBuffers(*ws, 600);
    ASSERT_EQ(buffer()->frames(), 600u);
    expectEvery(row(*buffer(), 0).positive, 0.5f, 1e-3f, "one layer");
    expectEvery(row(*buffer(), 0).negative, -0.5f, 1e-3f, "one layer");
    const auto second = f.addLayer(assets[0]);
    waveform.computeBuffers(*ws, 600);
    expectEvery(row(*buffer(), 0).positive, 1.0f, 2e-3f, "two layers");
    second->setLevel(0.5f);
    waveform.computeBuffers(*ws, 600);
    expectEvery(row(*buffer(), 0).positive, 0.75f, 2e-3f, "level 0.5");
    expectEvery(row(*buffer(), 0).negative, -0.75f, 2e-3f, "level 0.5");
    // Disabled layers and the master layer add nothing.
    second->setEnabled(false);
    first->setEnabled(false);
    waveform.computeBuffers(*ws, 600);
    expectEvery(row(*buffer(), 0).positive, 0.0f, 0, "disabled");

    // Combined stereo: the larger positive and the smaller negative value of
    // the two channels, which separate display shows in their own rows.
    const auto stereo = f.addLayer(assets[1]);
    f.bar().setChannelsDisplay("separate");
    ws->setNumberOfChannels(2);
    waveform.computeBuffers(*ws, 300);
    ASSERT_EQ(buffer()->numberOfChannels(), 2u);
    const Columns left = row(*buffer(), 0), right = row(*buffer(), 1);
    expectEvery(right.positive, 0.8f, 2e-3f, "right");
    f.bar().setChannelsDisplay("combined");
    waveform.computeBuffers(*ws, 300);
    const Columns combined = row(*buffer(), 0);
    for (size_t i = 0; i < 300; ++i) {
        ASSERT_EQ(combined.positive[i], std::max(left.positive[i], right.positive[i])) << i;
        ASSERT_EQ(combined.negative[i], std::min(left.negative[i], right.negative[i])) << i;
    }
    expectEvery(combined.negative, -0.5f, 2e-3f, "combined");

    // A channel sent to outputs 0 and 1 draws in both rows; an output past
    // the rows is passed over.
    f.bar().setChannelsDisplay("separate");
    stereo->objectInChannelsAtIndex(1)->setOutputChannelIndexes({0, 1, 7});
    waveform.computeBuffers(*ws, 300);
    expectEvery(row(*buffer(), 0).positive, 0.8f, 2e-3f, "both rows");
    expectEvery(row(*buffer(), 1).positive, 0.8f, 2e-3f, "both rows");

    // With no channel count of its own the workspace shows as many rows as
    // its widest layer, and at least two.
    ws->setNumberOfChannels(0);
    const auto mono = f.addLayer(assets[0]);
    f.addLayer(assets[2]);
    waveform.computeBuffers(*ws, 300);
    EXPECT_EQ(buffer()->numberOfChannels(), 6u);
    while (ws->countOfLayers() > 0)
        ws->removeLayersAtIndexes(IndexSet(0));
    waveform.computeBuffers(*ws, 300);
    EXPECT_EQ(buffer()->numberOfChannels(), 2u);
    expectEvery(row(*buffer(), 1).positive, 0.0f, 0, "no layers");

    // Columns are whole points; a narrower view keeps the buffers.
    f.addLayer(assets[0]);
    waveform.setFrame(QRectF(0, 0, 300.7, 40));
    waveform.displayIfNeeded();
    EXPECT_EQ(buffer()->frames(), 300u);
    const auto kept = buffer();
    waveform.setFrame(QRectF(0, 0, 120, 40));
    waveform.displayIfNeeded();
    EXPECT_EQ(buffer(), kept);
    EXPECT_EQ(buffer()->frames(), 120u);
}

namespace {

// The alpha of the layer's own drawing at column x, mid height.
int alphaAt(const QImage& image, int x) { return qAlpha(image.pixel(x, image.height() / 2)); }

}  // namespace

// Many labels to a column draw its line as few times as fill its edge pixels,
// strip by strip: the picture is, byte for byte, every label's line stroked.
TEST(OverviewOverlays, LabelsSharingColumnsGiveThePixelsOfEveryLine)
{
    OverviewFixture f;
    const auto layer = f.sixtySeconds();
    OverviewBar& bar = f.bar();
    QList<std::shared_ptr<Label>> list;
    const QStringList types{"marker", "region", "cue", "sync"};
    for (int i = 0; i < 3000; ++i) {
        // Crowded towards the start, a run of them in one column, some ranges.
        const double t = i < 200 ? 30.0 + i * 1e-5 : 60.0 * std::pow((i % 1000) / 1000.0, 2);
        list.append(Label::labelWithProperties(
            {{"type", types[i % types.size()]}, {"location", t}, {"length", i % 7 == 0 ? 0.37 * (i % 5) : 0.0}}));
    }
    layer->insertLabels(list, IndexSet(IndexSet::Range{0, IndexSet::Index(list.size())}));
    bar.removeLabelTypesObject("sync");
    const double length = f.workspace()->length();

    OverviewLabels labels;
    labels.setBar(&bar);
    for (const QSizeF size : {QSizeF(300, 40), QSizeF(250.5, 37.3)})
        for (const double scale : {1.0, 2.0, 1.5}) {
            labels.setFrame(QRectF(QPointF(0, 0), size));
            // Both drawn straight into images of the device's pixels.
            const QSize pixels(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale)));
            const auto draw = [&](const std::function<void(Painter&)>& lines) {
                QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                QPainter p(&image);
                p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
                p.setTransform(QTransform(scale, 0, 0, -scale, 0, size.height() * scale));
                Painter painter(p, scale);
                lines(painter);
                return image;
            };
            const QImage image = draw([&](Painter& painter) { labels.drawInContext(painter); });
            const QImage expected = draw([&](Painter& painter) {
                std::map<QString, QPainterPath> paths;
                for (const auto& label : layer->labels()) {
                    if (!bar.memberOfLabelTypes(label->type()))
                        continue;
                    const double xs = std::floor(label->location() / length * size.width()) + 0.5;
                    const double xe = std::floor((label->location() + label->length()) / length * size.width()) + 0.5;
                    for (const double x : {xs, xe}) {
                        paths[label->type()].moveTo(x, 0);
                        paths[label->type()].lineTo(x, size.height());
                        if (xe == xs)
                            break;
                    }
                }
                for (const auto& [type, path] : paths)
                    painter.strokePath(path, 1.5, labelPattern(type), QPointF(size.width(), size.height()));
            });
            EXPECT_EQ(image, expected) << size.width() << " x " << size.height() << " at " << scale;
        }
}

TEST(OverviewOverlays, DrawTheirTimesAtTheirColumns)
{
    OverviewFixture f;
    const auto layer = f.sixtySeconds();
    const auto ws = f.workspace();
    OverviewBar& bar = f.bar();
    const QRectF frame(0, 0, 600, 40);
    const auto render = [&](GraphicsLayer& l) {
        l.setFrame(frame);
        l.displayIfNeeded();
        return l.renderImage(1);
    };

    OverviewLabels labels;
    labels.setBar(&bar);
    const std::size_t observed = labels.observationCount();
    layer->insertLabels({Label::labelWithProperties({{"type", "marker"}, {"location", 30.0}})}, IndexSet(0));
    QImage image = render(labels);
    EXPECT_GT(alphaAt(image, 300), 200);
    EXPECT_EQ(alphaAt(image, 305), 0);
    // Moved, it is drawn where it now lies; its layer tells, not the label.
    layer->labels().value(0)->setLocation(15);
    image = render(labels);
    EXPECT_GT(alphaAt(image, 150), 200);
    EXPECT_EQ(alphaAt(image, 300), 0);
    layer->labels().value(0)->setLocation(30);
    EXPECT_EQ(labels.observationCount(), observed);
    layer->insertLabels({Label::labelWithProperties({{"type", "region"}, {"location", 30.0}, {"length", 15.0}})},
                        IndexSet(1));
    image = render(labels);
    EXPECT_GT(alphaAt(image, 450), 200);
    EXPECT_EQ(alphaAt(image, 375), 0);
    // A region within one column draws one line; a hidden type draws nothing.
    layer->removeLabelsAtIndexes(IndexSet{0, 1});
    bar.removeLabelTypesObject("region");
    layer->insertLabels({Label::labelWithProperties({{"type", "sync"}, {"location", 30.0}, {"length", 0.05}})},
                        IndexSet(0));
    image = render(labels);
    EXPECT_GT(alphaAt(image, 300), 200);
    EXPECT_EQ(alphaAt(image, 302), 0);
    // A label inserted with a hidden type brings its type back.
    EXPECT_FALSE(bar.memberOfLabelTypes("region"));
    layer->insertLabels({Label::labelWithProperties({{"type", "region"}, {"location", 45.0}})}, IndexSet(1));
    EXPECT_TRUE(bar.memberOfLabelTypes("region"));
    EXPECT_GT(alphaAt(render(labels), 450), 200);

    // The shade outside a 10-20 s view; none when the whole workspace shows.
    OverviewWaveformDisplayArea display;
    display.setBar(&bar);
    ws->setWaveformDisplayLength(10);
    ws->setWaveformDisplayLocation(10);
    image = render(display);
    const int shade = qRound(0.1 * 255);
    for (int x : {0, 99, 200, 599})
        EXPECT_NEAR(alphaAt(image, x), shade, 2) << x;
    for (int x : {101, 150, 198})
        EXPECT_EQ(alphaAt(image, x), 0) << x;

    // A 15-30 s selection fills 150-300, hidden while edits are selected.
    OverviewSelectionArea selection;
    selection.setBar(&bar);
    ws->setSelectionRange({15, 15});
    image = render(selection);
    EXPECT_NEAR(alphaAt(image, 151), qRound(0.33 * 255), 2);
    EXPECT_NEAR(alphaAt(image, 298), qRound(0.33 * 255), 2);
    EXPECT_EQ(alphaAt(image, 148), 0);
    EXPECT_EQ(alphaAt(image, 302), 0);
    ws->setHasSelectedEdits(true);
    EXPECT_TRUE(selection.isHidden());
    ws->setHasSelectedEdits(false);
    EXPECT_FALSE(selection.isHidden());

    // The drop bar: the type's pattern, else black.
    OverviewDropBar drop;
    drop.setFrame(QRectF(0, 0, 5, 40));
    drop.setPatternType(QStringLiteral("region"));
    drop.displayIfNeeded();
    QImage dropImage = drop.renderImage(1);
    EXPECT_EQ(QColor(dropImage.pixel(2, 20)).red(), 255);
    drop.setPatternType(std::nullopt);
    drop.displayIfNeeded();
    dropImage = drop.renderImage(1);
    EXPECT_LT(QColor(dropImage.pixel(2, 20)).lightness(), 60);

    // Detached, nothing is observed.
    for (OverviewAttachment* l : std::initializer_list<OverviewAttachment*>{&labels, &display, &selection})
        l->setBar(nullptr);
    EXPECT_EQ(labels.observationCount() + display.observationCount() + selection.observationCount(), 0u);
}

TEST(OverviewOverlays, ThePlayheadMovesThirtyTimesASecondOnlyWhilePlaying)
{
    OverviewFixture f;
    f.sixtySeconds();
    FakeClock clock;
    OverviewPlayback playback;
    playback.setFrame(QRectF(0, 0, 600, 40));
    playback.setBar(&f.bar());
    const auto stream = std::dynamic_pointer_cast<Stream>(f.document->stream());
    ASSERT_TRUE(stream);
    // A move while stopped moves the line.
    stream->setLocation(30);
    EXPECT_EQ(playback.playheadPosition(), 300.5);
    EXPECT_GT(alphaAt(playback.renderImage(1), 300), 200);
    EXPECT_EQ(alphaAt(playback.renderImage(1), 310), 0);
    EXPECT_FALSE(playback.isTimerRunning());
    int before = playback.placements();
    clock.advance(1);
    EXPECT_EQ(playback.placements(), before);

    stream->playWithInstructions(PlaybackInstructions::instructions());
    ASSERT_TRUE(waitUntil([&] { return stream->isPlaying(); }));
    EXPECT_TRUE(playback.isTimerRunning());
    before = playback.placements();
    clock.advance(1);
    EXPECT_EQ(playback.placements() - before, 30);
    stream->stopPlayback();
    ASSERT_TRUE(waitUntil([&] { return !stream->isPlaying(); }));
    EXPECT_FALSE(playback.isTimerRunning());
    before = playback.placements();
    clock.advance(1);
    EXPECT_EQ(playback.placements(), before);
    playback.setBar(nullptr);
    EXPECT_EQ(playback.observationCount(), 0u);
}

TEST(OverviewBarPopoverContent, ControlsWriteTheBarAndFollowItsLabelTypes)
{
    OverviewFixture f;
    const auto layer = f.sixtySeconds();
    OverviewBar& bar = f.bar();
    PopoverRequest request;
    request.popover = f.window->popover();
    request.className = "OverviewBarPopoverContent";
    request.configure = [&](ViewController& c) { static_cast<BarPopoverContent&>(c).setBar(&bar); };
    request.view = &f.view();
    std::shared_ptr<ViewController> shown = togglePopover(request);
    auto* content = dynamic_cast<OverviewBarPopoverContent*>(shown.get());
    ASSERT_TRUE(content);
    content->view();
    EXPECT_EQ(content->waveformTypeMatrix->buttons().size(), 4);
    for (QAbstractButton* b : content->waveformTypeMatrix->buttons())
        EXPECT_TRUE(OverviewBar::isWaveformType(b->property("representedObject").toString()));
    EXPECT_EQ(content->channelsMatrix->checkedButton()->property("representedObject"), "combined");

    const auto click = [](QButtonGroup* group, const char* value) {
        for (QAbstractButton* b : group->buttons())
            if (b->property("representedObject") == value)
                b->click();
    };
    click(content->channelsMatrix, "separate");
    click(content->waveformTypeMatrix, "QBLRMSWaveform");
    click(content->waveformStyleMatrix, "outline");
    content->rectifiedButton->click();
    EXPECT_EQ(bar.channelsDisplay(), "separate");
    EXPECT_EQ(bar.waveformType(), "QBLRMSWaveform");
    EXPECT_EQ(bar.waveformStyle(), "outline");
    EXPECT_TRUE(bar.rectified());
    EXPECT_EQ(bar.waveformLayer()->waveformStyle(), "outline");

    QCheckBox* regions = content->labelButtons.at(1);
    ASSERT_EQ(regions->property("representedObject"), "region");
    regions->click();
    EXPECT_FALSE(bar.memberOfLabelTypes("region"));
    layer->insertLabels({Label::labelWithProperties({{"type", "region"}, {"location", 1.0}})}, IndexSet(0));
    EXPECT_TRUE(regions->isChecked());

    ASSERT_TRUE(f.window->popover()->isShown());
    EXPECT_TRUE(content->cancelOperation());
    EXPECT_FALSE(f.window->popover()->isShown());
    EXPECT_EQ(bar.waveformType(), "QBLRMSWaveform");
}

TEST(OverviewBar, DegenerateInputsReachNothingNonFinite)
{
    OverviewFixture f;
    OverviewBar& bar = f.bar();
    const auto ws = f.workspace();
    const auto empty = f.addLayer(nullptr);  // no audio, no length
    ws->setCurrentLayer(empty);
    ws->setWaveformDisplayLength(8);
    struct Case {
        const char* what;
        int width;
    };
    for (const Case& c : {Case{"length 0", 600}, Case{"width 0", 0}}) {
        f.setViewWidth(c.width);
        f.click(300);
        EXPECT_TRUE(std::isfinite(ws->waveformDisplayLocation())) << c.what;
        DropInfo region = labelDrop("region", "start", 300);
        const qsizetype before = empty->countOfLabels();
        bar.draggingUpdated(region);
        bar.performDragOperation(region);
        bar.draggingExited();
        // No width, no time: nothing is dropped; an empty workspace takes
        // the label at 0, 32 points of the visible length long.
        if (c.width == 0) {
            EXPECT_EQ(empty->countOfLabels(), before);
        } else {
            ASSERT_EQ(empty->countOfLabels(), before + 1);
            EXPECT_EQ(empty->labels().last()->location(), 0);
            EXPECT_NEAR(empty->labels().last()->length(), 8.0 * 32 / 600, 1e-12);
        }
        for (const auto& label : empty->labels()) {
            EXPECT_TRUE(std::isfinite(label->location())) << c.what;
            EXPECT_TRUE(std::isfinite(label->length())) << c.what;
        }
        // Every layer draws (or not) without a fault at any width.
        f.view().commit();
        for (const auto& layer : f.view().rootLayer()->sublayers()) {
            layer->setNeedsDisplay();
            layer->displayIfNeeded();
        }
        OverviewWaveform& waveform = *bar.waveformLayer();
        waveform.computeBuffers(*ws, uint64_t(c.width));
        ASSERT_TRUE(waveform.waveformBuffer()) << c.what;
        EXPECT_EQ(waveform.waveformBuffer()->frames(), uint64_t(c.width)) << c.what;
    }
}

// The playhead polls the stream while three layers play on the null device
// and the main thread edits them; run under the thread sanitizer too.
TEST(OverviewOverlays, ThePlayheadFollowsPlaybackWhileTheModelChanges)
{
    OverviewFixture f;
    const auto assets = f.import({"sine.wav", "stereo.wav", "six.wav"});
    ASSERT_EQ(assets.size(), 3);
    QList<std::shared_ptr<Layer>> layers;
    for (const auto& asset : assets)
        layers.append(f.addLayer(asset));
    f.setViewWidth(600);
    OverviewPlayback& playback = *f.bar().playbackLayer();
    const auto stream = std::dynamic_pointer_cast<Stream>(f.document->stream());
    ASSERT_TRUE(stream);
    stream->playWithInstructions(PlaybackInstructions::instructions());
    ASSERT_TRUE(waitUntil([&] { return stream->isPlaying(); }));
    const double start = playback.playheadPosition();
    int edits = 0;
    ASSERT_TRUE(waitUntil([&] {
        // Edits on the main thread while the render thread plays.
        const auto& layer = layers[edits % 3];
        layer->setLevel(edits % 2 ? 1.0f : 0.5f);
        layer->insertLabels({Label::labelWithProperties({{"type", "marker"}, {"location", 0.01 * edits}})},
                            IndexSet(0));
        ++edits;
        f.view().commit();
        return playback.playheadPosition() > start + 2;
    }));
    stream->stopPlayback();
    ASSERT_TRUE(waitUntil([&] { return !stream->isPlaying(); }));
    EXPECT_FALSE(playback.isTimerRunning());
}
