#pragma once
// The application object: the command tree, the main menu every window
// shows, key dispatch before Qt's own handling, the path actions travel
// (responder chain), start-up in its fixed order and the quit sequence.

#include "platform/foundation/PlatformError.h"
#include "platform/ui/Responder.h"
#include "project/shell/QBLCommandHierarchy.h"

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ApplicationDelegate;
class DocumentBase;
class QKeyEvent;
class SessionSignals;
class QMenu;
class QMenuBar;

// Sees key-down events before command matching; true when it used the key.
class KeyDownEventDelegate {
public:
    virtual ~KeyDownEventDelegate() = default;
    virtual bool handleKeyDownEvent(QKeyEvent* event) = 0;
};

class QBLApplication : public QApplication, public Responder {
    Q_OBJECT
public:
    QBLApplication(int& argc, char** argv);
    ~QBLApplication() override;
    static QBLApplication* instance();

    ApplicationDelegate* delegate() const { return m_delegate.get(); }

    // ---- commands
    QBLCommandHierarchy& commandHierarchy() { return m_commands; }
    // The tree from the resource (":/resources/commands.plist" by default).
    void loadDefaultCommands(const QString& path = {});
    void loadCommandEquivalents();
    bool saveModifiedCommands() const;
    // The support folder (the user's data folder unless set, as tests do).
    QString supportFolder() const;
    void setSupportFolder(const QString& folder) { m_supportFolder = folder; }

    // ---- menus
    // One list of menus from the tree's menu groups, shown by every window's
    // menu bar; an empty tree gives a menu with Quit alone.
    void buildMainMenu();
    QMenu* menuForCommandGroup(const QBLCommandGroup& group);
    const QList<QMenu*>& mainMenu() const { return m_mainMenu; }
    void insertMainMenu(QMenu* menu, qsizetype index);
    void moveMainMenu(QMenu* menu, qsizetype index);
    void attachMainMenu(QMenuBar* menuBar);
    QMenu* windowsMenu() const;
    void setWindowsMenu(QMenu* menu);
    // Enables and checks a menu's items as their targets say.
    void validateMenu(QMenu& menu);

    // ---- key dispatch
    void addKeyDownDelegate(const std::shared_ptr<KeyDownEventDelegate>& delegate);
    void removeKeyDownDelegate(const KeyDownEventDelegate* delegate);
    // The two captures the keyboard preferences install: keys of a window
    // (its pane records them), keys of a focused widget (a shortcut
    // recorder). True: the key went there and nowhere else.
    using KeyCapture = std::function<bool(QWidget* receiver, QKeyEvent* event)>;
    void setWindowKeyCapture(KeyCapture capture) { m_windowCapture = std::move(capture); }
    void setFocusKeyCapture(KeyCapture capture) { m_focusCapture = std::move(capture); }
    bool notify(QObject* receiver, QEvent* event) override;

    // ---- actions
    // The first responder on the path from the focus widget that responds.
    Responder* targetForAction(const QString& action);
    // False when no responder takes the action.
    bool sendAction(const QString& action, const ActionSender& sender, Responder* target = nullptr);
    // Along the path that starts at `from` (a control of a window that is
    // not necessarily the focused one).
    bool sendActionFrom(QWidget* from, const QString& action, const ActionSender& sender);

    // ---- life
    // Start-up from the delegate's init to the first loop turn, in order;
    // each step is recorded in the trace.
    void finishLaunching();
    // finishLaunching, then this start's arguments (as handleArguments) and
    // the event loop. The program's own start: the signals that end a
    // session quit as Quit does, and the program quits once its last
    // window closes with no document open.
    int run(const QStringList& arguments = {});
    bool isRunning() const { return m_running; }
    const QStringList& trace() const { return m_trace; }
    void addTrace(const QString& step) { m_trace.append(step); }
    // Quit: each open document may refuse (an untitled one whose autosave
    // fails asks what to do with it); then the termination steps and the
    // loop's end. False when a document kept the application running.
    bool terminate();
    // The session ends (a signal): nothing is asked. Every changed document
    // is kept for the next start without touching its saved file, what
    // cannot be kept is noted for the next start to tell, and the program
    // quits.
    void endSession();
    // A step of the way out, with the milliseconds since the quit began, in
    // the category "sonavel.quit" (debug): where a slow quit spends.
    static void noteQuitStep(const char* step);

    // ---- URLs and files from other programs
    // A "sonavel:" URL: "applescript" runs its script on the script pool
    // once the user agrees,
    // "oauth" goes to the SoundCloud client, other hosts to the delegate.
    void getUrl(const QString& urlString);
    // Program arguments (this process's or a later start's): "sonavel:" URLs
    // as by getUrl, the rest as opened files. None (a later start without
    // any) brings the front document's window forward, else opens an
    // untitled document. False when files were given and none of them
    // opened a document or began an import.
    bool handleArguments(const QStringList& arguments);

    // Responder: the application's own actions.
    bool respondsToAction(const QString& action) const override;
    void performAction(const QString& action, const ActionSender& sender) override;

private:
    enum class Route { Qt, Text, Commands };
    Route route(QWidget* receiver, const QKeyEvent* event) const;
    QBLCommand* matchingCommand(const QKeyEvent* event, bool menuOnly) const;
    bool overrideShortcut(QWidget* receiver, QKeyEvent* event);
    // The menu command a modified key reaches before the text field it went
    // to; none for the keys a text field keeps.
    QBLCommand* menuCommandBeforeText(const QKeyEvent* event) const;
    bool dispatchKey(QWidget* receiver, QKeyEvent* event);
    void performWithReceiver(QBLCommand& command, QWidget* receiver);
    void performCommand(QBLCommand& command);
    void rebuildWindowsMenu();
    void releaseDocuments();
    static void hideWindows(const DocumentBase& document);
    // The end of the process: the document leaves the screen and the list,
    // stops what runs for it and is kept as it is until the exit.
    static void leaveForExit(const std::shared_ptr<DocumentBase>& document);
    bool keepUntitledDocument(const std::shared_ptr<DocumentBase>& document);
    // Null when the document's changes are kept (or there are none).
    std::optional<PlatformError> keepForNextStart(const std::shared_ptr<DocumentBase>& document);
    void bringForwardOrOpenUntitled();
    void quitIfNothingIsOpen();
    std::vector<Responder*> responderChain(std::vector<std::unique_ptr<Responder>>& owned);

    QBLCommandHierarchy m_commands;
    QString m_supportFolder;
    QList<QMenu*> m_mainMenu;
    QPointer<QMenu> m_windowsMenu;
    QList<QAction*> m_windowItems;
    std::vector<std::shared_ptr<KeyDownEventDelegate>> m_keyDownDelegates;
    KeyCapture m_windowCapture;
    KeyCapture m_focusCapture;
    std::unique_ptr<ApplicationDelegate> m_delegate;
    QStringList m_trace;
    QPointer<QWidget> m_keyReceiver;
    std::vector<std::unique_ptr<Responder>> m_chainStorage;
    bool m_running = false;
    bool m_hadWindowsMenu = false;
    bool m_terminating = false;
    // Quit went through: what comes after (signals, windows hiding on the
    // way out) asks for nothing more.
    bool m_terminated = false;
    // The session ended while a quit was asking: its questions go unanswered.
    bool m_sessionEnded = false;
    bool m_quitsAfterLastWindow = false;
    bool m_lastWindowCheckQueued = false;
    std::unique_ptr<SessionSignals> m_sessionSignals;
};
