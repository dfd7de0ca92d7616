#pragma once
// The render sheet's instructions as script text: one "render" command per
// format entry, inside its own timeout block, with the lines that save and
// send each rendering. The text addresses the front document's current
// workspace, so a custom action made from it repeats the render later.
// Where several renders run (more formats, or one per label), each block
// sits in a try block: a failed render leaves the rest running, and the
// first failure ends the script once they have run.
//
// Nothing typed can become another command: the name keeps its own rule
// (quotes become ' and backslashes /), every other text is quoted, numbers
// go through appleScriptNumber, and a bare term is written only when the
// render command's enumeration in the dictionary has it; otherwise its
// phrase (for "format", the whole block) is left out and logged.

#include <QString>
#include <QVariantMap>

class ScriptDictionary;

namespace RenderScript {

// `dictionary`: the application's when none is given.
QString build(const QVariantMap& instructions, const ScriptDictionary* dictionary = nullptr);
// The name as its string literal.
QString quotedName(const QString& name);

}  // namespace RenderScript
