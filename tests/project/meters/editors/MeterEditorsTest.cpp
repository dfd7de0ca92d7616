// The meter editors drawn offscreen: layout, what a reading lights, scales,
// the correlation pointer, panel sizing and what it stores, and editors
// ticking while another thread renders through their meters.

#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/Panel.h"
#include "project/meters/CorrelationMeterAudioProcessor.h"
#include "project/meters/LevelMeterAudioProcessor.h"
#include "project/meters/LissajousMeterAudioProcessor.h"
#include "project/meters/SpatialMeterAudioProcessor.h"
#include "project/meters/editors/CorrelationMeterAudioProcessorEditor.h"
#include "project/meters/editors/LevelMeterAudioProcessorEditor.h"
#include "project/meters/editors/LissajousMeterAudioProcessorEditor.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/support/UiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

namespace {

// Plays a known signal through a real meter, opens that meter's editor in a panel, and checks
// layer frames or the pixels of a grabbed image against what the signal should show. A test calls
// meterPlaying, then editorFor, then shot, which updates the editor by hand so that no timer is
// needed. The caller owns the chain passed as keep, which lets it pull more sound after the meter
// is returned. Later tests cover resizing and stored sizes, and the last one updates editors while
// a second thread renders.
template <class Meter>
std::shared_ptr<Meter> meterPlaying(uint64_t channels, std::function<float(int64_t, uint64_t)> signal,
                                    ProcessorChain* keep, double seconds = 2)
{
    auto meter = QBLAudioProcessor::create<Meter>();
    meter->setEnabled(true);
    *keep = makeProcessorChain(meter, 48000, channels, 512);
    keep->generator->record = false;
    keep->generator->signal = std::move(signal);
    // An ASSERT would not compile in a function that returns a value, so a failure is recorded
    // here and the function goes on.
    EXPECT_TRUE(keep->stream->initialize());
    // The default 2 seconds come to 96,000 frames, a tenth of a second to 4,800.
    keep->head->pullFrames(uint64_t(48000 * seconds), {512});
    return meter;
}

template <class Editor>
std::shared_ptr<Editor> editorFor(const std::shared_ptr<QBLAudioProcessor>& meter)
{
    // The editor is looked up from the processor, so the cast also checks that the meter's class
    // leads to the expected editor.
    auto editor = std::dynamic_pointer_cast<Editor>(QBLAudioProcessorEditor::editorForProcessor(meter));
    EXPECT_TRUE(editor);
    // In a panel, as shown to the user: dark behind the white labels.
    auto panel = std::make_shared<Panel>();
    editor->setContainer(panel);
    panel->setContentViewController(editor);
    panel->orderFront();
    return editor;
}

// The order matters: update takes the meter's readings into the layers, commit brings the host up
// to date with them, and grab then paints the result. Grabbing earlier could show the state before
// the reading.
QImage shot(MeterAudioProcessorEditor& editor, LayerHostWidget* host)
{
    editor.update();
    host->commit();
    QImage image = editor.view()->grab().toImage();
    static int n = 0;
    // With METER_DUMP set, the images are kept for viewing. The number runs on through all tests
    // of the process, so one test does not overwrite another's pictures.
    if (qEnvironmentVariableIsSet("METER_DUMP"))
        image.save(QStringLiteral("/tmp/meter-shot-%1.png").arg(n++));
    return image;
}

// The limit on red keeps out the yellow part of a bar, and the limits on red and blue keep out
// white labels.
bool isGreen(QColor c) { return c.green() > 150 && c.red() < 120 && c.blue() < 100; }
// Takes 77 to 91 in each component, the colour of the unlit stripes.
bool isGrey(QColor c) { return std::abs(c.red() - 84) < 8 && std::abs(c.green() - 84) < 8 && std::abs(c.blue() - 84) < 8; }

// The widget rectangle of a layer's bounds.
QRect widgetRect(LayerHostWidget* host, const GraphicsLayer& layer)
{
    return host->widgetRectFromLayer(layer.bounds(), &layer).toAlignedRect();
}

}  // namespace

