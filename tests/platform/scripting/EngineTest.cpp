// Errors, suspension and timeouts, quoting and safety, adapters, the Script
// interface and the tier-B language.

#include "TestModel.h"

#include "platform/scripting/ForeignApplications.h"
#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptQuoting.h"
#include "platform/scripting/ScriptThreading.h"
#include "platform/foundation/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace {

// The options hold only a pointer to the model's environment, so the model has to stay alive until
// the last script using these options has ended, asynchronous ones included.
Script::Options optionsFor(TestModel& model)
{
    Script::Options options;
    options.environment = &model.environment;
    return options;
}

// Runs the text to its end and hands back its result. Callers that expect a failure pass `error`
// and check it themselves. Without it, a script error fails the test here, showing its number and
// message.
ScriptValue run(TestModel& model, const QString& text, ScriptError* error = nullptr, Script::Options options = {})
{
    // Fills in the model's environment when the caller gave none, so a test can change one other
    // option and still run against its own model.
    if (!options.environment)
        options.environment = &model.environment;
    Script script(text, options);
    ScriptError local;
    // The error is collected even when the caller passed no pointer, because the branch below
    // needs it to decide whether the test fails.
    const ScriptValue result = script.execute(&local);
    if (error)
        *error = local;
    else
        EXPECT_TRUE(local.isNull()) << local.number << " " << local.message.toStdString();
    return result;
}

// Spins the main loop until `done`; the bound only turns a hang into a failure.
bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    // Events have to be processed while waiting: work handed to the main thread would otherwise
    // never run, and `done` could not become true. Each pass processes events for at most 5 ms
    // before the condition is looked at again.
    while (!done() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asks once more instead of returning the loop's state, so a condition met during the last
    // pass still counts when the time has run out.
    return done();
}

// Carries the end of an asynchronous run to the waiting test. Only `finished` is atomic; the other
// two fields are plain and may be read only after `finished` has been seen as true.
struct AsyncOutcome {
    std::atomic<bool> finished{false};
    ScriptValue result;
    ScriptError error;
};

// Starts the script and returns at once. The callback shares ownership of the outcome, so it can
// be written whenever the run ends. The model is not kept alive by it, which is why the tests wait
// for `finished` before their model goes out of scope.
std::shared_ptr<AsyncOutcome> runAsync(TestModel& model, const QString& text)
{
    auto outcome = std::make_shared<AsyncOutcome>();
    auto script = Script::scriptWithSource(text, optionsFor(model));
    script->executeAsynchronously([outcome](const ScriptValue& result, const ScriptError& error) {
        outcome->result = result;
        outcome->error = error;
        // Has to stay the last store. A thread that sees true here is then sure to see the result
        // and the error written above it.
        outcome->finished = true;
    });
    return outcome;
}

// The `log` line follows the command that can suspend, so a log hook records which thread carries
// on after the resume. The last line makes the new asset's name the result, which shows that the
// variable got its value from the resumed command.
const char* const generateText =
    "set anAsset to generate waveform \"White Noise\" level 0 sample rate 44100 channels 1 length 1 to front document\n"
    "log \"after\"\n"
    "name of anAsset";

}  // namespace

