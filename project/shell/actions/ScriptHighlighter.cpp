/*
 * Colours a script by compiling it inside its tell block and mapping the compiler's tokens back
 * onto the bare text. refresh() compiles the whole document, stores the ranges and the outcome,
 * and gives each block's layout its formats directly. highlightBlock() never compiles: it cuts the
 * stored ranges to one block, so after an edit it works with the positions of the last refresh().
 * Both rely on the ranges being in order and free of overlap, which rangesForScript() sees to.
 */
#include "project/shell/actions/ScriptHighlighter.h"

#include "platform/scripting/ScriptProgram.h"
#include "platform/scripting/ScriptLexer.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "platform/ui/FixedPitchFont.h"
#include "project/shell/interface/Action.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace {

// rangesForScript() subtracts this text's length from every token position, so the wrapping and
// the offset must come from the same string.
QString wrapperPrefix()
{
    return QStringLiteral("tell application \"%1\"\n").arg(QLatin1String(ScriptingEnvironment::applicationName));
}

// The continuation sign (¬, 0x00AC) counts as blank; otherwise one standing between two tokens
// would be coloured as a comment.
bool isBlank(QChar c)
{
    return c.isSpace() || c == QChar(0x00AC);
}

}  // namespace

ScriptHighlighter::ScriptHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document), m_failureFormat(failureFormat())
{
    // The enumerator's value is the index into the array of five, so a new Kind needs both a
    // larger array and an entry in this list.
    for (const Kind kind : {Kind::Word, Kind::Number, Kind::String, Kind::Symbol, Kind::Comment})
        m_formats[std::size_t(kind)] = format(kind);
}

QString ScriptHighlighter::wrappedScript(const QString& script)
{
    return wrapperPrefix() + script + QStringLiteral("\nend tell");
}

std::optional<std::vector<ScriptHighlighter::Range>> ScriptHighlighter::rangesForScript(const QString& script)
{
    // An empty text gives no ranges, so compiled() is false for an empty document too.
    if (script.isEmpty())
        return std::nullopt;
    // The tokens come from the compile itself: reading the text twice cost
    // as much again.
    std::vector<ScriptToken> tokens;
    // Whatever the compile throws means "does not compile" here; no exception of it reaches the
    // caller.
    try {
        const ScriptingEnvironment* environment = Action::scriptingEnvironment();
        compileScript(wrappedScript(script), environment ? *environment : ScriptingEnvironment::shared(), &tokens);
    } catch (...) {
        return std::nullopt;
    }
    // Token positions count from the start of the wrapped text. Less the offset, the prefix's
    // tokens end at or below 0 and those of "end tell" start at or beyond size, which is how the
    // loop tells them apart.
    const qsizetype offset = wrapperPrefix().size();
    const qsizetype size = script.size();
    std::vector<Range> ranges;
    ranges.reserve(tokens.size());
    qsizetype gap = 0;  // where text not yet covered by a token starts
    // Adds the comments between gap and end, one range for each line. It reads gap but leaves it
    // to the caller to move on.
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
            // Takes the blanks off the comment's end, such as the line break and indent before the
            // next token. script[i] is not blank, so at least one character remains and the outer
            // loop advances.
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
        // A line end leaves gap where it is; its characters are skipped as blanks when the next
        // comments are looked for.
        if (token.type == ScriptToken::Type::LineEnd)
            continue;
        const qsizetype from = std::max<qsizetype>(start, 0);
        const qsizetype to = std::min(end, size);
        // A token that starts inside text already covered is dropped, so that the ranges stay in
        // order and never overlap.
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
    // The tokens of "end tell" were skipped above, so comments after the script's last token are
    // picked up here.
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
    QFont font = fixedPitchFont();
    font.setPointSizeF(12);
    format.setFont(font);
    format.setForeground(QColor(0x80, 0x00, 0x80));
    return format;
}

void ScriptHighlighter::refresh()
{
    QTextDocument* doc = document();
    const auto ranges = doc ? rangesForScript(doc->toPlainText()) : std::nullopt;
    // Stored before the loop, because rehighlightBlock() below ends in highlightBlock(), which
    // reads both members.
    m_compiled = ranges.has_value();
    m_ranges = ranges.value_or(std::vector<Range>());
    if (!doc)
        return;
    // Each block's layout takes its runs of one format at once, the blocks
    // in order from the first: the base class's rehighlight goes through a
    // format per character, a copy of each block's text and a change of the
    // document per block, which together cost more than compiling.
    bool changed = false;
    // Moves forward only, as blocks and ranges are both in order. A range over several blocks
    // stays current until a block starts at or after its end.
    auto next = m_ranges.cbegin();
    const auto end = m_ranges.cend();
    qsizetype blockStart = 0;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        // A block's length includes its separator: for "ab" and "cd" the first block covers 0 to 2
        // and the second starts at 3, as in the plain text.
        const qsizetype blockEnd = blockStart + block.length() - 1;  // without the separator
        QTextLayout* layout = block.layout();
        while (next != end && next->start + next->length <= blockStart)
            ++next;
        if (!layout->preeditAreaText().isEmpty()) {
            // The base class keeps the input method's text where it stands.
            rehighlightBlock(block);
        } else {
            QList<QTextLayout::FormatRange> runs;
            if (!m_compiled) {
                if (blockEnd > blockStart)
                    runs.append({0, int(blockEnd - blockStart), m_failureFormat});
            } else {
                Kind last = Kind::Word;
                for (auto it = next; it != end && it->start < blockEnd; ++it) {
                    const qsizetype from = std::max(it->start, blockStart);
                    const qsizetype to = std::min(it->start + it->length, blockEnd);
                    if (to <= from)
                        continue;
                    const int start = int(from - blockStart);
                    // Touching ranges of one kind become one run: symbols at 4 and 5, each one
                    // long, give a single run at 4 of length 2.
                    if (!runs.isEmpty() && last == it->kind && runs.constLast().start + runs.constLast().length == start)
                        runs.last().length += int(to - from);
                    else
                        runs.append({start, int(to - from), m_formats[std::size_t(it->kind)]});
                    last = it->kind;
                }
            }
            // An empty list still has to be set where the layout holds old formats, or their
            // colours would stay.
            if (!runs.isEmpty() || !layout->formats().isEmpty()) {
                layout->setFormats(runs);
                changed = true;
            }
        }
        blockStart += block.length();
    }
    if (changed)
        doc->markContentsDirty(0, doc->characterCount());
}

// Blocks coloured one at a time, as the text is edited.
void ScriptHighlighter::highlightBlock(const QString& text)
{
    if (!m_compiled) {
        if (!text.isEmpty())
            setFormat(0, int(text.size()), m_failureFormat);
        return;
    }
    const qsizetype blockStart = currentBlock().position();
    const qsizetype blockEnd = blockStart + text.size();
    // Without overlaps the ends ascend like the starts, so a binary search works. With ends at 4,
    // 9 and 15 and a block starting at 9, it finds the third range.
    const auto byEnd = [](const Range& r, qsizetype at) { return r.start + r.length <= at; };
    for (auto it = std::lower_bound(m_ranges.cbegin(), m_ranges.cend(), blockStart, byEnd);
         it != m_ranges.cend() && it->start < blockEnd; ++it) {
        const qsizetype from = std::max(it->start, blockStart);
        const qsizetype to = std::min(it->start + it->length, blockEnd);
        if (to > from)
            setFormat(int(from - blockStart), int(to - from), m_formats[std::size_t(it->kind)]);
    }
}
