#pragma once
// The files the shell reads for actions and the Scripts menu, read by the
// package reader's rule (FileManager::readRegularFile: no blocking open, a
// regular file only, a size cap). Each reader gives the reason in words a
// user can act on when it refuses a file.

#include "project/shell/interface/Action.h"

#include <QString>

#include <optional>

namespace ActionFiles {

// The longest text the script engine takes.
inline constexpr qsizetype maximumScriptLength = qsizetype(1) << 22;

// The whole file, or none with the reason.
std::optional<QByteArray> readFile(const QString& path, qint64 limit, QString* reason);

// A ".sonavelaction" file's script: a byte-order mark names the encoding,
// else UTF-8, else Mac OS Roman. Refused: no text (empty or blank), bytes
// that are not text (control characters), a text longer than the engine
// takes, and a script that does not compile.
std::optional<QString> actionFileText(const QString& path, QString* reason);

// A stored custom action (one property list in the Actions folder); none
// when the file is not one.
ActionPtr readCustomAction(const QString& path, QString* reason);

// A Scripts menu script: UTF-8 text no longer than the engine takes.
std::optional<QString> scriptFileText(const QString& path, QString* reason);

// A name from outside as a menu item shows it: "&" is no mnemonic, and a
// long name is cut in the middle to `width` pixels of `font`.
QString menuItemText(const QString& name, const QFont& font, int width);
// The widest a name in the Actions and Scripts menus is shown.
int menuNameWidth(const QFont& font);

}  // namespace ActionFiles
