// The loop bar in a real window over sox-made files: the loop selector,
// nudges to samples and zero crossings, drags, zoom, the strips against
// sox's samples, and degenerate inputs.

#include "platform/foundation/UndoManager.h"
#include "platform/ui/QBLSlider.h"
#include "project/arrangement/QBLWaveformBuffer.h"
#include "project/bars/LoopBar.h"
#include "project/bars/LoopBarWaveform.h"
#include "project/document/Channel.h"
#include "project/document/Label.h"
#include "tests/project/bars/BarsTestSupport.h"
#include "tests/support/UiTestSupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QWheelEvent>
#include <QToolButton>

#include <cmath>

using namespace BarsTest;

namespace {

constexpr double Rate = 44100;

struct LoopFixture : Fixture {
    // The base class has to be named here, since this bar() hides the template of the same name.
    LoopBar& bar() { return Fixture::bar<LoopBar>("LoopBar"); }
    // Without a name the label's "name" is left unset, which is how the selector's title for
    // unnamed loops gets tested.
    std::shared_ptr<Label> addLoop(const std::shared_ptr<Layer>& layer, double location, double length,
                                   const QString& name = {})
    {
        auto label = Label::labelWithProperties({{"type", "loop"}, {"location", location}, {"length", length}});
        if (!name.isEmpty())
            label->setValueForUndefinedKey(name, "name");
        // An index equal to the count appends, so a layer's loops keep the order they were added
        // in and the tests can address them by index.
        layer->insertLabels({label}, IndexSet(layer->countOfLabels()));
        return label;
    }
    QStringList selectorItems()
    {
        QStringList items;
        for (int i = 0; i < bar().loopSelectorPopup()->count(); ++i)
            items << bar().loopSelectorPopup()->itemText(i);
        return items;
    }
};

// Frames k where sox's samples change sign between k - 1 and k.
std::vector<int64_t> crossings(const std::vector<float>& samples)
{
    std::vector<int64_t> frames;
    // Starts at 1 because each sample is compared with the one before it; fewer than two samples
    // give no crossings. The samples 0.5, 0.5, -0.5 give frame 2, the first frame with the new
    // sign. A plain 0 counts as positive.
    for (size_t k = 1; k < samples.size(); ++k)
        if (std::signbit(samples[k]) != std::signbit(samples[k - 1]))
            frames.push_back(int64_t(k));
    return frames;
}

}  // namespace

// The steps build on one another: each starts from the labels and the shown loop that the step
// before left.
TEST(LoopBar, TheSelectorFollowsTheCurrentLayersLoops)
{
    LoopFixture f;
    const auto assets = f.import({"sine.wav"});
    const auto layer = f.addLayer(assets.value(0));
    f.workspace()->setCurrentLayer(layer);
    LoopBar& bar = f.bar();
    QComboBox* selector = bar.loopSelectorPopup();

    // With no loops the list still holds one item, a placeholder, so the selector has to be
    // disabled to keep it from being chosen.
    EXPECT_EQ(f.selectorItems(), QStringList{"No Loops"});
    EXPECT_FALSE(selector->isEnabled());
    EXPECT_FALSE(bar.isExpanded());

    // A loop added to a collapsed bar expands it and is shown.
    const auto first = f.addLoop(layer, 0.1, 0.5);
    EXPECT_TRUE(bar.isExpanded());
    EXPECT_EQ(bar.loop(), first);
    EXPECT_EQ(f.selectorItems(), QStringList{"Unnamed Loop"});
    EXPECT_TRUE(selector->isEnabled());
    // Another keeps the shown one and is listed; renaming retitles.
    const auto second = f.addLoop(layer, 1, 0.5, "B");
    EXPECT_EQ(bar.loop(), first);
    first->setValueForUndefinedKey("A", "name");
    EXPECT_EQ(f.selectorItems(), (QStringList{"A", "B"}));
    EXPECT_EQ(selector->currentIndex(), 0);
    selector->setCurrentIndex(1);
    // The handler is called directly, so the check below does not depend on setCurrentIndex()
    // alone reaching it.
    bar.loopSelectorDidChange();
    EXPECT_EQ(bar.loop(), second);

    // Removing the shown loop clears it; the others stay listed.
    layer->removeLabelsAtIndexes(IndexSet(1));
    // Index 1 is "B", the shown loop. The bar does not fall back to "A": nothing is shown and the
    // index is -1, although "A" can still be chosen.
    EXPECT_EQ(bar.loop(), nullptr);
    EXPECT_EQ(f.selectorItems(), QStringList{"A"});
    EXPECT_EQ(selector->currentIndex(), -1);
    // A type change selects anew.
    first->setType("marker");
    // "A" was the only loop left, so as a marker it leaves the list empty and the placeholder
    // returns. Turned back into a loop it is shown at once, unlike after the removal above.
    EXPECT_EQ(bar.loop(), nullptr);
    EXPECT_EQ(f.selectorItems(), QStringList{"No Loops"});
    first->setType("loop");
    EXPECT_EQ(bar.loop(), first);

    // Another current layer shows its own first loop.
    const auto other = f.addLayer(assets.value(0));
    const auto otherLoop = f.addLoop(other, 0.2, 0.2, "C");
    f.workspace()->setCurrentLayer(other);
    EXPECT_EQ(bar.loop(), otherLoop);
    EXPECT_EQ(f.selectorItems(), QStringList{"C"});

    // Detached, the bar and its strips observe nothing.
    bar.setContentArea(nullptr);
    EXPECT_EQ(bar.loop(), nullptr);
    // The strips observe on their own account, so each one has to let go when the bar is detached.
    for (LoopBarWaveform* strip : {bar.preLoopStartLayer(), bar.postLoopStartLayer(), bar.preLoopEndLayer(),
                                   bar.postLoopEndLayer()})
        EXPECT_EQ(strip->observationCount(), 0u);
}

