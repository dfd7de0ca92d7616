// Labels and automations on the waveform: label heads dragged, hidden,
// locked, stacked, opened and handled from their menu; what sits in the
// ruler band and the edit strips' colours; automation ranges drawn with
// their curve and handles, points added, moved and removed; the automation
// start and end bars dragged and opening their inspectors. Presses go
// through the waveform view as its host receives them; time runs on a fake
// clock.

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/UndoManager.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ShapeLayer.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Arrangement.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Shape.h"
#include "project/document/ValueMap.h"
#include "project/document/Workspace.h"
#include "project/popovers/AutomationPopoverContent.h"
#include "project/popovers/FadePopoverContent.h"
#include "project/popovers/LabelPopoverContent.h"
#include "project/waveform/WaveformAutomationLayers.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformEditLayers.h"
#include "project/waveform/WaveformPlaybackBar.h"
#include "project/waveform/WaveformRulers.h"
#include "project/waveform/WaveformLabel.h"
#include "project/waveform/WaveformLocationPopover.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/BarCursors.h"
#include "project/window/ContentArea.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/ScopedApplicationFont.h"
#include "tests/support/TestProcess.h"
#include "tests/support/UiTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using Type = MouseEvent::Type;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Command = Qt::ControlModifier;
constexpr auto Option = Qt::AltModifier;
constexpr double Point = 1.0 / 128;  // seconds per point

// A document with one stereo layer of a 48 kHz 100 Hz sine, shown 1024
// points wide, eight seconds in view from 0: one point is 1/128 s. Snapping
// is off so that drags land where the pointer goes.
struct Fixture {
    FakeClock clock;
    WindowFixture window;
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<Layer> layer;
    QPointF last;

    explicit Fixture(double seconds = 30)
    {
        QString key;
        const int frames = int(48000 * seconds);
        QByteArray data(int(sizeof(float)) * frames, 0);
        auto* samples = reinterpret_cast<float*>(data.data());
        for (int i = 0; i < frames; ++i)
            samples[i] = float(0.5 * std::sin(2 * M_PI * 100 * i / 48000.0 + 0.3));
        assets->addAssetData(data, 48000, &key);
        layer = DocumentTest::makeLayer(2);
        layer->arrangement()->setAssetController(assets);
        for (int c = 0; c < 2; ++c) {
            auto edit = DocumentTest::makeEdit(0, seconds);
            edit->setAssetKey(key);
            layer->objectInChannelsAtIndex(c)->insertEdits({edit}, IndexSet(0));
        }
        ws()->insertLayers({layer}, IndexSet(0));
        ws()->setCurrentLayer(layer);
        view()->setFixedSize(1054, 300);
        processEvents();
        show(0, 8);
        bar().setSnap("off");
        view()->commit();
    }
    WaveformBar& bar()
    {
        return *dynamic_cast<WaveformBar*>(window.window->contentArea()->barForClassName("WaveformBar"));
    }
    WaveformWaveformView* view() { return bar().waveformView(); }
    std::shared_ptr<Workspace> ws() { return window.document->currentWorkspace(); }
    Popover* popover() { return window.window->popover(); }
    void show(double location, double length)
    {
        ws()->setSuspendWaveformDisplayLocationQuantizing(true);
        ws()->setWaveformDisplayLength(length);
        ws()->setWaveformDisplayLocation(location);
        ws()->setSuspendWaveformDisplayLocationQuantizing(false);
    }
    void press(QPointF p, Qt::KeyboardModifiers m = {}, int clicks = 1)
    {
        last = p;
        view()->dispatchMouseEvent(mouseEvent(Type::LeftMouseDown, p, clicks, m));
    }
    void drag(QPointF p, Qt::KeyboardModifiers m = {})
    {
        MouseEvent e = mouseEvent(Type::LeftMouseDragged, p, 0, m);
        e.deltaX = p.x() - last.x();
        e.deltaY = last.y() - p.y();
        last = p;
        view()->dispatchMouseEvent(e);
    }
    void release(Qt::KeyboardModifiers m = {}) { view()->dispatchMouseEvent(mouseEvent(Type::LeftMouseUp, last, 1, m)); }
    void click(QPointF p, Qt::KeyboardModifiers m = {}, int clicks = 1)
    {
        press(p, m, clicks);
        release(m);
    }
    std::shared_ptr<Label> addLabel(const QString& type, double location, double length = 0,
                                    const std::shared_ptr<Layer>& to = nullptr)
    {
        auto label = Label::labelWithProperties({{"type", type}, {"location", location}, {"length", length}});
        const auto target = to ? to : layer;
        target->insertLabels({label}, IndexSet(IndexSet::Index(target->labels().size())));
        ws()->undoManager()->removeAllActions();
        view()->commit();
        return label;
    }
    std::shared_ptr<WaveformLabel> labelLayer(const Label* label, const QString& key)
    {
        for (const auto& l : bar().labelLayers())
            if (l->label().get() == label && l->valueKey() == key)
                return l;
        return nullptr;
    }
    // The middle of a label's head, in host points.
    QPointF head(const Label* label, const QString& key)
    {
        const auto l = labelLayer(label, key);
        return l->headLayer()->convertRectToLayer(l->headLayer()->bounds(), nullptr).center();
    }
    void undo() { ws()->undoManager()->undo(); }

    // An automation of a phase-inversion effect (or a fade) on `to`, with a
    // segmented map through `points`.
    std::shared_ptr<Automation> addAutomation(double location, double length, const QList<QPointF>& points,
                                              bool fade = false, const std::shared_ptr<Layer>& to = nullptr)
    {
        const auto target = to ? to : layer;
        std::shared_ptr<Effect> effect;
        std::shared_ptr<Automation> automation;
        if (fade) {
            effect = Shape::shape()->fadeEffect(location, length);
            automation = std::dynamic_pointer_cast<Automation>(effect->objectInAutomationsAtIndex(0));
        } else {
            effect = Effect::effect();
            effect->setSettings({{"class", "InvertPhaseAudioProcessor"}});
            automation = Automation::automation();
            automation->setLocation(location);
            automation->setLength(length);
            effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
        }
        const auto map = automation->documentValueMap();
        map->setType("segmented");
        if (map->countOfControlPoints() > 0)
            map->removeControlPointsAtIndexes(IndexSet(IndexSet::Range{0, IndexSet::Index(map->countOfControlPoints())}));
        for (const QPointF& p : points) {
            auto point = std::make_shared<ControlPoint>();
            point->setPoint(p);
            map->insertObjectInControlPointsAtIndex(point, map->countOfControlPoints());
        }
        target->insertEffects({effect}, IndexSet(IndexSet::Index(target->effects().size())));
        ws()->undoManager()->removeAllActions();
        view()->commit();
        return automation;
    }
    template <class T>
    std::shared_ptr<T> automationLayer(const QBLAudioAutomation* automation)
    {
        for (const auto& l : bar().automationLayers())
            if (l->automation().get() == automation)
                if (auto t = std::dynamic_pointer_cast<T>(l))
                    return t;
        return nullptr;
    }
    QPointF hostPoint(const GraphicsLayer& l, QPointF p) { return l.convertPointToLayer(p, nullptr); }
    // The handle of the map's point `i`.
    QPointF handlePoint(const WaveformAutomationRange& range, qsizetype i)
    {
        const auto point = range.valueMap()->objectInControlPointsAtIndex(i);
        for (const auto& h : range.handles())
            if (h->controlPoint() == point)
                return h->superlayer()->convertPointToLayer(h->position(), nullptr);
        ADD_FAILURE() << "no handle for point " << i;
        return {};
    }
    QPointF barHead(const WaveformAutomationBar& b)
    {
        return b.headLayer()->convertRectToLayer(b.headLayer()->bounds(), nullptr).center();
    }
};

}  // namespace

