// The destination bar in a real window over a document whose layers hold
// sox-made files imported as assets: its settings and layout, zoom and
// conversions, how it follows the destination across workspaces, its
// satellites' observations, and what its layers draw.

#include "platform/ui/QBLSlider.h"
#include "project/bars/DestinationBar.h"
#include "project/bars/DestinationLayers.h"
#include "project/bars/DestinationRulers.h"
#include "project/bars/DestinationViews.h"
#include "project/arrangement/QBLWaveformBuffer.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "platform/foundation/UndoManager.h"
#include "project/jobs/ImportOperation.h"
#include "platform/ui/ShapeLayer.h"
#include "project/window/ContentArea.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"
#include "tests/support/UiTestSupport.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMenu>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

// Made before any test starts a thread: a fork from a threaded process is
// more than the thread sanitizer follows.
struct SoxFiles : ::testing::Environment {
    // The directory must exist before the sox runs, since path() reads dir. The -R option gives
    // sox the same random numbers each time, so the files come out alike from run to run.
    void SetUp() override
    {
        dir = std::make_unique<QTemporaryDir>();
        // A -6 dBFS sine, stereo, and a mono one; two seconds each.
        run({"-R", "-n", "-b", "16", "-r", "48000", "-c", "2", path("stereo.wav"), "synth", "2", "sine", "440", "vol", "0.5"});
        // Mono at half amplitude as well: 20 * log10(0.5) is about -6 dB.
        run({"-R", "-n", "-b", "16", "-r", "48000", "-c", "1", path("mono.wav"), "synth", "2", "sine", "220", "vol", "0.5"});
        // Three seconds long, unlike the other two. The Fixture below does not import it.
        run({"-R", "-n", "-b", "16", "-r", "48000", "-c", "2", path("third.wav"), "synth", "3", "square", "110", "vol", "0.3"});
    }
    // Runs after the last test. Dropping the QTemporaryDir deletes the directory with its files,
    // here rather than during static destruction.
    void TearDown() override { dir.reset(); }
    // ASSERT_EQ returns from run() alone, so SetUp goes on to the next file after a failure. A
    // fatal failure in a global set-up still keeps googletest from running the tests.
    static void run(const QStringList& arguments) { ASSERT_EQ(runTool(QStandardPaths::findExecutable("sox"), arguments), 0); }
    static QString path(const QString& name) { return dir->filePath(name); }
    // Static, so that path() works without an instance. Valid only between SetUp and TearDown.
    static inline std::unique_ptr<QTemporaryDir> dir;
};
// googletest takes ownership of the environment, hence the plain new. The variable exists just to
// make the registration happen during static initialisation, before the tests run.
[[maybe_unused]] auto* const soxFiles = ::testing::AddGlobalTestEnvironment(new SoxFiles);

}  // namespace

// Outside the unnamed namespace, so it has external linkage and can be declared and called from
// other translation units. It may be called only once the environment is set up.
QString destinationTestFile(const QString& name) { return SoxFiles::path(name); }

namespace {

// True once at least count assets exist and none of the document's assets still has an operation
// running.
bool assetsSettled(const Document& document, qsizetype count)
{
    // Without this check a document that has no assets yet would pass as settled, because the loop
    // below would find nothing to object to.
    if (document.countOfAssets() < count)
        return false;
    for (qsizetype i = 0; i < document.countOfAssets(); ++i)
        if (document.objectInAssetsAtIndex(i)->operation())
            return false;
    return true;
}

// Workspace "One" (current) with layers "A" (stereo) and "B" (mono);
// workspace "Two" with layer "C" (stereo), the destination.
struct Fixture : WindowFixture {
    std::shared_ptr<Workspace> one, two;

