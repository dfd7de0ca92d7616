#pragma once
// The key-value pairs of a URL's query as form encoding has them: parts at
// "&", each split at its first "=" ("+" is a space, then percent escapes
// decode as UTF-8). A part without "=" is passed over.

#include <QList>
#include <QString>
#include <QUrl>

#include <utility>

QList<std::pair<QString, QString>> urlQueryItems(const QUrl& url);