// ---- labels

TEST(WaveformLabels, DragsTableWithOneUndoEach)
{
    Fixture f;
    struct Case {
        const char* name;
        const char* type;
        const char* key;
        double dx;  // points
        Qt::KeyboardModifiers modifiers;
        double location, length;
    };
    // Labels start at 2 (ranges 2 to 4).
    const Case cases[] = {
        {"marker", "marker", "location", 128, {}, 3, 0},
        {"Shift leaves a point label alone", "cue", "location", 128, Shift, 3, 0},
        {"start", "region", "start", -128, {}, 1, 3},
        {"start past the end", "region", "start", 384, {}, 4, 0},
        {"end", "loop", "end", 128, {}, 2, 3},
        {"end before the start", "loop", "end", -384, {}, 2, 0},
        {"start with Shift moves the range", "track", "start", 128, Shift, 3, 2},
        {"end with Shift moves the range", "take", "end", 128, Shift, 3, 2},
        {"Shift-drag stops at 0", "event", "end", -400, Shift, 0, 2},
    };
    for (const Case& c : cases) {
        const bool range = Label::isRangeLabelForType(c.type);
        const auto label = f.addLabel(c.type, 2, range ? 2 : 0);
        const QPointF h = f.head(label.get(), c.key);
        f.press(h, c.modifiers);
        ASSERT_TRUE(f.view()->isTracking()) << c.name;
        f.drag(QPointF(h.x() + c.dx, h.y()), c.modifiers);
        f.release(c.modifiers);
        EXPECT_NEAR(label->location(), c.location, 0.5 * Point + 1e-9) << c.name;
        EXPECT_NEAR(label->length(), c.length, 0.5 * Point + 1e-9) << c.name;
        f.undo();
        EXPECT_EQ(label->location(), 2) << c.name << ": one undo";
        EXPECT_EQ(label->length(), range ? 2 : 0) << c.name;
        f.layer->removeLabelsAtIndexes(IndexSet(0));
    }

    // Shift let go mid-drag: the start and then the location change, and
    // one undo still puts both back.
    const auto region = f.addLabel("region", 2, 2);
    const QPointF h = f.head(region.get(), "end");
    f.press(h);
    f.drag(QPointF(h.x() + 128, h.y()), Shift);
    f.drag(QPointF(h.x() + 256, h.y()));
    f.drag(QPointF(h.x() - 128, h.y()), Shift);
    f.release();
    EXPECT_NE(region->location(), 2);
    f.undo();
    EXPECT_EQ(region->location(), 2);
    EXPECT_EQ(region->length(), 2);
}

