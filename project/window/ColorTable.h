#pragma once
// The application's colour table (layers and edits carry an index into it),
// reached from below the shell: the application delegate installs the hook
// that reads its table; tests install their own. An invalid colour past the
// end of the table or without a hook.

#include <QColor>

#include <functional>

namespace ColorTable {

using Hook = std::function<QColor(qsizetype index)>;
// Replaces the hook and gives back the one it replaced.
Hook setHook(Hook hook);
QColor colorAtIndex(qsizetype index);

}  // namespace ColorTable