// Table of scripts that must fail, each with its error number and, where given, a piece of the
// message. A piece is enough, so the rest of the wording may change.
TEST(ScriptErrors, NumbersAndTexts)
{
    struct Case {
        const char* text;
        int number;
        const char* message;  // a part of the message, or null
    };
    // Similar failures differ in number. A missing index in a container of the model gives -1719,
    // a missing name gives -1728, and so does an index past the end of a plain list. Positive
    // numbers come from a command of the application or from the script's own `error ... number`.
    // In the last case the first two deletes remove both workspaces of the model, so the third
    // finds no workspace 1.
    const Case cases[] = {
        {"set x to (", -2741, nullptr},
        {"set x to \"abc\\q\"", -2741, "escape"},
        {"if true then\nset x to 1", -2741, nullptr},
        {"((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1", -2741, "nested"},
        {"get layer 9 of workspace 1 of front document", -1719, "layer 9 of workspace 1 of document 1. Invalid index."},
        {"get workspace 0 of front document", -1719, nullptr},
        {"get layers 1 thru 5 of workspace 1 of front document", -1719, nullptr},
        {"get first rendering of workspace 1 of front document", -1719, nullptr},
        {"get layer \"Nope\" of workspace 1 of front document", -1728, nullptr},
        {"get item 4 of {1, 2, 3}", -1728, nullptr},
        {"set x to \"abc\" as integer", -1700, nullptr},
        {"set number of channels of current workspace of front document to \"many\"", -1700, nullptr},
        {"generate waveform \"Sine\" frequency 440 sample rate 44100 channels 2 length 1 to front document", -1701, "level"},
        {"generate waveform \"sine\" level 0 sample rate 44100 channels 2 length 1 to front document", 1200,
         "The waveform “sine” is not a valid type."},
        {"generate waveform \"Sine\" level 0 sample rate 44100 channels 2 length 1 to front document", 1201,
         "A freqency is required for periodic (non-noise) waveforms."},
        {"set y to undefinedThing + 1", -2753, "undefinedThing"},
        {"flatten asset 1 of front document", -1708, "flatten"},
        {"set master layer of workspace 1 of front document to layer 1 of workspace 1 of front document", -10006, nullptr},
        {"error \"boom\" number 1234", 1234, "boom"},
        {"error \"plain\"", -2700, "plain"},
        {"set x to 1 / 0", -2701, nullptr},
        {"tell application \"Finder\"\nget name\nend tell", -600, "Finder"},
        {"do shell script \"rm -rf /tmp/x\"", -2741, "do shell script"},
        {"run script \"beep\"", -2741, nullptr},
        {"load script POSIX file \"/tmp/x.scpt\"", -2741, nullptr},
        {"render as type WAVE", -2741, "render format"},
        {"delete workspace 1 of front document\ndelete workspace 1 of front document\ndelete workspace 1 of front document", -1719, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Several scripts change the model before or instead of failing, so each case gets a new
        // one and the order of the table does not matter.
        TestModel model;
        ScriptError error;
        run(model, QString::fromUtf8(c.text), &error);
        EXPECT_EQ(error.number, c.number) << error.message.toStdString();
        if (c.message) {
            EXPECT_TRUE(error.message.contains(QString::fromUtf8(c.message))) << error.message.toStdString();
        }
    }
}

TEST(ScriptErrors, ApplicationErrorFromAHandlerEndsTheScript)
{
    TestModel model;
    // With no layers left the workspace has nothing to render, which makes the `render` command
    // itself fail. The script's syntax and references are all valid.
    model.workspace(0)->elements["layers"].clear();
    ScriptError error;
    run(model, "set aWorkspace to current workspace of front document\nrender aWorkspace as type AIFF\nset name of aWorkspace to \"after\"", &error);
    EXPECT_EQ(error.number, 1201);
    EXPECT_EQ(error.message, "The workspace doesn't have any layers with content.");
    // The old name shows that the statement after the failing command did not run.
    EXPECT_EQ(model.workspace(0)->get("name"), QVariant("Workspace 1"));
}

// The first statement is valid and only the second is cut short. The document must keep its name,
// so the whole text has to be compiled before any of it runs.
TEST(ScriptErrors, SyntaxErrorRunsNothingAndReportsAScriptError)
{
    TestModel model;
    Script script("set name of front document to \"ran\"\nset x to {1, 2", optionsFor(model));
    PlatformError error;
    EXPECT_FALSE(script.compile(&error));
    // Running after a failed compile is allowed: it gives an empty list and reports the error
    // again in the same `PlatformError`, whose code and user info are checked below.
    const auto objects = script.executeSynchronously(&error);
    EXPECT_TRUE(objects.empty());
    EXPECT_EQ(error.domain, "Script");
    EXPECT_LT(error.code, 0);
    EXPECT_EQ(error.userInfo.value("NSAppleScriptErrorNumber").toLongLong(), error.code);
    EXPECT_FALSE(error.userInfo.value("NSAppleScriptErrorMessage").toString().isEmpty());
    EXPECT_TRUE(error.userInfo.contains("NSAppleScriptErrorRange"));
    EXPECT_EQ(model.document()->get("name"), QVariant("Untitled"));
    EXPECT_TRUE(Script::errorDictionaryDescription({-2741, "x", 3, 5}).contains("NSAppleScriptErrorNumber = -2741;"));
}

// A variable holds the layer itself, not its position. After layer 1 is deleted, the former layer
// 2 is the first one, and the rename through the variable must still reach it.
TEST(ScriptReferences, KeepNamingTheSameObjectUntilItLeavesItsContainer)
{
    TestModel model;
    const ScriptValue result = run(model,
        "set aLayer to layer 2 of workspace 1 of front document\n"
        "delete layer 1 of workspace 1 of front document\n"
        "set name of aLayer to \"Renamed\"\n"
        "name of aLayer");
    EXPECT_EQ(result.string(), "Renamed");
    // Scripts count from 1 and the model from 0, so this is layer 1 of workspace 1, the place the
    // former layer 2 has moved up to.
    EXPECT_EQ(model.layer(0, 0)->get("name"), QVariant("Renamed"));

    ScriptError error;
    // Once the object has left its container the variable leads nowhere, and using it gives -1728
    // instead of quietly naming the layer that took its place.
    run(model, "set aLayer to layer 1 of workspace 1 of front document\ndelete aLayer\nname of aLayer", &error);
    EXPECT_EQ(error.number, -1728);

    // Canonical specifiers name objects from the application down and lead back to them.
    auto master = std::dynamic_pointer_cast<TestObject>(model.workspace(1)->get("masterLayer").value<ScriptableObjectPtr>());
    // Takes one object reached through element lists alone and one that sits below a single-valued
    // property, the master layer. Resolving each specifier from the application must return the
    // very same object, not an equal one.
    for (const ScriptableObjectPtr& object : {ScriptableObjectPtr(model.layer(1, 1)), ScriptableObjectPtr(master->at("labels", 0))}) {
        const ScriptSpecifierRef specifier = object->objectSpecifier();
        ASSERT_NE(specifier, nullptr);
        EXPECT_EQ(specifier->resolve(model.application), object);
    }
    // `withTerms` puts the dictionary's words into the specifier, so the text can be used in a
    // script: `workspace(1)` and label index 0 become workspace 2 and label 1.
    EXPECT_EQ(master->at("labels", 0)->objectSpecifier()->withTerms(*model.scriptApplication->dictionary())->text(),
              "label 1 of master layer of workspace 2 of document 1");
    // This pointer keeps the layer alive after its removal. It then exists without a container,
    // and with no path from the application its specifier must be null.
    auto removed = model.layer(1, 1);
    model.workspace(1)->removeScriptingObjectAt("layers", 1);
    EXPECT_EQ(removed->objectSpecifier(), nullptr);
}

TEST(Script, ResultsAndRecording)
{
    TestModel model;
    EXPECT_EQ(Script::scriptWithSource(QString()), nullptr);
    EXPECT_EQ(Script::scriptWithSource("tell application \"Sonavel\"\nend tell").get() != nullptr, true);

    Script make("make workspace with properties {name:\"New\"} at front document", optionsFor(model));
    // The source is wrapped in a `tell` block for the application, so plain commands find its
    // terms. Text passed to `Script` may count on this outer block.
    EXPECT_EQ(make.source(), "tell application \"Sonavel\"\nmake workspace with properties {name:\"New\"} at front document\nend tell");
    const auto objects = make.executeSynchronously();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0], model.workspace(2));

    // `executeSynchronously` returns only model objects: two layers give two entries, while a
    // count, being a number, gives an empty list.
    EXPECT_TRUE(Script("every layer of workspace 1 of front document", optionsFor(model)).executeSynchronously().size() == 2);
    EXPECT_TRUE(Script("count every layer of workspace 1 of front document", optionsFor(model)).executeSynchronously().empty());

    // Notes each command the engine announces, as text. Plain `set` and `get` statements are not
    // announced, so the script below gives three entries from its five statements.
    struct Recorder : ScriptEventObserver {
        QStringList seen;
        void willExecute(const ScriptCommand& command) override { seen << command.description(); }
    };
    auto recorder = std::make_shared<Recorder>();
    model.environment.setObserver(recorder);
    run(model, "set aWorkspace to workspace 2 of front document\nset flatAsset to flatten aWorkspace retain tail yes\n"
               "delete every layer of aWorkspace\nadd flatAsset to aWorkspace\nset x to name of aWorkspace");
    ASSERT_EQ(recorder->seen.size(), 3);
    // The description shows resolved values rather than the script's words: the variable has
    // become a specifier counted from the application down, and `yes` has become true.
    EXPECT_EQ(recorder->seen[0], "flatten workspace 2 of document 1 retain tail true");
    EXPECT_TRUE(recorder->seen[1].startsWith("delete {layer 1 of workspace 2 of document 1, layer 2"));
    EXPECT_EQ(TestModel::calls().size(), 2u);  // flatten and add each executed once

    // The recorder stays installed, so only the `record` option can keep the delete below from
    // reaching it. The list is cleared first because it still holds the three earlier commands.
    Script::Options quiet = optionsFor(model);
    quiet.record = false;
    recorder->seen.clear();
    run(model, "delete asset 1 of front document", nullptr, quiet);
    EXPECT_TRUE(recorder->seen.isEmpty());
}