// A view 200 wide is the 160 bar with 20 on either side. Bars are 47 apart from the top down, as
// in 126, 79 and 32. One channel and two channels both get one scale, and three channels get two.
TEST(LevelMeterEditor, LaysOutBarsAndScalesByChannelCount)
{
    struct Case {
        uint64_t channels;
        int height;
        std::vector<double> barYs;
        std::vector<QRectF> scales;
    };
    for (const Case& c : {Case{1, 97, {51}, {QRectF(28, 35, 139, 18)}},
                          Case{2, 123, {79, 32}, {QRectF(28, 55, 139, 26)}},
                          Case{3, 168, {126, 79, 32}, {QRectF(28, 102, 139, 26), QRectF(28, 55, 139, 26)}}}) {
        SCOPED_TRACE(c.channels);
        ProcessorChain chain;
        auto meter = meterPlaying<LevelMeterAudioProcessor>(c.channels, [](int64_t, uint64_t) { return 0.1f; }, &chain, 0.1);
        auto editor = editorFor<LevelMeterAudioProcessorEditor>(meter);
        EXPECT_EQ(editor->view()->size(), QSize(200, c.height));  // a bar length of 0 is held to 160
        // Fatal, because the loop below indexes the bars by channel.
        ASSERT_EQ(editor->bars().size(), c.channels);
        for (size_t i = 0; i < c.channels; ++i)
            EXPECT_EQ(editor->bars()[i]->frame(), QRectF(20, c.barYs[i], 160, 26)) << i;
        ASSERT_EQ(editor->scales().size(), c.scales.size());
        for (size_t i = 0; i < c.scales.size(); ++i)
            EXPECT_EQ(editor->scales()[i]->frame(), c.scales[i]) << i;
        EXPECT_TRUE(editor->noChannelsText()->isHidden());

        // The bar sits where its frame says, counted from the bottom.
        const QImage image = shot(*editor, editor->host());
        const QRect bar = widgetRect(editor->host(), *editor->bars().front()->barLayer());
        // The frame's y counts up from the bottom and the widget's down from the top. For one
        // channel 97 - 51 = 46 is the frame's lower edge, and the bar layer starts 4 + 2 + 13 = 19
        // above it, at 27.
        EXPECT_EQ(bar.top(), c.height - int(c.barYs.front()) - 4 - 2 - 13);
        bool lit = false;
        // Several columns are tried because the bar is striped, so a single column could fall on a
        // gap.
        for (int x = bar.left(); x < bar.left() + 20; ++x)
            lit = lit || isGreen(image.pixelColor(x, bar.center().y()));
        EXPECT_TRUE(lit);
    }
}

TEST(LevelMeterEditor, ReadingsLightTheBar)
{
    struct Case {
        const char* name;
        float level;
        double litUpTo;  // of the bar's width
        bool clipped;
    };
    // A constant signal has its own value as its peak: 0.1 is -20 dBFS and lights half of the bar,
    // while 1.4125 is 10^(3/20), or +3 dB, and fills it.
    for (const Case& c : {Case{"silence", 0, 0, false}, Case{"-20 dBFS", 0.1f, 0.5, false},
                          Case{"+3 dB", 1.4125376f, 1.0, true}}) {
        SCOPED_TRACE(c.name);
        ProcessorChain chain;
        const float level = c.level;
        auto meter = meterPlaying<LevelMeterAudioProcessor>(1, [level](int64_t, uint64_t) { return level; }, &chain);
        meter->resetHolds();  // the held peak would light its own strip
        // One more block after the reset gives the over segment a fresh clipped reading to show.
        if (c.clipped)
            chain.head->pull(512);
        auto editor = editorFor<LevelMeterAudioProcessorEditor>(meter);
        LayerHostWidget* host = editor->host();
        const QImage image = shot(*editor, host);
        const auto& barLayer = editor->bars().front()->barLayer();
        const QRect bar = widgetRect(host, *barLayer);
        const int y = bar.center().y();
        // On a bar 100 pixels wide at 0.5 this is left + 50. Pixels up to left + 48 count as lit
        // and those from left + 53 as unlit; the four between are skipped, since the edge may be
        // blurred or off by one.
        const int lit = bar.left() + int(std::round(c.litUpTo * bar.width()));
        // Lit pixels are told by their saturation, because a full bar runs into yellow and red,
        // which isGreen refuses. Past the edge isGreen serves to find light where there should be
        // none.
        int green = 0, grey = 0, stray = 0;
        for (int x = bar.left(); x < bar.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (x < lit - 1)
                green += p.saturation() > 150;  // green through yellow to red
            else if (x > lit + 2) {
                grey += isGrey(p);
                stray += isGreen(p);
            }
        }
        // In the example 49 pixels are looked at and 49 / 2 = 24 stripes expected. In silence the
        // sum is -1 / 2, which integer division makes 0.
        EXPECT_NEAR(green, (lit - 1 - bar.left()) / 2, 2);  // every other point a stripe
        EXPECT_EQ(stray, 0);
        // A full bar has no pixels beyond its lit edge, so there is no grey to count.
        if (c.litUpTo < 1) {
            EXPECT_NEAR(grey, (bar.right() - lit - 2) / 2, 2);
        }

        // The marker below the bar takes the bar's colour at its level.
        const QRect marker(bar.left() + int(levelMeterPosition(c.level * std::sqrt(0.5)) * 0) - 3, bar.bottom() + 3, 7, 3);
        bool markerGreen = false;
        for (int x = marker.left(); x <= marker.right(); ++x)
            markerGreen = markerGreen || isGreen(image.pixelColor(x, marker.top()));
        EXPECT_EQ(markerGreen, c.level == 0) << "marker at the left edge only in silence";

        const QColor over = image.pixelColor(widgetRect(host, *editor->bars().front()->overSegment1Layer()).center());
        EXPECT_EQ(over.red() > 200 && over.green() < 50, c.clipped) << over.name().toStdString();
    }
}

