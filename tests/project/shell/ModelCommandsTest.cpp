// The dictionary's list and generation commands, run by real scripts against
// an open document.

#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/UndoManager.h"
#include "platform/scripting/ForeignApplications.h"
#include "platform/scripting/Script.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/GenerateOperation.h"
#include "project/shell/ApplicationScripting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

// Runs list and generation commands as real scripts against an open document and checks both the
// script's answer and the state of the model. The fixture installs scripting, opens a document
// with two empty layers and clears the undo history, so what can be undone afterwards comes from
// the test itself. Tests place labels directly, run a script, then compare a text listing of the
// labels or the document's assets.
struct NoMail : MailComposer {
    bool compose(const QString&, const QStringList&, QString*) override { return true; }
};

struct OpenDocument : ::testing::Test {
    DocumentPtr document;
    LayerPtr first, second;

    void SetUp() override
    {
        AudioHardware::setPortAudioEnabled(false);
        ApplicationScripting::install([] { return std::static_pointer_cast<DocumentBase>(Document::document()); },
                                      std::make_shared<NoMail>(), std::make_shared<MusicFolderLibrary>(QDir::tempPath()));
        document = Document::document();
        DocumentController::shared().addDocument(document);
        first = Layer::layer();
        second = Layer::layer();
        // The index set names the positions the two layers take, 0 and 1, so scripts reach them as
        // layer 1 and layer 2.
        workspace().insertLayers({first, second}, IndexSet(IndexSet::Range{0, 2}));
        // Pending events run before the history is cleared, so that the layer insertion does not
        // remain as a step to undo.
        endTurn();
        undo().removeAllActions();
    }
    void TearDown() override { document->close(); }

    Workspace& workspace() { return *document->currentWorkspace(); }
    UndoManager& undo() { return *workspace().undoManager(); }
    static void endTurn() { QCoreApplication::processEvents(); }

    // Appends a label with undo registration switched off, so the setup never counts as an undo
    // step. Disable and enable must stay paired.
    LabelPtr place(const LayerPtr& layer, const char* type, double location, double length = 0)
    {
        auto label = Label::labelOfType(QString::fromLatin1(type));
        label->setLocation(location);
        label->setLength(length);
        undo().disableUndoRegistration();
        layer->insertLabels({label}, IndexSet(layer->countOfLabels()));
        undo().enableUndoRegistration();
        return label;
    }
    // Lists the first layer's labels and then the second's, each as type, start and end. A region
    // at 1 with length 1 reads "region 1-2", and a marker without length has equal ends, as in
    // "marker 3-3".
    QStringList labels() const
    {
        QStringList lines;
        for (const auto& layer : {first, second})
            for (qsizetype i = 0; i < layer->countOfLabels(); ++i) {
                const auto l = layer->objectInLabelsAtIndex(i);
                lines.append(QStringLiteral("%1 %2-%3").arg(l->type()).arg(l->start()).arg(l->end()));
            }
        return lines;
    }
    // Clears the error first, so a number left by an earlier script is not taken for this one's.
    ScriptValue run(const QString& text, ScriptError* error)
    {
        *error = {};
        return Script(text).execute(error);
    }
};

// Ends each layer specifier in the scripts, so "label 1 of layer 2" followed by this names one
// label in the front document.
const QString w = QStringLiteral(" of current workspace of front document");

// Keeps the main event loop turning until the condition holds or 60 seconds have passed. It tests
// the condition once more at the end, so the answer is right even when the deadline falls just as
// the work finishes.
bool pumpUntil(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(60000);  // a stuck job, not a timing
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

}  // namespace

TEST_F(OpenDocument, LabelCommandsTakeOneFlatListAndUndoInOneStep)
{
    const auto a = place(first, "region", 1, 1);
    place(first, "region", 3, 1);
    place(second, "region", 6, 1);
    ScriptError error;
    // "every label" gives a list inside the outer list, and the command has to flatten it to three
    // labels taken from two layers.
    const ScriptValue joined = run("join {every label of layer 1" + w + ", label 1 of layer 2" + w + "}", &error);
    ASSERT_EQ(error.number, 0) << error.message.toStdString();
    ASSERT_TRUE(joined.isObject());
    // The answer is the first label itself, stretched to the end of the last one, 1 to 7; the
    // other two are gone from both layers.
    EXPECT_EQ(joined.objectValue().get(), a.get());
    EXPECT_EQ(labels(), QStringList{"region 1-7"});
    endTurn();
    undo().undo();
    EXPECT_EQ(labels(), (QStringList{"region 1-2", "region 3-4", "region 6-7"}));
    // One undo brought all three labels back and left nothing behind it, so the join was a single
    // step.
    EXPECT_FALSE(undo().canUndo());

    run("justify every label of layer 1" + w, &error);
    EXPECT_EQ(error.number, 0);
    run("convert {label 2 of layer 1" + w + ", label 1 of layer 2" + w + "} to type \"marker\"", &error);
    EXPECT_EQ(error.number, 0);
    // Justify moved the first region's end from 2 to 3, where the next region starts. Converting
    // then turned each region into two markers at its ends: 3-4 gave 3 and 4, and 6-7 gave 6 and
    // 7.
    EXPECT_EQ(labels(), (QStringList{"region 1-3", "marker 3-3", "marker 4-4", "marker 6-6", "marker 7-7"}));
    // Naming the same label twice is refused.
    run("intersect {label 1 of layer 1" + w + ", label 1 of layer 1" + w + "}", &error);
    EXPECT_EQ(error.number, 1203);

    // The first case mixes a region with a marker, the second names the type "note", and the last
    // has an empty list. Each must set its own number and a message.
    struct Refusal {
        QString script;
        int number;
    } refusals[] = {
        {"join {label 1 of layer 1" + w + ", label 2 of layer 1" + w + "}", 1204},
        {"convert every label of layer 2" + w + " to type \"note\"", 1200},
        {"convert {label 3 of layer 1" + w + ", label 2 of layer 1" + w + "} to type \"loop\"", 1202},
        {"merge {}", 1200},
    };
    const QStringList before = labels();
    for (const auto& r : refusals) {
        run(r.script, &error);
        EXPECT_EQ(error.number, r.number) << r.script.toStdString();
        EXPECT_FALSE(error.message.isEmpty()) << r.script.toStdString();
    }
    // A refused command must leave the labels as they were.
    EXPECT_EQ(labels(), before);
}