    // Runs for every test that uses the fixture: import, wait, build the two workspaces, then give
    // the views fixed sizes so that the tests can count in points. Failures abort through qFatal,
    // since googletest's ASSERT macros cannot be used in a constructor.
    Fixture()
    {
        if (!std::make_shared<ImportOperation>())
            qFatal("no import job");
        // The order matters: addLayer below names the assets by index, 0 for the stereo file and 1
        // for the mono one.
        document->importItems({QUrl::fromLocalFile(SoxFiles::path("stereo.wav")),
                               QUrl::fromLocalFile(SoxFiles::path("mono.wav"))},
                              {});
        // The import finishes while the event loop runs, so layers may take the assets only after
        // this wait.
        if (!waitUntil([&] { return assetsSettled(*document, 2); }, 60000))
            qFatal("imports did not finish");
        one = document->currentWorkspace();
        one->setName("One");
        two = Workspace::workspace();
        two->setName("Two");
        document->insertWorkspaces({two}, IndexSet(1));
        addLayer(one, "A", 0);
        addLayer(one, "B", 1);
        addLayer(two, "C", 0);
        // The destination lies in "Two" while "One" stays current. A bar that followed the current
        // workspace by mistake would therefore show in the tests.
        document->setDestinationLayer(two->layers().first());
        // A waveform area 500 x 200 points.
        bar().waveformView()->resize(530, 250);
        bar().footerView()->resize(600, 22);
        // Both workspaces show 0...2 s over 500 points, which is 250 points a second: location 1
        // stands at point 250.
        for (const auto& ws : {one, two}) {
            ws->setWaveformDisplayLocation(0);
            ws->setWaveformDisplayLength(2);
        }
        settle();
    }
    // Appends a layer, so the order of calls fixes the layer indexes: "A" is 0 and "B" is 1 in
    // workspace "One". asset is an index into the document's assets.
    std::shared_ptr<Layer> addLayer(const std::shared_ptr<Workspace>& ws, const QString& name, qsizetype asset)
    {
        auto layer = Layer::layer();
        layer->setName(name);
        ws->insertLayers({layer}, IndexSet(ws->countOfLayers()));
        layer->addAsset(document->objectInAssetsAtIndex(asset), 0);
        return layer;
    }
    // Looked up in the window on each call. The reference belongs to the content area and is good
    // only while the fixture's window lives.
    DestinationBar& bar() { return *dynamic_cast<DestinationBar*>(window->contentArea()->barForClassName("DestinationBar")); }
    // Pending events run first, so that what they change is part of the commit that follows. Tests
    // call this before reading images or buffers, and also to start from layers that need no
    // display.
    void settle()
    {
        QCoreApplication::processEvents();
        bar().waveformView()->commit();
        bar().footerView()->commit();
    }
    // Gives a clean baseline: an edited document afterwards is the work of the step under test.
    void clearEdited() { document->updateChangeCount(DocumentBase::ChangeKind::Cleared); }
    // Appends the label, so a label's index is its order of creation. Location and length are in
    // seconds; the default length of 0 suits types that mark a point, such as "marker".
    std::shared_ptr<Label> addLabel(const std::shared_ptr<Layer>& layer, const QString& type, double location,
                                    double length = 0)
    {
        auto label = Label::labelWithProperties({{"type", type}, {"location", location}, {"length", length}});
        layer->insertLabels({label}, IndexSet(layer->countOfLabels()));
        return label;
    }
    // Layers of the items layers, by model layer name and class.
    QStringList items()
    {
        // The background container is walked first, then the foreground one, each in sublayer
        // order, so expected lists name "back" entries before "front" ones. Sublayers of other
        // classes are skipped. A label with two layers, such as a region, gives two entries.
        QStringList names;
        for (const auto* container : {bar().backgroundItemsLayer().get(), bar().foregroundItemsLayer().get()})
            for (const auto& l : container->sublayers()) {
                if (auto* w = dynamic_cast<DestinationWaveform*>(l.get()))
                    names << (container == bar().backgroundItemsLayer().get() ? "back " : "front ") + w->layer()->name();
                else if (auto* label = dynamic_cast<DestinationLabel*>(l.get()))
                    names << (container == bar().backgroundItemsLayer().get() ? "back label " : "front label ")
                                 + label->layer()->name();
            }
        return names;
    }
};

}  // namespace

// ---- settings and layout

TEST(DestinationBar, LayoutReplacesSetsSilentlyDropsBadValuesAndSettingsMarkTheDocument)
{
    Fixture f;
    DestinationBar& bar = f.bar();
    EXPECT_EQ(bar.labelTypes().size(), 12);
    // The spies are connected before setLayout, so that a signal sent while the layout is applied
    // would be counted.
    QSignalSpy added(&bar, &DestinationBar::labelTypesAdded);
    QSignalSpy removed(&bar, &DestinationBar::labelTypesRemoved);
    // Starting from the bar's own layout keeps the other keys valid; just the four changed below
    // are on trial.
    QVariantMap layout = bar.layout();
    layout["labelTypes"] = QVariantList{"marker", "bogus", "cue"};
    layout["snapIdentifiers"] = QVariantList{"grid", "nothing", "region"};
    layout["waveformType"] = "NoSuchWaveform";
    layout["contentHeight"] = std::nan("");
    bar.setLayout(layout);
    EXPECT_EQ(added.count() + removed.count(), 0);
    // The set is replaced, not merged: of the twelve types two remain, and "bogus" is dropped
    // without spoiling its valid neighbours.
    EXPECT_EQ(bar.labelTypes(), (QSet<QString>{"marker", "cue"}));
    EXPECT_EQ(bar.snapIdentifiers(), (QSet<QString>{"grid", "region"}));
    EXPECT_EQ(bar.waveformType(), "QBLMinMaxWaveform");
    // A set has no order of its own, so the layout lists the types sorted: "cue" comes first
    // although "marker" was given first.
    EXPECT_EQ(bar.layout()["labelTypes"], (QVariantList{"cue", "marker"}));
    EXPECT_TRUE(std::isfinite(bar.layout()["contentHeight"].toDouble()));

    // Unlike setLayout, single additions and removals do send their signals, and the signal
    // carries the type's name.
    bar.addLabelTypesObject("slice");
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(added.first().first().toString(), "slice");
    bar.removeLabelTypesObject("slice");
    EXPECT_EQ(removed.count(), 1);

    // The ten display keys mark the document; the cursor mode does not.
    const std::vector<std::pair<const char*, QVariant>> changes{
        {"waveformType", "QBLRMSWaveform"}, {"waveformStyle", "outline"}, {"rectified", true},
        {"showRuler", false},               {"showGrid", false},          {"showBackgroundLayers", false},
        {"autoscroll", "centered"},         {"snap", "hard"},             {"snapToAllLayers", true},
        {"zoomSliderVertical", true}};
    for (const auto& [key, value] : changes) {
        // Cleared for each key, or the mark left by the first change would let all the later ones
        // pass.
        f.clearEdited();
        // QObject::setProperty returns false for a name that is not a declared property, yet
        // stores it as a dynamic one that reads back fine. The assertion on the result is what
        // catches a misspelt key.
        ASSERT_TRUE(bar.setProperty(key, value)) << key;
        EXPECT_EQ(bar.property(key), value) << key;
        EXPECT_TRUE(f.document->isDocumentEdited()) << key;
    }
    f.clearEdited();
    bar.setCursorMode("shift");
    EXPECT_EQ(bar.cursorMode(), "shift");
    EXPECT_FALSE(f.document->isDocumentEdited());
}

