// The automation inspector: the settable parameters of its effect, range
// and units, bounds clamped by the model, moving to another parameter, an
// automation deleted while shown, and one of an older document's.

#include "InspectorTestSupport.h"

#include "platform/audiounits/Lv2Units.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PlatformError.h"
#include "platform/foundation/UndoManager.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/document/Automation.h"
#include "project/document/Document.h"
#include "project/popovers/AutomationPopoverContent.h"
#include "project/processors/APLAudioUnitAudioProcessor.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "tests/project/document/OfflinePlayback.h"
#include "tests/support/EventLoopWait.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The hosted plug-in is the test bundle's, never the system's.
const bool s_plugins = [] {
    // Runs during static initialization, ahead of the test bodies, so the path stands before the
    // last test asks for its LV2 component. The 1 replaces a value inherited from the environment.
    setenv("LV2_PATH", SONAVEL_TEST_LV2_DIR, 1);
    // The value carries nothing; the constant needs an initializer, and that is what makes the
    // lambda run.
    return true;
}();

// Builds one parameter's description in the map form setParameters() is given. All parameters made
// here are gettable; `settable` alone decides whether the popover may offer them.
QVariantMap parameter(const QString& name, const QVariant& units, double minimum, double maximum, bool settable)
{
    QVariantMap description{{"name", name},         {"minimum", minimum},      {"maximum", maximum},
                            {"isGettable", true},   {"isSettable", settable}};
    // An invalid QVariant leaves the "units" key out altogether instead of storing an empty one.
    // "mix" takes this way, as its units are given as {}.
    if (units.isValid())
        description.insert(QStringLiteral("units"), units);
    return description;
}

// An effect with one automation in the base fixture's layer, and the popover already open on it.
// The fixture holds its own shared pointers, so both objects outlive their removal from the
// document, which the deletion test relies on.
struct AutomationFixture : InspectorFixture {
    std::shared_ptr<Effect> effect = Effect::effect();
    std::shared_ptr<Automation> automation = Automation::automation();
    std::shared_ptr<AutomationPopoverContent> content;

    AutomationFixture()
    {
        // Keys sort as listed; "pan" cannot be set.
        auto processor = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
        processor->setParameters({{"gain", parameter("Gain", "dB", -96, 6, true)},
                                  {"mix", parameter("Mix", {}, 0, 1, true)},
                                  {"pan", parameter("Pan", "%", -100, 100, false)}});
        effect->setProcessor(processor);
        effect->setName(QStringLiteral("Level"));
        // Setting up registers no undo steps, so a later canUndo() speaks of a test's own changes.
        // Registration has to be on again before the popover is used.
        undo().disableUndoRegistration();
        layer->insertEffects({effect}, IndexSet(layer->countOfEffects()));
        effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
        automation->setParameterKey(QStringLiteral("gain"));
        automation->setName(QStringLiteral("Gain"));
        // Both bounds lie inside gain's -96 to 6 and differ from its ends, so a clamp or a reset
        // of the range shows up as a changed number.
        automation->setMinimum(-20);
        automation->setMaximum(0);
        automation->setLocation(1);
        automation->setLength(2);
        undo().enableUndoRegistration();
        // The first function hands the automation over, the second takes it away again. The cast
        // gives null when no popover of this kind came back, hence the ASSERT on `content` that
        // opens each test.
        content = std::dynamic_pointer_cast<AutomationPopoverContent>(opener->open(
            QStringLiteral("AutomationPopoverContent"),
            [this](ViewController& c) { static_cast<AutomationPopoverContent&>(c).setAutomation(automation); },
            [](ViewController& c) { static_cast<AutomationPopoverContent&>(c).setAutomation(nullptr); }));
    }
};

}  // namespace

