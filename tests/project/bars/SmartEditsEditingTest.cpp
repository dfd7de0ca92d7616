// The smart-edits bar's drags, drops and edit commands in a document window
// over sox-made files imported into the document: rows moved and copied
// between rows, assets and arrangements placed, refusals, the commands with
// and without "edit all channels", one undo step each, and a deletion heard
// through the layer's chain against sox.

#include "tests/project/bars/SmartEditsTestSupport.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/bars/SmartEditsBar.h"
#include "project/bars/SmartEditsBarPlaybackHead.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLExtension.h"
#include "project/document/Arrangement.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/Stream.h"
#include "project/document/LayerChain.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/files/QBLAudioFileWAVEContent.h"
#include "project/files/QBLAudioFileWriterAudioProcessor.h"
#include "project/jobs/ImportOperation.h"
#include "project/jobs/JobGraph.h"
#include "project/window/ContentArea.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A failing tool is recorded as a test failure but does not end the caller, so its output may be
// empty or partial. The trim drops the newline that ends soxi's answer.
QString run(const char* tool, const QStringList& arguments)
{
    int code = -1;
    const QByteArray output = runToolForOutput(QString::fromLatin1(tool), arguments, &code);
    EXPECT_EQ(code, 0) << tool << " " << arguments.join(' ').toStdString();
    return QString::fromUtf8(output).trimmed();
}

// Made before any test starts a thread: mono files of 3, 5 and 6 s (the
// last noise), a stereo one of 4 s, all 44.1 kHz, and a mono 48 kHz one.
struct SoxFiles : ::testing::Environment {
    void SetUp() override
    {
        // The directory must exist before make() runs, because path() dereferences dir.
        dir = std::make_unique<QTemporaryDir>();
        make("three", 44100, 1, 3, {"sine", "300"});
        make("five", 44100, 1, 5, {"sine", "500"});
        make("st", 44100, 2, 4, {"sine", "330"});
        make("m48", 48000, 1, 2, {"sine", "660"});
        make("six", 44100, 1, 6, {"whitenoise", "vol", "0.5"});
    }
    // Deletes the files here rather than at static destruction, since dir is a static member and
    // would outlive the tests.
    void TearDown() override { dir.reset(); }
    static void make(const char* name, int rate, int channels, int seconds, const QStringList& synth)
    {
        // With -n there is no input file, so synth alone makes the signal. -R keeps sox's random
        // numbers the same from run to run, so the noise file repeats too.
        run("sox", QStringList{"-R", "-n", "-b", "16", "-r", QString::number(rate), "-c", QString::number(channels),
                               path(QString::fromLatin1(name)), "synth", QString::number(seconds)}
                       + synth);
    }
    // Static, so that it can be handed to SmartEditsFixture as a plain function. It may be called
    // only between SetUp and TearDown.
    static QString path(const QString& name) { return dir->filePath(name + QStringLiteral(".wav")); }
    static inline std::unique_ptr<QTemporaryDir> dir;
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership and
// deletes the object, so the pointer is kept only to have something to initialise.
[[maybe_unused]] auto* const soxFiles = ::testing::AddGlobalTestEnvironment(new SoxFiles);

using EditRef = std::shared_ptr<Edit>;
// Location and length of each edit of a channel, by location.
using Spans = QList<std::pair<double, double>>;

// Pasteboard type of the property list that dragAssets adds beside the assets. The refusal tests
// put a bad rate or unreadable bytes under it.
const QString AssetsInfo = QStringLiteral("com.kestrelle.sonavel.assets.info");

// The source widget matters as much as the contents: the tests expect the same pasteboard to be
// taken or refused depending on which table or window it came from.
DropInfo dropOf(const std::shared_ptr<Pasteboard>& board, QWidget* source, quint64 mask = DragOperation::Every)
{
    DropInfo info;
    info.pasteboard = board;
    info.source = source;
    info.operationMask = mask;
    return info;
}

// Puts a layer made from the stereo file at index 0, makes it current and empties its channels, so
// that each test fills them with spans it knows. If the import fails, stereo stays null, and the
// tests assert on it before they use it.
struct EditingFixture : SmartEditsFixture {
    LayerPtr stereo;

