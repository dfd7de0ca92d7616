// The spectrogram's and the spectrograph's editors offscreen: ruler labels
// and grid lines where the axes put them, the picture and the staircase,
// panel limits and stored sizes, pause and clear.

#include "platform/ui/Panel.h"
#include "project/meters/BBCMeterAudioProcessor.h"
#include "project/meters/LUMeterAudioProcessor.h"
#include "project/meters/MeterClock.h"
#include "project/meters/SpectrogramAudioProcessor.h"
#include "project/meters/SpectrographAudioProcessor.h"
#include "project/meters/VUMeterAudioProcessor.h"
#include "project/meters/editors/SpectrogramAudioProcessorEditor.h"
#include "project/meters/editors/SpectrographAudioProcessorEditor.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// Creates a running meter with fixed options, on which the expected band count and timing rest.
// The caller's *keep receives the chain that feeds the meter and must stay alive while frames are
// pulled.
template <class Meter>
std::shared_ptr<Meter> spectralMeter(double rate, ProcessorChain* keep, std::function<float(int64_t, uint64_t)> signal = {})
{
    auto meter = QBLAudioProcessor::create<Meter>();
    meter->setEnabled(true);
    meter->setValue("veryFast", "speed");
    meter->setValue("1/12oct", "resolution");
    meter->setValue("vu", "ballistics");
    *keep = makeProcessorChain(meter, rate, 2, 512);
    keep->generator->record = false;
    // The signal is in place before the stream is initialized, so no block is rendered without it.
    keep->generator->signal = std::move(signal);
    // A fatal ASSERT would need a void function, so a failure is only recorded here and the meter
    // is still returned.
    EXPECT_TRUE(keep->stream->initialize());
    return meter;
}

// Opens an editor of the given type at the given size. Both sides go into the meter before
// initForProcessor, because the editor takes its opening size from there. The caller keeps the
// pair, and with it the window, alive.
template <class Editor>
std::pair<std::shared_ptr<Editor>, std::shared_ptr<Panel>> shownEditor(const std::shared_ptr<QBLAudioProcessor>& meter,
                                                                       QSizeF size)
{
    meter->setValue(float(size.width()), "width");
    meter->setValue(float(size.height()), "height");
    auto editor = std::make_shared<Editor>();
    editor->initForProcessor(meter);
    auto panel = std::make_shared<Panel>();
    editor->setContainer(panel);
    panel->setContentViewController(editor);
    panel->orderFront();
    return {editor, panel};
}

// Ticks the editor by hand, commits the layers and grabs the view. Tests also call it with no
// interest in the image, to have the layers laid out before they read bounds and labels.
QImage shot(SpectralMeterEditor& editor)
{
    editor.update();
    editor.host()->commit();
    QImage image = editor.view()->grab().toImage();
    static int n = 0;
    if (qEnvironmentVariableIsSet("METER_DUMP"))
        image.save(QStringLiteral("/tmp/spectral-shot-%1.png").arg(n++));
    return image;
}

// A tone at half of full scale, the same in each channel. Frequency and rate are captured by value
// because the function outlives this call.
std::function<float(int64_t, uint64_t)> sine(double frequency, double rate)
{
    return [=](int64_t t, uint64_t) { return 0.5f * float(std::sin(2 * M_PI * frequency * double(t) / rate)); };
}

}  // namespace