TEST(AutomationPopover, ListsSettableParametersWithRangeAndUnits)
{
    AutomationFixture f;
    ASSERT_TRUE(f.content);
    AutomationPopoverContent& c = *f.content;
    // Two rows for three parameters: "pan" is not settable and is left out.
    ASSERT_EQ(c.parameterPopup()->count(), 2);
    EXPECT_EQ(c.parameterPopup()->itemText(0), QStringLiteral("Gain"));
    EXPECT_EQ(c.parameterPopup()->itemText(1), QStringLiteral("Mix"));
    EXPECT_EQ(c.parameterPopup()->currentIndex(), 0);
    // These are the parameter's limits, to two decimals, and not the automation's own -20 to 0.
    EXPECT_EQ(c.parameterRangeText()->text(), QStringLiteral("-96.00 to 6.00 dB"));
    EXPECT_EQ(c.minimumUnitsText()->text(), QStringLiteral("dB"));
    EXPECT_EQ(c.minimumText()->text(), QStringLiteral("-20"));

    // Typed bounds beyond the parameter's show what the model kept.
    typeInto(c.minimumText(), QStringLiteral("-200"));
    f.endTurn();
    // -200 lies below gain's lowest value, so the model keeps -96 and the field has to follow it.
    EXPECT_EQ(f.automation->minimum(), -96.0f);
    EXPECT_EQ(c.minimumText()->text(), QStringLiteral("-96"));
    typeInto(c.maximumText(), QStringLiteral("12"));
    f.endTurn();
    EXPECT_EQ(f.automation->maximum(), 6.0f);
    EXPECT_EQ(c.maximumText()->text(), QStringLiteral("6"));
    // NaN compares false with every number, so a clamp made of comparisons alone could let it
    // through. The 6 of the step before must stand in the model and in the field.
    typeInto(c.maximumText(), QStringLiteral("nan"));
    EXPECT_EQ(f.automation->maximum(), 6.0f);
    EXPECT_EQ(c.maximumText()->text(), QStringLiteral("6"));

    // A parameter without units: empty units, the range ends in a blank.
    f.automation->setParameterKey(QStringLiteral("mix"));
    // The key was set on the model and not in the popup, so this shows the popover following
    // changes from outside.
    EXPECT_EQ(c.parameterPopup()->currentIndex(), 1);
    EXPECT_EQ(c.minimumUnitsText()->text(), QString());
    EXPECT_EQ(c.parameterRangeText()->text(), QStringLiteral("0.00 to 1.00 "));
}

// Runs twice: with the automation still named after its parameter, where the name moves from
// "Gain" to "Mix", and with "Swell", which has to stay.
TEST(AutomationPopover, AnotherParameterResetsTheRangeAndRenamesOnlyItsOwnName)
{
    for (const bool ownName : {false, true}) {
        SCOPED_TRACE(ownName ? "a name of the user's" : "the parameter's name");
        AutomationFixture f;
        ASSERT_TRUE(f.content);
        AutomationPopoverContent& c = *f.content;
        if (ownName)
            f.automation->setName(QStringLiteral("Swell"));
        f.endTurn();
        // Drops the step the renaming may have left, once the turn that holds it has ended.
        // Otherwise the canUndo() check below would count it.
        f.undo().removeAllActions();
        c.parameterPopup()->setCurrentIndex(1);
        // QComboBox emits activated() for a user's choice and not for setCurrentIndex(), so the
        // test emits it itself.
        emit c.parameterPopup()->activated(1);
        f.endTurn();
        EXPECT_EQ(f.automation->parameterKey(), QStringLiteral("mix"));
        // The range becomes the whole of mix's, 0 to 1, in place of -20 to 0.
        EXPECT_EQ(f.automation->minimum(), 0.0f);
        EXPECT_EQ(f.automation->maximum(), 1.0f);
        EXPECT_EQ(f.automation->name(), ownName ? QStringLiteral("Swell") : QStringLiteral("Mix"));
        EXPECT_EQ(c.nameText()->text(), f.automation->name());
        // One choice, one undo step.
        f.undo().undo();
        // Key, range and name came back with a single undo, and nothing is left to undo.
        EXPECT_FALSE(f.undo().canUndo());
        EXPECT_EQ(f.automation->parameterKey(), QStringLiteral("gain"));
        EXPECT_EQ(f.automation->minimum(), -20.0f);
        EXPECT_EQ(f.automation->name(), ownName ? QStringLiteral("Swell") : QStringLiteral("Gain"));
    }
}

