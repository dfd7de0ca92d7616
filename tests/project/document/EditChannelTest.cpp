/*
 * Exercises the audio editing model on edits, channels, arrangements and automations, chiefly
 * which changes record for undo and what an undo brings back. Workspace fixtures place the objects
 * in a layer with undo registration switched off, so a test starts from its own first change. A
 * typical test then makes a change, calls endTurn() to close the undo step, undoes it and compares
 * properties() or single fields with their earlier values. Other tests check that copies, saved
 * forms and equality do not depend on the static type used, that a channel's kept list of document
 * edits stays current, and how crossfades and script arguments are handled.
 */
#include "DocumentTestSupport.h"

#include "project/arrangement/QBLAudioArrangement.h"
#include "project/document/Arrangement.h"
#include "project/document/Automation.h"

#include <gtest/gtest.h>

#include <functional>

using namespace DocumentTest;

namespace {

// An edit in a channel of a layer of a workspace, so that it records.
struct PlacedEdit : WorkspaceFixture {
    // Members initialise in declaration order, so the layer must stand before the channel that is
    // taken from it.
    LayerPtr layer = addLayer(1);
    ChannelPtr channel = layer->objectInChannelsAtIndex(0);
    // Location 1 and length 2, so the edit ends at 3; later expectations rest on these numbers.
    EditPtr edit = makeEdit(1, 2);
    PlacedEdit()
    {
        // Inserting the edit would otherwise leave an undo step of its own, and the tests that
        // expect canUndo() to be false would fail before changing anything.
        undo().disableUndoRegistration();
        channel->insertObjectInEditsAtIndex(edit, 0);
        undo().enableUndoRegistration();
    }
};

}  // namespace

// Pins down, setter by setter, whether a call registers an undo. Setting an equal location,
// length, asset start or fade length still records, while an equal name, colour, fade type, gain
// or lock does not. Selection, a non-finite location and an unknown colour title record nothing
// either.
TEST(Edit, SettersRecordExactlyWhenThePartSays)
{
    struct Case {
        const char* name;
        std::function<void(Edit&)> change;
        bool records;
    };
    // The setters for times come first with values equal to the current ones, then the setters
    // that compare before recording, then values that are rejected or really new. The colour title
    // row picks whichever of two titles is not current, so that it is a real change whatever the
    // default colour is.
    const Case cases[] = {
        {"equal location", [](Edit& e) { e.setLocation(e.location()); }, true},
        {"equal length", [](Edit& e) { e.setLength(e.length()); }, true},
        {"equal asset start", [](Edit& e) { e.setAssetStart(e.assetStart()); }, true},
        {"equal fade length", [](Edit& e) { e.setStartFadeLength(e.startFadeLength()); }, true},
        {"equal name", [](Edit& e) { e.setName(e.name()); }, false},
        {"equal colour", [](Edit& e) { e.setColorIndex(e.colorIndex()); }, false},
        {"equal fade type", [](Edit& e) { e.setEndFadeType(e.endFadeType()); }, false},
        {"equal gain", [](Edit& e) { e.setGain(e.gain()); }, false},
        {"equal lock", [](Edit& e) { e.setLocked(e.isLocked()); }, false},
        {"selection", [](Edit& e) { e.setSelected(true); }, false},
        {"non-finite location", [](Edit& e) { e.setLocation(qInf()); }, false},
        {"new name", [](Edit& e) { e.setName(QStringLiteral("n")); }, true},
        {"new gain", [](Edit& e) { e.setGain(0.5f); }, true},
        {"colour title", [](Edit& e) { e.setColorTitle(e.colorTitle() == "Red" ? "Blue" : "Red"); }, true},
        {"unknown colour title", [](Edit& e) { e.setColorTitle(QStringLiteral("no such colour")); }, false},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each row keeps the undo history of one case from answering canUndo()
        // for the next.
        PlacedEdit f;
        const QVariantMap before = f.edit->properties();
        c.change(*f.edit);
        // Asked before endTurn(), so a registration must show within the turn that made it.
        EXPECT_EQ(f.undo().canUndo(), c.records) << c.name;
        endTurn();
        f.undo().undo();
        // Where nothing was recorded the undo has nothing to revert, so this also shows that the
        // setter left the saved form alone. For the selection row it means that being selected is
        // not part of properties().
        EXPECT_EQ(f.edit->properties(), before) << c.name;
    }
}

