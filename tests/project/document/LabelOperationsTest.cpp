/*
 * Checks the label operations that take several labels (convert, join, intersect, justify) and
 * those that snap one label to time units, grid lines or zero crossings. The Labels fixture holds
 * layers A and B, and state() writes their labels as text, so whole results can be compared at
 * once. runUndoable wraps an operation and proves that it is a single undo step, which needs an
 * empty undo stack, so it clears the stack first. The quantizing tests steer the unit through
 * FormatDocument and the grid through the workspace's display settings.
 */
#include "DocumentTestSupport.h"

#include "project/document/Label.h"
#include "project/document/MasterLayer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace DocumentTest;

namespace {

struct FormatDocument : FakeDocument {
    // Tests assign this between calls, and the next quantizing call has to use the new value.
    quint64 format = 15;
    quint64 timeFormat() const override { return format; }
};

// Two layers of one workspace; labels are placed without undo steps.
struct Labels : ::testing::Test {
    std::shared_ptr<FormatDocument> document = std::make_shared<FormatDocument>();
    WorkspacePtr workspace = Workspace::workspace();
    LayerPtr a, b;

    void SetUp() override
    {
        // The document is set before any layer is added, so layers and labels find it from the
        // start.
        workspace->setDocument(document);
        a = add(makeLayer(1, QStringLiteral("A")));
        b = add(makeLayer(1, QStringLiteral("B")));
    }
    UndoManager& undo() { return *workspace->undoManager(); }
    LayerPtr add(LayerPtr layer)
    {
        // Unrecorded, like the insertion in place(), so that setup leaves no undo steps behind.
        undo().disableUndoRegistration();
        workspace->insertLayers({layer}, IndexSet(workspace->countOfLayers()));
        undo().enableUndoRegistration();
        return layer;
    }
    LabelPtr place(const LayerPtr& layer, const char* type, double location, double length = 0,
                   const QVariantMap& metadata = {})
    {
        auto label = Label::labelOfType(QString::fromLatin1(type));
        label->setLocation(location);
        label->setLength(length);
        // A QVariantMap iterates in key order, so the metadata of a new label is sorted by key,
        // whatever order the test wrote it in.
        for (auto it = metadata.begin(); it != metadata.end(); ++it)
            label->setValueForUndefinedKey(it.value(), it.key());
        undo().disableUndoRegistration();
        // Inserting at the count appends, so state() lists labels in the order they were placed,
        // not by time.
        layer->insertLabels({label}, IndexSet(layer->countOfLabels()));
        undo().enableUndoRegistration();
        return label;
    }
    // Every layer's labels in list order: type, start, end and metadata.
    QStringList state() const
    {
        QStringList lines;
        for (const auto& layer : {a, b}) {
            for (qsizetype i = 0; i < layer->countOfLabels(); ++i) {
                const auto l = layer->objectInLabelsAtIndex(i);
                // Whole numbers print without a decimal point, so a region from 1 to 3 on layer A
                // reads "A region 1-3". The metadata follows in item order.
                QString line = QStringLiteral("%1 %2 %3-%4").arg(layer->name(), l->type()).arg(l->start()).arg(l->end());
                for (const auto& item : l->metadata())
                    line += QStringLiteral(" %1=%2").arg(item->key(), item->value().toString());
                lines.append(line);
            }
        }
        return lines;
    }
    // Runs an operation, then checks that one undo brings back the state
    // before it and one redo the state after it.
    template <class F>
    QStringList runUndoable(F&& operation)
    {
        // Closes the turn left open by the test's setup before the stack is cleared; otherwise the
        // setup could end up in the same step as the operation.
        endTurn();
        undo().removeAllActions();
        const QStringList before = state();
        operation();
        endTurn();
        const QStringList after = state();
        // Guards against an operation that does nothing, for which the checks below would pass as
        // well.
        EXPECT_NE(after, before);
        undo().undo();
        EXPECT_EQ(state(), before);
        // The stack was empty before the operation, so nothing left to undo means that it made
        // exactly one step.
        EXPECT_FALSE(undo().canUndo());
        undo().redo();
        EXPECT_EQ(state(), after);
        EXPECT_FALSE(undo().canRedo());
        // The operation is applied again at this point. A test that wants the earlier labels back
        // has to undo once more.
        return after;
    }
};

// Gives 0 for no error, so a missing error shows up as a wrong code instead of a null access.
qint64 code(const QBLErrorRef& error) { return error ? error->code() : 0; }

}  // namespace

