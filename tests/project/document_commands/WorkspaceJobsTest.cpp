// A workspace's analyze, flatten and render commands as the jobs receive
// them, burns, assets added as layers, and the PQ sheet.

#include "CommandsTestSupport.h"

#include "platform/foundation/UndoManager.h"
#include "project/core/QBLAudioDevice.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"
#include "project/document/PQSheet.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcess.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace CommandsTest;

namespace {

// A document with an asset folder whose layers can reach in-memory audio
// of 44.1 and 48 kHz.
struct JobsDocument : OpenDocument {
    // Keys handed back by the asset controller for the two blocks of sample data. A test gives one
    // of them to layerWith to choose the rate of the audio its layer refers to.
    QString key44, key48;
    // Autosave runs before the audio data is added, and the audio is plain zero bytes, 4 * 2 for
    // each unit of the rate: 352800 bytes at 44100 and 384000 at 48000. EXPECT is used because
    // gtest's ASSERT macros return from the function and can't be used in a constructor.
    JobsDocument()
    {
        EXPECT_TRUE(autosave());
        document->assetController()->addAssetData(QByteArray(4 * 44100 * 2, 0), 44100, &key44);
        document->assetController()->addAssetData(QByteArray(4 * 48000 * 2, 0), 48000, &key48);
    }
    // Appends: the single index equals the current layer count, so the first layer goes in at 0
    // and the next at 1. The layer that was passed in comes back, so a caller can go on to put
    // labels on it.
    LayerPtr add(const LayerPtr& layer)
    {
        workspace().insertLayers({layer}, IndexSet(workspace().countOfLayers()));
        return layer;
    }
};

// A missing key or a value of another type gives a default-constructed IndexSet, so a job without
// channel indexes shows up as a failed comparison.
IndexSet indexes(const QVariant& v)
{
    return v.value<IndexSet>();
}

}  // namespace

// Checks what the analyze job is given after the handler has worked out the script's arguments.
// Ending::Hold keeps the job from finishing, so the suspended command and its record can be looked
// at before release() lets both end.
TEST(WorkspaceJobs, AnalyzeClampsItsRangeAndPicksTheChannels)
{
    FakeMakers makers;
    // The arguments are what a script passes; start, end and channels are what the job must
    // receive. The layers last 2 s, so a range of -1 to 100 becomes 0 to 2, and NaN or infinity
    // gives the same full range as leaving the bounds out.
    struct Case {
        const char* name;
        QList<int> layerChannels;
        QVariantMap arguments;
        double start, end;
        IndexSet channels;
    } cases[] = {
        {"beyond both ends", {2}, {{"start", -1.0}, {"end", 100.0}}, 0, 2, IndexSet(IndexSet::Range{0, 2})},
        {"layers of 1 and 6 channels", {1, 6}, {}, 0, 2, IndexSet(IndexSet::Range{0, 6})},
        {"mono layers only", {1}, {}, 0, 2, IndexSet(IndexSet::Range{0, 2})},
        {"non-finite bounds are absent", {1}, {{"start", std::nan("")}, {"end", HUGE_VAL}}, 0, 2,
         IndexSet(IndexSet::Range{0, 2})},
        {"a range inside", {1}, {{"start", 0.5}, {"end", 1.5}}, 0.5, 1.5, IndexSet(IndexSet::Range{0, 2})},
    };
    for (const Case& c : cases) {
        JobsDocument open;
        JobLog::shared().reset(Ending::Hold);
        for (const int channels : c.layerChannels)
            open.add(layerWith(channels, 2, open.key44));
        // The workspace has no channel count of its own here, so the expected channels can come
        // only from the layers: the widest layer, but at least two. One mono layer gives channels
        // 0 and 1; layers of 1 and 6 channels give 0 to 5.
        ASSERT_EQ(open.workspace().numberOfChannels(), 0u);
        auto command = CommandsTest::command(open.document->currentWorkspace(), c.arguments);
        open.workspace().handleAnalyzeScriptCommand(*command);
        ASSERT_TRUE(command->isSuspended()) << c.name;
        ASSERT_EQ(open.workspace().countOfRecords(WorkspaceRecord::Kind::Analysis), 1) << c.name;
        const QVariantMap given = JobLog::shared().last();
        EXPECT_EQ(given.value("start").toDouble(), c.start) << c.name;
        EXPECT_EQ(given.value("end").toDouble(), c.end) << c.name;
        EXPECT_EQ(indexes(given.value("channelIndexes")), c.channels) << c.name;
        EXPECT_EQ(given.value("analogSimulation"), false) << c.name;
        // An option the script left out is not passed on with a made-up value; the key itself has
        // to be missing.
        EXPECT_FALSE(given.contains("beatDetectionSensitivity")) << c.name;
        // The record is given a length and not an end: 0.5 to 1.5 must arrive as 1.0.
        EXPECT_EQ(JobLog::shared().recordFieldList().last().value("rangeLength").toDouble(), c.end - c.start) << c.name;
        // The held job has to end inside this pass, because the document it works on is destroyed
        // when the pass is over.
        JobLog::shared().release();
        ASSERT_TRUE(pumpUntil([&] { return ended(*command); })) << c.name;
    }
}

