/*
 * Runs a document's commands and checks where the playhead, selection, current layer and labels
 * end up. The Commands fixture builds a document with one ten-second layer whose audio changes
 * sign at known times; tests set labels, selection or playhead, call the commands on the document,
 * and read the outcome from the workspace, layer or stream. Label commands work through script
 * text that finds the document by way of the shared scripting environment, so their test first
 * installs an application whose one document is the fixture's and puts the former application back
 * at the end. The last test mixes commands and URLs with running playback.
 */
#include "DocumentTestSupport.h"

#include "platform/foundation/PropertyList.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "project/document/Document.h"
#include "project/document/DocumentScripting.h"
#include "project/document/LabelScripts.h"
#include "project/document/DocumentController.h"
#include "project/document/Label.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/Stream.h"
#include "project/document/WaveformBarControl.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>

#include <cmath>
#include <limits>

using namespace DocumentTest;

namespace {

// At this rate half a second is exactly 4000 samples and one frame lasts 0.000125 s.
constexpr double Rate = 8000;

// A document whose current layer plays ten seconds of a square wave that
// changes sign every half second, so zero crossings lie near 0.5, 1, 1.5 ...
struct Commands : ::testing::Test {
    DocumentPtr document;
    std::shared_ptr<Stream> stream;
    // Every layer with audio gets this one controller, so a single stored asset serves the edits
    // of all of them.
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();
    // Filled in when SetUp stores the samples; addLayer copies it into its edits, so the asset
    // must be stored before a layer with edits is made.
    QString squareKey;
    LayerPtr layer;

    void SetUp() override
    {
        PlaybackDefaults::registerDefaults();
        // Ten seconds at 8000 samples a second are 80,000 floats of 4 bytes, 320,000 bytes in all.
        QByteArray samples(int(sizeof(float) * Rate * 10), 0);
        auto* s = reinterpret_cast<float*>(samples.data());
        // The integer division numbers the half seconds: samples 0 to 3999 are 0.5, 4000 to 7999
        // are -0.5, and so on, which puts the first sign change at 0.5 s.
        for (int i = 0; i < int(Rate * 10); ++i)
            s[i] = (i / int(Rate / 2)) % 2 ? -0.5f : 0.5f;
        assets->addAssetData(samples, Rate, &squareKey);
        document = Document::document();
        DocumentController::shared().addDocument(document);
        // The playback test reads instructions and start location from the concrete Stream, so
        // SetUp stops here if the document has another kind.
        stream = std::dynamic_pointer_cast<Stream>(document->stream());
        ASSERT_TRUE(stream);
        // Two edits that meet at 3 s give the "smartEdit" cases an inner boundary, and the second
        // one ends at 10, the length the cases take as the end.
        layer = addLayer({{0, 3}, {3, 7}});
        workspace().setCurrentLayer(layer);
        ASSERT_DOUBLE_EQ(workspace().length(), 10);
        ASSERT_EQ(layer->sampleRate(), Rate);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the pointer is checked
        // before use.
        if (document)
            document->close();
    }
    // Looks the current workspace up on each call, so after a workspace step the same expression
    // means another workspace; the document must have a current one.
    Workspace& workspace() { return *document->currentWorkspace(); }
    // A mono layer of the square wave, one edit per {location, length}.
    LayerPtr addLayer(const QList<std::pair<double, double>>& edits)
    {
        auto l = makeLayer(1);
        l->arrangement()->setAssetController(assets);
        for (const auto& [location, length] : edits) {
            auto edit = makeEdit(location, length, location);
            edit->setAssetKey(squareKey);
            auto channel = l->objectInChannelsAtIndex(0);
            // Inserts at the current count, which appends, so the edits stand in the channel in
            // the order given.
            channel->insertEdits({edit}, IndexSet(channel->countOfEdits()));
        }
        workspace().insertLayers({l}, IndexSet(workspace().countOfLayers()));
        return l;
    }
    // Replaces the layer's labels, so no case in a loop sees those of the case before. List order
    // becomes index order, and an empty list just clears the layer.
    void setLabels(const LayerPtr& on, const QList<std::tuple<QString, double, double>>& labels)
    {
        if (on->countOfLabels())
            on->removeLabelsAtIndexes(IndexSet(IndexSet::Range{0, on->countOfLabels()}));
        QList<std::shared_ptr<Label>> list;
        for (const auto& [type, location, length] : labels) {
            auto label = Label::labelOfType(type);
            label->setLocation(location);
            label->setLength(length);
            list.append(label);
        }
        if (!list.isEmpty())
            on->insertLabels(list, IndexSet(IndexSet::Range{0, list.size()}));
    }
    // Removes what the document has before adding, so a search considers exactly the kinds named
    // here and none left from an earlier case.
    void useIdentifiers(const QStringList& identifiers)
    {
        for (const QString& i : document->interestingLocationIdentifiers())
            document->removeInterestingLocationIdentifiersObject(i);
        for (const QString& i : identifiers)
            document->addInterestingLocationIdentifiersObject(i);
    }
};

}  // namespace