TEST(LevelMeterEditor, ClickResetsTheHolds)
{
    ProcessorChain chain;
    // The first 512 samples clip and the rest of the 4,800 are silent, so a clip still reported
    // afterwards is a held one.
    auto meter = meterPlaying<LevelMeterAudioProcessor>(1, [](int64_t t, uint64_t) { return t < 512 ? 1.5f : 0.0f; },
                                                        &chain, 0.1);
    meter->setHoldLength("hold");
    ASSERT_TRUE(meter->isClippedForChannel(0));
    auto editor = editorFor<LevelMeterAudioProcessorEditor>(meter);
    LayerHostWidget* host = editor->host();
    const QPoint at = widgetRect(host, *editor->bars().front()->barLayer()).center();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), host->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // The press alone must do it, as no release is sent. It goes to the host widget at the bar's
    // centre, so finding the bar under the pointer is tested as well.
    QApplication::sendEvent(host, &press);
    EXPECT_FALSE(meter->isClippedForChannel(0));
    EXPECT_EQ(meter->peakBarLevelOfChannel(0), 0.0f);
}

TEST(LevelMeterEditor, ScaleLabelsSitOnThePositionCurve)
{
    struct Case {
        const char* scaleType;
        std::vector<double> labelled;    // dBFS with a label
        std::vector<double> unlabelled;  // dBFS without
    };
    for (const Case& c : {Case{"vu", {-2, -8, -14, -20}, {-5, -11, -17}},
                          Case{"ebu", {-18, -14, -10, -6, -2}, {-16, -12, -4}}}) {
        SCOPED_TRACE(c.scaleType);
        ProcessorChain chain;
        auto meter = meterPlaying<LevelMeterAudioProcessor>(1, [](int64_t, uint64_t) { return 0.0f; }, &chain, 0.1);
        // Long enough for all the labels looked for here; on shorter bars some are left out, which
        // the next test covers.
        meter->setBarLength(400);
        meter->setScaleType(c.scaleType);
        auto editor = editorFor<LevelMeterAudioProcessorEditor>(meter);
        LayerHostWidget* host = editor->host();
        const QImage image = shot(*editor, host);
        const auto& scale = *editor->scales().front();
        const QRect r = widgetRect(host, scale);
        // For a bar length of 400 the scale is 379 wide, and 2 * 189 - 1 = 377 is the span on
        // which the labels are placed.
        const double width = 2 * std::floor(scale.bounds().width() / 2) - 1;
        // Counts bright pixels in the scale's lower half around the place where a label for this
        // level belongs. At -20 dB the amplitude is 0.1 and the position 0.5, so the centre is
        // int(188.5) = 188 from the left.
        const auto whiteNear = [&](double dB, int reach) {
            const int x = r.left() + int(levelMeterPosition(std::pow(10, dB / 20)) * width);
            int count = 0;
            for (int dx = -reach; dx <= reach; ++dx)
                for (int y = r.top() + 9; y <= r.top() + 17; ++y)
                    count += image.pixelColor(x + dx, y).lightness() > 180;
            return count;
        };
        for (double dB : c.labelled)
            EXPECT_GT(whiteNear(dB, 2), 2) << dB;
        // Looks one pixel to each side instead of two, so that the text of a neighbouring label is
        // less likely to be caught.
        for (double dB : c.unlabelled)
            EXPECT_EQ(whiteNear(dB, 1), 0) << dB;
    }
}

