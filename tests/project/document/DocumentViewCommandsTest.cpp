/*
 * Drives a live document through its view, waveform bar, action, URL and exchange commands, then
 * reads the effects back from the workspace and a set of fakes. ViewCommands supplies a new
 * document for a test; Exchange builds on it and puts a fake job, progress sheet, panel and
 * preview window in place through the class registry and static hooks. Those fakes share one
 * ExchangeLog, reached through s_log: a test fills in the answers first, issues a command, then
 * pumps the event loop until the log shows the outcome. URL query splitting is checked separately,
 * against Python's parser.
 */
#include "DocumentTestSupport.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/ExchangeJob.h"
#include "project/document/URLQuery.h"
#include "project/document/WaveformBarControl.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>

using namespace DocumentTest;

namespace {

// A bar that keeps its settings in a layout dictionary, as the real one.
struct FakeBar : WaveformBarControl {
    // Snap, autoscroll and the flags go in this map, while the cursor mode is kept apart in mode.
    // A test relies on that split when it checks that the layout has no cursorMode entry.
    QVariantMap layout;
    QString mode;
    QStringList zooms;
    void zoomInIncrementHorizontal() override { zooms.append("in"); }
    void zoomOutIncrementHorizontal() override { zooms.append("out"); }
    void zoomInMaximumHorizontal() override { zooms.append("max"); }
    QString cursorMode() const override { return mode; }
    void setCursorMode(const QString& m) override { mode = m; }
    QString snap() const override { return layout.value("snap").toString(); }
    void setSnap(const QString& snap) override { layout.insert("snap", snap); }
    QString autoscroll() const override { return layout.value("autoscroll").toString(); }
    void setAutoscroll(const QString& autoscroll) override { layout.insert("autoscroll", autoscroll); }
    bool flag(const QString& key) const override { return layout.value(key).toBool(); }
    void setFlag(const QString& key, bool on) override { layout.insert(key, on); }
};

// The bar is borrowed, not owned, and null stands for a window without one. Because layout() reads
// the bar's own map, a flag toggled through the document shows up here without any copying.
struct FakeWindow : DocumentWindowController {
    FakeBar* bar = nullptr;
    void setDocument(DocumentBase*) override {}
    QVariantMap layout() const override { return bar ? bar->layout : QVariantMap(); }
    QString windowFrameString() const override { return {}; }
    WaveformBarControl* waveformBar() override { return bar; }
};

// The document is registered with the shared controller, which outlives a single test, so TearDown
// closes it. workspace() dereferences the current workspace unchecked and so needs an open
// document that has one.
struct ViewCommands : ::testing::Test {
    DocumentPtr document;
    void SetUp() override
    {
        document = Document::document();
        DocumentController::shared().addDocument(document);
    }
    void TearDown() override { document->close(); }
    Workspace& workspace() { return *document->currentWorkspace(); }
};

}  // namespace