// ---- playhead and navigation

TEST_F(Commands, InterestingLocations)
{
    // These two layers hold labels outside the audio layer. The master case needs them: from 2,
    // the markers ahead are 3.7 on one and 5 on the other, and the nearer wins.
    auto other = addLayer({});
    auto labelsOnly = addLayer({});
    other->insertChannels({Channel::channel()}, IndexSet(1));  // no edits: its searches answer 0
    setLabels(other, {{"marker", 5, 0}});
    setLabels(labelsOnly, {{"marker", 1.25, 0}, {"marker", 3.7, 0}});
    const double frame = 1 / Rate;
    // Picks the current layer for a case: with the master layer current, the labels of all layers
    // count, while the audio and label-only cases expect the current layer's own.
    enum Current { Audio, Master, LabelsOnly };
    struct Case {
        const char* name;
        QStringList identifiers;
        QList<std::tuple<QString, double, double>> labels;  // of the audio layer
        Current current;
        double playhead;
        bool next;
        // In seconds. When nothing suitable lies on the asked side, the answer falls back to 0
        // going back and to the end, 10, going forward. A region at 2 with length 2 offers both of
        // its edges, 2 and 4.
        double expected;
    } cases[] = {
        {"next marker", {"marker"}, {{"marker", 1, 0}, {"marker", 3, 0}}, Audio, 1, true, 3},
        {"previous marker", {"marker"}, {{"marker", 1, 0}, {"marker", 3, 0}}, Audio, 3, false, 1},
        {"nothing before goes to 0", {"marker"}, {{"marker", 1, 0}, {"marker", 3, 0}}, Audio, 1, false, 0},
        {"nothing after goes to the end", {"marker"}, {{"marker", 1, 0}}, Audio, 3, true, 10},
        {"region start before", {"region"}, {{"region", 2, 2}}, Audio, 3, false, 2},
        {"region end after", {"region"}, {{"region", 2, 2}}, Audio, 3, true, 4},
        {"other types are no candidates", {"region"}, {{"marker", 2, 0}}, Audio, 3, false, 0},
        {"an edit boundary before", {"smartEdit"}, {}, Audio, 5, false, 3},
        {"an edit boundary after", {"smartEdit"}, {}, Audio, 1, true, 3},
        {"master: labels of every layer", {"marker"}, {{"marker", 2, 0}}, Master, 2, true, 3.7},
        {"master: previous uses no zero crossing", {"marker", "zeroCross"}, {{"marker", 2, 0}}, Master, 3, false, 2},
        {"an empty channel elsewhere does not pull next back to 0", {"zeroCross"}, {}, Audio, 9.9, true, 10},
        {"zero crossing before", {"zeroCross"}, {}, Audio, 1.2, false, 1.0},
        {"zero crossing after, any layer", {"zeroCross"}, {}, Audio, 1.2, true, 1.5},
        {"a layer without audio: labels unrounded", {"marker"}, {}, LabelsOnly, 1.25, true, 3.7},
        {"a layer without audio: previous", {"marker"}, {}, LabelsOnly, 3.7, false, 1.25},
    };
    for (const auto& c : cases) {
        useIdentifiers(c.identifiers);
        setLabels(layer, c.labels);
        workspace().setCurrentLayer(c.current == Master ? workspace().masterLayer()
                                                        : c.current == LabelsOnly ? labelsOnly : layer);
        document->setPlaybackLocation(c.playhead);
        // The document may store a slightly different location than it was given, so the value is
        // read back. It must lie within 0.0001 s of the request, less than one frame, and is
        // compared again after the search.
        const double p = document->playbackLocation();
        ASSERT_NEAR(p, c.playhead, 1e-4) << c.name;
        const auto t = document->interestingLocation(c.next);
        ASSERT_TRUE(t) << c.name;
        // Zero crossings lie within a frame or two of the sign change.
        EXPECT_NEAR(*t, c.expected, c.identifiers.contains("zeroCross") ? 3 * frame : 1e-9) << c.name;
        EXPECT_EQ(document->playbackLocation(), p) << c.name << ": nothing moves";
    }

    // Under a frame before the playhead (which stands between frames of the
    // layer): a marker rounds onto the playhead's frame and is no candidate,
    // an edit start is.
    workspace().setCurrentLayer(layer);
    setLabels(layer, {{"marker", 3, 0}});
    document->setPlaybackLocation(3 + frame / 3);
    const double p = document->playbackLocation();
    // These two checks guard the set-up: the playhead must stay past 3 yet less than half a frame
    // away, about 3.00004, or the marker and the edit start could not give different answers.
    ASSERT_GT(p, 3);
    ASSERT_LT(p, 3 + frame / 2);
    useIdentifiers({"marker"});
    // The marker at 3 is passed over, so the search falls back to 0.
    EXPECT_EQ(document->interestingLocation(false), 0.0);
    useIdentifiers({"smartEdit"});
    EXPECT_EQ(document->interestingLocation(false), 3.0);
    // The move command goes to the location the query has just reported.
    document->movePlaybackLocationToPreviousInterestingLocation();
    EXPECT_EQ(document->playbackLocation(), 3.0);

    // With its layer disabled the search gives no answer at all, which differs from the fallback
    // to 0 or to the end.
    layer->setEnabled(false);
    EXPECT_FALSE(document->interestingLocation(true));
}

