/*
 * Checks how an automation keeps its curve, value range and placement, and how undo takes edits to
 * them back. Tests that need undo build a PlacedAutomation, which hangs one automation on a fake
 * effect of a workspace's layer, then edit it and read points or numbers back. Edits gather into
 * one undo step until endTurn closes it, so the position of each endTurn decides how much a single
 * undo reverses. Suspending undo on a point or an automation lets its edits through without a
 * step.
 */
#include "DocumentTestSupport.h"

#include "project/core/QBLAudioProcessor.h"
#include "project/document/Automation.h"

#include <gtest/gtest.h>

using namespace DocumentTest;

namespace {

// Stands in for the effect until its class exists: a holder of automations on a layer.
struct FakeEffect : ScriptableObject, AutomationHolder {
    // Held weakly, so the effect does not keep the layer alive; once the layer is gone, both the
    // layer and the container specifier come back null.
    std::weak_ptr<Layer> layer;
    QList<AutomationPtr> automations;
    std::shared_ptr<Layer> automationLayer() const override { return layer.lock(); }
    // Compares addresses, not contents, so two automations with equal curves stay distinct; -1
    // means this effect does not hold the automation.
    qsizetype indexOfObjectInAutomations(const Automation* a) const override
    {
        for (qsizetype i = 0; i < automations.size(); ++i)
            if (automations[i].get() == a)
                return i;
        return -1;
    }
    ScriptSpecifierRef automationContainerSpecifier() const override
    {
        const auto l = layer.lock();
        // The index is fixed, so the effect reads as "effects 1" of its layer wherever it is used.
        return l ? ScriptSpecifier::index(l->objectSpecifier(), QStringLiteral("effects"), {}, 1) : nullptr;
    }
};

struct PlacedAutomation : WorkspaceFixture {
    LayerPtr layer = addLayer(0);
    std::shared_ptr<FakeEffect> effect = std::make_shared<FakeEffect>();
    AutomationPtr automation = Automation::automation();
    std::shared_ptr<QBLAudioProcessor> processor = std::make_shared<QBLAudioProcessor>();
    PlacedAutomation()
    {
        effect->layer = layer;
        effect->automations.append(automation);
        // By now the effect has its layer and lists the automation, so a lookup back through the
        // holder finds both.
        automation->setEffect(effect);
        // The clamp test depends on these bounds: -1000 becomes -96 and 100 becomes 12.
        processor->setParameters({{"gain", QVariantMap{{"minimum", -96.0}, {"maximum", 12.0}}}});
        automation->setProcessor(processor);
    }
    // Closes the open step first, so the undo reverses exactly the edits made since the last
    // endTurn.
    void undoOnce()
    {
        endTurn();
        undo().undo();
    }
    // Copies the positions out, so a list taken before an edit can be compared with the curve
    // after its undo.
    QList<QPointF> points() const
    {
        QList<QPointF> out;
        for (const auto& p : automation->valueMap()->controlPoints())
            out.append(p->point());
        return out;
    }
};

}  // namespace

TEST(Automation, NewAutomationHasAnEmptySegmentedMap)
{
    auto a = Automation::automation();
    EXPECT_EQ(a->shape(), QStringLiteral("segmented"));
    EXPECT_EQ(a->countOfHandles(), 0);
    EXPECT_EQ(a->documentValueMap()->automation(), a);
    EXPECT_EQ(a->properties().value("class"), QVariant(QStringLiteral("Automation")));
    EXPECT_TRUE(std::dynamic_pointer_cast<Automation>(QBLAudioAutomation::automation(QStringLiteral("Automation"))));
}

TEST(Automation, ShapesBuildStraightRisesAndUndoRestoresTheCurve)
{
    struct Case {
        const char* shape;
        QList<QPointF> points;
    };
    // Single precision on purpose: 1.0f / 3 widens to about 0.33333334, and a double third would
    // not compare equal to that.
    const float third = 1.0f / 3, twoThirds = 2.0f / 3;
    // The unknown name "wobbly" is kept as the shape's text and builds the same three points as
    // "quadratic".
    const Case cases[] = {
        {"cubic", {{0, 0}, {third, third}, {twoThirds, twoThirds}, {1, 1}}},
        {"segmented", {{0, 0}, {1, 1}}},
        {"quadratic", {{0, 0}, {0.5, 0.5}, {1, 1}}},
        {"wobbly", {{0, 0}, {0.5, 0.5}, {1, 1}}},
    };
    for (const auto& c : cases) {
        PlacedAutomation f;
        f.automation->setShape(QStringLiteral("logarithmic"));
        // Moves a point off its built position, in a step closed before the shape changes, so undo
        // has to bring back the edited curve and not just the shape's default one.
        f.automation->objectInHandlesAtIndex(1)->setPoint({0.25, 0.75});
        endTurn();
        const QList<QPointF> before = f.points();
        f.automation->setShape(QString::fromLatin1(c.shape));
        EXPECT_EQ(f.automation->shape(), QString::fromLatin1(c.shape));
        EXPECT_EQ(f.points(), c.points) << c.shape;
        EXPECT_EQ(f.automation->objectInHandlesAtIndex(0)->automation(), f.automation);
        f.undoOnce();
        EXPECT_EQ(f.automation->shape(), QStringLiteral("logarithmic")) << c.shape;
        EXPECT_EQ(f.points(), before) << c.shape;
    }
}