TEST_F(ViewCommands, ZoomAndScrollSetTheWorkspaceValues)
{
    Workspace& w = workspace();
    // The workspace is empty, so its length is 0, yet zooming fully out must still leave a
    // positive display length: 1/192000 instead of zero.
    ASSERT_EQ(w.length(), 0);
    document->zoomOutMaximumHorizontal();
    EXPECT_DOUBLE_EQ(w.waveformDisplayLength(), 1.0 / 192000);
    EXPECT_EQ(w.waveformDisplayLocation(), 0);

    w.setWaveformDisplayViewWidth(1000);
    w.setWaveformDisplayLength(3);
    w.setWaveformDisplayLocation(1);
    // An empty selection has no length to zoom to, so the display length stays at 3.
    w.setSelectionRange({5, 0});
    document->zoomToSelection();
    EXPECT_EQ(w.waveformDisplayLength(), 3);
    // The location must arrive exactly. With a width of 1000 and a length of 2, one step is 0.002
    // and 1.2345 is 617.25 steps, so rounding to whole steps would change it. The suspend flag
    // must be off again afterwards.
    w.setSelectionRange({1.2345, 2});
    document->zoomToSelection();
    EXPECT_EQ(w.waveformDisplayLocation(), 1.2345);
    EXPECT_EQ(w.waveformDisplayLength(), 2);
    EXPECT_FALSE(w.suspendWaveformDisplayLocationQuantizing());

    // Without a view width nothing is quantized, so the values are exact.
    w.setWaveformDisplayViewWidth(0);
    w.setWaveformDisplayLength(3);
    w.setWaveformDisplayLocation(1);
    // A page is one display length. Going left from 1 would give -2, which stops at 0; going right
    // from 0 gives 3, even though the workspace itself has length 0.
    document->scrollPageLeft();
    EXPECT_EQ(w.waveformDisplayLocation(), 0);
    document->scrollPageRight();
    EXPECT_EQ(w.waveformDisplayLocation(), 3);

    // On the visible span's end nothing moves; just beyond it recentres.
    document->scrollLocationToVisible(6);
    EXPECT_EQ(w.waveformDisplayLocation(), 3);
    // The visible span is 3 to 6, so 6.5 lies outside it. Half the display length is taken off to
    // centre it: 6.5 - 1.5 = 5.
    document->scrollLocationToVisible(6.5);
    EXPECT_EQ(w.waveformDisplayLocation(), 5);
    // A NaN location leaves the display where it was. Had it been stored, the check below would
    // fail, since NaN equals nothing.
    document->scrollLocationToVisible(std::nan(""));
    EXPECT_EQ(w.waveformDisplayLocation(), 5);

    // Both ends are out of view when asked for. The start gives 10 - 1.5 = 8.5, which shows 8.5 to
    // 11.5; the end at 12 is just past that, so it recentres to 12 - 1.5 = 10.5.
    w.setSelectionRange({10, 2});
    document->scrollToSelectionStart();
    EXPECT_EQ(w.waveformDisplayLocation(), 8.5);
    document->scrollToSelectionEnd();
    EXPECT_EQ(w.waveformDisplayLocation(), 10.5);

    document->zoomInIncrementVertical();
    EXPECT_EQ(w.waveformDisplayScalar(), 2);
    w.setWaveformDisplayZeroOffset(0.5f);
    document->scrollVerticalCenter();
    EXPECT_EQ(w.waveformDisplayZeroOffset(), 0);
    document->zoomInMaximumVertical();
    EXPECT_EQ(w.waveformDisplayScalar(), 128);
    // A step out halves the scalar, here from the upper limit of 128 to 64, just as the step in
    // above doubled it to 2.
    document->zoomOutIncrementVertical();
    EXPECT_EQ(w.waveformDisplayScalar(), 64);
    // The offset was cleared by the centring above, so it is set again to prove that zooming fully
    // out resets it as well as the scalar.
    w.setWaveformDisplayZeroOffset(0.5f);
    document->zoomOutMaximumVertical();
    EXPECT_EQ(w.waveformDisplayScalar(), 1);
    EXPECT_EQ(w.waveformDisplayZeroOffset(), 0);

    // The scope lasts to the end of the test body, so zoomToDefault sees 7.5 as the registered
    // length; its destructor then registers the earlier value again.
    DefaultsScope defaults({{"workspaceDisplayLength", 7.5}});
    document->zoomToDefault();
    EXPECT_EQ(w.waveformDisplayLength(), 7.5);
    document->zoomOutMaximum();
    EXPECT_EQ(w.waveformDisplayLocation(), 0);
    EXPECT_DOUBLE_EQ(w.waveformDisplayLength(), 1.0 / 192000);
}

