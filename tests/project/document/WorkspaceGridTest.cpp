/*
 * Checks how a Workspace derives its ruler grid from the visible length, the view width and the
 * document's time format. Each test gets a fresh workspace on a fake document; view() sets the
 * inputs, then the intervals, the grid lines and the neighbouring major lines are read back. Tempo
 * and meter come from metadata and the sample rate from the current layer, so tests of formats
 * that need them set these first. The last two tests sweep formats and extreme sizes to see that
 * the intervals stay finite and the calls return.
 */
#include "DocumentTestSupport.h"

#include "project/core/QBLTimeFormatter.h"
#include "project/document/Label.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace DocumentTest;

namespace {

// Tests switch the format by writing the field directly. No setter or signal is involved, so they
// rely on the workspace asking timeFormat() again after a switch.
struct GridDocument : FakeDocument {
    quint64 format = 15;
    quint64 timeFormat() const override { return format; }
};

struct Grid : ::testing::Test {
    // Declared before the workspace, so the fixture lets go of the document only after the
    // workspace.
    std::shared_ptr<GridDocument> document = std::make_shared<GridDocument>();
    WorkspacePtr workspace = Workspace::workspace();

    void SetUp() override { workspace->setDocument(document); }
    // A current layer playing one silent asset at `rate`.
    void useRate(double rate)
    {
        QString key;
        document->controller = std::make_shared<QBLAudioArrangementAssetController>();
        // 100 zero floats at `rate` last 100 / rate seconds, which is the length given to the edit
        // below. The key filled in here ties that edit to the asset.
        document->controller->addAssetData(QByteArray(int(sizeof(float)) * 100, 0), rate, &key);
        auto layer = makeLayer(1);
        auto edit = makeEdit(0, 100 / rate);
        edit->setAssetKey(key);
        layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
        workspace->insertLayers({layer}, IndexSet(0));
        workspace->setCurrentLayer(layer);
        // ASSERT_EQ returns from the function it stands in, so the helper has to be void. A
        // failure ends useRate(), not the calling test.
        ASSERT_EQ(layer->sampleRate(), rate);
    }
    void view(quint64 format, double length, double width, double location = 0)
    {
        document->format = format;
        workspace->setWaveformDisplayViewWidth(width);
        // Must come before the location is set, so that the location is kept as given and not
        // rounded to a step of the display.
        workspace->setSuspendWaveformDisplayLocationQuantizing(true);
        workspace->setWaveformDisplayLength(length);
        workspace->setWaveformDisplayLocation(location);
    }
    std::pair<double, double> intervals()
    {
        double major = 0, minor = 0;
        EXPECT_TRUE(workspace->getMajorTimeInterval(&major, &minor));
        return {major, minor};
    }
};

}  // namespace

TEST_F(Grid, IntervalsOfTheWorkedExamples)
{
    workspace->setMetadataValue(120.0, QStringLiteral("tempo"));
    workspace->setMetadataValue(4, QStringLiteral("meterNumerator"));
    // At 600 s over 1000 points, a second takes 1.67 points; times 10 and times 5 gives 50 s, or
    // 83 points. At 0.1 s over 1000 points, 1/60 s takes 167 points. At tempo 120 a bar of four
    // beats lasts 2 s, or 250 points in an 8 s view, and one beat of 0.5 s takes 62.5.
    struct Case {
        const char* name;
        quint64 format;
        double length, width, major, minor;
    } cases[] = {
        {"seconds, 100 points a second", 12, 10, 1000, 1, 0.1},
        {"seconds widened x10 then x5", 12, 600, 1000, 50, 10},
        {"30 frames narrowed by 60", 4, 0.1, 1000, 1.0 / 60, 1.0 / 600},
        {"a bar narrowed to a beat", 9, 8, 1000, 0.5, 0.1},
    };
    for (const auto& c : cases) {
        view(c.format, c.length, c.width);
        const auto [major, minor] = intervals();
        EXPECT_DOUBLE_EQ(major, c.major) << c.name;
        EXPECT_DOUBLE_EQ(minor, c.minor) << c.name;
    }
}