// Markers pair up in list order: 1 with 3 and 5 with 8. The first region lands on A although its
// second marker was on B.
TEST_F(Labels, ConvertingPointsPairsThemIntoRangesOnTheFirstLayer)
{
    const auto m1 = place(a, "marker", 1, 0, {{QStringLiteral("name"), QStringLiteral("one")}});
    const auto m3 = place(b, "marker", 3, 0,
                          {{QStringLiteral("name"), QStringLiteral("three")}, {QStringLiteral("isrc"), QStringLiteral("X")}});
    // Not in the list, so it must stay as it is; the new regions come after it because they are
    // appended.
    const auto keep = place(a, "cue", 0.5);
    const auto m5 = place(a, "marker", 5);
    const auto m8 = place(a, "marker", 8);
    const QList<LabelPtr> list{m1, m3, m5, m8};
    ASSERT_TRUE(Label::canConvertLabels(list, QStringLiteral("region")));
    const QStringList after = runUndoable([&] { Label::convertLabels(list, QStringLiteral("region")); });
    // The first marker's metadata wins; the partner adds only keys not set yet.
    EXPECT_EQ(after, (QStringList{"A cue 0.5-0.5", "A region 1-3 name=one isrc=X", "A region 5-8"}));
    // The converted markers leave their layers, even though the test still holds them.
    EXPECT_FALSE(m1->layer());
    EXPECT_FALSE(m3->layer());
    EXPECT_EQ(keep->layer(), a);
}

TEST_F(Labels, ConvertingRangesGivesAPointAtEachEndWithTheMetadata)
{
    // Runs from 2 to 6, so it becomes cues at 2 and 6, and each gets its own copy of the isrc
    // entry.
    const auto region = place(a, "region", 2, 4, {{QStringLiteral("isrc"), QStringLiteral("GBAYE0000001")}});
    const auto marker = place(b, "marker", 7);
    const QList<LabelPtr> list{region, marker};
    ASSERT_TRUE(Label::canConvertLabels(list, QStringLiteral("cue")));
    const QStringList after = runUndoable([&] { Label::convertLabels(list, QStringLiteral("cue")); });
    // The marker is already a point and becomes one cue at 7 on its own layer.
    EXPECT_EQ(after, (QStringList{"A cue 2-2 isrc=GBAYE0000001", "A cue 6-6 isrc=GBAYE0000001", "B cue 7-7"}));
    EXPECT_FALSE(region->layer());
}

TEST_F(Labels, JoinIntersectAndJustify)
{
    const auto r1 = place(a, "region", 1, 1, {{QStringLiteral("name"), QStringLiteral("first")}});
    const auto r2 = place(b, "region", 4, 2);
    // Ranges 1 to 2 and 4 to 6 become 1 to 6: the gap is covered, the result stays on the first
    // label's layer and the second label goes.
    EXPECT_EQ(runUndoable([&] { Label::joinLabels({r1, r2}); }), (QStringList{"A region 1-6 name=first"}));
    // runUndoable leaves the join applied, so it is undone here to get both regions back.
    undo().undo();

    r1->setLength(3);  // 1 to 4
    r2->setLocation(3);
    r2->setLength(3);  // 3 to 6
    // The common part of 1 to 4 and 3 to 6 is 3 to 4.
    EXPECT_EQ(runUndoable([&] { Label::intersectLabels({r1, r2}); }), (QStringList{"A region 3-4 name=first"}));
    undo().undo();

    // No common part: nothing changes and nothing is recorded.
    r1->setLength(1);
    // The length setter above records a step of its own. It is closed and cleared so that
    // canUndo() below speaks only of the intersection.
    endTurn();
    undo().removeAllActions();
    const QStringList disjoint = state();
    Label::intersectLabels({r1, r2});
    endTurn();
    EXPECT_EQ(state(), disjoint);
    EXPECT_FALSE(undo().canUndo());

    const auto c = place(a, "region", 0, 1);
    const auto d = place(b, "region", 6, 1);
    const auto e = place(a, "region", 3, 1);
    // Given out of order, the ranges are taken by start: 0 to 1 is stretched to 3, 3 to 4 is
    // stretched to 6, and the last keeps its end at 7. The two regions not in the list do not
    // move.
    EXPECT_EQ(runUndoable([&] { Label::justifyLabels({d, e, c}); }),
              (QStringList{"A region 1-2 name=first", "A region 0-3", "A region 3-6", "B region 3-6", "B region 6-7"}));
}