TEST(LevelMeterEditor, ScaleLabelsThatDoNotFitAreLeftOut)
{
    // From the narrowest panel up: labels never touch, never leave the
    // scale, keep the one nearest 0 dB, and more room shows no fewer.
    const std::pair<const char*, const char*> types[] = {{"standard", "0"}, {"vu", "+12"}, {"uk", "7"},
                                                         {"ebu", "+16"},    {"din", "+5"}, {"nordic", "+18"},
                                                         {"k20", "+20"},    {"k14", "+12"}, {"k12", "+12"}};
    // Holds the label count from the previous bar length. A type not seen yet starts at 0, so the
    // comparison holds on the first pass, and it needs the lengths to go from short to long.
    std::map<QString, qsizetype> shown;
    for (const double barLength : {160.0, 240.0, 400.0}) {
        for (const auto& [type, nearest] : types) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(QLatin1String(type)).arg(barLength).toStdString());
            ProcessorChain chain;
            auto meter = meterPlaying<LevelMeterAudioProcessor>(1, [](int64_t, uint64_t) { return 0.0f; }, &chain, 0.1);
            meter->setBarLength(float(barLength));
            meter->setScaleType(type);
            auto editor = editorFor<LevelMeterAudioProcessorEditor>(meter);
            shot(*editor, editor->host());
            const auto& scale = *editor->scales().front();
            // Gives 139, 219 and 379 for the three bar lengths.
            EXPECT_EQ(scale.bounds().width(), barLength - 21);
            const auto labels = scale.labels();
            ASSERT_FALSE(labels.isEmpty());
            // The first label in the list is the one nearest 0 dB, the one that must survive on
            // the shortest bar.
            EXPECT_EQ(labels.front().text, QLatin1String(nearest));
            for (qsizetype i = 0; i < labels.size(); ++i) {
                const QRectF r = labels[i].rect;
                EXPECT_GE(r.left(), 0) << labels[i].text.toStdString();
                EXPECT_LE(r.right(), scale.bounds().width()) << labels[i].text.toStdString();
                // Compared with all earlier labels and in both directions, so the check does not
                // rely on the list being sorted from left to right. Two points must stay free
                // between any two.
                for (qsizetype j = 0; j < i; ++j)
                    EXPECT_TRUE(r.right() + 2 <= labels[j].rect.left() || labels[j].rect.right() + 2 <= r.left())
                        << labels[i].text.toStdString() << " and " << labels[j].text.toStdString();
            }
            const QString key = QString::fromLatin1(type);
            EXPECT_GE(labels.size(), shown[key]);
            shown[key] = labels.size();
        }
    }
}