TEST(WaveformLabels, LockedHiddenAndOtherLayers)
{
    Fixture f;
    WaveformBar& bar = f.bar();
    const auto marker = f.addLabel("marker", 2);
    const auto layer = f.labelLayer(marker.get(), "location");
    GraphicsLayer* root = f.view()->rootLayer().get();

    // Locked: the dot shows and a drag moves nothing. An end made unlocked
    // has no dot until it is locked.
    const auto dots = [&] {
        return std::count_if(layer->sublayers().begin(), layer->sublayers().end(), [](const auto& s) {
            return dynamic_cast<const ShapeLayer*>(s.get()) && !s->isHidden();
        });
    };
    EXPECT_EQ(layer->sublayers().size(), 2u);
    marker->setValueForUndefinedKey(true, "locked");
    EXPECT_EQ(dots(), 1);
    EXPECT_FALSE(layer->lockLayer()->isHidden());
    QPointF h = f.head(marker.get(), "location");
    f.press(h);
    EXPECT_FALSE(f.view()->isTracking());
    f.drag(QPointF(h.x() + 100, h.y()));
    f.release();
    EXPECT_EQ(marker->location(), 2);
    marker->setValueForUndefinedKey(false, "locked");
    EXPECT_EQ(dots(), 0);
    EXPECT_TRUE(layer->lockLayer()->isHidden());

    struct Case {
        const char* name;
        std::function<void()> hide, show;
    };
    const Case cases[] = {
        {"type not shown", [&] { bar.removeLabelTypesObject("marker"); }, [&] { bar.addLabelTypesObject("marker"); }},
        {"layer disabled", [&] { f.layer->setEnabled(false); }, [&] { f.layer->setEnabled(true); }},
        {"outside the span", [&] { f.show(3, 8); }, [&] { f.show(0, 8); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(root->hitTest(h), layer.get()) << c.name;
        c.hide();
        EXPECT_TRUE(layer->isHidden()) << c.name;
        EXPECT_NE(root->hitTest(h), layer.get()) << c.name;
        c.show();
        EXPECT_FALSE(layer->isHidden()) << c.name;
    }
    // The line below the head takes no press.
    EXPECT_NE(root->hitTest(QPointF(h.x(), 100)), layer.get());

    // Another layer's label: dimmed, still draggable.
    auto other = DocumentTest::makeLayer(1);
    f.ws()->insertLayers({other}, IndexSet(1));
    const auto cue = f.addLabel("cue", 5, 0, other);
    EXPECT_DOUBLE_EQ(f.labelLayer(cue.get(), "location")->opacity(), 0.3);
    EXPECT_DOUBLE_EQ(layer->opacity(), 1);
    h = f.head(cue.get(), "location");
    f.press(h);
    f.drag(QPointF(h.x() + 64, h.y()));
    f.release();
    EXPECT_NEAR(cue->location(), 5.5, 0.5 * Point + 1e-9);

    // A label of a type the program does not know gets a plain head.
    const auto odd = Label::labelWithProperties({{"type", "bogus"}, {"location", 1.0}});
    f.layer->insertLabels({odd}, IndexSet(1));
    bar.addLabelTypesObject("bogus");
    const auto oddLayer = f.labelLayer(odd.get(), "location");
    ASSERT_TRUE(oddLayer);
    EXPECT_TRUE(oddLayer->headLayer()->contents().isNull());
    EXPECT_FALSE(oddLayer->isHidden());
    f.view()->commit();
}

TEST(WaveformLabels, EndsFollowTheViewThroughResizes)
{
    // A resize reaches the view as a move (its new size already set, its
    // layers not yet) and then a resize: the ends stand where the time
    // ruler puts their times after both, in both directions.
    Fixture f;
    const auto marker = f.addLabel("marker", 2);
    const auto range = f.addLabel("region", 5, 1.5);
    f.view()->setMinimumSize(0, 0);
    f.view()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    for (const int width : {1054, 700, 1300, 1054}) {
        // As the frame views place their children.
        f.view()->setGeometry(QRect(f.view()->pos(), QSize(width, 300)));
        processEvents();
        f.view()->commit();
        for (const auto& [label, key, time] : {std::tuple(marker.get(), "location", 2.0),
                                               std::tuple(range.get(), "start", 5.0),
                                               std::tuple(range.get(), "end", 6.5)}) {
            const auto end = f.labelLayer(label, key);
            ASSERT_TRUE(end) << width << " " << key;
            EXPECT_EQ(end->position().x(), std::floor(f.bar().positionForLocation(time)) + 15.5) << width << " " << key;
        }
    }
}

TEST(WaveformLabels, PopoversOpenCloseAndFollow)
{
    Fixture f;
    const auto region = f.addLabel("region", 2, 2);
    region->setValueForUndefinedKey("Verse", "name");
    f.ws()->undoManager()->removeAllActions();
    const auto start = f.labelLayer(region.get(), "start");
    Popover* popover = f.popover();

    // The location popover while dragging: titled, following, closed after.
    const QPointF h = f.head(region.get(), "start");
    f.press(h);
    f.drag(QPointF(h.x() + 64, h.y()));
    WaveformLocationPopover* location = f.bar().locationPopover();
    ASSERT_TRUE(location);
    EXPECT_TRUE(location->popover().isShown());
    EXPECT_EQ(location->titleText()->text(), QString::fromUtf8("\u201CVerse\u201D start"));
    const QRectF first = location->popover().positioningRect();
    f.drag(QPointF(h.x() + 128, h.y()));
    EXPECT_EQ(location->popover().positioningRect().left() - first.left(), 64);
    f.release();
    EXPECT_FALSE(location->popover().isShown());
    f.undo();

    // A double click opens the label popover with the label; a click on
    // the head closes it and drags nothing; closing clears the content.
    f.click(f.head(region.get(), "start"), {}, 2);
    ASSERT_TRUE(popover->isShown());
    EXPECT_EQ(popover->delegate(), start.get());
    const auto content = std::dynamic_pointer_cast<LabelPopoverContent>(popover->contentViewController());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->label(), region);
    EXPECT_EQ(content->workspace(), f.ws());
    // It follows the head.
    const QRectF before = popover->positioningRect();
    region->setLocation(2.5);
    EXPECT_NE(popover->positioningRect(), before);
    f.press(f.head(region.get(), "start"));
    EXPECT_FALSE(popover->isShown());
    EXPECT_FALSE(f.view()->isTracking());
    f.release();
    EXPECT_EQ(content->label(), nullptr);
    EXPECT_EQ(content->workspace(), nullptr);
    EXPECT_EQ(popover->delegate(), nullptr);

    // A locked label still opens; the popover closes when its layer stops
    // being current.
    region->setValueForUndefinedKey(true, "locked");
    f.click(f.head(region.get(), "start"), {}, 2);
    ASSERT_TRUE(popover->isShown());
    auto other = DocumentTest::makeLayer(1);
    f.ws()->insertLayers({other}, IndexSet(1));
    f.ws()->setCurrentLayer(other);
    EXPECT_FALSE(popover->isShown());
}

TEST(WaveformLabels, MenuValidatesAndActs)
{
    Fixture f;
    const auto marker = f.addLabel("marker", 2);
    const auto region = f.addLabel("region", 3, 1);
    const auto l = f.labelLayer(marker.get(), "location");
    const auto r = f.labelLayer(region.get(), "start");
    QMenu* menu = l->menuForEvent(mouseEvent(Type::RightMouseDown, f.head(marker.get(), "location")));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu, WaveformLabel::menu()) << "one menu for the class";
    emit menu->aboutToShow();
    QStringList enabled;
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->isEnabled())
            enabled << a->property("sonavelAction").toString();
    EXPECT_EQ(enabled, QStringList({"lock:", "cut:", "copy:", "delete:", "splice:", "quantizeToZeroes:",
                                    "quantizeToTimeUnits:", "quantizeToGrid:", ""}));

    struct Case {
        const char* action;
        QVariant represented;
        bool marker, region;
    };
    const Case cases[] = {
        {"lock:", {}, true, true},
        {"unlock:", {}, false, false},
        {"convertTo:", "cue", true, true},
        {"convertTo:", "loop", false, true},
        {"splice:", {}, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(l->validateMenuAction(c.action, c.represented), c.marker) << c.action << " marker";
        EXPECT_EQ(r->validateMenuAction(c.action, c.represented), c.region) << c.action << " region";
    }

    // Lock and unlock.
    l->performMenuAction("lock:");
    EXPECT_TRUE(l->isLocked());
    EXPECT_TRUE(l->validateMenuAction("unlock:"));
    l->performMenuAction("unlock:");
    EXPECT_FALSE(l->isLocked());

    // Splice cuts every lane at the location, and a range at its end too.
    r->performMenuAction("splice:");
    for (qsizetype c = 0; c < f.layer->countOfChannels(); ++c) {
        const auto edits = f.layer->objectInChannelsAtIndex(c)->edits();
        ASSERT_EQ(edits.size(), 3) << c;
        EXPECT_NEAR(edits.at(1)->location(), 3, 1e-9);
        EXPECT_NEAR(edits.at(2)->location(), 4, 1e-9);
    }
    // Not on the master layer.
    const auto master = f.ws()->masterLayer();
    ASSERT_TRUE(master);
    const auto onMaster = f.addLabel("marker", 1, 0, master);
    EXPECT_FALSE(f.labelLayer(onMaster.get(), "location")->validateMenuAction("splice:"));

    // Convert, copy, cut.
    l->performMenuAction("convertTo:", "cue");
    EXPECT_EQ(marker->type(), "cue");
    l->performMenuAction("copy:");
    const auto copied = f.window.document->pasteboard()->readObjects<Label>();
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied.front()->type(), "cue");
    EXPECT_EQ(copied.front()->location(), 2);
    r->performMenuAction("cut:");
    EXPECT_EQ(f.layer->indexOfObjectInLabels(region.get()), -1);
    EXPECT_EQ(f.window.document->pasteboard()->readObjects<Label>().front()->type(), "region");
    EXPECT_FALSE(f.labelLayer(region.get(), "start"));
}

