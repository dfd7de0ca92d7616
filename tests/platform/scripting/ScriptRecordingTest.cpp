// What the recording hook shows is script in the dictionary's terms, and what
// a tell block builds ends with the block.

#include "TestModel.h"

#include "platform/scripting/ForeignApplications.h"
#include "platform/scripting/Script.h"

#include <gtest/gtest.h>

namespace {

// Keeps the description of each command in the order the hook reports them, so a script with two
// commands gives two lines.
struct Recorder : ScriptEventObserver {
    QStringList seen;
    void willExecute(const ScriptCommand& command) override { seen << command.description(); }
};

ScriptError runIn(TestModel& model, const QString& text)
{
    Script::Options options;
    options.environment = &model.environment;
    ScriptError error;
    Script(text, options).execute(&error);
    return error;
}

}  // namespace

TEST(ScriptRecording, CommandsReadAsScriptInTheDictionarysTerms)
{
    struct Case {
        const char* script;
        QStringList recorded;
    };
    // The expected lines show references resolved to plain positions: "front document" becomes
    // "document 1", "current workspace" becomes "workspace 1", and "every layer" becomes a list of
    // the two layers. In the first case the variable r is replaced by the rendering it holds.
    const Case cases[] = {
        // A command's result names its object by the model's keys.
        {"set r to render workspace 1 of front document as type WAV name \"Mix\"\nsave r in POSIX file \"/tmp/out dir\"",
         {"render workspace 1 of document 1 as type WAV name \"Mix\"",
          "save rendering 1 of workspace 1 of document 1 in POSIX file \"/tmp/out dir\""}},
        {"import into front document file POSIX file \"/tmp/a.wav\"", {"import into document 1 file POSIX file \"/tmp/a.wav\""}},
        {"flatten master layer of workspace 2 of front document", {"flatten master layer of workspace 2 of document 1"}},
        {"make new workspace at front document with properties {name:\"New\", number of channels:1}",
         {"make new workspace at document 1 with properties {name:\"New\", number of channels:1}"}},
        {"make layer at workspace 1 of front document with data \"x\"",
         {"make new layer at workspace 1 of document 1 with data \"x\""}},
        {"duplicate current workspace of front document with properties {name:\"Copy\"} to front document",
         {"duplicate workspace 1 of document 1 to document 1 with properties {name:\"Copy\"}"}},
        {"delete every layer of workspace 2 of front document",
         {"delete {layer 1 of workspace 2 of document 1, layer 2 of workspace 2 of document 1}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        TestModel model;
        auto recorder = std::make_shared<Recorder>();
        model.environment.setObserver(recorder);
        const ScriptError error = runIn(model, QString::fromUtf8(c.script));
        EXPECT_TRUE(error.isNull()) << error.number << " " << error.message.toStdString();
        EXPECT_EQ(recorder->seen, c.recorded);
        // Each recorded line has to compile on its own against the same dictionary. It is compiled
        // but not run, so the check leaves the model and the recorded list alone.
        for (const QString& line : recorder->seen) {
            Script::Options options;
            options.environment = &model.environment;
            PlatformError compileError;
            EXPECT_TRUE(Script(line, options).compile(&compileError)) << line.toStdString();
        }
    }
}

TEST(ScriptTellBlocks, WhatAFailedMailBlockMadeIsNotSentByTheNextOne)
{
    // Stands in for the mail program: it notes the subject of each message handed over and reports
    // success, so the list shows exactly what would have been sent, in order.
    struct FakeComposer : MailComposer {
        QStringList subjects;
        bool compose(const QString& subject, const QStringList&, QString*) override
        {
            subjects << subject;
            return true;
        }
    };
    // The message is made before the error is raised, so when the block is abandoned there is one
    // pending message that must be dropped.
    const QString failing = "tell application \"Mail\"\nmake new outgoing message with properties {subject:\"A (failed)\"}\n"
                            "error \"boom\"\nend tell\n";
    const QString good = "tell application \"Mail\"\nmake new outgoing message with properties {subject:\"B\"}\nend tell\n";
    struct Case {
        const char* name;
        QStringList scripts;
        QStringList sent;
    };
    // The failure is placed in an earlier script, in a try of the same script, and in an inner
    // block whose error also ends the outer one. In all three only "B" may reach the composer.
    const Case cases[] = {
        {"the next script", {failing, good}, {"B"}},
        {"the next block of the same script", {"try\n" + failing + "end try\n" + good}, {"B"}},
        {"a block nested in a failed one", {"tell application \"Mail\"\n" + failing + "end tell\n", good}, {"B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestModel model;
        auto composer = std::make_shared<FakeComposer>();
        model.environment.addAdapter(makeMailAdapter(composer));
        // The scripts share one environment and one adapter, so anything left pending by the first
        // would show up in the second. The returned errors are ignored because a failing script is
        // part of the setup.
        for (const QString& script : c.scripts)
            runIn(model, script);
        EXPECT_EQ(composer->subjects, c.sent);
    }
}