TEST(SpectrogramEditor, RulerGridAndPicture)
{
    ProcessorChain chain;
    auto meter = spectralMeter<SpectrogramAudioProcessor>(44100, &chain, sine(1000, 44100));
    // The height of 424 leaves 400 points for the ruler, which makes the fractions below easy to
    // turn into points.
    auto [editor, panel] = shownEditor<SpectrogramAudioProcessorEditor>(meter, {400, 424});
    shot(*editor);
    const double h = editor->verticalRuler()->bounds().height();
    ASSERT_EQ(h, 400);
    // The labels are a decade apart, 0.33 of the height or 132 points. They land on whole points:
    // 0.2265 * 400 = 90.6 gives 91, and the others give 223 and 355.
    const double fractions[] = {0.2265, 0.5566, 0.8866};
    // Fatal, as the loop indexes three labels.
    ASSERT_EQ(editor->labels().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(editor->labels()[i]->position().y(), std::round(fractions[i] * h)) << i;
        EXPECT_EQ(editor->labels()[i]->position().x(), 12);
    }
    // Decades 132 points tall: no interval is split, each decade has its ten lines.
    EXPECT_EQ(editor->gridLines().size(), 50u);
    // The trace keeps 25 points free at either side of the 400 wide view and one point above and
    // below, hence 350 by 398.
    EXPECT_EQ(editor->traceLayer()->frame(), QRectF(25, 1, 350, 398));

    // The picture fills the trace: its newest column at the right edge shows
    // the 1 kHz row lit, quiet rows let the grid through.
    chain.head->pullFrames(512 * 8, {512});
    // Eight blocks are 4096 frames, about 93 ms of the tone, and they arrive before the editor's
    // next tick.
    const QImage image = shot(*editor);
    const QRect trace = editor->host()->widgetRectFromLayer(editor->traceLayer()->bounds(), editor->traceLayer().get()).toAlignedRect();
    // Positions count upwards from 0 at the low end while widget rows count downwards, so the row
    // is taken off the bottom. 398 is the height of the trace.
    const int y1k = trace.bottom() - int(std::round(editor->positionForFrequency(1000) * 398));
    // One pixel in from the right edge, so a rounded border of the rectangle is not what gets
    // read.
    const QColor lit = image.pixelColor(trace.right() - 1, y1k);
    EXPECT_GT(lit.red() + lit.green(), 300) << lit.name().toStdString();
    // Five rows below the top are the highest frequencies, far from the tone. The sum must stay
    // low for all three channels together.
    const QColor quiet = image.pixelColor(trace.right() - 1, trace.top() + 5);
    EXPECT_LT(quiet.red() + quiet.green() + quiet.blue(), 200) << quiet.name().toStdString();
}

TEST(SpectrographEditor, RulersGridAndStaircase)
{
    ProcessorChain chain;
    auto meter = spectralMeter<SpectrographAudioProcessor>(48000, &chain);
    // The rulers take 48 points of the width and 24 of the height, which leaves a plot of 400 by
    // 176.
    auto [editor, panel] = shownEditor<SpectrographAudioProcessorEditor>(meter, {448, 200});
    shot(*editor);
    ASSERT_EQ(editor->horizontalRuler()->bounds().width(), 400);
    EXPECT_EQ(editor->frequencyLabels()[1]->position(), QPointF(221, 8.5));
    // The labels stand at three, two and one quarters of 176, that is 132, 88 and 44, each moved
    // by half a point.
    const double levelYs[] = {std::trunc(0.75 * 176) + 0.5, 88.5, 44.5};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(editor->levelLabels()[i]->position(), QPointF(12, levelYs[i]));

    // Silence lies along the bottom edge, full scale along the top.
    const QSizeF size(400, 176);
    const size_t bands = meter->magnitudes().size();
    // The count follows from the 1/12 octave resolution and the 48 kHz rate. It is checked first
    // because the staircase is given one value for each band.
    ASSERT_EQ(bands, 174u);
    for (float value : {0.0f, 1.0f}) {
        const QPolygonF line = editor->staircase(std::vector<float>(bands, value), size);
        // Each band gives two points, the ends of its flat step, so 174 bands make 348.
        ASSERT_EQ(line.size(), qsizetype(2 * bands));
        // The first step begins left of the plot, so the line enters from outside the edge, and
        // the last one ends exactly on the right edge.
        EXPECT_LT(line.front().x(), 0);
        EXPECT_EQ(line.back().x(), 400);
        // The y axis points up here: 0 is the bottom edge and 176, the full height, the top.
        for (const QPointF& p : line)
            ASSERT_EQ(p.y(), value == 0 ? 0 : 176);
    }
    const QImage image = shot(*editor);
    const QRect trace = editor->host()->widgetRectFromLayer(editor->traceLayer()->bounds(), editor->traceLayer().get()).toAlignedRect();
    // With no tone playing, the line must still be visible in the lowest row of the trace.
    const QColor bottom = image.pixelColor(trace.center().x(), trace.bottom());
    EXPECT_GT(bottom.green(), 150) << bottom.name().toStdString();

    // Intervals split into tenths once wider than 100 points: at 48 kHz the
    // first interval of each decade is in a view about 1071 points wide (the
    // grid 48 narrower).
    auto position = [editor = editor](double f) { return editor->positionForFrequency(f); };
    // The first interval of a decade, from 1 to 2, takes log10(2) = 0.301 of its width, so it
    // passes 100 points once a decade is wider than about 332. At 400 points for the whole grid no
    // decade comes near that.
    EXPECT_EQ(SpectralMeterEditor::logarithmicGrid(position, 400).size(), 50u);
    EXPECT_EQ(SpectralMeterEditor::logarithmicGrid(position, 1071 - 48 - 1).size(), 50u);
    // Only the first intervals split at this width: the next one, from 2 to 3, takes 0.176 of a
    // decade and is still under 60 points.
    EXPECT_EQ(SpectralMeterEditor::logarithmicGrid(position, 1071 - 48 + 1).size(), 100u);
}

