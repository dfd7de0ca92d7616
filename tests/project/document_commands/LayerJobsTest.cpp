// A layer's process, analyze and flatten commands as the jobs receive them,
// and an asset placed on a layer.

#include "CommandsTestSupport.h"

#include "platform/foundation/UndoManager.h"
#include "project/document/Automation.h"
#include "project/document/Effect.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace CommandsTest;

namespace {

// Shared fixture for the tests below: an autosaved document whose workspace holds "Vocals" at
// index 0 with two channels and "Drums" at index 1 with one. The differing channel counts let a
// test tell a layer's own channels from another's, and a fitting flatten destination from one that
// does not fit. Both layers are 4.0 long, which is where the expected end values come from.
struct LayerDocument : OpenDocument {
    QString key;
    LayerPtr layer, other;
    LayerDocument()
    {
        EXPECT_TRUE(autosave());
        // The key is filled in through the pointer here, so this has to come before the layerWith
        // calls that pass it on. Both layers draw on the same asset data.
        document->assetController()->addAssetData(QByteArray(4 * 1000 * 10, 0), 1000, &key);
        layer = layerWith(2, 4, key);
        layer->setName("Vocals");
        other = layerWith(1, 4, key);
        other->setName("Drums");
        // A Range is a first index and a count, so {0, 2} means indexes 0 and 1.
        workspace().insertLayers({layer, other}, IndexSet(IndexSet::Range{0, 2}));
    }
    // The variant is built as a ScriptableObjectPtr and not as a ChannelPtr, because a QVariant
    // remembers the exact type it was given and a handler asks for it by that type.
    QVariant channel(const LayerPtr& of, int index) const
    {
        return QVariant::fromValue<ScriptableObjectPtr>(of->objectInChannelsAtIndex(index));
    }
};

}  // namespace

TEST(LayerJobs, ProcessInstructions)
{
    LayerDocument open;
    // Each row ends in one of three ways, chosen by number: 0 starts a job whose arguments are
    // compared with expected, a positive number is the script error of a refusal, and -1 ends with
    // neither job nor error. The clamping rows show the limits: rate 10.0 becomes 4.0, pitch 0.1
    // becomes 0.25, quality 1.5 becomes 1.0, and the range -3.0 to 9.0 becomes the layer's own 0.0
    // to 4.0.
    struct Case {
        const char* name;
        QVariantMap arguments;
        QVariantMap expected;
        int number;   // -1: an empty range, nothing started
    } cases[] = {
        {"speed processor, unequal factors", {{"processor", "Apple Speed Processor"}, {"rate", 2.0}}, {}, 1204},
        {"speed processor, no factors", {{"processor", "Apple Speed Processor"}},
         {{"processor", "APLVarispeedAudioProcessor"}, {"rate", 1.0f}, {"pitch", 1.0f}, {"quality", 1.0f}}, 0},
        {"clamped factors", {{"rate", 10.0}, {"pitch", 0.1}, {"quality", 1.5}, {"processor", "Apple Speed & Pitch Processor 2"}},
         {{"rate", 4.0f}, {"pitch", 0.25f}, {"quality", 1.0f}, {"processor", "APLNewTimePitchAudioProcessor"}}, 0},
        {"unknown processor, range clamped", {{"processor", "Unknown"}, {"start", -3.0}, {"end", 9.0}},
         {{"processor", "APLTimePitchAudioProcessor"}, {"start", 0.0}, {"end", 4.0}}, 0},
        {"non-finite factors are absent", {{"rate", std::nan("")}, {"quality", HUGE_VAL}}, {{"rate", 1.0f}, {"quality", 1.0f}}, 0},
        {"an empty range", {{"start", 3.0}, {"end", 2.0}}, {}, -1},
    };
    for (const Case& c : cases) {
        // The log is shared by all tests, so it is emptied for each case. Otherwise last() could
        // answer with the arguments of an earlier job.
        JobLog::shared().reset();
        // The rows share one document and each successful one adds an asset, so the count is taken
        // anew for every row instead of being compared with a fixed number.
        const qsizetype assets = open.document->countOfAssets();
        auto command = CommandsTest::command(open.layer, c.arguments);
        // The handler is called directly, without a script around it. Whether it suspended the
        // command shows if a job was started.
        open.layer->handleProcessScriptCommand(*command);
        if (c.number != 0) {
            EXPECT_FALSE(command->isSuspended()) << c.name;
            // std::max turns the -1 marker into error 0, while 1204 passes through unchanged.
            EXPECT_EQ(command->scriptErrorNumber(), std::max(c.number, 0)) << c.name;
            EXPECT_EQ(open.document->countOfAssets(), assets) << c.name;
            continue;
        }
        ASSERT_TRUE(command->isSuspended()) << c.name;
        // The new asset is expected only once the command has ended, so the wait has to come
        // before the count is compared. It is an assertion because the checks after it mean
        // nothing if the job never ended.
        ASSERT_TRUE(pumpUntil([&] { return ended(*command); })) << c.name;
        const QVariantMap given = JobLog::shared().last();
        // Only the keys a row names are compared, so a row can leave out arguments that are not
        // its subject.
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
            EXPECT_EQ(given.value(it.key()), it.value()) << c.name << " " << it.key().toStdString();
        // No row names channels, and then the job gets both channels of the layer.
        EXPECT_EQ(given.value("channelIndexes").value<IndexSet>(), IndexSet(IndexSet::Range{0, 2})) << c.name;
        EXPECT_EQ(open.document->countOfAssets(), assets + 1) << c.name;
    }
    // A channel of another layer: refused with both layers' names.
    auto command = CommandsTest::command(open.layer, {{"channels", QVariantList{open.channel(open.layer, 0), open.channel(open.other, 0)}}});
    // The channel is renamed after the command was made but before it is handled, and the message
    // must show the new name. The list also holds a valid channel first, so a single foreign one
    // is enough to refuse the whole command.
    open.other->objectInChannelsAtIndex(0)->setName("Kick");
    open.layer->handleProcessScriptCommand(*command);
    EXPECT_FALSE(command->isSuspended());
    EXPECT_EQ(command->scriptErrorNumber(), 1201);
    EXPECT_EQ(command->scriptErrorString(),
              "The channel \u201cKick\u201d of layer \u201cDrums\u201d is not a member of the layer \u201cVocals\u201d");
}

