// The channels bar in a document window over layers made from sox-made
// mono, stereo and six-channel files: following the current layer, the
// commands with their checks and undo steps, drags, selection clicks and
// the cells.

#include "tests/project/window/WindowTestSupport.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/WidgetExtension.h"
#include "project/bars/ChannelsBar.h"
#include "project/bars/ChannelsBarCells.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/jobs/ImportOperation.h"
#include "project/window/ContentArea.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Runs a tool and returns its trimmed output. The code starts at -1, so a run that never sets it
// fails the check too. The check is not fatal, so the caller carries on with whatever was
// returned.
QString run(const char* tool, const QStringList& arguments)
{
    int code = -1;
    const QByteArray output = runToolForOutput(QString::fromLatin1(tool), arguments, &code);
    EXPECT_EQ(code, 0) << tool;
    return QString::fromUtf8(output).trimmed();
}

// Made before any test starts a thread.
struct SoxFiles : ::testing::Environment {
    // Writes c1.wav, c2.wav and c6.wav, each 3 s long. The distinct channel counts are what
    // ChannelsFixture later sorts the imported assets by.
    void SetUp() override
    {
        dir = std::make_unique<QTemporaryDir>();
        for (int channels : {1, 2, 6})
            run("sox", {"-R", "-n", "-b", "16", "-r", "44100", "-c", QString::number(channels), path(channels), "synth",
                        "3", "sine", "440"});
    }
    void TearDown() override { dir.reset(); }
    static QString path(int channels) { return dir->filePath(QStringLiteral("c%1.wav").arg(channels)); }
    // Static so that path() works without an instance. It is set only between SetUp and TearDown,
    // and path() must not be called outside that time.
    static inline std::unique_ptr<QTemporaryDir> dir;
};
// Registered while static objects are initialized, before the tests run. GoogleTest takes
// ownership of the environment, so nothing here deletes it.
[[maybe_unused]] auto* const soxFiles = ::testing::AddGlobalTestEnvironment(new SoxFiles);

// A document window with the three files imported and one layer made from each. Tests change the
// model or the bar, call settle() to close the undo step, and compare the bar with the layer's
// channels.
struct ChannelsFixture : WindowFixture {
    ChannelsBar* bar = nullptr;
    std::shared_ptr<Workspace> workspace;
    // These stay null unless exactly three layers were made, and are then set together. Tests
    // therefore assert on one of them before using any.
    LayerPtr mono, stereo, six;

    // Passing false leaves animations their durations, which the fade test needs to catch a row
    // while it is still fading in.
    explicit ChannelsFixture(bool zeroDurations = true) : WindowFixture(zeroDurations)
    {
        workspace = document->currentWorkspace();
        // The imports run as jobs the jobs library registers when it loads.
        EXPECT_TRUE(std::make_shared<ImportOperation>());
        document->importItems({QUrl::fromLocalFile(SoxFiles::path(1)), QUrl::fromLocalFile(SoxFiles::path(2)),
                               QUrl::fromLocalFile(SoxFiles::path(6))},
                              {});
        // The assets' arrangements are read below, so the imports must have finished first.
        EXPECT_TRUE(waitUntil([&] { return settled(); }, 60000));
        QList<std::shared_ptr<Asset>> assets;
        for (qsizetype i = 0; i < document->countOfAssets(); ++i)
            assets.append(document->objectInAssetsAtIndex(i));
        // The assets are put in order by channel count rather than by their order in the document.
        // The counts 1, 2 and 6 are distinct, so the sort has one possible result, and the layers
        // can be taken as mono, stereo and six by index.
        std::sort(assets.begin(), assets.end(),
                  [](const auto& a, const auto& b) { return a->arrangement()->countOfChannels() < b->arrangement()->countOfChannels(); });
        workspace->insertAssets(assets, IndexSet(IndexSet::Range{0, IndexSet::Index(assets.size())}));
        const auto layers = workspace->layers();
        if (layers.size() == 3) {
            mono = layers[0];
            stereo = layers[1];
            six = layers[2];
        }
        bar = dynamic_cast<ChannelsBar*>(window->contentArea()->barForClassName(QStringLiteral("ChannelsBar")));
        if (bar) {
            bar->setExpanded(true);
            QCoreApplication::processEvents();
            // A fixed size keeps the rows' geometry independent of how the window lays out the
            // bar.
            bar->table()->resize(400, 300);
        }
        // Closes the undo group of the setup, so that it does not run on into a test's first step.
        settle();
    }
    bool settled() const
    {
        // The count is checked first: a document with no assets yet has no running operations
        // either and would otherwise pass as settled.
        if (document->countOfAssets() < 3)
            return false;
        for (qsizetype i = 0; i < document->countOfAssets(); ++i)
            if (document->objectInAssetsAtIndex(i)->operation())
                return false;
        return true;
    }
    void show(const LayerPtr& layer)
    {
        workspace->setCurrentLayer(layer);
        settle();
    }
    // A snapshot of the layer's channels in order. The lists hold shared pointers, so comparing
    // two of them checks the identity and order of the channels, not their content.
    static QList<ChannelPtr> channels(const LayerPtr& layer)
    {
        QList<ChannelPtr> list;
        for (qsizetype i = 0; i < layer->countOfChannels(); ++i)
            list.append(layer->objectInChannelsAtIndex(i));
        return list;
    }
    UndoManager& undo() { return *workspace->undoManager(); }
    // Ends the event's undo group, as the event loop does.
    void settle()
    {
        // Events run first, so that changes they bring about still belong to the group that is
        // closed next.
        QCoreApplication::processEvents();
        undo().endUndoGrouping();
    }
    RowTableView& table() { return *bar->table(); }
    // A contextual click on `row`: the menu it opens (deleted by the caller).
    QMenu* contextMenu(int row)
    {
        const QPoint local = table().rectOfRow(row).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, local, table().viewport()->mapToGlobal(local));
        QCoreApplication::sendEvent(table().viewport(), &event);
        // A test that resets its pointer with a new call here opens the new menu before the old
        // one is deleted. The table then has two menus as children, and the last is the newest.
        const auto menus = table().findChildren<QMenu*>();
        return menus.isEmpty() ? nullptr : menus.last();
    }
    // Matches the whole title and returns null when no action has it.
    static QAction* item(QMenu& menu, const QString& title)
    {
        for (QAction* action : menu.actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }
};