// Each can... check has to refuse a bad list with its own code, so that the caller can tell the
// user why.
TEST_F(Labels, ChecksRefuseWithTheirCodes)
{
    const auto m1 = place(a, "marker", 1), m2 = place(a, "marker", 2), m3 = place(a, "marker", 3);
    const auto m5 = place(b, "marker", 5);
    const auto region = place(a, "region", 4, 2);
    const QString loop = QStringLiteral("loop");
    struct Case {
        const char* name;
        std::function<bool(QBLErrorRef*)> check;
        qint64 code;
    } cases[] = {
        {"odd marker out", [&](QBLErrorRef* e) { return Label::canConvertLabels({m1, m2, m3}, loop, e); }, 1201},
        {"marker before a range", [&](QBLErrorRef* e) { return Label::canConvertLabels({m1, region}, loop, e); }, 1201},
        {"partner earlier", [&](QBLErrorRef* e) { return Label::canConvertLabels({m5, m2}, loop, e); }, 1202},
        {"one marker listed twice", [&](QBLErrorRef* e) { return Label::canConvertLabels({m1, m1}, loop, e); }, 1201},
        {"note is no target", [&](QBLErrorRef* e) { return Label::canConvertLabels({m1, m2}, "note", e); }, 1200},
        {"join a marker", [&](QBLErrorRef* e) { return Label::canJoinLabels({region, m1}, e); }, 1204},
        {"join one range", [&](QBLErrorRef* e) { return Label::canJoinLabels({region}, e); }, 1203},
        // Listed twice it is still one label: joining it with itself would
        // keep it and then remove it.
        {"join one range twice", [&](QBLErrorRef* e) { return Label::canJoinLabels({region, region}, e); }, 1203},
        {"intersect a marker", [&](QBLErrorRef* e) { return Label::canIntersectLabels({m1, region}, e); }, 1204},
        {"justify one range", [&](QBLErrorRef* e) { return Label::canJustifyLabels({region}, e); }, 1203},
    };
    for (const auto& c : cases) {
        QBLErrorRef error;
        EXPECT_FALSE(c.check(&error)) << c.name;
        EXPECT_EQ(code(error), c.code) << c.name;
        EXPECT_EQ(error ? error->domain() : QString(), QStringLiteral("LabelErrorDomain")) << c.name;
        // The error argument is optional; the answer must be the same without it.
        EXPECT_FALSE(c.check(nullptr)) << c.name;
    }
    QBLErrorRef error;
    EXPECT_FALSE(Label::canConvertLabels({}, QStringLiteral("region"), &error));
    // An empty list is refused without an error, so callers cannot count on one after every
    // refusal.
    EXPECT_FALSE(error);
    // Three markers are fine here: a point target needs no pairs, so an odd count does not matter.
    EXPECT_TRUE(Label::canConvertLabels({m1, m2, m3}, QStringLiteral("cue")));
    // Points and ranges may be mixed: 1 and 5 make a pair, and the region is converted on its own.
    EXPECT_TRUE(Label::canConvertLabels({m1, m5, region}, loop));

    // A repeat in a join is dropped, not removed from its layer afterwards.
    const auto other = place(b, "region", 7, 1);
    ASSERT_TRUE(Label::canJoinLabels({region, region, other}));
    // Two different regions remain once the repeat is dropped, 4 to 6 and 7 to 8, which join to 4
    // to 8.
    Label::joinLabels({region, region, other});
    EXPECT_EQ(region->layer(), a);
    EXPECT_EQ(region->start(), 4.0);
    EXPECT_EQ(region->end(), 8.0);
    EXPECT_FALSE(other->layer());
}

// Both ends are rounded to the nearest unit: with tenths, 0.26 goes to 0.3 and 1.06 to 1.1.
TEST_F(Labels, QuantizingToTimeUnitsRoundsStartAndEnd)
{
    document->format = 20;  // tenths of seconds
    const auto range = place(a, "region", 0.26, 0.8);  // 0.26 to 1.06
    const auto point = place(b, "marker", 0.94);
    runUndoable([&] { range->quantizeToTimeUnits(); });
    EXPECT_DOUBLE_EQ(range->start(), 0.3);
    EXPECT_DOUBLE_EQ(range->end(), 1.1);
    point->quantizeToTimeUnits();
    EXPECT_DOUBLE_EQ(point->location(), 0.9);
    // A point has to stay a point; rounding must not give it a length.
    EXPECT_EQ(point->length(), 0.0);

    // Bars without a tempo and samples without a rate have no unit: nothing
    // moves (dividing would store NaN).
    for (const quint64 format : {9, 0}) {
        document->format = format;
        // Put back off the unit, because a value already rounded could not show whether the call
        // moved it.
        range->setLocation(0.26);
        range->quantizeToTimeUnits();
        EXPECT_EQ(range->location(), 0.26) << format;
    }
    document->format = 9;
    // At 120 a beat lasts half a second, so 1/960 s is 480 ticks to the beat. 0.26 s is 249.6
    // ticks and rounds to 250.
    workspace->setMetadataValue(QStringLiteral("120"), QStringLiteral("tempo"));
    range->quantizeToTimeUnits();  // a tick is 1/960 s
    EXPECT_DOUBLE_EQ(range->location(), std::round(0.26 * 960) / 960);
}

