// The labels pane in a document window: which labels it lists and in what
// order, how it follows layer changes, its commands as undo steps, clicks,
// drags, rows and the options popover.

#include "tests/project/window/WindowTestSupport.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ShapeLayer.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/document/Arrangement.h"
#include "project/document/DocumentController.h"
#include "project/document/Channel.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/panes/LabelsPane.h"
#include "project/panes/LayersPane.h"
#include "project/popovers/LabelOptionsPopoverContents.h"
#include "project/window/DetailsArea.h"
#include "project/window/SourcesArea.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScopedApplicationFont.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/UiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A name left out is a null string, and then the "name" key is not written at all, so the label
// has no name rather than an empty one. The row test and the first-naming step further down depend
// on that difference. An empty but non-null string would still be written.
std::shared_ptr<Label> makeLabel(const QString& type, double location, double length, const QString& name = {})
{
    auto label = Label::labelOfType(type);
    label->setLocation(location);
    label->setLength(length);
    if (!name.isNull())
        label->setValueForUndefinedKey(name, QStringLiteral("name"));
    return label;
}

// Each test makes its own fixture: a window with its document, three named layers, and the labels
// pane taken from the details area. The pane pointer comes from a dynamic cast and is null if the
// "labels" identifier gives something else, in which case the constructor already fails at the
// table.
struct LabelsFixture : WindowFixture {
    LabelsPane* pane = nullptr;
    std::shared_ptr<Workspace> workspace;
    // A copy of the workspace's layers taken by the last addLayer call. Changes made straight on
    // the workspace, such as moves and removals, do not refresh it. Tests use this to name a layer
    // by its earlier place after it has moved or gone.
    QList<LayerPtr> layers;

    LabelsFixture()
    {
        workspace = document->currentWorkspace();
        for (const QString& name : {QStringLiteral("Drums"), QStringLiteral("Bass"), QStringLiteral("Voice")})
            addLayer(name);
        pane = dynamic_cast<LabelsPane*>(window->detailsArea()->paneForIdentifier(QStringLiteral("labels")));
        pane->table()->resize(240, 400);
    }
    // A negative place means the end: with three layers, the default of -1 inserts at index 3,
    // while 0 puts the layer in front and shifts the others up by one. The layers copy is read
    // again afterwards, so indexes into it are only valid for the new order.
    LayerPtr addLayer(const QString& name, qsizetype at = -1)
    {
        auto layer = Layer::layer();
        layer->setName(name);
        workspace->insertLayers({layer}, IndexSet(IndexSet::Index(at < 0 ? workspace->countOfLayers() : at)));
        layers = workspace->layers();
        return layer;
    }
    // Appends. The index range starts at the layer's present label count and is as long as the
    // list, so adding two labels to a layer of three fills places 3 and 4. The place matters
    // because it breaks ties between labels that sort equal.
    static void add(const LayerPtr& layer, const QList<std::shared_ptr<Label>>& labels)
    {
        layer->insertLabels(labels, IndexSet(IndexSet::Range{IndexSet::Index(layer->countOfLabels()),
                                                             IndexSet::Index(labels.size())}));
    }
    // Reads the names from the pane's displayed labels, so the order, the layer choice, the hidden
    // types and the search text all show in the result. A label without a name would give an empty
    // string here.
    QStringList names() const
    {
        QStringList list;
        for (const auto& label : pane->displayedLabels())
            list.append(label->valueForUndefinedKey(QStringLiteral("name")).toString());
        return list;
    }
    UndoManager& undo() { return *workspace->undoManager(); }
    // Stands in for the end of an event loop turn. Pending events run first, so that changes they
    // make still fall in the open undo group, and then the group is closed. Without this call, two
    // changes in a row would share one group and a single undo would take back both.
    void endTurn()
    {
        QCoreApplication::processEvents();
        undo().endUndoGrouping();
    }
};

}  // namespace

TEST(LabelsPane, DefaultLayoutListsEveryLayerThenTheMasterInLocationOrder)
{
    LabelsFixture f;
    ASSERT_TRUE(f.pane);
    EXPECT_EQ(f.pane->layerIndex(), LabelsPane::AllLayers);
    EXPECT_EQ(f.pane->sortKey(), QStringLiteral("location"));
    EXPECT_EQ(f.pane->types().size(), 12);
    // The labels go in out of order and on different layers, so neither insertion order nor layer
    // order gives the expected list. By location it is master at 0, one at 1, two at 2 and four at
    // 4.
    LabelsFixture::add(f.layers[0], {makeLabel("marker", 4, 0, "four"), makeLabel("region", 1, 2, "one")});
    LabelsFixture::add(f.workspace->masterLayer(), {makeLabel("track", 0, 10, "master")});
    LabelsFixture::add(f.layers[2], {makeLabel("cue", 2, 0, "two")});
    EXPECT_EQ(f.names(), (QStringList{"master", "one", "two", "four"}));
    EXPECT_EQ(f.pane->table()->numberOfRows(), 4);
}

namespace {

// Sets a user default for one test and removes it after.
struct DefaultsGuard {
    QStringList keys;
    ~DefaultsGuard()
    {
        for (const QString& key : keys)
            UserDefaults::standard().removeValue(key);
    }
    void set(const QString& key, const QVariant& value)
    {
        keys.append(key);
        UserDefaults::standard().setValue(key, value);
    }
};

}  // namespace

