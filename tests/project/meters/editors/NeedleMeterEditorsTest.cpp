// The needle meters drawn offscreen: the panel's aspect rule, needles and
// shadows found along their computed angle from the pivot, arcs, the value
// to angle maps of the VU, BBC and loudness scales, and the channel pop-ups.

#include "platform/ui/Panel.h"
#include "project/meters/BBCMeterAudioProcessor.h"
#include "project/meters/LUMeterAudioProcessor.h"
#include "project/meters/VUMeterAudioProcessor.h"
#include "project/meters/editors/BBCMeterAudioProcessorEditor.h"
#include "project/meters/editors/LUMeterAudioProcessorEditor.h"
#include "project/meters/editors/VUMeterAudioProcessorEditor.h"
#include "project/processors/EditedEffect.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/support/UiTestSupport.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Angles straight from values, so that a test can point a needle anywhere.
class RadianNeedleEditor : public NeedleMeterAudioProcessorEditor {
public:
    // The identity map makes a reading the needle's angle itself, in radians counterclockwise from
    // the positive x axis, so M_PI / 2 stands upright and smaller values lean right.
    double radiansForValue(double value) const override { return value; }
    // Places the needles from the member below and not from the processor's level. A new reading
    // therefore shows only after the next update, which shot() runs.
    void update() override { placeNeedles(reading); }
    double reading = M_PI / 2;
};

// Supplies the channel names that the pop-up tests expect to find. Only the name lookup is
// replaced.
class NamedChannelsEffect : public EditedEffect {
public:
    QStringList names;
    QString layerChannelName(uint64_t index) const override
    {
        // The size is cast to unsigned so that the comparison with index stays within one
        // signedness. A channel past the list gets an empty string, which the pop-ups show as
        // "Channel N".
        return index < uint64_t(names.size()) ? names[qsizetype(index)] : QString();
    }
};

// Builds a colour in the map form that the layouts use, with components from 0 to 1. Three ones
// give the white that isWhite() looks for.
QVariantMap colour(double r, double g, double b, double a = 1)
{
    return {{"red", r}, {"green", g}, {"blue", b}, {"alpha", a}};
}

// One white needle and its shadow.
QVariantMap needleLayout(double shadowOpacity)
{
    // The layout nests a list of maps under "needles", one map for each needle. A lengthScalar of
    // 0.1 carries the tip 0.1 * size / 2 beyond half the size, which is 20 points at size 400.
    return {{"needles", QVariantList{QVariantMap{{"widthScalar", 0.01}, {"lengthScalar", 0.1},
                                                  {"shadowOpacity", shadowOpacity}, {"color", colour(1, 1, 1)}}}}};
}

// Holds the editor and its panel for as long as a test needs the window. Members go in reverse
// order, so this reference to the panel is dropped before the one to the editor.
struct Shown {
    std::shared_ptr<NeedleMeterAudioProcessorEditor> editor;
    std::shared_ptr<Panel> panel;
};

// Opens an editor in a panel as the program would show it, and hands back both. The stored width
// decides the opening size, and 0 stands for a width never stored.
Shown showInPanel(const std::shared_ptr<NeedleMeterAudioProcessorEditor>& editor, const std::shared_ptr<QBLAudioProcessor>& meter,
                  double width)
{
    // The width has to be in the processor before initForProcessor, since the tests expect the
    // view to open at the stored size.
    meter->setValue(width, "width");
    editor->initForProcessor(meter);
    auto panel = std::make_shared<Panel>();
    editor->setContainer(panel);
    panel->setContentViewController(editor);
    panel->orderFront();
    return {editor, panel};
}

// Renders the current state to an image. Pending layout changes are committed before update()
// places the needles, and the new placing is committed before the grab, so a test may call this
// straight after setLayout or a changed reading.
QImage shot(NeedleMeterAudioProcessorEditor& editor)
{
    editor.meterView()->commit();
    editor.update();
    editor.meterView()->commit();
    QImage image = editor.view()->grab().toImage();
    // The counter runs on through all tests of the process and moves only when METER_DUMP is set,
    // so dumped pictures are numbered in the order they were taken.
    static int n = 0;
    if (qEnvironmentVariableIsSet("METER_DUMP"))
        image.save(QStringLiteral("/tmp/needle-shot-%1.png").arg(n++));
    return image;
}

