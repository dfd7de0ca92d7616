/*
 * Builds, converts, compares, prints, copies and frees the dynamically typed values a script works
 * with, and breaks reference cycles among them. Copying a value shares its list or record storage,
 * so a change made in place shows through every copy until deepCopy separates them. Public methods
 * mostly start a private depth-counting twin at depth 0; those that copy, check or convert to a
 * variant also carry a Walk that totals the items visited. The destructor drains nested storage
 * through a per-thread queue, and assignment relies on it by swapping the old value into a
 * temporary. Containers caught in a cycle never reach that destructor, so the collector finds them
 * by comparing use counts and empties them.
 */
#include "platform/scripting/ScriptValue.h"

#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptQuoting.h"
#include "platform/scripting/ScriptableObject.h"

#include <QUrl>

#include <cmath>
#include <functional>

// A walk over nested lists and records: bounded in depth (-2706) and in the
// items it visits, which copying and converting produce (-108).
struct ScriptValue::Walk {
    // Total over the whole walk, not per level: {1, {2, 3}} adds 2 for the outer list and 2 for
    // the inner one, giving 4. A list reached by two paths is charged twice, just as copying it
    // would produce it twice.
    std::size_t items = 0;
    // Called once per list or record, before its items are touched, so that a limit stops the work
    // before memory is reserved for it. The outermost container is depth 0, so the deepest
    // accepted depth is maxNesting - 1.
    void enter(int depth, std::size_t count)
    {
        if (depth >= ScriptLimits::maxNesting)
            ScriptLimits::stackOverflow();
        items += count;
        if (items > ScriptLimits::maxItems)
            ScriptLimits::outOfMemory();
        ScriptLimits::checkStack();
        ScriptLimits::checkCancelled();
    }
};

namespace {
// Lists and records whose last owner went while another was being freed on
// this thread: freed by the outermost release, one after another, so that
// a deeply nested value is not freed by recursion of destructors.
struct PendingRelease {
    std::vector<std::shared_ptr<ScriptValue::List>> lists;
    std::vector<std::shared_ptr<ScriptValue::Record>> records;
};
// Points at the queue on the stack of the outermost destructor running on this thread; null when
// no release is under way.
thread_local PendingRelease* t_pending = nullptr;
}

// Only the outermost destructor frees storage; those it triggers hand theirs over and return. For
// {{{1}}}, resetting the outer list destroys its item, which queues the middle list; the loop
// frees that, which queues the inner list, and the next round frees that one. The stack depth
// therefore stays the same however deep the nesting is.
ScriptValue::~ScriptValue()
{
    // Plain values and moved-from ones own no storage, so they skip the queue.
    if (!m_list && !m_record)
        return;
    if (t_pending) {
        if (m_list)
            t_pending->lists.push_back(std::move(m_list));
        if (m_record)
            t_pending->records.push_back(std::move(m_record));
        return;
    }
    PendingRelease pending;
    // Must be set before the resets below, since those already run the destructors of the items.
    t_pending = &pending;
    m_list.reset();
    m_record.reset();
    while (!pending.lists.empty() || !pending.records.empty()) {
        if (!pending.lists.empty()) {
            // Taken out of the vector before it is released: freeing it can push more entries onto
            // the same vector and move its elements.
            std::shared_ptr<List> list = std::move(pending.lists.back());
            pending.lists.pop_back();
            list.reset();  // items holding nested lists add them to `pending`
        } else {
            std::shared_ptr<Record> record = std::move(pending.records.back());
            pending.records.pop_back();
            record.reset();
        }
    }
    // Cleared before `pending` goes out of scope, or the next destructor on this thread would
    // write to a dead queue.
    t_pending = nullptr;
}

// Both assignments depend on this covering every member; a member added to the class must be added
// here too.
void ScriptValue::swap(ScriptValue& o) noexcept
{
    std::swap(m_kind, o.m_kind);
    std::swap(m_b, o.m_b);
    std::swap(m_i, o.m_i);
    std::swap(m_r, o.m_r);
    m_s.swap(o.m_s);
    m_s2.swap(o.m_s2);
    m_list.swap(o.m_list);
    m_record.swap(o.m_record);
    m_object.swap(o.m_object);
    m_specifier.swap(o.m_specifier);
}

// The old value goes through the destructor, which frees nested values
// without recursion.
ScriptValue& ScriptValue::operator=(const ScriptValue& other)
{
    if (this != &other) {
        // The copy takes its own references before the old value is let go. This matters when
        // `other` lives inside the list being replaced, as when a variable is set to one of its
        // own items.
        ScriptValue copy(other);
        swap(copy);
    }
    return *this;
}