TEST(CorrelationMeterEditor, PointerSitsAtTheReadingAlongTheTrack)
{
    struct Case {
        const char* name;
        std::function<float(int64_t, uint64_t)> signal;
        double value;
    };
    // The reading follows the signs of the two channels rather than their sizes. The inverted pair
    // holds 0.5 and 1.5 against -1, of opposite sign throughout, and reads -1. In the last pair
    // every second sample disagrees, and the halves cancel to 0.
    for (const Case& c : {Case{"identical", [](int64_t t, uint64_t) { return float(std::sin(0.01 * double(t))); }, 1.0},
                          Case{"inverted", [](int64_t t, uint64_t ch) { return ch ? -1.0f : float(t % 2) + 0.5f; }, -1.0},
                          Case{"half", [](int64_t t, uint64_t ch) { return ch && t % 2 ? -1.0f : 1.0f; }, 0.0}}) {
        SCOPED_TRACE(c.name);
        ProcessorChain chain;
        auto meter = meterPlaying<CorrelationMeterAudioProcessor>(2, c.signal, &chain);
        EXPECT_NEAR(meter->newestValue(), c.value, 1e-3);
        auto editor = editorFor<CorrelationMeterAudioProcessorEditor>(meter);
        LayerHostWidget* host = editor->traceView();
        const QImage image = shot(*editor, host);
        const QRect track = widgetRect(host, *editor->indicatorTrack());
        // The pointer's green, across the row 4 points above its base.
        int sum = 0, count = 0;
        // Searches 8 pixels past both ends because at -1 and +1 the pointer is centred on the end
        // of the track and half of it hangs over.
        for (int x = track.left() - 8; x <= track.right() + 8; ++x)
            if (isGreen(image.pixelColor(x, track.bottom() - 4))) {
                sum += x;
                ++count;
            }
        // Fatal, because the mean below divides by this count.
        ASSERT_GT(count, 0);
        // The mean column plus half a pixel is the pointer's centre. A reading of -1 belongs at
        // the left end, 0 in the middle and +1 at the right end.
        EXPECT_NEAR(double(sum) / count + 0.5, track.left() + (c.value + 1) / 2 * track.width(), 1.5);
    }
    // With one channel there is nothing to correlate, so the editor shows its text in place of the
    // trace.
    auto mono = QBLAudioProcessor::create<CorrelationMeterAudioProcessor>();
    ProcessorChain chain = makeProcessorChain(mono, 48000, 1, 512);
    ASSERT_TRUE(chain.stream->initialize());
    auto editor = editorFor<CorrelationMeterAudioProcessorEditor>(mono);
    EXPECT_FALSE(editor->notStereoText()->isHidden());
    EXPECT_TRUE(editor->traceView()->isHidden());
}

