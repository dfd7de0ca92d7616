/*
 * Turns script text into a flat list of tokens in one pass from left to right. Each turn of the
 * main loop either skips blanks, a comment or a continued line, or builds one token, and it always
 * moves the index forward or throws. Tokens carry their start and exclusive end as offsets into
 * the text, and errors carry the same kind of range. Words keep their spelling in raw and a
 * lower-case form in text. The list closes with a LineEnd and then an End token, even for an empty
 * script.
 */
#include "platform/scripting/ScriptLexer.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace {
// Marked noreturn because callers go on as if the check had passed: the symbol lookup, for
// instance, would otherwise index its table with -1.
[[noreturn]] void syntax(const QString& message, qsizetype start, qsizetype end)
{
    throw ScriptException(ScriptErrorNumber::syntaxError, message, start, end);
}

bool isWordStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }

// Words are nearly always ASCII: lower-cased here without the case tables,
// and shared as they are when nothing changes, as QString::toLower does.
QString lowered(const QString& raw)
{
    const QChar* chars = raw.constData();
    const qsizetype size = raw.size();
    qsizetype first = -1;
    for (qsizetype k = 0; k < size; ++k) {
        const char16_t u = chars[k].unicode();
        // One character outside ASCII hands the whole word to Qt, as the shift by 32 below holds
        // only for A to Z.
        if (u >= 0x80)
            return raw.toLower();
        if (first < 0 && u >= u'A' && u <= u'Z')
            first = k;
    }
    if (first < 0)
        return raw;
    // The buffer starts with no defined content, so the loop below has to write every position,
    // including those that do not change.
    QString lower(size, Qt::Uninitialized);
    QChar* out = lower.data();
    for (qsizetype k = 0; k < size; ++k) {
        const char16_t u = chars[k].unicode();
        out[k] = QChar(u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u);
    }
    return lower;
}
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// Numbers in ASCII digits read without the locale's conversion, which cost
// a tenth of the reading; anything else (other digits, a value out of
// range) is left to QString's.
template <class T>
bool asciiNumber(const QString& text, T& value)
{
    char buffer[64];
    // Text of 64 characters or more goes to the slower conversion. No terminator is needed, since
    // from_chars works on a range.
    if (text.size() >= qsizetype(sizeof buffer))
        return false;
    for (qsizetype k = 0; k < text.size(); ++k) {
        const char16_t u = text[k].unicode();
        if (u >= 0x80)
            return false;
        buffer[k] = char(u);
    }
    T parsed{};
    const auto [end, error] = std::from_chars(buffer, buffer + text.size(), parsed);
    // from_chars stops at the first character it cannot use, so the end must be checked too, or
    // only a prefix would be converted. On failure value keeps what it had, and the caller tries
    // Qt's conversion.
    if (error != std::errc() || end != buffer + text.size())
        return false;
    value = parsed;
    return true;
}
}