// An effect whose processor takes only two channels in and out.
EffectPtr stereoOnlyEffect()
{
    auto effect = Effect::effect();
    // The inner list is wrapped in a QVariant to stay one element of the outer list, giving a
    // single configuration of two in and two out.
    EXPECT_TRUE(effect->setSettings({{QStringLiteral("class"), QStringLiteral("InvertPhaseAudioProcessor")},
                                     {QStringLiteral("channelConfigurations"), QVariantList{QVariant(QVariantList{2, 2})}}}));
    return effect;
}

}  // namespace

TEST(ChannelsBar, FollowsTheCurrentLayerAndFadesInAddedChannels)
{
    ChannelsFixture f(false);
    ASSERT_TRUE(f.bar && f.six);
    EXPECT_EQ(f.mono->countOfChannels(), 1);
    EXPECT_EQ(f.stereo->countOfChannels(), 2);
    EXPECT_EQ(f.six->countOfChannels(), 6);
    for (const auto& layer : {f.stereo, f.six, f.mono}) {
        // Set directly rather than through show(), so no events are processed in between and the
        // bar has to follow within the call.
        f.workspace->setCurrentLayer(layer);
        // At once, without a fade.
        EXPECT_EQ(f.bar->displayedChannels(), ChannelsFixture::channels(layer));
        EXPECT_EQ(f.table().numberOfRows(), layer->countOfChannels());
        QWidget* row = f.table().viewAtRow(0, true);
        ASSERT_TRUE(row);
        EXPECT_FALSE(row->graphicsEffect());
    }
    // The master layer has no arrangement: nothing.
    f.workspace->setCurrentLayer(f.workspace->masterLayer());
    EXPECT_TRUE(f.bar->displayedChannels().isEmpty());
    EXPECT_FALSE(f.bar->validateAction("add:", {}).enabled);

    f.show(f.stereo);
    // With the history emptied, the undo further down can only take back the added channel.
    f.undo().removeAllActions();
    f.table().selectRowIndexes(IndexSet(IndexSet::Index(0)), false);
    f.bar->performAction("add:", {});
    ASSERT_EQ(f.stereo->countOfChannels(), 3);
    // After the last selected row, fading in.
    EXPECT_EQ(f.bar->displayedChannels(), ChannelsFixture::channels(f.stereo));
    // Row 0 was selected, so the new channel is at row 1 and the former second channel has moved
    // to row 2.
    QWidget* added = f.table().viewAtRow(1);
    ASSERT_TRUE(added);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(added->graphicsEffect());
    ASSERT_TRUE(fade);
    // No events have been processed since the command, so the fade cannot have run to its end yet.
    EXPECT_LT(fade->opacity(), 1.0);
    // Cells show their own channel.
    auto* view = f.bar->rowView(2);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->nameCell()->channel(), f.stereo->objectInChannelsAtIndex(2));
    // The undo group must be closed before undo() is called, or the step would still be open.
    f.settle();
    f.undo().undo();
    EXPECT_EQ(f.stereo->countOfChannels(), 2);
    EXPECT_EQ(f.bar->displayedChannels(), ChannelsFixture::channels(f.stereo));

    // Layers that left and came back are followed again, from one of them
    // to another too.
    f.show(f.mono);
    // Both layers go in one step, so one undo brings both back. The mono layer is current
    // meanwhile, so the bar is showing neither of them when they leave.
    f.workspace->removeLayersAtIndexes(IndexSet{IndexSet::Index(f.workspace->indexOfObjectInLayers(f.stereo.get())),
                                                IndexSet::Index(f.workspace->indexOfObjectInLayers(f.six.get()))});
    f.settle();
    f.undo().undo();
    for (const auto& layer : {f.stereo, f.six}) {
        f.workspace->setCurrentLayer(layer);
        EXPECT_EQ(f.bar->displayedChannels(), ChannelsFixture::channels(layer));
    }
}