TEST(LayerJobs, AnalyzeTakesTheNamedChannels)
{
    // Declared before the document so that it is destroyed after it, as locals go in reverse
    // order.
    FakeMakers makers;
    LayerDocument open;
    // The channels argument may be a single object or a list, and items that are not channels,
    // such as 7 and "x", are skipped without an error. With no argument the job covers both
    // channels, and the sensitivity falls back to 0.5.
    struct Case {
        const char* name;
        QVariantMap arguments;
        IndexSet channels;
        float sensitivity;
    } cases[] = {
        {"no channels", {}, IndexSet(IndexSet::Range{0, 2}), 0.5f},
        {"one channel", {{"channels", open.channel(open.layer, 1)}, {"beatDetectionSensitivity", 0.8}}, IndexSet(1), 0.8f},
        {"a list, other items passed over", {{"channels", QVariantList{open.channel(open.layer, 1), 7, "x"}}}, IndexSet(1), 0.5f},
    };
    for (const Case& c : cases) {
        JobLog::shared().reset();
        auto command = CommandsTest::command(open.layer, c.arguments);
        open.layer->handleAnalyzeScriptCommand(*command);
        ASSERT_TRUE(command->isSuspended()) << c.name;
        // The log is read before any events are pumped, so the arguments must already be recorded
        // when the handler returns.
        const QVariantMap given = JobLog::shared().last();
        EXPECT_EQ(given.value("channelIndexes").value<IndexSet>(), c.channels) << c.name;
        // The script passes 0.8 as a double, but the comparison is made in float: 0.8 and 0.8f
        // differ when both are widened to double.
        EXPECT_EQ(given.value("beatDetectionSensitivity").toFloat(), c.sensitivity) << c.name;
        EXPECT_EQ(given.value("source").value<ScriptableObjectPtr>(), open.layer) << c.name;
        EXPECT_EQ(JobLog::shared().recordFieldList().last().value("name"), "Vocals") << c.name;
        // Waiting here lets each analysis finish before the next row empties the log.
        ASSERT_TRUE(pumpUntil([&] { return ended(*command); })) << c.name;
    }
    auto command = CommandsTest::command(open.layer, {{"channels", open.channel(open.other, 0)}});
    open.layer->handleAnalyzeScriptCommand(*command);
    EXPECT_FALSE(command->isSuspended());
    EXPECT_EQ(command->scriptErrorNumber(), 1201);
    // One record for each of the three rows above; the refused command must not leave a fourth.
    EXPECT_EQ(open.workspace().countOfRecords(WorkspaceRecord::Kind::Analysis), 3);
}