ScriptValue& ScriptValue::operator=(ScriptValue&& other) noexcept
{
    if (this != &other) {
        // The contents are taken out first, so `other` may be an item of the storage that is
        // released when `moved` goes out of scope.
        ScriptValue moved(std::move(other));
        swap(moved);
    }
    return *this;
}

ScriptValue ScriptValue::boolean(bool b)
{
    ScriptValue v;
    v.m_kind = Kind::Boolean;
    v.m_b = b;
    return v;
}

ScriptValue ScriptValue::integer(qint64 i)
{
    ScriptValue v;
    v.m_kind = Kind::Integer;
    v.m_i = i;
    return v;
}

ScriptValue ScriptValue::real(double r)
{
    ScriptValue v;
    v.m_kind = Kind::Real;
    v.m_r = r;
    return v;
}

ScriptValue ScriptValue::number(double r)
{
    // The bound lies below 2^53 (about 9.007e15), up to which a double holds whole numbers
    // exactly, and far inside qint64, so the cast neither rounds nor overflows. 3.0 becomes
    // integer 3; 3.5, 1e16, NaN and infinity stay real.
    if (std::isfinite(r) && r == std::floor(r) && std::fabs(r) < 9.0e15)
        return integer(qint64(r));
    return real(r);
}

ScriptValue ScriptValue::text(const QString& s)
{
    if (s.size() > ScriptLimits::maxTextLength)
        ScriptLimits::outOfMemory();
    return ScriptValue(Kind::Text, s);
}

ScriptValue ScriptValue::list(List items)
{
    ScriptValue v;
    v.m_kind = Kind::List;
    // New storage, owned at first by this value alone; copies of the value then share it.
    v.m_list = std::make_shared<List>(std::move(items));
    return v;
}

ScriptValue ScriptValue::record(Record fields)
{
    ScriptValue v;
    v.m_kind = Kind::Record;
    v.m_record = std::make_shared<Record>(std::move(fields));
    return v;
}

ScriptValue ScriptValue::file(const QString& posixPath)
{
    return ScriptValue(Kind::File, posixPath);
}

ScriptValue ScriptValue::enumerator(const QString& term, const QString& value)
{
    return ScriptValue(Kind::Enumerator, term, value);
}

ScriptValue ScriptValue::classValue(const QString& term, const QString& className)
{
    return ScriptValue(Kind::Class, term, className);
}

// The value holds the object weakly, so it does not keep it alive: objectValue() may be null later
// although the kind is still Object. A null object gives missing value, not an empty reference.
ScriptValue ScriptValue::object(const std::shared_ptr<ScriptableObject>& object, ScriptSpecifierRef specifier)
{
    if (!object)
        return {};
    ScriptValue v;
    v.m_kind = Kind::Object;
    v.m_object = object;
    v.m_specifier = std::move(specifier);
    return v;
}

const ScriptValue* ScriptValue::field(const QString& key) const
{
    if (m_kind != Kind::Record)
        return nullptr;
    // Linear search in field order, ignoring case; the first match wins. The pointer leads into
    // the field's shared box, so it must not be kept once the record may drop that field.
    for (const auto& f : *m_record)
        if (f.key.compare(key, Qt::CaseInsensitive) == 0)
            return f.value.get();
    return nullptr;
}

QString ScriptValue::typeName() const
{
    switch (m_kind) {
    case Kind::Missing: return QStringLiteral("missing value");
    case Kind::Boolean: return QStringLiteral("boolean");
    case Kind::Integer: return QStringLiteral("integer");
    case Kind::Real: return QStringLiteral("real");
    case Kind::Text: return QStringLiteral("text");
    case Kind::List: return QStringLiteral("list");
    case Kind::Record: return QStringLiteral("record");
    case Kind::File: return QStringLiteral("file");
    case Kind::Enumerator: return QStringLiteral("constant");
    case Kind::Class: return QStringLiteral("class");
    case Kind::Object: return QStringLiteral("reference");
    }
    return {};
}

