#pragma once
// The script texts of the document's label commands: a label made at the
// current layer of the current workspace of the front document. Type and
// name are quoted, numbers written with six decimals; a non-finite number
// gives no text.

#include <QString>

#include <optional>

namespace LabelScripts {

std::optional<QString> atLocation(const QString& type, const QString& name, double location);
std::optional<QString> atRange(const QString& type, const QString& name, double location, double length);
QString atSelectionStart(const QString& type, const QString& name);

}  // namespace LabelScripts
