// The document window's toolbar offscreen: items and their sizes, command
// buttons and their popovers, the transport and clock on the null device,
// and the playback, varispeed and volume popovers.

#include "WindowTestSupport.h"

#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/midi/MIDILoopback.h"
#include "platform/ui/Popover.h"
#include "platform/ui/QBLSlider.h"
#include "platform/ui/UiClock.h"
#include "project/core/QBLMIDIController.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/document/Layer.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/document/WorkspaceRecord.h"
#include "project/window/ClockControl.h"
#include "project/window/DetailsArea.h"
#include "project/window/FrameView.h"
#include "project/window/TabBar.h"
#include "project/window/Toolbar.h"
#include "project/window/ToolbarButton.h"
#include "project/window/ToolbarPopovers.h"
#include "project/window/TransportControl.h"
#include "project/window/WorkspacesArea.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/project/document/PlaybackCapture.h"
#include "tests/project/transport/TransportTestSupport.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/UiTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTest>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Records the actions sent by name, and stands for the shell's routing.
struct SentActions {
    QStringList names;
    // Copied before the constructor's body replaces the hook, as member initialisers run first.
    // The destructor puts the whole set back, so later tests do not call into an object that is
    // gone.
    WindowController::Hooks saved = WindowController::hooks();
    SentActions()
    {
        // The hook keeps a pointer to this object, so the object must stay where it was made while
        // the hook is installed. Returning true reports the action as handled.
        WindowController::hooks().sendAction = [this](QWidget*, const QString& action, const ActionSender&) {
            names.append(action);
            return true;
        };
    }
    ~SentActions() { WindowController::hooks() = saved; }
};

// The cast is unchecked: it relies on the window's toolbar area being a ToolbarArea. The reference
// is good for as long as the fixture keeps its window.
ToolbarArea& toolbarArea(WindowFixture& f) { return *static_cast<ToolbarArea*>(f.window->toolbarArea().get()); }

void click(LayerHostWidget& host, QPointF point, int clickCount = 1)
{
    // An empty drag makes this a press and a release at one point.
    pressDragRelease(host, point, {}, clickCount);
}

QPointF middle(QWidget* view) { return QPointF(view->width() / 2.0, view->height() / 2.0); }

}  // namespace

TEST(Toolbar, ItemsInOrderWithFixedSizes)
{
    WindowFixture f;
    ToolbarArea& area = toolbarArea(f);
    EXPECT_EQ(ToolbarArea::allowedItemIdentifiers(),
              QStringList({"transportControl", "clockControl", "importButton", "playbackButton", "analyzeButton",
                           "varispeedButton", "volumeButton", "preferencesButton", "sourcesButton", "detailsButton",
                           "saveButton", ToolbarArea::FlexibleSpace, ToolbarArea::Space}));
    QStringList shown;
    for (ToolbarItem* item : area.items())
        shown.append(item->identifier());
    EXPECT_EQ(shown, ToolbarArea::defaultItemIdentifiers());
    // The default set is smaller than the allowed one: the preferences and sources buttons and the
    // fixed space can be added but are not there at first.
    EXPECT_EQ(shown, QStringList({"transportControl", "clockControl", "importButton", "playbackButton", "analyzeButton",
                                  "varispeedButton", "volumeButton", ToolbarArea::FlexibleSpace, "detailsButton",
                                  "saveButton"}));
    EXPECT_EQ(area.itemForItemIdentifier(QStringLiteral("playButton")), nullptr);

    const struct {
        const char* identifier;
        QSize size;
    } sizes[] = {{"transportControl", {110, 23}}, {"clockControl", {134, 23}}, {"sourcesButton", {34, 23}},
                 {"saveButton", {28, 23}},        {"volumeButton", {28, 23}}};
    for (const auto& s : sizes) {
        // The item made here belongs to the caller. It is a new one beside those in the toolbar,
        // and it can also be made for an identifier that is not shown, such as sourcesButton.
        std::unique_ptr<ToolbarItem> item(area.itemForItemIdentifier(QString::fromLatin1(s.identifier)));
        ASSERT_TRUE(item) << s.identifier;
        // An equal minimum and maximum is what fixes an item's size in the toolbar.
        EXPECT_EQ(item->minSize(), s.size) << s.identifier;
        EXPECT_EQ(item->maxSize(), s.size) << s.identifier;
        EXPECT_FALSE(item->label().isEmpty()) << s.identifier;
        EXPECT_FALSE(item->toolTip().isEmpty()) << s.identifier;
        item->itemView()->setParent(nullptr);  // the controller keeps its view
    }
    // The content stays 1200 x 800 with the toolbar above it.
    EXPECT_EQ(f.window->contentView()->boundsSize(), QSizeF(1200, 800));
}

TEST(Toolbar, PopoverButtonsToggleAndReplace)
{
    WindowFixture f;
    ToolbarArea& area = toolbarArea(f);
    Popover* popover = f.window->popover();
    auto* playback = area.button(QStringLiteral("playbackButton"));
    auto* varispeed = area.button(QStringLiteral("varispeedButton"));
    // The window has a single popover that its buttons share. The same button opens and closes it;
    // another button swaps the content while it stays shown.
    click(*playback->buttonView(), middle(playback->view()));
    ASSERT_TRUE(popover->isShown());
    EXPECT_TRUE(std::dynamic_pointer_cast<ToolbarButtonPlaybackPopoverContent>(popover->contentViewController()));
    click(*playback->buttonView(), middle(playback->view()));
    EXPECT_FALSE(popover->isShown());

    click(*playback->buttonView(), middle(playback->view()));
    // Holding the content keeps it alive after it has been replaced, so that its document can
    // still be asked for.
    auto first = std::dynamic_pointer_cast<ToolbarButtonPopoverContent>(popover->contentViewController());
    click(*varispeed->buttonView(), middle(varispeed->view()));
    ASSERT_TRUE(popover->isShown());
    EXPECT_TRUE(std::dynamic_pointer_cast<ToolbarButtonVarispeedPopoverContent>(popover->contentViewController()));
    // The replaced content lost its document on the way out.
    EXPECT_EQ(first->document(), nullptr);
    EXPECT_EQ(popover->delegate(), varispeed);

    // An unknown content class opens nothing.
    popover->performClose(nullptr);
    // The popover is closed first, so that a closed popover afterwards means nothing was opened
    // rather than that the toggle shut an open one.
    EXPECT_EQ(togglePopover(popover, varispeed, QStringLiteral("NoSuchContent"), varispeed->view(), f.document), nullptr);
    EXPECT_FALSE(popover->isShown());
}