TEST(SpectralEditors, PanelLimitsStoredSizesPauseAndClear)
{
    ProcessorChain a;
    auto gram = spectralMeter<SpectrogramAudioProcessor>(48000, &a, sine(1000, 48000));
    auto [gramEditor, gramPanel] = shownEditor<SpectrogramAudioProcessorEditor>(gram, {300, 200});
    ProcessorChain b;
    auto graph = spectralMeter<SpectrographAudioProcessor>(48000, &b, sine(1000, 48000));
    auto [graphEditor, graphPanel] = shownEditor<SpectrographAudioProcessorEditor>(graph, {300, 200});
    // Both meters are cast to the base type because the elements of a braced list in a range for
    // must share one type.
    for (auto [panel, meter] : {std::pair{gramPanel, std::static_pointer_cast<QBLAudioProcessor>(gram)},
                                std::pair{graphPanel, std::static_pointer_cast<QBLAudioProcessor>(graph)}}) {
        EXPECT_EQ(panel->contentSize(), QSizeF(300, 200));
        panel->window()->resize(100, 30);  // as the user would
        // Both sides are held at their own minimum. Unlike the needle meters, these panels keep no
        // aspect.
        EXPECT_EQ(panel->contentSize(), QSizeF(160, 64));
        panel->window()->resize(1000, 1000);
        EXPECT_EQ(panel->contentSize(), QSizeF(640, 640));
        // What is stored is the limited size and not the 1000 that was asked for.
        EXPECT_EQ(meter->valueForParameterKey("width").toDouble(), 640);
        // The height of 240 would show up in the stored value if programmatic sizes were kept too.
        panel->setContentSize({320, 240});  // not the user's: not stored
        EXPECT_EQ(meter->valueForParameterKey("height").toDouble(), 640);
    }

    // Pause twice resumes; clear empties also while paused.
    b.head->pullFrames(48000, {512});
    a.head->pullFrames(4096, {512});
    graphEditor->pauseButton()->click();
    gramEditor->pauseButton()->click();
    EXPECT_TRUE(graph->isPaused());
    EXPECT_TRUE(gram->isPaused());
    // The meters are still paused here, so clearing must work on the held data without any new
    // audio.
    graphEditor->clearButton()->click();
    gramEditor->clearButton()->click();
    for (float v : graph->magnitudes())
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(gram->columnCount(), 0u);
    b.head->pullFrames(4096, {512});
    a.head->pullFrames(4096, {512});
    // Audio went through while the meter was paused, yet it must add no columns, neither now nor
    // later.
    EXPECT_EQ(gram->columnCount(), 0u);
    // The same button toggles, so the second click resumes.
    graphEditor->pauseButton()->click();
    gramEditor->pauseButton()->click();
    EXPECT_FALSE(graph->isPaused());
    a.head->pullFrames(4096, {512});
    b.head->pullFrames(4096, {512});
    // Columns come only from the 4096 frames pulled after resuming, since the clear left none.
    EXPECT_GT(gram->columnCount(), 0u);
    // The levels are kept in one local vector so that begin and end below belong to the same
    // object.
    const auto levels = graph->magnitudes();
    EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0.0f);
}