TEST(MeterEditors, PanelsKeepTheirShapeAndStoreLiveSizes)
{
    struct Case {
        QString processorClass;
        QSize proposed;
        QSize expected;
        QVariantMap stored;
    };
    // The bar length is the width less 40, so the least width of 200 stores 160, and 360 stores
    // 320. The correlation meter raises a height of 20 to 48. The Lissajous view stays square: its
    // side follows the width, 300 here, and stops at 480.
    const Case cases[] = {
        {"LevelMeterAudioProcessor", {100, 300}, {200, 97}, {{"barLength", 160.0f}}},
        {"LevelMeterAudioProcessor", {360, 30}, {360, 97}, {{"barLength", 320.0f}}},
        {"CorrelationMeterAudioProcessor", {300, 20}, {300, 48}, {{"width", 300.0f}, {"height", 48.0f}}},
        {"LissajousMeterAudioProcessor", {300, 250}, {300, 300}, {{"size", 300.0f}}},
        {"LissajousMeterAudioProcessor", {1000, 20}, {480, 480}, {{"size", 480.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processorClass.toStdString() + " " + std::to_string(c.proposed.width()));
        auto meter = QBLAudioProcessor::processorOfClass(c.processorClass);
        ProcessorChain chain = makeProcessorChain(meter, 48000, 1, 512);
        ASSERT_TRUE(chain.stream->initialize());
        auto editor = std::dynamic_pointer_cast<MeterAudioProcessorEditor>(QBLAudioProcessorEditor::editorForProcessor(meter));
        ASSERT_TRUE(editor);
        EXPECT_TRUE(editor->isUserResizable());
        auto panel = std::make_shared<Panel>();
        editor->setContainer(panel);
        panel->setContentViewController(editor);
        panel->orderFront();
        // Taken with the panel already open, so that a setting written during opening is not
        // blamed on the resize that follows.
        const QVariantMap before = meter->settings();
        panel->setContentSize(QSizeF(panel->contentSize()) + QSizeF(5, 0));  // ours: nothing stored
        EXPECT_EQ(meter->settings(), before);

        // Resizing the window rather than the panel's content is what counts as the user's doing,
        // and it is the case that stores a size.
        panel->window()->resize(c.proposed);  // the user's
        EXPECT_EQ(panel->contentSize().toSize(), c.expected);
        for (auto it = c.stored.cbegin(); it != c.stored.cend(); ++it)
            EXPECT_EQ(meter->valueForParameterKey(it.key()), it.value()) << it.key().toStdString();

        // A new editor opens at the stored size.
        editor->close();
        processEvents();  // the closed panel goes
        // No panel this time, so the size of the view can come only from the editor and the
        // meter's stored settings.
        auto reopened = std::dynamic_pointer_cast<MeterAudioProcessorEditor>(QBLAudioProcessorEditor::editorForProcessor(meter));
        if (c.processorClass != "LevelMeterAudioProcessor")  // mono level: height 97 whatever the width
            EXPECT_EQ(reopened->view()->size(), c.expected);
        else
            EXPECT_EQ(reopened->view()->width(), c.expected.width());
    }

    // Stored sizes that are no sizes are held to the editor's limits.
    auto lissajous = QBLAudioProcessor::create<LissajousMeterAudioProcessor>();
    for (double size : {std::nan(""), 1e30, -5.0}) {
        lissajous->setSize(size);
        auto editor = editorFor<LissajousMeterAudioProcessorEditor>(lissajous);
        EXPECT_GE(editor->view()->width(), 64);
        EXPECT_LE(editor->view()->width(), 480);
        // The limits apply to the view, while the meter keeps the value it was given. NaN does not
        // equal itself and needs its own comparison.
        EXPECT_TRUE(std::isnan(size) ? std::isnan(lissajous->size()) : lissajous->size() == size);
    }
}

TEST(MeterEditors, TickWhileAnotherThreadRendersAndOptionsChange)
{
    const QString classes[] = {"LevelMeterAudioProcessor", "CorrelationMeterAudioProcessor",
                               "LissajousMeterAudioProcessor", "SpatialMeterAudioProcessor"};
    for (const QString& name : classes) {
        SCOPED_TRACE(name.toStdString());
        auto meter = QBLAudioProcessor::processorOfClass(name);
        // The class is known by name only, so options are set by key rather than through a typed
        // setter.
        meter->setValue(true, "enabled");
        ProcessorChain chain = makeProcessorChain(meter, 48000, 2, 512);
        chain.generator->record = false;
        // The crest of 1.1 exceeds full scale, and the second channel runs at twice the first
        // one's frequency, so the channels differ.
        chain.generator->signal = [](int64_t t, uint64_t c) { return float(1.1 * std::sin(0.003 * double(t) * double(c + 1))); };
        ASSERT_TRUE(chain.stream->initialize());
        auto editor = std::dynamic_pointer_cast<MeterAudioProcessorEditor>(QBLAudioProcessorEditor::editorForProcessor(meter));
        ASSERT_TRUE(editor);
        editor->view()->show();
        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        // Started after the last ASSERT: returning early with the thread still joinable would end
        // the whole program. From here to the join, the chain is pulled by this thread alone, and
        // the main thread works on the editor and the meter's options.
        std::thread render([&] {
            while (!stop.load()) {
                chain.head->pull(blocks % 3 ? 512 : 100);
                ++blocks;
            }
        });
        const QString holds[] = {"short", "long", "hold"};
        const QString displays[] = {"stereo", "xy", "vector", "invertedStereo"};
        // Runs at least 60 updates and goes on until 50 blocks are rendered, so the two threads
        // overlap even if the renderer starts late.
        for (int i = 0; i < 60 || blocks.load() < 50; ++i) {
            editor->update();
            // Commits all the hosts found under the view, since the editors differ in how they are
            // built and the loop knows none of them by type.
            for (auto* host : editor->view()->findChildren<LayerHostWidget*>())
                host->commit();
            meter->setValue(holds[i % 3], "holdLength");
            meter->setValue(displays[i % 4], "displayType");
            meter->setValue(i % 7 == 0 ? "vu" : "standard", "scaleType");
            // Ends the loop if the render thread makes no headway, so the test cannot hang here.
            if (i > 100000)
                break;
        }
        // Must come before the join, as the render loop has no other way to end.
        stop = true;
        render.join();
        EXPECT_GT(blocks.load(), 0);
    }
}
