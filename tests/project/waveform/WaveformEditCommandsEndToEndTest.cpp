// The edit commands through the waveform bar of a document window: sox
// audio saved in the document's package, a delete sent to the bar as its
// Edit menu sends it, saved, reopened and rendered against sox cutting the
// same file; undo gives the first render back. The pieces the commands cut
// from an edit keep what the user gave it.

#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/bars/SmartEditsBar.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformEditLayers.h"
#include "project/waveform/WaveformBarLayers.h"
#include "project/window/ColorTable.h"
#include "platform/ui/RowTableView.h"
#include "project/window/ContentArea.h"
#include "project/waveform/WaveformViews.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"
#include "tests/support/UiTestSupport.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Starts the save and then waits for its completion handler, since the result arrives through that
// callback and not as a return value. The failure flag starts out true, so the answer is true only
// when the handler has run with a null error; running out of time gives false.
bool saveDocument(Document& document, const QString& path, DocumentBase::SaveOperation operation)
{
    bool finished = false, failed = true;
    document.saveToURL(QUrl::fromLocalFile(path), operation, [&](const PlatformError* error) {
        finished = true;
        failed = error != nullptr;
    });
    return waitUntil([&] { return finished; }, 60000) && !failed;
}

// The bytes sox writes to its standard output are taken as raw 16-bit samples, two bytes each, so
// callers must end their arguments with "-t s16 -". A failing sox marks the test as failed, but
// the list is still returned and compared.
QList<qint16> soxIntegers(const QStringList& arguments)
{
    int status = 0;
    const QByteArray pcm = runToolForOutput("sox", arguments, &status);
    EXPECT_EQ(status, 0);
    return QList<qint16>(reinterpret_cast<const qint16*>(pcm.constData()),
                         reinterpret_cast<const qint16*>(pcm.constData()) + pcm.size() / 2);
}

// The lane's render over its whole span as 16-bit integers.
QList<qint16> rendered(Channel& channel, double rate)
{
    // Rendering starts at 0 and not at the first edit, so a gap at the front would show up as
    // samples too. The frame count is rounded to the nearest: 9 s at 44100 gives 396900 frames
    // even if the end comes out a hair below 9.
    const double end = channel.range().end();
    const auto frames = uint64_t(std::llround(end * rate));
    std::vector<float> buffer(frames);
    EXPECT_TRUE(channel.getAudio(buffer.data(), frames, {0, end}));
    QList<qint16> out;
    // Full scale is 32768, so 0.5 becomes 16384. A sample of 1.0 would give 32768, one more than a
    // qint16 holds, and is clamped to 32767; the clamp has to come before the cast or such a peak
    // would wrap to negative.
    for (const float v : buffer)
        out.append(qint16(std::clamp<long>(std::lround(double(v) * 32768), -32768, 32767)));
    return out;
}

}  // namespace

