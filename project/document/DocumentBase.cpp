/*
 * Keeps a document's location and edited state, and carries each save from the main thread to a
 * worker and back. Changes arrive through updateChangeCount or the undo manager's notifications
 * and move one signed count; while the document is untitled they also restart the quiet-time timer
 * that leads to autosave. A save gets its writer on the main thread, runs it on the serial queue
 * and returns to finishSave, which settles locations and counts. The closed flag ties these paths
 * together: close sets it before waiting, so an autosave reported late is deleted instead of
 * adopted.
 */
#include "project/document/DocumentBase.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/UndoManager.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/DocumentController.h"
#include "project/document/DocumentPackage.h"
#include "project/document/KeptChanges.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <utility>

namespace {

// A function-local static is built at the first call, so installing an interface does not depend
// on the order in which source files initialise their globals.
std::shared_ptr<DocumentUserInterface>& installedInterface()
{
    static std::shared_ptr<DocumentUserInterface> ui;
    return ui;
}

constexpr int QuietTimeBeforeAutosave = 60 * 1000;

}  // namespace

QBL_REGISTER_CLASS(DocumentBase, ScriptableObject);

DocumentBase::DocumentBase()
{
    // Starting a running QTimer restarts it, so each counted change postpones the autosave: with
    // the 60 s default, changes at 0 s and 40 s lead to one autosave at 100 s.
    m_autosaveTimer.setSingleShot(true);
    m_autosaveTimer.setInterval(QuietTimeBeforeAutosave);
    connect(&m_autosaveTimer, &QTimer::timeout, this, [this] {
        // Checked again at the timeout, since the document may have closed, gained a file or been
        // autosaved another way after the timer started.
        if (m_closed || !m_fileURL.isEmpty() || !m_unautosaved)
            return;
        // Nobody waits for this save: its failure goes to the window, once
        // until an autosave succeeds again, not at every later attempt.
        std::weak_ptr<ScriptableObject> weak = weak_from_this();
        // The callback can outlive the document, hence the weak pointer. The first failure turns
        // the flag on and is shown, the next finds it on and stays quiet, and a success turns it
        // off again.
        autosave([weak](const PlatformError* error) {
            const auto self = weak.lock();
            if (!self)
                return;
            auto* document = static_cast<DocumentBase*>(self.get());
            if (!error)
                document->m_autosaveFailureShown = false;
            else if (!std::exchange(document->m_autosaveFailureShown, true))
                document->presentError(*error);
        });
    });
    // With one operation at a time, two writers never work on the package together, and a block
    // queued by a running writer has to wait for that writer; afterSaveReported depends on this.
    m_saveQueue.setMaxConcurrentOperationCount(1);
}

DocumentBase::~DocumentBase() = default;

void DocumentBase::setUserInterface(std::shared_ptr<DocumentUserInterface> ui)
{
    installedInterface() = std::move(ui);
}

DocumentUserInterface* DocumentBase::userInterface()
{
    return installedInterface().get();
}

namespace {

std::shared_ptr<DocumentProgressSheet>& installedProgressSheet()
{
    static std::shared_ptr<DocumentProgressSheet> sheet;
    return sheet;
}

}  // namespace

std::shared_ptr<DocumentProgressSheet> DocumentBase::setProgressSheet(std::shared_ptr<DocumentProgressSheet> sheet)
{
    // Handing back the former sheet lets a caller install one for a while and then restore what
    // was there.
    return std::exchange(installedProgressSheet(), std::move(sheet));
}

DocumentProgressSheet* DocumentBase::progressSheet()
{
    return installedProgressSheet().get();
}

void DocumentBase::setFileURL(const QUrl& url)
{
    // An unchanged location emits no signal, so titles are not refreshed for nothing.
    if (url == m_fileURL)
        return;
    m_fileURL = url;
    emit fileURLChanged();
}