TEST(LabelsPane, LayerChoiceFollowsTheLayers)
{
    // The chosen and expected values are layer indexes when zero or more, while negative values
    // stand for choices that are not a place in the layer list: -1 is the master and -2 the
    // current layer.
    struct Case {
        const char* name;
        qint64 chosen;
        std::function<void(LabelsFixture&)> change;
        qint64 expected;
    };
    // The layers start as Drums, Bass, Voice. A numbered choice sticks to its layer, not to its
    // number: with Bass chosen at 1, a layer inserted at 0 moves the choice to 2, and moving Drums
    // to place 2 brings it down to 0. Removing the chosen layer gives -3. The -1 and -2 choices
    // also become -3 on a layer insert or removal, even one that leaves the master alone.
    const Case cases[] = {
        {"insert before the chosen", 1, [](LabelsFixture& f) { f.addLayer("New", 0); }, 2},
        {"insert after the chosen", 1, [](LabelsFixture& f) { f.addLayer("New"); }, 1},
        {"remove the chosen", 1, [](LabelsFixture& f) { f.workspace->removeLayersAtIndexes(IndexSet(1)); }, -3},
        {"remove another", 2, [](LabelsFixture& f) { f.workspace->removeLayersAtIndexes(IndexSet(0)); }, 1},
        {"current, then any change", -2, [](LabelsFixture& f) { f.addLayer("New"); }, -3},
        {"master, then any change", -1, [](LabelsFixture& f) { f.workspace->removeLayersAtIndexes(IndexSet(2)); }, -3},
        {"drag the chosen to the front in the layers pane", 2,
         [](LabelsFixture& f) {
             // An ASSERT in here returns from the lambda only, so the checks in the loop below
             // still run after a failure. The layer goes through the drag pasteboard and the
             // table's own validate and accept calls, in that order, so the choice is tested
             // against the path a real drag takes.
             auto* pane = dynamic_cast<LayersPane*>(f.window->sourcesArea()->layersPane());
             ASSERT_TRUE(pane);
             ASSERT_TRUE(Pasteboard::drag()->writeObjects(std::vector<LayerPtr>{f.layers[2]}));
             DropInfo info{Pasteboard::drag(), nullptr, DragOperation::Every, {}};
             // Row 0 is the master layer: row 1 is the first layer's place.
             ASSERT_EQ(pane->table()->validateDrop(info, nullptr, 1), DragOperation::Every);
             ASSERT_TRUE(pane->table()->acceptDrop(info));
             ASSERT_EQ(f.workspace->layers().front(), f.layers[2]);
         },
         0},
        {"move another past the chosen", 1,
         [](LabelsFixture& f) { f.workspace->moveLayers({f.layers[0]}, IndexSet(2)); }, 0},
        {"rename the chosen", 1, [](LabelsFixture& f) { f.layers[1]->setName(QStringLiteral("Renamed")); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, because every change alters the layer list the next case's
        // numbers are counted from.
        LabelsFixture f;
        f.pane->setLayerIndex(c.chosen);
        c.change(f);
        EXPECT_EQ(f.pane->layerIndex(), c.expected);
        EXPECT_EQ(f.pane->layersPopup()->currentData().toLongLong(), c.expected);
        // The pop-up lists the layers as they now are, each row with its index.
        QComboBox* popup = f.pane->layersPopup();
        const auto layers = f.workspace->layers();
        ASSERT_GE(popup->count(), layers.size());
        // The layer rows are the last ones in the pop-up, so the first of them is found by
        // counting back from the end. The row just before it has to be the master. This keeps the
        // check independent of how many other choices come earlier.
        const int first = popup->count() - int(layers.size());
        EXPECT_EQ(popup->itemData(first - 1).toLongLong(), LabelsPane::MasterLayer);
        for (qsizetype i = 0; i < layers.size(); ++i) {
            EXPECT_EQ(popup->itemText(first + int(i)), layers[i]->name()) << i;
            EXPECT_EQ(popup->itemData(first + int(i)).toLongLong(), i) << i;
        }
    }
}

// A row of the layers pop-up picks the layer it names after a run of
// inserts, moves, removals and their undos, not the layer once in its place.
TEST(LabelsPane, LayersPopupRowsPickTheLayerTheyNameThroughChangesAndUndo)
{
    LabelsFixture f;
    // Each layer gets one label named after itself, so the names the pane lists tell which layer
    // it is really showing. Checking the index alone could not tell a stale row from a right one.
    for (const auto& layer : f.layers)
        LabelsFixture::add(layer, {makeLabel("marker", 1, 0, layer->name())});
    // Closes the setup's group and then drops it, so the undo stack holds the steps below and
    // nothing else. The last three steps each count on undoing exactly one of them.
    f.endTurn();
    f.undo().removeAllActions();
    // The order runs New Drums Bass Voice, then Voice New Drums Bass, then Voice Drums Bass once
    // New is removed, then Drums Bass Voice. Three undos walk back to New Drums Bass Voice. The
    // first insert is not undone, which is why four layers remain at the end. The new layer and
    // its label fall in one turn and so in one undo group.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"insert at the front", [&] { LabelsFixture::add(f.addLayer("New", 0), {makeLabel("marker", 1, 0, "New")}); }},
        {"move the last to the front", [&] { f.workspace->moveLayers({f.workspace->layers().last()}, IndexSet(0)); }},
        {"remove the second", [&] { f.workspace->removeLayersAtIndexes(IndexSet(1)); }},
        {"move the first to the end", [&] { f.workspace->moveLayers({f.workspace->layers().first()}, IndexSet(2)); }},
        {"undo the move", [&] { f.undo().undo(); }},
        {"undo the removal", [&] { f.undo().undo(); }},
        {"undo the move to the front", [&] { f.undo().undo(); }},
    };
    QComboBox* popup = f.pane->layersPopup();
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        f.endTurn();
        const auto layers = f.workspace->layers();
        const int first = popup->count() - int(layers.size());
        for (qsizetype i = 0; i < layers.size(); ++i) {
            SCOPED_TRACE(layers[i]->name().toStdString());
            // Setting the index in code does not send the signal that a user's pick sends, so the
            // pane's handler is called directly after it. Every layer row is picked after every
            // step, so one row left with an old index is enough to fail.
            popup->setCurrentIndex(first + int(i));
            f.pane->layersPopupChanged();
            EXPECT_EQ(popup->currentText(), layers[i]->name());
            EXPECT_EQ(f.names(), QStringList{layers[i]->name()});
        }
    }
    EXPECT_EQ(f.workspace->layers().size(), 4);
}