TEST(WaveformLabels, QuantizeToZeroesFromTheMenuLandsWhereSoxSamplesChangeSign)
{
    const QString sox = QStandardPaths::findExecutable("sox");
    const QString python = QStandardPaths::findExecutable("python3");
    ASSERT_FALSE(sox.isEmpty());
    ASSERT_FALSE(python.isEmpty());
    QTemporaryDir dir;
    const QString wav = dir.filePath("tone.wav");
    ASSERT_EQ(runTool(sox, {"-R", "-n", "-r", "8000", "-b", "16", "-c", "1", wav, "synth", "4", "sine", "37", "gain", "-3"}), 0);
    // The frames where the samples change sign, read by python3.
    const char* script =
        "import struct,subprocess,sys\n"
        "d=subprocess.run(['sox',sys.argv[1],'-t','f32','-'],capture_output=True,check=True).stdout\n"
        "s=struct.unpack('<%df'%(len(d)//4),d)\n"
        "print(' '.join(str(i) for i in range(1,len(s)) if (s[i-1]<0)!=(s[i]<0)))\n";
    int status = 0;
    const QStringList crossings =
        QString::fromLatin1(runToolForOutput(python, {"-c", QString::fromLatin1(script), wav}, &status)).split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(status, 0);
    ASSERT_GT(crossings.size(), 100);

    WindowFixture window;
    auto& bar = *dynamic_cast<WaveformBar*>(window.window->contentArea()->barForClassName("WaveformBar"));
    const auto assets = std::make_shared<QBLAudioArrangementAssetController>();
    QString key;
    assets->addAssetData(runToolForOutput("sox", {wav, "-t", "f32", "-"}), 8000, &key);
    auto layer = DocumentTest::makeLayer(1);
    layer->arrangement()->setAssetController(assets);
    auto edit = DocumentTest::makeEdit(0, 4);
    edit->setAssetKey(key);
    layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
    const auto ws = window.document->currentWorkspace();
    ws->insertLayers({layer}, IndexSet(0));
    ws->setCurrentLayer(layer);
    auto label = Label::labelWithProperties({{"type", "marker"}, {"location", 1.2345}});
    layer->insertLabels({label}, IndexSet(0));
    std::shared_ptr<WaveformLabel> l;
    for (const auto& each : bar.labelLayers())
        if (each->label() == label)
            l = each;
    ASSERT_TRUE(l);
    ASSERT_TRUE(l->validateMenuAction("quantizeToZeroes:"));
    l->performMenuAction("quantizeToZeroes:");
    const double frame = label->location() * 8000;
    EXPECT_NE(label->location(), 1.2345);
    bool found = false;
    for (const QString& c : crossings)
        found = found || std::abs(c.toDouble() - frame) <= 1;
    EXPECT_TRUE(found) << "frame " << frame;
}

// ---- automation ranges

// The place of a layer among its siblings: a higher one draws over a lower.
std::ptrdiff_t stackIndex(const GraphicsLayer& l)
{
    const auto& siblings = l.superlayer()->sublayers();
    return std::find_if(siblings.begin(), siblings.end(), [&](const auto& s) { return s.get() == &l; }) - siblings.begin();
}

TEST(WaveformLabels, OverlappingHeadsKeepTheLaterOnTopThroughDragsAndMoves)
{
    Fixture f;
    // Made later but earlier in time: its head must still go under.
    const auto later = f.addLabel("marker", 2);
    const auto earlier = f.addLabel("marker", 2 - 4 * Point);
    const auto third = f.addLabel("marker", 2 + 4 * Point);
    const auto stack = [&] {
        return std::vector<std::ptrdiff_t>{stackIndex(*f.labelLayer(earlier.get(), "location")),
                                           stackIndex(*f.labelLayer(later.get(), "location")),
                                           stackIndex(*f.labelLayer(third.get(), "location"))};
    };
    const auto inTimeOrder = [&] {
        const auto s = stack();
        return s[0] < s[1] && s[1] < s[2];
    };
    EXPECT_TRUE(inTimeOrder());
    // The pointer in the overlap finds the later head.
    const QPointF overlap = f.head(earlier.get(), "location") + QPointF(1, 0);
    EXPECT_EQ(f.view()->rootLayer()->hitTest(overlap), f.labelLayer(later.get(), "location").get());

    // Dragged past both others, the earliest goes on top, and the drag
    // goes on to its end.
    // Pressed on the part of its head the later one leaves uncovered.
    const QPointF h = f.head(earlier.get(), "location") - QPointF(5, 0);
    f.press(h);
    f.drag(QPointF(h.x() + 6, h.y()));
    f.drag(QPointF(h.x() + 12, h.y()));
    EXPECT_TRUE(f.view()->isTracking());
    f.drag(QPointF(h.x() + 20, h.y()));
    f.release();
    EXPECT_NEAR(earlier->location(), 2 + 16 * Point, Point / 2);
    const auto s = stack();
    EXPECT_GT(s[0], s[2]);
    EXPECT_GT(s[2], s[1]);
    // Moved by the model (an undo) back between them.
    f.undo();
    EXPECT_TRUE(inTimeOrder());
}

TEST(WaveformLabels, TheDragPopoverHoldsItsLinesWhole)
{
    Fixture f;
    const auto marker = f.addLabel("marker", 2);
    marker->setValueForUndefinedKey("take_2 gjpqy", "name");
    const QPointF h = f.head(marker.get(), "location");
    f.press(h);
    f.drag(QPointF(h.x() + 32, h.y()));
    WaveformLocationPopover* location = f.bar().locationPopover();
    ASSERT_TRUE(location && location->popover().isShown());
    QWidget* content = location->titleText()->parentWidget();
    for (const QLabel* line : content->findChildren<QLabel*>()) {
        SCOPED_TRACE(line->text().toStdString());
        // The line's text with its descenders lies inside the line and the
        // line inside what the popover shows.
        const QFontMetrics metrics(line->font());
        EXPECT_GE(line->height(), metrics.height());
        EXPECT_GE(line->width(), metrics.horizontalAdvance(line->text()));
        EXPECT_TRUE(content->rect().contains(line->geometry()));
    }
    f.release();
}

