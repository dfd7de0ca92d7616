// The fade inspector: gains in decibels with -∞, the shape, the curve's
// place, the tap, and a fade deleted while its popover shows.

#include "InspectorTestSupport.h"

#include "platform/foundation/UndoManager.h"
#include "project/arrangement/QBLValueMap.h"
#include "project/document/Automation.h"
#include "project/popovers/FadePopoverContent.h"

#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Opens the popover on the base fixture's fade. `curve` is the fade's first automation, the one
// whose bounds, shape and place the controls write. Both casts can give null, so the tests check
// the pointers first.
struct FadeFixture : InspectorFixture {
    std::shared_ptr<FadePopoverContent> content;
    std::shared_ptr<Automation> curve;

    FadeFixture()
    {
        curve = std::dynamic_pointer_cast<Automation>(fade->objectInAutomationsAtIndex(0));
        content = std::dynamic_pointer_cast<FadePopoverContent>(opener->open(
            QStringLiteral("FadePopoverContent"),
            [this](ViewController& c) {
                auto& fadeContent = static_cast<FadePopoverContent&>(c);
                fadeContent.setFade(fade);
                fadeContent.setWorkspace(workspace);
            },
            [](ViewController& c) {
                auto& fadeContent = static_cast<FadePopoverContent&>(c);
                // Takes the two away in the reverse of the order they were given.
                fadeContent.setWorkspace(nullptr);
                fadeContent.setFade(nullptr);
            }));
    }
};

}  // namespace