TEST(LoopBar, NudgesMoveByASampleOrToSoxsZeroCrossings)
{
    LoopFixture f;
    const auto assets = f.import({"square.wav"});
    const auto layer = f.addLayer(assets.value(0));
    // A channel without edits answers 0 to the searches: it is passed over.
    layer->insertChannels({Channel::channel()}, IndexSet(1));
    f.workspace()->setCurrentLayer(layer);
    LoopBar& bar = f.bar();
    const std::vector<int64_t> zero = crossings(samples(Files::path("square.wav")));
    // The steps below index zero[2] and need crossings on both sides of the loop's edges; a file
    // read wrongly stops the test here.
    ASSERT_GE(zero.size(), 10u);
    // Where the arrangement ends, in seconds: next() answers this when no crossing follows, and
    // neither edge may go beyond it.
    const double end = 0.1;

    const auto loop = f.addLoop(layer, 0.02, 0.05);
    ASSERT_EQ(bar.loop(), loop);
    const auto start = [&] { return loop->location(); };
    const auto loopEnd = [&] { return loop->location() + loop->length(); };
    // Strictly later than t, so an edge already on a crossing moves on to the following one
    // instead of staying put.
    const auto next = [&](double t) {
        for (int64_t k : zero)
            if (double(k) / Rate > t)
                return double(k) / Rate;
        return end;
    };
    // The crossings ascend, so the last one to pass the test is the nearest before t. With none
    // before t the answer is 0, the arrangement's start.
    const auto previous = [&](double t) {
        double found = 0;
        for (int64_t k : zero)
            if (double(k) / Rate < t)
                found = double(k) / Rate;
        return found;
    };

    // 0.02 s is frame 882, so one step later is 883 and the step back must land on 882 again. The
    // loop's end, at frame 3087, then goes to 3086.
    bar.changeLoopStart(LoopBar::SampleLater);
    EXPECT_NEAR(start(), 0.02 + 1 / Rate, 1e-12);
    bar.changeLoopStart(LoopBar::SampleEarlier);
    EXPECT_NEAR(start(), 0.02, 1e-12);
    bar.changeLoopEnd(LoopBar::SampleEarlier);
    EXPECT_NEAR(loopEnd(), 0.07 - 1 / Rate, 1e-12);

    // Worked out before the click, because start() reads the loop as it is at that moment. The
    // buttons are indexed by the same values that changeLoopStart() and changeLoopEnd() take.
    double expected = next(start());
    bar.startButtons().at(LoopBar::NextZeroCrossing)->click();
    EXPECT_NEAR(start(), expected, 1e-9);
    expected = previous(start());
    bar.changeLoopStart(LoopBar::PreviousZeroCrossing);
    EXPECT_NEAR(start(), expected, 1e-9);
    expected = next(loopEnd());
    bar.endButtons().at(LoopBar::NextZeroCrossing)->click();
    EXPECT_NEAR(loopEnd(), expected, 1e-9);

    // The end's previous crossing never passes the start; the next crossing
    // never passes the arrangement's end.
    loop->setStart(double(zero[2] + 1) / Rate);
    // The start lies one frame after a crossing and the end ten frames after the start. With no
    // crossing in between, the search from the end finds zero[2], which is before the start, so
    // the end must stop at the start and leave a length of 0.
    loop->setEnd(double(zero[2] + 11) / Rate);
    bar.changeLoopEnd(LoopBar::PreviousZeroCrossing);
    EXPECT_NEAR(loopEnd(), start(), 1e-12);
    // The end is moved first: the loop still lies near the third crossing, and a start moved to
    // three samples before 0.1 s would pass its end.
    loop->setEnd(end - 2 / Rate);
    loop->setStart(end - 3 / Rate);
    bar.changeLoopStart(LoopBar::NextZeroCrossing);
    bar.changeLoopEnd(LoopBar::NextZeroCrossing);
    EXPECT_LE(start(), end + 1e-12);
    EXPECT_LE(loopEnd(), end + 1e-12);
    // Other segments do nothing.
    const double before = start();
    // The segments are 0 to 3. The comparison is exact because the location must not be written at
    // all, not even with a rounded value.
    bar.changeLoopStart(7);
    bar.changeLoopStart(-1);
    EXPECT_EQ(start(), before);
}

