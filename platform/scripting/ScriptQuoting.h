#pragma once
// The one way code puts values into generated script text.

#include <QString>

#include <optional>

// "…" with every backslash doubled first, then every double quote escaped.
QString appleScriptQuoted(const QString& text);
// A number written with "%f" in the C locale; none for NaN or infinity, so a
// caller refuses the value before building any text.
std::optional<QString> appleScriptNumber(double value);