TEST_F(ViewCommands, BarSettingsAndZoomsGoToTheFirstWindowsBar)
{
    // No window, or a window without a bar: nothing happens.
    document->toggleWaveformBarFlag("showRuler");
    document->zoomInIncrementHorizontal();
    auto window = std::make_shared<FakeWindow>();
    document->addWindowController(window);
    document->setWaveformBarSnap(QStringLiteral("grid"));

    FakeBar bar;
    window->bar = &bar;
    document->zoomInIncrementHorizontal();
    document->zoomOutIncrementHorizontal();
    document->zoomInMaximumHorizontal();
    EXPECT_EQ(bar.zooms, (QStringList{"in", "out", "max"}));
    document->setWaveformBarCursorMode(QStringLiteral("scrub"));
    document->setWaveformBarSnap(QStringLiteral("labels"));
    document->setWaveformBarAutoscroll(QStringLiteral("page"));
    EXPECT_EQ(bar.mode, "scrub");
    EXPECT_EQ(bar.layout.value("snap"), "labels");
    EXPECT_EQ(bar.layout.value("autoscroll"), "page");
    EXPECT_FALSE(bar.layout.contains("cursorMode"));

    for (const char* key : {"showRuler", "showGrid", "showEdits", "showCrosshairs", "showBackgroundLayers",
                            "allowSeparateChannelSelection", "allowSeparateChannelEditing"}) {
        // A key absent from the map reads as false, so it is seeded with true to make the starting
        // point definite. The first toggle must then give false and the second true, in the bar
        // and in the layout the window reports.
        bar.layout.insert(key, true);
        document->toggleWaveformBarFlag(key);
        EXPECT_EQ(bar.layout.value(key), false) << key;
        EXPECT_EQ(window->layout().value(key), false) << key;
        document->toggleWaveformBarFlag(key);
        EXPECT_EQ(bar.layout.value(key), true) << key;
    }
    // The bar is a local that is gone before TearDown closes the document, so the window is
    // detached while its bar pointer is still valid.
    document->removeWindowController(window.get());
}

namespace {

// boundTo serves as an identity and is not dereferenced here. The log is borrowed, so the list
// must outlive any run of the action.
struct RecordingAction : DocumentAction {
    const void* boundTo;
    QStringList* log;
    QString name;
    RecordingAction(const void* command, QStringList* runs, QString n) : boundTo(command), log(runs), name(std::move(n)) {}
    const void* command() const override { return boundTo; }
    void run() override { log->append(name); }
};

}  // namespace

TEST_F(ViewCommands, ActionsRunByCommandIdentityInListOrder)
{
    // Only the addresses of these two integers matter; their values are not read. Two actions
    // share commandA, with one for commandB between them, so both the matching and the list order
    // are tested.
    int commandA = 0, commandB = 0;
    QStringList runs;
    const QList<DocumentActionPtr> actions = {
        std::make_shared<RecordingAction>(&commandA, &runs, "first"),
        std::make_shared<RecordingAction>(&commandB, &runs, "other"),
        std::make_shared<RecordingAction>(&commandA, &runs, "second"),
    };
    document->runActionForCommand(&commandA);  // no provider: nothing
    // The provider is static and outlives the document, so the previous one is kept and put back
    // at the end. The lambda holds its own copy of the list, but the actions still point at the
    // local runs, which is why it must not stay installed.
    const auto previous = Document::setActionsProvider([actions] { return actions; });
    document->runActionForCommand(&commandA);
    EXPECT_EQ(runs, (QStringList{"first", "second"}));
    runs.clear();
    // A menu item carries the action itself in its variant, so just that action runs, with no
    // match by command. A variant that holds something else, here a string, is ignored.
    document->runActionForMenuItem(QVariant::fromValue(actions[1]));
    document->runActionForMenuItem(QStringLiteral("not an action"));
    EXPECT_EQ(runs, QStringList{"other"});
    Document::setActionsProvider(previous);
}