// The widget point at distance r from the pivot along angle a (y-up layer space).
QPoint along(NeedleMeterAudioProcessorEditor& editor, double a, double r, double drop = 0)
{
    // With centre (200, -88), a = 45 degrees and r = 180 the layer point is about (327.3, 39.3). A
    // drop of 4 lowers y to 35.3, which is how a test looks for the shadow below a needle.
    const QPointF c = editor.center();
    const QPointF layer(c.x() + r * std::cos(a), c.y() - drop + r * std::sin(a));
    return editor.meterView()->widgetPointFromLayer(layer).toPoint();
}

// The limits leave room for blended edge pixels. All three channels must pass, so a mid grey of
// 150 counts as neither white nor dark.
bool isWhite(QColor c) { return c.red() > 230 && c.green() > 230 && c.blue() > 230; }
bool isDark(QColor c) { return c.red() < 80 && c.green() < 80 && c.blue() < 80; }

double degrees(double radians) { return radians * 180 / M_PI; }

}  // namespace

TEST(NeedleMeterEditor, PanelKeepsTheMeterAspect)
{
    auto vu = QBLAudioProcessor::create<VUMeterAudioProcessor>();
    // Only the width is given. The height follows as width * 124 / 300, cut to a whole number.
    Shown shown = showInPanel(std::make_shared<VUMeterAudioProcessorEditor>(), vu, 300);
    EXPECT_EQ(shown.panel->contentSize(), QSizeF(300, 124));
    // 401 tells cutting from rounding: 401 * 124 / 300 is 165.75 and must give 165, while 402
    // gives 166.16 and so 166.
    for (auto [width, height] : {std::pair{400, 165}, {401, 165}, {402, 166}}) {
        // The asked height of 100 fits none of the widths, so the checks below pass only if the
        // panel derives the height from the width.
        shown.panel->window()->resize(width, 100);  // as the user would
        EXPECT_EQ(shown.panel->contentSize(), QSizeF(width, height));
        EXPECT_EQ(vu->valueForParameterKey("width"), QVariant(double(width)));  // stored by live resizes only
        EXPECT_EQ(vu->valueForParameterKey("height"), QVariant(double(height)));
    }
    // A size set by the program must leave the stored one alone, so the width is still 402 from
    // the last resize in the loop.
    shown.panel->setContentSize({500, 206});
    EXPECT_EQ(vu->valueForParameterKey("width"), QVariant(402.0));

    // The meter reopens at its stored size; a size never stored gives the default.
    Shown again = showInPanel(std::make_shared<VUMeterAudioProcessorEditor>(), vu, 402);
    EXPECT_EQ(again.editor->view()->size(), QSize(402, 166));
    auto fresh = QBLAudioProcessor::create<BBCMeterAudioProcessor>();
    // The width of 0 must not be taken literally, as it would give an empty view.
    Shown unset = showInPanel(std::make_shared<BBCMeterAudioProcessorEditor>(), fresh, 0);
    EXPECT_EQ(unset.editor->view()->size(), QSize(300, 124));
}