// ---- zoom and conversions

TEST(DestinationBar, ZoomKeepsTheBestScoredFocusInPlace)
{
    Fixture f;
    DestinationBar& bar = f.bar();
    const auto ws = f.two;
    // The selection is given as location and length in seconds; expectedFocus is the time that
    // should keep its place in the view while zooming.
    struct Case {
        const char* name;
        _NSDoubleRange selection;
        double expectedFocus;
    };
    // View 0...2 s, centre 1.
    const Case cases[] = {
        {"selection middle at the centre", {0.8, 0.4}, 1.0},
        {"nothing in view", {3.0, 0.0}, 1.0},  // past the view: the centre stays
        {"start at the centre, middle near the edge", {1.0, 1.9}, 1.0},
    };
    for (const Case& c : cases) {
        // The previous case left the view zoomed and moved, so each case starts again from 0...2
        // s.
        ws->setWaveformDisplayLocation(0);
        ws->setWaveformDisplayLength(2);
        ws->setSelectionRange(c.selection);
        bar.setWaveformDisplayLength(0.5);
        EXPECT_NEAR(ws->waveformDisplayLength(), 0.5, 1e-9) << c.name;
        // The focus keeps its place: f - (f - 0) / 2 * 0.5.
        EXPECT_NEAR(ws->waveformDisplayLocation(), c.expectedFocus - c.expectedFocus / 2 * 0.5, 1e-9) << c.name;
    }
    // The current workspace was not touched.
    EXPECT_EQ(f.one->waveformDisplayLength(), 2);
}

TEST(DestinationBar, ZoomSliderEndsStatesAndConversionsWithoutWidth)
{
    Fixture f;
    DestinationBar& bar = f.bar();
    QBLSlider* slider = bar.zoomSlider();
    const auto ws = f.two;
    // The two ends of the slider must be far apart for the checks below to tell them from each
    // other.
    ASSERT_GT(ws->length(), 1);
    // Horizontally the slider runs from the whole workspace at 0 to a view of one millisecond at
    // 1.
    slider->setDoubleValue(0);
    EXPECT_NEAR(ws->waveformDisplayLength(), ws->length(), 1e-9);
    slider->setDoubleValue(1);
    EXPECT_NEAR(ws->waveformDisplayLength(), 0.001, 1e-9);
    EXPECT_TRUE(slider->isEnabled());

    // The same slider now drives the waveform's vertical scale, from 1 at the low end to 128 at
    // the high end.
    bar.setZoomSliderVertical(true);
    slider->setDoubleValue(0);
    EXPECT_FLOAT_EQ(ws->waveformDisplayScalar(), 1);
    slider->setDoubleValue(1);
    EXPECT_FLOAT_EQ(ws->waveformDisplayScalar(), 128);
    // Holding the display takes the slider out of use and releasing it gives it back. This is
    // checked here in the vertical orientation.
    ws->setWaveformDisplayHold(true);
    EXPECT_FALSE(slider->isEnabled());
    ws->setWaveformDisplayHold(false);
    EXPECT_TRUE(slider->isEnabled());
    // Back to horizontal, because the workspace without length further down is a case of
    // horizontal zoom.
    bar.setZoomSliderVertical(false);

    // No destination: nothing to zoom.
    f.two->layers().first()->setDestination(false);
    // The slider follows at once, without a settle, and conversion falls back to 0 when there is
    // no workspace to measure against.
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_EQ(bar.positionForLocation(1), 0);
    f.document->setDestinationLayer(f.two->layers().first());
    EXPECT_TRUE(slider->isEnabled());
    // A destination workspace without length: no horizontal zoom.
    auto empty = Workspace::workspace();
    f.document->insertWorkspaces({empty}, IndexSet(2));
    // A layer without assets leaves its workspace with no length. The workspace joins the document
    // first, then the layer joins the workspace, and only then can it become the destination.
    auto silent = Layer::layer();
    empty->insertLayers({silent}, IndexSet(0));
    f.document->setDestinationLayer(silent);
    EXPECT_FALSE(slider->isEnabled());
    f.document->setDestinationLayer(f.two->layers().first());
    EXPECT_TRUE(slider->isEnabled());

    // A collapsed ruler converts nothing and writes nothing.
    ws->setWaveformDisplayLocation(0.5);
    ws->setWaveformDisplayLength(1);
    // Point 250 is the middle of the 500-point area, so it stands for 0.5 + 1 / 2 = 1.0 s.
    EXPECT_NEAR(*bar.locationForPosition(250), ws->waveformDisplayLocation() + ws->waveformDisplayLength() / 2, 1e-9);
    // The view is 30 points wider than its waveform area (530 gives 500), so a width of 30 leaves
    // an area of no width.
    bar.waveformView()->resize(30, 250);
    f.settle();
    EXPECT_FALSE(bar.locationForPosition(10).has_value());
    // Zooming still goes through the bar here. A division by the missing width would leave an
    // infinite or NaN location in the workspace.
    bar.setWaveformDisplayLength(0.5);
    EXPECT_TRUE(std::isfinite(ws->waveformDisplayLocation()));
}

// ---- following the destination

