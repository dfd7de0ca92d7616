/*
 * Tests a layer through its public interface: settings with undo and redo, names for labels and
 * channels, moving, sample rate, selection, effects, and the saved form. Tests of undo put the
 * layer in a WorkspaceFixture and call endTurn between changes, which makes them separate undo
 * steps. Audio content comes from editOn, which stores silence in an asset controller that the
 * layer's arrangement must share for the rate to be found. Tests of saving write properties(),
 * read them into another layer or compare them with a freshly built form, and check that refused
 * values leave the rest intact.
 */
#include "platform/audiounits/Lv2Units.h"
#include "platform/foundation/PropertyList.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioAutomation.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/core/QBLLocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "tests/project/document/DocumentTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace DocumentTest;

namespace {

// An edit of `seconds` of silence at `location`, on its own asset at `rate`.
EditPtr editOn(const std::shared_ptr<QBLAudioArrangementAssetController>& controller, double rate, double location,
               double seconds)
{
    QString key;
    // Four bytes a frame, one 32-bit sample for a single channel: 0.5 seconds at 1000 Hz gives 500
    // frames, or 2000 bytes. The frame count is cut to a whole number.
    controller->addAssetData(QByteArray(qsizetype(rate * seconds) * 4, '\0'), rate, &key);
    auto edit = makeEdit(location, seconds);
    edit->setAssetKey(key);
    return edit;
}

}  // namespace

TEST(Layer, SettersUndoAndRedoThroughTheWorkspace)
{
    // Reading through QVariant lets one loop compare fields of different types, such as bool,
    // float and QString.
    struct Case {
        const char* name;
        std::function<void(Layer&)> change;
        std::function<QVariant(const Layer&)> read;
    };
    const Case cases[] = {
        {"enabled", [](Layer& l) { l.setEnabled(false); }, [](const Layer& l) { return QVariant(l.isEnabled()); }},
        {"level", [](Layer& l) { l.setLevel(0.25f); }, [](const Layer& l) { return QVariant(l.level()); }},
        {"layeringType", [](Layer& l) { l.setLayeringType(QStringLiteral("ring")); },
         [](const Layer& l) { return QVariant(l.layeringType()); }},
        {"name", [](Layer& l) { l.setName(QStringLiteral("Drums")); }, [](const Layer& l) { return QVariant(l.name()); }},
        {"colorIndex", [](Layer& l) { l.setColorIndex(4); }, [](const Layer& l) { return QVariant(l.colorIndex()); }},
        {"colorTitle", [](Layer& l) { l.setColorTitle(QBLLocalizedString(QStringLiteral("Color_red"))); },
         [](const Layer& l) { return QVariant(l.colorTitle()); }},
        {"preSpacing", [](Layer& l) { l.setPreSpacing(1.5); }, [](const Layer& l) { return QVariant(l.preSpacing()); }},
        {"postSpacing", [](Layer& l) { l.setPostSpacing(0.25); }, [](const Layer& l) { return QVariant(l.postSpacing()); }},
    };
    for (const Case& c : cases) {
        // A workspace for each case keeps its undo stack apart, so the single undo below can only
        // reach the change under test.
        WorkspaceFixture f;
        const auto layer = f.addLayer(1);
        const QVariant before = c.read(*layer);
        c.change(*layer);
        const QVariant after = c.read(*layer);
        // If the new value equalled the default, the undo and redo checks would pass without
        // showing anything, so the case stops here.
        ASSERT_NE(before, after) << c.name;
        endTurn();
        f.undo().undo();
        EXPECT_EQ(c.read(*layer), before) << c.name;
        f.undo().redo();
        EXPECT_EQ(c.read(*layer), after) << c.name;
    }

    // A level changed while undo is suspended leaves no step; a non-finite
    // one leaves the level alone.
    WorkspaceFixture f;
    const auto layer = f.addLayer(1);
    layer->setSuspendUndo(true);
    layer->setLevel(0.5f);
    EXPECT_FALSE(f.undo().canUndo());
    for (const float bad : {NAN, INFINITY, -INFINITY})
        layer->setLevel(bad);
    EXPECT_EQ(layer->level(), 0.5f);
    // One bad entry does not spoil the others: the text for level is refused and the level stays
    // 0.5, while enabled from the same map is taken.
    layer->setProperties({{QStringLiteral("level"), QStringLiteral("loud")}, {QStringLiteral("enabled"), false}});
    EXPECT_EQ(layer->level(), 0.5f);
    EXPECT_FALSE(layer->isEnabled());
    const QVariantMap saved = layer->properties();
    EXPECT_EQ(saved.value(QStringLiteral("level")).toFloat(), 0.5f);
    EXPECT_EQ(saved.value(QStringLiteral("enabled")).toBool(), false);
}

