/*
 * Checks a value map, which turns an input number into an output along a curve given by a type
 * name and a list of control points. Maps are built from a property list, which takes points as
 * they stand, or from a type name, which supplies the points; moving a point afterwards applies
 * the limits of its type. The tests compare outputs with the curve formulas, moved points with
 * their limits, and runs of inputs with single ones. One test evaluates on a second thread while
 * the first edits the points.
 */
#include "platform/foundation/PropertyList.h"
#include "project/arrangement/QBLValueMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <random>
#include <thread>

namespace {

using Points = QList<QPointF>;

// Goes through setProperties and not setPoint, so points that setPoint would move, such as ones
// out of order or outside the unit square, reach the map unchanged.
std::shared_ptr<QBLValueMap> loaded(const QString& type, const Points& points)
{
    auto map = QBLValueMap::map();
    QVariantList strings;
    for (QPointF p : points)
        strings.append(QBLValueMap::stringFromPoint(p));
    map->setProperties({{"type", type}, {"controlPoints", strings}});
    return map;
}

// Copies the positions out so that they compare as a list. QPointF compares coordinates with a
// small tolerance, so equality here is not bit for bit.
Points pointsOf(const QBLValueMap& map)
{
    Points result;
    for (const auto& p : map.controlPoints())
        result.append(p->point());
    return result;
}

class SubMap : public QBLValueMap {
    Q_OBJECT
public:
    QBL_CLASS(SubMap)
};
QBL_REGISTER_CLASS(SubMap, QBLValueMap);

}  // namespace

TEST(ValueMap, NewMapIsTheSegmentedIdentityClampedAtItsEnds)
{
    auto map = QBLValueMap::map();
    EXPECT_EQ(map->type(), "segmented");
    EXPECT_EQ(pointsOf(*map), (Points{{0, 0}, {1, 1}}));
    for (float x : {0.0f, 0.125f, 0.3f, 0.999f, 1.0f})
        EXPECT_EQ(map->outputValueForInputValue(x), x);
    EXPECT_EQ(map->outputValueForInputValue(-3), 0);
    EXPECT_EQ(map->outputValueForInputValue(7), 1);
}

TEST(ValueMap, ChangingTheTypeRebuildsPointsAndKeepsAFallingMapFalling)
{
    auto map = loaded("segmented", {{0, 1}, {1, 0}});
    int changes = 0;
    QObject::connect(map.get(), &QBLValueMap::controlPointsChanged, [&] { ++changes; });
    map->setType("segmented");
    EXPECT_EQ(changes, 0);
    map->setType("cubic");
    // Divided in single precision and then widened: 1.0f / 3.0f differs from the double 1.0 / 3.0
    // by about 1e-8, which is more than the comparison of points forgives.
    const double third = 1.0f / 3.0f, twoThirds = 2.0f / 3.0f;
    EXPECT_EQ(pointsOf(*map), (Points{{0, 1}, {third, 1 - third}, {twoThirds, 1 - twoThirds}, {1, 0}}));
    EXPECT_EQ(QBLValueMap::mapWithType("logarithmic")->countOfControlPoints(), 3);
    EXPECT_EQ(QBLValueMap::mapWithType("bogus")->countOfControlPoints(), 3);
}

