// The playback landmarks: where the selection and end-of-content landmarks
// stand as the current workspace, its selection, its length and the
// post-roll default change; loop landmarks made, moved, switched and removed
// as loop labels come, change and go; and the conductor acting on them.

#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/PlaybackLandmarks.h"
#include "tests/project/core/GraphTestSupport.h"
#include "tests/project/document/DocumentTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Takes other types too, so the same helper makes the marker that a later step turns into a loop.
LabelPtr loopLabel(double location, double length, const QString& type = "loop")
{
    auto label = Label::labelOfType(type);
    label->setLocation(location);
    label->setLength(length);
    return label;
}

void addLabel(Layer& layer, const LabelPtr& label) { layer.insertLabels({label}, IndexSet(layer.countOfLabels())); }

// Holds the three landmarks that exist whatever labels there are. The tests compare their places
// after each change, and the loop test uses them as fixed neighbours.
struct Landmarks {
    std::shared_ptr<EndContentLandmark> endContent = QBLConductorLandmark::landmark<EndContentLandmark>();
    std::shared_ptr<SelectionStartLandmark> start = QBLConductorLandmark::landmark<SelectionStartLandmark>();
    std::shared_ptr<SelectionEndLandmark> end = QBLConductorLandmark::landmark<SelectionEndLandmark>();

    // As the stream binds them to its document.
    void bind(const QList<WorkspacePtr>& workspaces, const WorkspacePtr& current)
    {
        // Every workspace is observed, not just the current one, because a switch shows only as a
        // change of a workspace's own current flag.
        for (Landmark* l : all()) {
            for (const auto& w : workspaces)
                l->beginObservingWorkspace(w);
            l->beginObservingCurrentWorkspace(current);
        }
    }
    // Plain pointers for calls common to the three; the shared pointers above keep the objects
    // alive, so the list must not outlive this struct.
    std::vector<Landmark*> all() const { return {endContent.get(), start.get(), end.get()}; }
};

// Where each landmark stands and where it jumps to, in seconds. A selection from 1 to 3 without
// post-roll gives start 1 -> 3 and end 3 -> 1: the start skips the selection, the end loops it.
struct Positions {
    double endContent, start, startJump, end, endJump;
};

// Lets a failed comparison print the places by name.
std::ostream& operator<<(std::ostream& os, const Positions& p)
{
    return os << "end of content " << p.endContent << ", start " << p.start << " -> " << p.startJump << ", end "
              << p.end << " -> " << p.endJump;
}

Positions positions(const Landmarks& l)
{
    return {l.endContent->location(), l.start->location(), l.start->jumpLocation(), l.end->location(),
            l.end->jumpLocation()};
}

// Compares exactly, which works because the times in these tests are whole or half seconds and
// have exact binary forms.
bool operator==(const Positions& a, const Positions& b)
{
    return a.endContent == b.endContent && a.start == b.start && a.startJump == b.startJump && a.end == b.end &&
           a.endJump == b.endJump;
}

}  // namespace