// One label at a time is applied to the rows it touches: after each change
// and its undo the rows, their order (ties by layer, then by place in it)
// and the selected rows equal those a whole refresh makes.
TEST(LabelsPane, OneLabelChangesLeaveTheRowsAWholeRefreshMakes)
{
    // One arrangement of the pane to run the whole sequence under. The sort keys and layer choices
    // differ because an update of single rows must find the right place under each order, and a
    // hidden type adds labels that must not get a row at all.
    struct Setup {
        const char* name;
        qint64 layerIndex;
        const char* sortKey;
        QStringList hiddenTypes;
    };
    const Setup setups[] = {
        {"every layer by location", LabelsPane::AllLayers, "location", {}},
        {"the second layer by end", 1, "end", {}},
        {"the master, regions hidden", LabelsPane::MasterLayer, "location", {"region"}},
        {"every layer by type", LabelsPane::AllLayers, "type", {}},
        {"the current layer by length", LabelsPane::CurrentLayer, "length", {}},
        {"every layer by name", LabelsPane::AllLayers, "name", {}},
    };
    for (const auto& setup : setups) {
        SCOPED_TRACE(setup.name);
        LabelsFixture f;
        // Held apart from the fixture's own copy, which addLayer replaces later. Voice gets no
        // labels, so the pane also has an empty layer between the filled ones and the master.
        const QList<LayerPtr> layers{f.layers[0], f.layers[1], f.workspace->masterLayer()};
        // Equal locations on every layer and within one, so ties decide.
        for (const auto& layer : layers) {
            QList<std::shared_ptr<Label>> labels;
            // Integer division gives pairs at the same location: 0 and 1 at 0, 2 and 3 at 1, up to
            // 10 and 11 at 5. Every third label is a region, and the lengths of 0, 3, 6 and 9 are
            // 1, 4, 3 and 2, so ordering by end or by length differs from ordering by location.
            for (int i = 0; i < 12; ++i)
                labels.append(makeLabel(i % 3 ? "marker" : "region", double(i / 2), i % 3 ? 0 : 1 + i % 4,
                                        QStringLiteral("%1 %2").arg(layer->name()).arg(i)));
            LabelsFixture::add(layer, labels);
        }
        f.workspace->setCurrentLayer(f.layers[1]);
        f.pane->setLayout({{QStringLiteral("labelsPaneLayerIndex"), setup.layerIndex},
                           {QStringLiteral("labelsPaneSortKey"), QString::fromLatin1(setup.sortKey)}});
        for (const QString& type : setup.hiddenTypes)
            f.pane->removeTypesObject(type);
        // The setup is made one closed group and then forgotten, so each undo below takes back the
        // step just made and cannot reach the labels added here.
        f.endTurn();
        f.undo().removeAllActions();
        // Compares the pane with itself. The rows and the selection are copied first, then a whole
        // refresh rebuilds them, and both must come out the same. The copies have to be taken
        // before the refresh, which would otherwise hide a wrong row. Since the refresh leaves
        // correct rows behind, a mistake in one step does not carry over into the next.
        auto expectWholeRefresh = [&](const char* step) {
            SCOPED_TRACE(step);
            const auto rows = f.pane->displayedLabels();
            const IndexSet selected = f.pane->table()->selectedRowIndexes();
            EXPECT_EQ(f.pane->table()->numberOfRows(), rows.size());
            f.pane->updateWithAnimation(false);
            EXPECT_TRUE(rows == f.pane->displayedLabels());
            EXPECT_EQ(selected, f.pane->table()->selectedRowIndexes());
        };
        for (const auto& layer : layers) {
            SCOPED_TRACE(layer->name().toStdString());
            // Read once and still right for all three rounds, because each round ends with the
            // count it began with: the removal and the addition are undone, and the unnamed label
            // is removed again. With 12 labels the places tried are 0, 6 and 11.
            const qsizetype n = layer->countOfLabels();
            for (const qsizetype at : {qsizetype(0), n / 2, n - 1}) {
                SCOPED_TRACE(at);
                layer->removeLabelsAtIndexes(IndexSet(IndexSet::Index(at)));
                f.endTurn();
                expectWholeRefresh("removed");
                f.undo().undo();
                expectWholeRefresh("undone");
                // The location is the one the label at that place was given in the setup, so the
                // new label lands in a tie: 0 gives a marker at 0, 6 a marker at 3, and 11 a
                // region at 5 with length 2. Where regions are hidden, the last one must not get a
                // row.
                auto added = makeLabel(at % 2 ? "region" : "marker", double(at / 2), at % 2 ? 2 : 0, "added");
                // Only the middle label arrives already selected, so both cases are covered: an
                // insert that has to select its row and one that has to leave the selection alone.
                added->setSelected(at == n / 2);
                layer->insertLabels({added}, IndexSet(IndexSet::Index(at)));
                f.endTurn();
                expectWholeRefresh("added");
                f.undo().undo();
                expectWholeRefresh("addition undone");
                layer->objectInLabelsAtIndex(at)->setSelected(true);
                expectWholeRefresh("selected");
                layer->objectInLabelsAtIndex(at)->setSelected(false);
                expectWholeRefresh("deselected");
                // Its own keys, through its layer.
                const auto label = layer->objectInLabelsAtIndex(at);
                // These changes are not undone, so each starts from what the one before left.
                // Retyping swaps region and marker; where regions are hidden, the label at 0
                // therefore gains a row while the one at 11 loses its row. The new name starts
                // with a digit so that it sorts ahead of the names beginning with a layer's name.
                for (const auto& [step, change] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
                         {"moved", [&] { label->setLocation(label->location() + 2.5); }},
                         {"lengthened", [&] { label->setLength(label->length() + 3); }},
                         {"retyped", [&] { label->setType(label->type() == "region" ? "marker" : "region"); }},
                         {"renamed", [&] { label->setValueForUndefinedKey(QStringLiteral("0 first"), QStringLiteral("name")); }},
                     }) {
                    change();
                    f.endTurn();
                    expectWholeRefresh(step);
                }
                // A name given to a label that had none is followed too.
                auto unnamed = makeLabel("marker", double(at), 0);
                // The label goes in before it has a name, so the pane has to notice the key
                // appearing and not just its value changing. The two names pull it to opposite
                // ends of the name order, which makes the row move both times.
                layer->insertLabels({unnamed}, IndexSet(IndexSet::Index(at)));
                f.endTurn();
                unnamed->setValueForUndefinedKey(QStringLiteral("zz last"), QStringLiteral("name"));
                f.endTurn();
                expectWholeRefresh("named");
                unnamed->setValueForUndefinedKey(QStringLiteral("00 first"), QStringLiteral("name"));
                f.endTurn();
                expectWholeRefresh("renamed again");
                // The place is looked up from the label itself, and taking it out restores the
                // count that the next round's places are based on.
                layer->removeLabelsAtIndexes(IndexSet(IndexSet::Index(layer->indexOfObjectInLabels(unnamed.get()))));
                f.endTurn();
            }
        }
        // Two at once, apart.
        f.layers[0]->insertLabels({makeLabel("marker", 2, 0, "x"), makeLabel("marker", 0, 0, "y")},
                                  IndexSet({1, 7}));
        // Two labels went in at once at places 1 and 7, with locations that run against their
        // places: x is at 2 and y at 0. The pane therefore gets one change with an index set that
        // is not a single run.
        f.endTurn();
        expectWholeRefresh("two added");
        // Layers: one without labels comes and goes, ones with labels go,
        // come back and move.
        f.addLayer("Empty", 0);
        f.endTurn();
        expectWholeRefresh("an empty layer added");
        // Index 0 is the empty layer just added, so this brings back the order Drums, Bass, Voice
        // that the indexes below count on.
        f.workspace->removeLayersAtIndexes(IndexSet(0));
        f.endTurn();
        expectWholeRefresh("the empty layer removed");
        // Index 1 is Bass, which was made the current layer above. The removal takes away its rows
        // and the current layer together, and the undo has to bring the rows back in the order a
        // refresh gives.
        f.workspace->removeLayersAtIndexes(IndexSet(1));
        f.endTurn();
        expectWholeRefresh("a layer with labels removed");
        f.undo().undo();
        expectWholeRefresh("its removal undone");
        // No label changes here, yet rows can still move: labels that sort equal are ordered by
        // layer, so putting Bass in front of Drums turns around the ties between the two.
        f.workspace->moveLayers({f.workspace->objectInLayersAtIndex(1)}, IndexSet(0));
        f.endTurn();
        expectWholeRefresh("a layer with labels moved");
    }
}