TEST(ChannelsBar, DropsMoveOrCopyBetweenRowsOfThisTableOnly)
{
    ChannelsFixture f;
    ASSERT_TRUE(f.bar && f.six);
    f.show(f.six);
    // Five channels remain, so drop row 4 is the gap before the last row and drop row 5 is the
    // end.
    f.six->removeChannelsAtIndexes(IndexSet(IndexSet::Index(5)));
    f.settle();
    f.undo().removeAllActions();
    const auto before = ChannelsFixture::channels(f.six);
    ASSERT_EQ(before.size(), 5);

    // Where a point proposes a drop: row edges are between rows.
    const QRect row2 = f.table().rectOfRow(2);
    // The pair holds the row and whether the drop is onto it. The lower edge of row 2 gives row 3
    // with false, the gap below it.
    EXPECT_EQ(f.bar->proposedDrop(QPointF(10, row2.top() + 1)), std::make_pair(2, false));
    EXPECT_EQ(f.bar->proposedDrop(QPointF(10, row2.center().y())), std::make_pair(2, true));
    EXPECT_EQ(f.bar->proposedDrop(QPointF(10, row2.bottom())), std::make_pair(3, false));

    ASSERT_TRUE(Pasteboard::drag()->writeObjects(std::vector<ChannelPtr>{before[0], before[1]}));
    // The position is left empty because validateDrop and acceptDrop are given the row directly.
    // The second field names the source of the drag, which is what sets this apart from the
    // foreign one below.
    DropInfo info{Pasteboard::drag(), &f.table(), DragOperation::Every, {}};
    EXPECT_EQ(f.bar->validateDrop(info, 4, true), DragOperation::None) << "onto a row";
    QWidget elsewhere;
    DropInfo foreign{Pasteboard::drag(), &elsewhere, DragOperation::Every, {}};
    EXPECT_EQ(f.bar->validateDrop(foreign, 4, false), DragOperation::None) << "from another table";
    EXPECT_EQ(f.bar->validateDrop(info, 4, false), DragOperation::Every);

    // Rows 0 and 1 dropped at row 4 of five land at 2 and 3, one step.
    ASSERT_TRUE(f.bar->acceptDrop(info, 4));
    // The drop row counts the rows as they were before the move. Taking out rows 0 and 1 shifts
    // gap 4 down to index 2, so 0 1 2 3 4 becomes 2 3 0 1 4.
    EXPECT_EQ(ChannelsFixture::channels(f.six), (QList<ChannelPtr>{before[2], before[3], before[0], before[1], before[4]}));
    // Every row follows its own channel.
    EXPECT_EQ(f.bar->displayedChannels(), ChannelsFixture::channels(f.six));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(f.bar->rowView(i)->nameCell()->channel(), f.six->objectInChannelsAtIndex(i)) << i;
    f.settle();
    f.undo().undo();
    EXPECT_EQ(ChannelsFixture::channels(f.six), before);

    // With the copy modifier: copies under duplicate names at the drop row.
    ASSERT_TRUE(Pasteboard::drag()->writeObjects(std::vector<ChannelPtr>{before[0], before[1]}));
    DropInfo copy{Pasteboard::drag(), &f.table(), DragOperation::Copy, {}};
    ASSERT_EQ(f.bar->validateDrop(copy, 5, false), DragOperation::Copy);
    ASSERT_TRUE(f.bar->acceptDrop(copy, 5));
    // A copy removes nothing: 5 + 2 = 7, with the originals still in the first five places.
    ASSERT_EQ(f.six->countOfChannels(), 7);
    EXPECT_EQ(ChannelsFixture::channels(f.six).mid(0, 5), before);
    for (int i = 0; i < 2; ++i) {
        const auto made = f.six->objectInChannelsAtIndex(5 + i);
        // The copies must be new objects whose names differ from the originals' but begin with
        // them.
        EXPECT_FALSE(before.contains(made));
        EXPECT_NE(made->name(), before[i]->name());
        EXPECT_TRUE(made->name().startsWith(before[i]->name())) << made->name().toStdString();
    }
    f.settle();
    f.undo().undo();
    EXPECT_EQ(ChannelsFixture::channels(f.six), before);
}

