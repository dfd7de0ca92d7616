#include "tests/project/window/WindowTestSupport.h"

#include "platform/audiounits/AudioComponent.h"
#include "platform/foundation/FourCharCode.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Panel.h"
#include "platform/ui/PopoverButton.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/document/Asset.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/DocumentController.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Shape.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/jobs/ImportOperation.h"
#include "project/panes/AssetLibrary.h"
#include "project/panes/LayersPane.h"
#include "project/panes/LibraryPane.h"
#include "project/panes/LayersTableCells.h"
#include "project/popovers/LayerPopoverContent.h"
#include "project/processors/CrossfeedAudioProcessor.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "project/shell/ApplicationScripting.h"
#include "project/window/ColorTable.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/SourcesArea.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TestProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPaintEvent>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

struct PaneFixture : WindowFixture {
    PaneFixture()
    {
        pane = dynamic_cast<LayersPane*>(window->sourcesArea()->layersPane());
        workspace = document->currentWorkspace();
    }
    LayerPtr addLayer(const QString& name, qsizetype at = -1)
    {
        auto layer = Layer::layer();
        layer->setName(name);
        workspace->insertLayers({layer}, IndexSet(at < 0 ? workspace->countOfLayers() : at));
        return layer;
    }
    static EffectPtr fade()
    {
        auto effect = Effect::effect();
        auto fader = std::make_shared<QBLFaderAudioProcessor>();
        fader->init();
        effect->setProcessor(fader);
        effect->setName("Fade");
        return effect;
    }
    // Each configuration is a list of its own: pass QVariantList{QVariant(QVariantList{...})},
    // since clang takes plain({QVariantList{...}}) as a copy of the inner list.
    static EffectPtr plain(QVariantList configurations = {})
    {
        auto effect = Effect::effect();
        auto processor = std::make_shared<QBLAudioProcessor>();
        processor->setParameters({{"gain", QVariantMap{{"isSettable", true}, {"minimum", -1.0}, {"maximum", 1.0}, {"name", "Gain"}}}});
        if (!configurations.isEmpty())
            processor->setChannelConfigurations(configurations);
        effect->setProcessor(processor);
        effect->setName("Plain");
        return effect;
    }
    void settle()
    {
        QCoreApplication::processEvents();
        workspace->undoManager()->endUndoGrouping();
    }
    LayersPane* pane = nullptr;
    std::shared_ptr<Workspace> workspace;
};

}  // namespace

TEST(LayersPane, RowsFollowTheModel)
{
    PaneFixture f;
    ASSERT_TRUE(f.pane);
    LayersTable* table = f.pane->table();
    ASSERT_EQ(table->numberOfRows(), 1);
    EXPECT_EQ(table->itemAtRow(0), f.workspace->masterLayer().get());

    const auto a = f.addLayer("A");
    const auto b = f.addLayer("B", 0);
    // The master layer stays at root row 0; workspace index 0 is row 1.
    EXPECT_EQ(table->itemAtRow(1), b.get());
    EXPECT_EQ(table->itemAtRow(2), a.get());

    // An effect inserted into a collapsed layer expands it and marks it.
    ASSERT_FALSE(a->isExpanded());
    const auto effect = PaneFixture::plain();
    a->insertEffects({effect}, IndexSet(0));
    EXPECT_TRUE(a->isExpanded());
    EXPECT_EQ(table->itemAtRow(3), effect.get());
    EXPECT_EQ(table->levelForRow(3), 1);

    // A fade shows no disclosure even with automations.
    const auto fade = PaneFixture::fade();
    auto automation = Automation::automation();
    fade->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
    a->insertEffects({fade}, IndexSet(1));
    EXPECT_FALSE(f.pane->isItemExpandable(*table, fade.get()));
    EXPECT_TRUE(f.pane->isItemExpandable(*table, effect.get()));

    a->removeEffectsAtIndexes(IndexSet(0));
    EXPECT_EQ(table->rowForItem(effect.get()), -1);
    f.workspace->removeLayersAtIndexes(IndexSet(0));
    EXPECT_EQ(table->rowForItem(b.get()), -1);
    EXPECT_EQ(table->itemAtRow(1), a.get());

    // Detached, nothing is observed any longer.
    EXPECT_GT(f.pane->observationCount(), 0u);
    f.pane->setSourcesArea(nullptr);
    EXPECT_EQ(f.pane->observationCount(), 0u);
    EXPECT_EQ(table->numberOfRows(), 0);
}

// A move is a removal and an insertion of one layer: the layer keeps its
// watches through it, so a change to it or what it holds still repaints
// its row; a layer removed for good is no longer watched once the turn ends.
TEST(LayersPane, AMovedLayerKeepsItsWatches)
{
    PaneFixture f;
    LayersTable* table = f.pane->table();
    f.addLayer("B");
    f.addLayer("C");
    const std::size_t withoutA = f.pane->observationCount();
    const auto a = f.addLayer("A", 0);
    const auto effect = PaneFixture::plain();
    a->insertEffects({effect}, IndexSet(0));
    auto automation = Automation::automation();
    effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
    f.settle();
    const std::size_t watching = f.pane->observationCount();

    f.workspace->moveLayers({a}, IndexSet(2));
    f.settle();
    EXPECT_EQ(f.workspace->indexOfObjectInLayers(a.get()), 2);
    EXPECT_EQ(f.pane->observationCount(), watching);

    struct PaintWatch final : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } watch;
    table->viewport()->installEventFilter(&watch);
    struct Change {
        const char* name;
        std::function<void()> change;
        QObject* row;
    };
    const std::vector<Change> changes = {
        {"layer name", [&] { a->setName("A2"); }, a.get()},
        {"effect tap", [&] { effect->setTap(!effect->tap()); }, effect.get()},
        {"effect name", [&] { effect->setName("Renamed"); }, effect.get()},
        {"automation enabled", [&] { automation->setEnabled(false); }, automation.get()},
    };
    const auto expectRepaints = [&](const std::vector<Change>& changes) {
        for (const Change& c : changes) {
            SCOPED_TRACE(c.name);
            const int row = table->rowForItem(c.row);
            ASSERT_GE(row, 0);
            QCoreApplication::processEvents();
            watch.painted = QRegion();
            c.change();
            QCoreApplication::processEvents();
            EXPECT_TRUE(watch.painted.intersects(table->rectOfRow(row)));
        }
    };
    expectRepaints(changes);

    // The layer's effects and automations changing keep every one watched.
    const auto second = PaneFixture::plain();
    auto secondAutomation = Automation::automation();
    second->insertAutomations(QList<AutomationPtr>{secondAutomation}, IndexSet(0));
    a->insertEffects({second}, IndexSet(0));
    table->expandItem(second.get());
    auto another = Automation::automation();
    effect->insertAutomations(QList<AutomationPtr>{another}, IndexSet(1));
    f.settle();
    expectRepaints({
        {"first effect after the effects changed", [&] { effect->setName("Again"); }, effect.get()},
        {"new effect", [&] { second->setTap(!second->tap()); }, second.get()},
        {"new effect's automation", [&] { secondAutomation->setEnabled(false); }, secondAutomation.get()},
        {"first automation after the automations changed", [&] { automation->setEnabled(true); }, automation.get()},
        {"new automation", [&] { another->setEnabled(false); }, another.get()},
    });
    a->removeEffectsAtIndexes(IndexSet(0));
    f.settle();

    f.workspace->removeLayersAtIndexes(IndexSet(2));
    f.settle();
    EXPECT_EQ(table->rowForItem(a.get()), -1);
    EXPECT_EQ(f.pane->observationCount(), withoutA);
    effect->setName("Gone");
    QCoreApplication::processEvents();
}

