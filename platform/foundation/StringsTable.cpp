#include "platform/foundation/StringsTable.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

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

void parseInto(QByteArrayView text, QHash<QString, QString>& result);

// A table may be split over several resources: "<table>.strings" and
// "<table>.<part>.strings", so that each area of the code keeps its own file.
// Each part is parsed into the one table, which grows once per part.
QHash<QString, QString> loadResource(const QString& table)
{
    QHash<QString, QString> entries;
    const QDir dir(QStringLiteral(":/strings"));
    // Matched by hand: name filters would build a regular expression each.
    const QString whole = table + QStringLiteral(".strings");
    const QString partPrefix = table + u'.';
    const QString suffix = QStringLiteral(".strings");
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    for (const QString& name : names) {
        if (name != whole
            && !(name.size() >= partPrefix.size() + suffix.size() && name.startsWith(partPrefix) && name.endsWith(suffix)))
            continue;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        parseInto(file.readAll(), entries);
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

// The text is parsed as UTF-8 bytes: every character of the syntax is ASCII,
// which no byte of a longer UTF-8 sequence is, and only keys and texts
// become strings.

// The length of the UTF-8 sequence that starts with `lead` (1 for a byte
// that starts none).
qsizetype sequenceLength(uchar lead)
{
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// Whether the character at `i` is white space, as QChar::isSpace has it;
// `length` is its length in bytes.
bool isSpaceAt(QByteArrayView s, qsizetype i, qsizetype& length)
{
    const uchar lead = uchar(s[i]);
    length = 1;
    if (lead < 0x80)
        return lead == ' ' || (lead >= 0x09 && lead <= 0x0d);
    const qsizetype n = sequenceLength(lead);
    if (n == 1 || i + n > s.size())
        return false;
    const QString decoded = QString::fromUtf8(s.sliced(i, n));
    if (decoded.size() != 1)
        return false;
    length = n;
    return decoded.at(0).isSpace();
}

void skipSpaceAndComments(QByteArrayView s, qsizetype& i)
{
    const qsizetype n = s.size();
    while (i < n) {
        qsizetype length = 1;
        if (isSpaceAt(s, i, length)) {
            i += length;
        } else if (s[i] == '/' && i + 1 < n && s[i + 1] == '*') {
            const qsizetype end = s.indexOf(QByteArrayView("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (s[i] == '/' && i + 1 < n && s[i + 1] == '/') {
            const qsizetype end = s.indexOf('\n', i + 2);
            i = end < 0 ? n : end + 1;
        } else {
            return;
        }
    }
}

bool readQuoted(QByteArrayView s, qsizetype& i, QString& out)
{
    const qsizetype n = s.size();
    if (i >= n || s[i] != '"')
        return false;
    ++i;
    out.clear();
    while (i < n) {
        // Plain text up to the next quote or escape, in one piece.
        const char* from = s.data() + i;
        const auto* quote = static_cast<const char*>(std::memchr(from, '"', size_t(n - i)));
        const char* stop = quote ? quote : s.data() + n;
        if (const auto* escape = static_cast<const char*>(std::memchr(from, '\\', size_t(stop - from))))
            stop = escape;
        const qsizetype end = stop - s.data();
        if (end > i) {
            if (out.isEmpty())
                out = QString::fromUtf8(s.sliced(i, end - i));
            else
                out.append(QString::fromUtf8(s.sliced(i, end - i)));
        }
        i = end;
        if (i >= n)
            return false;
        if (s[i++] == '"')
            return true;
        if (i >= n)
            return false;
        const char e = s[i++];
        switch (e) {
        case 'n': out.append(u'\n'); break;
        case 't': out.append(u'\t'); break;
        case 'r': out.append(u'\r'); break;
        case 'U':
        case 'u': {
            bool ok = false;
            const uint code = s.sliced(i, std::min<qsizetype>(4, n - i)).toByteArray().toUInt(&ok, 16);
            if (!ok)
                return false;
            out.append(QChar(char16_t(code)));
            i += 4;
            break;
        }
        default: {
            // The escaped character stands for itself, however long.
            const qsizetype length = std::min(sequenceLength(uchar(e)), n - (i - 1));
            out.append(QString::fromUtf8(s.sliced(i - 1, length)));
            i += length - 1;
            break;
        }
        }
    }
    return false;
}

void parseInto(QByteArrayView text, QHash<QString, QString>& result)
{
    // An entry ends with a semicolon: room for them all at once.
    result.reserve(result.size() + std::count(text.begin(), text.end(), ';'));
    qsizetype i = 0;
    const qsizetype n = text.size();
    QString key, value;
    while (true) {
        skipSpaceAndComments(text, i);
        if (i >= n)
            break;
        if (!readQuoted(text, i, key)) {
            // Resynchronise at the next statement end.
            const qsizetype end = text.indexOf(';', i);
            if (end < 0)
                break;
            i = end + 1;
            continue;
        }
        skipSpaceAndComments(text, i);
        if (i < n && text[i] == '=') {
            ++i;
            skipSpaceAndComments(text, i);
            if (!readQuoted(text, i, value))
                continue;
        } else {
            value = key;
        }
        skipSpaceAndComments(text, i);
        if (i < n && text[i] == ';')
            ++i;
        result.insert(std::exchange(key, {}), std::exchange(value, {}));
    }
}

}  // namespace

QHash<QString, QString> StringsTable::parse(const QString& text)
{
    QHash<QString, QString> result;
    parseInto(text.toUtf8(), result);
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