TEST(ChannelsBar, DragsShowALineWhereTheDropWouldLand)
{
    ChannelsFixture f;
    ASSERT_TRUE(f.bar && f.six);
    f.show(f.six);
    ChannelsBarTableView& table = *f.bar->table();
    ASSERT_EQ(table.numberOfRows(), 6);
    ASSERT_TRUE(Pasteboard::drag()->writeObjects(std::vector<ChannelPtr>{f.six->objectInChannelsAtIndex(0)}));
    QWidget elsewhere;
    // The line's middle, or -1 while none shows.
    auto line = [&]() -> int {
        // The indicator may be missing or merely hidden, and both count as no line.
        const QWidget* indicator = table.dropIndicator();
        if (!indicator || indicator->isHidden())
            return -1;
        return indicator->geometry().top() + indicator->height() / 2;
    };
    const QRect row2 = table.rectOfRow(2);
    // QRect::bottom() is the last pixel row inside the rectangle, so the edge below the last row
    // is bottom() + 1. A row with its top at 100 and a height of 20 has bottom 119 and its lower
    // edge at 120.
    const QRect last = table.rectOfRow(5);
    struct Case {
        const char* name;
        QPointF point;
        QWidget* source;
        int row;   // the drop row shown, -1 none
        int y;     // the line's middle, -1 none
    } cases[] = {
        {"top edge of row 2", QPointF(10, row2.top() + 1), &table, 2, row2.top()},
        {"onto row 2", QPointF(10, row2.center().y()), &table, -1, -1},
        {"bottom edge of the last row", QPointF(10, last.bottom()), &table, 6, last.bottom() + 1},
        {"from another table", QPointF(10, row2.top() + 1), &elsewhere, -1, -1},
        {"below the rows", QPointF(10, last.bottom() + 30), &table, 6, last.bottom() + 1},
    };
    // The cases share one table and run in order. Each one that shows no line follows one that
    // does, so it also proves that the earlier line is taken away.
    for (const Case& c : cases) {
        DropInfo info{Pasteboard::drag(), c.source, DragOperation::Every, c.point};
        const quint64 operation = f.bar->dragMoved(info);
        EXPECT_EQ(operation != DragOperation::None, c.row >= 0) << c.name;
        EXPECT_EQ(table.dropRow(), c.row) << c.name;
        EXPECT_EQ(line(), c.y) << c.name;
    }

    // The line is drawn in the highlight colour across the rows.
    DropInfo between{Pasteboard::drag(), &table, DragOperation::Every, QPointF(10, row2.top() + 1)};
    f.bar->dragMoved(between);
    const QImage image = table.viewport()->grab().toImage();
    // Taken at the top of row 2, where the line's middle is, and halfway across the table.
    const QColor ink = image.pixelColor(table.viewport()->width() / 2, row2.top()).toRgb();
    const QColor highlight = table.palette().color(QPalette::Highlight).toRgb();
    // The differences in red, green and blue are added up, and a total of 6 leaves room for small
    // deviations in drawing.
    EXPECT_LE(std::abs(ink.red() - highlight.red()) + std::abs(ink.green() - highlight.green()) +
                  std::abs(ink.blue() - highlight.blue()),
              6)
        << ink.name().toStdString();

    // A drag leaving or ending takes the line with it (Qt delivers those
    // events only in a real drag).
    f.bar->dragEnded();
    EXPECT_EQ(table.dropRow(), -1);
    EXPECT_EQ(line(), -1);
}

TEST(ChannelsBar, ReorderingAChannelAndItsDuplicateKeepsRowsOnTheirObjects)
{
    ChannelsFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    f.show(f.mono);
    f.table().selectRowIndexes(IndexSet(IndexSet::Index(0)), false);
    f.bar->performAction("duplicate:", {});
    f.settle();
    const auto pair = ChannelsFixture::channels(f.mono);
    ASSERT_EQ(pair.size(), 2);
    // The copy has as many edits as its original, so rows matched by content could be mixed up.
    // The checks below therefore compare the channel objects themselves.
    EXPECT_EQ(pair[1]->countOfEdits(), pair[0]->countOfEdits());
    // One change reorders them.
    f.mono->moveChannels({pair[1]}, IndexSet(IndexSet::Index(0)));
    EXPECT_EQ(f.bar->displayedChannels(), (QList<ChannelPtr>{pair[1], pair[0]}));
    EXPECT_EQ(f.bar->rowView(0)->nameCell()->channel(), pair[1]);
    EXPECT_EQ(f.bar->rowView(1)->nameCell()->channel(), pair[0]);
    EXPECT_EQ(f.bar->rowView(0)->nameCell()->textField()->text(), pair[1]->name());
}

