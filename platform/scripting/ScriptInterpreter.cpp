/*
 * Runs a parsed script by walking its tree: exec carries out statements, eval produces values, and
 * both recurse into child nodes. Context lives on stacks: variable frames, tell targets, the
 * current `whose` candidate and timeouts, each pushed for a stretch of work and popped when it
 * ends. Script terms become model keys through the dictionary of the application an object belongs
 * to, and model values are read and written on the main thread. Errors, `return` and `exit repeat`
 * travel as separate exception types, so a try block stops only errors. m_result keeps the last
 * statement's value and becomes the outcome of run().
 */
#include "platform/scripting/ScriptInterpreter.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptLimits.h"
#include "platform/scripting/ScriptQuoting.h"
#include "platform/scripting/ScriptThreading.h"
#include "platform/scripting/ScriptableObject.h"
#include "platform/scripting/ScriptingEnvironment.h"

#include <QDebug>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

using Kind = ScriptNode::Kind;
// ScriptError::defaultMessage has no special text for this number, so each use supplies its own
// message.
constexpr int divideByZero = -2701;

// Pops what was pushed for a block onto one of the interpreter's stacks,
// however the block ends.
template <typename Stack>
struct PopOnExit {
    // Held by reference: the guard must be created right after the push and must not outlive the
    // stack.
    Stack& stack;
    ~PopOnExit() { stack.pop_back(); }
};
// clang before 17 deduces no template arguments for aggregates by itself.
template <typename Stack>
PopOnExit(Stack&) -> PopOnExit<Stack>;

// Thrown by `return` and caught in callHandler or run(). It is no ScriptException, so try blocks
// and the range bookkeeping in exec let it pass.
struct ScriptReturn {
    ScriptValue value;
};

// Being noreturn, it can end a function or a switch case that would otherwise need a return value.
[[noreturn]] void fail(int number, const QString& message) { throw ScriptException(number, message); }

// Values in error messages: short, and safe for deep or cyclic values.
QString describe(const ScriptValue& v) { return v.abbreviatedDisplayString(); }

// Names for which ScriptValue::coerced is enough and no dictionary is needed. The comparison is
// exact, so the type must arrive in lower case.
bool isPrimitiveType(const QString& type)
{
    static const QStringList types = {QStringLiteral("text"), QStringLiteral("string"), QStringLiteral("integer"),
                                      QStringLiteral("real"), QStringLiteral("number"), QStringLiteral("boolean"),
                                      QStringLiteral("list"), QStringLiteral("record"), QStringLiteral("file"),
                                      QStringLiteral("posix file"), QStringLiteral("unicode text")};
    return types.contains(type);
}

// Works in 64-bit integers when both operands are integers and falls back to doubles when the
// result does not fit. So 7 div 2 is the integer 3, while 7 / 2 is the real 3.5.
ScriptValue arithmetic(int op, const ScriptValue& a0, const ScriptValue& b0)
{
    const ScriptValue a = a0.isNumber() ? a0 : a0.coerced(QStringLiteral("number"));
    const ScriptValue b = b0.isNumber() ? b0 : b0.coerced(QStringLiteral("number"));
    const bool ints = a.kind() == ScriptValue::Kind::Integer && b.kind() == ScriptValue::Kind::Integer;
    using B = ScriptNode::BinaryOp;
    // A case that ends in break has no integer answer and is redone in floating point below.
    // Divide and Power take the default and go there directly, which makes 6 / 2 the real 3.0.
    if (ints) {
        qint64 r;
        switch (op) {
        case B::Add:
            if (!__builtin_add_overflow(a.intValue(), b.intValue(), &r))
                return ScriptValue::integer(r);
            break;
        case B::Subtract:
            if (!__builtin_sub_overflow(a.intValue(), b.intValue(), &r))
                return ScriptValue::integer(r);
            break;
        case B::Multiply:
            if (!__builtin_mul_overflow(a.intValue(), b.intValue(), &r))
                return ScriptValue::integer(r);
            break;
        case B::IntDiv:
            if (b.intValue() == 0)
                fail(divideByZero, QStringLiteral("Can’t divide %1 by zero.").arg(a.intValue()));
            // The quotient would be one more than the largest qint64, and the division is
            // undefined in C++. The break sends it to the real branch.
            if (a.intValue() == std::numeric_limits<qint64>::min() && b.intValue() == -1)
                break;
            return ScriptValue::integer(a.intValue() / b.intValue());
        case B::Mod:
            if (b.intValue() == 0)
                fail(divideByZero, QStringLiteral("Can’t divide %1 by zero.").arg(a.intValue()));
            // Any remainder by -1 is 0. Answering here also avoids the smallest qint64 % -1, which
            // is undefined in C++.
            if (b.intValue() == -1)
                return ScriptValue::integer(0);
            return ScriptValue::integer(a.intValue() % b.intValue());
        default: break;
        }
    }
    const double x = a.realValue(), y = b.realValue();
    switch (op) {
    case B::Add: return ScriptValue::real(x + y);
    case B::Subtract: return ScriptValue::real(x - y);
    case B::Multiply: return ScriptValue::real(x * y);
    case B::Divide:
        if (y == 0)
            fail(divideByZero, QStringLiteral("Can’t divide %1 by zero.").arg(a.displayString()));
        return ScriptValue::real(x / y);
    case B::IntDiv: {
        if (y == 0)
            fail(divideByZero, QStringLiteral("Can’t divide %1 by zero.").arg(a.displayString()));
        const double q = std::trunc(x / y);
        // Converting a double outside the qint64 range is undefined, so the limit sits a little
        // below 2^63, about 9.22e18. 7.5 div 2 gives the integer 3; a quotient that is too large,
        // or not a number, stays real.
        return std::fabs(q) < 9.2e18 ? ScriptValue::integer(qint64(q)) : ScriptValue::real(q);
    }
    case B::Mod:
        if (y == 0)
            fail(divideByZero, QStringLiteral("Can’t divide %1 by zero.").arg(a.displayString()));
        return ScriptValue::real(std::fmod(x, y));
    case B::Power: return ScriptValue::real(std::pow(x, y));
    default: return {};
    }
}

// `a & b` as a list, sized once: a result too long fails before any copying.
ScriptValue joinedList(const ScriptValue& a, const ScriptValue& b)
{
    // These hold converted operands so that the references below have something to refer to; an
    // operand that is a list already is read in place.
    ScriptValue::List aItems, bItems;
    const ScriptValue::List& x = a.kind() == ScriptValue::Kind::List ? *a.listData() : (aItems = a.toList());
    const ScriptValue::List& y = b.kind() == ScriptValue::Kind::List ? *b.listData() : (bItems = b.toList());
    ScriptValue::List items;
    items.reserve(x.size() + y.size());
    items.insert(items.end(), x.begin(), x.end());
    items.insert(items.end(), y.begin(), y.end());
    return ScriptValue::list(std::move(items));
}

// What "contains" means depends on the container: part of a text ignoring case, an item or a run
// of items of a list, or a subset of a record's fields. Other kinds of container end in a coercion
// error.
bool containsValue(const ScriptValue& container, const ScriptValue& item)
{
    switch (container.kind()) {
    case ScriptValue::Kind::Text: return container.string().contains(item.toText(), Qt::CaseInsensitive);
    case ScriptValue::Kind::List: {
        const auto& list = *container.listData();
        // A list operand is sought as a run of neighbouring items: {1, 2, 3} contains {2, 3} but
        // not {1, 3}. To look for a nested list, the script wraps it once more.
        if (item.kind() == ScriptValue::Kind::List) {  // a sublist
            const auto& sub = *item.listData();
            // An empty list is contained in every list, including another empty one.
            if (sub.empty())
                return true;
            // Written as a sum because list.size() - sub.size() would wrap around for a sublist
            // longer than the list.
            for (size_t i = 0; i + sub.size() <= list.size(); ++i) {
                bool all = true;
                for (size_t j = 0; j < sub.size() && all; ++j)
                    all = list[i + j].equals(sub[j]);
                if (all)
                    return true;
            }
            return false;
        }
        return std::any_of(list.begin(), list.end(), [&](const ScriptValue& v) { return v.equals(item); });
    }
    case ScriptValue::Kind::Record:
        if (item.kind() == ScriptValue::Kind::Record) {
            // Each field of the item must exist in the container with an equal value; further
            // fields of the container do not matter, and an empty record is always contained.
            for (const auto& f : *item.recordData()) {
                const ScriptValue* mine = container.field(f.key);
                if (!mine || !mine->equals(*f.value))
                    return false;
            }
            return true;
        }
        break;
    default: break;
    }
    fail(ScriptErrorNumber::cantCoerce, QStringLiteral("Can’t make %1 into type list.").arg(describe(container)));
}

// A list is compared item by item at its front or back. Anything else is compared as text,
// ignoring case.
bool beginsOrEnds(const ScriptValue& a, const ScriptValue& b, bool begins)
{
    if (a.kind() == ScriptValue::Kind::List) {
        const auto& list = *a.listData();
        const ScriptValue::List sub = b.toList();
        if (sub.size() > list.size())
            return false;
        // The size check above keeps this subtraction from wrapping. For {1, 2, 3} ends with {2,
        // 3} the offset is 3 - 2 = 1, so items 1 and 2 (from 0) are compared.
        const size_t offset = begins ? 0 : list.size() - sub.size();
        for (size_t i = 0; i < sub.size(); ++i)
            if (!list[offset + i].equals(sub[i]))
                return false;
        return true;
    }
    const QString text = a.toText(), part = b.toText();
    return begins ? text.startsWith(part, Qt::CaseInsensitive) : text.endsWith(part, Qt::CaseInsensitive);
}