TEST_F(Commands, LayerAndWorkspaceStepsWrapAndTheMasterLayerStays)
{
    auto second = addLayer({});
    auto third = addLayer({});
    workspace().setCurrentLayer(layer);
    // Layers stand in the order layer, second, third, so a step back from the first wraps to the
    // last and a step forward returns.
    document->makePreviousLayerCurrent();
    EXPECT_EQ(workspace().currentLayer(), third);
    document->makeNextLayerCurrent();
    EXPECT_EQ(workspace().currentLayer(), layer);
    document->makeNextLayerCurrent();
    EXPECT_EQ(workspace().currentLayer(), second);

    // The master layer is outside the ring of layers, so neither direction leaves it.
    workspace().setCurrentLayer(workspace().masterLayer());
    document->makePreviousLayerCurrent();
    EXPECT_EQ(workspace().currentLayer(), workspace().masterLayer());
    document->makeNextLayerCurrent();
    EXPECT_EQ(workspace().currentLayer(), workspace().masterLayer());

    document->newLayer();
    // Three layers were added and the new one makes four, so the master layer is not in the count;
    // the new layer goes last and becomes current even though the master was.
    EXPECT_EQ(workspace().countOfLayers(), 4);
    EXPECT_EQ(workspace().currentLayer(), workspace().objectInLayersAtIndex(3));

    auto first = document->currentWorkspace();
    auto last = Workspace::workspace();
    document->insertWorkspaces({last}, IndexSet(1));
    // With two workspaces, a step back from index 0 wraps to index 1, and the step forward wraps
    // again to the first.
    document->makePreviousWorkspaceCurrent();
    EXPECT_EQ(document->currentWorkspace(), last);
    document->makeNextWorkspaceCurrent();
    EXPECT_EQ(document->currentWorkspace(), first);
}