// Ten seconds of sine lie on both channels of one layer. Deleting 2-3 s must leave what sox gets
// by joining 0-2 s to 3-10 s, which is 9 s of audio. Lists of integers are compared for equality,
// so a cut that is one frame off fails.
TEST(WaveformEditCommandsEndToEnd, DeleteThroughTheBarSavesReopensAndRendersLikeSox)
{
    // The sox side is a plain join with nothing smoothed at the cut, so the anti-click default is
    // turned off for as long as this scope object lives.
    DocumentTest::DefaultsScope defaults{QVariantMap{{QString::fromLatin1(QBLAudioArrangement::EditAntiClickKey), false}}};
    WindowFixture f;
    auto& bar = *dynamic_cast<WaveformBar*>(f.window->contentArea()->barForClassName("WaveformBar"));
    QTemporaryDir dir;
    const QString sox = QStandardPaths::findExecutable("sox");
    ASSERT_FALSE(sox.isEmpty());
    const QString in = dir.filePath("in.wav");
    // With -R sox repeats its random choices from run to run, so the source is the same each time.
    // The gain of -3 dB keeps the sine below full scale, away from the clamp in rendered().
    ASSERT_EQ(runTool(sox, {"-R", "-n", "-r", "44100", "-b", "16", "-c", "1", in, "synth", "10", "sine", "440", "gain", "-3"}), 0);
    ASSERT_EQ(runTool(sox, {in, dir.filePath("a.wav"), "trim", "0", "2"}), 0);
    ASSERT_EQ(runTool(sox, {in, dir.filePath("b.wav"), "trim", "3"}), 0);
    // Given two input files sox joins them in order: 2 s from a.wav and 7 s from b.wav, the file
    // with 2-3 s cut out.
    ASSERT_EQ(runTool(sox, {dir.filePath("a.wav"), dir.filePath("b.wav"), dir.filePath("expected.wav")}), 0);

    // The samples go into the saved package's asset folder, as an import puts them.
    const QString path = dir.filePath("Edits.sonavel");
    // Saving comes first because the samples are written straight into the package's assets
    // folder, and a file cannot be opened for writing in a folder that does not exist yet.
    ASSERT_TRUE(saveDocument(*f.document, path, DocumentBase::SaveOperation::SaveAs));
    QFile samples(path + "/assets/SINE.00");
    ASSERT_TRUE(samples.open(QIODevice::WriteOnly));
    int status = 0;
    // The output is bare 32-bit floats without a header, which is why the rate and sample size are
    // passed by hand when the asset is added. The file is closed before that, so that no samples
    // are still waiting in QFile's buffer when it is read.
    samples.write(runToolForOutput("sox", {in, "-t", "f32", "-"}, &status));
    samples.close();
    QString key;
    ASSERT_TRUE(f.document->assetController()->addAssetAtURL(QUrl::fromLocalFile(samples.fileName()), 44100, 32, true, 0, &key));

    const auto workspace = f.document->currentWorkspace();
    auto layer = DocumentTest::makeLayer(2, "Sine");
    for (int c = 0; c < 2; ++c) {
        auto edit = DocumentTest::makeEdit(0, 10);
        edit->setAssetKey(key);
        layer->objectInChannelsAtIndex(c)->insertEdits({edit}, IndexSet(0));
    }
    // The layer goes behind those the workspace already has; after reopening, the test finds it
    // again as the last one.
    workspace->insertLayers({layer}, IndexSet(workspace->countOfLayers()));
    workspace->setCurrentLayer(layer);
    // Closing the turn keeps the insertion and the later delete in separate undo steps. In one
    // shared step, the single undo further down would take the layer away as well.
    DocumentTest::endTurn();
    // Compared with sox before anything is edited, so a later mismatch points at the delete and
    // not at the samples or their scaling. The list is kept as the state undo has to bring back.
    const QList<qint16> original = rendered(*layer->objectInChannelsAtIndex(0), 44100);
    EXPECT_EQ(original, soxIntegers({in, "-t", "s16", "-"}));

    // The bar answers the Edit menu's actions; an insertion point disables delete.
    workspace->setSelectionRange({2, 0});
    ASSERT_TRUE(bar.respondsToAction("delete:"));
    EXPECT_FALSE(bar.validateAction("delete:", {}).enabled);
    // A selection is a location and a length: {2, 0} was a point at 2 s, {2, 1} covers 2-3 s.
    // Delete needs a length above zero, and afterwards the selection has shrunk back to a point.
    workspace->setSelectionRange({2, 1});
    ASSERT_TRUE(bar.validateAction("delete:", {}).enabled);
    bar.performAction("delete:", {});
    DocumentTest::endTurn();
    EXPECT_EQ(workspace->selectionRange().length, 0);

    ASSERT_TRUE(saveDocument(*f.document, path, DocumentBase::SaveOperation::Save));
    // A second document reads the package from disk, so the match below cannot come from objects
    // still held in memory. The first document stays open, because its undo stack is needed after
    // this.
    auto reopened = Document::document();
    ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(path)));
    const auto layers = reopened->currentWorkspace()->layers();
    ASSERT_FALSE(layers.isEmpty());
    const auto again = layers.last();
    ASSERT_EQ(again->countOfChannels(), 2);
    const QList<qint16> expected = soxIntegers({dir.filePath("expected.wav"), "-t", "s16", "-"});
    EXPECT_EQ(rendered(*again->objectInChannelsAtIndex(0), 44100), expected);
    EXPECT_EQ(rendered(*again->objectInChannelsAtIndex(1), 44100), expected);

    // One undo step restores the audio.
    workspace->undoManager()->undo();
    // The undo runs in the first document after it was saved, so this also shows that saving
    // leaves the undo step usable.
    EXPECT_EQ(rendered(*layer->objectInChannelsAtIndex(0), 44100), original);

    // splice turns the edit boxes on, so its cuts are seen.
    bar.setShowEdits(false);
    // The boxes were turned off just before, so finding them on afterwards must be the work of
    // splice. A cut at 4 s makes two edits, 0-4 and 4-10, out of the one that undo restored.
    workspace->setSelectionRange({4, 0});
    bar.performAction("splice:", {});
    EXPECT_TRUE(bar.showEdits());
    EXPECT_EQ(layer->objectInChannelsAtIndex(0)->countOfEdits(), 2);
    // Boxes are made for shown edits only; an edit outside the document has none.
    const auto outside = DocumentTest::makeEdit(0, 1);
    EXPECT_EQ(bar.waveformEditForEdit(outside.get()), nullptr);
    const auto inside = layer->objectInChannelsAtIndex(0)->editAt(0);
    const auto box = bar.waveformEditForEdit(inside.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->edit(), inside);
}