TEST(WaveformLabels, TheFirstTimeRulerLabelClearsThePlayheadGripAtTheStart)
{
    Fixture f;
    WaveformPlaybackBar* playhead = f.bar().playbackBar();
    ASSERT_TRUE(playhead && !playhead->isHidden() && !playhead->headLayer()->isHidden());
    const QRectF grip = playhead->headLayer()->convertRectToLayer(playhead->headLayer()->bounds(), nullptr);
    WaveformHorizontalRuler* ruler = f.bar().timeRuler();
    const auto labels = ruler->placedLabels();
    ASSERT_GE(labels.size(), 2u);
    const QRectF first = ruler->convertRectToLayer(labels.front().rect, nullptr);
    EXPECT_FALSE(first.intersects(grip)) << first.left() << " left of " << grip.right();
}

// The first label moved clear of the grip does not push the next one out:
// a label is left out only when its tick lies within 8 points of where the
// label before it would end at its own tick. At 0-16 s in a view 684 points
// wide (the window's default) 2 s is 85 points in, past the 77 that the
// first label takes.
TEST(WaveformLabels, TheTimeRulerSpacesItsLabelsFromTheirTicks)
{
    Fixture f(16);
    WaveformHorizontalRuler* ruler = f.bar().timeRuler();
    const QFontMetricsF metrics = Painter::fontMetrics(ruler->rulerFont());
    for (const int width : {684, 600, 1054}) {
        SCOPED_TRACE(width);
        f.view()->setFixedSize(width, 300);
        processEvents();
        f.show(0, 16);
        f.view()->commit();
        QStringList expected;
        double end = -1e30;
        for (const GridLine& line : ruler->grid()) {
            const double x = ruler->positionOfLine(line.location);
            if (line.label.isEmpty() || x <= end || x < 0)
                continue;
            expected.append(line.label);
            end = x + 2 + metrics.horizontalAdvance(line.label) + 8;
        }
        QStringList shown;
        const auto labels = ruler->placedLabels();
        for (size_t i = 0; i < labels.size(); ++i) {
            shown.append(labels[i].text);
            if (i > 0) {
                EXPECT_LT(labels[i - 1].rect.right(), labels[i].rect.left()) << labels[i].text.toStdString();
            }
        }
        EXPECT_EQ(shown, expected);
        if (width == 684) {
            EXPECT_TRUE(shown.contains(QStringLiteral("0:00:02.000"))) << shown.join(' ').toStdString();
        }
    }
}

// An edit's name stands whole in its strip under any system font: the line
// a font's ascent and descent take around the baseline lies inside the
// name's frame, and that inside the strip. The default font is drawn as it
// is; a larger one is made smaller only as far as the strip asks.
TEST(WaveformEdits, TheNameStandsWholeInItsStripAtEveryFontSize)
{
    const double defaultSize = QApplication::font().pointSizeF();
    for (const double size : {defaultSize, 13.0, 16.0}) {
        SCOPED_TRACE(size);
        ScopedApplicationFont font(size);
        Fixture f;
        ASSERT_FALSE(f.bar().editLayers().empty());
        for (const auto& box : f.bar().editLayers()) {
            box->edit()->setName(QStringLiteral("Ébauche gjpqy"));
            WaveformEditBottomBar* strip = box->bottomBar().get();
            const WaveformEditText* name = strip->text().get();
            ASSERT_TRUE(name && !name->isHidden() && !name->string().isEmpty());
            const QFontMetricsF metrics = Painter::fontMetrics(WaveformEditText::textFont());
            const QRectF line(0, WaveformEditText::Descent - metrics.descent(), metrics.horizontalAdvance(name->string()),
                              metrics.ascent() + metrics.descent());
            EXPECT_TRUE(name->bounds().contains(line)) << line.top() << "+" << line.height();
            EXPECT_TRUE(strip->bounds().contains(name->frame()));
        }
        // The drawing kept covers the name's ink only, and all of it: the
        // strip shows what drawing the name over the strip's width shows.
        f.view()->commit();
        const WaveformEditText* name = f.bar().editLayers().front()->bottomBar()->text().get();
        EXPECT_LT(name->drawingBounds().width(), name->bounds().width());
        const double scale = name->contentsScale();
        const QRectF b = name->bounds();
        QImage whole(QSize(int(std::ceil(b.width() * scale)), int(std::ceil(b.height() * scale))),
                     QImage::Format_ARGB32_Premultiplied);
        whole.fill(Qt::transparent);
        {
            QPainter p(&whole);
            p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
            p.setTransform(QTransform(scale, 0, 0, -scale, -b.x() * scale, (b.y() + b.height()) * scale));
            Painter painter(p, scale);
            const_cast<WaveformEditText*>(name)->drawInContext(painter);
        }
        EXPECT_EQ(name->renderImage(scale), whole);
        if (size == defaultSize) {
            EXPECT_EQ(WaveformEditText::textFont(), QApplication::font());
        } else {
            EXPECT_GE(WaveformEditText::textFont().pointSizeF(), defaultSize);
        }
    }
}

TEST(WaveformEdits, TheStripsFollowTheWindowsPalette)
{
    Fixture f;
    const auto strips = [&] {
        std::vector<WaveformEditBar*> bars;
        for (const auto& box : f.bar().editLayers())
            for (WaveformEditBar* b : {static_cast<WaveformEditBar*>(box->topBar().get()),
                                       static_cast<WaveformEditBar*>(box->bottomBar().get())})
                bars.push_back(b);
        return bars;
    };
    ASSERT_EQ(strips().size(), 4u);
    // The bottom strip's middle as the window shows it.
    const auto shown = [&] {
        f.view()->commit();
        const QImage image = f.view()->grab().toImage();
        WaveformEditBar* strip = strips().front();
        const QPointF p = strip->convertPointToLayer(strip->bounds().center(), nullptr);
        return image.pixelColor(int(p.x()), int(f.view()->height() - p.y())).lightnessF();
    };
    EXPECT_GT(shown(), 0.7);
    QPalette dark = f.window.window->palette();
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    const QPalette light = f.window.window->palette();
    f.window.window->setPalette(dark);
    for (WaveformEditBar* strip : strips())
        EXPECT_LT(strip->fillColor().lightnessF(), 0.5);
    EXPECT_LT(shown(), 0.5);
    f.window.window->setPalette(light);
    EXPECT_GT(shown(), 0.7);
}

