/*
 * Checks automation objects, which turn a location in time into a parameter value through a value
 * map, a span and a minimum and maximum. Objects are made by registry name, given a span and
 * limits, and then asked for single values or whole runs, which must agree exactly. Other cases
 * cover limits taken from a processor's parameter description, and saving, reading back and
 * copying.
 */
#include "platform/foundation/PropertyList.h"
#include "project/arrangement/QBLMappedAudioAutomation.h"
#include "project/core/QBLAudioProcessor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The factory returns the base type, so the cast also proves that the default object is the mapped
// one. On failure the check is recorded and null is returned; callers that need to stop must
// assert it themselves.
std::shared_ptr<QBLMappedAudioAutomation> newAutomation()
{
    auto automation = std::dynamic_pointer_cast<QBLMappedAudioAutomation>(QBLAudioAutomation::automation());
    EXPECT_NE(automation, nullptr);
    return automation;
}

// Adds nothing of its own. It exists so the registry has a second name to create, which tells a
// real lookup from the fallback to the default class.
class SubAutomation : public QBLMappedAudioAutomation {
    Q_OBJECT
public:
    QBL_CLASS(SubAutomation)
};
QBL_REGISTER_AUTOMATION_CLASS(SubAutomation, QBLMappedAudioAutomation);

}  // namespace

TEST(Automation, TheRegistryNameCreatesTheMappedAutomation)
{
    auto automation = newAutomation();
    ASSERT_TRUE(automation);
    // The object reports the name it is registered under, not its C++ class name, and saves the
    // same name under "class".
    EXPECT_EQ(automation->className(), "QBLAudioAutomation");
    EXPECT_EQ(automation->properties().value("class"), "QBLAudioAutomation");
    EXPECT_NE(ClassRegistry::shared().create<ScriptableObject>("QBLAudioAutomation"), nullptr);
    auto sub = QBLAudioAutomation::automation("SubAutomation");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->className(), "SubAutomation");
    // An unknown name gives the default automation, not null, which is why the result can be used
    // at once.
    EXPECT_EQ(QBLAudioAutomation::automation("NoSuchAutomation")->className(), "QBLAudioAutomation");
    // The scripting side shares the one object.
    auto scripted = std::dynamic_pointer_cast<ScriptableObject>(sub);
    ASSERT_NE(scripted, nullptr);
    EXPECT_EQ(scripted->shared_from_this(), scripted);
}

TEST(Automation, ValuesAcrossTheSpan)
{
    auto automation = newAutomation();
    // A new automation gives 0 at each of these locations.
    for (double x : {-1.0, 0.0, 1.0, 5.0})
        EXPECT_EQ(automation->valueForLocation(x), 0);
    automation->setLocation(1);
    automation->setLength(2);
    automation->setMinimum(-1);
    automation->setMaximum(1);
    struct Case {
        double x;
        float value;
    };
    // The span runs from 1 to 3 and the map starts out as a straight line. Location 1.5 is a
    // quarter of the way, so the value is -1 + 0.25 * 2 = -0.5. Outside the span the result is 0,
    // not the nearest limit.
    for (const Case& c : {Case{1, -1}, Case{2, 0}, Case{3, 1}, Case{3.5, 0}, Case{0.5, 0}, Case{1.5, -0.5f}})
        EXPECT_EQ(automation->valueForLocation(c.x), c.value) << c.x;
    // A span of no length still has a value exactly at its location, taken from the first control
    // point; 0.01 further on it is 0 again.
    automation->setLength(0);
    automation->valueMap()->objectInControlPointsAtIndex(0)->setPoint({0, 0.5});
    EXPECT_EQ(automation->normalizedValueForLocation(1), 0.5f);
    EXPECT_EQ(automation->normalizedValueForLocation(1.01), 0);

    automation->setLocation(1);
    automation->setLength(2);
    // Moving the start keeps the end at 3, so the length shrinks to 1. Moving the end to 4 keeps
    // the start at 2, so it grows to 2.
    automation->setStart(2);
    EXPECT_EQ(automation->location(), 2);
    EXPECT_EQ(automation->length(), 1);
    automation->setEnd(4);
    EXPECT_EQ(automation->length(), 2);
}