TEST(DestinationBar, PulldownWithoutDestinationIsDisabledAndTitled)
{
    // The plain window fixture: nothing is imported and no destination is set. The bar is looked
    // up by hand because bar() belongs to Fixture.
    WindowFixture w;
    auto& bar = *dynamic_cast<DestinationBar*>(w.window->contentArea()->barForClassName("DestinationBar"));
    QToolButton* pulldown = bar.destinationPulldown();
    EXPECT_FALSE(pulldown->isEnabled());
    EXPECT_EQ(pulldown->text(), "No Destination");
    EXPECT_TRUE(bar.waveformLayers().empty());
    EXPECT_FALSE(bar.zoomSlider()->isEnabled());
}

TEST(DestinationBar, FollowsTheDestinationAcrossWorkspacesAndRebuildsFromThePulldown)
{
    Fixture f;
    DestinationBar& bar = f.bar();
    QToolButton* pulldown = bar.destinationPulldown();
    EXPECT_TRUE(pulldown->isEnabled());
    EXPECT_EQ(pulldown->text(), "Two : C");
    // The pulldown is as wide as its title in the application font plus 48 points, rounded up.
    EXPECT_EQ(pulldown->width(), int(std::ceil(QFontMetricsF(QApplication::font()).horizontalAdvance("Two : C") + 48)));
    // The second workspace's zoom and selection, though the first is current.
    f.two->setWaveformDisplayLength(1);
    f.two->setSelectionRange({0.25, 0.25});
    // "Two" shows 0...1 s, so 0.5 s is at 250. Measured by "One", which still shows 0...2 s, it
    // would be at 125.
    EXPECT_NEAR(bar.positionForLocation(0.5), 250, 1e-9);
    EXPECT_EQ(bar.selectionStartText()->string().left(3), "S: ");
    EXPECT_EQ(bar.waveformLayers().size(), 1u);
    EXPECT_EQ(f.items(), QStringList{"front C"});

    // The items a menu shows once it is about to show.
    const auto shown = [](QMenu* menu) {
        // Emitted by hand so that no popup has to open. It must come before the actions are read,
        // since they are what the signal brings up to date.
        emit menu->aboutToShow();
        QStringList titles;
        for (QAction* item : menu->actions())
            titles.append(item->text());
        return titles;
    };
    // A choice in the menu moves the destination to the first workspace.
    QMenu* menu = pulldown->menu();
    // The outer menu is shown before its submenu is taken from it, in the order a user would open
    // them.
    ASSERT_EQ(shown(menu), (QStringList{"One", "Two"}));
    QMenu* first = menu->actions()[0]->menu();
    ASSERT_EQ(shown(first), (QStringList{"A", "B"}));
    first->actions()[1]->trigger();  // "B"
    EXPECT_TRUE(f.one->layers()[1]->isDestination());
    EXPECT_EQ(pulldown->text(), "One : B");
    // The bar now holds a waveform for each of the two layers of "One"; the one that is not the
    // destination goes to the background.
    EXPECT_EQ(bar.waveformLayers().size(), 2u);
    for (const auto& w : bar.waveformLayers())
        EXPECT_EQ(w->workspace(), f.one);
    EXPECT_EQ(f.items(), (QStringList{"back A", "front B"}));

    // Renames and workspaces coming and going rebuild the menu and width.
    f.one->setName("First workspace");
    EXPECT_EQ(pulldown->text(), "First workspace : B");
    EXPECT_EQ(pulldown->width(),
              int(std::ceil(QFontMetricsF(QApplication::font()).horizontalAdvance("First workspace : B") + 48)));
    f.one->layers()[1]->setName("Bee");
    EXPECT_EQ(pulldown->text(), "First workspace : Bee");
    auto three = Workspace::workspace();
    three->setName("Three");
    f.document->insertWorkspaces({three}, IndexSet(2));
    f.addLayer(three, "D", 1);
    // pulldown->menu() is asked for anew instead of using the pointer from above, so the check
    // holds whether a rebuild refills the menu or replaces it.
    EXPECT_EQ(shown(pulldown->menu()), (QStringList{"First workspace", "Two", "Three"}));
    EXPECT_EQ(shown(pulldown->menu()->actions()[0]->menu()), (QStringList{"A", "Bee"}));
    f.document->removeWorkspacesAtIndexes(IndexSet(2));
    EXPECT_EQ(shown(pulldown->menu()), (QStringList{"First workspace", "Two"}));

    // Removing the destination layer takes every layer of the bar along;
    // undoing it brings them back.
    f.addLabel(f.one->layers()[1], "marker", 0.5);
    ASSERT_EQ(bar.labelLayers().size(), 1u);
    // With the groups apart, the single undo below takes back the removal alone, and the label is
    // there to be counted again.
    f.settle();  // the label's undo group ends
    f.one->removeLayersAtIndexes(IndexSet(1));
    EXPECT_TRUE(bar.waveformLayers().empty());
    EXPECT_TRUE(bar.labelLayers().empty());
    EXPECT_TRUE(f.items().isEmpty());
    EXPECT_EQ(pulldown->text(), "No Destination");
    // One undo restores the layer, its label and its role as the destination: two waveforms and
    // one label layer return without setDestinationLayer being called again.
    f.one->undoManager()->undo();
    EXPECT_EQ(bar.waveformLayers().size(), 2u);
    EXPECT_EQ(bar.labelLayers().size(), 1u);
}