// The nearer line wins, and a point exactly between two lines goes back, which ordinary rounding
// would not do.
TEST_F(Labels, QuantizingToTheGridTakesTheNearerLineAndTheEarlierOnATie)
{
    document->format = 12;  // a major line every second at this zoom
    // A width of 1000 for a length of 10 seconds makes 100 per second; the spacing of the grid
    // lines depends on this zoom.
    workspace->setWaveformDisplayViewWidth(1000);
    workspace->setSuspendWaveformDisplayLocationQuantizing(true);
    workspace->setWaveformDisplayLength(10);
    workspace->setWaveformDisplayLocation(0);
    // Exactly between the lines at 2 and 3, so it ends at 2.
    const auto tie = place(a, "marker", 2.5);
    const auto range = place(b, "region", 2.6, 1.8);  // 2.6 to 4.4
    runUndoable([&] { range->quantizeToGrid(); });
    // The ends snap separately, 2.6 up to 3 and 4.4 down to 4, so the length shrinks from 1.8 to
    // 1.
    EXPECT_DOUBLE_EQ(range->start(), 3);
    EXPECT_DOUBLE_EQ(range->end(), 4);
    tie->quantizeToGrid();
    EXPECT_DOUBLE_EQ(tie->location(), 2);
}

TEST_F(Labels, QuantizingToZeroesMovesToTheNearestCrossing)
{
    // 10 Hz at 1 kHz, half a sample off so that no sample is exactly zero.
    QByteArray samples(1000 * int(sizeof(float)), '\0');
    auto* data = reinterpret_cast<float*>(samples.data());
    // One period is 100 samples, so the sign changes every 0.05 s. The change at 0.05 falls
    // between samples 49 and 50, and a search for a sample equal to zero would find none.
    for (int i = 0; i < 1000; ++i)
        data[i] = float(std::sin(2 * M_PI * 10 * (i + 0.5) / 1000));
    QString key;
    document->controller = std::make_shared<QBLAudioArrangementAssetController>();
    document->controller->addAssetData(samples, 1000, &key);
    auto edit = makeEdit(0, 1);
    edit->setAssetKey(key);
    a->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));

    const auto range = place(a, "region", 0.06, 0.28);  // 0.06 to 0.34
    // The layer's own lookup gives the expected values. They are first checked against the sine,
    // within two samples, and then the label must match them.
    const double start = a->locationOfZeroCrossingNearestTo(0.06);
    const double end = a->locationOfZeroCrossingNearestTo(0.34);
    EXPECT_NEAR(start, 0.05, 0.002);
    EXPECT_NEAR(end, 0.35, 0.002);
    runUndoable([&] { range->quantizeToZeroes(); });
    EXPECT_EQ(range->start(), start);
    // Compared with a small tolerance, because the end is the sum of location and length and can
    // differ in the last bits.
    EXPECT_DOUBLE_EQ(range->end(), end);

    // A marker moves forward as well as back.
    const auto marker = place(a, "marker", 0.142);
    marker->quantizeToZeroes();
    EXPECT_NEAR(marker->location(), 0.15, 0.002);
}

TEST_F(Labels, MasterLayerMarkersMoveOnlyByTimeUnits)
{
    document->format = 20;
    // Gives the display a size, so that the grid call below does not do nothing merely for want of
    // a zoom.
    workspace->setWaveformDisplayViewWidth(1000);
    workspace->setWaveformDisplayLength(10);
    const auto master = workspace->masterLayer();
    ASSERT_TRUE(master);
    auto marker = Label::labelOfType(QStringLiteral("marker"));
    marker->setLocation(2.26);
    undo().disableUndoRegistration();
    master->insertLabels({marker}, IndexSet(0));
    undo().enableUndoRegistration();
    marker->quantizeToZeroes();
    marker->quantizeToGrid();
    // Exact equality: on the master layer the two calls before this must leave the location
    // untouched, not just close to it.
    EXPECT_EQ(marker->location(), 2.26);
    marker->quantizeToTimeUnits();
    EXPECT_DOUBLE_EQ(marker->location(), 2.3);
}