TEST(LoopBar, DragsMoveOneEdgeASamplePerPointInOneUndoStep)
{
    LoopFixture f;
    const auto assets = f.import({"sine.wav"});
    const auto layer = f.addLayer(assets.value(0));
    f.workspace()->setCurrentLayer(layer);
    LoopBar& bar = f.bar();
    bar.setExpanded(true);
    processEvents();
    const auto loop = f.addLoop(layer, 0.5, 1.0);
    LoopBarWaveformView& view = *bar.waveformView();
    view.commit();
    // The seam between the two halves. Pointer positions below are measured from it: a press to
    // its right takes hold of the start, one to its left the end.
    const double mid = bar.postLoopStartLayer()->frame().x();
    ASSERT_GT(mid, 20);
    UndoManager& undo = *f.workspace()->undoManager();
    // Emptied after the loop is added, so that the drag's step is the only one left to undo.
    undo.removeAllActions();

    // Right half: the start; 10 points right is 10 samples earlier.
    pressDragRelease(view, {mid + 10, 20}, {{mid + 15, 20}, {mid + 20, 20}});
    // Pressed at +10 and released at +20, the drag covers 10 points in two moves. The start goes
    // 10 samples earlier while the end stays at 1.5 s, so the length must grow by the same 10
    // samples.
    EXPECT_NEAR(loop->location(), 0.5 - 10 / Rate, 1e-9);
    EXPECT_NEAR(loop->location() + loop->length(), 1.5, 1e-9);
    ASSERT_TRUE(undo.canUndo());
    undo.undo();
    EXPECT_NEAR(loop->location(), 0.5, 1e-12);
    // One undo took back both moves; a step recorded for each move would leave another here.
    EXPECT_FALSE(undo.canUndo());
    // Left half: the end.
    pressDragRelease(view, {mid - 30, 20}, {{mid - 40, 20}});
    // Ten points to the left put the end 10 samples later: as with the start, the waveform follows
    // the pointer.
    EXPECT_NEAR(loop->location() + loop->length(), 1.5 + 10 / Rate, 1e-9);
    EXPECT_NEAR(loop->location(), 0.5, 1e-12);
}