TEST(Layer, ANewLayerTakesItsSpacingFromTheDefaultsAndSavedSettingsReadBack)
{
    // The expected spacings are read from the defaults at run time rather than written as numbers,
    // so the test holds whatever the defaults are.
    UserDefaults& defaults = UserDefaults::standard();
    const auto fresh = Layer::layer();
    EXPECT_EQ(fresh->preSpacing(), defaults.doubleForKey(QStringLiteral("layerArrangeSpacingBefore")));
    EXPECT_EQ(fresh->postSpacing(), defaults.doubleForKey(QStringLiteral("layerArrangeSpacingAfter")));
    EXPECT_EQ(fresh->colorIndex(), 0u);
    EXPECT_EQ(fresh->colorTitle(), QBLLocalizedString(QStringLiteral("Color_normal")));
    // A title that matches no colour leaves the index as it was.
    fresh->setColorTitle(QStringLiteral("No such colour"));
    EXPECT_EQ(fresh->colorIndex(), 0u);

    const QVariantMap good{{"colorIndex", 3}, {"expanded", true}, {"preSpacing", 0.75}, {"postSpacing", 4.0}};
    const auto read = Layer::layer();
    read->setProperties(good);
    EXPECT_EQ(read->colorIndex(), 3u);
    EXPECT_TRUE(read->isExpanded());
    EXPECT_EQ(read->preSpacing(), 0.75);
    EXPECT_EQ(read->postSpacing(), 4.0);
    // Comparing as doubles covers the integer, bool and double entries in one loop; expanded, for
    // instance, reads as 1 on both sides.
    const QVariantMap written = read->properties();
    for (auto it = good.begin(); it != good.end(); ++it)
        EXPECT_EQ(written.value(it.key()).toDouble(), it.value().toDouble()) << it.key().toStdString();

    // Values that name no colour or no length leave the fields as they were.
    for (const QVariant& bad : {QVariant(-2), QVariant(1.5), QVariant(QStringLiteral("3")), QVariant(qInf())})
        read->setProperties({{"colorIndex", bad}});
    // Text is refused even when it reads as a number: "3" would convert to 3.0, but the spacings
    // keep 0.75 and 4.0.
    for (const QVariant& bad : {QVariant(QStringLiteral("3")), QVariant(qInf()), QVariant(qQNaN())})
        read->setProperties({{"preSpacing", bad}, {"postSpacing", bad}});
    EXPECT_EQ(read->colorIndex(), 3u);
    EXPECT_EQ(read->preSpacing(), 0.75);
    EXPECT_EQ(read->postSpacing(), 4.0);
}

