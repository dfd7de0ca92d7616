/*
 * Checks the fade tables by name: their sizes, end values and symmetry, and how a position is
 * turned into a gain. Lookups interpolate between stored values and hold positions outside the
 * table to its ends.
 */
#include "project/arrangement/QBLAudioArrangementFadeTables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Fades = QBLAudioArrangementFadeTables;

TEST(FadeTables, ShapesSizesAndLandmarks)
{
    struct Case {
        const char* name;
        // Counts a guard entry that repeats the last value. A curve of 128 steps has 129 points
        // plus the guard, which makes 130; linear has 2 + 1 and a constant 1 + 1.
        qsizetype floats;
        float first;
        float last;
    };
    const Case cases[] = {
        {"none", 2, 1, 1},         {"-3dB", 2, 0.70710677f, 0.70710677f}, {"-6dB", 2, 0.5f, 0.5f},
        {"linear", 3, 0, 1},       {"power", 130, 0, 1},                   {"easeIn", 130, 0, 1},
        {"easeOut", 130, 0, 1},    {"easeInOut", 130, 0, 1},
    };
    ASSERT_EQ(Fades::names().size(), qsizetype(std::size(cases)));
    for (const Case& c : cases) {
        const auto& values = Fades::table(c.name).values();
        ASSERT_EQ(values.size(), c.floats) << c.name;
        EXPECT_NEAR(values.first(), c.first, 1e-6) << c.name;
        EXPECT_NEAR(values[values.size() - 2], c.last, 1e-6) << c.name;
        EXPECT_EQ(values.last(), values[values.size() - 2]) << c.name << " guard";
    }
    EXPECT_EQ(Fades::table("power").values()[32], 0.5f);
    EXPECT_NEAR(Fades::table("easeInOut").values()[64], 0.5f, 1e-6);
    const auto& in = Fades::table("easeIn").values();
    const auto& out = Fades::table("easeOut").values();
    // The ease-out curve is the ease-in curve turned half a circle: entry i of one and entry 128 -
    // i of the other add up to 1.
    for (int i = 0; i <= 128; ++i)
        EXPECT_NEAR(in[i], 1 - out[128 - i], 2e-6) << i;
}

TEST(FadeTables, LookupsStayInsideTheTableAndUnknownNamesReadLinear)
{
    const auto& power = Fades::table("power");
    EXPECT_EQ(power.valueAt(-0.001), 0);
    EXPECT_EQ(power.valueAt(128.0001), 1);
    EXPECT_EQ(power.valueAt(1e300), 1);
    // NaN reads the first entry instead of producing an index.
    EXPECT_EQ(power.valueAt(NAN), 0);
    // Halfway between two entries gives their mean.
    EXPECT_NEAR(power.valueAt(31.5), (power.values()[31] + power.values()[32]) / 2, 1e-7);
    // Equal addresses show that an unknown name yields the linear table itself, not a copy.
    EXPECT_EQ(&Fades::table("wobble"), &Fades::table("linear"));
    EXPECT_FALSE(Fades::isKnownName("wobble"));
    EXPECT_EQ(Fades::table("linear").valueAt(0.25), 0.25f);
}