QString DocumentBase::displayName() const
{
    if (m_fileURL.isEmpty() && KeptChanges::fileURL(*this).isEmpty()) {
        if (m_untitledNumber > 1)
            return QBLLocalizedString(QStringLiteral("Document_untitledNumbered"))
                .replace(QLatin1String("%@"), QString::number(m_untitledNumber));
        return QBLLocalizedString(QStringLiteral("Document_untitled"));
    }
    // The extension is hidden, as file managers hide known document types'.
    const QString name = QFileInfo((m_fileURL.isEmpty() ? KeptChanges::fileURL(*this) : m_fileURL).toLocalFile()).fileName();
    const QString suffix = QStringLiteral(".") + QLatin1String(DocumentPackage::extension);
    // A name made up of the suffix alone is shown whole; cutting it would leave an empty title.
    return name.endsWith(suffix) && name.size() > suffix.size() ? name.chopped(suffix.size()) : name;
}

// ---- edited state

void DocumentBase::updateChangeCount(ChangeKind kind)
{
    // The count, the flags and the timer are touched on the main thread only, so the call is
    // repeated there. If the document is gone by then, the change is dropped with it.
    if (!isMainThread()) {
        std::weak_ptr<ScriptableObject> weak = weak_from_this();
        dispatchToMainThread([weak, kind] {
            if (const auto self = weak.lock())
                static_cast<DocumentBase*>(self.get())->updateChangeCount(kind);
        });
        return;
    }
    switch (kind) {
    case ChangeKind::Cleared:
        setChangeCount(0);
        // Dropping the group mark too means that a further change in a group still open counts
        // again, and the document becomes edited once more.
        m_groupCounted = false;
        m_unautosaved = false;
        m_autosaveTimer.stop();
        return;
    case ChangeKind::Done:
        // One made while undoing or redoing is that step's; changes inside an
        // open undo group count once with the group.
        if (m_undoManager && (m_undoManager->isUndoing() || m_undoManager->isRedoing()))
            return;
        if (m_undoManager && m_undoManager->groupingLevel() > 0) {
            if (m_groupCounted)
                return;
            m_groupCounted = true;
        }
        setChangeCount(m_changeCount + 1);
        break;
    case ChangeKind::Undone:
        // The count may go below zero: undoing one step after a save gives -1, which still reads
        // as edited because the saved state is 0. Redoing that step brings it back to 0.
        setChangeCount(m_changeCount - 1);
        break;
    case ChangeKind::Redone:
        setChangeCount(m_changeCount + 1);
        break;
    }
    m_unautosaved = true;
    if (!m_closed && m_fileURL.isEmpty())
        m_autosaveTimer.start();
}

void DocumentBase::setChangeCount(qint64 count)
{
    const bool wasEdited = isDocumentEdited();
    m_changeCount = count;
    // The signal follows the edited state, not the count: going from 0 to 1 emits it, going from 1
    // to 2 does not.
    if (wasEdited != isDocumentEdited())
        emit documentEditedChanged();
}

void DocumentBase::setUndoManager(UndoManager* undoManager)
{
    if (undoManager == m_undoManager)
        return;
    // The old observer goes first, so no notification from the former manager is handled against
    // the new one.
    m_undoObserver.reset();
    m_undoManager = undoManager;
    m_groupCounted = false;
    // Starting from the new manager's present count keeps changes it recorded earlier from being
    // taken for changes of the next group that closes.
    m_undoChangesSeen = undoManager ? undoManager->changeCount() : 0;
    if (undoManager)
        m_undoObserver = ScopedObserver(QString(), undoManager, [this](const Notification& n) { undoNotification(n); });
}

