#pragma once
// What the footer read-outs of every TimelineBar share: the time formatter
// set from the document, and the texts of the selection's start, end and
// length.

#include <QString>

#include <utility>

class Document;
class QBLTimeFormatter;

// `document`'s time format, and the tempo, meter and current layer's rate
// of its current workspace.
void formatTimesOfDocument(QBLTimeFormatter& formatter, const Document& document);

enum class SelectionReadOut { Start, End, Length };
// "S: ", "E: " or "L: " and the time of `selection` (location, length).
QString selectionReadOutText(SelectionReadOut part, const QBLTimeFormatter& formatter, std::pair<double, double> selection);
