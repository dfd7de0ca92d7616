#pragma once
// The compiled form of a script: a syntax tree with terminology resolved
// statically (terms, command definitions and applications are fixed at
// compile time, as in AppleScript).

#include "platform/scripting/ScriptDictionary.h"
#include "platform/scripting/ScriptValue.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

class ScriptApplication;

struct ScriptNode {
    enum class Kind {
        // statements
        Block, Tell, Timeout, If, RepeatForever, RepeatTimes, RepeatWhile, RepeatUntil, RepeatFrom, RepeatIn,
        ExitRepeat, Set, Copy, ExprStatement, Try, Error, Return, Log, Nop,
        // expressions
        Literal, ListLiteral, RecordLiteral, Variable, Binary, And, Or, Not, Negate, Coerce,
        Property,        // name: term (dictionary) or user label; kids[0]: container or none
        ElementIndex,    // name: class term; kids[0]: index; kids[1]: container or none
        ElementEvery,    // name: class term; kids[0]: container or none
        ElementPosition, // name: class term; op: position; kids[0]: container or none
        ElementRange,    // name: class term; kids[0], kids[1]: bounds; kids[2]: container or none
        Whose,           // kids[0]: element reference; kids[1]: condition
        EndOf, BeginningOf,
        Count, Exists, PosixFile, ClassLiteral, ApplicationRef, Me, It, Result,
        Command,         // a dictionary command
        Standard,        // make, duplicate, delete: name is the command
        HandlerCall, DisplayDialog,
    };
    enum Position { First, Last, Middle, Some };
    enum BinaryOp { Add, Subtract, Multiply, Divide, IntDiv, Mod, Power, Concat, Equal, NotEqual, Less, LessEqual,
                    Greater, GreaterEqual, Contains, NotContains, IsIn, IsNotIn, BeginsWith, EndsWith };

    Kind kind = Kind::Nop;
    int op = 0;
    qsizetype start = 0;
    qsizetype end = 0;
    QString name;
    QString name2;
    QStringList names;  // record labels, parameter names, argument keys
    QStringList keys;
    ScriptValue value;
    const ScriptCommandDef* command = nullptr;
    const ScriptDictionary* dictionary = nullptr;  // terminology in force
    ScriptApplication* application = nullptr;      // Tell of an application, commands
    bool flag = false;
    std::vector<std::unique_ptr<ScriptNode>> kids;

    ScriptNode* kid(size_t i) const { return i < kids.size() ? kids[i].get() : nullptr; }
};

struct ScriptHandlerDef {
    QString name;
    QStringList parameters;
    const ScriptNode* body = nullptr;
};

struct ScriptProgram {
    QString source;
    std::unique_ptr<ScriptNode> root;
    QHash<QString, ScriptHandlerDef> handlers;
    std::vector<std::unique_ptr<ScriptNode>> handlerBodies;
    // Applications addressed (kept alive while the program exists).
    std::vector<std::shared_ptr<ScriptApplication>> applications;
};

class ScriptingEnvironment;
// Compiles `source` against the environment's applications; throws
// ScriptException with a negative number for syntax errors.
std::shared_ptr<const ScriptProgram> compileScript(const QString& source, const ScriptingEnvironment& environment);