// The steps build on one another: each expected row is the state after all the changes so far, so
// a step can't be moved or dropped without working out the later rows again.
TEST(PlaybackLandmarks, FollowTheCurrentWorkspace)
{
    DocumentTest::DefaultsScope defaults({{"postRollLength", 3.0}});
    struct Step {
        const char* name;
        std::function<void(Landmarks&, Workspace& first, Workspace& second)> change;
        Positions expected;
    };
    // The first workspace starts current with selection {1, 2} and length 10,
    // the second has selection {4, 0.5} and length 20.
    const std::vector<Step> steps = {
        {"bound", [](Landmarks&, Workspace&, Workspace&) {}, {10, 1, 3, 3, 1}},
        {"longer content", [](Landmarks&, Workspace& a, Workspace&) { a.setLength(12.5); }, {12.5, 1, 3, 3, 1}},
        {"selection moves", [](Landmarks&, Workspace& a, Workspace&) { a.setSelectionRange({2, 1}); },
         {12.5, 2, 3, 3, 2}},
        {"zero-length selection", [](Landmarks&, Workspace& a, Workspace&) { a.setSelectionRange({6, 0}); },
         {12.5, 6, 6, 6, 6}},
        {"post-roll on both, still one frame",
         [](Landmarks& l, Workspace&, Workspace&) {
             // Post-roll moves only the place of a landmark, not its jump: with the selection at 6
             // and 3 s of post-roll both stand at 9 and still jump to 6.
             l.start->setPostRoll(true);
             l.end->setPostRoll(true);
         },
         {12.5, 9, 6, 9, 6}},
        {"post-roll default changes",
         [](Landmarks&, Workspace&, Workspace&) { UserDefaults::standard().setValue("postRollLength", 1.5); },
         {12.5, 7.5, 6, 7.5, 6}},
        {"post-roll off on the end: the default no longer moves it",
         [](Landmarks& l, Workspace& a, Workspace&) {
             // Only the start still has post-roll, so the default of 0.5 puts it at 1 + 0.5 = 1.5,
             // while the end stays on the selection's end at 3.
             l.end->setPostRoll(false);
             a.setSelectionRange({1, 2});
             UserDefaults::standard().setValue("postRollLength", 0.5);
         },
         {12.5, 1.5, 3, 3, 1}},
        {"switch to the second workspace",
         [](Landmarks&, Workspace& a, Workspace& b) {
             // For a moment neither workspace is current; the landmarks must pick up the second
             // when its flag comes on.
             a.setCurrent(false);
             b.setCurrent(true);
         },
         {20, 4.5, 4.5, 4.5, 4}},
        {"the old workspace is no longer followed",
         [](Landmarks&, Workspace& a, Workspace&) {
             // These values are ignored now but stay in the workspace, and show up once it is
             // current again two steps later.
             a.setLength(99);
             a.setSelectionRange({50, 1});
         },
         {20, 4.5, 4.5, 4.5, 4}},
        {"the new one is",
         [](Landmarks&, Workspace&, Workspace& b) {
             // The start's post-roll setting belongs to the landmark and survives the switch: 5 +
             // 0.5 = 5.5.
             b.setLength(21);
             b.setSelectionRange({5, 1});
         },
         {21, 5.5, 6, 6, 5}},
        {"becoming current before the old one leaves",
         [](Landmarks&, Workspace& a, Workspace& b) {
             // The flags change in the other order here. The second workspace leaving must not
             // clear what the first, already current, has supplied: 50 + 0.5 = 50.5 for the start.
             a.setCurrent(true);
             b.setCurrent(false);
         },
         {99, 50.5, 51, 51, 50}},
        {"no current workspace", [](Landmarks&, Workspace& a, Workspace&) { a.setCurrent(false); }, {0, 0.5, 0, 0, 0}},
        {"ending every observation",
         [](Landmarks& l, Workspace& a, Workspace&) {
             // With no current workspace the selection counts as empty at 0, and the start keeps
             // its 0.5 s of post-roll. After observation ends, a workspace becoming current must
             // leave that row unchanged.
             for (Landmark* m : l.all())
                 m->endObservingAll();
             a.setCurrent(true);
             a.setLength(7);
         },
         {0, 0.5, 0, 0, 0}},
    };

    DocumentTest::WorkspaceFixture first, second;
    first.workspace->setSelectionRange({1, 2});
    first.workspace->setLength(10);
    // Set before binding, so the first step checks that the landmarks read the state they find and
    // don't wait for a change.
    first.workspace->setCurrent(true);
    second.workspace->setSelectionRange({4, 0.5});
    second.workspace->setLength(20);
    Landmarks landmarks;
    landmarks.bind({first.workspace, second.workspace}, first.workspace);
    for (const Step& step : steps) {
        step.change(landmarks, *first.workspace, *second.workspace);
        EXPECT_EQ(positions(landmarks), step.expected) << step.name;
    }
    // The steps write this default directly, so it is taken out again at the end.
    UserDefaults::standard().removeValue("postRollLength");
}

