// The waveform bar's edit commands on fixture workspaces: what each leaves of
// the edits, labels and automations, that one undo restores the saved form
// byte for byte and redo gives the after state again, the paste refusals,
// edit matching, and real audio against sox doing the same cut.

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/AlertPresenter.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/document/Arrangement.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Shape.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformEditCommands.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/support/TestProcess.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace DocumentTest;

namespace {

// Serialises the whole workspace, not just the layer a test looks at, so comparing two results
// also shows changes in places that describe does not print.
QByteArray written(const Workspace& workspace)
{
    return PropertyList::write(workspace.properties());
}

QString t(double v)
{
    return QString::number(std::round(v * 1e6) / 1e6, 'g', 10);
}

// The edits of one channel in time order as "a-b".
QString spans(const Channel& channel)
{
    // A copy is sorted, leaving the channel's own order alone; edits with the same start keep that
    // order. Two touching edits print as "0-2 2-9" and one long edit as "0-9", so a cut shows even
    // where no time is missing.
    auto edits = channel.documentEdits();
    std::stable_sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a->location() < b->location(); });
    QStringList list;
    for (const auto& e : edits)
        list.append(t(e->start()) + "-" + t(e->end()));
    return list.join(' ');
}

// Edits per channel, then labels (L: locked), then automations (F: fades).
QString describe(const Layer& layer)
{
    // A result reads like "0:[0-2 2-9] labels:[marker 4] auto:[A 6-7]". Edits are sorted by time,
    // but labels and automations come in stored order, so an expected string also fixes where a
    // pasted label was inserted.
    QStringList parts;
    for (qsizetype i = 0; i < layer.countOfChannels(); ++i)
        parts.append(QString::number(i) + ":[" + spans(*layer.objectInChannelsAtIndex(i)) + "]");
    QStringList labels;
    for (const auto& label : layer.labels()) {
        QString text = label->type() + " " + t(label->start());
        if (label->isRangeLabel())
            text += "-" + t(label->end());
        if (label->valueForKey("locked").toBool())
            text += " L";
        labels.append(text);
    }
    parts.append("labels:[" + labels.join(", ") + "]");
    QStringList automations;
    for (const auto& effect : layer.effects())
        for (qsizetype k = 0; k < effect->countOfAutomations(); ++k) {
            const auto a = effect->objectInAutomationsAtIndex(k);
            automations.append(QString(effect->isFade() ? "F " : "A ") + t(a->location()) + "-"
                               + t(a->location() + a->length()));
        }
    parts.append("auto:[" + automations.join(", ") + "]");
    return parts.join(' ');
}

std::shared_ptr<Label> makeLabel(const QString& type, double location, double length = 0, bool locked = false)
{
    // The third argument is a length, not an end: a region at 1 with length 3 prints as "1-4". The
    // lock is set as an undefined key, and describe reads it back under the same name.
    auto label = Label::labelWithProperties({{"type", type}, {"location", location}, {"length", length}});
    if (locked)
        label->setValueForUndefinedKey(true, "locked");
    return label;
}

// Log lines of the edit commands' category.
struct LogCapture {
    // Static because Qt takes a plain function pointer as its message handler, so the lambda
    // cannot capture an object. Captures therefore share this list, and each new one empties it
    // first.
    static inline QStringList lines;
    QtMessageHandler previous;
    LogCapture()
    {
        lines.clear();
        // While a capture lives, messages of other categories are dropped and not passed on. The
        // destructor puts the previous handler back.
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (QLatin1String(context.category) == QLatin1String("sonavel.waveform.edits"))
                lines.append(text);
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
};

// Alerts recorded, not shown.
struct AlertsTold : AlertPresenter {
    QList<Alert> told;
    // Registers itself as the shared presenter, so alerts raised while this object lives end up in
    // its list. The destructor sets the shared presenter to null.
    AlertsTold() { AlertPresenter::setShared(this); }
    ~AlertsTold() override { AlertPresenter::setShared(nullptr); }
    void present(const Alert& alert, QWidget*, std::function<void(int)> completion) override
    {
        // The alert is answered at once as if its first button had been pressed, so code that
        // waits for the answer goes on within the same call.
        told.append(alert);
        completion(NSAlertFirstButtonReturn);
    }
};

// One layer of two channels, each with one edit over 0-10 s of a 20 s asset
// at 44.1 kHz; labels: a locked region 1-4, markers at 2.5 and 5, a region
// 6-8, a locked marker at 9; a fade over 2-6 s and another effect's
// automation over 7-8 s. Built without undo steps.
struct EditFixture : WorkspaceFixture {
    QString key;
    // A pasteboard under a unique name keeps the tests away from the user's clipboard and from one
    // another. It is a shared pointer so that a test can put another fixture's board in its place.
    std::shared_ptr<Pasteboard> board = Pasteboard::withUniqueName();
    LayerPtr layer;
    DefaultsScope defaults{QVariantMap{{QString::fromLatin1(QBLAudioArrangement::EditAntiClickKey), false}}};

    // Without content the layer still has its two named channels, but no edits, labels or effects,
    // and the test adds its own.
    explicit EditFixture(bool content = true)
    {
        document = documentWithAsset(44100, &key);
        workspace->setDocument(document);
        layer = addLayer(2);
        layer->objectInChannelsAtIndex(0)->setName("Left");
        layer->objectInChannelsAtIndex(1)->setName("Right");
        // The content goes in unrecorded until registration is enabled again. The turn is closed
        // after that, so the first command of a test begins an undo step of its own.
        undo().disableUndoRegistration();
        if (content) {
            for (int c = 0; c < 2; ++c)
                addEdit(c, 0, 10);
            // This order is the one describe prints, and the Labels constant below spells it out;
            // a change here has to be made there too.
            layer->insertLabels({makeLabel("region", 1, 3, true), makeLabel("marker", 2.5), makeLabel("marker", 5),
                                 makeLabel("region", 6, 2), makeLabel("marker", 9, 0, true)},
                                IndexSet(IndexSet::Range{0, 5}));
            auto shape = Shape::shape();
            // Location 2 and length 4, printed as "F 2-6". The other effect is no fade, so its
            // automation carries the letter A, and the two kinds can be told apart in the expected
            // strings.
            layer->insertEffects({shape->fadeEffect(2, 4)}, IndexSet(0));
            auto other = Effect::effect();
            other->setSettings({{"class", "InvertPhaseAudioProcessor"}});
            auto automation = Automation::automation();
            automation->setLocation(7);
            automation->setLength(1);
            other->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
            layer->insertEffects({other}, IndexSet(1));
        }
        workspace->setCurrentLayer(layer);
        undo().enableUndoRegistration();
        endTurn();
    }
    ~EditFixture() { board->releaseGlobally(); }

