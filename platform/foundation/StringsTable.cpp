#include "platform/foundation/StringsTable.h"

#include <QDir>
#include <QFile>

#include <mutex>

namespace {

struct Tables {
    std::mutex lock;
    QHash<QString, QHash<QString, QString>> loaded;
    QHash<QString, QHash<QString, QString>> extra;
};

Tables& tables()
{
    static Tables t;
    return t;
}

void parseInto(const QString& text, QHash<QString, QString>& result);

// A table may be split over several resources: "<table>.strings" and
// "<table>.<part>.strings", so that each area of the code keeps its own file.
// Each part is parsed into the one table, which grows once per part.
QHash<QString, QString> loadResource(const QString& table)
{
    QHash<QString, QString> entries;
    const QDir dir(QStringLiteral(":/strings"));
    const QStringList names = dir.entryList({table + QStringLiteral(".strings"), table + QStringLiteral(".*.strings")},
                                            QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        parseInto(QString::fromUtf8(file.readAll()), entries);
    }
    return entries;
}

// Caller holds the lock.
const QHash<QString, QString>& tableLocked(Tables& t, const QString& table)
{
    auto it = t.loaded.find(table);
    if (it == t.loaded.end()) {
        QHash<QString, QString> entries = loadResource(table);
        const auto& extra = t.extra.value(table);
        for (auto e = extra.cbegin(); e != extra.cend(); ++e)
            entries.insert(e.key(), e.value());
        it = t.loaded.insert(table, std::move(entries));
    }
    return *it;
}

void skipSpaceAndComments(const QString& s, qsizetype& i)
{
    const qsizetype n = s.size();
    while (i < n) {
        if (s[i].isSpace()) {
            ++i;
        } else if (s[i] == u'/' && i + 1 < n && s[i + 1] == u'*') {
            const qsizetype end = s.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (s[i] == u'/' && i + 1 < n && s[i + 1] == u'/') {
            const qsizetype end = s.indexOf(u'\n', i + 2);
            i = end < 0 ? n : end + 1;
        } else {
            return;
        }
    }
}

bool readQuoted(const QString& s, qsizetype& i, QString& out)
{
    const qsizetype n = s.size();
    if (i >= n || s[i] != u'"')
        return false;
    ++i;
    out.clear();
    while (i < n) {
        // Plain text up to the next quote or escape, in one piece.
        qsizetype end = i;
        while (end < n && s[end] != u'"' && s[end] != u'\\')
            ++end;
        out.append(QStringView(s).mid(i, end - i));
        i = end;
        if (i >= n)
            return false;
        if (s[i++] == u'"')
            return true;
        if (i >= n)
            return false;
        const QChar e = s[i++];
        switch (e.unicode()) {
        case 'n': out.append(u'\n'); break;
        case 't': out.append(u'\t'); break;
        case 'r': out.append(u'\r'); break;
        case 'U':
        case 'u': {
            bool ok = false;
            const uint code = s.mid(i, 4).toUInt(&ok, 16);
            if (!ok)
                return false;
            out.append(QChar(char16_t(code)));
            i += 4;
            break;
        }
        default: out.append(e); break;
        }
    }
    return false;
}

void parseInto(const QString& text, QHash<QString, QString>& result)
{
    // An entry ends with a semicolon: room for them all at once.
    result.reserve(result.size() + text.count(u';'));
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (true) {
        skipSpaceAndComments(text, i);
        if (i >= n)
            break;
        QString key, value;
        if (!readQuoted(text, i, key)) {
            // Resynchronise at the next statement end.
            const qsizetype end = text.indexOf(u';', i);
            if (end < 0)
                break;
            i = end + 1;
            continue;
        }
        skipSpaceAndComments(text, i);
        if (i < n && text[i] == u'=') {
            ++i;
            skipSpaceAndComments(text, i);
            if (!readQuoted(text, i, value))
                continue;
        } else {
            value = key;
        }
        skipSpaceAndComments(text, i);
        if (i < n && text[i] == u';')
            ++i;
        result.insert(key, value);
    }
}

}  // namespace

QHash<QString, QString> StringsTable::parse(const QString& text)
{
    QHash<QString, QString> result;
    parseInto(text, result);
    return result;
}

QString StringsTable::lookup(const QString& table, const QString& key)
{
    return lookup(table, key, key);
}

QString StringsTable::lookup(const QString& table, const QString& key, const QString& fallback)
{
    Tables& t = tables();
    std::lock_guard guard(t.lock);
    const auto& entries = tableLocked(t, table);
    auto it = entries.constFind(key);
    return it == entries.cend() ? fallback : *it;
}

void StringsTable::insert(const QString& table, const QString& key, const QString& text)
{
    Tables& t = tables();
    std::lock_guard guard(t.lock);
    t.extra[table].insert(key, text);
    auto it = t.loaded.find(table);
    if (it != t.loaded.end())
        it->insert(key, text);
}