TEST_F(ViewCommands, SelectionURLs)
{
    Workspace& w = workspace();
    auto layer = makeLayer(3);
    w.insertLayers({layer}, IndexSet(0));
    // Channel indexes from a URL go to the current layer, so the layer must be made current first.
    // It has three channels, which makes 0 to 2 the valid indexes.
    w.setCurrentLayer(layer);
    w.setWaveformDisplayLength(3);
    // The rows pin down lenient parsing. Missing, non-numeric, overflowing, nan and inf values
    // become 0, and "2s" reads as 2. Of a repeated location the last one counts, so 1 then 4 gives
    // 4. In "+3" the plus decodes to a space, which is skipped. Channel indexes accumulate,
    // duplicates collapse, and -1 or 99999999999 is dropped. changes is false for the URL that
    // must be ignored.
    struct Case {
        const char* url;
        _NSDoubleRange selection;
        IndexSet channels;
        bool changes = true;
    } cases[] = {
        {"sonavel://setSelectionRange?location=12.5&length=3&channelIndex=0&channelIndex=1", {12.5, 3}, {0, 1}},
        {"sonavel://setSelectionRange?length=2", {0, 2}, {}},
        {"sonavel://setSelectionRange", {0, 0}, {}},
        {"sonavel://elsewhere?location=4&length=1", {7, 1}, {}, false},
        {"sonavel://setSelectionRange?location&length=1", {0, 1}, {}},
        {"sonavel://setSelectionRange?location=abc&length=1", {0, 1}, {}},
        {"sonavel://setSelectionRange?location=1e999&length=1", {0, 1}, {}},
        {"sonavel://setSelectionRange?location=nan&length=inf", {0, 0}, {}},
        {"sonavel://setSelectionRange?location=2&channelIndex=-1", {2, 0}, {}},
        {"sonavel://setSelectionRange?location=2&channelIndex=99999999999", {2, 0}, {}},
        {"sonavel://setSelectionRange?location=%31%32.5", {12.5, 0}, {}},
        {"sonavel://setSelectionRange?location=1&location=4&length=2s", {4, 2}, {}},
        {"sonavel://setSelectionRange?channelIndex=2&channelIndex=2&location=+3", {3, 0}, {2}},
    };
    for (const auto& c : cases) {
        // Every row starts from the same selection and no channels, so nothing is carried over
        // from the row before. The ignored URL must leave exactly this {7, 1} behind.
        w.setSelectionRange({7, 1});
        layer->setSelectionRangeChannelIndexes({});
        document->handleURL(QUrl(QString::fromLatin1(c.url)));
        EXPECT_EQ(w.selectionRange(), c.selection) << c.url;
        EXPECT_EQ(layer->selectionRangeChannelIndexes(), c.channels) << c.url;
        if (c.changes) {
            const double location = c.selection.location;
            EXPECT_TRUE(location >= w.waveformDisplayLocation() &&
                        location <= w.waveformDisplayLocation() + w.waveformDisplayLength())
                << c.url << " shows its location";
        }
    }
}

// Python's parse_qsl serves as the reference, so python3 must be runnable where the tests run. The
// queries cover plus signs, broken escapes, multi-byte and invalid UTF-8, empty keys and values,
// extra equals signs and empty pieces. For example, "a==b" splits at the first equals sign into
// "a" and "=b".
TEST(URLQuery, SplitsAsFormDecodingDoes)
{
    const QStringList queries = {
        "location=12.5&length=3&channelIndex=0&channelIndex=1",
        "a+b=c%20d&%41=%42",
        "k=%zz&j=%4",
        "euro=%E2%82%AC&bad=%FF%FE",
        "=1&a==b&c=d=e&e=",
        "x=1&&y=2",
    };
    // One python run for every query: fields end with NUL, queries with SOH.
    QStringList arguments = {"-c",
                             "import sys, urllib.parse\n"
                             "for q in sys.argv[1:]:\n"
                             "    for k, v in urllib.parse.parse_qsl(q, keep_blank_values=True):\n"
                             "        sys.stdout.buffer.write((k + '\\0' + v + '\\0').encode('utf-8', 'surrogateescape'))\n"
                             "    sys.stdout.buffer.write(b'\\1')\n"};
    arguments += queries;
    int exitCode = -1;
    const QList<QByteArray> answers = runToolForOutput("python3", arguments, &exitCode).split('\1');
    ASSERT_EQ(exitCode, 0);
    // Each answer ends with a separator, so splitting leaves one empty element at the end and the
    // list is longer than the queries.
    ASSERT_GE(answers.size(), queries.size());
    for (qsizetype q = 0; q < queries.size(); ++q) {
        // The closing NUL leaves an empty last field, which the loop bound drops. For "x=1&&y=2"
        // there are five fields, x, 1, y, 2 and an empty one, and pairs are taken at 0 and 2.
        const QList<QByteArray> fields = answers[q].split('\0');
        QList<std::pair<QString, QString>> expected;
        for (qsizetype i = 0; i + 1 < fields.size(); i += 2)
            expected.append({QString::fromUtf8(fields[i]), QString::fromUtf8(fields[i + 1])});
        QUrl url(QStringLiteral("sonavel://setSelectionRange"));
        url.setQuery(queries[q]);
        EXPECT_EQ(urlQueryItems(url), expected) << queries[q].toStdString();
    }
}

// ---- exchange files