TEST(Layer, NamesForNewLabelsAndDuplicatedChannels)
{
    const auto layer = makeLayer(0);
    const QString marker = QBLLocalizedString(QStringLiteral("QBLAudioLabel_type_marker"));
    // The lookup must give something other than the key itself, otherwise the names checked below
    // would be built from an untranslated key.
    ASSERT_NE(marker, QStringLiteral("QBLAudioLabel_type_marker"));
    // With no labels to count from, numbering starts at 1.
    EXPECT_EQ(layer->nameForNewLabelOfType(QStringLiteral("marker")), marker + QStringLiteral(" 1"));
    auto add = [&](const char* type, const char* name) {
        auto label = Label::labelOfType(QString::fromLatin1(type));
        label->setValueForKey(QStringLiteral("name"), QString::fromLatin1(name));
        layer->insertLabels({label}, IndexSet(layer->countOfLabels()));
    };
    // The next number is one above the highest found, not the count of labels plus one: 2 and 7
    // are found, so 8 follows. The letter after the 7 does not hide it, and "Intro" adds no
    // number.
    for (const char* name : {"Marker 2", "Marker 7b", "Intro"})
        add("marker", name);
    add("region", "Region 40");  // another type's numbers do not count
    EXPECT_EQ(layer->nameForNewLabelOfType(QStringLiteral("marker")), marker + QStringLiteral(" 8"));
    // An overlong number saturates instead of wrapping below zero.
    add("marker", "Take 99999999999999999999999");
    // The number counts although the word before it is "Take". The last word must be exactly the
    // qint64 maximum, 9223372036854775807, so adding one for the new name must not go past it;
    // toLongLong returns 0 for text outside its range.
    const QString last = layer->nameForNewLabelOfType(QStringLiteral("marker")).split(' ').last();
    EXPECT_EQ(last.toLongLong(), std::numeric_limits<qint64>::max());

    const auto channels = makeLayer(1);
    const auto left = channels->objectInChannelsAtIndex(0);
    left->setName(QStringLiteral("Left"));
    const QString suffix = QBLLocalizedString(QStringLiteral("Layer_duplicateSuffix"));
    ASSERT_NE(suffix, QStringLiteral("Layer_duplicateSuffix"));
    const QString copy = QStringLiteral("Left ") + suffix;
    EXPECT_EQ(channels->nameForDuplicateOfChannel(*left), copy);
    EXPECT_EQ(channels->channelWithName(QStringLiteral("Left")), left);
    // Asking for a duplicate's name only computes it; no channel of that name exists until one is
    // inserted.
    EXPECT_EQ(channels->channelWithName(copy), nullptr);
    auto addChannel = [&](const QString& name) {
        auto channel = Channel::channel();
        channel->setName(name);
        channels->insertChannels({channel}, IndexSet(channels->countOfChannels()));
        return channel;
    };
    // With "Left" plus the suffix now taken, a number is added. Duplicating the duplicate starts
    // from the same base instead of adding a second suffix, so both calls give number 1, and
    // number 2 once 1 is taken as well.
    const auto duplicate = addChannel(copy);
    EXPECT_EQ(channels->nameForDuplicateOfChannel(*left), copy + QStringLiteral(" 1"));
    EXPECT_EQ(channels->nameForDuplicateOfChannel(*duplicate), copy + QStringLiteral(" 1"));  // one suffix only
    addChannel(copy + QStringLiteral(" 1"));
    EXPECT_EQ(channels->nameForDuplicateOfChannel(*duplicate), copy + QStringLiteral(" 2"));
}