TEST(LabelsPane, CurrentLayerChoiceListsTheCurrentLayerOrTheMaster)
{
    LabelsFixture f;
    LabelsFixture::add(f.layers[1], {makeLabel("marker", 1, 0, "bass")});
    LabelsFixture::add(f.workspace->masterLayer(), {makeLabel("marker", 2, 0, "master")});
    f.pane->setLayerIndex(LabelsPane::CurrentLayer);
    f.workspace->setCurrentLayer(f.workspace->masterLayer());
    // With the master as current layer the rows are refreshed by hand before they are read. The
    // switch to Bass afterwards has no such call, so there the pane must follow the change by
    // itself.
    f.pane->updateWithAnimation(false);
    EXPECT_EQ(f.names(), QStringList{"master"});
    f.workspace->setCurrentLayer(f.layers[1]);
    EXPECT_EQ(f.names(), QStringList{"bass"});
}

TEST(LabelsPane, SearchAndNameOrder)
{
    LabelsFixture f;
    LabelsFixture::add(f.layers[0], {makeLabel("marker", 1, 0, "Verse intro"), makeLabel("region", 2, 1, "bridge"),
                                     makeLabel("marker", 3, 0, "take 10"), makeLabel("marker", 4, 0, "Take 2"),
                                     makeLabel("marker", 5, 0, "Café")});
    // Case and accents do not count, and "verse in" shows that the start of a word is enough.
    // "reg" finds "bridge" through its type, region, since the name does not contain it. "reg
    // bridge" finds nothing, so one search cannot match partly on the type and partly on the name.
    const std::pair<const char*, QStringList> searches[] = {
        {"verse in", {"Verse intro"}},
        {"reg", {"bridge"}},
        {"reg bridge", {}},
        {"cafe", {"Café"}},
        {"verse ", {}},  // an empty word matches nothing
    };
    for (const auto& [text, expected] : searches) {
        SCOPED_TRACE(text);
        f.pane->searchField()->setText(QString::fromUtf8(text));
        EXPECT_EQ(f.names(), expected);
    }
    // The last search text matches nothing and would keep the list empty, so it is cleared before
    // the order is checked.
    f.pane->searchField()->clear();
    f.pane->sortPopup()->setCurrentIndex(f.pane->sortPopup()->findData(QStringLiteral("name")));
    f.pane->sortPopupChanged();
    // Names compare without regard to case and with numbers by value, so "Take 2" comes before
    // "take 10". A plain character comparison would put "10" first and capitals ahead of small
    // letters.
    EXPECT_EQ(f.names(), (QStringList{"bridge", "Café", "Take 2", "take 10", "Verse intro"}));
    EXPECT_TRUE(f.document->isDocumentEdited());
    // Types: one off hides its labels.
    f.pane->removeTypesObject(QStringLiteral("marker"));
    EXPECT_EQ(f.names(), QStringList{"bridge"});
}