TEST(Toolbar, PressTrackingActsOnlyWhenReleasedInside)
{
    WindowFixture f;
    SentActions sent;
    auto* save = toolbarArea(f).button(QStringLiteral("saveButton"));
    auto& view = *save->buttonView();
    // The save button is 28 wide, so x = 200 lies well outside it.
    const QPointF in = middle(&view), out(200, 12);
    struct Case {
        const char* name;
        std::vector<QPointF> path;
        bool acts;
    } cases[] = {
        {"click", {}, true},
        {"out and released", {out}, false},
        {"out and back", {out, in}, true},
    };
    for (const auto& c : cases) {
        sent.names.clear();
        // The events are sent one by one, not through click(), so that the highlight can be
        // checked between press and release.
        view.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, in));
        EXPECT_TRUE(view.isHighlighted()) << c.name;
        for (const QPointF& p : c.path)
            view.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, p));
        // The release happens at the last point of the path, or at the press point if there was no
        // drag. Where the pointer is at that moment decides: leaving and coming back still acts.
        view.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, c.path.empty() ? in : c.path.back()));
        EXPECT_FALSE(view.isHighlighted()) << c.name;
        EXPECT_EQ(sent.names, c.acts ? QStringList{"saveDocument:"} : QStringList{}) << c.name;
    }

    // Preferences and the side areas act at once.
    auto* preferences = toolbarArea(f).button(QStringLiteral("preferencesButton"));
    sent.names.clear();
    // Called directly, since this button is not among the default items. Its controller exists all
    // the same.
    preferences->action();
    EXPECT_EQ(sent.names, QStringList{"openPreferences:"});
    auto* sources = toolbarArea(f).button(QStringLiteral("sourcesButton"));
    // The test compares with the state it finds, so it does not depend on whether the sources area
    // starts collapsed.
    const bool collapsed = f.window->isSourcesAreaCollapsed();
    sources->action();
    EXPECT_EQ(f.window->isSourcesAreaCollapsed(), !collapsed);
}

TEST(Toolbar, ImportMenuPopsUpBelowWhileThePressShows)
{
    WindowFixture f;
    SentActions sent;
    auto* import = toolbarArea(f).button(QStringLiteral("importButton"));
    auto& view = *import->buttonView();
    // The press alone opens the menu, and no release follows. The call returns with the menu
    // visible, so the highlight can be checked while it is open.
    view.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, middle(&view)));
    QMenu* menu = view.menu();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(menu->isVisible());
    EXPECT_TRUE(view.isHighlighted());
    EXPECT_GE(menu->geometry().top(), view.mapToGlobal(QPoint(0, view.height())).y());
    QStringList titles;
    for (QAction* item : menu->actions())
        titles.append(item->isSeparator() ? QStringLiteral("-") : item->text());
    EXPECT_EQ(titles.size(), 6);
    EXPECT_EQ(titles[4], QStringLiteral("-"));
    // Triggering the action does not close the menu, so it is hidden separately. Hiding is what
    // has to end the button's highlight.
    menu->actions().at(2)->trigger();
    menu->hide();
    EXPECT_FALSE(view.isHighlighted());
    EXPECT_EQ(sent.names, QStringList{"importRaw:"});
}

TEST(Toolbar, AnalyzeStartsTheCurrentLayersAnalysis)
{
    WindowFixture f;
    // The jobs library's maker stands in: it takes what the layer's
    // analysis asks for and makes a record that starts nothing.
    std::vector<QVariantMap> requested;
    ScopedSetting<WorkspaceRecord::JobMaker> maker{
        [](WorkspaceRecord::JobMaker m) { return WorkspaceRecord::setJobMaker(WorkspaceRecord::Kind::Analysis, std::move(m)); },
        [&](const WorkspaceRecord::JobRequest& request) {
            // What the layer asks for is kept for the checks below; the returned job holds a
            // record and a function that does nothing.
            requested.push_back(request.instructions);
            return WorkspaceRecord::Job{WorkspaceRecord::record(WorkspaceRecord::Kind::Analysis), nullptr, [] {}};
        }};
    auto workspace = f.document->currentWorkspace();
    auto layer = DocumentTest::makeLayer(2);
    for (int c = 0; c < 2; ++c)
        layer->objectInChannelsAtIndex(c)->insertEdits({DocumentTest::makeEdit(0, 10)}, IndexSet(0));
    workspace->insertLayers({layer}, IndexSet(0));
    workspace->setCurrentLayer(layer);
    auto* analyze = toolbarArea(f).button(QStringLiteral("analyzeButton"));
    click(*analyze->buttonView(), middle(analyze->view()));
    // The range is a start and a length, so the requested end is 1.5 + 2.0 = 3.5. The first click
    // had no selection and asked for the whole 0 to 10 on both channels; this one is limited to
    // channel 1.
    workspace->setSelectionRange({1.5, 2.0});
    layer->setSelectionRangeChannelIndexes(IndexSet(1));
    click(*analyze->buttonView(), middle(analyze->view()));
    ASSERT_EQ(requested.size(), 2u);
    EXPECT_EQ(requested[0].value("start").toDouble(), 0.0);
    EXPECT_EQ(requested[0].value("end").toDouble(), 10.0);
    EXPECT_EQ(requested[0].value("channelIndexes").value<IndexSet>(), IndexSet(IndexSet::Range{0, 2}));
    EXPECT_EQ(requested[1].value("start").toDouble(), 1.5);
    EXPECT_EQ(requested[1].value("end").toDouble(), 3.5);
    EXPECT_EQ(requested[1].value("channelIndexes").value<IndexSet>(), IndexSet(1));
    EXPECT_EQ(workspace->countOfRecords(WorkspaceRecord::Kind::Analysis), 2);
}