TEST(Automation, ControlPointsClampSkipEqualAndHonourSuspension)
{
    PlacedAutomation f;
    f.automation->setShape(QStringLiteral("segmented"));
    endTurn();
    auto point = f.automation->objectInHandlesAtIndex(1);
    // Writing the position the point already has records nothing, so the one undo below reaches
    // the shape change and leaves no step behind.
    point->setPoint(point->point());
    EXPECT_FALSE(f.undo().canRedo());
    f.undo().undo();  // the shape
    EXPECT_FALSE(f.undo().canUndo());
    f.undo().redo();
    // Fetched again because the undo emptied the handle list and the redo refilled it.
    point = f.automation->objectInHandlesAtIndex(1);
    point->setSuspendUndo(true);
    for (double y : {0.2, 0.4, 0.6})
        point->setPoint({1, y});
    point->setSuspendUndo(false);
    endTurn();
    f.undo().undo();
    EXPECT_EQ(f.automation->countOfHandles(), 0);  // the drag left no step of its own
    EXPECT_FALSE(f.undo().canUndo());

    // Removing a point and undoing puts the same object back with its links.
    f.automation->setShape(QStringLiteral("quadratic"));
    endTurn();
    // This shared pointer keeps the removed point alive, so the later comparison can tell the same
    // object from an equal new one.
    auto middle = f.automation->objectInHandlesAtIndex(1);
    f.automation->removeHandlesAtIndexes(IndexSet(1));
    EXPECT_EQ(middle->automation(), nullptr);
    f.undoOnce();
    EXPECT_EQ(f.automation->objectInHandlesAtIndex(1), middle);
    EXPECT_EQ(middle->automation(), f.automation);
    EXPECT_EQ(middle->map(), f.automation->valueMap());
    // Specifiers count from one, so the point at index 1 reads as "handles 2".
    EXPECT_EQ(middle->objectSpecifier()->text(),
              QStringLiteral("handles 2 of automations 1 of effects 1 of layers 1 of workspaces 1 of documents 1"));
}

TEST(Automation, TypeChangeKeepsPointsAndUndoes)
{
    PlacedAutomation f;
    f.automation->setShape(QStringLiteral("segmented"));
    endTurn();
    // Changing the type on the map keeps the two existing points, whereas setShape with "cubic"
    // would build four new ones.
    f.automation->documentValueMap()->setType(QStringLiteral("cubic"));
    EXPECT_EQ(f.automation->countOfHandles(), 2);
    f.undoOnce();
    EXPECT_EQ(f.automation->shape(), QStringLiteral("segmented"));
}

TEST(Automation, SettersRecordAfterTheCoreClamp)
{
    PlacedAutomation f;
    // Naming the parameter first gives the setters a range to clamp to; it shares a step with the
    // minimum, so the last undo of this part clears both.
    f.automation->setParameterKey(QStringLiteral("gain"));
    f.automation->setMinimum(-1000);
    EXPECT_EQ(f.automation->minimum(), -96.0f);
    endTurn();
    f.automation->setMinimum(-500);  // clamps to the stored value: nothing to record
    f.automation->setMaximum(100);
    EXPECT_EQ(f.automation->maximum(), 12.0f);
    f.undoOnce();
    EXPECT_EQ(f.automation->maximum(), 0.0f);
    EXPECT_EQ(f.automation->minimum(), -96.0f);
    f.undo().undo();
    EXPECT_EQ(f.automation->minimum(), 0.0f);
    EXPECT_TRUE(f.automation->parameterKey().isNull());

    f.automation->setLocation(2);
    f.automation->setLength(4);
    endTurn();
    // Moving the start holds the end: 2 + 4 ends at 6, so a start at 3 leaves a length of 3.
    f.automation->setStart(3);
    EXPECT_EQ(f.automation->end(), 6.0);
    EXPECT_EQ(f.automation->length(), 3.0);
    f.undoOnce();
    EXPECT_EQ(f.automation->location(), 2.0);
    EXPECT_EQ(f.automation->length(), 4.0);
    f.automation->setSuspendUndo(true);
    f.automation->setLocation(9);
    f.automation->setSuspendUndo(false);
    endTurn();
    f.undo().undo();  // the placement before the suspended move
    EXPECT_EQ(f.automation->location(), 0.0);
    EXPECT_FALSE(f.undo().canUndo());
}

TEST(Automation, CopiesAreIndependentAndOutsideAnEffectRecordNothing)
{
    PlacedAutomation f;
    f.automation->setShape(QStringLiteral("cubic"));
    f.automation->setName(QStringLiteral("fade"));
    auto copy = f.automation->copy();
    EXPECT_EQ(copy->properties(), f.automation->properties());
    // The copied points must link to the copy; a link to the original would send their edits to
    // the wrong automation.
    EXPECT_EQ(copy->objectInHandlesAtIndex(0)->automation(), copy);
    copy->objectInHandlesAtIndex(1)->setPoint({0.5, 0.9});
    EXPECT_NE(copy->properties(), f.automation->properties());
    // The copy belongs to no effect, so it has no path to a document's undo manager.
    EXPECT_EQ(copy->undoManager(), nullptr);
}