TEST(NeedleMeterEditor, NeedlesAndShadowsStandAlongTheirAngle)
{
    // The processor is there only because the editor needs one. The angle comes from the reading,
    // so the meter's level plays no part.
    auto vu = QBLAudioProcessor::create<VUMeterAudioProcessor>();
    auto editor = std::make_shared<RadianNeedleEditor>();
    Shown shown = showInPanel(editor, vu, 400);
    editor->setLayout(needleLayout(1));
    const QImage image = shot(*editor);
    EXPECT_EQ(editor->size(), 400);
    // The pivot lies 88 points below the bottom edge, so the part of a needle nearer to it than
    // that is out of view. The nearest sample, r = 100, is 12 points above the edge when upright.
    EXPECT_EQ(editor->center(), QPointF(200, -88));
    // Fatal, because needleShadows()[0] and the pixel checks below make no sense without a needle.
    ASSERT_EQ(editor->needles().size(), 1u);
    // Vertical: the needle's column is white from the bottom edge up to its
    // tip at size / 2 + lengthScalar * size / 2 from the pivot.
    const double tip = 400 * 0.5 + 400 * 0.1 / 2;
    // The tip is at 200 + 20 = 220, so the samples at 217 and 223 bracket it by three points on
    // either side.
    for (double r : {100.0, 150.0, tip - 3})
        EXPECT_TRUE(isWhite(image.pixelColor(along(*editor, M_PI / 2, r)))) << r;
    EXPECT_FALSE(isWhite(image.pixelColor(along(*editor, M_PI / 2, tip + 3))));
    // The shadow hangs from a pivot 4 points lower. Behind an upright needle that shift runs along
    // its length, which is why the picture is checked at a slant next.
    EXPECT_EQ(editor->needleShadows()[0]->position(), QPointF(200, -88 - 4));

    // At 45 degrees the shadow shows just below the needle; with opacity 0 it
    // leaves the picture as it is without any needle.
    editor->reading = M_PI / 4;
    const QImage slanted = shot(*editor);
    EXPECT_TRUE(isWhite(slanted.pixelColor(along(*editor, M_PI / 4, 180))));
    // A straight drop of 4 points at 45 degrees lands 4 * cos(45°), about 2.8 points, off the
    // needle's axis and on the shadow's own axis.
    const QPoint underneath = along(*editor, M_PI / 4, 180, 4);
    EXPECT_TRUE(isDark(slanted.pixelColor(underneath)));
    // Each setLayout replaces the whole drawing. The same pixel is read with a shadow of opacity 0
    // and then with no needle at all, so the background need not be known.
    editor->setLayout(needleLayout(0));
    const QImage invisible = shot(*editor);
    editor->setLayout({});
    const QImage none = shot(*editor);
    EXPECT_EQ(invisible.pixelColor(underneath), none.pixelColor(underneath));
    EXPECT_TRUE(editor->needles().empty());
    EXPECT_TRUE(editor->arcs().empty());
}

TEST(NeedleMeterEditor, ArcsRunClockwiseFromStartToEnd)
{
    auto vu = QBLAudioProcessor::create<VUMeterAudioProcessor>();
    auto editor = std::make_shared<RadianNeedleEditor>();
    Shown shown = showInPanel(editor, vu, 400);
    // The editor's identity map makes start and end plain angles in radians. Clockwise means
    // falling angles.
    struct Case {
        double start, end;
        bool top;  // the arc covers 90 degrees
    };
    // From 2.0 down to 1.2 the arc passes the top at 1.57. From 1.2 clockwise to 2.0 it goes round
    // by 0 and below, covering 0.8 and 2.4 but leaving the top open.
    for (const Case& c : {Case{2.0, 1.2, true}, Case{1.2, 2.0, false}}) {
        SCOPED_TRACE(c.start);
        editor->setLayout({{"arcs", QVariantList{QVariantMap{{"startValue", c.start}, {"endValue", c.end},
                                                             {"widthScalar", 0.02}, {"color", colour(1, 1, 1)}}}}});
        const QImage image = shot(*editor);
        // The samples lie 200 points from the pivot, which is half the size, and all three angles
        // fall inside the view there.
        EXPECT_EQ(isWhite(image.pixelColor(along(*editor, M_PI / 2, 200))), c.top);
        // Beyond both ends, the long way covers what the short way leaves out.
        EXPECT_EQ(isWhite(image.pixelColor(along(*editor, 0.8, 200))), !c.top);
        EXPECT_EQ(isWhite(image.pixelColor(along(*editor, 2.4, 200))), !c.top);
    }
    // Wrong types and non-finite numbers read as zeros; nothing is drawn.
    editor->setLayout({{"arcs", QVariantList{QVariantMap{{"startValue", "a"}, {"endValue", NAN}, {"widthScalar", INFINITY}}, 7}},
                       {"title", "x"},
                       {"needles", QVariantMap{}}});
    // The picture is not looked at; the point is that laying out and drawing this input completes.
    shot(*editor);
    // The bare 7 is no map, yet it still counts as an arc of zeros, so the list keeps its length.
    // The check is fatal because the next lines index into it.
    ASSERT_EQ(editor->arcs().size(), 2u);
    EXPECT_EQ(editor->arcs()[0]->widthScalar, 0);
    // NAN is replaced before the value is mapped, and the identity map then turns 0 into 0
    // radians.
    EXPECT_EQ(editor->arcs()[0]->endRadians, 0);
}