namespace {
// Texts cross between the script's thread and the model's as copies: a
// text shared across them and freed last inside Qt's own (uninstrumented)
// code is a hand-over the thread sanitizer cannot see.
QString ownText(const QString& s)
{
    // Building from the raw characters allocates new storage, where copying the QString would only
    // share the old one. A null text stays null instead of turning into an empty one.
    return s.isNull() ? QString() : QString(s.constData(), s.size());
}

// Uses the abbreviated form because the value may be huge or hold itself, and building the message
// must not raise an error of its own. Being noreturn, it can end branches of coercedAt that have
// nothing to return.
[[noreturn]] void cantCoerce(const ScriptValue& v, const QString& type)
{
    throw ScriptException(ScriptErrorNumber::cantCoerce,
                          QStringLiteral("Can’t make %1 into type %2.").arg(v.abbreviatedDisplayString(), type));
}

QString realText(double r)
{
    if (!std::isfinite(r))
        return std::isnan(r) ? QStringLiteral("NaN") : (r > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
    QString s = QString::number(r, 'g', 15);
    // Keeps a real recognisable as one: 3.0 prints as "3" and gets ".0", while 2.5 and 1e+20 are
    // left as they are.
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')))
        s += QStringLiteral(".0");
    return s;
}

// Accepts surrounding spaces. Returns false and leaves `out` untouched for text that is empty, not
// a number or not finite.
bool parseNumber(const QString& text, ScriptValue* out)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    const qint64 i = t.toLongLong(&ok);
    if (ok) {
        *out = ScriptValue::integer(i);
        return true;
    }
    const double r = t.toDouble(&ok);  // QString::toDouble is C-locale
    if (ok && std::isfinite(r)) {
        *out = ScriptValue::real(r);
        return true;
    }
    return false;
}
}

// These four coerce first and then read the member that belongs to the target kind, so a failed
// coercion throws instead of returning a default such as 0 or false.
bool ScriptValue::toBoolean() const { return coerced(QStringLiteral("boolean")).m_b; }
qint64 ScriptValue::toInteger() const { return coerced(QStringLiteral("integer")).m_i; }
double ScriptValue::toReal() const { return coerced(QStringLiteral("real")).realValue(); }
QString ScriptValue::toText() const { return coerced(QStringLiteral("text")).m_s; }

// Returns a new vector, but nested lists in it still share storage with the original. A record
// yields its field values in order, without keys; other kinds, missing value included, become a
// list of one.
ScriptValue::List ScriptValue::toList() const
{
    if (m_kind == Kind::List)
        return *m_list;
    if (m_kind == Kind::Record) {
        List items;
        for (const auto& f : *m_record)
            items.push_back(*f.value);
        return items;
    }
    return List{*this};
}

ScriptValue ScriptValue::coerced(const QString& type) const
{
    return coercedAt(type, 0);
}