TEST(LayersPane, RowsScrolledAwayHandTheirCellsToTheRowsComingIntoSight)
{
    PaneFixture f;
    LayersTable* table = f.pane->table();
    for (int i = 0; i < 80; ++i)
        f.addLayer(QStringLiteral("Layer %1").arg(i));
    QCoreApplication::processEvents();
    const QPointer<QWidget> first = table->viewAtColumn(1, QStringLiteral("column"), true);
    ASSERT_TRUE(first);
    const int made = int(table->findChildren<LayersTableLayerCellView*>().size());

    table->scrollRowToVisible(table->numberOfRows() - 1);
    QCoreApplication::processEvents();
    ASSERT_EQ(table->viewAtRow(1), nullptr);
    EXPECT_TRUE(first) << "the cell waits for another layer instead of going";
    EXPECT_EQ(int(table->findChildren<LayersTableLayerCellView*>().size()), made);
    // Every shown cell names its own row's layer; a cell off every row holds none.
    for (auto* cell : table->findChildren<LayersTableLayerCellView*>()) {
        const int row = table->rowForView(cell->parentWidget());
        if (row < 0) {
            EXPECT_EQ(cell->layer(), nullptr);
        } else {
            EXPECT_EQ(cell->layer().get(), table->itemAtRow(row));
        }
    }
    for (int row = 0; row < table->numberOfRows(); ++row) {
        if (auto* cell = dynamic_cast<LayersTableLayerCellView*>(table->viewAtColumn(row, QStringLiteral("column")))) {
            EXPECT_EQ(cell->text(), f.workspace->objectInLayersAtIndex(row - 1)->name());
        }
    }
}

TEST(LayersPane, SelectionAndCurrentLayer)
{
    PaneFixture f;
    LayersTable* table = f.pane->table();
    const auto a = f.addLayer("A");
    const auto b = f.addLayer("B");
    const auto effect = PaneFixture::plain();
    a->insertEffects({effect}, IndexSet(0));
    auto automation = Automation::automation();
    effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));

    // An effect row selected makes its layer current.
    table->selectRowIndexes(IndexSet(table->rowForItem(effect.get())), false);
    EXPECT_TRUE(a->isCurrent());

    // A layer made current elsewhere keeps a selection of its own...
    table->selectRowIndexes(IndexSet(table->rowForItem(automation.get())), false);
    f.workspace->setCurrentLayer(b);
    EXPECT_EQ(table->selectedRow(), table->rowForItem(b.get()));
    table->selectRowIndexes(IndexSet(table->rowForItem(automation.get())), false);
    EXPECT_TRUE(a->isCurrent());
    f.workspace->setCurrentLayer(f.workspace->masterLayer());
    f.workspace->setCurrentLayer(a);
    // ...and moves any other.
    EXPECT_EQ(table->selectedRow(), table->rowForItem(a.get()));

    // The current layer dragged to another place stays selected there.
    f.workspace->setCurrentLayer(b);
    f.settle();
    ASSERT_TRUE(Pasteboard::drag()->writeObjects(std::vector<LayerPtr>{b}));
    DropInfo info{Pasteboard::drag(), nullptr, DragOperation::Every, {}};
    ASSERT_EQ(table->validateDrop(info, nullptr, 1), DragOperation::Every);
    EXPECT_TRUE(table->acceptDrop(info));
    ASSERT_EQ(f.workspace->layers(), (QList<LayerPtr>{b, a}));
    EXPECT_TRUE(b->isCurrent());
    EXPECT_EQ(table->selectedRow(), table->rowForItem(b.get()));
}

TEST(LayersPane, ExpandingAnExpandedRowMarksNothing)
{
    PaneFixture f;
    const auto a = f.addLayer("A");
    a->insertEffects({PaneFixture::plain()}, IndexSet(0));
    ASSERT_TRUE(a->isExpanded());
    f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    f.pane->table()->expandItem(a.get());
    EXPECT_FALSE(f.document->isDocumentEdited());
    f.pane->table()->collapseItem(a.get());
    EXPECT_FALSE(a->isExpanded());
    EXPECT_TRUE(f.document->isDocumentEdited());
}

// Holds modifier keys as the application reads them (keyboardModifiers()).
void holdModifiers(QWidget* window, Qt::KeyboardModifiers modifiers)
{
    QTest::keyRelease(window->windowHandle(), Qt::Key_Shift, modifiers);
}

