/*
 * Writes plain text and QTextDocuments as RTF. document() puts down a header with one font, then
 * writeFrame() walks the root frame in order: tables go to writeTable(), other child frames are
 * walked in turn, and blocks become paragraphs. Text from both paths goes through blockText() and
 * escaped(), so a brace or backslash in it cannot be taken for markup.
 */
#include "project/document/RtfWriter.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

namespace RtfWriter {

QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const ushort u = c.unicode();
        if (c == QLatin1Char('\\') || c == QLatin1Char('{') || c == QLatin1Char('}')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('\n') || c == QChar::LineSeparator) {
            // The space ends the control word and is swallowed by the RTF reader; without it a
            // following letter would join the word.
            out += QStringLiteral("\\line ");
        } else if (c == QChar::Nbsp) {
            out += QStringLiteral("\\~");
        } else if (u < 0x20) {
            // Other control characters, tabs and carriage returns among them, are dropped.
            continue;
        } else if (u < 0x80) {
            out += c;
        } else {
            // RTF's \u takes a signed 16-bit number; the "?" is the fallback.
            out += QStringLiteral("\\u%1?").arg(qint16(u));
        }
    }
    return out;
}

namespace {

// One block's runs, bold where the text is.
QString blockText(const QTextBlock& block)
{
    QString out;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        const bool bold = fragment.charFormat().fontWeight() >= QFont::DemiBold;
        const QString text = escaped(fragment.text());
        // The group's braces end the bold with the run, so no switch back is needed.
        out += bold ? QStringLiteral("{\\b ") + text + QLatin1Char('}') : text;
    }
    return out;
}

void writeFrame(const QTextFrame* frame, QString& out);

void writeTable(const QTextTable* table, QString& out)
{
    const int columns = table->columns();
    // Twips over a text width of about six inches.
    const int width = columns > 0 ? 8640 / columns : 8640;
    for (int row = 0; row < table->rows(); ++row) {
        out += QStringLiteral("\\trowd\\trgaph60");
        // \cellx takes a cell's right edge, not its width: three columns give 2880, 5760 and 8640.
        for (int column = 0; column < columns; ++column)
            out += QStringLiteral("\\cellx%1").arg((column + 1) * width);
        out += QLatin1Char('\n');
        for (int column = 0; column < columns; ++column) {
            const QTextTableCell cell = table->cellAt(row, column);
            out += QStringLiteral("\\pard\\intbl ");
            bool first = true;
            // A merged cell is returned for all positions it spans. Its text is written at its top
            // left one; the others stay empty but still get their \cell, which keeps the row in
            // step with its \cellx edges.
            if (cell.isValid() && cell.row() == row && cell.column() == column) {
                for (auto it = cell.begin(); !it.atEnd(); ++it) {
                    const QTextBlock block = it.currentBlock();
                    if (!block.isValid())
                        continue;
                    if (!first)
                        out += QStringLiteral("\\line ");
                    out += blockText(block);
                    first = false;
                }
            }
            out += QStringLiteral("\\cell\n");
        }
        out += QStringLiteral("\\row\n");
    }
    // Resets the paragraph, so that \intbl does not carry over into what follows the table.
    out += QStringLiteral("\\pard\n");
}

void writeFrame(const QTextFrame* frame, QString& out)
{
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        if (const QTextFrame* child = it.currentFrame()) {
            if (const auto* table = qobject_cast<const QTextTable*>(child))
                writeTable(table, out);
            else
                writeFrame(child, out);
        } else if (const QTextBlock block = it.currentBlock(); block.isValid()) {
            out += QStringLiteral("\\pard ") + blockText(block) + QStringLiteral("\\par\n");
        }
    }
}

}  // namespace

QString document(const QTextDocument& document)
{
    QString out = QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Helvetica;}}\n\\f0\\fs20\n");
    writeFrame(document.rootFrame(), out);
    return out + QStringLiteral("}\n");
}

}  // namespace RtfWriter