    EditingFixture() : SmartEditsFixture({"three", "five", "st", "m48", "six"}, SoxFiles::path)
    {
        if (assets.contains("st")) {
            workspace->insertAssets({assets["st"]}, IndexSet{0});
            stereo = workspace->layers().value(0);
            workspace->setCurrentLayer(stereo);
            removeAllEdits(*stereo);
        }
        openBar();
        // This default belongs to the whole process, not to the fixture, so the destructor has to
        // take it back.
        UserDefaults::standard().setValue(QString::fromLatin1(QBLAudioArrangement::EditAntiClickKey), false);
        settle();
        // Drops the steps left by the setup. Without this, an undo in a test could reach back into
        // the setup, and canUndo() could not show that a command made a single step.
        undo().removeAllActions();
    }
    // The default and the drag pasteboard are shared by the whole process and would leak into the
    // next test. The body runs before the base class is destroyed.
    ~EditingFixture()
    {
        UserDefaults::standard().removeValue(QString::fromLatin1(QBLAudioArrangement::EditAntiClickKey));
        Pasteboard::drag()->clearContents();
    }
    ChannelPtr channel(int i) const { return stereo->objectInChannelsAtIndex(i); }
    // Without a key, an edit on the layer's second channel plays the stereo file's second channel,
    // and an edit on another channel plays its first. A test working on a layer other than stereo
    // passes its own key.
    EditRef add(const ChannelPtr& channel, double location, double length, double assetStart = 0, QString assetKey = {})
    {
        return addEdit(channel, location, length, assetStart,
                       assetKey.isEmpty() ? key(QStringLiteral("st"), channel == this->channel(1) ? 1 : 0) : assetKey);
    }
    void fill(const ChannelPtr& channel, const Spans& spans)
    {
        for (const auto& [location, length] : spans)
            add(channel, location, length);
    }
    // Sorted because a channel's edits need not lie in order of location. Pairs compare by
    // location, then by length, so {0, 3} comes before {0, 5}, and equal edits stay as separate
    // entries. The exact comparison of doubles works because the tests use whole and half seconds.
    static Spans spans(const ChannelPtr& channel)
    {
        Spans list;
        for (const auto& edit : channel->documentEdits())
            list.append({edit->location(), edit->length()});
        std::sort(list.begin(), list.end());
        return list;
    }
    // The rows' edits on the drag pasteboard, as a drag from the table puts them.
    DropInfo dragRows(const IndexSet& rows, quint64 mask = DragOperation::Every)
    {
        // writeRows refuses rows that are not contiguous. That is recorded here as a failure, yet
        // the info is still returned.
        EXPECT_TRUE(bar->writeRows(rows, *Pasteboard::drag()));
        return dropOf(Pasteboard::drag(), &table(), mask);
    }
    // Assets as the asset library drags them, with its info list.
    DropInfo dragAssets(const QList<std::shared_ptr<Asset>>& list, QVariant rate = {}, QWidget* source = nullptr)
    {
        const auto board = Pasteboard::drag();
        EXPECT_TRUE(board->writeObjects(std::vector<std::shared_ptr<Asset>>(list.begin(), list.end())));
        // The widest asset counts, not the sum: a mono and a stereo asset together give 2.
        qint64 channels = 0;
        for (const auto& asset : list)
            channels = std::max<qint64>(channels, asset->countOfChannels());
        // Added after the assets as an item of its own, so one pasteboard holds both the objects
        // and their description.
        board->addItem({{AssetsInfo, PropertyList::write(QVariantMap{
                                         {"sampleRate", rate.isValid() ? rate : QVariant(list.first()->sampleRate())},
                                         {"maximumNumberOfChannels", channels}})}});
        return dropOf(board, source ? source : &table());
    }
    // Validates and drops; whether both said yes.
    bool drop(const DropInfo& info, int row)
    {
        const quint64 operation = bar->validateDrop(info, row, false);
        EXPECT_NE(operation, DragOperation::None);
        const bool changed = operation != DragOperation::None && bar->acceptDrop(info, row);
        settle();
        return changed;
    }
};

EffectPtr stereoOnlyEffect()
{
    auto effect = Effect::effect();
    // The inner list is wrapped in a QVariant so that the outer one holds a single entry which is
    // itself a list: [[2, 2]] and not [2, 2].
    EXPECT_TRUE(effect->setSettings({{QStringLiteral("class"), QStringLiteral("InvertPhaseAudioProcessor")},
                                     {QStringLiteral("channelConfigurations"), QVariantList{QVariant(QVariantList{2, 2})}}}));
    return effect;
}

}  // namespace

TEST(SmartEditsEditing, OnlyAContiguousBlockOfRowsIsDragged)
{
    EditingFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    f.fill(f.channel(0), {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}});
    f.settle();
    Pasteboard::drag()->clearContents();
    // Row 3 is missing between 2 and 4, so nothing may be written. The pasteboard was cleared just
    // before, which lets the count of 0 prove it.
    EXPECT_FALSE(f.bar->writeRows(IndexSet{2, 4}, *Pasteboard::drag()));
    EXPECT_EQ(Pasteboard::drag()->itemCount(), 0);
    ASSERT_TRUE(f.bar->writeRows(IndexSet{2, 3, 4}, *Pasteboard::drag()));
    const auto dragged = Pasteboard::drag()->readObjects<Edit>();
    ASSERT_EQ(dragged.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dragged[size_t(i)], f.bar->displayedEdits()[2 + i]);
}