void DocumentBase::undoNotification(const Notification& notification)
{
    if (notification.name == QLatin1String(NSUndoManagerDidUndoChangeNotification)) {
        m_undoChangesSeen = m_undoManager ? m_undoManager->changeCount() : 0;
        updateChangeCount(ChangeKind::Undone);
    } else if (notification.name == QLatin1String(NSUndoManagerDidRedoChangeNotification)) {
        m_undoChangesSeen = m_undoManager ? m_undoManager->changeCount() : 0;
        updateChangeCount(ChangeKind::Redone);
    } else if (notification.name == QLatin1String(NSUndoManagerDidCloseUndoGroupNotification) && m_undoManager
               && m_undoManager->groupingLevel() == 0) {
        // Example: 10 changes were seen and the outermost group closes at 12, so it changed
        // something and counts once, unless a Done inside it was counted already. Closing at 10
        // again counts nothing. Both remembered values are updated before the return, ready for
        // the next group.
        const quint64 changes = m_undoManager->changeCount();
        const bool changed = changes != std::exchange(m_undoChangesSeen, changes);
        if (std::exchange(m_groupCounted, false) || !changed)
            return;
        setChangeCount(m_changeCount + 1);
        m_unautosaved = true;
        if (!m_closed && m_fileURL.isEmpty())
            m_autosaveTimer.start();
    }
}

// ---- windows

void DocumentBase::addWindowController(const std::shared_ptr<DocumentWindowController>& controller)
{
    if (!controller || m_windowControllers.contains(controller))
        return;
    m_windowControllers.append(controller);
    controller->setDocument(this);
}

void DocumentBase::removeWindowController(const DocumentWindowController* controller)
{
    for (qsizetype i = 0; i < m_windowControllers.size(); ++i) {
        if (m_windowControllers[i].get() == controller) {
            // The local pointer keeps the controller alive after it leaves the list, so it can
            // still be told that it has no document.
            const auto removed = m_windowControllers.takeAt(i);
            removed->setDocument(nullptr);
            return;
        }
    }
}

// ---- saving

void DocumentBase::saveToURL(const QUrl& url, SaveOperation operation, Completion completion)
{
    // Emitted before the writer is made, so that what editors commit is in the writer's snapshot
    // and in the count taken as token below.
    emit willSave();
    PlatformError error;
    Writer writer = url.isLocalFile() ? writerForSave(&error) : Writer();
    if (!writer) {
        // A location that is not a local file never reaches the subclass and is reported as
        // EINVAL. A refusal calls the completion at once, before saveToURL returns; a started save
        // calls it later.
        if (error.isNull())
            error = PlatformError::fromErrno(EINVAL, url.toString());
        if (completion)
            completion(&error);
        return;
    }
    const QString source = packageURL().toLocalFile();
    const QString target = url.toLocalFile();
    // The count that the snapshot stands for. finishSave compares it with the count at that time
    // to find changes made while the writer ran.
    const qint64 token = m_changeCount;
    std::weak_ptr<ScriptableObject> weak = weak_from_this();
    m_saveQueue.addOperationWithBlock([=] {
        PlatformError failure;
        const bool ok = writer(source, target, &failure);
        dispatchToMainThread([=] {
            // The completion is called even when the document has gone; only the update of its
            // state is skipped.
            if (const auto self = weak.lock())
                static_cast<DocumentBase*>(self.get())->finishSave(ok, failure, url, operation, token, completion);
            else if (completion)
                completion(ok ? nullptr : &failure);
        });
    });
}

