#pragma once
// The compiled form of a script: a syntax tree with terminology resolved
// statically (terms, command definitions and applications are fixed at
// compile time, as in AppleScript).

#include "platform/scripting/ScriptDictionary.h"
#include "platform/scripting/ScriptValue.h"

#include <QHash>
#include <QString>

#include <cstddef>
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
    qsizetype start = 0;
    qsizetype end = 0;
    QString name;
    QStringList names;  // record labels, parameter names, argument keys
    QStringList keys;
    ScriptValue value;
    const ScriptCommandDef* command = nullptr;
    const ScriptDictionary* dictionary = nullptr;  // terminology in force
    ScriptApplication* application = nullptr;      // Tell of an application, commands
    std::vector<std::unique_ptr<ScriptNode>> kids;

    // What single kinds of node need:
    BinaryOp binaryOp = Add;       // Binary
    Position position = First;     // ElementPosition
    bool hasElse = false;          // If: the last kid is the else block
    bool userLabel = false;        // Property: `name` is a record label, not a dictionary term
    QString writtenName;           // Variable: the name as written (messages)
    QString errorNumberVariable;   // Try: receives the error number (`name` the message)

    // Nodes made while a program compiles take their memory from its arena
    // and give it back all at once with the program (a long script makes
    // tens of thousands); others come from the heap.
    static void* operator new(std::size_t size);
    static void operator delete(void* node) noexcept;

    ScriptNode() = default;
    ScriptNode(const ScriptNode&) = delete;
    ScriptNode& operator=(const ScriptNode&) = delete;
    // Frees the subtree without recursion (a long operator chain is a deep tree).
    ~ScriptNode();

    ScriptNode* kid(size_t i) const { return i < kids.size() ? kids[i].get() : nullptr; }
};

struct ScriptHandlerDef {
    QString name;
    QStringList parameters;
    const ScriptNode* body = nullptr;
};

// The memory of one compile's nodes, freed with its program.
class ScriptNodeArena {
public:
    ScriptNodeArena() = default;
    ScriptNodeArena(const ScriptNodeArena&) = delete;
    ScriptNodeArena& operator=(const ScriptNodeArena&) = delete;
    void* allocate(std::size_t size);

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    std::vector<std::unique_ptr<std::byte[]>> m_chunks;
    std::size_t m_used = kChunk;
};

struct ScriptProgram {
    // First, so that it goes last, after every node in it.
    ScriptNodeArena arena;
    QString source;
    std::unique_ptr<ScriptNode> root;
    QHash<QString, ScriptHandlerDef> handlers;
    std::vector<std::unique_ptr<ScriptNode>> handlerBodies;
    // Applications addressed (kept alive while the program exists).
    std::vector<std::shared_ptr<ScriptApplication>> applications;
};

class ScriptingEnvironment;
struct ScriptToken;
// Compiles `source` against the environment's applications; throws
// ScriptException with a negative number for syntax errors. `tokens`, when
// given, receives the tokens the parser read (a colouring needs no second pass).
std::shared_ptr<const ScriptProgram> compileScript(const QString& source, const ScriptingEnvironment& environment,
                                                   std::vector<ScriptToken>* tokens = nullptr);
