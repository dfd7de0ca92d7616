/*
 * Assembles one AppleScript command from quoted text and formatted numbers: the head opens a
 * property record, the public functions add a place to it, and the tail closes the record and
 * names the target.
 */
#include "project/document/LabelScripts.h"

#include "platform/scripting/ScriptQuoting.h"

namespace {

// Leaves the record's brace open, so the text is complete only once tail follows.
QString head(const QString& type, const QString& name)
{
    return QStringLiteral("make label with properties {type:") + appleScriptQuoted(type) + QStringLiteral(", name:") +
           appleScriptQuoted(name);
}

const QString tail = QStringLiteral("} at current layer of current workspace of front document");

}  // namespace

namespace LabelScripts {

std::optional<QString> atLocation(const QString& type, const QString& name, double location)
{
    const auto l = appleScriptNumber(location);
    if (!l)
        return std::nullopt;
    return head(type, name) + QStringLiteral(", location:") + *l + tail;
}

std::optional<QString> atRange(const QString& type, const QString& name, double location, double length)
{
    const auto l = appleScriptNumber(location);
    const auto n = appleScriptNumber(length);
    if (!l || !n)
        return std::nullopt;
    return head(type, name) + QStringLiteral(", location:") + *l + QStringLiteral(", length:") + *n + tail;
}

// The location is an expression the script evaluates when it runs, so there is no number to
// refuse.
QString atSelectionStart(const QString& type, const QString& name)
{
    return head(type, name) + QStringLiteral(", location: selection range start of current workspace of front document") +
           tail;
}

}  // namespace LabelScripts