TEST(Toolbar, SpinnerOnlyWhileSaving)
{
    WindowFixture f;
    auto* save = static_cast<SaveButton*>(toolbarArea(f).button(QStringLiteral("saveButton")));
    EXPECT_EQ(save->buttonView()->iconName(), QStringLiteral("Toolbar_save"));
    // isVisibleTo asks whether the indicator would show if the button's view did, so the answer
    // does not depend on the window being on screen.
    EXPECT_FALSE(save->indicator()->isVisibleTo(save->view()));
    QTemporaryDir dir;
    bool done = false;
    f.document->saveToURL(QUrl::fromLocalFile(dir.path() + "/Spin.sonavel"), DocumentBase::SaveOperation::SaveAs,
                          [&](const PlatformError*) { done = true; });
    // Saving may already have finished when saveToURL returns. There is no spinner to look at
    // then, so these checks are made only while the save is still under way.
    if (!done) {
        EXPECT_TRUE(save->buttonView()->iconName().isEmpty());
        EXPECT_TRUE(save->indicator()->isVisibleTo(save->view()));
    }
    // Bounded, so that a save that does not finish fails the assertion below instead of holding up
    // the run.
    for (int i = 0; i < 100000 && !done; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(done);
    EXPECT_EQ(save->buttonView()->iconName(), QStringLiteral("Toolbar_save"));
    EXPECT_FALSE(save->indicator()->isVisibleTo(save->view()));
}

TEST(Toolbar, EscapeInAPopoverFieldCommitsAndCloses)
{
    WindowFixture f;
    f.window->activateWindow();
    // setFocus takes effect in the active window, so the window is made active before the field is
    // added.
    QApplication::setActiveWindow(f.window.get());
    Popover* popover = f.window->popover();
    // None of the toolbar's contents has a text field: one is put into the
    // playback content for the test.
    click(*toolbarArea(f).button(QStringLiteral("playbackButton"))->buttonView(), QPointF(14, 12));
    auto content = std::dynamic_pointer_cast<ToolbarButtonPopoverContent>(popover->contentViewController());
    ASSERT_TRUE(content);
    auto* field = new TimeField(content->view());
    field->formatter().setFormat(QBLTimeFormatter::Seconds);
    // A value the typed text cannot give, so a missing commit is told apart from a committed zero.
    double committed = -1;
    QObject::connect(field, &TimeField::valueCommitted, [&](double v) { committed = v; });
    field->show();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("2.5"));
    // Escape here does not discard the typed text: the field commits 2.5 and the popover closes
    // with the same key.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_DOUBLE_EQ(committed, 2.5);
    EXPECT_FALSE(popover->isShown());
}

// ---- transport

namespace {

QPalette darkPalette()
{
    QPalette palette;
    // Text at 235 on a window at 50 leaves a difference of 185, well above what the checks below
    // ask for. Setting a role without a colour group covers the active, inactive and disabled
    // states alike.
    for (const auto& [role, grey] : std::initializer_list<std::pair<QPalette::ColorRole, int>>{
             {QPalette::Window, 50}, {QPalette::WindowText, 235}, {QPalette::Base, 35}, {QPalette::Text, 235},
             {QPalette::Button, 58}, {QPalette::ButtonText, 235}, {QPalette::Mid, 90}})
        palette.setColor(role, QColor(grey, grey, grey));
    palette.setColor(QPalette::Highlight, QColor(47, 101, 202));
    return palette;
}

QImage shotOf(QWidget* widget)
{
    // Layer hosts are committed before the grab so that the picture shows their present state.
    // findChildren leaves out the widget itself, so a widget that is a host needs the second
    // commit below.
    for (LayerHostWidget* host : widget->findChildren<LayerHostWidget*>())
        host->commit();
    if (auto* host = qobject_cast<LayerHostWidget*>(widget))
        host->commit();
    return widget->grab().toImage();
}

// The lightness most of an image has (its background), and how far the
// farthest pixel stands from it (its glyphs and text).
struct Lightness {
    int background = 0;
    int contrast = 0;
};

Lightness lightnessOf(const QImage& image)
{
    std::vector<int> levels;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            levels.push_back(image.pixelColor(x, y).lightness());
    // The median serves as the background, which holds while glyphs cover less than half of the
    // picture. With 80 pixels at 50 and 20 at 235 the result is background 50 and contrast 185.
    // The image must not be empty, as the middle element is read without a check.
    std::nth_element(levels.begin(), levels.begin() + qsizetype(levels.size() / 2), levels.end());
    Lightness result;
    result.background = levels[levels.size() / 2];
    for (const int level : levels)
        result.contrast = std::max(result.contrast, std::abs(level - result.background));
    return result;
}

}  // namespace