TEST(FadePopover, GainsShapeAndPlaceWriteTheCurveEachInOneUndoStep)
{
    FadeFixture f;
    ASSERT_TRUE(f.content);
    ASSERT_TRUE(f.curve);
    FadePopoverContent& c = *f.content;
    // The curve holds linear gains: 0 has no finite value in decibels and shows as -∞, while 1 is
    // 0 dB and shows as "+0".
    f.curve->setMinimum(0);
    f.curve->setMaximum(1);
    f.undo().removeAllActions();
    EXPECT_EQ(c.minimumText()->text(), QStringLiteral("-∞"));
    // While -∞ is on, the minimum's field takes no typing; switching it off enables the field
    // again.
    EXPECT_FALSE(c.minimumText()->isEnabled());
    EXPECT_TRUE(c.negativeInfinityButton()->isChecked());
    EXPECT_EQ(c.maximumText()->text(), QStringLiteral("+0"));

    // One control used once. `changes` says whether the action must leave exactly one undo step or
    // none.
    struct Case {
        const char* name;
        std::function<void()> act;
        std::function<void()> check;  // after the action, before its undo
        bool changes;
    };
    // 0 and 1, as set above. Every case has to end with these, by its undo or because nothing was
    // written.
    const float before[] = {f.curve->minimum(), f.curve->maximum()};
    // "1e9" dB would be 10 to the power of 50 million, infinity in a float, so it must be refused
    // and the maximum stay finite. "-20" goes into the disabled minimum field and must not reach
    // the curve. A typed end time gives way to the curve's location plus length.
    const Case cases[] = {
        {"-∞ off", [&] { c.negativeInfinityButton()->click(); },
         [&] {
             EXPECT_EQ(f.curve->minimum(), FadePopoverContent::NegativeInfinityOffMinimum);
             EXPECT_EQ(c.minimumText()->text(), QStringLiteral("-96"));
             EXPECT_TRUE(c.minimumText()->isEnabled());
             EXPECT_FALSE(c.negativeInfinityButton()->isChecked());
         },
         true},
        {"maximum +6", [&] { typeInto(c.maximumText(), QStringLiteral("6")); },
         [&] {
             // 6 dB is 10^0.3, about 1.995.
             EXPECT_FLOAT_EQ(f.curve->maximum(), float(std::pow(10.0, 6.0 / 20)));
             EXPECT_EQ(c.maximumText()->text(), QStringLiteral("+6"));
         },
         true},
        {"unreadable maximum", [&] { typeInto(c.maximumText(), QStringLiteral("loud")); },
         [&] { EXPECT_EQ(c.maximumText()->text(), QStringLiteral("+0")); }, false},
        {"maximum beyond any float", [&] { typeInto(c.maximumText(), QStringLiteral("1e9")); },
         [&] { EXPECT_TRUE(std::isfinite(f.curve->maximum())); }, false},
        {"minimum typed while -∞", [&] { typeInto(c.minimumText(), QStringLiteral("-20")); },
         [&] { EXPECT_EQ(f.curve->minimum(), 0.0f); }, false},
        {"end time", [&] { typeInto(c.endTimeText(), QStringLiteral("00:00:09.000")); },
         [&] { EXPECT_DOUBLE_EQ(c.endTimeText()->doubleValue(), f.curve->location() + f.curve->length()); }, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        test.act();
        f.endTurn();
        // Checked before the undo, while the change still stands.
        test.check();
        EXPECT_EQ(f.undo().canUndo(), test.changes);
        if (test.changes) {
            f.undo().undo();
            EXPECT_FALSE(f.undo().canUndo());
        }
        EXPECT_EQ(f.curve->minimum(), before[0]);
        EXPECT_EQ(f.curve->maximum(), before[1]);
    }

    // -∞ back on from -96; the shape; the place of the curve.
    c.negativeInfinityButton()->click();
    f.endTurn();
    // The first click put the minimum at -96, the second returns it to 0.
    c.negativeInfinityButton()->click();
    f.endTurn();
    EXPECT_EQ(f.curve->minimum(), 0.0f);
    EXPECT_EQ(c.minimumText()->text(), QStringLiteral("-∞"));

    // The index in types() is used as the popup's row, so the popup has to list the types in that
    // same order.
    const int cubic = int(QBLValueMap::types().indexOf(QStringLiteral("cubic")));
    c.typePopup()->setCurrentIndex(cubic);
    emit c.typePopup()->activated(cubic);
    f.endTurn();
    EXPECT_EQ(f.curve->valueMap()->type(), QStringLiteral("cubic"));
    // Stops here on another count, since the loop reads four handles.
    ASSERT_EQ(f.curve->countOfHandles(), 4);
    for (qsizetype i = 0; i < 4; ++i) {
        const QPointF p = f.curve->objectInHandlesAtIndex(i)->point();
        // The handles lie on the diagonal: (0, 0), (1/3, 1/3), (2/3, 2/3) and (1, 1).
        EXPECT_NEAR(p.x(), double(i) / 3, 1e-6);
        EXPECT_NEAR(p.y(), double(i) / 3, 1e-6);
    }
    EXPECT_EQ(c.typePopup()->currentIndex(), cubic);

    f.document->setTimeFormat(QBLTimeFormatter::Seconds);
    typeInto(c.lengthText(), QStringLiteral("1.5"));
    f.endTurn();
    EXPECT_DOUBLE_EQ(f.curve->length(), 1.5);
    // The end follows the new length while the start stays where it is.
    EXPECT_DOUBLE_EQ(c.endTimeText()->doubleValue(), f.curve->location() + 1.5);
    f.undo().undo();
    EXPECT_NE(f.curve->length(), 1.5);

    c.tapButton()->click();
    f.endTurn();
    EXPECT_TRUE(f.fade->tap());
    f.fade->setName(QStringLiteral("Swell"));
    // The name was set on the model, and the field shows it without the turn ending.
    EXPECT_EQ(c.nameText()->text(), QStringLiteral("Swell"));
}

TEST(FadePopover, AFadeDeletedWhileShownKeepsItsControlsAndItsCommandsDoNothing)
{
    FadeFixture f;
    ASSERT_TRUE(f.content);
    FadePopoverContent& c = *f.content;
    // Exactly one effect, so a count of 0 afterwards means this fade is gone.
    ASSERT_EQ(f.layer->countOfEffects(), 1);
    c.deleteFade();
    f.endTurn();
    EXPECT_EQ(f.layer->countOfEffects(), 0);
    // The fixture still holds the fade, which now has no layer to reach.
    EXPECT_FALSE(f.fade->layer());
    EXPECT_TRUE(f.popover().isShown());
    const QString name = c.nameText()->text();
    // Without a layer: nothing reaches through the missing owner.
    c.deleteFade();
    c.flatten();
    c.analyzeLayer();
    c.analyzeFade();
    c.analyzeSelection();
    f.endTurn();
    EXPECT_EQ(c.nameText()->text(), name);
    // None of the three analysis commands added a record.
    EXPECT_EQ(f.workspace->countOfRecords(Workspace::Kind::Analysis), 0);
    f.undo().undo();
    EXPECT_EQ(f.layer->countOfEffects(), 1);
    // The deletion was the only step: one undo brings the fade back and empties the stack.
    EXPECT_FALSE(f.undo().canUndo());

    c.close();
    EXPECT_FALSE(f.popover().isShown());
    // The opener was told of the closing once, not twice.
    EXPECT_EQ(f.opener->closes, 1);
    EXPECT_FALSE(c.fade());
    EXPECT_EQ(c.observations().count(), 0u);
}