TEST_F(Commands, PlaybackInstructionsAndTheScriptCommands)
{
    document->setPlaybackInstructionsKey(QStringLiteral("startAtSelectionStart"));
    // Set to differ from the explicit key's instructions: pre-roll must show up only when playback
    // runs on the document's defaults.
    document->setPlaybackWithPreRoll(true);
    workspace().setSelectionRange({4, 2});

    // A key passed in is used as it stands, so the pre-roll switched on above is not mixed in.
    document->playback(QStringLiteral("loopSelection"));
    ASSERT_TRUE(document->isPlaying());
    EXPECT_EQ(stream->playbackInstructions(), PlaybackInstructions::instructionsForKey(QStringLiteral("loopSelection")));
    EXPECT_FALSE(stream->playbackInstructions().startWithPreRoll());
    // Without a key, playback acts as a toggle and stops a document that is playing.
    document->playback();
    EXPECT_FALSE(document->isPlaying());

    document->playback();  // a toolbar button: the document's defaults
    ASSERT_TRUE(document->isPlaying());
    // The comparison covers the whole object, so the expected value starts from the key's
    // instructions and takes on the document's settings: pre-roll on as set above, post-roll off
    // and no jump on stop.
    auto defaults = PlaybackInstructions::instructionsForKey(QStringLiteral("startAtSelectionStart"));
    defaults.setStartWithPreRoll(true);
    defaults.setStopWithPostRoll(false);
    defaults.setOnStopJumpToIdentifier(QString());
    EXPECT_EQ(stream->playbackInstructions(), defaults);

    // Play while playing starts nothing new.
    const double started = stream->previousStartLocation();
    document->setPlaybackLocation(8);
    // Unlike playback(), this command does not toggle: the document keeps playing and the start
    // recorded at the first play stays.
    document->playScriptCommand();
    EXPECT_TRUE(document->isPlaying());
    EXPECT_EQ(stream->previousStartLocation(), started);
    document->stopScriptCommand();
    EXPECT_FALSE(document->isPlaying());
    // Stop while stopped moves nothing.
    document->setPlaybackLocation(7);
    document->stopScriptCommand();
    EXPECT_FALSE(document->isPlaying());
    EXPECT_DOUBLE_EQ(document->playbackLocation(), 7);

    // The selection {4, 2} is a location and a length, so its end lies at 6.
    document->movePlaybackLocationToSelectionEnd();
    EXPECT_DOUBLE_EQ(document->playbackLocation(), 6);
    document->movePlaybackLocationToSelectionStart();
    EXPECT_DOUBLE_EQ(document->playbackLocation(), 4);
    document->movePlaybackLocationToBeginning();
    EXPECT_DOUBLE_EQ(document->playbackLocation(), 0);
}

// ---- selection