// Here the landmarks find their workspaces through the stream's document, and have to keep up as
// workspaces are added, removed and switched.
TEST(PlaybackLandmarks, BoundToAStreamTheyFollowItsDocumentsWorkspaces)
{
    // The landmarks ask the stream for its document, and shown can be exchanged while they are
    // bound, as the last step does.
    struct FakeStream : LandmarkStream {
        DocumentPtr shown;
        std::shared_ptr<Document> document() const override { return shown; }
    };
    const auto workspace = [](_NSDoubleRange selection, double length) {
        auto w = Workspace::workspace();
        w->setSelectionRange(selection);
        w->setLength(length);
        return w;
    };
    auto document = Document::document();
    const WorkspacePtr first = document->currentWorkspace();
    ASSERT_TRUE(first);
    first->setSelectionRange({1, 2});
    first->setLength(10);
    const WorkspacePtr second = workspace({4, 0.5}, 20);
    const WorkspacePtr third = workspace({0, 1}, 5);
    // The second workspace is in the document before binding, the third is added afterwards, so
    // both ways of coming under observation are covered.
    document->insertWorkspaces({second}, IndexSet(1));
    auto stream = std::make_shared<FakeStream>();
    stream->shown = document;
    Landmarks landmarks;

    struct Step {
        const char* name;
        std::function<void()> change;
        Positions expected;
    };
    const std::vector<Step> steps = {
        {"bound", [&] { for (Landmark* l : landmarks.all()) l->setStream(stream); }, {10, 1, 3, 3, 1}},
        {"the document switches workspaces", [&] { document->setCurrentWorkspace(second); }, {20, 4, 4.5, 4.5, 4}},
        {"a workspace added and made current",
         [&] {
             // The landmarks are bound already, so they must start observing the workspace on
             // insertion to notice that it becomes current.
             document->insertWorkspaces({third}, IndexSet(2));
             document->setCurrentWorkspace(third);
         },
         {5, 0, 1, 1, 0}},
        {"the current workspace removed: the one before it takes over",
         [&] { document->removeWorkspacesAtIndexes(IndexSet(2)); }, {20, 4, 4.5, 4.5, 4}},
        {"a removed workspace is not followed",
         [&] {
             // Removal must end the observation: the third workspace calls itself current again,
             // yet the end of content stays at 20.
             third->setCurrent(true);
             third->setLength(50);
         },
         {20, 4, 4.5, 4.5, 4}},
        {"binding the same stream again changes nothing",
         [&] {
             // Binding again must neither lose the observation nor leave it doubled; the new
             // length of 21 still arrives.
             for (Landmark* l : landmarks.all()) l->setStream(stream);
             second->setLength(21);
         },
         {21, 4, 4.5, 4.5, 4}},
        {"unbound", [&] { for (Landmark* l : landmarks.all()) l->setStream(nullptr); }, {0, 0, 0, 0, 0}},
        {"an unbound landmark follows nothing", [&] { document->setCurrentWorkspace(first); }, {0, 0, 0, 0, 0}},
        {"the stream's document replaced, then bound again",
         [&] {
             for (Landmark* l : landmarks.all()) l->setStream(stream);
             auto other = Document::document();
             other->currentWorkspace()->setLength(7);
             // The stream is the same object but shows another document. Binding again has to look
             // at the document too: an early return on an equal stream would leave the landmarks
             // on the old one, with length 99.
             stream->shown = other;
             for (Landmark* l : landmarks.all()) l->setStream(stream);
             first->setLength(99);
         },
         {7, 0, 0, 0, 0}},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(positions(landmarks), step.expected) << step.name;
        // Works as a check of the binding because an end of content of 0 is expected only in the
        // steps where the landmarks are unbound.
        EXPECT_EQ(landmarks.endContent->stream() == stream, step.expected.endContent != 0) << step.name;
    }
}