TEST(LayersPane, EnabledBoxModifiers)
{
    PaneFixture f;
    const QList<LayerPtr> layers{f.addLayer("A"), f.addLayer("B"), f.addLayer("C")};
    const auto master = f.workspace->masterLayer();
    struct Case {
        int clicked;
        bool on;
        Qt::KeyboardModifiers modifiers;
        QList<bool> before;
        QList<bool> after;
    };
    const Case cases[] = {
        {1, false, Qt::NoModifier, {true, true, true}, {true, false, true}},
        // Option solos whatever the box says.
        {1, false, Qt::AltModifier, {true, true, true}, {false, true, false}},
        {0, true, Qt::AltModifier, {false, false, true}, {true, false, false}},
        // Command sets all to the box's state.
        {2, false, Qt::ControlModifier, {true, true, true}, {false, false, false}},
        {2, true, Qt::ControlModifier, {false, true, false}, {true, true, true}},
    };
    LayersTableEnabledCellView cell;
    for (const Case& c : cases) {
        for (qsizetype i = 0; i < layers.size(); ++i)
            layers[i]->setEnabled(c.before[i]);
        master->setEnabled(true);
        cell.setItem(layers[c.clicked].get());
        holdModifiers(f.window.get(), c.modifiers);
        cell.enabledChanged(c.on);
        holdModifiers(f.window.get(), Qt::NoModifier);
        for (qsizetype i = 0; i < layers.size(); ++i)
            EXPECT_EQ(layers[i]->isEnabled(), c.after[i]) << c.clicked << " " << c.modifiers.toInt() << " layer " << i;
        EXPECT_TRUE(master->isEnabled());
    }
    // Modifiers do nothing on the master layer.
    cell.setItem(master.get());
    holdModifiers(f.window.get(), Qt::AltModifier);
    cell.enabledChanged(false);
    holdModifiers(f.window.get(), Qt::NoModifier);
    EXPECT_FALSE(master->isEnabled());
    EXPECT_TRUE(layers[0]->isEnabled());
}

TEST(LayersPane, DropsOfLayersAndEffects)
{
    PaneFixture f;
    LayersTable* table = f.pane->table();
    QList<LayerPtr> layers;
    for (const char* name : {"L0", "L1", "L2", "L3"})
        layers.append(f.addLayer(name));
    auto withChannels = [](const LayerPtr& layer, int count) {
        QList<ChannelPtr> channels;
        for (int i = 0; i < count; ++i)
            channels.append(Channel::channel());
        layer->insertChannels(channels, IndexSet(IndexSet::Range{0, IndexSet::Index(count)}));
    };
    withChannels(layers[0], 1);
    withChannels(layers[1], 6);
    withChannels(layers[2], 2);
    withChannels(layers[3], 2);
    f.settle();

    // Layers 0 and 1 dropped at position 3 land at 1 and 2.
    ASSERT_TRUE(Pasteboard::drag()->writeObjects(std::vector<LayerPtr>{layers[0], layers[1]}));
    DropInfo info{Pasteboard::drag(), nullptr, DragOperation::Every, {}};
    EXPECT_EQ(table->validateDrop(info, nullptr, 4), DragOperation::Every);
    EXPECT_TRUE(table->acceptDrop(info));
    EXPECT_EQ(f.workspace->layers(), (QList<LayerPtr>{layers[2], layers[0], layers[1], layers[3]}));
    // Above the master layer: refused.
    EXPECT_EQ(table->validateDrop(info, nullptr, 0), DragOperation::None);
    f.settle();
    f.workspace->undoManager()->undo();
    EXPECT_EQ(f.workspace->layers(), layers);

    // An effect taking only [2, 2]: refused on mono, taken on stereo, and
    // on the master of a workspace without a channel count tested against 6.
    const auto source = PaneFixture::plain(QVariantList{QVariant(QVariantList{2, 2})});
    layers[3]->insertEffects({source}, IndexSet(0));
    ASSERT_TRUE(f.pane->writeItems(*table, {source.get()}));
    EXPECT_EQ(table->validateDrop(info, layers[0].get(), -1), DragOperation::None);
    EXPECT_EQ(table->validateDrop(info, layers[2].get(), -1), DragOperation::Every);
    EXPECT_EQ(table->validateDrop(info, f.workspace->masterLayer().get(), -1), DragOperation::None);
    const auto six = PaneFixture::plain(QVariantList{QVariant(QVariantList{6, 6})});
    layers[3]->insertEffects({six}, IndexSet(1));
    ASSERT_TRUE(f.pane->writeItems(*table, {six.get()}));
    EXPECT_EQ(table->validateDrop(info, f.workspace->masterLayer().get(), -1), DragOperation::Every);

    // Garbage configurations refuse the drop.
    Pasteboard::drag()->addItem({{LayersPane::channelConfigurationsType,
                                  PropertyList::write(QVariantMap{{"channelConfigurations", QVariantList{QVariant(QVariantList{"x"})}}})}});
    ASSERT_TRUE(f.pane->writeItems(*table, {six.get()}));
    Pasteboard::drag()->clearContents();
    Pasteboard::drag()->writeObjects(std::vector<EffectPtr>{six});
    Pasteboard::drag()->addItem({{LayersPane::channelConfigurationsType,
                                  PropertyList::write(QVariantMap{{"channelConfigurations", QVariantList{QVariant(QVariantList{"x"})}}})}});
    EXPECT_EQ(table->validateDrop(info, layers[1].get(), -1), DragOperation::None);

    // Onto another effect: retargeted right after it in its layer, moved there.
    ASSERT_TRUE(f.pane->writeItems(*table, {source.get()}));
    EXPECT_EQ(table->validateDrop(info, six.get(), -1), DragOperation::Every);
    EXPECT_EQ(table->dropItem(), layers[3].get());
    EXPECT_EQ(table->dropChildIndex(), 2);
    EXPECT_TRUE(table->acceptDrop(info));
    EXPECT_EQ(layers[3]->effects(), (QList<EffectPtr>{six, source}));
}