TEST(SmartEditsEditing, MovedAndCopiedRowsRippleByTheirSpan)
{
    // A drop row is a gap between rows: 0 is above the first row and, with three rows, 3 is below
    // the last. Both span lists are sorted by location.
    struct Case {
        const char* what;
        Spans before;
        IndexSet rows;
        int dropRow;
        quint64 mask;
        Spans after;
    };
    const Spans three{{0, 2}, {2, 2}, {5, 2}};
    // A moved block is first taken out, and what follows closes up by the block's span, its inner
    // gaps included; then it goes in at the drop row and pushes later edits by the same span. With
    // {0, 2}, {3, 2}, {5, 1}, {9, 1}, rows 0 and 1 span 5 s: the others close up to 0 and 4, the
    // block lands at 4 and 7, and the last edit goes back to 9. A copy skips the first half: 2 s
    // put in at 5 move the edit there to 7.
    const QList<Case> cases{
        {"just above its own row", three, IndexSet{1}, 1, DragOperation::Every, three},
        {"just below its own row, the next edit at its end", {{0, 2}, {2, 2}, {4, 2}}, IndexSet{1}, 2,
         DragOperation::Every, {{0, 2}, {2, 2}, {4, 2}}},
        {"just below its own row, a gap before the next edit", three, IndexSet{1}, 2, DragOperation::Every,
         {{0, 2}, {3, 2}, {5, 2}}},
        {"a block with a 1 s gap, in place", {{0, 2}, {3, 2}, {5, 2}, {8, 1}}, IndexSet{0, 1}, 0, DragOperation::Every,
         {{0, 2}, {3, 2}, {5, 2}, {8, 1}}},
        {"a block with a 1 s gap, below itself", {{0, 2}, {3, 2}, {5, 2}, {8, 1}}, IndexSet{0, 1}, 2,
         DragOperation::Every, {{0, 2}, {3, 2}, {5, 2}, {8, 1}}},
        {"a block of overlapping edits, in place", {{0, 3}, {2, 3}, {6, 1}}, IndexSet{0, 1}, 0, DragOperation::Every,
         {{0, 3}, {2, 3}, {6, 1}}},
        {"row 0 below the last row", {{0, 2}, {2, 3}, {6, 4}}, IndexSet{0}, 3, DragOperation::Every,
         {{0, 3}, {4, 4}, {8, 2}}},
        {"a block with a gap after the edit that follows it", {{0, 2}, {3, 2}, {5, 1}, {9, 1}}, IndexSet{0, 1}, 3,
         DragOperation::Every, {{0, 1}, {4, 2}, {7, 2}, {9, 1}}},
        {"row 0 copied above the row at 5 s", three, IndexSet{0}, 2, DragOperation::Copy,
         {{0, 2}, {2, 2}, {5, 2}, {7, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window for each case, so no selection, undo step or edit carries over from the
        // case before.
        EditingFixture f;
        ASSERT_TRUE(f.bar && f.stereo);
        f.fill(f.channel(0), c.before);
        f.settle();
        f.undo().removeAllActions();
        const DropInfo info = f.dragRows(c.rows, c.mask);
        // The answer is the offered mask itself: a drag offering every operation is not narrowed
        // down to a move, and a drag offering only a copy gets a copy.
        EXPECT_EQ(f.bar->validateDrop(info, c.dropRow, false), c.mask);
        // The drop reports success even in the cases where the block ends up where it was.
        EXPECT_TRUE(f.drop(info, c.dropRow));
        EXPECT_EQ(EditingFixture::spans(f.channel(0)), c.after);
        EXPECT_EQ(f.bar->displayedEdits().size(), c.after.size());
        // One undo step.
        f.undo().undo();
        EXPECT_EQ(EditingFixture::spans(f.channel(0)), c.before);
        EXPECT_FALSE(f.undo().canUndo());
    }
}

// A twin is an edit of another channel that lines up with the dragged one. Both halves drag the
// same row, first with a twin at 0 s and then without.
TEST(SmartEditsEditing, EditAllChannelsTakesTwinsAlongOnlyWhenTheyLineUp)
{
    EditingFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    const Spans before{{0, 2}, {2, 3}, {6, 4}};
    f.fill(f.channel(0), before);
    f.fill(f.channel(1), before);
    f.bar->setEditAllChannels(true);
    f.settle();
    EXPECT_TRUE(f.drop(f.dragRows(IndexSet{0}), 3));
    // Row 0 leaves and the others close up by 2 s, to 0 and 4. The last one then ends at 8, where
    // the moved edit goes.
    const Spans moved{{0, 3}, {4, 4}, {8, 2}};
    EXPECT_EQ(EditingFixture::spans(f.channel(0)), moved);
    EXPECT_EQ(EditingFixture::spans(f.channel(1)), moved);
    f.undo().undo();
    EXPECT_EQ(EditingFixture::spans(f.channel(1)), before);

    // The right channel lacks the twin: it stays as it is.
    for (qsizetype i = 0; i < f.channel(1)->countOfEdits(); ++i)
        if (f.channel(1)->editAt(i)->location() == 0)
            f.channel(1)->removeEditsAtIndexes(IndexSet(IndexSet::Index(i)));
    f.settle();
    // The remaining edits at 2 and 6 s. They must not close up either, although the left channel
    // ripples under the same drop.
    const Spans right = EditingFixture::spans(f.channel(1));
    EXPECT_TRUE(f.drop(f.dragRows(IndexSet{0}), 3));
    EXPECT_EQ(EditingFixture::spans(f.channel(0)), moved);
    EXPECT_EQ(EditingFixture::spans(f.channel(1)), right);
}

TEST(SmartEditsEditing, AssetsAndArrangementsArePlacedAtTheDropRow)
{
    EditingFixture f;
    ASSERT_TRUE(f.bar && f.stereo && f.assets.size() == 5);
    f.fill(f.channel(0), {{0, 2}, {10, 2}});
    f.settle();

    // Two assets of 3 s and 5 s, one after the other from the row at 10 s.
    EXPECT_TRUE(f.drop(f.dragAssets({f.assets["three"], f.assets["five"]}), 1));
    // The drop row is the edit at 10 s, so the first asset starts there and the second at 10 + 3 =
    // 13. The old edit moves by 3 + 5 = 8 s to 18.
    EXPECT_EQ(EditingFixture::spans(f.channel(0)), (Spans{{0, 2}, {10, 3}, {13, 5}, {18, 2}}));
    // By location, index 2 would be the 5 s asset at 13 s. documentEdits is not in that order
    // here: the placed edits come after the two that were there before.
    EXPECT_EQ(f.channel(0)->documentEdits().value(2)->assetKey(), f.key("three"));
    EXPECT_TRUE(EditingFixture::spans(f.channel(1)).isEmpty());
    f.undo().undo();
    EXPECT_EQ(EditingFixture::spans(f.channel(0)), (Spans{{0, 2}, {10, 2}}));

    // A stereo asset while the second channel is current: a third channel,
    // named like the asset's second.
    f.bar->setCurrentChannel(f.channel(1));
    // The drag offers every operation, but placing assets is answered with a copy, unlike edits
    // dragged within the table.
    ASSERT_EQ(f.bar->validateDrop(f.dragAssets({f.assets["st"]}), 0, false), DragOperation::Copy);
    EXPECT_TRUE(f.drop(f.dragAssets({f.assets["st"]}), 0));
    // The asset's channels go in from the current channel on: its first into channel 1, its second
    // into channel 2, which the layer does not have yet.
    ASSERT_EQ(f.stereo->countOfChannels(), 3);
    EXPECT_EQ(f.channel(2)->name(), f.assets["st"]->objectInChannelsAtIndex(1)->name());
    EXPECT_EQ(EditingFixture::spans(f.channel(1)), (Spans{{0, 4}}));
    EXPECT_EQ(EditingFixture::spans(f.channel(2)), (Spans{{0, 4}}));
    f.undo().undo();
    EXPECT_EQ(f.stereo->countOfChannels(), 2);

    // An arrangement from this window lands the same way.
    auto arrangement = Arrangement::arrangement();
    auto lane = Channel::channel();
    arrangement->insertObjectInChannelsAtIndex(lane, 0);
    auto edit = Edit::edit();
    edit->setAssetKey(f.key("st"));
    // A location the drop must not keep. Row 2 is below the last row, so the edit lands at 10 + 2
    // = 12 s instead of 7.
    edit->setLocation(7);
    edit->setLength(1.5);
    lane->insertObjectInEditsAtIndex(edit, 0);
    f.bar->setCurrentChannel(f.channel(0));
    ASSERT_TRUE(Pasteboard::drag()->writeObjects(std::vector{arrangement}));
    EXPECT_TRUE(f.drop(dropOf(Pasteboard::drag(), &f.table()), 2));
    EXPECT_EQ(EditingFixture::spans(f.channel(0)), (Spans{{0, 2}, {10, 2}, {12, 1.5}}));

    // Assets on the master of an empty workspace: one new current layer.
    auto other = Workspace::workspace();
    f.document->insertWorkspaces({other}, IndexSet{1});
    f.document->setCurrentWorkspace(other);
    // With no layers in the workspace, the master is the current layer. The cast gives both sides
    // the same pointer type for the comparison.
    ASSERT_EQ(other->currentLayer(), std::static_pointer_cast<Layer>(other->masterLayer()));
    // Asked before the drop, since the layer made by the drop is expected to carry this very name.
    const QString name = other->nameForNewLayer();
    EXPECT_TRUE(f.drop(f.dragAssets({f.assets["three"], f.assets["five"]}), 0));
    ASSERT_EQ(other->countOfLayers(), 1);
    const auto made = other->layers().first();
    EXPECT_EQ(other->currentLayer(), made);
    EXPECT_EQ(made->name(), name);
    // Here the two assets do not follow each other as they do on a row of a normal layer: both
    // start at 0 in the same channel and overlap.
    EXPECT_EQ(EditingFixture::spans(made->objectInChannelsAtIndex(0)), (Spans{{0, 3}, {0, 5}}));
    EXPECT_EQ(f.bar->currentChannel(), made->objectInChannelsAtIndex(0));
}

TEST(SmartEditsEditing, DropsThatWouldNotPlayAreRefused)
{
    EditingFixture f;
    ASSERT_TRUE(f.bar && f.stereo && f.assets.size() == 5);
    f.fill(f.channel(0), {{0, 2}, {2, 2}});
    f.settle();
    // Supplies a second document window that is open at the same time, as a foreign drag source.
    WindowFixture another(false);
    QWidget elsewhere;
    const auto none = DragOperation::None;

    // The last argument asks for a drop on the row itself instead of the gap above it.
    EXPECT_EQ(f.bar->validateDrop(f.dragRows(IndexSet{0}), 1, true), none) << "onto a row";
    // Dragged edits gone before the drop: nothing placed, and it says so.
    const DropInfo stale = f.dragRows(IndexSet{0});
    f.channel(0)->removeEditsAtIndexes(IndexSet{0});
    f.settle();
    // Calls acceptDrop directly, because drop() would validate first and this is about edits that
    // vanish after validation.
    EXPECT_FALSE(f.bar->acceptDrop(stale, 1));
    f.undo().undo();
    f.settle();
    // The pasteboard still holds the edit written for the stale drag, now back in the channel
    // through the undo. Only the source widget differs, so the refusal must come from it.
    const DropInfo foreign = dropOf(Pasteboard::drag(), &elsewhere);
    EXPECT_EQ(f.bar->validateDrop(foreign, 1, false), none) << "edits from another table";
    EXPECT_EQ(f.bar->validateDrop(f.dragAssets({f.assets["three"]}, {}, another.window.get()), 0, false), none)
        << "another document's window";
    EXPECT_EQ(f.bar->validateDrop(f.dragAssets({f.assets["m48"]}), 0, false), none) << "48 kHz on 44.1 kHz";
    EXPECT_EQ(f.bar->validateDrop(f.dragAssets({f.assets["three"]}, QString("fast")), 0, false), none)
        << "a rate that is no number";
    Pasteboard::drag()->writeObjects(std::vector{f.assets["three"]});
    // The asset beside it is a valid one, so it is the unreadable info list that has to cause the
    // refusal.
    Pasteboard::drag()->addItem({{AssetsInfo, QByteArray("not a property list")}});
    EXPECT_EQ(f.bar->validateDrop(dropOf(Pasteboard::drag(), &f.table()), 0, false), none)
        << "an info list that is no dictionary";
    Pasteboard::drag()->clearContents();
    // The text after the escape must not begin with a hex digit, or the compiler would read it as
    // part of the escape.
    Pasteboard::drag()->addItem({{QString::fromLatin1(Arrangement::pasteboardType), QByteArray("\x01\x02garbage")}});
    EXPECT_EQ(f.bar->validateDrop(dropOf(Pasteboard::drag(), &f.table()), 0, false), none)
        << "arrangement data that is no arrangement";

    // Effects taking two channels only: a drop making a third is refused,
    // one filling the channels there are is not.
    f.stereo->insertEffects({stereoOnlyEffect()}, IndexSet{0});
    f.bar->setCurrentChannel(f.channel(1));
    // The second channel is current, so the stereo asset would need channels 1 and 2, three in
    // all, which the effect does not take. The mono asset below fills channel 1 and leaves the
    // count at two.
    EXPECT_EQ(f.bar->validateDrop(f.dragAssets({f.assets["st"]}), 0, false), none) << "a third channel";
    EXPECT_EQ(f.bar->validateDrop(f.dragAssets({f.assets["three"]}), 0, false), DragOperation::Copy);

    // The master layer: no arrangement at all, assets only without layers.
    f.workspace->setCurrentLayer(f.workspace->masterLayer());
    auto arrangement = f.assets["three"]->arrangement()->copy();
    ASSERT_TRUE(Pasteboard::drag()->writeObjects(std::vector{arrangement}));
    EXPECT_EQ(f.bar->validateDrop(dropOf(Pasteboard::drag(), &f.table()), 0, false), none)
        << "an arrangement on the master";
    // The same kind of drop is taken on the master of an empty workspace; the layer that exists
    // here makes the difference.
    EXPECT_EQ(f.bar->validateDrop(f.dragAssets({f.assets["three"]}), 0, false), none)
        << "assets on the master of a workspace with layers";
}

TEST(SmartEditsEditing, CopyPutsOneLayerShapedArrangementOnTheDocumentsPasteboard)
{
    EditingFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    auto third = Channel::channel();
    third->setName(QStringLiteral("Third"));
    f.stereo->insertChannels({third}, IndexSet{2});
    f.fill(f.channel(1), {{1, 1}, {3, 2}, {6, 1}});
    f.bar->setCurrentChannel(f.channel(1));
    f.settle();
    f.undo().removeAllActions();
    f.table().selectRowIndexes(IndexSet{0, 1}, false);
    // The count would change with any write, so comparing it shows that the copy left the general
    // pasteboard alone.
    const qint64 general = Pasteboard::general()->changeCount();
    f.bar->performAction(QStringLiteral("copy:"), {});
    EXPECT_EQ(Pasteboard::general()->changeCount(), general);
    const auto copied = f.document->pasteboard()->readObjects<Arrangement>();
    ASSERT_EQ(copied.size(), 1u);
    const auto& arrangement = *copied.front();
    // Channels without selected edits are copied too, with their names but empty, so the copied
    // edits keep their channel position.
    ASSERT_EQ(arrangement.countOfChannels(), 3);
    EXPECT_EQ(arrangement.channelAt(2)->name(), QStringLiteral("Third"));
    EXPECT_EQ(arrangement.channelAt(0)->countOfEdits(), 0);
    EXPECT_EQ(arrangement.channelAt(2)->countOfEdits(), 0);
    const auto lane = arrangement.channelAt(1);
    ASSERT_EQ(lane->countOfEdits(), 2);
    // Each copy went first: the second row's copy leads.
    EXPECT_EQ(lane->editAt(0)->location(), 3);
    EXPECT_EQ(lane->editAt(1)->location(), 1);
    // Copying changes nothing in the document, so it must not leave an undo step.
    EXPECT_FALSE(f.undo().canUndo());

    // Cut: the same copy, then a delete.
    f.bar->performAction(QStringLiteral("cut:"), {});
    f.settle();
    // Each deleted edit closes up only its own length: 1 + 2 = 3 s, so the edit at 6 moves to 3.
    // The 1 s gap between the two deleted edits is not closed, unlike the span of a moved block.
    EXPECT_EQ(EditingFixture::spans(f.channel(1)), (Spans{{3, 1}}));
    f.undo().undo();
    EXPECT_EQ(EditingFixture::spans(f.channel(1)), (Spans{{1, 1}, {3, 2}, {6, 1}}));
}

TEST(SmartEditsEditing, CommandsOneUndoStepEach)
{
    struct Case {
        const char* action;
        bool editAll;
        IndexSet rows;
        Spans left, right;  // after
    };
    const Spans left{{1, 1}, {4, 1}, {6, 2}};
    const Spans right{{1, 1}, {6, 2}};  // no twin of the edit at 4 s
    // The delete commands close the hole and the remove commands leave it: without the edit at 4
    // s, the one at 6 goes to 5 or stays. "deleteOthers:" pulls the kept edit from 4 to 3, as 1 s
    // before it went. "duplicate:" shifts the copies by the selection's span, 1 to 5 s, so they
    // lie at 5 and 8 while the edit at 6 does not move. In the last case the right channel has no
    // twin at 4 s, so its edit at 6 stays although the left one ripples.
    const QList<Case> cases{
        {"duplicate:", false, IndexSet{0, 1}, {{1, 1}, {4, 1}, {5, 1}, {6, 2}, {8, 1}}, right},
        {"duplicate:", true, IndexSet{0, 1}, {{1, 1}, {4, 1}, {5, 1}, {6, 2}, {8, 1}}, {{1, 1}, {5, 1}, {6, 2}}},
        {"delete:", false, IndexSet{1}, {{1, 1}, {5, 2}}, right},
        {"remove:", false, IndexSet{1}, {{1, 1}, {6, 2}}, right},
        {"cutInPlace:", false, IndexSet{1}, {{1, 1}, {6, 2}}, right},
        {"deleteOthers:", false, IndexSet{1}, {{3, 1}}, right},
        {"removeOthers:", false, IndexSet{1}, {{4, 1}}, right},
        {"delete:", true, IndexSet{2}, {{1, 1}, {4, 1}}, {{1, 1}}},
        {"delete:", true, IndexSet{1}, {{1, 1}, {5, 2}}, right},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + (c.editAll ? " all" : ""));
        EditingFixture f;
        ASSERT_TRUE(f.bar && f.stereo);
        f.fill(f.channel(0), left);
        f.fill(f.channel(1), right);
        f.bar->setEditAllChannels(c.editAll);
        f.settle();
        f.undo().removeAllActions();
        f.table().selectRowIndexes(c.rows, false);
        EXPECT_TRUE(f.bar->respondsToAction(QString::fromLatin1(c.action)));
        f.bar->performAction(QString::fromLatin1(c.action), {});
        f.settle();
        EXPECT_EQ(EditingFixture::spans(f.channel(0)), c.left);
        EXPECT_EQ(EditingFixture::spans(f.channel(1)), c.right);
        f.undo().undo();
        EXPECT_EQ(EditingFixture::spans(f.channel(0)), left);
        EXPECT_EQ(EditingFixture::spans(f.channel(1)), right);
        // Nothing left to undo means that the command, with both channels and the ripple, was a
        // single step.
        EXPECT_FALSE(f.undo().canUndo());
    }
}

TEST(SmartEditsEditing, ContextualRowInsideAndOutsideTheSelection)
{
    EditingFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    f.fill(f.channel(0), {{0, 1}, {2, 1}, {4, 1}, {6, 1}});
    f.settle();
    f.table().selectRowIndexes(IndexSet{0, 1}, false);
    // Sends a real context-menu event to the middle of the row and triggers the menu's Remove
    // item. A missing menu counts as an empty list of actions, so it shows up as a failed check
    // and not as a crash.
    auto contextual = [&](int row) {
        const QPoint at = f.table().rectOfRow(row).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, f.table().viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(f.table().viewport(), &event);
        QMenu* menu = f.table().findChild<QMenu*>();
        QAction* remove = nullptr;
        for (QAction* item : menu ? menu->actions() : QList<QAction*>())
            if (item->text() == QStringLiteral("Remove"))
                remove = item;
        EXPECT_TRUE(remove);
        if (remove)
            remove->trigger();
        if (menu)
            menu->close();
        f.settle();
    };
    // Outside the selection: that row alone.
    contextual(3);
    EXPECT_EQ(EditingFixture::spans(f.channel(0)), (Spans{{0, 1}, {2, 1}, {4, 1}}));
    // Inside it: the selected rows.
    contextual(1);
    // Rows 0 and 1 are still selected from the start, since the first command took a row outside
    // them. Clicking row 1 therefore removes both.
    EXPECT_EQ(EditingFixture::spans(f.channel(0)), (Spans{{4, 1}}));
}

TEST(SmartEditsEditing, DeletingTheMiddleEditPlaysAsSoxJoinsTheRest)
{
    EditingFixture f;
    ASSERT_TRUE(f.bar && f.assets.contains("six"));
    f.workspace->insertAssets({f.assets["six"]}, IndexSet{0});
    const LayerPtr layer = f.workspace->layers().first();
    f.workspace->setCurrentLayer(layer);
    const auto lane = layer->objectInChannelsAtIndex(0);
    const QString key = f.key("six");
    // Placing the asset already made an edit in the channel; it has to go before the three pieces
    // are laid out.
    lane->removeEditsAtIndexes(IndexSet{0});
    EditRef middle;
    for (int i = 0; i < 3; ++i) {
        // Each piece reads the file from the second at which it lies, so the three play the file
        // unbroken. After the deletion, the last one lies at 2 s but still reads from 4 s.
        const auto edit = f.add(lane, 2.0 * i, 2, 2.0 * i, key);
        if (i == 1)
            middle = edit;
    }
    f.settle();
    f.bar->performEditAction(QStringLiteral("delete:"), {middle});
    f.settle();
    ASSERT_EQ(EditingFixture::spans(lane), (Spans{{0, 2}, {2, 2}}));

    // The layer's chain ahead of its fader, into a 16-bit file.
    QTemporaryDir out;
    QBLErrorRef error;
    const auto stream = JobGraph::streamWithResource(QStringLiteral("ExportFCPXMLStream.plist"), &error);
    ASSERT_TRUE(stream);
    const auto writer = std::dynamic_pointer_cast<QBLAudioFileWriterAudioProcessor>(
        stream->processorWithIdentifier(QStringLiteral("writer")));
    const auto writerInput = stream->connectionWithIdentifier(QStringLiteral("writerInput"));
    ASSERT_TRUE(writer && writerInput);
    // The chain is assembled from a copy, so the rerouting below does not touch the layer in the
    // window.
    const auto copy = layer->copy();
    // The copy's edits know their files only by asset key, so its arrangement is given the
    // document's controller to look them up.
    copy->arrangement()->setAssetController(f.document->assetController());
    ASSERT_TRUE(LayerChain::assemble(*stream, *copy, nullptr, 1, &error));
    const auto tap = copy->faderInputConnection()->outputBus();
    ASSERT_TRUE(tap);
    // Moves the bus that feeds the fader over to the writer, so the file holds the edits' samples
    // without the fader acting on them.
    stream->disconnectOutputBus(tap);
    stream->connectOutputBus(tap, writerInput);
    writer->setFormat(QBLAudioFileWAVEContent::format());
    writer->setEncoding(QBLExtension::fourCharCode(QStringLiteral("lpcm")));
    writer->setBaseFilename(QStringLiteral("rendered"));
    writer->setBaseDirectory(QUrl::fromLocalFile(out.path()));
    writer->setSampleRate(44100);
    writer->setNumberOfChannels(1);
    writer->setBitDepth(16);
    writer->setFloatingPoint(false);
    writer->setRenderFrames(256);
    // From the layer's location over its length, which is the 4 s left after the deletion.
    writer->setRange({copy->location(), copy->length()});
    ASSERT_TRUE(stream->initialize(&error));
    EXPECT_TRUE(stream->start(&error));
    stream->stop();
    const QString rendered = writer->resultURL().toLocalFile();
    stream->uninitialize();
    // Puts the bus back on the fader's input, so that the chain is taken apart in the shape in
    // which it was assembled.
    stream->disconnectOutputBus(tap);
    stream->connectOutputBus(tap, copy->faderInputConnection());
    LayerChain::disassemble(*stream, *copy);
    ASSERT_FALSE(rendered.isEmpty());

    EXPECT_DOUBLE_EQ(run("soxi", {"-D", rendered}).toDouble(), 4.0);
    const QString in = SoxFiles::path(QStringLiteral("six"));
    const QString a = out.filePath("a.wav"), b = out.filePath("b.wav"), joined = out.filePath("joined.wav");
    // trim takes a start and a length: 0 to 2 s here, and from 4 s to the end below. sox then
    // joins its two inputs one after the other.
    run("sox", {in, a, "trim", "0", "2"});
    run("sox", {in, b, "trim", "4"});
    run("sox", {a, b, joined});
    // Compares bare samples, since WAV headers may differ between writers. Everything stays at 16
    // bits, so sox has no reason to dither. A file that cannot be opened gives an empty array.
    auto samples = [&](const QString& file) {
        const QString raw = file + QStringLiteral(".raw");
        run("sox", {file, "-t", "raw", "-e", "signed", "-b", "16", raw});
        QFile data(raw);
        return data.open(QIODevice::ReadOnly) ? data.readAll() : QByteArray();
    };
    const QByteArray expected = samples(joined);
    // 4 s of mono at 2 bytes a sample, 352800 bytes. Checked first, so that two empty arrays
    // cannot pass as equal.
    ASSERT_EQ(expected.size(), 4 * 44100 * 2);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both arrays in full on a
    // mismatch.
    EXPECT_TRUE(samples(rendered) == expected);
}

TEST(SmartEditsEditing, EqualEditsAreTakenOneAtATime)
{
    // Two equal edits lying on each other are two rows: a command on one
    // leaves the other.
    EditingFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    f.fill(f.channel(0), {{2, 1}, {2, 1}, {4, 1}});
    f.settle();
    EXPECT_TRUE(f.drop(f.dragRows(IndexSet{0}), 3));
    // One edit at 2 s is taken out and the edit at 4 closes up to 3; the moved one follows at 3 +
    // 1 = 4. Had the drop matched edits by value, the other one at 2 s would be gone too.
    EXPECT_EQ(EditingFixture::spans(f.channel(0)), (Spans{{2, 1}, {3, 1}, {4, 1}}));
    f.undo().undo();
    f.settle();
    f.table().selectRowIndexes(IndexSet{0}, false);
    f.bar->performAction(QStringLiteral("remove:"), {});
    f.settle();
    EXPECT_EQ(EditingFixture::spans(f.channel(0)), (Spans{{2, 1}, {4, 1}}));
}

TEST(SmartEditsEditing, ThePlayheadArrowFollowsAMove)
{
    EditingFixture f;
    ASSERT_TRUE(f.bar && f.stereo);
    const auto stream = std::dynamic_pointer_cast<Stream>(f.document->stream());
    ASSERT_TRUE(stream && f.bar->playbackHead());
    f.fill(f.channel(0), {{0, 2}, {2, 3}, {6, 4}});
    f.settle();
    stream->setLocation(3.5);
    // 3.5 s falls within the edit from 2 to 5 s.
    EXPECT_EQ(f.bar->playbackHead()->playbackHeadRow(), 1);
    // Row 0 below the last: the edits now start at 0, 4 and 8 s.
    EXPECT_TRUE(f.drop(f.dragRows(IndexSet{0}), 3));
    // The stream has not moved. 3.5 s now falls in the gap between 3 and 4 s, and the arrow points
    // at the last row that starts before it.
    EXPECT_EQ(f.bar->playbackHead()->playbackHeadRow(), 0);
}