// The toolbar, the workspaces strip and both tab bars draw from the
// palette: dark in a dark one, with glyphs that stand out from it.
TEST(DarkPalette, ToolbarStripAndTabBarsFollowThePalette)
{
    WindowFixture f;
    QApplication::setActiveWindow(f.window.get());
    processEvents();
    // The palette changes after the window has been set up in the usual one, so the views have to
    // follow a change and not merely start out dark. The events processed next carry the change to
    // them.
    f.window->setPalette(darkPalette());
    processEvents();
    ToolbarArea& area = toolbarArea(f);
    EXPECT_TRUE(compareWithReference(shotOf(area.toolbar()), QStringLiteral("toolbar-dark")));
    // The clock's own text is the field's; its arrow is drawn.
    std::vector<std::pair<QString, QImage>> controls{{"transport", shotOf(area.transportControl()->view())},
                                                     {"clock arrow", shotOf(area.clockControl()->view()).copy(118, 0, 16, 23)}};
    for (const char* name : {"importButton", "playbackButton", "analyzeButton", "varispeedButton", "volumeButton",
                             "detailsButton", "saveButton"})
        controls.emplace_back(QString::fromLatin1(name), shotOf(area.button(QString::fromLatin1(name))->view()));
    // The clock's picture is cut to its last 16 columns, 118 to 133 of 134, where the arrow
    // stands. The rest is an ordinary text field.
    for (const auto& [name, image] : controls) {
        SCOPED_TRACE(name.toStdString());
        const Lightness l = lightnessOf(image);
        EXPECT_LT(l.background, 110);
        // With a background below 110, a pixel that differs by 110 or more can only be lighter.
        // The two checks together therefore ask for light glyphs on a dark ground.
        EXPECT_GE(l.contrast, 110);
    }
    auto* strip = std::static_pointer_cast<WorkspacesArea>(f.window->workspacesArea())->areaView();
    const QImage stripImage = shotOf(strip);
    EXPECT_TRUE(compareWithReference(stripImage, QStringLiteral("workspaces-strip-dark")));
    const Lightness stripLightness = lightnessOf(stripImage);
    EXPECT_LT(stripLightness.background, 110);
    EXPECT_GE(stripLightness.contrast, 110);
    const auto tabBars = f.window->findChildren<TabBar*>();
    ASSERT_EQ(tabBars.size(), 2);
    for (TabBar* bar : tabBars) {
        const QImage image = shotOf(bar);
        const Lightness l = lightnessOf(image);
        EXPECT_LT(l.background, 110);
        EXPECT_GE(l.contrast, 100);
        // The two bars are of one class and are found in no promised order, so the details bar is
        // recognised by its address and the other is taken for the library's.
        const bool inDetails = f.window->detailsArea()->tabBar() == bar;
        EXPECT_TRUE(compareWithReference(image, inDetails ? QStringLiteral("details-tab-bar-dark")
                                                          : QStringLiteral("library-tab-bar-dark")));
    }
}

TEST(Transport, HitAreasClicksAndHighlights)
{
    WindowFixture f;
    SentActions sent;
    TransportControl& transport = *toolbarArea(f).transportControl();
    TransportControlView& view = *transport.transportView();
    const QString previous = QStringLiteral("movePlaybackLocationToPreviousInterestingLocation:");
    const QString next = QStringLiteral("movePlaybackLocationToNextInterestingLocation:");
    // Close to the segment's right end: 25 and 41.5 both belong to the previous button, while 55
    // is already play/stop.
    click(view, {41.5, 12});
    EXPECT_EQ(sent.names, QStringList{previous});
    sent.names.clear();
    click(view, {80, 12});
    EXPECT_EQ(sent.names, QStringList{next});
    sent.names.clear();
    // A double click: once for the first click, twice for the second.
    click(view, {25, 12}, 1);
    // The action is sent as often as the click count says, so the two calls give 1 + 2 = 3
    // actions.
    click(view, {25, 12}, 2);
    EXPECT_EQ(sent.names, QStringList({previous, previous, previous}));
    sent.names.clear();

    // Only the pressed segment highlights, following the drag.
    view.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, {80, 12}));
    EXPECT_TRUE(view.isNextHighlighted());
    EXPECT_FALSE(view.isPreviousHighlighted() || view.isPlayStopHighlighted());
    // The pointer is now over another segment. The pressed one loses its highlight and gets it
    // back when the pointer returns, but a release over the other segment sends nothing for
    // either.
    view.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, {20, 12}));
    EXPECT_FALSE(view.isNextHighlighted());
    view.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, {85, 10}));
    EXPECT_TRUE(view.isNextHighlighted());
    view.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, {20, 12}));
    view.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, {20, 12}));
    EXPECT_FALSE(view.isNextHighlighted());
    EXPECT_TRUE(sent.names.isEmpty());
}

TEST(Transport, StopImageStandsOnePointLeft)
{
    WindowFixture f;
    TransportControlView& view = *toolbarArea(f).transportControl()->transportView();
    // The leftmost dark column inside the play/stop segment.
    auto leftEdge = [&view] {
        // The view is committed first, or the grab after setStopButton could still show the former
        // glyph.
        view.commit();
        const QImage image = view.grab().toImage();
        // Columns are searched from the left, and the first one with a pixel darker than 100 is
        // the glyph's edge. The bounds keep to the inside of the segment, away from its
        // neighbours; -1 means no dark pixel was found.
        for (int x = 44; x < 66; ++x)
            for (int y = 4; y < 20; ++y)
                if (qGray(image.pixel(x, y)) < 100)
                    return x;
        return -1;
    };
    const int play = leftEdge();
    view.setStopButton(true);
    const int stop = leftEdge();
    ASSERT_GT(play, 0);
    EXPECT_EQ(stop, play - 1);
}

TEST(Transport, PopoverTicksFollowTheSetBothWays)
{
    WindowFixture f;
    TransportControlView& view = *toolbarArea(f).transportControl()->transportView();
    Popover* popover = f.window->popover();
    click(view, {105, 12});
    ASSERT_TRUE(popover->isShown());
    auto content = std::dynamic_pointer_cast<TransportControlPopoverContent>(popover->contentViewController());
    ASSERT_TRUE(content);
    QStringList order;
    // The boxes are identified by the identifier they carry, and the positions used below rest on
    // this order: 6 is cue and 13 is zeroCross.
    for (QCheckBox* box : content->buttons())
        order.append(box->property("representedObject").toString());
    EXPECT_EQ(order, QStringList({"marker", "slice", "region", "loop", "track", "index", "cue", "chapter", "take",
                                  "note", "sync", "event", "smartEdit", "zeroCross"}));
    QCheckBox* cue = content->buttons().at(6);
    // The starting membership is read and not assumed, so the click is checked as a toggle in
    // either direction.
    const bool had = f.document->memberOfInterestingLocationIdentifiers("cue").has_value();
    cue->click();
    EXPECT_EQ(f.document->memberOfInterestingLocationIdentifiers("cue").has_value(), !had);
    EXPECT_EQ(cue->isChecked(), !had);
    // The opposite way: a change made in the document has to tick the box while the popover is
    // open.
    f.document->addInterestingLocationIdentifiersObject(QStringLiteral("zeroCross"));
    EXPECT_TRUE(content->buttons().at(13)->isChecked());
    f.document->removeInterestingLocationIdentifiersObject(QStringLiteral("zeroCross"));
    EXPECT_FALSE(content->buttons().at(13)->isChecked());
    click(view, {105, 12});
    EXPECT_FALSE(popover->isShown());
}