TEST(ChannelsBar, ContextualRowsToggleStateAndTheDeleteKey)
{
    ChannelsFixture f;
    ASSERT_TRUE(f.bar && f.six);
    f.show(f.six);
    f.undo().removeAllActions();
    const auto channels = ChannelsFixture::channels(f.six);
    // Channel 3 is switched off so that the selection of rows 1 and 3 holds one channel of each
    // state.
    channels[3]->setEnabled(false);
    f.settle();
    f.table().selectRowIndexes(IndexSet{1, 3}, false);
    const QString toggle = "Enabled";

    // Row 0 clicked: row 0 alone, all on.
    std::unique_ptr<QMenu> menu(f.contextMenu(0));
    ASSERT_TRUE(menu);
    QAction* item = ChannelsFixture::item(*menu, toggle);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isChecked());
    // The item's icon is the dash that marks a mixed state, so it must be missing here.
    EXPECT_TRUE(item->icon().isNull());
    // Choosing it with the state on turns row 0 off, one step.
    item->trigger();
    EXPECT_FALSE(channels[0]->isEnabled());
    // Row 1 is selected but was not clicked. A click outside the selection acts on the clicked row
    // alone.
    EXPECT_TRUE(channels[1]->isEnabled());
    f.settle();
    f.undo().undo();
    EXPECT_TRUE(channels[0]->isEnabled());

    // Row 3 clicked (selected): rows 1 and 3, one on and one off: mixed.
    menu.reset(f.contextMenu(3));
    item = ChannelsFixture::item(*menu, toggle);
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(item->icon().isNull());
    // Choosing the item in a mixed state turns everything on: channel 1 stays on and channel 3
    // joins it.
    item->trigger();
    EXPECT_TRUE(channels[1]->isEnabled());
    EXPECT_TRUE(channels[3]->isEnabled());
    f.settle();
    // The clicked row is forgotten once the menu is done. The commands below are called without a
    // click and have to fall back on the selected rows 1 and 3.
    EXPECT_EQ(f.table().clickedRow(), -1);
    // All off: unchecked without the dash; choosing turns them on.
    channels[1]->setEnabled(false);
    channels[3]->setEnabled(false);
    const ActionValidation off = f.bar->validateAction("toggleEnabled:", {});
    EXPECT_EQ(off.on, std::optional<bool>(false));
    EXPECT_FALSE(off.mixed);
    f.bar->performAction("toggleEnabled:", {});
    EXPECT_TRUE(channels[1]->isEnabled() && channels[3]->isEnabled());
    f.settle();

    // Duplicate from the menu of row 0 duplicates row 0 alone.
    menu.reset(f.contextMenu(0));
    ChannelsFixture::item(*menu, "Duplicate")->trigger();
    EXPECT_EQ(f.six->countOfChannels(), 7);
    // The copy of row 0 is at index 1 and has pushed the former channel 1 to index 2.
    EXPECT_EQ(f.six->objectInChannelsAtIndex(2), channels[1]);
    f.settle();
    f.undo().undo();
    menu.reset();

    // The Delete key deletes the selected rows, one step.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QString(QChar(0x7f)));
    QCoreApplication::sendEvent(&f.table(), &del);
    EXPECT_EQ(ChannelsFixture::channels(f.six), (QList<ChannelPtr>{channels[0], channels[2], channels[4], channels[5]}));
    f.settle();
    f.undo().undo();
    EXPECT_EQ(ChannelsFixture::channels(f.six), channels);
}

TEST(ChannelsBar, ChannelCountsTheEffectsRefuseAreNeverMade)
{
    ChannelsFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    f.show(f.stereo);
    f.stereo->insertEffects({stereoOnlyEffect()}, IndexSet(IndexSet::Index(0)));
    f.settle();
    // Everything below rests on three channels being refused, so the test stops here if they are
    // not.
    ASSERT_FALSE(f.stereo->supportsNumberOfChannels(3));
    EXPECT_FALSE(f.bar->addButton()->isEnabled());
    f.table().selectRowIndexes(IndexSet(IndexSet::Index(0)), false);
    // A row is selected, so the button is off only because the single channel left over would be
    // refused.
    EXPECT_FALSE(f.bar->removeButton()->isEnabled());

    // Called directly, past the disabled buttons, so each command has to make its own check.
    f.bar->performAction("add:", {});
    f.bar->performAction("duplicate:", {});
    f.bar->performAction("delete:", {});
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QString(QChar(0x7f)));
    QCoreApplication::sendEvent(&f.table(), &del);
    ASSERT_TRUE(Pasteboard::drag()->writeObjects(std::vector<ChannelPtr>{f.stereo->objectInChannelsAtIndex(0)}));
    f.bar->acceptDrop({Pasteboard::drag(), &f.table(), DragOperation::Copy, {}}, 1);
    // Three ways to grow or shrink by command, one by key and one by copying drop have been tried,
    // and the two channels are still there.
    EXPECT_EQ(f.stereo->countOfChannels(), 2);

    // Without the effect both buttons work again.
    f.stereo->removeEffectsAtIndexes(IndexSet(IndexSet::Index(0)));
    EXPECT_TRUE(f.bar->addButton()->isEnabled());
    // Row 0 is still selected, which the remove button needs in order to be enabled.
    EXPECT_TRUE(f.bar->removeButton()->isEnabled());
}