std::vector<ScriptToken> tokenizeScript(const QString& s)
{
    std::vector<ScriptToken> tokens;
    const qsizetype n = s.size();
    qsizetype i = 0;
    auto lineEnd = [&](qsizetype at) {
        // Runs of blank or comment-only lines collapse into one LineEnd, placed at the first
        // break. A break at the very start of the script still gives a token.
        if (tokens.empty() || tokens.back().type != ScriptToken::Type::LineEnd) {
            ScriptToken t;
            t.type = ScriptToken::Type::LineEnd;
            t.start = at;
            t.end = at + 1;
            tokens.push_back(t);
        }
    };
    while (i < n) {
        const QChar c = s[i];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QChar(0x00A0)) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lineEnd(i);
            if (c == QLatin1Char('\r') && i + 1 < n && s[i + 1] == QLatin1Char('\n'))
                ++i;
            ++i;
            continue;
        }
        if (c == QChar(0x00AC)) {  // ¬ continues the statement on the next line
            // Swallows trailing blanks and at most one line break, counting CR LF as one, without
            // emitting a LineEnd. A second break after it ends the statement as usual.
            ++i;
            while (i < n && (s[i] == QLatin1Char(' ') || s[i] == QLatin1Char('\t')))
                ++i;
            if (i < n && s[i] == QLatin1Char('\r'))
                ++i;
            if (i < n && s[i] == QLatin1Char('\n'))
                ++i;
            continue;
        }
        // Comments.
        if ((c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) || c == QLatin1Char('#')) {
            // Stops in front of the line break, so the main loop still sees it and ends the
            // statement.
            while (i < n && s[i] != QLatin1Char('\n') && s[i] != QLatin1Char('\r'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('(') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            const qsizetype start = i;
            // Block comments nest: in "(* a (* b *) c *)" the depth goes 1, 2, 1, 0 and only the
            // last mark closes. Both characters of a mark are skipped together, so "(*)" opens a
            // comment without also closing it. Line breaks inside produce no LineEnd.
            int depth = 0;
            while (i < n) {
                if (s[i] == QLatin1Char('(') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
                    ++depth;
                    i += 2;
                } else if (s[i] == QLatin1Char('*') && i + 1 < n && s[i + 1] == QLatin1Char(')')) {
                    i += 2;
                    if (--depth == 0)
                        break;
                } else {
                    ++i;
                }
            }
            if (depth != 0)
                syntax(QStringLiteral("Expected “*)” but found end of script."), start, n);
            continue;
        }
        ScriptToken t;
        t.start = i;
        if (c == QLatin1Char('"')) {
            QString value;
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar d = s[i];
                if (d == QLatin1Char('"')) {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == QLatin1Char('\\')) {
                    // A backslash as the last character leaves closed false, so the error for an
                    // unfinished string is raised below.
                    if (i + 1 >= n)
                        break;
                    const QChar e = s[i + 1];
                    switch (e.unicode()) {
                    case '"': value += QLatin1Char('"'); break;
                    case '\\': value += QLatin1Char('\\'); break;
                    case 'n': value += QLatin1Char('\n'); break;
                    case 't': value += QLatin1Char('\t'); break;
                    case 'r': value += QLatin1Char('\r'); break;
                    default:
                        syntax(QStringLiteral("Unknown escape sequence “\\%1” in a string.").arg(e), i, i + 2);
                    }
                    i += 2;
                    continue;
                }
                // Anything else is taken as it stands, line breaks included, so a string may span
                // lines.
                value += d;
                ++i;
            }
            if (!closed)
                syntax(QStringLiteral("Expected “\"” but found end of script."), t.start, n);
            t.type = ScriptToken::Type::String;
            t.text = value;
        } else if (c == QLatin1Char('|')) {
            // Everything up to the next bar belongs to the word, spaces and symbols included, and
            // there are no escapes. The bars stay out of raw, so piped is the only sign that they
            // were there.
            const qsizetype close = s.indexOf(QLatin1Char('|'), i + 1);
            if (close < 0)
                syntax(QStringLiteral("Expected “|” but found end of script."), i, n);
            t.type = ScriptToken::Type::Word;
            t.raw = s.mid(i + 1, close - i - 1);
            t.text = lowered(t.raw);
            t.piped = true;
            i = close + 1;
        } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && s[i + 1].isDigit())) {
            // For ".5" this loop reads nothing and the next branch takes the point and the digits
            // after it.
            qsizetype j = i;
            while (j < n && s[j].isDigit())
                ++j;
            bool isReal = false;
            if (j < n && s[j] == QLatin1Char('.') && j + 1 < n && s[j + 1].isDigit()) {
                isReal = true;
                ++j;
                while (j < n && s[j].isDigit())
                    ++j;
            } else if (j < n && s[j] == QLatin1Char('.') && !(j + 1 < n && isWordStart(s[j + 1]))) {
                isReal = true;  // "1." is a real
                ++j;
            }
            if (j < n && (s[j] == QLatin1Char('e') || s[j] == QLatin1Char('E'))) {
                // k looks ahead, and j moves only once a digit is found. "2e3" becomes the real
                // 2000, while "2e" leaves j on the letter and fails the check below.
                qsizetype k = j + 1;
                if (k < n && (s[k] == QLatin1Char('+') || s[k] == QLatin1Char('-')))
                    ++k;
                if (k < n && s[k].isDigit()) {
                    isReal = true;
                    j = k;
                    while (j < n && s[j].isDigit())
                        ++j;
                }
            }
            // A letter or underscore directly after the digits, as in "3px", is an error instead
            // of a number followed by a word. The range includes the offending character.
            if (j < n && isWordStart(s[j]))
                throw ScriptException(ScriptErrorNumber::syntaxExpected, QStringLiteral("A identifier can’t go after this number."), i, j + 1);
            t.raw = s.mid(i, j - i);
            bool ok = false;
            if (!isReal) {
                ok = asciiNumber(t.raw, t.integer);
                if (!ok)
                    t.integer = t.raw.toLongLong(&ok);
                t.type = ScriptToken::Type::Integer;
            }
            // An integer too large for 64 bits falls through to here and becomes a real:
            // 9223372036854775807 stays an integer, 9223372036854775808 does not.
            if (isReal || !ok) {
                t.type = ScriptToken::Type::Real;
                ok = asciiNumber(t.raw, t.real);
                if (!ok)
                    t.real = t.raw.toDouble(&ok);
                // A value too large even for a double, such as 1e400, is rejected so that no
                // infinity enters the program.
                if (!ok || !std::isfinite(t.real))
                    syntax(QStringLiteral("The number %1 is out of range.").arg(t.raw), i, j);
            }
            i = j;
        } else if (isWordStart(c)) {
            qsizetype j = i;
            while (j < n && isWordChar(s[j]))
                ++j;
            t.type = ScriptToken::Type::Word;
            t.raw = s.mid(i, j - i);
            t.text = lowered(t.raw);
            // "isn't", "doesn't": the contraction is part of the word.
            if (j + 1 < n && (s[j] == QLatin1Char('\'') || s[j] == QChar(0x2019)) && (s[j + 1] == QLatin1Char('t') || s[j + 1] == QLatin1Char('T'))
                && (j + 2 >= n || !isWordChar(s[j + 2])) && t.text.endsWith(QLatin1Char('n'))) {
                // Rebuilt with a straight apostrophe, so both apostrophe forms give the same text.
                // For "isn't" the loop above stopped at "isn", and j then skips the apostrophe and
                // the t.
                t.raw = s.mid(i, j - i) + QStringLiteral("'t");
                t.text = lowered(t.raw);
                j += 2;
            }
            i = j;
        } else {
            t.type = ScriptToken::Type::Symbol;
            // Made once: building them at every symbol cost a third of the reading.
            static const QString twoChar[] = {QStringLiteral("<="), QStringLiteral(">="), QStringLiteral("<>"),
                                              QStringLiteral("'s"), QStringLiteral("’s")};
            const QStringView rest = QStringView(s).sliced(i);
            bool matched = false;
            for (const QString& o : twoChar) {
                // Pairs are tried before single characters, or "<=" would split into "<" and "=".
                // The possessive matches only when no word character follows the s.
                if (rest.startsWith(o) && (o.size() < 2 || o[1] != QLatin1Char('s') || i + 2 >= n || !isWordChar(s[i + 2]))) {
                    // The curly possessive is stored as the straight one, so later code has a
                    // single form to compare. This relies on the last two positions in twoChar.
                    t.text = o == twoChar[4] ? twoChar[3] : o;
                    i += o.size();
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                static const QString single = QStringLiteral("(){},:&+-*/^=<>≠≤≥÷");
                static const std::vector<QString> singles = [] {
                    std::vector<QString> texts;
                    for (const QChar symbol : single)
                        texts.emplace_back(symbol);
                    return texts;
                }();
                // The position in single is also the index into singles, which is built from it in
                // the same order. A new symbol is therefore added to single alone.
                const qsizetype symbol = single.indexOf(c);
                if (symbol < 0)
                    syntax(QStringLiteral("Unknown character “%1”.").arg(c), i, i + 1);
                t.text = singles[std::size_t(symbol)];
                ++i;
            }
        }
        t.end = i;
        tokens.push_back(std::move(t));
    }
    // Closes the last statement when the text has no final line break, so "beep" gives Word,
    // LineEnd, End. After a final break it adds nothing.
    lineEnd(n);
    ScriptToken end;
    end.type = ScriptToken::Type::End;
    end.start = end.end = n;
    tokens.push_back(end);
    return tokens;
}
