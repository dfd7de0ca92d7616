#pragma once
// RTF out of our own text: escaping for the format, and a rich-text
// document's paragraphs, bold runs and tables as RTF (the PQ sheet and the
// analysis report write through it). Colours, fonts and images are left out.

#include <QString>

class QTextDocument;

namespace RtfWriter {

// Backslash, braces and non-ASCII characters escaped; line feeds as \line.
QString escaped(const QString& text);
// The whole document, without document attributes.
QString document(const QTextDocument& document);

}  // namespace RtfWriter