// ---- playing on the null device: transport and clock

struct PlayingFixture : ::testing::Test {
    // Declared before the window so that it is destroyed after it: timers the window's controls
    // run on this clock are gone by then.
    FakeClock clock;
    WindowFixture f{true};
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<Stream> stream;

    void SetUp() override
    {
        // If the cast fails, the assertion ends the set-up and the test body does not run.
        stream = std::dynamic_pointer_cast<Stream>(f.document->stream());
        ASSERT_TRUE(stream);
        // A quiet tone, so what the device plays can be told from silence.
        std::vector<float> tone(48000 * 10);
        // A 440 Hz sine with a peak of 0.25, ten seconds long at 48000 samples per second, which
        // matches the edit from 0 to 10 made below.
        for (size_t k = 0; k < tone.size(); ++k)
            tone[k] = 0.25f * float(std::sin(2 * M_PI * 440 * double(k) / 48000));
        // Filled in by addAssetData. The edit refers to the tone through this key, and the
        // arrangement finds it through the asset controller, so both have to be set for the edit
        // to sound.
        QString key;
        assets->addAssetData(QByteArray(reinterpret_cast<const char*>(tone.data()), qsizetype(tone.size() * sizeof(float))),
                             48000, &key);
        auto layer = DocumentTest::makeLayer(1);
        layer->arrangement()->setAssetController(assets);
        auto edit = DocumentTest::makeEdit(0, 10);
        edit->setAssetKey(key);
        layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
        layer->objectInChannelsAtIndex(0)->setOutputChannelIndexes({0});
        auto workspace = f.document->currentWorkspace();
        workspace->insertLayers({layer}, IndexSet(0));
        workspace->setCurrentLayer(layer);
    }
    // Some tests end while playing, so playback is stopped here, before the stream, the assets and
    // the window are destroyed.
    void TearDown() override { f.document->stopScriptCommand(); }
};

TEST_F(PlayingFixture, PlayShowsStopAndTheClockTicksOnlyWhilePlaying)
{
    ToolbarArea& area = toolbarArea(f);
    TransportControlView& transport = *area.transportControl()->transportView();
    ClockControl& clockControl = *area.clockControl();
    EXPECT_FALSE(clockControl.hasRefreshTimer());
    // The first second lets a refresh left over from the set-up run out. The count taken after it
    // must then stand still for another second.
    clock.advance(1);
    const quint64 idle = clockControl.refreshCount();
    clock.advance(1);
    EXPECT_EQ(clockControl.refreshCount(), idle);

    click(transport, {68.5, 12});  // the overlap belongs to play/stop
    EXPECT_TRUE(stream->isPlaying());
    EXPECT_TRUE(transport.isStopButton());
    EXPECT_TRUE(clockControl.hasRefreshTimer());
    const quint64 started = clockControl.refreshCount();
    // Thirty ticks of 1/30 s may add up to slightly more than 1 in floating point. The tiny extra
    // lets the thirtieth one fall inside the step.
    clock.advance(1.0 + 1e-9);
    EXPECT_EQ(clockControl.refreshCount() - started, 30u);

    const quint64 beforeStop = clockControl.refreshCount();
    click(transport, {55, 12});
    EXPECT_FALSE(stream->isPlaying());
    EXPECT_FALSE(transport.isStopButton());
    EXPECT_FALSE(clockControl.hasRefreshTimer());
    const quint64 stopped = clockControl.refreshCount();
    EXPECT_GE(stopped, beforeStop + 1);  // the final place is shown once more
    clock.advance(1);
    EXPECT_EQ(clockControl.refreshCount(), stopped);

    // Unbinding while playing leaves no timer; a new binding starts its own.
    click(transport, {55, 12});
    ASSERT_TRUE(clockControl.hasRefreshTimer());
    // The stream goes on playing here. A timer left on the control would then tick for a window
    // controller it no longer has.
    area.setWindowController(nullptr);
    EXPECT_FALSE(clockControl.hasRefreshTimer());
    area.setWindowController(f.window.get());
    // Playback is stopped and started anew, so the start happens while the control is bound again.
    f.document->stopScriptCommand();
    f.document->playback();
    EXPECT_TRUE(clockControl.hasRefreshTimer());
}

TEST_F(PlayingFixture, PlayOnTheNullDeviceIsHeard)
{
    PlaybackDefaults::registerDefaults();  // the output router's ties, as the application registers them
    // The stream may take a while to get ready, and a press before that would make the result
    // depend on timing.
    ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); }));
    PlaybackCapture capture(AudioHardware::nullOutputDevice(), stream->conductor(), 48000 * 20);
    // Counted before the press, so the frames waited for are added to those the device had already
    // delivered: 24000 frames at 48000 per second are the half second.
    const int64_t before = capture.frames();
    click(*toolbarArea(f).transportControl()->transportView(), {68.5, 12});
    ASSERT_TRUE(stream->isPlaying());
    // Half a second after the press is long past the graph's delays.
    ASSERT_TRUE(capture.waitForFrames(before + 24000));
    // A gap in the capture could hide the tone, so a low peak would say nothing about playback.
    ASSERT_EQ(capture.lostFrames(), 0);
    // Playback and capture are stopped before the samples are read, so nothing is appended during
    // the loop.
    stream->stopPlayback();
    capture.stop();
    float peak = 0;
    for (uint32_t c = 0; c < capture.channels(); ++c)
        for (float v : capture.channel(c))
            peak = std::max(peak, std::abs(v));
    // A fifth of the tone's peak of 0.25. That leaves room for gain changes on the way to the
    // device and is still far from silence.
    EXPECT_GT(peak, 0.05f);
}