// Two ways for analyze to return without suspending: with error 1201 when no job can be made, and
// without an error when the range is empty. Neither may leave an analysis record behind.
TEST(WorkspaceJobs, AnalyzeRefusesBeforeWaiting)
{
    JobsDocument open;
    JobLog::shared().reset();
    // No maker: the job is named, nothing waits, nothing is added.
    {
        // setJobMaker returns the maker it replaces, so the loop empties kinds 0 to 2 and keeps
        // the old makers. They are put back right after the handler returns and before the first
        // expectation, so a failed check can't leave later tests without makers.
        WorkspaceRecord::JobMaker saved[3];
        for (int k = 0; k < 3; ++k)
            saved[k] = WorkspaceRecord::setJobMaker(WorkspaceRecord::Kind(k), {});
        open.add(layerWith(1, 2, open.key44));
        auto command = CommandsTest::command(open.document->currentWorkspace(), {});
        open.workspace().handleAnalyzeScriptCommand(*command);
        for (int k = 0; k < 3; ++k)
            WorkspaceRecord::setJobMaker(WorkspaceRecord::Kind(k), saved[k]);
        EXPECT_FALSE(command->isSuspended());
        EXPECT_EQ(command->scriptErrorNumber(), 1201);
        EXPECT_TRUE(command->scriptErrorString().contains("AnalyzeOperation"));
        EXPECT_EQ(open.workspace().countOfRecords(WorkspaceRecord::Kind::Analysis), 0);
    }
    // An empty range: the command returns at once with no result.
    FakeMakers makers;
    // The layer added in the block above is still there, so the workspace does have content. The
    // job is left out because the start of 1.5 lies after the end of 1.0.
    auto command = CommandsTest::command(open.document->currentWorkspace(), {{"start", 1.5}, {"end", 1.0}});
    open.workspace().handleAnalyzeScriptCommand(*command);
    EXPECT_FALSE(command->isSuspended());
    EXPECT_EQ(command->scriptErrorNumber(), 0);
    EXPECT_EQ(open.workspace().countOfRecords(WorkspaceRecord::Kind::Analysis), 0);
}

// Runs flatten without arguments, to its end, and compares the complete set of defaults the job
// receives. The job isn't held here: pumping the event loop is enough to finish it.
TEST(WorkspaceJobs, FlattenFillsItsDefaultsWithThePlaybackRate)
{
    JobsDocument open;
    JobLog::shared().reset();
    open.add(layerWith(2, 2, open.key44));
    auto command = CommandsTest::command(open.document->currentWorkspace(), {});
    open.workspace().handleFlattenScriptCommand(*command);
    ASSERT_TRUE(command->isSuspended());
    ASSERT_TRUE(pumpUntil([&] { return ended(*command); }));
    EXPECT_EQ(endNumber(*command), 0);
    const QVariantMap given = JobLog::shared().last();
    EXPECT_EQ(JobLog::shared().classList().last(), "FlattenOperation");
    EXPECT_EQ(given.value("retainTail"), false);
    // The tail limits are passed even though retainTail is false. Render differs: it leaves both
    // keys out unless the tail is retained.
    EXPECT_EQ(given.value("maximumTailLength"), 10.0);
    EXPECT_EQ(given.value("minimumTailLevel"), -80);
    EXPECT_EQ(given.value("start"), 0);
    // With no range given, the end is that of the one layer, 2 s.
    EXPECT_EQ(given.value("end").toDouble(), 2);
    EXPECT_EQ(given.value("source").value<ScriptableObjectPtr>(), open.document->currentWorkspace());
    // The expected rate is read from the output device behind the document's stream, since it
    // depends on the machine. The layer's own 44.1 kHz is not what flatten goes by.
    const auto stream = std::dynamic_pointer_cast<QBLAudioStream>(open.document->stream());
    ASSERT_TRUE(stream);
    const auto hardware = std::dynamic_pointer_cast<QBLOSXHardwareAudioProcessor>(stream->processorWithIdentifier("hardware"));
    ASSERT_TRUE(hardware && hardware->device());
    EXPECT_EQ(given.value("sampleRate").toDouble(), hardware->device()->sampleRate());
    // The flattened audio becomes the document's one asset, and the script gets that same object
    // as its result. The two blocks of audio data from the fixture don't count as assets.
    ASSERT_EQ(open.document->countOfAssets(), 1);
    EXPECT_EQ(endResult(*command).objectValue(), open.document->objectInAssetsAtIndex(0));
}