TEST(Layer, MovingRoundsToAFrameOfTheLayersRateAndMovesWithoutRoundingWithoutOne)
{
    auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    WorkspaceFixture f;
    const auto layer = f.addLayer(2);
    layer->arrangement()->setAssetController(controller);
    layer->objectInChannelsAtIndex(0)->insertEdits({editOn(controller, 1000, 1.0, 0.5)}, IndexSet(0));
    layer->objectInChannelsAtIndex(1)->insertEdits({editOn(controller, 1000, 2.0, 0.5)}, IndexSet(0));
    auto label = Label::labelOfType(QStringLiteral("marker"));
    label->setLocation(1.5);
    layer->insertLabels({label}, IndexSet(0));
    ASSERT_EQ(layer->sampleRate(), 1000.0);
    // The location is the start of the earliest edit in any channel and the length runs to the end
    // of the last: edits at 1.0 to 1.5 and 2.0 to 2.5 give 1.0 and 1.5.
    EXPECT_EQ(layer->location(), 1.0);
    EXPECT_EQ(layer->length(), 1.5);

    layer->setLocation(0.2503);  // frame 250 at 1 kHz
    // 0.2503 seconds is frame 250.3, rounded to 250. The layer thus moves by 0.25 - 1.0 = -0.75,
    // and the same shift applies to its contents: the edit at 2.0 goes to 1.25 and the label at
    // 1.5 to 0.75.
    EXPECT_DOUBLE_EQ(layer->location(), 0.25);
    EXPECT_DOUBLE_EQ(layer->objectInChannelsAtIndex(1)->documentEdits().first()->location(), 1.25);
    EXPECT_DOUBLE_EQ(label->location(), 0.75);
    // A location that is not a number is ignored, so the contents stay where they are.
    layer->setLocation(NAN);
    EXPECT_DOUBLE_EQ(layer->location(), 0.25);

    // No edits, so no rate: labels still move, by the exact amount.
    const auto empty = f.addLayer(1);
    auto lone = Label::labelOfType(QStringLiteral("marker"));
    lone->setLocation(1.0);
    empty->insertLabels({lone}, IndexSet(0));
    ASSERT_EQ(empty->sampleRate(), 0.0);
    // Rounding to a frame would divide by the rate, which is 0 here and would give a non-finite
    // result. The label at 1.0 moves by the full 0.3333, so the layer's own location counted as 0
    // although its label lay later.
    empty->setLocation(0.3333);
    EXPECT_TRUE(std::isfinite(lone->location()));
    EXPECT_DOUBLE_EQ(lone->location(), 1.3333);
    // Without channels there is no audio to search, and the given location comes back unchanged.
    EXPECT_EQ(makeLayer(0)->locationOfZeroCrossingNearestTo(0.7), 0.7);
}

TEST(Layer, SampleRateIsAnnouncedWhenEditsOrChannelsChangeIt)
{
    auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    // The layer belongs to no workspace; the announcement depends only on its channels and the
    // asset controller.
    const auto layer = makeLayer(1);
    layer->arrangement()->setAssetController(controller);
    struct {
        int n = 0;
        int count() const { return n; }
    } spy;
    // Connected without a receiver object, the lambda runs inside the emitting call, so the count
    // can be checked right after each change without an event loop.
    QObject::connect(layer.get(), &Layer::sampleRateChanged, [&spy] { ++spy.n; });

    layer->objectInChannelsAtIndex(0)->insertEdits({editOn(controller, 44100, 0, 0.01)}, IndexSet(0));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(layer->sampleRate(), 44100.0);

    // An empty channel changes nothing; a channel whose edit now comes first
    // brings its own rate.
    layer->insertChannels({Channel::channel()}, IndexSet(1));
    EXPECT_EQ(spy.count(), 1);
    // The edit goes in before the channel joins the layer, so the insertion itself is what changes
    // the rate. At index 0 its 48000 comes ahead of the 44100 of the older channel.
    auto first = Channel::channel();
    first->insertEdits({editOn(controller, 48000, 0, 0.01)}, IndexSet(0));
    layer->insertChannels({first}, IndexSet(0));
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(layer->sampleRate(), 48000.0);

    // A removed channel is no longer heard from.
    layer->removeChannelsAtIndexes(IndexSet(0));
    // Taking out the 48 kHz channel leaves the 44.1 kHz edit to set the rate again, which is the
    // third announcement.
    EXPECT_EQ(spy.count(), 3);
    first->insertEdits({editOn(controller, 22050, 1, 0.01)}, IndexSet(1));
    EXPECT_EQ(spy.count(), 3);
}