namespace {

// What the fake jobs and the fake interface saw, and what they answer.
struct ExchangeLog {
    // The answer, layers, error and cancels fields are inputs a test sets; the others are filled
    // in by the fakes. An unset answer means the panel was dismissed. ranOnMainThread starts as
    // true, so finding it false proves that a job really ran, and on another thread.
    int begun = 0;
    int ended = 0;
    QString title;
    std::shared_ptr<Operation> sheetOperation;
    QList<OpenPanelRequest> panels;
    std::optional<OpenPanelResult> answer;
    QList<PlatformError> errors;
    bool ranOnMainThread = true;
    QList<LayerPtr> layers;
    QBLErrorRef error;
    std::shared_ptr<ExchangeJob> lastJob;
    bool cancels = false;
};
// Global because the registry's factories take no arguments and so cannot be handed a log. The
// fakes use it unchecked, so it must be set before a command starts a job and stay set until that
// job has ended.
ExchangeLog* s_log = nullptr;

class FakeExchangeJob : public ExchangeJob {
public:
    QBL_CLASS(FakeExchangeJob)
protected:
    void main() override
    {
        s_log->ranOnMainThread = isMainThread();
        // Results are stored before the cancel, so a cancelled job still carries its layers and
        // error; the document has to look at the cancelled state itself.
        setLayers(s_log->layers);
        setError(s_log->error);
        if (s_log->cancels)
            cancel();
    }
};

struct FakeSheet : DocumentProgressSheet {
    void begin(DocumentBase&, const QString& title, const std::shared_ptr<Operation>& operation) override
    {
        ++s_log->begun;
        s_log->title = title;
        // Keeping the operation lets a test check that the sheet was begun for the very job that
        // the factory made.
        s_log->sheetOperation = operation;
    }
    void end(DocumentBase&) override { ++s_log->ended; }
};

struct FakeInterface : DocumentUserInterface {
    int runModalAlert(const QString&, const QString&, const QStringList&) override { return -1; }
    void presentError(const PlatformError& error) override { s_log->errors.append(error); }
    std::optional<OpenPanelResult> runOpenPanel(const OpenPanelRequest& request) override
    {
        EXPECT_TRUE(isMainThread());
        s_log->panels.append(request);
        return s_log->answer;
    }
};

// Both bases are needed: the registry creates the object by class name as a RegisteredObject, and
// the document then keeps it among its window controllers.
struct FakePreview : DocumentWindowController, RegisteredObject {
    QBL_CLASS(VideoPreviewController)
    bool shown = false;
    void setDocument(DocumentBase*) override {}
    QVariantMap layout() const override { return {}; }
    QString windowFrameString() const override { return {}; }
    void showWindow() override { shown = true; }
};

// Puts a class descriptor in place for the length of a test.
struct ScopedClass {
    QString name;
    QString superclass;
    std::shared_ptr<const ClassDescriptor> saved;
    // The present descriptor is looked up in the initializer list, before the body replaces it; a
    // later lookup would return the fake.
    ScopedClass(const QString& className, const QString& base, std::function<std::shared_ptr<RegisteredObject>()> factory)
        : name(className), superclass(base), saved(ClassRegistry::shared().descriptor(className))
    {
        ClassRegistry::shared().registerClass({className, base, std::move(factory), {}});
    }
    ~ScopedClass()
    {
        // If the class had no descriptor before, one without a factory is registered, so the fake
        // factory does not outlive the scope.
        ClassRegistry::shared().registerClass(saved ? *saved : ClassDescriptor{name, superclass, {}, {}});
    }
};

// The scoped classes are members, so they are registered before SetUp and restored after TearDown.
// Their factories touch s_log when called, not when registered, so it is enough that SetUp sets
// it. Import and export use the same fake job and are told apart by the URL they are given.
struct Exchange : ViewCommands {
    ExchangeLog log;
    QTemporaryDir folder;
    std::shared_ptr<DocumentProgressSheet> savedSheet;
    ScopedClass importJob{ExchangeJob::ImportClassName, "ExchangeJob", [] {
                              auto job = std::make_shared<FakeExchangeJob>();
                              s_log->lastJob = job;
                              return std::static_pointer_cast<RegisteredObject>(job);
                          }};
    ScopedClass exportJob{ExchangeJob::ExportClassName, "ExchangeJob", [] {
                              auto job = std::make_shared<FakeExchangeJob>();
                              s_log->lastJob = job;
                              return std::static_pointer_cast<RegisteredObject>(job);
                          }};
    ScopedClass preview{"VideoPreviewController", "RegisteredObject",
                        [] { return std::static_pointer_cast<RegisteredObject>(std::make_shared<FakePreview>()); }};