TEST(WaveformAutomation, RangeGeometryCurveAndHandles)
{
    Fixture f;
    // Starts 100 points left of the view: 2 s shown from 100 points in.
    const auto automation = f.addAutomation(1, 2, {{0, 0}, {0.25, 1}, {0.5, 0.2}, {1, 0.8}});
    f.show(1 + 100 * Point, 8);
    f.view()->commit();
    const auto range = f.automationLayer<WaveformAutomationRange>(automation.get());
    ASSERT_TRUE(range);
    EXPECT_DOUBLE_EQ(range->startPosition(), -100);
    EXPECT_DOUBLE_EQ(range->frame().left(), -16);
    EXPECT_DOUBLE_EQ(range->overhang(), -84);
    ASSERT_EQ(range->handles().size(), 4u);
    EXPECT_DOUBLE_EQ(range->handles().front()->position().x(), -84);

    // Handles sit on the polygon's corners; the polygon's x follows the time line.
    const double span = range->endPosition() - range->startPosition();
    EXPECT_DOUBLE_EQ(span, 256);
    for (size_t i = 0; i < 4; ++i) {
        const QPointF p = range->handles()[i]->position();
        const QPointF expected = range->positionForPoint(automation->documentValueMap()->objectInControlPointsAtIndex(qsizetype(i))->point());
        EXPECT_EQ(p, expected) << i;
    }

    // The drawn curve: in every column the darkest pixel lies on the value.
    const QImage image = range->renderImage(1);
    const double h = range->bounds().height() - 19;
    int checked = 0;
    for (int x = 1; x + 1 < image.width(); x += 3) {
        const double t = automation->location() + automation->length() * (range->frame().left() + x - range->startPosition()) / span;
        const double v = automation->normalizedValueForLocation(t);
        const double vNext = automation->normalizedValueForLocation(t + automation->length() / span);
        if (std::abs(vNext - v) > 0.02)
            continue;  // steep: the line spreads over many rows
        int darkest = -1, lightness = 1000;
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && c.lightness() < lightness) {
                lightness = c.lightness();
                darkest = y;
            }
        }
        const double expectedRow = image.height() - (9.5 + v * h);
        EXPECT_NEAR(darkest, expectedRow, 1.5) << "column " << x;
        ++checked;
    }
    EXPECT_GT(checked, 50);

    // Grows under the pointer, only while active.
    range->setMouseOver(true);
    EXPECT_EQ(range->handles().front()->bounds().width(), WaveformAutomationHandle::GrownSize);
    range->setMouseOver(false);
    EXPECT_EQ(range->handles().front()->bounds().width(), WaveformAutomationHandle::Size);
}

TEST(WaveformAutomation, EdgeCasesTable)
{
    Fixture f;
    WaveformBar& bar = f.bar();
    const auto automation = f.addAutomation(1, 4, {{0, 0}, {0.25, 0.5}, {0.75, 0.5}, {1, 1}});
    const auto map = automation->documentValueMap();
    auto range = f.automationLayer<WaveformAutomationRange>(automation.get());
    ASSERT_TRUE(range);
    GraphicsLayer* root = f.view()->rootLayer().get();

    // Option-click on the band between the second and third points: index 2.
    const QPointF between = f.hostPoint(*range, range->positionForPoint({0.5, 0.3}));
    f.click(between, Option);
    ASSERT_EQ(map->countOfControlPoints(), 5);
    EXPECT_NEAR(map->objectInControlPointsAtIndex(2)->x(), 0.5, Point / 4 + 1e-9);
    EXPECT_NEAR(map->objectInControlPointsAtIndex(2)->y(), 0.3, 0.01);
    f.undo();
    ASSERT_EQ(map->countOfControlPoints(), 4);

    // The add cursor over the band with Option, the remove cursor over an
    // inner handle only.
    const QPixmap add = BarCursors::addCursor().pixmap(), remove = BarCursors::removeCursor().pixmap();
    ASSERT_FALSE(add.isNull());
    EXPECT_EQ(range->cursorWithModifiers(Option)->pixmap().cacheKey(), add.cacheKey());
    EXPECT_EQ(range->cursorWithModifiers({})->shape(), Qt::ArrowCursor);
    const auto handleFor = [&](qsizetype i) {
        for (const auto& h : range->handles())
            if (h->controlPoint() == map->objectInControlPointsAtIndex(i))
                return h;
        return std::shared_ptr<WaveformAutomationHandle>();
    };
    EXPECT_EQ(handleFor(1)->cursorWithModifiers(Option)->pixmap().cacheKey(), remove.cacheKey());
    EXPECT_EQ(handleFor(0)->cursorWithModifiers(Option)->shape(), Qt::ArrowCursor);
    // The pointer over a handle lights the range: its handles grow.
    MouseEvent move = mouseEvent(Type::MouseMoved, f.handlePoint(*range, 1));
    f.view()->dispatchMouseEvent(move);
    EXPECT_TRUE(range->isMouseOver());
    EXPECT_EQ(handleFor(1)->bounds().width(), WaveformAutomationHandle::GrownSize);
    f.view()->dispatchMouseEvent(mouseEvent(Type::MouseMoved, QPointF(900, 40)));
    EXPECT_FALSE(range->isMouseOver());

    // Option on an inner handle removes it; on the first it drags instead.
    f.click(f.handlePoint(*range, 1), Option);
    EXPECT_EQ(map->countOfControlPoints(), 3);
    f.undo();
    EXPECT_EQ(map->countOfControlPoints(), 4);
    f.click(f.handlePoint(*range, 0), Option);
    EXPECT_EQ(map->countOfControlPoints(), 4);

    // Dragging a handle: clamped at 1 above the band, held between its
    // neighbours, one undo.
    QPointF p = f.handlePoint(*range, 1);
    f.press(p);
    ASSERT_TRUE(f.view()->isTracking());
    f.drag(QPointF(p.x(), p.y() + 500));
    EXPECT_EQ(map->objectInControlPointsAtIndex(1)->y(), 1);
    f.drag(QPointF(p.x() + 400, p.y()));
    EXPECT_EQ(map->objectInControlPointsAtIndex(1)->x(), 0.75) << "stops at its neighbour";
    f.release();
    f.undo();
    EXPECT_EQ(map->objectInControlPointsAtIndex(1)->point(), QPointF(0.25, 0.5));

    // A cubic curve passes Option-clicks on the band to the waveform.
    map->setType("cubic");
    f.click(between, Option);
    EXPECT_EQ(map->countOfControlPoints(), 4);
    map->setType("segmented");
    // Without Option the band takes no press in the normal tool.
    MouseEvent::setCurrent(mouseEvent(Type::MouseMoved, between));
    EXPECT_NE(root->hitTest(between), range.get());

    // The hand tool moves the automation, stopping at 0; with Command the layer.
    bar.setCursorMode("shift");
    p = f.hostPoint(*range, QPointF(50, 40));
    f.press(p);
    f.drag(QPointF(p.x() - 170, p.y()));
    f.release();
    EXPECT_EQ(automation->location(), 0);
    EXPECT_EQ(automation->length(), 4);
    f.undo();
    EXPECT_EQ(automation->location(), 1);
    p = f.hostPoint(*range, QPointF(50, 40));
    f.press(p, Command);
    f.drag(QPointF(p.x() + 128, p.y()), Command);
    f.release(Command);
    EXPECT_NEAR(f.layer->location(), 1, Point);
    f.undo();
    EXPECT_EQ(f.layer->location(), 0);
    bar.setCursorMode("normal");

    // Another layer current: dimmed, no growth, handles still take presses.
    auto other = DocumentTest::makeLayer(1);
    f.ws()->insertLayers({other}, IndexSet(1));
    f.ws()->setCurrentLayer(other);
    f.view()->commit();
    EXPECT_DOUBLE_EQ(range->opacity(), 0.3);
    range->setMouseOver(true);
    EXPECT_FALSE(range->isMouseOver());
    p = f.handlePoint(*range, 2);
    // Under the current layer's waveform, yet the press is the handle's.
    EXPECT_TRUE(dynamic_cast<WaveformAutomationHandle*>(bar.layerForPress(p)));
    f.press(p);
    f.drag(QPointF(p.x(), p.y() - 20));
    f.release();
    EXPECT_LT(map->objectInControlPointsAtIndex(2)->y(), 0.5);
    // A disabled effect takes no presses at all.
    range->effect()->setEnabled(false);
    EXPECT_FALSE(dynamic_cast<WaveformAutomationHandle*>(bar.layerForPress(p)));
}