// `at end of labels of X` and `at beginning of labels of X` put the new
// object into X's labels, as `at X` does.
TEST(Script, MakeAtTheEndOrBeginningOfAContainersElements)
{
    TestModel model;
    const auto layer = model.layer(0, 0);
    const qsizetype before = layer->count(QStringLiteral("labels"));
    run(model, "make new label at end of labels of layer 1 of workspace 1 of front document with properties {name:\"End\"}");
    // Here the container comes from a variable and the elements are written as `every label`, so
    // both spellings of a position are covered.
    run(model, "set theLayer to layer 1 of workspace 1 of front document\n"
               "make new label at beginning of every label of theLayer with properties {name:\"Beginning\"}");
    ASSERT_EQ(layer->count(QStringLiteral("labels")), before + 2);
    EXPECT_EQ(layer->at(QStringLiteral("labels"), 0)->get(QStringLiteral("name")).toString(), "Beginning");
    // The label put in front moved all others up by one. With two labels before, "Beginning" is at
    // 0, the old ones at 1 and 2, and "End" at 3, which is `before + 1`.
    EXPECT_EQ(layer->at(QStringLiteral("labels"), before + 1)->get(QStringLiteral("name")).toString(), "End");
}

// A synchronous run has to wait for the suspended command without giving up the main thread for
// good: whether the resume comes from a worker or later, the statements after it must run on the
// main thread.
TEST(ScriptSuspension, ResumedFromAWorkerContinuesASynchronousRunOnTheMainThread)
{
    for (auto mode : {TestModel::Resume::FromWorker, TestModel::Resume::Later}) {
        TestModel model;
        TestModel::resumeMode = mode;
        QThread* logThread = nullptr;
        model.environment.setLogHook([&](const QString&) { logThread = QThread::currentThread(); });
        EXPECT_EQ(run(model, generateText).string(), "whiteNoise");
        EXPECT_EQ(logThread, QCoreApplication::instance()->thread());
    }
}

