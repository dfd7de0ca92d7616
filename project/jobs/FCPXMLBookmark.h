#pragma once
// Our bookmarks of the files an exchange file names: the Base64 text of an
// XML property list {"path", "relativePath"}, the relative path taken from
// the exchange file's folder so a folder moved whole still resolves.
// Bookmarks made by other programs do not resolve; their readers fall back
// to the file's URL.

#include <QByteArray>
#include <QString>

namespace FCPXMLBookmark {

// Longer texts are not decoded.
constexpr qsizetype maximumTextLength = qsizetype(1) << 20;

QByteArray make(const QString& filePath, const QString& xmlFolder);
// The first existing regular file of the relative path (from `xmlFolder`)
// and the absolute path; empty when neither is one or the text is no
// bookmark of ours.
QString resolve(const QString& text, const QString& xmlFolder);

// The folder form, {"folderPath"}, of an existing folder; empty when
// `folderPath` is none. A file bookmark never resolves as a folder.
QByteArray makeFolder(const QString& folderPath);
// The folder's path while it is one; empty when the text is no folder
// bookmark of ours or the folder is gone. `stale` (when given) is set when
// the text decodes but no folder stands at its path any more (moved or
// removed: what a stale bookmark is here).
QString resolveFolder(const QString& text, bool* stale = nullptr);

}  // namespace FCPXMLBookmark