TEST(WaveformAutomation, BadInputDrawsWithoutNaN)
{
    Fixture f;
    // Zero length, one point, no points, points out of order.
    const auto zero = f.addAutomation(2, 0, {{0, 0}, {0.5, 0.5}, {1, 1}});
    const auto one = f.addAutomation(3, 1, {{0.5, 0.5}});
    const auto none = f.addAutomation(4, 1, {});
    const auto disorder = f.addAutomation(5, 1, {{0, 0}, {0.8, 0.2}, {0.3, 0.9}, {1, 1}});
    for (const auto& a : {zero, one, none, disorder}) {
        const auto range = f.automationLayer<WaveformAutomationRange>(a.get());
        ASSERT_TRUE(range);
        EXPECT_TRUE(std::isfinite(range->frame().left()) && std::isfinite(range->frame().width()));
        EXPECT_GE(range->frame().width(), 1);
        for (const auto& h : range->handles())
            EXPECT_TRUE(std::isfinite(h->position().x()) && std::isfinite(h->position().y()));
        EXPECT_FALSE(range->renderImage(1).isNull());
    }
    // The zero-length one: a mark; no point added, none moved.
    const auto range = f.automationLayer<WaveformAutomationRange>(zero.get());
    const QImage mark = range->renderImage(1);
    EXPECT_GT(mark.pixelColor(0, mark.height() / 2).alpha(), 200);
    const auto map = zero->documentValueMap();
    const QPointF inside = f.hostPoint(*range, QPointF(0.5, 40));
    range->mouseDown(mouseEvent(Type::LeftMouseDown, inside, 1, Option));
    EXPECT_EQ(map->countOfControlPoints(), 3);
    const QPointF p = f.handlePoint(*range, 1);
    f.press(p);
    f.drag(QPointF(p.x() + 30, p.y() + 30));
    f.release();
    EXPECT_EQ(map->objectInControlPointsAtIndex(1)->point(), QPointF(0.5, 0.5));
}

// ---- the start and end bars

TEST(WaveformAutomationBars, DragsTableWithOneUndoEach)
{
    Fixture f;
    const auto automation = f.addAutomation(2, 2, {{0, 0}, {1, 1}});
    const auto start = f.automationLayer<WaveformAutomationStartBar>(automation.get());
    const auto end = f.automationLayer<WaveformAutomationEndBar>(automation.get());
    ASSERT_TRUE(start && end);
    EXPECT_EQ(start->headImageName(), "WaveformAutomationBar_start_automation");
    EXPECT_EQ(end->headImageName(), "WaveformAutomationBar_end_automation");
    struct Case {
        const char* name;
        bool end;
        double dx;
        Qt::KeyboardModifiers modifiers;
        double location, length;
        bool pastTheLeft = false;  // then on beyond the view's left edge, scrolling
    };
    const Case cases[] = {
        {"start", false, -128, {}, 1, 3},
        {"start left of 0", false, -128, {}, 0, 4, true},
        {"start past the end", false, 384, {}, 4, 0},
        {"end", true, 128, {}, 2, 3},
        {"end before the start", true, -384, {}, 2, 0},
        {"start with Shift", false, 128, Shift, 3, 2},
        {"end with Shift", true, -128, Shift, 1, 2},
        {"Shift below 0 stops at 0 (start)", false, -128, Shift, 0, 2, true},
        {"Shift below 0 stops at 0 (end)", true, -450, Shift, 0, 2},
    };
    for (const Case& c : cases) {
        const auto& b = c.end ? static_cast<WaveformAutomationBar&>(*end) : static_cast<WaveformAutomationBar&>(*start);
        const QPointF h = f.barHead(b);
        // The press lands on the line's side of the head: go by the line.
        f.press(h, c.modifiers);
        ASSERT_TRUE(f.view()->isTracking()) << c.name;
        f.drag(QPointF(h.x() + c.dx, h.y()), c.modifiers);
        if (c.pastTheLeft) {
            f.drag(QPointF(-100, h.y()), c.modifiers);
            f.clock.advance(0.05);
        }
        f.release(c.modifiers);
        EXPECT_NEAR(automation->location(), c.location, Point + 1e-9) << c.name;
        EXPECT_NEAR(automation->length(), c.length, Point + 1e-9) << c.name;
        EXPECT_GE(automation->location(), 0) << c.name;
        f.undo();
        EXPECT_EQ(automation->location(), 2) << c.name << ": one undo";
        EXPECT_EQ(automation->length(), 2) << c.name;
    }
}