TEST(LayersPane, CommandsUndoAsOneStep)
{
    PaneFixture f;
    LayersTable* table = f.pane->table();
    const auto a = f.addLayer("A");
    const auto b = f.addLayer("B");
    const auto effect = PaneFixture::plain();
    a->insertEffects({effect}, IndexSet(0));
    f.settle();

    // The master layer among the rows disables copy and delete.
    table->selectRowIndexes(IndexSet{0, 1}, false);
    EXPECT_FALSE(f.pane->validateAction("copy:", {}).enabled);
    EXPECT_FALSE(f.pane->validateAction("delete:", {}).enabled);
    // Rows of two levels disable copy, and paste behaves as with nothing.
    table->selectRowIndexes(IndexSet(table->rowForItem(a.get())), false);
    table->selectRowIndexes(IndexSet(table->rowForItem(effect.get())), true);
    EXPECT_FALSE(f.pane->itemsForAction().has_value());
    EXPECT_FALSE(f.pane->validateAction("copy:", {}).enabled);

    // Analyze Selection hands the selection's ends to the analysis.
    f.workspace->setSelectionRange({2.0, 3.0});
    QVariantMap given;
    const ScopedSetting hook(&LayersPane::setAnalyzeHook, [&](QObject*, const QVariantMap& instructions) { given = instructions; });
    table->selectRowIndexes(IndexSet(table->rowForItem(b.get())), false);
    f.pane->performAction("analyzeSelection:", {});
    EXPECT_EQ(given.value("start").toDouble(), 2.0);
    EXPECT_EQ(given.value("end").toDouble(), 5.0);

    // Copy and paste below, then delete of a layer and an effect: each one undo.
    f.settle();
    table->selectRowIndexes(IndexSet(table->rowForItem(a.get())), false);
    f.pane->performAction("copy:", {});
    EXPECT_TRUE(f.pane->validateAction("paste:", {}).enabled);
    f.pane->performAction("paste:", {});
    ASSERT_EQ(f.workspace->countOfLayers(), 3);
    EXPECT_EQ(f.workspace->objectInLayersAtIndex(0), a);
    EXPECT_EQ(f.workspace->objectInLayersAtIndex(2), b);
    f.settle();
    f.workspace->undoManager()->undo();
    EXPECT_EQ(f.workspace->layers(), (QList<LayerPtr>{a, b}));

    table->selectRowIndexes(IndexSet(table->rowForItem(b.get())), false);
    table->selectRowIndexes(IndexSet(table->rowForItem(effect.get())), true);
    f.pane->performAction("delete:", {});
    EXPECT_EQ(f.workspace->layers(), QList<LayerPtr>{a});
    EXPECT_EQ(a->countOfEffects(), 0);
    f.settle();
    f.workspace->undoManager()->undo();
    EXPECT_EQ(f.workspace->layers(), (QList<LayerPtr>{a, b}));
    EXPECT_EQ(a->effects(), QList<EffectPtr>{effect});

    // Add Layer after an automation's layer, made current.
    table->selectRowIndexes(IndexSet(table->rowForItem(effect.get())), false);
    f.pane->performAction("addNewLayer:", {});
    ASSERT_EQ(f.workspace->countOfLayers(), 3);
    EXPECT_TRUE(f.workspace->objectInLayersAtIndex(1)->isCurrent());
}

TEST(LayersPane, ALayerRowsButtonTogglesItsLayerInTheWindowsPopover)
{
    PaneFixture f;
    const auto a = f.addLayer("A");
    f.settle();
    LayersTable* table = f.pane->table();
    ASSERT_EQ(table->numberOfRows(), 2);
    QWidget* view = table->viewAtRow(1, true);
    LayersTableLayerCellView* row = view ? view->findChild<LayersTableLayerCellView*>() : nullptr;
    if (!row)
        row = dynamic_cast<LayersTableLayerCellView*>(view);
    ASSERT_TRUE(row);
    Popover& popover = *f.window->popover();
    row->popoverButton()->click();
    ASSERT_TRUE(popover.isShown());
    const auto content = std::dynamic_pointer_cast<LayerPopoverContent>(popover.contentViewController());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->layer(), a);
    EXPECT_EQ(content->workspace(), f.workspace);
    EXPECT_EQ(popover.delegate(), row);
    row->popoverButton()->click();
    EXPECT_FALSE(popover.isShown());
}

// The cells draw their box and name; the mouse still switches and renames.
TEST(LayersPane, PaintedBoxesSwitchAndDoubleClickedNamesEdit)
{
    PaneFixture f;
    const auto a = f.addLayer("A");
    f.settle();
    LayersTable* table = f.pane->table();
    auto* box = dynamic_cast<LayersTableEnabledCellView*>(table->viewAtColumn(1, QStringLiteral("enabled"), true));
    auto* name = dynamic_cast<LayersTableLayerCellView*>(table->viewAtColumn(1, QStringLiteral("column"), true));
    ASSERT_TRUE(box && name);
    ASSERT_TRUE(a->isEnabled());
    EXPECT_TRUE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton, {}, box->boxRect().center());
    EXPECT_FALSE(a->isEnabled());
    EXPECT_FALSE(box->isChecked());
    // Beside the box a press only selects the row.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_FALSE(a->isEnabled());

    // No field until a double click on the name; it goes when done.
    EXPECT_TRUE(name->findChildren<QLineEdit*>().isEmpty());
    QTest::mouseDClick(name, Qt::LeftButton, {}, name->textRect().center());
    // QTest leaves the button down after a double click; later tests' moves would drag.
    QTest::mouseRelease(name, Qt::LeftButton, {}, name->textRect().center());
    ASSERT_TRUE(name->isEditing());
    QTest::keyClicks(name->textField(), "Renamed");
    QTest::keyClick(name->textField(), Qt::Key_Return);
    EXPECT_EQ(a->name(), "Renamed");
    EXPECT_EQ(name->text(), "Renamed");
    EXPECT_TRUE(waitUntil([&] { return !name->isEditing(); }));

    // The master layer's name is not edited.
    auto* master = dynamic_cast<LayersTableLayerCellView*>(table->viewAtColumn(0, QStringLiteral("column"), true));
    ASSERT_TRUE(master);
    QTest::mouseDClick(master, Qt::LeftButton, {}, master->textRect().center());
    QTest::mouseRelease(master, Qt::LeftButton, {}, master->textRect().center());
    EXPECT_FALSE(master->isEditing());
}

