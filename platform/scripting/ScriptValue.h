#pragma once
// Script values: missing value, boolean, integer, real, text, list (shared and
// mutable: `set end of` appends in place), record (ordered fields), file,
// enumerator, class and object reference (a weak reference plus the
// specifier it was reached by).
//
// Values are bounded (ScriptLimits): lists and records by their storage,
// texts by length (-108); walks over nested values by depth (-2706) and by
// the lists they visit. A list may hold itself; such cycles are emptied by
// ScriptCycleCollector, and nested values are freed without recursion.

#include "platform/scripting/ScriptLimits.h"
#include "platform/scripting/ScriptSpecifier.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <unordered_map>
#include <vector>

class ScriptableObject;
class ScriptValue;

struct ScriptRecordField {
    QString key;    // KVC key for property terms, else the user label in lower case
    QString label;  // as written, for display
    std::shared_ptr<ScriptValue> value;
};

class ScriptValue {
public:
    enum class Kind : quint8 { Missing, Boolean, Integer, Real, Text, List, Record, File, Enumerator, Class, Object };
    using List = std::vector<ScriptValue, ScriptAllocator<ScriptValue>>;
    using Record = std::vector<ScriptRecordField, ScriptAllocator<ScriptRecordField>>;

    ScriptValue() = default;
    ScriptValue(const ScriptValue&) = default;
    ScriptValue(ScriptValue&&) noexcept = default;
    // Assignment and destruction free nested lists and records one by one.
    ScriptValue& operator=(const ScriptValue& other);
    ScriptValue& operator=(ScriptValue&& other) noexcept;
    ~ScriptValue();

    static ScriptValue boolean(bool b);
    static ScriptValue integer(qint64 i);
    static ScriptValue real(double r);
    // A number: integer when it is one and fits, else real.
    static ScriptValue number(double r);
    // -108 beyond ScriptLimits::maxTextLength.
    static ScriptValue text(const QString& s);
    static ScriptValue list(List items = {});
    static ScriptValue record(Record fields = {});
    static ScriptValue file(const QString& posixPath);
    static ScriptValue enumerator(const QString& term, const QString& value);
    // `term` as written in the dictionary; `className` the registry name.
    static ScriptValue classValue(const QString& term, const QString& className);
    static ScriptValue object(const std::shared_ptr<ScriptableObject>& object, ScriptSpecifierRef specifier = {});

    Kind kind() const { return m_kind; }
    bool isMissing() const { return m_kind == Kind::Missing; }
    bool isNumber() const { return m_kind == Kind::Integer || m_kind == Kind::Real; }
    bool isObject() const { return m_kind == Kind::Object; }

    bool boolValue() const { return m_b; }
    qint64 intValue() const { return m_i; }
    double realValue() const { return m_kind == Kind::Integer ? double(m_i) : m_r; }
    // Text, file path, enumerator term or class term.
    const QString& string() const { return m_s; }
    // Enumerator value or class registry name.
    const QString& string2() const { return m_s2; }
    const std::shared_ptr<List>& listData() const { return m_list; }
    const std::shared_ptr<Record>& recordData() const { return m_record; }
    std::shared_ptr<ScriptableObject> objectValue() const { return m_object.lock(); }
    const ScriptSpecifierRef& specifier() const { return m_specifier; }

    // Record field by key; null when absent.
    const ScriptValue* field(const QString& key) const;

    // Coercions; throw ScriptException -1700 when impossible. The type names
    // are "boolean", "integer", "real", "number", "text" ("string"), "list",
    // "record", "file", "any".
    ScriptValue coerced(const QString& type) const;
    bool toBoolean() const;
    qint64 toInteger() const;
    double toReal() const;
    QString toText() const;
    List toList() const;

    // AppleScript equality: text ignores case, objects compare by identity,
    // missing value equals only itself; numbers compare across integer/real.
    bool equals(const ScriptValue& other) const;
    // Ordering of numbers or texts; throws -1700 for anything else.
    int compare(const ScriptValue& other) const;
    // How the value is written in source ("\"a\"", "{1, 2}", "layer 1 of …").
    QString displayString() const;
    // The same, cut short with "…" past a few levels or a few hundred
    // characters (error messages; never fails on a deep or cyclic value).
    QString abbreviatedDisplayString() const;
    QString typeName() const;
    ScriptValue deepCopy() const;
    // What leaves the engine (a result, a command's parameters) must convert
    // to a model value: -2706 when nested too deeply or holding itself, -108
    // when it expands to too many lists.
    void checkTransferable() const;

    // Model side: objects as ScriptableObjectPtr, files as QUrl, enumerators
    // as their value, lists as QVariantList, records as QVariantMap by key.
    QVariant toVariant() const;
    static ScriptValue fromVariant(const QVariant& value);

private:
    friend class ScriptCycleCollector;
    struct Walk;

    // The kinds that hold only text.
    ScriptValue(Kind kind, QString s, QString s2 = {}) : m_kind(kind), m_s(std::move(s)), m_s2(std::move(s2)) {}
    void swap(ScriptValue& other) noexcept;
    void appendDisplay(QString& out, int depth, bool abbreviated) const;
    ScriptValue coercedAt(const QString& type, int depth) const;
    bool equalsAt(const ScriptValue& other, int depth) const;
    ScriptValue copyAt(Walk& walk, int depth) const;
    QVariant variantAt(Walk& walk, int depth) const;
    void visitAt(Walk& walk, int depth) const;
    static ScriptValue fromVariantAt(const QVariant& value, int depth);

    Kind m_kind = Kind::Missing;
    bool m_b = false;
    qint64 m_i = 0;
    double m_r = 0;
    QString m_s;
    QString m_s2;
    std::shared_ptr<List> m_list;
    std::shared_ptr<Record> m_record;
    std::weak_ptr<ScriptableObject> m_object;
    ScriptSpecifierRef m_specifier;
};

// Cycles of lists and records (`set end of a to a`) are never freed by
// reference counting. A list or record changed in place is the only way
// into a cycle: the interpreter notes each one that receives a list or
// record, and `collect` empties those noted (and what they reach) that
// nothing outside them references any more.
class ScriptCycleCollector {
public:
    ScriptCycleCollector() = default;
    ScriptCycleCollector(const ScriptCycleCollector&) = delete;
    ScriptCycleCollector& operator=(const ScriptCycleCollector&) = delete;
    ~ScriptCycleCollector() { collect(); }

    // `container` (a list or record) now holds `stored`.
    void noteStored(const ScriptValue& container, const ScriptValue& stored);
    void collect();
    // Collects when many lists were noted since the last time.
    void collectIfDue();

private:
    struct Noted {
        std::weak_ptr<ScriptValue::List> list;
        std::weak_ptr<ScriptValue::Record> record;
    };
    std::unordered_map<const void*, Noted> m_noted;
    std::size_t m_due = 4096;
};