TEST(ChannelsBar, ClicksSelectTheChannelsContentWhenTheDefaultSaysSo)
{
    ChannelsFixture f;
    ASSERT_TRUE(f.bar && f.six);
    f.show(f.six);
    const auto channels = ChannelsFixture::channels(f.six);
    // Channel 1 covers 2-8 s, channel 2 5-12 s, channel 4 nothing.
    for (int i : {1, 2})
        channels[i]->removeEditsAtIndexes(IndexSet(IndexSet::Range{0, IndexSet::Index(channels[i]->countOfEdits())}));
    channels[4]->removeEditsAtIndexes(IndexSet(IndexSet::Range{0, IndexSet::Index(channels[4]->countOfEdits())}));
    // The length is the end minus the start, so an edit from 2 to 8 gets a length of 6.
    auto addEdit = [](const ChannelPtr& channel, double start, double end) {
        auto edit = Edit::edit();
        edit->setLocation(start);
        edit->setLength(end - start);
        channel->insertObjectInEditsAtIndex(edit, 0);
    };
    addEdit(channels[1], 2, 8);
    addEdit(channels[2], 5, 12);
    f.settle();
    // A range that no channel's content would produce, so that an unwanted change is sure to show.
    f.workspace->setSelectionRange({0.5, 0.25});

    UserDefaults::standard().removeValue("ChannelsBar_setSelectionOnClick");
    f.table().selectRowIndexes(IndexSet{1, 2}, false);
    EXPECT_EQ(f.workspace->selectionRange(), (_NSDoubleRange{0.5, 0.25})) << "off by default";

    UserDefaults::standard().setValue("ChannelsBar_setSelectionOnClick", true);
    // Rows 1 and 2 are already selected from the step above, so row 1 is chosen alone first to
    // make the next call a change.
    f.table().selectRowIndexes(IndexSet{1}, false);
    f.table().selectRowIndexes(IndexSet{1, 2}, false);
    // The range spans all selected channels, from the earliest start to the latest end: 2 to 12 s,
    // stored as location 2 and length 10.
    EXPECT_EQ(f.workspace->selectionRange(), (_NSDoubleRange{2, 10}));
    EXPECT_EQ(f.six->selectionRangeChannelIndexes(), (IndexSet{1, 2}));
    f.table().selectRowIndexes(IndexSet{4}, false);
    // A channel without edits sets an empty range instead of leaving the former one in place.
    EXPECT_EQ(f.workspace->selectionRange(), (_NSDoubleRange{0, 0}));
    // The defaults are shared by the whole process, so the value is removed again before it can
    // reach another test.
    UserDefaults::standard().removeValue("ChannelsBar_setSelectionOnClick");

    // The settings popover writes the default.
    ChannelsBarPopoverContent content;
    // Reads the default into the check box, which is off because the value has just been removed.
    content.update();
    EXPECT_FALSE(content.setSelectionButton()->isChecked());
    content.setSelectionButton()->click();
    EXPECT_TRUE(UserDefaults::standard().boolForKey("ChannelsBar_setSelectionOnClick"));
    UserDefaults::standard().removeValue("ChannelsBar_setSelectionOnClick");
}