TEST(Edit, NothingRecordsWhenSuspendedOrOutsideALayer)
{
    PlacedEdit f;
    // Suspension stops the recording but not the change itself: the location still becomes 4.
    f.edit->setSuspendUndo(true);
    f.edit->setLocation(4);
    f.edit->setName(QStringLiteral("dragged"));
    EXPECT_EQ(f.edit->location(), 4.0);
    EXPECT_FALSE(f.undo().canUndo());

    // A channel of an asset has no layer and so no undo manager.
    auto asset = std::make_shared<ScriptableObject>();
    auto arrangement = Arrangement::arrangement();
    arrangement->setAsset(asset);
    // A single empty map in the list is enough to load one channel with default values.
    arrangement->setProperties({{"channels", QVariantList{QVariantMap{}}}});
    auto channel = arrangement->channelAt(0);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->asset(), asset);
    EXPECT_EQ(channel->undoManager(), nullptr);
    // Inserting into this channel and renaming the edit must both work with a null undo manager.
    auto loose = makeEdit(0, 1);
    channel->insertObjectInEditsAtIndex(loose, 0);
    loose->setName(QStringLiteral("x"));
    EXPECT_EQ(loose->undoManager(), nullptr);
}

// setStart() moves the start and shortens the length to hold the end: start 2.5 leaves a length of
// 0.5 and an end of 3. Undo has to restore location and length together, since location alone
// would give an end of 1 + 0.5 = 1.5.
TEST(Edit, UndoingSetStartKeepsTheEnd)
{
    PlacedEdit f;
    f.edit->setStart(2.5);
    EXPECT_EQ(f.edit->location(), 2.5);
    EXPECT_EQ(f.edit->end(), 3.0);
    endTurn();
    f.undo().undo();
    EXPECT_EQ(f.edit->location(), 1.0);
    EXPECT_EQ(f.edit->end(), 3.0);
}

TEST(Edit, NewEditsTakeTheFadeTypeDefaultAtCreation)
{
    EditPtr before;
    {
        // The inner block ends the scope before the checks, so the first edit must have stored the
        // fade type when it was made, while an edit made afterwards gets linear again.
        DefaultsScope scope({{"smartEditFadeType", "easeIn"}});
        before = Edit::edit();
    }
    EXPECT_EQ(before->startFadeType(), QStringLiteral("easeIn"));
    EXPECT_EQ(before->endFadeType(), QStringLiteral("easeIn"));
    EXPECT_EQ(Edit::edit()->startFadeType(), QStringLiteral("linear"));
    EXPECT_EQ(before->colorIndex(), 6);
}

TEST(Edit, EqualityAddsNameLockAndColourAndTheSavedFormKeepsThem)
{
    auto a = makeEdit(1, 2);
    a->setName(QStringLiteral("a"));
    a->setLocked(true);
    a->setColorIndex(3);
    auto b = a->copy();
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(b->name(), QStringLiteral("a"));
    b->setColorIndex(2);
    EXPECT_FALSE(a->isEqual(*b));
    // A new copy, so that the lock is the single difference from the first edit.
    b = a->copy();
    b->setLocked(false);
    EXPECT_FALSE(a->isEqual(*b));
    const QVariantMap p = a->properties();
    EXPECT_EQ(p.value("class"), QVariant(QStringLiteral("Edit")));
    EXPECT_EQ(p.value("locked"), QVariant(true));
    // Wrong types are ignored, non-finite times leave the field.
    b->setProperties({{"name", 5}, {"location", qQNaN()}, {"locked", "yes"}, {"colorIndex", -2}});
    // This copy holds name "a", location 1, no lock and colour 3, and the load must leave all four
    // as they are. A plain QVariant conversion would turn the text "yes" into true, so the
    // unlocked result shows that the type is checked first. The negative colour index is dropped
    // as well.
    EXPECT_EQ(b->name(), QStringLiteral("a"));
    EXPECT_EQ(b->location(), 1.0);
    EXPECT_FALSE(b->isLocked());
    EXPECT_EQ(b->colorIndex(), 3);
}