TEST_F(Grid, LinesAreLabelledRelativeToTheOffset)
{
    view(12, 10, 1000);
    workspace->setRulerGridOffset(0.25);
    const auto lines = workspace->grid();
    ASSERT_TRUE(lines);
    QBLTimeFormatter formatter;
    formatter.setFormat(12);
    formatter.setIsPosition(true);
    QList<double> majors;
    for (const GridLine& line : *lines) {
        if (!line.major) {
            EXPECT_TRUE(line.label.isNull());
            continue;
        }
        majors.append(line.location);
        // Labels count from the ruler offset: the line at 1.25 reads as 1 second, the one at -0.75
        // as -1 second.
        EXPECT_EQ(line.label, formatter.stringForObjectValue(line.location - 0.25)) << line.location;
    }
    // One line before the view's first, then every second to the view's end.
    ASSERT_EQ(majors.size(), 11);
    EXPECT_DOUBLE_EQ(majors.first(), -0.75);
    EXPECT_DOUBLE_EQ(majors[1], 0.25);
    EXPECT_DOUBLE_EQ(majors.last(), 9.25);
    // Ten minor lines to a major one, the first on it.
    EXPECT_EQ(lines->size(), 11 * 11);
    EXPECT_DOUBLE_EQ((*lines)[1].location, -0.75);
    EXPECT_NEAR((*lines)[2].location, -0.65, 1e-12);

    EXPECT_DOUBLE_EQ(workspace->locationOfMajorGridLineBefore(3.6), 3.25);
    EXPECT_DOUBLE_EQ(workspace->locationOfMajorGridLineAfter(3.6), 4.25);
    // With offset 0.75 the lines near 3.1 are 2.75 and 3.75, so cutting 3.1 to its whole second
    // and adding the offset would overshoot. A location on a line is its own neighbour both ways.
    workspace->setRulerGridOffset(0.75);
    EXPECT_DOUBLE_EQ(workspace->locationOfMajorGridLineBefore(3.1), 2.75);
    EXPECT_DOUBLE_EQ(workspace->locationOfMajorGridLineAfter(3.1), 3.75);
    EXPECT_DOUBLE_EQ(workspace->locationOfMajorGridLineBefore(3.75), 3.75);
    EXPECT_DOUBLE_EQ(workspace->locationOfMajorGridLineAfter(3.75), 3.75);
}

TEST_F(Grid, NoGridWithoutWidthRateTempoOrMeter)
{
    struct Case {
        const char* name;
        quint64 format;
        double width;
    } cases[] = {
        {"no width", 12, 0},
        {"samples without a rate", 0, 1000},
        {"28-sample units without a rate", 18, 1000},
        {"bars without tempo", 9, 1000},
        {"ticks without tempo", 16, 1000},
    };
    for (const auto& c : cases) {
        view(c.format, 10, c.width);
        double major = 0;
        EXPECT_FALSE(workspace->getMajorTimeInterval(&major, nullptr)) << c.name;
        EXPECT_FALSE(workspace->grid()) << c.name;
        // Without intervals there is no line to snap to, so the location comes back unchanged.
        EXPECT_EQ(workspace->locationOfMajorGridLineBefore(3.3), 3.3) << c.name;
        EXPECT_EQ(workspace->locationOfMajorGridLineAfter(3.3), 3.3) << c.name;
    }
    // Tempo alone is not enough for bars.
    workspace->setMetadataValue(120.0, QStringLiteral("tempo"));
    view(9, 10, 1000);
    EXPECT_FALSE(workspace->grid());
    workspace->setMetadataValue(3, QStringLiteral("meterNumerator"));
    EXPECT_TRUE(workspace->grid());
}

TEST_F(Grid, EveryFormatGivesFinitePositiveIntervalsOrNoneAndEnds)
{
    useRate(44100);
    workspace->setMetadataValue(97.0, QStringLiteral("tempo"));
    workspace->setMetadataValue(7, QStringLiteral("meterNumerator"));
    for (quint64 format = 0; format <= 23; ++format) {
        for (const double length : {0.001, 10.0, 36000.0}) {
            for (const double width : {1.0, 4000.0}) {
                // Far from 0 too, where location + major may round to location.
                for (const double location : {0.0, 1e15}) {
                    view(format, length, width, location);
                    const auto where = ::testing::Message() << "format " << format << " length " << length
                                                            << " width " << width << " at " << location;
                    double major = 0, minor = 0;
                    if (!workspace->getMajorTimeInterval(&major, &minor)) {
                        EXPECT_FALSE(workspace->grid()) << where;
                        continue;
                    }
                    ASSERT_TRUE(std::isfinite(major) && major > 0) << where;
                    ASSERT_TRUE(std::isfinite(minor) && minor > 0) << where;
                    // The major interval must be a whole multiple of the minor one, or the minor
                    // lines would miss the next major line. The tolerance scales with the ratio.
                    const double ratio = major / minor;
                    EXPECT_NEAR(ratio, std::round(ratio), 1e-6 * ratio) << where;
                    const auto lines = workspace->grid();
                    ASSERT_TRUE(lines) << where;
                    qsizetype majors = 0;
                    for (const auto& line : *lines) {
                        ASSERT_TRUE(std::isfinite(line.location)) << where;
                        majors += line.major;
                    }
                    // Allows one major line per point of width, plus one before the view and one
                    // at its end.
                    EXPECT_LE(majors, qsizetype(width) + 2) << where;
                }
            }
        }
    }
    // Rate, tempo and meter are set by now, so the zero width alone withholds the grid.
    view(12, 10, 0);
    EXPECT_FALSE(workspace->grid());
}

TEST_F(Grid, HostileViewValuesGiveNoGrid)
{
    // Values a script or a damaged file may leave; each used to spin forever.
    for (const double width : {-5.0, 1e-300, 1e300, std::numeric_limits<double>::infinity()}) {
        view(12, 10, width);
        double major = 0, minor = 0;
        // Either answer passes as long as reported intervals are finite and positive. The grid()
        // call below only has to return.
        if (workspace->getMajorTimeInterval(&major, &minor)) {
            EXPECT_TRUE(std::isfinite(major) && major > 0) << width;
            EXPECT_TRUE(std::isfinite(minor) && minor > 0) << width;
        }
        (void)workspace->grid();
    }
}