TEST_F(OpenDocument, LabelsQuantizeToTimeUnits)
{
    document->setTimeFormat(20);  // tenths of seconds
    place(first, "region", 0.26, 0.8);
    place(first, "marker", 0.94);
    ScriptError error;
    run("quantize to time units every label of layer 1" + w, &error);
    ASSERT_EQ(error.number, 0) << error.message.toStdString();
    // Both ends land on the nearest tenth: the region from 0.26 to 1.06 becomes 0.3 to 1.1, and
    // the marker at 0.94 goes to 0.9.
    EXPECT_EQ(labels(), (QStringList{"region 0.3-1.1", "marker 0.9-0.9"}));
    run("quantize to zeroes label 1 of layer 1" + w, &error);  // no audio: nothing moves
    EXPECT_EQ(error.number, 0);
    EXPECT_EQ(labels(), (QStringList{"region 0.3-1.1", "marker 0.9-0.9"}));
}

TEST_F(OpenDocument, MergesRefuseOneAssetAndSmartMergeAnswersAList)
{
    document->insertObjectInAssetsAtIndex(Asset::asset(), 0);
    ScriptError error;
    run("merge {asset 1 of front document}", &error);
    EXPECT_EQ(error.number, 1200);
    EXPECT_EQ(document->countOfAssets(), 1);
    // Unlike a plain merge, a smart merge accepts a single asset, and its answer is a list even
    // when it holds one item.
    const ScriptValue merged = run("smart merge {asset 1 of front document}", &error);
    EXPECT_EQ(error.number, 0);
    ASSERT_EQ(merged.kind(), ScriptValue::Kind::List);
    EXPECT_EQ(merged.listData()->size(), 1u);
}

TEST_F(OpenDocument, GenerateChecksItsArgumentsAndAnswersTheAssetWhenItsJobEnds)
{
    // The job the document starts by name lives in the jobs library.
    ASSERT_TRUE(std::make_shared<GenerateOperation>());
    const QString rest = QStringLiteral(" level -6 sample rate 8000 channels 2 length 0.25 to front document");
    // Waveform names are case-sensitive, so "sine" gives 1200. A sine needs a frequency, and zero
    // or a negative one gives 1201. The last script leaves out the length, a missing parameter,
    // which gives -1701.
    struct Refusal {
        QString script;
        int number;
    } refusals[] = {
        {"generate waveform \"sine\" frequency 440" + rest, 1200},
        {"generate waveform \"Sine\"" + rest, 1201},
        {"generate waveform \"Sine\" frequency 0" + rest, 1201},
        {"generate waveform \"Square\" frequency -5" + rest, 1201},
        {"generate waveform \"Sine\" frequency 440 level -6 sample rate 8000 channels 2 to front document", -1701},
    };
    ScriptError error;
    for (const auto& r : refusals) {
        run(r.script, &error);
        EXPECT_EQ(error.number, r.number) << r.script.toStdString();
    }
    // Refused scripts must not leave an asset behind, since the counts below start from zero.
    EXPECT_EQ(document->countOfAssets(), 0);

    // Waiting on the main thread.
    const ScriptValue asset = run("generate waveform \"White Noise\"" + rest, &error);
    ASSERT_EQ(error.number, 0) << error.message.toStdString();
    ASSERT_TRUE(asset.isObject());
    ASSERT_EQ(document->countOfAssets(), 1);
    EXPECT_EQ(asset.objectValue().get(), document->objectInAssetsAtIndex(0).get());
    EXPECT_EQ(document->objectInAssetsAtIndex(0)->countOfChannels(), 2);
    EXPECT_EQ(document->objectInAssetsAtIndex(0)->sampleRate(), 8000);

    // Waiting on a script thread while the main loop runs.
    std::mutex lock;
    // The flag is atomic because the waiting loop polls it without the lock, while the result and
    // the error are read under the lock.
    std::atomic<bool> done{false};
    ScriptValue result;
    ScriptError threadError;
    Script script("generate waveform \"Sine\" frequency 440" + rest);
    script.executeAsynchronously([&](const ScriptValue& v, const ScriptError& e) {
        std::lock_guard guard(lock);
        result = v;
        threadError = e;
        // Set last, so whoever sees it true finds the result and the error already stored.
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    std::lock_guard guard(lock);
    EXPECT_EQ(threadError.number, 0) << threadError.message.toStdString();
    ASSERT_EQ(document->countOfAssets(), 2);
    ASSERT_TRUE(result.isObject());
    // The second asset goes after the first, and the answer is that same object, not a copy.
    EXPECT_EQ(result.objectValue().get(), document->objectInAssetsAtIndex(1).get());
    EXPECT_EQ(document->objectInAssetsAtIndex(1)->countOfChannels(), 2);
    // Lets go of the asset while the lock is still held, before the fixture closes the document.
    result = {};
}