TEST(ChannelsBar, OutputMenusOfferTheWorkspacesOutputs)
{
    ChannelsFixture f;
    ASSERT_TRUE(f.bar && f.six);
    // The cell stands on its own outside the table, so the test gives it layer, workspace and
    // channel itself and can swap them freely.
    ChannelsBarTableOutputCellView cell;
    // Lists the texts of the menu and leaves out entries without any, such as separators.
    auto items = [&] {
        QStringList list;
        for (int i = 0; i < cell.outputPopup()->count(); ++i)
            if (!cell.outputPopup()->itemText(i).isEmpty())
                list.append(cell.outputPopup()->itemText(i));
        return list;
    };
    const QStringList upTo6{"None", "Channel 1", "Channel 2", "Channel 3", "Channel 4", "Channel 5", "Channel 6"};
    // With 0 the workspace sets no number of its own, and the widest layer decides how many
    // outputs are offered.
    f.workspace->setNumberOfChannels(0);
    cell.setSonavelLayer(f.mono);
    cell.setWorkspace(f.workspace);
    cell.setChannel(f.mono->objectInChannelsAtIndex(0));
    // Mono, widest layer six: 1-6 and "Channels 1-2".
    EXPECT_EQ(items(), upTo6 + QStringList{"Channels 1-2"});
    // Routed to 0 and 1: "Channels 1-2" in a mono layer...
    f.mono->objectInChannelsAtIndex(0)->setOutputChannelIndexes({0, 1});
    EXPECT_EQ(cell.outputPopup()->currentText(), "Channels 1-2");
    // ...nothing in a stereo one, which offers no such item.
    cell.setSonavelLayer(f.stereo);
    cell.setChannel(f.stereo->objectInChannelsAtIndex(0));
    EXPECT_EQ(items(), upTo6);
    f.stereo->objectInChannelsAtIndex(0)->setOutputChannelIndexes({0, 1});
    // The stored routing matches none of the offered items, and the menu shows no choice rather
    // than a wrong one.
    EXPECT_EQ(cell.outputPopup()->currentIndex(), -1);
    // Eight outputs whatever the layers hold.
    f.workspace->setNumberOfChannels(8);
    // "None" and eight channels make nine items. The cell follows the new number without being
    // given its channel again.
    EXPECT_EQ(items().size(), 9);
    EXPECT_EQ(items().last(), "Channel 8");
    // "None" stores an empty list; "Channel 3" [2].
    cell.outputPopup()->setCurrentIndex(0);
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex, so
    // the test emits it itself.
    emit cell.outputPopup()->activated(0);
    EXPECT_EQ(f.stereo->objectInChannelsAtIndex(0)->outputChannelIndexes(), QVariantList());
    // Items are found by their stored routing, which counts from 0: "Channel 3" holds [2].
    const int third = QBLExtension::indexOfItemWithData(*cell.outputPopup(), QVariantList{2});
    ASSERT_GE(third, 0);
    cell.outputPopup()->setCurrentIndex(third);
    emit cell.outputPopup()->activated(third);
    EXPECT_EQ(f.stereo->objectInChannelsAtIndex(0)->outputChannelIndexes(), (QVariantList{2}));
    // Routings that are not lists of whole non-negative numbers equal no
    // item (the model keeps only numbers, but a value read from elsewhere
    // may be anything).
    for (const QVariant& bad : {QVariant(QVariantList{-1}), QVariant(QVariantList{QStringLiteral("0")}),
                                QVariant(QVariantList{0.5}), QVariant(QVariantList{QVariant(QVariantList{0})}),
                                QVariant(QVariantList{QVariant()}), QVariant(0), QVariant(QStringLiteral("[0]"))})
        EXPECT_FALSE(ChannelsBarTableOutputCellView::sameRouting(bad, QVariantList{0})) << bad.toString().toStdString();
    // The type of number does not matter as long as the value is whole: an integer 0 and a double
    // 1.0 equal 0 and 1.
    EXPECT_TRUE(ChannelsBarTableOutputCellView::sameRouting(QVariantList{qint64(0), 1.0}, QVariantList{0, 1}));
    // All mono layers and no outputs set: at least two.
    f.workspace->setNumberOfChannels(0);
    // Layers 1 and 2 are the stereo and the six-channel one, so only the mono layer remains.
    f.workspace->removeLayersAtIndexes(IndexSet{1, 2});
    cell.setSonavelLayer(f.mono);
    cell.setChannel(f.mono->objectInChannelsAtIndex(0));
    EXPECT_EQ(items(), (QStringList{"None", "Channel 1", "Channel 2", "Channels 1-2"}));
    cell.setChannel(nullptr);
    cell.setSonavelLayer(nullptr);
    cell.setWorkspace(nullptr);
}

