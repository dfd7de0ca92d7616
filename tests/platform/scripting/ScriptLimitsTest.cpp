// Hostile scripts: self-referential and very deep values, long operator
// chains, values that grow without bound, and scripts that never reach a
// loop's cancellation check. Each ends in an error, never in a crash.

#include "TestModel.h"

#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptLimits.h"
#include "platform/scripting/ScriptThreading.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Runs the text on the calling thread against the model's environment. The returned error's number
// is 0 when the script succeeds, which lets the case tables below use 0 for "runs".
ScriptError runScript(TestModel& model, const QString& text, ScriptValue* result = nullptr)
{
    Script::Options options;
    options.environment = &model.environment;
    Script script(text, options);
    ScriptError error;
    const ScriptValue value = script.execute(&error);
    if (result)
        *result = value;
    return error;
}

// Builds one statement: first, then count copies of term on the same line. With " + 1" and 450 it
// gives a single expression holding 450 operators.
QString chain(const char* first, const char* term, int count)
{
    QString text = QString::fromLatin1(first);
    for (int i = 0; i < count; ++i)
        text += QString::fromLatin1(term);
    return text;
}

// After the second line the list is {1, a}, its second item being the list itself. The closing
// newline lets a case append its own last statement.
const char* const cycle = "set a to {1}\nset end of a to a\n";
// Each pass wraps the previous value in a new list, so the result is 200000 levels around an empty
// list. Size grows by one list per pass; depth is the only thing that is extreme.
const char* const deep = "set a to {}\nrepeat 200000 times\nset a to {a}\nend repeat\n";
// Both items of each new list are the same previous list. Forty passes therefore create about 40
// lists, but writing the value out in full would visit 2^40 leaves.
const char* const shared = "set l to {1}\nrepeat 40 times\nset l to {l, l}\nend repeat\n";

}  // namespace

TEST(ScriptLimits, HostileValuesEndInAnErrorNotACrash)
{
    struct Case {
        QString text;
        int number;  // 0: runs without error
    };
    // The numbers separate the ways to fail: -2706 for values or expressions that are endless or
    // too deep, -108 for results that would grow too large, -1728 for an item that is not there.
    // The 0 cases matter as much: counting a cyclic, deep or shared list looks at its top level
    // only and has to keep working.
    const Case cases[] = {
        // A list that holds itself: legal, but has no finite form.
        {QString(cycle) + "a as text", -2706},
        {QString(cycle) + "log a", -2706},
        {QString(cycle) + "a", -2706},
        {QString(cycle) + "copy a to b", -2706},
        {QString(cycle) + "set b to {1}\nset end of b to b\na = b", -2706},
        {QString(cycle) + "item 9 of a", -1728},
        {QString(cycle) + "count a", 0},
        {"set r to {x:1}\nset y of r to r\nlog r", -2706},
        // Nesting far beyond any stack (built once: -2706 can be caught).
        {QString(deep) + "a", -2706},
        {QString(deep) + "set r to {}\n"
                         "try\nlog a\non error number n\nset end of r to n\nend try\n"
                         "try\na = {a}\non error number n\nset end of r to n\nend try\n"
                         "try\ncopy a to b\non error number n\nset end of r to n\nend try\n"
                         "if r is not {-2706, -2706, -2706} then error (r as text)\ncount a",
         0},
        // A long operator chain is a deep tree.
        {chain("set x to 1", " & 1", 20000), -2706},
        {chain("set x to 0", " + 1", 450), 0},
        {chain("set x to true", " and true", 450), 0},
        // Growth: doubling a list or a text, and a value sharing a list 2^40 times.
        {"set l to {1}\nrepeat 40 times\nset l to l & l\nend repeat", -108},
        {"set t to \"ab\"\nrepeat 40 times\nset t to t & t\nend repeat", -108},
        {QString(shared) + "copy l to m", -108},
        {QString(shared) + "l as text", -108},
        {QString(shared) + "l", -108},
        {QString(shared) + "count l", 0},
    };
    for (const Case& c : cases) {
        // The trace is cut because the longest chain is about 80000 characters: 10 for the start
        // plus 20000 times 4.
        SCOPED_TRACE(c.text.left(120).toStdString());
        TestModel model;
        const ScriptError error = runScript(model, c.text);
        EXPECT_EQ(error.number, c.number) << error.message.toStdString();
        // The message has to stay short even when the value it is about has no finite text.
        EXPECT_LT(error.message.size(), 1000);
    }

    // What the script returns to the application is converted the same way.
    TestModel model;
    Script::Options options;
    options.environment = &model.environment;
    Script script(QString(cycle) + "a", options);
    PlatformError error;
    EXPECT_TRUE(script.executeSynchronously(&error).empty());
    EXPECT_EQ(error.code, -2706);
}