TEST(DestinationBar, LabelLayersFollowTheDestinationsLabelsAndBackgroundLayersHide)
{
    Fixture f;
    DestinationBar& bar = f.bar();
    f.document->setDestinationLayer(f.one->layers()[0]);  // A
    const auto a = f.one->layers()[0];
    const auto b = f.one->layers()[1];
    const auto region = f.addLabel(a, "region", 0.5, 0.5);
    // A region has a length and gets two label layers; the marker after it adds one more, which
    // makes three.
    EXPECT_EQ(bar.labelLayers().size(), 2u);
    const auto marker = f.addLabel(a, "marker", 1.5);
    EXPECT_EQ(bar.labelLayers().size(), 3u);
    // Index 0 is the region. Both its layers go, and the one left is the marker's, tied to the
    // label's "location".
    a->removeLabelsAtIndexes(IndexSet(0));
    EXPECT_EQ(bar.labelLayers().size(), 1u);
    EXPECT_EQ(bar.labelLayers().front()->valueKey(), "location");

    // A type the bar hides comes back with a new label, and marks.
    bar.removeLabelTypesObject("cue");
    // Cleared after the type was removed, so that the mark checked below cannot stem from the
    // removal.
    f.clearEdited();
    f.addLabel(a, "cue", 0.25);
    EXPECT_TRUE(bar.memberOfLabelTypes("cue"));
    EXPECT_TRUE(f.document->isDocumentEdited());

    // Another layer's label appears at the next rebuild.
    f.addLabel(b, "note", 1.0);
    // Still the marker and the cue of "A". The new note belongs to "B", which is not the
    // destination.
    EXPECT_EQ(bar.labelLayers().size(), 2u);
    // Moving the destination away and back forces the rebuild that picks up the note of "B".
    f.document->setDestinationLayer(b);
    f.document->setDestinationLayer(a);
    EXPECT_EQ(bar.labelLayers().size(), 3u);
    EXPECT_EQ(f.items(), (QStringList{"back B", "back label B", "front A", "front label A", "front label A"}));

    bar.setShowBackgroundLayers(false);
    EXPECT_EQ(f.items(), (QStringList{"front A", "front label A", "front label A"}));
    // items() looks into the two containers only. The dump covers the whole tree, where no more
    // than one waveform may be left.
    const QString tree = dumpLayerTree(*bar.waveformView()->rootLayer());
    EXPECT_FALSE(tree.contains("DestinationWaveform", Qt::CaseSensitive) && tree.count("DestinationWaveform") > 1) << tree.toStdString();
    bar.setShowBackgroundLayers(true);
    EXPECT_EQ(f.items().size(), 5);
    (void)marker;

    // A background layer removed from the workspace leaves the bar at once.
    f.one->removeLayersAtIndexes(IndexSet(1));
    // The destination is not touched here; the removal alone must take the waveform and the label
    // of "B" out of the bar.
    EXPECT_EQ(f.items(), (QStringList{"front A", "front label A", "front label A"}));
    EXPECT_EQ(bar.waveformLayers().size(), 1u);
}

// ---- satellites

TEST(DestinationBar, SatellitesObserveOnceAndRedrawOnlyForTheDestinationWorkspace)
{
    Fixture f;
    DestinationBar& bar = f.bar();
    DestinationHorizontalRuler* time = bar.horizontalRulerLayer();
    DestinationVerticalRuler* level = bar.verticalRulerLayer();
    // The count after the bar's own setup serves as the reference. Setting the same bar again must
    // not add a second set of observations, and setting null must drop them all.
    const std::size_t observed = time->observationCount();
    EXPECT_GT(observed, 0u);
    time->setBar(&bar);
    EXPECT_EQ(time->observationCount(), observed);
    time->setBar(nullptr);
    EXPECT_EQ(time->observationCount(), 0u);
    time->setBar(&bar);
    EXPECT_EQ(time->observationCount(), observed);

    // Commits whatever setBar left to draw. Otherwise needsDisplay could be true below before any
    // workspace has changed.
    f.settle();
    f.one->setWaveformDisplayLocation(0.5);
    f.one->setWaveformDisplayScalar(2);
    EXPECT_FALSE(time->needsDisplay());
    EXPECT_FALSE(level->needsDisplay());
    // Location concerns the time ruler and scale the level ruler. The flags are read at once,
    // since a settle in between would clear them.
    f.two->setWaveformDisplayLocation(0.5);
    EXPECT_TRUE(time->needsDisplay());
    f.two->setWaveformDisplayScalar(2);
    EXPECT_TRUE(level->needsDisplay());
    f.settle();

    // Tempo: the destination's redraws the time ruler, another's does not.
    ASSERT_TRUE(f.one->objectInMetadataForKey("tempo"));
    f.one->objectInMetadataForKey("tempo")->setValue(90.0);
    EXPECT_FALSE(time->needsDisplay());
    f.two->objectInMetadataForKey("tempo")->setValue(90.0);
    EXPECT_TRUE(time->needsDisplay());

    // The level ruler: the destination's channels, the document's format.
    f.settle();
    // Layer "C" holds the stereo file, hence two channels.
    EXPECT_EQ(level->channelAbbreviations().size(), 2);
    const quint64 format = level->rulerTextFormat();
    // Takes whichever of the two values is not in use, so that the call is a real change.
    f.document->setDepthFormat(format == 10 ? 11 : 10);
    EXPECT_NE(level->rulerTextFormat(), format);
    EXPECT_TRUE(level->needsDisplay());

    // Resizing the bar writes no workspace's view width.
    const double widthOne = f.one->waveformDisplayViewWidth(), widthTwo = f.two->waveformDisplayViewWidth();
    bar.waveformView()->resize(700, 250);
    f.settle();
    EXPECT_EQ(f.one->waveformDisplayViewWidth(), widthOne);
    EXPECT_EQ(f.two->waveformDisplayViewWidth(), widthTwo);
}

