#pragma once
// What a document gets from the document machinery: where it lives (its file
// and, while untitled, its autosave location), its edited state counted from
// its undo manager's notifications, saving on a worker thread, reading,
// reverting and closing, its window controllers and the questions it asks the
// user through an interface the application installs. No Widgets: windows
// are the window controllers' business.

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/PlatformError.h"
#include "platform/scripting/ScriptableObject.h"

#include <QByteArray>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class DocumentBase;
class Operation;
class UndoManager;
class WaveformBarControl;
class Workspace;

// A window of a document, as the document sees it.
class DocumentWindowController {
public:
    virtual ~DocumentWindowController() = default;
    // Null detaches the window from its document.
    virtual void setDocument(DocumentBase* document) = 0;
    // The layout dictionary a workspace keeps (strip sizes, bars, ...).
    virtual QVariantMap layout() const = 0;
    // The window's saved-frame string.
    virtual QString windowFrameString() const = 0;
    virtual bool isWorkspacesAreaExpanded() const { return true; }
    // A PNG image of the window; empty when there is none.
    virtual QByteArray windowImage() const { return {}; }
    // The window's waveform editing bar; none while it has none.
    virtual WaveformBarControl* waveformBar() { return nullptr; }
    virtual void showWindow() {}
};

// A modal open panel: what it offers and what the user chose.
struct OpenPanelRequest {
    QString title;
    QString prompt;
    QString message;
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool canCreateDirectories = false;
    bool allowsMultipleSelection = false;
    // Type identifiers or extensions; empty allows any file.
    QStringList allowedFileTypes;
    // The name of the allowed types' filter, and whether a second filter
    // admits any file.
    QString fileTypesName;
    bool allowsOtherFileTypes = false;
    // The compound-clip check box, shown with this state; none: no box.
    std::optional<bool> compoundClip;
    // An accessory view made by registered class name ("ImportRawAccessoryViewController").
    QString accessoryClassName;
};
struct OpenPanelResult {
    QList<QUrl> urls;
    bool compoundClip = false;  // the box's state, when it was shown
    // The accessory's instructions, when one was shown.
    QVariantMap accessoryInstructions;
};

// Questions to the user. Without one installed, no question is answered
// (-1) and errors are only logged.
class DocumentUserInterface {
public:
    virtual ~DocumentUserInterface() = default;
    // A modal alert; the index of the button chosen, -1 for none.
    virtual int runModalAlert(const QString& message, const QString& informativeText, const QStringList& buttons) = 0;
    virtual void presentError(const PlatformError& error) = 0;
    // None when the user cancels (and by default: no panel).
    virtual std::optional<OpenPanelResult> runOpenPanel(const OpenPanelRequest& request)
    {
        (void)request;
        return std::nullopt;
    }
    // The render sheet on the document's window; it starts renders itself.
    virtual void runRenderSheet(DocumentBase& document, const std::shared_ptr<Workspace>& workspace)
    {
        (void)document;
        (void)workspace;
    }
    // The burn sheet; `confirmed` gets the chosen burn instructions when the
    // user confirms (never when the sheet is cancelled).
    virtual void runBurnSheet(DocumentBase& document, const std::shared_ptr<Workspace>& workspace,
                              std::function<void(const QVariantMap& instructions)> confirmed)
    {
        (void)document;
        (void)workspace;
        (void)confirmed;
    }
};

// The modal progress sheet a document shows on its window while a job runs;
// the window library installs it. Main thread.
class DocumentProgressSheet {
public:
    virtual ~DocumentProgressSheet() = default;
    virtual void begin(DocumentBase& document, const QString& title, const std::shared_ptr<Operation>& operation) = 0;
    virtual void end(DocumentBase& document) = 0;
};

class DocumentBase : public ScriptableObject {
    Q_OBJECT
    Q_PROPERTY(bool documentEdited READ isDocumentEdited NOTIFY documentEditedChanged)
public:
    QBL_CLASS(DocumentBase)
    enum class ChangeKind { Done, Undone, Redone, Cleared };
    enum class SaveOperation {
        Save,       // to the document's own location (or its first one)
        SaveAs,     // to a new location, which becomes the document's
        SaveTo,     // a copy elsewhere; the document stays where it is
        Autosave,   // an untitled document to its autosave location
    };
    using Completion = std::function<void(const PlatformError* error)>;

    DocumentBase();
    ~DocumentBase() override;

    static void setUserInterface(std::shared_ptr<DocumentUserInterface> ui);
    static DocumentUserInterface* userInterface();
    // Gives back the sheet it replaces.
    static std::shared_ptr<DocumentProgressSheet> setProgressSheet(std::shared_ptr<DocumentProgressSheet> sheet);
    static DocumentProgressSheet* progressSheet();