    void SetUp() override
    {
        // Set first, so that the log is reachable before any fake is installed.
        s_log = &log;
        ViewCommands::SetUp();
        savedSheet = DocumentBase::setProgressSheet(std::make_shared<FakeSheet>());
        DocumentBase::setUserInterface(std::make_shared<FakeInterface>());
    }
    void TearDown() override
    {
        // The hooks are taken out before the document closes, and s_log is cleared last because
        // the fakes write through it without a check.
        DocumentBase::setUserInterface(nullptr);
        DocumentBase::setProgressSheet(savedSheet);
        ViewCommands::TearDown();
        s_log = nullptr;
    }
    // Pumps the main loop until the condition holds (or a long while passed).
    static bool pumpUntil(const std::function<bool()>& done)
    {
        return waitUntil(done, 60000);
    }
};

}  // namespace

TEST_F(Exchange, ImportPutsTheLayersInFrontOnTheMainThreadAndOffersAMovie)
{
    auto existing = makeLayer(1, "existing");
    workspace().insertLayers({existing}, IndexSet(0));
    log.layers = {makeLayer(1, "one"), makeLayer(2, "two")};
    auto window = std::make_shared<FakeWindow>();
    document->addWindowController(window);
    const QString movie = folder.filePath("clip.mov");
    {
        // The inner block closes the file, so its contents are on disk before the import can copy
        // them.
        QFile file(movie);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not really a movie");
    }
    log.answer = OpenPanelResult{{QUrl::fromLocalFile(movie)}, false, {}};

    document->importFromFCPXML(QUrl::fromLocalFile(folder.filePath("project.fcpxml")));
    // The panel is the last step waited for here: by the time it is asked for, the job has run,
    // the sheet has ended and the layers are in, so the checks below need no further pumping.
    ASSERT_TRUE(pumpUntil([&] { return !log.panels.isEmpty(); }));
    EXPECT_FALSE(log.ranOnMainThread);
    ASSERT_TRUE(log.lastJob);
    EXPECT_EQ(log.lastJob->sourceURL(), QUrl::fromLocalFile(folder.filePath("project.fcpxml")));
    EXPECT_EQ(log.lastJob->document(), document);
    EXPECT_EQ(log.sheetOperation, log.lastJob);
    EXPECT_EQ(log.begun, 1);
    EXPECT_EQ(log.ended, 1);
    ASSERT_EQ(workspace().countOfLayers(), 3);
    EXPECT_EQ(workspace().objectInLayersAtIndex(0), log.layers[0]);
    EXPECT_EQ(workspace().objectInLayersAtIndex(1), log.layers[1]);
    EXPECT_EQ(workspace().objectInLayersAtIndex(2), existing);
    // The import has autosaved the untitled document first, so there is a package for the movie to
    // go into.
    EXPECT_FALSE(document->autosavedContentsFileURL().isEmpty());

    const OpenPanelRequest& offer = log.panels.first();
    EXPECT_TRUE(offer.canChooseFiles);
    EXPECT_FALSE(offer.canChooseDirectories);
    EXPECT_FALSE(offer.allowsMultipleSelection);
    EXPECT_EQ(offer.allowedFileTypes, QStringList{"public.movie"});
    EXPECT_FALSE(offer.compoundClip);

    // Accepted: the movie lands in the package, unsaved, and a preview
    // replaces none.
    ASSERT_TRUE(pumpUntil([&] { return document->windowControllers().size() == 2; }));
    // The movie's parent folder must equal the package path itself, so the file lies directly in
    // the package and not in a subfolder.
    EXPECT_EQ(QFileInfo(document->unsavedMovie()).absolutePath(),
              QFileInfo(document->packageURL().toLocalFile()).absoluteFilePath());
    EXPECT_EQ(readFile(document->unsavedMovie()), "not really a movie");
    auto shown = std::dynamic_pointer_cast<FakePreview>(document->windowControllers().last());
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->shown);
    EXPECT_TRUE(log.errors.isEmpty());
    document->removeWindowController(window.get());
}

