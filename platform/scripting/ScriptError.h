#pragma once
// Script error numbers and texts (AppleScript's own numbers), and the error
// value the engine throws internally and reports outward.

#include <QString>

namespace ScriptErrorNumber {
constexpr int outOfMemory = -108;
constexpr int userCancelled = -128;
constexpr int applicationNotRunning = -600;
constexpr int cantCoerce = -1700;
constexpr int missingParameter = -1701;
constexpr int notUnderstood = -1708;
constexpr int timedOut = -1712;
constexpr int invalidIndex = -1719;
constexpr int cantGet = -1728;
constexpr int handlerFailed = -10000;
constexpr int cantSet = -10006;
constexpr int errorDefault = -2700;
constexpr int stackOverflow = -2706;
constexpr int syntaxExpected = -2740;
constexpr int syntaxError = -2741;
constexpr int undefinedVariable = -2753;
}

struct ScriptError {
    int number = 0;
    QString message;
    // Character range of the offending source text, -1 when unknown.
    qsizetype rangeStart = -1;
    qsizetype rangeEnd = -1;

    bool isNull() const { return number == 0; }
    // The standard text for `number` when no message was given.
    static QString defaultMessage(int number);
};

// Thrown inside the interpreter; caught at statement boundaries (try blocks)
// and at the run's top.
struct ScriptException {
    ScriptError error;
    ScriptException(int number, QString message = {}, qsizetype start = -1, qsizetype end = -1)
        : error{number, message.isEmpty() ? ScriptError::defaultMessage(number) : std::move(message), start, end}
    {
    }
};

// Control flow of `exit repeat` and `return` (not errors).
struct ScriptExitRepeat {};
