#include "DocumentTestSupport.h"

#include "platform/foundation/Pasteboard.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Effect.h"
#include "project/document/Shape.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "tests/support/ScopedSetting.h"

#include <gtest/gtest.h>

using namespace DocumentTest;

namespace {

// It is both a scriptable object, which handleAdd() accepts, and an effect target, so the tests
// can swap the processor and see what was inserted without building a real effect.
struct FakeTarget : ScriptableObject, ShapeEffectTarget {
    std::shared_ptr<QBLAudioProcessor> processor;
    QList<AutomationPtr> automations;
    std::shared_ptr<QBLAudioProcessor> effectProcessor() const override { return processor; }
    qsizetype countOfAutomations() const override { return automations.size(); }
    // Takes list items in step with the indexes, so the list needs at least as many items as there
    // are indexes. Each index counts items already inserted: x and y at 0 and 2 into a, b give x,
    // a, y, b.
    void insertAutomations(const QList<AutomationPtr>& list, const IndexSet& indexes) override
    {
        qsizetype k = 0;
        for (const auto i : indexes)
            automations.insert(i, list[k++]);
    }
};

// The middle point at 0.5, 0.8 lies off the straight line, and the copy check below relies on it.
// The type name reappears as the automation's shape.
ShapePtr fadeIn()
{
    auto shape = Shape::shape();
    shape->setProperties({{"group", "Fades"}, {"title", "Fade In"},
                          {"valueMap", QVariantMap{{"type", "logarithmic"},
                                                   {"controlPoints", QVariantList{"{0, 0}", "{0.5, 0.8}", "{1, 1}"}}}}});
    return shape;
}

}  // namespace

TEST(Shape, LibraryAndSavedFormNameTheCommand)
{
    const auto shapes = Shape::shapesFromResource();
    // Two are needed because the second shape is used by index further down.
    ASSERT_GE(shapes.size(), 2);
    for (const auto& shape : shapes) {
        EXPECT_FALSE(shape->group().isEmpty());
        EXPECT_EQ(shape->commandIdentifier(), "Shape_" + shape->title());
    }
    auto shape = fadeIn();
    EXPECT_EQ(shape->commandTitle(), QBLLocalizedString("Commands_shape_addPrefix") + " Fade In");
    const auto pasted = Shape::objectWithPasteboardPropertyList(
        shape->pasteboardPropertyListForType(Shape::pasteboardType), Shape::pasteboardType, *Pasteboard::general(), nullptr);
    EXPECT_EQ(pasted->properties(), shape->properties());
    EXPECT_TRUE(shape->pasteboardPropertyListForType("other").isEmpty());
    // The library hands back the same shape objects, so the second is found and named by its
    // one-based place, "shapes 2". The shape made by fadeIn() is not among them and has no
    // specifier.
    const ScopedSetting library(&Shape::setLibrary, [shapes] { return shapes; });
    EXPECT_EQ(shapes[1]->objectSpecifier()->text(), QStringLiteral("shapes 2"));
    EXPECT_EQ(shape->objectSpecifier(), nullptr);
}