TEST(WaveformAutomationBars, InspectorsVisibilityAndDimming)
{
    Fixture f;
    const auto fade = f.addAutomation(1, 1, {{0, 0}, {1, 1}}, true);
    const auto automation = f.addAutomation(3, 2, {{0, 0}, {1, 1}});
    const auto fadeStart = f.automationLayer<WaveformAutomationStartBar>(fade.get());
    const auto start = f.automationLayer<WaveformAutomationStartBar>(automation.get());
    const auto end = f.automationLayer<WaveformAutomationEndBar>(automation.get());
    ASSERT_TRUE(fadeStart && start && end);
    EXPECT_EQ(fadeStart->headImageName(), "WaveformAutomationBar_start_fade");
    Popover* popover = f.popover();

    // The fade's inspector with the fade and the workspace.
    f.click(f.barHead(*fadeStart), {}, 2);
    ASSERT_TRUE(popover->isShown());
    EXPECT_EQ(popover->delegate(), fadeStart.get());
    const auto fadeContent = std::dynamic_pointer_cast<FadePopoverContent>(popover->contentViewController());
    ASSERT_TRUE(fadeContent);
    EXPECT_EQ(fadeContent->fade(), fadeStart->effect());
    // Another bar's double click replaces it with the automation inspector.
    f.click(f.barHead(*end), {}, 2);
    ASSERT_TRUE(popover->isShown());
    EXPECT_EQ(popover->delegate(), end.get());
    const auto content = std::dynamic_pointer_cast<AutomationPopoverContent>(popover->contentViewController());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->automation(), automation);
    EXPECT_EQ(fadeContent->fade(), nullptr) << "the closed one was cleared";
    // A click on the head closes it without a drag.
    f.press(f.barHead(*end));
    EXPECT_FALSE(popover->isShown());
    EXPECT_FALSE(f.view()->isTracking());
    f.release();
    EXPECT_EQ(content->automation(), nullptr);

    // Scrolling the start out of view hides the start bar only.
    f.show(4, 8);
    EXPECT_TRUE(start->isHidden());
    EXPECT_FALSE(end->isHidden());
    f.show(0, 8);
    EXPECT_FALSE(start->isHidden());

    // Another layer current closes the inspector and dims the bars.
    f.click(f.barHead(*start), {}, 2);
    ASSERT_TRUE(popover->isShown());
    auto other = DocumentTest::makeLayer(1);
    f.ws()->insertLayers({other}, IndexSet(1));
    f.ws()->setCurrentLayer(other);
    EXPECT_FALSE(popover->isShown());
    EXPECT_DOUBLE_EQ(start->opacity(), 0.3);
    EXPECT_DOUBLE_EQ(end->opacity(), 0.3);
    // A disabled effect's bars take no presses.
    start->effect()->setEnabled(false);
    EXPECT_NE(f.view()->rootLayer()->hitTest(f.barHead(*start)), start.get());
}

// ---- drawing

TEST(WaveformLabels, LinesShowTheirPatternAtThePhase)
{
    Fixture f;
    const auto track = f.addLabel("track", 2, 1);
    const auto l = f.labelLayer(track.get(), "start");
    const QImage image = l->renderImage(1);
    const int h = image.height();
    ASSERT_EQ(h, int(l->bounds().height()));
    // The cell grid starts at the bounds' top: rows 6.5 and 18.5 points
    // into a cell (counted upwards) are its lower (gold) and upper (black)
    // halves. The line's middle column is 6.
    const QColor gold = image.pixelColor(6, 41);   // y-up h - 41.5: 6.5 into a cell
    const QColor black = image.pixelColor(6, 29);  // h - 29.5: 18.5 into a cell
    EXPECT_NEAR(gold.redF(), 1, 0.02);
    EXPECT_NEAR(gold.greenF(), 0.75, 0.02);
    EXPECT_NEAR(black.lightnessF(), 0, 0.02);
    EXPECT_GT(black.alpha(), 250);
    // Nothing beside the line.
    EXPECT_EQ(image.pixelColor(12, 41).alpha(), 0);
    // The lock dot sits on the line, 6.5 points below the top.
    EXPECT_EQ(l->lockLayer()->position(), QPointF(6.5, l->bounds().height() - 6.5));
}

// Ends that look alike share one image of their line: a type change or a
// new height must give the end its own look, not another's kept image.
TEST(WaveformLabels, SharedLinesFollowTypeAndHeight)
{
    Fixture f;
    const auto changed = f.addLabel("marker", 2);
    const auto cue = f.addLabel("cue", 3);
    const auto line = [&](const Label* label) { return f.labelLayer(label, "location")->renderImage(1); };
    ASSERT_NE(line(changed.get()), line(cue.get()));
    changed->setType("cue");
    f.view()->commit();
    EXPECT_EQ(line(changed.get()), line(cue.get()));

    const double before = f.labelLayer(changed.get(), "location")->bounds().height();
    f.view()->setFixedSize(1054, 240);
    processEvents();
    f.view()->commit();
    const QImage shorter = line(changed.get());
    ASSERT_EQ(shorter.height(), int(before) - 60);
    EXPECT_EQ(shorter, line(cue.get()));
    // The line runs down to the bottom row, as at the first height.
    EXPECT_GT(shorter.pixelColor(6, shorter.height() - 1).alpha(), 0);
}

TEST(WaveformLabels, ReferenceImageOfTheTwelveTypesOnTwoLayers)
{
    Fixture f;
    f.view()->setFixedSize(560, 200);
    processEvents();
    f.show(0, 4);
    auto other = DocumentTest::makeLayer(1);
    f.ws()->insertLayers({other}, IndexSet(1));
    const QStringList types = WaveformBar::allLabelTypes();
    ASSERT_EQ(types.size(), 12);
    for (int i = 0; i < types.size(); ++i) {
        const bool range = Label::isRangeLabelForType(types[i]);
        const auto label = f.addLabel(types[i], 0.2 + i * 0.3, range ? 0.2 : 0, i % 2 ? other : f.layer);
        if (i == 4)
            label->setValueForUndefinedKey(true, "locked");
    }
    // The waveforms' summaries come from a job thread: out of the picture.
    for (const auto& l : f.bar().waveformLayers())
        l->setHidden(true);
    f.view()->commit();
    EXPECT_TRUE(compareWithReference(f.view()->grab().toImage(), "waveform-labels-twelve-types", 2));
}

TEST(WaveformAutomation, ReferenceImageOfAFadeAndAnAutomationWithGrownHandles)
{
    Fixture f;
    f.view()->setFixedSize(560, 200);
    processEvents();
    f.show(0, 4);
    f.addAutomation(0.25, 1.25, {{0, 0}, {1, 1}}, true);
    const auto automation = f.addAutomation(2, 1.5, {{0, 0.2}, {0.3, 0.9}, {0.6, 0.4}, {1, 0.7}});
    f.automationLayer<WaveformAutomationRange>(automation.get())->setMouseOver(true);
    for (const auto& l : f.bar().waveformLayers())
        l->setHidden(true);
    f.view()->commit();
    EXPECT_TRUE(compareWithReference(f.view()->grab().toImage(), "waveform-fade-and-automation", 2));
}
