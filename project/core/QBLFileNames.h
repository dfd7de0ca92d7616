#pragma once
// File names made from what users and documents supply (part of the
// QBLExtension string helpers).

#include <QString>

namespace QBLExtension {

// True for one path component: not empty, ".", or "..", with no "/" and
// no NUL.
bool isSingleName(const QString& name);
// A name users see on files copied or sent out of a package: one leading
// "." dropped (no hidden files), ":", "/" and NUL each made "-"; what is
// left empty, "." or ".." becomes "Untitled". (`safeComponent` keeps a
// document's own names inside the package.)
QString exportedFilenameComponent(const QString& name);

}  // namespace QBLExtension