// Runs of values are the values frame by frame, bit for bit: runs that
// start before the span or end after it, breakpoints inside a run and on
// its first frame, flat and sloping segments, a step, and a span of no length.
TEST(Automation, ARunOfValuesIsTheValuesFrameByFrame)
{
    auto automation = newAutomation();
    automation->setMinimum(-40);
    automation->setMaximum(6);
    // Flat to 0.25, rising to 0.5, flat to 0.75, then a drop from 0.9 to 0.1 at that same place
    // and a last rise. Over a span from 1 to 3 the breakpoints fall at 1.5, 2 and 2.5.
    automation->valueMap()->setProperties(
        {{"type", "segmented"},
         {"controlPoints", QVariantList{"{0, 0.2}", "{0.25, 0.2}", "{0.5, 0.9}", "{0.75, 0.9}", "{0.75, 0.1}", "{1, 0.6}"}}});
    const struct {
        double location, length, start, interval;
        size_t count;
    } cases[] = {
        {1, 2, 0.5, 1e-3, 3000},     // wholly over the span, a frame on each end and breakpoint
        {1, 2, 1.5, 1e-3, 100},      // the run starts on a breakpoint
        {1, 2, 1.4, 1e-3, 100},      // and ends on one
        {1, 2, 1.0003, 1.0 / 48000, 512},
        {0.1, 1e-4, 0, 1.0 / 44100, 64},  // a span shorter than a frame apart
        {2, 0, 1.999, 1e-3, 5},           // no length: the one frame on it
        {5, 1, 0, 1e-3, 200},             // before the span
    };
    for (const auto& c : cases) {
        automation->setLocation(c.location);
        automation->setLength(c.length);
        std::vector<float> run(c.count);
        automation->valuesForLocations(c.start, c.interval, run.data(), run.size());
        for (size_t k = 0; k < run.size(); ++k) {
            // Computed from the frame number, not by adding the interval up, since a running sum
            // would round differently and the comparison allows no difference.
            const double x = c.start + double(k) * c.interval;
            ASSERT_EQ(run[k], automation->valueForLocation(x)) << "span at " << c.location << ", frame " << k;
        }
    }
}

TEST(Automation, LimitsComeFromTheProcessorsDescription)
{
    auto processor = std::make_shared<QBLAudioProcessor>();
    processor->setParameters({{"gain", QVariantMap{{"minimum", -96.0}, {"maximum", 12.0}}}});
    auto automation = newAutomation();
    automation->setMinimum(-100);
    EXPECT_EQ(automation->minimum(), -100);  // no processor yet
    automation->setProcessor(processor);
    automation->setParameterKey("gain");
    // The limits are set again after the processor and the key are known. They are then held to
    // the described range: -100 becomes -96 and 20 becomes 12.
    automation->setMinimum(-100);
    automation->setMaximum(20);
    EXPECT_EQ(automation->minimum(), -96);
    EXPECT_EQ(automation->maximum(), 12);
    // An undescribed parameter keeps its values.
    automation->setParameterKey("pan");
    automation->setMinimum(-5);
    automation->setMaximum(5);
    EXPECT_EQ(automation->minimum(), -5);
    EXPECT_EQ(automation->maximum(), 5);
}

TEST(Automation, SavedFormLegacyRangeAndCopies)
{
    auto automation = newAutomation();
    EXPECT_FALSE(automation->properties().contains("parameterKey"));
    automation->setProperties({{"location", 1.0},
                               {"length", 9.0},
                               {"range", QVariantMap{{"location", 5}, {"length", 1}}},
                               {"minimum", -2.5},
                               {"maximum", 7.0},
                               {"enabled", false},
                               {"parameterKey", "scalar"},
                               {"valueMap", QVariantMap{{"type", "cubic"}}}});
    // When the older "range" form is present it wins over the separate location and length, which
    // were given as 1 and 9.
    EXPECT_EQ(automation->location(), 5);
    EXPECT_EQ(automation->length(), 1);
    EXPECT_EQ(automation->valueMap()->type(), "cubic");
    EXPECT_FALSE(automation->isEnabled());

    // Compared as written bytes, so a property that changes its type or gets lost on the way also
    // shows up.
    const QByteArray first = PropertyList::write(automation->properties());
    auto reread = newAutomation();
    reread->setProperties(PropertyList::read(first).toMap());
    EXPECT_EQ(PropertyList::write(reread->properties()), first);

    auto copy = automation->copy();
    EXPECT_EQ(copy->properties(), automation->properties());
    // A copy has equal properties but a value map of its own, so changing the copy's type leaves
    // the original cubic.
    EXPECT_NE(copy->valueMap(), automation->valueMap());
    copy->valueMap()->setType("segmented");
    EXPECT_EQ(automation->valueMap()->type(), "cubic");

    // Hostile numbers give finite values.
    automation->setProperties({{"minimum", qInf()}, {"maximum", qQNaN()}});
    // An infinite minimum and a maximum that is not a number must not reach the values.
    EXPECT_TRUE(std::isfinite(automation->valueForLocation(5.5)));
}

#include "AutomationTest.moc"