// For the thread sanitizer: MIDI notes from the loopback thread start and
// stop playback while the clock ticks, and the volume and varispeed
// sliders are dragged while the device plays.
TEST_F(PlayingFixture, MIDINotesAndDraggedSlidersWhilePlaying)
{
    UserDefaults::standard().registerDefaults({{QStringLiteral("midiChannel"), 0}});  // any channel
    ASSERT_TRUE(MIDILoopback::setActive(true));
    // Clears devices left by an earlier test. The new device and its port are added before the
    // controller starts, so they are there when it looks for inputs.
    MIDILoopback::reset();
    const int keys = MIDILoopback::addDevice(QStringLiteral("Keys"));
    MIDILoopback::addPort(keys, QStringLiteral("Keys Out"), true, false);
    ASSERT_TRUE(QBLMIDIController::startup());
    processEvents();
    const auto input =
        QBLMIDIController::sharedController()->physicalInputs()->endpointWithID(MIDILoopback::endpoint(keys, 0));
    ASSERT_TRUE(input);
    ASSERT_TRUE(input->addReceiver(stream.get()));
    f.document->setMidiPlaybackInstructionsKey(QStringLiteral("pitched"));
    // Delivery happens on another thread. Waiting for it and then processing events makes sure
    // that what the note causes on the interface thread is done before the checks that follow.
    const auto send = [&](const char* hex) {
        MIDILoopback::deliver(MIDILoopback::endpoint(keys, 0), QList<QByteArray>{QByteArray::fromHex(hex)});
        MIDILoopback::waitForDeliveries();
        processEvents();
    };

    ClockControl& clockControl = *toolbarArea(f).clockControl();
    auto varispeed = std::dynamic_pointer_cast<ToolbarButtonVarispeedPopoverContent>(
        ViewController::create(QStringLiteral("ToolbarButtonVarispeedPopoverContent")));
    auto volume = std::dynamic_pointer_cast<ToolbarButtonVolumePopoverContent>(
        ViewController::create(QStringLiteral("ToolbarButtonVolumePopoverContent")));
    std::vector<QBLSlider*> sliders;
    for (const std::shared_ptr<ToolbarSliderPopoverContent>& content :
         std::initializer_list<std::shared_ptr<ToolbarSliderPopoverContent>>{varispeed, volume}) {
        content->setDocument(f.document);
        // Building the view creates the slider. It is then given a size, because the content is
        // not shown here and the knob's place depends on the width.
        content->view();
        content->slider()->resize(300, 24);
        sliders.push_back(content->slider());
    }
    const auto drag = [](QBLSlider& slider, int step) {
        const QPoint knob = slider.knobRect().center();
        QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, knob);
        for (int k = 1; k <= 4; ++k) {
            // The offsets run through -20, 0 and 20. For step 0 they are 0, 20, -20, 0; other
            // steps start elsewhere in the cycle, so the drags differ from turn to turn.
            const QPointF to(knob + QPoint(((k + step) % 3 - 1) * 20, 0));
            // A move has no button of its own, so NoButton is passed there, and the held left
            // button goes into the list of pressed ones. That list is what marks the move as a
            // drag.
            QMouseEvent move(QEvent::MouseMove, to, slider.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&slider, &move);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let the device render between moves
        }
        QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, knob);
    };

    for (int turn = 0; turn < 12; ++turn) {
        // Both are MIDI note-ons on the first channel with velocity 100 (0x64): odd turns play key
        // 72 (0x48), even turns key 48 (0x30).
        send(turn % 2 ? "904864" : "903064");
        ASSERT_TRUE(stream->isPlaying()) << turn;
        EXPECT_TRUE(clockControl.hasRefreshTimer()) << turn;
        const quint64 ticks = clockControl.refreshCount();
        for (QBLSlider* slider : sliders) {
            drag(*slider, turn);
            // Just over one refresh interval, so the clock ticks between the drags as it would
            // beside a user's mouse.
            clock.advance(1.0 / 30 + 1e-9);
        }
        EXPECT_GT(clockControl.refreshCount(), ticks) << turn;
        send("803000");
        EXPECT_FALSE(stream->isPlaying()) << turn;
        EXPECT_FALSE(clockControl.hasRefreshTimer()) << turn;
    }
    // The stream was registered by plain pointer, so it is taken out while both it and the input
    // still exist, and before the controller shuts down.
    input->removeReceiver(stream.get());
    QBLMIDIController::shutdown();
    MIDILoopback::reset();
    processEvents();
}