void DocumentBase::finishSave(bool ok, const PlatformError& error, const QUrl& url, SaveOperation operation,
                              qint64 token, const Completion& completion)
{
    if (ok) {
        switch (operation) {
        case SaveOperation::Save:
        case SaveOperation::SaveAs: {
            // Read before setFileURL, which is virtual, so the old autosave location is known
            // whatever an override does with it.
            const QUrl autosaved = m_autosaveURL;
            if (url != m_fileURL)
                setFileURL(url);
            // Changes made while the writer ran stay counted.
            setChangeCount(m_changeCount - token);
            // Example: saved at count 5 and now at 7, the count becomes 2 and the document stays
            // edited; with no change meanwhile it becomes 0.
            m_unautosaved = isDocumentEdited();
            if (!autosaved.isEmpty() && autosaved != url) {
                m_autosaveURL.clear();
                QDir(autosaved.toLocalFile()).removeRecursively();
            }
            KeptChanges::forget(*this, autosaved);
            break;
        }
        case SaveOperation::Autosave:
            if (m_closed) {
                // Closed while the autosave ran: nothing keeps it.
                QDir(url.toLocalFile()).removeRecursively();
                break;
            }
            // The location is adopted only once the package has been written, so a failed first
            // autosave leaves packageURL empty.
            setAutosavedContentsFileURL(url);
            m_unautosaved = m_changeCount != token;
            break;
        case SaveOperation::SaveTo:
            break;
        }
    } else {
        qWarning().noquote() << "The document could not be saved to" << url.toLocalFile() + QLatin1Char(':')
                             << error.debugDescription();
    }
    if (completion)
        completion(ok ? nullptr : &error);
}

void DocumentBase::autosave(Completion completion)
{
    // A titled document reports success without writing, so callers such as the exchange import
    // can call autosave in either case and go on in the completion.
    if (!m_fileURL.isEmpty() || m_closed) {
        if (completion)
            completion(nullptr);
        return;
    }
    // Later autosaves write to the same package; a new UUID name is made only while there is no
    // autosave location.
    QUrl target = m_autosaveURL;
    if (target.isEmpty()) {
        const QString folder = DocumentController::autosaveFolder();
        QDir().mkpath(folder);
        target = QUrl::fromLocalFile(folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                     + QStringLiteral(".sonavel"));
    }
    saveToURL(target, SaveOperation::Autosave, std::move(completion));
}

void DocumentBase::afterSaveReported(std::function<void()> block)
{
    m_saveQueue.addOperationWithBlock(std::move(block));
}

void DocumentBase::waitForSaves()
{
    m_saveQueue.waitUntilAllOperationsAreFinished();
}

// ---- reading, closing

bool DocumentBase::readFromURL(const QUrl& url, PlatformError* error)
{
    return readFromPackage(url.toLocalFile(), error);
}

bool DocumentBase::revertToSaved(PlatformError* error)
{
    if (m_fileURL.isEmpty()) {
        if (error)
            *error = PlatformError::fromErrno(ENOENT);
        return false;
    }
    // Done before reading, so the model is rebuilt from a package already rid of those files.
    discardUnsavedFiles();
    return readFromURL(m_fileURL, error);
}

void DocumentBase::close()
{
    if (m_closed)
        return;
    // Set before anything else, so a second call returns at once and a save result still to come
    // sees the document as closed.
    m_closed = true;
    m_autosaveTimer.stop();
    // removeWindowController changes the member list, so the loop walks a copy.
    const auto controllers = m_windowControllers;
    for (const auto& controller : controllers)
        removeWindowController(controller.get());
    setUndoManager(nullptr);
    // The writers have ended after this, but finishSave may still be queued. An autosave not yet
    // reported is therefore not deleted below; finishSave removes it when it finds the document
    // closed.
    waitForSaves();
    if (m_fileURL.isEmpty() && !m_autosaveURL.isEmpty()) {
        QDir(m_autosaveURL.toLocalFile()).removeRecursively();
        KeptChanges::forget(*this, m_autosaveURL);
        m_autosaveURL.clear();
    }
    // Last, as no member is used after the controller lets go of the document.
    DocumentController::shared().removeDocument(this);
}

void DocumentBase::stopForExit()
{
    // Unlike close, this deletes nothing and leaves the closed flag alone, so an untitled
    // document's autosaved package stays on disk.
    m_autosaveTimer.stop();
    waitForSaves();
}

bool DocumentBase::presentError(const PlatformError& error)
{
    // The result tells whether an interface took the error; without one it goes to the log and
    // false is returned.
    if (DocumentUserInterface* ui = userInterface()) {
        ui->presentError(error);
        return true;
    }
    qWarning() << "Document error:" << error.localizedDescription();
    return false;
}