TEST(ScriptSuspension, ResumedFromAWorkerContinuesAnAsynchronousRunOnItsThread)
{
    TestModel model;
    TestModel::resumeMode = TestModel::Resume::FromWorker;
    // The script's own thread writes this and the main thread reads it, hence the atomic.
    std::atomic<QThread*> logThread{nullptr};
    model.environment.setLogHook([&](const QString&) { logThread = QThread::currentThread(); });
    auto outcome = runAsync(model, generateText);
    ASSERT_TRUE(waitFor([&] { return outcome->finished.load(); }));
    EXPECT_TRUE(outcome->error.isNull()) << outcome->error.message.toStdString();
    EXPECT_EQ(outcome->result.string(), "whiteNoise");
    // Checked apart from the next line, since a hook that was never called would leave null, and
    // null also differs from the main thread.
    EXPECT_NE(logThread.load(), nullptr);
    EXPECT_NE(logThread.load(), QCoreApplication::instance()->thread());
    EXPECT_EQ(model.document()->count("assets"), 4);
}

TEST(ScriptSuspension, ASecondResumeIsDropped)
{
    TestModel model;
    TestModel::resumeMode = TestModel::Resume::Never;
    // The command is never resumed by the model, so the test decides when that happens. The ten
    // seconds leave ample time for both resumes below before the timeout could end the wait.
    auto outcome = runAsync(model, "with timeout of 10 seconds\nset x to generate waveform \"White Noise\" level 0 sample rate 1 "
                                   "channels 1 length 1 to front document\nend timeout\nx");
    ASSERT_TRUE(waitFor([] { return TestModel::lastSuspended != nullptr; }));
    // An own reference keeps the command alive while the script goes on and finishes.
    auto command = TestModel::lastSuspended;
    // Joining the thread fixes the order: "first" has been delivered before "second" is tried. The
    // second call must neither replace the result nor disturb the running script.
    std::thread([command] { command->resumeExecution(ScriptValue::text("first")); }).join();
    command->resumeExecution(ScriptValue::text("second"));
    ASSERT_TRUE(waitFor([&] { return outcome->finished.load(); }));
    EXPECT_EQ(outcome->result.string(), "first");
}

// Nothing resumes the command, so only the 0.05 second limit can end the wait. The error also ends
// the script, which is why the document keeps its name.
TEST(ScriptSuspension, TimeoutGivesMinus1712AndTheLateResumeIsDropped)
{
    TestModel model;
    TestModel::resumeMode = TestModel::Resume::Never;
    ScriptError error;
    run(model, "with timeout of 0.05 seconds\ngenerate waveform \"White Noise\" level 0 sample rate 1 channels 1 length 1 to front document\n"
               "end timeout\nset name of front document to \"after\"",
        &error);
    EXPECT_EQ(error.number, -1712);
    EXPECT_EQ(model.document()->get("name"), QVariant("Untitled"));
    ASSERT_NE(TestModel::lastSuspended, nullptr);
    TestModel::lastSuspended->resumeExecution(ScriptValue::text("late"));  // dropped, no effect

    // Outside any timeout block the script's default applies.
    TestModel::lastSuspended.reset();
    Script::Options options = optionsFor(model);
    // This script has no timeout block, so the limit can come only from the option.
    options.defaultTimeout = 0.05;
    run(model, "generate waveform \"White Noise\" level 0 sample rate 1 channels 1 length 1 to front document", &error, options);
    // `run` overwrites the error on each call, so this is the number of the second script and not
    // what the first one left behind.
    EXPECT_EQ(error.number, -1712);
}