// Checks the conductor's whole landmark list as text after each change, so order counts as much as
// place. The steps are cumulative and share the labels made here.
TEST(PlaybackLandmarks, LoopLandmarksFollowTheLoopLabels)
{
    auto conductor = QBLAudioProcessor::create<QBLConductorAudioProcessor>();
    auto stop = QBLConductorLandmark::landmark();
    Landmarks fixed;
    // The loops belong directly before the end of content, so landmarks on both sides of that spot
    // show that nothing else is moved.
    conductor->insertObjectInLandmarksAtIndex(stop, 0);
    conductor->insertObjectInLandmarksAtIndex(fixed.endContent, 1);
    conductor->insertObjectInLandmarksAtIndex(fixed.start, 2);
    conductor->insertObjectInLandmarksAtIndex(fixed.end, 3);

    DocumentTest::WorkspaceFixture first, second;
    const LayerPtr layer = first.addLayer(1);
    const LayerPtr other = second.addLayer(1);
    const auto a = loopLabel(1, 1);
    // Made here but added only in the second step, when the loops are already being followed.
    const auto b = loopLabel(5, 2);
    const auto marker = loopLabel(3, 0, "marker");
    const auto masterLoop = loopLabel(8, 1);
    const auto elsewhere = loopLabel(2, 2);
    addLabel(*layer, a);
    addLabel(*layer, marker);
    // The master loop is added after the layer's labels, yet is expected first in the list.
    addLabel(*first.workspace->masterLayer(), masterLoop);
    addLabel(*other, elsewhere);

    // No loop landmarks exist until a workspace is set. The end-of-content landmark marks the spot
    // they are inserted before.
    PlaybackLoopLandmarks loops(conductor, fixed.endContent);
    // Each loop landmark as (location, jump location, jumps); the fixed ones
    // as "stop", "end", "start", "end".
    const auto list = [&] {
        // A loop standing from 1 to 2 reads 2>1: the landmark is at the label's end and jumps to
        // its start. The ending skip means that it doesn't jump when playing forward.
        QStringList out;
        for (const auto& l : conductor->landmarks()) {
            if (const auto* loop = dynamic_cast<const LoopLandmark*>(l.get()))
                out << QStringLiteral("%1>%2%3").arg(loop->location()).arg(loop->jumpLocation()).arg(loop->jumpWhenForward() ? "" : " skip");
            else
                out << (l == stop ? "stop" : l == fixed.endContent ? "content" : l == fixed.start ? "selStart" : "selEnd");
        }
        return out.join(", ");
    };
    // Has no value at first. Later steps give it text, read as Cocoa's boolValue does: blanks, a
    // sign and leading zeros are passed over, so " +0yes" is judged by its y and is true.
    const auto skip = std::make_shared<LabelMetadataItem>();
    skip->setKey("skip");

    struct Step {
        const char* name;
        std::function<void()> change;
        const char* expected;
    };
    const std::vector<Step> steps = {
        {"the master layer's, then the layers' loops, before the end of content",
         [&] { loops.setWorkspace(first.workspace); }, "stop, 9>8, 2>1, content, selStart, selEnd"},
        {"a new loop label comes last", [&] { addLabel(*layer, b); }, "stop, 9>8, 2>1, 7>5, content, selStart, selEnd"},
        {"moving and stretching a label", [&] {
             // Closes the undo group of the earlier changes. Location and length then undo
             // together, and one undo brings 3.5>1.5 back to 2>1.
             DocumentTest::endTurn();
             a->setLocation(1.5);
             a->setLength(2);
         },
         "stop, 9>8, 3.5>1.5, 7>5, content, selStart, selEnd"},
        {"undoing the move", [&] {
             DocumentTest::endTurn();
             first.undo().undo();
         },
         "stop, 9>8, 2>1, 7>5, content, selStart, selEnd"},
        {"redoing it", [&] { first.undo().redo(); }, "stop, 9>8, 3.5>1.5, 7>5, content, selStart, selEnd"},
        {"skip on", [&] {
             // The item goes in without a value and is switched on afterwards, so the landmark
             // must follow the item itself and not only the label's list of items.
             b->insertObjectInMetadataAtIndex(skip, 0);
             skip->setValue(true);
         },
         "stop, 9>8, 3.5>1.5, 7>5 skip, content, selStart, selEnd"},
        {"skip read as Cocoa reads text: NO", [&] { skip->setValue("NO"); },
         "stop, 9>8, 3.5>1.5, 7>5, content, selStart, selEnd"},
        {"skip read as Cocoa reads text: yes", [&] { skip->setValue(" +0yes"); },
         "stop, 9>8, 3.5>1.5, 7>5 skip, content, selStart, selEnd"},
        {"skip item removed", [&] { b->removeObjectFromMetadataAtIndex(0); },
         "stop, 9>8, 3.5>1.5, 7>5, content, selStart, selEnd"},
        {"skip by key, and undone", [&] {
             DocumentTest::endTurn();
             b->setValueForUndefinedKey(1, "skip");
             // Puts the key's first setting in a group of its own, so that the undo takes back
             // just that before the key is set again.
             DocumentTest::endTurn();
             first.undo().undo();
             b->setValueForUndefinedKey("yes", "skip");
         },
         "stop, 9>8, 3.5>1.5, 7>5 skip, content, selStart, selEnd"},
        {"skip cleared by key", [&] { b->setValueForUndefinedKey({}, "skip"); },
         "stop, 9>8, 3.5>1.5, 7>5, content, selStart, selEnd"},
        {"a removed item is not followed", [&] { skip->setValue(true); },
         "stop, 9>8, 3.5>1.5, 7>5, content, selStart, selEnd"},
        {"a loop turned into a marker loses its landmark", [&] { a->setType("marker"); },
         "stop, 9>8, 7>5, content, selStart, selEnd"},
        {"a marker turned into a loop gets one, last", [&] { marker->setType("loop"); },
         "stop, 9>8, 7>5, 3>3, content, selStart, selEnd"},
        {"a loop turned back comes after it", [&] {
             DocumentTest::endTurn();
             // The label returns at the end of the loops although it comes first in its layer: the
             // order is that of becoming a loop, not of the labels.
             a->setType("loop");
         },
         "stop, 9>8, 7>5, 3>3, 3.5>1.5, content, selStart, selEnd"},
        {"undoing a type change", [&] {
             DocumentTest::endTurn();
             // Undoing the type change takes the landmark out again; the redo that follows puts it
             // back in the same last place.
             first.undo().undo();
         },
         "stop, 9>8, 7>5, 3>3, content, selStart, selEnd"},
        {"redoing it", [&] { first.undo().redo(); }, "stop, 9>8, 7>5, 3>3, 3.5>1.5, content, selStart, selEnd"},
        {"removing a label", [&] { layer->removeLabelsAtIndexes(IndexSet(0)); },
         "stop, 9>8, 7>5, 3>3, content, selStart, selEnd"},
        {"a removed label is not followed", [&] { a->setType("marker"); a->setType("loop"); },
         "stop, 9>8, 7>5, 3>3, content, selStart, selEnd"},
        {"switching workspaces", [&] { loops.setWorkspace(second.workspace); }, "stop, 4>2, content, selStart, selEnd"},
        {"labels of the old workspace are not followed", [&] { b->setType("marker"); b->setType("loop"); addLabel(*layer, loopLabel(1, 1)); },
         "stop, 4>2, content, selStart, selEnd"},
        {"a layer added to the workspace brings its loops",
         [&] {
             auto added = DocumentTest::makeLayer(1);
             // The loop is in the layer before the layer joins the workspace, so it has to be
             // found by looking through the labels the layer brings.
             addLabel(*added, loopLabel(10, 1));
             second.workspace->insertLayers({added}, IndexSet(1));
         },
         "stop, 4>2, 11>10, content, selStart, selEnd"},
        {"a removed layer takes them along", [&] { second.workspace->removeLayersAtIndexes(IndexSet(0)); },
         "stop, 11>10, content, selStart, selEnd"},
        {"no workspace", [&] { loops.setWorkspace(nullptr); }, "stop, content, selStart, selEnd"},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(list(), QString::fromLatin1(step.expected)) << step.name;
    }
}