TEST(NeedleMeterEditor, ScalesMapValuesToAngles)
{
    // Neither editor is given a processor, so for these two the map from value to angle must not
    // need one.
    VUMeterAudioProcessorEditor vu;
    BBCMeterAudioProcessorEditor bbc;
    struct Case {
        const NeedleMeterAudioProcessorEditor* editor;
        double value;
        double degrees;
    };
    // Values off the scale stop just past its ends: on the VU scale silence rests at 135.56
    // against 135 for -20, and 99 stops at 43.43 against 44.0 for 3. The BBC scale likewise rests
    // at 127.92, beyond its -30 mark.
    for (const Case& c : {Case{&vu, -20, 135}, Case{&vu, 0, 75.7}, Case{&vu, 3, 44.0},
                          Case{&vu, VUMeterAudioProcessorEditor::displayValue(0), 135.56},
                          Case{&vu, 99, 43.43}, Case{&bbc, -30, 125.38}, Case{&bbc, -18, 90.36},
                          Case{&bbc, -6, 54.57}, Case{&bbc, BBCMeterAudioProcessorEditor::displayValue(0), 127.92},
                          Case{&bbc, 0, 51.71}}) {
        SCOPED_TRACE(testing::Message() << c.editor->className().toStdString() << " " << c.value);
        EXPECT_NEAR(degrees(c.editor->radiansForValue(c.value)), c.degrees, 0.05);
    }
    // A level of 1 reads 14, far above the 3 near the scale's upper end, so loud levels do depend
    // on that stop.
    EXPECT_FLOAT_EQ(VUMeterAudioProcessorEditor::displayValue(1), 14);
}

TEST(NeedleMeterEditor, TheVUNeedleFollowsTheReading)
{
    auto vu = QBLAudioProcessor::create<VUMeterAudioProcessor>();
    Shown shown = showInPanel(std::make_shared<VUMeterAudioProcessorEditor>(), vu, 400);
    auto& editor = *shown.editor;
    // Fatal, since the loop below indexes the needle and its shadow.
    ASSERT_EQ(editor.needles().size(), 1u);
    ASSERT_FALSE(editor.arcs().empty());
    EXPECT_EQ(editor.titleLayer()->string(), "VU");
    for (float level : {0.0f, 0.2f, 0.5f}) {
        // The level is set by hand, so no audio has to run and the reading is exact.
        vu->setLevel(level);
        shot(editor);
        const double a = editor.radiansForValue(VUMeterAudioProcessorEditor::displayValue(level));
        // The needle is drawn upright and then turned, so the transform holds the angle less 90
        // degrees. Silence at 135.56 degrees becomes a turn of +45.56, to the left.
        const QTransform expected = QTransform().rotateRadians(a - M_PI / 2);
        EXPECT_EQ(editor.needles()[0]->transform(), expected) << level;
        // The shadow takes the same turn as its needle; only its position differs.
        EXPECT_EQ(editor.needleShadows()[0]->transform(), expected);
    }
}

TEST(NeedleMeterEditor, ChannelPopupListsChannelsThenAll)
{
    struct Case {
        QStringList names;
        uint32_t mask;
        int selected;
    };
    const QStringList unnamed{"Channel 1", "Channel 2", "Channel 3"};
    // The full mask selects "All channels" at 4, behind the separator. Mask 2 is the second
    // channel alone and gives index 1. Mask 3 joins two channels, which no entry offers, so
    // nothing is selected.
    for (const Case& c : {Case{{"Left", "Right", "Centre"}, 0xFFFFFFFF, 4}, Case{{}, 2, 1}, Case{{"Left", ""}, 1, 0},
                          Case{{}, 3, -1}}) {
        SCOPED_TRACE(c.mask);
        auto bbc = QBLAudioProcessor::create<BBCMeterAudioProcessor>();
        bbc->setChannelsBitMask(c.mask);
        // Three channels make five entries: the channels, the separator and "All channels".
        ProcessorChain chain = makeProcessorChain(bbc, 48000, 3, 512);
        ASSERT_TRUE(chain.stream->initialize());
        auto editor = std::make_shared<BBCMeterAudioProcessorEditor>();
        Shown shown = showInPanel(editor, bbc, 300);
        auto effect = std::make_shared<NamedChannelsEffect>();
        effect->names = c.names;
        editor->setEffect(effect);
        auto content = std::dynamic_pointer_cast<SummedChannelsMeterConfigureContent>(editor->configureContent());
        ASSERT_TRUE(content);
        content->view();
        QComboBox* popup = content->channelsPopup();
        ASSERT_TRUE(popup);
        ASSERT_EQ(popup->count(), 5);
        for (int i = 0; i < 3; ++i) {
            // A list that is too short and an empty name both fall back to the numbered label,
            // which counts from 1.
            const QString expected = i < c.names.size() && !c.names[i].isEmpty() ? c.names[i] : unnamed[i];
            EXPECT_EQ(popup->itemText(i), expected);
            // Each entry carries its channel's bit, so the third one holds 4.
            EXPECT_EQ(popup->itemData(i), QVariant(uint(1u << i)));
        }
        EXPECT_FALSE(popup->itemData(3).isValid());  // the separator
        EXPECT_EQ(popup->itemText(4), "All channels");
        EXPECT_EQ(popup->currentIndex(), c.selected);

        popup->setCurrentIndex(4);
        // The handler is called directly, so the check does not depend on which signal of the
        // combo box leads to it.
        content->itemChanged(popup);
        // "All channels" stores every bit and not just the three in use, which would be 7.
        EXPECT_EQ(bbc->channelsBitMask(), 0xFFFFFFFFu);
    }
}