TEST_F(PlayingFixture, ClockFormatsTypingAndItsPopover)
{
    ToolbarArea& area = toolbarArea(f);
    ClockControl& clockControl = *area.clockControl();
    TimeField& field = *clockControl.clockText();
    auto workspace = f.document->currentWorkspace();

    // Bars and beats wait for a tempo and a meter.
    f.document->setTimeFormat(QBLTimeFormatter::BarsBeats480);
    EXPECT_FALSE(field.isEnabled());
    // A tempo alone is not enough: the field stays disabled until the meter's numerator is known
    // too. The clock is updated by hand after both changes.
    workspace->setMetadataValue(120.0, QStringLiteral("tempo"));
    clockControl.updateClock();
    EXPECT_FALSE(field.isEnabled());
    workspace->setMetadataValue(4, QStringLiteral("meterNumerator"));
    clockControl.updateClock();
    EXPECT_TRUE(field.isEnabled());

    // Samples at the current layer's rate.
    f.document->setTimeFormat(QBLTimeFormatter::Samples);
    f.document->setPlaybackLocation(0.5);
    // The expected text comes from a separate formatter with the layer's own rate, so no sample
    // count is written down here.
    QBLTimeFormatter samples;
    samples.setSampleRate(workspace->currentLayer()->sampleRate());
    EXPECT_EQ(field.text(), samples.stringForObjectValue(0.5));

    // A typed time moves the playhead; unreadable text moves nothing.
    f.document->setTimeFormat(QBLTimeFormatter::Seconds);
    field.setText(QStringLiteral("2.25"));
    // setText from code does not count as typing, so the field is marked as modified before it is
    // asked to commit.
    field.setModified(true);
    EXPECT_TRUE(field.commit());
    EXPECT_DOUBLE_EQ(f.document->playbackLocation(), 2.25);
    field.setText(QStringLiteral(":::"));
    field.setModified(true);
    EXPECT_FALSE(field.commit());
    EXPECT_DOUBLE_EQ(f.document->playbackLocation(), 2.25);
    // Past the end, where playback runs on, a typed time is taken as it is.
    const double pastTheEnd = workspace->length() + 30;
    // For a length of 10 this types "40", and the field then shows "40.00": the place is taken
    // unclipped and written with two decimals.
    field.setText(QString::number(pastTheEnd));
    field.setModified(true);
    EXPECT_TRUE(field.commit());
    EXPECT_DOUBLE_EQ(f.document->playbackLocation(), pastTheEnd);
    EXPECT_EQ(field.text(), QString::number(pastTheEnd, 'f', 2));

    // The popover: a choice changes format, text, group and page.
    click(*clockControl.clockView(), {126, 12});
    auto content = std::dynamic_pointer_cast<ClockControlPopoverContent>(f.window->popover()->contentViewController());
    ASSERT_TRUE(content);
    QList<int> all;
    for (const auto& group : ClockControlPopoverContent::groups())
        all.append(QList<int>(group.second.begin(), group.second.end()));
    // Sorted so that the ends are the lowest and the highest format. The groups themselves need
    // not be in numeric order.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all.size(), 24);
    EXPECT_EQ(all.front(), 0);
    EXPECT_EQ(all.back(), 23);
    // The two bars-and-beats samples show their own resolutions.
    EXPECT_EQ(content->matrices().at(6)->button(QBLTimeFormatter::BarsBeats480)->text(), "1862|4|120");
    // Both samples stand a quarter of a beat in: 120 of 480 is the same place as 240 of 960.
    EXPECT_EQ(content->matrices().at(6)->button(QBLTimeFormatter::BarsBeats960)->text(), "1862|4|240");
    const QString before = field.text();
    // The popup, the pages and the matrices share one numbering, so a choice in matrix 5 has to
    // bring both the popup and the page to 5.
    content->matrices().at(5)->button(QBLTimeFormatter::Timecode25)->click();
    EXPECT_EQ(f.document->timeFormat(), quint64(QBLTimeFormatter::Timecode25));
    EXPECT_NE(field.text(), before);
    EXPECT_EQ(content->groupPopup()->currentIndex(), 5);
    EXPECT_EQ(content->groupTabView()->currentIndex(), 5);
    // Outside the formats 0 to 23, so no matrix may keep a checked button from the choice before.
    f.document->setTimeFormat(999);
    for (QButtonGroup* matrix : content->matrices())
        EXPECT_EQ(matrix->checkedButton(), nullptr);
}

// ---- the three popovers of the buttons

TEST(ToolbarPopovers, PlaybackRollsFollowTheKey)
{
    WindowFixture f;
    auto content = std::dynamic_pointer_cast<ToolbarButtonPlaybackPopoverContent>(
        ViewController::create(QStringLiteral("ToolbarButtonPlaybackPopoverContent")));
    content->setDocument(f.document);
    content->view();
    EXPECT_EQ(content->playbackKeyPopup()->currentIndex(), 0);
    EXPECT_FALSE(content->preRollButton()->isEnabled());
    const struct {
        const char* key;
        bool pre, post;
    } cases[] = {{"loopContent", false, false},    {"skipSelection", false, false}, {"startAtSelectionStart", true, false},
                 {"loopSelection", true, false},   {"selectionOnly", true, true}};
    for (const auto& c : cases) {
        // Every case starts from the key that permits both rolls, with both turned on. A box that
        // ends up unticked was therefore cleared by the new key and not left over from the case
        // before.
        f.document->setPlaybackInstructionsKey(QStringLiteral("selectionOnly"));
        f.document->setPlaybackWithPreRoll(true);
        f.document->setPlaybackWithPostRoll(true);
        content->playbackKeyPopup()->setCurrentIndex(content->playbackKeyPopup()->findData(QString::fromLatin1(c.key)));
        // Selecting an item from code is followed by a direct call to the handler, which writes
        // the popup's key to the document and refreshes the roll boxes.
        content->itemChanged(content->playbackKeyPopup());
        EXPECT_EQ(f.document->playbackInstructionsKey(), QString::fromLatin1(c.key));
        EXPECT_EQ(content->preRollButton()->isEnabled(), c.pre) << c.key;
        EXPECT_EQ(content->postRollButton()->isEnabled(), c.post) << c.key;
        EXPECT_EQ(content->preRollButton()->isChecked(), c.pre) << c.key;
        EXPECT_EQ(content->postRollButton()->isChecked(), c.post) << c.key;
    }
    // Stray identifiers select nothing.
    f.document->setPlaybackOnStopJumpToIdentifier(QStringLiteral("elsewhere"));
    f.document->setMidiPlaybackInstructionsKey(QStringLiteral("drums"));
    content->update();
    EXPECT_EQ(content->onStopPopup()->currentIndex(), -1);
    EXPECT_EQ(content->midiPlaybackKeyPopup()->currentIndex(), -1);
    // From an empty selection, picking a known item must replace the stray identifier in the
    // document.
    content->onStopPopup()->setCurrentIndex(content->onStopPopup()->findData(QStringLiteral("beginning")));
    content->itemChanged(content->onStopPopup());
    EXPECT_EQ(f.document->playbackOnStopJumpToIdentifier(), QStringLiteral("beginning"));
}