// Runs in stages: exact matches on lower-case names, then the names that accept anything, then
// unwrapping of one-item lists, then the rules per target type. `depth` counts the lists already
// unwrapped or joined around this value. An unknown type name ends in the cantCoerce at the
// bottom.
ScriptValue ScriptValue::coercedAt(const QString& typeIn, int depth) const
{
    // Already of the type (the common case of typed properties and arguments).
    switch (m_kind) {
    case Kind::Real:
        if (typeIn == QLatin1String("real") || typeIn == QLatin1String("number"))
            return *this;
        break;
    case Kind::Integer:
        if (typeIn == QLatin1String("integer") || typeIn == QLatin1String("number"))
            return *this;
        break;
    case Kind::Text:
        if (typeIn == QLatin1String("text"))
            return *this;
        break;
    case Kind::Boolean:
        if (typeIn == QLatin1String("boolean"))
            return *this;
        break;
    default: break;
    }
    // Left until here so that the matches above allocate no string. From this point on
    // comparisons, and the type named in errors, use lower case.
    const QString type = typeIn.toLower();
    if (type.isEmpty() || type == QLatin1String("any") || type == QLatin1String("anything")
        || type == QLatin1String("item"))
        return *this;
    // A one-item list coerces as its item.
    if (m_kind == Kind::List && type != QLatin1String("list") && m_list->size() == 1) {
        // A list whose only item is itself would unwrap for ever without this check. {{"5"}} as
        // integer unwraps at depths 0 and 1, then parses the text at depth 2. If that fails, the
        // error names the inner item, not the list.
        if (depth >= ScriptLimits::maxNesting)
            ScriptLimits::stackOverflow();
        ScriptLimits::checkStack();
        return m_list->front().coercedAt(type, depth + 1);
    }

    if (type == QLatin1String("boolean")) {
        switch (m_kind) {
        case Kind::Boolean: return *this;
        case Kind::Integer:
            // Only 0 and 1 count as truth values; 2 falls through to the error.
            if (m_i == 0 || m_i == 1)
                return boolean(m_i == 1);
            break;
        case Kind::Text:
            if (m_s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
                || m_s.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)
                return boolean(true);
            if (m_s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0
                || m_s.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0)
                return boolean(false);
            break;
        case Kind::Enumerator:
            if (m_s.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)
                return boolean(true);
            if (m_s.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0)
                return boolean(false);
            break;
        default: break;
        }
        cantCoerce(*this, type);
    }
    if (type == QLatin1String("integer")) {
        switch (m_kind) {
        case Kind::Integer: return *this;
        case Kind::Real:
            // The bound is just below 2^63 (about 9.22e18), so the rounded result fits qint64.
            // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
            if (std::isfinite(m_r) && std::fabs(m_r) < 9.2e18)
                return integer(qint64(std::llround(m_r)));
            break;
        case Kind::Text: {
            ScriptValue n;
            // `n` is now an integer or a real, so the second coercion cannot come back to this
            // branch. "2.6" becomes real 2.6, then integer 3.
            if (parseNumber(m_s, &n))
                return n.coerced(type);
            break;
        }
        default: break;
        }
        cantCoerce(*this, type);
    }
    if (type == QLatin1String("real") || type == QLatin1String("number")) {
        switch (m_kind) {
        // "number" leaves an integer as it is; "real" converts it, which can round beyond 2^53.
        case Kind::Integer: return type == QLatin1String("number") ? *this : real(double(m_i));
        case Kind::Real: return *this;
        case Kind::Text: {
            ScriptValue n;
            if (parseNumber(m_s, &n))
                return type == QLatin1String("number") ? n : real(n.realValue());
            break;
        }
        default: break;
        }
        cantCoerce(*this, type);
    }
    if (type == QLatin1String("text") || type == QLatin1String("string") || type == QLatin1String("unicode text")) {
        switch (m_kind) {
        case Kind::Text: return *this;
        case Kind::Integer: return text(QString::number(m_i));
        case Kind::Real: return text(realText(m_r));
        case Kind::Boolean: return text(m_b ? QStringLiteral("true") : QStringLiteral("false"));
        case Kind::File: return text(m_s);
        // Prefers the value and falls back to the term when there is no value, the same choice
        // variantAt makes.
        case Kind::Enumerator: return text(m_s2.isEmpty() ? m_s : m_s2);
        case Kind::Class: return text(m_s);
        case Kind::List: {
            // Nested lists join too: walk them without recursion into
            // themselves or past the size of a text.
            QString joined;
            // Items are joined without a separator: {1, {"a", 2.5}} gives "1a2.5", and an empty
            // list gives empty text. An item with no text form, such as a record or missing value,
            // fails the whole coercion. One Walk serves all levels, so its item total covers the
            // complete join.
            Walk walk;
            std::function<void(const ScriptValue&, int)> join = [&](const ScriptValue& list, int level) {
                walk.enter(level, list.m_list->size());
                for (const auto& item : *list.m_list) {
                    if (item.m_kind == Kind::List)
                        join(item, level + 1);
                    else
                        joined += item.coercedAt(type, level + 1).m_s;
                    // Tested after each item rather than at the end, so a list that expands
                    // enormously stops soon after passing the limit.
                    if (joined.size() > ScriptLimits::maxTextLength)
                        ScriptLimits::outOfMemory();
                }
            };
            // Starts at the current depth, so lists unwrapped on the way here still count towards
            // the nesting limit.
            join(*this, depth);
            return text(joined);
        }
        default: break;
        }
        cantCoerce(*this, type);
    }
    // A list comes back sharing its storage, so appending to the result also changes the original.
    if (type == QLatin1String("list"))
        return m_kind == Kind::List ? *this : list(toList());
    if (type == QLatin1String("record")) {
        if (m_kind == Kind::Record)
            return *this;
        cantCoerce(*this, type);
    }
    if (type == QLatin1String("file") || type == QLatin1String("posix file") || type == QLatin1String("alias")) {
        if (m_kind == Kind::File)
            return *this;
        if (m_kind == Kind::Text)
            return file(m_s);
        cantCoerce(*this, type);
    }
    if (type == QLatin1String("reference") || type == QLatin1String("specifier")) {
        if (m_kind == Kind::Object)
            return *this;
        cantCoerce(*this, type);
    }
    cantCoerce(*this, type);
}

bool ScriptValue::equals(const ScriptValue& o) const
{
    return equalsAt(o, 0);
}