// Cuts text into the pieces that `character`, `word` and `paragraph` references count and pick
// from. Other class names raise "can't get", so the caller need not check them first.
QStringList textElements(const QString& text, const QString& cls)
{
    QStringList parts;
    if (cls == QLatin1String("character")) {
        // One part per UTF-16 unit, the same unit that `length` and `count` use for text.
        for (QChar c : text)
            parts << QString(c);
    } else if (cls == QLatin1String("word")) {
        // A word is a run of letters, digits, apostrophes and underscores: "don't stop, now" gives
        // "don't", "stop" and "now". Other characters only separate.
        QString word;
        for (QChar c : text) {
            if (c.isLetterOrNumber() || c == QLatin1Char('\'') || c == QLatin1Char('_')) {
                word += c;
            } else if (!word.isEmpty()) {
                parts << word;
                word.clear();
            }
        }
        // A word that reaches the end of the text has no separator after it to flush it in the
        // loop.
        if (!word.isEmpty())
            parts << word;
    } else if (cls == QLatin1String("paragraph")) {
        // The pair has to be replaced first; otherwise each "\r\n" would turn into two line breaks
        // and add an empty paragraph. Empty paragraphs are kept, so "a\n" has two.
        QString t = text;
        t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        parts = t.split(QLatin1Char('\n'));
    } else {
        fail(ScriptErrorNumber::cantGet, QStringLiteral("Can’t get %1 of %2.").arg(cls, appleScriptQuoted(text)));
    }
    return parts;
}

}  // namespace


ScriptInterpreter::ScriptInterpreter(std::shared_ptr<const ScriptProgram> program, ScriptingEnvironment& environment,
                                     ScriptRunOptions options)
    : m_program(std::move(program)), m_environment(environment), m_options(options)
{
    // Frames are held by pointer. The globals form the bottom frame for the interpreter's whole
    // life; callHandler pushes and pops its locals above it.
    m_frames.push_back(&m_globals);
}

// Executes the top-level statements and then the script's `run` handler if it has one, whose value
// replaces the earlier result.
ScriptValue ScriptInterpreter::run()
{
    try {
        execBlock(m_program->root.get());
        if (m_program->handlers.contains(QStringLiteral("run"))) {
            // A made-up call without arguments lets the handler go through the same path as any
            // other call. A `run` handler that declares parameters therefore fails with a
            // missing-parameter error.
            ScriptNode call;
            call.kind = Kind::HandlerCall;
            call.name = QStringLiteral("run");
            m_result = callHandler(call);
        }
    } catch (const ScriptReturn& r) {
        // A `return` among the top-level statements lands here, which ends the script before the
        // `run` handler is looked at.
        m_result = r.value;
    } catch (const ScriptExitRepeat&) {
        // An `exit repeat` that no loop caught has unwound the whole script; it is reported as a
        // syntax error.
        fail(ScriptErrorNumber::syntaxError, QStringLiteral("“exit” outside of a repeat loop."));
    }
    // The caller converts the result (objects, text): a list holding itself
    // is a stack overflow there, as in AppleScript.
    m_result.checkTransferable();
    return m_result;
}

// ---- statements ----------------------------------------------------------------

void ScriptInterpreter::execBlock(const ScriptNode* block)
{
    if (!block)
        return;
    for (const auto& statement : block->kids)
        exec(*statement);
}

// Lists and records are shared and can come to hold themselves, so dropping references does not
// free them. The collector runs last, when the interpreter's own stores no longer keep any value
// reachable.
ScriptInterpreter::~ScriptInterpreter()
{
    // Let go of every variable, then empty the cycles nothing else holds.
    m_globals.clear();
    m_its.clear();
    m_tells.clear();
    m_result = {};
    m_cycles.collect();
}

// Executes one statement and, for statements that yield a value, records it in m_result. The
// checks come first, so even a long run of trivial statements notices cancellation and a stack
// that is nearly used up.
void ScriptInterpreter::exec(const ScriptNode& n)
{
    ScriptLimits::checkStack();
    ScriptLimits::checkCancelled();
    m_cycles.collectIfDue();
    try {
        switch (n.kind) {
        case Kind::Block: execBlock(&n); break;
        case Kind::ExprStatement: m_result = eval(*n.kids[0]); break;
        // The value is evaluated before the target, so an error on the right side leaves the
        // target untouched. The value is stored without a copy: a list then shares its storage
        // with where it came from.
        case Kind::Set: {
            const ScriptValue value = eval(*n.kids[1]);
            assign(*n.kids[0], value);
            m_result = value;
            break;
        }
        // The children are in the opposite order to Set: source first, target second. The deep
        // copy is the difference in meaning, since later changes to the copy do not show in the
        // original.
        case Kind::Copy: {
            const ScriptValue value = eval(*n.kids[0]).deepCopy();
            assign(*n.kids[1], value);
            m_result = value;
            break;
        }
        case Kind::Tell: {
            // The parser has already tied the block to an application, so there is no target
            // expression to evaluate. The application hands out the target, and gets it back once
            // the block has finished.
            if (n.application) {
                // The block's own target: what the block made ends with it.
                ScriptApplication* application = n.application;
                std::shared_ptr<ScriptableObject> target;
                ScriptThreading::runOnMainThread([&] { target = application->beginTell(); });
                m_tells.push_back({application, ScriptValue::object(target, target ? target->objectSpecifier() : nullptr)});
                {
                    // The inner braces end the guard's life before tellEnded is called, so the
                    // target is already off the stack by then.
                    PopOnExit popTell{m_tells};
                    execBlock(n.kid(1));
                }
                ScriptThreading::runOnMainThread([&] { application->tellEnded(target); });
            } else {
                // The target is evaluated while the outer tell is still in force, so `tell layer
                // 1` inside another tell looks in the outer target.
                const ScriptValue target = eval(*n.kids[0]);
                ScriptApplication* application = currentApplication();
                // An object brings its own application along. Any other value keeps the enclosing
                // one, so commands in the block still have somewhere to go.
                if (target.isObject())
                    if (auto object = liveObject(target))
                        application = applicationOf(*object);
                m_tells.push_back({application, target});
                PopOnExit popTell{m_tells};
                execBlock(n.kid(1));
            }
            break;
        }
        case Kind::Timeout: {
            const double seconds = eval(*n.kids[0]).toReal();
            // currentTimeout reads only the innermost entry, so a nested block replaces the outer
            // limit rather than adding to it.
            m_timeouts.push_back(seconds);
            PopOnExit popTimeout{m_timeouts};
            execBlock(n.kid(1));
            break;
        }
        // With an else block the child count is odd: two conditions, two blocks and the else make
        // 5, so branches is 4 and the loop looks at children 0 and 2.
        case Kind::If: {
            // kids: condition, block, condition, block, …, [else block]
            const size_t branches = n.hasElse ? n.kids.size() - 1 : n.kids.size();
            for (size_t i = 0; i + 1 < branches; i += 2) {
                if (eval(*n.kids[i]).toBoolean()) {
                    execBlock(n.kid(i + 1));
                    return;
                }
            }
            if (n.hasElse)
                execBlock(n.kids.back().get());
            break;
        }
        case Kind::RepeatForever:
        case Kind::RepeatTimes:
        case Kind::RepeatWhile:
        case Kind::RepeatUntil:
        case Kind::RepeatFrom:
        case Kind::RepeatIn: execRepeat(n); break;
        case Kind::ExitRepeat: throw ScriptExitRepeat{};
        case Kind::Try: execTry(n); break;
        // Both parts are optional: without a number errorDefault is used, and without a message
        // the number's standard text. The exception carries this statement's range from the start.
        case Kind::Error: {
            const QString message = n.kid(0) ? eval(*n.kids[0]).toText() : QString();
            const int number = n.kid(1) ? int(eval(*n.kids[1]).toInteger()) : ScriptErrorNumber::errorDefault;
            throw ScriptException(number, message.isEmpty() ? ScriptError::defaultMessage(number) : message, n.start, n.end);
        }
        case Kind::Return: throw ScriptReturn{n.kid(0) ? eval(*n.kids[0]) : ScriptValue()};
        case Kind::Log: {
            const ScriptValue value = eval(*n.kids[0]);
            // Text is logged bare; other values are logged in their display form.
            const QString text = value.kind() == ScriptValue::Kind::Text ? value.string() : value.displayString();
            if (auto hook = m_environment.logHook())
                hook(text);
            else
                qInfo().noquote() << "(*" << text << "*)";
            break;
        }
        default: m_result = eval(n); break;
        }
    } catch (ScriptException& e) {
        // Only an error without a position gets one. As the exception climbs through nested
        // statements the innermost fills it in first, and the outer ones leave it alone.
        if (e.error.rangeStart < 0) {
            e.error.rangeStart = n.start;
            e.error.rangeEnd = n.end;
        }
        throw;
    }
}

// Runs the block and, on an error, the optional second block. Only ScriptException is caught, so
// `return` and `exit repeat` inside a try still reach their handler or loop.
void ScriptInterpreter::execTry(const ScriptNode& n)
{
    try {
        execBlock(n.kid(0));
    } catch (const ScriptException& e) {
        // Shutdown ends scripts; a try block cannot hold them.
        if (e.error.number == ScriptErrorNumber::userCancelled && ScriptThreading::isCancelled())
            throw;
        // The variables go into the current frame and keep their values after the try statement.
        if (!n.name.isEmpty())
            frame().insert(n.name, ScriptValue::text(e.error.message));
        if (!n.errorNumberVariable.isEmpty())
            frame().insert(n.errorNumberVariable, ScriptValue::integer(e.error.number));
        // Runs outside the guarded part, so an error raised here leaves this try statement and
        // goes to an outer one.
        execBlock(n.kid(1));
    }
}