TEST(LabelsPane, CommandsEnableByTheirChecksAndUndoInOneStep)
{
    LabelsFixture f;
    // The location is just off a round value so that the quantize case has something to change. On
    // a whole second it might stay where it is, and the check below would fail.
    auto a = makeLabel("region", 1.0004, 2, "a");
    auto b = makeLabel("region", 2, 2, "b");
    auto c = makeLabel("marker", 5, 0, "c");
    LabelsFixture::add(f.layers[0], {a, b, c});
    f.endTurn();
    f.undo().removeAllActions();
    RowTableView* table = f.pane->table();
    auto select = [&](std::initializer_list<IndexSet::Index> rows) { table->selectRowIndexes(IndexSet(rows), false); };

    // Rows follow location, so 0, 1 and 2 are a, b and c. Neither region is locked, which is why
    // lock is offered and unlock is not.
    select({0, 1});
    EXPECT_TRUE(f.pane->validateAction("lock:", {}).enabled);
    EXPECT_FALSE(f.pane->validateAction("unlock:", {}).enabled);
    EXPECT_TRUE(f.pane->validateAction("join:", {}).enabled);
    EXPECT_FALSE(f.pane->validateAction("paste:", {}).enabled) << "all layers: no target";
    ActionSender toLoop;
    toLoop.representedObject = QStringLiteral("loop");
    EXPECT_TRUE(f.pane->validateAction("convertTo:", toLoop).enabled);
    // The menu item's represented object carries the type to convert to. A string that is not a
    // known type has to turn the command off even though labels are selected.
    ActionSender unknown;
    unknown.representedObject = QStringLiteral("nonsense");
    EXPECT_FALSE(f.pane->validateAction("convertTo:", unknown).enabled);
    table->deselectAll();
    EXPECT_FALSE(f.pane->validateAction("delete:", {}).enabled);
    EXPECT_FALSE(f.pane->validateAction("copy:", {}).enabled);

    struct Case {
        const char* action;
        QList<IndexSet::Index> rows;
        QVariant data;
        // Tells whether the command did its work. It runs after the turn is closed and before the
        // undo. It looks at the model and not at the rows, so it does not depend on the pane
        // refreshing.
        std::function<bool()> changed;
    };
    // Each case is counted from the same three labels. Joining a and b leaves two, deleting all
    // leaves none, and cutting c leaves two. The cases run one after another on the same labels,
    // so each relies on the undo of the one before.
    const Case cases[] = {
        {"lock:", {0, 1}, {}, [&] { return a->valueForUndefinedKey("locked").toBool() && b->valueForUndefinedKey("locked").toBool(); }},
        {"convertTo:", {0, 1}, QStringLiteral("loop"), [&] { return a->type() == "loop" && b->type() == "loop"; }},
        {"quantizeToTimeUnits:", {0}, {}, [&] { return a->location() != 1.0004; }},
        {"join:", {0, 1}, {}, [&] { return f.layers[0]->countOfLabels() == 2; }},
        {"delete:", {0, 1, 2}, {}, [&] { return f.layers[0]->countOfLabels() == 0; }},
        {"cut:", {2}, {}, [&] { return f.layers[0]->countOfLabels() == 2; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.action);
        // The selection is made anew for each case, since a command and its undo may leave other
        // rows selected than the next one needs.
        table->selectRowIndexes(IndexSet(k.rows), false);
        ActionSender sender;
        sender.representedObject = k.data;
        f.pane->performAction(QString::fromLatin1(k.action), sender);
        f.endTurn();
        EXPECT_TRUE(k.changed());
        ASSERT_TRUE(f.undo().canUndo());
        f.undo().undo();
        f.endTurn();
        // The stack was empty before the command, so if one undo empties it again the whole
        // command was a single group. A delete that registered each label in a group of its own
        // would still have two left here.
        EXPECT_FALSE(f.undo().canUndo()) << "one step";
        EXPECT_EQ(f.layers[0]->countOfLabels(), 3);
        EXPECT_EQ(a->type(), QStringLiteral("region"));
        EXPECT_FALSE(a->valueForUndefinedKey("locked").toBool());
        // Also drops the redo entry the undo left, so the next case starts from an empty manager.
        f.undo().removeAllActions();
    }
}

TEST(LabelsPane, PasteNeedsATargetLayerAndKeepsLocations)
{
    LabelsFixture f;
    LabelsFixture::add(f.layers[0], {makeLabel("marker", 7.25, 0, "m")});
    f.pane->table()->selectRowIndexes(IndexSet(0), false);
    // The copy comes first so that the pasteboard has labels on it. The refusals that follow are
    // then due to the missing target layer and not to an empty pasteboard.
    f.pane->performAction("copy:", {});
    EXPECT_FALSE(f.pane->validateAction("paste:", {}).enabled);
    f.pane->setLayerIndex(LabelsPane::CurrentLayer);
    // The current layer is cleared through its own flag, which leaves the workspace with none. The
    // current-layer choice then points at nothing, a different case from the all-layers one just
    // above.
    if (const auto current = f.workspace->currentLayer())
        current->setCurrent(false);
    ASSERT_FALSE(f.workspace->currentLayer());
    EXPECT_FALSE(f.pane->validateAction("paste:", {}).enabled);
    f.pane->performAction("paste:", {});  // no target: nothing, no crash
    f.pane->setLayerIndex(2);
    ASSERT_TRUE(f.pane->validateAction("paste:", {}).enabled);
    f.pane->performAction("paste:", {});
    ASSERT_EQ(f.layers[2]->countOfLabels(), 1);
    // The label keeps 7.25, so pasting does not shift it to the selection or to the start of the
    // view.
    EXPECT_EQ(f.layers[2]->objectInLabelsAtIndex(0)->location(), 7.25);
    // There are only three layers, so 9 is past the end. The pane must treat it as no target and
    // not use it as an index.
    f.pane->setLayerIndex(9);  // left over from another layer list
    EXPECT_FALSE(f.pane->validateAction("paste:", {}).enabled);
}

TEST(LabelsPane, ClicksRevealSelectAndFollowTheModelSelection)
{
    LabelsFixture f;
    DefaultsGuard defaults;
    auto marker = makeLabel("marker", 3, 0, "m");
    auto region = makeLabel("region", 40, 20, "r");
    LabelsFixture::add(f.layers[0], {marker, region});
    // The view covers 0 to 10 and the selection starts at 1. The marker at 3 is inside the view
    // and the region from 40 to 60 lies wholly outside it, which gives the reveal checks below one
    // label of each kind.
    f.workspace->setWaveformDisplayLocation(0);
    f.workspace->setWaveformDisplayLength(10);
    f.workspace->setSelectionRange({1, 1});
    RowTableView* table = f.pane->table();

    // Registered defaults: a double-click selects the marker's location only.
    table->selectRowIndexes(IndexSet(0), false);
    EXPECT_TRUE(marker->isSelected());
    // Selecting the row selects the label in the model but leaves the workspace's time selection
    // alone. That only follows a single click once the setting further down is on.
    EXPECT_EQ(f.workspace->selectionRange().location, 1);
    f.pane->doubleClick();
    EXPECT_EQ(f.workspace->selectionRange().location, 3);
    EXPECT_EQ(f.workspace->selectionRange().length, 0);
    EXPECT_EQ(f.workspace->waveformDisplayLocation(), 0);

    // Reveal: inside leaves the view; wider than the view widens and centres.
    defaults.set("LabelsPane_revealOnDoubleClick", true);
    f.pane->doubleClick();
    EXPECT_EQ(f.workspace->waveformDisplayLength(), 10);
    table->selectRowIndexes(IndexSet(1), false);
    EXPECT_FALSE(marker->isSelected());
    f.pane->doubleClick();
    // The region is 20 long and does not fit a view of 10, so the view widens to 22. Its middle is
    // 40 plus half of 20, which is 50, and half the new view is 11, so the view starts near 39.
    EXPECT_DOUBLE_EQ(f.workspace->waveformDisplayLength(), 22);
    // The workspace keeps the display location on its pixel grid.
    EXPECT_NEAR(f.workspace->waveformDisplayLocation(), 50 - 11, 0.1);

    // Labels selected in the model select their rows.
    defaults.set("LabelsPane_setSelectionOnSingleClick", true);
    // The region is deselected first so that one row is left selected. Both changes are made on
    // the labels and not on the table, so the row selection has to come from the pane watching the
    // model, and the time selection follows it to 3.
    region->setSelected(false);
    marker->setSelected(true);
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet(0));
    EXPECT_EQ(f.workspace->selectionRange().location, 3);
    // Deselecting every row leaves the workspace selection.
    table->deselectAll();
    EXPECT_EQ(f.workspace->selectionRange().location, 3);
    EXPECT_FALSE(marker->isSelected());
    // A double-click with nothing selected does nothing.
    f.pane->doubleClick();
}