bool ScriptValue::equalsAt(const ScriptValue& o, int depth) const
{
    if (isNumber() && o.isNumber()) {
        // Two integers are compared as integers because distinct large ones can become the same
        // double: 9007199254740993 and 9007199254740992 would look equal.
        if (m_kind == Kind::Integer && o.m_kind == Kind::Integer)
            return m_i == o.m_i;
        return realValue() == o.realValue();
    }
    if (m_kind != o.m_kind) {
        // An enumerator equals its value text (labels' types read as text in scripts).
        if (m_kind == Kind::Enumerator && o.m_kind == Kind::Text)
            return o.m_s.compare(m_s, Qt::CaseInsensitive) == 0 || o.m_s.compare(m_s2, Qt::CaseInsensitive) == 0;
        // Swaps the sides so that the rule above handles it; the enumerator is then on the left,
        // so this cannot bounce back.
        if (o.m_kind == Kind::Enumerator && m_kind == Kind::Text)
            return o.equals(*this);
        return false;
    }
    switch (m_kind) {
    case Kind::Missing: return true;
    case Kind::Boolean: return m_b == o.m_b;
    case Kind::Text:
    case Kind::Enumerator:
    // Enumerators and classes compare by term only, ignoring m_s2. File paths, below, are compared
    // with case.
    case Kind::Class: return m_s.compare(o.m_s, Qt::CaseInsensitive) == 0;
    case Kind::File: return m_s == o.m_s;
    case Kind::List: {
        // Besides saving time, this lets a list that holds itself equal itself without a walk.
        if (m_list == o.m_list)
            return true;
        if (m_list->size() != o.m_list->size())
            return false;
        // Two separate lists that each hold themselves never reach the shortcut above; they
        // descend in step until this limit ends it.
        if (depth >= ScriptLimits::maxNesting)
            ScriptLimits::stackOverflow();
        ScriptLimits::checkStack();
        ScriptLimits::checkCancelled();
        for (size_t i = 0; i < m_list->size(); ++i)
            if (!(*m_list)[i].equalsAt((*o.m_list)[i], depth + 1))
                return false;
        return true;
    }
    case Kind::Record: {
        if (m_record == o.m_record)
            return true;
        if (m_record->size() != o.m_record->size())
            return false;
        if (depth >= ScriptLimits::maxNesting)
            ScriptLimits::stackOverflow();
        ScriptLimits::checkStack();
        ScriptLimits::checkCancelled();
        // Fields are matched by key, so order does not matter: {a:1, b:2} equals {b:2, a:1}.
        // Labels are not compared.
        for (const auto& f : *m_record) {
            const ScriptValue* other = o.field(f.key);
            if (!other || !f.value->equalsAt(*other, depth + 1))
                return false;
        }
        return true;
    }
    case Kind::Object: {
        // Identity of live objects. Once the object is gone, the reference equals nothing, not
        // even a copy of itself.
        const auto a = m_object.lock();
        return a && a == o.m_object.lock();
    }
    default: return false;
    }
}