TEST_F(Commands, SelectionCommands)
{
    using Command = void (Document::*)();
    struct Case {
        const char* name;
        _NSDoubleRange before;
        QList<std::tuple<QString, double, double>> labels;
        double playhead;
        // Run in order on one selection. From {1, 0.015}, a step left gives {0.99, 0.025}, two
        // steps right give {1, 0.015} and {1.01, 0.005}; two more pass the end at 1.015 and leave
        // a point at 1.03. The rights shrink from the start because the left had made the start
        // the moving edge.
        std::vector<Command> commands;
        // A command "from end" holds the end: halving {2, 4} keeps 6 and gives {4, 2}, while
        // doubling {1, 2} keeps 3, would need a start at -1, stops at 0 and gives {0, 3}.
        _NSDoubleRange after;
        // Zero leaves the edge unchecked. In the cases, 1 goes with a moving start and 2 with a
        // moving end.
        quint64 edge = 0;
    } cases[] = {
        {"nudge left stops at 0", {0.001, 0}, {}, 0, {&Document::nudgeSelectionPointLeft}, {0, 0}},
        {"nudge right from the end", {1, 1}, {}, 0, {&Document::nudgeSelectionPointRight}, {2.01, 0}},
        {"extend left at 0 keeps the range", {0, 2}, {}, 0, {&Document::extendSelectionLeft}, {0, 2}, 1},
        {"extend left moves the start", {1, 2}, {}, 0, {&Document::extendSelectionLeft}, {0.99, 2.01}, 1},
        {"extend right moves the end", {1, 2}, {}, 0, {&Document::extendSelectionRight}, {1, 2.01}, 2},
        {"right after left shrinks from the start",
         {1, 0.015},
         {},
         0,
         {&Document::extendSelectionLeft, &Document::extendSelectionRight, &Document::extendSelectionRight},
         {1.01, 0.005},
         1},
        {"then through length 0 a point moves right",
         {1, 0.015},
         {},
         0,
         {&Document::extendSelectionLeft, &Document::extendSelectionRight, &Document::extendSelectionRight,
          &Document::extendSelectionRight, &Document::extendSelectionRight},
         {1.03, 0},
         1},
        {"move to next label", {1, 0}, {{"marker", 1, 0}, {"marker", 3, 0}}, 0, {&Document::moveSelectionToNextLabel}, {3, 0}},
        {"move to previous label from the first", {1, 0}, {{"marker", 1, 0}, {"marker", 3, 0}}, 0,
         {&Document::moveSelectionToPreviousLabel}, {1, 0}},
        {"extend to previous label", {2, 0}, {{"marker", 1, 0}, {"marker", 3, 0}}, 0,
         {&Document::extendSelectionToPreviousLabel}, {1, 1}},
        {"extend to next label", {2, 0.5}, {{"marker", 1, 0}, {"marker", 3, 0}}, 0,
         {&Document::extendSelectionToNextLabel}, {2, 1}},
        {"a region's end is a boundary", {2, 0}, {{"region", 1, 3}}, 0, {&Document::moveSelectionToNextLabel}, {4, 0}},
        {"boundaries walk one by one", {1, 0}, {{"region", 1, 3}, {"marker", 2, 0}}, 0,
         {&Document::moveSelectionToNextLabel, &Document::moveSelectionToNextLabel}, {4, 0}},
        {"no labels: nothing", {2, 1}, {}, 0,
         {&Document::moveSelectionToNextLabel, &Document::moveSelectionToPreviousLabel,
          &Document::extendSelectionToNextLabel, &Document::extendSelectionToPreviousLabel},
         {2, 1}},
        {"extend to the playhead at the end: nothing", {2, 1}, {}, 3, {&Document::extendSelectionToPlaybackHead}, {2, 1}},
        {"extend to the playhead before", {2, 1}, {}, 0.5, {&Document::extendSelectionToPlaybackHead}, {0.5, 2.5}},
        {"extend to the playhead after", {2, 1}, {}, 7, {&Document::extendSelectionToPlaybackHead}, {2, 5}},
        {"move to the playhead", {2, 1}, {}, 7, {&Document::moveSelectionToPlaybackHead}, {7, 0}},
        {"extend to start", {2, 1}, {}, 0, {&Document::extendSelectionToStart}, {0, 3}},
        {"extend to end", {2, 1}, {}, 0, {&Document::extendSelectionToEnd}, {2, 8}},
        {"move to start", {2, 1}, {}, 0, {&Document::moveSelectionToStart}, {0, 0}},
        {"move to end", {2, 1}, {}, 0, {&Document::moveSelectionToEnd}, {10, 0}},
        {"double from end", {1, 2}, {}, 0, {&Document::doubleSelectionFromEnd}, {0, 3}},
        {"double from end, room to spare", {3, 2}, {}, 0, {&Document::doubleSelectionFromEnd}, {1, 4}},
        {"double from start", {3, 2}, {}, 0, {&Document::doubleSelectionFromStart}, {3, 4}},
        {"halve from end", {2, 4}, {}, 0, {&Document::halveSelectionFromEnd}, {4, 2}},
        {"halve from start", {2, 4}, {}, 0, {&Document::halveSelectionFromStart}, {2, 2}},
        {"move to maximum does nothing", {2, 4}, {}, 0, {&Document::moveSelectionToMaximum}, {2, 4}},
    };
    // The step is the visible length divided by the view's width, 10 / 1000. A nudge right of {1,
    // 1} starts from the end, 2, drops the length and lands on 2.01.
    workspace().setWaveformDisplayViewWidth(1000);
    workspace().setWaveformDisplayLength(10);  // a step of 0.01 s
    for (const auto& c : cases) {
        setLabels(layer, c.labels);
        document->setPlaybackLocation(c.playhead);
        workspace().setSelectionRange(c.before);
        for (const Command command : c.commands)
            (document.get()->*command)();
        // Steps of 0.01 have no exact binary form and their sums drift, so the results are
        // compared with a tolerance.
        EXPECT_NEAR(workspace().selectionRange().location, c.after.location, 1e-9) << c.name;
        EXPECT_NEAR(workspace().selectionRange().length, c.after.length, 1e-9) << c.name;
        if (c.edge) {
            EXPECT_EQ(workspace().selectionRangeEdge(), c.edge) << c.name;
        }
    }
}