TEST(Shape, AddingToAnEffectAutomatesItsFirstSettableParameter)
{
    auto shape = fadeIn();
    auto target = std::make_shared<FakeTarget>();
    target->processor = std::make_shared<QBLAudioProcessor>();
    // The unsettable parameter comes first and has its own minimum, so picking it by mistake would
    // show as 5 instead of -12.
    target->processor->setParameters(
        {{"a", QVariantMap{{"isSettable", false}, {"minimum", 5.0}}},
         {"b", QVariantMap{{"isSettable", true}, {"minimum", -12.0}, {"maximum", 6.0}, {"name", "Bee"}}}});
    auto result = std::dynamic_pointer_cast<Automation>(shape->handleAdd(target, 2));
    ASSERT_TRUE(result);
    // Compares pointers: the returned automation must be the very object that was inserted.
    EXPECT_EQ(target->automations, QList<AutomationPtr>{result});
    EXPECT_EQ(result->parameterKey(), QStringLiteral("b"));
    EXPECT_EQ(result->minimum(), -12.0f);
    EXPECT_EQ(result->maximum(), 6.0f);
    EXPECT_EQ(result->name(), QStringLiteral("Bee"));
    EXPECT_EQ(result->location(), 2.0);
    // The add command is given only a location, 2 here; the length of 3 comes from the shape's
    // side.
    EXPECT_EQ(result->length(), 3.0);
    // The automation's curve is a copy.
    result->objectInHandlesAtIndex(1)->setPoint({0.5, 0.1});
    // Moving the automation's middle handle to 0.1 must leave the shape's own point at 0.8, or one
    // use of a library shape would alter later ones.
    EXPECT_EQ(shape->valueMap()->objectInControlPointsAtIndex(1)->point(), QPointF(0.5, 0.8));
    EXPECT_EQ(result->objectInHandlesAtIndex(0)->automation(), result);

    // A fader is faded over its scalar from 0 to 1, not its whole float range.
    target->processor = std::make_shared<QBLFaderAudioProcessor>();
    target->processor->init();
    result = std::dynamic_pointer_cast<Automation>(shape->handleAdd(target, 0));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->parameterKey(), QStringLiteral("scalar"));
    EXPECT_EQ(result->maximum(), 1.0f);

    // Nothing settable, or no effect at all: nothing, and no result.
    target->processor = std::make_shared<QBLAudioProcessor>();
    target->processor->setParameters({{"a", QVariantMap{{"isSettable", false}}}});
    EXPECT_EQ(shape->handleAdd(target, 0), nullptr);
    // The two are the automations from the earlier successful adds, for "b" and "scalar"; the
    // refused add inserted nothing.
    EXPECT_EQ(target->automations.size(), 2);
    EXPECT_EQ(shape->handleAdd(std::make_shared<ScriptableObject>(), 0), nullptr);
}

TEST(Shape, AddingToALayerAppendsAFadeOverTheSpan)
{
    auto shape = fadeIn();
    // The arguments are location and length, and no layer is involved, so the fade is complete
    // before anything owns it.
    const auto made = shape->fadeEffect(1.5, 4.0);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->isFade());
    EXPECT_EQ(made->name(), QStringLiteral("Fade In"));
    ASSERT_EQ(made->countOfAutomations(), 1);
    const auto automation = std::dynamic_pointer_cast<Automation>(made->objectInAutomationsAtIndex(0));
    ASSERT_TRUE(automation);
    EXPECT_EQ(automation->parameterKey(), QStringLiteral("scalar"));
    EXPECT_EQ(automation->minimum(), 0.0f);
    EXPECT_EQ(automation->maximum(), 1.0f);
    EXPECT_EQ(automation->location(), 1.5);
    EXPECT_EQ(automation->length(), 4.0);
    EXPECT_EQ(automation->shape(), QStringLiteral("logarithmic"));
    // One handle for each of the three control points in fadeIn().
    EXPECT_EQ(automation->countOfHandles(), 3);

    // The script command appends a 3-second one to the layer's effects.
    const auto layer = Layer::layer();
    // An effect is already there, so finding the new one at index 1 shows that it was appended and
    // not put first.
    layer->insertEffects({Effect::effect()}, IndexSet(0));
    const auto added = std::dynamic_pointer_cast<Effect>(shape->handleAdd(layer, 2));
    ASSERT_TRUE(added);
    EXPECT_EQ(layer->countOfEffects(), 2);
    EXPECT_EQ(layer->objectInEffectsAtIndex(1), added);
    const auto addedAutomation = std::dynamic_pointer_cast<Automation>(added->objectInAutomationsAtIndex(0));
    EXPECT_EQ(addedAutomation->location(), 2.0);
    EXPECT_EQ(addedAutomation->length(), 3.0);
}

// Unlike handleAdd(), this call leaves insertion to the caller and takes the length as an
// argument, 0.5 here instead of 3. The target is still needed, since its processor supplies the
// parameter and its name.
TEST(Shape, AutomationForAnEffectIsNotInserted)
{
    auto shape = fadeIn();
    FakeTarget target;
    target.processor = std::make_shared<QBLAudioProcessor>();
    target.processor->setParameters({{"b", QVariantMap{{"isSettable", true}, {"name", "Bee"}}}});
    const auto automation = shape->automationForEffect(target, 7, 0.5);
    ASSERT_TRUE(automation);
    EXPECT_TRUE(target.automations.isEmpty());
    EXPECT_EQ(automation->location(), 7.0);
    EXPECT_EQ(automation->length(), 0.5);
    EXPECT_EQ(automation->name(), QStringLiteral("Bee"));
}