    EditPtr addEdit(int channel, double location, double length, const QString& assetKey = {})
    {
        auto edit = makeEdit(location, length, location);
        // Only a null key, the default argument, is replaced by the fixture's asset; a key passed
        // by the caller is used as it is.
        edit->setAssetKey(assetKey.isNull() ? key : assetKey);
        auto c = layer->objectInChannelsAtIndex(channel);
        // Appending keeps the channel's order the same as the order of calls, which tests rely on
        // when they ask for editAt(0) or editAt(1).
        c->insertObjectInEditsAtIndex(edit, c->countOfEdits());
        return edit;
    }
    // Each call builds a new object from the current workspace and board, so what passes from a
    // copy to a later paste has to travel through those two. It also means a board swapped in by a
    // test is used from the next call on.
    WaveformEditCommands commands() { return {workspace, board}; }
    // The channels are set on each call, so a choice made earlier in the test does not linger. An
    // empty set stands for the whole layer: the expected results change on both channels.
    void select(double s, double l, IndexSet channels = {})
    {
        workspace->setSelectionRange({s, l});
        layer->setSelectionRangeChannelIndexes(channels);
    }
    // Runs the action as one event turn; checks undo and redo byte for byte.
    void runUndoable(const QString& action)
    {
        // The forms before and after are taken around one action and one closed turn, and a single
        // undo has to bring back the first. A command that spread its work over two steps would
        // fail there. The redo leaves the workspace in its after state, so callers check the
        // result once this returns.
        const QByteArray before = written(*workspace);
        commands().perform(action);
        endTurn();
        const QByteArray after = written(*workspace);
        const QString state = describe(*layer);
        // Stops this helper, not the calling test, when the action left nothing to undo.
        ASSERT_TRUE(undo().canUndo()) << action.toStdString();
        undo().undo();
        EXPECT_EQ(written(*workspace), before) << action.toStdString();
        undo().redo();
        EXPECT_EQ(written(*workspace), after) << action.toStdString();
        EXPECT_EQ(describe(*layer), state);
    }
};

// The text describe gives for the fixture's labels when nothing has touched them; an expected
// string that contains it says the command left the labels alone.
const QString Labels = "labels:[region 1-4 L, marker 2.5, marker 5, region 6-8, marker 9 L]";

}  // namespace