TEST(LoopBar, ZoomStaysWithinZeroAndOne)
{
    LoopFixture f;
    LoopBar& bar = f.bar();
    struct Case {
        const char* what;
        std::function<void()> act;
        float expected;
    };
    const auto wheel = [&](double deltaY, Qt::KeyboardModifiers modifiers, MouseEvent::Phase phase) {
        MouseEvent e = mouseEvent(MouseEvent::Type::ScrollWheel, {10, 10}, 0, modifiers);
        e.deltaY = deltaY;
        e.phase = phase;
        bar.scrollWheel(e);
    };
    // The order matters, as each case starts from the zoom the last one left. From 0, a wheel
    // delta of -5 with Option gives 0.125, and without Option nothing changes. From the limit of
    // 1, a gesture of 500 with Option and Shift gives 0.5, and with Option alone it stays there. A
    // magnification of 0.2 with Shift then gives 0.6, which the same gesture without Shift leaves
    // alone.
    const Case cases[] = {
        {"set", [&] { bar.setZoom(0.25f); }, 0.25f},
        {"above", [&] { bar.setZoom(3); }, 1},
        {"below", [&] { bar.setZoom(-2); }, 0},
        {"not a number", [&] { bar.setZoom(std::nanf("")); }, 0},
        {"wheel with Option", [&] { wheel(-5, Modifier::Option, MouseEvent::Phase::None); }, 0.125f},
        {"wheel without Option", [&] { wheel(-5, Qt::NoModifier, MouseEvent::Phase::None); }, 0.125f},
        {"huge wheel", [&] { wheel(-1e6, Modifier::Option, MouseEvent::Phase::None); }, 1},
        {"gesture with Option and Shift", [&] { wheel(500, Modifier::Option | Modifier::Shift, MouseEvent::Phase::Changed); }, 0.5f},
        {"gesture with Option only", [&] { wheel(500, Modifier::Option, MouseEvent::Phase::Changed); }, 0.5f},
        {"magnify with Shift", [&] {
             MouseEvent e = mouseEvent(MouseEvent::Type::Magnify, {10, 10}, 0, Modifier::Shift);
             e.magnification = 0.2;
             bar.magnify(e);
         }, 0.6f},
        {"magnify without Shift", [&] {
             MouseEvent e = mouseEvent(MouseEvent::Type::Magnify, {10, 10}, 0);
             e.magnification = 0.2;
             bar.magnify(e);
         }, 0.6f},
    };
    for (const Case& c : cases) {
        c.act();
        EXPECT_FLOAT_EQ(bar.zoom(), c.expected) << c.what;
        // The slider is compared as well, so a zoom set by wheel or gesture cannot leave the
        // control showing another value.
        EXPECT_FLOAT_EQ(bar.zoomSlider()->floatValue(), c.expected) << c.what;
    }

    // A wheel turned with Option and Control goes on to the enclosing views.
    const auto turn = [&](Qt::KeyboardModifiers modifiers) {
        // A real Qt event, one notch of 120 units, sent to the view, so the way from Qt to the bar
        // is tested too and not just scrollWheel().
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        // Cleared first, so that isAccepted() tells what the receivers did and not how the event
        // was created.
        event.setAccepted(false);
        QCoreApplication::sendEvent(bar.waveformView(), &event);
        return event.isAccepted();
    };
    bar.setZoom(0.5f);
    EXPECT_FALSE(turn(Modifier::Option | Modifier::Control));
    EXPECT_FLOAT_EQ(bar.zoom(), 0.5f);
    EXPECT_TRUE(turn(Modifier::Option));
    EXPECT_LT(bar.zoom(), 0.5f);
}

TEST(LoopBarWaveform, StripsShowSoxsSamplesOnePerPoint)
{
    LoopFixture f;
    const auto assets = f.import({"sine.wav"});
    const auto layer = f.addLayer(assets.value(0));
    f.workspace()->setCurrentLayer(layer);
    LoopBar& bar = f.bar();
    const auto loop = f.addLoop(layer, 0.5, 1.0);
    const std::vector<float> sox = samples(Files::path("sine.wav"));
    struct Case {
        LoopBarWaveform* strip;
        int64_t first;  // the frame of the strip's first point
    };
    const int n = 200;
    // A strip before an edge ends at that edge, one after it begins there. With 200 points and the
    // start at frame 22050, the first strip begins at 21850 and the second at 22050; the end's two
    // begin at 65950 and 66150.
    const Case cases[] = {{bar.preLoopStartLayer(), int64_t(0.5 * Rate) - n},
                          {bar.postLoopStartLayer(), int64_t(0.5 * Rate)},
                          {bar.preLoopEndLayer(), int64_t(1.5 * Rate) - n},
                          {bar.postLoopEndLayer(), int64_t(1.5 * Rate)}};
    for (float level : {1.0f, 0.5f}) {
        layer->setLevel(level);
        for (const Case& c : cases) {
            c.strip->setFrame(QRectF(0, 0, n, 40));
            // In the second round the frame is the same as before, so the changed level by itself
            // must have made the strip read its samples again.
            c.strip->displayIfNeeded();
            const auto buffer = c.strip->waveformBuffer();
            ASSERT_TRUE(buffer);
            ASSERT_EQ(buffer->frames(), uint64_t(n));
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR(buffer->positiveValueAtFrame(uint64_t(i)), level * sox[size_t(c.first + i)], 1e-6)
                    << "level " << level << " point " << i;
            EXPECT_EQ(c.strip->waveformStyle(), "line");
        }
    }
    // The strips outside the loop are drawn at a quarter of full opacity, the ones inside are
    // opaque. QColor keeps alpha as an integer, so 0.25 is only met approximately.
    EXPECT_NEAR(bar.preLoopStartLayer()->color().alphaF(), 0.25, 1e-3);
    EXPECT_NEAR(bar.postLoopEndLayer()->color().alphaF(), 0.25, 1e-3);
    EXPECT_EQ(bar.postLoopStartLayer()->color().alphaF(), 1.0f);
    // The buffer is kept while wide enough.
    const auto kept = bar.postLoopStartLayer()->waveformBuffer();
    // Narrowed from 200 points to 50, the strip must still hold the same buffer object, not an
    // equal new one.
    bar.postLoopStartLayer()->setFrame(QRectF(0, 0, 50, 40));
    bar.postLoopStartLayer()->displayIfNeeded();
    EXPECT_EQ(bar.postLoopStartLayer()->waveformBuffer(), kept);
    (void)loop;
}