// Use only the sign of the result, since comparing texts may return values other than -1, 0 and 1.
int ScriptValue::compare(const ScriptValue& o) const
{
    if (isNumber() && o.isNumber()) {
        if (m_kind == Kind::Integer && o.m_kind == Kind::Integer)
            return m_i < o.m_i ? -1 : (m_i > o.m_i ? 1 : 0);
        const double a = realValue(), b = o.realValue();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    if (m_kind == Kind::Text && o.m_kind == Kind::Text)
        return m_s.compare(o.m_s, Qt::CaseInsensitive);
    // When one side is a number, the text side is converted: 10 against "9" compares 10 with 9 and
    // is greater, while "10" against "9" compares as text and is less. A text that is no number
    // throws.
    if (isNumber() && o.m_kind == Kind::Text)
        return compare(o.coerced(QStringLiteral("number")));
    if (m_kind == Kind::Text && o.isNumber())
        return text(m_s).coerced(QStringLiteral("number")).compare(o);
    throw ScriptException(ScriptErrorNumber::cantCoerce,
                          QStringLiteral("Can’t compare %1 with %2.").arg(abbreviatedDisplayString(), o.abbreviatedDisplayString()));
}

QString ScriptValue::displayString() const
{
    QString out;
    appendDisplay(out, 0, false);
    return out;
}

QString ScriptValue::abbreviatedDisplayString() const
{
    QString out;
    appendDisplay(out, 0, true);
    return out;
}

namespace {
// Containers at depths 0 to 7 are written out and deeper ones become "{…}". The length below is a
// threshold tested between items, and the cut for a single long text, not a cap on the result.
constexpr int abbreviatedDepth = 8;
constexpr qsizetype abbreviatedLength = 300;
}

// All levels append to the same string, so the length tests see everything written so far, not
// just the current level.
void ScriptValue::appendDisplay(QString& out, int depth, bool abbreviated) const
{
    switch (m_kind) {
    case Kind::Missing: out += QStringLiteral("missing value"); return;
    case Kind::Boolean: out += m_b ? QStringLiteral("true") : QStringLiteral("false"); return;
    case Kind::Integer: out += QString::number(m_i); return;
    case Kind::Real: out += realText(m_r); return;
    case Kind::Text:
        // The text is cut before it is quoted, so the cut cannot fall inside the quoted form.
        if (abbreviated && m_s.size() > abbreviatedLength)
            out += appleScriptQuoted(m_s.left(abbreviatedLength) + QStringLiteral("…"));
        else
            out += appleScriptQuoted(m_s);
        break;
    case Kind::File: out += QStringLiteral("file ") + appleScriptQuoted(m_s); return;
    case Kind::Enumerator:
    case Kind::Class: out += m_s; return;
    case Kind::List:
    case Kind::Record: {
        // The short form cuts where the full form raises an error. A list holding itself prints
        // eight opening braces, then "{…}", then closes them.
        if (abbreviated && (depth >= abbreviatedDepth || out.size() > abbreviatedLength)) {
            out += QStringLiteral("{…}");
            return;
        }
        if (!abbreviated) {
            if (depth >= ScriptLimits::maxNesting)
                ScriptLimits::stackOverflow();
            ScriptLimits::checkStack();
            ScriptLimits::checkCancelled();
        }
        out += QLatin1Char('{');
        const size_t count = m_kind == Kind::List ? m_list->size() : m_record->size();
        for (size_t i = 0; i < count; ++i) {
            if (i)
                out += QStringLiteral(", ");
            // Tested after the separator is written, so a shortened list ends like "{1, 2, …}".
            if (abbreviated && out.size() > abbreviatedLength) {
                out += QStringLiteral("…");
                break;
            }
            if (m_kind == Kind::List) {
                (*m_list)[i].appendDisplay(out, depth + 1, abbreviated);
            } else {
                // Shows the label as the user wrote it, not the lower-case or property key used
                // for lookup.
                out += (*m_record)[i].label + QLatin1Char(':');
                (*m_record)[i].value->appendDisplay(out, depth + 1, abbreviated);
            }
            if (out.size() > ScriptLimits::maxTextLength)
                ScriptLimits::outOfMemory();
        }
        out += QLatin1Char('}');
        return;
    }
    case Kind::Object: out += m_specifier ? m_specifier->text() : QStringLiteral("object"); return;
    }
    // Only the Text case breaks out of the switch to get here; lists and records test the length
    // after each item instead.
    if (out.size() > ScriptLimits::maxTextLength)
        ScriptLimits::outOfMemory();
}

// Lists, records and field boxes get new storage, while object references still refer to the same
// objects. A list that occurs twice becomes two separate copies, and one that holds itself ends in
// the nesting error.
ScriptValue ScriptValue::deepCopy() const
{
    Walk walk;
    return copyAt(walk, 0);
}

ScriptValue ScriptValue::copyAt(Walk& walk, int depth) const
{
    if (m_kind == Kind::List) {
        walk.enter(depth, m_list->size());
        List items;
        items.reserve(m_list->size());
        for (const auto& item : *m_list)
            items.push_back(item.copyAt(walk, depth + 1));
        return list(std::move(items));
    }
    if (m_kind == Kind::Record) {
        walk.enter(depth, m_record->size());
        Record fields;
        fields.reserve(m_record->size());
        // The box needs copying as well as the record: sharing it would let a change to a field's
        // value show in both records.
        for (const auto& f : *m_record)
            fields.push_back({f.key, f.label, std::make_shared<ScriptValue>(f.value->copyAt(walk, depth + 1))});
        return record(std::move(fields));
    }
    return *this;
}

// Makes the same depth and item checks as toVariant without building anything, so a value that
// passes converts within those limits as long as it is not changed in between.
void ScriptValue::checkTransferable() const
{
    if (m_kind != Kind::List && m_kind != Kind::Record)
        return;
    Walk walk;
    visitAt(walk, 0);
}

void ScriptValue::visitAt(Walk& walk, int depth) const
{
    if (m_kind == Kind::List) {
        walk.enter(depth, m_list->size());
        // Leaves are already counted by enter() above, so the descent is only for containers.
        for (const auto& item : *m_list)
            if (item.m_kind == Kind::List || item.m_kind == Kind::Record)
                item.visitAt(walk, depth + 1);
    } else if (m_kind == Kind::Record) {
        walk.enter(depth, m_record->size());
        for (const auto& f : *m_record)
            f.value->visitAt(walk, depth + 1);
    }
}

QVariant ScriptValue::toVariant() const
{
    Walk walk;
    return variantAt(walk, 0);
}

// Not the same as coercion to text: a class yields its m_s2 here but its term there. An object
// reference loses its specifier.
QVariant ScriptValue::variantAt(Walk& walk, int depth) const
{
    switch (m_kind) {
    case Kind::Missing: return {};
    case Kind::Boolean: return m_b;
    case Kind::Integer: return m_i;
    case Kind::Real: return m_r;
    case Kind::Text: return ownText(m_s);
    case Kind::File: return QUrl::fromLocalFile(ownText(m_s));
    case Kind::Enumerator: return ownText(m_s2.isEmpty() ? m_s : m_s2);
    case Kind::Class: return ownText(m_s2);
    case Kind::List: {
        walk.enter(depth, m_list->size());
        // variantAt returns a QVariant, so a nested list is added as one element: {1, {2, 3}}
        // gives two elements, not three.
        QVariantList items;
        items.reserve(qsizetype(m_list->size()));
        for (const auto& item : *m_list)
            items << item.variantAt(walk, depth + 1);
        return items;
    }
    case Kind::Record: {
        walk.enter(depth, m_record->size());
        // The map sorts by key, so field order and labels do not survive a round trip through
        // fromVariant.
        QVariantMap map;
        for (const auto& f : *m_record)
            map.insert(ownText(f.key), f.value->variantAt(walk, depth + 1));
        return map;
    }
    case Kind::Object: {
        // An object that has gone away gives an invalid variant, which fromVariantAt reads back as
        // missing value.
        const auto object = m_object.lock();
        return object ? QVariant::fromValue(object) : QVariant();
    }
    }
    return {};
}

ScriptValue ScriptValue::fromVariant(const QVariant& value)
{
    return fromVariantAt(value, 0);
}

// The tests run from the most specific to the most general: shared object pointers, the types in
// the switch, QObject pointers, then whatever Qt can turn into a string. What matches none of them
// becomes missing value.
ScriptValue ScriptValue::fromVariantAt(const QVariant& value, int depth)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (value.canConvert<ScriptableObjectPtr>() && value.metaType() == QMetaType::fromType<ScriptableObjectPtr>()) {
        const auto object = value.value<ScriptableObjectPtr>();
        return object ? ScriptValue::object(object, object->objectSpecifier()) : ScriptValue();
    }
    switch (value.metaType().id()) {
    case QMetaType::Bool: return boolean(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort: return integer(value.toLongLong());
    // Goes through number() because the upper half of the unsigned range does not fit qint64: 5
    // becomes integer 5, while values from 9.0e15 up become reals. A double, below, stays real
    // even when it is whole.
    case QMetaType::ULongLong: return number(value.toDouble());
    case QMetaType::Double:
    case QMetaType::Float: return real(value.toDouble());
    case QMetaType::QString: return text(ownText(value.toString()));
    case QMetaType::QUrl: {
        // Only local URLs can be file values; others keep their full form as text.
        const QUrl url = value.toUrl();
        return url.isLocalFile() ? file(url.toLocalFile()) : text(url.toString());
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        if (depth >= ScriptLimits::maxNesting)
            ScriptLimits::stackOverflow();
        ScriptLimits::checkStack();
        List items;
        // toList() also turns a QStringList into a list of variants, so both types share this
        // branch.
        for (const QVariant& item : value.toList())
            items.push_back(fromVariantAt(item, depth + 1));
        return list(std::move(items));
    }
    case QMetaType::QVariantMap: {
        if (depth >= ScriptLimits::maxNesting)
            ScriptLimits::stackOverflow();
        ScriptLimits::checkStack();
        Record fields;
        // Fields come out in the map's key order, and the key serves as the label too, as the map
        // has no other spelling.
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            fields.push_back({ownText(it.key()), ownText(it.key()), std::make_shared<ScriptValue>(fromVariantAt(it.value(), depth + 1))});
        return record(std::move(fields));
    }
    default: break;
    }
    if (auto* qobject = value.value<QObject*>()) {
        if (auto* scriptable = qobject_cast<ScriptableObject*>(qobject)) {
            // A raw pointer is turned back into its shared owner. An object that no shared_ptr
            // owns cannot be referenced weakly and becomes missing value.
            auto object = scriptable->weak_from_this().lock();
            return object ? ScriptValue::object(object, object->objectSpecifier()) : ScriptValue();
        }
    }
    if (value.canConvert<QString>())
        return text(value.toString());
    return {};
}

// ---- cycles ---------------------------------------------------------------------

void ScriptCycleCollector::noteStored(const ScriptValue& container, const ScriptValue& stored)
{
    // Storing a plain value cannot close a cycle, so only stored lists and records matter.
    if (!stored.m_list && !stored.m_record)
        return;
    // Keyed by the storage, not by the ScriptValue, so several values sharing one list make one
    // entry, and so do repeated appends to it.
    const void* key = container.m_list ? static_cast<const void*>(container.m_list.get()) : container.m_record.get();
    if (!key)
        return;
    // Only weak references are kept: noting a container neither keeps it alive nor raises the use
    // counts that collect() reads.
    Noted& noted = m_noted[key];
    noted.list = container.m_list;
    noted.record = container.m_record;
}

void ScriptCycleCollector::collectIfDue()
{
    if (m_noted.size() >= m_due)
        collect();
}

// Compares each container's use count with the references found inside the graph. A list `a`
// holding only itself, with no variable left, has uses 2 (its item and our lock) and inside 2, so
// it is garbage; one variable makes uses 3, and it lives. A C++ local holding the storage protects
// it the same way. The counts only hold while nothing else copies or drops these values during the
// run.
void ScriptCycleCollector::collect()
{
    using List = ScriptValue::List;
    using Record = ScriptValue::Record;
    // The graph of lists, records and record field values (shared boxes)
    // reachable from the noted containers. For each: the references it has
    // (use count when first seen) and those found inside the graph.
    struct Node {
        std::shared_ptr<List> list;
        std::shared_ptr<Record> record;
        std::shared_ptr<ScriptValue> box;
        // Read before the node stores its own shared_ptr, so that the node's reference is not
        // counted; in the fill functions below the order of the two assignments matters.
        long uses = 0;
        long inside = 0;
        bool live = false;
        std::vector<const void*> edges;
    };
    std::unordered_map<const void*, Node> nodes;
    std::vector<const void*> work;
    // Counts one reference to `key`, and on first sight also fills the node and queues it for
    // scanning. Repeats count too: a list holding `b` twice adds 2 to b's `inside`. A null `from`
    // marks our own lock, which has no edge.
    auto reach = [&](Node* from, const void* key, auto&& fill) {
        auto [it, added] = nodes.try_emplace(key);
        if (added) {
            fill(it->second);
            work.push_back(key);
        }
        ++it->second.inside;
        if (from)
            from->edges.push_back(key);
    };
    // `v` must stay a reference; a copy would raise the very use count being read.
    auto reachValue = [&](Node* from, const ScriptValue& v) {
        if (v.m_list)
            reach(from, v.m_list.get(), [&](Node& n) { n.uses = v.m_list.use_count(); n.list = v.m_list; });
        if (v.m_record)
            reach(from, v.m_record.get(), [&](Node& n) { n.uses = v.m_record.use_count(); n.record = v.m_record; });
    };
    // Noted containers go in before their contents are scanned. That way their use count is read
    // while the lock is held, matching the one added to `inside` for it.
    for (auto it = m_noted.begin(); it != m_noted.end();) {
        auto list = it->second.list.lock();
        auto record = it->second.record.lock();
        // Already freed in the ordinary way, so the note is dropped.
        if (!list && !record) {
            it = m_noted.erase(it);
            continue;
        }
        // Our own lock counts as a reference from inside.
        if (list)
            reach(nullptr, list.get(), [&](Node& n) { n.uses = list.use_count(); n.list = list; });
        if (record)
            reach(nullptr, record.get(), [&](Node& n) { n.uses = record.use_count(); n.record = record; });
        ++it;
    }
    while (!work.empty()) {
        const void* key = work.back();
        work.pop_back();
        Node* node = &nodes[key];  // elements keep their address when the map grows
        if (node->list) {
            for (const ScriptValue& item : *node->list)
                reachValue(node, item);
        } else if (node->record) {
            // Boxes are nodes of their own because a field's value can be shared from outside the
            // record; whatever such a box holds must then live.
            for (const ScriptRecordField& field : *node->record)
                if (const auto& box = field.value)
                    reach(node, box.get(), [&](Node& n) { n.uses = box.use_count(); n.box = box; });
        } else if (node->box) {
            reachValue(node, *node->box);
        }
    }
    // Referenced from outside the graph: live, and so is what it reaches.
    for (auto& [key, node] : nodes)
        if (node.uses > node.inside && !node.live) {
            node.live = true;
            work.push_back(key);
        }
    // Spreads liveness along the edges. A list held only by a live list has balanced counts of its
    // own and would be emptied without this step.
    while (!work.empty()) {
        const void* key = work.back();
        work.pop_back();
        for (const void* to : nodes[key].edges) {
            Node& target = nodes[to];
            if (!target.live) {
                target.live = true;
                work.push_back(to);
            }
        }
    }
    // The rest only references itself: empty it. What it held is freed after
    // the graph lets go of its references.
    std::vector<List> lists;
    // Contents are swapped out here rather than cleared in place, so no item is destroyed while
    // the loop still goes through the nodes. Boxes need no step of their own, as emptying their
    // records drops them.
    std::vector<Record> records;
    for (auto& [key, node] : nodes) {
        if (node.live)
            continue;
        if (node.list) {
            lists.emplace_back().swap(*node.list);
            m_noted.erase(key);
        } else if (node.record) {
            records.emplace_back().swap(*node.record);
            m_noted.erase(key);
        }
    }
    // First the graph's references go, then the contents that were moved out; the cycles are
    // already broken, so ordinary counting frees the rest.
    nodes.clear();
    lists.clear();
    records.clear();
    // Survivors stay noted, since they may become garbage later. Waiting for twice their number
    // keeps a large live set from being rescanned after every few stores: 5000 survivors put the
    // next run at 10000, 1000 leave it at 4096.
    m_due = std::max<std::size_t>(4096, 2 * m_noted.size());
}