// The body is always the last child; what comes before it (count, condition, list or bounds)
// depends on the kind of loop.
void ScriptInterpreter::execRepeat(const ScriptNode& n)
{
    const ScriptNode* body = n.kids.back().get();
    auto iterate = [&]() -> bool {  // false: exit repeat
        // exec checks for cancellation too, but an empty body never gets there; without this check
        // an empty endless loop could not be stopped.
        if (ScriptThreading::isCancelled())
            fail(ScriptErrorNumber::userCancelled, ScriptError::defaultMessage(ScriptErrorNumber::userCancelled));
        try {
            execBlock(body);
        } catch (const ScriptExitRepeat&) {
            // Caught around a single pass, so `exit repeat` ends the innermost loop only.
            return false;
        }
        return true;
    };
    switch (n.kind) {
    case Kind::RepeatForever:
        while (iterate()) {
        }
        break;
    case Kind::RepeatTimes: {
        // Evaluated once, before the first pass. Zero and negative counts run the body no times.
        const qint64 times = eval(*n.kids[0]).toInteger();
        for (qint64 i = 0; i < times; ++i)
            if (!iterate())
                break;
        break;
    }
    case Kind::RepeatWhile:
        while (eval(*n.kids[0]).toBoolean())
            if (!iterate())
                break;
        break;
    case Kind::RepeatUntil:
        while (!eval(*n.kids[0]).toBoolean())
            if (!iterate())
                break;
        break;
    case Kind::RepeatIn: {
        const ScriptValue source = eval(*n.kids[0]);
        // The loop runs over its own copy of the items, so the body may append to or change the
        // source list without affecting the passes or invalidating the iteration.
        ScriptValue::List items;
        if (source.kind() == ScriptValue::Kind::Text)
            for (const QString& c : textElements(source.string(), QStringLiteral("character")))
                items.push_back(ScriptValue::text(c));
        else
            items = source.toList();
        for (const auto& item : items) {
            // The loop variable is an ordinary variable of the current frame and keeps its last
            // value after the loop.
            frame().insert(n.name, item);
            if (!iterate())
                break;
        }
        break;
    }
    case Kind::RepeatFrom: {
        const ScriptValue from = eval(*n.kids[0]).coerced(QStringLiteral("number"));
        const ScriptValue to = eval(*n.kids[1]).coerced(QStringLiteral("number"));
        // The step is 1 unless given, whichever way the bounds lie: from 3 to 1 without a step
        // runs no pass at all.
        const ScriptValue by = n.kid(2) ? eval(*n.kids[2]).coerced(QStringLiteral("number")) : ScriptValue::integer(1);
        // A zero step would never reach the end value.
        if (by.realValue() == 0)
            fail(ScriptErrorNumber::cantCoerce, QStringLiteral("A repeat step can’t be zero."));
        if (from.kind() == ScriptValue::Kind::Integer && to.kind() == ScriptValue::Kind::Integer
            && by.kind() == ScriptValue::Kind::Integer) {
            const qint64 step = by.intValue();
            // Both bounds are included: from 1 to 10 by 4 gives 1, 5 and 9. The counter is
            // separate from the script's variable, so a body that assigns to the variable does not
            // alter the number of passes.
            for (qint64 i = from.intValue(); step > 0 ? i <= to.intValue() : i >= to.intValue(); i += step) {
                frame().insert(n.name, ScriptValue::integer(i));
                if (!iterate())
                    break;
                // Tested before i += step, because a signed overflow is undefined in C++. It
                // matters when the end value lies within one step of the qint64 limits.
                if ((step > 0 && i > std::numeric_limits<qint64>::max() - step)
                    || (step < 0 && i < std::numeric_limits<qint64>::min() - step))
                    break;
            }
        } else {
            const double step = by.realValue(), last = to.realValue();
            // A single non-integer among start, end and step puts the whole loop into doubles:
            // from 1 to 2 by 0.5 gives 1.0, 1.5 and 2.0.
            for (double x = from.realValue(); step > 0 ? x <= last : x >= last; x += step) {
                frame().insert(n.name, ScriptValue::real(x));
                if (!iterate())
                    break;
            }
        }
        break;
    }
    default: break;
    }
}

// Stores a value in whatever the target expression names: a variable, a pattern of variables, a
// property, the end or beginning of a list, or one list item. Lists are changed in place, so each
// variable sharing the list sees the change.
void ScriptInterpreter::assign(const ScriptNode& target, const ScriptValue& value)
{
    switch (target.kind) {
    // Writes to the current frame only, so inside a handler this makes or changes a local and
    // leaves a global of the same name alone.
    case Kind::Variable: frame().insert(target.name, value); return;
    case Kind::ListLiteral: {
        const ScriptValue::List items = value.toList();
        // Checked before anything is stored, so a list that is too short changes none of the
        // variables. Surplus items are ignored: {a, b} set to {1, 2, 3} gives a = 1 and b = 2.
        if (items.size() < target.kids.size())
            fail(ScriptErrorNumber::cantGet, QStringLiteral("Can’t get item %1 of %2.").arg(items.size() + 1).arg(describe(value)));
        for (size_t i = 0; i < target.kids.size(); ++i)
            frame().insert(target.kids[i]->name, items[i]);
        return;
    }
    case Kind::Property: {
        const ScriptValue owner = container(target, 0);
        setPropertyOf(owner, target.name, target.userLabel, value, target.dictionary);
        return;
    }
    case Kind::EndOf:
    case Kind::BeginningOf: {
        const ScriptValue list = eval(*target.kids[0]);
        if (list.kind() != ScriptValue::Kind::List)
            fail(ScriptErrorNumber::cantSet, QStringLiteral("Can’t set %1 of %2.").arg(target.kind == Kind::EndOf ? QStringLiteral("end") : QStringLiteral("beginning"), describe(list)));
        auto& items = *list.listData();
        if (target.kind == Kind::EndOf)
            items.push_back(value);
        else
            items.insert(items.begin(), value);
        // Storing a value in a container is the moment a cycle can arise, as when a list is put at
        // its own end. The collector has to be told each time, or such a list would not be found
        // later.
        m_cycles.noteStored(list, value);
        return;
    }
    case Kind::ElementIndex:
    case Kind::ElementPosition: {
        // An index reference keeps the index expression as its first child and the container as
        // its second; a position reference has only the container.
        const ScriptValue owner = container(target, target.kind == Kind::ElementIndex ? 1 : 0);
        if (owner.kind() == ScriptValue::Kind::List && target.name == QLatin1String("item")) {
            auto& items = *owner.listData();
            qint64 index;
            if (target.kind == Kind::ElementIndex) {
                index = eval(*target.kids[0]).toInteger();
            } else {
                index = target.position == ScriptNode::First ? 1 : qint64(items.size());
            }
            // Turns the script's index into one from 0. In a list of 3, 1 becomes 0 and -1 becomes
            // 2, while 0 and -4 both become -1 and are refused below.
            const qint64 i = index < 0 ? qint64(items.size()) + index : index - 1;
            if (i < 0 || i >= qint64(items.size()))
                fail(ScriptErrorNumber::cantSet, QStringLiteral("Can’t set item %1 of %2.").arg(index).arg(describe(owner)));
            items[size_t(i)] = value;
            m_cycles.noteStored(owner, value);
            return;
        }
        fail(ScriptErrorNumber::cantSet, QStringLiteral("Can’t set %1 of %2 to %3.").arg(target.name, describe(owner), describe(value)));
    }
    default: fail(ScriptErrorNumber::cantSet, QStringLiteral("Can’t set this expression."));
    }
}

// ---- context ------------------------------------------------------------------

ScriptApplication* ScriptInterpreter::currentApplication() const
{
    // Searches from the innermost tell outward and skips entries without an application, which a
    // tell on a plain value can leave behind.
    for (auto it = m_tells.rbegin(); it != m_tells.rend(); ++it)
        if (it->application)
            return it->application;
    return m_environment.ownApplication().get();
}

// The current application is preferred if its dictionary knows the object's class; otherwise the
// environment is asked which application the object belongs to. The result can be null, and
// callers check for that.
ScriptApplication* ScriptInterpreter::applicationOf(const ScriptableObject& object) const
{
    if (ScriptApplication* current = currentApplication())
        if (current->dictionary() && current->dictionary()->classForObjectClass(object.className()))
            return current;
    return m_environment.applicationForObject(object).get();
}

// What a reference without an explicit container refers to. A `whose` candidate hides the tell
// target, so that `name` in `every layer whose name is "x"` is read from the layer under test.
// Without either, the own application's root serves, and failing that a missing value.
ScriptValue ScriptInterpreter::implicitTarget() const
{
    if (!m_its.empty())
        return m_its.back();
    if (!m_tells.empty())
        return m_tells.back().target;
    if (auto own = m_environment.ownApplication(); own && own->root())
        return ScriptValue::object(own->root(), own->root()->objectSpecifier());
    return {};
}

// The slot is the child index where this kind of node keeps its container. When that child is
// absent, the reference is relative to the implicit target.
ScriptValue ScriptInterpreter::container(const ScriptNode& n, int slot)
{
    const ScriptNode* c = n.kid(size_t(slot));
    return c ? eval(*c) : implicitTarget();
}

// A script can hold a reference to an object that has since been deleted: the pointer is still
// valid, but the object is in no container. This rejects both that case and a value holding no
// object, so callers get a usable pointer or an error.
std::shared_ptr<ScriptableObject> ScriptInterpreter::liveObject(const ScriptValue& value) const
{
    auto object = value.objectValue();
    bool attached = false;
    if (object)
        ScriptThreading::runOnMainThread([&] { attached = object->isInScriptingContainer(); });
    if (!object || !attached)
        fail(ScriptErrorNumber::cantGet, QStringLiteral("Can’t get %1. The object no longer exists.").arg(describe(value)));
    return object;
}

// The innermost timeout block decides, else the run's default. executeCommand uses it when waiting
// for a suspended command.
double ScriptInterpreter::currentTimeout() const
{
    return m_timeouts.empty() ? m_options.defaultTimeout : m_timeouts.back();
}

// ---- expressions ----------------------------------------------------------------

// Deep trees (operator and `'s` chains) recurse through these small frames;
// everything else goes through evalAny, whose frame is large in sanitizer
// builds.
ScriptValue ScriptInterpreter::eval(const ScriptNode& n)
{
    // Nested expressions recurse without passing through exec, so the stack has to be checked here
    // as well.
    ScriptLimits::checkStack();
    switch (n.kind) {
    case Kind::Literal:
    case Kind::ClassLiteral: return n.value;
    case Kind::Binary: return evalBinary(n);
    case Kind::Property: return evalProperty(n);
    default: return evalAny(n);
    }
}