namespace {

// A copy, the saved form, a description and equality answer alike through
// the core class and the model class; a change of a field only the model
// class has makes the two unequal through either.
template <class Core, class Model>
void expectAlikeThroughEitherClass(const std::shared_ptr<Model>& object, const std::function<void(Model&)>& changeOwn)
{
    // The same object seen through the base type, so calls through it show whether copy(),
    // properties() and isEqual() reach the model class.
    const std::shared_ptr<Core> core = object;
    const std::shared_ptr<Core> viaCore = core->copy();
    const auto viaModel = object->copy();
    EXPECT_EQ(viaCore->className(), object->className());
    EXPECT_EQ(core->properties(), object->properties());
    EXPECT_EQ(viaCore->properties(), viaModel->properties());
    EXPECT_EQ(viaCore->properties(), object->properties());
    auto changed = object->copy();
    // Also a test of copy depth: some callers change an edit inside the copy, and if the copy
    // shared that edit with the original, both saved forms would change and the next check would
    // fail.
    changeOwn(*changed);
    EXPECT_NE(changed->properties(), object->properties());
    // Compiled in only for core classes that offer isEqual(); for others the comparison of saved
    // forms has to do.
    if constexpr (requires { core->isEqual(*core); }) {
        EXPECT_TRUE(core->isEqual(*viaModel));
        EXPECT_TRUE(object->isEqual(*viaCore));
        EXPECT_TRUE(viaCore->isEqual(*object));
        EXPECT_FALSE(core->isEqual(*changed));
        // The cast picks the core class's isEqual() by static type, with the changed object now on
        // the left, so the answer must not depend on which side holds the difference.
        EXPECT_FALSE(static_cast<const Core&>(*changed).isEqual(*object));
        EXPECT_EQ(core->description(), object->description());
    }
}

}  // namespace

TEST(Model, CopiesSavedFormsAndEqualityAreAlikeThroughTheCoreClass)
{
    // Builds a new edit on each call, with name, lock and colour set away from the values the
    // changes below use, so that each change makes a real difference.
    const auto edit = [] {
        auto e = makeEdit(1, 2);
        e->setName(QStringLiteral("Take"));
        e->setLocked(true);
        e->setColorIndex(2);
        return e;
    };
    const auto channel = [&] {
        auto c = Channel::channel();
        c->setName(QStringLiteral("Left"));
        c->setAbbreviation(QStringLiteral("L"));
        c->setOutputChannelIndexes({1});
        c->insertObjectInEditsAtIndex(edit(), 0);
        return c;
    };
    {
        SCOPED_TRACE("edit");
        expectAlikeThroughEitherClass<QBLAudioArrangementEdit, Edit>(edit(), [](Edit& e) { e.setName("Other"); });
        expectAlikeThroughEitherClass<QBLAudioArrangementEdit, Edit>(edit(), [](Edit& e) { e.setLocked(false); });
        expectAlikeThroughEitherClass<QBLAudioArrangementEdit, Edit>(edit(), [](Edit& e) { e.setColorIndex(5); });
    }
    {
        SCOPED_TRACE("channel");
        expectAlikeThroughEitherClass<QBLAudioArrangementChannel, Channel>(channel(), [](Channel& c) { c.setName("Right"); });
        // The difference lies in an edit of the channel, not in the channel, so equality has to
        // descend into the list.
        expectAlikeThroughEitherClass<QBLAudioArrangementChannel, Channel>(
            channel(), [](Channel& c) { c.editAt(0)->setName("Other"); });
    }
    {
        SCOPED_TRACE("arrangement");
        auto a = Arrangement::arrangement();
        a->setName(QStringLiteral("Mix"));
        a->insertObjectInChannelsAtIndex(channel(), 0);
        // Two levels down: the colour of an edit in a channel of the arrangement goes from 2 to 4.
        expectAlikeThroughEitherClass<QBLAudioArrangement, Arrangement>(
            a, [](Arrangement& c) { c.channelAt(0)->editAt(0)->setColorIndex(4); });
        expectAlikeThroughEitherClass<QBLAudioArrangement, Arrangement>(a, [](Arrangement& c) { c.setName("Other"); });
    }
    {
        SCOPED_TRACE("automation");
        auto a = Automation::automation();
        a->setName(QStringLiteral("Swell"));
        a->setLocation(1);
        a->setLength(2);
        a->setShape(QStringLiteral("linear"));
        expectAlikeThroughEitherClass<QBLMappedAudioAutomation, Automation>(a, [](Automation& c) { c.setName("Other"); });
    }
}