namespace {

// Runs a fixture tool that must succeed; its standard output.
QString run(const char* tool, const QStringList& arguments)
{
    int code = -1;
    const QByteArray output = runToolForOutput(QString::fromLatin1(tool), arguments, &code);
    EXPECT_EQ(code, 0) << tool;
    return QString::fromUtf8(output).trimmed();
}

// The sox-made fixtures, made before any test starts a thread: a fork from
// a threaded process is more than the thread sanitizer follows.
struct SoxFixtures : ::testing::Environment {
    void SetUp() override
    {
        dir = std::make_unique<QTemporaryDir>();
        const QStringList lengths{"0.5", "0.25", "0.75"};
        for (qsizetype i = 0; i < 3; ++i) {
            const QString file = path(QStringLiteral("short%1.wav").arg(i));
            run("sox", {"-R", "-n", "-b", "16", "-r", "44100", "-c", "2", file, "synth", lengths[i], "sine", "440"});
            measured.append(run("soxi", {"-D", file}).toDouble());
            run("sox", {"-R", "-n", "-b", "16", "-r", "48000", "-c", "2", path(QStringLiteral("long%1.wav").arg(i)),
                        "synth", "30", "sine", QString::number(220 * (i + 1))});
        }
    }
    void TearDown() override { dir.reset(); }
    static QString path(const QString& name) { return dir->filePath(name); }
    static inline std::unique_ptr<QTemporaryDir> dir;
    static inline QList<double> measured;  // soxi -D of the short files
};
[[maybe_unused]] auto* const soxFixtures = ::testing::AddGlobalTestEnvironment(new SoxFixtures);

bool assetsSettled(const Document& document, qsizetype count)
{
    if (document.countOfAssets() < count)
        return false;
    for (qsizetype i = 0; i < document.countOfAssets(); ++i)
        if (document.objectInAssetsAtIndex(i)->operation())
            return false;
    return true;
}

bool save(Document& document, const QString& path)
{
    bool finished = false;
    bool saved = false;
    document.saveToURL(QUrl::fromLocalFile(path), DocumentBase::SaveOperation::SaveAs, [&](const PlatformError* error) {
        finished = true;
        saved = !error;
    });
    return waitUntil([&] { return finished; }) && saved;
}

// A saved document opened in a window of its own, as the application does.
struct Reopened {
    explicit Reopened(const QString& path)
    {
        document = Document::document();
        PlatformError error;
        opened = document->readFromURL(QUrl::fromLocalFile(path), &error);
        DocumentController::shared().addDocument(document);
        window = std::shared_ptr<WindowController>(new WindowController);
        document->addWindowController(window);
        window->show();
        QCoreApplication::processEvents();
        pane = dynamic_cast<LayersPane*>(window->sourcesArea()->layersPane());
    }
    ~Reopened()
    {
        document->close();
        window.reset();
    }
    std::shared_ptr<Document> document;
    std::shared_ptr<WindowController> window;
    LayersPane* pane = nullptr;
    bool opened = false;
};

}  // namespace

TEST(LayersPane, ExpandedFlagsAndOpenEditorsSurviveSavingAndReopening)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Flags.sonavel");
    {
        PaneFixture f;
        const auto a = f.addLayer("A");
        const auto b = f.addLayer("B");
        auto effect = Effect::effect();
        effect->setProcessor(QBLAudioProcessor::create<CrossfeedAudioProcessor>());
        a->insertEffects({effect}, IndexSet(0));
        b->insertEffects({PaneFixture::plain()}, IndexSet(0));
        f.settle();
        // A expanded by the insert, B collapsed by the user, the effect expanded.
        f.pane->table()->collapseItem(b.get());
        f.pane->table()->expandItem(effect.get());
        ASSERT_TRUE(a->isExpanded());
        ASSERT_FALSE(b->isExpanded());
        ASSERT_TRUE(effect->isExpanded());
        const auto panel = LayersPane::openEditorInPanel(*effect, f.window.get());
        ASSERT_TRUE(panel);
        ASSERT_TRUE(effect->isEditorWindowOpen());
        ASSERT_TRUE(save(*f.document, path));
        effect->closeEditor();
    }
    for (const bool inPopover : {false, true}) {
        UserDefaults::standard().setValue(QStringLiteral("openEffectsEditorInPopover"), inPopover);
        Reopened r(path);
        UserDefaults::standard().removeValue(QStringLiteral("openEffectsEditorInPopover"));
        ASSERT_TRUE(r.opened && r.pane);
        const auto workspace = r.document->currentWorkspace();
        ASSERT_EQ(workspace->countOfLayers(), 2);
        const auto a = workspace->objectInLayersAtIndex(0);
        const auto b = workspace->objectInLayersAtIndex(1);
        const auto effect = a->objectInEffectsAtIndex(0);
        LayersTable* table = r.pane->table();
        EXPECT_TRUE(a->isExpanded());
        EXPECT_FALSE(b->isExpanded());
        EXPECT_TRUE(effect->isExpanded());
        EXPECT_TRUE(table->isItemExpanded(a.get()));
        EXPECT_FALSE(table->isItemExpanded(b.get()));
        EXPECT_TRUE(table->isItemExpanded(effect.get()));
        // The outline shows what the flags say: A's effect, not B's.
        EXPECT_GE(table->rowForItem(effect.get()), 0);
        EXPECT_EQ(table->rowForItem(b->objectInEffectsAtIndex(0).get()), -1);
        // Reopening the document does not mark it edited.
        EXPECT_FALSE(r.document->isDocumentEdited()) << inPopover;
        // The editor saved open comes back in a panel only when editors
        // do not open in the popover.
        EXPECT_EQ(LayersPane::editorPanel(*effect) != nullptr, !inPopover) << inPopover;
        effect->closeEditor();
    }
}