TEST(ValueMap, EvaluatorsFollowTheirCurves)
{
    // Logarithmic: x(1) = 0.5 is a straight line; x(1) = 0 the power 0.1.
    auto line = loaded("logarithmic", {{0, 0.2}, {0.5, 0.5}, {1, 0.8}});
    auto bent = loaded("logarithmic", {{0, 0.2}, {0, 1}, {1, 0.8}});
    for (float x : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f}) {
        EXPECT_NEAR(line->outputValueForInputValue(x), 0.2 + 0.6 * x, 1e-6) << x;
        // The curve is the first y plus the rise times a power of x. At x = 0.5 the power 0.1
        // gives 0.933 and so about 0.760, where the straight line gives 0.5.
        EXPECT_NEAR(bent->outputValueForInputValue(x), 0.2f + 0.6f * std::pow(x, 0.1f), 1e-6) << x;
    }
    // Quadratic with its middle at 0.5 goes through the nudge and stays on the line.
    auto quadratic = loaded("quadratic", {{0, 0.1}, {0.5, 0.5}, {1, 0.9}});
    for (float x = 0; x <= 1; x += 0.0625f)
        EXPECT_NEAR(quadratic->outputValueForInputValue(x), 0.1 + 0.8 * x, 1e-6) << x;
    // Cubic with a control on x = 0 raises it by 1e-7 and still meets both ends.
    auto ease = loaded("cubic", {{0, 0}, {0, 0}, {0.58, 1}, {1, 1}});
    EXPECT_NEAR(ease->outputValueForInputValue(0), 0, 1e-6);
    EXPECT_NEAR(ease->outputValueForInputValue(1), 1, 1e-6);
    // On this Bezier curve x = 1.74 * t^2 - 0.74 * t^3 reaches 0.25 at t near 0.418, where y = 3 *
    // t^2 - 2 * t^3 is about 0.378.
    EXPECT_NEAR(ease->outputValueForInputValue(0.25f), 0.378, 1e-3);
    // A cubic made by setType (points at single-precision thirds) is the identity.
    auto cubic = QBLValueMap::mapWithType("cubic");
    for (float x = 0; x <= 1; x += 1.0f / 64)
        EXPECT_NEAR(cubic->outputValueForInputValue(x), x, 2e-6) << x;
    // Unknown types pass the input through and leave points unconstrained.
    auto other = QBLValueMap::mapWithType("wobbly");
    EXPECT_EQ(other->outputValueForInputValue(0.37f), 0.37f);
    other->objectInControlPointsAtIndex(1)->setPoint({3, -2});
    EXPECT_EQ(other->objectInControlPointsAtIndex(1)->point(), QPointF(3, -2));
}

TEST(ValueMap, SettingAPointAppliesTheConstraintsOfItsType)
{
    struct Case {
        const char* type;
        Points start;
        int index;
        QPointF set;
        QPointF stored;
    };
    // In the segmented and cubic rows an end point is first held to its neighbour's x and then
    // moved onto the nearer edge: (0.6, 0.3) beside a neighbour at 0.4 becomes (0.4, 0.3), then
    // (0.4, 0). Logarithmic and quadratic ends have x fixed at 0 or 1 and keep their y. The
    // logarithmic middle lies on y = 1 - x, so x = 0.2 gives 0.8. An inner cubic point may pass
    // the other inner point, as 0.9 passes 0.7, but not the end at 0.8.
    const Case cases[] = {
        {"segmented", {{0, 0}, {1, 1}}, 0, {0.3, 0.6}, {0, 0.6}},
        {"segmented", {{0, 0}, {1, 1}}, 0, {0.6, 0.3}, {0.6, 0}},
        {"segmented", {{0, 0}, {0.4, 0.5}, {1, 1}}, 0, {0.6, 0.3}, {0.4, 0}},
        {"segmented", {{0, 0}, {0.4, 0.5}, {1, 1}}, 2, {0.2, 0.9}, {0.4, 1}},
        {"segmented", {{0, 0}, {0.4, 0.5}, {0.6, 0.5}, {1, 1}}, 1, {0.9, 2}, {0.6, 1}},
        {"logarithmic", {{0, 0}, {0.5, 0.5}, {1, 1}}, 1, {0.2, 0.9}, {0.2, 0.8}},
        {"logarithmic", {{0, 0}, {0.5, 0.5}, {1, 1}}, 0, {0.7, 0.3}, {0, 0.3}},
        {"logarithmic", {{0, 0}, {0.5, 0.5}, {1, 1}}, 2, {0.2, 0.4}, {1, 0.4}},
        {"quadratic", {{0, 0}, {0.5, 0.5}, {1, 1}}, 1, {1.5, -1}, {1, 0}},
        {"quadratic", {{0, 0}, {0.5, 0.5}, {1, 1}}, 2, {0.3, 0.2}, {1, 0.2}},
        {"cubic", {{0, 0}, {0.2, 0}, {0.7, 1}, {1, 1}}, 1, {0.9, 0.5}, {0.9, 0.5}},
        {"cubic", {{0, 0}, {0.2, 0}, {0.7, 1}, {0.8, 1}}, 2, {0.9, 0.5}, {0.8, 0.5}},
        {"cubic", {{0, 0}, {0.2, 0}, {0.7, 1}, {1, 1}}, 3, {0.5, 0.9}, {0.7, 1}},
        {"cubic", {{0, 0}, {0.2, 0}, {0.7, 1}, {1, 1}}, 0, {0.5, 0.1}, {0.2, 0}},
    };
    for (const Case& c : cases) {
        auto map = loaded(c.type, c.start);
        map->objectInControlPointsAtIndex(c.index)->setPoint(c.set);
        EXPECT_EQ(map->objectInControlPointsAtIndex(c.index)->point(), c.stored) << c.type << " " << c.index;
    }
    // A free point stores what it is given.
    QBLValueMapControlPoint free;
    free.setPoint({-4, 9});
    EXPECT_EQ(free.point(), QPointF(-4, 9));
}

