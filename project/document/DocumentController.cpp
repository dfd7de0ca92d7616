/*
 * Keeps the list of open documents, frontmost first, and creates, opens and restores the documents
 * that go into it. Opening and restoring first search the list for the same location and bring a
 * match forward; otherwise the factory makes a document, which joins the list only after its
 * contents have been read. Workspace lookups use positions in this same list, so an index holds
 * only until a document is added, removed or brought forward.
 */
#include "project/document/DocumentController.h"

#include "project/core/QBLExtension.h"
#include "project/document/Document.h"
#include "project/document/DocumentPackage.h"
#include "project/document/KeptChanges.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Gives one spelling per location so URLs can be compared as strings. Symbolic links are resolved
// when the path exists; canonicalFilePath is empty for a missing path, so that case falls back to
// a textual cleanup, where /a/b/../c becomes /a/c.
QString canonicalPackagePath(const QUrl& url)
{
    const QString path = url.toLocalFile();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

}  // namespace

DocumentController& DocumentController::shared()
{
    static DocumentController controller;
    // A static initializer runs once, so the pasteboard lookup is registered on the first call
    // only. The pointer it receives refers to a static object, not to a temporary.
    static const bool installed = [] {
        ModelPasteboard::setDocumentLookup(&controller);
        return true;
    }();
    (void)installed;
    return controller;
}

void DocumentController::addDocument(const std::shared_ptr<DocumentBase>& document)
{
    if (!document)
        return;
    // Taking the document out first means that adding one already listed moves it to the front
    // instead of listing it twice.
    removeDocument(document.get());
    // The lowest number no other open untitled document has.
    if (document->fileURL().isEmpty() && document->untitledNumber() == 0) {
        // With untitled numbers 1 and 3 in use, the loop stops at 2. Numbers of removed documents
        // become free again, and a document that has a file URL does not hold its number.
        int number = 1;
        while (std::any_of(m_documents.begin(), m_documents.end(), [number](const auto& open) {
            return open->fileURL().isEmpty() && open->untitledNumber() == number;
        }))
            ++number;
        document->setUntitledNumber(number);
    }
    m_documents.prepend(document);
}

void DocumentController::removeDocument(const DocumentBase* document)
{
    const qsizetype index = indexOfDocument(document);
    if (index >= 0)
        m_documents.removeAt(index);
}

void DocumentController::bringToFront(const DocumentBase* document)
{
    const qsizetype index = indexOfDocument(document);
    // Skips both -1, not listed, and 0, already in front.
    if (index > 0)
        m_documents.move(index, 0);
}

qsizetype DocumentController::indexOfDocument(const DocumentBase* document) const
{
    for (qsizetype i = 0; i < m_documents.size(); ++i)
        if (m_documents[i].get() == document)
            return i;
    return -1;
}

std::shared_ptr<DocumentBase> DocumentController::documentForURL(const QUrl& url) const
{
    if (!url.isLocalFile())
        return nullptr;
    const QString wanted = canonicalPackagePath(url);
    // A document can be found by its package or by the location KeptChanges gives for it. If
    // several match, the one nearest the front wins.
    for (const auto& document : m_documents)
        for (const QUrl& location : {document->packageURL(), KeptChanges::fileURL(*document)})
            if (!location.isEmpty() && canonicalPackagePath(location) == wanted)
                return document;
    return nullptr;
}

std::shared_ptr<DocumentBase> DocumentController::openUntitledDocument()
{
    if (!m_factory)
        return nullptr;
    auto document = m_factory();
    // A null result from the factory is ignored here and then returned to the caller.
    addDocument(document);
    return document;
}

std::shared_ptr<DocumentBase> DocumentController::openDocument(const QUrl& url, PlatformError* error)
{
    if (auto open = documentForURL(url)) {
        bringToFront(open.get());
        return open;
    }
    // A package is a directory, so a plain file fails with ENOENT just as a missing path does. A
    // missing factory reports the same error.
    if (!m_factory || !QFileInfo(url.toLocalFile()).isDir()) {
        if (error)
            *error = PlatformError::fromErrno(ENOENT, url.toLocalFile());
        return nullptr;
    }
    auto document = m_factory();
    if (!document->readFromURL(url, error))
        return nullptr;
    // This has to precede addDocument, which would give an untitled number to a document whose
    // file URL is still empty.
    if (document->fileURL() != url)
        document->setFileURL(url);
    addDocument(document);
    return document;
}

QString DocumentController::autosaveFolder()
{
    return QBLExtension::dataFolderPath() + QStringLiteral("/Autosave");
}

// Lists packages in name order and leaves out those already open, so a restored document is not
// offered again while it is found at that location.
QList<QUrl> DocumentController::autosavedUntitledDocuments() const
{
    QList<QUrl> found;
    const QDir folder(autosaveFolder());
    const QString suffix = QStringLiteral(".") + QLatin1String(DocumentPackage::extension);
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!name.endsWith(suffix) || DocumentPackage::isHiddenPackageName(name) || name.startsWith(QLatin1Char('.')))
            continue;
        const QUrl url = QUrl::fromLocalFile(folder.filePath(name));
        if (!documentForURL(url))
            found.append(url);
    }
    return found;
}

std::shared_ptr<DocumentBase> DocumentController::reopenAutosavedDocument(const QUrl& url, PlatformError* error)
{
    if (auto open = documentForURL(url)) {
        bringToFront(open.get());
        return open;
    }
    if (!m_factory || !QFileInfo(url.toLocalFile()).isDir()) {
        if (error)
            *error = PlatformError::fromErrno(ENOENT, url.toLocalFile());
        return nullptr;
    }
    auto document = m_factory();
    // The location is set first so the asset folder binds to the package.
    document->setAutosavedContentsFileURL(url);
    if (!document->readFromURL(url, error))
        return nullptr;
    KeptChanges::adopt(*document, url);
    document->updateChangeCount(DocumentBase::ChangeKind::Done);
    // No file URL is set on this path, unlike in openDocument, so a document that still has none
    // gets an untitled number here if its number is 0.
    addDocument(document);
    return document;
}

void DocumentController::start(const QStringList& folders)
{
    // The autosave folder is recovered even when the caller passes no folders.
    DocumentPackage::recoverFolder(autosaveFolder());
    for (const QString& folder : folders)
        DocumentPackage::recoverFolder(folder);
}

qsizetype DocumentController::indexOfDocument(const WorkspaceDocument* document) const
{
    // Entries are cast so that both pointers have the same type when compared. The index counts
    // every open document, including those of other kinds, and so can be passed to workspaceAt.
    for (qsizetype i = 0; i < m_documents.size(); ++i)
        if (dynamic_cast<const WorkspaceDocument*>(m_documents[i].get()) == document)
            return i;
    return -1;
}

std::shared_ptr<Workspace> DocumentController::workspaceAt(qsizetype document, qsizetype workspace) const
{
    // value() yields a null pointer for an index out of range, so the -1 of a failed
    // indexOfDocument ends in a null workspace, as does an entry that is not a Document.
    const auto found = std::dynamic_pointer_cast<Document>(m_documents.value(document));
    return found ? found->objectInWorkspacesAtIndex(workspace) : nullptr;
}
