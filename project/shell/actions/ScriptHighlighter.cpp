#include "project/shell/actions/ScriptHighlighter.h"

#include "platform/scripting/ScriptProgram.h"
#include "platform/scripting/ScriptLexer.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "project/shell/interface/Action.h"

#include <QFontDatabase>
#include <QTextDocument>

#include <algorithm>

namespace {

QString wrapperPrefix()
{
    return QStringLiteral("tell application \"%1\"\n").arg(QLatin1String(ScriptingEnvironment::applicationName));
}

bool isBlank(QChar c)
{
    return c.isSpace() || c == QChar(0x00AC);
}

}  // namespace

ScriptHighlighter::ScriptHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document), m_failureFormat(failureFormat())
{
    for (const Kind kind : {Kind::Word, Kind::Number, Kind::String, Kind::Symbol, Kind::Comment})
        m_formats[std::size_t(kind)] = format(kind);
}

QString ScriptHighlighter::wrappedScript(const QString& script)
{
    return wrapperPrefix() + script + QStringLiteral("\nend tell");
}

std::optional<std::vector<ScriptHighlighter::Range>> ScriptHighlighter::rangesForScript(const QString& script)
{
    if (script.isEmpty())
        return std::nullopt;
    // The tokens come from the compile itself: reading the text twice cost
    // as much again.
    std::vector<ScriptToken> tokens;
    try {
        const ScriptingEnvironment* environment = Action::scriptingEnvironment();
        compileScript(wrappedScript(script), environment ? *environment : ScriptingEnvironment::shared(), &tokens);
    } catch (...) {
        return std::nullopt;
    }
    const qsizetype offset = wrapperPrefix().size();
    const qsizetype size = script.size();
    std::vector<Range> ranges;
    ranges.reserve(tokens.size());
    qsizetype gap = 0;  // where text not yet covered by a token starts
    const auto addComments = [&](qsizetype end) {
        // Between two tokens only blanks and comments stand.
        qsizetype i = gap;
        end = std::min(end, size);
        while (i < end) {
            while (i < end && isBlank(script[i]))
                ++i;
            if (i >= end)
                break;
            qsizetype j = i;
            while (j < end && script[j] != u'\n' && script[j] != u'\r')
                ++j;
            // A block comment runs over lines: one range, to the next token.
            if (script[i] == u'(' && i + 1 < end && script[i + 1] == u'*')
                j = end;
            while (j > i && isBlank(script[j - 1]))
                --j;
            ranges.push_back({i, j - i, Kind::Comment});
            i = j;
        }
    };
    for (const ScriptToken& token : tokens) {
        if (token.type == ScriptToken::Type::End)
            break;
        const qsizetype start = token.start - offset;
        const qsizetype end = token.end - offset;
        if (end <= 0 || start >= size)
            continue;
        if (token.type == ScriptToken::Type::LineEnd)
            continue;
        const qsizetype from = std::max<qsizetype>(start, 0);
        const qsizetype to = std::min(end, size);
        if (from < gap)
            continue;
        addComments(from);
        Kind kind = Kind::Symbol;
        switch (token.type) {
        case ScriptToken::Type::Word:
            kind = Kind::Word;
            break;
        case ScriptToken::Type::Integer:
        case ScriptToken::Type::Real:
            kind = Kind::Number;
            break;
        case ScriptToken::Type::String:
            kind = Kind::String;
            break;
        default:
            kind = Kind::Symbol;
            break;
        }
        ranges.push_back({from, to - from, kind});
        gap = to;
    }
    addComments(size);
    return ranges;
}

QTextCharFormat ScriptHighlighter::format(Kind kind)
{
    QTextCharFormat format;
    switch (kind) {
    case Kind::Word:
        format.setForeground(QColor(0x0d, 0x3e, 0x99));
        format.setFontWeight(QFont::DemiBold);
        break;
    case Kind::Number:
        format.setForeground(QColor(0x4c, 0x28, 0x9c));
        break;
    case Kind::String:
        format.setForeground(QColor(0x1b, 0x7a, 0x2e));
        break;
    case Kind::Symbol:
        format.setForeground(QColor(0x55, 0x55, 0x55));
        break;
    case Kind::Comment:
        format.setForeground(QColor(0x76, 0x76, 0x76));
        format.setFontItalic(true);
        break;
    }
    return format;
}

QTextCharFormat ScriptHighlighter::failureFormat()
{
    QTextCharFormat format;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(12);
    format.setFont(font);
    format.setForeground(QColor(0x80, 0x00, 0x80));
    return format;
}

void ScriptHighlighter::refresh()
{
    const QTextDocument* doc = document();
    const auto ranges = doc ? rangesForScript(doc->toPlainText()) : std::nullopt;
    m_compiled = ranges.has_value();
    m_ranges = ranges.value_or(std::vector<Range>());
    // Every block from the first, in order: each starts where the one
    // before ended, which saves finding its place in the document.
    m_inOrder = true;
    m_nextBlockStart = 0;
    m_nextRange = 0;
    rehighlight();
    m_inOrder = false;
}

void ScriptHighlighter::highlightBlock(const QString& text)
{
    if (!m_compiled) {
        if (!text.isEmpty())
            setFormat(0, int(text.size()), m_failureFormat);
        return;
    }
    const QTextBlock block = currentBlock();
    const qsizetype blockStart = m_inOrder ? m_nextBlockStart : block.position();
    const qsizetype blockEnd = blockStart + text.size();
    const auto byEnd = [](const Range& r, qsizetype at) { return r.start + r.length <= at; };
    auto it = m_inOrder ? std::lower_bound(m_ranges.cbegin() + qsizetype(m_nextRange), m_ranges.cend(), blockStart, byEnd)
                        : std::lower_bound(m_ranges.cbegin(), m_ranges.cend(), blockStart, byEnd);
    if (m_inOrder) {
        m_nextBlockStart = blockStart + block.length();
        m_nextRange = std::size_t(it - m_ranges.cbegin());
    }
    for (; it != m_ranges.cend() && it->start < blockEnd; ++it) {
        const qsizetype from = std::max(it->start, blockStart);
        const qsizetype to = std::min(it->start + it->length, blockEnd);
        if (to > from)
            setFormat(int(from - blockStart), int(to - from), m_formats[std::size_t(it->kind)]);
    }
}