TEST(ChannelsBar, EnabledBoxesWithModifiersAndNamesEverywhereAtOnce)
{
    ChannelsFixture f;
    ASSERT_TRUE(f.bar && f.six);
    f.show(f.six);
    f.undo().removeAllActions();
    const auto channels = ChannelsFixture::channels(f.six);
    // The states of all six channels in order, read from the model and not from the check boxes.
    auto enabled = [&] {
        QList<bool> list;
        for (const auto& channel : channels)
            list.append(channel->isEnabled());
        return list;
    };
    ChannelsBarRowView* row = f.bar->rowView(2);
    ASSERT_TRUE(row);
    QCheckBox* box = row->enabledCell()->enabledButton();
    // Option: this one alone.
    box->setChecked(false);
    row->enabledCell()->enabledChanged(Qt::AltModifier);
    // The box was unchecked, yet channel 2 ends up on and the others off. With this modifier the
    // box's own new state is not used, and the box is set back to match.
    EXPECT_EQ(enabled(), (QList<bool>{false, false, true, false, false, false}));
    EXPECT_TRUE(box->isChecked());
    // Command: every channel as the box now says.
    box->setChecked(false);
    row->enabledCell()->enabledChanged(Qt::ControlModifier);
    // The parentheses matter: they make six entries of false, where braces would list the values.
    EXPECT_EQ(enabled(), (QList<bool>(6, false)));
    f.settle();
    // Plain: this one.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(enabled(), (QList<bool>{false, false, true, false, false, false}));
    f.settle();
    f.undo().undo();
    EXPECT_EQ(enabled(), (QList<bool>(6, false)));

    // A rename in the name cell reaches the model and every other observer.
    ChannelsBarTableNameCellView other;
    other.setChannel(channels[2]);
    QLineEdit* field = row->nameCell()->textField();
    field->setText("Left surround");
    // QLineEdit::setText clears the modified flag, so it is set by hand to make the text count as
    // typed.
    field->setModified(true);
    emit field->editingFinished();
    EXPECT_EQ(channels[2]->name(), "Left surround");
    EXPECT_EQ(other.textField()->text(), "Left surround");
    // Unedited, focus loss writes nothing.
    f.settle();
    f.undo().removeAllActions();
    emit field->editingFinished();
    f.settle();
    // The history was emptied just before, so any write would have left a step to undo.
    EXPECT_FALSE(f.undo().canUndo());
    other.setChannel(nullptr);
}

TEST(ChannelsBar, WheelWithOptionAndControlGoesToTheContentArea)
{
    ChannelsFixture f;
    ASSERT_TRUE(f.bar && f.six);
    f.show(f.six);
    // Room for two of the six rows: the table can scroll.
    f.table().resize(400, int(2 * ChannelsBar::RowHeight));
    QScrollBar* scroller = f.table().verticalScrollBar();
    // Without a range to scroll, a value that stays at 0 would prove nothing.
    ASSERT_GT(scroller->maximum(), 0);
    QWidget* viewport = f.table().viewport();
    const QPointF at(10, 10);
    // Sends one notch downwards to the viewport and tells whether the event was accepted.
    auto wheel = [&](Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(at, viewport->mapToGlobal(at.toPoint()), {}, {0, -120}, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &event);
        return event.isAccepted();
    };
    // The event stays unaccepted and the table does not move. The plain wheel below then shows
    // that the same turn would otherwise scroll it.
    EXPECT_FALSE(wheel(Qt::AltModifier | Qt::MetaModifier));
    EXPECT_EQ(scroller->value(), 0);
    EXPECT_TRUE(wheel(Qt::NoModifier));
    EXPECT_GT(scroller->value(), 0);
}

// For the thread sanitizer: channels switched and rerouted through the bar
// while the device plays the layer.
TEST(ChannelsBar, SwitchingAndReroutingWhileTheLayerPlays)
{
    PlaybackDefaults::registerDefaults();
    ChannelsFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    f.show(f.stereo);
    const auto stream = std::dynamic_pointer_cast<Stream>(f.document->stream());
    ASSERT_TRUE(stream);
    // Playback is asked for only once the stream is ready, and the loop starts only once it is
    // really playing.
    ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); }));
    f.document->playback();
    ASSERT_TRUE(waitUntil([&] { return stream->isPlaying(); }));
    ChannelsBarRowView* row = f.bar->rowView(0);
    ASSERT_TRUE(row);
    QComboBox* output = row->outputCell()->outputPopup();
    // The layer is only 3 s long, so playback may end before 20 turns are done, and the loop then
    // ends with it.
    for (int turn = 0; turn < 20 && stream->isPlaying(); ++turn) {
        f.bar->performOn("toggleEnabled:", IndexSet{0, 1});
        // The routing alternates between [0] on even turns and [1] on odd ones, so every turn
        // changes it.
        const int item = QBLExtension::indexOfItemWithData(*output, QVariantList{turn % 2});
        ASSERT_GE(item, 0);
        output->setCurrentIndex(item);
        emit output->activated(item);
        const double at = stream->location();
        // Waits for the play position to move, so that playback goes on between one change and the
        // next. The wait also ends when playback stops, and its result is not needed.
        waitUntil([&] { return stream->location() != at || !stream->isPlaying(); }, 2000);
    }
    // Each turn stores a list of one output, so one entry remains whichever turn came last.
    EXPECT_EQ(f.stereo->objectInChannelsAtIndex(0)->outputChannelIndexes().size(), 1);
    stream->stopPlayback();
    // Playback must have ended before the fixture is torn down.
    EXPECT_TRUE(waitUntil([&] { return !stream->isPlaying(); }));
}