TEST_F(Commands, LocksZeroCrossingsAndAViewWithoutWidth)
{
    workspace().setWaveformDisplayViewWidth(1000);
    workspace().setWaveformDisplayLength(10);
    workspace().setSelectionRange({2, 4});
    // Halving from the end would move the start to 4, which the lock forbids, so the range stays
    // whole. Halving from the start moves only the end and still works.
    workspace().setSelectionRangeStartLocked(true);
    document->halveSelectionFromEnd();
    EXPECT_EQ(workspace().selectionRange(), (_NSDoubleRange{2, 4}));
    document->halveSelectionFromStart();
    EXPECT_EQ(workspace().selectionRange(), (_NSDoubleRange{2, 2}));
    document->toggleSelectionRangeEndLocked();
    EXPECT_TRUE(workspace().isSelectionRangeEndLocked());
    document->clearSelectionRangeLocks();
    EXPECT_FALSE(workspace().isSelectionRangeStartLocked());
    EXPECT_FALSE(workspace().isSelectionRangeEndLocked());

    // Smart lock: a change that keeps the start locks it.
    document->toggleSelectionRangeSmartLock();
    ASSERT_TRUE(workspace().isSelectionRangeSmartLockEnabled());
    // Goes from {2, 2} to {2, 4} with the start unmoved, which is what makes smart lock set the
    // start lock; the halving after it would move the start and is refused.
    document->doubleSelectionFromStart();
    EXPECT_EQ(workspace().selectionRange(), (_NSDoubleRange{2, 4}));
    EXPECT_TRUE(workspace().isSelectionRangeStartLocked());
    document->halveSelectionFromEnd();
    EXPECT_EQ(workspace().selectionRange(), (_NSDoubleRange{2, 4}));
    // Releases the start lock that smart lock has just set, so the crossing commands below can
    // move the start.
    document->clearSelectionRangeLocks();

    // Zero crossings of the square wave: near every half second.
    const double frame = 1 / Rate;
    workspace().setSelectionRange({1.2, 0.1});
    // Searches forward from the end, 1.3, and finds the crossing near 1.5; the start stays exactly
    // where it was.
    document->extendSelectionToNextZeroCross();
    EXPECT_NEAR(workspace().selectionRange().end(), 1.5, 3 * frame);
    EXPECT_EQ(workspace().selectionRange().location, 1.2);
    // Searches back from the start, 1.2, and finds the crossing near 1.0.
    document->extendSelectionToPreviousZeroCross();
    EXPECT_NEAR(workspace().selectionRange().location, 1.0, 3 * frame);
    workspace().setSelectionRange({1.2, 0});
    // With no channel selected, the command has to find one itself: it uses the layer's only
    // channel and leaves it selected.
    layer->setSelectionRangeChannelIndexes({});
    document->moveSelectionToNextZeroCross();
    EXPECT_NEAR(workspace().selectionRange().location, 1.5, 3 * frame);
    EXPECT_EQ(workspace().selectionRange().length, 0);
    EXPECT_EQ(layer->selectionRangeChannelIndexes(), IndexSet(0));
    // Before the first crossing: from 0.
    workspace().setSelectionRange({0.2, 0.1});
    // The first crossing lies near 0.5, so nothing is found before 0.2; the start drops to 0 and
    // the end stays at 0.3.
    document->extendSelectionToPreviousZeroCross();
    EXPECT_EQ(workspace().selectionRange().location, 0);
    EXPECT_DOUBLE_EQ(workspace().selectionRange().length, 0.3);
    // A layer without channels: nothing.
    auto empty = addLayer({});
    // addLayer gives even a layer without edits one channel, so it is removed here to leave no
    // audio to search.
    empty->removeChannelsAtIndexes(IndexSet(0));
    workspace().setCurrentLayer(empty);
    workspace().setSelectionRange({1.2, 0.1});
    document->extendSelectionToNextZeroCross();
    document->moveSelectionToPreviousZeroCross();
    EXPECT_EQ(workspace().selectionRange(), (_NSDoubleRange{1.2, 0.1}));

    // No width (headless, scripts): the step is not finite, so nothing moves.
    workspace().setWaveformDisplayViewWidth(0);
    for (auto command : {&Document::nudgeSelectionPointLeft, &Document::nudgeSelectionPointRight,
                         &Document::extendSelectionLeft, &Document::extendSelectionRight})
        (document.get()->*command)();
    EXPECT_EQ(workspace().selectionRange(), (_NSDoubleRange{1.2, 0.1}));
}

// ---- labels

namespace {

// The application label scripts talk to: its one document is the test's.
class LabelScriptRoot : public ScriptableObject {
public:
    QBL_CLASS(LabelScriptRoot)
    std::weak_ptr<Document> document;
    bool isScriptingRoot() const override { return true; }
    QString scriptingApplicationName() const override { return QStringLiteral("Sonavel"); }
    // Must agree with scriptingObjectAt below: the key "documents" has one element, at index 0,
    // and other keys go to the base class.
    qsizetype scriptingCount(const QString& key) const override
    {
        return key == QLatin1String("documents") ? 1 : ScriptableObject::scriptingCount(key);
    }
    std::shared_ptr<ScriptableObject> scriptingObjectAt(const QString& key, qsizetype index) const override
    {
        // The lock yields null once the document has been released, since the root does not own
        // it.
        if (key == QLatin1String("documents"))
            return index == 0 ? document.lock() : nullptr;
        return ScriptableObject::scriptingObjectAt(key, index);
    }
};

}  // namespace

// The dictionary entry added below names this class by the same text, so a rename has to change
// both.
QBL_REGISTER_CLASS(LabelScriptRoot, ScriptableObject);

