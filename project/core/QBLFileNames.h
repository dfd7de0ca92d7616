#pragma once
// File names made from what users and documents supply (part of the
// QBLExtension string helpers).

#include <QString>

namespace QBLExtension {

// True for one path component: not empty, ".", or "..", with no "/" and
// no NUL.
bool isSingleName(const QString& name);
// A user's text made into one harmless file-name component: one leading
// "." dropped (no hidden files), ":", "/" and NUL each made "-"; what is
// left empty, "." or ".." becomes "Untitled".
QString safeFilenameComponent(const QString& name);

}  // namespace QBLExtension
