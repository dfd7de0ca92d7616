/*
 * Runs save, save as and revert for a document, and routes the matching action strings to them.
 * Both save paths end in one helper that starts the write, shows a failure on the document and
 * then reports the result to the optional callback. A document without a file URL goes first to
 * the file its kept changes came from, and to the save panel if there is none. The responder
 * answers four action names itself and hands the others to its base class, so its three methods
 * have to agree on those names.
 */
#include "project/shell/interface/DocumentCommands.h"

#include "platform/ui/FilePanel.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/DocumentBase.h"
#include "project/document/DocumentFailure.h"
#include "project/document/DocumentPackage.h"
#include "project/document/KeptChanges.h"
#include "project/shell/interface/ApplicationDelegate.h"
#include "project/shell/interface/QBLApplication.h"

#include <QDir>

namespace DocumentCommands {

namespace {

// The callback holds the shared pointer, so the document lives until the save has reported back.
// An error is presented before done(false) runs, so callers need not show it again.
void saveTo(const std::shared_ptr<DocumentBase>& document, const QUrl& url, DocumentBase::SaveOperation operation,
            std::function<void(bool)> done)
{
    document->saveToURL(url, operation, [document, url, done](const PlatformError* error) {
        if (error)
            document->presentError(documentFailureError(*error, DocumentFailure::Saving, url));
        if (done)
            done(!error);
    });
}

}  // namespace

QString displayName(const DocumentBase& document)
{
    return document.displayName();
}

void save(const std::shared_ptr<DocumentBase>& document, QWidget* window, std::function<void(bool)> done)
{
    // An empty URL means there is no file to write back to, so plain Save would have no target;
    // both branches here end in a SaveAs operation instead.
    if (document->fileURL().isEmpty()) {
        // Changes kept from a file go back to it, as they would have.
        if (const QUrl kept = KeptChanges::fileURL(*document); !kept.isEmpty())
            saveTo(document, kept, DocumentBase::SaveOperation::SaveAs, std::move(done));
        else
            saveAs(document, window, std::move(done));
        return;
    }
    saveTo(document, document->fileURL(), DocumentBase::SaveOperation::Save, std::move(done));
}

void saveAs(const std::shared_ptr<DocumentBase>& document, QWidget* window, std::function<void(bool)> done)
{
    FilePanelRequest request;
    request.mode = FilePanelRequest::Mode::Save;
    request.nameFieldValue = displayName(*document);
    request.allowedFileTypes = {QString::fromLatin1(DocumentPackage::extension)};
    request.directory = document->fileURL().isEmpty() ? QDir::homePath()
                                                      : QFileInfo(document->fileURL().toLocalFile()).absolutePath();
    // Held weakly so that an open panel does not keep the document alive; if it has gone by the
    // time the panel answers, the result is done(false), just as for a cancel.
    std::weak_ptr<DocumentBase> weak = document;
    FilePanel::shared().run(request, window, [weak, done](int response, const QList<QUrl>& urls) {
        const auto document = weak.lock();
        if (!document || response != NSModalResponseOK || urls.isEmpty()) {
            if (done)
                done(false);
            return;
        }
        QString path = urls.first().toLocalFile();
        const QString suffix = QStringLiteral(".") + QLatin1String(DocumentPackage::extension);
        // The comparison is case-sensitive and includes the dot, so a name that already ends in
        // the extension is left alone and does not get it twice.
        if (!path.endsWith(suffix))
            path += suffix;
        saveTo(document, QUrl::fromLocalFile(path), DocumentBase::SaveOperation::SaveAs, done);
    });
}

void revert(const std::shared_ptr<DocumentBase>& document)
{
    // The changes go for good: asked first.
    DocumentUserInterface* ui = DocumentBase::userInterface();
    // The answer is the index of the chosen button: 0 is revert, the first in the list, so
    // reordering the buttons would change what gets discarded. With no user interface to ask,
    // nothing is reverted.
    if (!ui
        || ui->runModalAlert(QBLLocalizedString(QStringLiteral("Document_revert_message")),
                             QBLLocalizedString(QStringLiteral("Document_revert_informative")),
                             {QBLLocalizedString(QStringLiteral("Document_revert_revert")),
                              QBLLocalizedString(QStringLiteral("Document_revert_cancel"))})
               != 0)
        return;
    PlatformError error;
    if (!document->revertToSaved(&error))
        document->presentError(error);
}

}  // namespace DocumentCommands

bool DocumentResponder::respondsToAction(const QString& action) const
{
    return action == QLatin1String("saveDocument:") || action == QLatin1String("saveDocumentAs:")
        || action == QLatin1String("revertDocumentToSaved:") || action == QLatin1String("performClose:")
        || DocumentActions::respondsToAction(action);
}

ActionValidation DocumentResponder::validateAction(const QString& action, const ActionSender& sender)
{
    // Revert needs both a file to return to and edits to drop; an untitled or unchanged document
    // leaves it disabled.
    if (action == QLatin1String("revertDocumentToSaved:"))
        return {!m_document->fileURL().isEmpty() && m_document->isDocumentEdited(), std::nullopt};
    if (action == QLatin1String("saveDocument:") || action == QLatin1String("saveDocumentAs:")
        || action == QLatin1String("performClose:"))
        return {};
    return DocumentActions::validateAction(action, sender);
}

// Close goes to the application delegate, the same route the window's close event takes.
void DocumentResponder::performAction(const QString& action, const ActionSender& sender)
{
    if (action == QLatin1String("saveDocument:"))
        DocumentCommands::save(m_document, m_window);
    else if (action == QLatin1String("saveDocumentAs:"))
        DocumentCommands::saveAs(m_document, m_window);
    else if (action == QLatin1String("revertDocumentToSaved:"))
        DocumentCommands::revert(m_document);
    else if (action == QLatin1String("performClose:"))
        QBLApplication::instance()->delegate()->closeDocument(m_document);
    else
        DocumentActions::performAction(action, sender);
}