TEST(Layer, SelectedChannelsSkipIndexesBeyondTheCount)
{
    const auto layer = makeLayer(3);
    // With no selection set, all the channels count as selected.
    EXPECT_EQ(layer->selectionRangeChannels().size(), 3);
    layer->setSelectionRangeChannelIndexes(IndexSet(2));
    // Removing channel 0 does not take the whole selection, so {2} stays.
    layer->removeChannelsAtIndexes(IndexSet(0));
    // Two channels remain, with indexes 0 and 1. The selection is not shifted down, so index 2
    // names no channel and must be skipped rather than looked up.
    ASSERT_EQ(layer->selectionRangeChannelIndexes(), IndexSet(2));
    EXPECT_TRUE(layer->selectionRangeChannels().isEmpty());
}

namespace {

EffectPtr effectWithSettings(const QVariantMap& settings)
{
    auto effect = Effect::effect();
    // This is EXPECT and not ASSERT because a fatal assertion can only be used in a function
    // returning void. A refused dictionary fails the test, but the effect is still returned.
    EXPECT_TRUE(effect->setSettings(settings));
    return effect;
}

EffectPtr effectOfClass(const QString& className)
{
    return effectWithSettings({{QStringLiteral("class"), className}});
}

// A processor that reports a fixed latency without being initialized.
struct LatentProcessor : QBLAudioProcessor {
    uint64_t latency() const override { return 64; }
};

}  // namespace

TEST(Layer, EffectsUndoAndRedoAndAddUpTheirLatency)
{
    WorkspaceFixture f;
    const auto layer = f.addLayer(1);
    const auto a = effectOfClass(QStringLiteral("QBLFaderAudioProcessor"));
    const auto b = Effect::effect();
    b->setProcessor(QBLAudioProcessor::create<LatentProcessor>());
    // The range covers indexes 0 and 1, one for each effect in the list.
    layer->insertEffects({a, b}, IndexSet(IndexSet::Range{0, 2}));
    EXPECT_EQ(a->layer(), layer);
    EXPECT_EQ(layer->indexOfObjectInEffects(b.get()), 1);
    // An index equal to the count gives null instead of failing.
    EXPECT_EQ(layer->objectInEffectsAtIndex(2), nullptr);
    // The sum takes in the layer's own converter and hinge as well as the effects. The fader adds
    // nothing, so 64 from the second effect is all that comes on top.
    EXPECT_EQ(layer->latencyOfEffects(), layer->converterProcessor()->latency() + layer->hingeProcessor()->latency() + 64);
    endTurn();
    layer->removeEffectsAtIndexes(IndexSet(0));
    EXPECT_EQ(layer->effects(), (QList<EffectPtr>{b}));
    // Removal also clears the effect's link to its layer, and undoing the removal has to set it
    // again along with the order.
    EXPECT_FALSE(a->layer());
    endTurn();
    f.undo().undo();
    EXPECT_EQ(layer->effects(), (QList<EffectPtr>{a, b}));
    EXPECT_EQ(a->layer(), layer);
    f.undo().undo();
    EXPECT_EQ(layer->countOfEffects(), 0);
    // The first redo repeats the insertion of both effects and the second the removal of a, which
    // leaves b alone.
    f.undo().redo();
    f.undo().redo();
    EXPECT_EQ(layer->effects(), (QList<EffectPtr>{b}));
}