TEST(ToolbarPopovers, VarispeedAndVolumeReadTheirMoves)
{
    WindowFixture f;
    auto varispeed = std::dynamic_pointer_cast<ToolbarButtonVarispeedPopoverContent>(
        ViewController::create(QStringLiteral("ToolbarButtonVarispeedPopoverContent")));
    varispeed->setDocument(f.document);
    varispeed->view();
    EXPECT_EQ(varispeed->valueText()->text(), QStringLiteral("+0c"));
    // The cases build on one another. Shift takes 149 to the nearest hundred, 100. A plain move
    // then sets -149, and Option goes from there: the move of 4 adds one cent (-148), -2 takes one
    // off (-149), and 0 changes nothing, with the knob at 900 ignored.
    const struct {
        double slider;
        SliderMove move;
        float expected;
    } cents[] = {
        {149, {0, Qt::ShiftModifier}, 100},
        {-149, {3, Qt::NoModifier}, -149},
        {900, {4, Qt::AltModifier}, -148},  // Option: one cent from the value, whatever the knob says
        {900, {-2, Qt::AltModifier}, -149},
        {900, {0, Qt::AltModifier}, -149},
    };
    for (const auto& c : cents) {
        {
            // Without the blocker, placing the knob would itself be reported as a plain move and
            // change the document before the move under test.
            const QSignalBlocker quiet(varispeed->slider());  // the knob put there, as a drag would
            varispeed->slider()->setDoubleValue(c.slider);
        }
        varispeed->sliderDidChange(c.move);
        EXPECT_FLOAT_EQ(f.document->varispeed(), c.expected) << c.slider;
    }
    EXPECT_EQ(varispeed->valueText()->text(), QStringLiteral("-149c"));

    auto volume = std::dynamic_pointer_cast<ToolbarButtonVolumePopoverContent>(
        ViewController::create(QStringLiteral("ToolbarButtonVolumePopoverContent")));
    volume->setDocument(f.document);
    volume->view();
    volume->reset();
    EXPECT_EQ(volume->valueText()->text(), QStringLiteral("+0.0 dB"));
    // The positions and gains in this test agree with gain = 4 x position cubed: 0.63 gives about
    // 1 (0 dB), 0.5 gives 0.5 (-6.02 dB) and 1 gives 4 (+12.04 dB).
    EXPECT_NEAR(volume->slider()->doubleValue(), 0.63, 0.005);
    f.document->setVolume(0);  // a change elsewhere moves the controls
    EXPECT_EQ(volume->valueText()->text(), QStringLiteral("-∞ dB"));
    EXPECT_EQ(volume->slider()->doubleValue(), 0);
    // At zero gain the level is minus infinity, and a step of a fraction of a decibel cannot leave
    // it: the volume stays 0.
    volume->sliderDidChange({5, Qt::AltModifier});
    EXPECT_EQ(f.document->volume(), 0.0f);
    volume->slider()->setDoubleValue(1);  // a move by the program reads as a plain move
    EXPECT_FLOAT_EQ(f.document->volume(), 4.0f);
    EXPECT_EQ(volume->valueText()->text(), QStringLiteral("+12.0 dB"));
    {
        const QSignalBlocker quiet(volume->slider());
        volume->slider()->setDoubleValue(0.5);  // -6.02 dB
    }
    // Shift rounds -6.02 dB to -6.0. The Option step that follows adds a tenth of a decibel,
    // whatever the size of the move, and gives -5.9.
    volume->sliderDidChange({0, Qt::ShiftModifier});
    EXPECT_NEAR(20 * std::log10(f.document->volume()), -6.0, 1e-4);
    volume->sliderDidChange({1, Qt::AltModifier});
    EXPECT_NEAR(20 * std::log10(f.document->volume()), -5.9, 1e-4);

    // The slider's own mouse move carries the modifiers and direction.
    QBLSlider& slider = *varispeed->slider();
    slider.resize(300, 24);
    f.document->setVarispeed(10);
    // Taken after the resize and the new varispeed, since both move the knob.
    const QPoint knob = slider.knobRect().center();
    QTest::mousePress(&slider, Qt::LeftButton, Qt::AltModifier, knob);
    // One move of 40 pixels with Option held counts as one step, so 10 becomes 11. The release at
    // the same place must not add another.
    QMouseEvent move(QEvent::MouseMove, QPointF(knob + QPoint(40, 0)), slider.mapToGlobal(QPointF(knob + QPoint(40, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    QApplication::sendEvent(&slider, &move);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::AltModifier, knob + QPoint(40, 0));
    EXPECT_FLOAT_EQ(f.document->varispeed(), 11);
}

TEST(Toolbar, ReferenceImages)
{
    WindowFixture f;
    QApplication::setActiveWindow(f.window.get());
    processEvents();
    ToolbarArea& area = toolbarArea(f);
    auto shot = [](QWidget* widget) {
        for (LayerHostWidget* host : widget->findChildren<LayerHostWidget*>())
            host->commit();
        if (auto* host = qobject_cast<LayerHostWidget*>(widget))
            host->commit();
        return widget->grab().toImage();
    };
    EXPECT_TRUE(compareWithReference(shot(area.toolbar()), QStringLiteral("toolbar")));
    TransportControlView& transport = *area.transportControl()->transportView();
    // The press is left open for the picture, so the segment is still highlighted.
    transport.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, {25, 12}));
    EXPECT_TRUE(compareWithReference(shot(&transport), QStringLiteral("transport-previous-pressed")));
    // The pointer leaves the 23 high view before the release, so the press ends without acting and
    // the next picture shows no highlight.
    transport.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, {0, 40}));
    transport.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, {0, 40}));
    transport.setStopButton(true);
    EXPECT_TRUE(compareWithReference(shot(&transport), QStringLiteral("transport-stop")));
}
