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

}  // namespace FCPXMLBookmark