TEST(LabelsPane, DoubleClickPlaysFromTheLabelWhenAsked)
{
    LabelsFixture f;
    DefaultsGuard defaults;
    defaults.set("LabelsPane_playOnDoubleClick", true);
    // Turned off so that the time selection can show whether playing moves it. It starts at 2, the
    // marker is at 0.5, and it must still be at 2 afterwards.
    defaults.set("LabelsPane_setSelectionOnDoubleClick", false);
    LabelsFixture::add(f.layers[0], {makeLabel("marker", 0.5, 0, "m")});
    f.workspace->setSelectionRange({2, 1});
    const auto stream = std::dynamic_pointer_cast<Stream>(f.document->stream());
    ASSERT_TRUE(stream);
    f.pane->table()->selectRowIndexes(IndexSet(0), false);
    f.pane->doubleClick();
    EXPECT_TRUE(waitUntil([&] { return stream->isPlaying(); }));
    EXPECT_EQ(f.workspace->selectionRange().location, 2) << "selection left alone";
    // Playback starts and stops some time after the call, so both are waited for. Waiting for the
    // stop also keeps the fixture from being torn down while the stream is still playing.
    stream->stopPlayback();
    EXPECT_TRUE(waitUntil([&] { return !stream->isPlaying(); }));
}

TEST(LabelsPane, DeleteKeyDeletesTheSelectedLabels)
{
    LabelsFixture f;
    LabelsFixture::add(f.layers[0], {makeLabel("marker", 1, 0, "a"), makeLabel("marker", 2, 0, "b")});
    f.pane->table()->selectRowIndexes(IndexSet(1), false);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // The event is handed to the pane directly, with no need for keyboard focus. A true result
    // means the pane took the key.
    EXPECT_TRUE(f.pane->keyPressed(*f.pane->table(), &del));
    EXPECT_EQ(f.names(), QStringList{"a"});
}

TEST(LabelsPane, DragsOnlyRangeLabelsAsArrangements)
{
    LabelsFixture f;
    // The layer needs channels of its own here, because the arrangements made from its labels are
    // checked for them. They are appended in turn, so L is at 0 and R at 1.
    for (const QString& abbreviation : {QStringLiteral("L"), QStringLiteral("R")}) {
        auto channel = Channel::channel();
        channel->setName(abbreviation == "L" ? "Left" : "Right");
        channel->setAbbreviation(abbreviation);
        f.layers[0]->insertChannels({channel}, IndexSet(IndexSet::Index(f.layers[0]->countOfChannels())));
    }
    auto one = makeLabel("region", 1, 2, "one");
    auto two = makeLabel("take", 4, 1, "two");
    auto marker = makeLabel("marker", 0, 0, "m");
    LabelsFixture::add(f.layers[0], {one, two, marker});
    // A pasteboard of its own keeps the test away from the shared ones. It is released by hand at
    // the end.
    const auto board = Pasteboard::withUniqueName();
    // One label without a range is enough to refuse the whole list; the region beside it is not
    // written on its own. With two range labels the write succeeds, and the arrangements come back
    // in the order given.
    EXPECT_FALSE(LabelsPane::writeLabelsAsArrangements({one, marker}, *board));
    ASSERT_TRUE(LabelsPane::writeLabelsAsArrangements({one, two}, *board));
    const auto arrangements = board->readObjects<Arrangement>();
    ASSERT_EQ(arrangements.size(), 2u);
    EXPECT_EQ(arrangements[0]->name(), QStringLiteral("one"));
    EXPECT_EQ(arrangements[1]->name(), QStringLiteral("two"));
    ASSERT_EQ(arrangements[0]->countOfChannels(), 2);
    EXPECT_EQ(arrangements[0]->channelAt(1)->abbreviation(), QStringLiteral("R"));
    board->releaseGlobally();
}

TEST(LabelsPane, RowsShowTheLabelAndHoldNoObservationOnceCleared)
{
    LabelsFixture f;
    f.document->setTimeFormat(QBLTimeFormatter::SecondsMilliseconds);
    auto region = makeLabel("region", 1, 2, "r");
    auto marker = makeLabel("marker", 3, 0);
    LabelsFixture::add(f.layers[0], {region, marker});
    // The region at 1 is row 0 and the marker at 3 is row 1. Passing true asks the table to make
    // the row's view if there is none yet.
    auto* regionRow = qobject_cast<LabelsPaneTableCellView*>(f.pane->table()->viewAtRow(0, true));
    auto* markerRow = qobject_cast<LabelsPaneTableCellView*>(f.pane->table()->viewAtRow(1, true));
    ASSERT_TRUE(regionRow && markerRow);
    EXPECT_EQ(markerRow->textField()->text(), QString());
    const QString regionText = regionRow->detailsTextField()->text();
    EXPECT_TRUE(regionText.contains(QStringLiteral(" - "))) << regionText.toStdString();
    EXPECT_FALSE(markerRow->detailsTextField()->text().contains(QStringLiteral(" - ")));
    // The row already exists at this point, so a changed text shows that it follows the document's
    // time format and does not only read it when it is made.
    f.document->setTimeFormat(QBLTimeFormatter::HoursMinutesSecondsMilliseconds);
    EXPECT_NE(regionRow->detailsTextField()->text(), regionText);

    // The lock dot shows with the lock, one point further left on a range.
    EXPECT_TRUE(regionRow->lockImageLayer()->isHidden());
    region->setValueForUndefinedKey(true, QStringLiteral("locked"));
    marker->setValueForUndefinedKey(true, QStringLiteral("locked"));
    EXPECT_FALSE(regionRow->lockImageLayer()->isHidden());
    EXPECT_EQ(regionRow->lockImageLayer()->position(), QPointF(7.5, 10.5));
    EXPECT_EQ(markerRow->lockImageLayer()->position(), QPointF(8.5, 10.5));
    EXPECT_FALSE(regionRow->labelImageLayer()->contents().isNull());

    // Renaming in the row renames the label, undoably.
    f.endTurn();
    f.undo().removeAllActions();
    regionRow->textField()->setText(QStringLiteral("Verse"));
    // Typing marks the field as modified but setting the text in code does not, so the mark is set
    // by hand before the handler that ends an edit is called.
    regionRow->textField()->setModified(true);
    regionRow->nameChanged();
    EXPECT_EQ(region->valueForUndefinedKey(QStringLiteral("name")).toString(), QStringLiteral("Verse"));
    f.endTurn();
    f.undo().undo();
    // The undo changes the label, and the existing row has to show the old name again without
    // being rebuilt by the test.
    EXPECT_EQ(regionRow->textField()->text(), QStringLiteral("r"));

    // Checked before the labels go, so that the zero afterwards means the observations were
    // dropped and not that there never were any. The test still holds both labels, so they outlive
    // their removal from the layer and the row has to let go of them itself.
    EXPECT_GT(regionRow->observationCount(), 0u);
    f.layers[0]->removeLabelsAtIndexes(IndexSet{0, 1});
    processEvents();
    EXPECT_EQ(regionRow->observationCount(), 0u);
    EXPECT_FALSE(regionRow->label());
}