[[gnu::noinline]] ScriptValue ScriptInterpreter::evalAny(const ScriptNode& n)
{
    switch (n.kind) {
    case Kind::Literal:
    case Kind::ClassLiteral: return n.value;
    case Kind::ListLiteral: {
        ScriptValue::List items;
        items.reserve(n.kids.size());
        // Items are evaluated from left to right, and each evaluation builds a new list that
        // shares nothing with an earlier one.
        for (const auto& k : n.kids)
            items.push_back(eval(*k));
        return ScriptValue::list(std::move(items));
    }
    case Kind::RecordLiteral: {
        ScriptValue::Record fields;
        for (size_t i = 0; i < n.kids.size(); ++i) {
            const QString key = n.keys.value(int(i));
            ScriptValue v = eval(*n.kids[i]);
            // A repeated key keeps the first position and label but takes the last value: {a:1,
            // b:2, a:3} becomes {a:3, b:2}.
            auto existing = std::find_if(fields.begin(), fields.end(), [&](const ScriptRecordField& f) { return f.key == key; });
            if (existing != fields.end())
                existing->value = std::make_shared<ScriptValue>(std::move(v));
            else
                fields.push_back({key, n.names.value(int(i)), std::make_shared<ScriptValue>(std::move(v))});
        }
        return ScriptValue::record(std::move(fields));
    }
    case Kind::Variable: {
        // Only the current frame is searched; there is no second try in an outer one.
        const auto it = frame().constFind(n.name);
        // Carries the variable's own range, which is narrower than the range of the statement that
        // exec would otherwise fill in.
        if (it == frame().constEnd())
            throw ScriptException(ScriptErrorNumber::undefinedVariable,
                                  QStringLiteral("The variable %1 is not defined.").arg(n.writtenName.isEmpty() ? n.name : n.writtenName), n.start, n.end);
        return *it;
    }
    case Kind::Binary: return evalBinary(n);
    // The right side is not evaluated once the left decides, so a script can test for something
    // first and use it after `and`.
    case Kind::And: return ScriptValue::boolean(eval(*n.kids[0]).toBoolean() && eval(*n.kids[1]).toBoolean());
    case Kind::Or: return ScriptValue::boolean(eval(*n.kids[0]).toBoolean() || eval(*n.kids[1]).toBoolean());
    case Kind::Not: return ScriptValue::boolean(!eval(*n.kids[0]).toBoolean());
    case Kind::Negate: {
        const ScriptValue v = eval(*n.kids[0]);
        const ScriptValue num = v.isNumber() ? v : v.coerced(QStringLiteral("number"));
        // The smallest qint64 has no positive counterpart; negating it yields a real.
        if (num.kind() == ScriptValue::Kind::Integer && num.intValue() != std::numeric_limits<qint64>::min())
            return ScriptValue::integer(-num.intValue());
        return ScriptValue::real(-num.realValue());
    }
    case Kind::Coerce: {
        const ScriptValue v = eval(*n.kids[0]);
        // These few names are left to the value's own conversion. Any other type may be an
        // enumeration or class of the node's dictionary.
        if (isPrimitiveType(n.name) || n.name == QLatin1String("alias") || n.name == QLatin1String("reference")
            || n.name == QLatin1String("item"))
            return v.coerced(n.name);
        return coerceToType(v, n.name, n.dictionary);
    }
    case Kind::Property: return evalProperty(n);
    case Kind::ElementIndex:
    case Kind::ElementEvery:
    case Kind::ElementPosition:
    case Kind::ElementRange: return evalElements(n);
    case Kind::Whose: return evalWhose(n);
    case Kind::EndOf:
    case Kind::BeginningOf: {
        const ScriptValue list = eval(*n.kids[0]);
        if (list.kind() == ScriptValue::Kind::List && !list.listData()->empty())
            return n.kind == Kind::EndOf ? list.listData()->back() : list.listData()->front();
        fail(ScriptErrorNumber::cantGet, QStringLiteral("Can’t get %1 of %2.")
                 .arg(n.kind == Kind::EndOf ? QStringLiteral("end") : QStringLiteral("beginning"), describe(list)));
    }
    case Kind::Count: return evalCount(n);
    case Kind::Exists: {
        try {
            const ScriptValue v = eval(*n.kids[0]);
            // Asking for every element succeeds even when there is none, so such a reference
            // exists only if its list is not empty. An empty list from any other expression does
            // exist.
            if (v.kind() == ScriptValue::Kind::List && (n.kids[0]->kind == Kind::ElementEvery || n.kids[0]->kind == Kind::Whose))
                return ScriptValue::boolean(!v.listData()->empty());
            return ScriptValue::boolean(!v.isMissing());
        } catch (const ScriptException& e) {
            // Only errors meaning "no such object" become false. An undefined variable or a failed
            // conversion is a mistake in the script and is passed on.
            if (e.error.number == ScriptErrorNumber::cantGet || e.error.number == ScriptErrorNumber::invalidIndex)
                return ScriptValue::boolean(false);
            throw;
        }
    }
    case Kind::PosixFile: {
        const ScriptValue v = eval(*n.kids[0]);
        if (v.kind() == ScriptValue::Kind::File)
            return v;
        return ScriptValue::file(v.toText());
    }
    case Kind::ApplicationRef: {
        auto application = m_environment.application(n.name);
        if (!application || !application->root())
            fail(ScriptErrorNumber::applicationNotRunning, QStringLiteral("Application “%1” isn’t running.").arg(n.name));
        return ScriptValue::object(application->root(), application->root()->objectSpecifier());
    }
    case Kind::Me: {
        auto own = m_environment.ownApplication();
        if (!own || !own->root())
            return {};
        return ScriptValue::object(own->root(), own->root()->objectSpecifier());
    }
    case Kind::It: return implicitTarget();
    case Kind::Result: return m_result;
    case Kind::Command: return evalCommand(n);
    case Kind::Standard: return evalStandard(n);
    case Kind::DisplayDialog: return evalDialog(n);
    case Kind::HandlerCall: return callHandler(n);
    // Statement kinds such as loops have no value and end up here.
    default: fail(ScriptErrorNumber::syntaxError, QStringLiteral("This statement can’t be used as an expression."));
    }
}

namespace {
// Out of line: the operands' evaluation recurses, the operation does not.
[[gnu::noinline]] ScriptValue binaryResult(ScriptNode::BinaryOp op, const ScriptValue& a, const ScriptValue& b)
{
    using B = ScriptNode::BinaryOp;
    switch (op) {
    case B::Add:
    case B::Subtract:
    case B::Multiply:
    case B::Divide:
    case B::IntDiv:
    case B::Mod:
    case B::Power: return arithmetic(op, a, b);
    case B::Concat:
        // A list on the left always joins as a list, even with text on the right; the text branch
        // further down is for other left operands.
        if (a.kind() == ScriptValue::Kind::List)
            return joinedList(a, b);
        if (a.kind() == ScriptValue::Kind::Record && b.kind() == ScriptValue::Kind::Record) {
            // The left record wins for shared keys: {a:1} & {a:2, b:3} gives {a:1, b:3}. It is
            // copied deeply so that changing the result does not change the left operand.
            ScriptValue::Record fields = *a.deepCopy().recordData();
            for (const auto& f : *b.recordData())
                if (!a.field(f.key))
                    fields.push_back(f);
            return ScriptValue::record(std::move(fields));
        }
        // One text operand is enough to try joining as text. If the other cannot become text, the
        // two are joined as a list below instead; errors of any other number are passed on.
        if (a.kind() == ScriptValue::Kind::Text || b.kind() == ScriptValue::Kind::Text) {
            try {
                const QString x = a.toText(), y = b.toText();
                // The length is checked before the joined text is allocated, which keeps a script
                // that doubles a text in a loop within bounds.
                if (x.size() + y.size() > ScriptLimits::maxTextLength)
                    ScriptLimits::outOfMemory();
                return ScriptValue::text(x + y);
            } catch (const ScriptException& e) {
                if (e.error.number != ScriptErrorNumber::cantCoerce)
                    throw;
            }
        }
        return joinedList(a, b);
    case B::Equal: return ScriptValue::boolean(a.equals(b));
    case B::NotEqual: return ScriptValue::boolean(!a.equals(b));
    case B::Less: return ScriptValue::boolean(a.compare(b) < 0);
    case B::LessEqual: return ScriptValue::boolean(a.compare(b) <= 0);
    case B::Greater: return ScriptValue::boolean(a.compare(b) > 0);
    case B::GreaterEqual: return ScriptValue::boolean(a.compare(b) >= 0);
    case B::Contains: return ScriptValue::boolean(containsValue(a, b));
    case B::NotContains: return ScriptValue::boolean(!containsValue(a, b));
    // `is in` is `contains` with the operands swapped, so the kind of the right operand decides
    // the rules.
    case B::IsIn: return ScriptValue::boolean(containsValue(b, a));
    case B::IsNotIn: return ScriptValue::boolean(!containsValue(b, a));
    case B::BeginsWith: return ScriptValue::boolean(beginsOrEnds(a, b, true));
    case B::EndsWith: return ScriptValue::boolean(beginsOrEnds(a, b, false));
    }
    return {};
}
}  // namespace

// Both operands are evaluated, left first. `and` and `or` are separate node kinds because they
// must be able to skip the right one.
ScriptValue ScriptInterpreter::evalBinary(const ScriptNode& n)
{
    const ScriptValue a = eval(*n.kids[0]);
    const ScriptValue b = eval(*n.kids[1]);
    return binaryResult(n.binaryOp, a, b);
}

ScriptValue ScriptInterpreter::evalProperty(const ScriptNode& n)
{
    return propertyOf(container(n, 0), n.name, n.userLabel, n.dictionary);
}