// Renders offline, where the block and the jump inside it are exact, and reads from the
// conductor's final frame which of the two loops acted.
TEST(PlaybackLandmarks, TheLaterOfTwoLoopsOnOneFrameActs)
{
    // At 1024 Hz these times are whole frames, exactly.
    auto stream = QBLAudioStream::withDescription(
        description({processorEntry("GraphTestOfflineHead", "head",
                                    {{"isRenderHead", true}, {"sampleRate", 1024.0}, {"numberOfChannels", quint64(1)},
                                     {"maxFrames", quint64(64)}}),
                     processorEntry("QBLConductorAudioProcessor", "conductor"), processorEntry("GraphTestSource", "source")},
                    {connectionEntry("in", "source", "conductor"), connectionEntry("out", "conductor", "head")}));
    ASSERT_TRUE(stream);
    auto conductor = std::dynamic_pointer_cast<QBLConductorAudioProcessor>(stream->processorWithIdentifier("conductor"));
    auto head = std::dynamic_pointer_cast<GraphTestOfflineHead>(stream->processorWithIdentifier("head"));
    ASSERT_TRUE(stream->initialize());

    auto endContent = QBLConductorLandmark::landmark<EndContentLandmark>();
    conductor->insertObjectInLandmarksAtIndex(endContent, 0);
    // It serves only as the place to insert loops before. Left enabled, it could act on the run as
    // well.
    endContent->setEnabled(false);
    PlaybackLoopLandmarks loops(conductor, endContent);
    DocumentTest::WorkspaceFixture fixture;
    const LayerPtr layer = fixture.addLayer(1);
    addLabel(*layer, loopLabel(24.0 / 1024, 24.0 / 1024));  // frames 24 ... 48
    addLabel(*layer, loopLabel(12.0 / 1024, 36.0 / 1024));  // 12 ... 48, added later
    loops.setWorkspace(fixture.workspace);

    conductor->setLocation(0);
    conductor->start();
    // One pull takes the whole run, so the jump has to happen inside the block. Had the earlier
    // loop acted, the conductor would end on 24 + 16 = 40.
    head->pull(64);
    // At frame 48 back to 12, then the block's last 16 frames.
    EXPECT_EQ(conductor->currentSampleFrame(), 28);

    // With the later one skipped, the earlier one acts.
    layer->objectInLabelsAtIndex(1)->setValueForUndefinedKey(true, "skip");
    // The conductor is still running, so it is only put back to 0 and not started again.
    conductor->setLocation(0);
    head->pull(64);
    // Frames 0 to 48 use 48 of the 64, then the jump to 24 and the last 16 frames end on 40.
    EXPECT_EQ(conductor->currentSampleFrame(), 40);
    EXPECT_TRUE(conductor->isRunning());
    EXPECT_TRUE(stream->uninitialize());
}