// An effect has no range or channels of its own to analyze here, so the expected values come from
// the layer that holds it, while the job's source stays the effect itself.
TEST(EffectJobs, AnalyzeAtTheEffectOverTheLayersRange)
{
    FakeMakers makers;
    LayerDocument open;
    // Moving the layer off zero makes its range 1.0 to 1.0 + 4.0 = 5.0, so a job that wrongly
    // counted from the layer's start would show up.
    open.layer->setLocation(1.0);
    auto effect = Effect::effect();
    ASSERT_TRUE(effect->setSettings({{"class", "QBLFaderAudioProcessor"}, {"effectName", "Gain"}}));
    open.layer->insertEffects({effect}, IndexSet(0));
    struct Case {
        const char* name;
        QVariantMap arguments;
        double start, end;
    } cases[] = {
        {"the layer's range", {}, 1.0, 5.0},
        {"clamped to the layer's end", {{"start", 2.5}, {"end", 99.0}}, 2.5, 5.0},
        {"not a number counts as absent", {{"start", "x"}, {"analogSimulation", true}}, 1.0, 5.0},
    };
    for (const Case& c : cases) {
        JobLog::shared().reset();
        auto command = CommandsTest::command(effect, c.arguments);
        effect->handleAnalyzeScriptCommand(*command);
        ASSERT_TRUE(command->isSuspended()) << c.name;
        const QVariantMap given = JobLog::shared().last();
        EXPECT_EQ(given.value("source").value<ScriptableObjectPtr>(), effect) << c.name;
        EXPECT_EQ(given.value("start").toDouble(), c.start) << c.name;
        EXPECT_EQ(given.value("end").toDouble(), c.end) << c.name;
        EXPECT_EQ(given.value("channelIndexes").value<IndexSet>(), IndexSet(IndexSet::Range{0, 2})) << c.name;
        // Only the last row passes analogSimulation, and it passes true, so the presence of the
        // key doubles as the expected value.
        EXPECT_EQ(given.value("analogSimulation").toBool(), c.arguments.contains("analogSimulation")) << c.name;
        // The sensitivity belongs to the layer's analysis and must not appear in an effect's.
        EXPECT_FALSE(given.contains("beatDetectionSensitivity")) << c.name;
        const QVariantMap fields = JobLog::shared().recordFieldList().last();
        EXPECT_EQ(fields.value("name"), "Gain") << c.name;
        EXPECT_EQ(fields.value("analysisDescription"), "Effect \u201cGain\u201d of layer \u201cVocals\u201d") << c.name;
        // The length follows the clamped range: 2.5 to 99.0 is cut to 2.5 to 5.0, which gives 2.5.
        EXPECT_EQ(fields.value("rangeLength").toDouble(), c.end - c.start) << c.name;
        ASSERT_TRUE(pumpUntil([&] { return ended(*command); })) << c.name;
    }
    // An empty range ends at once: nothing suspended, no record, no error.
    auto empty = CommandsTest::command(effect, {{"start", 3.0}, {"end", 2.0}});
    effect->handleAnalyzeScriptCommand(*empty);
    EXPECT_FALSE(empty->isSuspended());
    EXPECT_EQ(empty->scriptErrorNumber(), 0);
    // Still the three records of the rows above, so the empty range added none.
    EXPECT_EQ(open.workspace().countOfRecords(WorkspaceRecord::Kind::Analysis), 3);
    // Outside a layer there is nothing to measure.
    auto loose = Effect::effect();
    auto refused = CommandsTest::command(loose, {});
    loose->handleAnalyzeScriptCommand(*refused);
    EXPECT_EQ(refused->scriptErrorNumber(), 1201);
}