TEST(LayersPane, AssetDropsAddLayersThroughTheScriptAndArrange)
{
    QVariantList sources;
    for (int i = 0; i < 3; ++i)
        sources.append(QUrl::fromLocalFile(SoxFixtures::path(QStringLiteral("short%1.wav").arg(i))));
    const QList<double>& measured = SoxFixtures::measured;
    // The imports run as jobs the jobs library registers when it loads;
    // the drops run scripts, as the application's scripting is installed.
    ASSERT_TRUE(std::make_shared<ImportOperation>());
    ApplicationScripting::install([] { return std::static_pointer_cast<DocumentBase>(Document::document()); }, nullptr,
                                  nullptr);
    PaneFixture f;
    LayersTable* table = f.pane->table();
    f.document->importItems(sources, {});
    ASSERT_TRUE(waitUntil([&] { return assetsSettled(*f.document, 3); }, 60000));
    // Two layers of the document's own before the drop, holding the first
    // two assets.
    ASSERT_EQ(f.workspace->countOfLayers(), 0);
    for (qsizetype i = 0; i < 2; ++i)
        f.addLayer("Before")->addAsset(f.document->objectInAssetsAtIndex(i), 0);
    const QList<LayerPtr> before = f.workspace->layers();
    f.settle();

    std::vector<std::shared_ptr<Asset>> assets;
    for (qsizetype i = 0; i < 3; ++i)
        assets.push_back(f.document->objectInAssetsAtIndex(i));
    ASSERT_TRUE(Pasteboard::drag()->writeObjects(assets));
    const QList<std::shared_ptr<Asset>> list(assets.begin(), assets.end());
    EXPECT_EQ(f.pane->assetDropScript(list, 2),
              "set aNewLayer to add asset 1 of document 1 to current workspace of document 1 at 2\n"
              "set aNewLayer to add asset 2 of document 1 to current workspace of document 1 at 3\n"
              "set aNewLayer to add asset 3 of document 1 to current workspace of document 1 at 4\n");

    // Between root rows 2 and 3: the new layers at 2, 3 and 4, the last current.
    DropInfo info{Pasteboard::drag(), table, DragOperation::Every, {}};
    ASSERT_EQ(table->validateDrop(info, nullptr, 3), DragOperation::Copy);
    ASSERT_TRUE(table->acceptDrop(info));
    ASSERT_EQ(f.workspace->countOfLayers(), before.size() + 3);
    for (qsizetype i = 0; i < 3; ++i) {
        const auto layer = f.workspace->objectInLayersAtIndex(2 + i);
        EXPECT_FALSE(before.contains(layer));
        EXPECT_NEAR(layer->length(), measured[i], 1e-6) << i;
    }
    EXPECT_TRUE(f.workspace->objectInLayersAtIndex(4)->isCurrent());
    f.settle();
    f.workspace->undoManager()->undo();
    EXPECT_EQ(f.workspace->layers(), before);

    // With Command, dropped at the end, and every layer laid end to end.
    f.workspace->objectInLayersAtIndex(0)->setPostSpacing(1.0);
    f.workspace->objectInLayersAtIndex(1)->setPreSpacing(0.5);
    f.settle();
    ASSERT_TRUE(Pasteboard::drag()->writeObjects(assets));
    DropInfo arranging{Pasteboard::drag(), table, DragOperation::Generic, {}};
    ASSERT_EQ(table->validateDrop(arranging, nullptr, -1), DragOperation::Copy);
    ASSERT_TRUE(table->acceptDrop(arranging));
    ASSERT_EQ(f.workspace->countOfLayers(), before.size() + 3);
    double cursor = 0;
    for (qsizetype i = 0; i < f.workspace->countOfLayers(); ++i) {
        const auto layer = f.workspace->objectInLayersAtIndex(i);
        cursor += layer->preSpacing();
        EXPECT_NEAR(layer->location(), cursor, 1e-6) << i;
        const double length = i < before.size() ? before[i]->length() : measured[i - before.size()];
        cursor += length + layer->postSpacing();
    }
    EXPECT_GT(cursor, measured[0] + measured[1] + measured[2] + 1.5 - 1e-6);
}

namespace {

bool near(QColor a, QColor b, int levels = 2)
{
    return std::abs(a.red() - b.red()) <= levels && std::abs(a.green() - b.green()) <= levels
        && std::abs(a.blue() - b.blue()) <= levels;
}

// Whether any pixel of the image is within 2 levels of the colour.
bool holdsColor(const QImage& image, QColor color)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() == 255 && near(image.pixelColor(x, y), color))
                return true;
    return false;
}

}  // namespace