// Reads a property from any kind of value. Plain values answer a few built-in terms here; objects
// leave the switch and go through the dictionary of their application.
ScriptValue ScriptInterpreter::propertyOf(const ScriptValue& owner, const QString& term, bool userLabel,
                                          const ScriptDictionary* dictionary)
{
    auto cantGet = [&]() -> ScriptValue {
        fail(ScriptErrorNumber::cantGet, QStringLiteral("Can’t get %1 of %2.").arg(term, describe(owner)));
    };
    switch (owner.kind()) {
    case ScriptValue::Kind::Record: {
        // A label found in the dictionary is stored under the property's key, not its term. The
        // key is therefore tried first, then the term as written; a label the user made up skips
        // the translation.
        QString key = term;
        if (!userLabel && dictionary)
            if (const ScriptPropertyDef* p = dictionary->anyProperty(term))
                key = p->key;
        if (const ScriptValue* v = owner.field(key))
            return *v;
        if (const ScriptValue* v = owner.field(term))
            return *v;
        // Comes after the field lookups, so a record with a field called "length" returns that
        // field and not its number of fields.
        if (term == QLatin1String("length"))
            return ScriptValue::integer(qint64(owner.recordData()->size()));
        return cantGet();
    }
    case ScriptValue::Kind::Text:
        if (term == QLatin1String("length"))
            return ScriptValue::integer(owner.string().size());
        if (term == QLatin1String("posix path"))
            return owner;
        return cantGet();
    case ScriptValue::Kind::List:
        if (term == QLatin1String("length"))
            return ScriptValue::integer(qint64(owner.listData()->size()));
        if (term == QLatin1String("rest")) {
            // The first item is skipped only if there is one; the rest of an empty list is an
            // empty list.
            ScriptValue::List rest(owner.listData()->begin() + (owner.listData()->empty() ? 0 : 1), owner.listData()->end());
            return ScriptValue::list(std::move(rest));
        }
        if (term == QLatin1String("reverse")) {
            ScriptValue::List reversed(owner.listData()->rbegin(), owner.listData()->rend());
            return ScriptValue::list(std::move(reversed));
        }
        // `name of every layer`: the property of each object.
        if (!owner.listData()->empty()
            && std::all_of(owner.listData()->begin(), owner.listData()->end(), [](const ScriptValue& v) { return v.isObject(); })) {
            // One item that lacks the property fails the whole read. An empty list does not get
            // here and ends in "can't get".
            ScriptValue::List values;
            for (const auto& item : *owner.listData())
                values.push_back(propertyOf(item, term, userLabel, dictionary));
            return ScriptValue::list(std::move(values));
        }
        return cantGet();
    case ScriptValue::Kind::File:
        if (term == QLatin1String("posix path"))
            return ScriptValue::text(owner.string());
        return cantGet();
    case ScriptValue::Kind::Object: break;
    default:
        if (term == QLatin1String("class"))
            return ScriptValue::classValue(owner.typeName(), {});
        return cantGet();
    }
    const auto object = liveObject(owner);
    ScriptApplication* application = applicationOf(*object);
    const ScriptDictionary* dict = application ? application->dictionary() : nullptr;
    const ScriptClassDef* cls = dict ? dict->classForObjectClass(object->className()) : nullptr;
    const ScriptPropertyDef* prop = dict ? dict->property(cls, term) : nullptr;
    // `class` is answered from the definition when the dictionary declares no property of that
    // name, so each object with a known class can tell it.
    if (!prop) {
        if (term == QLatin1String("class") && cls)
            return ScriptValue::classValue(cls->term, cls->className);
        return cantGet();
    }
    // Reading the value and naming an object it holds both walk the model:
    // main thread.
    ScriptValue result;
    bool ok = false;
    ScriptThreading::runOnMainThread([&] {
        QVariant value;
        ok = object->scriptingValue(prop->key, &value);
        if (ok)
            result = ScriptValue::fromVariant(value);
    });
    if (!ok)
        return cantGet();
    // The specifier is given this dictionary's terms, so that the object can later be described in
    // the words of the application it came from.
    if (result.isObject() && result.specifier())
        result = ScriptValue::object(result.objectValue(), result.specifier()->withTerms(*dict));
    // The model returns an enumeration as plain text. A known value is turned into the enumerator
    // with its script term; an unknown one stays text.
    if (const ScriptEnumerationDef* en = dict->enumeration(prop->type); en && result.kind() == ScriptValue::Kind::Text) {
        for (const auto& [enumTerm, enumValue] : en->enumerators)
            if (enumValue == result.string())
                return ScriptValue::enumerator(enumTerm, enumValue);
    }
    return result;
}

// The counterpart of propertyOf: records change in place, a list of objects is set one by one, and
// a single object goes through its dictionary. Any other owner is refused.
void ScriptInterpreter::setPropertyOf(const ScriptValue& owner, const QString& term, bool userLabel, const ScriptValue& value,
                                      const ScriptDictionary* dictionary)
{
    if (owner.kind() == ScriptValue::Kind::Record) {
        QString key = term;
        if (!userLabel && dictionary)
            if (const ScriptPropertyDef* p = dictionary->anyProperty(term))
                key = p->key;
        for (auto& f : *owner.recordData())
            if (f.key.compare(key, Qt::CaseInsensitive) == 0) {
                // The field gets a new value object instead of overwriting the old one, because
                // records joined with & can share field values, and the other record must keep its
                // own.
                f.value = std::make_shared<ScriptValue>(value);
                m_cycles.noteStored(owner, value);
                return;
            }
        // An unknown label adds a field, so a script can extend a record by assignment. Dictionary
        // terms are stored under their key, which is where propertyOf looks first.
        owner.recordData()->push_back({key, term, std::make_shared<ScriptValue>(value)});
        m_cycles.noteStored(owner, value);
        return;
    }
    if (owner.kind() == ScriptValue::Kind::List && !owner.listData()->empty()
        && std::all_of(owner.listData()->begin(), owner.listData()->end(), [](const ScriptValue& v) { return v.isObject(); })) {
        // Objects are set in list order; if one refuses, the error stops the loop and those before
        // it keep the new value.
        for (const auto& item : *owner.listData())
            setPropertyOf(item, term, userLabel, value, dictionary);
        return;
    }
    if (!owner.isObject())
        fail(ScriptErrorNumber::cantSet, QStringLiteral("Can’t set %1 of %2 to %3.").arg(term, describe(owner), describe(value)));
    const auto object = liveObject(owner);
    ScriptApplication* application = applicationOf(*object);
    const ScriptDictionary* dict = application ? application->dictionary() : nullptr;
    const ScriptClassDef* cls = dict ? dict->classForObjectClass(object->className()) : nullptr;
    const ScriptPropertyDef* prop = dict ? dict->property(cls, term) : nullptr;
    if (!prop)
        fail(ScriptErrorNumber::cantSet, QStringLiteral("Can’t set %1 of %2 to %3.").arg(term, describe(owner), describe(value)));
    setObjectProperty(object, owner, term, prop->key, value, application);
}