TEST(Channel, EditListAndFieldsUndo)
{
    PlacedEdit f;
    auto second = makeEdit(5, 1);
    f.channel->insertObjectInEditsAtIndex(second, 1);
    endTurn();
    f.undo().undo();
    EXPECT_EQ(f.channel->countOfEdits(), 1);
    // Undoing an insertion must also clear the edit's link back to its channel, not just shorten
    // the list.
    EXPECT_EQ(second->channel(), nullptr);
    f.undo().redo();
    // Redo puts back the same object rather than a copy.
    EXPECT_EQ(f.channel->objectInEditsAtIndex(1), second);

    f.channel->setName(f.channel->name());
    f.channel->setOutputChannelIndexes(f.channel->outputChannelIndexes());
    endTurn();
    f.undo().undo();  // the redone insertion, not the equal settings
    EXPECT_EQ(f.channel->countOfEdits(), 1);
    // Both settings fall in one turn, so the single undo below reverts them together.
    f.channel->setOutputChannelIndexes({0, 1});
    f.channel->setAbbreviation(QStringLiteral("L"));
    endTurn();
    f.undo().undo();
    EXPECT_TRUE(f.channel->outputChannelIndexes().isEmpty());
    EXPECT_NE(f.channel->abbreviation(), QStringLiteral("L"));
}

TEST(Channel, PropertiesRoundTripWithDocumentEdits)
{
    auto channel = Channel::channel();
    channel->setName(QStringLiteral("Left"));
    channel->setOutputChannelIndexes({0});
    auto edit = makeEdit(1, 1);
    edit->setName(QStringLiteral("take"));
    channel->insertObjectInEditsAtIndex(edit, 0);
    auto copy = channel->copy();
    EXPECT_TRUE(copy->isEqual(*channel));
    ASSERT_TRUE(copy->editAt(0));
    // The copied channel owns its own edits: equal in content but different objects.
    EXPECT_NE(copy->editAt(0), edit);
    EXPECT_EQ(copy->editAt(0)->name(), QStringLiteral("take"));
    // A foreign or unknown edit class still loads as an Edit.
    auto odd = Channel::channel();
    odd->setProperties({{"edits", QVariantList{QVariantMap{{"class", "QBLAudioArrangementEdit"}}, 7}}});
    // The number 7 is not a map and is skipped, so two entries give one edit.
    ASSERT_EQ(odd->countOfEdits(), 1);
    EXPECT_TRUE(odd->editAt(0));
}

// Checks documentEdits(), the list a channel keeps of its Edit objects, against a fresh walk after
// each kind of change: inserting, removing, splicing, loading, calls made directly on the core
// class, and undo.
TEST(Channel, KeptDocumentEditsFollowEveryChangeOfTheLane)
{
    PlacedEdit f;
    auto& lane = *f.channel;
    // What the list holds, walked afresh; and what an observer of the list
    // finds at each change.
    const auto walked = [&] {
        // The cast leaves out edits that are of the core class only and keeps the order of the
        // rest.
        QList<EditPtr> result;
        for (const auto& edit : lane.edits())
            if (auto document = std::dynamic_pointer_cast<Edit>(edit))
                result.append(document);
        return result;
    };
    // Counts disagreements at the moment editsChanged is emitted, so the kept list has to be up to
    // date before observers run, not just when the call returns.
    int mismatches = 0;
    QObject::connect(&lane, &QBLAudioArrangementChannel::editsChanged, &lane,
                     [&] { mismatches += lane.documentEdits() != walked(); });
    // Seventy edits of half a second, starting at 20, 21 and so on up to 89, clear of the
    // fixture's edit from 1 to 3.
    QList<EditPtr> many;
    for (int i = 0; i < 70; ++i)
        many.append(makeEdit(20 + i, 0.5));
    // An edit of the core class, which the channel can hold but documentEdits() must not list.
    const auto foreign = QBLAudioArrangementEdit::edit();
    foreign->setLocation(3);
    foreign->setLength(1);
    // The steps share one lane and run in order, each starting from what the last left; the splice
    // at 1.5, for instance, cuts the edit from 1 to 3. Calls that name QBLAudioArrangementChannel
    // bypass any override in Channel, so the kept list must follow changes made in the base class
    // too.
    const struct {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"insert two apart", [&] { lane.insertEdits({makeEdit(4, 1), makeEdit(8, 1)}, IndexSet{0, 2}); }},
        {"remove two runs", [&] { lane.removeEditsAtIndexes(IndexSet{0, 2}); }},
        {"insert many", [&] { lane.insertEdits(many, IndexSet(IndexSet::Range{1, 70})); }},
        {"splice", [&] { lane.spliceAtLocation(1.5); }},
        {"delete a range", [&] { lane.deleteRange({20.2, 3}); }},
        {"remove a range", [&] { lane.removeRange({0, 1.2}); }},
        {"insert a range", [&] { lane.insertRange({25, 2}); }},
        {"delete closing the gap", [&] { lane.deleteEditsAtIndexes(IndexSet{1, 3}); }},
        {"load", [&] { lane.setProperties(lane.copy()->properties()); }},
        {"core load", [&] { lane.QBLAudioArrangementChannel::setProperties(lane.properties()); }},
        {"a core edit", [&] { lane.QBLAudioArrangementChannel::insertObjectInEditsAtIndex(foreign, 2); }},
        {"remove before the core edit", [&] { lane.removeEditsAtIndexes(IndexSet{0}); }},
        {"remove the core edit", [&] { lane.QBLAudioArrangementChannel::removeEditsAtIndexes(IndexSet{1}); }},
        {"insert after it left", [&] { lane.insertObjectInEditsAtIndex(makeEdit(60, 1), 1); }},
    };
    // Ending the turn after each step gives it an undo step of its own, which the loop below then
    // takes back one at a time.
    for (const auto& step : steps) {
        step.change();
        endTurn();
        EXPECT_EQ(lane.documentEdits(), walked()) << step.name;
    }
    // Undone step by step: each restoration of the lane in turn.
    while (f.undo().canUndo()) {
        f.undo().undo();
        EXPECT_EQ(lane.documentEdits(), walked());
    }
    EXPECT_EQ(mismatches, 0);
}

