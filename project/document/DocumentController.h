#pragma once
// The open documents, front to back, one per package; the autosave folder
// where untitled documents live once autosaved, and the packages a crash
// left there. Index paths on pasteboards resolve through it. Main thread.

#include "platform/foundation/PlatformError.h"
#include "project/document/ModelPasteboard.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class DocumentBase;

class DocumentController : public DocumentLookup {
public:
    static DocumentController& shared();

    // Makes the documents this controller opens (the application's class).
    using Factory = std::function<std::shared_ptr<DocumentBase>()>;
    void setDocumentFactory(Factory factory) { m_factory = std::move(factory); }

    // Front to back.
    QList<std::shared_ptr<DocumentBase>> orderedDocuments() const { return m_documents; }
    // Adds in front; a document already held moves to the front.
    void addDocument(const std::shared_ptr<DocumentBase>& document);
    void removeDocument(const DocumentBase* document);
    void bringToFront(const DocumentBase* document);
    qsizetype indexOfDocument(const DocumentBase* document) const;
    // The open document of that package (same folder, however named).
    std::shared_ptr<DocumentBase> documentForURL(const QUrl& url) const;

    // A new, untitled document in front.
    std::shared_ptr<DocumentBase> openUntitledDocument();
    // The package's document: the open one brought to the front, else a new
    // one read from it.
    std::shared_ptr<DocumentBase> openDocument(const QUrl& url, PlatformError* error = nullptr);

    // "<data folder>/Autosave" (QBLExtension::dataFolderPath).
    static QString autosaveFolder();
    // Packages in the autosave folder that no open document owns: untitled
    // documents whose process ended without closing them.
    QList<QUrl> autosavedUntitledDocuments() const;
    // Opens one of those as the untitled, edited document it was.
    std::shared_ptr<DocumentBase> reopenAutosavedDocument(const QUrl& url, PlatformError* error = nullptr);

    // At start: finishes or undoes what interrupted saves left in the
    // autosave folder and in `folders` (those of recent documents).
    void start(const QStringList& folders = {});

    // Index paths on pasteboards name documents by these positions.
    qsizetype indexOfDocument(const WorkspaceDocument* document) const override;
    std::shared_ptr<Workspace> workspaceAt(qsizetype document, qsizetype workspace) const override;

private:
    QList<std::shared_ptr<DocumentBase>> m_documents;
    Factory m_factory;
};