// Both effects use the same processor class. Apart from the name, what sets the fade apart is its
// automation, and its job must cover that curve and ignore the tail arguments, while the other
// effect covers the whole layer.
TEST(EffectJobs, FlattenAFadeOverItsCurveAndOthersOverTheLayer)
{
    LayerDocument open;
    auto fade = Effect::effect();
    ASSERT_TRUE(fade->setSettings({{"class", "QBLFaderAudioProcessor"}, {"effectName", "Fade"}}));
    auto curve = Automation::automation();
    curve->setParameterKey("scalar");
    // The curve runs from 1.0 to 1.0 + 2.0 = 3.0, well inside the layer's 0.0 to 4.0, so the two
    // possible ranges cannot be confused.
    curve->setLocation(1.0);
    curve->setLength(2.0);
    fade->insertAutomations(QList<AutomationPtr>{curve}, IndexSet(0));
    auto plain = Effect::effect();
    ASSERT_TRUE(plain->setSettings({{"class", "QBLFaderAudioProcessor"}, {"effectName", "Gain"}}));
    open.layer->insertEffects({fade, plain}, IndexSet(IndexSet::Range{0, 2}));
    // Both effects get the same arguments. The level "loud" is not a number: the plain effect's
    // job must leave the key out, whereas the fade's job carries 0 for it.
    const QVariantMap tail{{"retainTail", true}, {"maximumTailLength", 4.0}, {"minimumTailLevel", "loud"}};
    struct Case {
        const char* name;
        EffectPtr effect;
        QVariantMap expected;
        QStringList absent;
    } cases[] = {
        {"a fade: its curve, no tail", fade,
         {{"start", 1.0}, {"end", 3.0}, {"retainTail", false}, {"maximumTailLength", 0}, {"minimumTailLevel", 0}}, {}},
        {"another effect: the layer, the tail as given", plain,
         {{"start", 0.0}, {"end", 4.0}, {"retainTail", true}, {"maximumTailLength", 4.0}}, {"minimumTailLevel"}},
    };
    for (const Case& c : cases) {
        JobLog::shared().reset();
        auto command = CommandsTest::command(c.effect, tail);
        c.effect->handleFlattenScriptCommand(*command);
        ASSERT_TRUE(command->isSuspended()) << c.name;
        ASSERT_TRUE(pumpUntil([&] { return ended(*command); })) << c.name;
        const QVariantMap given = JobLog::shared().last();
        EXPECT_EQ(given.value("source").value<ScriptableObjectPtr>(), c.effect) << c.name;
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
            EXPECT_EQ(given.value(it.key()), it.value()) << c.name << " " << it.key().toStdString();
        // Absence is tested with contains, since value() would give an empty variant for a missing
        // key without saying that it is missing.
        for (const QString& key : c.absent)
            EXPECT_FALSE(given.contains(key)) << c.name << " " << key.toStdString();
        EXPECT_EQ(JobLog::shared().classList().last(), "FlattenOperation") << c.name;
    }
    // The plain effect is the last row, so the newest asset is named after it. Reordering the rows
    // would change this name.
    EXPECT_EQ(open.document->objectInAssetsAtIndex(open.document->countOfAssets() - 1)->name(), "Gain (flattened)");
}

// A destination is accepted when it has no channels or as many as the flattened layer. Vocals has
// two, so the empty layer and Vocals itself pass, and Drums with one is refused with 1201.
TEST(LayerJobs, FlattenDefaultsAndDestinations)
{
    LayerDocument open;
    auto empty = Layer::layer();
    // Index 2 puts the layer behind the fixture's two.
    open.workspace().insertLayers({empty}, IndexSet(2));
    struct Case {
        const char* name;
        QVariantMap arguments;
        QVariantMap expected;
        int number;
    } cases[] = {
        {"defaults", {}, {{"retainTail", false}, {"maximumTailLength", 10.0}, {"minimumTailLevel", -80}, {"start", 0.0}, {"end", 4.0}}, 0},
        {"retain tail kept", {{"retainTail", true}}, {{"retainTail", true}}, 0},
        {"a destination of no channels", {{"destination", QVariant::fromValue<ScriptableObjectPtr>(empty)}}, {}, 0},
        {"a destination of the same count", {{"destination", QVariant::fromValue<ScriptableObjectPtr>(open.layer)}}, {}, 0},
        {"a destination of another count", {{"destination", QVariant::fromValue<ScriptableObjectPtr>(open.other)}}, {}, 1201},
    };
    for (const Case& c : cases) {
        JobLog::shared().reset();
        auto command = CommandsTest::command(open.layer, c.arguments);
        open.layer->handleFlattenScriptCommand(*command);
        if (c.number) {
            EXPECT_FALSE(command->isSuspended()) << c.name;
            EXPECT_EQ(command->scriptErrorNumber(), c.number) << c.name;
            EXPECT_EQ(command->scriptErrorString(), "The destination has an illegal number of channels.") << c.name;
            continue;
        }
        ASSERT_TRUE(command->isSuspended()) << c.name;
        ASSERT_TRUE(pumpUntil([&] { return ended(*command); })) << c.name;
        const QVariantMap given = JobLog::shared().last();
        // The destination rows expect no particular arguments; for them it is enough that the job
        // starts and ends.
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
            EXPECT_EQ(given.value(it.key()), it.value()) << c.name << " " << it.key().toStdString();
        EXPECT_EQ(JobLog::shared().classList().last(), "FlattenOperation") << c.name;
    }
}