// Checks the instructions render builds from the script's arguments and the layers, and that a
// workspace without audio is refused before a record is added.
TEST(WorkspaceJobs, RenderInstructions)
{
    FakeMakers makers;
    struct Case {
        const char* name;
        // With emptyLayersOnly the workspace holds just a layer without content. A number other
        // than 0 is the script error expected in place of a job.
        bool emptyLayersOnly;
        QVariantMap arguments;
        QVariantMap expected;    // keys that must be there, with these values
        QStringList absent;
        int number;
    } cases[] = {
        {"first layer empty, second at 48 kHz", false, {{"name", "Master"}},
         {{"sampleRate", 48000.0}, {"start", 0}, {"end", 2.0}, {"converter", "Apple Standard"}, {"encoding", "lpcm"}},
         {"maximumTailLength", "minimumTailLevel", "scriptCommand"}, 0},
        {"no layer with a rate", true, {}, {}, {}, 1201},
        {"retain tail", false, {{"retainTail", true}}, {{"maximumTailLength", 10.0}, {"minimumTailLevel", -80.0}}, {}, 0},
        {"retain tail with a length", false, {{"retainTail", true}, {"maximumTailLength", 3.0}},
         {{"maximumTailLength", 3.0}, {"minimumTailLevel", -80.0}}, {}, 0},
        {"other keys travel", false, {{"format", "WAVE File"}, {"ditherType", "tellvane"}, {"sampleRate", std::nan("")}},
         {{"format", "WAVE File"}, {"ditherType", "tellvane"}, {"sampleRate", 48000.0}}, {}, 0},
    };
    for (const Case& c : cases) {
        JobsDocument open;
        JobLog::shared().reset();
        // The empty layer goes in first on purpose: the render rate has to come from the first
        // layer that has one. With the second layer at 48 kHz the job gets 48000, also when the
        // script passes NaN as its rate.
        open.add(Layer::layer());
        if (!c.emptyLayersOnly)
            open.add(layerWith(1, 2, open.key48));
        auto command = CommandsTest::command(open.document->currentWorkspace(), c.arguments);
        open.workspace().handleRenderScriptCommand(*command);
        if (c.number) {
            EXPECT_FALSE(command->isSuspended()) << c.name;
            EXPECT_EQ(command->scriptErrorNumber(), c.number) << c.name;
            EXPECT_EQ(command->scriptErrorString(), "The workspace doesn't have any layers with content.") << c.name;
            EXPECT_EQ(open.workspace().countOfRecords(WorkspaceRecord::Kind::Render), 0) << c.name;
            continue;
        }
        ASSERT_TRUE(command->isSuspended()) << c.name;
        EXPECT_EQ(open.workspace().countOfRecords(WorkspaceRecord::Kind::Render), 1) << c.name;
        const QVariantMap given = JobLog::shared().last();
        // Compares just the keys a case names, so further instructions are allowed unless listed
        // as absent. A given tail length of 3.0 replaces the default 10.0 while the level keeps
        // its default of -80.
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
            EXPECT_EQ(given.value(it.key()), it.value()) << c.name << " " << it.key().toStdString();
        for (const QString& key : c.absent)
            EXPECT_FALSE(given.contains(key)) << c.name << " " << key.toStdString();
        // The name is checked on the record as well as in the instructions. In cases without one
        // both sides are invalid QVariants, so a default name filled in for the record would fail
        // here.
        EXPECT_EQ(JobLog::shared().recordFieldList().last().value("name"), c.arguments.value("name")) << c.name;
        ASSERT_TRUE(pumpUntil([&] { return ended(*command); })) << c.name;
    }
}