TEST(DestinationBar, ReadOutsAndZoomOrientation)
{
    Fixture f;
    DestinationBar& bar = f.bar();
    f.two->setSelectionRange({0.75, 0});
    // Cuts off the three-character prefix, as in "S: ", so that the times alone are compared. An
    // empty selection starts and ends at the same time.
    const QString start = bar.selectionStartText()->string().mid(3);
    EXPECT_EQ(bar.selectionEndText()->string().mid(3), start);
    // The expected text comes from the field's own formatter, so the check does not depend on how
    // times are written.
    EXPECT_EQ(bar.selectionLengthText()->string(),
              "L: " + bar.selectionLengthText()->timeFormatter()->stringForObjectValue(QVariant(0.0)));
    f.two->setSelectionRange({0.75, 0.5});
    EXPECT_NE(bar.selectionEndText()->string().mid(3), start);

    DestinationZoomOrientation* button = bar.zoomOrientationButton();
    const QTransform before = button->arrows()->transform();
    // Two presses go to vertical and back, which must restore the arrows exactly. The third press
    // below leaves the bar vertical, with the arrows turned.
    for (int i = 0; i < 2; ++i)
        button->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, QPointF(11, 11)));
    EXPECT_FALSE(bar.isZoomSliderVertical());
    EXPECT_EQ(button->arrows()->transform(), before);
    button->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, QPointF(11, 11)));
    EXPECT_TRUE(bar.isZoomSliderVertical());
    EXPECT_NE(button->arrows()->transform(), before);
}

// ---- waveforms and labels

TEST(DestinationBar, WaveformBufferStyleAndLabelVisibility)
{
    Fixture f;
    DestinationBar& bar = f.bar();
    ASSERT_EQ(bar.waveformLayers().size(), 1u);
    DestinationWaveform& waveform = *bar.waveformLayers().front();
    f.settle();
    // Holding the pointer keeps the first buffer alive, so a later one cannot reuse its address
    // and pass for it.
    const auto buffer = waveform.waveformBuffer();
    ASSERT_TRUE(buffer);
    // One frame per point of the waveform area: 530 - 30 = 500.
    EXPECT_EQ(buffer->frames(), 500u);
    bar.waveformView()->resize(330, 250);
    f.settle();
    // Shrinking to 300 points keeps the buffer and lowers its frame count. Growing to 700, past
    // the 500 it was made for, brings a new one.
    EXPECT_EQ(waveform.waveformBuffer(), buffer);
    EXPECT_EQ(buffer->frames(), 300u);
    bar.waveformView()->resize(730, 250);
    f.settle();
    EXPECT_NE(waveform.waveformBuffer(), buffer);
    bar.waveformView()->resize(530, 250);
    f.settle();

    // Zoomed in past one sample per point: "line", then the style again.
    EXPECT_EQ(waveform.lastDrawnStyle(), "solid");
    // At 48 kHz a millisecond is 48 samples, spread over 500 points. The 2 s view has 96000
    // samples, or 192 per point, and is drawn solid.
    f.two->setWaveformDisplayLength(0.001);
    f.settle();
    EXPECT_EQ(waveform.lastDrawnStyle(), "line");
    f.two->setWaveformDisplayLength(2);
    f.settle();
    EXPECT_EQ(waveform.lastDrawnStyle(), "solid");

    // Labels at both ends of the view show; just outside they hide.
    const auto c = f.two->layers().first();
    f.two->setWaveformDisplayLocation(0.5);
    f.two->setWaveformDisplayLength(1);
    // The view is 0.5...1.5 s at 500 points a second, so the last two labels lie 5 points outside
    // it. The label layers come in the order of insertion, which the indexes below rely on.
    for (const double at : {0.5, 1.5, 0.49, 1.51})
        f.addLabel(c, "marker", at);
    ASSERT_EQ(bar.labelLayers().size(), 4u);
    EXPECT_FALSE(bar.labelLayers()[0]->isHidden());
    EXPECT_FALSE(bar.labelLayers()[1]->isHidden());
    EXPECT_TRUE(bar.labelLayers()[2]->isHidden());
    EXPECT_TRUE(bar.labelLayers()[3]->isHidden());
    // 1.5 s is at point 500, so the layer stands at 500.5: the half point puts the line in the
    // middle of its pixel column.
    EXPECT_EQ(bar.labelLayers()[1]->position().x(), std::floor(bar.positionForLocation(1.5)) + 0.5);

    // A disabled layer draws zeros and hides its labels.
    c->setEnabled(false);
    f.settle();
    EXPECT_TRUE(bar.labelLayers()[0]->isHidden());
    // Fetched again, because the resizes above may have left the waveform with another buffer than
    // the first.
    const auto drawn = waveform.waveformBuffer();
    // Starts from the frame count, so that an empty buffer does not pass as one full of zeros.
    bool zeros = drawn->frames() > 0;
    for (uint64_t i = 0; i < drawn->frames(); ++i)
        zeros = zeros && drawn->positiveValueAtFrame(i) == 0 && drawn->negativeValueAtFrame(i) == 0;
    EXPECT_TRUE(zeros);
    c->setEnabled(true);

    // A type change redraws the line.
    f.settle();
    // The settle above has cleared the flag, so what is read on the next line comes from the type
    // change.
    c->labels().first()->setType("cue");
    EXPECT_TRUE(bar.labelLayers()[0]->needsDisplay());
}

// ---- selection