TEST(ValueMap, SavedFormRoundTripsExactlyAndCopiesAreIndependentBaseMaps)
{
    auto map = loaded("cubic", {{-0.5, 2}, {0.42, 0}, {1.0f / 3.0f, 1e-7}, {1.5, 1}});
    EXPECT_EQ(pointsOf(*map), (Points{{-0.5, 2}, {0.42, 0}, {1.0f / 3.0f, 1e-7}, {1.5, 1}}));
    EXPECT_EQ(map->properties().value("controlPoints").toList().at(1).toString(), "{0.42, 0}");
    const QByteArray first = PropertyList::write(map->properties());
    auto reread = QBLValueMap::map();
    reread->setProperties(PropertyList::read(first).toMap());
    // Comparing the written bytes is stricter than comparing points, whose equality has a
    // tolerance.
    EXPECT_EQ(PropertyList::write(reread->properties()), first);

    auto sub = QBLValueMap::mapWithType("quadratic", "SubMap");
    EXPECT_EQ(sub->className(), "SubMap");
    auto copy = sub->copy();
    // A copy is a plain QBLValueMap even when its source is a subclass, and it has points of its
    // own: moving one leaves the source as it was.
    EXPECT_EQ(copy->className(), "QBLValueMap");
    EXPECT_EQ(copy->properties(), sub->properties());
    copy->objectInControlPointsAtIndex(1)->setPoint({0.1, 0.1});
    EXPECT_NE(copy->properties(), sub->properties());

    // Text that is not two finite numbers in braces reads as (0, 0); that includes a third value
    // and 1e999, which overflows a double.
    for (const char* bad : {"", "{1}", "{a, 2}", "1, 2", "{1, 2, 3}", "{nan, 1}", "{1e999, 0}"})
        EXPECT_EQ(QBLValueMap::pointFromString(bad), QPointF(0, 0)) << bad;
    EXPECT_EQ(QBLValueMap::pointFromString(" {0.25,  -3} "), QPointF(0.25, -3));
}