TEST(LabelsPane, ALargerSystemFontGrowsTheRowsAndKeepsTheSortTitleWhole)
{
    // Set before the fixture is made so that the widgets are built with this font. The inner block
    // destroys the window before the old font comes back.
    const ScopedApplicationFont large(13);
    {
        LabelsFixture f;
        // The geometry is only meaningful once the window is shown, the labels pane is the current
        // one and the events that lay it out have run.
        f.window->show();
        f.window->detailsArea()->setCurrentPaneIdentifier(QStringLiteral("labels"));
        LabelsFixture::add(f.layers[0], {makeLabel("region", 1, 2, "Verse")});
        processEventsFor(0);

        // The sort pop-up keeps the width its longest title needs.
        QComboBox* sort = f.pane->sortPopup();
        EXPECT_GE(sort->width(), sort->sizeHint().width());
        EXPECT_LE(f.pane->layersPopup()->geometry().right(), sort->geometry().left());

        // Both lines of a row fit their fonts and the row.
        auto* row = qobject_cast<LabelsPaneTableCellView*>(f.pane->table()->viewAtRow(0, true));
        ASSERT_TRUE(row);
        for (QWidget* line : {static_cast<QWidget*>(row->textField()), static_cast<QWidget*>(row->detailsTextField())}) {
            EXPECT_GE(line->height(), QFontMetrics(line->font()).height()) << line->metaObject()->className();
            // The bottom of a QRect is its last pixel row, one less than top plus height, so the
            // limit is the row's height minus one.
            EXPECT_LE(line->geometry().bottom(), row->height() - 1) << line->metaObject()->className();
        }
        EXPECT_LE(row->textField()->geometry().bottom(), row->detailsTextField()->geometry().top());
    }
}

TEST(LabelsPane, LayoutKeepsWhatReadsAndIgnoresTheRest)
{
    LabelsFixture f;
    // "loop" is given twice and counts once, since the types are kept as a set. This layout is
    // valid throughout and serves as the base the bad ones must leave untouched.
    f.pane->setLayout({{"labelsPaneLayerIndex", qint64(1)},
                       {"labelsPaneSortKey", "name"},
                       {"labelsPaneTypes", QVariantList{"loop", "marker", "loop"}}});
    EXPECT_EQ(f.pane->layerIndex(), 1);
    EXPECT_EQ(f.pane->types(), (QSet<QString>{"loop", "marker"}));
    const QVariantMap kept = f.pane->layout();
    // Each value has a type that does not fit its key: text for the index, a number for the sort
    // key, and numbers for the type names. The next call has a number that is out of range. None
    // of them may fall back to a default, so the layout must still equal the earlier copy.
    f.pane->setLayout({{"labelsPaneLayerIndex", "two"}, {"labelsPaneSortKey", 3}, {"labelsPaneTypes", QVariantList{1, 2}}});
    f.pane->setLayout({{"labelsPaneLayerIndex", -40.0}});
    EXPECT_EQ(f.pane->layout(), kept);
    // A QSet has no order of its own, so this shows that the layout writes the types in a settled
    // one. Otherwise two equal sets could give unequal layouts.
    EXPECT_EQ(kept.value("labelsPaneTypes"), (QVariantList{"loop", "marker"}));
}

TEST(LabelsPane, OptionsPopoverFollowsTheTypesAndWritesTheDefaults)
{
    LabelsFixture f;
    DefaultsGuard defaults;
    // The key is noted without setting a value, because the click on the last button below writes
    // it and the guard then removes it.
    defaults.keys.append("LabelsPane_playOnDoubleClick");
    f.pane->openDisplayOptionsPopover();
    auto* options = dynamic_cast<LabelsPaneDisplayOptionsPopoverContent*>(f.window->popover()->contentViewController().get());
    ASSERT_TRUE(options);
    ASSERT_EQ(options->buttons().size(), 12);
    EXPECT_EQ(options->buttons()[1]->property("type").toString(), QStringLiteral("region"));
    QCheckBox* loops = options->buttonForType("loop");
    EXPECT_TRUE(loops->isChecked());
    // Checks both directions: the click takes the type out of the pane, and adding the type back
    // in the pane checks the button again without a click.
    loops->click();
    EXPECT_FALSE(f.pane->types().contains("loop"));
    f.pane->addTypesObject("loop");
    EXPECT_TRUE(loops->isChecked());
    options->clickButtons().last()->click();
    EXPECT_TRUE(UserDefaults::standard().boolForKey("LabelsPane_playOnDoubleClick"));
    f.window->popover()->close();
    processEvents();
    // Closing has to cut both ties to the pane, the content's pointer to it and its observations.
    // Either one left behind could reach a pane that has since been destroyed.
    EXPECT_EQ(options->labelsPane(), nullptr);
    EXPECT_EQ(options->observations().count(), 0u);
}