TEST(DestinationBar, SelectionBandHandlesAndDragHandlers)
{
    Fixture f;
    DestinationBar& bar = f.bar();
    DestinationSelectionRange& range = *bar.selectionRangeLayer();
    DestinationSelectionBar& start = *bar.selectionStartBarLayer();
    DestinationSelectionBar& end = *bar.selectionEndBarLayer();
    const auto ws = f.two;
    ws->setWaveformDisplayLocation(0.5);
    ws->setWaveformDisplayLength(1);
    // Past the view's end: clamped, the end handle hidden.
    ws->setSelectionRange({1.0, 1.0});
    // The view is 0.5...1.5 s at 500 points a second: the selection starts at 250, and its end at
    // 2.0 s would be 750 but is cut to 500, which leaves 250 points.
    EXPECT_EQ(range.frame(), QRectF(250, 0, 250, range.superlayer()->bounds().height()));
    EXPECT_FALSE(start.isHidden());
    EXPECT_TRUE(end.isHidden());
    EXPECT_EQ(start.position(), QPointF(250 + 15 + 0.5, 6));

    // Empty: a one-point band, both heads.
    ws->setSelectionRange({1.0, 0});
    // A band of no width would not be seen, so an empty selection still gets one point.
    EXPECT_EQ(range.frame().width(), 1);
    EXPECT_FALSE(start.isHidden());
    EXPECT_FALSE(end.isHidden());

    // The handlers.
    ws->setSelectionRange({1.0, 0.5});
    // The handlers take a location in seconds. The end is at 1.0 + 0.5 = 1.5, so a start dragged
    // to 1.8 stops there.
    start.dragHandler()(1.8);  // past the end: empty at the end
    EXPECT_EQ(ws->selectionRange(), (_NSDoubleRange{1.5, 0}));
    ws->setSelectionRange({1.0, 0.5});
    end.dragHandler()(0.5);  // before the start: empty at the start
    EXPECT_EQ(ws->selectionRange(), (_NSDoubleRange{1.0, 0}));
    ws->setSelectionRange({1.0, 0.5});
    // The handler is kept, because the next steps continue one and the same drag while the Shift
    // key goes down.
    const auto drag = start.dragHandler();
    drag(0.9);
    // The start moves to 0.9 and the end stays at 1.5, so the length grows to 0.6.
    EXPECT_EQ(ws->selectionRange(), (_NSDoubleRange{0.9, 0.6}));
    // Shift pressed mid-drag moves the whole selection.
    bar.waveformView()->dispatchMouseEvent(
        mouseEvent(MouseEvent::Type::LeftMouseDragged, QPointF(10, 10), 0, Qt::ShiftModifier));
    drag(0.7);
    // With Shift the length of 0.6 stays and the start alone follows the pointer to 0.7.
    EXPECT_EQ(ws->selectionRange(), (_NSDoubleRange{0.7, 0.6}));
    end.dragHandler()(2.0);
    // The end handle now carries the whole selection: an end at 2.0 less the length of 0.6 gives
    // 1.4.
    EXPECT_NEAR(ws->selectionRange().location, 1.4, 1e-12);
    bar.waveformView()->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, QPointF(10, 10)));
    range.dragHandler()(-1);
    // Moving the band stops at 0 and keeps the length, rather than cutting off the part before the
    // start.
    EXPECT_EQ(ws->selectionRange().location, 0);
    EXPECT_NEAR(ws->selectionRange().length, 0.6, 1e-12);

    // The band is hit only in the shift mode; handles only by their heads.
    ws->setSelectionRange({0.75, 0.5});
    // The frame is in the superlayer's coordinates, so the conversion starts from there. The
    // selection spans points 125 to 375 and its centre is clear of both handles.
    const QPointF inBand = range.superlayer()->convertPointToLayer(range.frame().center(), nullptr);
    EXPECT_EQ(bar.waveformView()->rootLayer()->hitTest(inBand) == &range, false);
    bar.setCursorMode("shift");
    EXPECT_EQ(bar.waveformView()->rootLayer()->hitTest(inBand), &range);
    bar.setCursorMode("normal");
    // Both points are in the handle's own coordinates: one in its head, one on the thin line far
    // below. A press on the line has to go to whatever else is there.
    const QPointF head = start.convertPointToLayer(QPointF(7, 9), nullptr);
    const QPointF line = start.convertPointToLayer(QPointF(14.5, 100), nullptr);
    EXPECT_EQ(bar.waveformView()->rootLayer()->hitTest(head), &start);
    EXPECT_NE(bar.waveformView()->rootLayer()->hitTest(line), &start);
}

// ---- pixels

namespace {

// The first and last rows (y down) in rows [from, to) with any ink.
std::pair<int, int> inkedRows(const QImage& image, int from, int to)
{
    // Both stay -1 when no row has ink. An alpha of 8 or less does not count, which leaves out
    // faint edges. The last row is inclusive, so the height is last - first + 1, and empty rows in
    // between go unnoticed.
    int first = -1, last = -1;
    for (int row = from; row < to; ++row)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, row)) > 8) {
                if (first < 0)
                    first = row;
                last = row;
                break;
            }
    return {first, last};
}

}  // namespace