TEST(LoopBar, DegenerateInputsStoreNothingNonFinite)
{
    LoopFixture f;
    const auto assets = f.import({"sine.wav"});
    LoopBar& bar = f.bar();
    const auto silent = f.addLayer(nullptr);  // no audio: no rate
    silent->insertChannels({Channel::channel()}, IndexSet(0));
    f.workspace()->setCurrentLayer(silent);
    const auto loop = f.addLoop(silent, 0.5, 1.0);
    ASSERT_EQ(bar.loop(), loop);
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    // These run in order on one workspace. The last case makes another layer current, so it has to
    // stay last: the ones before it act on the loop of the layer without audio.
    const Case cases[] = {
        {"nudges", [&] {
             for (int s = 0; s < 4; ++s) {
                 bar.changeLoopStart(s);
                 bar.changeLoopEnd(s);
             }
         }},
        {"drag", [&] {
             LoopBarWaveformView& view = *bar.waveformView();
             // Without a rate a point stands for no length of time, and dividing by a rate of 0
             // would store an infinite or undefined location.
             pressDragRelease(view, {30, 10}, {{60, 10}});
         }},
        {"strips of no width", [&] {
             for (LoopBarWaveform* s : {bar.preLoopStartLayer(), bar.postLoopEndLayer()}) {
                 s->setFrame(QRectF(0, 0, 0, 40));
                 s->displayIfNeeded();
             }
         }},
        {"strips without a rate", [&] {
             bar.postLoopStartLayer()->setFrame(QRectF(0, 0, 100, 40));
             bar.postLoopStartLayer()->displayIfNeeded();
             // With no rate there are no frames to choose, so the strip is left without a buffer;
             // code that reads the buffer has to allow for null.
             EXPECT_FALSE(bar.postLoopStartLayer()->waveformBuffer());
         }},
        {"a loop of length 0 with audio", [&] {
             const auto layer = f.addLayer(assets.value(0));
             f.workspace()->setCurrentLayer(layer);
             // Both edges lie at 0, where a step earlier would turn negative and the strip before
             // the start has no samples to show.
             f.addLoop(layer, 0, 0);
             for (int s = 0; s < 4; ++s) {
                 bar.changeLoopStart(s);
                 bar.changeLoopEnd(s);
             }
             bar.preLoopStartLayer()->setFrame(QRectF(0, 0, 100, 40));
             bar.preLoopStartLayer()->displayIfNeeded();
         }},
    };
    for (const Case& c : cases) {
        c.act();
        // Goes through the labels of every layer, so the loop that the last case adds is checked
        // too.
        for (const auto& layer : f.workspace()->layers())
            for (const auto& label : layer->labels()) {
                EXPECT_TRUE(std::isfinite(label->location())) << c.what;
                EXPECT_TRUE(std::isfinite(label->length())) << c.what;
            }
        // The loop without a rate must keep its values through all cases: being finite is not
        // enough, since a nudge or drag could also store a wrong finite time.
        EXPECT_NEAR(loop->location(), 0.5, 1e-12) << c.what;
        EXPECT_NEAR(loop->length(), 1.0, 1e-12) << c.what;
    }
}