TEST(SpectralEditors, TickWhileAnotherThreadRendersAndOptionsChange)
{
    // For the thread sanitizer: the needle and spectral editors tick while
    // the render thread pulls and this thread changes every option.
    const QString classes[] = {"VUMeterAudioProcessor", "BBCMeterAudioProcessor", "LUMeterAudioProcessor",
                               "SpectrogramAudioProcessor", "SpectrographAudioProcessor"};
    // The option lists differ in length and are stepped at different rates below, so the
    // combinations keep changing.
    const QString speeds[] = {"veryFast", "fast", "medium", "slow", "verySlow"};
    const QString resolutions[] = {"1/3oct", "1/6oct", "1/12oct", "1/24oct", "1/48oct"};
    const QString ballistics[] = {"digital", "vu", "ppmTypeI", "ppmTypeII"};
    for (const QString& name : classes) {
        SCOPED_TRACE(name.toStdString());
        auto meter = QBLAudioProcessor::processorOfClass(name);
        meter->setValue(true, "enabled");
        // The same keys are set on every class, whichever of them it makes use of.
        meter->setValue("plus9", "scaleType");
        meter->setValue("shortTerm", "measurementType");
        meter->setValue(-1, "channelsBitMask");
        ProcessorChain chain = makeProcessorChain(meter, 48000, 2, 512);
        chain.generator->record = false;
        chain.generator->signal = [](int64_t t, uint64_t c) { return float(0.7 * std::sin(0.01 * double(t) * double(c + 1))); };
        ASSERT_TRUE(chain.stream->initialize());
        // The editor is looked up from the processor, so one loop serves all five classes through
        // their common base.
        auto editor = std::dynamic_pointer_cast<MeterAudioProcessorEditor>(QBLAudioProcessorEditor::editorForProcessor(meter));
        ASSERT_TRUE(editor);
        editor->view()->show();
        // These two atomics are all that the threads share directly: this thread writes stop, and
        // the render thread writes blocks.
        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        std::thread render([&] {
            while (!stop.load()) {
                // Every third block is 100 frames long and the others 512, so block borders keep
                // shifting against the meters' own steps.
                chain.head->pull(blocks % 3 ? 512 : 100);
                ++blocks;
            }
        });
        auto* spectral = dynamic_cast<SpectralMeterEditor*>(editor.get());
        // Runs for at least 60 rounds and then on until 50 blocks are rendered, so a slow start of
        // the other thread cannot leave the two without overlap. No fatal check may stand in this
        // loop: it would return with the thread still joinable, which ends the process.
        for (int i = 0; i < 60 || blocks.load() < 50; ++i) {
            editor->update();
            for (auto* host : editor->view()->findChildren<LayerHostWidget*>())
                host->commit();
            meter->setValue(speeds[i % 5], "speed");
            // The index is i / 3, then modulo 5, so a resolution lasts three rounds. In round 7
            // the meter gets "medium", "1/12oct", "ppmTypeII", gain 7, "plus18" and mask 3.
            meter->setValue(resolutions[i / 3 % 5], "resolution");
            meter->setValue(ballistics[i % 4], "ballistics");
            meter->setValue(float(i % 9), "gain");
            meter->setValue(i % 2 ? "plus18" : "plus9", "scaleType");
            meter->setValue(i % 4, "channelsBitMask");
            // Each call toggles, so the meter is paused from round 0, resumed at 5 and paused
            // again at 10.
            if (spectral && i % 5 == 0)
                spectral->pause();
            // Sevens fall in both states: round 7 clears a running meter and round 14 a paused
            // one.
            if (spectral && i % 7 == 0)
                spectral->clear();
            // A way out in case the render thread never gets to its 50 blocks.
            if (i > 100000)
                break;
        }
        // The thread must be joined before this round ends, because it uses the chain and the
        // counters declared in it.
        stop = true;
        render.join();
        EXPECT_GT(blocks.load(), 0);
    }
}

