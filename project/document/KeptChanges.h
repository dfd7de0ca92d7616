#pragma once
// Changes of a titled document kept when the session ends: an autosave in
// the autosave folder with a note beside it naming the file they belong to.
// The next start reopens them as an untitled document that shows that
// file's name and saves there; the file itself is untouched until then.
// Also the documents whose changes could not be kept, told at the next
// start. Main thread.

#include "platform/foundation/PlatformError.h"

#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>

class DocumentBase;

namespace KeptChanges {

// The note beside an autosave.
QString notePath(const QUrl& autosave);
// Writes the changes to an autosave the next start reopens, never to the
// document's file: a titled document's to a new one with its note, an
// untitled document's as its autosave.
void keep(const std::shared_ptr<DocumentBase>& document, std::function<void(const PlatformError* error)> completion);
// The file whose changes the document holds; empty for none.
QUrl fileURL(const DocumentBase& document);
// Reopened from `autosave`: the document holds the changes of the file its
// note names, if it has one.
void adopt(const DocumentBase& document, const QUrl& autosave);
// Whether the autosave folder holds changes kept for the file at `path`.
bool isKeptFor(const QString& path);
// The changes went (saved, or the autosave removed): the note goes too.
void forget(const DocumentBase& document, const QUrl& autosave);

// Maps of "name" and "reason", for the next start.
void noteUnkept(const QVariantList& documents);
// The noted documents, once.
QVariantList takeUnkept();

}  // namespace KeptChanges