namespace {

// The model dictionary plus application and document classes, installed
// as the shared environment's application for the length of a test.
struct SharedScriptApplication {
    std::shared_ptr<LabelScriptRoot> root = std::make_shared<LabelScriptRoot>();
    // Members are initialised before the constructor's body runs, so this still holds the former
    // application when the new one is installed; the destructor puts it back.
    std::shared_ptr<ScriptApplication> saved = ScriptingEnvironment::shared().ownApplication();

    explicit SharedScriptApplication(const DocumentPtr& document)
    {
        root->document = document;
        QFile file(QString::fromLatin1(DocumentScripting::DictionaryPath));
        // GoogleTest's fatal assertions cannot be used in a constructor, so failures here are
        // reported and the code runs on.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QVariantMap plist = PropertyList::read(file.readAll()).toMap();
        // This list is a copy, so the two classes appended to it count only after it is put back
        // into the property list below.
        QVariantList classes = plist.value("classes").toList();
        classes.append(QVariantMap{{"className", "LabelScriptRoot"},
                                   {"term", "application"},
                                   {"plural", "applications"},
                                   {"elements", QVariantList{QVariantMap{{"class", "document"}, {"key", "documents"}}}},
                                   {"properties", QVariantList{}}});
        // The label scripts address "current workspace of front document", so the dictionary needs
        // a document term with that property.
        classes.append(QVariantMap{
            {"className", "Document"},
            {"term", "document"},
            {"plural", "documents"},
            {"elements", QVariantList{QVariantMap{{"class", "workspace"}, {"key", "workspaces"}}}},
            {"properties", QVariantList{QVariantMap{{"access", "rw"},
                                                    {"key", "currentWorkspace"},
                                                    {"term", "current workspace"},
                                                    {"type", "workspace"}}}}});
        plist.insert("classes", classes);
        const auto dictionary = ScriptDictionary::fromPropertyList(plist);
        EXPECT_TRUE(dictionary);
        ScriptingEnvironment::shared().setApplication(
            std::make_shared<ScriptApplication>(QStringLiteral("Sonavel"), dictionary, root, &ScriptHandlers::shared()));
    }
    ~SharedScriptApplication() { ScriptingEnvironment::shared().setApplication(saved); }
};

}  // namespace

TEST(LabelScripts, TextsQuoteEveryNameAndRefuseNonFiniteNumbers)
{
    const QString tail = QStringLiteral("} at current layer of current workspace of front document");
    // Numbers are written with six decimals, so 1.5 becomes 1.500000.
    EXPECT_EQ(LabelScripts::atLocation("marker", "Marker 1", 1.5),
              QStringLiteral("make label with properties {type:\"marker\", name:\"Marker 1\", location:1.500000") + tail);
    EXPECT_EQ(LabelScripts::atRange("region", "a\"b\\", 3, 2),
              QStringLiteral("make label with properties {type:\"region\", name:\"a\\\"b\\\\\", location:3.000000, "
                             "length:2.000000") + tail);
    // Here the location is an expression, not a number, so it is worked out when the script runs.
    EXPECT_EQ(LabelScripts::atSelectionStart("marker", "M"),
              QStringLiteral("make label with properties {type:\"marker\", name:\"M\", location: selection range "
                             "start of current workspace of front document") + tail);
    // Infinity and NaN have no number literal to write into a script, so no text is returned.
    EXPECT_FALSE(LabelScripts::atLocation("marker", "M", std::nan("")));
    EXPECT_FALSE(LabelScripts::atRange("region", "M", 1, std::numeric_limits<double>::infinity()));
}