TEST(Layer, ChannelMovesUndoOnTheLayersOwnWorkspace)
{
    // Two workspaces with separate undo stacks show which of them a move is recorded in.
    WorkspaceFixture f, other;
    const auto layer = f.addLayer(3);
    const QList<ChannelPtr> channels{layer->objectInChannelsAtIndex(0), layer->objectInChannelsAtIndex(1),
                                     layer->objectInChannelsAtIndex(2)};
    // The other workspace is the one a user looks at; the move is not its business.
    other.workspace->setCurrent(true);
    // The index is the place in the finished order: moving the first of three to 2 gives second,
    // third, first.
    layer->moveChannels({channels[0]}, IndexSet(2));
    EXPECT_EQ(layer->objectInChannelsAtIndex(2), channels[0]);
    EXPECT_EQ(layer->objectInChannelsAtIndex(0), channels[1]);
    EXPECT_EQ(channels[0]->layer(), layer);
    endTurn();
    EXPECT_FALSE(other.undo().canUndo());
    ASSERT_TRUE(f.undo().canUndo());
    f.undo().undo();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(layer->objectInChannelsAtIndex(i), channels[i]);
    f.undo().redo();
    EXPECT_EQ(layer->objectInChannelsAtIndex(2), channels[0]);

    // Channels already where asked: no step.
    f.undo().removeAllActions();
    layer->moveChannels({channels[1], channels[2]}, IndexSet(IndexSet::Range{0, 2}));
    endTurn();
    EXPECT_FALSE(f.undo().canUndo());
}