TEST(ScriptLimits, CyclesAndDeepValuesAreFreedWhenTheScriptEnds)
{
    // The tests compare against this starting figure instead of zero, so memory already in use
    // before the test does not count.
    const qint64 before = ScriptLimits::liveBytes();
    // In turn: a list and a record that refer to each other, 10000 cycles left behind in handler
    // locals, a cycle reachable only through the returned list, and a very deep value.
    const char* const texts[] = {
        "set a to {1}\nset end of a to a\nset r to {x:a}\nset y of r to {r, a}\n0",
        "on build(n)\nset a to {n}\nset beginning of a to a\nset item 2 of a to {a}\nreturn 0\nend build\n"
        "repeat with i from 1 to 10000\nbuild(i)\nend repeat",
        "set keep to {}\nset a to {1}\nset end of a to a\nset end of keep to a\nset a to 0\nkeep",
        deep,
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TestModel model;
        const ScriptError error = runScript(model, QString::fromLatin1(text));
        // Some of these scripts end by returning a cyclic or deep value, which is itself a -2706.
        // The memory has to come back in both outcomes.
        EXPECT_TRUE(error.isNull() || error.number == -2706) << error.message.toStdString();
        // Checked while the model is still alive, so the release cannot depend on tearing the
        // environment down.
        EXPECT_EQ(ScriptLimits::liveBytes(), before);
    }
}

TEST(ScriptLimits, CancellationStopsScriptsThatNeverReachALoop)
{
    // Both scripts log once just before their long part. That log is the signal to cancel; without
    // it the cancellation could arrive before the work under test has begun.
    const char* const texts[] = {
        // 2^60 handler calls, no repeat.
        "log 1\non f(n)\nif n > 0 then\nf(n - 1)\nf(n - 1)\nend if\nend f\nf(60)",
        // Two lists sharing their halves 2^60 times: one comparison.
        "set l to {1}\nset m to {1}\nrepeat 60 times\nset l to {l, l}\nset m to {m, m}\nend repeat\nlog 1\nl = m",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TestModel model;
        // Shared with the script thread, which may outlive a failed wait.
        struct Outcome {
            std::atomic<bool> started{false};
            std::atomic<bool> finished{false};
            ScriptError error;
        };
        auto outcome = std::make_shared<Outcome>();
        // The hook and the completion callback each hold their own share of the outcome, so
        // neither refers to this stack frame.
        model.environment.setLogHook([outcome](const QString&) { outcome->started = true; });
        Script::Options options;
        options.environment = &model.environment;
        Script::scriptWithSource(QString::fromLatin1(text), options)->executeAsynchronously([outcome](const ScriptValue&, const ScriptError& error) {
            // The error is stored before the flag, and the test reads it only after seeing the
            // flag, so the plain field needs no lock.
            outcome->error = error;
            outcome->finished = true;
        });
        QElapsedTimer timer;
        timer.start();
        while (!outcome->started && timer.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_TRUE(outcome->started);
        Script::cancelAllWaits();
        timer.restart();
        while (!outcome->finished && timer.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Reset before the assertion: a failing ASSERT_TRUE leaves the test at once, and the
        // cancellation would then still be in force for the tests that follow.
        ScriptThreading::resetCancellation();
        ASSERT_TRUE(outcome->finished);
        EXPECT_EQ(outcome->error.number, -128);
    }
}

TEST(ScriptSyntax, AnOperandRightAfterAnotherIsMinus2740)
{
    struct Case {
        const char* text;
        int number;
        const char* message;
    };
    const Case cases[] = {
        {"set x to 1 2", -2740, "A number can’t go after this number."},
        {"set x to y z", -2740, "A identifier can’t go after this identifier."},
        {"set x to \"a\" b", -2740, "A identifier can’t go after this “\"”."},
        {"set x to 3x", -2740, "A identifier can’t go after this number."},
        {"set x to {1 2}", -2740, nullptr},
        {"set x to (1", -2741, "Expected “)” but found end of line."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TestModel model;
        const ScriptError error = runScript(model, QString::fromUtf8(c.text));
        EXPECT_EQ(error.number, c.number) << error.message.toStdString();
        // A null message means that only the number is compared.
        if (c.message) {
            EXPECT_EQ(error.message, QString::fromUtf8(c.message));
        }
    }
}