TEST(ScriptSuspension, AnErrorSetBeforeResumingReachesTheScript)
{
    TestModel model;
    TestModel::resumeMode = TestModel::Resume::Never;
    auto outcome = runAsync(model, "generate waveform \"White Noise\" level 0 sample rate 1 channels 1 length 1 to front document");
    ASSERT_TRUE(waitFor([] { return TestModel::lastSuspended != nullptr; }));
    // The number and message have to be set before the resume, because the resume lets the waiting
    // script go on and read them.
    TestModel::lastSuspended->setScriptErrorNumber(1280);
    TestModel::lastSuspended->setScriptErrorString("The user cancelled the operation.");
    TestModel::lastSuspended->resumeExecution();
    ASSERT_TRUE(waitFor([&] { return outcome->finished.load(); }));
    EXPECT_EQ(outcome->error.number, 1280);
    EXPECT_EQ(outcome->error.message, "The user cancelled the operation.");
}

// The script is built to hang if the cancellation were treated as an ordinary error: the `on
// error` part would catch it and loop for ever. Reaching `finished` with -128 shows that neither
// the `try` nor the endless loop can hold up a shutdown.
TEST(ScriptSuspension, ShutdownReleasesEveryWaitWithMinus128)
{
    TestModel model;
    TestModel::resumeMode = TestModel::Resume::Never;
    auto outcome = runAsync(model, "try\ngenerate waveform \"White Noise\" level 0 sample rate 1 channels 1 length 1 to front document\n"
                                   "on error\nrepeat\nend repeat\nend try");
    ASSERT_TRUE(waitFor([] { return TestModel::lastSuspended != nullptr; }));
    // Called only after the command is known to be suspended, so there is a wait to release.
    Script::cancelAllWaits();
    ASSERT_TRUE(waitFor([&] { return outcome->finished.load(); }));
    EXPECT_EQ(outcome->error.number, -128);
    // Cancelling is not tied to this script or model. It has to be undone here, or scripts in
    // later tests of the same process would be cancelled too.
    ScriptThreading::resetCancellation();
}

TEST(ScriptSafety, QuotedTextComesBackUnchanged)
{
    TestModel model;
    // Holds the characters that could end or change a quoted literal: quotes, backslashes, line
    // feed, return, tab, and a quote that already has a backslash before it.
    const QString nasty = QStringLiteral("a \"quoted\" \\path\\ with\nline feeds\r\tand \\\" both");
    EXPECT_EQ(run(model, "return " + appleScriptQuoted(nasty)).string(), nasty);
    // The text also has to survive the way into a property of the model, not just the way back as
    // a result.
    run(model, "set name of front document to " + appleScriptQuoted(nasty));
    EXPECT_EQ(model.document()->get("name").toString(), nasty);
    // Two characters in, six out: the backslash and the quote each gain a backslash, and a quote
    // is added at either end.
    EXPECT_EQ(appleScriptQuoted("\\\""), "\"\\\\\\\"\"");

    EXPECT_EQ(appleScriptNumber(44100).value(), "44100.000000");
    EXPECT_EQ(appleScriptNumber(-0.5).value(), "-0.500000");
    // NaN and infinity cannot be written as a number in a script, so the caller gets no value and
    // has to handle that before building the text.
    EXPECT_FALSE(appleScriptNumber(std::nan("")).has_value());
    EXPECT_FALSE(appleScriptNumber(std::numeric_limits<double>::infinity()).has_value());
}