TEST_F(Exchange, ImportErrorsAreAlertedAndOfferNothing)
{
    // A job may return layers along with an error. They are still inserted, hence the count of 1
    // below, but no movie is offered.
    log.layers = {makeLayer(1, "partial")};
    log.error = QBLError::errorWithCode(3, "importing");
    document->importFromFCPXML(QUrl::fromLocalFile(folder.filePath("broken.fcpxml")));
    ASSERT_TRUE(pumpUntil([&] { return log.ended == 1; }));
    // One more turn of the event loop gives a wrongly queued panel the chance to appear before the
    // check that there is none.
    QCoreApplication::processEvents();
    EXPECT_EQ(workspace().countOfLayers(), 1);
    EXPECT_TRUE(log.panels.isEmpty());

    // Declined: nothing more.
    log.error = nullptr;
    log.answer.reset();
    log.ended = 0;
    document->importFromFCPXML(QUrl::fromLocalFile(folder.filePath("ok.fcpxml")));
    ASSERT_TRUE(pumpUntil([&] { return log.panels.size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(document->packageURL().toLocalFile() + "/video"));
    EXPECT_TRUE(document->unsavedMovie().isEmpty());

    // Cancelled: no movie is asked for.
    log.cancels = true;
    // Reset so that the wait is for this import; a count left at 1 by the last one would satisfy
    // it at once. The panels are not cleared, so 1 below is the earlier offer alone.
    log.ended = 0;
    document->importFromFCPXML(QUrl::fromLocalFile(folder.filePath("stopped.fcpxml")));
    ASSERT_TRUE(pumpUntil([&] { return log.ended == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(log.panels.size(), 1);
}

TEST_F(Exchange, AFailedAutosaveIsPresentedAndNothingQueued)
{
    // /dev/null is not a directory, so no file can be created beneath it and the autosave must
    // fail. That happens before the job is made, so there is no job, no sheet and an empty queue.
    document->setAutosavedContentsFileURL(QUrl::fromLocalFile("/dev/null/untitled.sonavel"));
    document->importFromFCPXML(QUrl::fromLocalFile(folder.filePath("project.fcpxml")));
    ASSERT_TRUE(pumpUntil([&] { return !log.errors.isEmpty(); }));
    EXPECT_FALSE(log.lastJob);
    EXPECT_EQ(log.begun, 0);
    EXPECT_EQ(document->operationQueue()->operationCount(), 0);
}

TEST_F(Exchange, ExportAsksForAFolderAndKeepsTheCompoundClipChoice)
{
    const QString key = QStringLiteral("DocumentExportFCPXMLAsCompoundClip");
    // The stored choice is removed so that the first panel starts from false, whatever an earlier
    // run left behind. The old value is written back at the end.
    const QVariant savedDefault = UserDefaults::standard().value(key);
    UserDefaults::standard().removeValue(key);

    document->exportFCPXML();  // cancelled: nothing
    ASSERT_EQ(log.panels.size(), 1);
    EXPECT_EQ(log.panels[0].compoundClip, false);
    EXPECT_FALSE(log.panels[0].canChooseFiles);
    EXPECT_TRUE(log.panels[0].canChooseDirectories);
    EXPECT_TRUE(log.panels[0].canCreateDirectories);
    EXPECT_FALSE(log.lastJob);

    log.answer = OpenPanelResult{{QUrl::fromLocalFile(folder.path())}, true, {}};
    document->exportFCPXML();
    // The panel and the job creation happen within the call, so they can be checked without
    // pumping; only the job's run has to be waited for.
    ASSERT_TRUE(log.lastJob);
    EXPECT_TRUE(UserDefaults::standard().boolForKey(key));
    EXPECT_EQ(log.lastJob->destinationURL(), QUrl::fromLocalFile(folder.path()));
    EXPECT_TRUE(log.lastJob->isCompoundClip());
    ASSERT_TRUE(pumpUntil([&] { return log.ended == 1; }));
    EXPECT_EQ(log.begun, 1);

    // Even a dismissed panel shows the remembered choice: true was stored when the folder was
    // accepted, so the third panel starts with it.
    log.answer = std::nullopt;
    document->exportFCPXML();
    EXPECT_EQ(log.panels.last().compoundClip, true);
    UserDefaults::standard().setValue(key, savedDefault);
}