TEST(NeedleAndSpectralEditors, DrawingsMatchTheirReferences)
{
    // Fixed readings, fixed signals and a hand-moved meter clock; each
    // editor grabbed in its panel.
    ManualMeterClock clock;
    // Put in place before any meter exists and declared after the clock, so it is gone before the
    // clock it refers to.
    ScopedMeterClock scoped(clock);
    struct Case {
        const char* name;
        // Applied after the audio has run. It is left empty for the spectral meters, whose picture
        // comes from the signal itself.
        std::function<void(QBLAudioProcessor&)> set;
    };
    const Case cases[] = {
        {"VUMeterAudioProcessor", [](QBLAudioProcessor& p) { static_cast<VUMeterAudioProcessor&>(p).setLevel(0.2f); }},
        {"BBCMeterAudioProcessor", [](QBLAudioProcessor& p) { static_cast<BBCMeterAudioProcessor&>(p).setLevel(0.125f); }},
        {"LUMeterAudioProcessor",
         [](QBLAudioProcessor& p) {
             p.setValue("plus18", "scaleType");
             // This level is in LU, while the VU and BBC levels above are linear amplitudes.
             static_cast<LUMeterAudioProcessor&>(p).setLevel(-4.5f);
         }},
        {"SpectrogramAudioProcessor", {}},
        {"SpectrographAudioProcessor", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto meter = QBLAudioProcessor::processorOfClass(c.name);
        meter->setValue(true, "enabled");
        meter->setValue("fast", "speed");
        meter->setValue("1/6oct", "resolution");
        meter->setValue("vu", "ballistics");
        // The spectral width of 320 and the height of 160 lie within those panels' limits, so
        // neither gets adjusted.
        meter->setValue(QString(c.name).startsWith("Spectro") ? 320 : 300, "width");
        meter->setValue(160, "height");
        ProcessorChain chain = makeProcessorChain(meter, 48000, 2, 512);
        chain.generator->record = false;
        chain.generator->signal = [](int64_t t, uint64_t) {
            // The phase is f * t with f itself growing, so the pitch heard is 200 + 0.1 * t. After
            // 160 * 512 = 81920 frames it has risen to about 8.4 kHz.
            const double f = 200 + 0.05 * double(t);  // a rising tone
            return 0.25f * float(std::sin(2 * M_PI * f * double(t) / 48000));
        };
        ASSERT_TRUE(chain.stream->initialize());
        for (int k = 0; k < 160; ++k) {
            // The clock moves by exactly one block before each pull, so what the meters see as
            // elapsed time depends on the block count and not on the speed of the machine. The
            // loop covers about 1.7 seconds.
            clock.advance(512.0 / 48000);
            chain.head->pull(512);
        }
        // Calling an empty std::function throws, so it is tested first. Setting the level now
        // overrides whatever the tone left behind.
        if (c.set)
            c.set(*meter);
        auto editor = std::dynamic_pointer_cast<MeterAudioProcessorEditor>(QBLAudioProcessorEditor::editorForProcessor(meter));
        ASSERT_TRUE(editor);
        auto panel = std::make_shared<Panel>();
        editor->setContainer(panel);
        panel->setContentViewController(editor);
        panel->orderFront();
        editor->update();
        for (auto* host : editor->view()->findChildren<LayerHostWidget*>())
            host->commit();
        // The editor ticks a second time once the first commit has gone through, and is committed
        // again before the grab, so the picture shows a settled state.
        editor->update();
        LayerHostWidget* host = editor->view()->findChild<LayerHostWidget*>();
        ASSERT_TRUE(host);
        host->commit();
        // Run again with QT_SCALE_FACTOR=2 (a test of its own) for the 2x drawings.
        const double ratio = editor->view()->devicePixelRatioF();
        // "VUMeterAudioProcessor" becomes "meter-vumeter", and at a ratio of 2 "meter-vumeter@2x",
        // so each scale has references of its own.
        const QString name = "meter-" + QString::fromLatin1(c.name).remove("AudioProcessor").toLower()
                             + (ratio == 1 ? QString() : QStringLiteral("@%1x").arg(ratio));
        // Not fatal, so one differing drawing does not keep the remaining meters from being
        // compared.
        EXPECT_TRUE(compareWithReference(editor->view()->grab().toImage(), name));
    }
}