TEST(LabelsPane, ChoicesLiveWithEachWorkspaceThroughASavedPackage)
{
    LabelsFixture f;
    const auto first = f.workspace;
    f.pane->setLayerIndex(1);
    f.pane->setSortKey(QStringLiteral("name"));
    f.pane->removeTypesObject(QStringLiteral("cue"));
    auto second = Workspace::workspace();
    f.document->insertWorkspaces({second}, IndexSet(1));
    f.document->setCurrentWorkspace(second);
    EXPECT_EQ(f.pane->currentWorkspace(), second);
    // The pane now works on the second workspace, so this key must be stored there. Going back to
    // the first has to bring back "name", layer 1 and the missing "cue" type.
    f.pane->setSortKey(QStringLiteral("length"));
    f.document->setCurrentWorkspace(first);
    EXPECT_EQ(f.pane->sortKey(), QStringLiteral("name"));
    EXPECT_EQ(f.pane->layerIndex(), 1);
    EXPECT_FALSE(f.pane->types().contains(QStringLiteral("cue")));

    QTemporaryDir folder;
    const QUrl url = QUrl::fromLocalFile(folder.path() + QStringLiteral("/Labels.sonavel"));
    bool saved = false;
    f.document->saveToURL(url, DocumentBase::SaveOperation::SaveAs, [&](const PlatformError* error) { saved = !error; });
    // The completion block sets the flag, so the save is waited for and pending events are run
    // before it is read. The flag starts false, which means a block that never ran also counts as
    // a failure.
    f.document->waitForSaves();
    QCoreApplication::processEvents();
    ASSERT_TRUE(saved);
    PlatformError error;
    auto reopened = std::dynamic_pointer_cast<Document>(DocumentController::shared().openDocument(url, &error));
    ASSERT_TRUE(reopened);
    // The reopened document gets a new window with its own labels pane, so the choices read below
    // do not come from the pane that set them.
    auto window = std::shared_ptr<WindowController>(new WindowController);
    reopened->addWindowController(window);
    auto* pane = dynamic_cast<LabelsPane*>(window->detailsArea()->paneForIdentifier(QStringLiteral("labels")));
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->sortKey(), QStringLiteral("name"));
    EXPECT_EQ(pane->layerIndex(), 1);
    // Twelve types less "cue". The second workspace, at index 1, must have kept its own sort key
    // as well.
    EXPECT_EQ(pane->types().size(), 11);
    reopened->setCurrentWorkspace(reopened->objectInWorkspacesAtIndex(1));
    EXPECT_EQ(pane->sortKey(), QStringLiteral("length"));
    reopened->close();
}

TEST(LabelsPaneImages, MarkerLockedRegionHoveredAndSelectedRows)
{
    LabelsFixture f;
    f.document->setTimeFormat(QBLTimeFormatter::SecondsMilliseconds);
    auto region = makeLabel("region", 1, 2.5, "Verse");
    region->setValueForUndefinedKey(true, QStringLiteral("locked"));
    LabelsFixture::add(f.layers[0], {makeLabel("marker", 0.5, 0, "Count in"), region, makeLabel("loop", 4, 2, "Groove")});
    RowTableView* table = f.pane->table();
    // By location the rows are the marker at 0.5, the locked region at 1 and the loop at 4, so row
    // 2 is the loop. The image names further down are indexed by these row numbers.
    table->selectRowIndexes(IndexSet(2), false);
    auto* hovered = qobject_cast<LabelsPaneTableCellView*>(table->viewAtRow(1, true));
    ASSERT_TRUE(hovered);
    // The pointer cannot enter offscreen: the row is told it is inside.
    hovered->setMouseIn(true);
    hovered->updateFrames(false);
    processEvents();
    const char* names[] = {"labels-row-marker", "labels-row-locked-region-hovered", "labels-row-selected"};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(names[row]);
        // The table paints the selection behind the row's widget.
        const QRect rect = table->rectOfRow(row);
        const QImage image = table->viewport()->grab(rect).toImage();
        EXPECT_TRUE(compareWithReference(image, QString::fromLatin1(names[row])));
    }
}

namespace {

// The listed roles are greys, so one number serves for red, green and blue. The highlight is set
// apart because it is a colour. Roles not named here keep the values of the default palette.
QPalette darkPalette()
{
    QPalette palette;
    for (const auto& [role, grey] : std::initializer_list<std::pair<QPalette::ColorRole, int>>{
             {QPalette::Window, 50}, {QPalette::WindowText, 235}, {QPalette::Base, 35}, {QPalette::Text, 235},
             {QPalette::Button, 58}, {QPalette::ButtonText, 235}, {QPalette::Mid, 90}})
        palette.setColor(role, QColor(grey, grey, grey));
    palette.setColor(QPalette::Highlight, QColor(47, 101, 202));
    return palette;
}

}  // namespace

// Writes the window, a row's popover and the options popover as pictures
// into SONAVEL_LABELS_SHOTS, for a person to look at.
TEST(LabelsPaneShots, WindowAndPopovers)
{
    // Nothing is compared here, so a normal run without the folder skips the test before it builds
    // a window.
    const QString dir = qEnvironmentVariable("SONAVEL_LABELS_SHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "SONAVEL_LABELS_SHOTS not set";
    LabelsFixture f;
    const bool dark = qEnvironmentVariable("SONAVEL_LABELS_DARK") == QLatin1String("1");
    if (dark)
        f.window->setPalette(darkPalette());
    f.window->resize(1100, 700);
    auto locked = makeLabel("region", 1, 2.5, "Verse intro");
    locked->setValueForUndefinedKey(true, QStringLiteral("locked"));
    LabelsFixture::add(f.layers[0], {makeLabel("marker", 0.5, 0, "Count in"), locked, makeLabel("loop", 4, 2, "Groove")});
    LabelsFixture::add(f.layers[1], {makeLabel("track", 0, 30, "Track 1"), makeLabel("note", 7, 0, "Fix the click")});
    LabelsFixture::add(f.layers[2], {makeLabel("sync", 3, 0, "Slate"), makeLabel("event", 9, 1, "Clap"),
                                     makeLabel("cue", 12, 0, "Chorus"), makeLabel("take", 14, 3, "Take 2")});
    processEvents();
    // Across all layers the order by location is the track at 0, the marker at 0.5, the locked
    // region at 1 and the sync label at 3. Row 2 is the locked region, and rows 1 and 3, opened
    // below, are the marker and the sync label.
    f.pane->table()->selectRowIndexes(IndexSet(2), false);
    processEvents();
    // Puts the palette and the scale into the file names, for example "dark-2" or, with neither
    // variable set, "light-1", so runs with other settings do not overwrite each other's pictures.
    const QString suffix = QStringLiteral("%1-%2").arg(dark ? "dark" : "light").arg(qEnvironmentVariable("QT_SCALE_FACTOR", "1"));
    f.window->grab().save(dir + QStringLiteral("/window-%1.png").arg(suffix));
    for (int row : {1, 3}) {
        auto* cell = qobject_cast<LabelsPaneTableCellView*>(f.pane->table()->viewAtRow(row, true));
        ASSERT_TRUE(cell);
        // The row is told the pointer is inside before its popover opens, as it would be for a
        // user. Each popover is then closed and the events run, so that it does not show in the
        // next picture.
        cell->mouseEntered();
        cell->openPopover();
        processEvents();
        f.window->grab().save(dir + QStringLiteral("/popover%1-%2.png").arg(row).arg(suffix));
        f.window->popover()->close();
        processEvents();
    }
    f.pane->openDisplayOptionsPopover();
    processEvents();
    f.window->grab().save(dir + QStringLiteral("/options-%1.png").arg(suffix));
    f.window->popover()->close();
}