// Calls the burn directly with its instructions and no script command. No events are processed
// before the checks, so the record, its start date and the start itself must all be in place when
// the call returns.
TEST(WorkspaceJobs, BurnAppendsItsRecordAndStartsIt)
{
    FakeMakers makers;
    JobsDocument open;
    JobLog::shared().reset();
    open.workspace().burnWithInstructions({{"speed", 4}});
    EXPECT_TRUE(makers.startCalled);
    ASSERT_EQ(open.workspace().countOfRecords(WorkspaceRecord::Kind::Burn), 1);
    EXPECT_EQ(JobLog::shared().last().value("speed"), 4);
    EXPECT_TRUE(JobLog::shared().recordFieldList().last().value("startDate").toDateTime().isValid());
}

// ---- assets as layers

TEST(WorkspaceAssets, InsertedAssetsBecomeLayersInOneUndo)
{
    JobsDocument open;
    Workspace& w = open.workspace();
    w.insertLayers({layerWith(1)}, IndexSet(0));
    // Lets the undo manager close the step of the first layer. Without this the single undo at the
    // end could take that layer away too, and the count of 1 would not hold.
    QCoreApplication::processEvents();
    // Builds an asset with two channels, one label and metadata. The channels are copies, so the
    // asset doesn't share channel objects with the temporary layer. Both include flags are set
    // because the test expects labels and metadata to follow the asset into the workspace.
    const auto makeAsset = [&](const QString& name, const QVariantMap& metadata) {
        auto asset = Asset::asset();
        asset->setName(name);
        const auto source = layerWith(2, 1, open.key44);
        asset->insertChannels({source->objectInChannelsAtIndex(0)->copy(), source->objectInChannelsAtIndex(1)->copy()},
                              IndexSet(IndexSet::Range{0, 2}));
        auto label = Label::labelOfType("marker");
        label->setLocation(0.25);
        asset->setLabels({label});
        asset->setIncludeLabels(true);
        asset->setMetadata(metadata);
        asset->setIncludeMetadata(true);
        return asset;
    };
    const auto first = makeAsset("First", {{"title", "one"}, {"performers", "band"}});
    const auto second = makeAsset("Second", {{"title", "two"}});

    // Indexes that do not fit change nothing, metadata included.
    w.insertAssets({first, second}, IndexSet(IndexSet::Range{2, 2}));
    // One index for two assets is refused as a whole, just like the indexes 2 and 3 above, which
    // lie past the end of a single layer.
    w.insertAssets({first, second}, IndexSet(0));
    EXPECT_EQ(w.countOfLayers(), 1);
    EXPECT_FALSE(w.metadataValueForKey("title").toString() == "two");

    const QVariant titleBefore = w.metadataValueForKey("title");
    // The indexes are positions after the insertion: First goes to 0, the existing layer moves to
    // 1 and Second goes to 2.
    w.insertAssets({first, second}, IndexSet{0, 2});
    ASSERT_EQ(w.countOfLayers(), 3);
    EXPECT_EQ(w.objectInLayersAtIndex(0)->name(), "First");
    EXPECT_EQ(w.objectInLayersAtIndex(2)->name(), "Second");
    EXPECT_EQ(w.objectInLayersAtIndex(2)->countOfChannels(), 2);
    EXPECT_EQ(w.objectInLayersAtIndex(0)->countOfLabels(), 1);
    // The layer has a label object of its own, so editing it leaves the asset's label alone.
    EXPECT_NE(w.objectInLayersAtIndex(0)->objectInLabelsAtIndex(0), first->labels().first());
    // Metadata is merged in the order of the assets. The second title replaces "one", while
    // "performers", which the second asset lacks, stays from the first.
    EXPECT_EQ(w.metadataValueForKey("title").toString(), "two");
    EXPECT_EQ(w.metadataValueForKey("performers").toString(), "band");
    // Closes the undo step of the insertion. The one undo that follows must then take back both
    // layers and the merged metadata.
    QCoreApplication::processEvents();
    w.undoManager()->undo();
    EXPECT_EQ(w.countOfLayers(), 1);
    EXPECT_EQ(w.metadataValueForKey("title"), titleBefore);
}