TEST(WaveformEditCommandsEndToEnd, ReferenceImagesOfTheBarBeforeAndAfterADeleteAndAPaste)
{
    DocumentTest::DefaultsScope defaults{QVariantMap{{QString::fromLatin1(QBLAudioArrangement::EditAntiClickKey), false}}};
    // Colour index 0 gets a fixed dark blue, so the pictures do not depend on the table's own
    // colour for it. The hook is shared state, hence the old one is kept and put back at the end
    // of the test.
    const auto old = ColorTable::setHook([](qsizetype i) { return i == 0 ? QColor(40, 40, 120) : QColor(); });
    WindowFixture f;
    auto& bar = *dynamic_cast<WaveformBar*>(f.window->contentArea()->barForClassName("WaveformBar"));
    QTemporaryDir dir;
    const QString wav = dir.filePath("tone.wav");
    // At 3 Hz the 4 s tone has 12 whole waves, few enough to tell apart in a view 330 wide, so a
    // cut or a shift changes the picture visibly.
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("sox"),
                      {"-R", "-n", "-r", "8000", "-b", "16", "-c", "1", wav, "synth", "4", "sine", "3", "gain", "-3"}),
              0);
    // Arrangements hold their asset controller weakly.
    const auto assets = std::make_shared<QBLAudioArrangementAssetController>();
    QString key;
    assets->addAssetData(runToolForOutput("sox", {wav, "-t", "f32", "-"}), 8000, &key);
    const auto workspace = f.document->currentWorkspace();
    auto layer = DocumentTest::makeLayer(2);
    layer->arrangement()->setAssetController(assets);
    layer->setColorIndex(0);
    for (int c = 0; c < 2; ++c) {
        auto edit = DocumentTest::makeEdit(0, 4);
        edit->setAssetKey(key);
        layer->objectInChannelsAtIndex(c)->insertEdits({edit}, IndexSet(0));
    }
    workspace->insertLayers({layer}, IndexSet(0));
    workspace->setCurrentLayer(layer);
    // The size and the visible span of 0-4 s are fixed here, since the shots are compared with
    // stored pictures and a different scale would change them.
    bar.waveformView()->resize(330, 250);
    workspace->setWaveformDisplayViewWidth(0);
    workspace->setWaveformDisplayLength(4);
    workspace->setWaveformDisplayLocation(0);
    // The order matters: the turn ends first so that model changes made in it can reach the view,
    // then the view commits, and only then is the picture taken.
    const auto shot = [&] {
        DocumentTest::endTurn();
        bar.waveformView()->commit();
        return bar.waveformView()->grab().toImage();
    };
    workspace->setSelectionRange({1, 1});
    EXPECT_TRUE(compareWithReference(shot(), "waveform-edits-before", 2));
    bar.performAction("delete:", {});
    EXPECT_TRUE(compareWithReference(shot(), "waveform-edits-deleted", 2));
    // After the delete the edits cover 0-1 and 1-3 s. Copying 0-0.5 s and pasting it at 2.5 s
    // splits the second one, leaving 0-1, 1-2.5, 2.5-3 and 3-3.5 s, still inside the 4 s on show.
    workspace->setSelectionRange({0, 0.5});
    bar.performAction("copy:", {});
    workspace->setSelectionRange({2.5, 0});
    bar.performAction("paste:", {});
    EXPECT_TRUE(compareWithReference(shot(), "waveform-edits-pasted", 2));
    ColorTable::setHook(old);
}

