/*
 * Carries a titled document's unsaved changes into the next session as an autosave with a note
 * beside it that holds the path of the original file. `keep` writes the pair; after reopening,
 * `adopt` reads the note into a table, `fileURL` answers from that table, and `forget` clears both
 * the entry and the note. A separate property list carries the documents whose changes could not
 * be kept, until `takeUnkept` reads it.
 */
#include "project/document/KeptChanges.h"

#include "platform/foundation/PropertyList.h"
#include "project/core/QBLExtension.h"
#include "project/document/DocumentBase.h"
#include "project/document/DocumentController.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>

namespace KeptChanges {

namespace {

struct Kept {
    std::weak_ptr<const ScriptableObject> document;
    QUrl file;
};

// By address, checked against the owner: an address can be reused.
QHash<const DocumentBase*, Kept>& kept()
{
    static QHash<const DocumentBase*, Kept> table;
    return table;
}

QString unkeptPath()
{
    return QBLExtension::dataFolderPath() + QStringLiteral("/Unkept Changes.plist");
}

}  // namespace

QString notePath(const QUrl& autosave)
{
    // The suffix goes after the full name, giving "X.sonavel.location", which is the pattern
    // `isKeptFor` searches for.
    return autosave.toLocalFile() + QStringLiteral(".location");
}

void keep(const std::shared_ptr<DocumentBase>& document, std::function<void(const PlatformError*)> completion)
{
    const QUrl file = document->fileURL().isEmpty() ? QUrl() : document->fileURL();
    // An untitled document has no file to name, so its ordinary autosave is enough and no note is
    // written.
    if (file.isEmpty()) {
        document->autosave(std::move(completion));
        return;
    }
    const QString folder = DocumentController::autosaveFolder();
    QDir().mkpath(folder);
    // A new unique name for each call, so that changes kept earlier are not overwritten.
    const QUrl target = QUrl::fromLocalFile(folder + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                            + QStringLiteral(".sonavel"));
    const QString note = notePath(target);
    // The note first: an autosave without it would reopen nameless.
    QSaveFile out(note);
    // QSaveFile puts the note under its name only on commit, so a failed write leaves no partial
    // note behind.
    if (!out.open(QIODevice::WriteOnly) || out.write(file.toLocalFile().toUtf8()) < 0 || !out.commit()) {
        // When errno is 0 the error falls back to EIO, so the completion does not receive a
        // success code as its failure.
        const PlatformError error = PlatformError::fromErrno(errno ? errno : EIO, note);
        if (completion)
            completion(&error);
        return;
    }
    document->saveToURL(target, DocumentBase::SaveOperation::Autosave,
                        [target, note, completion](const PlatformError* error) {
                            // A failed save can still leave a folder at the target. Its note then
                            // stays, because it is what ties that folder to its file.
                            if (error && !QFileInfo(target.toLocalFile()).isDir())
                                QFile::remove(note);
                            if (completion)
                                completion(error);
                        });
}

QUrl fileURL(const DocumentBase& document)
{
    const auto found = kept().constFind(&document);
    if (found == kept().cend())
        return {};
    // The owner locks to null once the old document is gone, so a new one at the same address does
    // not inherit its file.
    if (found->document.lock().get() != &document)
        return {};
    return found->file;
}

void adopt(const DocumentBase& document, const QUrl& autosave)
{
    QFile note(notePath(autosave));
    if (!note.open(QIODevice::ReadOnly))
        return;
    const QString path = QString::fromUtf8(note.read(64 * 1024));
    // An empty or relative path is ignored and the document then holds no file's changes.
    if (!QFileInfo(path).isAbsolute())
        return;
    kept().insert(&document, {document.weak_from_this(), QUrl::fromLocalFile(path)});
}

bool isKeptFor(const QString& path)
{
    const QString wanted = QFileInfo(path).absoluteFilePath();
    const QDir folder(DocumentController::autosaveFolder());
    // The paths are compared as text: a relative `path` is made absolute first, but symbolic links
    // are not resolved. A note that cannot be opened is passed over.
    for (const QString& name : folder.entryList({QStringLiteral("*.sonavel.location")}, QDir::Files | QDir::Hidden)) {
        QFile note(folder.filePath(name));
        if (note.open(QIODevice::ReadOnly) && QString::fromUtf8(note.read(64 * 1024)) == wanted)
            return true;
    }
    return false;
}

void forget(const DocumentBase& document, const QUrl& autosave)
{
    kept().remove(&document);
    if (!autosave.isEmpty())
        QFile::remove(notePath(autosave));
}

void noteUnkept(const QVariantList& documents)
{
    QDir().mkpath(QFileInfo(unkeptPath()).path());
    PlatformError error;
    if (!PropertyList::writeFile(documents, unkeptPath(), &error))
        qWarning().noquote() << "the documents whose changes were lost could not be noted:"
                             << error.localizedDescription();
}

QVariantList takeUnkept()
{
    if (!QFileInfo::exists(unkeptPath()))
        return {};
    const QVariantList documents = PropertyList::readFile(unkeptPath()).toList();
    // Removed even when the list read is empty, so it is told once at most.
    QFile::remove(unkeptPath());
    return documents;
}

}  // namespace KeptChanges