// ---- PQ sheet

namespace {

// The length defaults to 0, which suits point labels such as an index; tracks pass their length in
// seconds.
std::shared_ptr<Label> labelAt(const QString& type, double location, double length = 0)
{
    auto label = Label::labelOfType(type);
    label->setLocation(location);
    label->setLength(length);
    return label;
}

}  // namespace

// Compares the rows as complete HTML. Times on the sheet run 2 s later than the labels, because a
// 2 s pregap comes before the first track. The row colour changes with the track, and the closing
// AA row is light in both examples.
TEST(PQSheet, TheTwoExamplesRowForRow)
{
    const QString nbsp = "<td class=entry>&nbsp;</td>";
    // A row has nine cells, so the texts and the empty cells must add up to nine: five texts with
    // four empty, or four with five.
    const auto row = [&](const QString& cls, const QStringList& cells, int empty) {
        QString r = "<tr class=" + cls + ">";
        for (const QString& c : cells)
            r += "<td class=entry>" + c + "</td>";
        for (int i = 0; i < empty; ++i)
            r += nbsp;
        return r + "</tr>\n";
    };
    // The row of a track itself, with index 01. Its number is a blank when a pregap row above
    // already shows it.
    const auto track = [&](const QString& cls, const QString& number, const QString& start, const QString& length) {
        return "<tr class=" + cls + "><td class=entry>" + number + "</td><td class=entry>01</td><td class=entry>track</td>"
               "<td class=entry>" + start + "</td><td class=entry>" + length + "</td>" + nbsp + nbsp +
               "<td class=entry>NO</td>" + nbsp + "</tr>\n";
    };
    // Tracks 0-60 and 62-120 s, an index at 30 s.
    const auto gap = PQSheet::sheet({labelAt("track", 0, 60), labelAt("track", 62, 58)},
                                    {labelAt("index", 30), labelAt("index", 0), labelAt("index", 60)});
    ASSERT_TRUE(gap);
    // The last track ends at 62 + 58 = 120 s, and the 2 s in front make 122 s, or 00:02:02. The
    // index at 30 s appears at 32 s as number 02, after the track's own 01. Those at 0 and 60 s,
    // on the track's start and end, get no row.
    EXPECT_EQ(gap->totalTime, "00:02:02.00");
    EXPECT_EQ(PQSheet::htmlRows(gap->rows),
              row("light", {"01", "00", "pregap", "00:00:00.00", "00:00:02.00"}, 4) +
                  track("light", "&nbsp;", "00:00:02.00", "00:01:00.00") +
                  row("light", {"&nbsp;", "02", "index", "00:00:32.00"}, 5) +
                  row("dark", {"02", "00", "pregap", "00:01:02.00", "00:00:02.00"}, 4) +
                  track("dark", "&nbsp;", "00:01:04.00", "00:00:58.00") +
                  row("light", {"AA", "01", "end", "00:02:02.00"}, 5));
    // Abutting tracks 0-60 and 60-90 s: no pregap between, the second numbered.
    const auto abutting = PQSheet::sheet({labelAt("track", 60, 30), labelAt("track", 0, 60)}, {});
    // The tracks are passed in reverse and still come out by time. The second starts where the
    // first ends, so it has no pregap row and shows its number itself. The end is 90 + 2 = 92 s,
    // or 00:01:32.
    ASSERT_TRUE(abutting);
    EXPECT_EQ(PQSheet::htmlRows(abutting->rows),
              row("light", {"01", "00", "pregap", "00:00:00.00", "00:00:02.00"}, 4) +
                  track("light", "&nbsp;", "00:00:02.00", "00:01:00.00") + track("dark", "02", "00:01:02.00", "00:00:30.00") +
                  row("light", {"AA", "01", "end", "00:01:32.00"}, 5));
    // Without a track there is no sheet, even when an index is given.
    EXPECT_FALSE(PQSheet::sheet({}, {labelAt("index", 1)}));
}