TEST(LayersPane, PixelsOfPillsTappedNamesIconsAndGround)
{
    PaneFixture f;
    const QList<QColor> table{QColor(230, 60, 60), QColor(60, 120, 230)};
    const ScopedSetting colors(&ColorTable::setHook, [&](qsizetype index) { return table.value(index - 1); });
    const auto layer = f.addLayer("Coloured");
    LayersTableLayerCellView cell;
    cell.resize(200, 20);
    cell.setItem(layer.get());
    // A colour of the table: the pill shows it behind the name.
    layer->setColorIndex(1);
    QImage image = cell.grab().toImage();
    EXPECT_TRUE(near(image.pixelColor(190, 10), ColorTable::colorAtIndex(1))) << qPrintable(image.pixelColor(190, 10).name());
    // Past the table: no pill.
    layer->setColorIndex(100000);
    image = cell.grab().toImage();
    EXPECT_FALSE(cell.pillColor().isValid());
    EXPECT_FALSE(near(image.pixelColor(190, 10), ColorTable::colorAtIndex(1)));

    // The icon is drawn, in the colour of the text, the selection's too.
    layer->setColorIndex(0);
    for (const qint64 style : {0, 1}) {
        cell.setBackgroundStyle(style);
        const QImage icon = cell.image().toImage();
        ASSERT_FALSE(icon.isNull()) << style;
        EXPECT_TRUE(holdsColor(icon, cell.palette().color(style == 1 ? QPalette::HighlightedText : QPalette::Text))) << style;
    }

    // A tapped effect's name in orange.
    const auto effect = PaneFixture::plain();
    effect->setName("IIIIIIII");
    effect->setTap(true);
    layer->insertEffects({effect}, IndexSet(0));
    LayersTableEffectCellView effectCell;
    effectCell.resize(200, 20);
    effectCell.setItem(effect.get());
    // The row restyles its cells as it shows them; the colour stays.
    effectCell.setBackgroundStyle(0);
    EXPECT_TRUE(holdsColor(effectCell.grab().toImage(), QColor::fromRgbF(0.8f, 0.4f, 0.0f)));
    EXPECT_FALSE(effectCell.image().isNull());

    // An effect whose plug-in is missing: its name greyed, the reason its tip.
    const auto missing = Effect::effect();
    ASSERT_TRUE(missing->setSettings({{"class", "APLAudioUnitAudioProcessor"},
                                      {"componentType", int32_t(QBLFourCharCode("aufx"))},
                                      {"componentSubType", int32_t(QBLFourCharCode("gone"))},
                                      {"componentManufacturer", int32_t(QBLFourCharCode("Gone"))},
                                      {"effectName", "IIIIIIII"}}));
    layer->insertEffects({missing}, IndexSet(1));
    LayersTableEffectCellView missingCell;
    missingCell.resize(200, 20);
    missingCell.setItem(missing.get());
    missingCell.setBackgroundStyle(0);
    const QImage greyed = missingCell.grab().toImage();
    EXPECT_TRUE(holdsColor(greyed, missingCell.palette().color(QPalette::Disabled, QPalette::Text)));
    EXPECT_FALSE(holdsColor(greyed.copy(30, 0, 170, 20), missingCell.palette().color(QPalette::Text)));
    EXPECT_EQ(missingCell.toolTip(), "it is not installed");

    // One read while a scan may still list its plug-in: greyed too, slanted
    // and saying so; once the scan ends without it, as the missing one.
    auto& registry = AudioComponentRegistry::shared();
    registry.startInBackground([] {});
    bool scanning = true;
    const auto ended = qScopeGuard([&] {
        if (scanning)
            registry.backgroundScanEnded();
    });
    const auto waiting = Effect::effect();
    ASSERT_TRUE(waiting->setSettings({{"class", "APLAudioUnitAudioProcessor"},
                                      {"componentType", int32_t(QBLFourCharCode("aufx"))},
                                      {"componentSubType", int32_t(QBLFourCharCode("gone"))},
                                      {"componentManufacturer", int32_t(QBLFourCharCode("Gone"))},
                                      {"effectName", "IIIIIIII"}}));
    layer->insertEffects({waiting}, IndexSet(2));
    LayersTableEffectCellView waitingCell;
    waitingCell.resize(200, 20);
    waitingCell.setItem(waiting.get());
    waitingCell.setBackgroundStyle(0);
    const QImage slanted = waitingCell.grab().toImage();
    EXPECT_TRUE(holdsColor(slanted, waitingCell.palette().color(QPalette::Disabled, QPalette::Text)));
    EXPECT_NE(slanted, greyed);
    EXPECT_EQ(waitingCell.toolTip(), "it is waiting for the plug-in scan to list it");
    // A row the table draws itself looks alike.
    EXPECT_TRUE(LayersTableCellView::lookOf(waiting.get()).waiting);
    scanning = false;
    registry.backgroundScanEnded();
    ASSERT_TRUE(waitUntil([&] { return waitingCell.toolTip() == "it is not installed"; }));
    EXPECT_EQ(waitingCell.grab().toImage(), greyed);
    EXPECT_FALSE(LayersTableCellView::lookOf(waiting.get()).waiting);

    // The ground: a pale blue gradient while the window is active, grey otherwise.
    LayersPaneView ground;
    ground.resize(100, 200);
    ground.show();
    ground.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return ground.isActiveWindow(); }));
    for (const bool active : {true, false}) {
        if (!active) {
            f.window->activateWindow();
            ASSERT_TRUE(waitUntil([&] { return !ground.isActiveWindow(); }));
        }
        image = ground.grab().toImage();
        EXPECT_TRUE(near(image.pixelColor(50, 0), LayersPaneView::gradientColor(active, true))) << active;
        EXPECT_TRUE(near(image.pixelColor(50, 199), LayersPaneView::gradientColor(active, false))) << active;
    }
    EXPECT_NE(LayersPaneView::gradientColor(true, true), LayersPaneView::gradientColor(false, true));
}

// Rows in sight are drawn without widgets; they follow their objects, and a
// press on one's box reaches the box it is given.
TEST(LayersPane, DrawnRowsFollowTheirObjectsAndTakePresses)
{
    PaneFixture f;
    const QList<QColor> colors{QColor(230, 60, 60), QColor(60, 120, 230)};
    const ScopedSetting table(&ColorTable::setHook, [&](qsizetype index) { return colors.value(index - 1); });
    const auto layer = f.addLayer("Drawn");
    f.settle();
    LayersTable* outline = f.pane->table();
    const int row = outline->rowForItem(layer.get());
    ASSERT_EQ(row, 1);
    EXPECT_EQ(outline->viewAtRow(row), nullptr);
    auto pillAt = [&] {
        const QRect rect = outline->rectOfRow(row);
        return outline->viewport()->grab().toImage().pixelColor(rect.right() - 10, rect.center().y());
    };
    layer->setColorIndex(1);
    EXPECT_TRUE(near(pillAt(), colors[0])) << qPrintable(pillAt().name());
    layer->setColorIndex(2);
    EXPECT_TRUE(near(pillAt(), colors[1])) << qPrintable(pillAt().name());
    EXPECT_EQ(outline->viewAtRow(row), nullptr);

    // The press and release on the drawn box switch the layer, as a box's
    // would, and leave the selection alone.
    outline->deselectAll();
    ASSERT_TRUE(layer->isEnabled());
    const QRect rect = outline->rectOfRow(row);
    const QPoint box(rect.left() + 10, rect.center().y());
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, box);
    EXPECT_FALSE(layer->isEnabled());
    EXPECT_NE(outline->viewAtRow(row), nullptr);
    EXPECT_FALSE(outline->isRowSelected(row));
    // On the name the press comes back to the outline and selects the row.
    ASSERT_EQ(outline->viewAtRow(0), nullptr);
    const QRect master = outline->rectOfRow(0);
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(master.right() - 30, master.center().y()));
    EXPECT_NE(outline->viewAtRow(0), nullptr);
    EXPECT_TRUE(outline->isRowSelected(0));
}