// Deletes the automation from inside its own popover, then sends further commands to the popover
// that still shows it.
TEST(AutomationPopover, AnAutomationDeletedWhileShownStaysAndItsCommandsDoNothing)
{
    AutomationFixture f;
    ASSERT_TRUE(f.content);
    AutomationPopoverContent& c = *f.content;
    c.deleteAutomation();
    f.endTurn();
    EXPECT_EQ(f.effect->countOfAutomations(), 0);
    // Deleting leaves the popover open with its two parameters still listed.
    EXPECT_TRUE(f.popover().isShown());
    EXPECT_EQ(c.parameterPopup()->count(), 2);
    // From here on the automation belongs to no effect: a second deletion, a change of parameter
    // and a typed bound must all pass without leaving an undo step.
    c.deleteAutomation();
    c.parameterChanged();
    typeInto(c.minimumText(), QStringLiteral("-30"));
    f.endTurn();
    // One undo has to bring the automation back. Had one of the three commands registered a step,
    // this would take back that step and the count would stay 0.
    f.undo().undo();
    EXPECT_EQ(f.effect->countOfAutomations(), 1);
    c.close();
    // Closing lets go of the automation and ends the observations, so a closed popover follows
    // nothing.
    EXPECT_FALSE(c.automation());
    EXPECT_EQ(c.observations().count(), 0u);
}

namespace {

// Every automation's parameter key `from` in a saved workspace made `to`,
// as documents saved when parameters were keyed by name have it.
int renameParameterKeys(QVariant& value, const QString& from, const QString& to)
{
    // Counts the replacements over the whole tree, so that the caller can tell whether the file
    // held the key at all.
    int renamed = 0;
    if (value.typeId() == QMetaType::QVariantMap) {
        // toMap() returns a copy. The changes reach the caller's value only by the assignment
        // after the loop; the list branch works the same way.
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it.key() == QLatin1String("parameterKey") && it.value().toString() == from) {
                it.value() = to;
                ++renamed;
            } else {
                // Descends into every other value. A string or number is neither map nor list and
                // adds 0, as does a parameterKey with another text.
                renamed += renameParameterKeys(it.value(), from, to);
            }
        }
        value = map;
    } else if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant& element : list)
            renamed += renameParameterKeys(element, from, to);
        value = list;
    }
    return renamed;
}

}  // namespace