TEST(WaveformEditCommands, RangeCommandsFollowTheirLabelAndAutomationRules)
{
    struct Case {
        const char* name;
        const char* action;
        double s, l;
        IndexSet channels;
        QString expected;
        // The selection the command must leave behind, as location and length; s and l are the one
        // it starts from, in the same form.
        _NSDoubleRange selection;
    };
    // Delete of 2-3 s moves what follows by 1 s: marker 5 to 4, region 6-8 to 5-7, automation 7-8
    // to 6-7, while the locked marker stays at 9. Delete of 7.25-7.75 s moves 7.75-10 to 7.25-9.5
    // and takes region 6-8 and automation 7-8, which it overlaps; the fade has ended at 6 and
    // stays. Crop moves 2-3 s to 0-1 s, marker 2.5 to 0.5, and drops region 1-4, locked or not,
    // because it reaches outside.
    const Case cases[] = {
        {"remove leaves a gap; locked overlap goes, fade goes whole", "remove:", 2, 1, {},
         "0:[0-2 3-10] 1:[0-2 3-10] labels:[marker 5, region 6-8, marker 9 L] auto:[A 7-8]", {2, 1}},
        {"delete closes it; locked labels stay; later ones move", "delete:", 2, 1, {},
         "0:[0-2 2-9] 1:[0-2 2-9] labels:[region 1-4 L, marker 4, region 5-7, marker 9 L] auto:[A 6-7]", {2, 0}},
        {"delete on one channel leaves labels and automations", "delete:", 2, 1, IndexSet(1),
         "0:[0-10] 1:[0-2 2-9] " + Labels + " auto:[F 2-6, A 7-8]", {2, 0}},
        {"delete of another effect's automation keeps the effect", "delete:", 7.25, 0.5, {},
         "0:[0-7.25 7.25-9.5] 1:[0-7.25 7.25-9.5] labels:[region 1-4 L, marker 2.5, marker 5, marker 9 L] auto:[F 2-6]",
         {7.25, 0}},
        {"crop in place keeps the span where it was", "cropInPlace:", 2, 1, {},
         "0:[2-3] 1:[2-3] labels:[marker 2.5] auto:[]", {2, 1}},
        {"crop moves the span to the content's start", "crop:", 2, 1, {},
         "0:[0-1] 1:[0-1] labels:[marker 0.5] auto:[]", {2, 0}},
        {"splice cuts at both edges", "splice:", 2, 1, {},
         "0:[0-2 2-3 3-10] 1:[0-2 2-3 3-10] " + Labels + " auto:[F 2-6, A 7-8]", {2, 1}},
        {"splice at an insertion point cuts once", "splice:", 2, 0, {},
         "0:[0-2 2-10] 1:[0-2 2-10] " + Labels + " auto:[F 2-6, A 7-8]", {2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditFixture f;
        f.select(c.s, c.l, c.channels);
        // The checks that follow see the state after undo and redo, so the selection too has to
        // come back with the redo.
        f.runUndoable(c.action);
        EXPECT_EQ(describe(*f.layer), c.expected);
        EXPECT_EQ(f.workspace->selectionRange().location, c.selection.location);
        EXPECT_EQ(f.workspace->selectionRange().length, c.selection.length);
    }
}

TEST(WaveformEditCommands, CropOfContentStartingLaterMovesByTheShift)
{
    // Content 1-10 s: crop 2-3 keeps the audio at 1-2 s; in place at 2-3 s.
    for (const bool inPlace : {false, true}) {
        // The edits start at 1 s, so crop moves the kept audio by 2 - 1 = 1 s and not by the full
        // 2 s. The free marker goes from 2.5 to 1.5; the locked one stays at 2.75, even though
        // that is now outside the audio.
        EditFixture f(false);
        f.undo().disableUndoRegistration();
        f.addEdit(0, 1, 9);
        f.addEdit(1, 1, 9);
        f.layer->insertLabels({makeLabel("marker", 2.5), makeLabel("marker", 2.75, 0, true)}, IndexSet(IndexSet::Range{0, 2}));
        f.undo().enableUndoRegistration();
        endTurn();
        f.select(2, 1);
        f.runUndoable(inPlace ? "cropInPlace:" : "crop:");
        EXPECT_EQ(describe(*f.layer), inPlace ? "0:[2-3] 1:[2-3] labels:[marker 2.5, marker 2.75 L] auto:[]"
                                              : "0:[1-2] 1:[1-2] labels:[marker 1.5, marker 2.75 L] auto:[]");
    }
}

TEST(WaveformEditCommands, MasterLayerScopeCoversItsOwnLabelsAndEveryLayer)
{
    EditFixture f;
    auto second = f.addLayer(1);
    f.undo().disableUndoRegistration();
    auto edit = makeEdit(0, 6);
    edit->setAssetKey(f.key);
    second->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
    second->insertLabels({makeLabel("marker", 4)}, IndexSet(0));
    const auto master = f.workspace->masterLayer();
    // One locked and one free marker on the master layer itself, on either side of the rule: after
    // deleting 2-3 s the locked one is still at 2.5, though inside the range, and the free one has
    // moved from 5 to 4.
    master->insertLabels({makeLabel("marker", 2.5, 0, true), makeLabel("marker", 5)}, IndexSet(IndexSet::Range{0, 2}));
    f.workspace->setCurrentLayer(master);
    f.undo().enableUndoRegistration();
    endTurn();
    // Only one channel chosen on a layer: the master layer covers them all.
    f.layer->setSelectionRangeChannelIndexes(IndexSet(0));
    f.workspace->setSelectionRange({2, 1});

    // With the master layer current, nothing that reads or fills the clipboard is offered, while
    // delete is.
    EXPECT_FALSE(f.commands().validate("copy:"));
    EXPECT_FALSE(f.commands().validate("cut:"));
    EXPECT_FALSE(f.commands().validate("cutInPlace:"));
    EXPECT_FALSE(f.commands().validate("paste:"));
    EXPECT_TRUE(f.commands().validate("delete:"));

    f.runUndoable("delete:");
    EXPECT_EQ(describe(*master), "labels:[marker 2.5 L, marker 4] auto:[]");
    // Both channels are cut although only channel 0 was chosen on this layer. The second layer's
    // edit 0-6 becomes 0-2 and 2-5, and its marker moves from 4 to 3.
    EXPECT_EQ(describe(*f.layer),
              "0:[0-2 2-9] 1:[0-2 2-9] labels:[region 1-4 L, marker 4, region 5-7, marker 9 L] auto:[A 6-7]");
    EXPECT_EQ(describe(*second), "0:[0-2 2-5] labels:[marker 3] auto:[]");
    // splice cuts every layer on its own chosen channels.
    f.workspace->setSelectionRange({1, 0});
    // Starts from the result of the delete. Here the choice of channel 0 does count, so channel 1
    // keeps its edits uncut at 1 s.
    f.runUndoable("splice:");
    EXPECT_EQ(spans(*f.layer->objectInChannelsAtIndex(0)), "0-1 1-2 2-9");
    EXPECT_EQ(spans(*f.layer->objectInChannelsAtIndex(1)), "0-2 2-9");
    EXPECT_EQ(spans(*second->objectInChannelsAtIndex(0)), "0-1 1-2 2-5");
}

TEST(WaveformEditCommands, EditModeAndTheOthersCommands)
{
    // Edits 0-3, 3-4, 4-6, 6-7, 7-10 on both channels; 3-4 and 6-7 selected.
    auto build = [](EditFixture& f) {
        f.undo().disableUndoRegistration();
        // The five edits touch each other, so a gap in a result can come only from the command.
        for (int c = 0; c < 2; ++c)
            for (const auto& [a, b] : {std::pair{0, 3}, {3, 4}, {4, 6}, {6, 7}, {7, 10}})
                f.addEdit(c, a, b - a);
        f.layer->insertLabels({makeLabel("marker", 2), makeLabel("marker", 1, 0, true), makeLabel("region", 3.5, 2)},
                              IndexSet(IndexSet::Range{0, 3}));
        f.undo().enableUndoRegistration();
        endTurn();
    };
    struct Case {
        const char* action;
        QString edits;
        QString labels;
    };
    // Delete closes both holes: 4-6 moves to 3-5 and 7-10 to 5-8, with the labels left alone.
    // Delete others moves the rest as a block by 3 s, 3-4 to 0-1 and 6-7 to 3-4, keeping the gap
    // between them; region 3.5-5.5 follows to 0.5-2.5, marker 2 would land before 0 and goes, and
    // the locked marker stays. Duplicate shifts copies by the selected span 3-7, which is 4 s: to
    // 7-8 and 10-11.
    const Case cases[] = {
        {"remove:", "0-3 4-6 7-10", "labels:[marker 2, marker 1 L, region 3.5-5.5]"},
        {"delete:", "0-3 3-5 5-8", "labels:[marker 2, marker 1 L, region 3.5-5.5]"},
        {"removeOthers:", "3-4 6-7", "labels:[marker 2, marker 1 L, region 3.5-5.5]"},
        {"deleteOthers:", "0-1 3-4", "labels:[marker 1 L, region 0.5-2.5]"},
        {"duplicate:", "0-3 3-4 4-6 6-7 7-10 7-8 10-11", "labels:[marker 2, marker 1 L, region 3.5-5.5]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        EditFixture f(false);
        build(f);
        // The range spans the whole content on purpose: with edits selected the commands must go
        // by those edits, and a command that used the range would leave a quite different result.
        f.workspace->setSelectionRange({0, 10});
        f.workspace->setHasSelectedEdits(true);
        for (const auto& e : f.layer->arrangement()->documentEdits())
            e->setSelected(e->location() == 3 || e->location() == 6);
        ASSERT_TRUE(f.commands().validate(c.action));
        f.runUndoable(c.action);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ(spans(*f.layer->objectInChannelsAtIndex(ch)), c.edits);
        const QString state = describe(*f.layer);
        // Everything from "labels:" on is compared here; the channels in front of it were checked
        // one by one above.
        EXPECT_EQ(state.mid(state.indexOf("labels:")), c.labels + " auto:[]");
    }
}

TEST(WaveformEditCommands, DuplicatePlacesCopiesAfterTheSelectedSpan)
{
    EditFixture f(false);
    f.undo().disableUndoRegistration();
    // The selected edits are 1-2 on the left and 4-5 on the right, a common span of 1-5. Each copy
    // moves by those 4 s, to 5-6 and 8-9, so the offset between the channels is kept.
    f.addEdit(0, 1, 1)->setSelected(true);
    f.addEdit(1, 4, 1)->setSelected(true);
    f.workspace->setHasSelectedEdits(true);
    f.undo().enableUndoRegistration();
    endTurn();
    f.runUndoable("duplicate:");
    EXPECT_EQ(spans(*f.layer->objectInChannelsAtIndex(0)), "1-2 5-6");
    EXPECT_EQ(spans(*f.layer->objectInChannelsAtIndex(1)), "4-5 8-9");
    // Index 1 is the copy, stored behind its original. The selection stays with the originals.
    EXPECT_FALSE(f.layer->objectInChannelsAtIndex(0)->editAt(1)->isSelected());
    EXPECT_TRUE(f.layer->objectInChannelsAtIndex(0)->editAt(0)->isSelected());
}

TEST(WaveformEditCommands, CopyWritesArrangementLabelsAndRange)
{
    EditFixture f;
    // An edit copy: selected edits only, no labels, no range item.
    f.layer->objectInChannelsAtIndex(1)->editAt(0)->setSelected(true);
    f.workspace->setHasSelectedEdits(true);
    f.commands().copy();
    ASSERT_EQ(f.board->itemCount(), 1);
    auto pasted = f.board->readObjects<Arrangement>();
    ASSERT_EQ(pasted.size(), 1u);
    // The arrangement on the board has both channels even though the left one has nothing in it,
    // so a paste can still tell left from right.
    EXPECT_EQ(pasted[0]->countOfChannels(), 2);
    EXPECT_EQ(pasted[0]->channelAt(0)->countOfEdits(), 0);
    EXPECT_EQ(pasted[0]->channelAt(1)->name(), "Right");
    EXPECT_EQ(spans(*pasted[0]->channelAt(1)), "0-10");

    // A range copy: cut-outs on the time line, the labels wholly inside, the range.
    f.select(2, 1);
    // The edit selected above is not deselected; setting a range is enough to make copy take the
    // range. Three items result: the arrangement, the one label inside 2-3 s, and the range
    // itself.
    f.commands().copy();
    ASSERT_EQ(f.board->itemCount(), 3);
    pasted = f.board->readObjects<Arrangement>();
    EXPECT_EQ(spans(*pasted[0]->channelAt(0)), "2-3");
    const auto labels = f.board->readObjects<Label>();
    // Marker 2.5 is the one label that lies wholly inside; region 1-4 covers the range but reaches
    // beyond it and is left out.
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->location(), 2.5);
    // The range is the last item, index 2 behind the arrangement and the single label. More labels
    // inside the copied range would move it further back.
    const QVariantMap range = PropertyList::read(f.board->dataForType(2, WaveformEditCommands::selectionRangeType)).toMap();
    EXPECT_EQ(range.value("location").toDouble(), 2);
    EXPECT_EQ(range.value("length").toDouble(), 1);

    // One channel chosen: both channels, one filled, no labels.
    f.layer->setSelectionRangeChannelIndexes(IndexSet(0));
    f.commands().copy();
    EXPECT_EQ(f.board->itemCount(), 2);
    pasted = f.board->readObjects<Arrangement>();
    EXPECT_EQ(pasted[0]->channelAt(1)->countOfEdits(), 0);

    // A range without audio keeps the clipboard.
    const qint64 count = f.board->changeCount();
    f.layer->setSelectionRangeChannelIndexes({});
    // The content ends at 10 s, so 12-13 s holds no audio. The unchanged change count shows that
    // the board was not even cleared and rewritten.
    f.workspace->setSelectionRange({12, 1});
    f.commands().copy();
    EXPECT_EQ(f.board->changeCount(), count);
    EXPECT_EQ(f.board->itemCount(), 2);
}

TEST(WaveformEditCommands, PasteAtInsertionPointAndOverSelection)
{
    {
        SCOPED_TRACE("insertion point: ripple, ranges across grow, points keep their place");
        EditFixture f;
        f.select(2, 1);
        f.commands().copy();
        f.select(5, 0);
        ASSERT_TRUE(f.commands().validate("paste:"));
        f.runUndoable("paste:");
        // The 1 s copy splits the edits at 5 s and moves their second half to 6-11. Its marker
        // lands at 2.5 - 2 + 5 = 5.5 and comes first in the list. Region 6-8 and automation 7-8
        // move by 1 s, the fade 2-6 spans the point and grows to 2-7, and marker 5, right on the
        // point, stays.
        EXPECT_EQ(describe(*f.layer), "0:[0-5 5-6 6-11] 1:[0-5 5-6 6-11] labels:[marker 5.5, region 1-4 L, marker 2.5, "
                                      "marker 5, region 7-9, marker 9 L] auto:[F 2-7, A 8-9]");
        EXPECT_EQ(f.workspace->selectionRange().location, 5);
        EXPECT_EQ(f.workspace->selectionRange().length, 0);
    }
    {
        SCOPED_TRACE("over a selection: replaced, N - L, overlaps removed");
        EditFixture f;
        f.select(2, 1);
        f.commands().copy();
        f.select(6, 2);
        f.runUndoable("paste:");
        // One second replaces two, so later audio moves by 1 - 2 = -1 s: 8-10 becomes 7-9. Region
        // 6-8 shrinks to 6-7, automation 7-8 overlaps the selection and goes, and the fade ends
        // where the selection starts and stays.
        EXPECT_EQ(describe(*f.layer), "0:[0-6 6-7 7-9] 1:[0-6 6-7 7-9] labels:[marker 6.5, region 1-4 L, marker 2.5, "
                                      "marker 5, region 6-7, marker 9 L] auto:[F 2-6]");
        EXPECT_EQ(f.workspace->selectionRange().location, 6);
        EXPECT_EQ(f.workspace->selectionRange().length, 1);
    }
    {
        SCOPED_TRACE("left channel only, to the right, then to both");
        EditFixture f;
        f.select(2, 1, IndexSet(0));
        f.commands().copy();
        f.select(5, 0, IndexSet(1));
        f.runUndoable("paste:");
        // A single filled channel goes to the chosen one, right in this case, and the left channel
        // does not move. As with a delete on one channel, labels and automations stay put.
        EXPECT_EQ(describe(*f.layer), "0:[0-10] 1:[0-5 5-6 6-11] " + Labels + " auto:[F 2-6, A 7-8]");
        f.select(1, 0);
        f.runUndoable("paste:");
        // Pasted into both channels, the copy fills only the left one. The right channel still
        // opens a gap at 1-2 s and its later edits move by 1 s, so the two channels stay in step.
        EXPECT_EQ(spans(*f.layer->objectInChannelsAtIndex(0)), "0-1 1-2 2-11");
        EXPECT_EQ(spans(*f.layer->objectInChannelsAtIndex(1)), "0-1 2-6 6-7 7-12");
    }
    {
        SCOPED_TRACE("an edit copy lands its earliest edit at S");
        EditFixture f;
        f.undo().disableUndoRegistration();
        // The left channel's long edit gives way to two selected ones, 3-4 and 6-7. Pasting at 12
        // moves both copies by 12 - 3 = 9 s, to 12-13 and 15-16, with the gap between them kept.
        // The right channel had nothing copied and is unchanged.
        f.layer->objectInChannelsAtIndex(0)->removeEditsAtIndexes(IndexSet(0));
        f.addEdit(0, 3, 1)->setSelected(true);
        f.addEdit(0, 6, 1)->setSelected(true);
        f.workspace->setHasSelectedEdits(true);
        f.undo().enableUndoRegistration();
        f.commands().copy();
        EXPECT_EQ(f.board->itemCount(), 1);
        f.select(12, 0);
        f.runUndoable("paste:");
        EXPECT_EQ(spans(*f.layer->objectInChannelsAtIndex(0)), "3-4 6-7 12-13 15-16");
        EXPECT_EQ(spans(*f.layer->objectInChannelsAtIndex(1)), "0-10");
    }
}

TEST(WaveformEditCommands, PasteIntoLayersWithoutEditsOrChannels)
{
    // Both parts below paste from this one copy of 2-3 s, which holds the marker at 2.5; pasted at
    // 4 s it becomes audio at 4-5 and a marker at 4.5.
    EditFixture source;
    source.select(2, 1);
    source.commands().copy();
    {
        SCOPED_TRACE("channels without edits: no rate, no check");
        EditFixture f(false);
        // The copied audio is this document's too.
        f.document->controller = source.document->controller;
        f.board = source.board;
        f.select(4, 0);
        f.runUndoable("paste:");
        EXPECT_EQ(describe(*f.layer), "0:[4-5] 1:[4-5] labels:[marker 4.5] auto:[]");
    }
    {
        SCOPED_TRACE("no channels: the clipboard's channels and labels");
        EditFixture f(false);
        f.undo().disableUndoRegistration();
        // The fixture's own channels are taken away without an undo step. The channel named
        // "Right" that is found after the paste can then only come from the clipboard.
        f.layer->removeChannelsAtIndexes(IndexSet(IndexSet::Range{0, 2}));
        f.undo().enableUndoRegistration();
        f.document->controller = source.document->controller;
        f.board = source.board;
        f.select(4, 0);
        f.runUndoable("paste:");
        ASSERT_EQ(f.layer->countOfChannels(), 2);
        EXPECT_EQ(f.layer->objectInChannelsAtIndex(1)->name(), "Right");
        EXPECT_EQ(describe(*f.layer), "0:[4-5] 1:[4-5] labels:[marker 4.5] auto:[]");
    }
}

TEST(WaveformEditCommands, PasteRefusalsAreLoggedOnceAndChangeNothing)
{
    struct Case {
        // Each row puts its own contents on the board; the line is the one log message the refusal
        // must give.
        const char* name;
        std::function<void(EditFixture&)> clipboard;
        const char* line;
    };
    // Makes an arrangement with the given number of channels, of which the first few get a
    // one-second edit that uses the key. None filled gives channels without any edits, which is a
    // different case from a board with no arrangement at all.
    auto arrangementWith = [](EditFixture& f, int channels, int filled, const QString& key) {
        auto arrangement = Arrangement::arrangement();
        for (int i = 0; i < channels; ++i) {
            auto channel = Channel::channel();
            arrangement->insertObjectInChannelsAtIndex(channel, i);
            if (i < filled) {
                auto edit = makeEdit(0, 1);
                edit->setAssetKey(key);
                channel->insertEdits({edit}, IndexSet(0));
            }
        }
        f.board->writeObjects(std::vector{arrangement});
    };
    const Case cases[] = {
        {"no edits", [&](EditFixture& f) { arrangementWith(f, 2, 0, f.key); }, "nothing to paste"},
        {"other rate",
         [&](EditFixture& f) {
             QString other;
             // 48000 samples of four bytes each make one second at 48 kHz. The asset is in the
             // document, so the refusal can only be about its rate, which differs from the 44.1
             // kHz of the fixture's audio.
             f.document->controller->addAssetData(QByteArray(4 * 48000, 0), 48000, &other);
             arrangementWith(f, 2, 2, other);
         },
         "pasting sample rate mismatch"},
        {"asset gone", [&](EditFixture& f) { arrangementWith(f, 2, 2, "gone"); }, "pasted audio is missing"},
        {"three channels", [&](EditFixture& f) { arrangementWith(f, 3, 3, f.key); }, "pasting channel count mismatch"},
        {"no arrangement", [&](EditFixture& f) { f.board->clearContents(); }, "nothing to paste"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditFixture f;
        c.clipboard(f);
        f.select(5, 0);
        // Taken after the selection is set and before the paste, so a difference could only come
        // from the paste. The log and alert recorders start here too, for the same reason.
        const QByteArray before = written(*f.workspace);
        LogCapture log;
        AlertsTold alerts;
        EXPECT_FALSE(f.commands().paste());
        // Comparing the whole list checks the wording and also that nothing else was logged in
        // this category.
        EXPECT_EQ(LogCapture::lines, QStringList{c.line});
        EXPECT_EQ(written(*f.workspace), before);
        // Only missing audio is the user's to hear of: the rest cannot be offered.
        if (QLatin1String(c.name) == QLatin1String("asset gone")) {
            ASSERT_EQ(alerts.told.size(), 1);
            EXPECT_EQ(alerts.told[0].messageText, "The copied audio cannot be pasted.");
            EXPECT_EQ(alerts.told[0].informativeText, "Its sample file “gone” is no longer in the document, so it would "
                                                      "play as silence. Nothing was pasted.");
        } else {
            EXPECT_TRUE(alerts.told.isEmpty());
        }
    }
}

TEST(WaveformEditCommands, HostileClipboardRangesNeverReachTheModel)
{
    EditFixture f;
    f.select(2, 1);
    f.commands().copy();
    // A damaged range item: not finite, or absurd; the arrangement's own range serves.
    const auto arrangement = f.board->readObjects<Arrangement>().at(0);
    // Not a number, infinite, far too large and negative. The board gets the arrangement and the
    // damaged range but no labels, and the paste must give the same 0-5 5-6 6-11 as with an intact
    // range of 2-3 s.
    for (const double bad : {qQNaN(), qInf(), 1e300, -5.0}) {
        SCOPED_TRACE(bad);
        f.board->clearContents();
        f.board->writeObjects(std::vector{arrangement});
        f.board->addItem({{WaveformEditCommands::selectionRangeType,
                           PropertyList::write(QVariantMap{{"location", bad}, {"length", bad}})}});
        f.select(5, 0);
        EXPECT_TRUE(f.commands().paste());
        EXPECT_EQ(spans(*f.layer->objectInChannelsAtIndex(0)), "0-5 5-6 6-11");
        // Closes the paste's undo step before undoing it, so the next value starts again from the
        // uncut edits.
        endTurn();
        f.undo().undo();
    }
    // A pasteboard of other things: no paste offered, none done.
    f.board->clearContents();
    f.board->addItem({{"public.utf8-plain-text", "hello"}});
    EXPECT_FALSE(f.commands().validate("paste:"));
    LogCapture log;
    EXPECT_FALSE(f.commands().paste());
}

TEST(WaveformEditCommands, ValidationFollowsTheSelection)
{
    EditFixture f;
    // Lists the enabled actions in the order actions() gives them, without the colon at the end,
    // so the expected strings also depend on that order.
    auto enabled = [&] {
        QStringList on;
        for (const QString& action : WaveformEditCommands::actions())
            if (f.commands().validate(action))
                on.append(action.chopped(1));
        return on.join(' ');
    };
    f.select(2, 0);
    // Paste is missing here because nothing has been copied to the fixture's board yet; it appears
    // in the next list, after the copy.
    EXPECT_EQ(enabled(), "splice selectAll addShape nudgeSelectedSmartEditsLeft nudgeSelectedSmartEditsRight");
    f.select(2, 1);
    f.commands().copy();
    EXPECT_EQ(enabled(), "cut cutInPlace copy paste remove delete crop cropInPlace splice selectAll addShape "
                         "nudgeSelectedSmartEditsLeft nudgeSelectedSmartEditsRight");
    f.layer->objectInChannelsAtIndex(0)->editAt(0)->setSelected(true);
    f.workspace->setHasSelectedEdits(true);
    // Selecting an edit brings in duplicate, remove others and delete others, and takes splice
    // away.
    EXPECT_EQ(enabled(), "cut cutInPlace copy paste duplicate remove delete removeOthers deleteOthers crop cropInPlace "
                         "selectAll addShape nudgeSelectedSmartEditsLeft nudgeSelectedSmartEditsRight");
}

TEST(WaveformEditCommands, SelectAllShapesAndNudges)
{
    {
        EditFixture f(false);
        f.select(3, 1);
        f.commands().selectAll();
        // With no edits to span, selecting all gives a zero-length selection at 0, whatever was
        // selected before.
        EXPECT_EQ(f.workspace->selectionRange().location, 0);
        EXPECT_EQ(f.workspace->selectionRange().length, 0);
    }
    {
        // At an insertion point a shape adds nothing.
        EditFixture f;
        auto shape = Shape::shape();
        f.select(5, 0);
        // The variant carries a bare QObject pointer, so the shared pointer in this scope is what
        // keeps the shape alive during the call.
        f.commands().perform("addShape:", QVariant::fromValue(static_cast<QObject*>(shape.get())));
        EXPECT_EQ(f.layer->countOfEffects(), 2);
        f.select(5, 2);
        f.commands().selectAll();
        EXPECT_EQ(f.workspace->selectionRange().length, 10);
    }
}

TEST(WaveformEditCommands, AddShapeAppendsAFaderOverTheSelection)
{
    EditFixture f;
    auto shape = Shape::shape();
    shape->setTitle("Swell");
    f.select(5, 2);
    // Serialised after the selection is set, so the later comparison covers just the added effect,
    // which one undo must remove completely.
    const QByteArray before = written(*f.workspace);
    f.commands().perform("addShape:", QVariant::fromValue(static_cast<QObject*>(shape.get())));
    endTurn();
    // The fixture already has two effects, so the new one is the third and sits at index 2. Its
    // single automation covers the selection, 5 s with a length of 2.
    ASSERT_EQ(f.layer->countOfEffects(), 3);
    const auto effect = f.layer->objectInEffectsAtIndex(2);
    EXPECT_TRUE(effect->isFade());
    EXPECT_EQ(effect->name(), "Swell");
    ASSERT_EQ(effect->countOfAutomations(), 1);
    const auto automation = std::dynamic_pointer_cast<Automation>(effect->objectInAutomationsAtIndex(0));
    EXPECT_EQ(automation->location(), 5);
    EXPECT_EQ(automation->length(), 2);
    EXPECT_EQ(automation->parameterKey(), "scalar");
    EXPECT_EQ(automation->minimum(), 0.0f);
    EXPECT_EQ(automation->maximum(), 1.0f);
    f.undo().undo();
    EXPECT_EQ(written(*f.workspace), before);
}

TEST(WaveformEditCommands, NudgesMoveByAPointOrASampleAndStopTogetherAtZero)
{
    struct Case {
        double displayLength;
        int direction;
        double from0, from1;
        double to0, to1;
    };
    const double sample = 1.0 / 44100;
    // The view is 1000 points wide. Showing 10 s makes a point 0.01 s, the step of the first row.
    // Showing 0.01 s makes it 0.00001 s, less than the 0.0000227 s of a sample, so the step
    // becomes one sample. In the fourth row the first edit is only 100 samples, about 0.0023 s,
    // from zero, so both move by that much and not by 0.01 s.
    const Case cases[] = {
        {10, 1, 2, 5, 2.01, 5.01},
        {0.01, 1, 2, 5, 2 + sample, 5 + sample},
        {10, -1, 2, 5, 1.99, 4.99},
        // The group stops at 0 together, spacing kept.
        {10, -1, 100.0 / 44100, 3, 0, 3 - 100.0 / 44100},
        {10, -1, 0, 3, 0, 3},
    };
    for (const Case& c : cases) {
        EditFixture f(false);
        f.undo().disableUndoRegistration();
        auto a = f.addEdit(0, c.from0, 1);
        auto b = f.addEdit(1, c.from1, 1);
        // Not selected, so it must stay where it is; that is why its location is compared without
        // a tolerance.
        auto other = f.addEdit(1, 8, 1);
        a->setSelected(true);
        b->setSelected(true);
        f.workspace->setWaveformDisplayViewWidth(1000);
        f.workspace->setWaveformDisplayLength(c.displayLength);
        f.undo().enableUndoRegistration();
        endTurn();
        f.commands().nudgeSelectedEdits(c.direction);
        endTurn();
        EXPECT_NEAR(a->location(), c.to0, 1e-9);
        EXPECT_NEAR(b->location(), c.to1, 1e-9);
        EXPECT_EQ(other->location(), 8);
    }
}

TEST(WaveformEditMatching, MatchesActionEditsAndNeighbours)
{
    EditFixture f(false);
    f.undo().disableUndoRegistration();
    auto l0 = f.addEdit(0, 0, 2);
    auto r0 = f.addEdit(1, 0, 2);
    auto same = f.addEdit(1, 0, 2);  // same channel, equal: matches too
    auto l1 = f.addEdit(0, 4, 2);
    auto r1 = f.addEdit(1, 4, 2);
    r1->setStartFadeLength(1.0 / 44100);  // one sample apart
    f.undo().enableUndoRegistration();

    // The edit itself is among its matches, and the list runs channel by channel. A single sample
    // of difference in the start fade is enough to keep l1 and r1 apart, though their times agree.
    EXPECT_EQ(WaveformEditCommands::editsMatchingEdit(*l0), (QList<EditPtr>{l0, r0, same}));
    EXPECT_EQ(WaveformEditCommands::editsMatchingEdit(*l1), QList<EditPtr>{l1});
    EXPECT_EQ(WaveformEditCommands::editsMatchingEdit(*r1), QList<EditPtr>{r1});
    // A null fade type matches nothing, itself included.
    auto loose = makeEdit(0, 2);
    loose->setStartFadeType(QString());
    f.layer->objectInChannelsAtIndex(0)->insertObjectInEditsAtIndex(loose, 3);
    EXPECT_TRUE(WaveformEditCommands::editsMatchingEdit(*loose).isEmpty());

    // Action edits: selected → all selected; else alone or the matches.
    l1->setSelected(true);
    // Another edit being selected does not matter for an unselected one: it gives its matches, or
    // itself alone when the last argument is true. For a selected edit the answer is the selected
    // edits, whatever that argument says.
    EXPECT_EQ(WaveformEditCommands::actionEditsForEdit(l0, f.workspace.get(), false), (QList<EditPtr>{l0, r0, same}));
    EXPECT_EQ(WaveformEditCommands::actionEditsForEdit(l0, f.workspace.get(), true), QList<EditPtr>{l0});
    EXPECT_EQ(WaveformEditCommands::actionEditsForEdit(l1, f.workspace.get(), true), QList<EditPtr>{l1});
    // Selections of another layer do not count.
    auto other = f.addLayer(1);
    auto elsewhere = makeEdit(0, 1);
    other->objectInChannelsAtIndex(0)->insertEdits({elsewhere}, IndexSet(0));
    elsewhere->setSelected(true);
    EXPECT_EQ(WaveformEditCommands::selectedEdits(f.workspace.get()), QList<EditPtr>{l1});

    // Neighbours: a 0-2, b 2-4, c 1-5 covers b, d 3-6 follows it.
    EditFixture g(false);
    // b begins where a ends, and c begins inside a and runs on past it, so both follow a; d begins
    // at 3, after a has ended, and does not. c starts before b and ends after it, so it counts as
    // neither b's predecessor nor its follower.
    auto a = g.addEdit(0, 0, 2);
    auto b = g.addEdit(0, 2, 2);
    auto c = g.addEdit(0, 1, 4);
    auto d = g.addEdit(0, 3, 3);
    EXPECT_EQ(WaveformEditCommands::editsImmediatelyPrecedingEdits({b}), QList<EditPtr>{a});
    EXPECT_EQ(WaveformEditCommands::editsImmediatelyPrecedingEdits({a}), QList<EditPtr>{});
    EXPECT_EQ(WaveformEditCommands::editsImmediatelyFollowingEdits({a}), (QList<EditPtr>{b, c}));
    EXPECT_EQ(WaveformEditCommands::editsImmediatelyFollowingEdits({b}), QList<EditPtr>{d});
    EXPECT_EQ(WaveformEditCommands::editsImmediatelyPrecedingEdits({a, b}), QList<EditPtr>{a});
    // Duplicates kept: d follows both b and c.
    EXPECT_EQ(WaveformEditCommands::editsImmediatelyFollowingEdits({b, c}), (QList<EditPtr>{d, d}));
}

TEST(WaveformEditCommands, RealAudioMatchesSoxCuttingTheSameFile)
{
    QTemporaryDir dir;
    const QString in = dir.filePath("in.wav");
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("sox"), {"-R", "-n", "-r", "44100", "-b", "16", "-c", "1", in, "synth", "10", "sine",
                                           "440", "gain", "-3"}),
              0);
    int code = 0;
    // The same file serves both sides: as floats for the document's asset, and as the input sox
    // cuts below.
    const QByteArray floats = runToolForOutput("sox", {in, "-t", "f32", "-"}, &code);
    ASSERT_EQ(code, 0);
    auto ints = [&](const QStringList& arguments) {
        int status = 0;
        const QByteArray pcm = runToolForOutput("sox", arguments, &status);
        EXPECT_EQ(status, 0);
        return QList<qint16>(reinterpret_cast<const qint16*>(pcm.constData()),
                             reinterpret_cast<const qint16*>(pcm.constData()) + pcm.size() / 2);
    };
    auto sox = [&](const QStringList& arguments) { ASSERT_EQ(runTool(QStandardPaths::findExecutable("sox"), arguments), 0); };
    sox({in, dir.filePath("a.wav"), "trim", "0", "2"});
    sox({in, dir.filePath("b.wav"), "trim", "3"});
    sox({dir.filePath("a.wav"), dir.filePath("b.wav"), dir.filePath("deleted.wav")});
    // Remove leaves a gap, so one second of silence is added behind 0-2 s before the rest is
    // joined on. The result is 10 s long again, where the deleted version has 9 s.
    sox({dir.filePath("a.wav"), dir.filePath("removed.wav"), "pad", "0", "1"});
    sox({dir.filePath("removed.wav"), dir.filePath("b.wav"), dir.filePath("removed2.wav")});
    sox({in, dir.filePath("cropped.wav"), "trim", "2", "1"});
    // For the paste the file is split at 5 s and the piece from 2-3 s is put in between: 5 + 1 + 5
    // = 11 s.
    sox({in, dir.filePath("c.wav"), "trim", "0", "5"});
    sox({in, dir.filePath("d.wav"), "trim", "5"});
    sox({in, dir.filePath("cut.wav"), "trim", "2", "1"});
    sox({dir.filePath("c.wav"), dir.filePath("cut.wav"), dir.filePath("d.wav"), dir.filePath("pasted.wav")});

    // The channel's render as 16-bit integers (the sample scaling rule).
    auto rendered = [](Channel& channel) {
        const _NSDoubleRange range = channel.range();
        // Counting from 0 to the end of the channel's range makes position part of the check:
        // cropped audio must start at 0, or the list would be longer than the 1 s from sox.
        const auto frames = uint64_t(std::llround(range.end() * 44100));
        std::vector<float> buffer(frames);
        EXPECT_TRUE(channel.getAudio(buffer.data(), frames, {0, range.end()}));
        QList<qint16> out;
        for (const float v : buffer)
            out.append(qint16(std::clamp<long>(std::lround(double(v) * 32768), -32768, 32767)));
        return out;
    };
    struct Case {
        const char* action;
        double s, l;
        QString expected;
    };
    const Case cases[] = {
        {"delete:", 2, 1, "deleted.wav"},
        {"remove:", 2, 1, "removed2.wav"},
        {"crop:", 2, 1, "cropped.wav"},
        {"paste:", 5, 0, "pasted.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        EditFixture f(false);
        QString key;
        // This document gets the sox samples as an asset of its own, and its key is passed to
        // addEdit explicitly so that the fixture's default asset is not used.
        f.document->controller->addAssetData(floats, 44100, &key);
        f.undo().disableUndoRegistration();
        f.addEdit(0, 0, 10, key);
        f.addEdit(1, 0, 10, key);
        f.undo().enableUndoRegistration();
        // Paste needs something on the board, so 2-3 s is copied first; the selection is then
        // moved to the insertion point at 5 s.
        if (QLatin1String(c.action) == QLatin1String("paste:")) {
            f.select(2, 1);
            f.commands().copy();
        }
        f.select(c.s, c.l);
        f.commands().perform(c.action);
        const QList<qint16> expected = ints({dir.filePath(c.expected), "-t", "s16", "-"});
        EXPECT_EQ(rendered(*f.layer->objectInChannelsAtIndex(0)), expected);
    }
}