TEST(Layer, ChannelCountSupportReadsOnlyWellFormedConfigurations)
{
    auto pair = [](QVariant in, QVariant out) { return QVariant(QVariantList{in, out}); };
    // An entry counts only as a list of exactly two numbers, input and output. For two channels
    // the accepted forms are a single pair of -1 and -1, a single pair of 2 and 2, or no entries
    // at all, which sets no limit. A matching pair beside another one, as in "one and two", is not
    // accepted.
    const struct {
        const char* name;
        QVariantList configurations;
        bool supportsTwo;
    } cases[] = {
        {"any", {pair(-1, -1)}, true},
        {"exactly two", {pair(2, 2)}, true},
        {"one and two", {pair(1, 1), pair(2, 2)}, false},
        {"half any", {pair(-1, 2)}, false},
        {"short entry", {QVariant(QVariantList{2})}, false},
        {"long entry", {QVariant(QVariantList{2, 2, 2})}, false},
        {"strings", {pair(QStringLiteral("2"), QStringLiteral("2"))}, false},
        {"not a list", {QVariant(2)}, false},
        {"empty", {}, true},
    };
    EXPECT_TRUE(makeLayer(2)->supportsNumberOfChannels(2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layer = makeLayer(2);
        // The first effect has no channelConfigurations and the second has the case's list, so the
        // second decides the answer. The helper expects setSettings to take malformed lists too;
        // they matter only when support is asked for.
        layer->insertEffects({effectOfClass(QStringLiteral("InvertPhaseAudioProcessor")),
                              effectWithSettings({{QStringLiteral("class"), QStringLiteral("InvertPhaseAudioProcessor")},
                                                  {QStringLiteral("channelConfigurations"), c.configurations}})},
                             IndexSet(IndexSet::Range{0, 2}));
        EXPECT_EQ(layer->supportsNumberOfChannels(2), c.supportsTwo);
    }
}

TEST(Layer, AnEffectInALayerAlreadyIsNotInsertedAgain)
{
    WorkspaceFixture f;
    const auto layer = f.addLayer(1);
    const auto other = f.addLayer(1);
    const auto a = effectOfClass(QStringLiteral("QBLFaderAudioProcessor"));
    const auto b = effectOfClass(QStringLiteral("QBLFaderAudioProcessor"));
    layer->insertEffects({a}, IndexSet(0));
    layer->insertEffects({a}, IndexSet(1));
    other->insertEffects({a}, IndexSet(0));
    // A list naming the same effect twice is refused whole: not even one b goes in, and the count
    // stays 0.
    other->insertEffects({b, b}, IndexSet(IndexSet::Range{0, 2}));
    EXPECT_EQ(layer->effects(), (QList<EffectPtr>{a}));
    EXPECT_EQ(other->countOfEffects(), 0);
    EXPECT_EQ(a->layer(), layer);
    // Once removed it may go anywhere.
    layer->removeEffectsAtIndexes(IndexSet(0));
    // Removal cleared the link to the first layer, which is what had kept the effect out of the
    // second one.
    other->insertEffects({a}, IndexSet(0));
    EXPECT_EQ(other->effects(), (QList<EffectPtr>{a}));
}

TEST(Layer, SavedEffectsReadBackSkippingRefusedOnesAndMoveWithTheLayer)
{
    WorkspaceFixture f;
    const auto layer = f.addLayer(1);
    layer->insertLabels({Label::labelOfType(QStringLiteral("marker"))}, IndexSet(0));
    const auto fade = effectOfClass(QStringLiteral("QBLFaderAudioProcessor"));
    auto automation = Automation::automation();
    automation->setParameterKey(QStringLiteral("scalar"));
    automation->setLocation(1.0);
    automation->setLength(2.0);
    fade->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
    layer->insertEffects({fade}, IndexSet(0));

    // Effects move with the layer: a layer without a rate moves exactly.
    layer->setLocation(0.5);
    EXPECT_DOUBLE_EQ(automation->location(), 1.5);

    QVariantMap saved = layer->properties();
    QVariantList effects = saved.value(QStringLiteral("effects")).toList();
    ASSERT_EQ(effects.size(), 1);
    // An unknown class goes before the good effect and a plain string after it, so reading must
    // carry on past a refused entry and still keep the one between them.
    effects.prepend(QVariantMap{{QStringLiteral("class"), QStringLiteral("NoSuchProcessor")}});
    effects.append(QStringLiteral("not a dictionary"));
    saved.insert(QStringLiteral("effects"), effects);
    const auto read = Layer::layer();
    read->setProperties(saved);
    ASSERT_EQ(read->countOfEffects(), 1);
    const auto effect = read->objectInEffectsAtIndex(0);
    EXPECT_EQ(effect->layer(), read);
    // The layer that was read has a processor of its own; sharing one would let a change in either
    // layer affect the other.
    EXPECT_NE(effect->processor(), fade->processor());
    ASSERT_EQ(effect->countOfAutomations(), 1);
    const auto readAutomation = std::dynamic_pointer_cast<Automation>(effect->objectInAutomationsAtIndex(0));
    ASSERT_TRUE(readAutomation);
    EXPECT_EQ(readAutomation->effect(), effect);
    // Comparing the written property lists covers the whole layer, label included, and shows that
    // the refused entries leave no trace in what is saved.
    EXPECT_EQ(PropertyList::write(read->properties()), PropertyList::write(layer->properties()));
}

// A document naming a plug-in that is not installed here (or that its
// provider refused) opens with the effect in place, passing its input on
// and saying why, and saves it as it was read, for a machine that has it.
TEST(Layer, AnEffectWhosePlugInIsMissingIsKeptAsReadAndSaysWhy)
{
    // Unlike an unknown class, which is dropped on reading, this class is known and only its
    // component cannot be found, so the effect stays.
    const QVariantMap missing{
        {QStringLiteral("class"), QStringLiteral("APLAudioUnitAudioProcessor")},
        {QStringLiteral("componentType"), int32_t(QBLFourCharCode("aufx"))},
        {QStringLiteral("componentSubType"), int32_t(Lv2Units::subtypeForURI("urn:sonavel:not-installed"))},
        {QStringLiteral("componentManufacturer"), int32_t(Lv2Units::kManufacturer)},
        {QStringLiteral("name"), QStringLiteral("Not Installed")},
        {QStringLiteral("manufacturer"), QStringLiteral("Sonavel Tests")},
        {QStringLiteral("enabled"), true},
        {QStringLiteral("parameters"), QVariantMap{{QStringLiteral("ports"), QVariantMap{{QStringLiteral("gain"), 3.0}}}}},
        {QStringLiteral("effectName"), QStringLiteral("Far Away")},
    };
    const auto read = Layer::layer();
    read->setProperties({{QStringLiteral("effects"), QVariantList{missing}}});
    ASSERT_EQ(read->countOfEffects(), 1);
    const auto effect = read->objectInEffectsAtIndex(0);
    // The shown name comes from effectName, not from the plug-in's own name, "Not Installed".
    EXPECT_EQ(effect->name(), QStringLiteral("Far Away"));
    EXPECT_EQ(effect->unavailableReason(), QStringLiteral("it is not installed"));
    const QVariantMap saved = read->properties().value(QStringLiteral("effects")).toList().value(0).toMap();
    // Values are compared in their written form, one key at a time, so a failure names its key and
    // what counts is what would be saved. Keys that saving adds beyond those read are not checked.
    for (auto it = missing.cbegin(); it != missing.cend(); ++it)
        EXPECT_EQ(PropertyList::write(QVariantMap{{it.key(), saved.value(it.key())}}),
                  PropertyList::write(QVariantMap{{it.key(), it.value()}}))
            << it.key().toStdString();
}

// The saved form is kept between saves; every kind of change to the
// arrangement, made after it was taken, must show in the next one.
TEST(Layer, SavedArrangementFollowsEveryChangeOfItsContents)
{
    struct Case {
        const char* name;
        std::function<void(Layer&)> change;
    };
    const Case cases[] = {
        {"edit moved", [](Layer& l) { l.arrangement()->documentEdits().first()->setLocation(9); }},
        {"edit moved, undo suspended",
         [](Layer& l) {
             // With undo suspended no step is recorded, so this change must reach the saved form
             // by a way that does not depend on undo.
             const auto edit = l.arrangement()->documentEdits().first();
             edit->setSuspendUndo(true);
             edit->setLength(0.125);
         }},
        {"edit removed", [](Layer& l) { l.objectInChannelsAtIndex(0)->removeObjectFromEditsAtIndex(0); }},
        {"edit added", [](Layer& l) { l.objectInChannelsAtIndex(1)->insertObjectInEditsAtIndex(makeEdit(4, 1), 0); }},
        {"channel renamed", [](Layer& l) { l.objectInChannelsAtIndex(1)->setName(QStringLiteral("Side")); }},
        {"channel removed", [](Layer& l) { l.removeChannelsAtIndexes(IndexSet(0)); }},
        {"channels moved", [](Layer& l) { l.moveChannels({l.objectInChannelsAtIndex(0)}, IndexSet(1)); }},
        {"arrangement renamed", [](Layer& l) { l.arrangement()->setName(QStringLiteral("Take 2")); }},
        {"unrecorded change the document was told of",
         [](Layer& l) {
             // The location is set through the base type, and the static noteUnattributedChange
             // then reports a change without naming a layer.
             static_cast<QBLAudioArrangementEdit&>(*l.arrangement()->documentEdits().first()).setLocation(5);
             Layer::noteUnattributedChange();
         }},
        {"undone", [](Layer& l) {
             // The turn ends before the undo so that the move is a finished step. The undo must
             // refresh the saved form just as a direct change does.
             l.arrangement()->documentEdits().first()->setLocation(7);
             endTurn();
             l.undoManager()->undo();
         }},
    };
    for (const Case& c : cases) {
        WorkspaceFixture f;
        const auto layer = f.addLayer(2);
        layer->objectInChannelsAtIndex(0)->insertObjectInEditsAtIndex(makeEdit(1, 2), 0);
        endTurn();
        // Taking the form here makes the layer keep it. Without this first call nothing old could
        // be handed back, and the checks below would prove nothing.
        const QVariant before = layer->properties().value(QStringLiteral("arrangement"));
        c.change(*layer);
        const QVariant after = layer->properties().value(QStringLiteral("arrangement"));
        // The arrangement's own properties are the reference that the layer's kept form has to
        // match after the change.
        EXPECT_EQ(after, QVariant(layer->arrangement()->properties())) << c.name;
        // Undoing brings the contents back to where they started, so this case alone is expected
        // to equal the earlier form.
        if (std::string_view(c.name) != "undone") {
            EXPECT_NE(after, before) << c.name;
        }
    }
}