// Every piece a command makes of an edit is still that edit: its name, lock
// and colour hold in the window and after saving and reopening.
TEST(WaveformEditCommandsEndToEnd, PiecesOfAnEditKeepItsNameLockAndColour)
{
    // Each case below works on a layer of its own in this one document, so a single save and
    // reopen at the end checks them together.
    DocumentTest::DefaultsScope defaults{QVariantMap{{QString::fromLatin1(QBLAudioArrangement::EditAntiClickKey), false}}};
    WindowFixture f;
    auto& bar = *dynamic_cast<WaveformBar*>(f.window->contentArea()->barForClassName("WaveformBar"));
    auto* smart = dynamic_cast<SmartEditsBar*>(f.window->contentArea()->barForClassName("SmartEditsBar"));
    ASSERT_TRUE(smart);
    smart->setExpanded(true);
    DocumentTest::endTurn();
    const auto workspace = f.document->currentWorkspace();
    // Sets the three marks that expectTakes looks for on each piece, both in the window and after
    // reopening.
    const auto take = [](double location, double length) {
        auto edit = DocumentTest::makeEdit(location, length);
        edit->setName("Take");
        edit->setLocked(true);
        edit->setColorIndex(2);
        return edit;
    };
    struct Case {
        const char* name;
        QList<std::pair<double, double>> edits;  // of the lane before
        std::function<void()> perform;
        qsizetype pieces;  // edits of the lane after
    };
    // The commands run later, on whichever layer is current then. Split gives 0-4 and 4-10; remove
    // gives 0-4 and 6-10. Copying 2-5 s and pasting at 6 s gives 0-6, 6-9 and 9-13. Duplicate adds
    // one copy of the selected row to the two edits there were.
    const Case cases[] = {
        {"split", {{0, 10}}, [&] { workspace->setSelectionRange({4, 0}); bar.performAction("splice:", {}); }, 2},
        {"remove a range", {{0, 10}}, [&] { workspace->setSelectionRange({4, 2}); bar.performAction("remove:", {}); }, 2},
        {"copy a range, paste it inside",
         {{0, 10}},
         [&] {
             workspace->setSelectionRange({2, 3});
             bar.performAction("copy:", {});
             workspace->setSelectionRange({6, 0});
             bar.performAction("paste:", {});
         },
         3},
        {"duplicate in the smart-edits bar",
         {{0, 1}, {0.5, 9.5}},
         [&] {
             smart->table()->selectRowIndexes(IndexSet(0), false);
             smart->performAction("duplicate:", {});
         },
         3},
    };
    // An ASSERT in a lambda leaves only the lambda, so after a missing channel the test still goes
    // on to the next case.
    const auto expectTakes = [](const Layer& layer, qsizetype pieces) {
        const auto channel = layer.arrangement()->documentChannels().value(0);
        ASSERT_TRUE(channel);
        EXPECT_EQ(channel->countOfEdits(), pieces);
        for (const auto& edit : channel->documentEdits()) {
            EXPECT_EQ(edit->name(), "Take") << edit->location();
            EXPECT_TRUE(edit->isLocked()) << edit->location();
            EXPECT_EQ(edit->colorIndex(), 2) << edit->location();
        }
    };
    QList<std::shared_ptr<Layer>> layers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto layer = DocumentTest::makeLayer(1, c.name);
        QList<std::shared_ptr<Edit>> edits;
        for (const auto& [location, length] : c.edits)
            edits.append(take(location, length));
        layer->objectInChannelsAtIndex(0)->insertEdits(edits, IndexSet(IndexSet::Range{0, edits.size()}));
        workspace->insertLayers({layer}, IndexSet(workspace->countOfLayers()));
        // The new layer must be current before the command runs, as the selection and the bars
        // work on the current layer. The turn then ends, so the command starts from a settled
        // window.
        workspace->setCurrentLayer(layer);
        DocumentTest::endTurn();
        c.perform();
        DocumentTest::endTurn();
        expectTakes(*layer, c.pieces);
        layers.append(layer);
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("Pieces.sonavel");
    ASSERT_TRUE(saveDocument(*f.document, path, DocumentBase::SaveOperation::SaveAs));
    auto reopened = Document::document();
    ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(path)));
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Reopening makes new objects, so a layer is looked up by its position in the first
        // workspace, and the name check confirms the position was right. A position past the end
        // gives a null pointer, which the assertion catches.
        const auto index = workspace->indexOfObjectInLayers(layers[i].get());
        const auto again = reopened->currentWorkspace()->layers().value(index);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->name(), cases[i].name);
        expectTakes(*again, cases[i].pieces);
    }
}