TEST(LoudnessMeterEditor, ScalesFollowTheScaleTypeWithoutReopening)
{
    auto lu = QBLAudioProcessor::create<LUMeterAudioProcessor>();
    lu->setValue("plus9", "scaleType");
    auto editor = std::make_shared<LUMeterAudioProcessorEditor>();
    Shown shown = showInPanel(editor, lu, 400);
    struct Case {
        const char* scale;
        double value;
        double degrees;
    };
    // Both scales are linear over 90 degrees. plus9 spends them on 27 LU, so 0 is 18 * 90 / 27 =
    // 60 degrees from the left end at 135. plus18 spends them on 54 LU and reaches 75 as well, by
    // 36 * 90 / 54.
    for (const Case& c : {Case{"plus9", -18, 135}, Case{"plus9", 0, 75}, Case{"plus9", 9, 45}, Case{"plus9", -30, 135.57},
                          Case{"plus18", 0, 75}, Case{"plus18", 18, 45}, Case{"plus18", -36, 135}}) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.value);
        // No picture is taken in this loop: the angle map follows the parameter at once, while the
        // drawing waits for the next update.
        lu->setValue(c.scale, "scaleType");
        EXPECT_NEAR(degrees(editor->radiansForValue(c.value)), c.degrees, 0.01);
    }

    // A scale switch swaps the drawing at the next tick.
    lu->setValue("plus9", "scaleType");
    // The level is already in LU here, so 0 is the reference mark and not silence.
    lu->setLevel(0);
    const QImage plus9 = shot(*editor);
    ASSERT_EQ(editor->laidOutScale(), "plus9");
    ASSERT_FALSE(editor->arcs().empty());
    // The first tick is the low end of the scale, which tells the two drawings apart.
    EXPECT_EQ(editor->arcs().front()->ticks.front()->label()->string(), "-18");
    lu->setValue("plus18", "scaleType");
    const QImage plus18 = shot(*editor);
    EXPECT_EQ(editor->laidOutScale(), "plus18");
    EXPECT_EQ(editor->arcs().front()->ticks.front()->label()->string(), "-36");
    // 75 degrees less the upright 90 is a turn of -15 degrees, to the right.
    EXPECT_NE(plus9, plus18);
    // 0 LU at 75 degrees on both.
    EXPECT_EQ(editor->needles()[0]->transform(), QTransform().rotateRadians(75 * M_PI / 180 - M_PI / 2));

    // Any other scale type is an empty meter, never a resource path.
    lu->setValue("../LUMeterAudioProcessorEditor_plus9", "scaleType");
    shot(*editor);
    // The plus18 drawing must be gone and not merely left standing.
    EXPECT_TRUE(editor->arcs().empty());
    EXPECT_TRUE(editor->needles().empty());
}