// Exports names full of characters that HTML or RTF treat as markup, then reads the files with
// other programs to see that the text comes back unchanged.
TEST(PQSheet, FilesKeepEveryNameAsGiven)
{
    JobsDocument open;
    auto layer = open.add(layerWith(1, 200, open.key44));
    auto one = labelAt("track", 0, 60), two = labelAt("track", 62, 58);
    one->setValueForKey("name", "Rock & <Roll> \"Live\"");
    one->setValueForKey("isrc", "GB<&>\"1");
    two->setValueForKey("name", "Caf\u00e9 {braces} back\\slash");
    layer->insertLabels({one, two}, IndexSet(IndexSet::Range{0, 2}));
    QTemporaryDir dir;
    // Runs the export command for a file in the temporary folder and returns the command, so that
    // the caller can look at its error number.
    const auto exportTo = [&](const QString& name) {
        auto command = CommandsTest::command(open.document->currentWorkspace(), {{"File", QUrl::fromLocalFile(dir.filePath(name))}});
        open.workspace().handleExportPQSheetScriptCommand(*command);
        return command;
    };
    // The extension is matched by case: "HTML" in capitals gives error 1023, and no file may be
    // left behind.
    EXPECT_EQ(exportTo("sheet.HTML")->scriptErrorNumber(), 1023);
    EXPECT_FALSE(QFile::exists(dir.filePath("sheet.HTML")));
    for (const char* name : {"sheet.html", "sheet.rtf", "sheet.doc"})
        EXPECT_EQ(exportTo(name)->scriptErrorNumber(), 0) << name;

    // The HTML's cells, read back by python's parser.
    const QString script = "import html.parser,sys\n"
                           "class P(html.parser.HTMLParser):\n"
                           "  cell=None\n"
                           "  def handle_starttag(self,t,a):\n"
                           "    if t=='td' and ('class','entry') in a: self.cell=''\n"
                           "  def handle_endtag(self,t):\n"
                           "    if t=='td' and self.cell is not None: print(self.cell); self.cell=None\n"
                           "  def handle_data(self,d):\n"
                           "    if self.cell is not None: self.cell+=d\n"
                           "P(convert_charrefs=True).feed(open(sys.argv[1],encoding='utf-8').read())\n";
    // The script prints the text of each entry cell on a line of its own. The newlines around the
    // expected strings below therefore match a whole cell and not a part of one.
    const QString cells = QString::fromUtf8(runToolForOutput("python3", {"-c", script, dir.filePath("sheet.html")}));
    EXPECT_TRUE(cells.contains("\nRock & <Roll> \"Live\"\n")) << cells.toStdString();
    EXPECT_TRUE(cells.contains("\nGB<&>\"1\n"));
    EXPECT_TRUE(cells.contains("\nCaf\u00e9 {braces} back\\slash\n"));
    // Skipping ends the test here, after the HTML checks have run; just the RTF reading depends on
    // unrtf.
    if (QStandardPaths::findExecutable("unrtf").isEmpty())
        GTEST_SKIP() << "unrtf is not installed";
    // The .doc file is read by the same RTF tool, so it has to hold RTF as well.
    for (const char* name : {"sheet.rtf", "sheet.doc"}) {
        const QString text = QString::fromUtf8(runToolForOutput("unrtf", {"--text", dir.filePath(name)}));
        EXPECT_TRUE(text.contains("Rock & <Roll> \"Live\"")) << name << text.toStdString();
        // The text output shows "\uN?" by its fallback; the HTML output by the character.
        EXPECT_TRUE(text.contains("Caf? {braces} back\\slash")) << name;
        const QString html = QString::fromUtf8(runToolForOutput("unrtf", {"--html", dir.filePath(name)}));
        EXPECT_TRUE(html.contains("Caf&eacute; {braces} back\\slash")) << name;
    }
}

TEST(PQSheet, AFolderThatCannotTakeTheFileGives1209)
{
    JobsDocument open;
    auto layer = open.add(layerWith(1, 100, open.key44));
    layer->insertLabels({labelAt("track", 0, 60)}, IndexSet(0));
    QTemporaryDir dir;
    // A plain file stands where the export path needs a folder, so creating "plain/sheet.html"
    // fails whatever rights the user running the tests has.
    QFile notAFolder(dir.filePath("plain"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    for (const char* name : {"sheet.html", "sheet.rtf", "sheet.doc"}) {
        auto command = CommandsTest::command(open.document->currentWorkspace(),
                                             {{"File", QUrl::fromLocalFile(dir.filePath("plain/") + name)}});
        open.workspace().handleExportPQSheetScriptCommand(*command);
        EXPECT_EQ(command->scriptErrorNumber(), 1209) << name;
        EXPECT_FALSE(command->scriptErrorString().isEmpty()) << name;
    }
}