TEST(LayerAssets, AStereoAssetOnAnEmptyAndAMonoLayer)
{
    LayerDocument open;
    auto asset = Asset::asset();
    const auto source = layerWith(2, 1, open.key);
    // The asset gets copies, so the changes below leave the source layer's own channels alone.
    QList<ChannelPtr> channels{source->objectInChannelsAtIndex(0)->copy(), source->objectInChannelsAtIndex(1)->copy()};
    channels[0]->setName("Left");
    channels[0]->setAbbreviation("L");
    channels[1]->setName("Right");
    channels[1]->setAbbreviation("R");
    channels[1]->setOutputChannelIndexes({1});
    // An edit at 0.5 and a label at 0.25 inside the asset make the shift visible: placed at 5.0
    // they must land at 5.5 and 5.25.
    channels[0]->documentEdits().first()->setLocation(0.5);
    asset->insertChannels(channels, IndexSet(IndexSet::Range{0, 2}));
    auto label = Label::labelOfType("marker");
    label->setLocation(0.25);
    asset->setLabels({label});
    asset->setIncludeLabels(true);

    auto empty = Layer::layer();
    auto mono = layerWith(1, 1, open.key);
    auto existing = Label::labelOfType("marker");
    mono->insertLabels({existing}, IndexSet(0));
    // First index 2 and a count of two: the layers become 2 and 3.
    open.workspace().insertLayers({empty, mono}, IndexSet(IndexSet::Range{2, 2}));
    // Events are run between the steps so that the setup, the first addition and the second are
    // separate undo steps. The single undo at the end must take back the last one only.
    QCoreApplication::processEvents();

    // A layer without channels takes over the asset's channels with their names, abbreviations and
    // outputs.
    empty->addAsset(asset, 5.0);
    ASSERT_EQ(empty->countOfChannels(), 2);
    EXPECT_EQ(empty->objectInChannelsAtIndex(1)->name(), "Right");
    EXPECT_EQ(empty->objectInChannelsAtIndex(1)->abbreviation(), "R");
    EXPECT_EQ(empty->objectInChannelsAtIndex(1)->outputChannelIndexes(), QVariantList{1});
    EXPECT_DOUBLE_EQ(empty->objectInChannelsAtIndex(0)->documentEdits().first()->location(), 5.5);
    EXPECT_DOUBLE_EQ(empty->objectInLabelsAtIndex(0)->location(), 5.25);

    QCoreApplication::processEvents();
    const QString monoName = mono->objectInChannelsAtIndex(0)->name();
    // A mono layer keeps its channel and that channel's name. The left channel's edit joins the
    // one already there, making two, and the right channel arrives as a new channel.
    mono->addAsset(asset, 5.0);
    ASSERT_EQ(mono->countOfChannels(), 2);
    EXPECT_EQ(mono->objectInChannelsAtIndex(0)->countOfEdits(), 2);
    EXPECT_EQ(mono->objectInChannelsAtIndex(0)->name(), monoName);
    EXPECT_EQ(mono->objectInChannelsAtIndex(1)->name(), "Right");
    ASSERT_EQ(mono->countOfLabels(), 2);
    // The layer's earlier label is now second, so the asset's label has gone in front of it.
    EXPECT_EQ(mono->objectInLabelsAtIndex(1), existing);
    // One undo takes all of it back.
    QCoreApplication::processEvents();
    // Channel, edit and label must all go in this one step, leaving the mono layer with one of
    // each.
    open.workspace().undoManager()->undo();
    EXPECT_EQ(mono->countOfChannels(), 1);
    EXPECT_EQ(mono->objectInChannelsAtIndex(0)->countOfEdits(), 1);
    EXPECT_EQ(mono->countOfLabels(), 1);
}