TEST(LoudnessMeterEditor, ChannelPopupsAndClear)
{
    auto lu = QBLAudioProcessor::create<LUMeterAudioProcessor>();
    lu->setEnabled(true);
    lu->setValue("integrated", "measurementType");
    lu->setValue("plus18", "scaleType");
    // -1 means that no channel plays this part, and the pop-up shows it as "None".
    lu->setValue(-1, "rightSurroundChannelIndex");
    lu->setValue(3, "centerChannelIndex");
    ProcessorChain chain = makeProcessorChain(lu, 48000, 4, 480);
    chain.generator->record = false;
    float amplitude = 0.3f;
    // The lambda holds a reference to amplitude, so the loudness can change between pulls without
    // a new signal. Channels 0 and 1 carry a 1 kHz sine; the other two are silent.
    chain.generator->signal = [&amplitude](int64_t t, uint64_t c) {
        return c < 2 ? amplitude * float(std::sin(2 * M_PI * 1000 * double(t) / 48000)) : 0.0f;
    };
    ASSERT_TRUE(chain.stream->initialize());
    auto editor = std::make_shared<LUMeterAudioProcessorEditor>();
    Shown shown = showInPanel(editor, lu, 300);
    auto effect = std::make_shared<NamedChannelsEffect>();
    effect->names = {"L", "R"};
    editor->setEffect(effect);
    auto content = std::dynamic_pointer_cast<LUMeterAudioProcessorEditorConfigureContent>(editor->configureContent());
    ASSERT_TRUE(content);
    content->view();
    // Entry 0 is "None" and entry 1 the separator, so channel n stands at n + 2. Channel 3,
    // without a name of its own, is therefore "Channel 4" at entry 5.
    for (const QString& key : LUMeterAudioProcessorEditorConfigureContent::channelKeys()) {
        SCOPED_TRACE(key.toStdString());
        QComboBox* popup = content->channelPopup(key);
        ASSERT_TRUE(popup);
        ASSERT_EQ(popup->count(), 6);
        EXPECT_EQ(popup->itemText(0), "None");
        EXPECT_FALSE(popup->itemData(1).isValid());
        EXPECT_EQ(popup->itemText(2), "L");
        EXPECT_EQ(popup->itemText(5), "Channel 4");
        EXPECT_EQ(popup->currentData(), QVariant(qlonglong(lu->valueForParameterKey(key).toLongLong())));
    }
    EXPECT_EQ(content->channelPopup("rightSurroundChannelIndex")->currentIndex(), 0);
    EXPECT_EQ(content->channelPopup("centerChannelIndex")->currentIndex(), 5);
    EXPECT_EQ(content->popupForKey("scaleType")->currentData(), QVariant("plus18"));
    QComboBox* left = content->channelPopup("leftChannelIndex");
    left->setCurrentIndex(0);
    content->channelItemChanged(left);
    EXPECT_EQ(lu->valueForParameterKey("leftChannelIndex").toLongLong(), -1);
    // The left channel is put back so that the measurement below takes in both channels that carry
    // the tone.
    lu->setValue(0, "leftChannelIndex");

    // Clear while playing restarts the integrated measurement: after it the
    // reading is that of the quiet part alone.
    chain.head->pullFrames(48000 * 4, {480});
    amplitude = 0.01f;
    // One block of the quiet tone is played before the clear, so the loud part has ended by then.
    chain.head->pullFrames(480, {480});
    editor->clearButton()->click();
    chain.head->pullFrames(48000 * 4, {480});
    const float cleared = lu->level();

    auto alone = QBLAudioProcessor::create<LUMeterAudioProcessor>();
    alone->setEnabled(true);
    alone->setValue("integrated", "measurementType");
    ProcessorChain quiet = makeProcessorChain(alone, 48000, 4, 480);
    quiet.generator->record = false;
    quiet.generator->signal = [](int64_t t, uint64_t c) {
        // The offset is the 192480 frames the first meter had played before its clear, so both
        // meters measure the same stretch of the sine.
        return c < 2 ? 0.01f * float(std::sin(2 * M_PI * 1000 * double(t + 48000 * 4 + 480) / 48000)) : 0.0f;
    };
    ASSERT_TRUE(quiet.stream->initialize());
    quiet.head->pullFrames(48000 * 4, {480});
    EXPECT_NEAR(cleared, alone->level(), 0.1);
    // The quiet tone is 20 * log10(0.3 / 0.01), about 29.5 dB, below the loud one, so about -17 is
    // expected. Had the loud part still counted, the reading would stay far above -10.
    EXPECT_LT(cleared, -10);  // the loud part alone reads about +12.6
}