TEST(ValueMap, DegenerateAndHostileMapsEvaluateFinite)
{
    // One point stands at the start with the first y.
    auto one = loaded("segmented", {{0, 0.3}, {1, 0.9}});
    // A single point leaves no span to divide, so it takes the start and the first y, 0.3; reset
    // then puts it at (0, 0).
    one->setCountOfControlPoints(1);
    EXPECT_EQ(pointsOf(*one), (Points{{0, 0.3}}));
    one->reset();
    EXPECT_EQ(pointsOf(*one), (Points{{0, 0}}));

    // Inner cubic controls exactly a third apart zero the leading coefficient.
    for (double x1 : {0.25, 0.5, 0.125, 1.0 / 3.0}) {
        // The t^3 coefficient of x is 1 + 3 * x1 - 3 * x2. With x1 = 0.25 and x2 = 0.5833 that is
        // 1 + 0.75 - 1.75 = 0, or a rounding error away from it, where dividing by it would give
        // infinite or huge values.
        auto map = loaded("cubic", {{0, 0}, {x1, 0.2}, {x1 + 1.0 / 3.0, 0.8}, {1, 1}});
        float previous = -1;
        for (float x = 0; x <= 1; x += 1.0f / 32) {
            const float y = map->outputValueForInputValue(x);
            EXPECT_TRUE(std::isfinite(y) && y >= -1e-6f && y <= 1 + 1e-6f) << x1 << " " << x;
            EXPECT_GE(y, previous - 1e-6f);
            previous = y;
        }
    }

    // The fixed seed repeats the same random numbers, so a failing round can be met again.
    std::mt19937 random(18);
    std::uniform_real_distribution<double> wide(-3, 3);
    const double specials[] = {0, 1, 0.5, 1.0 / 3.0, 2.0 / 3.0, -1e-300, 1e300, -1e300, 1e-7};
    for (int round = 0; round < 400; ++round) {
        Points points;
        for (int i = 0; i < 4; ++i) {
            auto pick = [&] { return random() % 3 == 0 ? specials[random() % std::size(specials)] : wide(random); };
            points.append({pick(), pick()});
        }
        for (const QString& type : QBLValueMap::types()) {
            auto map = loaded(type, points.mid(0, type == "cubic" ? 4 : 3));
            for (float x : {-1.0f, 0.0f, 0.2f, 0.5f, 1.0f, 2.5f, NAN, INFINITY, -INFINITY})
                EXPECT_TRUE(std::isfinite(map->outputValueForInputValue(x))) << type.toStdString() << " " << x;
        }
    }
}

// A run evaluates as its values one at a time, bit for bit: the segmented
// fast path (ascending points and inputs) as well as the rest.
TEST(ValueMap, ARunEvaluatesAsItsValuesOneAtATime)
{
    // Loading keeps these lists as they are, so the cubic also meets counts other than its usual
    // four, down to none.
    const Points maps[] = {
        {{0, 0.2}, {0.25, 0.2}, {0.5, 0.9}, {0.5, 0.1}, {1, 0.7}},  // flat, ramp, step
        {{0.1, 0.3}, {0.4, 1e30}, {0.4000001, -1e30}, {0.9, 0.5}},  // a cliff
        {{-2, 0.1}, {0.3, 0.6}, {3, 0.2}},                          // beyond the unit square
        {{0.6, 0.1}, {0.2, 0.9}, {1, 0.5}},                         // out of order
        {{0.5, 0.4}},
        {},
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-0.5f, 1.5f);
    for (const Points& points : maps) {
        for (const QString& type : {QString("segmented"), QString("cubic")}) {
            auto map = loaded(type, points);
            std::vector<std::vector<float>> inputs = {{}, {NAN}, {-INFINITY, 0, 0.25f, 0.5f, 1, INFINITY}};
            std::vector<float> ascending(300), shuffled(300);
            // Rises from -0.1 to about 1.07 in steps of 1/256, so the run starts before the unit
            // interval, ends after it and qualifies for the fast path on maps with ascending
            // points.
            for (size_t k = 0; k < ascending.size(); ++k)
                ascending[k] = float(k) / 256 - 0.1f;
            inputs.push_back(ascending);
            for (float& x : shuffled)
                x = unit(random);
            // NaN compares false with any number, so a check of order that looks only for a
            // falling step would pass over it.
            shuffled[17] = NAN;
            inputs.push_back(shuffled);
            for (const auto& input : inputs) {
                std::vector<float> run = input;
                map->outputValuesForInputValues(run.data(), run.size());
                for (size_t k = 0; k < run.size(); ++k) {
                    const float one = map->outputValueForInputValue(input[k]);
                    // As bits, -0 differs from 0 and a NaN can equal itself; neither holds when
                    // floats are compared.
                    ASSERT_EQ(std::bit_cast<uint32_t>(run[k]), std::bit_cast<uint32_t>(one))
                        << type.toStdString() << " map of " << points.size() << " points at " << input[k];
                }
            }
        }
    }
}