// A document saved when an LV2 plug-in's parameters were keyed by their
// names opens with its automation keyed by the port's symbol: the popover
// shows that parameter, and the automation plays as it did.
TEST(AutomationPopover, AnAutomationSavedUnderAPortsNameOpensUnderItsSymbol)
{
    // Lends its popover opener only; the document under test is a separate one, saved and read
    // back below.
    InspectorFixture f;
    QTemporaryDir dir;
    const auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    const OfflinePlayback::LayerSpec spec{
        "add", true, {{"sine", "440", "vol", "0.5"}, {"sine", "440", "vol", "0.5"}}, {{0}, {1}}};
    const LayerPtr layer = OfflinePlayback::makePlayingLayer(spec, *controller, nullptr, 48000, 1.0);
    const auto document = Document::document();
    document->currentWorkspace()->insertLayers({layer}, IndexSet(0));
    auto processor = QBLAudioProcessor::create<APLAudioUnitAudioProcessor>();
    ASSERT_TRUE(processor->setComponent(kAudioUnitType_Effect, Lv2Units::subtypeForURI("urn:sonavel:test-gain-delay"),
                                        Lv2Units::kManufacturer));
    auto effect = Effect::effect();
    effect->setProcessor(processor);
    layer->insertEffects({effect}, IndexSet(0));
    auto automation = Automation::automation();
    effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
    // "gain" is the port's symbol, the key in use now. The saved file is later rewritten to
    // "Gain", the port's name.
    automation->setParameterKey(QStringLiteral("gain"));
    automation->setMinimum(-40);
    automation->setMaximum(0);
    automation->setLocation(0);
    automation->setLength(0.5);
    automation->setShape(QStringLiteral("segmented"));
    // 24000 frames at 48000 a second are 0.5 s, just the stretch from 0 that the automation
    // covers.
    const auto played = OfflinePlayback::renderOffline({layer}, controller, 1.0f, 48000, 256, 0, 24000);
    automation->setEnabled(false);
    // Rendered once more with the automation off. If both came out equal, the comparison at the
    // end would prove nothing.
    const auto plain = OfflinePlayback::renderOffline({layer}, controller, 1.0f, 48000, 256, 0, 24000);
    // Back on before saving, so that the file holds an automation that plays.
    automation->setEnabled(true);
    ASSERT_NE(played, plain) << "the automation is heard";

    const QString path = dir.filePath(QStringLiteral("Old.sonavel"));
    bool saved = false;
    QString failure;
    // `saved` is set on failure too, so the wait ends either way and the error's text is what
    // fails the test.
    document->saveToURL(QUrl::fromLocalFile(path), DocumentBase::SaveOperation::SaveAs, [&](const PlatformError* error) {
        saved = true;
        if (error)
            failure = error->debugDescription();
    });
    ASSERT_TRUE(waitUntil([&] { return saved; }));
    ASSERT_EQ(failure, QString());
    document->close();
    int renamed = 0;
    for (const QFileInfo& entry : QDir(path + QStringLiteral("/workspaces")).entryInfoList(QDir::Files)) {
        QVariant workspace = KeyedArchive::unarchiveFile(entry.filePath());
        renamed += renameParameterKeys(workspace, QStringLiteral("gain"), QStringLiteral("Gain"));
        ASSERT_TRUE(KeyedArchive::archiveFile(workspace, entry.filePath()));
    }
    // With 0 the file would still hold the new key and the rest would test nothing; more than 1
    // would mean something else was rewritten.
    ASSERT_EQ(renamed, 1);

    const auto reopened = Document::document();
    PlatformError error;
    ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(path), &error)) << qPrintable(error.debugDescription());
    // value(0) gives a null pointer for an empty list, which the next check catches.
    const LayerPtr opened = reopened->currentWorkspace()->layers().value(0);
    ASSERT_TRUE(opened && opened->countOfEffects() == 1);
    const auto openedAutomation =
        std::dynamic_pointer_cast<Automation>(opened->effects().first()->objectInAutomationsAtIndex(0));
    ASSERT_TRUE(openedAutomation);
    // The file says "Gain", so reading it must have turned the name into the symbol.
    EXPECT_EQ(openedAutomation->parameterKey(), QStringLiteral("gain"));
    const auto content = std::dynamic_pointer_cast<AutomationPopoverContent>(f.opener->open(
        QStringLiteral("AutomationPopoverContent"),
        [&](ViewController& c) { static_cast<AutomationPopoverContent&>(c).setAutomation(openedAutomation); },
        [](ViewController& c) { static_cast<AutomationPopoverContent&>(c).setAutomation(nullptr); }));
    ASSERT_TRUE(content);
    // The popup keeps the key as the item's data and the readable name as its text.
    EXPECT_EQ(content->parameterPopup()->currentData().toString(), QStringLiteral("gain"));
    EXPECT_EQ(content->parameterPopup()->currentText(), QStringLiteral("Gain"));
    // Compares every sample with the render made before saving, so the reopened curve must sound
    // exactly the same.
    EXPECT_EQ(OfflinePlayback::renderOffline({opened}, controller, 1.0f, 48000, 256, 0, 24000), played);
    content->close();
    reopened->close();
}