TEST(DestinationBarPixels, SineAtHalfScaleBackgroundAlphaLabelColumnBandAndCarets)
{
    Fixture f;
    DestinationBar& bar = f.bar();
    DestinationWaveform& waveform = *bar.waveformLayers().front();
    // The -6 dBFS sine fills half of each 100-point band, in opaque grey.
    for (const double scale : {1.0, 2.0}) {
        // As the host does on a screen of that scale.
        bar.foregroundItemsLayer()->setContentsScale(scale);
        // The new scale has to reach the layers and be drawn before the image is taken.
        f.settle();
        const QImage image = waveform.renderImage(scale);
        ASSERT_EQ(image.height(), int(200 * scale));
        // Only the upper of the two channel bands is searched, or the second channel's ink would
        // stretch the result.
        const auto [first, last] = inkedRows(image, 0, int(100 * scale));
        // Half of 100 points is 50 rows at scale 1, give or take 2, and 100 rows at scale 2, give
        // or take 3.
        EXPECT_NEAR(last - first + 1, 50 * scale, 1 * scale + 1) << scale;
        const QColor grey = image.pixelColor(image.width() / 2, (first + last) / 2);
        EXPECT_NEAR(grey.red(), 128, 2) << scale;
        EXPECT_EQ(grey.alpha(), 255) << scale;
    }

    // A background layer: the same grey at a quarter.
    f.document->setDestinationLayer(f.one->layers()[1]);
    f.settle();
    ASSERT_EQ(bar.waveformLayers().size(), 2u);
    const auto& back = *bar.waveformLayers()[0];
    ASSERT_FALSE(back.layer()->isDestination());
    // The highest alpha of all pixels is taken, since edges are fainter. A quarter of 255 is about
    // 64.
    int alpha = 0;
    const QImage faint = back.renderImage(1);
    for (int y = 0; y < faint.height(); ++y)
        for (int x = 0; x < faint.width(); ++x)
            alpha = std::max(alpha, faint.pixelColor(x, y).alpha());
    EXPECT_NEAR(alpha, 64, 2);

    // A label's line stands in column floor(x) of the waveform area.
    const auto b = f.one->layers()[1];
    f.one->setWaveformDisplayLocation(0);
    f.one->setWaveformDisplayLength(2);
    f.addLabel(b, "marker", 0.777);
    // Leaves out the waveform of "A". In row 10 the label's line then stands alone, because the
    // half-scale sine of "B" keeps to the middle rows.
    bar.setShowBackgroundLayers(false);
    f.settle();
    const QImage items = bar.foregroundItemsLayer()->renderImage(1);
    // 0.777 s at 250 points a second is 194.25, hence column 194. Two columns to the left there
    // must be no green tint.
    const int column = int(std::floor(bar.positionForLocation(0.777)));
    const QColor green = items.pixelColor(column, 10);
    EXPECT_GT(green.green(), 150);
    EXPECT_LT(green.red(), 60);
    EXPECT_LT(items.pixelColor(column - 2, 10).green() - items.pixelColor(column - 2, 10).red(), 30);

    // The band: grey 0.6 at a third; empty, a black caret per channel.
    f.one->setSelectionRange({0.5, 0.5});
    f.settle();
    DestinationSelectionRange& range = *bar.selectionRangeLayer();
    const QColor band = range.renderImage(1).pixelColor(10, 10);
    // 0.6 * 255 = 153 for the grey, and an alpha of 84 is about 0.33 * 255.
    EXPECT_NEAR(band.red(), 153, 2);
    EXPECT_NEAR(band.alpha(), 84, 2);
    f.one->setSelectionRange({0.5, 0});
    f.settle();
    const QImage caret = range.renderImage(1);
    EXPECT_EQ(caret.width(), 1);
    // Looked at near the top and near the bottom, as the caret has to span the channel's height.
    EXPECT_EQ(caret.pixelColor(0, 10), QColor(Qt::black));
    EXPECT_EQ(caret.pixelColor(0, caret.height() - 10), QColor(Qt::black));
    // The handles: a line above the head only while the selection is not
    // empty.
    DestinationSelectionBar& handle = *bar.selectionStartBarLayer();
    // A hidden handle would make the transparent pixel below mean nothing.
    ASSERT_FALSE(handle.isHidden());
    EXPECT_EQ(handle.renderImage(1).pixelColor(14, 50).alpha(), 0);
    f.one->setSelectionRange({0.5, 0.5});
    f.settle();
    const QColor line = handle.renderImage(1).pixelColor(14, 50);
    EXPECT_NEAR(line.red(), 153, 2);
    EXPECT_GT(line.alpha(), 150);
}

TEST(DestinationBarPixels, ChannelIndexesShadeTheirRowsOnly)
{
    Fixture f;
    DestinationBar& bar = f.bar();
    auto three = Layer::layer();
    three->setName("Three");
    QList<std::shared_ptr<Channel>> channels{Channel::channel(), Channel::channel(), Channel::channel()};
    // Three channels without assets: the band's rows depend on the channels alone, so no waveform
    // is needed.
    three->insertChannels(channels, IndexSet(IndexSet::Range{0, 3}));
    f.two->insertLayers({three}, IndexSet(1));
    f.document->setDestinationLayer(three);
    f.two->setSelectionRange({0.5, 1});
    for (const auto& [indexes, rows] : {std::pair{IndexSet(1), std::array{false, true, false}},
                                        std::pair{IndexSet(), std::array{true, true, true}}}) {
        // Index 1 shades the middle row only, while an empty set means all the channels and shades
        // every row.
        three->setSelectionRangeChannelIndexes(indexes);
        f.settle();
        const QImage image = bar.selectionRangeLayer()->renderImage(1);
        ASSERT_EQ(image.height(), 200);
        // Each row is 200 / 3 points high and is sampled at its middle, near pixel rows 33, 100
        // and 166, well away from the borders between channels.
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(image.pixelColor(5, int(200.0 / 3 * (row + 0.5))).alpha() > 0, rows[std::size_t(row)]) << row;
    }
}