    QUrl fileURL() const { return m_fileURL; }
    virtual void setFileURL(const QUrl& url);
    QUrl autosavedContentsFileURL() const { return m_autosaveURL; }
    virtual void setAutosavedContentsFileURL(const QUrl& url) { m_autosaveURL = url; }
    // The file location, else the autosave location; empty for a document
    // never written.
    QUrl packageURL() const { return m_fileURL.isEmpty() ? m_autosaveURL : m_fileURL; }
    // The name titles show: the package's without its extension, else
    // "Untitled", or "Untitled N" from the second untitled document on.
    QString displayName() const;
    // Given once, when the document controller first holds the document.
    int untitledNumber() const { return m_untitledNumber; }
    void setUntitledNumber(int number) { m_untitledNumber = number; }

    // The edited state. Done, Undone and Redone count up, down and up again;
    // Cleared marks the document unchanged. From another thread the change is
    // handed to the main thread.
    void updateChangeCount(ChangeKind kind);
    bool isDocumentEdited() const { return m_changeCount != 0; }
    bool hasUnautosavedChanges() const { return m_unautosaved; }

    // Not owned (a workspace's); its notifications count changes.
    UndoManager* undoManager() const { return m_undoManager; }
    void setUndoManager(UndoManager* undoManager);

    QList<std::shared_ptr<DocumentWindowController>> windowControllers() const { return m_windowControllers; }
    void addWindowController(const std::shared_ptr<DocumentWindowController>& controller);
    void removeWindowController(const DocumentWindowController* controller);

    // Saving: the subclass makes the writer on the main thread (from a
    // snapshot of its model), a worker thread runs it, and the completion
    // runs on the main thread. The completion gets null on success.
    virtual void saveToURL(const QUrl& url, SaveOperation operation, Completion completion);
    // Saves an untitled document to its autosave location (made on first use
    // in the controller's autosave folder); a titled one has none.
    void autosave(Completion completion);
    // Waits for the saves started so far (their completions may still be
    // queued for the main thread).
    void waitForSaves();
    // The quiet time after the last change before an untitled document is
    // autosaved.
    void setAutosaveDelay(int milliseconds) { m_autosaveTimer.setInterval(milliseconds); }

    // Replaces the model with the package's content.
    virtual bool readFromURL(const QUrl& url, PlatformError* error = nullptr);
    // Removes what jobs wrote for records the saved package never listed,
    // then reads it again.
    bool revertToSaved(PlatformError* error = nullptr);

    // Detaches the windows, leaves the document controller and, for an
    // untitled document, deletes its autosaved package.
    virtual void close();
    // Files jobs wrote into the package for records it was never saved
    // with: removed when the document closes or reverts.
    virtual void discardUnsavedFiles() {}
    bool isClosed() const { return m_closed; }
    // The process ends next: what runs for the document on other threads
    // (saves, jobs, playback) ends and nothing more starts, the rest stays
    // as it is. Its windows are the caller's.
    virtual void stopForExit();

    virtual bool presentError(const PlatformError& error);

signals:
    void documentEditedChanged();
    // The package location changed (a save under another name): titles follow.
    void fileURLChanged();
    // Main thread, before every save's and autosave's snapshot of the model:
    // editors commit what they hold.
    void willSave();

protected:
    // Main thread: checks that a save may start and returns the writer the
    // worker thread runs from `source` (the present package location, empty
    // when none) to `target`; null with the error refuses the save.
    using Writer = std::function<bool(const QString& source, const QString& target, PlatformError* error)>;
    virtual Writer writerForSave(PlatformError* error) = 0;
    // From a writer: runs `block` on the save thread after the save is
    // reported, before the next save starts.
    void afterSaveReported(std::function<void()> block);
    virtual bool readFromPackage(const QString& path, PlatformError* error) = 0;

private:
    void setChangeCount(qint64 count);
    void finishSave(bool ok, const PlatformError& error, const QUrl& url, SaveOperation operation, qint64 token,
                    const Completion& completion);
    void undoNotification(const Notification& notification);

    QUrl m_fileURL;
    QUrl m_autosaveURL;
    int m_untitledNumber = 0;
    qint64 m_changeCount = 0;
    bool m_unautosaved = false;
    // The open undo group's change is already counted.
    bool m_groupCounted = false;
    // The undo manager's change count when its last group closed (or it
    // undid or redid): a group that changed nothing, such as a drag that only
    // moved the selection, leaves the document as it was.
    quint64 m_undoChangesSeen = 0;
    bool m_closed = false;
    // The timer's last autosave failed and the user was told.
    bool m_autosaveFailureShown = false;
    UndoManager* m_undoManager = nullptr;
    ScopedObserver m_undoObserver;
    QList<std::shared_ptr<DocumentWindowController>> m_windowControllers;
    QTimer m_autosaveTimer;
    // One save at a time, on a thread of its own.
    OperationQueue m_saveQueue;
};