TEST_F(Commands, LabelCommandsMakeOneLabelOfExactlyThatName)
{
    SharedScriptApplication application(document);
    // Must stay without labels: it shows that scripts reach the current layer and no other.
    auto other = addLayer({});
    workspace().setCurrentLayer(layer);
    // Each text serves as a label type and so flows into the script. If the quote in the first one
    // closed the script's string, what follows could run as a command and the layer count checked
    // below would no longer be 2.
    const QStringList names = {QStringLiteral("a\"; delete every layer --"), QStringLiteral("\\"), QStringLiteral("\\\""),
                               QStringLiteral("line\nfeed"), QStringLiteral("%@"), QString()};
    // The name comes from the layer: a label type of that text names its labels after it.
    for (const QString& type : names) {
        setLabels(layer, {});
        // Asked for while the layer is empty, the same state in which the command then names its
        // label.
        const QString expected = layer->nameForNewLabelOfType(type);
        document->setPlaybackLocation(2.5);
        document->addLabelAtPlaybackHead(type);
        endTurn();
        ASSERT_EQ(layer->countOfLabels(), 1) << type.toStdString();
        const auto label = layer->objectInLabelsAtIndex(0);
        EXPECT_EQ(label->type(), type);
        EXPECT_EQ(label->valueForKey(QStringLiteral("name")).toString(), expected) << type.toStdString();
        EXPECT_DOUBLE_EQ(label->location(), 2.5);
        EXPECT_EQ(workspace().countOfLayers(), 2);
        EXPECT_EQ(other->countOfLabels(), 0);
    }

    // A range label at the playhead runs from the latest boundary before it.
    setLabels(layer, {{"region", 1, 1}, {"marker", 3, 0}});
    // The boundaries before 5 are 1 and 2 from the region and 3 from the marker; 3 is the latest,
    // so the new region runs from 3 for 2 seconds.
    document->setPlaybackLocation(5);
    document->addLabelAtPlaybackHead(QStringLiteral("region"));
    ASSERT_EQ(layer->countOfLabels(), 3);
    auto made = layer->objectInLabelsAtIndex(2);
    EXPECT_DOUBLE_EQ(made->location(), 3);
    EXPECT_DOUBLE_EQ(made->length(), 2);

    // Covers 6 to 7.5. The three labels are appended in the order of the commands, at indexes 3, 4
    // and 5.
    workspace().setSelectionRange({6, 1.5});
    document->addLabelAtSelectionStart(QStringLiteral("marker"));
    document->addLabelAtSelectionEnd(QStringLiteral("marker"));
    document->addLabelAtSelectionRange(QStringLiteral("region"));
    ASSERT_EQ(layer->countOfLabels(), 6);
    EXPECT_DOUBLE_EQ(layer->objectInLabelsAtIndex(3)->location(), 6);
    EXPECT_DOUBLE_EQ(layer->objectInLabelsAtIndex(4)->location(), 7.5);
    EXPECT_DOUBLE_EQ(layer->objectInLabelsAtIndex(5)->location(), 6);
    EXPECT_DOUBLE_EQ(layer->objectInLabelsAtIndex(5)->length(), 1.5);
}

// For the thread sanitizer: commands and URLs while three layers play.
TEST_F(Commands, CommandsAndURLsWhileThreeLayersPlay)
{
    addLayer({{0, 10}});
    addLayer({{1, 8}});
    setLabels(layer, {{"marker", 2, 0}, {"region", 4, 2}});
    useIdentifiers({"marker", "region", "zeroCross", "smartEdit"});
    // A width above zero gives extendSelectionRight a finite step, 5 / 800 = 0.00625 s; without it
    // that command would do nothing.
    workspace().setWaveformDisplayViewWidth(800);
    workspace().setWaveformDisplayLength(5);
    document->playback();
    ASSERT_TRUE(document->isPlaying());
    using Command = void (Document::*)();
    // The mix touches playhead, selection, view and current layer, so later commands in a round
    // act on what earlier ones left.
    const Command commands[] = {
        &Document::movePlaybackLocationToNextInterestingLocation, &Document::movePlaybackLocationToPreviousInterestingLocation,
        &Document::extendSelectionRight, &Document::moveSelectionToNextZeroCross, &Document::moveSelectionToNextLabel,
        &Document::zoomOutMaximum, &Document::scrollPageRight, &Document::makeNextLayerCurrent,
        &Document::doubleSelectionFromEnd, &Document::moveSelectionToPlaybackHead,
    };
    // The layer step runs once a round and wraps, so twenty rounds pass through all three layers
    // several times.
    for (int round = 0; round < 20; ++round) {
        for (const Command command : commands)
            (document.get()->*command)();
        // The location grows by 0.37 a round and reaches 7.03 in the last, so the half-second
        // range stays inside the ten seconds.
        document->handleURL(QUrl(QStringLiteral("sonavel://setSelectionRange?location=%1&length=0.5&channelIndex=0")
                                     .arg(round * 0.37)));
        endTurn();
        const _NSDoubleRange s = workspace().selectionRange();
        ASSERT_TRUE(std::isfinite(s.location) && std::isfinite(s.length));
    }
    // None of the commands or URLs may end playback; only the stop command after the loop does.
    EXPECT_TRUE(document->isPlaying());
    document->stopScriptCommand();
    EXPECT_FALSE(document->isPlaying());
}
