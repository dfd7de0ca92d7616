#include "platform/scripting/ScriptValue.h"

#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptQuoting.h"
#include "platform/scripting/ScriptableObject.h"

#include <QUrl>

#include <cmath>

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
    if (std::isfinite(r) && r == std::floor(r) && std::fabs(r) < 9.0e15)
        return integer(qint64(r));
    return real(r);
}

ScriptValue ScriptValue::text(const QString& s)
{
    return ScriptValue(Kind::Text, s);
}

ScriptValue ScriptValue::list(List items)
{
    ScriptValue v;
    v.m_kind = Kind::List;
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
[[noreturn]] void cantCoerce(const ScriptValue& v, const QString& type)
{
    throw ScriptException(ScriptErrorNumber::cantCoerce,
                          QStringLiteral("Can’t make %1 into type %2.").arg(v.displayString(), type));
}

QString realText(double r)
{
    if (!std::isfinite(r))
        return std::isnan(r) ? QStringLiteral("NaN") : (r > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
    QString s = QString::number(r, 'g', 15);
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')))
        s += QStringLiteral(".0");
    return s;
}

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

bool ScriptValue::toBoolean() const { return coerced(QStringLiteral("boolean")).m_b; }
qint64 ScriptValue::toInteger() const { return coerced(QStringLiteral("integer")).m_i; }
double ScriptValue::toReal() const { return coerced(QStringLiteral("real")).realValue(); }
QString ScriptValue::toText() const { return coerced(QStringLiteral("text")).m_s; }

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

ScriptValue ScriptValue::coerced(const QString& typeIn) const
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
    const QString type = typeIn.toLower();
    if (type.isEmpty() || type == QLatin1String("any") || type == QLatin1String("anything")
        || type == QLatin1String("item"))
        return *this;
    // A one-item list coerces as its item.
    if (m_kind == Kind::List && type != QLatin1String("list") && m_list->size() == 1)
        return m_list->front().coerced(type);

    if (type == QLatin1String("boolean")) {
        switch (m_kind) {
        case Kind::Boolean: return *this;
        case Kind::Integer:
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
            if (std::isfinite(m_r) && std::fabs(m_r) < 9.2e18)
                return integer(qint64(std::llround(m_r)));
            break;
        case Kind::Text: {
            ScriptValue n;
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
        case Kind::Enumerator: return text(m_s2.isEmpty() ? m_s : m_s2);
        case Kind::Class: return text(m_s);
        case Kind::List: {
            QString joined;
            for (const auto& item : *m_list)
                joined += item.coerced(type).m_s;
            return text(joined);
        }
        default: break;
        }
        cantCoerce(*this, type);
    }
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
    if (isNumber() && o.isNumber()) {
        if (m_kind == Kind::Integer && o.m_kind == Kind::Integer)
            return m_i == o.m_i;
        return realValue() == o.realValue();
    }
    if (m_kind != o.m_kind) {
        // An enumerator equals its value text (labels' types read as text in scripts).
        if (m_kind == Kind::Enumerator && o.m_kind == Kind::Text)
            return o.m_s.compare(m_s, Qt::CaseInsensitive) == 0 || o.m_s.compare(m_s2, Qt::CaseInsensitive) == 0;
        if (o.m_kind == Kind::Enumerator && m_kind == Kind::Text)
            return o.equals(*this);
        return false;
    }
    switch (m_kind) {
    case Kind::Missing: return true;
    case Kind::Boolean: return m_b == o.m_b;
    case Kind::Text:
    case Kind::Enumerator:
    case Kind::Class: return m_s.compare(o.m_s, Qt::CaseInsensitive) == 0;
    case Kind::File: return m_s == o.m_s;
    case Kind::List: {
        if (m_list == o.m_list)
            return true;
        if (m_list->size() != o.m_list->size())
            return false;
        for (size_t i = 0; i < m_list->size(); ++i)
            if (!(*m_list)[i].equals((*o.m_list)[i]))
                return false;
        return true;
    }
    case Kind::Record: {
        if (m_record->size() != o.m_record->size())
            return false;
        for (const auto& f : *m_record) {
            const ScriptValue* other = o.field(f.key);
            if (!other || !f.value->equals(*other))
                return false;
        }
        return true;
    }
    case Kind::Object: {
        const auto a = m_object.lock();
        return a && a == o.m_object.lock();
    }
    default: return false;
    }
}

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
    if (isNumber() && o.m_kind == Kind::Text)
        return compare(o.coerced(QStringLiteral("number")));
    if (m_kind == Kind::Text && o.isNumber())
        return text(m_s).coerced(QStringLiteral("number")).compare(o);
    throw ScriptException(ScriptErrorNumber::cantCoerce,
                          QStringLiteral("Can’t compare %1 with %2.").arg(displayString(), o.displayString()));
}

QString ScriptValue::displayString() const
{
    switch (m_kind) {
    case Kind::Missing: return QStringLiteral("missing value");
    case Kind::Boolean: return m_b ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Integer: return QString::number(m_i);
    case Kind::Real: return realText(m_r);
    case Kind::Text: return appleScriptQuoted(m_s);
    case Kind::File: return QStringLiteral("file ") + appleScriptQuoted(m_s);
    case Kind::Enumerator:
    case Kind::Class: return m_s;
    case Kind::List: {
        QStringList parts;
        for (const auto& item : *m_list)
            parts << item.displayString();
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case Kind::Record: {
        QStringList parts;
        for (const auto& f : *m_record)
            parts << f.label + QLatin1Char(':') + f.value->displayString();
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case Kind::Object:
        if (m_specifier)
            return m_specifier->text();
        return QStringLiteral("object");
    }
    return {};
}

ScriptValue ScriptValue::deepCopy() const
{
    if (m_kind == Kind::List) {
        List items;
        for (const auto& item : *m_list)
            items.push_back(item.deepCopy());
        return list(std::move(items));
    }
    if (m_kind == Kind::Record) {
        Record fields;
        for (const auto& f : *m_record)
            fields.push_back({f.key, f.label, std::make_shared<ScriptValue>(f.value->deepCopy())});
        return record(std::move(fields));
    }
    return *this;
}

QVariant ScriptValue::toVariant() const
{
    switch (m_kind) {
    case Kind::Missing: return {};
    case Kind::Boolean: return m_b;
    case Kind::Integer: return m_i;
    case Kind::Real: return m_r;
    case Kind::Text: return m_s;
    case Kind::File: return QUrl::fromLocalFile(m_s);
    case Kind::Enumerator: return m_s2.isEmpty() ? m_s : m_s2;
    case Kind::Class: return m_s2;
    case Kind::List: {
        QVariantList items;
        for (const auto& item : *m_list)
            items << item.toVariant();
        return items;
    }
    case Kind::Record: {
        QVariantMap map;
        for (const auto& f : *m_record)
            map.insert(f.key, f.value->toVariant());
        return map;
    }
    case Kind::Object: {
        const auto object = m_object.lock();
        return object ? QVariant::fromValue(object) : QVariant();
    }
    }
    return {};
}

ScriptValue ScriptValue::fromVariant(const QVariant& value)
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
    case QMetaType::ULongLong: return number(value.toDouble());
    case QMetaType::Double:
    case QMetaType::Float: return real(value.toDouble());
    case QMetaType::QString: return text(value.toString());
    case QMetaType::QUrl: {
        const QUrl url = value.toUrl();
        return url.isLocalFile() ? file(url.toLocalFile()) : text(url.toString());
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        List items;
        for (const QVariant& item : value.toList())
            items.push_back(fromVariant(item));
        return list(std::move(items));
    }
    case QMetaType::QVariantMap: {
        Record fields;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            fields.push_back({it.key(), it.key(), std::make_shared<ScriptValue>(fromVariant(it.value()))});
        return record(std::move(fields));
    }
    default: break;
    }
    if (auto* qobject = value.value<QObject*>()) {
        if (auto* scriptable = qobject_cast<ScriptableObject*>(qobject)) {
            auto object = scriptable->weak_from_this().lock();
            return object ? ScriptValue::object(object, object->objectSpecifier()) : ScriptValue();
        }
    }
    if (value.canConvert<QString>())
        return text(value.toString());
    return {};
}