TEST(ValueMap, EvaluatesASnapshotWhileTheMainThreadEditsPoints)
{
    auto map = QBLValueMap::mapWithType("cubic");
    // Every value read is the value of one state the map went through.
    std::vector<float> states{map->outputValueForInputValue(0.5f)};
    std::atomic<bool> done = false;
    std::vector<float> seen;
    seen.reserve(100000);
    std::atomic<int> reads = 0;
    std::thread reader([&] {
        while (!done) {
            const float v = map->outputValueForInputValue(0.5f);
            if ((seen.empty() || seen.back() != v) && seen.size() < seen.capacity())
                seen.push_back(v);
            ++reads;
        }
    });
    // Waits for a first read, so the reader is known to be running before the edits begin.
    while (reads == 0)
        std::this_thread::yield();
    // Edits publish in steps (a new type, then new points); each step announces itself.
    const auto record = [&] { states.push_back(map->outputValueForInputValue(0.5f)); };
    // Connected without a receiver object, record runs directly inside the emitting call, so it
    // notes the state of one step before the next replaces it.
    QObject::connect(map.get(), &QBLValueMap::typeChanged, record);
    QObject::connect(map.get(), &QBLValueMap::controlPointsChanged, record);
    for (int i = 0; i < 300; ++i) {
        // A change of type rebuilds the points, so index 1 exists again after the removal at the
        // end of the previous round.
        map->setType(i % 2 ? "segmented" : "cubic");
        map->objectInControlPointsAtIndex(1)->setPoint({0.3, 0.7});
        record();
        map->removeObjectFromControlPointsAtIndex(0);
    }
    done = true;
    reader.join();
    ASSERT_FALSE(seen.empty());
    // Exact equality is meant: a value computed from half-changed points would be unlikely to
    // match a recorded state.
    for (float v : seen)
        EXPECT_NE(std::find(states.begin(), states.end(), v), states.end()) << v;
}

TEST(ValueMap, PointsKnowTheirMapAndChangesAreAnnounced)
{
    auto map = QBLValueMap::map();
    QList<ToManyChange> changes;
    QObject::connect(map.get(), &QBLValueMap::controlPointsChanged, [&](const ToManyChange& c) { changes.append(c); });
    auto point = std::make_shared<QBLValueMapControlPoint>();
    map->insertObjectInControlPointsAtIndex(point, 1);
    EXPECT_EQ(changes, (QList<ToManyChange>{{ToManyChange::Kind::Insertion, IndexSet(1)}}));
    // Insertion ties a point to its map and removal unties it; a point without a map has no
    // constraints on its position.
    EXPECT_EQ(point->map(), map);
    EXPECT_EQ(map->scriptingCount("controlPoints"), 3);
    EXPECT_EQ(map->scriptingIndexOf("controlPoints", point.get()), 1);
    map->removeObjectFromControlPointsAtIndex(1);
    EXPECT_EQ(point->map(), nullptr);
    EXPECT_EQ(map->lastControlPoint()->point(), QPointF(1, 1));
}

TEST(ValueMap, ImageShowsTheCurveInsideARoundedFrame)
{
    const QImage image = QBLValueMap::mapWithType("cubic")->imageWithSize({40, 30});
    ASSERT_EQ(image.size(), QSize(40, 30));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);  // outside the rounded corner
    // Counts nearly black, nearly opaque pixels. The bound of 20 is only half the image's width,
    // which leaves room for smoothed edges of the curve.
    int dark = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            dark += qGray(image.pixel(x, y)) < 40 && qAlpha(image.pixel(x, y)) > 200;
    EXPECT_GT(dark, 20);
    EXPECT_TRUE(QBLValueMap::map()->imageWithSize({0, 10}).isNull());
}

#include "ValueMapTest.moc"