TEST(ScriptAdapters, MailAndITunesBlocksReachTheirFakes)
{
    // Counts its calls because a Mail script spreads one message over several statements. They
    // must arrive as a single `compose` with the subject and attachments gathered.
    struct FakeComposer : MailComposer {
        QString subject;
        QStringList attachments;
        int calls = 0;
        bool compose(const QString& s, const QStringList& a, QString*) override
        {
            ++calls;
            subject = s;
            attachments = a;
            return true;
        }
    };
    struct FakeLibrary : MusicLibrary {
        QStringList added;
        bool addFile(const QString& path, QString*) override
        {
            added << path;
            return true;
        }
    };
    QTemporaryDir dir;
    // The quotes in the file name make sure that paths are quoted properly on their way through
    // the script. The file is really created, since adding a missing one fails, as the end of this
    // test shows.
    const QString file = dir.filePath("Mix \"1\".aif");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    const QString save = "save rendering 1 of current workspace of front document in POSIX file " + appleScriptQuoted(dir.path()) + "\n";
    const QString add = "add POSIX file " + appleScriptQuoted(file) + "\n";
    const QString attach = "set theAttachment to POSIX file " + appleScriptQuoted(file) + "\nmake new attachment with properties {file name:theAttachment}\n";
    // Opens two `tell` blocks, one for Mail and one for the new message, so each text built on it
    // has to end with two `end tell` lines.
    const QString mailHead = "tell application \"Mail\"\nset theNewMessage to make new outgoing message with properties {visible:true}\ntell theNewMessage\n";
    // The iTunes popover text looks unbalanced on purpose. Its `end tell` closes the block that
    // `Script` puts around the source, and the wrapper's closing line then ends the iTunes block.
    // The two Mail texts set the subject after and before the attachment, as the order must not
    // matter.
    const struct {
        const char* name;
        QString text;
        bool mail;
    } cases[] = {
        {"renders pane, iTunes", save + "tell application \"iTunes\"\n" + add + "end tell\n", false},
        {"render popover, iTunes", save + "end tell\ntell application \"iTunes\"\n" + add, false},
        {"renders pane, Mail", save + mailHead + attach + "set subject to \"Mix + Other\"\nend tell\nend tell\n", true},
        {"render popover, Mail", save + mailHead + "set subject to \"Mix + Other\"\n" + attach + "end tell\nend tell\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestModel model;
        // Gives the workspace a rendering, without which `save rendering 1` would fail before the
        // adapter is reached.
        model.workspace(0)->add("renders", std::make_shared<TestRender>());
        auto composer = std::make_shared<FakeComposer>();
        auto library = std::make_shared<FakeLibrary>();
        model.environment.addAdapter(makeMailAdapter(composer));
        model.environment.addAdapter(makeITunesAdapter(library));
        run(model, c.text);
        const auto calls = TestModel::calls();
        // Only `save` belongs to the application. The statements inside the other `tell` blocks go
        // to the adapters and must leave no call in the model.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].term, "save");
        EXPECT_EQ(calls[0].arguments.value("File"), QVariant(QUrl::fromLocalFile(dir.path())));
        if (c.mail) {
            EXPECT_EQ(composer->calls, 1);
            EXPECT_EQ(composer->subject, "Mix + Other");
            EXPECT_EQ(composer->attachments, QStringList{file});
        } else {
            EXPECT_EQ(library->added, QStringList{file});
        }
    }

    // The fake library accepts any path, so the -43 for a missing file has to be raised before the
    // library gets a say.
    TestModel model;
    model.environment.addAdapter(makeITunesAdapter(std::make_shared<FakeLibrary>()));
    ScriptError error;
    run(model, "tell application \"iTunes\"\nadd POSIX file \"/nonexistent/file.aif\"\nend tell", &error);
    EXPECT_EQ(error.number, -43);

    QTemporaryDir music;
    MusicFolderLibrary folder(music.path());
    QString reason;
    // The library that works with a real folder must put the file there under its own name, quotes
    // included.
    EXPECT_TRUE(folder.addFile(file, &reason));
    EXPECT_TRUE(QFile::exists(QDir(music.path()).filePath("Mix \"1\".aif")));
}

// Each result is compared as display text, which shows its type as well as its value: 3 is an
// integer, 8.0 a real, and text stands in quotes. So `/` and `^` are seen to give reals, while
// `div` gives integers cut toward zero, as in -7 div 2 = -3.
TEST(ScriptLanguage, TierB)
{
    // Some results rest on finer rules. `copy` makes a separate list while `set` shares one, so
    // adding 3 through `c` changes `a` to {1, 3} and leaves `b` at {1, 2}. The middle of two
    // layers is the first. Adding 1 to the largest 64-bit integer goes over to a real instead of
    // wrapping, and a bare `return` gives missing value.
    struct Case {
        const char* text;
        const char* expected;  // displayString of the result
    };
    // Loop limits are inclusive: from 1 to 10 by 3 adds 1 + 4 + 7 + 10 = 22. Counting down from 3
    // to 1 builds 3, then 32, then 321. The endless recursion in `deep` has to end in an error the
    // script can catch, -2706, and not in a crash of the process.
    const Case cases[] = {
        {"set s to 0\nrepeat with i from 1 to 10 by 3\nset s to s + i\nend repeat\ns", "22"},
        {"set s to 0\nrepeat with i from 3 to 1 by -1\nset s to s * 10 + i\nend repeat\ns", "321"},
        {"set s to 0\nrepeat 4 times\nset s to s + 2\nend repeat\ns", "8"},
        {"set s to 0\nrepeat while s < 5\nset s to s + 1\nend repeat\ns", "5"},
        {"set s to 0\nrepeat until s ≥ 3\nset s to s + 1\nend repeat\ns", "3"},
        {"set s to 0\nrepeat\nset s to s + 1\nif s = 7 then exit repeat\nend repeat\ns", "7"},
        {"try\nerror \"bad\" number 42\non error msg number n\nset r to {msg, n}\nend try\nr", "{\"bad\", 42}"},
        {"try\nget item 5 of {1}\non error number n\nset r to n\nend try\nr", "-1728"},
        {"on twice(x)\nreturn x * 2\nend twice\nmy twice(21)", "42"},
        {"on fact(n)\nif n ≤ 1 then return 1\nreturn n * fact(n - 1)\nend fact\nfact(10)", "3628800"},
        {"on deep(n)\nreturn deep(n + 1)\nend deep\ntry\ndeep(1)\non error number n\nn\nend try", "-2706"},
        {"{7 div 2, 7 mod 2, -7 div 2, 2 ^ 3, 7 / 2, 10 - 4 - 3}", "{3, 1, -3, 8.0, 3.5, 3}"},
        {"\"a\" & \"b\" & 1", "\"ab1\""},
        {"{1} & {2, 3} & 4", "{1, 2, 3, 4}"},
        {"{3 ≥ 2, 2 ≤ 1, 1 ≠ 2, 2 >= 2, 1 <= 0, \"ABC\" = \"abc\", 3 is greater than 2, 1 is less than or equal to 0}",
         "{true, false, true, true, false, true, true, false}"},
        {"{\"Abc\" contains \"b\", \"abc\" begins with \"A\", \"abc\" ends with \"bc\", 2 is in {1, 2}, {1, 2} contains 3, "
         "\"x\" is not in \"abc\", {1, 2, 3} contains {2, 3}}",
         "{true, true, true, true, false, true, true}"},
        {"{not (1 = 2), (1 < 2) or false, true and false}", "{true, true, false}"},
        {"{\"12\" as integer, 12 as text, 1.5 as text, \"true\" as boolean, {1} as integer, 3 as real, \"x\" as list, 2.6 as integer}",
         "{12, \"12\", \"1.5\", true, 1, 3.0, {\"x\"}, 3}"},
        {"9223372036854775807 + 1 > 9.2E+18", "true"},
        {"{count {1, 2, 3}, count every layer of workspace 1 of front document, count of layers of workspace 1 of front document, "
         "number of layers of workspace 1 of front document, count \"abcd\"}",
         "{3, 2, 2, 2, 4}"},
        {"{exists layer 3 of workspace 1 of front document, layer 1 of workspace 1 of front document exists}", "{false, true}"},
        {"{name of last layer of workspace 1 of front document, name of first layer of workspace 1 of front document, "
         "name of middle layer of workspace 1 of front document, name of second layer of workspace 1 of front document}",
         "{\"Layer 2\", \"Layer 1\", \"Layer 1\", \"Layer 2\"}"},
        {"{items 2 thru 3 of {1, 2, 3, 4}, item -1 of {1, 2, 3}, count layers 1 thru 2 of workspace 1 of front document}",
         "{{2, 3}, 3, 2}"},
        {"location of layer \"layer 2\" of workspace 1 of front document", "10.0"},
        {"name of first layer of workspace 1 of front document whose location > 5", "\"Layer 2\""},
        {"count (every label of layer 1 of workspace 1 of front document whose type is \"region\" and length > 1)", "1"},
        {"set a to {1}\ncopy a to b\nset end of b to 2\nset c to a\nset end of c to 3\n{a, b}", "{{1, 3}, {1, 2}}"},
        {"set {a, b} to {1, 2}\na + b", "3"},
        {"{character 2 of \"abc\", count words of \"one two  three\", characters 2 thru 3 of \"abcd\"}", "{\"b\", 3, \"bc\"}"},
        {"-- comment\n(* block (* nested *) *)\n1 + ¬\n1", "2"},
        {"if 1 = 1 then set x to 5\nx", "5"},
        {"set r to {name:\"n\", |custom label|:2}\nset name of r to \"m\"\n{name of r, |custom label| of r}", "{\"m\", 2}"},
        {"set r to {alpha:1, beta:2}\nr's beta", "2"},
        {"length of \"hello\" & space & (count {1, 2})", "\"5 2\""},
        {"log \"x\"\nbutton returned of (display dialog \"Hi\" buttons {\"OK\"} default button \"OK\")", "\"OK\""},
        {"set x to 1\nif x = 2 then\nset y to \"two\"\nelse if x = 1 then\nset y to \"one\"\nelse\nset y to \"other\"\nend if\ny", "\"one\""},
        {"set t to 0\nrepeat with c in \"abc\"\nset t to t + 1\nend repeat\nt", "3"},
        {"class of 1", "integer"},
        {"POSIX path of (POSIX file \"/tmp/a b\")", "\"/tmp/a b\""},
        {"tell layer 1 of workspace 1 of front document\nset name to \"Told\"\nname\nend tell", "\"Told\""},
        {"get missing value is missing value", "true"},
        {"set n to 0\nrepeat with i from 1 to (count layers of current workspace of front document)\nset n to n + i\nend repeat\nn", "3"},
        {"set g to 3.5\n\"Gain \" & g & \" dB\"", "\"Gain 3.5 dB\""},
        {"tell current workspace of front document\nrepeat with aLayer in layers\nset location of aLayer to 7\nend repeat\n"
         "get location of every layer\nend tell", "{7.0, 7.0}"},
        {"(current workspace of front document)'s name", "\"Workspace 1\""},
        {"on run\nreturn \"ran\"\nend run", "\"ran\""},
        {"set theLayers to layers of current workspace of front document\nset name of theLayers to \"Same\"\nname of last layer of current workspace of front document",
         "\"Same\""},
        {"set x to 5\nreturn\nset x to 6", "missing value"},
        {"{1 isn't 2, \"abc\" doesn't contain \"z\", 2 is not equal to 2}", "{true, true, false}"},
        {"remove audio from channel 1 of layer 1 of workspace 1 of front document to 2 from 1\n1", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TestModel model;
        QStringList logged;
        model.environment.setLogHook([&](const QString& text) { logged << text; });
        // Answers dialogs without showing one, by pressing the first button in the list, or by
        // giving back the dialog's text when no buttons were passed. The field carries both its
        // key and its term, so a script can ask for `button returned`.
        model.environment.setDialogHook([](const QString& text, const ScriptValue& options) {
            const ScriptValue* buttons = options.field("buttons");
            return ScriptValue::record({{"buttonReturned", "button returned",
                                         std::make_shared<ScriptValue>(buttons ? buttons->listData()->front() : ScriptValue::text(text))}});
        });
        ScriptError error;
        const ScriptValue result = run(model, QString::fromUtf8(c.text), &error);
        EXPECT_TRUE(error.isNull()) << error.number << " " << error.message.toStdString();
        EXPECT_EQ(result.displayString(), QString::fromUtf8(c.expected));
    }
}

TEST(ScriptDictionary, LoadsFromAPropertyListFileAndRefusesBrokenOnes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ScriptingDictionary.plist");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Writes the model's own dictionary to disk and reads it back, so the checks below cover the
    // file format as well as the lookups.
    file.write(PropertyList::write(testDictionaryPropertyList()));
    file.close();
    PlatformError error;
    auto dictionary = ScriptDictionary::load(path, &error);
    ASSERT_NE(dictionary, nullptr) << error.localizedDescription().toStdString();
    // Terms are found whatever their case, here for a command and below for a parameter.
    const ScriptCommandDef* render = dictionary->command("RENDER");
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(render->parameters.size(), 43u);
    // `save` has a parameter with this term and `render` has not, so a lookup must stay within its
    // own command and answer null for an unknown term.
    EXPECT_EQ(render->parameter("in URL"), nullptr);
    EXPECT_EQ(dictionary->command("save")->parameter("in url")->key, "URL");
    // The plural term has to lead to the class too, because scripts name elements that way.
    EXPECT_EQ(dictionary->classByTerm("renderings")->className, "TestRender");
    EXPECT_EQ(dictionary->enumeration("converter")->enumerators.size(), 4u);

    // The root has to be a map. A list is refused with null and an error in the dictionary's own
    // domain.
    EXPECT_EQ(ScriptDictionary::fromPropertyList(QVariantList{}, &error), nullptr);
    EXPECT_EQ(error.domain, "ScriptDictionary");
    // A single command entry holding just these two values is enough to make the whole dictionary
    // fail. It is not skipped to leave a partly loaded one.
    const QVariantMap broken{{"commands", QVariantList{QVariantMap{{"term", "x"}, {"kind", "command class"}}}}};
    EXPECT_EQ(ScriptDictionary::fromPropertyList(broken, &error), nullptr);
}

namespace {
// Qt calls a message handler on whichever thread logs, and an asynchronous script logs away from
// the main thread, so the list is only touched under this lock.
std::mutex s_logLock;
QStringList s_warnings;
// Qt takes a plain function pointer as handler, which cannot capture anything; that is why the
// list and its lock live at file level.
void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg) {
        std::lock_guard lock(s_logLock);
        s_warnings << message;
    }
}
}

TEST(Script, AsynchronousFailuresAreLogged)
{
    TestModel model;
    {
        std::lock_guard lock(s_logLock);
        s_warnings.clear();
    }
    // Installed after the model is built, so that warnings from its setup are not counted.
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    auto outcome = runAsync(model, "get layer 7 of workspace 1 of front document");
    const bool finished = waitFor([&] { return outcome->finished.load(); });
    // Put back before the assertion below, which leaves the test at once on failure and would
    // otherwise keep the capturing handler in place. Taking it away here also means the warning
    // has to be logged before the run reports that it has finished.
    qInstallMessageHandler(previous);
    ASSERT_TRUE(finished);
    std::lock_guard lock(s_logLock);
    // Exactly one warning: the failure must not be logged a second time on its way to the
    // callback.
    ASSERT_EQ(s_warnings.size(), 1);
    EXPECT_TRUE(s_warnings[0].startsWith("AppleScript error: {")) << s_warnings[0].toStdString();
    EXPECT_TRUE(s_warnings[0].contains("NSAppleScriptErrorNumber = -1719;"));
}
