// The automation inspector: the settable parameters of its effect, range
// and units, bounds clamped by the model, moving to another parameter, and
// an automation deleted while shown.

#include "InspectorTestSupport.h"

#include "platform/foundation/UndoManager.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/document/Automation.h"
#include "project/popovers/AutomationPopoverContent.h"
#include "project/processors/QBLFaderAudioProcessor.h"

#include <gtest/gtest.h>

namespace {

QVariantMap parameter(const QString& name, const QVariant& units, double minimum, double maximum, bool settable)
{
    QVariantMap description{{"name", name},         {"minimum", minimum},      {"maximum", maximum},
                            {"isGettable", true},   {"isSettable", settable}};
    if (units.isValid())
        description.insert(QStringLiteral("units"), units);
    return description;
}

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
        undo().disableUndoRegistration();
        layer->insertEffects({effect}, IndexSet(layer->countOfEffects()));
        effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
        automation->setParameterKey(QStringLiteral("gain"));
        automation->setName(QStringLiteral("Gain"));
        automation->setMinimum(-20);
        automation->setMaximum(0);
        automation->setLocation(1);
        automation->setLength(2);
        undo().enableUndoRegistration();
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
    ASSERT_EQ(c.parameterPopup()->count(), 2);
    EXPECT_EQ(c.parameterPopup()->itemText(0), QStringLiteral("Gain"));
    EXPECT_EQ(c.parameterPopup()->itemText(1), QStringLiteral("Mix"));
    EXPECT_EQ(c.parameterPopup()->currentIndex(), 0);
    EXPECT_EQ(c.parameterRangeText()->text(), QStringLiteral("-96.00 to 6.00 dB"));
    EXPECT_EQ(c.minimumUnitsText()->text(), QStringLiteral("dB"));
    EXPECT_EQ(c.minimumText()->text(), QStringLiteral("-20"));

    // Typed bounds beyond the parameter's show what the model kept.
    typeInto(c.minimumText(), QStringLiteral("-200"));
    f.endTurn();
    EXPECT_EQ(f.automation->minimum(), -96.0f);
    EXPECT_EQ(c.minimumText()->text(), QStringLiteral("-96"));
    typeInto(c.maximumText(), QStringLiteral("12"));
    f.endTurn();
    EXPECT_EQ(f.automation->maximum(), 6.0f);
    EXPECT_EQ(c.maximumText()->text(), QStringLiteral("6"));
    typeInto(c.maximumText(), QStringLiteral("nan"));
    EXPECT_EQ(f.automation->maximum(), 6.0f);
    EXPECT_EQ(c.maximumText()->text(), QStringLiteral("6"));

    // A parameter without units: empty units, the range ends in a blank.
    f.automation->setParameterKey(QStringLiteral("mix"));
    EXPECT_EQ(c.parameterPopup()->currentIndex(), 1);
    EXPECT_EQ(c.minimumUnitsText()->text(), QString());
    EXPECT_EQ(c.parameterRangeText()->text(), QStringLiteral("0.00 to 1.00 "));
}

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
        f.undo().removeAllActions();
        c.parameterPopup()->setCurrentIndex(1);
        emit c.parameterPopup()->activated(1);
        f.endTurn();
        EXPECT_EQ(f.automation->parameterKey(), QStringLiteral("mix"));
        EXPECT_EQ(f.automation->minimum(), 0.0f);
        EXPECT_EQ(f.automation->maximum(), 1.0f);
        EXPECT_EQ(f.automation->name(), ownName ? QStringLiteral("Swell") : QStringLiteral("Mix"));
        EXPECT_EQ(c.nameText()->text(), f.automation->name());
        // One choice, one undo step.
        f.undo().undo();
        EXPECT_FALSE(f.undo().canUndo());
        EXPECT_EQ(f.automation->parameterKey(), QStringLiteral("gain"));
        EXPECT_EQ(f.automation->minimum(), -20.0f);
        EXPECT_EQ(f.automation->name(), ownName ? QStringLiteral("Swell") : QStringLiteral("Gain"));
    }
}

TEST(AutomationPopover, AnAutomationDeletedWhileShownStaysAndItsCommandsDoNothing)
{
    AutomationFixture f;
    ASSERT_TRUE(f.content);
    AutomationPopoverContent& c = *f.content;
    c.deleteAutomation();
    f.endTurn();
    EXPECT_EQ(f.effect->countOfAutomations(), 0);
    EXPECT_TRUE(f.popover().isShown());
    EXPECT_EQ(c.parameterPopup()->count(), 2);
    c.deleteAutomation();
    c.parameterChanged();
    typeInto(c.minimumText(), QStringLiteral("-30"));
    f.endTurn();
    f.undo().undo();
    EXPECT_EQ(f.effect->countOfAutomations(), 1);
    c.close();
    EXPECT_FALSE(c.automation());
    EXPECT_EQ(c.observations().count(), 0u);
}