// For the thread sanitizer: while three layers of real audio play on the null
// device, the enabled boxes switch layers and effects, effects are dropped
// in, and rows are deleted; each change reaches the render thread.
TEST(LayersPane, EditsWhileThreeLayersPlay)
{
    QVariantList sources;
    for (int i = 0; i < 3; ++i)
        sources.append(QUrl::fromLocalFile(SoxFixtures::path(QStringLiteral("long%1.wav").arg(i))));
    ASSERT_TRUE(std::make_shared<ImportOperation>());
    PaneFixture f;
    LayersTable* table = f.pane->table();
    f.document->importItems(sources, {});
    ASSERT_TRUE(waitUntil([&] { return assetsSettled(*f.document, 3); }, 60000));
    QList<LayerPtr> layers;
    for (qsizetype i = 0; i < 3; ++i) {
        layers.append(f.addLayer(QStringLiteral("Layer %1").arg(i)));
        // Four times over, so that it still plays at the end however slow
        // the machine (the thread sanitizer slows the interface far more
        // than the device's clock).
        for (int k = 0; k < 4; ++k)
            layers.last()->addAsset(f.document->objectInAssetsAtIndex(i), 30.0 * k);
    }
    const auto stream = std::dynamic_pointer_cast<Stream>(f.document->stream());
    ASSERT_TRUE(stream);
    f.document->playback();
    ASSERT_TRUE(waitUntil([&] { return stream->isPlaying(); }));

    LayersTableEnabledCellView box;
    const auto source = PaneFixture::plain(QVariantList{QVariant(QVariantList{-1, -1})});
    layers[2]->insertEffects({source}, IndexSet(0));
    for (int round = 0; round < 20; ++round) {
        // Switch each layer off and on, soloing with Option every other round.
        for (const auto& layer : layers) {
            box.setItem(layer.get());
            holdModifiers(f.window.get(), round % 2 ? Qt::AltModifier : Qt::NoModifier);
            box.enabledChanged(false);
            box.enabledChanged(true);
        }
        holdModifiers(f.window.get(), Qt::NoModifier);
        box.setItem(source.get());
        box.enabledChanged(round % 2 == 0);
        // A copy of the effect dropped onto a layer, then deleted by its row.
        ASSERT_TRUE(f.pane->writeItems(*table, {source.get()}));
        DropInfo info{Pasteboard::drag(), table, DragOperation::Copy, {}};
        const auto& target = layers[size_t(round % 2)];
        ASSERT_NE(table->validateDrop(info, target.get(), -1), DragOperation::None);
        ASSERT_TRUE(table->acceptDrop(info));
        ASSERT_EQ(target->countOfEffects(), 1);
        table->selectRowIndexes(IndexSet(table->rowForItem(target->objectInEffectsAtIndex(0).get())), false);
        f.pane->performAction("delete:", {});
        EXPECT_EQ(target->countOfEffects(), 0);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(stream->isPlaying());
    stream->stopPlayback();
}

namespace {

// Enter, move and drop at `point`, as a file manager's drag arrives; true
// when the widget took the drop.
bool dropFromOutside(QWidget* widget, QPoint point, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &enter);
    QDragMoveEvent move(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
    if (!move.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(widget, &leave);
        return false;
    }
    QDropEvent drop(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &drop);
    return drop.isAccepted();
}

}  // namespace

// Audio files dragged in from a file manager (file URLs, nothing of ours):
// on the layers pane they become new layers where they fall, on the asset
// library new assets; the waveform takes only its own kinds of drag.
TEST(LayersPane, AudioFilesFromOutsideDropInAsLayersAndAssets)
{
    ASSERT_TRUE(std::make_shared<ImportOperation>());
    ApplicationScripting::install([] { return std::static_pointer_cast<DocumentBase>(Document::document()); }, nullptr,
                                  nullptr);
    UserDefaults::standard().setValue("addNewAssetToNewLayer", false);
    const auto restore = qScopeGuard([] { UserDefaults::standard().removeValue("addNewAssetToNewLayer"); });
    PaneFixture f;
    const auto before = f.addLayer("Before");
    f.settle();
    const QList<QUrl> files{QUrl::fromLocalFile(SoxFixtures::path("short1.wav")),
                            QUrl::fromLocalFile(SoxFixtures::path("short2.wav"))};

    // Below the rows: after the last layer, the last new one current.
    LayersTable* table = f.pane->table();
    const QPoint below(20, table->viewport()->height() - 4);
    ASSERT_LT(table->rowAtPoint(below), 0);
    ASSERT_TRUE(dropFromOutside(table->viewport(), below, files));
    ASSERT_TRUE(waitUntil([&] { return f.workspace->countOfLayers() == 3 && assetsSettled(*f.document, 2); }, 60000));
    EXPECT_EQ(f.workspace->objectInLayersAtIndex(0), before);
    for (qsizetype i = 0; i < 2; ++i)
        EXPECT_NEAR(f.workspace->objectInLayersAtIndex(1 + i)->length(), SoxFixtures::measured[1 + i], 1e-6) << i;
    ASSERT_TRUE(waitUntil([&] { return f.workspace->objectInLayersAtIndex(2)->isCurrent(); }));

    // On the asset library: imported, no layer added.
    auto* libraries = dynamic_cast<LibraryPane*>(f.window->sourcesArea()->libraryPane());
    ASSERT_TRUE(libraries);
    auto* assets = dynamic_cast<AssetLibrary*>(libraries->libraryForIdentifier("asset"));
    ASSERT_TRUE(assets);
    libraries->setCurrentLibraryIdentifier("asset");
    libraries->view()->resize(300, 600);
    QCoreApplication::processEvents();
    QWidget* list = assets->table()->viewport();
    ASSERT_TRUE(dropFromOutside(list, list->rect().center(), {QUrl::fromLocalFile(SoxFixtures::path("short0.wav"))}));
    ASSERT_TRUE(waitUntil([&] { return assetsSettled(*f.document, 3); }, 60000));
    EXPECT_EQ(f.workspace->countOfLayers(), 3);

    // The waveform refuses them and nothing changes.
    auto* waveform = f.window->findChild<WaveformWaveformView*>();
    ASSERT_TRUE(waveform);
    EXPECT_FALSE(dropFromOutside(waveform, waveform->rect().center(), files));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.document->countOfAssets(), 3);
    EXPECT_EQ(f.workspace->countOfLayers(), 3);
}