namespace {

// Two edits of one channel meeting in a crossfade, at 48 kHz.
struct Crossfade : WorkspaceFixture {
    // With a fade of 0.01 the first edit runs from 0 to 1 and the second from 0.99 to 1.99,
    // reading its asset from 2. The end fade of one and the start fade of the other both cover
    // 0.99 to 1.
    QString key;
    LayerPtr layer;
    ChannelPtr channel;
    EditPtr first, second;
    explicit Crossfade(double fade)
    {
        // Fills in the key that both edits take below, and the document goes into the workspace
        // before the layer is added.
        document = documentWithAsset(48000, &key);
        workspace->setDocument(document);
        layer = addLayer(1);
        channel = layer->objectInChannelsAtIndex(0);
        first = makeEdit(0, 1);
        second = makeEdit(1 - fade, 1, 2);
        for (const auto& e : {first, second})
            e->setAssetKey(key);
        first->setEndFadeLength(fade);
        second->setStartFadeLength(fade);
        undo().disableUndoRegistration();
        channel->insertEdits({first, second}, IndexSet(IndexSet::Range{0, 2}));
        undo().enableUndoRegistration();
    }
};

}  // namespace

// A reset replaces the overlap by a cut at its middle, or by a short anti-click fade around that
// point when the default asks for one. Naming either edit of the pair gives the same result.
TEST(Channel, CrossfadeResetTurnsCrossfadesIntoSplices)
{
    struct Case {
        const char* name;
        bool antiClick;
        IndexSet indexes;
        double firstEnd, firstFade, secondStart, secondFade, secondAssetStart;
    };
    // The middle of the overlap: 0.99 + 0.01 / 2. A butt splice moves the second start by 0.005,
    // so its asset start goes from 2 to 2.005. With a 1 ms anti-click fade the edits overlap by
    // 0.0005 on each side, from 0.9945 to 0.9955, and the asset start becomes 2.0045.
    const double c = 0.995;
    const Case cases[] = {
        {"butt, later edit", false, IndexSet(1), c, 0, c, 0, 2.005},
        {"butt, earlier edit", false, IndexSet(0), c, 0, c, 0, 2.005},
        {"anti-click 1 ms", true, IndexSet(1), c + 0.0005, 0.001, c - 0.0005, 0.001, 2.0045},
    };
    for (const auto& k : cases) {
        DefaultsScope scope({{QBLAudioArrangement::EditAntiClickKey, k.antiClick},
                             {QBLAudioArrangement::EditAntiClickFadeLengthKey, 0.001}});
        Crossfade f(0.01);
        f.channel->resetCrossfadesForEditsAtIndexes(k.indexes);
        EXPECT_NEAR(f.first->end(), k.firstEnd, 1e-9) << k.name;
        EXPECT_NEAR(f.first->endFadeLength(), k.firstFade, 1e-9) << k.name;
        EXPECT_NEAR(f.second->start(), k.secondStart, 1e-9) << k.name;
        EXPECT_NEAR(f.second->startFadeLength(), k.secondFade, 1e-9) << k.name;
        EXPECT_NEAR(f.second->assetStart(), k.secondAssetStart, 1e-9) << k.name;
        // The second edit is trimmed at its start without being moved, so its end stays at 0.99 +
        // 1.
        EXPECT_NEAR(f.second->end(), 1.99, 1e-9) << k.name;
        endTurn();
        f.undo().undo();
        // Compared exactly, unlike the results above: undo must bring back the old values without
        // rounding drift.
        EXPECT_EQ(f.first->end(), 1.0) << k.name;
        EXPECT_EQ(f.second->start(), 0.99) << k.name;
        EXPECT_EQ(f.second->assetStart(), 2.0) << k.name;
    }
}