// Shared by plain assignment and by the properties given to make and duplicate. For those the
// reference is empty and the object not yet in a container, so nothing here may require it to be
// attached.
void ScriptInterpreter::setObjectProperty(const std::shared_ptr<ScriptableObject>& object, const ScriptValue& ref,
                                          const QString& term, const QString& key, const ScriptValue& value,
                                          ScriptApplication* application)
{
    const ScriptDictionary* dict = application ? application->dictionary() : nullptr;
    const ScriptClassDef* cls = dict ? dict->classForObjectClass(object->className()) : nullptr;
    const ScriptPropertyDef* prop = dict ? dict->propertyByKey(cls, key) : nullptr;
    auto refused = [&](const QString& why) {
        fail(ScriptErrorNumber::cantSet, QStringLiteral("Can’t set %1 of %2 to %3%4.")
                 .arg(term, ref.isObject() ? describe(ref) : QStringLiteral("the new object"), describe(value),
                      why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')));
    };
    if (!prop || !prop->writable)
        refused(prop ? QStringLiteral("read-only") : QString());
    // The value is brought to the declared type before the model sees it, so a wrong type fails as
    // a coercion error and not inside the object.
    const ScriptValue coerced = coerceToType(value, prop->type, dict);
    bool ok = false;
    QString reason;
    ScriptThreading::runOnMainThread([&] { ok = object->setScriptingValue(prop->key, coerced.toVariant(), &reason); });
    // The object itself can refuse a value; its reason, if it gives one, appears in brackets after
    // the message.
    if (!ok)
        refused(reason);
}

// Tries the kinds of type in a fixed order: types that accept anything, primitive types, class
// values, enumerations, then dictionary classes. A name that fits none of them leaves the value
// unchanged.
ScriptValue ScriptInterpreter::coerceToType(const ScriptValue& value, const QString& type, const ScriptDictionary* dictionary) const
{
    // Missing value passes as it is: "no value" for any type.
    if (value.isMissing() || type.isEmpty() || type == QLatin1String("any") || type == QLatin1String("location")
        || type == QLatin1String("specifier"))
        return value;
    if (isPrimitiveType(type))
        return value.coerced(type);
    if (type == QLatin1String("type") || type == QLatin1String("class")) {
        if (value.kind() == ScriptValue::Kind::Class)
            return value;
        fail(ScriptErrorNumber::cantCoerce, QStringLiteral("Can’t make %1 into type class.").arg(describe(value)));
    }
    if (dictionary) {
        if (const ScriptEnumerationDef* en = dictionary->enumeration(type)) {
            // Accepts an enumerator or plain text and matches either the term, ignoring case, or
            // the exact stored value. The result always carries both, whichever the script used.
            const QString text = value.kind() == ScriptValue::Kind::Enumerator ? value.string() : value.toText();
            for (const auto& [term, enumValue] : en->enumerators)
                if (term.compare(text, Qt::CaseInsensitive) == 0 || enumValue == text)
                    return ScriptValue::enumerator(term, enumValue);
            fail(ScriptErrorNumber::cantCoerce, QStringLiteral("Can’t make %1 into type %2.").arg(describe(value), en->name));
        }
        if (dictionary->classByTerm(type)) {
            // Any object or list passes here; neither the object's class nor the list's items are
            // compared with the type asked for.
            if (value.isObject() || value.kind() == ScriptValue::Kind::List || value.isMissing())
                return value;
            fail(ScriptErrorNumber::cantCoerce, QStringLiteral("Can’t make %1 into type %2.").arg(describe(value), type));
        }
    }
    return value;
}

// Resolves `every`, index, position and range references. One selection routine serves script
// values and application elements alike; they differ only in how items are counted, named and
// fetched. Single references return one value, the others a list.
ScriptValue ScriptInterpreter::evalElements(const ScriptNode& n, bool* isList)
{
    // The container follows the selector expressions: one for an index, two for a range, none for
    // `every` and positions.
    const int slot = n.kind == Kind::ElementIndex ? 1 : (n.kind == Kind::ElementRange ? 2 : 0);
    const ScriptValue owner = container(n, slot);
    const QString& cls = n.name;

    // Positions and ranges as 0-based index ranges over `count` items.
    auto select = [&](qsizetype count, auto&& nameIndex) -> std::vector<qsizetype> {
        std::vector<qsizetype> indexes;
        auto invalid = [&](const QString& what, int number = ScriptErrorNumber::cantGet) {
            fail(number, QStringLiteral("Can’t get %1 %2 of %3.%4")
                             .arg(cls, what, describe(owner),
                                  number == ScriptErrorNumber::invalidIndex ? QStringLiteral(" Invalid index.") : QString()));
        };
        // Out of range among an application's elements is an invalid index;
        // among a list's items, as in AppleScript, it stays "can't get".
        const int outOfRange = owner.isObject() ? ScriptErrorNumber::invalidIndex : ScriptErrorNumber::cantGet;
        switch (n.kind) {
        case Kind::ElementEvery:
            for (qsizetype i = 0; i < count; ++i)
                indexes.push_back(i);
            break;
        case Kind::ElementIndex: {
            const ScriptValue key = eval(*n.kids[0]);
            // A text key is a name, not a number: the caller's nameIndex turns it into an index,
            // and -1 means no such element.
            if (key.kind() == ScriptValue::Kind::Text) {
                const qsizetype i = nameIndex(key.string());
                if (i < 0)
                    invalid(describe(key));
                indexes.push_back(i);
                break;
            }
            const qint64 index = key.toInteger();
            // With 5 elements, 2 becomes 1, -1 becomes 4 and -6 becomes -1, which is refused. Zero
            // is no position in either direction.
            const qint64 i = index < 0 ? count + index : index - 1;
            if (index == 0 || i < 0 || i >= count)
                invalid(QString::number(index), outOfRange);
            indexes.push_back(qsizetype(i));
            break;
        }
        case Kind::ElementPosition: {
            if (count == 0)
                fail(outOfRange, QStringLiteral("Can’t get %1 %2 of %3.")
                         .arg(n.position == ScriptNode::Last ? QStringLiteral("last") : QStringLiteral("first"), cls, describe(owner)));
            // Stays 0 for `first`. The middle of an even count is the lower one: with 4 elements
            // (4 - 1) / 2 gives index 1, the second element.
            qsizetype i = 0;
            if (n.position == ScriptNode::Last)
                i = count - 1;
            else if (n.position == ScriptNode::Middle)
                i = (count - 1) / 2;
            else if (n.position == ScriptNode::Some)
                i = qsizetype(QRandomGenerator::global()->bounded(qint64(count)));
            indexes.push_back(i);
            break;
        }
        case Kind::ElementRange: {
            qint64 a = eval(*n.kids[0]).toInteger(), b = eval(*n.kids[1]).toInteger();
            a = a < 0 ? count + a : a - 1;
            b = b < 0 ? count + b : b - 1;
            // A range may be written backwards: items 4 thru 2 become 3 and 1, are swapped, and
            // select indexes 1 to 3. After the swap only the lower end can be negative and only
            // the upper one too large.
            if (a > b)
                std::swap(a, b);
            if (a < 0 || b >= count)
                invalid(QStringLiteral("range"), outOfRange);
            for (qint64 i = a; i <= b; ++i)
                indexes.push_back(qsizetype(i));
            break;
        }
        default: break;
        }
        return indexes;
    };
    const bool many = n.kind == Kind::ElementEvery || n.kind == Kind::ElementRange;
    if (isList)
        *isList = many;

    if (owner.kind() == ScriptValue::Kind::List || owner.kind() == ScriptValue::Kind::Record
        || owner.kind() == ScriptValue::Kind::Text) {
        ScriptValue::List items;
        // Text is cut into the class asked for; `item` is the one class that goes through the
        // general list conversion.
        if (owner.kind() == ScriptValue::Kind::Text && cls != QLatin1String("item")) {
            for (const QString& part : textElements(owner.string(), cls))
                items.push_back(ScriptValue::text(part));
        } else if (cls == QLatin1String("item")) {
            items = owner.toList();
        } else {
            fail(ScriptErrorNumber::cantGet, QStringLiteral("Can’t get %1 of %2.").arg(cls, describe(owner)));
        }
        // Items of plain values have no names, so looking one up by name always fails.
        const auto indexes = select(qsizetype(items.size()), [](const QString&) { return qsizetype(-1); });
        // front() is valid because select raises an error instead of returning nothing for a
        // single reference.
        if (!many)
            return items[size_t(indexes.front())];
        ScriptValue::List picked;
        for (qsizetype i : indexes)
            picked.push_back(items[size_t(i)]);
        // A range of text comes back as one text: characters 2 thru 4 of "hello" give "ell", not a
        // list of three.
        if (owner.kind() == ScriptValue::Kind::Text && n.kind == Kind::ElementRange) {
            QString joined;
            for (const auto& v : picked)
                joined += v.string();
            return ScriptValue::text(joined);
        }
        return ScriptValue::list(std::move(picked));
    }
    if (!owner.isObject())
        fail(ScriptErrorNumber::cantGet, QStringLiteral("Can’t get %1 of %2.").arg(cls, describe(owner)));

    // From here on the owner is a model object. Its class must declare elements of the wanted
    // class, directly, through a base class, or as a broader class that covers it; the entry found
    // supplies the key.
    const auto object = liveObject(owner);
    ScriptApplication* application = applicationOf(*object);
    const ScriptDictionary* dict = application ? application->dictionary() : nullptr;
    const ScriptClassDef* ownerClass = dict ? dict->classForObjectClass(object->className()) : nullptr;
    const ScriptClassDef* elementClass = dict ? dict->classByTerm(cls) : nullptr;
    const ScriptElementDef* element = (dict && elementClass) ? dict->element(ownerClass, elementClass) : nullptr;
    if (!element)
        fail(ScriptErrorNumber::cantGet, QStringLiteral("Can’t get %1 of %2.").arg(elementClass ? elementClass->plural : cls, describe(owner)));
    const QString key = element->key;
    // Null when the element class has no "name" property; lookups by name then find nothing.
    const ScriptPropertyDef* nameProperty = dict->property(elementClass, QStringLiteral("name"));

    ScriptValue::List refs;
    // Counting, selecting and fetching happen in one main-thread block, so the indexes are used
    // with the same collection they were computed for. The selector expressions are evaluated in
    // here as well.
    ScriptThreading::runOnMainThread([&] {
        const qsizetype count = object->scriptingCount(key);
        // Goes through the elements in order and ignores case, so the first of several equal names
        // is taken.
        auto nameIndex = [&](const QString& name) -> qsizetype {
            for (qsizetype i = 0; i < count; ++i) {
                QVariant v;
                const auto child = object->scriptingObjectAt(key, i);
                if (child && nameProperty && child->scriptingValue(nameProperty->key, &v)
                    && v.toString().compare(name, Qt::CaseInsensitive) == 0)
                    return i;
            }
            return -1;
        };
        const auto indexes = select(std::max<qsizetype>(count, 0), nameIndex);
        // The owner's specifier is preferred because it keeps the path by which the script reached
        // the owner.
        ScriptSpecifierRef ownerSpecifier = owner.specifier() ? owner.specifier() : object->objectSpecifier();
        for (qsizetype i : indexes) {
            auto child = object->scriptingObjectAt(key, i);
            if (!child)
                fail(ScriptErrorNumber::cantGet, QStringLiteral("Can’t get %1 %2 of %3.").arg(cls).arg(i + 1).arg(describe(owner)));
            // A child that does not know its container is told now, because delete and duplicate
            // later ask the object itself where it belongs.
            if (!child->scriptingContainer())
                child->setScriptingContainer(object, key);
            // The reference is by position, counted from 1, even if the element was found by name.
            refs.push_back(ScriptValue::object(child, ScriptSpecifier::index(ownerSpecifier, key, elementClass->term, i + 1)));
        }
    });
    if (!many)
        return refs.front();
    return ScriptValue::list(std::move(refs));
}

// Fetches the candidates, evaluates the condition once for each with that candidate as the
// implicit target, and keeps those for which it is true. Only then does the position in the base
// reference pick from the matches, so `first` means the first match.
ScriptValue ScriptInterpreter::evalWhose(const ScriptNode& n)
{
    const ScriptNode& base = *n.kids[0];
    // The candidates: every element of the base reference's class and container.
    ScriptNode every;
    // A temporary node lets evalElements do the fetching with the same class and dictionary as the
    // written reference.
    every.kind = Kind::ElementEvery;
    every.name = base.name;
    every.dictionary = base.dictionary;
    every.application = base.application;
    const ScriptValue owner = container(base, 0);
    // Evaluate "every <class> of <owner>" without evaluating the owner again.
    auto literal = std::make_unique<ScriptNode>();
    literal->kind = Kind::Literal;
    literal->value = owner;
    every.kids.push_back(std::move(literal));
    const ScriptValue candidates = evalElements(every);
    ScriptValue::List matches;
    for (const auto& candidate : candidates.toList()) {
        // Makes the candidate what `it` and bare property names refer to. The entry has to be
        // popped on each path below, or later expressions would read from the wrong object.
        m_its.push_back(candidate);
        bool keep = false;
        try {
            keep = eval(*n.kids[1]).toBoolean();
        } catch (const ScriptException& e) {
            m_its.pop_back();
            // A candidate that lacks the property in the condition simply does not match. Other
            // errors come from the condition itself and end the command.
            if (e.error.number != ScriptErrorNumber::cantGet && e.error.number != ScriptErrorNumber::invalidIndex)
                throw;
            continue;
        }
        m_its.pop_back();
        if (keep)
            matches.push_back(candidate);
    }
    // `every … whose` may match nothing and then yields an empty list; a single reference without
    // a match is an error, which `exists` turns into false.
    if (base.kind == Kind::ElementEvery)
        return ScriptValue::list(std::move(matches));
    if (matches.empty())
        fail(ScriptErrorNumber::cantGet, QStringLiteral("Can’t get %1 whose … of %2.").arg(base.name, describe(owner)));
    switch (base.position) {
    case ScriptNode::Last: return matches.back();
    // The same rule as for plain positions: of 4 matches the second is taken.
    case ScriptNode::Middle: return matches[(matches.size() - 1) / 2];
    case ScriptNode::Some: return matches[size_t(QRandomGenerator::global()->bounded(qint64(matches.size())))];
    default: return matches.front();
    }
}

// Counts elements of an object without fetching them; other operands are evaluated in full and
// then measured.
ScriptValue ScriptInterpreter::evalCount(const ScriptNode& n)
{
    const ScriptNode& operand = *n.kids[0];
    if (operand.kind == Kind::ElementEvery) {
        // `number of documents`: ask the container for its count.
        const ScriptValue owner = container(operand, 0);
        if (owner.isObject()) {
            const auto object = liveObject(owner);
            ScriptApplication* application = applicationOf(*object);
            const ScriptDictionary* dict = application ? application->dictionary() : nullptr;
            const ScriptClassDef* elementClass = dict ? dict->classByTerm(operand.name) : nullptr;
            const ScriptElementDef* element = elementClass ? dict->element(dict->classForObjectClass(object->className()), elementClass) : nullptr;
            if (!element)
                fail(ScriptErrorNumber::cantGet, QStringLiteral("Can’t get every %1 of %2.").arg(operand.name, describe(owner)));
            qsizetype count = 0;
            ScriptThreading::runOnMainThread([&] { count = object->scriptingCount(element->key); });
            // A negative count from the object is treated as none, as evalElements does.
            return ScriptValue::integer(std::max<qsizetype>(count, 0));
        }
    }
    // Records count their fields and text its characters. Values that have no size end in the
    // default.
    const ScriptValue v = eval(operand);
    switch (v.kind()) {
    case ScriptValue::Kind::List: return ScriptValue::integer(qint64(v.listData()->size()));
    case ScriptValue::Kind::Record: return ScriptValue::integer(qint64(v.recordData()->size()));
    case ScriptValue::Kind::Text: return ScriptValue::integer(v.string().size());
    default: fail(ScriptErrorNumber::cantCoerce, QStringLiteral("Can’t count %1.").arg(describe(v)));
    }
}

// Runs one configured command and returns its result, for every receiver that evalCommand picks.
ScriptValue ScriptInterpreter::executeCommand(const std::shared_ptr<ScriptCommand>& command)
{
    // The observer is told before the command runs, so commands that fail afterwards are recorded
    // too.
    if (m_options.record)
        if (auto observer = m_environment.observer())
            ScriptThreading::runOnMainThread([&] { observer->willExecute(*command); });
    ScriptValue result;
    ScriptThreading::runOnMainThread([&] { result = command->performDefaultImplementation(); });
    // A suspended command finishes later, so the value above does not count. Waiting happens
    // outside the main-thread block, which leaves the main thread free meanwhile.
    if (command->isSuspended())
        return command->waitState()->wait(currentTimeout());
    // Zero stands for success; a number without a text gets the standard message. This is read
    // only for a command that did not suspend.
    if (const int number = command->scriptErrorNumber()) {
        const QString text = command->scriptErrorString();
        fail(number, text.isEmpty() ? ScriptError::defaultMessage(number) : text);
    }
    return result;
}

// Evaluates and converts the arguments, checks the required ones, then finds the receiver and runs
// the command. Everything is checked before the first command object is made, so a bad argument
// has no effect on the application.
ScriptValue ScriptInterpreter::evalCommand(const ScriptNode& n)
{
    const ScriptCommandDef* def = n.command;
    ScriptApplication* application = n.application ? n.application : currentApplication();
    if (!def || !application)
        fail(ScriptErrorNumber::notUnderstood, QStringLiteral("The command isn’t understood."));
    const ScriptDictionary* dict = application->dictionary();

    // Child 0 is the direct parameter and may be absent; the labelled argument for keys[i] is
    // child i + 1.
    ScriptValue direct;
    if (const ScriptNode* d = n.kid(0))
        direct = coerceToType(eval(*d), def->directType, dict);
    else if (def->hasDirectParameter && !def->directOptional)
        fail(ScriptErrorNumber::missingParameter, QStringLiteral("Some parameter is missing for %1.").arg(def->term));
    QHash<QString, ScriptValue> arguments;
    for (int i = 0; i < n.keys.size(); ++i) {
        const QString& key = n.keys[i];
        const ScriptParameterDef* param = nullptr;
        for (const auto& p : def->parameters)
            if (p.key == key)
                param = &p;
        // A key the definition does not list has an empty type, and coerceToType then passes the
        // value through unchanged.
        arguments.insert(key, coerceToType(eval(*n.kids[size_t(i) + 1]), param ? param->type : QString(), dict));
    }
    for (const auto& p : def->parameters)
        if (!p.optional && !arguments.contains(p.key))
            fail(ScriptErrorNumber::missingParameter, QStringLiteral("Some parameter is missing for %1: %2.").arg(def->term, p.term));
    // Handlers convert what they are given; nothing self-referential reaches them.
    direct.checkTransferable();
    for (const ScriptValue& argument : std::as_const(arguments))
        argument.checkTransferable();

    // Builds a fresh command for each execution, since a command holds the state of one run: its
    // error, its result and whether it is suspended.
    auto makeCommand = [&](std::shared_ptr<ScriptableObject> receiver) {
        std::shared_ptr<ScriptCommand> command;
        if (def->kind == ScriptCommandDef::Kind::CommandClass) {
            // The registry returns nothing if it cannot create a command under that name; the
            // script then sees the command as not available.
            command = ClassRegistry::shared().create<ScriptCommand>(def->className);
            if (!command)
                fail(ScriptErrorNumber::notUnderstood, QStringLiteral("The “%1” command is not available.").arg(def->term));
        } else {
            command = std::make_shared<ScriptCommand>();
        }
        command->configure(def, application, std::move(receiver), direct, arguments);
        return command;
    };
    // A command class does its own work, so no receiver is searched for and a list reaches it
    // whole as the direct parameter.
    if (def->kind == ScriptCommandDef::Kind::CommandClass)
        return executeCommand(makeCommand(nullptr));

    // The receiver: the direct parameter's object(s), else the argument the
    // dictionary names, else the tell target.
    if (direct.isObject())
        return executeCommand(makeCommand(liveObject(direct)));
    if (direct.kind() == ScriptValue::Kind::List && !direct.listData()->empty()
        && std::all_of(direct.listData()->begin(), direct.listData()->end(), [](const ScriptValue& v) { return v.isObject(); })) {
        // The command runs once for each object, in list order, and the results are collected. An
        // error ends the series, with the earlier objects already processed.
        ScriptValue::List results;
        for (const auto& item : *direct.listData()) {
            auto command = makeCommand(liveObject(item));
            // Configured a second time so that the command sees its single object as the direct
            // parameter; makeCommand has given it the whole list.
            command->configure(def, application, liveObject(item), item, arguments);
            results.push_back(executeCommand(command));
        }
        return ScriptValue::list(std::move(results));
    }
    if (!def->receiverKey.isEmpty() && arguments.value(def->receiverKey).isObject())
        return executeCommand(makeCommand(liveObject(arguments.value(def->receiverKey))));
    const ScriptValue target = implicitTarget();
    std::shared_ptr<ScriptableObject> receiver = target.isObject() ? liveObject(target) : application->root();
    // If the application's dictionary does not know the tell target's class, the command goes to
    // the application's root instead.
    if (receiver && application->dictionary() && !application->dictionary()->classForObjectClass(receiver->className()))
        receiver = application->root();
    return executeCommand(makeCommand(receiver));
}

// Carries out make, duplicate and delete, which the engine provides itself for any application
// with a dictionary. The steps are shared as far as possible: read the arguments, find the place,
// report to the observer, then act on the containers.
ScriptValue ScriptInterpreter::evalStandard(const ScriptNode& n)
{
    ScriptApplication* application = n.application ? n.application : currentApplication();
    if (!application || !application->dictionary())
        fail(ScriptErrorNumber::notUnderstood, QStringLiteral("“%1” needs an application to talk to.").arg(n.name));
    const ScriptDictionary* dict = application->dictionary();
    const ScriptCommandDef& def = *n.command;

    const ScriptNode* directNode = n.kid(0);
    const ScriptNode* locationNode = nullptr;
    QHash<QString, ScriptValue> arguments;
    for (int i = 0; i < n.keys.size(); ++i) {
        const ScriptNode& value = *n.kids[size_t(i) + 1];
        if (n.keys[i] == QLatin1String("at") || n.keys[i] == QLatin1String("to")) {
            // The place is kept as a node and not evaluated, because `end of X` as an ordinary
            // expression would return X's last item instead of naming a position.
            locationNode = &value;
            continue;
        }
        arguments.insert(n.keys[i], eval(value));
    }
    for (const ScriptValue& argument : std::as_const(arguments))
        argument.checkTransferable();
    // Insertion location: `end of X` / `beginning of X` / an object.
    std::shared_ptr<ScriptableObject> into;
    ScriptValue intoRef;
    bool atBeginning = false;
    if (locationNode) {
        const ScriptNode* containerNode = locationNode;
        if (locationNode->kind == Kind::EndOf || locationNode->kind == Kind::BeginningOf) {
            atBeginning = locationNode->kind == Kind::BeginningOf;
            containerNode = locationNode->kids[0].get();
            // `end of labels of theLayer` names the layer's list of labels:
            // the new object goes into the layer.
            if (containerNode->kind == Kind::ElementEvery && containerNode->kid(0))
                containerNode = containerNode->kid(0);
        }
        intoRef = eval(*containerNode);
        if (!intoRef.isObject())
            fail(ScriptErrorNumber::cantGet, QStringLiteral("Can’t make or move anything at %1.").arg(describe(intoRef)));
        into = liveObject(intoRef);
        // The observer gets the container under the same label the script used, `at` or `to`.
        arguments.insert(n.keys.contains(QStringLiteral("at")) ? QStringLiteral("at") : QStringLiteral("to"), intoRef);
    }
    const ScriptValue properties = arguments.value(QStringLiteral("properties"));
    // Checked before anything is made or copied, so a wrong type here leaves the document as it
    // was.
    if (!properties.isMissing() && properties.kind() != ScriptValue::Kind::Record)
        fail(ScriptErrorNumber::cantCoerce, QStringLiteral("Can’t make %1 into type record.").arg(describe(properties)));

    auto applyProperties = [&](const std::shared_ptr<ScriptableObject>& object, ScriptApplication* app) {
        if (properties.isMissing())
            return;
        const ScriptClassDef* cls = dict->classForObjectClass(object->className());
        for (const auto& field : *properties.recordData()) {
            // A record field may be stored under a property key or under the term as written, so
            // both are tried, the key first.
            const ScriptPropertyDef* prop = dict->propertyByKey(cls, field.key);
            if (!prop)
                prop = dict->property(cls, field.key);
            if (!prop)
                fail(ScriptErrorNumber::cantSet, QStringLiteral("Can’t set %1 of the new %2.").arg(field.label, cls ? cls->term : QStringLiteral("object")));
            setObjectProperty(object, {}, prop->term, prop->key, *field.value, app);
        }
    };
    // The container's class decides under which key the object is stored, and a container that
    // declares no fitting element is refused. The result refers to the object by its new position.
    auto insert = [&](const std::shared_ptr<ScriptableObject>& container, const ScriptValue& containerRef,
                      const std::shared_ptr<ScriptableObject>& object, bool beginning) -> ScriptValue {
        const ScriptClassDef* containerClass = dict->classForObjectClass(container->className());
        const ScriptClassDef* objectClass = dict->classForObjectClass(object->className());
        const ScriptElementDef* element = dict->element(containerClass, objectClass);
        if (!element)
            fail(ScriptErrorNumber::handlerFailed, QStringLiteral("Can’t put a %1 into %2.")
                     .arg(objectClass ? objectClass->term : object->className(), describe(containerRef)));
        qsizetype index = 0;
        bool ok = false;
        ScriptSpecifierRef containerSpecifier = containerRef.specifier();
        ScriptThreading::runOnMainThread([&] {
            // The end position is the current count: with 3 elements the new one gets index 3, and
            // the reference built below says 4.
            index = beginning ? 0 : std::max<qsizetype>(container->scriptingCount(element->key), 0);
            ok = container->insertScriptingObject(element->key, object, index);
            // Set only if the container did not do it during the insertion, since liveObject and a
            // later delete depend on the link.
            if (ok && !object->scriptingContainer())
                object->setScriptingContainer(container, element->key);
            if (!containerSpecifier)
                containerSpecifier = container->objectSpecifier();
        });
        if (!ok)
            fail(ScriptErrorNumber::handlerFailed, QStringLiteral("Can’t put a %1 into %2.")
                     .arg(objectClass ? objectClass->term : object->className(), describe(containerRef)));
        return ScriptValue::object(object, ScriptSpecifier::index(containerSpecifier, element->key, objectClass ? objectClass->term : QString(), index + 1));
    };
    // Fills a command only to show it to the observer; it is never performed, because the work is
    // done right here.
    auto record = [&](std::shared_ptr<ScriptableObject> receiver, const ScriptValue& direct) {
        auto command = std::make_shared<ScriptCommand>();
        command->configure(&def, application, std::move(receiver), direct, arguments);
        if (m_options.record)
            if (auto observer = m_environment.observer())
                ScriptThreading::runOnMainThread([&] { observer->willExecute(*command); });
    };

    if (n.name == QLatin1String("make")) {
        // The class may follow `new` or stand directly after make. The direct form is evaluated
        // only if `new` gave no class.
        ScriptValue cls = arguments.value(QStringLiteral("new"));
        if (cls.kind() != ScriptValue::Kind::Class && directNode)
            cls = eval(*directNode);
        if (cls.kind() != ScriptValue::Kind::Class)
            fail(ScriptErrorNumber::missingParameter, QStringLiteral("Some parameter is missing for make: new."));
        const ScriptClassDef* classDef = dict->classByTerm(cls.string());
        // Without a place the object goes into the implicit target, so make inside a tell block
        // adds to the block's target; failing that, into the application's root.
        if (!into) {
            const ScriptValue target = implicitTarget();
            intoRef = target.isObject() ? target : ScriptValue::object(application->root(), application->root() ? application->root()->objectSpecifier() : nullptr);
            into = liveObject(intoRef);
        }
        record(into, cls);
        std::shared_ptr<ScriptableObject> object;
        // An unknown class leaves the object null, which the check below reports in the same way
        // as a class the registry cannot create.
        if (classDef)
            ScriptThreading::runOnMainThread([&] { object = ClassRegistry::shared().create<ScriptableObject>(classDef->className); });
        if (!object)
            fail(ScriptErrorNumber::handlerFailed, QStringLiteral("Can’t make a new %1.").arg(cls.string()));
        // Properties are set before the insertion: the container receives a finished object, and
        // if a property is refused nothing has been added.
        applyProperties(object, application);
        return insert(into, intoRef, object, atBeginning);
    }

    // Duplicate and delete both work on a list of references, and a single object is treated as a
    // list of one. Each entry must be an object, and that is checked before the first one is
    // touched.
    const ScriptValue direct = directNode ? eval(*directNode) : ScriptValue();
    std::vector<ScriptValue> refs;
    for (const auto& v : direct.toList())
        if (v.isObject())
            refs.push_back(v);
        else if (!v.isMissing() || directNode)
            fail(ScriptErrorNumber::cantCoerce, QStringLiteral("Can’t make %1 into type reference.").arg(describe(v)));
    if (!directNode)
        fail(ScriptErrorNumber::missingParameter, QStringLiteral("Some parameter is missing for %1.").arg(n.name));

    if (n.name == QLatin1String("duplicate")) {
        record(nullptr, direct);
        ScriptValue::List copies;
        // Each original is copied, adjusted and inserted before the next is looked at, so an error
        // leaves the earlier copies in place.
        for (const auto& ref : refs) {
            const auto original = liveObject(ref);
            std::shared_ptr<ScriptableObject> copy;
            ScriptThreading::runOnMainThread([&] { copy = original->scriptingCopy(); });
            if (!copy)
                fail(ScriptErrorNumber::handlerFailed, QStringLiteral("Can’t duplicate %1.").arg(describe(ref)));
            applyProperties(copy, application);
            std::shared_ptr<ScriptableObject> target = into;
            ScriptValue targetRef = intoRef;
            // Without `to` a copy goes to the end of its original's own container. The place is
            // looked up anew for each original, since they may lie in different containers.
            if (!target) {
                ScriptThreading::runOnMainThread([&] {
                    target = original->scriptingContainer();
                    if (target)
                        targetRef = ScriptValue::object(target, target->objectSpecifier());
                });
                if (!target)
                    fail(ScriptErrorNumber::cantGet, QStringLiteral("Can’t get the container of %1.").arg(describe(ref)));
            }
            copies.push_back(insert(target, targetRef, copy, atBeginning));
        }
        // The shape of the result follows the operand: one object gives one reference, while a
        // list gives a list even if it holds a single object.
        return copies.size() == 1 && direct.isObject() ? copies.front() : ScriptValue::list(std::move(copies));
    }

    // delete: highest index first within each container, so the earlier indexes stay valid.
    record(nullptr, direct);
    // Where one object lies, noted for each object before the first removal; afterwards the
    // indexes of its neighbours shift.
    struct Removal {
        std::shared_ptr<ScriptableObject> container;
        QString key;
        qsizetype index;
        ScriptValue ref;
    };
    std::vector<Removal> removals;
    for (const auto& ref : refs) {
        const auto object = liveObject(ref);
        ScriptThreading::runOnMainThread([&] {
            auto owner = object->scriptingContainer();
            const QString key = object->scriptingContainerKey();
            const qsizetype index = owner ? owner->scriptingIndexOf(key, object.get()) : -1;
            removals.push_back({owner, key, index, ref});
        });
        // A negative index means that the object has no container or is not found in it. The error
        // comes before anything has been removed.
        if (removals.back().index < 0)
            fail(ScriptErrorNumber::cantGet, QStringLiteral("Can’t delete %1.").arg(describe(ref)));
    }
    // Groups the removals by container and key and puts higher indexes first. Deleting indexes 1
    // and 4 of one list removes 4, then 1; the other way round, the old index 4 would have moved
    // to 3.
    std::stable_sort(removals.begin(), removals.end(), [](const Removal& a, const Removal& b) {
        if (a.container != b.container)
            return a.container.get() < b.container.get();
        if (a.key != b.key)
            return a.key < b.key;
        return a.index > b.index;
    });
    for (const auto& r : removals) {
        bool ok = false;
        ScriptThreading::runOnMainThread([&] { ok = r.container->removeScriptingObjectAt(r.key, r.index); });
        if (!ok)
            fail(ScriptErrorNumber::handlerFailed, QStringLiteral("Can’t delete %1.").arg(describe(r.ref)));
    }
    return {};
}

// Passes the text and the options, as a record, to the environment's dialog hook. The hook's
// return value is the result of the expression.
ScriptValue ScriptInterpreter::evalDialog(const ScriptNode& n)
{
    const QString text = n.kid(0) ? eval(*n.kids[0]).toText() : QString();
    ScriptValue::Record options;
    for (int i = 0; i < n.keys.size(); ++i)
        options.push_back({n.keys[i], n.keys[i], std::make_shared<ScriptValue>(eval(*n.kids[size_t(i) + 1]))});
    const auto hook = m_environment.dialogHook();
    // Without a hook there is nobody to answer, so the script sees the same error as when the user
    // cancels, and a try block can catch it.
    if (!hook)
        fail(ScriptErrorNumber::userCancelled, ScriptError::defaultMessage(ScriptErrorNumber::userCancelled));
    ScriptValue result;
    const ScriptValue optionRecord = ScriptValue::record(std::move(options));
    // The options leave the interpreter here, so a list or record that contains itself has to be
    // stopped first.
    optionRecord.checkTransferable();
    ScriptThreading::runOnMainThread([&] { result = hook(text, optionRecord); });
    return result;
}

// Runs a handler of the script in a frame of its own. Its value is what `return` gives, or else
// the result of the last statement executed.
ScriptValue ScriptInterpreter::callHandler(const ScriptNode& n)
{
    const auto it = m_program->handlers.constFind(n.name);
    if (it == m_program->handlers.constEnd())
        fail(ScriptErrorNumber::notUnderstood, QStringLiteral("«script» doesn’t understand the “%1” message.").arg(n.name));
    const ScriptHandlerDef& handler = *it;
    // The number must match exactly; there are neither default values nor surplus arguments.
    if (handler.parameters.size() != int(n.kids.size()))
        fail(ScriptErrorNumber::missingParameter, QStringLiteral("Wrong number of parameters for %1.").arg(n.name));
    // Limits the nesting of calls so that endless recursion ends in a script error that a try
    // block can handle.
    if (m_callDepth >= 200)
        fail(ScriptErrorNumber::stackOverflow, ScriptError::defaultMessage(ScriptErrorNumber::stackOverflow));
    // The arguments are evaluated before the new frame is pushed, so they still see the caller's
    // variables. The handler itself sees only its parameters and what it sets.
    Frame locals;
    for (int i = 0; i < handler.parameters.size(); ++i)
        locals.insert(handler.parameters[i], eval(*n.kids[size_t(i)]));
    ++m_callDepth;
    m_frames.push_back(&locals);
    // The caller's `result` is put aside: the handler starts without one, and its statements do
    // not show up in the caller's afterwards.
    const ScriptValue savedResult = m_result;
    m_result = {};
    ScriptValue value;
    try {
        execBlock(handler.body);
        value = m_result;
    } catch (const ScriptReturn& r) {
        value = r.value;
    } catch (...) {
        // The frame stack holds a pointer to locals, so it has to be popped before the exception
        // leaves this function and locals is destroyed. An `exit repeat` passes through here as
        // well.
        m_frames.pop_back();
        --m_callDepth;
        throw;
    }
    m_frames.pop_back();
    --m_callDepth;
    m_result = savedResult;
    return value;
}