TEST(Channel, CrossfadeResetLeavesUnmatchedFadesAndUnknownRates)
{
    {
        Crossfade f(0.01);
        // The second fade now runs from 0.99 to 1.01 while the first ends at 1, so the two no
        // longer form a crossfade and the reset must leave both alone.
        f.second->setStartFadeLength(0.02);  // no longer ends where the other fade ends
        endTurn();
        f.channel->resetCrossfadesForEditsAtIndexes(IndexSet(1));
        EXPECT_EQ(f.first->endFadeLength(), 0.01);
        EXPECT_EQ(f.second->startFadeLength(), 0.02);
    }
    {
        // Without a rate the tolerance would be infinite and cut unrelated edits.
        WorkspaceFixture f;
        auto layer = f.addLayer(1);
        auto channel = layer->objectInChannelsAtIndex(0);
        // The edits run from 0 to 1 and from 5 to 6, far from touching, yet both have fades that
        // an unlimited tolerance would match.
        auto a = makeEdit(0, 1), b = makeEdit(5, 1);
        a->setEndFadeLength(0.5);
        b->setStartFadeLength(0.5);
        channel->insertEdits({a, b}, IndexSet(IndexSet::Range{0, 2}));
        channel->resetCrossfadesForEditsAtIndexes(IndexSet{0, 1});
        EXPECT_EQ(a->end(), 1.0);
        EXPECT_EQ(b->start(), 5.0);
    }
}

TEST(Channel, ScriptHandlersCheckTheirArguments)
{
    Crossfade f(0.01);
    // Covers both ways to break the rule: neither argument given, and both given.
    for (const QVariantMap& arguments : {QVariantMap{}, QVariantMap{{"before", 1.0}, {"after", 0.5}}}) {
        int number = 0;
        QString text;
        EXPECT_FALSE(f.channel->handleLocationOfZeroCross(arguments, &number, &text).isValid());
        EXPECT_EQ(number, 1301);
        EXPECT_EQ(text, QStringLiteral("One (and only one) of the 'before' and 'after' arguments should be used."));
        // Cleared so that the second handler has to report the error itself.
        number = 0;
        EXPECT_FALSE(f.channel->handleLocationOfThresholdCross(arguments, &number, &text).isValid());
        EXPECT_EQ(number, 1301);
    }
    int number = 0;
    QString text;
    EXPECT_TRUE(f.channel->handleLocationOfZeroCross({{"after", 0.5}}, &number, &text).isValid());
    EXPECT_EQ(number, 0);

    // Delete past the end of the audio deletes only the overlap, and undoes as one change.
    const QVariantMap before = f.channel->properties();
    // The audio ends at 1.99, so what goes is 1.5 to 1.99, and the channel then ends at 1.5.
    f.channel->handleDeleteAudio({{"from", 1.5}, {"to", 100.0}});
    EXPECT_NEAR(f.channel->range().end(), 1.5, 1e-9);
    endTurn();
    f.undo().undo();
    EXPECT_EQ(f.channel->properties(), before);
    // Undo leaves the original edit object in place, not an equal copy, so pointers held elsewhere
    // still refer to the edit in the channel.
    EXPECT_EQ(f.channel->editAt(1), f.second);
    // A range wholly past the end of the audio changes nothing.
    f.channel->handleRemoveAudio({{"from", 50.0}, {"to", 60.0}});
    EXPECT_EQ(f.channel->properties(), before);
}
